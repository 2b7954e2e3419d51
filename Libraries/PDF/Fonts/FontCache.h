// The font-item cache of one document: every loaded font object has one counted entry, every font item
// handed out is registered under a font id that is never reused; the list of fonts the system adds to a
// document by name; and the name tags of loaded and subset fonts.
//
// Counting: an entry starts at 2 (one for the cache, one for its first item); every further item on the
// same font object adds 1; an item that goes away and the cache's Clear each take 1; at 0 the entry
// and its font object are freed. Items reach the cache through a shared liveness token, so an item that
// outlives its cache frees nothing twice.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/PDF/Fonts/FontItem.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Fonts/PdfFontItem.h"

class TPdfObjectManager;
class TPdfReference;

// A font item of the cache: its resource name, id and font object (owned by the cache entry). It
// counts as a subset when its font has a program and a subset-tagged name; such a font, and any font
// before Initialize, gives the names and styles of the font object itself. Once the cache is gone the
// item answers like an item without a font.
class TPdfCachedFontItem : public TPdfFontItem {
 public:
  // `alive` tells whether the cache that owns the font object still exists.
  TPdfCachedFontItem(std::string psName, int32_t fontId, TPdfDictBaseFont* baseFont, TFontItemPtr original,
                     std::weak_ptr<void> alive = {});

  std::string GetBasefontname() const override;
  std::string GetWinFontName() const override;
  bool GetIsSubset() const override;
  TFontStyles GetFontStyles() const override;

  // nullptr once the cache, and with it the font object, is gone.
  TPdfDictBaseFont* BaseFont() const override;
  // The font this one replaces, when it was kept.
  TFontItemPtr OriginalFont() const { return GetOriginalFont(); }

 private:
  std::weak_ptr<void> alive_;
  bool tracked_;
};

using TCachedFontItemPtr = std::shared_ptr<TPdfCachedFontItem>;

// The cache item behind an item a font service handed out; nullptr for any other item.
inline TCachedFontItemPtr AsCachedFontItem(const TFontItemPtr& item) {
  return std::dynamic_pointer_cast<TPdfCachedFontItem>(item);
}

class TPdfBaseFontItemCache {
 public:
  TPdfBaseFontItemCache();
  ~TPdfBaseFontItemCache();
  TPdfBaseFontItemCache(const TPdfBaseFontItemCache&) = delete;
  TPdfBaseFontItemCache& operator=(const TPdfBaseFontItemCache&) = delete;

  // An item for a font object of the document (objectId -1 for none). A second entry for the same
  // object, generation and replaced flag is an assertion failure.
  TCachedFontItemPtr CreateFontItem(const std::string& psName, int32_t objectId, int32_t generationId,
                                    std::unique_ptr<TPdfDictBaseFont> baseFont, bool isReplaced,
                                    TFontItemPtr replacedFont);
  // A further item on a font object the cache already holds (found by the object and the replaced
  // flag); nullptr when it holds none.
  TCachedFontItemPtr CreateFontItem(const std::string& psName, TPdfDictBaseFont* baseFont, bool isReplaced);

  // Gives back one count of the first entry holding the font; frees the entry at 0.
  void RemoveBaseFont(const TPdfDictBaseFont* baseFont);
  void RemoveBaseFontReference(const TPdfReference& reference);
  // The caller is done with the item: it leaves the id map, and its count goes with its last reference.
  void ReleaseFontItem(const TPdfCachedFontItem& item);
  void RemoveFontItem(const TPdfCachedFontItem& item);
  void Clear();

