/*
 * Builds small PDF files in memory, opens them as documents and checks which code or finding the
 * conformance checkers give and what a fix leaves behind. Object texts keyed by number pass
 * through BuildFile, which writes a complete file, and the fixture's Open stores it and loads it
 * through the normal reader. The tables pair one defect with its expected result, so a case
 * differs from the conforming base document by what it passes in. Validating is expected to report
 * without repairing, while Fix is followed by lookups in the changed document. Codes, order, page
 * numbers and subjects are all compared, so a change in the order of the checks shows up here too.
 */
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Objects/PdfStreamFilter.h"
#include "tests/PDF/Document/Catalog/CatalogTestSupport.h"
#include "tests/support/IccProfileSupport.h"
#include "tests/support/TestSupport.h"

// Findings in test messages.
void PrintTo(const TConformanceFinding& finding, std::ostream* out) {
  *out << "{" << finding.Code << ", page " << finding.Page << ", \"" << finding.Subject << "\", "
       << (finding.Fixed ? "fixed" : "standing") << "}";
}

namespace {

// Declares part 1, conformance B, in the pdfaid namespace. The tests that open a file with this
// packet expect ConformanceLevel() to be clPDFA1b, and the PDF/A rules are tried on that footing.
// The packet carries no title or author, which the metadata test relies on to get a mismatch.
const std::string kPdfAXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"1\" pdfaid:conformance=\"B\"/>"
    "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
// The second line is a comment of four bytes above 127, which marks the file as binary. Replacing
// them with plain letters or dropping the line gives code 532 in the tests below.
const std::string kGoodHeader = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

// Makes the body of a stream object with a /Length taken from the data itself. The line break
// before "endstream" is not counted: Stream("", "/X Do") writes /Length 5. The data may hold zero
// bytes, since its size comes from the std::string and not from a terminator, so ICC profiles and
// font programs go through unchanged.
std::string Stream(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" + data +
         "\nendstream";
}

// A file of numbered objects (1 is the catalog) with its cross-reference table and a file identifier,
// under `header`; `prefix` goes before the header (offsets count from the header), `tail` replaces the
// final "%%EOF\n".
std::string BuildFile(const std::map<int32_t, std::string>& objects, const std::string& header = kGoodHeader,
                      const std::string& tail = "%%EOF\n", const std::string& prefix = "") {
  // Must be the very header BuildPdf writes, because its length is used both to cut that header
  // off and to work out how far the objects move.
  const std::string plainHeader = "%PDF-1.7\n";
  std::string base = BuildPdf(objects);
  // The distance each object moves when the header is exchanged. kGoodHeader has 15 bytes against
  // 9, so the shift is 6; a bare "%PDF-1.4\n" gives 0. The prefix is left out on purpose, as
  // offsets count from the header.
  const auto shift = int64_t(header.size()) - int64_t(plainHeader.size());
  std::string out = prefix + header;
  // Searches for the line break as well, so that the "xref" inside "startxref" cannot match; the 1
  // added steps over that break to the keyword itself.
  const size_t xref = base.find("\nxref\n") + 1;
  out += base.substr(plainHeader.size(), xref - plainHeader.size());
  // Matches entries in use, ten digits of offset and generation 0. The free entry at the head of
  // the table ends in "f" and so keeps its number.
  const std::regex entry(R"((\d{10}) 00000 n)");
  std::string table = base.substr(xref, base.find("trailer", xref) - xref);
  std::string shifted;
  // Marks the end of the part already copied. The text between two matches is copied as it stands
  // and each match is written anew, so the table keeps its length and its layout of fixed-width
  // entries.
  auto last = table.cbegin();
  for (std::sregex_iterator it(table.begin(), table.end(), entry), end; it != end; ++it) {
    shifted.append(last, (*it)[0].first);
    char number[16];
    // Ten digits with leading zeros, as a cross-reference entry demands. With a shift of 6,
    // "0000000009" becomes "0000000015".
    snprintf(number, sizeof number, "%010lld", static_cast<long long>(std::stoll((*it)[1].str()) + shift));
    shifted += std::string(number) + " 00000 n";
    last = (*it)[0].second;
  }
  // Copies what follows the last match; a table without any match would come through whole here.
  shifted.append(last, table.cend());
  // The trailer of the base file is dropped and written anew, because the tests need a file
  // identifier in it. /Size is one more than the highest object number, which the ordered map
  // holds last. Gaps in the numbering, such as none between 5 and 9, do not matter for it.
  out += shifted + "trailer\n<< /Size " + IntToStr(int64_t(objects.rbegin()->first) + 1) +
         " /Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>] >>\n"
         "startxref\n" +
         IntToStr(int64_t(xref) + shift) + "\n" + tail;
  return out;
}

// The bytes of an sRGB profile of version 2 (PDF/A-1 takes no newer), as an output intent's profile
// stream holds them.
std::string RgbProfileText() {
  // The version is set before saving, since the saved bytes carry it in their header. The stream
  // that holds them states /N 3, the number of components of an RGB profile.
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsSetProfileVersion(profile, 2.1);
  const std::vector<uint8_t> bytes = SaveProfile(profile);
  return std::string(bytes.begin(), bytes.end());
}

// A PDF/A-1b document of one page; `catalogExtra` goes into the catalog, `page` replaces the page's
// entries, `more` adds objects (numbers from 10). Unless catalogExtra gives output intents of its own,
// the document has an sRGB one (object 9), which device colours of any family need.
std::map<int32_t, std::string> PdfAObjects(const std::string& catalogExtra = "", const std::string& page = "",
                                           const std::map<int32_t, std::string>& more = {}) {
  // A plain text search, so even "/OutputIntents []" counts as the caller's own. That is how a
  // case gets a document without any intent: neither the default entry nor object 9 is written.
  const bool ownIntents = catalogExtra.find("/OutputIntents") != std::string::npos;
  std::map<int32_t, std::string> objects = {
      {1,
       "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R " +
           std::string(ownIntents ? "" : "/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 9 0 R >>] ") +
           catalogExtra + " >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R " +
           (page.empty() ? "/MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /XObject << >> >>" : page) +
           " >>"},
      {4, Stream("/Type /Metadata /Subtype /XML", kPdfAXmp)},
      {5, Stream("", "0 0 m 10 10 l S")},
  };
  if (!ownIntents) objects[9] = Stream("/N 3", RgbProfileText());
  // Runs last and assigns, so an entry in `more` replaces a base object of the same number. Many
  // cases use this to give object 5, the page content, a text of their own.
  for (const auto& [number, body] : more)
    objects[number] = body;
  return objects;
}

// Runs the page checks too: the syntax and PDF/A classes leave pages alone.
class TPageChecker : public TCustomPdfConformance {
 public:
  using TCustomPdfConformance::TCustomPdfConformance;
  // Lets the document stage pass at once, so that a code reported by this checker comes from the
  // page checks the tests aim at and not from a rule about the catalog.
  bool CheckDocument() override { return true; }
};

// Keeps each opened or new document alive until the test ends. The checkers, and the dictionaries
// looked up for the assertions, point into these documents, so none may go earlier.
class ConformanceTest : public ::testing::Test {
 protected:
  // Opens the bytes as a document (kept until the test ends).
  TPdfDocument& Open(const std::string& bytes) {
    // The count of documents held so far makes the name unique within a test. It is read before
    // the new document is added, so the first file is doc0.pdf, and opening the same bytes twice
    // gives two separate files.
    const auto file = scratch_ / ("doc" + IntToStr(int64_t(documents_.size())) + ".pdf");
    WriteBytes(file, bytes);
    documents_.push_back(std::make_unique<TPdfDocument>());
    TPdfDocument& document = *documents_.back();
    EXPECT_TRUE(document.OpenDocument(file.string())) << document.LastError();
    // A reader that had to repair the file would have rebuilt what the test wants to examine. A
    // failure here usually means that offsets or lengths in the hand-made file are wrong, not that
    // a conformance rule is.
    EXPECT_FALSE(document.IsRepaired());  // the hand-made files are sound apart from their defect
    return document;
  }
  // A document made in memory, with its PDF/A mode set through the metadata instead of read from a
  // file. It serves checks that are called directly with hand-made objects.
  TPdfDocument& NewPdfA() {
    documents_.push_back(std::make_unique<TPdfDocument>());
    TPdfDocument& document = *documents_.back();
    document.NewDocument();
    document.Catalog().MetaData().SetPDFAMode(paPDFA1B);
    return document;
  }

