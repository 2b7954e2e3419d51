/*
 * Answers font requests on Linux: fontconfig finds the file of an installed face, and its bytes
 * are then read as sfnt tables or measured by FreeType. A request by name runs through FindFace
 * and ReadFace into LoadFontFromSystem, whose stream the metrics, width and table methods build
 * on. Registered files and memory fonts become application fonts of the same configuration, and
 * each change makes ScreenFonts collect its names again. One lock covers the lookups, the Arial
 * cache and the registration lists; the loading methods do not hold it while they call each other.
 * The PDF library sees this platform only after UseSystemFontPlatform has run.
 */
#include "Libraries/Font/FontPlatformLinux.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TYPE1_TABLES_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "Common/TempFileManager.h"
#include "Common/TextEncoding.h"
#include "Libraries/Font/SfntIO.h"
#include "Libraries/Font/TTFName.h"
#include "Libraries/Font/TTFOS2.h"
#include "Libraries/Font/TTFTables.h"

namespace {

constexpr uint32_t kCollectionTag = 0x74746366;  // "ttcf"

// The table with that tag in a plain sfnt font, empty when it has none.
std::span<const uint8_t> FindTable(std::span<const uint8_t> font, uint32_t tag) {
  // The table directory starts at byte 12 with 16 bytes per record, so record 2 lies at 12 + 32 =
  // 44. The first four bytes, the version, are skipped to reach the table count.
  TSfntReader reader(font);
  reader.Skip(4);
  const uint16_t count = reader.U16();
  for (uint16_t i = 0; i < count; ++i) {
    reader.Seek(12 + 16 * size_t(i));
    const uint32_t recordTag = reader.U32();
    reader.U32();
    const uint32_t offset = reader.U32(), length = reader.U32();
    if (reader.Short()) break;
    // The length is compared with what remains after the offset because a 32-bit sum could wrap:
    // 0xFFFFFFF0 + 0x20 gives 0x10 and would pass. A record that does not fit is passed over, and
    // a table of length 0 looks to callers like a missing one.
    if (recordTag == tag && offset <= font.size() && length <= font.size() - offset)
      return font.subspan(offset, length);
  }
  return {};
}

// Whether the data begins like an sfnt font (TrueType or OpenType outlines, or Apple's "true").
bool IsSfntFont(std::span<const uint8_t> font) {
  TSfntReader reader(font);
  const uint32_t version = reader.U32();
  // Data of fewer than four bytes is no sfnt font. A collection tag does not match either;
  // LoadFontFromSystem has already cut the member out by the time GetFontMetrics asks.
  return !reader.Short() &&
         (version == 0x00010000 || version == SfntTag("OTTO") || version == SfntTag("true"));
}

// The height of the glyph of a character above the baseline in font units, 0 when the font has none.
int32_t GlyphTop(FT_Face face, char32_t ch) {
  const FT_UInt glyph = FT_Get_Char_Index(face, ch);
  // Glyph 0 is the missing-glyph shape, whose height would say nothing about the character.
  // Loading without scaling keeps the bearing in font units, so no size has to be set on the face
  // first.
  if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return 0;
  return int32_t(face->glyph->metrics.horiBearingY);
}

}  // namespace

bool IsType1FontFile(const std::string& fontFormat, const std::filesystem::path& file) {
  // The format fontconfig reports decides alone; the extension counts only when there is none. A
  // ".pfb" file reported as "CFF" is refused, while "Font.PFB" without a format is accepted after
  // lower-casing.
  if (!fontFormat.empty()) return fontFormat == "Type 1";
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension == ".pfb" || extension == ".pfa" || extension == ".t1";
}

