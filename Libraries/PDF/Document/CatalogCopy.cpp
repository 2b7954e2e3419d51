#include "Libraries/PDF/Document/CatalogCopy.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/EmbeddedFile.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/Document/JoinCarriedKeys.h"
#include "Libraries/PDF/Document/PageCopy.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Objects looked at in search of hidden content, over all pages of a document: past this the pages
// not yet looked at count as showing hidden content.
constexpr int64_t kMaxHiddenContentVisits = 2000000;

// Entries of two lists of extensions compared for likeness, for one developer.
constexpr int32_t kMaxExtensionComparisons = 256;

// What an object costs a copy besides the bytes of its stream.
constexpr int64_t kCopiedObjectCost = 64;

// The array under key in dictionary, a new direct one when there is none.
TPdfArray& ArrayIn(TPdfDictionary& dictionary, std::string_view key) {
  TPdfArray* found = nullptr;
  if (dictionary.LookupArray(key, found)) return *found;
  return *dictionary.Add(key, std::make_unique<TPdfArray>());
}

// The dictionary under key in dictionary, a new direct one when there is none.
TPdfDictionary& DictionaryIn(TPdfDictionary& dictionary, std::string_view key) {
  TPdfDictionary* found = nullptr;
  if (dictionary.LookupDictionary(key, found)) return *found;
  return *dictionary.AddDictionary(key);
}

// The object a reference names, nullptr when it is missing or cannot be read.
const TPdfBaseObject* ResolvedOrNull(const TPdfBaseObject* item) {
  try {
    return item ? item->AsObject() : nullptr;
  } catch (const EPdfObjectLoadError&) {
    return nullptr;
  }
}

// Appends the items of the source's array under key (copied for the target) to the target's.
void AppendCopiedItems(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& map,
                       const TPdfDictionary& from, TPdfDictionary& to, std::string_view key) {
  TPdfArray* items = nullptr;
  if (!from.LookupArray(key, items) || items->Count() == 0) return;
  std::unique_ptr<TPdfBaseObject> copy = CopyForTarget(source, target, map, items);
  if (!copy || copy->ObjectType() != otArray) return;
  TPdfArray& into = ArrayIn(to, key);
  for (const auto& item : static_cast<TPdfArray&>(*copy).ItemList())
    into.Add(item->Clone());
  into.SetModified(true);
}

bool IsPageObject(const TPdfBaseObject* object) {
  if (!object || object->ObjectType() != otDictionary) return false;
  std::string type;
  static_cast<const TPdfDictionary*>(object)->LookupName("Type", type);
  return type == "Page" || type == "Pages";
}

// What WalkObjectsOutsidePages does after an object: go into what it refers to, pass it over, or stop.
enum class TObjectWalkStep { owsEnter, owsPass, owsStop };

// Walks the objects the roots refer to, each once, as a copy for another document reaches them: pages,
// and an annotation's page and a node's parent (/P, /Parent), which lead to other pages, stay out.
// visit sees every object (references too) before the walk goes into it.
template <typename TVisit>
void WalkObjectsOutsidePages(std::vector<const TPdfBaseObject*> stack, TVisit&& visit) {
  std::unordered_set<const TPdfBaseObject*> visited;
  while (!stack.empty()) {
    const TPdfBaseObject* object = stack.back();
    stack.pop_back();
    if (!object || !visited.insert(object).second) continue;
    const TObjectWalkStep step = visit(*object);
    if (step == TObjectWalkStep::owsStop) return;
    if (step == TObjectWalkStep::owsPass) continue;
    switch (object->ObjectType()) {
      case otReference:
        if (const TPdfBaseObject* target = ResolvedOrNull(object); !IsPageObject(target))
          stack.push_back(target);
        break;
      case otDictionary:
        for (const TPdfDictionary::TEntry& entry : static_cast<const TPdfDictionary*>(object)->Entries())
          if (entry.Key != "P" && entry.Key != "Parent") stack.push_back(entry.Value.get());
        break;
      case otArray:
        for (const auto& item : static_cast<const TPdfArray*>(object)->ItemList())
          stack.push_back(item.get());
        break;
      case otStream:
        stack.push_back(static_cast<const TPdfStream*>(object)->Dictionary());
        break;
      default:
        break;
    }
  }
}