  TPdfDictBaseFont* LookupBaseFont(int32_t objectId, int32_t generationId, bool useReplacedVersion) const;
  bool GetObjectID(const TPdfDictBaseFont* baseFont, int32_t& objectId, int32_t& generationId) const;
  TCachedFontItemPtr GetFontByID(int32_t id) const;
  TCachedFontItemPtr GetFontByObjectID(int32_t objectId, int32_t generationId) const;
  // The first embedded subset font with that display name and styles (underline and strike-out of the
  // request do not count).
  TCachedFontItemPtr GetFontByName(const std::string& fontName, TFontStyles styles) const;
  // Enters the font of the item under psName into a /Font dictionary: a reference to its object, or a
  // new object holding a copy of its dictionary when it has none. True when the entry was made.
  bool AddFontToResourceDict(const std::string& psName, int32_t fontId, TPdfDictionary& fontDict,
                             TPdfObjectManager* objectManager) const;

  // Number of entries and the count of the entry holding the font (0 when none), for checks.
  int32_t EntryCount() const { return int32_t(entries_.size()); }
  int32_t RefCount(const TPdfDictBaseFont* baseFont) const;

 private:
  struct TEntry {
    int32_t RefCount = 0;
    int32_t ObjectID = 0;
    int32_t GenerationID = 0;
    bool IsReplaced = false;
    std::unique_ptr<TPdfDictBaseFont> BaseFont;
    TFontItemPtr OriginalFontItem;
    bool Cleared = false;
  };

  TCachedFontItemPtr NewItem(const std::string& psName, TPdfDictBaseFont* baseFont, TFontItemPtr original);
  void DropCount(size_t index);
  TEntry* EntryOf(const TPdfDictBaseFont* baseFont);

  int32_t currentFontId_ = 1;
  std::vector<std::unique_ptr<TEntry>> entries_;
  std::map<int32_t, TCachedFontItemPtr> items_;
  std::shared_ptr<TPdfBaseFontItemCache*> alive_;
};

// A list of font items, as loading the fonts of a resource dictionary gives it.
class IFonts {
 public:
  virtual ~IFonts() = default;
  // The first item with exactly this resource name ("/F1"), nullptr when none.
  virtual TFontItemPtr GetFontByName(const std::string& psFontName) const = 0;
  virtual int32_t GetCount() const = 0;
  // An index outside the list raises.
  virtual TFontItemPtr GetItem(int32_t i) const = 0;
  TFontItemPtr GetList(int32_t i) const { return GetItem(i); }
  // A new item (font id -1, no cache) that owns the font object.
  virtual TFontItemPtr AddFont(const std::string& psName, std::unique_ptr<TPdfDictBaseFont> baseFont) = 0;
  virtual void RemoveFont(int32_t i) = 0;
};
using TFontsPtr = std::shared_ptr<IFonts>;

class TPdfFontList : public IFonts {
 public:
  TFontItemPtr GetFontByName(const std::string& psFontName) const override;
  int32_t GetCount() const override { return int32_t(list_.size()); }
  TFontItemPtr GetItem(int32_t i) const override;
  TFontItemPtr AddFont(const std::string& psName, std::unique_ptr<TPdfDictBaseFont> baseFont) override;
  void RemoveFont(int32_t i) override;
  // Appends an item of any kind.
  void AddFont(TFontItemPtr item) { list_.push_back(std::move(item)); }
  void Clear() { list_.clear(); }

 private:
  std::vector<TFontItemPtr> list_;
};

// The fonts the system adds to a document by name: one /Type1 WinAnsi font dictionary per name and
// styles, made on first request.
class TDocumentFontReferenceList {
 public:
  explicit TDocumentFontReferenceList(TPdfObjectManager* objectManager) : objectManager_(objectManager) {}
  // A copy of the reference (the caller owns it).
  std::unique_ptr<TPdfReference> GetFontDictRef(const std::string& fontName, TFontStyles styles);
  void Clear() { list_.clear(); }

 private:
  struct TItem {
    std::string FontName;
    TFontStyles Styles{};
    std::unique_ptr<TPdfReference> Ref;
  };
  std::vector<TItem> list_;
  TPdfObjectManager* objectManager_;
};

// Month, day, hour and second of the time as eight digits ("03071409" for 7 March, 14:05:09).
std::string GetFontNameTag(const std::tm& time);
// The same for the current local time.
std::string GetFontNameTag();
