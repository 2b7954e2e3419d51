#include "Libraries/PDF/Document/Conformance/PdfAFontRules.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/Font/Type1CharstringParser.h"
#include "Libraries/Font/Type1FontProgram.h"
#include "Libraries/PDF/Content/PostScriptParser.h"
#include "Libraries/PDF/Content/PsObjects.h"
#include "Libraries/PDF/Document/Conformance/ContentUse.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/CMap.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Font descriptor flag of a symbolic font.
constexpr int32_t kFontRuleSymbolic = 4;
// How far a width may lie from the program's, in thousandths of the text size.
constexpr double kFontRuleWidthTolerance = 1;
// A width that could not be read.
constexpr double kUnknownWidth = std::numeric_limits<double>::quiet_NaN();
// The operands a Type 1 charstring may push before its width.
constexpr size_t kMaxWidthOperands = 24;

bool IsSubsetName(const std::string& name) {
  return WithoutSubsetTag(name) != name;
}

std::string PlainGlyphName(std::string name) {
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

bool NamesNoGlyph(const std::string& name) {
  return name.empty() || name == ".notdef";
}

// A width read from a PDF number; kUnknownWidth for anything else.
double NumberOf(const TPdfBaseObject* value) {
  value = ResolvedObject(value);
  return value && value->ObjectType() == otNumber ? static_cast<const TPdfNumber*>(value)->AsSingle()
                                                  : kUnknownWidth;
}

// Whether two widths agree; a width that could not be read agrees with nothing.
bool WidthsAgree(double stated, double program) {
  return std::isfinite(stated) && std::isfinite(program) &&
         std::abs(stated - program) <= kFontRuleWidthTolerance;
}

// The width a Type 1 charstring gives its glyph (hsbw or sbw, which come first), in glyph units;
// nothing when it does not start so.
std::optional<double> Type1CharstringWidth(const TType1FontProgram& program, int32_t glyph) {
  TMemoryStream decoded;
  program.CharstringsDict.DecodeCharstring(glyph, decoded, program.PrivateDict.LenIV);
  decoded.SetPosition(0);
  std::vector<double> stack;
  uint8_t b = 0;
  while (decoded.Read(&b, 1) == 1) {
    if (b >= 32) {
      int32_t value = 0;
      if (!ReadType1Number(b, decoded, value) || stack.size() >= kMaxWidthOperands) return std::nullopt;
      stack.push_back(value);
      continue;
    }
    if (b == 13 && stack.size() >= 2) return stack.back();  // sbx wx hsbw
    if (b != 12 || decoded.Read(&b, 1) != 1) return std::nullopt;
    if (b == 7 && stack.size() >= 4) return stack[stack.size() - 2];  // sbx sby wx wy sbw
    if (b != 12 || stack.size() < 2 || stack.back() == 0) return std::nullopt;
    const double divisor = stack.back();  // a b div
    stack.pop_back();
    stack.back() /= divisor;
  }
  return std::nullopt;
}

// An embedded font program as the rules read it: the glyphs it holds, each with its width in
// thousandths of the text size.
struct TFontProgram {
  enum TKind : uint8_t { pkNone, pkType1, pkCff, pkTrueType };
  TKind Kind = pkNone;
  // Type 1 and CFF programs that are not CID-keyed: the glyphs by name, in the program's order, and the
  // built-in encoding.
  std::unordered_map<std::string, double> Names;
  std::vector<std::string> NameOrder;
  std::array<std::string, 256> BuiltIn;
  // CFF programs: a CID-keyed one's glyphs by CID, any other's by glyph index.
  bool CidKeyed = false;
  std::unordered_map<uint32_t, double> Cids;
  std::vector<double> ByIndex;
  // TrueType programs.
  std::unique_ptr<TTrueTypeSfntWrapper> Sfnt;

  int32_t GlyphCount() const { return Sfnt ? std::clamp(Sfnt->Maxp().NumGlyphs, 0, kMaxSfntGlyphs + 1) : 0; }
  double TrueTypeWidth(int32_t glyph) const {
    const int32_t unitsPerEm = Sfnt->Header().UnitsPerEm;
    const double advance = Sfnt->Hmtx().GetMetric(glyph).advanceWidth;
    return unitsPerEm > 0 ? advance * 1000 / unitsPerEm : advance;
  }
};

bool LoadType1Program(std::vector<uint8_t> data, TFontProgram& program) {
  TType1FontProgram type1;
  TMemoryStream stream(std::move(data));
  if (!type1.TryLoadFromStream(stream) || type1.CharstringsDict.Count() == 0) return false;
  const double m0 = type1.FontMatrix.Count() == 6 ? type1.FontMatrix.GetItem(0) : 0;
  const double scale = m0 != 0 ? m0 * 1000 : 1;
  for (int32_t i = 0; i < type1.CharstringsDict.Count(); ++i) {
    const std::string name = PlainGlyphName(type1.CharstringsDict.GetCharName(i));
    const std::optional<double> width = Type1CharstringWidth(type1, i);
    if (program.Names.emplace(name, width ? *width * scale : kUnknownWidth).second)
      program.NameOrder.push_back(name);
  }
  for (int32_t c = 0; c < 256 && c < type1.Encoding.Count(); ++c)
    program.BuiltIn[size_t(c)] = PlainGlyphName(type1.Encoding.GetItem(c));
  program.Kind = TFontProgram::pkType1;
  return true;
}

bool LoadCffProgram(const std::vector<uint8_t>& data, TFontProgram& program) {
  TCffFont cff;
  if (!cff.LoadFromBytes(data) || cff.Count() <= 0) return false;
  cff.ComputeCharacterWidths();
  TCffTopDictData& top = cff.FontDict(0);
  const double m0 = top.FontMatrix().Count() > 0 ? top.FontMatrix().GetItem(0) : 0;
  const double scale = m0 != 0 ? m0 * 1000 : 1;
  program.CidKeyed = top.IsCidFont();
  for (int32_t j = 0; j < top.CharsetCount(); ++j) {
    const TCffCharSetEntry& glyph = top.CharsetEntry(j);
    const double width = glyph.CharWidth * scale;
    if (program.CidKeyed) {
      program.Cids.emplace(j == 0 ? 0 : glyph.SID, width);
      continue;
    }
    const size_t index = size_t(glyph.CharstringIndex >= 0 ? glyph.CharstringIndex : j);
    if (program.ByIndex.size() <= index) program.ByIndex.resize(index + 1, kUnknownWidth);
    program.ByIndex[index] = width;
    const std::string name = glyph.Charname();
    if (program.Names.emplace(name, width).second) program.NameOrder.push_back(name);
    for (const int32_t code : glyph.Codes())
      if (code >= 0 && code < 256) program.BuiltIn[size_t(code)] = name;
  }
  program.Kind = TFontProgram::pkCff;
  return true;
}

// Reads what the rules need of a TrueType program: its tables but the outlines. allowed tells whether it
// has TrueType outlines.
bool LoadTrueTypeProgram(std::vector<uint8_t> data, TFontProgram& program, bool& allowed) {
  auto sfnt = std::make_unique<TTrueTypeSfntWrapper>();
  sfnt->CMap().IgnoreErrors = true;
  TMemoryStream stream(std::move(data));
  LoadSfntProgram(stream, *sfnt, false);
  // A FontFile2 holds TrueType outlines: an OpenType font with CFF outlines is of another kind.
  allowed = sfnt->OutlineType() == otfTrueType;
  for (const char* tag : {"head", "hhea", "hmtx", "maxp", "loca", "glyf"})
    if (!sfnt->HasTableRecord(SfntTagOf(tag))) return false;
  if (sfnt->Maxp().NumGlyphs <= 0) return false;
  program.Sfnt = std::move(sfnt);
  program.Kind = TFontProgram::pkTrueType;
  return true;
}

// The glyph names of a simple font's codes: its /Encoding (a name, or a dictionary's /BaseEncoding and
// /Differences) over the base given.
std::array<std::string, 256> EncodingNames(const TPdfDictionary& font,
                                           const std::array<std::string, 256>& base,
                                           const char* implicitBase) {
  TStringArray names(256);
  for (size_t c = 0; c < 256; ++c)
    names.SetItem(int32_t(c), base[c]);
  if (implicitBase) TPdfDictBaseFont::LoadEncodingByName(implicitBase, names);
  const TPdfBaseObject* value = ResolvedObject(font.Lookup("Encoding"));
  if (value && value->ObjectType() == otName) {
    TPdfDictBaseFont::LoadEncodingByName(static_cast<const TPdfName*>(value)->Name(), names);
  } else if (value && value->ObjectType() == otDictionary) {
    const auto& encoding = static_cast<const TPdfDictionary&>(*value);
    std::string baseName;
    if (encoding.LookupName("BaseEncoding", baseName)) TPdfDictBaseFont::LoadEncodingByName(baseName, names);
    if (TPdfArray* differences = nullptr; encoding.LookupArray("Differences", differences))
      TPdfDictBaseFont::ApplyDifferences(*differences, names);
  }
  std::array<std::string, 256> result;
  for (size_t c = 0; c < 256; ++c)
    result[c] = PlainGlyphName(names.GetItem(int32_t(c)));
  return result;
}

// Whether a TrueType font has the encoding PDF/A-1 asks of it: a symbolic one none, any other
// WinAnsiEncoding or MacRomanEncoding, as its encoding or as the base of an encoding without
// differences.
bool TrueTypeEncodingAllowed(const TPdfDictionary& font, int32_t flags) {
  const TPdfBaseObject* encoding = ResolvedObject(font.Lookup("Encoding"));
  if (flags & kFontRuleSymbolic) return !encoding;
  const auto named = [](const std::string& name) {
    return name == "WinAnsiEncoding" || name == "MacRomanEncoding";
  };
  if (encoding && encoding->ObjectType() == otName)
    return named(static_cast<const TPdfName*>(encoding)->Name());
  if (!encoding || encoding->ObjectType() != otDictionary) return false;
  const auto& dictionary = static_cast<const TPdfDictionary&>(*encoding);
  std::string base;
  return dictionary.LookupName("BaseEncoding", base) && named(base) && !dictionary.ContainsKey("Differences");
}

// A glyph a code draws: whether the program has it and its width there. A code that names no glyph, or
// .notdef, or CID 0, draws the program's stand-in for a glyph it lacks: that glyph is missing.
struct TGlyphOfCode {
  bool Present = false;
  double Width = kUnknownWidth;
};

// The glyph of a code of a simple TrueType font, looked up as readers do: a symbolic font's code in the
// (3,0) subtable (also at 0xF000, 0xF100 and 0xF200 above it) or the (1,0) one; any other font's glyph
// name through Unicode in the (3,1) subtable, through Mac Roman in the (1,0) one, or in the post table.
TGlyphOfCode TrueTypeGlyph(const TFontProgram& program, bool symbolic, int32_t code,
                           const std::string& name) {
  const TttCmap& cmap = program.Sfnt->CMap();
  const int32_t count = program.GlyphCount();
  const auto found = [&](int32_t glyph) { return glyph > 0 && glyph < count; };
  const auto in = [&](const TCustomCMapItem* table, int32_t value) {
    return table ? table->CharacterCodeToGlyphIndex(value) : 0;
  };
  const auto glyph = [&](int32_t index) { return TGlyphOfCode{true, program.TrueTypeWidth(index)}; };
  const auto bySymbol = [&]() -> int32_t {
    if (const TCustomCMapItem* table = cmap.FindCmap(3, 0))
      for (const int32_t base : {0, 0xF000, 0xF100, 0xF200})
        if (const int32_t index = in(table, base + code); found(index)) return index;
    if (const int32_t index = in(cmap.FindCmap(1, 0), code); found(index)) return index;
    if (cmap.Count() == 1)
      if (const int32_t index = in(&cmap.GetItem(0), code); found(index)) return index;
    return 0;
  };
  if (!symbolic) {
    if (NamesNoGlyph(name)) return {};
    if (const int32_t unicode = GlobalNameUnicodeMapper().GetUnicode(name); unicode >= 0)
      if (const int32_t index = in(cmap.FindCmap(3, 1), unicode); found(index)) return glyph(index);
    if (const int32_t mac = MacOSRomanCodeFromName(name); mac >= 0)
      if (const int32_t index = in(cmap.FindCmap(1, 0), mac); found(index)) return glyph(index);
    if (const int32_t index = program.Sfnt->Post().GetGlyphIndex(name); found(index)) return glyph(index);
  }
  if (const int32_t index = bySymbol(); found(index)) return glyph(index);
  return {};
}

// A CID font's /W as runs of CIDs, each CID of a run with the run's width, sorted by their first CID;
// Reach holds the largest last CID of the runs up to each, so that a lookup walks back only over runs
// that may hold the CID.
struct TCidWidths {
  struct TRun {
    int64_t First, Last;
    double Width;
  };
  std::vector<TRun> Runs;
  std::vector<int64_t> Reach;
  double Default = 1000;
  // Runs that overlap are walked back over at most this many; beyond, the width is not known.
  static constexpr int kMaxOverlap = 64;

  // False for an array that is no /W.
  bool Read(const TPdfArray& widths) {
    for (int32_t i = 0; i < widths.Count();) {
      const double first = NumberOf(widths.Items(i));
      const TPdfBaseObject* next = i + 1 < widths.Count() ? ResolvedObject(widths.Items(i + 1)) : nullptr;
      if (!std::isfinite(first) || !next) return false;
      if (next->ObjectType() == otArray) {
        const auto& list = static_cast<const TPdfArray&>(*next);
        for (int32_t k = 0; k < list.Count(); ++k)
          Runs.push_back({int64_t(first) + k, int64_t(first) + k, NumberOf(list.Items(k))});
        i += 2;
      } else {
        const double last = NumberOf(next);
        if (!std::isfinite(last) || i + 2 >= widths.Count()) return false;
        Runs.push_back({int64_t(first), int64_t(last), NumberOf(widths.Items(i + 2))});
        i += 3;
      }
    }
    std::stable_sort(Runs.begin(), Runs.end(),
                     [](const TRun& a, const TRun& b) { return a.First < b.First; });
    int64_t reach = std::numeric_limits<int64_t>::min();
    for (const TRun& run : Runs)
      Reach.push_back(reach = std::max(reach, run.Last));
    return true;
  }

  double Of(uint32_t cid) const {
    const auto after = std::upper_bound(Runs.begin(), Runs.end(), int64_t(cid),
                                        [](int64_t value, const TRun& run) { return value < run.First; });
    int steps = 0;
    for (size_t i = size_t(after - Runs.begin()); i-- > 0 && Reach[i] >= int64_t(cid);) {
      if (int64_t(cid) <= Runs[i].Last) return Runs[i].Width;
      if (++steps > kMaxOverlap) return kUnknownWidth;
    }
    return Default;
  }
};

// Registry and Ordering of a /CIDSystemInfo (a dictionary, or the first of an array); false when either
// is missing.
bool SystemInfo(const TPdfBaseObject* value, std::string& registry, std::string& ordering) {
  value = ResolvedObject(value);
  if (value && value->ObjectType() == otArray && static_cast<const TPdfArray*>(value)->Count() > 0)
    value = ResolvedObject(static_cast<const TPdfArray*>(value)->Items(0));
  if (!value || value->ObjectType() != otDictionary) return false;
  const auto& info = static_cast<const TPdfDictionary&>(*value);
  return info.LookupByteString("Registry", registry) && info.LookupByteString("Ordering", ordering);
}

// The names a /CharSet string lists.
std::set<std::string, std::less<>> CharSetNames(const std::string& text) {
  std::set<std::string, std::less<>> names;
  std::string name;
  const auto flush = [&] {
    if (!name.empty()) names.insert(name);
    name.clear();
  };
  for (const char c : text) {
    if (c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0')
      flush();
    else
      name += c;
  }
  flush();
  return names;
}

// Whether every bit set in `needed` is set in `have`.
bool CoversBits(const std::vector<uint8_t>& have, const std::vector<uint8_t>& needed) {
  for (size_t i = 0; i < needed.size(); ++i)
    if ((needed[i] & ~(i < have.size() ? have[i] : 0)) != 0) return false;
  return true;
}

}  // namespace

// The codes visible text showed in one font: a simple font's as one bit each, a composite font's as
// the CIDs its CMap gives them (nothing when it has none that can be read).
struct TPdfAFontRules::TShownCodes {
  bool Composite = false;
  std::bitset<256> Codes;
  std::set<uint32_t> Cids;
  bool CMapRead = false;
  bool Identity = false;
  std::unique_ptr<TCMap> CMap;
  bool CMapUnreadable = false;
};

// A program as it was read: what the rules read of it, or why it could not be (kConfFontProgramKind,
// kConfFontUnreadable).
struct TPdfAFontRules::TLoaded {
  TFontProgram Program;
  int32_t Finding = 0;
};

TPdfAFontRules::TPdfAFontRules(TContentParseCache& cache) : cache_(cache) {}

bool TPdfAFontRules::Decode(TPdfStream& stream, std::vector<uint8_t>& bytes) {
  if (budgeted_.insert(&stream).second) budget_ += kDecodedPerStoredByte * stream.Length();
  bool whole = true;
  try {
    stream.DecodeInPieces([&](std::span<const uint8_t> piece) {
      if (int64_t(bytes.size() + piece.size()) > std::min(budget_, kMaxFontProgramBytes)) {
        whole = false;
        return false;
      }
      bytes.insert(bytes.end(), piece.begin(), piece.end());
      return true;
    });
  } catch (const Exception&) {
    return false;
  }
  budget_ -= int64_t(bytes.size());
  return whole && stream.LastError().empty();
}

TPdfAFontRules::TLoaded& TPdfAFontRules::LoadProgram(TPdfStream& file, const std::string& key) {
  std::unique_ptr<TLoaded>& loaded = programs_[{&file, key}];
  if (loaded) return *loaded;
  loaded = std::make_unique<TLoaded>();
  std::vector<uint8_t> data;
  bool read = false, allowed = true;
  try {
    if (Decode(file, data)) {
      if (key == "FontFile") read = LoadType1Program(std::move(data), loaded->Program);
      if (key == "FontFile3") read = LoadCffProgram(data, loaded->Program);
      if (key == "FontFile2") read = LoadTrueTypeProgram(std::move(data), loaded->Program, allowed);
    }
  } catch (const std::exception&) {
    read = false;
  }
  if (!allowed || !read) {
    loaded->Finding = allowed ? kConfFontUnreadable : kConfFontProgramKind;
    loaded->Program = {};
  }
  return *loaded;
}

const std::vector<uint8_t>* TPdfAFontRules::ProgramCids(TPdfDictionary& cidFont, const TPdfStream* program) {
  std::unique_ptr<std::vector<uint8_t>>& bits =
      cidSets_[{program, ResolvedObject(cidFont.Lookup("CIDToGIDMap"))}];
  if (!bits) {
    bits = std::make_unique<std::vector<uint8_t>>();
    if (!ProgramCidSet(cidFont, *bits)) bits->clear();
  }
  return bits->empty() ? nullptr : bits.get();
}
TPdfAFontRules::~TPdfAFontRules() = default;

std::string TPdfAFontRules::FontName(const TPdfDictionary& font) {
  std::string name;
  if (!font.LookupName("BaseFont", name)) font.LookupName("Name", name);
  return name;
}

TPdfAFontRules::TShownCodes& TPdfAFontRules::Shown(TPdfDictionary& font) {
  std::unique_ptr<TShownCodes>& shown = shown_[&font];
  if (shown) return *shown;
  shown = std::make_unique<TShownCodes>();
  std::string subtype;
  shown->Composite = font.LookupName("Subtype", subtype) && subtype == "Type0";
  if (!shown->Composite) return *shown;
  // The CMap, read once: Identity-H or Identity-V, or an embedded one.
  shown->CMapRead = true;
  TPdfBaseObject* encoding = font.LookupAndResolve("Encoding");
  if (encoding && encoding->ObjectType() == otName) {
    const std::string& name = static_cast<TPdfName*>(encoding)->Name();
    shown->Identity = name == "Identity-H" || name == "Identity-V";
  } else if (encoding && encoding->ObjectType() == otStream) {
    std::vector<uint8_t> bytes;
    bool read = Decode(*static_cast<TPdfStream*>(encoding), bytes);
    auto map = std::make_unique<TCMap>();
    try {
      TMemoryStream data(std::move(bytes));
      if (read) TCMapParser::ParseCMapStream(data, *map);
      map->Sort();
    } catch (const std::exception&) {
      read = false;
    }
    if (read && map->CodeSpaceRanges().Count() > 0)
      shown->CMap = std::move(map);
    else
      shown->CMapUnreadable = true;
  }
  return *shown;
}

void TPdfAFontRules::NoteShown(TPdfDictionary& font, std::string_view bytes) {
  TShownCodes& shown = Shown(font);
  if (!shown.Composite) {
    for (const char c : bytes)
      shown.Codes.set(uint8_t(c));
    return;
  }
  if (shown.Identity) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      shown.Cids.insert(uint32_t(uint8_t(bytes[i])) << 8 | uint8_t(bytes[i + 1]));
    return;
  }
  if (!shown.CMap) return;
  for (size_t pos = 0; pos < bytes.size();) {
    const int32_t count = std::clamp(shown.CMap->GetNumCharCodeBytes(bytes, int32_t(pos + 1)), 1, 4);
    if (pos + size_t(count) > bytes.size()) break;
    uint32_t code = 0;
    for (int32_t k = 0; k < count; ++k)
      code = code << 8 | uint8_t(bytes[pos + size_t(k)]);
    // A code the CMap does not map draws CID 0.
    const int32_t cid = shown.CMap->Lookup(int32_t(code));
    shown.Cids.insert(cid < 0 ? 0 : uint32_t(cid));
    pos += size_t(count);
  }
}

