// Copying a font of one document into another: the font dictionary with its descriptor, program,
// widths, encoding, CMaps and ToUnicode becomes new objects of the target, read back as a font item.
// Only the entries a font needs are copied, each checked for its kind; streams are copied decoded (within
// the font program bound) and written with the Flate filter.
#include <algorithm>
#include <cctype>

#include "Common/Exceptions.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/FontExtract.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfStreamFilter.h"

namespace {

// Rebuilds a font dictionary key by key in the target document. Nested objects become new objects
// registered through AddObjectRef and referred to from the copy, so the result holds no reference
// into the source document. An entry that is missing or of another kind is normally just left out,
// and the copy goes on with the rest.
class TFontCopier {
 public:
  explicit TFontCopier(TPdfObjectManager& target) : target_(target) {}

  // The subtype decides which entries are read. The comparison is case-sensitive, and any other
  // subtype leaves a dictionary with only /Type and /Subtype, which ImportFont then turns down by
  // the same three names.
  void CopyFont(const TPdfDictionary& source, TPdfDictionary& target) {
    CopyName(source, target, "Type");
    CopyName(source, target, "Subtype");
    std::string subtype;
    source.LookupName("Subtype", subtype);
    if (subtype == "Type1" || subtype == "TrueType")
      CopySimpleFont(source, target);
    else if (subtype == "Type0")
      CopyType0Font(source, target);
  }

 private:
  static void CopyName(const TPdfDictionary& source, TPdfDictionary& target, std::string_view key) {
    std::string value;
    if (source.LookupName(key, value)) target.AddName(key, value);
  }

  static void CopyInteger(const TPdfDictionary& source, TPdfDictionary& target, std::string_view key) {
    int32_t value = 0;
    if (source.LookupInteger(key, value)) target.AddInteger(key, value);
  }

  static void CopyByteString(const TPdfDictionary& source, TPdfDictionary& target, std::string_view key) {
    std::string value;
    if (source.LookupByteString(key, value)) target.AddByteString(key, value);
  }

  // Gives nullptr for an entry that is no number and leaves the reaction to the caller:
  // CopySimpleFont writes 0 in its place, CopyWidths tries the entry as an inner array, and the
  // /DW2 loop skips it.
  static std::unique_ptr<TPdfNumber> CloneNumber(const TPdfArray& array, int32_t index) {
    TPdfNumber* number = nullptr;
    return array.GetNumber(index, number) && number ? number->Clone() : nullptr;
  }

  // A new stream of the source's decoded data with the Flate filter; nullptr when the source cannot be
  // decoded within the font program bound.
  static std::unique_ptr<TPdfStream> FlateCopy(TPdfStream& source) {
    TStream* data = DecodedFontProgram(source);
    if (!data) return nullptr;
    // ImportKey may have read the same decoded program to its end before, so the position is set
    // back here instead of relying on where an earlier reader left it.
    data->Seek(0, TSeekOrigin::Beginning);
    auto stream = std::make_unique<TPdfStream>();
    // Flate must be the only filter in the list, because the data is already decoded and the
    // /Filter name written below has to describe exactly how the bytes are encoded. Other entries
    // of the source stream's dictionary are not carried over; callers add the ones they need.
    stream->FilterList().Clear();
    stream->FilterList().Add(sfFlate);
    stream->EncodeStream(*data);
    stream->Dictionary()->AddName("Filter", "FlateDecode");
    return stream;
  }

  // /Length is not taken over: the copy is encoded anew and its writer gives its own length.
  void CopyStream(const TPdfDictionary& source, TPdfDictionary& target, std::string_view key) {
    TPdfStream* stream = nullptr;
    if (!source.LookupStream(key, stream) || !stream) return;
    if (std::unique_ptr<TPdfStream> copy = FlateCopy(*stream))
      target.Add(key, target_.AddObjectRef(std::move(copy)));
  }

