/*
 * Shares the font objects of a document between font items and frees each when its count runs out.
 * Entries own the font objects, while the id map holds a strong reference to each registered item.
 * Dropping the last reference to an item runs its deleter, which goes through the liveness token
 * to RemoveBaseFont and DropCount, so releasing an item and clearing the cache end on the same
 * path. Lookups by object, id or name search these two containers. Apart from the cache, there are
 * a plain list of font items, a list of references to fonts added by name, and time-based name
 * tags.
 */
#include "Libraries/PDF/Fonts/FontCache.h"

#include <cstdio>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/ObjectManager.h"

namespace {

// "ABCDEF+Name": six capital letters and a plus sign.
bool HasSubsetTag(const std::string& name) {
  // The length test comes first so that index 6 exists. A bare "ABCDEF+" passes too and leaves an
  // empty name once the tag is cut.
  if (name.size() < 7 || name[6] != '+') return false;
  for (int i = 0; i < 6; ++i)
    if (name[size_t(i)] < 'A' || name[size_t(i)] > 'Z') return false;
  return true;
}

// The name the font dictionary gives: a font read from a document works under a name of its own,
// without the subset tag.
std::string DictionaryFontName(const TPdfDictBaseFont& font) {
  return font.RawBaseFontname().empty() ? font.BaseFontName() : font.RawBaseFontname();
}

}  // namespace

// ---- TPdfCachedFontItem ----

TPdfCachedFontItem::TPdfCachedFontItem(std::string psName, int32_t fontId, TPdfDictBaseFont* baseFont,
                                       TFontItemPtr original, std::weak_ptr<void> alive)
    : TPdfFontItem(std::move(psName), baseFont, fontId), alive_(alive), tracked_(!alive.expired()) {
  SetOriginalFont(std::move(original));
}

TPdfDictBaseFont* TPdfCachedFontItem::BaseFont() const {
  // An item built without a token, the constructor's default, has no cache to ask about and keeps
  // answering with its font.
  if (!tracked_) return TPdfFontItem::BaseFont();
  const std::shared_ptr<void> alive = alive_.lock();
  // The token points to a cell that holds the cache's address, hence the pointer to a pointer. The
  // cache's destructor sets the cell to null, so an expired token and a null cell both mean that
  // the font object is gone.
  return alive && *static_cast<TPdfBaseFontItemCache**>(alive.get()) ? TPdfFontItem::BaseFont() : nullptr;
}

std::string TPdfCachedFontItem::GetBasefontname() const {
  const TPdfDictBaseFont* font = BaseFont();
  if (!font) return {};
  return Initialized() ? TPdfFontItem::GetBasefontname() : font->BaseFontName();
}

// An embedded subset is known by its own name and styles; another font, once initialised, by the
// installed face that stands in for it.
std::string TPdfCachedFontItem::GetWinFontName() const {
  if (Initialized() && !GetIsSubset() && BaseFont()) return TPdfFontItem::GetWinFontName();
  const TPdfDictBaseFont* font = BaseFont();
  std::string name = font ? DictionaryFontName(*font) : std::string();
  // "ABCDEF+Arial,Bold" becomes "Arial,Bold" here and "Arial" after the next step; the style is
  // reported by GetFontStyles.
  if (HasSubsetTag(name)) name.erase(0, 7);
  if (const size_t comma = name.find(','); comma != std::string::npos) name.erase(comma);
  return name;
}

bool TPdfCachedFontItem::GetIsSubset() const {
  const TPdfDictBaseFont* font = BaseFont();
  return font && font->HasFontProgram() && HasSubsetTag(DictionaryFontName(*font));
}

TFontStyles TPdfCachedFontItem::GetFontStyles() const {
  const TPdfDictBaseFont* font = BaseFont();
  if (!font) return {};
  if (Initialized() && !GetIsSubset()) return TPdfFontItem::GetFontStyles();
  // Reduced to bold and italic because GetFontByName compares for equality with a request reduced
  // the same way.
  return font->FontStyles() & TFontStyles{fsBold, fsItalic};
}

// ---- TPdfBaseFontItemCache ----

TPdfBaseFontItemCache::TPdfBaseFontItemCache() : alive_(std::make_shared<TPdfBaseFontItemCache*>(this)) {}

// Clear runs while the token still leads here, so items that die in it can give back their counts.
// Entries whose items callers still hold survive it and are freed last, after the token has been
// emptied.
TPdfBaseFontItemCache::~TPdfBaseFontItemCache() {
  Clear();
  // Items still held by callers must not reach back into a cache that is gone.
  *alive_ = nullptr;
  entries_.clear();
}