std::vector<TPdfAFontRules::TFinding> TPdfAFontRules::Judge(TPdfObjectManager& objectManager,
                                                            TPdfDictionary& font) {
  std::vector<TFinding> findings;
  std::set<int32_t> said;
  const auto add = [&](int32_t code, std::function<bool()> repair = {}) {
    if (said.insert(code).second) findings.push_back({code, std::move(repair)});
  };
  // /Type, /Subtype and /BaseFont of a font or CID font; false when the kind is not one to judge on.
  const auto entries = [&](TPdfDictionary& dictionary, const std::set<std::string, std::less<>>& kinds,
                           std::string& subtype) {
    std::string type;
    if (!dictionary.LookupName("Type", type))
      add(kConfFontType, [&dictionary] {
        dictionary.AddName("Type", "Font");
        dictionary.SetModified(true);
        return true;
      });
    else if (type != "Font")
      add(kConfFontType);
    if (!dictionary.LookupName("Subtype", subtype) || !kinds.contains(subtype)) {
      add(kConfFontSubtype);
      return false;
    }
    if (std::string name; subtype != "Type3" && !dictionary.LookupName("BaseFont", name))
      add(kConfFontBaseFont);
    return true;
  };

  std::string subtype;
  if (!entries(font, {"Type1", "MMType1", "TrueType", "Type3", "Type0"}, subtype)) return findings;
  const std::string baseFont = FontName(font);
  TShownCodes& shown = Shown(font);

  // The program of a font, by the key of its descriptor; findings where it is of the wrong kind or
  // cannot be read.
  const TFontProgram* program = nullptr;
  const TPdfStream* programFile = nullptr;
  const auto loadProgram = [&](TPdfDictionary* descriptor, const std::string& kind) {
    TPdfStream* file = nullptr;
    std::string key;
    for (const char* candidate : {"FontFile", "FontFile2", "FontFile3"})
      if (descriptor && descriptor->LookupStream(candidate, file) && file) {
        key = candidate;
        break;
      }
    if (key.empty()) return;
    std::string fileKind;
    file->Dictionary()->LookupName("Subtype", fileKind);
    const bool type1 = kind == "Type1" || kind == "MMType1";
    bool allowed = key == "FontFile"    ? type1
                   : key == "FontFile2" ? kind == "TrueType" || kind == "CIDFontType2"
                                        : (type1 && fileKind != "CIDFontType0C") ||
                                              (kind == "CIDFontType0" && fileKind != "Type1C");
    if (key == "FontFile3" && !fileKind.empty() && fileKind != "Type1C" && fileKind != "CIDFontType0C")
      allowed = false;
    if (!allowed) {
      add(kConfFontProgramKind);
      return;
    }
    const TLoaded& loaded = LoadProgram(*file, key);
    if (loaded.Finding) {
      add(loaded.Finding);
    } else if (type1 && loaded.Program.CidKeyed) {
      add(kConfFontProgramKind);
    } else {
      program = &loaded.Program;
      programFile = file;
    }
  };

  if (subtype == "Type0") {
    TPdfArray* descendants = nullptr;
    TPdfDictionary* cidFont = nullptr;
    if (!font.LookupArray("DescendantFonts", descendants) || descendants->Count() != 1 ||
        !(cidFont = DictionaryOf(descendants->Items(0)))) {
      add(kConfFontUnreadable);
      return findings;
    }
    std::string cidKind;
    if (!entries(*cidFont, {"CIDFontType0", "CIDFontType2"}, cidKind)) return findings;
    // The CMap: Identity-H or Identity-V, or embedded, its writing mode told alike in its dictionary and
    // its data, and its character collection that of the CID font.
    TPdfBaseObject* encoding = font.LookupAndResolve("Encoding");
    if (encoding && encoding->ObjectType() == otStream) {
      TPdfDictionary& cmapDictionary = *static_cast<TPdfStream*>(encoding)->Dictionary();
      if (!shown.CMap) {
        add(kConfCMapNotEmbedded);
      } else {
        int32_t mode = 0;
        cmapDictionary.LookupInteger("WMode", mode);
        if (mode != (shown.CMap->WritingMode() == wmVertical ? 1 : 0)) add(kConfCMapWMode);
      }
      std::string registry, ordering, cidRegistry, cidOrdering;
      if (!SystemInfo(cmapDictionary.Lookup("CIDSystemInfo"), registry, ordering) ||
          !SystemInfo(cidFont->Lookup("CIDSystemInfo"), cidRegistry, cidOrdering) ||
          registry != cidRegistry || ordering != cidOrdering)
        add(kConfCidSystemInfo);
    } else if (!shown.Identity) {
      add(kConfCMapNotEmbedded);
    }

    TPdfDictionary* descriptor = nullptr;
    cidFont->LookupDictionary("FontDescriptor", descriptor);
    loadProgram(descriptor, cidKind);
    if (!program) return findings;

    // Glyphs and widths of the CIDs shown.
    TCidWidths stated;
    bool widthsRead = true;
    if (TPdfArray* widths = nullptr; cidFont->LookupArray("W", widths)) widthsRead = stated.Read(*widths);
    if (cidFont->ContainsKey("DW")) stated.Default = NumberOf(cidFont->Lookup("DW"));
    std::vector<uint8_t> cidToGid;
    bool identityMap = true;
    if (TPdfBaseObject* map = cidFont->LookupAndResolve("CIDToGIDMap");
        map && map->ObjectType() == otStream) {
      identityMap = false;
      if (!Decode(*static_cast<TPdfStream*>(map), cidToGid)) cidToGid.clear();
    }
    for (const uint32_t cid : shown.Cids) {
      TGlyphOfCode glyph;
      if (program->Kind == TFontProgram::pkTrueType) {
        const size_t at = size_t(cid) * 2;
        const int32_t index = identityMap                ? int32_t(cid)
                              : at + 1 < cidToGid.size() ? cidToGid[at] << 8 | cidToGid[at + 1]
                                                         : 0;
        if (index > 0 && index < program->GlyphCount()) glyph = {true, program->TrueTypeWidth(index)};
      } else if (cid == 0) {
      } else if (program->CidKeyed) {
        if (const auto found = program->Cids.find(cid); found != program->Cids.end())
          glyph = {true, found->second};
      } else if (cid < program->ByIndex.size()) {
        glyph = {true, program->ByIndex[cid]};
      }
      if (!glyph.Present) {
        add(kConfGlyphMissing);
      } else if (!widthsRead || !WidthsAgree(stated.Of(cid), glyph.Width)) {
        add(kConfGlyphWidth);
      }
    }
    // A subset's /CIDSet names every CID its program holds.
    std::string cidName;
    TPdfStream* set = nullptr;
    if (cidFont->LookupName("BaseFont", cidName) && IsSubsetName(cidName) && descriptor &&
        descriptor->LookupStream("CIDSet", set) && set) {
      std::vector<uint8_t> have;
      const std::vector<uint8_t>* needed = ProgramCids(*cidFont, programFile);
      if (needed && (!Decode(*set, have) || !CoversBits(have, *needed)))
        add(kConfCidSetIncomplete, [&objectManager, cidFont] { return AddCidSet(objectManager, *cidFont); });
    }
    return findings;
  }

  // Simple fonts: the first and last code and a width for each, but in the standard 14.
  int32_t first = 0, last = 0;
  const bool standard = subtype == "Type1" && IsStandardFontName(baseFont);
  const bool hasFirst = font.LookupInteger("FirstChar", first);
  const bool hasLast = font.LookupInteger("LastChar", last);
  TPdfArray* widths = nullptr;
  const bool hasWidths = font.LookupArray("Widths", widths);
  if (!standard) {
    if (!hasFirst) add(kConfFontFirstChar);
    if (!hasLast) add(kConfFontLastChar);
    if (!hasWidths || (hasFirst && hasLast && int64_t(widths->Count()) != int64_t(last) - first + 1))
      add(kConfFontWidthsCount);
  }
  TPdfDictionary* descriptor = nullptr;
  font.LookupDictionary("FontDescriptor", descriptor);
  double missingWidth = 0;
  if (descriptor && descriptor->ContainsKey("MissingWidth"))
    missingWidth = NumberOf(descriptor->Lookup("MissingWidth"));
  const TPdfBuiltInFont* metrics =
      standard && !hasWidths ? GlobalBuiltInFonts().BuiltInFontByName(baseFont) : nullptr;
  // The width the dictionary states for a code (whose glyph has that name).
  const auto statedWidth = [&](int32_t code, const std::string& name) {
    if (hasWidths && hasFirst && code >= first && int64_t(code) - first < widths->Count())
      return NumberOf(widths->Items(code - first));
    if (metrics) return double(metrics->GetCharWidth(name));
    return missingWidth;
  };

  if (subtype == "Type3") {
    TPdfDictionary* procedures = nullptr;
    font.LookupDictionary("CharProcs", procedures);
    double m0 = 0.001;
    if (TPdfArray* matrix = nullptr; font.LookupArray("FontMatrix", matrix) && matrix->Count() == 6)
      m0 = NumberOf(matrix->Items(0));
    const std::array<std::string, 256> names = EncodingNames(font, {}, nullptr);
    for (int32_t code = 0; code < 256; ++code) {
      if (!shown.Codes.test(size_t(code))) continue;
      TPdfStream* procedure = nullptr;
      if (NamesNoGlyph(names[size_t(code)]) || !procedures ||
          !procedures->LookupStream(names[size_t(code)], procedure) || !procedure) {
        add(kConfGlyphMissing);
        continue;
      }
      // The glyph's width is the first operand of its d0 or d1.
      // (What its bytes break of the syntax is judged where the content walk draws the glyph.)
      double drawn = kUnknownWidth;
      uint16_t syntaxFaults = 0;
      if (const TPSObjectList* operators = cache_.Parse(*procedure, syntaxFaults))
        for (const std::unique_ptr<TPSObjectWrapper>& item : operators->List()) {
          if (item->PostScriptType() == psCharWidthType3)
            drawn = static_cast<const TPSSetCharWidthType3&>(*item).WidthX();
          else if (item->PostScriptType() == psSetCacheDeviceType3)
            drawn = static_cast<const TPSSetGlypWidthType3&>(*item).Widthx();
          else
            continue;
          break;
        }
      const double stated = statedWidth(code, names[size_t(code)]);
      if (!std::isfinite(drawn) || !std::isfinite(m0) ||
          !WidthsAgree(stated * std::abs(m0) * 1000, drawn * std::abs(m0) * 1000))
        add(kConfGlyphWidth);
    }
    return findings;
  }

  loadProgram(descriptor, subtype);
  int32_t flags = 0;
  if (descriptor) descriptor->LookupInteger("Flags", flags);
  if (subtype == "TrueType" && HasFontProgram(font)) {
    if (!TrueTypeEncodingAllowed(font, flags)) add(kConfTrueTypeEncoding);
    if (program && program->Kind == TFontProgram::pkTrueType && (flags & kFontRuleSymbolic) &&
        program->Sfnt->CMap().Count() != 1)
      add(kConfSymbolicCmaps);
  }
  if (!program) return findings;

  const bool symbolic = flags & kFontRuleSymbolic;
  const std::array<std::string, 256> names =
      program->Kind == TFontProgram::pkTrueType
          ? EncodingNames(font, {}, symbolic ? nullptr : "StandardEncoding")
          : EncodingNames(font, program->BuiltIn, nullptr);
  for (int32_t code = 0; code < 256; ++code) {
    if (!shown.Codes.test(size_t(code))) continue;
    const std::string& name = names[size_t(code)];
    TGlyphOfCode glyph;
    if (program->Kind == TFontProgram::pkTrueType) {
      glyph = TrueTypeGlyph(*program, symbolic, code, name);
    } else if (const auto found = program->Names.find(name);
               !NamesNoGlyph(name) && found != program->Names.end()) {
      glyph = {true, found->second};
    }
    if (!glyph.Present)
      add(kConfGlyphMissing);
    else if (!WidthsAgree(statedWidth(code, name), glyph.Width))
      add(kConfGlyphWidth);
  }
  // A Type 1 subset's /CharSet names every glyph of its program.
  if ((subtype == "Type1" || subtype == "MMType1") && IsSubsetName(baseFont) && descriptor) {
    std::string listed;
    const bool hasList = descriptor->LookupByteString("CharSet", listed);
    const std::set<std::string, std::less<>> named = CharSetNames(listed);
    const bool complete =
        std::all_of(program->NameOrder.begin(), program->NameOrder.end(),
                    [&](const std::string& name) { return name == ".notdef" || named.contains(name); });
    if (!hasList || !complete) {
      std::string text;
      for (const std::string& name : program->NameOrder)
        if (name != ".notdef") text += "/" + name;
      add(kConfCharSet, [descriptor, text] {
        descriptor->AddByteString("CharSet", text);
        descriptor->SetModified(true);
        return true;
      });
    }
  }
  return findings;
}
