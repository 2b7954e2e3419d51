/*
 * Loads the fonts of a resource dictionary into shared cached items, makes subset and substitute
 * fonts, and keeps account of the font files and registrations that result. AddFontResource is the
 * main path: CollectResourceFonts turns dictionary entries into cache items, then the encoding,
 * recognition and extraction steps run over the distinct fonts, and the finished items go into a
 * list. WriteFontFile and RegisterFont record what was written and registered; UnRegisterFonts and
 * the destructor work from those records. Files are also counted across all font services of the
 * process, so that one service does not delete a file another still uses.
 */
#include "Libraries/PDF/Fonts/FontManager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/TempFileManager.h"
#include "Common/TextFormat.h"
#include "Libraries/Font/FontRepair.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/Font/Type1FontProgram.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/FontExtract.h"
#include "Libraries/PDF/Fonts/FontReplace.h"
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "Libraries/PDF/Fonts/PdfFontSubset.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallingFont = "Schrift %s wird installiert...";
constexpr const char* kInstallError = "Error installing font: %s\r\nFilename: %s";
constexpr const char* kCannotDelete = "Cannot delete fontfile \"%s\": %s";
constexpr const char* kRepairing = "Schrift %s wird repariert...";
constexpr const char* kReadingFontList = "Schriftenliste wird verarbeitet..";
constexpr const char* kReadingFont = "Schrift %s einlesen...";
constexpr const char* kFontEncoding = "Schriftkodierung...";

// The language the glyph recognizer is asked to have.
constexpr int32_t kFontOcrLanguage = 7;

// Rounded and held within 0 to 100: 1 of 3 gives 33, and a total of 0 gives 0 instead of a
// division by zero.
int32_t Percent(size_t done, size_t total) {
  if (total == 0) return 0;
  return std::clamp(int32_t(std::lround(double(done) / double(total) * 100)), 0, 100);
}

// A /TrueType font whose /FontFile2 holds a Type 1 program is a Type 1 font: the dictionary is mended
// (/Subtype /Type1, /FontFile) and "Type1" returned. Any other subtype is returned as it is ("Type1"
// when empty).
std::string CorrectedSubtype(TPdfDictionary& fontDict) {
  std::string subtype = FontSubtype(fontDict);
  // A subtype that is empty or only blanks counts as "Type1"; only "TrueType" goes on to have its
  // program looked at.
  if (subtype != "TrueType") return subtype.find_first_not_of(' ') == std::string::npos ? "Type1" : subtype;
  try {
    TPdfDictionary* descriptor = nullptr;
    TPdfStream* program = nullptr;
    if (!fontDict.LookupDictionary("FontDescriptor", descriptor) || !descriptor ||
        !descriptor->LookupStream("FontFile2", program) || !program)
      return subtype;
    TStream* data = DecodedFontProgram(*program);
    if (!data) return subtype;
    // The stream is rewound before each of the two probes, so that both start at the program's
    // first byte whatever was read before.
    data->Seek(0, TSeekOrigin::Beginning);
    if (IsSfntFontStream(*data)) return subtype;
    data->Seek(0, TSeekOrigin::Beginning);
    TType1FontProgram type1;
    if (!type1.TryLoadFromStream(*data)) return subtype;
    // The dictionary is touched only after the program has loaded as Type 1. Subtype and program
    // key change together, since a Type 1 font's program is looked for under /FontFile.
    fontDict.AddName("Subtype", "Type1");
    descriptor->RenameKey("FontFile2", "FontFile");
    return "Type1";
  } catch (const Exception&) {
    return subtype;
  }
}

// The extension comes with its dot, ".TTF" as ".ttf". The lambda takes unsigned char because
// tolower is undefined for negative char values.
std::string LowerExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension;
}

// The font files of the install folders and how many font services of the process use each: a file
// goes when the last of them lets it go, also when another service wrote it. A file a font was
// registered from serves the process for as long as it runs (the registration lasts that long), so its
// last user hands it over to go when the process ends.
class TFontFileUsers {
 public:
  // Runs when the static instance is destroyed at process exit; a file that cannot be removed is
  // passed over.
  ~TFontFileUsers() {
    std::error_code error;
    for (const std::string& file : atProcessEnd_)
      fs::remove(file, error);
  }
  // Adds one user per call, so a service must call it once per file and match it with one release.
  // WriteFontFile sees to that through its fontFiles_ list.
  void Use(const std::string& file) {
    std::lock_guard guard(lock_);
    ++users_[file];
  }
  // True when this was the file's last user.
  bool Release(const std::string& file) {
    // With two users the first call lowers the count to 1 and returns false; the second reaches 0,
    // drops the entry and returns true. A file that was never counted also gives false, so it is
    // not deleted.
    std::lock_guard guard(lock_);
    const auto it = users_.find(file);
    if (it == users_.end() || --it->second > 0) return false;
    users_.erase(it);
    return true;
  }
  // Lets go of a registered file: the last user leaves it for the end of the process.
  void ReleaseAtProcessEnd(const std::string& file) {
    // Release takes and gives back the lock itself. The mutex is not recursive, so it may be
    // locked here only after that call has returned.
    if (!Release(file)) return;
    std::lock_guard guard(lock_);
    atProcessEnd_.insert(file);
  }