// Whether what the page draws or shows (its resources and annotations, and everything they refer to
// other than pages) names a group of hidden. budget counts the objects looked at.
bool ShowsHiddenContent(const TPdfDictionary& page, const std::unordered_set<int32_t>& hidden,
                        int64_t& budget) {
  std::vector<const TPdfBaseObject*> roots;
  for (const char* key : {"Resources", "Annots"})
    roots.push_back(page.Lookup(key));
  bool shows = false;
  WalkObjectsOutsidePages(std::move(roots), [&](const TPdfBaseObject& object) {
    if (--budget < 0 || (object.ObjectType() == otReference && hidden.count(object.ObjectID()))) {
      shows = true;
      return TObjectWalkStep::owsStop;
    }
    // A membership dictionary hides by the state of its groups: it is evaluated, not walked (a shown
    // one may name hidden groups, a hidden one shown groups only).
    if (object.ObjectType() == otDictionary &&
        IsOptionalContentMembership(static_cast<const TPdfDictionary&>(object))) {
      shows = OptionalContentVisibility(&static_cast<const TPdfDictionary&>(object), hidden, budget) !=
              TOcVisibility::ocvShown;
      return shows ? TObjectWalkStep::owsStop : TObjectWalkStep::owsPass;
    }
    return TObjectWalkStep::owsEnter;
  });
  return shows;
}

}  // namespace

int32_t AppendEmbeddedFiles(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                            std::vector<int32_t>* carried) {
  TPdfDictionary* names = nullptr;
  TPdfDictionary* tree = nullptr;
  if (!source.Catalog().LookupDictionary("Names", names) || !names->LookupDictionary("EmbeddedFiles", tree))
    return 0;
  std::vector<std::pair<std::string, std::unique_ptr<TPdfBaseObject>>> entries;
  ForEachNameTreePair(*tree, [&](const TPdfArray& pairs, int32_t i) {
    const TPdfBaseObject* key = ResolvedOrNull(pairs.Items(i));
    const TPdfBaseObject* value = ResolvedOrNull(pairs.Items(i + 1));
    if (!key || key->ObjectType() != otString || !value || value->ObjectType() != otDictionary) return;
    std::unique_ptr<TPdfBaseObject> copy = CopyForTarget(source, target, visitedRefs, pairs.Items(i + 1));
    if (!copy) return;
    if (carried && copy->ObjectType() == otReference) carried->push_back(copy->ObjectID());
    entries.emplace_back(static_cast<const TPdfString*>(key)->TextAsByteString(), std::move(copy));
  });
  const auto count = int32_t(entries.size());
  AddEmbeddedFileEntries(target, std::move(entries));
  return count;
}

namespace {

// The target's optional content (made where it has none) as groups join it: each group is listed in
// /OCGs once, and in the default configuration's /ON or /OFF as its source showed or hid it.
class TTargetOptionalContent {
 public:
  explicit TTargetOptionalContent(TPdfDocument& target)
      : Catalog(target.Catalog()),
        Properties(DictionaryIn(Catalog, "OCProperties")),
        Groups(ArrayIn(Properties, "OCGs")),
        Configuration(DictionaryIn(Properties, "D")) {
    for (const auto& item : Groups.ItemList())
      if (item->ObjectType() == otReference) Present.insert(item->ObjectID());
  }

  // False for a group the target lists already, or for what is no reference to a group.
  bool Add(std::unique_ptr<TPdfBaseObject> group, bool hidden) {
    if (!group || group->ObjectType() != otReference || !Present.insert(group->ObjectID()).second)
      return false;
    Groups.Add(group->Clone());
    ArrayIn(Configuration, hidden ? "OFF" : "ON").Add(std::move(group));
    return true;
  }

  void MarkModified() {
    for (TPdfBaseObject* changed :
         {static_cast<TPdfBaseObject*>(&Groups), static_cast<TPdfBaseObject*>(&Configuration),
          static_cast<TPdfBaseObject*>(&Properties)})
      changed->SetModified(true);
    Catalog.SetModified(true);
  }

  TPdfCatalog& Catalog;
  TPdfDictionary& Properties;
  TPdfArray& Groups;
  TPdfDictionary& Configuration;

 private:
  std::unordered_set<int32_t> Present;
};

}  // namespace

