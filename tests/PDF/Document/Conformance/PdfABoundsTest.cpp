// What the PDF/A checks may cost on crafted input: content, profiles, lookup tables and sample tables
// that inflate far beyond their size in the file are read only as far as a budget or their own header
// reaches, and the functions of all colour spaces of a document share one budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/PDF/Content/PdfResourceManager.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "tests/PDF/Document/Catalog/CatalogTestSupport.h"
#include "tests/support/HostileInputs.h"
#include "tests/support/IccProfileSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kBoundsPdfAXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"1\" pdfaid:conformance=\"B\"/>"
    "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

std::string BoundsStream(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" + data +
         "\nendstream";
}

std::string Twice(const std::string& data) {
  return Deflated(Deflated(data));
}

const char* const kTwiceFlate = "/Filter [/FlateDecode /FlateDecode]";

// An sRGB profile of version 2 followed by zeros up to size bytes.
std::string PaddedRgbProfile(size_t size) {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsSetProfileVersion(profile, 2.1);
  const std::vector<uint8_t> bytes = SaveProfile(profile);
  std::string text(bytes.begin(), bytes.end());
  text.resize(std::max(size, text.size()), '\0');
  return text;
}

// A PDF/A-1b file of one page that draws the image 10 (whose colour space is colorSpace) with the
// objects of more (numbers from 11).
std::map<int32_t, std::string> BoundsImagePage(const std::string& colorSpace,
                                               const std::map<int32_t, std::string>& more,
                                               const std::string& catalogExtra = "") {
  std::map<int32_t, std::string> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R " + catalogExtra + " >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /XObject << "
       "/Im 10 0 R >> >> >>"},
      {4, BoundsStream("/Type /Metadata /Subtype /XML", kBoundsPdfAXmp)},
      {5, BoundsStream("", "q 9 0 0 9 0 0 cm /Im Do Q")},
      {10, BoundsStream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace " +
                            colorSpace,
                        std::string(4, '\0'))},
  };
  for (const auto& [number, body] : more)
    objects[number] = body;
  return objects;
}

class PdfABoundsTest : public ::testing::Test {
 protected:
  TPdfDocument& Open(const std::map<int32_t, std::string>& objects) {
    const fs::path file = scratch_ / ("in" + IntToStr(int64_t(documents_.size())) + ".pdf");
    WriteBytes(file, BuildPdf(objects));
    documents_.push_back(std::make_unique<TPdfDocument>());
    EXPECT_TRUE(documents_.back()->OpenDocument(file.string())) << documents_.back()->LastError();
    return *documents_.back();
  }
  // Opens the file of the objects and validates it under PDF/A-1b; the findings, and in *grownKb how
  // far the peak memory rose while a child process did the same.
  std::vector<TConformanceFinding> Validate(const std::map<int32_t, std::string>& objects, int64_t* grownKb) {
    const fs::path file = scratch_ / ("checked" + IntToStr(int64_t(documents_.size())) + ".pdf");
    WriteBytes(file, BuildPdf(objects));
    const auto check = [&](std::vector<TConformanceFinding>& findings) {
      TPdfDocument document;
      EXPECT_TRUE(document.OpenDocument(file.string())) << document.LastError();
      TPdfAConformance checker(&document);
      checker.ValidateAll();
      findings = checker.Findings();
    };
    std::vector<TConformanceFinding> findings;
    *grownKb = PeakMemoryGrowthKb([&] { check(findings); });
    check(findings);
    return findings;
  }
  static bool Has(const std::vector<TConformanceFinding>& findings, int32_t code) {
    return std::any_of(findings.begin(), findings.end(),
                       [&](const TConformanceFinding& finding) { return finding.Code == code; });
  }

  TScratchDir scratch_;
  std::vector<std::unique_ptr<TPdfDocument>> documents_;
};

