// Reading Tesseract's hOCR: the line and area classes of today's engine, word markup, and structures
// that are refused whole.
#include <gtest/gtest.h>

#include "Export/OCR/ImageOcrTesseract3.h"
#include "Libraries/Tesseract/TesseractOcrIntf.h"

namespace {

// The helpers build hOCR from the inside out: Word goes into Line, Line into Area, Area into Page,
// and the finished string goes to ParseHocr. They return plain strings, so a test can join several
// lines or put hand-written markup in their place. Apart from a word's left edge the boxes are
// fixed, and the numbers the tests expect are worked out from them.
std::string Page(const std::string& areas) {
  return "  <div class='ocr_page' id='page_1' title='image \"\"; bbox 0 0 600 200; ppageno 0'>\n" + areas +
         "  </div>\n";
}

std::string Area(const std::string& lines) {
  return "   <div class='ocr_carea' id='block_1_1' title=\"bbox 10 10 500 100\">\n    <p class='ocr_par' "
         "id='par_1_1' lang='eng' title=\"bbox 10 10 500 100\">\n" +
         lines + "    </p>\n   </div>\n";
}

// The baseline is given relative to the box's lower edge, so "0 -5" under a box ending at 40 is a
// level baseline at 35. The class is a parameter because the parser accepts several kinds of line
// and refuses an unknown one.
std::string Line(const std::string& cls, const std::string& words) {
  return "     <span class='" + cls + "' id='line_1' title=\"bbox 10 10 500 40; baseline 0 -5; x_size 30\">" +
         words + "</span>\n";
}

// A word is 40 pixels wide: left 60 gives the box 60 12 100 38. The blank after the closing tag
// separates words and must not show up in their text.
std::string Word(const std::string& text, int left) {
  return "<span class='ocrx_word' id='w' title='bbox " + std::to_string(left) + " 12 " +
         std::to_string(left + 40) + " 38; x_wconf 96'>" + text + "</span> ";
}

TEST(HocrTest, EveryKindOfTextLineIsReadAndPicturesArePassedOver) {
  const std::string hocr = Page(
      Area(Line("ocr_header", Word("Title", 10)) + Line("ocr_line", Word("body", 10) + Word("A&amp;B", 60)) +
           Line("ocr_caption", Word("<strong>Fig</strong>", 10)) +
           Line("ocr_textfloat", Word("<em>x</em>", 10))) +
      "   <div class='ocr_photo' id='block_1_2' title=\"bbox 0 100 600 200\"></div>\n"
      "   <div class='ocr_separator' id='block_1_3' title=\"bbox 0 99 600 100\"></div>\n");
  std::vector<TTesseract3WordData> words;
  std::string error;
  ASSERT_TRUE(ParseHocr(hocr, words, error)) << error;
  std::vector<std::string> texts;
  for (const auto& w : words)
    texts.push_back(w.OcrWord);
  // The entity is decoded, the strong and em wrappers are dropped, and the words keep the
  // document's order across the four line classes.
  EXPECT_EQ(texts, (std::vector<std::string>{"Title", "body", "A&B", "Fig", "x"}));
  EXPECT_EQ(words[2].BBox, (TRect{60, 12, 100, 38}));
}

TEST(HocrTest, LinesCarryTheirBaselineAndSize) {
  const std::string hocr = Page(
      Area(Line("ocr_line", Word("one", 10) + Word("two", 60)) +
           "<span class='ocr_line' title=\"bbox 10 50 300 90; baseline 0.02 -7.5; x_size 31.5\">" +
           Word("three", 10) + "</span>" +
           // Attributes that cannot be read are left out; the words stay.
           "<span class='ocr_line' title=\"bbox 10 100 300 140; baseline x -7; x_size -3\">" +
           Word("four", 10) + "</span>" + "<span class='ocr_line' title=\"bbox 1e300 2 3 4; x_size nan\">" +
           Word("five", 10) + "</span>" + "<span class='ocr_line' title=\"bbox 1 2 3\"></span>"));
  std::vector<TTesseract3WordData> words;
  std::vector<TTesseract3LineData> lines;
  std::string error;
  ASSERT_TRUE(ParseHocr(hocr, words, lines, error)) << error;
  ASSERT_EQ(words.size(), 5u);
  ASSERT_EQ(lines.size(), 4u);  // the line without words is not kept
  // Line is a zero-based index into lines, so both words of the first line carry 0.
  EXPECT_EQ(words[0].Line, 0);
  EXPECT_EQ(words[1].Line, 0);
  EXPECT_EQ(words[2].Line, 1);
  EXPECT_EQ(words[3].Line, 2);
  EXPECT_EQ(lines[0].BBox, (TRect{10, 10, 500, 40}));
  EXPECT_DOUBLE_EQ(lines[0].BaselineAt(10), 35);
  EXPECT_DOUBLE_EQ(lines[0].Size, 30);
  // The slope counts from the box's left edge: 90 - 7.5 + 0.02 * (110 - 10) = 84.5.
  EXPECT_DOUBLE_EQ(lines[1].BaselineAt(110), 90 - 7.5 + 2);
  EXPECT_DOUBLE_EQ(lines[1].Size, 31.5);
  EXPECT_FALSE(lines[2].HasBaseline);
  EXPECT_DOUBLE_EQ(lines[2].BaselineAt(50), 140);  // the box's bottom
  // A negative size is dropped like the nan of the next line; 0 stands for no usable size.
  EXPECT_EQ(lines[2].Size, 0);
  EXPECT_EQ(lines[3].BBox, TRect{});  // a box no picture has
  EXPECT_EQ(lines[3].Size, 0);
}

TEST(HocrTest, DamagedStructuresFailWhole) {
  // A line's unreadable attributes are merely left out, but a word must have a readable box:
  // without one the whole parse fails.
  const struct {
    const char* name;
    std::string hocr;
  } cases[] = {
      {"two text children", Page(Area(Line("ocr_line", Word("a<span>b</span>c", 10))))},
      {"box that is no number",
       Page(Area(Line("ocr_line", "<span class='ocrx_word' title='bbox 1 2 x 4'>a</span>")))},
      {"title without a box",
       Page(Area(Line("ocr_line", "<span class='ocrx_word' title='x_wconf 3'>a</span>")))},
      {"unknown line class", Page(Area(Line("ocr_bogus", Word("a", 1))))},
      {"top level that is no page", "<div class='ocr_carea'></div>"},
      {"not XML", "<div class='ocr_page'><p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TTesseract3WordData> words;
    std::string error;
    EXPECT_FALSE(ParseHocr(c.hocr, words, error));
    EXPECT_TRUE(words.empty());
    EXPECT_FALSE(error.empty());
  }
}

TEST(OcrBindingTest, PackedPicturesAndActiveState) {
  TBitmap32 bitmap(3, 2);
  bitmap.Clear(clBlack32);
  bitmap.SetPixel(0, 0, clWhite32);
  bitmap.SetPixel(2, 0, clWhite32);
  bitmap.SetPixel(1, 1, clWhite32);
  // One bit a pixel, white set, the leftmost pixel in the highest bit. Rows start on a new byte:
  // white-black-white is 101, padded to 0xA0, and 010 is padded to 0x40.
  EXPECT_EQ(TOcr::MonochromeData(bitmap), (std::vector<uint8_t>{0xA0, 0x40}));
  // One byte a pixel with no padding between rows, so 3 x 2 pixels give six bytes.
  EXPECT_EQ(TOcr::GrayData(bitmap), (std::vector<uint8_t>{255, 0, 255, 0, 255, 0}));

  TOcr ocr;
  EXPECT_THROW(ocr.Utf8Text(), EOcrError);
  ocr.SetDataPath("/nonexistent-folder");
  EXPECT_THROW(ocr.SetActive(true), EOcrError);
  // A failed activation must leave the object as it was before: inactive, without an engine
  // handle, and still refusing to give text.
  EXPECT_FALSE(ocr.Active());
  EXPECT_EQ(ocr.Handle(), nullptr);
  EXPECT_THROW(ocr.UnlvText(), EOcrError);
  EXPECT_FALSE(TOcr::Version().empty());
  EXPECT_NE(TOcr::LeptonicaVersion().find("leptonica"), std::string::npos) << TOcr::LeptonicaVersion();
  // The image libraries the picture library was built with (libpng is one of Debian's).
  EXPECT_NE(TOcr::ImagelibVersions().find("libpng"), std::string::npos) << TOcr::ImagelibVersions();
}

}  // namespace