bool AppendOptionalContent(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs) {
  TPdfDictionary* from = nullptr;
  TPdfArray* groups = nullptr;
  if (!source.Catalog().LookupDictionary("OCProperties", from) || !from->LookupArray("OCGs", groups))
    return false;
  const std::unordered_set<int32_t> hidden = HiddenOptionalContentGroups(*from);
  TTargetOptionalContent to(target);
  bool carried = false;
  for (const auto& item : groups->ItemList()) {
    // A group is an indirect dictionary: anything else in the list names no group.
    const TPdfBaseObject* group = item->ObjectType() == otReference ? ResolvedOrNull(item.get()) : nullptr;
    if (!group || group->ObjectType() != otDictionary) continue;
    if (to.Add(CopyForTarget(source, target, visitedRefs, item.get()), hidden.count(item->ObjectID()) > 0))
      carried = true;
  }
  if (!carried) return false;
  TPdfDictionary* sourceConfiguration = nullptr;
  if (from->LookupDictionary("D", sourceConfiguration))
    for (const char* key : {"Order", "RBGroups", "AS", "Locked"})
      AppendCopiedItems(target, source, visitedRefs, *sourceConfiguration, to.Configuration, key);
  AppendCopiedItems(target, source, visitedRefs, *from, to.Properties, "Configs");
  to.MarkModified();
  return true;
}

TOptionalContentGroups ReadOptionalContentGroups(TPdfDocument& source) {
  TOptionalContentGroups groups;
  TPdfDictionary* properties = nullptr;
  TPdfArray* list = nullptr;
  if (!source.Catalog().LookupDictionary("OCProperties", properties) ||
      !properties->LookupArray("OCGs", list))
    return groups;
  for (const auto& item : list->ItemList()) {
    const TPdfBaseObject* group = item->ObjectType() == otReference ? ResolvedOrNull(item.get()) : nullptr;
    if (group && group->ObjectType() == otDictionary)
      groups.Places.try_emplace(item->ObjectID(), int32_t(groups.Places.size()));
  }
  groups.Hidden = HiddenOptionalContentGroups(*properties);
  return groups;
}

bool AppendReachedOptionalContent(TPdfDocument& target, const TPdfObjectIdMap& visitedRefs,
                                  const TOptionalContentGroups& groups) {
  // Place in the source's /OCGs, number in the source, number in the target.
  std::vector<std::tuple<int32_t, int32_t, int32_t>> reached;
  for (const auto& [sourceId, targetId] : visitedRefs)
    if (const auto place = groups.Places.find(sourceId); place != groups.Places.end())
      reached.emplace_back(place->second, sourceId, targetId);
  if (reached.empty()) return false;
  std::sort(reached.begin(), reached.end());
  TTargetOptionalContent to(target);
  for (const auto& [place, sourceId, targetId] : reached)
    to.Add(TPdfReference::CreateReference(targetId, 0, &target.PdfObjectManager()),
           groups.Hidden.count(sourceId) > 0);
  to.MarkModified();
  return true;
}

std::vector<int32_t> PagesWithHiddenContent(TPdfDocument& document) {
  std::vector<int32_t> pages;
  TPdfDictionary* properties = nullptr;
  if (!document.Catalog().LookupDictionary("OCProperties", properties)) return pages;
  // Membership dictionaries hide content also when no group is hidden (/P /AllOff, /VE [/Not ...]).
  const std::unordered_set<int32_t> hidden = HiddenOptionalContentGroups(*properties);
  int64_t budget = kMaxHiddenContentVisits;
  const int32_t count = document.PageCount();
  for (int32_t i = 0; i < count; ++i) {
    const TPdfObjPageAttributes* page = document.Pages().GetPageAttributes(i);
    if (budget < 0 || (page && ShowsHiddenContent(*page, hidden, budget))) pages.push_back(i);
  }
  return pages;
}

int32_t AppendAssociatedFiles(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                              std::vector<int32_t>* carried) {
  TPdfArray* files = nullptr;
  if (!source.Catalog().LookupArray("AF", files) || files->Count() == 0) return 0;
  std::unique_ptr<TPdfBaseObject> copy = CopyForTarget(source, target, visitedRefs, files);
  if (!copy || copy->ObjectType() != otArray) return 0;
  TPdfCatalog& catalog = target.Catalog();
  TPdfArray* into = nullptr;
  // A file the target lists already (one input may list a file twice) is listed once.
  std::unordered_set<int32_t> present;
  if (catalog.LookupArray("AF", into))
    for (const auto& item : into->ItemList())
      if (item->ObjectType() == otReference) present.insert(item->ObjectID());
  int32_t count = 0;
  for (const auto& item : static_cast<TPdfArray&>(*copy).ItemList()) {
    const TPdfBaseObject* file = ResolvedOrNull(item.get());
    if (!file || file->ObjectType() != otDictionary) continue;
    if (item->ObjectType() == otReference && !present.insert(item->ObjectID()).second) continue;
    if (carried && item->ObjectType() == otReference) carried->push_back(item->ObjectID());
    if (!into) into = &ArrayIn(catalog, "AF");
    into->Add(item->Clone());
    ++count;
  }
  if (count == 0) return 0;
  into->SetModified(true);
  catalog.SetModified(true);
  return count;
}