  // A CMap may build on another one through /UseCMap, given as a name or as a stream. A name is
  // copied as it is; a stream is copied by calling this method again, with the copy's own
  // dictionary as the target. The depth starts at 0 and the call at depth 8 goes no further, so at
  // most nine streams are written, and a CMap that refers to itself still comes to an end.
  void CopyCMapStream(const TPdfDictionary& source, TPdfDictionary& target, std::string_view key,
                      int depth = 0) {
    TPdfStream* stream = nullptr;
    if (!source.LookupStream(key, stream) || !stream) return;
    std::unique_ptr<TPdfStream> copy = FlateCopy(*stream);
    if (!copy) return;
    const TPdfDictionary& from = *stream->Dictionary();
    TPdfDictionary& to = *copy->Dictionary();
    CopyName(from, to, "Type");
    CopyName(from, to, "CMapName");
    CopySystemInfo(from, to);
    CopyInteger(from, to, "WMode");
    std::string useCMap;
    if (from.LookupName("UseCMap", useCMap))
      to.AddName("UseCMap", useCMap);
    else if (depth < kMaxUseCMapDepth)
      CopyCMapStream(from, to, "UseCMap", depth + 1);
    target.Add(key, target_.AddObjectRef(std::move(copy)));
  }

  static void CopySystemInfo(const TPdfDictionary& source, TPdfDictionary& target) {
    TPdfDictionary* info = nullptr;
    if (!source.LookupDictionary("CIDSystemInfo", info) || !info) return;
    TPdfDictionary* copy = target.AddDictionary("CIDSystemInfo");
    CopyByteString(*info, *copy, "Registry");
    CopyByteString(*info, *copy, "Ordering");
    CopyInteger(*info, *copy, "Supplement");
  }

  void CopySimpleFont(const TPdfDictionary& source, TPdfDictionary& target) {
    CopyName(source, target, "BaseFont");
    CopyInteger(source, target, "FirstChar");
    CopyInteger(source, target, "LastChar");
    TPdfArray* widths = nullptr;
    if (source.LookupArray("Widths", widths) && widths) {
      auto copy = std::make_unique<TPdfArray>();
      for (int32_t i = 0; i < widths->Count(); ++i) {
        std::unique_ptr<TPdfNumber> number = CloneNumber(*widths, i);
        // A width belongs to the code FirstChar + i, so the array must keep its length. With
        // FirstChar 32, a bad entry at index 3 gives code 35 the width 0, and index 4 still
        // belongs to code 36; leaving it out would shift every later width by one code.
        if (number)
          copy->Add(std::move(number));
        else
          copy->AddInteger(0);
      }
      target.Add("Widths", target_.AddObjectRef(std::move(copy)));
    }
    CopyDescriptor(source, target);
    CopyEncoding(source, target);
    CopyStream(source, target, "ToUnicode");
  }

  void CopyType0Font(const TPdfDictionary& source, TPdfDictionary& target) {
    CopyName(source, target, "BaseFont");
    std::string encoding;
    // The encoding of a Type 0 font is either the name of a predefined CMap or an embedded CMap
    // stream. The name is tried first, and only without one is the stream copied.
    if (source.LookupName("Encoding", encoding))
      target.AddName("Encoding", encoding);
    else
      CopyCMapStream(source, target, "Encoding");
    TPdfArray* descendants = nullptr;
    // A Type 0 font has exactly one descendant, so an array of any other length is not taken over
    // and the copy then has no /DescendantFonts.
    if (source.LookupArray("DescendantFonts", descendants) && descendants && descendants->Count() == 1) {
      auto copy = std::make_unique<TPdfArray>();
      TPdfDictionary* cidFont = nullptr;
      if (descendants->GetDictionaryValue(0, cidFont) && cidFont) {
        auto cidCopy = std::make_unique<TPdfDictionary>();
        CopyCIDFont(*cidFont, *cidCopy);
        copy->Add(target_.AddObjectRef(std::move(cidCopy)));
      }
      target.Add("DescendantFonts", target_.AddObjectRef(std::move(copy)));
    }
    CopyStream(source, target, "ToUnicode");
  }