TCachedFontItemPtr TPdfBaseFontItemCache::NewItem(const std::string& psName, TPdfDictBaseFont* baseFont,
                                                  TFontItemPtr original) {
  const int32_t id = currentFontId_++;
  // The deleter holds the token weakly, so an item never prolongs the life of the cell and may
  // outlive the cache.
  std::weak_ptr<TPdfBaseFontItemCache*> token = alive_;
  // The item gives its count back when the last reference to it goes.
  TCachedFontItemPtr item(new TPdfCachedFontItem(psName, id, baseFont, std::move(original), alive_),
                          [token](TPdfCachedFontItem* gone) {
                            // The pointer is fetched while the item still exists. The item is then
                            // deleted before the count drops, since that drop may free the font
                            // object the item refers to.
                            const TPdfDictBaseFont* font = gone->BaseFont();
                            delete gone;
                            // RemoveBaseFont can raise, and an exception leaving a shared
                            // pointer's deleter would end the program.
                            try {
                              if (const auto cache = token.lock(); cache && *cache)
                                (*cache)->RemoveBaseFont(font);
                            } catch (...) {
                            }
                          });
  // The map's reference keeps the item alive even if the caller drops its own, until
  // RemoveFontItem or Clear takes it out.
  KV_ASSERT_MSG(items_.emplace(id, item).second, "font id " + std::to_string(id) + " registered twice");
  return item;
}

TCachedFontItemPtr TPdfBaseFontItemCache::CreateFontItem(const std::string& psName, int32_t objectId,
                                                         int32_t generationId,
                                                         std::unique_ptr<TPdfDictBaseFont> baseFont,
                                                         bool isReplaced, TFontItemPtr replacedFont) {
  KV_ASSERT(baseFont);
  // Fonts without an object all carry -1, so the check for duplicates would wrongly refuse the
  // second of them.
  if (objectId != -1)
    for (const auto& entry : entries_)
      KV_ASSERT_MSG(!(entry->ObjectID == objectId && entry->GenerationID == generationId &&
                      entry->IsReplaced == isReplaced),
                    "font object " + std::to_string(objectId) + " is cached already");
  auto entry = std::make_unique<TEntry>();
  // Traced: 2 here, 3 after a second item on the same font, 1 when both items are gone, and 0 once
  // Clear takes the cache's share.
  entry->RefCount = 2;
  entry->ObjectID = objectId;
  entry->GenerationID = generationId;
  entry->IsReplaced = isReplaced;
  entry->OriginalFontItem = replacedFont;
  // Taken before the move, which leaves baseFont null.
  TPdfDictBaseFont* font = baseFont.get();
  entry->BaseFont = std::move(baseFont);
  // The entry is listed before the item is made, so the item's deleter has a count to give back
  // to.
  entries_.push_back(std::move(entry));
  TCachedFontItemPtr item = NewItem(psName, font, std::move(replacedFont));
  item->Initialize();
  return item;
}

TCachedFontItemPtr TPdfBaseFontItemCache::CreateFontItem(const std::string& psName,
                                                         TPdfDictBaseFont* baseFont, bool isReplaced) {
  for (const auto& entry : entries_)
    if (entry->BaseFont.get() == baseFont && entry->IsReplaced == isReplaced && entry->RefCount > 0) {
      // Raised before the item exists, because its deleter will take this count off again.
      ++entry->RefCount;
      TCachedFontItemPtr item = NewItem(psName, baseFont, entry->OriginalFontItem);
      // Initialize ran on the entry's first item; a further item only gets the flag set.
      item->SetBaseFontInitialized(true);
      return item;
    }
  return nullptr;
}

// Erasing shifts the later entries down and ends the life of the entry reference. Callers
// therefore stop after the call or walk the list from its end.
void TPdfBaseFontItemCache::DropCount(size_t index) {
  TEntry& entry = *entries_[index];
  if (entry.RefCount > 0) --entry.RefCount;
  if (entry.RefCount == 0) entries_.erase(entries_.begin() + std::ptrdiff_t(index));
}

// A font that no entry holds is ignored. Null matches nothing, as CreateFontItem refuses to make
// an entry without a font object.
void TPdfBaseFontItemCache::RemoveBaseFont(const TPdfDictBaseFont* baseFont) {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->BaseFont.get() == baseFont) {
      KV_ASSERT_MSG(entries_[i]->RefCount >= 1, "font entry released too often");
      DropCount(i);
      return;
    }
}

// The replaced flag is not compared: when an object has both versions, the entry created first
// loses a count.
void TPdfBaseFontItemCache::RemoveBaseFontReference(const TPdfReference& reference) {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->ObjectID == reference.ObjectID() &&
        entries_[i]->GenerationID == reference.GenerationID()) {
      KV_ASSERT_MSG(entries_[i]->RefCount >= 1, "font entry released too often");
      DropCount(i);
      return;
    }
}