namespace {

// The entries of the source's catalog (and of its /Names) that hold the part, with their key paths.
std::vector<std::pair<std::string, const TPdfBaseObject*>> DocumentPartEntries(TPdfDocument& source,
                                                                               TDocumentPart part) {
  TPdfCatalog& catalog = source.Catalog();
  std::vector<std::pair<std::string, const TPdfBaseObject*>> entries;
  const auto add = [&](std::string path, const TPdfBaseObject* value) {
    if (value) entries.emplace_back(std::move(path), value);
  };
  switch (part) {
    case TDocumentPart::dpSettings:
      for (const std::string_view key : join_keys::kSettingCatalogKeys)
        add("/" + std::string(key), catalog.Lookup(key));
      add("/Extensions", catalog.Lookup("Extensions"));
      break;
    case TDocumentPart::dpOptionalContent:
      add("/OCProperties", catalog.Lookup("OCProperties"));
      break;
    case TDocumentPart::dpAttachments: {
      TPdfDictionary* names = nullptr;
      if (catalog.LookupDictionary("Names", names))
        add("/Names/EmbeddedFiles", names->Lookup("EmbeddedFiles"));
      add("/AF", catalog.Lookup("AF"));
      break;
    }
    case TDocumentPart::dpMetadata:
      add("/Metadata", catalog.Lookup("Metadata"));
      break;
  }
  return entries;
}

}  // namespace

int64_t DocumentPartCopyCost(TPdfDocument& source, TDocumentPart part, int64_t stopAbove) {
  std::vector<const TPdfBaseObject*> roots;
  for (const auto& entry : DocumentPartEntries(source, part))
    roots.push_back(entry.second);
  int64_t cost = 0;
  WalkObjectsOutsidePages(std::move(roots), [&](const TPdfBaseObject& object) {
    cost += kCopiedObjectCost;
    if (object.ObjectType() == otStream) cost += static_cast<const TPdfStream&>(object).Length();
    return cost > stopAbove ? TObjectWalkStep::owsStop : TObjectWalkStep::owsEnter;
  });
  return cost;
}

std::vector<std::string> DocumentPartKeys(TPdfDocument& source, TDocumentPart part) {
  std::vector<std::string> keys;
  for (auto& entry : DocumentPartEntries(source, part))
    keys.push_back(std::move(entry.first));
  return keys;
}