  // Numbers are cloned, arrays of numbers become direct arrays, anything else is dropped.
  std::unique_ptr<TPdfArray> CopyWidths(const TPdfArray& source) {
    auto copy = std::make_unique<TPdfArray>();
    for (int32_t i = 0; i < source.Count(); ++i) {
      if (std::unique_ptr<TPdfNumber> number = CloneNumber(source, i)) {
        copy->Add(std::move(number));
        continue;
      }
      // /W mixes two forms, which is why inner arrays are kept as arrays: in [10 [500 600] 20 30
      // 700] the inner array gives the CIDs 10 and 11 their own widths, while the three plain
      // numbers give the CIDs 20 to 30 the width 700.
      TPdfArray* inner = nullptr;
      if (!source.GetArrayValue(i, inner) || !inner) continue;
      auto innerCopy = std::make_unique<TPdfArray>();
      for (int32_t j = 0; j < inner->Count(); ++j)
        if (std::unique_ptr<TPdfNumber> number = CloneNumber(*inner, j)) innerCopy->Add(std::move(number));
      copy->Add(std::move(innerCopy));
    }
    return copy;
  }

  void CopyCIDFont(const TPdfDictionary& source, TPdfDictionary& target) {
    CopyName(source, target, "Type");
    CopyName(source, target, "Subtype");
    CopyName(source, target, "BaseFont");
    CopySystemInfo(source, target);
    CopyDescriptor(source, target);
    CopyInteger(source, target, "DW");
    for (const char* key : {"W", "W2"}) {
      TPdfArray* widths = nullptr;
      if (source.LookupArray(key, widths) && widths)
        target.Add(key, target_.AddObjectRef(CopyWidths(*widths)));
    }
    TPdfArray* dw2 = nullptr;
    if (source.LookupArray("DW2", dw2) && dw2) {
      auto copy = std::make_unique<TPdfArray>();
      if (dw2->Count() == 2)
        for (int32_t i = 0; i < 2; ++i)
          if (std::unique_ptr<TPdfNumber> number = CloneNumber(*dw2, i)) copy->Add(std::move(number));
      target.Add("DW2", std::move(copy));
    }
    // The map is either a name, such as /Identity, or a stream of glyph indexes; the stream is
    // looked for only when there is no name.
    std::string map;
    if (source.LookupName("CIDToGIDMap", map))
      target.AddName("CIDToGIDMap", map);
    else
      CopyStream(source, target, "CIDToGIDMap");
  }

  // Serves simple fonts and CID fonts alike. The descriptor becomes an object of its own, and the
  // font program is attached to it before it is handed to the target.
  void CopyDescriptor(const TPdfDictionary& source, TPdfDictionary& target) {
    TPdfDictionary* descriptor = nullptr;
    if (!source.LookupDictionary("FontDescriptor", descriptor) || !descriptor) return;
    auto copy = std::make_unique<TPdfDictionary>();
    for (const char* key : {"Type", "FontName", "FontStretch"})
      CopyName(*descriptor, *copy, key);
    CopyByteString(*descriptor, *copy, "FontFamily");
    for (const char* key : {"FontWeight", "Flags", "ItalicAngle", "Ascent", "Descent", "Leading", "CapHeight",
                            "XHeight", "StemV", "StemH", "AvgWidth", "MaxWidth", "MissingWidth"})
      CopyInteger(*descriptor, *copy, key);
    TPdfRect box;
    if (descriptor->LookupRect("FontBBox", box)) copy->AddRect("FontBBox", box);
    CopyFontFile(*descriptor, *copy);
    target.Add("FontDescriptor", target_.AddObjectRef(std::move(copy)));
  }

  void CopyFontFile(const TPdfDictionary& source, TPdfDictionary& target) {
    const char* key = nullptr;
    TPdfStream* program = nullptr;
    // The loop does not stop at the first hit, so when a descriptor holds several programs the
    // last one in this order wins: with /FontFile and /FontFile3 only /FontFile3 is copied. The
    // key is kept together with the stream because it tells a reader the program's format.
    for (const char* candidate : {"FontFile", "FontFile2", "FontFile3"}) {
      TPdfStream* stream = nullptr;
      if (source.LookupStream(candidate, stream) && stream) {
        key = candidate;
        program = stream;
      }
    }
    if (!program) return;
    std::unique_ptr<TPdfStream> copy = FlateCopy(*program);
    if (!copy) return;
    const TPdfDictionary& from = *program->Dictionary();
    TPdfDictionary& to = *copy->Dictionary();
    // These lengths count bytes of the decoded program, so they stay true after the new encoding,
    // unlike /Length.
    for (const char* length : {"Length1", "Length2", "Length3"})
      CopyInteger(from, to, length);
    CopyName(from, to, "Subtype");
    CopyStream(from, to, "Metadata");
    target.Add(key, target_.AddObjectRef(std::move(copy)));
  }