 private:
  std::mutex lock_;
  std::map<std::string, int32_t> users_;
  std::set<std::string> atProcessEnd_;
};

// One instance for the whole process, made on first use; the counts mean something only because
// every font service shares it.
TFontFileUsers& FontFileUsers() {
  static TFontFileUsers users;
  return users;
}

// The tag that tells apart fonts of one name: for a font with a program one that the program's bytes
// decide, so that the font has the same working name (and its extracted file the same name) at every
// load; the time for a font without.
std::string FontNameTag(TPdfDictBaseFont& font) {
  const TMemoryStream* program = font.FontFile() ? DecodedFontProgram(*font.FontFile()) : nullptr;
  if (!program) return GetFontNameTag();
  // A 32-bit FNV-1a hash over the bytes. The remainder below 100000000 is printed with leading
  // zeros, so the tag has eight digits: a remainder of 1234 becomes "00001234".
  uint32_t hash = 2166136261u;
  for (const uint8_t byte : program->Bytes())
    hash = (hash ^ byte) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "%08u", unsigned(hash % 100000000u));
  return text;
}

// An empty folder stays empty; adding the delimiter would turn "not set" into the root folder.
std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

TPdfFontManager::TPdfFontManager() {
  progress_ = std::make_shared<TPdfProgressObject>();
}

// Only names the folder. It may not exist yet, since creating it is left to
// EnsureFontInstallDirectory.
std::string TPdfFontManager::FontInstallDirectory() const {
  if (defaultInstallDirectory_)
    return WithDelimiter(TTempFileManager::SystemTempPath() + PrivateTempFolderName());
  return fontInstallDirectory_;
}

// Gives back each file of fontFiles_ exactly once. After UnRegisterFonts that list is empty, so
// nothing is released a second time here.
TPdfFontManager::~TPdfFontManager() {
  cache_.Clear();
  // The files no font was registered from are of no use to anyone once the service goes; those a font
  // was registered from serve the process until it ends, and go then.
  for (const std::string& file : fontFiles_)
    if (std::find(keptFontFiles_.begin(), keptFontFiles_.end(), file) == keptFontFiles_.end())
      ReleaseFontFile(file);
    else
      FontFileUsers().ReleaseAtProcessEnd(file);
}

// Deletes the file only if no other service uses it. fs::remove also returns false for a file that
// is already gone, without setting an error; only a real failure is reported, and it does not stop
// the caller.
void TPdfFontManager::ReleaseFontFile(const std::string& file) {
  std::error_code error;
  if (FontFileUsers().Release(file) && !fs::remove(file, error) && error)
    GetPdfPlatform().DebugPrint(FormatMessageText(kCannotDelete, {file, error.message()}));
}

// Drops the cached fonts only. Written files and registrations stay until UnRegisterFonts or the
// destructor deals with them.
void TPdfFontManager::ClearCache() {
  cache_.Clear();
  hasTTFSubset_ = false;
}

// Switches the default temporary folder off for good; the given folder is not created before a
// file is to be written.
void TPdfFontManager::SetFontInstallDirectory(const std::string& folder) {
  fontInstallDirectory_ = WithDelimiter(folder);
  defaultInstallDirectory_ = false;
}

bool TPdfFontManager::EnsureFontInstallDirectory() {
  if (defaultInstallDirectory_) {
    const std::string base = TTempFileManager::SystemTempPath(), name = PrivateTempFolderName();
    fontInstallDirectory_ = WithDelimiter(base + name);
    return TTempFileManager::ForcePrivateFolder(base, name);
  }
  // create_directories returns false when the folder exists already, so is_directory has to be
  // asked first. With no folder set the answer is false and nothing is written.
  std::error_code error;
  const fs::path folder = fontInstallDirectory_;
  return !folder.empty() && (fs::is_directory(folder, error) || fs::create_directories(folder, error));
}

TFontItemPtr TPdfFontManager::AddFont(const std::string& psName, int32_t objectId, int32_t generationId,
                                      std::unique_ptr<TPdfDictBaseFont> baseFont) {
  KV_ASSERT_MSG(baseFont, "AddFont: no font object");
  return cache_.CreateFontItem(psName, objectId, generationId, std::move(baseFont), false, nullptr);
}

TFontItemPtr TPdfFontManager::AddFont(const std::string& psName, std::unique_ptr<TPdfDictBaseFont> baseFont) {
  KV_ASSERT_MSG(baseFont, "AddFont: no font object");
  // The cache is asked by raw pointer first. If it knows the object, the unique_ptr must let go
  // without deleting it, or the cached font would be destroyed under its items. Otherwise the
  // object is handed over with the ids -1, -1, meaning that it has no document object.
  if (TCachedFontItemPtr item = cache_.CreateFontItem(psName, baseFont.get(), false)) {
    // The cache holds this object already; the caller's ownership was only nominal.
    (void)baseFont.release();
    return item;
  }
  return cache_.CreateFontItem(psName, -1, -1, std::move(baseFont), false, nullptr);
}

bool TPdfFontManager::GetObjectIDAndGenID(const IFontItem& fontItem, int32_t& objectId,
                                          int32_t& generationId) const {
  // Items of another IFontItem class, such as the built-in standard fonts, have no base font here;
  // the cast gives null and the answer is false.
  const auto* item = dynamic_cast<const TPdfFontItem*>(&fontItem);
  return item && cache_.GetObjectID(item->BaseFont(), objectId, generationId);
}

