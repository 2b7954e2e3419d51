// The font programs of Type 1 font dictionaries: FontFile and FontFile3 streams, conversion to CFF,
// and installed Type 1 fonts written into font file streams.
#include <gtest/gtest.h>

#include <filesystem>

#include "Libraries/Font/Type1ToType2.h"
#include "Libraries/PDF/Fonts/Type1EmbeddedFont.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kUrw = "/usr/share/fonts/type1/urw-base35";

std::unique_ptr<TPdfStream> FontStream(const std::vector<uint8_t>& data, const std::string& subtype) {
  auto stream = std::make_unique<TPdfStream>();
  auto dict = std::make_unique<TPdfDictionary>();
  if (!subtype.empty()) dict->Add("Subtype", std::make_unique<TPdfName>(subtype));
  stream->SetDictionary(std::move(dict));
  stream->DecodedData().Bytes() = data;
  stream->SetDecoded();
  return stream;
}

int32_t IntegerEntry(const TPdfStream& stream, const char* key) {
  return std::stoi(stream.Dictionary()->Lookup(key)->AsString());
}

// Hands out one file's bytes for every installed font asked for.
class TOneFontPlatform : public TNullFontPlatform {
 public:
  explicit TOneFontPlatform(fs::path file) : file_(std::move(file)) {}
  std::unique_ptr<TStream> LoadFontFromSystem(const std::string&, TFontStyles) override {
    return std::make_unique<TMemoryStream>(ReadBytes(file_));
  }

 private:
  fs::path file_;
};

}  // namespace

TEST(Type1EmbeddedFont, FindsTheClearAndTheEncryptedPart) {
  const std::string zeros = std::string(64, '0') + "\n";
  std::string trailer;
  for (int i = 0; i < 8; ++i)
    trailer += zeros;
  trailer += "cleartomark\n";
  struct Case {
    std::string Program;
    int64_t Length1, Length2;
  } cases[] = {
      // An encrypted part whose first byte is a space keeps it.
      {"%!\ncurrentfile eexec\r  ABC\n" + trailer, 21, 6},
      // Cipher bytes that look like the trailer stay in the encrypted part: only 512 zeros are passed.
      {"%!\ncurrentfile eexec\nXY00\n" + trailer, 21, 5},
      // Without cleartomark everything after the clear text is encrypted.
      {"%!\ncurrentfile eexec\r\nXYZ", 22, 3},
      // A hexadecimal part may stand after more white space.
      {"%!\ncurrentfile eexec\n\n  d9d6\n" + trailer, 24, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Program.substr(0, 30));
    const TType1ProgramParts parts =
        FindType1ProgramParts(std::vector<uint8_t>(c.Program.begin(), c.Program.end()));
    EXPECT_EQ(parts.Length1, c.Length1);
    EXPECT_EQ(parts.Length2, c.Length2);
  }
}

TEST(Type1EmbeddedFont, LoadsFontFileStreamsAndConvertsToCff) {
  if (!fs::exists(kUrw / "NimbusSans-Regular.t1"))
    KV_SKIP_MISSING() << "URW fonts missing (scripts/setup.sh)";
  const std::vector<uint8_t> t1 = ReadBytes(kUrw / "NimbusSans-Regular.t1");

  TType1EmbeddedFont type1;
  const auto fontFile = FontStream(t1, "");
  ASSERT_TRUE(type1.LoadEmbeddedFontFile(ftType1, fontFile.get()));
  EXPECT_EQ(type1.EmbeddedFontType(), ftType1);
  EXPECT_EQ(type1.FontMatrix().GetItem(0), 0.001);

  TType1EmbeddedFont converter;
  auto newFile = FontStream({}, "");
  ASSERT_TRUE(converter.ConvertType1FontFile(fontFile.get(), newFile.get()));
  EXPECT_TRUE(converter.IsPdfEmbedable());
  EXPECT_EQ(converter.EmbeddedFontType(), ftType1C);
  const std::vector<uint8_t> cff = newFile->DecodedData().Bytes();

  // A FontFile3 stream whose subtype is written in small letters is read as CFF.
  TType1EmbeddedFont fromCff;
  const auto fontFile3 = FontStream(cff, "type1c");
  ASSERT_TRUE(fromCff.LoadEmbeddedFontFile(ftType1C, fontFile3.get()));
  EXPECT_EQ(fromCff.CffFont().Count(), 1);
  EXPECT_EQ(fromCff.FontBBox().Items(), type1.FontBBox().Items());

  // An OpenType program is only checked; the CFF font stays empty.
  const fs::path otf = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
  if (MachineHasFile(otf)) {
    TType1EmbeddedFont openType;
    const auto stream = FontStream(ReadBytes(otf), "OpenType");
    EXPECT_TRUE(openType.LoadEmbeddedFontFile(ftType1C, stream.get()));
    EXPECT_EQ(openType.EmbeddedFontType(), ftOpenType);
    EXPECT_EQ(openType.CffFont().Count(), 0);
  }

  TType1EmbeddedFont other;
  EXPECT_FALSE(other.LoadEmbeddedFontFile(ftOpenType, fontFile.get()));
  EXPECT_THROW(other.LoadEmbeddedFontFile(ftType1C, FontStream({}, "Type1C").get()), EAssertionFailed);
  TPdfName notAStream("x");
  EXPECT_THROW(other.LoadEmbeddedFontFile(ftType1C, &notAStream), EAssertionFailed);
}

TEST(Type1EmbeddedFont, WritesInstalledFontsIntoFontFileStreams) {
  const fs::path t1 = kUrw / "NimbusSans-Regular.t1";
  const fs::path pfb = "/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb";
  if (!fs::exists(t1) || !fs::exists(pfb)) KV_SKIP_MISSING() << "Type 1 fonts missing (scripts/setup.sh)";
  for (const fs::path& file : {t1, pfb}) {
    SCOPED_TRACE(file.string());
    TOneFontPlatform platform(file);
    SetFontPlatform(&platform);
    TType1EmbeddedFont font;
    EXPECT_TRUE(font.LoadFromSystem("Any", {}));
    TPdfStream stream;
    const bool saved = font.SaveToPDFStream("Any", {}, stream);
    SetFontPlatform(nullptr);
    ASSERT_TRUE(saved);
    const std::vector<uint8_t>& written = stream.DecodedData().Bytes();
    const int32_t length1 = IntegerEntry(stream, "Length1"), length2 = IntegerEntry(stream, "Length2");
    EXPECT_EQ(IntegerEntry(stream, "Length3"), 0);
    EXPECT_EQ(size_t(length1 + length2), written.size());
    EXPECT_TRUE(stream.FilterList().HasFilter(sfFlate));
    // The clear text ends with "eexec" and its line end; the written program loads as the original.
    const std::string clear(written.begin(), written.begin() + length1);
    EXPECT_NE(clear.find("eexec", clear.size() - 8), std::string::npos);
    TMemoryStream again(written);
    TType1FontProgram program;
    ASSERT_TRUE(program.LoadFromStream(again));
    EXPECT_EQ(program.CharstringsDict.Count(), font.Type1FontProgram().CharstringsDict.Count());
  }

  // An installed font that is no Type 1 program.
  TOneFontPlatform sfnt("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
  SetFontPlatform(&sfnt);
  TType1EmbeddedFont font;
  EXPECT_FALSE(font.LoadFromSystem("Any", {}));
  SetFontPlatform(nullptr);
}