  void CopyEncoding(const TPdfDictionary& source, TPdfDictionary& target) {
    std::string name;
    if (source.LookupName("Encoding", name)) {
      target.AddName("Encoding", name);
      return;
    }
    TPdfDictionary* encoding = nullptr;
    if (!source.LookupDictionary("Encoding", encoding) || !encoding) return;
    auto copy = std::make_unique<TPdfDictionary>();
    CopyName(*encoding, *copy, "Type");
    CopyName(*encoding, *copy, "BaseEncoding");
    TPdfArray* differences = nullptr;
    if (encoding->LookupArray("Differences", differences) && differences) {
      auto list = std::make_unique<TPdfArray>();
      // Order matters here: a number sets the code and each name after it takes the next one, so
      // [65 /Alpha /Beta] gives 65 to Alpha and 66 to Beta. Entries that are neither an integer
      // nor a name are dropped.
      for (int32_t i = 0; i < differences->Count(); ++i) {
        std::string glyph;
        TPdfNumber* number = nullptr;
        if (differences->GetNumber(i, number) && number && number->IsInteger())
          list->AddInteger(number->AsInteger());
        else if (differences->GetNameValue(i, glyph))
          list->AddName(glyph);
      }
      copy->Add("Differences", target_.AddObjectRef(std::move(list)));
    }
    target.Add("Encoding", target_.AddObjectRef(std::move(copy)));
  }

