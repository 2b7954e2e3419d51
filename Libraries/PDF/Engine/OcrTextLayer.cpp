// The invisible text layer of an image page: the words the OCR handler found, in Helvetica with
// WinAnsiEncoding and text rendering mode 3 (neither filled nor stroked), so that a reader can search,
// select and copy them while only the picture is seen.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// 0 as "0", magnitudes below 0.00001 as that, others rounded to 8 significant digits and then to the
// given decimals, without trailing zeros.
std::string LayerNumber(double value, int decimals) {
  if (value == 0) return "0";
  if (std::abs(value) < 0.00001) return value < 0 ? "-0.00001" : "0.00001";
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 7);
  double rounded = value;
  std::from_chars(text, written.ptr, rounded);
  return FormatReal(rounded, decimals);
}

// A word as the bytes of a PDF literal string in WinAnsiEncoding; characters the encoding lacks
// become spaces.
std::string LayerString(std::string_view word) {
  std::string out;
  for (size_t at = 0; at < word.size();) {
    const char32_t ch = NextUtf8Char(word, at);
    uint8_t code = 32;
    // Control characters and the five bytes Windows-1252 leaves undefined have no glyph.
    if (ch < 32 || !CharToCodePage(ch, code) || code == 0x81 || code == 0x8D || code == 0x8F ||
        code == 0x90 || code == 0x9D)
      code = 32;
    if (code == '(' || code == ')' || code == '\\') out += '\\';
    out += char(code);
  }
  return out;
}

}  // namespace

void TSandrel::AddOcrTextLayer(TPdfObjPageAttributes& page, const std::vector<TMergerOcrChar>& words) {
  if (words.empty()) return;
  TPdfDictionary* resources = nullptr;
  TPdfStream* contents = nullptr;
  if (!page.LookupDictionary("Resources", resources) || !page.LookupStream("Contents", contents)) return;
  TPdfDictionary* fonts = nullptr;
  if (!resources->LookupDictionary("Font", fonts)) fonts = resources->AddDictionary("Font");
  std::string name;
  for (int i = 1;; ++i) {
    name = "F" + IntToStr(i);
    if (!fonts->Lookup(name)) break;
  }
  TPdfDictionary* font = fonts->AddDictionary(name);
  font->AddName("Type", "Font");
  font->AddName("Subtype", "Type1");
  font->AddName("BaseFont", "Helvetica");
  font->AddName("Encoding", "WinAnsiEncoding");
  fonts->SetModified(true);
  resources->SetModified(true);

  const TMergerOcrChar& first = words.front();
  std::string layer = "q\nBT\n1 0 0 1 " + LayerNumber(first.Position.X, 3) + " " +
                      LayerNumber(first.Position.Y, 3) + " Tm\n0 0 0 rg\n3 Tr\n/" + name + " " +
                      LayerNumber(first.FontSize, 1) + " Tf\n";
  float x = first.Position.X, y = first.Position.Y, size = first.FontSize;
  for (size_t i = 0; i < words.size(); ++i) {
    layer += "(" + LayerString(words[i].Text) + ") Tj\n";
    if (i + 1 == words.size()) break;
    const TMergerOcrChar& next = words[i + 1];
    const float dx = next.Position.X - x;
    const float dy = next.Position.Y - y;
    layer += LayerNumber(dx, 3) + " " + LayerNumber(dy, 3) + " Td\n";
    x = next.Position.X;
    y = next.Position.Y;
    if (std::abs(next.FontSize - size) > 0.5f)
      layer += "/" + name + " " + LayerNumber(next.FontSize, 1) + " Tf\n";
    size = next.FontSize;
  }
  layer += "ET\nQ\n";

  TMemoryStream& content = contents->DecodedStream();
  content.Seek(0, TSeekOrigin::End);
  content.WriteBuffer(layer.data(), int64_t(layer.size()));
  contents->EncodeStream();
  contents->SetModified(true);
  page.ClearContent();
}
