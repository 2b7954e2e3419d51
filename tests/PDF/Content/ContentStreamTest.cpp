// The content object: clean and damaged decoding, change tracking, lazy parsing; image XObjects.
#include <gtest/gtest.h>

#include "Libraries/PDF/Content/PdfImageData.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Filters/StreamUtils.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// A raw Flate stream of the text, cut to keep bytes when keep >= 0.
std::unique_ptr<TPdfStream> FlateStream(const std::string& text, int64_t keep = -1) {
  std::vector<uint8_t> packed = FlateEncode(Bytes(text));
  if (keep >= 0) packed.resize(size_t(keep));
  auto stream = std::make_unique<TPdfStream>();
  stream->Dictionary()->AddName("Filter", "FlateDecode");
  stream->PdfStream().WriteBuffer(packed);
  return stream;
}

std::string Varied() {
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += std::to_string(i * 7919 % 10007) + " " + std::to_string(i) + " l ";
  return text;
}

TEST(ContentStream, CleanContentIsParsedOnDemandAndTracksChanges) {
  TPdfObjContentStream content(nullptr, nullptr);
  content.Assign(*FlateStream("q 1 0 0 1 5 5 cm Q"), false);
  EXPECT_FALSE(content.IsDecoded());  // nothing decoded until asked
  EXPECT_EQ(content.PostScriptList().Count(), 3);
  EXPECT_TRUE(content.DecodedCleanly());
  EXPECT_FALSE(content.ContentChanged());
  content.AppendContent(Bytes(" n"));
  EXPECT_TRUE(content.ContentChanged());
  EXPECT_EQ(content.PostScriptList().Count(), 4);
  content.ClearContent();
  EXPECT_EQ(content.DecodedData().GetSize(), 0);

  // Cleared before it was ever decoded: empty from then on, and written so.
  TPdfObjContentStream untouched(nullptr, nullptr);
  untouched.Assign(*FlateStream("q 1 0 0 1 5 5 cm Q"), false);
  untouched.ClearContent();
  EXPECT_EQ(untouched.PostScriptList().Count(), 0);
  EXPECT_FALSE(untouched.PostScriptList().HasError());
  EXPECT_TRUE(untouched.ContentChanged());
  EXPECT_EQ(untouched.Content().GetSize(), 0);
}

TEST(ContentStream, DamageIsRecognised) {
  const std::string text = Varied();
  struct TCase {
    const char* Name;
    std::unique_ptr<TPdfStream> Stream;
    bool Clean;
  };
  TCase cases[] = {
      {"whole", FlateStream(text), true},
      {"cut short", FlateStream(text, 200), false},
      {"empty", FlateStream("", 0), true},
  };
  for (TCase& test : cases) {
    TPdfObjContentStream content(nullptr, nullptr);
    content.Assign(*test.Stream, false);
    EXPECT_EQ(content.DecodedCleanly(), test.Clean) << test.Name;
  }
  // A second Flate stage after ASCIIHex is checked too.
  std::vector<uint8_t> packed = FlateEncode(Bytes(text));
  packed.resize(packed.size() / 2);
  auto twoStages = std::make_unique<TPdfStream>();
  twoStages->Dictionary()->Add("Filter", std::make_unique<TPdfArray>());
  TPdfArray* filters = nullptr;
  twoStages->Dictionary()->LookupArray("Filter", filters);
  filters->AddName("ASCIIHexDecode");
  filters->AddName("FlateDecode");
  twoStages->PdfStream().WriteBuffer(ASCIIHexEncode(packed));
  TPdfObjContentStream content(nullptr, nullptr);
  content.Assign(*twoStages, false);
  EXPECT_FALSE(content.DecodedCleanly());
}

// Content that does not parse completely is never rewritten from the part that was read: its
// decoded bytes stay as they are, and its text is the stream as loaded.
TEST(ContentStream, ContentThatCannotBeParsedIsKeptByteForByte) {
  std::string tooDeep = "0 0 m ";  // nesting beyond the limit
  for (int32_t i = 0; i <= kMaxContentNesting; ++i)
    tooDeep += "q ";
  const std::string cases[] = {
      "q 1 0 0 1 5 5 cm 7 Q",                            // an operand no operator takes
      "BT (never closed Tj ET",                          // the string runs to the end
      "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02",          // an inline image without its end
      "/T BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI /P DP",  // an operand left before an inline image
      std::string("BI /W 1 /H 1 /BPC \x01\0/CS /G ID \x01 EI Q", 36),  // a value of control bytes only
      // an inline image whose end is found only by the spaces after it, which a rewrite drops
      "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI      \n/Im1 Do\n",
      "1 q/x gs BT ET",  // valid, but the operands "BT" discards decide how "q/x" splits
      "0 0 m " + std::string(70000, '1') + " w",  // a number too long to read raises
      tooDeep,
  };
  for (const std::string& text : cases) {
    TPdfObjContentStream content(nullptr, nullptr);
    content.SetContent(Bytes(text));
    const std::string before = content.AsString();
    try {
      content.PostScriptList();
    } catch (const Exception&) {
      EXPECT_FALSE(content.IsParsed());
    }
    EXPECT_FALSE(content.WriteBackContent()) << text.substr(0, 24);
    EXPECT_EQ(content.Content().Bytes(), Bytes(text)) << text.substr(0, 24);
    EXPECT_EQ(content.AsString(), before) << text.substr(0, 24);
  }
  // The same content made whole is rewritten.
  TPdfObjContentStream whole(nullptr, nullptr);
  whole.SetContent(Bytes("q 1 0 0 1 5 5 cm  Q"));
  whole.PostScriptList();
  EXPECT_TRUE(whole.WriteBackContent());
  EXPECT_EQ(whole.Content().Bytes(), Bytes("q\n1 0 0 1 5 5 cm\nQ\n"));
}

TEST(ContentStream, ImageXObjectTakesTheImage) {
  TPdfImageData image;
  image.SetWidth(3);
  image.SetHeight(2);
  image.SetBitsPerComponent(8);
  image.SetColorSpace("DeviceGray");
  image.ImageData().WriteString("jpeg");
  TPdfImageData copy;
  copy.Assign(image);
  EXPECT_FALSE(copy.IsEmpty());
  EXPECT_FALSE(copy.HasAlpha());
  TPdfObjXObjectDictionary xobject;
  xobject.Dictionary()->AddName("Stale", "Entry");
  xobject.AssignImage(copy);
  EXPECT_FALSE(xobject.Dictionary()->ContainsKey("Stale"));
  int32_t value = 0;
  EXPECT_TRUE(xobject.Dictionary()->LookupInteger("Width", value) && value == 3);
  EXPECT_TRUE(xobject.FilterList().HasFilter(sfDCT));
  EXPECT_EQ(xobject.DecodedStreamAsString(), "jpeg");
  EXPECT_TRUE(TPdfImageData().IsEmpty());
}

}  // namespace
