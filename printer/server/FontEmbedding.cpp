#include "printer/server/FontEmbedding.h"

// qpdf without its old pointer type.
#define POINTERHOLDER_TRANSITION 4

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "Common/AtomicFile.h"
#include "Common/StdioStream.h"
#include "printer/ConvertedFonts.h"

namespace fs = std::filesystem;

namespace {

// A font file larger than this is not embedded whole.
constexpr std::uintmax_t kMaxFontFile = 64u << 20;

int HexValue(const std::string& digits) {
  int value = 0;
  for (char c : digits) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0 || value > 0xFFFFF) return -1;
    value = value * 16 + d;
  }
  return digits.empty() ? -1 : value;
}

// The hexadecimal strings of a CMap text in order, and the words "bfchar", "bfrange", "[" and "]".
std::vector<std::string> CMapTokens(const std::string& text) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '<') {
      const size_t end = text.find('>', i);
      if (end == std::string::npos) break;
      tokens.push_back("<" + text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '[' || c == ']') {
      tokens.emplace_back(1, c);
      ++i;
    } else if (text.compare(i, 11, "beginbfchar") == 0 || text.compare(i, 12, "beginbfrange") == 0) {
      tokens.push_back(text[i + 7] == 'c' ? "bfchar" : "bfrange");
      i += 11;
    } else {
      ++i;
    }
  }
  return tokens;
}

// The first Unicode character of a UTF-16BE hexadecimal string, -1 when there is none.
int FirstCharacter(const std::string& hex) {
  if (hex.size() < 4) return -1;
  const int high = HexValue(hex.substr(0, 4));
  if (high >= 0xD800 && high < 0xDC00 && hex.size() >= 8) {
    const int low = HexValue(hex.substr(4, 4));
    if (low >= 0xDC00 && low < 0xE000) return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
  }
  return high;
}

// Codes 0..255 to Unicode, from the bfchar and bfrange sections of a ToUnicode CMap.
std::map<int, int> ReadToUnicode(const std::string& text) {
  std::map<int, int> map;
  const std::vector<std::string> t = CMapTokens(text);
  std::string section;
  for (size_t i = 0; i < t.size();) {
    if (t[i] == "bfchar" || t[i] == "bfrange") {
      section = t[i++];
      continue;
    }
    if (section == "bfchar" && i + 1 < t.size() && t[i][0] == '<' && t[i + 1][0] == '<') {
      const int code = HexValue(t[i].substr(1)), unicode = FirstCharacter(t[i + 1].substr(1));
      if (code >= 0 && code < 256 && unicode > 0) map[code] = unicode;
      i += 2;
    } else if (section == "bfrange" && i + 2 < t.size() && t[i][0] == '<' && t[i + 1][0] == '<') {
      const int low = HexValue(t[i].substr(1)), high = HexValue(t[i + 1].substr(1));
      if (t[i + 2] == "[") {
        size_t j = i + 3;
        for (int code = low; j < t.size() && t[j] != "]"; ++j, ++code)
          if (code >= 0 && code < 256 && t[j][0] == '<')
            if (const int unicode = FirstCharacter(t[j].substr(1)); unicode > 0) map[code] = unicode;
        i = j + 1;
      } else {
        const int first = FirstCharacter(t[i + 2].substr(1));
        for (int code = std::max(low, 0); first > 0 && code <= std::min(high, 255); ++code)
          map[code] = first + (code - low);
        i += 3;
      }
    } else {
      ++i;
    }
  }
  return map;
}

std::string GlyphName(int unicode) {
  char name[16];
  std::snprintf(name, sizeof name, unicode > 0xFFFF ? "u%05X" : "uni%04X", unicode);
  return name;
}

// "ABCDEF+Name" without its subset tag.
std::string WithoutSubsetTag(const std::string& name) {
  if (name.size() > 7 && name[6] == '+') {
    bool tag = true;
    for (size_t i = 0; i < 6; ++i)
      tag = tag && name[i] >= 'A' && name[i] <= 'Z';
    if (tag) return name.substr(7);
  }
  return name;
}