namespace {

// The target's /Extensions gains the source's: a developer's entry the target lacks is taken, one at a
// higher /ExtensionLevel replaces the target's, and of lists (several extensions of one developer) the
// entries the target's lacks are added.
void AppendExtensions(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs) {
  TPdfDictionary* from = nullptr;
  if (!source.Catalog().LookupDictionary("Extensions", from)) return;
  TPdfCatalog& catalog = target.Catalog();
  TPdfDictionary& to = DictionaryIn(catalog, "Extensions");
  const auto level = [](const TPdfBaseObject* entry) {
    int32_t value = 0;
    if (const TPdfDictionary* dictionary = DictionaryOf(ResolvedOrNull(entry)))
      dictionary->LookupInteger("ExtensionLevel", value);
    return value;
  };
  bool changed = false;
  for (const TPdfDictionary::TEntry& entry : from->Entries()) {
    const TPdfBaseObject* ours = to.Lookup(entry.Key);
    if (!ours) {
      to.Add(entry.Key, CopyForTarget(source, target, visitedRefs, entry.Value.get()));
      changed = true;
      continue;
    }
    if (AlikeValues(ours, entry.Value.get())) continue;
    const TPdfBaseObject* theirs = ResolvedOrNull(entry.Value.get());
    const TPdfBaseObject* mine = ResolvedOrNull(ours);
    if (theirs && mine && theirs->ObjectType() == otDictionary && mine->ObjectType() == otDictionary) {
      if (level(theirs) > level(mine)) {
        to.Add(entry.Key, CopyForTarget(source, target, visitedRefs, entry.Value.get()));
        changed = true;
      }
      continue;
    }
    // Lists: every entry of the source's the target's list lacks joins it. The comparisons are counted:
    // past the bound, entries join without looking for their like (a list twice is no harm).
    auto list = std::make_unique<TPdfArray>();
    int32_t comparisons = kMaxExtensionComparisons;
    const auto addItems = [&](const TPdfBaseObject* value, bool fromSource) {
      const TPdfBaseObject* resolved = ResolvedOrNull(value);
      std::vector<const TPdfBaseObject*> items;
      if (resolved && resolved->ObjectType() == otArray)
        for (const auto& item : static_cast<const TPdfArray*>(resolved)->ItemList())
          items.push_back(item.get());
      else if (resolved)
        items.push_back(value);
      for (const TPdfBaseObject* item : items) {
        const bool known = std::any_of(
            list->ItemList().begin(), list->ItemList().end(),
            [&](const auto& held) { return --comparisons >= 0 && AlikeValues(held.get(), item); });
        if (!known) list->Add(fromSource ? CopyForTarget(source, target, visitedRefs, item) : item->Clone());
      }
    };
    addItems(ours, false);
    addItems(entry.Value.get(), true);
    to.Add(entry.Key, std::move(list));
    changed = true;
  }
  if (!changed) return;
  to.SetModified(true);
  catalog.SetModified(true);
}

// The words for parts not carried; parts of one thing share them.
struct TCatalogPartText {
  std::string_view Part;
  const char* Text;
};
constexpr TCatalogPartText kCatalogPartTexts[] = {
    {"/OpenAction", "Aktion beim Öffnen (/OpenAction)"},
    {"/AA", "Aktionen des Dokuments (/AA)"},
    {"/Names/JavaScript", "Dokument-JavaScript (/Names/JavaScript)"},
    {"/StructTreeRoot", "Strukturbaum für die Barrierefreiheit (/StructTreeRoot)"},
    {"/MarkInfo", "Strukturbaum für die Barrierefreiheit (/StructTreeRoot)"},
    {"/Page/StructParents", "Strukturbaum für die Barrierefreiheit (/StructTreeRoot)"},
    {"/Threads", "Artikel (/Threads)"},
    {"/Page/B", "Artikel (/Threads)"},
    {"/Page/AA", "Seitenaktionen (/AA)"},
    {"/AcroForm/XFA", "XFA-Formular (/XFA)"},
    {"/AcroForm/CO", "Berechnungsreihenfolge des Formulars (/CO)"},
    {"/NeedsRendering", "XFA-Formular (/XFA)"},
    {"/OutputIntents", "Ausgabebedingung (/OutputIntents)"},
    {"/Collection", "PDF-Portfolio (/Collection)"},
    {"/Perms", "Berechtigungen (/Perms)"},
    {"/DSS", "Daten zur Signaturprüfung (/DSS)"},
    {"/PieceInfo", "Daten von Anwendungen (/PieceInfo)"},
    {"/Lang", "Sprache (/Lang)"},
    {"/PageLayout", "Seitenlayout (/PageLayout)"},
    {"/PageMode", "Anzeigemodus (/PageMode)"},
    {"/ViewerPreferences", "Anzeigeeinstellungen (/ViewerPreferences)"},
    {"/OCProperties", "Ebenen (/OCProperties)"},
    {"/URI", "Basisadresse der Verweise (/URI)"},
    {"/Names/Templates", "Seitenvorlagen (/Names/Templates)"},
    {"/Names/Pages", "Seitenvorlagen (/Names/Templates)"},
    {"/Names/AP", "Darstellungen (/Names/AP)"},
    {"/Names/Renditions", "Medien (/Names/Renditions)"},
    {"/Names/AlternatePresentations", "Präsentationen (/Names/AlternatePresentations)"},
    {"/SpiderInfo", "Daten der Web-Erfassung (/SpiderInfo)"},
    {"/Names/IDS", "Daten der Web-Erfassung (/SpiderInfo)"},
    {"/Names/URLS", "Daten der Web-Erfassung (/SpiderInfo)"},
    {"/Legal", "Rechtliche Angaben (/Legal)"},
    {"/Requirements", "Anforderungen an das Leseprogramm (/Requirements)"},
    {"/DPartRoot", "Dokumentteile (/DPartRoot)"},
    {join_keys::kFurtherXmpPacketsPart, "Weitere XMP-Pakete der Metadaten (/Metadata)"},
    {join_keys::kXmpPropertiesPart,
     "Angaben der XMP-Metadaten, die die Dokumentinformation nicht wiederholt (/Metadata)"},
    {"/Metadata", "XMP-Metadaten des Dokuments (/Metadata)"},
    {join_keys::kOutlineActionChainPart, "Lesezeichen-Aktionen einer zu langen Kette (/Next)"},
    {join_keys::kOutlineDepthPart, "Lesezeichen unterhalb der 256. Ebene (/Outlines)"},
    // Parts a copy carries, named when their file lost some of them.
    {"/Outlines", "Lesezeichen (/Outlines)"},
    {"/AcroForm", "Formular (/AcroForm)"},
    {"/PageLabels", "Seitennummerierung (/PageLabels)"},
    {"/Dests", "Benannte Ziele (/Dests)"},
    {"/Names/Dests", "Benannte Ziele (/Names/Dests)"},
    {"/Names/EmbeddedFiles", "Angehängte Dateien (/Names/EmbeddedFiles)"},
    {"/AF", "Zugeordnete Dateien (/AF)"},
    {"/Names", "Namensverzeichnis (/Names)"},
    {"/Extensions", "Erweiterungen (/Extensions)"},
};

// An action cut from bookmarks (join_keys::kOutlineActionPart): its kind.
constexpr const char* kOutlineActionText = "Lesezeichen-Aktion \"%s\" (die Lesezeichen bleiben ohne sie)";

// A key of a page not listed above: the key, said to be a page's.
constexpr const char* kPagePartText = "%s (Seite)";

}  // namespace

