/*
 * Supplies lookups and byte-string helpers for the font code. The two charset accessors check an
 * index before use, and the character helpers work from fixed rules or from tables built at
 * compile time. Nothing here keeps state between calls: each function depends on its arguments,
 * the object it is called on or the stream it is given. Bad list and row indexes raise an
 * exception, while a character without a MacRoman counterpart is reported as -1.
 */
#include "Libraries/Font/FontUtils.h"

#include <array>

#include "Common/Exceptions.h"

int32_t TttCharsetEntry::GetCharcode(int32_t i) const {
  if (i < 0 || i >= NumCharcodes()) throw Exception("List index out of bounds (" + std::to_string(i) + ")");
  return charcodes_[size_t(i)];
}

TttCharsetEntry* TttCharset::GetCharsetEntry(int32_t index) const {
  // The empty list is tested before the index, so on an empty charset even a negative index gives
  // a null pointer rather than an exception. Callers must therefore check the result.
  if (entries_.empty()) return nullptr;
  if (index < 0 || index >= Count())
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  return entries_[size_t(index)].get();
}

std::string ReadByteString(TStream& stream, int32_t length) {
  if (length <= 0) return {};
  // The buffer is zero-filled at full length before the read, so a stream that ends early still
  // gives a string of exactly length characters.
  std::string text(size_t(length), '\0');
  stream.Read(text.data(), length);
  return text;
}

void WriteByteString(TStream& stream, const std::string& text) {
  if (!text.empty()) stream.WriteString(text);
}

// Tells whether a code may serve as a Unicode value in a rebuilt mapping. Controls, the no-break
// space at 0xA0 and the surrogates are refused in both modes. Code 0 passes, because the first
// range starts at 1.
bool IsUsableUnicode(int32_t code, bool restrictScripts) {
  auto in = [code](int32_t first, int32_t last) { return code >= first && code <= last; };
  if (in(1, 31) || in(0x7F, 0xA0) || in(0xD800, 0xDFFF)) return false;
  // The stricter mode also drops whole blocks, with inclusive bounds: 0x383 is refused and 0x384
  // accepted, 0x109F refused and 0x10A0 accepted.
  if (restrictScripts && (in(0x300, 0x383) || in(0x590, 0xFFF) || in(0x1000, 0x109F) || in(0x1100, 0x11FF) ||
                          in(0x1200, 0x139F) || code == 0x3000))
    return false;
  return true;
}