TFontMetrics FreeTypeFontMetrics(std::span<const uint8_t> program) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) throw EFontPlatformError("FreeType cannot be started.");
  FT_Face face = nullptr;
  // FreeType reads from the caller's bytes without copying them, so the program has to stay alive
  // until FT_Done_Face. The library is released on this failure path too, before the exception
  // leaves.
  if (program.empty() ||
      FT_New_Memory_Face(library, program.data(), FT_Long(program.size()), 0, &face) != 0) {
    FT_Done_FreeType(library);
    throw EFontPlatformError("The font program cannot be read.");
  }
  TFontMetrics metrics;
  metrics.fomEMSquare = face->units_per_EM;
  // A Type 1 program states no ascent and descent: FreeType takes those of the font box.
  metrics.fomAscent = face->ascender;
  // FreeType gives the descender as a negative number below the baseline. A value of -200 becomes
  // 200 here, while fomMacDescent keeps the sign, as the sfnt path in GetFontMetrics does with
  // hhea.
  metrics.fomDescent = -face->descender;
  metrics.fomMacAscent = face->ascender;
  metrics.fomMacDescent = face->descender;
  metrics.fomBBox = {int32_t(face->bbox.xMin), int32_t(face->bbox.yMax), int32_t(face->bbox.xMax),
                     int32_t(face->bbox.yMin)};
  metrics.fomUnderlinePosition = face->underline_position;
  metrics.fomUnderlineThickness = face->underline_thickness;
  PS_FontInfoRec info;
  // The call fails for a face without PostScript font information; the angle then stays 0.
  if (FT_Get_PS_Font_Info(face, &info) == 0) metrics.fomItalicAngle = int32_t(info.italic_angle);
  metrics.fomCapEmHeight = GlyphTop(face, U'H');
  metrics.fomXHeight = GlyphTop(face, U'x');
  metrics.fomFirstChar = 32;
  metrics.fomLastChar = 255;
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return metrics;
}

// Rebuilds one member of a collection as a font of its own: it copies the member's directory with
// new offsets, then appends the tables in the same order. An index past the count, a cut-off
// header or a table outside the file gives an empty result.
std::vector<uint8_t> ExtractCollectionMember(std::span<const uint8_t> collection, uint32_t index) {
  TSfntReader header(collection);
  if (header.U32() != kCollectionTag) return {};
  header.U32();
  const uint32_t count = header.U32();
  if (index >= count) return {};
  header.Seek(12 + 4 * size_t(index));
  const uint32_t directory = header.U32();
  if (header.Short() || directory > collection.size()) return {};
  TSfntReader reader(collection.subspan(directory));
  const uint32_t version = reader.U32();
  const uint16_t numTables = reader.U16();
  if (!reader.Has(6 + 16 * size_t(numTables))) return {};
  std::vector<uint8_t> out;
  TSfntWriter writer(out);
  writer.U32(version);
  writer.U16(numTables);
  writer.Bytes(reader.Bytes(6));
  struct TRecord {
    uint32_t tag, checksum, offset, length;
  };
  std::vector<TRecord> records;
  // A braced list is evaluated from left to right, so the four reads fill tag, checksum, offset
  // and length in file order.
  for (uint16_t i = 0; i < numTables; ++i)
    records.push_back({reader.U32(), reader.U32(), reader.U32(), reader.U32()});
  // The tables follow directly after the new directory. With two tables of 10 and 8 bytes, the
  // first starts at 12 + 32 = 44 and the second at 44 + 12 = 56, since each length is rounded up
  // to a multiple of four.
  uint32_t place = 12 + 16 * uint32_t(numTables);
  for (auto& record : records) {
    // Table offsets in a collection count from the start of the whole file, not from the member's
    // directory, so they are checked against the collection and later cut from it.
    if (record.offset > collection.size() || record.length > collection.size() - record.offset) return {};
    writer.U32(record.tag);
    writer.U32(record.checksum);
    writer.U32(place);
    writer.U32(record.length);
    place += (record.length + 3) / 4 * 4;
  }
  // The order and the padding must agree with the loop above, or the offsets already written would
  // point to the wrong bytes. The checksums stay valid for the tables because their bytes are
  // copied unchanged.
  for (const auto& record : records) {
    writer.Bytes(collection.subspan(record.offset, record.length));
    writer.Pad4();
  }
  return out;
}

// fontconfig reads its configuration and font caches (some megabytes) on the first call that needs them:
// every call given no configuration loads the default one then. A run that looks up no installed font
// never pays for it.
TFontPlatformLinux::TFontPlatformLinux(_FcConfig* config) : config_(config) {
  // The platform holds a reference of its own, which the destructor gives back, so the caller may
  // drop its own. A null configuration stays null and is passed on as such to each fontconfig
  // call.
  if (config_) FcConfigReference(config_);
}

TFontPlatformLinux::~TFontPlatformLinux() {
  if (config_) FcConfigDestroy(config_);
}