// Only entries that are references are taken out; a font dictionary written directly in the
// resources has no object id to look up.
void TPdfFontManager::RemoveBaseFontsFromCache(const TPdfDictionary& fontResources) {
  for (const auto& entry : fontResources.Entries())
    if (entry.Value && entry.Value->ObjectType() == otReference)
      cache_.RemoveBaseFontReference(static_cast<const TPdfReference&>(*entry.Value));
}

std::unique_ptr<TPdfReference> TPdfFontManager::AddOrFindDocumentFontRef(const std::string& fontName,
                                                                         TFontStyles styles) {
  // The list is made on first use and then kept, so later requests go to the same list.
  if (!documentFontRefs_) documentFontRefs_ = std::make_unique<TDocumentFontReferenceList>(objectManager_);
  return documentFontRefs_->GetFontDictRef(fontName, styles);
}

// Chooses the font class by subtype, ignoring case; MMType1 is handled as Type1. An unknown
// subtype gives null, and CollectResourceFonts then leaves the font out.
std::unique_ptr<TPdfDictBaseFont> TPdfFontManager::NewFontObject(const std::string& subtype) {
  if (EqualsIgnoringCase(subtype, "Type0"))
    return std::make_unique<TPdfDictFontType0>(objectManager_, Self());
  if (EqualsIgnoringCase(subtype, "Type1") || EqualsIgnoringCase(subtype, "MMType1"))
    return std::make_unique<TPdfDictFontType1>(objectManager_, Self());
  if (EqualsIgnoringCase(subtype, "TrueType"))
    return std::make_unique<TPdfDictFontTrueType>(objectManager_, Self());
  if (EqualsIgnoringCase(subtype, "Type3"))
    return std::make_unique<TPdfDictFontType3>(objectManager_, Self());
  return nullptr;
}

bool TPdfFontManager::Aborted() const {
  return progress_ && progress_->GetAborted();
}

void TPdfFontManager::Status(const std::string& text) const {
  if (progress_) progress_->RaiseStatusDetailEvent(text);
}

void TPdfFontManager::Detail(int32_t percent) const {
  if (progress_) progress_->RaiseProgressDetailEvent(percent);
}

std::unique_ptr<TPdfDictBaseFont> TPdfFontManager::CreateSubstituteFont(const std::string& fontName) {
  auto font = std::make_unique<TPdfDictFontType1>(objectManager_, Self());
  // The font object holds its own dictionary: nothing is added to the document, and the object stays
  // readable for as long as an item keeps it.
  font->AddName("Type", "Font");
  font->AddName("Subtype", "TrueType");
  font->AddName("BaseFont", fontName);
  font->AddName("Encoding", "WinAnsiEncoding");
  // The font reads its settings from its own dictionary, so the four entries above must be there
  // first. The encoding is set up here at once because AddFontResource may not be the caller.
  font->LoadFont(*font);
  font->FontEncoding().InitEncoding(false);
  return font;
}

// The item is built directly and not entered in the cache, so it must be initialized here; no
// later step does it.
TFontItemPtr TPdfFontManager::CreateStandardFontItem(const std::string& psName, const std::string& fontName) {
  auto item = std::make_shared<TPdfFontItem>(psName, CreateSubstituteFont(fontName).release(), 0, true);
  item->Initialize();
  return item;
}