// The installed plain TrueType files of a PostScript name, in fontconfig's order (a system may hold
// several versions of one face, with different glyphs).
std::vector<std::string> InstalledTrueTypeFiles(const std::string& postscriptName) {
  // Loaded once: reading the installed fonts' configuration is the slow part.
  static FcConfig* const config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postscriptName.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  FcFontSet* found = FcFontList(config, pattern, objects);
  std::vector<std::string> files;
  for (int i = 0; found && i < found->nfont; ++i) {
    FcChar8* path = nullptr;
    int index = 0;
    if (FcPatternGetString(found->fonts[i], FC_FILE, 0, &path) != FcResultMatch) continue;
    FcPatternGetInteger(found->fonts[i], FC_INDEX, 0, &index);
    char head[4] = {};
    std::ifstream in(reinterpret_cast<const char*>(path), std::ios::binary);
    // Only a whole sfnt file with TrueType outlines can be a TrueType font program.
    if (index == 0 && in.read(head, 4) &&
        (std::string(head, 4) == std::string("\0\1\0\0", 4) || std::string(head, 4) == "true"))
      files.push_back(reinterpret_cast<const char*>(path));
  }
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return files;
}

// A font program's glyphs as FreeType reads them, unscaled and unhinted: composite glyphs come out
// whole, so that two programs that draw a glyph alike give the same outline whatever their glyph
// numbers.
class TGlyphSource {
 public:
  explicit TGlyphSource(const std::string& program) : program_(program) {
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(program_.data()),
                           FT_Long(program_.size()), 0, &face_) != 0)
      face_ = nullptr;
  }
  ~TGlyphSource() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  TGlyphSource(const TGlyphSource&) = delete;
  TGlyphSource& operator=(const TGlyphSource&) = delete;

  bool Loaded() const { return face_ != nullptr; }
  int UnitsPerEm() const { return face_ ? face_->units_per_EM : 0; }

  // The glyph a simple TrueType font shows for a code: its symbolic (3,0) table, at the code or at
  // 0xF000 plus it, else its (1,0) table. 0 (the missing glyph) when neither maps the code.
  FT_UInt GlyphOfCode(int code) {
    if (Select(3, 0))
      for (const FT_ULong c : {FT_ULong(code), FT_ULong(0xF000 + code)})
        if (const FT_UInt glyph = FT_Get_Char_Index(face_, c)) return glyph;
    return Select(1, 0) ? FT_Get_Char_Index(face_, FT_ULong(code)) : 0;
  }
  // The glyph the face gives a character (0, its missing glyph, when it has none).
  FT_UInt GlyphOfCharacter(int unicode) {
    return face_ && FT_Select_Charmap(face_, FT_ENCODING_UNICODE) == 0
               ? FT_Get_Char_Index(face_, FT_ULong(unicode))
               : 0;
  }

  // The glyph's outline and advance in font units, as one comparable record; empty when it cannot be
  // read.
  std::vector<long> Drawing(FT_UInt glyph) {
    if (!face_ ||
        FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      return {};
    const FT_Outline& outline = face_->glyph->outline;
    std::vector<long> drawing{long(face_->glyph->advance.x), outline.n_contours, outline.n_points};
    for (int i = 0; i < outline.n_contours; ++i)
      drawing.push_back(outline.contours[i]);
    for (int i = 0; i < outline.n_points; ++i)
      drawing.insert(drawing.end(), {long(outline.points[i].x), long(outline.points[i].y),
                                     long(FT_CURVE_TAG(outline.tags[i]))});
    return drawing;
  }

 private:
  bool Select(FT_UShort platform, FT_UShort encoding) {
    for (int i = 0; face_ && i < face_->num_charmaps; ++i)
      if (face_->charmaps[i]->platform_id == platform && face_->charmaps[i]->encoding_id == encoding)
        return FT_Set_Charmap(face_, face_->charmaps[i]) == 0;
    return false;
  }

  std::string program_;  // FreeType reads the face from this memory for as long as it is open
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// Whether the installed face draws every code of the font as the embedded program does, each
// through the character the font's Unicode map gives it: a glyph the office chose by shaping (a
// joined form, a conjunct) that no character of its own reaches, or a face of another version
// without the glyph, makes the answer no. `why` tells the first code that differs.
bool SameGlyphsByCharacter(TGlyphSource& embedded, TGlyphSource& installed, const std::map<int, int>& unicode,
                           std::string& why) {
  if (!embedded.Loaded() || !installed.Loaded() || embedded.UnitsPerEm() != installed.UnitsPerEm()) {
    why = "the programs cannot be compared";
    return false;
  }
  for (const auto& [code, character] : unicode) {
    const std::vector<long> drawn = embedded.Drawing(embedded.GlyphOfCode(code));
    if (drawn.empty() || drawn != installed.Drawing(installed.GlyphOfCharacter(character))) {
      char text[64];
      std::snprintf(text, sizeof text, "code %d (U+%04X) is drawn otherwise", code, unsigned(character));
      why = text;
      return false;
    }
  }
  return true;
}

std::string ReadFontFile(const std::string& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size == 0 || size > kMaxFontFile) return {};
  std::ifstream in(file, std::ios::binary);
  std::string data(size, '\0');
  return in.read(data.data(), std::streamsize(size)) ? data : std::string();
}