bool TFontPlatformLinux::FindFace(const std::string& fontName, TFontStyles fontStyles, TInstalledFace& face) {
  if (fontName.empty()) return false;
  std::lock_guard guard(lock_);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(fontName.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, fontStyles.Contains(fsBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, fontStyles.Contains(fsItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Applies the configuration's rules and then fills in the defaults; fontconfig expects both
  // steps, in this order, before a match.
  FcConfigSubstitute(config_, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config_, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  // fontconfig always offers some face; only a face of the family asked for counts as installed.
  bool found = false;
  // A face can carry several family names, for example in different languages. FontconfigString
  // returns an empty string past the last one, which ends the loop without a match.
  for (int n = 0; !found; ++n) {
    const std::string family = FontconfigString(match, FC_FAMILY, n);
    if (family.empty()) break;
    found = SameTextAscii(family, fontName);
  }
  if (found) {
    face.File = FontconfigString(match, FC_FILE);
    int index = 0;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The low 16 bits are the face's place in the file; the high bits number a named instance of a
    // variable font. An index of 0x00020001 thus gives member 1.
    face.Index = index & 0xFFFF;
    std::error_code error;
    face.Collection = false;
    if (!face.File.empty()) {
      // Four bytes are enough to tell a collection from a single font, so the whole file is not
      // read here. A file that cannot be opened leaves the head empty, and the face still counts
      // as found; the later read then has to deal with it.
      const std::vector<uint8_t> head = [&] {
        try {
          TFileStream file(face.File, TFileMode::OpenRead);
          return ReadStreamBytes(file, 4);
        } catch (const Exception&) {
          return std::vector<uint8_t>();
        }
      }();
      TSfntReader reader(head);
      face.Collection = reader.U32() == kCollectionTag;
    }
  }
  FcPatternDestroy(match);
  return found && !face.File.empty();
}

bool TFontPlatformLinux::FindType1Face(const std::string& fontName, TFontStyles fontStyles,
                                       TInstalledFace& face) {
  if (fontName.empty()) return false;
  std::lock_guard guard(lock_);
  const int wantedWeight = fontStyles.Contains(fsBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
  const bool wantedItalic = fontStyles.Contains(fsItalic);
  std::filesystem::path best;
  int bestRank = INT_MAX;
  // By family first; a PostScript name (such as a program's FontName) finds the face as well.
  for (const char* object : {FC_FAMILY, FC_POSTSCRIPT_NAME}) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(fontName.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_FONTFORMAT, FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* set = FcFontList(config_, pattern, objects);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcPattern* candidate = set->fonts[i];
      const std::filesystem::path file = FontconfigString(candidate, FC_FILE);
      if (file.empty() || !IsType1FontFile(FontconfigString(candidate, FC_FONTFORMAT), file)) continue;
      int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
      FcPatternGetInteger(candidate, FC_WEIGHT, 0, &weight);
      FcPatternGetInteger(candidate, FC_SLANT, 0, &slant);
      // The style asked for wins over the weight; among equals the first file name, so that the
      // answer does not depend on the order fontconfig lists the faces in.
      const int rank =
          std::abs(weight - wantedWeight) + ((slant != FC_SLANT_ROMAN) != wantedItalic ? 1000 : 0);
      // A wrong slant costs 1000, more than any difference between fontconfig weights. For bold
      // italic, a regular italic face scores 200 - 80 = 120 and beats a bold upright one at 1000.
      // Oblique counts as italic, since only the roman slant is told apart.
      if (rank < bestRank || (rank == bestRank && file < best)) {
        bestRank = rank;
        best = file;
      }
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // The PostScript name is tried only when no Type 1 face has the family name; a family hit in a
    // poor style still wins over it.
    if (!best.empty()) break;
  }
  if (best.empty()) return false;
  face = {best, 0, false};
  return true;
}

std::unique_ptr<TStream> TFontPlatformLinux::LoadType1FontFromSystem(const std::string& fontName,
                                                                     TFontStyles fontStyles) {
  try {
    TInstalledFace face;
    if (!FindType1Face(fontName, fontStyles, face)) return nullptr;
    std::vector<uint8_t> bytes = ReadFileBytes(face.File);
    return bytes.empty() ? nullptr : std::make_unique<TMemoryStream>(std::move(bytes));
  } catch (const Exception&) {
    return nullptr;
  }
}

std::vector<uint8_t> TFontPlatformLinux::ReadFace(const TInstalledFace& face) {
  std::vector<uint8_t> bytes = ReadFileBytes(face.File);
  // For a collection the bytes are those of the rebuilt member, not of the file, and are empty
  // when the member cannot be cut out. Callers therefore treat empty bytes as a font that cannot
  // be read.
  if (face.Collection) return ExtractCollectionMember(bytes, uint32_t(face.Index));
  return bytes;
}

std::unique_ptr<TStream> TFontPlatformLinux::LoadFontFromSystem(const std::string& fontName,
                                                                TFontStyles fontStyles) {
  try {
    // Only the exact name "Arial" without any style uses the cache; "arial" or a bold request goes
    // through the full lookup each time.
    const bool arial = fontName == "Arial" && fontStyles.Empty();
    {
      // The lock ends with this block because FindFace below takes it itself. A cache hit hands
      // out a copy, so a caller may change its stream freely.
      std::lock_guard guard(lock_);
      if (arial && !arialCache_.empty()) return std::make_unique<TMemoryStream>(arialCache_);
    }
    TInstalledFace face;
    if (!FindFace(fontName, fontStyles, face)) return nullptr;
    std::vector<uint8_t> bytes = ReadFace(face);
    if (bytes.empty()) return nullptr;
    if (arial) {
      std::lock_guard guard(lock_);
      // The copy has to be made before the bytes are moved into the stream below.
      arialCache_ = bytes;
    }
    return std::make_unique<TMemoryStream>(std::move(bytes));
  } catch (const Exception&) {
    return nullptr;
  }
}

std::unique_ptr<TStream> TFontPlatformLinux::LoadTTCFontFromSystem(const std::string& fontName,
                                                                   TFontStyles fontStyles) {
  try {
    TInstalledFace face;
    // Only a face inside a collection file is served, and the result is the single member as a
    // font of its own rather than the whole collection.
    if (!FindFace(fontName, fontStyles, face) || !face.Collection) return nullptr;
    std::vector<uint8_t> bytes = ReadFace(face);
    return bytes.empty() ? nullptr : std::make_unique<TMemoryStream>(std::move(bytes));
  } catch (const Exception&) {
    return nullptr;
  }
}

int32_t TFontPlatformLinux::GetFontIndexInTTC(const std::string& fontName, TFontStyles fontStyles) {
  TInstalledFace face;
  return FindFace(fontName, fontStyles, face) && face.Collection ? face.Index : -1;
}

bool TFontPlatformLinux::GetFontUrls(const std::string& fontName, TFontStyles fontStyles,
                                     std::vector<std::string>& urls) {
  TInstalledFace face;
  if (!FindFace(fontName, fontStyles, face)) return false;
  // The path is appended; entries the caller already has in the list stay.
  urls.push_back(face.File.string());
  return true;
}

std::unique_ptr<TStream> TFontPlatformLinux::LoadFontTableFromSystem(const std::string& fontName,
                                                                     TFontStyles fontStyles,
                                                                     uint32_t tableTag) {
  const std::unique_ptr<TStream> font = LoadFontFromSystem(fontName, fontStyles);
  if (!font) return nullptr;
  font->SetPosition(0);
  const std::vector<uint8_t> bytes = font->ReadToEnd();
  const auto table = FindTable(bytes, tableTag);
  if (table.empty()) return nullptr;
  // The span points into the local bytes, so the table is copied before they go away.
  return std::make_unique<TMemoryStream>(std::vector<uint8_t>(table.begin(), table.end()));
}

const std::vector<std::string>& TFontPlatformLinux::ScreenFonts() {
  std::lock_guard guard(lock_);
  // The list is built once and kept until a registration changes. The returned reference is to the
  // member itself, so its contents are replaced by the first call after such a change.
  if (screenFontsRead_) return screenFonts_;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(config_, pattern, objects);
  // Faces of one family share its name; the set keeps each name once and in sorted order. Only the
  // first family name of a face is listed.
  std::set<std::string> names;
  for (int i = 0; set && i < set->nfont; ++i)
    if (const std::string family = FontconfigString(set->fonts[i], FC_FAMILY); !family.empty())
      names.insert(family);
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  screenFonts_.assign(names.begin(), names.end());
  screenFontsRead_ = true;
  return screenFonts_;
}

std::string TFontPlatformLinux::GetFontFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An empty variable counts as unset. XDG_DATA_HOME wins over HOME, and with neither set the
  // folder is an empty string.
  if (data && *data) return (std::filesystem::path(data) / "fonts").string();
  if (home && *home) return (std::filesystem::path(home) / ".local/share/fonts").string();
  return {};
}

void TFontPlatformLinux::ReloadApplicationFonts() {
  // fontconfig can only drop all application fonts at once, so the remaining ones are added again
  // from both lists. The caller must hold the lock and must have taken the unwanted entry out
  // beforehand, or it would come back here.
  FcConfigAppFontClear(config_);
  for (const auto& file : registered_)
    FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(file.c_str()));
  for (const auto& [handle, file] : memoryFonts_)
    FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(file.c_str()));
  screenFontsRead_ = false;
}

namespace {

// A Type 1 face comes as "metrics.pfm|program.pfb"; fontconfig reads the program alone.
std::string FontProgramOf(const std::string& location) {
  const size_t bar = location.find('|');
  return bar == std::string::npos ? location : location.substr(bar + 1);
}

}  // namespace

bool TFontPlatformLinux::RegisterFont(const std::string& location, TFontScope) {
  // Every scope registers for this process: other programs of the session find fonts through the
  // user's font folder, where nothing is copied behind the user's back.
  const std::string uri = FontProgramOf(location);
  if (uri.find_first_not_of(' ') == std::string::npos) return false;
  std::lock_guard guard(lock_);
  if (!FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(uri.c_str()))) return false;
  // The same file registered twice is listed twice. Each UnRegisterFont removes one entry, so the
  // font stays available until the second call.
  registered_.push_back(uri);
  screenFontsRead_ = false;
  return true;
}

bool TFontPlatformLinux::UnRegisterFont(const std::string& location, TFontScope) {
  const std::string uri = FontProgramOf(location);
  std::error_code error;
  if (!std::filesystem::exists(uri, error)) return false;
  std::lock_guard guard(lock_);
  // The path must be written as it was at registration: a relative and an absolute path to one
  // file do not match. The part before a bar is cut off on both sides, so either form of a Type 1
  // location finds its entry.
  const auto found = std::find(registered_.begin(), registered_.end(), std::filesystem::path(uri));
  if (found == registered_.end()) return false;
  registered_.erase(found);
  ReloadApplicationFonts();
  return true;
}

uintptr_t TFontPlatformLinux::RegisterFontFromMemory(const TMemoryStream& stream) {
  if (stream.Bytes().empty()) return 0;
  std::lock_guard guard(lock_);
  // fontconfig registers files: the font goes into a private temporary file that lives as long as the
  // registration.
  const std::filesystem::path file = temporaryFiles_.CreateTempFile();
  if (file.empty()) return 0;
  // The bytes must be on disk before the next call, as fontconfig scans the file while adding it.
  // If it refuses the file, the temporary file is removed at once and 0 reports the failure.
  stream.SaveToFile(file);
  if (!FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(file.c_str()))) {
    temporaryFiles_.Remove(file);
    return 0;
  }
  const uintptr_t handle = nextHandle_++;
  memoryFonts_[handle] = file;
  screenFontsRead_ = false;
  return handle;
}