  // Declared before the documents, so it is destroyed after them: members go in reverse order, and
  // no document outlives the directory its file was written to.
  TScratchDir scratch_;
  // Holds pointers, so the references handed out by Open and NewPdfA stay valid when the vector
  // grows. Tests that open several documents depend on that.
  std::vector<std::unique_ptr<TPdfDocument>> documents_;
};

TEST(ConformanceMessages, CodesHaveTheirTextsAndGapsHaveNone) {
  EXPECT_EQ(ConformanceErrorMessage(0), "Erfolgreich");
  EXPECT_EQ(ConformanceErrorMessage(-1), "Unbekannter Fehler");
  EXPECT_EQ(ConformanceErrorMessage(532),
            "Im Dateiheader fehlt das Binärtag \"%\" gefolgt von vier Zeichen > 127");
  // Numbers inside the range without a message give an empty text, unlike -1, which has the text
  // for an unknown error. Callers can tell a gap from a failure by that.
  EXPECT_EQ(ConformanceErrorMessage(538), "");
  EXPECT_EQ(ConformanceErrorMessage(551), "Schrift ist nicht eingebettet");
  EXPECT_EQ(ConformanceErrorMessage(565), "");
  // The finding's text is the message of its code followed by the subject in quotes. The page, 2
  // here, does not appear in it.
  EXPECT_EQ(ConformanceFindingText({kConfFontNotEmbedded, 2, "Times-Roman", false}),
            "Schrift ist nicht eingebettet: \"Times-Roman\"");
}

// Defects of the file and of the object graph, found by Validate on a document that says it is PDF/A.
TEST_F(ConformanceTest, ValidateMapsFileAndObjectDefectsToTheirCodes) {
  // Both limits are tried on either side: a name of 127 passes and one of 128 gives 529; an array
  // of 8191 passes and one of 8192 gives 528.
  const std::string long128(128, 'n');
  std::string array8191 = "[";
  for (int i = 0; i < 8191; ++i)
    array8191 += "0 ";
  // Taken before the closing bracket is added below, so it extends the 8191 numbers by one more
  // and closes the array itself. Swapping the two statements would put the extra number behind the
  // bracket.
  const std::string array8192 = array8191 + "0]";
  array8191 += "]";
  const std::string intent = "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (x) >>";
  struct TCase {
    const char* Name;
    std::string Bytes;
    int32_t Code;
  };
  // Where a limit has two sides, a passing neighbour stands beside the failing case, so a check
  // that is too strict fails as surely as one that is missing. 3000000000 exceeds 2147483647 and
  // gives 530, also when it lies in an array behind a reference, while -3000000000 is expected to
  // pass. After "%%EOF" a line end is allowed, but a blank and a letter give 533.
  const std::vector<TCase> cases = {
      {"clean", BuildFile(PdfAObjects()), 0},
      {"binary tag below 128", BuildFile(PdfAObjects(), "%PDF-1.4\n%abcd\n"), 532},
      {"no binary line", BuildFile(PdfAObjects(), "%PDF-1.4\n"), 532},
      {"header not first", BuildFile(PdfAObjects(), kGoodHeader, "%%EOF\n", "\n"), 531},
      {"data after %%EOF", BuildFile(PdfAObjects(), kGoodHeader, "%%EOF\n x"), 533},
      {"line feed after %%EOF", BuildFile(PdfAObjects(), kGoodHeader, "%%EOF\r\n"), 0},
      {"3e9 in the graph", BuildFile(PdfAObjects("/Big 3000000000")), 530},
      {"-3e9 in the graph", BuildFile(PdfAObjects("/Small -3000000000")), 0},
      {"3e9 behind a reference", BuildFile(PdfAObjects("/X 10 0 R", "", {{10, "<< /N [1 3000000000] >>"}})),
       530},
      {"name of 128", BuildFile(PdfAObjects("/Long /" + long128)), 529},
      {"name of 127", BuildFile(PdfAObjects("/Long /" + long128.substr(1))), 0},
      {"array of 8191", BuildFile(PdfAObjects("/A " + array8191)), 0},
      {"array of 8192", BuildFile(PdfAObjects("/A " + array8192)), 528},
      {"embedded file",
       BuildFile(PdfAObjects("/Names << /EmbeddedFiles 10 0 R >>", "",
                             {{10, "<< /Names [(f.txt) << /Type /Filespec /F (f.txt) >>] >>"}})),
       526},
      {"two PDF/A intents", BuildFile(PdfAObjects("/OutputIntents [" + intent + " " + intent + "]")), 537},
      {"intent profile no ICC",
       BuildFile(PdfAObjects("/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 10 0 R >>]", "",
                             {{10, Stream("/N 3", "not a profile")}})),
       535},
  };
  for (const TCase& test : cases) {
    TPdfDocument& document = Open(test.Bytes);
    // The level comes from the document itself, and the codes expected below hold for PDF/A-1b.
    // Being an ASSERT, a wrong level ends the whole test, so later cases are then not run.
    ASSERT_EQ(document.ConformanceLevel(), clPDFA1b) << test.Name;
    TPdfSyntaxConformance checker(&document);
    EXPECT_EQ(checker.Validate(), test.Code) << test.Name;
    EXPECT_EQ(checker.ErrorMessage(), ConformanceErrorMessage(test.Code)) << test.Name;
  }
}

// The page checks: content, graphics states, rendering intents, XObjects, and the colours they use.
TEST_F(ConformanceTest, PageChecksMapContentDefectsToTheirCodes) {
  // Refers to objects 10 and 11, so each case using it supplies both, if need be as an empty
  // dictionary. Leaving one out would make a dangling reference and test something else.
  const std::string xobjects = "/Resources << /XObject << /X 10 0 R >> /ExtGState << /G 11 0 R >> >>";
  struct TCase {
    const char* Name;
    std::map<int32_t, std::string> Objects;
    int32_t Code;
  };
  // Code 524 stands for a page without contents here and for one without a media box in a later
  // test. A missing XObject dictionary is expected to give -1, the general error. With both alphas
  // below 1 in one graphics state the fill is reported, 547, although the stroke alone gives 548;
  // the case fixes that order.
  const std::vector<TCase> cases = {
      {"clean page", PdfAObjects(), 0},
      {"no contents", PdfAObjects("", "/MediaBox [0 0 9 9] /Resources << /XObject << >> >>"), 524},
      {"no XObject dictionary", PdfAObjects("", "/MediaBox [0 0 9 9] /Contents 5 0 R /Resources << >>"), -1},
      {"XObject is no stream",
       PdfAObjects("", "/MediaBox [0 0 9 9] /Contents 5 0 R " + xobjects, {{10, "<< >>"}, {11, "<< >>"}}),
       522},
      {"PostScript XObject",
       PdfAObjects("", "/MediaBox [0 0 9 9] /Contents 5 0 R " + xobjects,
                   {{5, Stream("", "/X Do")}, {10, Stream("/Subtype /PS", "")}, {11, "<< >>"}}),
       549},
      {"stroke alpha",
       PdfAObjects("", "/MediaBox [0 0 9 9] /Contents 5 0 R " + xobjects,
                   {{5, Stream("", "/G gs")}, {10, Stream("/Subtype /Form", "")}, {11, "<< /CA 0.5 >>"}}),
       548},
      {"fill alpha checked first",
       PdfAObjects(
           "", "/MediaBox [0 0 9 9] /Contents 5 0 R " + xobjects,
           {{5, Stream("", "/G gs")}, {10, Stream("/Subtype /Form", "")}, {11, "<< /ca 0.5 /CA 0.5 >>"}}),
       547},
      {"unknown rendering intent",
       [&] {
         auto objects = PdfAObjects();
         // The name after the default page's drawing is replaced entirely, so the unknown intent
         // is the one thing this content holds. The next case differs just in a known name written
         // in lower case, and passes.
         objects[5] = Stream("", "/Whatever ri");
         return objects;
       }(),
       545},
      {"rendering intent in lower case",
       [&] {
         auto objects = PdfAObjects();
         objects[5] = Stream("", "/perceptual ri");
         return objects;
       }(),
       0},
      {"coordinate beyond 2^31-1",
       [&] {
         auto objects = PdfAObjects();
         // The limit of 2147483647 holds for operands in content streams as well as for numbers in
         // the object graph, with the same code, 530.
         objects[5] = Stream("", "0 0 m 3000000000 0 l S");
         return objects;
       }(),
       530},
      {"RGB without output intent",
       [&] {
         // The empty array keeps PdfAObjects from adding its sRGB intent, so the RGB fill below
         // has nothing to define its colour and gives 534.
         auto objects = PdfAObjects("/OutputIntents []");
         objects[5] = Stream("", "1 0 0 rg 0 0 5 5 re f");
         return objects;
       }(),
       534},
      // Operands that "BT" discards are valid content (kept as written, never an error).
      {"operands before BT",
       [&] {
         auto objects = PdfAObjects();
         // Six numbers stand before BT, which takes none. They are discarded and the page still
         // counts as valid, in contrast to numbers that no operator follows at all, which give 525
         // in the cases further on.
         objects[5] = Stream("", "q 1 0 0 1 0 0 BT ET Q");
         return objects;
       }(),
       0},
      {"inline image that would not read back once rewritten",
       [&] {
         auto objects = PdfAObjects();
         // The image data is followed by more operators, one of them selecting a state /A1 that
         // the page's resources do not have. The case still expects 0, so the check must get
         // through this content without treating it as an error.
         objects[5] = Stream("", "q BI /W 1 /H 1 /BPC 8 /CS /G ID x\nEI\n    0 0 m /A1 gs Q");
         return objects;
       }(),
       0},
      {"operands before BT in a form",
       PdfAObjects("", "/MediaBox [0 0 9 9] /Contents 5 0 R " + xobjects,
                   {{5, Stream("", "/X Do")},
                    {10, Stream("/Subtype /Form", "q 1 0 0 1 0 0 BT ET Q")},
                    {11, "<< >>"}}),
       0},
      {"operands left at the end",
       [&] {
         auto objects = PdfAObjects();
         // The operator m takes the first two numbers; 1 and 2 are left with no operator to take
         // them when the stream ends, which gives 525. The case after this one puts the same
         // content in a form and expects the same code, so forms are read to their end too.
         objects[5] = Stream("", "0 0 m 1 2");
         return objects;
       }(),
       525},
      {"operands left at the end of a form",
       PdfAObjects("", "/MediaBox [0 0 9 9] /Contents 5 0 R " + xobjects,
                   {{5, Stream("", "/X Do")}, {10, Stream("/Subtype /Form", "0 0 m 1 2")}, {11, "<< >>"}}),
       525},
      // The image's colour family is its base space's: a spot colour printed in CMYK needs a CMYK
      // output intent.
      {"CMYK spot colour under an RGB intent",
       PdfAObjects(
           "/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 12 0 R >>]",
           "/MediaBox [0 0 9 9] /Contents 5 0 R " + xobjects,
           {{5, Stream("", "/X Do")},
            {10, Stream("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Separation "
                        "/Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] "
                        "/N 1 >>]",
                        "x")},
            {11, "<< >>"},
            {12, Stream("/N 3", RgbProfileText())}}),
       540},
      {"RGB spot colour under an RGB intent",
       PdfAObjects(
           "/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 12 0 R >>]",
           "/MediaBox [0 0 9 9] /Contents 5 0 R " + xobjects,
           {{5, Stream("", "/X Do")},
            {10, Stream("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed "
                        "[/Separation /Spot /DeviceRGB /Identity] 0 <00>]",
                        "x")},
            {11, "<< >>"},
            {12, Stream("/N 3", RgbProfileText())}}),
       0},
      // Colours an ICC profile defines are device-independent: a CMYK profile needs no CMYK intent.
      {"ICC CMYK image under an RGB intent",
       PdfAObjects(
           "/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 12 0 R >>]",
           "/MediaBox [0 0 9 9] /Contents 5 0 R " + xobjects,
           {{5, Stream("", "/X Do")},
            {10,
             Stream("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/ICCBased 13 0 R]",
                    "xxxx")},
            {11, "<< >>"},
            {12, Stream("/N 3", RgbProfileText())},
            {13, Stream("/N 4 /Alternate /DeviceCMYK",
                        [] {
                          // Four components and a CMYK alternate, under an intent that is RGB. The
                          // expected 0 shows that the alternate space is not what decides; the
                          // separation with a /DeviceCMYK base above, under the same intent, gives
                          // 540.
                          const std::vector<uint8_t> profile = SimpleCmykProfile();
                          return std::string(profile.begin(), profile.end());
                        }())}}),
       0},
  };
  for (const TCase& test : cases) {
    TPdfDocument& document = Open(BuildFile(test.Objects));
    TPageChecker checker(&document);
    EXPECT_EQ(checker.Validate(), test.Code) << test.Name << ": " << checker.ErrorMessage();
  }
}

// XObjects, graphics states and rendering intents over hand-made objects.
TEST_F(ConformanceTest, XObjectAndGraphicsStateChecks) {
  // One document and one checker serve all cases. The streams are free-standing and are passed to
  // the checks directly, so no page or resource dictionary takes part.
  TPdfDocument& document = NewPdfA();
  ASSERT_EQ(document.ConformanceLevel(), clPDFA1b);
  TPageChecker checker(&document);
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Names;  // name entries
    std::string Extra;                                       // "interpolate", "alternates", "opi", "lzw"
    int32_t Code;                                            // 0 passes, -1 fails without a code
  };
  // "nointerpolate" writes /Interpolate false, which shows that the value counts and not the
  // presence of the key. A colour space named "Nonsense" is handled like a missing one, 541. A
  // subtype that is unknown passes, whereas having none at all fails without a code.
  const std::vector<TCase> cases = {
      {"plain image", {{"Subtype", "Image"}, {"ColorSpace", "DeviceRGB"}}, "", 0},
      {"interpolate false", {{"Subtype", "Image"}, {"ColorSpace", "DeviceGray"}}, "nointerpolate", 0},
      {"interpolate true", {{"Subtype", "Image"}, {"ColorSpace", "DeviceGray"}}, "interpolate", 544},
      {"alternates", {{"Subtype", "Image"}, {"ColorSpace", "DeviceGray"}}, "alternates", 542},
      {"OPI", {{"Subtype", "Image"}, {"ColorSpace", "DeviceGray"}}, "opi", 543},
      {"unknown intent", {{"Subtype", "Image"}, {"ColorSpace", "DeviceGray"}, {"Intent", "Foo"}}, "", 545},
      {"no colour space", {{"Subtype", "Image"}, {"ColorSpace", "Nonsense"}}, "", 541},
      {"LZW", {{"Subtype", "Image"}, {"ColorSpace", "DeviceGray"}}, "lzw", 523},
      {"PostScript", {{"Subtype", "PS"}}, "", 549},
      {"no subtype", {}, "", -1},
      {"other subtype", {{"Subtype", "Whatever"}}, "", 0},
  };
  for (const TCase& test : cases) {
    TPdfStream stream;
    for (const auto& [key, value] : test.Names)
      stream.Dictionary()->AddName(key, value);
    if (test.Extra == "interpolate" || test.Extra == "nointerpolate")
      stream.Dictionary()->AddBoolean("Interpolate", test.Extra == "interpolate");
    if (test.Extra == "alternates") {
      TPdfArray alternates;
      // The array gets one entry, so the case has a real alternate and does not depend on how an
      // empty list is judged.
      alternates.Add(std::make_unique<TPdfDictionary>());
      stream.Dictionary()->AddArrayCopy("Alternates", alternates);
    }
    if (test.Extra == "opi") stream.Dictionary()->AddDictionary("OPI");
    if (test.Extra == "lzw") stream.FilterList().Add(sfLZW);
    // Needed before each case: the checker is shared, and a code left from the case before would
    // otherwise be taken for this one's. Cases marked -1 rely on it most, as they expect the code
    // to be still 0 after the check has failed.
    checker.Fix();  // resets the code to 0
    const bool passed = checker.CheckXObject(&stream);
    EXPECT_EQ(passed, test.Code == 0) << test.Name;
    // The -1 in the table is a marker of this test and not the value the checker reports. It is
    // translated to 0 here: the check returned false but set no code.
    if (test.Code != 0) EXPECT_EQ(checker.ErrorCode(), test.Code == -1 ? 0 : test.Code) << test.Name;
  }

