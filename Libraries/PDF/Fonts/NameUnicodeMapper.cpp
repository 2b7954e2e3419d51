/*
 * Translates between glyph names and Unicode values and spells out ligatures. The constructor
 * inverts GlyphNameList into unicodeMap_, which GetGlyphName then indexes directly, while
 * GetUnicode searches the list itself by name. TranslateLigature builds on GetUnicode, once per
 * name part and once more for the joined letters. The maps do not change after construction, so
 * one instance can be shared.
 */
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

struct TLigatureRow {
  int32_t Unicode;
  const char16_t* Letters;
};

constexpr TLigatureRow kLigatures[] = {
    {0x0132, u"IJ"},  {0x0133, u"ij"},      {0x0152, u"OE"}, {0x0153, u"oe"},
    {0xFB00, u"ff"},  {0xFB01, u"fi"},      {0xFB02, u"fl"}, {0xFB03, u"ffi"},
    {0xFB04, u"ffl"}, {0xFB05, u"\u017Ft"}, {0xFB06, u"st"},
};

// Four hexadecimal digits, either case; -1 when they are not.
int32_t ParseHex4(std::string_view digits) {
  if (digits.size() != 4) return -1;
  // Checked before parsing because from_chars stops quietly at the first bad character: "12G4"
  // would otherwise yield 0x12.
  for (const char ch : digits)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return -1;
  int32_t value = 0;
  std::from_chars(digits.data(), digits.data() + 4, value, 16);
  return value;
}

}  // namespace

TNameUnicodeMapper::TNameUnicodeMapper() : unicodeMap_(0x10000, -1) {
  for (size_t row = 0; row < GlyphNameList.size(); ++row) {
    const int32_t value = GlyphNameList[row].Unicode;
    if (value < 0 || value >= 0x10000) continue;
    // U+0020 keeps "space"; "spacehackarabic" sorts after it.
    if (value == 0x20 && std::string_view(GlyphNameList[row].Name) != "space") continue;
    // A later row overwrites an earlier one, so among names that share a value the last in the
    // list wins.
    unicodeMap_[size_t(value)] = int16_t(row);
  }
}

int32_t TNameUnicodeMapper::GetUnicode(std::string_view name) const {
  // "u0041" gives 0x41 here; when the digits do not parse, control falls through, so a five-letter
  // name such as "uhorn" still reaches the list.
  if (name.size() == 5 && name[0] == 'u') {
    if (const int32_t value = ParseHex4(name.substr(1)); value >= 0) return value;
  }
  if (name.size() == 7 && name.starts_with("uni")) {
    if (const int32_t value = ParseHex4(name.substr(3)); value >= 0) return value;
  }
  std::string_view key = name;
  // Drops a suffix, so "a.sc" is looked up as "a"; a leading period is kept, or ".notdef" would be
  // cut to nothing.
  if (const size_t period = name.find('.'); period != std::string_view::npos && period > 0)
    key = name.substr(0, period);
  // The binary search needs GlyphNameList sorted by Name in byte order.
  const auto found =
      std::lower_bound(GlyphNameList.begin(), GlyphNameList.end(), key,
                       [](const TGlyphNameRow& row, std::string_view k) { return row.Name < k; });
  if (found != GlyphNameList.end() && found->Name == key) return found->Unicode;
  return -1;
}

std::string TNameUnicodeMapper::GetGlyphName(int32_t unicode) const {
  if (unicode < 0 || unicode >= 0x10000) return ".notdef";
  const int16_t row = unicodeMap_[size_t(unicode)];
  if (row < 0) return ".notdef";
  const std::string_view name = GlyphNameList[size_t(row)].Name;
  // "euro" sorts after "Euro" and so wins the slot in unicodeMap_; the capitalised spelling is put
  // back here.
  return name == "euro" ? "Euro" : std::string(name);
}

std::u16string TNameUnicodeMapper::TranslateLigature(std::string_view name) const {
  if (name.find('_') == std::string_view::npos) return {};
  std::u16string letters;
  size_t start = 0;
  while (true) {
    const size_t end = name.find('_', start);
    const int32_t value = GetUnicode(name.substr(start, end == std::string_view::npos ? end : end - start));
    if (value == -1) return {};
    letters.push_back(char16_t(value & 0xFFFF));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The joined letters may themselves name a ligature ("ffi" is U+FB03); only ASCII letters can.
  std::string joined;
  for (const char16_t unit : letters) {
    if (unit >= 0x80) return letters;
    joined.push_back(char(unit));
  }
  if (const int32_t value = GetUnicode(joined); value != -1) return std::u16string(1, char16_t(value));
  return letters;
}

std::u16string TNameUnicodeMapper::GetUnicodeLigature(int32_t unicode) {
  for (const TLigatureRow& row : kLigatures)
    if (row.Unicode == unicode) return row.Letters;
  return {};
}

const TNameUnicodeMapper& GlobalNameUnicodeMapper() {
  static const TNameUnicodeMapper mapper;
  return mapper;
}