bool TFontPlatformLinux::UnRegisterFontFromMemory(uintptr_t handle) {
  std::lock_guard guard(lock_);
  const auto found = memoryFonts_.find(handle);
  if (found == memoryFonts_.end()) return false;
  // The path is still needed from the entry here, so the file is removed before the entry is
  // erased. The reload comes last, when the map no longer names the font.
  temporaryFiles_.Remove(found->second);
  memoryFonts_.erase(found);
  ReloadApplicationFonts();
  return true;
}

bool TFontPlatformLinux::GetAscentDescentEM(const std::string& fontName, TFontStyles fontStyles,
                                            double& ascent, double& descent, int32_t& unitsEM) {
  try {
    const auto os2Bytes = LoadFontTableFromSystem(fontName, fontStyles, SfntTag("OS/2"));
    const auto headBytes = LoadFontTableFromSystem(fontName, fontStyles, SfntTag("head"));
    if (!os2Bytes || !headBytes) return false;
    TttOS_2 os2;
    os2.LoadFromStream(*os2Bytes);
    TttHead head;
    head.LoadFromStream(*headBytes);
    unitsEM = head.UnitsPerEm;
    if (unitsEM == 0) return false;
    // The division is done in double and brings font units to thousandths of the em: 1854 at 2048
    // units per em gives about 905.3. The check for 0 above keeps it defined.
    ascent = double(os2.usWinAscent) / unitsEM * 1000;
    descent = double(os2.usWinDescent) / unitsEM * 1000;
    return true;
  } catch (const Exception&) {
    return false;
  }
}