TPdfBaseFontItemCache::TEntry* TPdfBaseFontItemCache::EntryOf(const TPdfDictBaseFont* baseFont) {
  for (const auto& entry : entries_)
    if (entry->BaseFont.get() == baseFont) return entry.get();
  return nullptr;
}

void TPdfBaseFontItemCache::ReleaseFontItem(const TPdfCachedFontItem& item) {
  TEntry* entry = EntryOf(item.BaseFont());
  // At least 2 are needed: the cache's own count and the one this item will give back.
  KV_ASSERT_MSG(entry && entry->RefCount > 1, "font item released too often");
  // The count itself drops when the item goes (its deleter), so that it is never taken twice.
  RemoveFontItem(item);
}

void TPdfBaseFontItemCache::RemoveFontItem(const TPdfCachedFontItem& item) {
  const auto found = items_.find(item.GetFontID());
  // Ids start at 1 in every cache, so the address is compared as well; an item of another cache
  // with the same id removes nothing here.
  if (found == items_.end() || found->second.get() != &item) return;
  // Holds the item until the function ends. Its deleter, which calls back into the cache, thus
  // runs after the map entry is erased, and the item parameter stays valid until then.
  const TCachedFontItemPtr keep = std::move(found->second);
  items_.erase(found);
}

void TPdfBaseFontItemCache::Clear() {
  // Runs backwards because DropCount may erase the entry at i, which moves only entries already
  // visited.
  for (size_t i = entries_.size(); i-- > 0;) {
    // Clear can run twice, since the destructor calls it again. An entry kept at 1 by an item a
    // caller holds must not lose that count to the second run.
    if (entries_[i]->Cleared) continue;
    entries_[i]->Cleared = true;
    DropCount(i);
  }
  // The items go after the map is empty: their deleters reach back into the entry list.
  std::map<int32_t, TCachedFontItemPtr> items;
  items.swap(items_);
  items.clear();
}

// Returns a borrowed pointer and raises no count. To keep the font, a caller makes an item on it
// with the shorter CreateFontItem.
TPdfDictBaseFont* TPdfBaseFontItemCache::LookupBaseFont(int32_t objectId, int32_t generationId,
                                                        bool useReplacedVersion) const {
  for (const auto& entry : entries_)
    if (entry->ObjectID == objectId && entry->GenerationID == generationId &&
        entry->IsReplaced == useReplacedVersion)
      return entry->BaseFont.get();
  return nullptr;
}

bool TPdfBaseFontItemCache::GetObjectID(const TPdfDictBaseFont* baseFont, int32_t& objectId,
                                        int32_t& generationId) const {
  objectId = -1;
  generationId = -1;
  for (const auto& entry : entries_)
    if (entry->BaseFont.get() == baseFont) {
      objectId = entry->ObjectID;
      generationId = entry->GenerationID;
      break;
    }
  // False also for a font that has an entry but no object of its own; AddFontToResourceDict then
  // writes a copy of the dictionary.
  return objectId != -1;
}

TCachedFontItemPtr TPdfBaseFontItemCache::GetFontByID(int32_t id) const {
  const auto found = items_.find(id);
  return found == items_.end() ? nullptr : found->second;
}

// Prefers the replaced version of the object and falls back on the other only when there is none.
// The result is nullptr if the chosen font has no item left in the id map.
TCachedFontItemPtr TPdfBaseFontItemCache::GetFontByObjectID(int32_t objectId, int32_t generationId) const {
  const TEntry* chosen = nullptr;
  for (const auto& entry : entries_)
    if (entry->ObjectID == objectId && entry->GenerationID == generationId) {
      if (entry->IsReplaced) {
        chosen = entry.get();
        break;
      }
      if (!chosen) chosen = entry.get();
    }
  if (!chosen) return nullptr;
  for (const auto& [id, item] : items_)
    if (item->BaseFont() == chosen->BaseFont.get()) return item;
  return nullptr;
}

TCachedFontItemPtr TPdfBaseFontItemCache::GetFontByName(const std::string& fontName,
                                                        TFontStyles styles) const {
  const TFontStyles wanted = styles & TFontStyles{fsBold, fsItalic};
  // The map is ordered by id, so among several matches the item made first wins.
  for (const auto& [id, item] : items_)
    if (item->GetWinFontName() == fontName && item->GetFontStyles() == wanted && item->GetIsSubset())
      return item;
  return nullptr;
}

