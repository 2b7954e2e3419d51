// libFuzzer entry point for the sfnt font reader.
//
// The input is read as a font (and as the second member of a collection), then every glyph and
// cmap query runs, the font is written back, subset and validated, and the written font is read
// again. Nothing may crash, hang or read out of bounds; raising the library's own errors is fine.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Libraries/Font/TTFsfnt.h"

namespace {

void Exercise(TTrueTypeSfntWrapper& font) {
  const TttGlyf& glyf = font.Glyph();
  for (int32_t i = 0; i < glyf.GlyphCount && i < 2000; ++i) {
    TttGlyphMetric metric;
    glyf.GetGlyphMetrics(i, metric);
    glyf.IsSpace(i);
    glyf.EqualContours(i, glyf, (i + 1) % glyf.GlyphCount);
    glyf.SimilarContours(i, glyf, i);
    glyf.CompareGlyphsBinary(i, glyf, i);
  }
  TFontRect box;
  glyf.GetMaxBBox(box);
  for (int32_t i = 0; i < font.CMap().Count(); ++i) {
    const TCustomCMapItem& item = font.CMap().GetItem(i);
    TGlyphToCmapCodesMapping mapping;
    item.ExportMapping(mapping, 0, 300);
    int32_t first = 0, last = 0;
    item.CalcFirstAndLastChar(first, last);
    for (int32_t code : {0, 32, 65, 0xF041, 0x4E2D, 0x1F600})
      LookupGlyphIndex(&item, code, false, true);
  }
  TMemoryStream written;
  font.SaveToStream(written);
  TTrueTypeSfntWrapper again;
  written.SetPosition(0);
  again.LoadFromStream(written);
}

void Run(std::string_view bytes, uint32_t index, int pass) {
  try {
    TMemoryStream stream(bytes);
    TTrueTypeSfntWrapper font;
    font.FontIndex = index;
    font.CMap().IgnoreErrors = pass == 1;
    font.LoadFromStream(stream);
    Exercise(font);
    TTrueTypeSubsetFontData subset;
    for (uint32_t code : {0x20u, 0x41u, 0xC5u, 0x1FAu, 0x4E2Du})
      subset.AddUnicode(code);
    if (pass == 0) font.CreateSubset(subset);
    font.ValidateTables({});
    TMemoryStream written;
    font.SaveToStream(written);
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Run(bytes, 0, 0);
  Run(bytes, 1, 1);
  TMemoryStream stream(bytes);
  IsSfntFontStream(stream);
  return 0;
}
