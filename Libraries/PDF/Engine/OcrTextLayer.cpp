#include "Libraries/PDF/Engine/OcrTextLayer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Objects/KV_Utils.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Code-page characters that WinAnsiEncoding names differently or not at all: the controls, and the
// no-break space and soft hyphen, whose own glyph names the encoding does not list.
bool HasWinAnsiGlyph(char32_t ch) {
  if (ch < 0x20 || ch == 0x7F) return false;
  if (ch == 0xA0 || ch == 0xAD) return false;
  return true;
}

// The WinAnsiEncoding code of a character; false when the encoding has none.
bool WinAnsiCode(char32_t ch, uint8_t& code) {
  return ch <= 0xFFFF && HasWinAnsiGlyph(ch) && CharToCodePage(ch, code) && code != 0x81 && code != 0x8D &&
         code != 0x8F && code != 0x90 && code != 0x9D;
}

// The glyph indices of the text's characters as two-byte codes in hexadecimal; a character the face
// lacks becomes its space.
std::string GlyphHexString(const std::string& text, const TOcrUnicodeFont& font) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto space = font.Glyphs.find(U' ');
  std::string out = "<";
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t ch = NextUtf8Char(text, pos);
    auto found = font.Glyphs.find(ch);
    if (found == font.Glyphs.end()) found = space;
    const uint16_t glyph = found == font.Glyphs.end() ? 0 : found->second;
    for (const int shift : {12, 8, 4, 0})
      out += kDigits[(glyph >> shift) & 0xF];
  }
  return out + ">";
}

// The advance of WinAnsi codes in Helvetica, in thousandths of the font size.
double HelveticaWidth(const std::string& codes) {
  static const TPdfBuiltInFont* const helvetica = GlobalBuiltInFonts().BuiltInFontByName("Helvetica");
  double width = 0;
  for (const char c : codes) {
    const char* name = WinAnsiEncodingTable[uint8_t(c)];
    width += helvetica->GetCharWidth(name ? name : "space");
  }
  return width;
}

// The advance of a text in the Unicode font, in thousandths of the font size.
double UnicodeFontWidth(const std::string& text, const TOcrUnicodeFont& font) {
  double width = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    auto glyph = font.Glyphs.find(NextUtf8Char(text, pos));
    if (glyph == font.Glyphs.end()) glyph = font.Glyphs.find(U' ');
    if (glyph == font.Glyphs.end()) continue;
    if (const auto width1 = font.Widths.find(glyph->second); width1 != font.Widths.end())
      width += width1->second;
  }
  return width;
}

// The value of a number as the layer wrote it.
double WrittenValue(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Whether the next word goes on along the same baseline (the records of one line share it exactly).
bool ContinuesLine(const TMergerOcrChar& word, const TMergerOcrChar& next) {
  return std::abs(next.Position.Y - word.Position.Y) <= 0.01f;
}

std::string FreeFontName(TPdfDictionary& fonts) {
  for (int i = 1;; ++i) {
    std::string name = "F" + std::to_string(i);
    if (!fonts.ContainsKey(name)) return name;
  }
}

}  // namespace

std::string FormatOcrNumber(double value, int decimals) {
  if (value == 0) return "0";
  if (std::abs(value) < 0.00001) return value < 0 ? "-0.00001" : "0.00001";
  char buffer[64];
  // Round to 8 significant digits first, then write fixed-point.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 7);
  double rounded = value;
  std::from_chars(buffer, end, rounded);
  char fixed[400];
  auto [fend, fec] = std::to_chars(fixed, fixed + sizeof fixed, rounded, std::chars_format::fixed, decimals);
  std::string text(fixed, fend);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0')
      text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

std::string UnicodeToWinAnsi(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t ch = NextUtf8Char(text, pos);
    uint8_t code = 32;
    // One code per UTF-16 unit: a character beyond the basic plane gives two spaces.
    if (ch > 0xFFFF) {
      out += "  ";
      continue;
    }
    if (!WinAnsiCode(ch, code)) code = 32;
    out += char(code);
  }
  return out;
}