TFontMetrics TFontPlatformLinux::GetFontMetrics(const std::string& fontName, TFontStyles fontStyles) {
  const std::unique_ptr<TStream> font = LoadFontFromSystem(fontName, fontStyles);
  if (!font) throw EFontPlatformError("Die Schrift \"" + fontName + "\" ist nicht installiert.");
  font->SetPosition(0);
  const std::vector<uint8_t> bytes = font->ReadToEnd();
  TFontMetrics metrics;
  try {
    // A face installed only as a Type 1 program has no tables to read.
    if (!IsSfntFont(bytes)) return FreeTypeFontMetrics(bytes);
    TttHead head;
    TttHhea hhea;
    TttOS_2 os2;
    TttPost post;
    for (TttCustomTable* table : std::initializer_list<TttCustomTable*>{&head, &hhea, &os2, &post}) {
      const auto data = FindTable(bytes, table->TableTag());
      // Only "head" is required, since it carries the units per em by which the other values are
      // read. Without one of the other tables, its structure keeps the values it was created with.
      if (data.empty() && table == &head) throw ESfntError("head");
      if (!data.empty()) table->LoadFromBytes(data);
    }
    metrics.fomEMSquare = head.UnitsPerEm;
    // The Windows values win; a zero falls back to hhea. There the descender is normally negative,
    // so it is negated: -434 becomes 434.
    metrics.fomAscent = os2.usWinAscent ? os2.usWinAscent : hhea.Ascender;
    metrics.fomDescent = os2.usWinDescent ? os2.usWinDescent : -hhea.Descender;
    metrics.fomLineGap = os2.sTypoLineGap;
    metrics.fomMacAscent = hhea.Ascender;
    metrics.fomMacDescent = hhea.Descender;
    metrics.fomMacLineGap = hhea.LineGap;
    // The angle is a 16.16 fixed-point number: -786432 / 65536 = -12 degrees.
    metrics.fomItalicAngle = int32_t(std::lround(post.ItalicAngle / 65536.0));
    metrics.fomCapEmHeight = os2.sCapHeight;
    metrics.fomXHeight = os2.sxHeight;
    metrics.fomBBox = {head.XMin, head.YMax, head.XMax, head.YMin};
    metrics.fomUnderlinePosition = post.UnderlinePosition;
    metrics.fomUnderlineThickness = post.UnderlineThickness;
    metrics.fomAvgCharWidth = os2.XAvgCharWidth;
    // Character codes of the font's 8-bit code page, as the widths are asked for.
    metrics.fomFirstChar = std::clamp(os2.usFirstCharIndex, 0, 255);
    // The first code is the lower bound here, which keeps the range from running backwards. A font
    // covering 32 to 65533 gives 32 to 255; one starting at 61472 gives 255 for both ends.
    metrics.fomLastChar = std::clamp(os2.usLastCharIndex, metrics.fomFirstChar, 255);
  } catch (const Exception&) {
    throw EFontPlatformError("Die Schrift \"" + fontName + "\" hat keine lesbaren Metriken.");
  }
  return metrics;
}

