// The small containers and helpers the font programs pass around.
#include <gtest/gtest.h>

#include "Libraries/Font/CustomFont.h"
#include "Libraries/Font/FontData.h"
#include "Libraries/Font/FontOCR.h"
#include "Libraries/Font/FontUtils.h"

// A TIntArray built with a count starts zeroed, and an array without elements counts as all zero.
TEST(FontContainersTest, ArraysAndDescriptions) {
  TIntArray ints(4);
  EXPECT_EQ(ints.Items(), std::vector<int32_t>(4, 0));
  EXPECT_TRUE(TRealArray().AllZero());
  TStreamArray streams;
  streams.SetCount(3);
  streams.GetItem(0).WriteString("x");
  // Setting the count the array already has still replaces the contents: the byte written to
  // stream 0 is gone afterwards.
  streams.SetCount(3);
  EXPECT_EQ(streams.GetItem(0).GetSize(), 0);

  TFontData data;
  data.UPM = 1000;
  data.FontName = "A";
  data.AddCharcode(65, 3, 500);
  data.Clear();
  EXPECT_EQ(data.UPM, 0);
  EXPECT_EQ(data.FontName, "");
  // Clear resets the name and the units but leaves a count of one, so index 1 is already out of
  // range and throws.
  EXPECT_EQ(data.NumCharcodes(), 1);
  EXPECT_THROW(data.CharCodeGlyphIndexList().GetCharCode(1), Exception);

  TttCharset charset;
  EXPECT_EQ(charset.Count(), 0);
  EXPECT_EQ(charset.GetCharsetEntry(0), nullptr);

  TFontOcrDataList ocr;
  const auto& item = ocr.Add(7, 9, false);
  EXPECT_EQ(item.CharacterOcrData.OcrCode1, -1);
  EXPECT_EQ(item.CID(), 9);
  EXPECT_THROW(ocr.GetItem(1), std::out_of_range);
}

TEST(FontContainersTest, ByteStringsAndUsableUnicode) {
  // The length is given because a string_view made from the bare literal would stop before the
  // trailing NUL.
  TMemoryStream stream(std::string_view("A\xE9\0", 3));
  const std::string text = ReadByteString(stream, 3);
  ASSERT_EQ(text.size(), 3u);
  // The cast matters where char is signed: 0xE9 would otherwise compare as -23.
  EXPECT_EQ(uint8_t(text[1]), 0xE9);
  EXPECT_EQ(text[2], '\0');
  TMemoryStream out;
  WriteByteString(out, text);
  EXPECT_EQ(out.GetSize(), 3);

  struct TCase {
    int32_t code;
    bool restrict;
    bool usable;
  };
  // 0x600 appears twice because the restriction alone decides it: refused with it, usable without
  // it.
  for (const TCase& c : {TCase{0xA0, false, false}, TCase{0xA1, false, true}, TCase{0, false, true},
                         TCase{0xD800, false, false}, TCase{0x400, true, true}, TCase{0x600, true, false},
                         TCase{0x3000, true, false}, TCase{0x600, false, true}})
    EXPECT_EQ(IsUsableUnicode(c.code, c.restrict), c.usable) << c.code;
  EXPECT_EQ(WinAnsiToMacRoman(0x80), -1);
  // Code 196 is A with diaeresis, which Mac Roman keeps at 128; ASCII codes such as 65 stay put,
  // and -1 reports no counterpart.
  EXPECT_EQ(WinAnsiToMacRoman(196), 128);
  EXPECT_EQ(WinAnsiToMacRoman(65), 65);
}

namespace {

class TWritingFont : public TCustomFont {
 protected:
  // Three bytes are shorter than the old content, so a save that merely overwrote from the start
  // would leave a visible tail.
  void DoSaveToStream(TStream& stream) override { stream.WriteString("new"); }
};

}  // namespace

TEST(FontContainersTest, SavingAFontReplacesTheStreamsContent) {
  TMemoryStream stream(std::string_view("old content"));
  TWritingFont font;
  font.SaveToStream(stream);
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), "new");
}