// Appends one item per usable entry to loaded. An abort returns with the items made so far still
// in loaded, and the caller has to release them. A damaged font is replaced by a substitute, or
// the exception passes on, as the handler decides.
void TPdfFontManager::CollectResourceFonts(TPdfDictionary& fontResources,
                                           std::vector<TCachedFontItemPtr>& loaded) {
  if (fontResources.Count() == 0) return;
  Detail(0);
  Status(kReadingFontList);
  bool answered = false, goOn = true;
  const size_t total = fontResources.Entries().size();
  for (size_t index = 0; index < total; ++index) {
    if (Aborted()) return;
    const TPdfDictionary::TEntry& entry = fontResources.Entries()[index];
    if (!entry.Value ||
        (entry.Value->ObjectType() != otDictionary && entry.Value->ObjectType() != otReference))
      continue;
    const std::string psName = "/" + entry.Key;
    int32_t objectId = -1, generationId = -1;
    bool replaced = false;
    // With subset replacement on, the replaced version of the font is looked up first and the
    // plain one only if there is none. Direct dictionaries have no id, so they are loaded anew
    // each time.
    TPdfDictBaseFont* cached = nullptr;
    std::string fontId;
    TPdfDictionary* fontDict = nullptr;
    if (entry.Value->ObjectType() == otReference) {
      const auto& reference = static_cast<const TPdfReference&>(*entry.Value);
      objectId = reference.ObjectID();
      generationId = reference.GenerationID();
      if (replaceSubsetFont_) {
        cached = cache_.LookupBaseFont(objectId, generationId, true);
        replaced = cached != nullptr;
      }
      if (!cached) cached = cache_.LookupBaseFont(objectId, generationId, false);
      fontId = std::to_string(objectId) + "_" + std::to_string(generationId);
      // The reference must lead to a dictionary even if its font is cached; otherwise the entry is
      // skipped.
      if (!fontResources.LookupDictionary(entry.Key, fontDict) || !fontDict) continue;
    } else {
      fontDict = static_cast<TPdfDictionary*>(entry.Value.get());
    }
    if (cached) {
      if (TCachedFontItemPtr item = cache_.CreateFontItem(psName, cached, replaced)) loaded.push_back(item);
      continue;
    }
    std::unique_ptr<TPdfDictBaseFont> font = NewFontObject(CorrectedSubtype(*fontDict));
    if (!font) continue;
    font->SetProgress(progress_);
    font->SetFontID(fontId);
    // A provisional name, needed because the font's program is not known before LoadFont. For a
    // font with an embedded program TagFontName then renames it with a tag made from the program's
    // bytes.
    font->SetFontNameParam(fontId + "_" + GetFontNameTag());
    try {
      font->LoadFont(*fontDict);
      TagFontName(*font, fontId);
    } catch (const Exception& error) {
      // The handler is asked at the first damaged font only, and its answer holds for the rest of
      // this call. Without a handler the work goes on with substitutes.
      if (!answered) {
        goOn = !onFontDamaged_ || onFontDamaged_(this, font->FontName(), error.Message());
        answered = true;
      }
      if (!goOn) throw;
      font = CreateSubstituteFont("Arial");
      // The substitute's entries are written into the document's own font dictionary, which is why
      // the document is marked as modified and repaired.
      fontDict->Assign(*font, false);
      if (objectManager_) {
        objectManager_->SetModified();
        objectManager_->SetRepaired();
      }
    }
    // Both values are read now because the font object is moved into the cache in the next
    // statement.
    const bool subset = font->IsSubset();
    const std::string name = font->FontName();
    loaded.push_back(cache_.CreateFontItem(psName, objectId, generationId, std::move(font), false, nullptr));
    if (subset) Status(FormatMessageText(kReadingFont, {name}));
    Detail(Percent(index + 1, total));
  }
  Status({});
}

// Steps run in a fixed order: collect, replace subsets, prepare encodings, recognize glyphs, init
// encodings, reverse mapping, extract, initialize items. Recognition sits before bisInitEncoding
// so that the Unicode values it sets are there when encodings are initialized. An abort at any
// step gives an empty list, without the inherited fonts.
TFontsPtr TPdfFontManager::AddFontResource(TPdfDictionary& resourceDict, const TFontsPtr& inheritedFonts) {
  auto result = std::make_shared<TPdfFontList>();
  std::vector<TCachedFontItemPtr> loaded;
  TPdfDictionary* fontResources = nullptr;
  if (resourceDict.Count() > 0 && resourceDict.LookupDictionary("Font", fontResources) && fontResources)
    CollectResourceFonts(*fontResources, loaded);
  // Drops the cache entries made by this call.
  auto release = [&](std::vector<TCachedFontItemPtr>& items) {
    for (const TCachedFontItemPtr& item : items)
      cache_.RemoveFontItem(*item);
    items.clear();
  };
  // Walks from the end, so that erasing an item does not shift those still to be visited.
  for (size_t i = loaded.size(); i-- > 0;) {
    KV_ASSERT_MSG(loaded[i]->BaseFont(), "font item without font object");
    if (!loaded[i]->BaseFont()->IsValidFont()) {
      cache_.ReleaseFontItem(*loaded[i]);
      loaded.erase(loaded.begin() + std::ptrdiff_t(i));
    }
  }
  if (Aborted()) {
    release(loaded);
    return result;
  }
  // Done before the distinct list is built, so that the steps below work on the fonts loaded holds
  // afterwards.
  if (ReplaceSubsetFont()) ReplaceSubsetFonts(*this, loaded);
  // Several resource names may share one font object. If /F1 and /F2 both point to object 12 0,
  // loaded has two items but distinct only one, and each step runs once for that font.
  std::vector<TCachedFontItemPtr> distinct;
  for (const TCachedFontItemPtr& item : loaded)
    if (std::none_of(distinct.begin(), distinct.end(),
                     [&](const TCachedFontItemPtr& d) { return d->BaseFont() == item->BaseFont(); }))
      distinct.push_back(item);
  // Runs a step over the fonts of the distinct list (and their kept originals) that lack its state.
  auto eachFont = [&](TBasefontInitState state, const std::function<void(TPdfDictBaseFont&)>& step) {
    Detail(0);
    Status(kFontEncoding);
    for (size_t i = 0; i < distinct.size() && !Aborted(); ++i) {
      TPdfDictBaseFont& font = *distinct[i]->BaseFont();
      // Cached fonts come back with the states of earlier calls, so a step is not repeated on
      // them. The state is set after the step: a step that throws leaves the font unmarked and is
      // tried again next time.
      if (!font.HasInitState(state)) {
        step(font);
        font.AddInitState(state);
      }
      if (auto* original = dynamic_cast<TPdfFontItem*>(distinct[i]->GetOriginalFont().get()))
        if (TPdfDictBaseFont* old = original->BaseFont(); old && !old->HasInitState(state)) {
          // A kept original is read again from its dictionary, if it has one, before its encoding
          // is prepared.
          if (state == bisPrepareEncoding && old->FontDict()) old->LoadFont(*old->FontDict());
          step(*old);
          old->AddInitState(state);
        }
      Detail(Percent(i + 1, distinct.size()));
    }
    Status({});
  };
  eachFont(bisPrepareEncoding, [](TPdfDictBaseFont& font) { font.PrepareEncoding(); });
  if (!Aborted()) {
    // A working copy of the setting. The user's answer in RecognizeFontItem may switch recognition
    // off or to automatic for the remaining fonts, while ocrMode_ keeps its value for the next
    // call.
    currentOcrMode_ = ocrMode_;
    if (currentOcrMode_ != ocrNone) {
      Detail(0);
      for (size_t i = 0; i < distinct.size() && !Aborted(); ++i) {
        RecognizeFontItem(*distinct[i]);
        Detail(Percent(i + 1, distinct.size()));
      }
      Status({});
    }
  }
  if (!Aborted() && renderType3Options_.Contains(roRenderAsText))
    for (size_t i = 0; i < distinct.size() && !Aborted(); ++i)
      if (auto* type3 = dynamic_cast<TPdfDictFontType3*>(distinct[i]->BaseFont()))
        type3->PrepareRenderAsText();
  if (!Aborted())
    eachFont(bisInitEncoding,
             [](TPdfDictBaseFont& font) { font.FontEncoding().InitEncoding(font.IsSubset()); });
  if (!Aborted() && needReverseMapping_)
    for (size_t i = 0; i < distinct.size() && !Aborted(); ++i)
      distinct[i]->BaseFont()->FontEncoding().InitReverseMapping();
  if (!Aborted()) ExtractAndInstallFonts(*this, distinct);
  if (Aborted()) {
    // Every item of the call, not only the first of each font, leaves the id map.
    release(loaded);
    return result;
  }
  // Goes over loaded, not distinct: every resource name needs its own item in the list, even where
  // items share a font.
  for (const TCachedFontItemPtr& item : loaded) {
    item->Initialize();
    result->AddFont(item);
  }
  // Fonts of this dictionary win: an inherited item is added only if its name is not taken yet.
  // The item itself is shared, not made anew.
  if (inheritedFonts)
    for (int32_t i = 0; i < inheritedFonts->GetCount(); ++i) {
      TFontItemPtr item = inheritedFonts->GetItem(i);
      if (item && !result->GetFontByName(item->GetPsName())) result->AddFont(item);
    }
  return result;
}