bool NeedsUnicodeFont(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t ch = NextUtf8Char(text, pos);
    uint8_t code = 0;
    if (ch > 0x20 && ch != 0x7F && ch != 0xA0 && ch != 0xAD && !WinAnsiCode(ch, code)) return true;
  }
  return false;
}

std::string OcrTextLayerContent(const std::vector<TMergerOcrChar>& words, const std::string& fontName,
                                const TOcrUnicodeFont* unicodeFont) {
  if (words.empty()) return {};
  const auto pos = [](double v) { return FormatOcrNumber(v, 3); };
  const auto size = [](double v) { return FormatOcrNumber(v, 1); };
  std::string out = "q\nBT\n";
  const TMergerOcrChar& first = words.front();
  out += "1 0 0 1 " + pos(first.Position.X) + " " + pos(first.Position.Y) + " Tm\n";
  out += "0 0 0 rg\n3 Tr\n";
  out += "/" + fontName + " " + size(first.FontSize) + " Tf\n";
  float px = first.Position.X, py = first.Position.Y, current = first.FontSize;
  // The size of the last Tf written (the one in force) and the horizontal scaling in force, percent.
  double written = WrittenValue(size(first.FontSize)), scaling = 100;
  for (size_t i = 0; i < words.size(); ++i) {
    const TMergerOcrChar& word = words[i];
    const bool unicode = unicodeFont && NeedsUnicodeFont(word.Text);
    const std::string codes = unicode ? std::string() : UnicodeToWinAnsi(word.Text);
    // A word with a known width is stretched to it; the space after it (when the line goes on) makes
    // the words of a line one phrase for the reader's search and copy.
    double wanted = 100;
    const double natural =
        unicode ? UnicodeFontWidth(word.Text, *unicodeFont) * WrittenValue(size(current)) / 1000
                : HelveticaWidth(codes) * written / 1000;
    if (word.Width > 0 && natural > 0) wanted = std::clamp(100 * word.Width / natural, 1.0, 1000.0);
    if (std::abs(wanted - scaling) >= 0.005) {
      out += FormatOcrNumber(wanted, 2) + " Tz\n";
      scaling = wanted;
    }
    const bool lineGoesOn = i + 1 < words.size() && ContinuesLine(word, words[i + 1]);
    const std::string space = word.Width > 0 && lineGoesOn ? " " : "";
    if (unicode) {
      // The word in the Unicode font at the current size, then back to the layer's font.
      out += "/" + unicodeFont->Name + " " + size(current) + " Tf\n";
      out += GlyphHexString(word.Text + space, *unicodeFont) + " Tj\n";
      out += "/" + fontName + " " + size(current) + " Tf\n";
      written = WrittenValue(size(current));
    } else {
      out += "(" + EscapePdfLiteral(codes + space, false) + ") Tj\n";
    }
    if (i + 1 == words.size()) break;
    const TMergerOcrChar& next = words[i + 1];
    const float dx = next.Position.X - px, dy = next.Position.Y - py;
    out += pos(dx) + " " + pos(dy) + " Td\n";
    px = next.Position.X;
    py = next.Position.Y;
    if (std::abs(next.FontSize - current) > 0.5f) {
      out += "/" + fontName + " " + size(next.FontSize) + " Tf\n";
      written = WrittenValue(size(next.FontSize));
    }
    current = next.FontSize;
  }
  out += "ET\nQ\n";
  return out;
}