namespace {

// The element type is signed and wider than a byte because an entry must hold both codes up to 255
// and the -1 that marks a missing character.
constexpr std::array<int16_t, 256> BuildWinAnsiToMacRoman() {
  std::array<int16_t, 256> table{};
  for (auto& entry : table)
    entry = -1;
  for (int i = 32; i <= 126; ++i)
    table[size_t(i)] = int16_t(i);
  // These five codes have the same value in both encodings, outside the shared ASCII range.
  for (int i : {162, 163, 169, 177, 181})
    table[size_t(i)] = int16_t(i);
  // Each pair is the WinAnsi code, then the MacRoman code: {228, 138} makes entry 228 hold 138. A
  // code in no pair and in neither loop above, such as 128, keeps -1.
  constexpr int16_t pairs[][2] = {
      {130, 226}, {131, 196}, {132, 227}, {133, 201}, {134, 160}, {135, 224}, {136, 246}, {137, 228},
      {139, 220}, {140, 206}, {145, 212}, {146, 213}, {147, 210}, {148, 211}, {149, 165}, {150, 208},
      {151, 209}, {152, 247}, {153, 170}, {155, 221}, {156, 207}, {159, 217}, {161, 193}, {164, 219},
      {165, 180}, {167, 164}, {168, 172}, {170, 187}, {171, 199}, {172, 194}, {174, 168}, {175, 248},
      {176, 161}, {180, 171}, {182, 166}, {183, 225}, {184, 252}, {186, 188}, {187, 200}, {191, 192},
      {192, 203}, {193, 231}, {194, 229}, {195, 204}, {196, 128}, {197, 129}, {198, 174}, {199, 130},
      {200, 233}, {201, 131}, {202, 230}, {203, 232}, {204, 237}, {205, 234}, {206, 235}, {207, 236},
      {209, 132}, {210, 241}, {211, 238}, {212, 239}, {213, 205}, {214, 133}, {216, 175}, {217, 244},
      {218, 242}, {219, 243}, {220, 134}, {223, 167}, {224, 136}, {225, 135}, {226, 137}, {227, 139},
      {228, 138}, {229, 140}, {230, 190}, {231, 141}, {232, 143}, {233, 142}, {234, 144}, {235, 145},
      {236, 147}, {237, 146}, {238, 148}, {239, 149}, {241, 150}, {242, 152}, {243, 151}, {244, 153},
      {245, 155}, {246, 154}, {247, 214}, {248, 191}, {249, 157}, {250, 156}, {251, 158}, {252, 159},
      {255, 216}};
  for (const auto& pair : pairs)
    table[size_t(pair[0])] = pair[1];
  return table;
}

constexpr std::array<int16_t, 256> kWinAnsiToMacRoman = BuildWinAnsiToMacRoman();

// Rows follow the bit number, not the first code, so a search cannot bisect on First. Several rows
// may share a bit, as the four for bit 38 do, and some codes lie in no row.
constexpr TUnicodeRange kUnicodeRanges[kUnicodeRangeCount] = {
    {0x0000, 0x007F, 0},    {0x0080, 0x00FF, 1},    {0x0100, 0x017F, 2},    {0x0180, 0x024F, 3},
    {0x0250, 0x02AF, 4},    {0x02B0, 0x02FF, 5},    {0x0300, 0x036F, 6},    {0x0370, 0x03FF, 7},
    {0x0400, 0x04FF, 9},    {0x0500, 0x052F, 9},    {0x0530, 0x058F, 10},   {0x0590, 0x05FF, 11},
    {0x0600, 0x06FF, 13},   {0x0900, 0x097F, 15},   {0x0980, 0x09FF, 16},   {0x0A00, 0x0A7F, 17},
    {0x0A80, 0x0AFF, 18},   {0x0B00, 0x0B7F, 19},   {0x0B80, 0x0BFF, 20},   {0x0C00, 0x0C7F, 21},
    {0x0C80, 0x0CFF, 22},   {0x0D00, 0x0D7F, 23},   {0x0E00, 0x0E7F, 24},   {0x0E80, 0x0EFF, 25},
    {0x10A0, 0x10FF, 26},   {0x1100, 0x11FF, 28},   {0x1E00, 0x1EFF, 29},   {0x1F00, 0x1FFF, 30},
    {0x2000, 0x206F, 31},   {0x2070, 0x209F, 32},   {0x20A0, 0x20CF, 33},   {0x20D0, 0x20FF, 34},
    {0x2100, 0x214F, 35},   {0x2150, 0x218F, 36},   {0x2190, 0x21FF, 37},   {0x27F0, 0x27FF, 37},
    {0x2900, 0x297F, 37},   {0x2200, 0x22FF, 38},   {0x2A00, 0x2AFF, 38},   {0x27C0, 0x27EF, 38},
    {0x2980, 0x29FF, 38},   {0x2300, 0x23FF, 39},   {0x2400, 0x243F, 40},   {0x2440, 0x245F, 41},
    {0x2460, 0x24FF, 42},   {0x2500, 0x257F, 43},   {0x2580, 0x259F, 44},   {0x25A0, 0x25FF, 45},
    {0x2600, 0x26FF, 46},   {0x2700, 0x27BF, 47},   {0x3000, 0x303F, 48},   {0x3040, 0x309F, 49},
    {0x30A0, 0x30FF, 50},   {0x31F0, 0x31FF, 50},   {0x3100, 0x312F, 51},   {0x31A0, 0x31BF, 51},
    {0x3130, 0x318F, 52},   {0x3200, 0x32FF, 54},   {0x3300, 0x33FF, 55},   {0xAC00, 0xD7A3, 56},
    {0x4E00, 0x9FFF, 59},   {0x2E80, 0x2EFF, 59},   {0x2F00, 0x2FDF, 59},   {0x2FF0, 0x2FFF, 59},
    {0x3400, 0x4DB5, 59},   {0x20000, 0x2A6D6, 59}, {0x3190, 0x319F, 59},   {0xF900, 0xFAFF, 61},
    {0x2F800, 0x2FA1F, 61}, {0xFB00, 0xFB4F, 62},   {0xFB50, 0xFDFF, 63},   {0xFE20, 0xFE2F, 64},
    {0xFE30, 0xFE4F, 65},   {0xFE50, 0xFE6F, 66},   {0xFE70, 0xFEFF, 67},   {0xFF00, 0xFFEF, 68},
    {0xFFF0, 0xFFFF, 69},   {0x0F00, 0x0FBF, 70},   {0x0700, 0x074F, 71},   {0x0780, 0x07BF, 72},
    {0x0D80, 0x0DFF, 73},   {0x1000, 0x109F, 74},   {0x1200, 0x137F, 75},   {0x13A0, 0x13FF, 76},
    {0x1400, 0x167F, 77},   {0x1680, 0x169F, 78},   {0x16A0, 0x16FF, 79},   {0x1780, 0x17FF, 80},
    {0x1800, 0x18AF, 81},   {0x2800, 0x28FF, 82},   {0xA000, 0xA48F, 83},   {0xA490, 0xA4CF, 83},
    {0x1700, 0x171F, 84},   {0x1720, 0x173F, 84},   {0x1740, 0x175F, 84},   {0x1760, 0x177F, 84},
    {0x10300, 0x1032F, 85}, {0x10330, 0x1034F, 86}, {0x10400, 0x1044F, 87}, {0x1D000, 0x1D0FF, 88},
    {0x1D100, 0x1D1FF, 88}, {0x1D400, 0x1D7FF, 89}, {0xFE00, 0xFE0F, 91},   {0xE0000, 0xE007F, 92}};

}  // namespace

int32_t WinAnsiToMacRoman(int32_t code) {
  if (code < 0 || code > 255) return -1;
  return kWinAnsiToMacRoman[size_t(code)];
}

const TUnicodeRange& GetUnicodeRange(int32_t i) {
  if (i < 1 || i > kUnicodeRangeCount)
    throw Exception("Unicode range index out of bounds (" + std::to_string(i) + ")");
  // Row numbers start at 1: row 1 is array element 0 and row 104 is element 103.
  return kUnicodeRanges[i - 1];
}