bool TPdfBaseFontItemCache::AddFontToResourceDict(const std::string& psName, int32_t fontId,
                                                  TPdfDictionary& fontDict,
                                                  TPdfObjectManager* objectManager) const {
  const TCachedFontItemPtr item = GetFontByID(fontId);
  if (!item || !item->BaseFont()) return false;
  int32_t objectId = -1, generationId = -1;
  if (GetObjectID(item->BaseFont(), objectId, generationId)) {
    fontDict.Add(psName, std::make_unique<TPdfReference>(objectId, generationId, objectManager));
    return true;
  }
  // Needed only from here on, to store a new object; a font with an object number has already been
  // entered by reference.
  if (!objectManager) return false;
  // The dictionary the font was read from; a font made by the system is its own dictionary.
  const TPdfDictionary* source = item->BaseFont()->FontDict();
  if (!source) source = item->BaseFont();
  auto copy = std::make_unique<TPdfDictionary>();
  // The values are cloned because the source dictionary stays with the font.
  for (const auto& entry : source->Entries())
    copy->Add(entry.Key, entry.Value->Clone());
  fontDict.Add(psName, objectManager->AddObjectRef(std::move(copy)));
  return true;
}

int32_t TPdfBaseFontItemCache::RefCount(const TPdfDictBaseFont* baseFont) const {
  for (const auto& entry : entries_)
    if (entry->BaseFont.get() == baseFont) return entry->RefCount;
  return 0;
}

// ---- TPdfFontList ----

TFontItemPtr TPdfFontList::GetFontByName(const std::string& psFontName) const {
  // Null items are skipped, as the AddFont overload that takes an item accepts any pointer.
  for (const TFontItemPtr& item : list_)
    if (item && item->GetPsName() == psFontName) return item;
  return nullptr;
}

TFontItemPtr TPdfFontList::GetItem(int32_t i) const {
  KV_ASSERT_MSG(i >= 0 && size_t(i) < list_.size(), "font list index " + std::to_string(i) + " out of range");
  return list_[size_t(i)];
}

TFontItemPtr TPdfFontList::AddFont(const std::string& psName, std::unique_ptr<TPdfDictBaseFont> baseFont) {
  KV_ASSERT_MSG(baseFont, "TPdfFontList.AddFont: no font object");
  // The font object passes from the unique pointer to the item; no cache entry counts it, so it
  // lives and dies with the item.
  TFontItemPtr item = std::make_shared<TPdfFontItem>(psName, baseFont.release(), -1, true);
  list_.push_back(item);
  return item;
}

void TPdfFontList::RemoveFont(int32_t i) {
  KV_ASSERT_MSG(i >= 0 && size_t(i) < list_.size(), "font list index " + std::to_string(i) + " out of range");
  // Drops only the list's reference; the item lives on while others hold it.
  list_.erase(list_.begin() + i);
}

// ---- TDocumentFontReferenceList ----

std::unique_ptr<TPdfReference> TDocumentFontReferenceList::GetFontDictRef(const std::string& fontName,
                                                                          TFontStyles styles) {
  // The styles are part of the key but do not go into the dictionary, which carries the font name
  // alone. A font already in the list is answered without the object manager.
  for (const TItem& item : list_)
    if (item.FontName == fontName && item.Styles == styles) return item.Ref->Clone();
  KV_ASSERT_MSG(objectManager_, "TDocumentFontReferenceList.GetFontDictRef: FPdfObjectManager not assigned");
  auto dict = std::make_unique<TPdfDictionary>();
  dict->AddName("Type", "Font");
  dict->AddName("Subtype", "Type1");
  dict->AddName("BaseFont", fontName);
  dict->AddName("Encoding", "WinAnsiEncoding");
  std::unique_ptr<TPdfReference> ref = objectManager_->AddObjectRef(std::move(dict));
  // Cloned before the reference moves into the list, which keeps its own for later requests.
  std::unique_ptr<TPdfReference> copy = ref->Clone();
  list_.push_back({fontName, styles, std::move(ref)});
  return copy;
}

// ---- tags ----

std::string GetFontNameTag(const std::tm& time) {
  char text[32];
  // Months count from 0, hence the 1 added, and the minutes are left out. For 7 March, 14:05:09
  // this prints " 3 714 9", and the loop below turns the padding blanks into zeros: "03071409".
  std::snprintf(text, sizeof text, "%2d%2d%2d%2d", time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_sec);
  std::string tag = text;
  for (char& ch : tag)
    if (ch == ' ') ch = '0';
  return tag;
}

std::string GetFontNameTag() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own structure, where localtime would return a buffer shared by the whole
  // process.
  localtime_r(&now, &local);
  return GetFontNameTag(local);
}