  // /UseCMap chains longer than this are cut.
  static constexpr int kMaxUseCMapDepth = 8;
  // Held by reference only, so the object manager must outlive the copier; ImportFont uses the
  // copier as a temporary within one statement.
  TPdfObjectManager& target_;
};

// What makes two imports the same: the display face, and for a font with a program of its own also
// that program (two subsets of one face hold different glyphs).
std::string ImportKey(const IFontItem& item, TPdfDictBaseFont& font) {
  // The key is the display face alone, or the face, "#" and a hash of the decoded program bytes. A
  // program that cannot be decoded leaves the face alone as the key. The hash serves comparisons
  // within the running process and is not meant to be stored.
  std::string key = item.GetWinFontName();
  if (TPdfStream* program = font.FontFile())
    if (TStream* data = DecodedFontProgram(*program)) {
      std::string bytes(size_t(data->GetSize()), '\0');
      data->Seek(0, TSeekOrigin::Beginning);
      data->ReadBuffer(bytes.data(), int64_t(bytes.size()));
      key += "#" + std::to_string(std::hash<std::string>{}(bytes));
    }
  return key;
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// characters go through unsigned char since std::tolower is undefined for negative values.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// Works in stages: look for an earlier copy by key, find the source dictionary, copy it into a new
// object of this document, load a font from that copy, enter it in the cache, and last remember
// the key. The source is read through its service's cache and object manager, which is why that
// service must be a TPdfFontManager.
TFontItemPtr TPdfFontManager::ImportFont(const TFontItemPtr& fontItem,
                                         const std::shared_ptr<IFontManager>& sourceFontManager) {
  if (!fontItem) return nullptr;
  auto* source = dynamic_cast<TPdfFontManager*>(sourceFontManager.get());
  KV_ASSERT_MSG(source, "ImportFont: the source font service is not a TPdfFontManager");
  KV_ASSERT_MSG(objectManager_, "ImportFont: FPdfObjectManager not assigned");
  auto* sourceItem = static_cast<TPdfFontItem*>(fontItem->GetPdfFontItem());
  TPdfDictBaseFont* sourceFont = sourceItem ? sourceItem->BaseFont() : nullptr;
  if (!sourceFont) return nullptr;
  const std::string key = ImportKey(*fontItem, *sourceFont);
  for (auto line = importedFonts_.begin(); line != importedFonts_.end(); ++line)
    if (SameTextIgnoringCase(line->first, key)) {
      if (TFontItemPtr item = GetFontByID(line->second)) return item;
      // The cache was cleared since: the font is copied again.
      importedFonts_.erase(line);
      // The erase has made the iterator invalid, so the loop must end here. No second match is
      // lost, as a key is added only after this search found none or removed the old line.
      break;
    }
  // The source dictionary: the document object the font was read from, else the font's own dictionary.
  const TPdfDictionary* sourceDict = sourceFont->FontDict();
  int32_t objectId = -1, generationId = -1;
  // An object number of at least 1 means the font was read from a document object. That object is
  // then decisive: when it is gone or no dictionary, the import ends with nullptr and does not
  // fall back to the font's own dictionary.
  if (source->Cache().GetObjectID(sourceFont, objectId, generationId) && objectId >= 1 &&
      source->PdfObjectManager()) {
    TPdfBaseObject* object = source->PdfObjectManager()->GetObjectByID(objectId, generationId);
    sourceDict =
        object && object->ObjectType() == otDictionary ? static_cast<TPdfDictionary*>(object) : nullptr;
  }
  if (!sourceDict) return nullptr;

  // The dictionary is handed over while still empty, because the font's id and cache entry need
  // its object number. The raw pointer stays usable since moving the unique_ptr does not move the
  // dictionary itself.
  auto owned = std::make_unique<TPdfDictionary>();
  TPdfDictionary* dict = owned.get();
  const std::unique_ptr<TPdfReference> ref = objectManager_->AddObjectRef(std::move(owned));
  TFontCopier(*objectManager_).CopyFont(*sourceDict, *dict);
  std::string subtype;
  dict->LookupName("Subtype", subtype);
  std::unique_ptr<TPdfDictBaseFont> font;
  if (subtype == "Type1" || subtype == "TrueType" || subtype == "Type0") font = NewFontObject(subtype);
  if (!font) return nullptr;
  // For object 12 of generation 0 the id is "12_0", and the working name is that id, "_" and the
  // font name tag.
  const std::string fontId = std::to_string(ref->ObjectID()) + "_" + std::to_string(ref->GenerationID());
  font->SetProgress(progress_);
  font->SetFontID(fontId);
  font->SetFontNameParam(fontId + "_" + GetFontNameTag());
  try {
    font->LoadFont(*dict);
    TagFontName(*font, fontId);
  } catch (const Exception&) {
    // Only the loaded font object is replaced; the copied dictionary stays in the document and the
    // item keeps its object number. The substitute does not get the id and name parameter set
    // above.
    font = CreateSubstituteFont("Arial");
  }
  // The reference is taken before the font is moved into the cache item, as the font pointer is
  // empty afterwards while the encoding steps below still need the object.
  TPdfDictBaseFont& loaded = *font;
  TCachedFontItemPtr item =
      cache_.CreateFontItem({}, ref->ObjectID(), ref->GenerationID(), std::move(font), false, nullptr);
  // The encoding is prepared, then initialised, then given its reverse mapping, and all this is
  // done before the item goes to ExtractAndInstallFonts.
  loaded.PrepareEncoding();
  loaded.AddInitState(bisPrepareEncoding);
  loaded.FontEncoding().InitEncoding(loaded.IsSubset());
  loaded.AddInitState(bisInitEncoding);
  loaded.FontEncoding().InitReverseMapping();
  ExtractAndInstallFonts(*this, {item});
  item->Initialize();
  // Recorded only at this point, so an import that failed earlier is not remembered. A font that
  // was replaced by the substitute is remembered like any other, and the next import with the same
  // key returns that item while the cache holds it.
  importedFonts_.emplace_back(key, item->GetFontID());
  loaded.FontEncoding().CopyUsedMapping(sourceFont->FontEncoding());
  return item;
}