// Content of millions of operators behind a few kilobytes, on the page or in a form it draws: the
// PDF/A save reads it only as far as the document's budget, gives up the claim and names the page.
TEST_F(PdfABoundsTest, ContentBeyondTheBudgetGivesUpTheClaimNamingThePage) {
  std::string operators;
  for (int i = 0; i < (1 << 24); ++i)
    operators += "q Q\n";
  const std::string bomb = Twice(operators);
  ASSERT_LT(bomb.size(), size_t(64) << 10);
  struct TCase {
    const char* Name;
    std::map<int32_t, std::string> Objects;
  };
  const std::string pageStart = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R ";
  const std::vector<TCase> cases = {
      {"page", {{3, pageStart + ">>"}, {5, BoundsStream(kTwiceFlate, bomb)}}},
      {"form",
       {{3, pageStart + "/Resources << /XObject << /Fm 6 0 R >> >> >>"},
        {5, BoundsStream("", "/Fm Do")},
        {6,
         BoundsStream(std::string("/Type /XObject /Subtype /Form /BBox [0 0 9 9] ") + kTwiceFlate, bomb)}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<int32_t, std::string> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}};
    for (const auto& [number, body] : c.Objects)
      objects[number] = body;
    TPdfDocument& document = Open(objects);
    TPdfSaveOptions options;
    options.Include(soPDFA1BConform);
    const fs::path out = scratch_ / (std::string(c.Name) + ".pdf");
    // 33 million operators parsed whole took gigabytes and minutes.
    const int64_t grown = PeakMemoryGrowthKb([&] { document.SaveToFile(out.string(), options); });
    EXPECT_GE(grown, 0);
    EXPECT_LT(grown, 768 << 10);
    document.SaveToFile(out.string(), options);
    EXPECT_TRUE(document.PdfAReport().Asked);
    EXPECT_FALSE(document.PdfAReport().Claimed);
    const std::vector<TConformanceFinding>& findings = document.PdfAReport().Findings;
    EXPECT_NE(
        std::find(findings.begin(), findings.end(), TConformanceFinding{kConfContentBudget, 0, "", false}),
        findings.end());
    EXPECT_TRUE(fs::exists(out));
  }
}

// A picture's packet of 300,000 properties of no schema in a few kilobytes: what of the packet breaks the
// rules is left out in time and memory that grow with the packet, and the finding names each distinct
// property once, the first few dozen of them; the rest of the packet stays.
TEST_F(PdfABoundsTest, APacketOfManyFaultyPropertiesIsMendedAndNamedInBrief) {
  std::string properties = "<photoshop:City>Wien</photoshop:City>";
  for (int i = 0; i < 300000; ++i)
    properties += i % 1000 == 0
                      ? "<shelf:P" + IntToStr(int64_t(i)) + ">1</shelf:P" + IntToStr(int64_t(i)) + ">"
                      : std::string("<shelf:Shelf>1</shelf:Shelf>");
  const std::string packet =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" xmlns:shelf=\"http://example.org/shelf/\">" +
      properties + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  const std::string packed = Twice(packet);
  ASSERT_LT(packed.size(), size_t(64) << 10);
  TPdfDocument& document = Open(BoundsImagePage(
      "/DeviceGray /Metadata 11 0 R",
      {{11, BoundsStream(std::string("/Type /Metadata /Subtype /XML ") + kTwiceFlate, packed)}}));
  TPdfSaveOptions options;
  options.Include(soPDFA1BConform);
  const fs::path out = scratch_ / "mended.pdf";
  // Measured in a child process; the save is made here as well.
  const int64_t grown = PeakMemoryGrowthKb([&] { document.SaveToFile(out.string(), options); });
  EXPECT_GE(grown, 0);
  EXPECT_LT(grown, 512 << 10);
  document.SaveToFile(out.string(), options);
  const std::vector<TConformanceFinding>& findings = document.PdfAReport().Findings;
  const auto named = std::find_if(findings.begin(), findings.end(), [](const TConformanceFinding& finding) {
    return finding.Code == kConfXmpUndefinedProperty;
  });
  ASSERT_NE(named, findings.end());
  EXPECT_TRUE(named->Fixed);
  EXPECT_TRUE(named->Subject.starts_with("shelf:P0, shelf:Shelf, shelf:P1000, ")) << named->Subject;
  EXPECT_TRUE(named->Subject.ends_with(", \u2026")) << named->Subject;
  EXPECT_EQ(std::count(named->Subject.begin(), named->Subject.end(), ','), 32);
  EXPECT_TRUE(document.PdfAReport().Claimed) << ConformanceFindingText(findings.front());
  const std::vector<uint8_t> written = ReadBytes(out);
  const std::string text(written.begin(), written.end());
  EXPECT_EQ(text.find("<shelf:"), std::string::npos);
  EXPECT_NE(text.find(">Wien<"), std::string::npos);
}