// Returns a prefix, not a finished path: RecognizeFontItem appends the font id and the extension.
// Trailing slashes are cut to get one form, but a lone "/" is kept.
std::string TPdfFontManager::GetFontMapFilepath() const {
  if (fontMappingCachePath_.empty()) return {};
  std::string folder = fontMappingCachePath_;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  std::error_code error;
  if (!fs::is_directory(folder, error) && !fs::create_directories(folder, error)) return {};
  return WithDelimiter(folder) + fontMapDirectoryName_;
}

// Uses the recognition mode left by the last resource load; an unknown id does nothing.
void TPdfFontManager::FontOCR(int32_t fontId) {
  if (TCachedFontItemPtr item = cache_.GetFontByID(fontId)) RecognizeFontItem(*item);
}

// Handles subset fonts once each, marked by bisFontOcr. A refused language, an abort or a cancel
// leaves the font unmarked, so that it can be tried again; a finished attempt marks it even if
// nothing was recognized.
void TPdfFontManager::RecognizeFontItem(TPdfFontItem& item) {
  TPdfDictBaseFont* font = item.BaseFont();
  if (!font || !font->IsSubset() || font->HasInitState(bisFontOcr)) return;
  if (currentOcrMode_ == ocrNone) return;
  if (!onInstallFontOcrLanguage_ || !onInstallFontOcrLanguage_(&item, kFontOcrLanguage)) return;
  // Without a recognizer nothing can be read: the font is asked about again once one is given.
  if (!fontOcr_) return;
  const std::string prefix = GetFontMapFilepath();
  const std::string saveName = prefix + font->FontID() + ".xml";
  std::error_code error;
  // An existing .xml mapping is preferred to a .map one. Saving goes to the .xml name, so a
  // mapping read from a .map file is found as .xml from then on. For object 12 0 the names end in
  // "12_0.xml" and "12_0.map".
  const std::string loadName = fs::exists(saveName, error) ? saveName : prefix + font->FontID() + ".map";
  fontOcr_->AttachProgress(progress_);
  TStream* program = font->FontFile() ? DecodedFontProgram(*font->FontFile()) : nullptr;
  std::unique_ptr<TFontOcrDataList> glyphs;
  if (program) program->Seek(0, TSeekOrigin::Beginning);
  if (!program || !fontOcr_->LoadFontGlyphs(*program, glyphs) || !glyphs) {
    // Without a readable program another attempt would end the same way, so the font is marked as
    // done.
    font->AddInitState(bisFontOcr);
    return;
  }
  glyphs->Fontname = font->BaseFontName();
  // The glyph list has to be filled from the font's encoding before a mapping is loaded or
  // recognized into it.
  font->FontEncoding().InitOcrDataList(*glyphs, font->IsCidKeyed());
  bool recognised = false;
  if (fs::exists(loadName, error)) {
    recognised = fontOcr_->LoadMapping(loadName, *glyphs);
    if (currentOcrMode_ == ocrAskForRemapping) fontOcr_->ReviewMapping(*glyphs);
  } else {
    recognised = fontOcr_->RecognizeGlyphs(*glyphs);
  }
  // Leaves before anything is saved or marked, so that a half-done recognition is not kept as the
  // font's mapping.
  if (Aborted()) return;
  if (recognised) {
    if (currentOcrMode_ == ocrAskForRemapping && onFontOcrMapping_) {
      TFontOcrResult answer = ocrSuccess;
      onFontOcrMapping_(*glyphs, answer);
      // Cancel ends recognition for the remaining fonts too, as they return at the mode check
      // above. This font's mapping is neither saved nor used. ocrUseAutomatic keeps this result
      // and only stops further questions.
      if (answer == ocrCancel) {
        currentOcrMode_ = ocrNone;
        return;
      }
      if (answer == ocrUseAutomatic) currentOcrMode_ = ocrAutomatic;
    }
    fontOcr_->SaveMapping(*glyphs, saveName);
    font->FontEncoding().SetFontOcrUnicodes(*glyphs);
  }
  fontOcr_->FinishRecognition();
  font->AddInitState(bisFontOcr);
}