std::string StreamText(QPDFObjectHandle stream) {
  const auto buffer = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// One simple TrueType font with an embedded program: re-encoded by glyph names, then its program
// dropped or replaced by the installed face. The picture must stay as the office drew it, so that
// happens only where the installed face draws every code alike through its character: for a full
// face the first installed version that does is embedded; without a program every installed version
// must, as a viewer may take any. Otherwise the font stays as the office wrote it and `kept` says why.
bool Rewrite(QPDF& pdf, QPDFObjectHandle font, TPrinterFontEmbedding embedding, std::string& kept) {
  QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
  QPDFObjectHandle toUnicode = font.getKey("/ToUnicode");
  if (!descriptor.isDictionary() || !descriptor.getKey("/FontFile2").isStream() ||
      !font.getKey("/BaseFont").isName())
    return false;
  const std::string name = WithoutSubsetTag(font.getKey("/BaseFont").getName().substr(1));
  const std::map<int, int> unicode =
      toUnicode.isStream() ? ReadToUnicode(StreamText(toUnicode)) : std::map<int, int>();
  if (unicode.empty()) {
    kept = name + ": its codes name no characters";
    return false;
  }
  TGlyphSource embedded(StreamText(descriptor.getKey("/FontFile2")));
  const std::vector<std::string> files = InstalledTrueTypeFiles(name);
  std::string program, why = "no installed face of that name";
  for (const std::string& file : files) {
    std::string data = ReadFontFile(file);
    TGlyphSource installed(data);
    std::string differs;
    if (SameGlyphsByCharacter(embedded, installed, unicode, differs)) {
      if (program.empty()) program = std::move(data);
      if (embedding == TPrinterFontEmbedding::Full) break;
    } else {
      why = "the installed face " + file + " differs: " + differs;
      program.clear();
      if (embedding == TPrinterFontEmbedding::None) break;
    }
  }
  if (program.empty()) {
    kept = name + ": " + why;
    return false;
  }
  QPDFObjectHandle differences = QPDFObjectHandle::newArray();
  for (const auto& [code, character] : unicode) {
    differences.appendItem(QPDFObjectHandle::newInteger(code));
    differences.appendItem(QPDFObjectHandle::newName("/" + GlyphName(character)));
  }
  QPDFObjectHandle encoding = QPDFObjectHandle::newDictionary();
  encoding.replaceKey("/Type", QPDFObjectHandle::newName("/Encoding"));
  encoding.replaceKey("/BaseEncoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
  encoding.replaceKey("/Differences", differences);
  font.replaceKey("/Encoding", encoding);
  const long long flags =
      descriptor.getKey("/Flags").isInteger() ? descriptor.getKey("/Flags").getIntValue() : 0;
  descriptor.replaceKey("/Flags", QPDFObjectHandle::newInteger((flags & ~4LL) | 32));
  font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + name));
  descriptor.replaceKey("/FontName", QPDFObjectHandle::newName("/" + name));
  if (embedding == TPrinterFontEmbedding::None) {
    descriptor.removeKey("/FontFile2");
    return true;
  }
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, program);
  stream.getDict().replaceKey("/Length1",
                              QPDFObjectHandle::newInteger(static_cast<long long>(program.size())));
  descriptor.replaceKey("/FontFile2", stream);
  return true;
}