// A font's /Widths of three million numbers in an object stream of a few kilobytes: the PDF/A save
// does not read them into millions of objects; the check that meets them ends with the error naming the
// object it could not read, which stands as a finding, and the file is written without the claim.
TEST_F(PdfABoundsTest, MillionsOfWidthsInAnObjectStreamAreNotRead) {
  KV_REQUIRE_PROGRAMS("qpdf");
  std::string widths = "[";
  for (int i = 0; i < 3000000; ++i)
    widths += "0 ";
  widths += "]";
  const fs::path plain = scratch_ / "widths-plain.pdf", packed = scratch_ / "widths.pdf";
  WriteBytes(plain,
             BuildPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                       {3,
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R "
                        "/Resources << /Font << /F1 4 0 R >> >> >>"},
                       {4,
                        "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 0 /LastChar "
                        "255 /Widths 6 0 R /Encoding /WinAnsiEncoding >>"},
                       {5, BoundsStream("", "BT /F1 12 Tf 9 9 Td (Hello) Tj ET")},
                       {6, widths}}));
  ASSERT_EQ(RunProgram({"qpdf", "--object-streams=generate", plain.string(), packed.string()}), 0);
  ASSERT_LT(fs::file_size(packed), uintmax_t(16) << 10);
  TPdfSaveOptions options;
  options.Include(soPDFA1BConform);
  const fs::path out = scratch_ / "widths-out.pdf";
  // The installed fonts serve as they do in the program (the font of the widths is one of them).
  struct TInstalledFonts {
    TFontPlatform* Previous = &GetFontPlatform();
    TInstalledFonts() { UseSystemFontPlatform(); }
    ~TInstalledFonts() { SetFontPlatform(Previous); }
  } fonts;
  // The child that opens and saves the file raises when it cannot open it, so that its growth is -1.
  const int64_t grown = PeakMemoryGrowthKb([&] {
    TPdfDocument document;
    if (!document.OpenDocument(packed.string())) throw std::runtime_error(document.LastError());
    document.SaveToFile(out.string(), options);
  });
  // Read whole, the numbers took 450 MB under the sanitizer, and as much again in the copy.
  EXPECT_GE(grown, 0);
  EXPECT_LT(grown, 256 << 10);
  // What the save says.
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument(packed.string())) << document.LastError();
  document.SaveToFile(out.string(), options);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(document.PdfAReport().Claimed);
  const std::vector<TConformanceFinding>& findings = document.PdfAReport().Findings;
  EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const TConformanceFinding& finding) {
    return finding.Code == kConfUnknownError && !finding.Fixed &&
           finding.Subject.find("(6 0 obj)") != std::string::npos;
  })) << ::testing::PrintToString(findings.size());
}