namespace {

// The matrix that maps the coordinates of the page as it is shown (turned by its /Rotate, origin at its
// lower left corner) to those of its media box, as the operands of "cm"; empty for a page shown as it
// stands.
std::string ShownPageMatrix(const TPdfObjPageAttributes& page) {
  const TBounds box = page.MediaBox();
  const double x0 = box.Left, y0 = box.Top, x1 = box.Right(), y1 = box.Bottom();
  double m[6] = {};
  switch (page.Rotate()) {
    case 90:  // shown turned clockwise: its left edge on top
      m[1] = 1, m[2] = -1, m[4] = x1, m[5] = y0;
      break;
    case 180:
      m[0] = -1, m[3] = -1, m[4] = x1, m[5] = y1;
      break;
    case 270:
      m[1] = -1, m[2] = 1, m[4] = x0, m[5] = y1;
      break;
    default:
      if (x0 == 0 && y0 == 0) return {};
      m[0] = 1, m[3] = 1, m[4] = x0, m[5] = y0;
      break;
  }
  std::string text;
  for (const double value : m)
    text += (text.empty() ? "" : " ") + FormatOcrNumber(value, 3);
  return text;
}

}  // namespace

void AddOcrTextLayer(TPdfObjPageAttributes& page, const std::vector<TMergerOcrChar>& words) {
  if (words.empty()) return;
  // The page's own dictionaries are changed, so that the layer is there however the page is written
  // (a streamed join writes it as soon as it is done).
  TPdfDictionary* resources = nullptr;
  if (!page.LookupDictionary("Resources", resources)) resources = page.AddDictionary("Resources");
  TPdfDictionary* fonts = nullptr;
  if (!resources->LookupDictionary("Font", fonts)) fonts = resources->AddDictionary("Font");
  const std::string name = FreeFontName(*fonts);
  TPdfDictionary* font = fonts->AddDictionary(name);
  font->AddName("Type", "Font");
  font->AddName("Subtype", "Type1");
  font->AddName("BaseFont", "Helvetica");
  font->AddName("Encoding", "WinAnsiEncoding");
  // The words outside WinAnsiEncoding: a subset of an installed face that has their characters.
  TOcrUnicodeFont unicodeFont;
  bool haveUnicodeFont = false;
  std::u32string characters = U" ";
  for (const TMergerOcrChar& word : words)
    if (NeedsUnicodeFont(word.Text))
      for (size_t pos = 0; pos < word.Text.size();)
        characters += NextUtf8Char(word.Text, pos);
  if (characters.size() > 1 && page.PdfObjectManager()) {
    TType0FontSubset subset;
    const std::shared_ptr<IFontManager> service =
        page.PdfFontManager() ? page.PdfFontManager() : CreateFontManager();
    if (service->CreateType0TrueTypeSubset(*page.PdfObjectManager(), kOcrUnicodeFace, characters, subset)) {
      unicodeFont.Name = FreeFontName(*fonts);
      unicodeFont.Glyphs = std::move(subset.Glyphs);
      unicodeFont.Widths = std::move(subset.Widths);
      fonts->Add(unicodeFont.Name, std::move(subset.FontRef));
      haveUnicodeFont = true;
    }
  }
  fonts->SetModified(true);
  TPdfArray* procSet = nullptr;
  if (resources->LookupArray("ProcSet", procSet) && procSet->IndexOf("Text") < 0) procSet->AddName("Text");
  resources->SetModified(true);
  std::string layer = OcrTextLayerContent(words, name, haveUnicodeFont ? &unicodeFont : nullptr);
  // The words stand where they are seen: on a page turned by its /Rotate, the layer turns with it.
  if (const std::string turn = ShownPageMatrix(page); !turn.empty())
    layer = "q\n" + turn + " cm\n" + layer + "Q\n";
  TPdfStream* contents = nullptr;
  if (page.LookupStream("Contents", contents)) {
    TMemoryStream& content = contents->DecodedStream();
    content.Seek(0, TSeekOrigin::End);
    content.WriteBuffer(layer.data(), int64_t(layer.size()));
    contents->EncodeStream();
    contents->SetModified(true);
    page.ClearContent();
  } else {
    page.Content()->AppendContent(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(layer.data()), layer.size()));
  }
}

void TSandrel::AddOcrTextLayer(TPdfObjPageAttributes& page, const std::vector<TMergerOcrChar>& words) {
  ::AddOcrTextLayer(page, words);
}