// The facts of a font dictionary the printer's rule looks at.
TConvertedFont ConvertedFontOf(QPDFObjectHandle font) {
  TConvertedFont facts;
  if (font.getKey("/Subtype").isName()) facts.Subtype = font.getKey("/Subtype").getName().substr(1);
  if (font.getKey("/BaseFont").isName()) {
    const std::string name = font.getKey("/BaseFont").getName().substr(1);
    facts.Name = WithoutSubsetTag(name);
    facts.SubsetTagged = facts.Name != name;
  }
  QPDFObjectHandle program = font;
  if (facts.Subtype == "Type0") {
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    program = descendants.isArray() && descendants.getArrayNItems() > 0 ? descendants.getArrayItem(0)
                                                                        : QPDFObjectHandle::newNull();
  }
  QPDFObjectHandle descriptor =
      program.isDictionary() ? program.getKey("/FontDescriptor") : QPDFObjectHandle::newNull();
  for (const char* key : {"FontFile3", "FontFile2", "FontFile"})
    if (descriptor.isDictionary() && facts.Program.empty() &&
        descriptor.getKey(std::string("/") + key).isStream())
      facts.Program = key;
  return facts;
}

}  // namespace

bool ApplyFontEmbedding(const fs::path& file, TPrinterFontEmbedding embedding, std::string& why,
                        std::vector<std::string>* kept) {
  if (embedding == TPrinterFontEmbedding::Subset) return true;
  try {
    QPDF pdf;
    pdf.processFile(file.c_str());
    std::set<QPDFObjGen> done;
    int changed = 0;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
      if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/Font") ||
          !done.insert(object.getObjGen()).second)
        continue;
      const TConvertedFont facts = ConvertedFontOf(object);
      std::string keptWhy;
      if (ConvertedFontKind(facts) == TConvertedFontKind::SimpleTrueType)
        changed += Rewrite(pdf, object, embedding, keptWhy) ? 1 : 0;
      else if (ConvertedFontKind(facts) == TConvertedFontKind::OtherKind)
        keptWhy = OtherKindKeptText(facts);
      if (!keptWhy.empty() && kept) kept->push_back(keptWhy);
    }
    if (changed == 0) return true;
    TAtomicWriteOptions options;
    options.FollowLink = false;
    TAtomicFile out(file, options);
    {
      // The writer gets a stream of its own over the new file; what its last writes came to is looked at
      // when it is closed.
      std::unique_ptr<FILE, int (*)(FILE*)> stream(StdioStreamOver(out.Descriptor(), "wb"), &std::fclose);
      if (!stream) throw std::runtime_error(file.string() + ": " + std::strerror(errno));
      QPDFWriter writer(pdf, file.c_str(), stream.get(), false);
      writer.write();
      if (!CloseStdioStream(stream.release()))
        throw std::runtime_error(file.string() + ": " + std::strerror(errno));
    }
    out.Commit();
    return true;
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
}