// A profile is read as far as its header's size, a sample table as far as /Size needs, whatever the
// data inflate to, in images' colour spaces and in the output intent; the colours still read right.
TEST_F(PdfABoundsTest, ProfilesAndSampleTablesAreReadOnlyAsFarAsTheyReach) {
  constexpr size_t kInflated = size_t(192) << 20;
  const std::string profile =
      BoundsStream(std::string("/N 3 ") + kTwiceFlate, Twice(PaddedRgbProfile(kInflated)));
  std::string samples = "\xff\xff\xff";
  samples.resize(kInflated, '\0');
  const std::string function = BoundsStream(
      std::string("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8 ") +
          kTwiceFlate,
      Twice(samples));
  struct TCase {
    const char* Name;
    std::map<int32_t, std::string> Objects;
  };
  const std::string intent =
      "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) "
      "/DestOutputProfile 12 0 R >>]";
  const std::vector<TCase> cases = {
      {"indexed over a profile",
       BoundsImagePage("[/Indexed [/ICCBased 12 0 R] 1 <000000ffffff>]", {{12, profile}})},
      {"sampled tint transform", BoundsImagePage("[/Separation /Spot /DeviceRGB 13 0 R]", {{13, function}})},
      {"output intent", BoundsImagePage("/DeviceRGB", {{12, profile}}, intent)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int64_t grown = -1;
    const std::vector<TConformanceFinding> findings = Validate(c.Objects, &grown);
    // Whole, each held 192 MB in its stream and as much again as the profile or table.
    EXPECT_GE(grown, 0);
    EXPECT_LT(grown, 64 << 10);
    EXPECT_FALSE(Has(findings, kConfInvalidColorSpace));
    EXPECT_FALSE(Has(findings, kConfInvalidIcc));
  }
}

TEST(PdfABoundsProfiles, AProfileIsReadAsFarAsItsHeaderSays) {
  const std::string real = PaddedRgbProfile(0);
  const auto stream = [](const std::string& data) {
    auto made = std::make_unique<TPdfStream>();
    made->Dictionary()->AddName("Filter", "FlateDecode");
    const std::vector<uint8_t> raw = FlateEncode(std::vector<uint8_t>(data.begin(), data.end()));
    made->PdfStream().WriteBuffer(raw);
    return made;
  };
  const auto withSize = [&](uint32_t size) {
    std::string text = real;
    text[0] = char(size >> 24), text[1] = char(size >> 16), text[2] = char(size >> 8), text[3] = char(size);
    return text;
  };
  EXPECT_EQ(IccProfileBytes(*stream(real + std::string(100000, 'x'))),
            std::vector<uint8_t>(real.begin(), real.end()));
  // A size no real profile has, one below a header's, and data shorter than a header read as nothing.
  EXPECT_TRUE(IccProfileBytes(*stream(withSize(uint32_t(kMaxIccProfileSize + 1)))).empty());
  EXPECT_TRUE(IccProfileBytes(*stream(withSize(127))).empty());
  EXPECT_TRUE(IccProfileBytes(*stream(real.substr(0, 100))).empty());
  // A header that claims more than the data hold gives what there is.
  EXPECT_EQ(IccProfileBytes(*stream(withSize(uint32_t(real.size() + 500)))).size(), real.size());
}

// A profile is usable when its header says what the samples are and Little CMS can read it: the
// header of a profile of another number of components, of a version from 4, of a class that describes
// no device, and bytes that are no profile at all are refused.
TEST(PdfABoundsProfiles, ProfilesAreJudgedByTheirHeader) {
  const auto profileStream = [](const std::string& data, int32_t n) {
    auto made = std::make_unique<TPdfStream>();
    made->Dictionary()->AddInteger("N", n);
    made->PdfStream().WriteBuffer(data.data(), int64_t(data.size()));
    return made;
  };
  const std::string rgb = PaddedRgbProfile(0);
  const auto withByte = [&](size_t at, const std::string& bytes) {
    std::string text = rgb;
    text.replace(at, bytes.size(), bytes);
    return text;
  };
  std::string random;
  for (int i = 0; i < 200; ++i)
    random += char((i * 7919 + 13) & 0xFF);
  cmsHPROFILE labSpace = cmsCreateLab2Profile(nullptr);
  cmsSetDeviceClass(labSpace, cmsSigColorSpaceClass);
  const std::vector<uint8_t> lab = SaveProfile(labSpace);
  const std::string labText(lab.begin(), lab.end());
  struct TCase {
    const char* Name;
    std::string Data;
    int32_t N;
    TIccProfileVerdict Verdict;
  };
  const std::vector<TCase> cases = {
      {"sRGB, version 2", rgb, 3, ipUsable},
      {"Lab, three components", labText, 3, ipUsable},
      {"random bytes", random, 3, ipUnreadable},
      {"sRGB for four components", rgb, 4, ipUnreadable},
      {"version 4", withByte(8, "\x04"), 3, ipVersion4},
      {"a device link", withByte(12, "link"), 3, ipUnreadable},
      {"no signature", withByte(36, "xxxx"), 3, ipUnreadable},
      {"shorter than its header says", rgb.substr(0, rgb.size() / 2), 3, ipUnreadable},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CheckIccProfile(*profileStream(c.Data, c.N)), c.Verdict);
  }
}

// Pictures each with a profile of its own whose header claims 16 MB, a few hundred bytes in the file:
// learning their colours' family reads none of them, and the check reads them only as far as the
// document's one budget for profiles, then says it could not check them all.
TEST_F(PdfABoundsTest, ProfilesOfADocumentShareOneBudget) {
  constexpr int32_t kPictures = 300;
  // A header that claims the largest size a profile may have, and zeros up to it.
  std::string claimed(kMaxIccProfileSize, '\0');
  for (int shift = 24, at = 0; shift >= 0; shift -= 8, ++at)
    claimed[size_t(at)] = char(kMaxIccProfileSize >> shift);
  claimed.replace(36, 4, "acsp");
  const std::string profile = BoundsStream(std::string("/N 3 ") + kTwiceFlate, Twice(claimed));
  std::map<int32_t, std::string> more;
  std::string xobjects, draws;
  for (int32_t i = 0; i < kPictures; ++i) {
    const int32_t picture = 100 + 2 * i;
    more[picture] = BoundsStream(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
        "[/ICCBased " +
            IntToStr(picture + 1) + " 0 R]",
        std::string(3, '\0'));
    more[picture + 1] = profile;
    xobjects += "/I" + IntToStr(picture) + " " + IntToStr(picture) + " 0 R ";
    draws += "/I" + IntToStr(picture) + " Do ";
  }
  std::map<int32_t, std::string> objects = BoundsImagePage("/DeviceGray", more);
  objects[3] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /XObject << " +
      xobjects + ">> >> >>";
  objects[5] = BoundsStream("", draws);
  const std::string file = BuildPdf(objects);
  ASSERT_LT(file.size(), size_t(kPictures) << 10);
  TPdfDocument& document = Open(objects);
  const TIccProfileBudgetScope budget;
  TPdfBaseObject* picture = document.PdfObjectManager().GetObjectByID(100, 0);
  ASSERT_TRUE(picture && picture->ObjectType() == otStream);
  bool found = false;
  EXPECT_EQ(GetBaseColorSpaceType(static_cast<TPdfStream*>(picture)->Dictionary()->Lookup("ColorSpace"),
                                  found, document.PdfResourceManager().Resolver()),
            cstDeviceRgb);
  EXPECT_TRUE(found);
  EXPECT_EQ(budget.BytesRead(), 0);
  TPdfAConformance checker(&document);
  checker.ValidateAll();
  EXPECT_TRUE(Has(checker.Findings(), kConfProfileBudget));
  EXPECT_TRUE(budget.Spent());
  // Whole, the profiles would have been read to 300 times 16 MB.
  EXPECT_LE(budget.BytesRead(), kIccProfileBaseBudget + kIccProfileBytesPerStored * int64_t(file.size()));
}