bool TFontPlatformLinux::GetCharacterWidths(const std::string& fontName, TFontStyles fontStyles,
                                            int32_t firstChar, int32_t lastChar,
                                            std::vector<int32_t>& widths) {
  if (lastChar < firstChar || firstChar < 0 || lastChar > 0xFFFF) return false;
  const std::unique_ptr<TStream> font = LoadFontFromSystem(fontName, fontStyles);
  if (!font) return false;
  font->SetPosition(0);
  const std::vector<uint8_t> bytes = font->ReadToEnd();
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool measured = false;
  if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face) == 0) {
    // An advance of 1139 in a font of 2048 units per em becomes 556 thousandths. A face that
    // states no units per em keeps its raw advances.
    const double scale = face->units_per_EM ? 1000.0 / face->units_per_EM : 1.0;
    std::vector<int32_t> result;
    for (int32_t code = firstChar; code <= lastChar; ++code) {
      // Codes below 256 are read through the 8-bit code page, higher ones as Unicode values. A
      // character the font lacks maps to glyph 0 and so gets the width of the missing-glyph shape.
      const char32_t ch = code < 256 ? CodePageToChar(uint8_t(code)) : char32_t(code);
      const FT_UInt glyph = FT_Get_Char_Index(face, ch);
      int32_t width = 0;
      if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
        width = int32_t(std::lround(face->glyph->advance.x * scale));
      result.push_back(width);
    }
    // The caller's vector is replaced only after the whole range has been measured, so a failed
    // call leaves it as it was.
    widths = std::move(result);
    measured = true;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return measured;
}