void AppendDocumentSettings(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                            std::vector<std::string>& notCarried) {
  TPdfCatalog& from = source.Catalog();
  TPdfCatalog& to = target.Catalog();
  for (const std::string_view key : join_keys::kSettingCatalogKeys) {
    const TPdfBaseObject* value = from.Lookup(key);
    if (!value) continue;
    if (const TPdfBaseObject* ours = to.Lookup(key)) {
      if (!AlikeValues(ours, value)) notCarried.push_back("/" + std::string(key));
      continue;
    }
    to.Add(key, CopyForTarget(source, target, visitedRefs, value));
    to.SetModified(true);
  }
  AppendExtensions(target, source, visitedRefs);
}

void AppendDocumentParts(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                         TDocumentParts parts, std::vector<std::string>& notCarried,
                         std::vector<int32_t>* carriedFiles) {
  if (parts.Contains(TDocumentPart::dpAttachments)) {
    AppendEmbeddedFiles(target, source, visitedRefs, carriedFiles);
    AppendAssociatedFiles(target, source, visitedRefs, carriedFiles);
  }
  if (parts.Contains(TDocumentPart::dpOptionalContent)) AppendOptionalContent(target, source, visitedRefs);
  if (parts.Contains(TDocumentPart::dpMetadata)) AppendMetadata(target, source, notCarried);
  if (parts.Contains(TDocumentPart::dpSettings))
    AppendDocumentSettings(target, source, visitedRefs, notCarried);
}

void PrepareCarriedMetadata(TPdfXMPPacket& packet) {
  packet.RemoveConformanceClaims();
  for (const char* id : {"DocumentID", "InstanceID"})
    if (packet.HasProperty(kXmpNsMM, id))
      packet.SetProperty(kXmpNsMM, "xmpMM", id, "uuid:" + AsciiLower(NewAnnotationName()));
}

namespace {

// The title, author and subject of a description stand for the document where its information gives none
// (a join's holds what the user gave, empty texts when nothing), so that both say the same when the save
// states the information in the description.
void TakeDescribedInformation(TPdfDictInfo& info, const TPdfXMPPacket& packet) {
  const auto take = [&](const std::string& current, std::string_view name,
                        void (TPdfDictInfo::*set)(std::string_view)) {
    if (!TrimBlanks(current).empty()) return;
    if (const std::string stated = packet.GetProperty(kXmpNsDc, name); !stated.empty()) (info.*set)(stated);
  };
  take(info.Title(), "title", &TPdfDictInfo::SetTitle);
  take(info.Author(), "creator", &TPdfDictInfo::SetAuthor);
  take(info.Subject(), "description", &TPdfDictInfo::SetSubject);
}

// What a description written afresh from the document information says again, or says of the new
// document in its own right: the dates, tool, producer and keywords, a title, author and subject of one
// item (taken by TakeDescribedInformation), the format, the document's identity, and the version, claims
// of conformance and schema descriptions of the file it came from.
bool Restated(const TPdfXMPPacket::TStated& property) {
  const std::string& ns = property.Namespace;
  const std::string& name = property.Name;
  if (ns == kXmpNsBasic)
    return name == "CreateDate" || name == "ModifyDate" || name == "MetadataDate" || name == "CreatorTool";
  if (ns == kXmpNsDc)
    return ((name == "title" || name == "creator" || name == "description") && property.Items <= 1) ||
           name == "format";
  if (ns == kXmpNsPdf) return name == "Producer" || name == "Keywords" || name == "PDFVersion";
  if (ns == kXmpNsMM) return name == "DocumentID" || name == "InstanceID";
  return ns == kXmpNsPdfaId || ns == kXmpNsPdfuaId || ns == kXmpNsPdfxId || ns == kXmpNsPdfaExtension;
}

}  // namespace