bool TPdfFontManager::CreateType0TrueTypeSubset(TPdfObjectManager& target, const std::string& faceName,
                                                const std::u32string& characters, TType0FontSubset& result) {
  if (!CreateType0TrueTypeFont(target, faceName, false, false, characters, true, true, subsetId_, result))
    return false;
  hasTTFSubset_ = true;
  return true;
}

TCachedFontItemPtr TPdfFontManager::AddSubsetFont(TPdfSubsetFont& font, int32_t numCodeBytes) {
  if (!font.Font) return nullptr;
  TCachedFontItemPtr item = cache_.CreateFontItem(font.BaseFont, font.ObjectId, font.GenerationId,
                                                  std::move(font.Font), false, nullptr);
  if (item && font.SpaceWidth != 0)
    item->SetSpaceCharInfo(font.SpaceCode, numCodeBytes, font.SpaceWidth, font.SpaceWidth);
  return item;
}

// The font has to be loaded before FitsSimpleSubset can judge it. A subset that fits gets one-byte
// codes, any other a Type 0 font with two-byte codes.
TFontItemPtr TPdfFontManager::CreateTrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) {
  if (!objectManager_ || !subsetData.LoadOpenTypeFont()) return nullptr;
  if (FitsSimpleSubset(subsetData)) return CreateSimpleTrueTypeSubset(subsetData);
  return CreateType0TrueTypeSubset(subsetData);
}

TFontItemPtr TPdfFontManager::CreateType0TrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) {
  if (!objectManager_ || !subsetData.LoadOpenTypeFont()) return nullptr;
  // The leading :: picks the free function; without it the name would find this class's own
  // members.
  TPdfSubsetFont font = ::CreateType0TrueTypeSubset(*objectManager_, subsetData, subsetId_);
  if (font.Font) hasTTFSubset_ = true;
  return AddSubsetFont(font, 2);
}

TFontItemPtr TPdfFontManager::CreateSimpleTrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) {
  if (!objectManager_) return nullptr;
  TPdfSubsetFont font = ::CreateSimpleTrueTypeSubset(*objectManager_, subsetData, subsetId_);
  return AddSubsetFont(font, 1);
}

TFontItemPtr TPdfFontManager::CreateType1Subset(TPdfType1FontSubsetData& subsetData) {
  if (!objectManager_) return nullptr;
  TPdfSubsetFont font = ::CreateType1Subset(*objectManager_, subsetData);
  // Remembered before AddSubsetFont moves the font away, and used below only if an item was made.
  TPdfDictBaseFont* baseFont = font.Font.get();
  TCachedFontItemPtr item = AddSubsetFont(font, 1);
  // The whole program shows every code of the range by the WinAnsi character of the code.
  if (item && baseFont)
    for (int32_t code = baseFont->FirstChar(); code <= baseFont->LastChar(); ++code) {
      // A code without a glyph name, or whose name has no Unicode value, is mapped to itself. Code
      // 65 has the name "A" and maps to U+0041. The same width serves as PDF and font width, as no
      // separate font width is measured here.
      const char* name = WinAnsiEncodingTable[size_t(code)];
      const int32_t unicode = name ? GlobalNameUnicodeMapper().GetUnicode(name) : -1;
      const int32_t width = baseFont->FontEncoding().GetPdfCharacterWidth(code);
      item->RememberUsedMapping(code, 1, unicode > 0 ? unicode : code, width, width);
    }
  return item;
}

void TPdfFontManager::EmbedDocumentFonts() {
  // Only the subset and full modes embed anything; in any other mode the document stays as it is.
  const TFontEmbeddingMode mode = FontEmbedding();
  if (!objectManager_ || (mode != TFontEmbeddingMode::feSubset && mode != TFontEmbeddingMode::feFull)) return;
  ::EmbedDocumentFonts(*objectManager_, mode == TFontEmbeddingMode::feSubset, subsetId_);
}