bool TFontPlatformLinux::IsTrueTypeFont(const std::string& fontName) {
  const std::unique_ptr<TStream> font = LoadFontFromSystem(fontName, {});
  if (!font) return false;
  font->SetPosition(0);
  const std::vector<uint8_t> bytes = font->ReadToEnd();
  // The presence of glyph outlines in a "glyf" table decides, not the file name or the version
  // number. The plain style of the family is the one examined.
  return !FindTable(bytes, SfntTag("glyf")).empty();
}

bool TFontPlatformLinux::IsOpenTypeFont(const std::string& fontName) {
  const std::unique_ptr<TStream> font = LoadFontFromSystem(fontName, {});
  if (!font) return false;
  font->SetPosition(0);
  const std::vector<uint8_t> bytes = font->ReadToEnd();
  // These tables occur with either kind of outline, so a TrueType font that has them answers true
  // here and in IsTrueTypeFont.
  for (const char* tag : {"head", "cmap", "hmtx"})
    if (FindTable(bytes, SfntTagOf(tag)).empty()) return false;
  return true;
}

std::vector<std::string> TFontPlatformLinux::FamiliesWithCharacters(const std::string& family,
                                                                    const std::u32string& characters,
                                                                    size_t limit) {
  std::vector<std::string> families;
  if (characters.empty() || limit == 0) return families;
  std::lock_guard guard(lock_);
  FcCharSet* wanted = FcCharSetCreate();
  for (const char32_t ch : characters)
    FcCharSetAddChar(wanted, FcChar32(ch));
  // fontconfig ranks every face by the pattern: coverage of the characters first, then the family (and
  // the families its configuration makes stand in for it), then the plain style.
  FcPattern* pattern = FcPatternCreate();
  if (!family.empty())
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config_, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // With trimming off, fontconfig returns the full ranking. Trimming would drop faces that add no
  // new characters, which are the very alternatives wanted here.
  FcFontSet* sorted = FcFontSort(config_, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  for (int i = 0; sorted && i < sorted->nfont && families.size() < limit; ++i) {
    FcPattern* face = sorted->fonts[i];
    FcCharSet* has = nullptr;
    // Ranking alone does not promise full coverage, so each face is checked for all the
    // characters. The set in "has" belongs to the face and is not freed, whereas "wanted" is
    // needed until the loop ends.
    if (FcPatternGetCharSet(face, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetIsSubset(wanted, has))
      continue;
    if (FontconfigString(face, FC_FONTFORMAT) != "TrueType") continue;
    const std::string name = FontconfigString(face, FC_FAMILY);
    // Regular and bold faces of one family appear separately in the ranking; the family is added
    // once, at its best place, and counts once towards the limit.
    if (!name.empty() && std::find(families.begin(), families.end(), name) == families.end())
      families.push_back(name);
  }
  if (sorted) FcFontSetDestroy(sorted);
  FcCharSetDestroy(wanted);
  return families;
}

TFontPlatformLinux& SystemFontPlatform() {
  // Created on the first call and kept until program end, as SetFontPlatform requires of the
  // object it is given.
  static TFontPlatformLinux platform;
  return platform;
}

void UseSystemFontPlatform() {
  SetFontPlatform(&SystemFontPlatform());
}

std::string FontconfigString(FcPattern* pattern, const char* object, int n) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, n, &value) != FcResultMatch || !value) return {};
  // The string belongs to the pattern and must not be freed; the returned copy stays valid after
  // the pattern is destroyed.
  return reinterpret_cast<const char*>(value);
}