bool AppendMetadata(TPdfDocument& target, TPdfDocument& source, std::vector<std::string>& notCarried) {
  TPdfCatalog& from = source.Catalog();
  TPdfCatalog& to = target.Catalog();
  if (!from.ContainsKey("Metadata") || to.ContainsKey("Metadata")) return false;
  // What cannot be read cannot be brought up to date: it would speak of the source as the new file.
  if (!from.MetaData().Stream() || !from.MetaData().XMPPacketRead()) {
    notCarried.push_back("/Metadata");
    return false;
  }
  // Of a stream that holds several packets the first is read and carried; the others are named.
  if (from.MetaData().XMPPacket().HeldFurtherPackets())
    notCarried.emplace_back(join_keys::kFurtherXmpPacketsPart);
  const std::string text = from.MetaData().XMPPacket().SaveToString();
  auto stream = std::make_unique<TPdfStream>();
  stream->Dictionary()->AddName("Type", "Metadata");
  stream->Dictionary()->AddName("Subtype", "XML");
  to.Add("Metadata", target.PdfObjectManager().AddObjectRef(std::move(stream)));
  to.SetModified(true);
  TPdfMetaData& metaData = to.MetaData();
  metaData.ClearXMP();
  TPdfXMPPacket& packet = metaData.XMPPacket();
  packet.TryLoadFromBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  PrepareCarriedMetadata(packet);
  metaData.ApplyXMPPacket();
  TakeDescribedInformation(target.Info(), packet);
  return true;
}

void TakeMetadataInformation(TPdfDocument& target, TPdfDocument& source) {
  TPdfMetaData& metaData = source.Catalog().MetaData();
  if (metaData.Stream() && metaData.XMPPacketRead())
    TakeDescribedInformation(target.Info(), metaData.XMPPacket());
}

void NoteMetadataNotRestated(TPdfDocument& source, std::vector<std::string>& notCarried) {
  if (!source.Catalog().ContainsKey("Metadata")) return;
  TPdfMetaData& metaData = source.Catalog().MetaData();
  if (!metaData.Stream() || !metaData.XMPPacketRead()) {
    notCarried.push_back("/Metadata");
    return;
  }
  const TPdfXMPPacket& packet = metaData.XMPPacket();
  if (packet.HeldFurtherPackets()) notCarried.emplace_back(join_keys::kFurtherXmpPacketsPart);
  for (const TPdfXMPPacket::TStated& property : packet.Properties())
    if (!Restated(property)) {
      notCarried.emplace_back(join_keys::kXmpPropertiesPart);
      return;
    }
}

namespace {

// Calls visit(key, shown, value) for every named destination of the source: those of its catalog's
// /Dests dictionary, then those of its /Names /Dests tree; key is the name's bytes, shown the name as
// text.
void ForEachNamedDestination(TPdfDocument& source,
                             const std::function<void(const std::string& key, std::string shown,
                                                      const TPdfBaseObject* value)>& visit) {
  TPdfCatalog& catalog = source.Catalog();
  TPdfDictionary* dests = nullptr;
  if (catalog.LookupDictionary("Dests", dests))
    for (const TPdfDictionary::TEntry& entry : dests->Entries())
      visit(entry.Key, entry.Key, entry.Value.get());
  TPdfDictionary* names = nullptr;
  TPdfDictionary* tree = nullptr;
  if (catalog.LookupDictionary("Names", names) && names->LookupDictionary("Dests", tree))
    ForEachNameTreePair(*tree, [&](const TPdfArray& pairs, int32_t i) {
      const TPdfBaseObject* key = ResolvedOrNull(pairs.Items(i));
      if (!key || key->ObjectType() != otString) return;
      const auto& name = static_cast<const TPdfString&>(*key);
      visit(name.TextAsByteString(), name.Text(), pairs.Items(i + 1));
    });
}

}  // namespace

void TNamedDestinationCopy::Begin(TPdfDocument& target) {
  taken_.clear();
  entries_.clear();
  TPdfCatalog& catalog = target.Catalog();
  TPdfDictionary* dests = nullptr;
  if (catalog.LookupDictionary("Dests", dests))
    for (const TPdfDictionary::TEntry& entry : dests->Entries())
      taken_.insert(entry.Key);
  TPdfDictionary* names = nullptr;
  TPdfDictionary* tree = nullptr;
  if (catalog.LookupDictionary("Names", names) && names->LookupDictionary("Dests", tree))
    ForEachNameTreePair(*tree, [&](const TPdfArray& pairs, int32_t i) {
      if (const TPdfBaseObject* key = ResolvedOrNull(pairs.Items(i)); key && key->ObjectType() == otString)
        taken_.insert(static_cast<const TPdfString*>(key)->TextAsByteString());
    });
}