// The functions of all colour spaces of a document draw on one budget: alternates nested in each other,
// each with a large sample table of its own, cost one budget's worth, and the space is refused.
TEST_F(PdfABoundsTest, FunctionsOfAllColourSpacesShareOneBudget) {
  constexpr size_t kTable = size_t(40) << 20;
  std::map<int32_t, std::string> more = {
      {11, BoundsStream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [" + IntToStr(int64_t(kTable)) +
                            "] /BitsPerSample 8 /Filter /FlateDecode",
                        Deflated(std::string(kTable, '\x80')))}};
  std::string space = "/DeviceGray";
  for (int level = 0; level < 6; ++level)
    space = "[/DeviceN [/C" + IntToStr(level) + "] " + space + " 11 0 R]";
  int64_t grown = -1;
  const std::vector<TConformanceFinding> findings = Validate(BoundsImagePage(space, more), &grown);
  // Six tables of 40 MB were built, one budget of 64 MB for each.
  EXPECT_GE(grown, 0);
  EXPECT_LT(grown, 160 << 10);
  EXPECT_TRUE(Has(findings, kConfInvalidColorSpace));
}

// Fifty fonts share one TrueType program with 40 MB of zeros behind it, stored in some 400 KB: it is
// read once, so the budget of the font checks holds it and no font is left unread. Fifty fonts with a
// copy each are read only as far as the budget reaches (64 MB, and 32 bytes for each stored byte):
// the fonts beyond are named as not read.
TEST_F(PdfABoundsTest, FontProgramsAreReadOnceAndWithinABudget) {
  std::string face;
  RunProgram({"fc-match", "-f", "%{file}", "DejaVu Sans:style=Book:fontformat=TrueType"}, &face);
  const std::vector<uint8_t> bytes = ReadBytes(face);
  ASSERT_FALSE(bytes.empty()) << face;
  std::string program(bytes.begin(), bytes.end());
  program.resize(size_t(40) << 20, '\0');
  const std::string stored =
      BoundsStream("/Filter /FlateDecode /Length1 " + IntToStr(int64_t(program.size())), Deflated(program));
  ASSERT_LT(stored.size(), size_t(512) << 10);
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared);
    std::map<int32_t, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {4, BoundsStream("/Type /Metadata /Subtype /XML", kBoundsPdfAXmp)},
        {5, BoundsStream("", "0 0 m 9 9 l S")},
        {9, stored},
    };
    std::string fonts;
    for (int32_t i = 0; i < 50; ++i) {
      const int32_t font = 10 + 3 * i;
      fonts += "/F" + IntToStr(i) + " " + IntToStr(font) + " 0 R ";
      objects[font] =
          "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 32 /Widths "
          "[318] /Encoding /WinAnsiEncoding /FontDescriptor " +
          IntToStr(font + 1) + " 0 R >>";
      objects[font + 1] =
          "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [0 0 1000 1000] "
          "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
          IntToStr(shared ? 9 : font + 2) + " 0 R >>";
      if (!shared) objects[font + 2] = stored;
    }
    objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /Font << " +
        fonts + ">> >> >>";
    int64_t grown = 0;
    const std::vector<TConformanceFinding> findings = Validate(objects, &grown);
    EXPECT_EQ(Has(findings, kConfFontUnreadable), !shared);
    // Fifty copies read whole would have been 2 GB of programs.
    EXPECT_GE(grown, 0);
    EXPECT_LT(grown, 512 << 10);
  }
}

}  // namespace