// A font that fails is listed as skipped with its reason and does not stop the others. One that
// succeeds without a program being added appears in neither list. embeddedPrograms_ is a member,
// so it carries over from font to font and from call to call.
void TPdfFontManager::EmbedFonts(const std::vector<TPdfDictionary*>& fonts, TFontEmbedReport& report) {
  if (!objectManager_) return;
  for (TPdfDictionary* font : fonts) {
    if (!font) continue;
    std::string baseFont, reason;
    font->LookupName("BaseFont", baseFont);
    bool added = false;
    if (!EmbedFontProgram(*objectManager_, *font, subsetId_, embeddedPrograms_, reason, added))
      report.Skipped.emplace_back(baseFont, reason);
    else if (added)
      report.Embedded.push_back(baseFont);
  }
}

// Returns the path of a file holding exactly this program, or an empty string if the folder or
// file cannot be made. Names are tried in turn: Foo.ttf, Foo_1.ttf and so on up to Foo_9999.ttf.
// The same program loaded again therefore ends at the same file instead of leaving copies behind.
std::string TPdfFontManager::WriteFontFile(const std::string& fontName, const std::string& extension,
                                           const std::vector<uint8_t>& program) {
  std::error_code error;
  if (!EnsureFontInstallDirectory()) return {};
  const fs::path folder = fontInstallDirectory_;
  const std::string base = FontFileNameForm(fontName);
  // The name never leaves the folder: the file-name form holds no path delimiter. A file that is
  // there already is used again when it holds the same program (written by an earlier load, of this
  // service or another); any other file (a font planted under the name, of the same size or not) makes
  // way for a fresh name.
  for (int32_t n = 0; n < 10000; ++n) {
    const fs::path candidate = folder / (base + (n ? "_" + std::to_string(n) : std::string()) + extension);
    const std::string file = candidate.string();
    // Tells whether this service counts the file already. A file found again at a later load must
    // not be counted twice, because it is released only once.
    const bool ours = std::find(fontFiles_.begin(), fontFiles_.end(), file) != fontFiles_.end();
    // symlink_status looks at the link itself, not at its target. A link counts as existing even
    // if it leads nowhere, and as it is no regular file the next name is tried. The size is
    // compared first to spare reading files that cannot match.
    if (fs::exists(fs::symlink_status(candidate, error))) {
      if (!fs::is_regular_file(fs::symlink_status(candidate, error)) ||
          fs::file_size(candidate, error) != program.size() || error)
        continue;
      try {
        if (!SameFontProgram(ReadFileBytes(candidate), program)) continue;
      } catch (const Exception&) {
        continue;
      }
    } else {
      // A name taken meanwhile is another's file: the next name is tried.
      TAtomicWriteOptions options;
      options.NoReplace = true;
      try {
        if (!WriteFileAtomically(
                candidate,
                [&](TStream& stream) {
                  stream.WriteBuffer(program.data(), int64_t(program.size()));
                  return true;
                },
                options))
          return {};
      } catch (const EAtomicWriteError& failure) {
        if (failure.ErrorNumber() == EEXIST) continue;
        return {};  // a folder where no file can be made
      } catch (const Exception&) {
        return {};
      }
    }
    if (!ours) {
      FontFileUsers().Use(file);
      fontFiles_.push_back(file);
    }
    if (extension == ".ttf") hasTTFSubset_ = true;
    return file;
  }
  return {};
}

// Returns false if the font name is registered already, leaving the first file in place. A failed
// registration raises an error before anything is recorded, so registeredFonts_ lists only fonts
// that were registered.
bool TPdfFontManager::RegisterFont(const std::string& fontName, const std::string& displayFontName,
                                   const std::string& fileName) {
  // Lines have the form "name=file". The whole part before the first '=' is compared, so
  // "Foo=/x/Foo.ttf" matches "Foo" but not "Foo Bold".
  for (const std::string& line : registeredFonts_)
    if (const size_t eq = line.find('='); eq != std::string::npos && line.compare(0, eq, fontName) == 0)
      return false;
  if (progress_) progress_->RaiseStatusDetailEvent(FormatMessageText(kInstallingFont, {displayFontName}));
  if (!RegisterFontFile(fileName, installPrivate_))
    RaiseAssertion(FormatMessageText(kInstallError, {fontName, fileName}));
  if (LowerExtension(fileName) == ".ttf") hasTTFSubset_ = true;
  registeredFonts_.push_back(fontName + "=" + fileName);
  KeepFontFile(fileName);
  if (onFontInstall_) onFontInstall_(this, fontName, fileName);
  return true;
}

// Nothing changes if the file is gone or the platform refuses. Otherwise every line with this file
// is dropped, whatever its font name; the file itself stays on disk.
void TPdfFontManager::UnRegisterFont(const std::string& fileName) {
  std::error_code error;
  if (!fs::exists(fileName, error) || !UnRegisterFontFile(fileName, installPrivate_)) return;
  RaiseFontsChanged();
  std::erase_if(registeredFonts_, [&](const std::string& line) {
    const size_t eq = line.find('=');
    return eq != std::string::npos && line.substr(eq + 1) == fileName;
  });
}