  // An empty graphics state passes. Adding /TR, even with the harmless-looking value Identity,
  // makes the same dictionary fail with 546, so it is the key that is refused.
  TPdfDictionary state;
  EXPECT_TRUE(checker.CheckExtGState(&state));
  state.AddName("TR", "Identity");
  EXPECT_FALSE(checker.CheckExtGState(&state));
  EXPECT_EQ(checker.ErrorCode(), 546);
  EXPECT_FALSE(checker.CheckExtGState(nullptr));
  // The four intents are accepted in any mix of upper and lower case. The full name is needed,
  // though: "Colorimetric" alone, a part of two of them, is refused with 545.
  for (const char* intent : {"AbsoluteColorimetric", "relativecolorimetric", "Saturation", "PERCEPTUAL"})
    EXPECT_TRUE(checker.CheckRenderingIntent(intent)) << intent;
  EXPECT_FALSE(checker.CheckRenderingIntent("Colorimetric"));
  EXPECT_EQ(checker.ErrorCode(), 545);
}

TEST_F(ConformanceTest, SyntaxFixRepairsCatalogEntriesOfTheWrongType) {
  // Each entry has a type it should not have: /PageMode is a string, /PageLayout a reference to a
  // name, /Lang a name, and the metadata stream lacks /Type and /Subtype. The header has the same
  // length as the one it replaces, so no offset moves.
  TPdfDocument& document = Open(
      BuildFile({{1,
                  "<< /Type /Catalog /Pages 2 0 R /PageMode (UseOutlines) /PageLayout 5 0 R /Lang /de-DE "
                  "/Metadata 4 0 R /ViewerPreferences << /PrintScaling /None >> >>"},
                 {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                 {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"},
                 {4, Stream("", kPdfAXmp)},
                 {5, "/SinglePage"}},
                "%PDF-1.5\n"));
  std::vector<int32_t> offered;
  TPdfSyntaxConformance checker(&document);
  // Returning true lets the repair go ahead. The handler records just three codes although more
  // entries than that are changed, so some repairs are made without being offered to it; the
  // comparison below fixes both the codes and their order.
  checker.OnValidate = [&](TObject*, int32_t& code) {
    offered.push_back(code);
    return true;
  };
  EXPECT_TRUE(checker.Fix());
  EXPECT_EQ(offered, (std::vector<int32_t>{513, 514, 515}));
  TPdfDictionary& catalog = document.Catalog();
  EXPECT_FALSE(catalog.ContainsKey("PageMode"));
  EXPECT_FALSE(catalog.ContainsKey("PageLayout"));  // a reference counts as no name
  std::string text;
  EXPECT_TRUE(catalog.LookupString("Lang", text));
  // The value is kept and its type changed, from the name /de-DE to a string. The two page entries
  // are removed instead.
  EXPECT_EQ(text, "de-DE");
  TPdfStream* metadata = nullptr;
  ASSERT_TRUE(catalog.LookupStream("Metadata", metadata));
  EXPECT_TRUE(metadata->Dictionary()->LookupName("Type", text));
  EXPECT_EQ(text, "Metadata");
  EXPECT_TRUE(metadata->Dictionary()->LookupName("Subtype", text));
  EXPECT_EQ(text, "XML");
  TPdfDictionary* preferences = nullptr;
  ASSERT_TRUE(catalog.LookupDictionary("ViewerPreferences", preferences));
  EXPECT_FALSE(preferences->ContainsKey("PrintScaling"));  // version 1.5 has none
}

// A check that ends in an error has not passed: the fix says so, and the error stands among the
// findings with its text, so that nothing it did not get to is taken for checked.
TEST_F(ConformanceTest, ACheckEndedByAnErrorIsAFindingThatStands) {
  // Breaks one stage from within. The exception must not leave Fix, and the stage must not count
  // as passed: the result is false, with one standing finding for page -1 that carries the
  // exception's text as its subject.
  class TBrokenChecker : public TPdfAConformance {
   public:
    using TPdfAConformance::TPdfAConformance;
    bool CheckPages() override { throw Exception("Seitenbaum kaputt"); }
  };
  TPdfDocument& document = Open(BuildFile(PdfAObjects()));
  TBrokenChecker checker(&document);
  EXPECT_FALSE(checker.Fix());
  EXPECT_EQ(checker.ErrorCode(), kConfUnknownError);
  EXPECT_EQ(checker.Findings(),
            (std::vector<TConformanceFinding>{{kConfUnknownError, -1, "Seitenbaum kaputt", false}}));
}

TEST_F(ConformanceTest, PdfAFixRemovesWhatPdfAForbidsUnlessTheHandlerSaysNo) {
  const std::map<int32_t, std::string> objects = PdfAObjects(
      "/Names << /JavaScript 10 0 R /EmbeddedFiles 11 0 R >> /OCProperties << /OCGs [] /D << >> >>", "",
      {{10, "<< /Names [(a) << /S /JavaScript /JS (1) >>] >>"},
       {11, "<< /Names [(f.txt) << /Type /Filespec /F (f.txt) >>] >>"}});
  {
    // Without a handler each repair is made. /Names itself stays and loses the two forbidden
    // entries, while /OCProperties goes from the catalog as a whole.
    TPdfDocument& document = Open(BuildFile(objects));
    TPdfAConformance checker(&document);
    EXPECT_TRUE(checker.IsApplicable());
    EXPECT_TRUE(checker.Fix()) << checker.ErrorMessage();
    TPdfDictionary* names = nullptr;
    ASSERT_TRUE(document.Catalog().LookupDictionary("Names", names));
    EXPECT_FALSE(names->ContainsKey("JavaScript"));
    EXPECT_FALSE(names->ContainsKey("EmbeddedFiles"));
    EXPECT_FALSE(document.Catalog().ContainsKey("OCProperties"));
  }
  {
    TPdfDocument& document = Open(BuildFile(objects));
    TPdfAConformance checker(&document);
    // Refuses one code and allows the rest. A refused repair leaves the entry in place, makes Fix
    // return false and leaves the refused code, 519, as the error.
    checker.OnValidate = [](TObject*, int32_t& code) { return code != 519; };
    EXPECT_FALSE(checker.Fix());
    EXPECT_EQ(checker.ErrorCode(), 519);
    EXPECT_TRUE(document.Catalog().ContainsKey("OCProperties"));
  }
  {
    // A file without an identifier gets one.
    std::string bytes = BuildFile(PdfAObjects());
    // Finds the identifier BuildFile writes into the trailer. The first closing bracket after it
    // ends the array, since the two hexadecimal strings contain none.
    const size_t id = bytes.find("/ID [");
    // Overwrites the entry with as many blanks as it had bytes, so the length of the file and the
    // place of everything after it stay the same and the reader needs no repair.
    bytes.replace(id, bytes.find(']', id) + 1 - id, bytes.find(']', id) + 1 - id, ' ');
    TPdfDocument& document = Open(bytes);
    TPdfAConformance checker(&document);
    ASSERT_TRUE(document.FileID().empty());
    EXPECT_TRUE(checker.Fix());
    EXPECT_FALSE(document.FileID().empty());
  }
}

TEST_F(ConformanceTest, PdfAFixLeavesADocumentItCannotAuthenticateEncrypted) {
  KV_REQUIRE_CORPUS();
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument((CorpusDir() / "pdf" / "enc-R3,V2,U=view,O=master.pdf").string()));
  // The premise of the test: the file opens and yet is still encrypted. Fix then has to give up
  // with 516 and must leave the encryption as it was, which the last line confirms.
  ASSERT_TRUE(document.IsEncrypted());
  TPdfAConformance checker(&document);
  EXPECT_FALSE(checker.Fix());
  EXPECT_EQ(checker.ErrorCode(), 516);
  EXPECT_TRUE(document.IsEncrypted());
}

TEST_F(ConformanceTest, PageWithoutMediaBoxIsRepairedInFixModeOnly) {
  // A page text that is not empty replaces the default entries altogether, so leaving /MediaBox
  // out here is enough to have a page without one. Contents and resources stay, so that nothing
  // else about the page is wrong.
  const auto objects = PdfAObjects("", "/Contents 5 0 R /Resources << /XObject << >> >>");
  {
    TPdfDocument& document = Open(BuildFile(objects));
    TPageChecker checker(&document);
    EXPECT_EQ(checker.Validate(), 524);
  }
  {
    TPdfDocument& document = Open(BuildFile(objects));
    TPageChecker checker(&document);
    EXPECT_TRUE(checker.Fix());
    TRect box{};
    EXPECT_TRUE(document.Pages().Page(0)->LookupRect("MediaBox", box));
    // The right edge is 595 points, the width of an A4 page, which is the size the repair falls
    // back on.
    EXPECT_EQ(box.Right, 595);
  }
}

// The PDF/A-1 rules beyond the catalog: each fixture breaks one. Validate names the rule and the page;
// Fix repairs what can be repaired without changing the look and leaves the rest standing.
TEST_F(ConformanceTest, PdfARulesAreFoundAndRepairedWherePossible) {
  // The installed fonts serve as they do in the program.
  struct TInstalledFonts {
    // Initialised before the constructor's body runs, so it holds the platform that was set before
    // the switch. The destructor puts it back also when an ASSERT leaves the test early, and later
    // tests do not meet the installed fonts by accident.
    TFontPlatform* Previous = &GetFontPlatform();
    TInstalledFonts() { UseSystemFontPlatform(); }
    ~TInstalledFonts() { SetFontPlatform(Previous); }
  } fonts;
  // Gives complete page entries, because a page text replaces the default one whole. Content is in
  // object 5 and the resources are written into the page; `extra` takes entries such as /Annots or
  // /Group.
  const auto page = [](const std::string& resources, const std::string& extra = "") {
    return "/MediaBox [0 0 200 200] /Contents 5 0 R /Resources << " + resources + " >> " + extra;
  };
  const auto annotated = [&](const std::string& annotation) {
    return PdfAObjects("", page("", "/Annots [10 0 R]"),
                       {{10, "<< /Type /Annot /Rect [0 0 10 10] " + annotation + " >>"}});
  };
  // Sets object 5 after `more` has been applied, so the content passed as an argument wins over an
  // object 5 in `more`.
  const auto drawing = [&](const std::string& content, const std::string& resources,
                           const std::map<int32_t, std::string>& more = {}, const std::string& extra = "") {
    std::map<int32_t, std::string> objects = PdfAObjects("", page(resources, extra), more);
    objects[5] = Stream("", content);
    return objects;
  };
  // Names a standard font and nothing else: no widths, no descriptor and no program. A repair has
  // to supply all three, and the case for visible standard fonts checks for them.
  const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string image =
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
      "/ColorSpace /DeviceGray";
  // The LZW example of the PDF reference, "-----A---B".
  const std::string lzw("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9);
  // Left open on purpose: the cases append an appearance, and a value if they need one, and then
  // close the dictionary themselves.
  const std::string widget =
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /P 3 0 R /F 4 /Rect [0 0 9 9]";

  struct TCase {
    const char* Name;
    std::map<int32_t, std::string> Objects;
    std::vector<TConformanceFinding> Found;  // what Fix finds, in order; Validate finds each as standing
    std::function<void(TPdfDocument&)> After = {};        // the document after Fix
    std::vector<TConformanceFinding> FixedOnTheWay = {};  // what Fix meets in what it made, after Found
  };
  // Returns the list inside the document's first page, not a copy, so the cases see what Fix has
  // left in it.
  const auto annots = [](TPdfDocument& document) {
    TPdfArray* list = nullptr;
    document.Pages().Page(0)->LookupArray("Annots", list);
    return list;
  };
  // Text in a Type 3 font whose one glyph runs the procedure given, with the font's own resources
  // (none: the glyph draws with the page's).
  const auto glyphs = [&](const std::string& procedure, const std::string& fontResources,
                          const std::string& pageResources, std::map<int32_t, std::string> more,
                          const std::string& catalog = "") {
    // Objects 10 and 11 are taken by the font and its one glyph, so the cases number their own
    // from 12. Without font resources the key is left out altogether and not written empty, since
    // an absent /Resources is what sends the glyph to those of the page.
    more[10] =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /a 11 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
        "/LastChar 97 /Widths [1000]" +
        (fontResources.empty() ? std::string() : " /Resources << " + fontResources + " >>") + " >>";
    // Starts with d0, which states the glyph's width, the same 1000 as in /Widths, and leaves its
    // colours to the procedure. With d1 the colour operators in the CMYK case would not count.
    more[11] = Stream("", "1000 0 d0 " + procedure);
    std::map<int32_t, std::string> objects =
        PdfAObjects(catalog, page("/Font << /T3 10 0 R >> " + pageResources), more);
    objects[5] = Stream("", "BT /T3 24 Tf 9 9 Td (a) Tj ET");
    return objects;
  };
  const std::string rgbIntent = "/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 20 0 R >>]";
  // A subset of DejaVu Sans for three Cyrillic letters, as the font service writes it: its TrueType
  // program and the glyph of each letter.
  std::string cidProgram;
  std::vector<uint16_t> cidGlyphs;
  // The widths of the letters' glyphs, as the /W of a CID font by glyph index and by CIDs 1 to 3.
  std::string glyphWidths = "/W [", cidWidths = "/W [1 [";
  {
    // A document used just to produce the font. The program, glyph numbers and widths are copied
    // into the variables outside this block, as the objects themselves end with it.
    TPdfDocument scratch;
    scratch.NewDocument();
    std::string tag = "AAAAAA";
    TType0FontSubset subset;
    ASSERT_TRUE(CreateType0TrueTypeFont(scratch.PdfObjectManager(), "DejaVu Sans", false, false, U"Жук", true,
                                        true, tag, subset));
    TPdfArray* descendants = nullptr;
    TPdfDictionary* cidFont = nullptr;
    TPdfDictionary* descriptor = nullptr;
    TPdfStream* program = nullptr;
    // Follows the chain from the Type 0 font over its descendant and the descriptor to the
    // program. The conditions are joined, so a lookup that fails stops the chain before the next
    // one uses its null pointer.
    ASSERT_TRUE(DictionaryOf(subset.FontRef.get())->LookupArray("DescendantFonts", descendants) &&
                descendants->GetDictionaryValue(0, cidFont) &&
                cidFont->LookupDictionary("FontDescriptor", descriptor) &&
                descriptor->LookupStream("FontFile2", program));
    cidProgram = BytesText(program->DecodedStreamAsByteArray());
    // Glyphs, widths by glyph and widths by CID are filled in one pass, so all three have the same
    // order of letters. CIDs 1, 2 and 3 depend on that: with glyphs g1, g2 and g3 the first text
    // becomes /W [g1 [w1] g2 [w2] g3 [w3] ] and the second /W [1 [w1 w2 w3 ]].
    for (const auto& [ch, glyph] : subset.Glyphs) {
      cidGlyphs.push_back(glyph);
      glyphWidths += IntToStr(glyph) + " [" + IntToStr(subset.Widths[glyph]) + "] ";
      cidWidths += IntToStr(subset.Widths[glyph]) + " ";
    }
    glyphWidths += "]";
    cidWidths += "]]";
  }
  // A page whose resources hold a Type 0 font over the CID font of that subtype, name and program (the
  // stream 13 holds its data) with the entries cidExtra and the objects more, and whose content is given.
  const auto cidFontPage = [&](const std::string& content, const std::string& subtype,
                               const std::string& name, const std::string& programKey,
                               const std::string& program, const std::string& cidExtra = "",
                               std::map<int32_t, std::string> more = {}) {
    // Unlike an assignment, insert leaves a number that is already there alone, so a case may
    // bring its own object 10 to 13. The base name decides how the font is judged: six capitals
    // and a plus sign, as in ABCDEF+DejaVuSans, mark a subset, which needs a /CIDSet, and the
    // plain name a whole font.
    more.insert(
        {{10, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                  " /Encoding /Identity-H /DescendantFonts [11 0 R] >>"},
         {11, "<< /Type /Font /Subtype /" + subtype + " /BaseFont /" + name +
                  " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                  "/FontDescriptor 12 0 R " +
                  cidExtra + " >>"},
         {12, "<< /Type /FontDescriptor /FontName /" + name +
                  " /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight "
                  "700 /StemV 80 /" +
                  programKey + " 13 0 R >>"},
         {13, Stream(programKey == "FontFile3" ? "/Subtype /CIDFontType0C" : "", program)}});
    return drawing(content, "/Font << /F1 10 0 R >>", more);
  };
  // The codes of the letters as glyph indices, and a map that gives CIDs 1, 2 and 3 their glyphs.
  std::string cidCodes, cidMap(2, '\0');
  // Writes each glyph number in two forms. Glyph 0x01A4, say, becomes the four digits 01A4 in the
  // shown text, which Identity-H reads as CID 0x01A4, and the bytes 01 and A4, high byte first, in
  // the map. The map starts with two zero bytes for CID 0, so the first letter's entry is that of
  // CID 1.
  for (const uint16_t glyph : cidGlyphs) {
    char code[8];
    snprintf(code, sizeof code, "%04X", unsigned(glyph));
    cidCodes += code;
    cidMap += {char(glyph >> 8), char(glyph & 0xFF)};
  }
  // The CIDs a /CIDSet names.
  const auto namedCids = [](TPdfDocument& document) {
    std::vector<size_t> cids;
    TPdfDictionary* cidFont = DictionaryOf(document.PdfObjectManager().GetObjectByID(11, 0));
    TPdfDictionary* descriptor = nullptr;
    TPdfStream* set = nullptr;
    if (!cidFont || !cidFont->LookupDictionary("FontDescriptor", descriptor) ||
        !descriptor->LookupStream("CIDSet", set))
      return cids;
    const std::string bits = BytesText(set->DecodedStreamAsByteArray());
    // One bit per CID, the highest bit of each byte first. A single byte 0xF0 names CIDs 0 to 3;
    // CID 9 is in the second byte at shift 7 - 1 = 6, its bit 0x40.
    for (size_t cid = 0; cid < bits.size() * 8; ++cid)
      if ((uint8_t(bits[cid / 8]) >> (7 - cid % 8)) & 1) cids.push_back(cid);
    return cids;
  };
  // Each fixture is meant to break just the rules listed in Found, since the findings of Fix are
  // compared exactly. Page numbers count from 0, and -1 stands for the document as a whole. A
  // finding marked false is one that Fix must leave standing, because a repair would change the
  // look or lacks what it needs, such as an installed face.
  const std::vector<TCase> cases = {
      {"glyph painting translucently",
       glyphs("/GS gs 0 0 m 9 9 l f", "/ExtGState << /GS << /ca 0.3 >> >>", "", {}),
       {{kConfFillTransparency, 0, "", false}}},
      {"glyph drawing a soft-masked picture with the page's resources",
       glyphs("/Im Do", "", "/XObject << /Im 12 0 R >>",
              {{12, Stream(image + " /SMask 13 0 R", "x")}, {13, Stream(image, "x")}}),
       {{kConfSoftMask, 0, "", false}}},
      {"glyph painting in CMYK against an RGB intent",
       glyphs("0 0 0 1 k 0 0 9 9 re f", "", "", {{20, Stream("/N 3", RgbProfileText())}}, rgbIntent),
       {{kConfIntentNotCmyk, 0, "", false}}},
      {"glyph showing text in a font without its program",
       glyphs("BT /F1 9 Tf (Hi) Tj ET", "/Font << /F1 12 0 R >>", "",
              {{12,
                "<< /Type /Font /Subtype /TrueType /BaseFont /NoSuchFaceQxz /FirstChar 72 /LastChar 105 "
                ">>"}}),
       {{kConfFontNotEmbedded, 0, "NoSuchFaceQxz", false, kFontEmbedNoFace},
        {kConfFontWidthsCount, 0, "NoSuchFaceQxz", false}}},
      {"inline images with keys an archive may not keep",
       drawing(std::string("BI /W 1 /H 1 /BPC 8 /CS /G /I true ID x EI\n"
                           "BI /W 1 /H 1 /BPC 8 /CS /G /Intent /Vivid /F /LZW ID ") +
                   lzw + " EI",
               ""),
       {{kConfLzw, 0, "", false}, {kConfImageInterpolate, 0, "", false}, {kConfUnknownIntent, 0, "", false}}},
      // /I as the name of an indexed colour space, and /Intent among the allowed, are no fault.
      {"inline image in an indexed space",
       drawing("BI /W 1 /H 1 /BPC 8 /CS [/I /G 0 <00>] /Intent /Perceptual ID x EI", ""),
       {}},
      {"hidden, unprinted note",
       annotated("/Subtype /FreeText /F 34 /DA (/Helv 9 Tf)"),
       {{kConfAnnotationFlags, 0, "Hidden, NoView", true}},
       [&](TPdfDocument& document) {
         // The flags 34 are 2 for Hidden and 32 for NoView, without the 4 for Print. The repair
         // clears the two and sets the third, so exactly 4 remains. The link in the next case has
         // no flags at all; it gets the same code with an empty subject.
         int32_t flags = 0;
         ASSERT_TRUE(DictionaryOf(annots(document)->Items(0))->LookupInteger("F", flags));
         EXPECT_EQ(flags, 4);
       }},
      {"link without print flag",
       annotated("/Subtype /Link /Border [0 0 0]"),
       {{kConfAnnotationFlags, 0, "", true}}},
      {"sound",
       annotated("/Subtype /Sound /F 4"),
       {{kConfAnnotationType, 0, "Sound", true}},
       [&](TPdfDocument& document) { EXPECT_EQ(annots(document)->Count(), 0); }},
      {"file attachment",
       annotated("/Subtype /FileAttachment /F 4 /FS << /Type /Filespec /F (data.txt) >>"),
       {{kConfFileAttachment, 0, "data.txt", true}},
       [&](TPdfDocument& document) { EXPECT_EQ(annots(document)->Count(), 0); }},
      {"translucent square",
       annotated("/Subtype /Square /F 4 /CA 0.5"),
       {{kConfAnnotationAlpha, 0, "Square", false}}},
      {"script behind a link",
       annotated("/Subtype /Link /F 4 /A << /S /JavaScript /JS (app.alert(1)) >>"),
       {{kConfForbiddenAction, 0, "JavaScript", true}},
       [&](TPdfDocument& document) {
         // The script is the action itself, so the whole /A goes and the link stays as an
         // annotation without one.
         EXPECT_FALSE(DictionaryOf(annots(document)->Items(0))->ContainsKey("A"));
       }},
      {"page turn and print",
       annotated("/Subtype /Link /F 4 /A << /S /Named /N /NextPage /Next << /S /Named /N /Print >> >>"),
       {{kConfForbiddenAction, 0, "Named Print", true}},
       [&](TPdfDocument& document) {
         // Here the first action, the page turn, is allowed and stays; just the forbidden one
         // chained to it is cut off. The subject "Named Print" tells the named action apart from
         // the permitted NextPage.
         TPdfDictionary* action = nullptr;
         ASSERT_TRUE(DictionaryOf(annots(document)->Items(0))->LookupDictionary("A", action));
         EXPECT_FALSE(action->ContainsKey("Next"));
       }},
      {"launch after a link",
       annotated("/Subtype /Link /F 4 /A << /S /URI /URI (http://a) /Next [<< /S /GoTo /D [3 0 R /Fit] >> << "
                 "/S /Launch /F (x.exe) >>] >>"),
       {{kConfForbiddenAction, 0, "Launch", true}}},
      {"opening script",
       PdfAObjects("/OpenAction << /S /JavaScript /JS (1) >> /AA << /WC << /S /JavaScript /JS (2) >> >>"),
       {{kConfForbiddenAction, -1, "JavaScript", true}, {kConfAdditionalActions, -1, "", true}},
       [](TPdfDocument& document) {
         // Both entries belong to the catalog, hence page -1. The script inside /AA gets no
         // finding of its own: additional actions are refused as a whole, with one finding for the
         // dictionary.
         EXPECT_FALSE(document.Catalog().ContainsKey("OpenAction"));
         EXPECT_FALSE(document.Catalog().ContainsKey("AA"));
       }},
      {"form with appearances",
       PdfAObjects(
           "/AcroForm << /Fields [10 0 R] /NeedAppearances true >>", page("", "/Annots [10 0 R]"),
           {{10, widget + " /AP << /N 11 0 R >> >>"}, {11, Stream("/Subtype /Form /BBox [0 0 9 9]", "")}}),
       {{kConfNeedAppearances, -1, "", true}},
       [](TPdfDocument& document) {
         // The widget already has an appearance and no value to show, so the flag can go without
         // anything being drawn.
         TPdfDictionary* form = nullptr;
         ASSERT_TRUE(document.Catalog().LookupDictionary("AcroForm", form));
         EXPECT_FALSE(form->ContainsKey("NeedAppearances"));
       }},
      // A text field whose appearance is empty gets one that shows its value.
      {"text field with an empty appearance",
       PdfAObjects("/AcroForm << /Fields [10 0 R] /NeedAppearances true /DA (/Helv 0 Tf 0 g) >>",
                   page("", "/Annots [10 0 R]"),
                   {{10,
                     "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /P 3 0 R /F 4 /Rect [0 0 120 20] /V "
                     "(Maria Muster) /AP << /N 11 0 R >> >>"},
                    {11, Stream("/Subtype /Form /BBox [0 0 9 9]", "/Tx BMC EMC")}}),
       {{kConfNeedAppearances, -1, "", true}},
       [](TPdfDocument& document) {
         // Taken by its number, 10, since the fixer changes the field in place. The appearance is
         // then looked up through the field, as Fix may have replaced the stream it refers to.
         TPdfDictionary* field = DictionaryOf(document.PdfObjectManager().GetObjectByID(10, 0));
         ASSERT_NE(field, nullptr);
         TPdfDictionary* appearance = nullptr;
         TPdfStream* normal = nullptr;
         ASSERT_TRUE(field->LookupDictionary("AP", appearance));
         ASSERT_TRUE(appearance->LookupStream("N", normal));
         const std::vector<uint8_t>& bytes = normal->DecodedStream().Bytes();
         // Looks for the value as a shown string, not just for its text somewhere in the stream.
         // The appearance in the fixture holds an empty marked section, so this text can come from
         // Fix alone.
         EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("(Maria Muster) Tj"), std::string::npos);
       },
       // The font the new appearance shows the value in gets its program.
       {{kConfFontNotEmbedded, 0, "Helvetica", true}}},
      // A push button shows no value: without a drawing it is left so.
      {"form field without appearance",
       PdfAObjects("/AcroForm << /Fields [10 0 R] /NeedAppearances true >>", page("", "/Annots [10 0 R]"),
                   {{10,
                     "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (name) /P 3 0 R /F 4 /Rect [0 0 "
                     "9 9] /AA << "
                     "/K << /S /JavaScript /JS (1) >> >> >>"}}),
       {{kConfAdditionalActions, -1, "name", true},
        {kConfNeedAppearances, -1, "", false},
        {kConfFieldWithoutAppearance, 0, "name", false}}},
      // No installed face has a glyph for U+0378: the stale drawing stays, and so does the flag.
      {"form field whose value no font can show",
       PdfAObjects("/AcroForm << /Fields [10 0 R] /NeedAppearances true /DA (/Helv 0 Tf 0 g) >>",
                   page("", "/Annots [10 0 R]"),
                   {{10, widget + " /V <FEFF00410378> /AP << /N 11 0 R >> >>"},
                    {11, Stream("/Subtype /Form /BBox [0 0 9 9]", "")}}),
       {{kConfNeedAppearances, -1, "", false}, {kConfFieldValueNotDrawable, 0, "name", false}},
       [](TPdfDocument& document) {
         // The value is UTF-16 with a byte order mark: 0041 is the letter A, 0378 the code point
         // without a glyph. One character that cannot be drawn is enough to leave the field as it
         // is, and the flag must then stay so that a viewer still draws the value.
         TPdfDictionary* form = nullptr;
         ASSERT_TRUE(document.Catalog().LookupDictionary("AcroForm", form));
         EXPECT_TRUE(form->ContainsKey("NeedAppearances"));
       }},
      // What refers to a removed annotation goes with it: its pop-up, a reply's link to it, the
      // structure tree's reference to it.
      {"caret with its pop-up, a reply and a structure reference",
       PdfAObjects(
           "/StructTreeRoot << /Type /StructTreeRoot /K [<< /S /Annot /P 1 0 R /K [<< /Type /OBJR /Obj "
           "10 0 R /Pg 3 0 R >> 7] >>] >>",
           page("", "/Annots [10 0 R 11 0 R 12 0 R]"),
           {{10, "<< /Type /Annot /Subtype /Caret /Rect [0 0 9 9] /F 4 /Popup 11 0 R >>"},
            {11, "<< /Type /Annot /Subtype /Popup /Rect [0 0 9 9] /F 4 /Parent 10 0 R >>"},
            {12, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /F 4 /IRT 10 0 R /RT /R >>"}}),
       {{kConfAnnotationType, 0, "Caret", true}},
       [&](TPdfDocument& document) {
         // Of three annotations one is left. The caret is removed for its type and its pop-up with
         // it, though there is a finding just for the caret; the reply stays.
         ASSERT_EQ(annots(document)->Count(), 1);
         const TPdfDictionary* reply = DictionaryOf(annots(document)->Items(0));
         std::string subtype;
         ASSERT_TRUE(reply->LookupName("Subtype", subtype));
         EXPECT_EQ(subtype, "Text");
         // The reply would otherwise keep the removed caret reachable through /IRT, and a saved
         // file would still carry it.
         EXPECT_FALSE(reply->ContainsKey("IRT"));
         TPdfDictionary* tree = nullptr;
         TPdfArray* kids = nullptr;
         TPdfArray* marked = nullptr;
         ASSERT_TRUE(document.Catalog().LookupDictionary("StructTreeRoot", tree));
         ASSERT_TRUE(tree->LookupArray("K", kids));
         ASSERT_TRUE(DictionaryOf(kids->Items(0))->LookupArray("K", marked));
         ASSERT_EQ(marked->Count(), 1);  // the marked-content number stays
       }},
      // Annotations written into /Annots themselves go as the others do, and nothing else goes with
      // them: the notes and graphics states of the next page, read after them, may take the addresses
      // they had.
      {"sounds written into the annotations of a page before a page of notes",
       [&] {
         // Bounds the numbering below: notes take objects 20 to 59 and graphics states 60 to 99.
         // With more than 40 the notes would run into the states, and the 40 in the expected
         // findings and counts must change with it.
         constexpr int kCount = 40;
         std::string sounds, notes, states, content;
         for (int i = 0; i < kCount; ++i) {
           sounds += "<< /Type /Annot /Subtype /Sound /Rect [0 0 9 9] /F 4 >> ";
           notes += IntToStr(int64_t(20 + i)) + " 0 R ";
           states += "/G" + IntToStr(int64_t(i)) + " " + IntToStr(int64_t(60 + i)) + " 0 R ";
           content += "/G" + IntToStr(int64_t(i)) + " gs ";
         }
         // The sounds are written straight into the array, not as references, so they exist
         // nowhere else and are gone once they are removed from it.
         std::map<int32_t, std::string> objects = PdfAObjects("", page("", "/Annots [" + sounds + "]"));
         // Replaces the page tree of the base document to add a second page, object 6 with its
         // content in 7. Its annotations and graphics states are all references, so they are read
         // after the first page has been handled.
         objects[2] = "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>";
         objects[6] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R /Resources << "
                      "/ExtGState << " + states + ">> >> /Annots [" + notes + "] >>";
         objects[7] = Stream("", content + "0 0 m 9 9 l S");
         for (int i = 0; i < kCount; ++i) {
           objects[20 + i] = "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /F 4 /Contents (note) >>";
           objects[60 + i] = "<< /Type /ExtGState /LW 1 >>";
         }
         return objects;
       }(),
       std::vector<TConformanceFinding>(40, {kConfAnnotationType, 0, "Sound", true}),
       [&](TPdfDocument& document) {
         // The first page must lose all of its annotations and the second none. The subtype of
         // each note is read as well, since a count alone would not show an entry that points to
         // something else.
         EXPECT_EQ(annots(document)->Count(), 0);
         TPdfArray* notes = nullptr;
         ASSERT_TRUE(document.Pages().Page(1)->LookupArray("Annots", notes));
         ASSERT_EQ(notes->Count(), 40);
         for (int32_t i = 0; i < notes->Count(); ++i) {
           const TPdfDictionary* note = DictionaryOf(notes->Items(i));
           std::string subtype;
           ASSERT_TRUE(note && note->LookupName("Subtype", subtype));
           EXPECT_EQ(subtype, "Text");
         }
         TPdfDictionary* resources = nullptr;
         TPdfDictionary* states = nullptr;
         ASSERT_TRUE(document.Pages().Page(1)->LookupDictionary("Resources", resources) &&
                     resources->LookupDictionary("ExtGState", states));
         // The states are each used by the page's content, so a removal of unused transparent
         // states gives no reason to drop any of them.
         EXPECT_EQ(states->Count(), 40);
       }},
      {"group, nothing transparent",
       drawing("/GS gs 0 0 m 9 9 l S", "/ExtGState << /GS << /LW 2 >> /Unused << /ca 0.2 >> >>", {},
               "/Group << /S /Transparency >>"),
       {{kConfTransparencyGroup, 0, "", true}},
       [](TPdfDocument& document) {
         // The group can go because nothing the page draws is transparent. The state with /ca 0.2
         // is not selected by the content, so it does not count against that; in the next case a
         // drawn soft mask keeps the group standing.
         EXPECT_FALSE(document.Pages().Page(0)->ContainsKey("Group"));
         TPdfDictionary* resources = nullptr;
         TPdfDictionary* states = nullptr;
         ASSERT_TRUE(document.Pages().Page(0)->LookupDictionary("Resources", resources));
         ASSERT_TRUE(resources->LookupDictionary("ExtGState", states));
         EXPECT_TRUE(states->ContainsKey("GS"));
         EXPECT_FALSE(states->ContainsKey("Unused"));  // transparent, and nothing uses it
       }},
      {"group, soft mask",
       drawing("/Im Do", "/XObject << /Im 10 0 R >>",
               {{10, Stream(image + " /SMask 11 0 R", "x")}, {11, Stream(image, "x")}},
               "/Group << /S /Transparency >>"),
       {{kConfTransparencyGroup, 0, "", false}, {kConfSoftMask, 0, "", false}}},
      {"multiply",
       drawing("/GS gs 0 0 m 9 9 l S", "/ExtGState << /GS << /BM /Multiply >> >>"),
       {{kConfBlendMode, 0, "", false}}},
      {"interpolated LZW picture",
       drawing("/Im Do", "/XObject << /Im 10 0 R >>",
               {{10, Stream(image + " /Interpolate true /Filter /LZWDecode", lzw)}}),
       {{kConfLzw, 0, "", true}, {kConfImageInterpolate, 0, "", true}},
       [](TPdfDocument& document) {
         // The picture had two faults and both are repaired in one pass: the filter is gone from
         // the stream's list and /Interpolate from its dictionary. The findings come in that
         // order, LZW first.
         TPdfStream* picture = nullptr;
         TPdfDictionary* resources = nullptr;
         TPdfDictionary* xobjects = nullptr;
         ASSERT_TRUE(document.Pages().Page(0)->LookupDictionary("Resources", resources));
         ASSERT_TRUE(resources->LookupDictionary("XObject", xobjects));
         ASSERT_TRUE(xobjects->LookupStream("Im", picture));
         EXPECT_FALSE(picture->FilterList().HasFilter(sfLZW));
         EXPECT_FALSE(picture->Dictionary()->ContainsKey("Interpolate"));
       }},
      // Two fonts of one face share its program.
      {"visible standard fonts",
       drawing("BT /F1 12 Tf 9 9 Td (Hi) Tj /F2 12 Tf (there) Tj ET", "/Font << /F1 10 0 R /F2 11 0 R >>",
               {{10, helvetica}, {11, helvetica}}),
       {{kConfFontNotEmbedded, 0, "Helvetica", true}, {kConfFontNotEmbedded, 0, "Helvetica", true}},
       [](TPdfDocument& document) {
         std::vector<int32_t> programs;
         for (const int32_t number : {10, 11}) {
           TPdfDictionary* font = DictionaryOf(document.PdfObjectManager().GetObjectByID(number, 0));
           ASSERT_NE(font, nullptr);
           EXPECT_TRUE(HasFontProgram(*font));
           EXPECT_TRUE(font->ContainsKey("Widths"));
           TPdfDictionary* descriptor = nullptr;
           TPdfReference* program = nullptr;
           ASSERT_TRUE(font->LookupDictionary("FontDescriptor", descriptor));
           // Looked up as a reference and not as a stream, because the question is which object
           // the descriptor points to. Equal object numbers show that the program was stored once;
           // comparing the contents would not.
           ASSERT_TRUE(descriptor->LookupReference("FontFile", program));
           programs.push_back(program->ObjectID());
         }
         EXPECT_EQ(programs[0], programs[1]);
       }},
      {"font of invisible text",
       drawing("BT 3 Tr /F1 12 Tf 9 9 Td (Hi) Tj ET", "/Font << /F1 10 0 R >>", {{10, helvetica}}),
       {}},
      {"font in a form",
       drawing("/Fm Do", "/XObject << /Fm 10 0 R >>",
               {{10, Stream("/Subtype /Form /BBox [0 0 9 9] /Resources << /Font << /C 11 0 R >> >>",
                            "BT /C 9 Tf (x) Tj ET")},
                {11, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>"}}),
       {{kConfFontNotEmbedded, 0, "Courier-Bold", true}}},
      {"font no one has",
       drawing(
           "BT /F1 12 Tf (Hi) Tj ET", "/Font << /F1 10 0 R >>",
           {{10,
             "<< /Type /Font /Subtype /TrueType /BaseFont /NoSuchFaceQxz /FirstChar 72 /LastChar 105 >>"}}),
       {{kConfFontNotEmbedded, 0, "NoSuchFaceQxz", false, kFontEmbedNoFace},
        {kConfFontWidthsCount, 0, "NoSuchFaceQxz", false}}},
      {"composite font without program",
       drawing(
           "BT /F1 12 Tf <0001> Tj ET", "/Font << /F1 10 0 R >>",
           {{10,
             "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts [11 0 R] "
             ">>"},
            {11,
             "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry (Adobe) "
             "/Ordering (Identity) /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /FontName /Cid "
             "/Flags 4 >> >>"}}),
       {{kConfFontNotEmbedded, 0, "Cid", false, kFontEmbedComposite}}},
      // What the walk of every object finds wherever it is: transparency in a shading pattern of a
      // pattern cell, files and actions no list of places names.
      {"alpha of a shading pattern in a pattern cell",
       drawing("/Pattern cs /P scn 0 0 9 9 re f", "/Pattern << /P 10 0 R >>",
               {{10, Stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 9 9] /XStep 9 /YStep 9 "
                            "/Resources << /Pattern << /S 11 0 R >> >>",
                            "/Pattern cs /S scn 0 0 9 9 re f")},
                {11,
                 "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 9 0] "
                 "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> /ExtGState << /ca "
                 "0.3 >> >>"}}),
       {{kConfFillTransparency, 0, "", false}}},
      {"associated files of a page",
       PdfAObjects("", page("", "/AF [10 0 R 12 0 R]"),
                   {{10, "<< /Type /Filespec /F (a.txt) /EF << /F 11 0 R >> >>"},
                    {11, Stream("/Type /EmbeddedFile", "a")},
                    {12, "<< /Type /Filespec /F (b.txt) /EF << /F 11 0 R >> >>"}}),
       {{kConfEmbeddedFiles, 0, "a.txt", true}, {kConfEmbeddedFiles, 0, "b.txt", true}},
       [](TPdfDocument& document) { EXPECT_FALSE(document.Pages().Page(0)->ContainsKey("AF")); }},
      {"file embedded in the target of a link",
       annotated(
           "/Subtype /Link /F 4 /A << /S /GoToR /D [0 /Fit] /F << /Type /Filespec /F (other.pdf) /EF << "
           "/F 11 0 R >> >> >>"),
       {{kConfEmbeddedFiles, 0, "other.pdf", true}},
       [&](TPdfDocument& document) {
         // The link and its target file specification stay, so it still leads to other.pdf. Just
         // /EF, the embedded copy of the file, is taken out.
         TPdfDictionary* action = nullptr;
         TPdfDictionary* target = nullptr;
         ASSERT_TRUE(DictionaryOf(annots(document)->Items(0))->LookupDictionary("A", action));
         ASSERT_TRUE(action->LookupDictionary("F", target));
         EXPECT_FALSE(target->ContainsKey("EF"));
       }},
      // A script one action runs, shared by a popup and the structure tree, goes from both.
      {"script reached on two ways",
       [&] {
         std::map<int32_t, std::string> objects = annotated(
             "/Subtype /Text /F 4 /Popup << /Type /Annot /Subtype /Popup /Rect [0 0 9 9] /F 4 /A 11 0 R >>");
         // Replaces the whole catalog to hang the script, object 11, into the structure tree as
         // well. The output intent goes with the old catalog; the page's content sets no colour.
         objects[1] =
             "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R /StructTreeRoot << /K [<< /S /P /A 11 0 R "
             ">>] >> >>";
         objects[11] = "<< /S /JavaScript /JS (1) >>";
         return objects;
       }(),
       {{kConfForbiddenAction, 0, "JavaScript", true}},
       [&](TPdfDocument& document) {
         TPdfDictionary* popup = nullptr;
         ASSERT_TRUE(DictionaryOf(annots(document)->Items(0))->LookupDictionary("Popup", popup));
         // One script gives one finding, with the page it was first met on, yet both places that
         // refer to it must let go of it. Clearing just the first would leave the script in the
         // document through the other.
         EXPECT_FALSE(popup->ContainsKey("A"));
         TPdfDictionary* tree = nullptr;
         TPdfArray* kids = nullptr;
         ASSERT_TRUE(document.Catalog().LookupDictionary("StructTreeRoot", tree));
         ASSERT_TRUE(tree->LookupArray("K", kids));
         EXPECT_FALSE(DictionaryOf(kids->Items(0))->ContainsKey("A"));
       }},
      // A dictionary that calls itself a page is judged where it is met: a graphics state (whose /Type
      // readers ignore), and a field only its widget's /Parent reaches.
      {"graphics state that calls itself a page",
       drawing("/G gs 0 0 9 9 re f", "/ExtGState << /G << /Type /Page /ca 0.3 >> >>"),
       {{kConfFillTransparency, 0, "", false}}},
      {"script of a field only its widget's parent reaches",
       PdfAObjects("/AcroForm << /Fields [] >>", page("", "/Annots [10 0 R]"),
                   {{10,
                     "<< /Type /Annot /Subtype /Widget /P 3 0 R /F 4 /Rect [0 0 9 9] /Parent 11 0 R /AP << /N "
                     "12 0 R >> >>"},
                    {11, "<< /FT /Tx /T (hidden) /Kids [10 0 R] /AA << /K << /S /JavaScript /JS (1) >> >> >>"},
                    {12, Stream("/Subtype /Form /BBox [0 0 9 9]", "0 0 9 9 re f")}}),
       {{kConfAdditionalActions, 0, "", true}},
       [](TPdfDocument& document) {
         // The field is missing from /Fields, so the walk reaches it by way of the page's widget.
         // That is why the finding has page 0 and no name, where the push button listed in /Fields
         // has page -1 and its name.
         TPdfDictionary* field = DictionaryOf(document.PdfObjectManager().GetObjectByID(11, 0));
         ASSERT_NE(field, nullptr);
         EXPECT_FALSE(field->ContainsKey("AA"));
       }},
      // An embedded CID font of TrueType outlines gets the map its CIDs use without one (each its glyph
      // index), and as a subset the set of the CIDs its program holds; a subset whose program the fixer
      // cannot read keeps the finding.
      {"CID subset without map or set",
       cidFontPage("BT /F1 12 Tf 9 9 Td <" + cidCodes + "> Tj ET", "CIDFontType2", "ABCDEF+DejaVuSans",
                   "FontFile2", cidProgram, glyphWidths),
       {{kConfCidToGidMap, 0, "ABCDEF+DejaVuSans", true}, {kConfCidSet, 0, "ABCDEF+DejaVuSans", true}},
       [&](TPdfDocument& document) {
         TPdfDictionary* cidFont = DictionaryOf(document.PdfObjectManager().GetObjectByID(11, 0));
         ASSERT_NE(cidFont, nullptr);
         std::string map;
         // Written out as Identity because the CIDs in this text are glyph indices already. The
         // outlines that the codes select do not change by it.
         EXPECT_TRUE(cidFont->LookupName("CIDToGIDMap", map));
         EXPECT_EQ(map, "Identity");
         // CID 0 and the glyphs the subset keeps, not the thousands the face has.
         const std::vector<size_t> cids = namedCids(document);
         ASSERT_FALSE(cids.empty());
         EXPECT_EQ(cids.front(), 0u);
         for (const uint16_t glyph : cidGlyphs)
           EXPECT_NE(std::find(cids.begin(), cids.end(), glyph), cids.end()) << glyph;
         // A loose upper bound: three letters and CID 0 make four, and the rest is room for
         // further glyphs a subset may hold. It catches a set built from the whole face.
         EXPECT_LT(cids.size(), 16u);
       }},
      {"CID subset with a map of its own without set",
       cidFontPage("BT /F1 12 Tf 9 9 Td <000100020003> Tj ET", "CIDFontType2", "ABCDEF+DejaVuSans", "FontFile2",
                   cidProgram, "/CIDToGIDMap 14 0 R " + cidWidths, {{14, Stream("", cidMap)}}),
       {{kConfCidSet, 0, "ABCDEF+DejaVuSans", true}},
       [&](TPdfDocument& document) {
         // The set names CIDs and not glyphs. With the fixture's own map the letters are CIDs 1 to
         // 3, whatever glyph numbers they have in the program; a set made from the glyph numbers
         // would fail here.
         EXPECT_EQ(namedCids(document), (std::vector<size_t>{0, 1, 2, 3}));
       }},
      {"CID subset of CFF outlines without set",
       cidFontPage("BT /F1 12 Tf 9 9 Td <0001> Tj ET", "CIDFontType0", "ABCDEF+SomeCff", "FontFile3", "not read"),
       {{kConfFontUnreadable, 0, "ABCDEF+SomeCff", false}, {kConfCidSet, 0, "ABCDEF+SomeCff", false}}},
      {"whole CID font without map",
       cidFontPage("BT /F1 12 Tf 9 9 Td <" + cidCodes + "> Tj ET", "CIDFontType2", "DejaVuSans", "FontFile2",
                   cidProgram, glyphWidths),
       {{kConfCidToGidMap, 0, "DejaVuSans", true}}},
      {"CMYK against an RGB intent",
       [&] {
         // The intent's profile is passed as object 10, with /N 3. The black fill uses the
         // operator k, so it is CMYK though it would look the same in gray, and it stays standing
         // since changing it would alter the colour definition.
         std::map<int32_t, std::string> objects =
             PdfAObjects("/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 10 0 R >>]", page(""),
                         {{10, Stream("/N 3", RgbProfileText())}});
         objects[5] = Stream("", "0 0 0 1 k 0 0 9 9 re f");
         return objects;
       }(),
       {{kConfIntentNotCmyk, 0, "", false}}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string bytes = BuildFile(test.Objects);
    // Validate and Fix each get a document of their own from the same bytes, so the second run
    // starts from the untouched file and not from what the first has read or noted.
    TPdfDocument& checked = Open(bytes);
    ASSERT_EQ(checked.ConformanceLevel(), clPDFA1b);
    TPdfAConformance validator(&checked);
    const int32_t code = validator.ValidateAll();
    // The object a finding names (an embedded file's) is the file's own numbering, not part of the rule.
    const auto withoutObjects = [](std::vector<TConformanceFinding> findings) {
      for (TConformanceFinding& finding : findings)
        finding.Object = -1;
      return findings;
    };
    const std::vector<TConformanceFinding> validated = withoutObjects(validator.Findings());
    // Taken by value, as the copy is changed to what Validate should report. This direction looks
    // for each expected finding among those made and tolerates others; the comparison after Fix is
    // the exact one.
    for (TConformanceFinding expected : test.Found) {
      // Validating repairs nothing, so it meets no reason why a repair fails.
      expected.Fixed = false;
      expected.Reason.clear();
      EXPECT_NE(std::find(validated.begin(), validated.end(), expected), validated.end())
          << ::testing::PrintToString(expected) << " among " << ::testing::PrintToString(validated);
    }
    // With nothing expected the loop above checks nothing, so these cases need success to be asked
    // for directly. They guard against rules that find too much, such as a font used for invisible
    // text.
    if (test.Found.empty()) EXPECT_EQ(code, kConfSuccess) << ::testing::PrintToString(validator.Findings());

    TPdfDocument& fixed = Open(bytes);
    TPdfAConformance fixer(&fixed);
    const bool conforms = fixer.Fix();
    // What Fix meets in objects it has made itself comes after the findings of the original, so
    // the second list is appended. The comparison covers number, order, page, subject, state and
    // reason.
    std::vector<TConformanceFinding> fixedFindings = test.Found;
    fixedFindings.insert(fixedFindings.end(), test.FixedOnTheWay.begin(), test.FixedOnTheWay.end());
    EXPECT_EQ(withoutObjects(fixer.Findings()), fixedFindings);
    // Fix may claim conformity just when no finding in Found is left standing. For the 40 removed
    // sounds that is true; for the group with a soft mask, with two standing findings, it is
    // false.
    EXPECT_EQ(conforms, std::none_of(test.Found.begin(), test.Found.end(),
                                     [](const TConformanceFinding& finding) { return !finding.Fixed; }));
    if (test.After) test.After(fixed);
  }
}

// A document whose information says more than its XMP packet: Validate names each key, Fix copies them
// over.
TEST_F(ConformanceTest, XmpThatDoesNotRepeatTheInformationIsFoundAndBroughtInLine) {
  TPdfDocument& document = Open(BuildFile(PdfAObjects()));
  // Set after opening and in memory, so the document's information has values that the XMP packet
  // from the file does not know.
  document.Info().SetTitle("Quarterly report");
  document.Info().SetAuthor("Ann Example");
  TPdfAConformance checker(&document);
  checker.ValidateAll();
  std::vector<std::string> keys;
  // Filters by code, so the test depends on the mismatches alone. Each key has a finding of its
  // own, with the title before the author.
  for (const TConformanceFinding& finding : checker.Findings())
    if (finding.Code == kConfMetadataMismatch) keys.push_back(finding.Subject);
  EXPECT_EQ(keys, (std::vector<std::string>{"Title", "Author"}));
  EXPECT_TRUE(checker.Fix());
  EXPECT_EQ(document.Catalog().MetaData().XMPPacket().GetProperty(kXmpNsDc, "title"), "Quarterly report");
  // Validates the same document again after the repair. This shows that the values were copied in
  // a form the comparison accepts and that the copying broke no other rule.
  EXPECT_EQ(checker.ValidateAll(), kConfSuccess);
}

}  // namespace