std::vector<std::string> TNamedDestinationCopy::Add(TPdfDocument& source, TPdfDocument& target,
                                                    TPdfObjectIdMap& visitedRefs) {
  std::vector<std::string> leftOut;
  std::unordered_set<std::string> seen;
  // key: the name's bytes; shown: the name as text.
  const auto take = [&](const std::string& key, std::string shown, const TPdfBaseObject* value) {
    if (!seen.insert(key).second) return;
    std::unique_ptr<TPdfArray> destination =
        taken_.contains(key) ? nullptr : CopiedExplicitDestination(source, target, visitedRefs, value);
    if (!destination) {
      leftOut.push_back(std::move(shown));
      return;
    }
    taken_.insert(key);
    entries_.emplace_back(key, std::move(destination));
  };
  ForEachNamedDestination(source, take);
  return leftOut;
}

void TNamedDestinationCopy::WriteTo(TPdfDocument& target) {
  AddNameTreeEntries(target, "Dests", std::move(entries_));
  entries_.clear();
}

TNamedDestinationIndex::TNamedDestinationIndex(TPdfDocument& source) {
  std::unordered_set<std::string> seen;
  const auto add = [&](const std::string& key, std::string shown, const TPdfBaseObject* value) {
    if (!seen.insert(key).second) return;
    const TPdfObjPageAttributes* page = DestinationPage(source, value);
    if (!page) {
      nowhere_.push_back(std::move(shown));
      return;
    }
    byPage_.emplace(page->ObjectID(), names_.size());
    names_.push_back({key, value});
  };
  ForEachNamedDestination(source, add);
}

void TNamedDestinationIndex::WriteTo(TPdfDocument& target, TPdfDocument& source,
                                     TPdfObjectIdMap& visitedRefs) const {
  std::vector<size_t> taken;
  for (const auto& [sourceId, targetId] : visitedRefs) {
    const auto [begin, end] = byPage_.equal_range(sourceId);
    for (auto it = begin; it != end; ++it)
      taken.push_back(it->second);
  }
  std::sort(taken.begin(), taken.end());
  std::vector<std::pair<std::string, std::unique_ptr<TPdfBaseObject>>> entries;
  for (const size_t i : taken)
    if (std::unique_ptr<TPdfArray> destination =
            CopiedExplicitDestination(source, target, visitedRefs, names_[i].Value))
      entries.emplace_back(names_[i].Key, std::move(destination));
  AddNameTreeEntries(target, "Dests", std::move(entries));
}

std::vector<std::string> UncarriedCatalogParts(TPdfDocument& source) {
  std::vector<std::string> parts;
  TPdfCatalog& catalog = source.Catalog();
  for (const TPdfDictionary::TEntry& entry : catalog.Entries()) {
    if (join_keys::Listed(join_keys::kCarriedCatalogKeys, entry.Key) ||
        join_keys::Listed(join_keys::kSettingCatalogKeys, entry.Key))
      continue;
    parts.push_back("/" + entry.Key);
  }
  TPdfDictionary* names = nullptr;
  if (catalog.LookupDictionary("Names", names))
    for (const TPdfDictionary::TEntry& entry : names->Entries())
      if (!join_keys::Listed(join_keys::kCarriedNamesKeys, entry.Key)) parts.push_back("/Names/" + entry.Key);
  return parts;
}

void AddUncarriedPageParts(const TPdfDictionary& page, std::vector<std::string>& parts) {
  for (const std::string_view key : join_keys::kDroppedPageKeys)
    if (page.ContainsKey(key)) {
      std::string part = "/Page/" + std::string(key);
      if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(std::move(part));
    }
}

std::string CatalogPartText(std::string_view part) {
  for (const TCatalogPartText& known : kCatalogPartTexts)
    if (known.Part == part) return known.Text;
  if (part.starts_with("/Page/")) return FormatMessageText(kPagePartText, {part.substr(5)});
  if (part.starts_with(join_keys::kOutlineActionPart))
    return FormatMessageText(kOutlineActionText, {part.substr(join_keys::kOutlineActionPart.size())});
  return std::string(part);
}

std::vector<std::string> CatalogPartTexts(const std::vector<std::string>& parts) {
  std::vector<std::string> texts;
  for (const std::string& part : parts) {
    std::string text = CatalogPartText(part);
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
  }
  return texts;
}