void TPdfFontManager::UnRegisterFonts() {
  // Works on a copy, as the member list is emptied at the end.
  const std::vector<std::string> lines = registeredFonts_;
  // The file of a line's font name: the value of the first line with that name.
  auto fileOf = [&](const std::string& line) {
    const std::string name = line.substr(0, line.find('='));
    for (const std::string& other : lines)
      if (const size_t eq = other.find('='); eq != std::string::npos && other.compare(0, eq, name) == 0)
        return other.substr(eq + 1);
    return std::string();
  };
  // Collects whether anything was unregistered, so that one change event covers all fonts. With |=
  // the call on the right runs each time; a short-circuiting || would skip the remaining fonts
  // after the first success.
  bool changed = false;
  std::error_code error;
  for (const std::string& line : lines)
    if (const std::string file = fileOf(line); !file.empty() && fs::exists(file, error))
      changed |= UnRegisterFontFile(file, installPrivate_);
  for (const uintptr_t handle : registeredMemFonts_)
    changed |= GetFontPlatform().UnRegisterFontFromMemory(handle);
  registeredMemFonts_.clear();
  if (changed) RaiseFontsChanged();
  // The files this service extracted go, registered or not (unless another service uses them too); a
  // font file registered from elsewhere is the caller's and stays.
  for (const std::string& file : fontFiles_)
    ReleaseFontFile(file);
  fontFiles_.clear();
  keptFontFiles_.clear();
  registeredFonts_.clear();
  cache_.Clear();
}

// A handle of 0 means failure. Others are kept, since UnRegisterFonts needs them to take the fonts
// away again.
bool TPdfFontManager::RegisterFontFromMemory(const TMemoryStream& program) {
  const uintptr_t handle = GetFontPlatform().RegisterFontFromMemory(program);
  if (handle == 0) return false;
  registeredMemFonts_.push_back(handle);
  RaiseFontsChanged();
  return true;
}

// Blanks around the path are cut: "  /fonts " has its first character at 2 and its last at 7,
// which leaves the six characters "/fonts". A blank path or a bare root is ignored, so that a
// whole drive is not scanned.
void TPdfFontManager::SetPrivateFontsDirectory(const std::string& folder) {
  const size_t first = folder.find_first_not_of(" \t");
  const std::string trimmed = first == std::string::npos
                                  ? std::string()
                                  : folder.substr(first, folder.find_last_not_of(" \t") - first + 1);
  if (trimmed.empty() || trimmed == "\\" || trimmed == "/") return;
  std::error_code error;
  if (!fs::is_directory(trimmed, error) && !fs::create_directories(trimmed, error)) return;
  privateFontInstallDirectory_ = folder;
  // Always for this process only, whatever InstallPrivate says; links are not followed.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(trimmed, error))
    if (entry.is_regular_file(error) && !entry.is_symlink(error)) files.push_back(entry.path());
  // Directory iteration has no defined order; sorting makes the order of registration the same at
  // each run.
  std::sort(files.begin(), files.end());
  // Goes through all .ttf files, then .ttc, then .otf. A file that does not register is repaired
  // and tried once more under the same path; a second failure is passed over.
  for (const char* extension : {".ttf", ".ttc", ".otf"})
    for (const fs::path& file : files)
      if (LowerExtension(file) == extension && !RegisterFontFile(file.string(), true) &&
          RepairPrivateFont(file))
        RegisterFontFile(file.string(), true);
  for (const fs::path& file : files) {
    // A Type 1 font is registered as a pair, "a.pfm|a.pfb". An outline file without its metrics
    // file beside it is skipped.
    if (LowerExtension(file) != ".pfb") continue;
    fs::path metrics = file;
    metrics.replace_extension(".pfm");
    if (fs::is_regular_file(metrics, error)) RegisterFontFile(metrics.string() + "|" + file.string(), true);
  }
}

// Rebuilds only the cmap and name tables. A failure is returned as false instead of thrown, so
// that one bad file does not end the folder scan.
bool TPdfFontManager::RepairPrivateFont(const fs::path& file) {
  try {
    if (progress_)
      progress_->RaiseStatusDetailEvent(FormatMessageText(kRepairing, {file.filename().string()}));
    TFontRepair repair;
    repair.RepairOptions = {fontRepairOption_Cmap, fontRepairOption_Name};
    repair.RepairTrueTypeFont(file);
    if (progress_) progress_->RaiseStatusDetailEvent("");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Looks only at fonts registered from files; RegisterFontFromMemory raises its own event at once.
void TPdfFontManager::SendFontsChangedEvent() {
  if (!registeredFonts_.empty()) RaiseFontsChanged();
}

std::shared_ptr<IFontManager> CreateFontManager() {
  return std::make_shared<TPdfFontManager>();
}

// Gives object 12 0 a parameter such as "12_0_00001234". A font without an embedded program is not
// renamed.
void TagFontName(TPdfDictBaseFont& font, const std::string& fontId) {
  if (font.FontFile()) font.RenameWithParam(fontId + "_" + FontNameTag(font));
}

// "ABCDEF+Foo Bold" becomes "ABCDEF_Foo_Bold"; a '+' is replaced only at the seventh place, where
// a subset prefix ends. Dots and both slashes are replaced too, so the result is a single path
// component and the extension added later is its only one. An empty name becomes "_".
std::string FontFileNameForm(const std::string& fontName) {
  std::string name = fontName;
  if (name.size() > 6 && name[6] == '+') name[6] = '_';
  for (char& ch : name)
    if (std::string_view(" \"*,./:;<>?\\|").find(ch) != std::string_view::npos) ch = '_';
  if (name.empty() || name == "..") name = "_";
  return name;
}
