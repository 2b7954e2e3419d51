// Damaged inputs of the shapes whose pages went lost unnamed or were named wrongly, each made here and
// joined on its own through the runner as a batch joins it, by the built-in engine and by the processor
// (which joins the copy the built-in engine mends): every page of the whole file either comes out whole
// (as the whole file, or an earlier revision of it, shows it) or a warning names it, a whole page is not
// named, and both engines name the same pages.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "JoinerTestSupport.h"
#include "apps/joiner/Engines/JoinEngine.h"
#include "support/HostileInputs.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

// A namespace of its own: the test program is built as one unit with others.
namespace damage_shapes_test {

namespace fs = std::filesystem;

constexpr const char* kEngines[] = {"built-in", "processor"};
// The security handlers of qpdf's --encrypt (the key length and its options); none for a plain file.
const std::vector<std::vector<std::string>> kHandlers = {
    {}, {"256"}, {"128", "--use-aes=y"}, {"128", "--use-aes=n"}, {"40"}};

// What one engine made of one input.
struct TJoined {
  bool Refused = false;  // nothing written, or an error names the input
  std::vector<std::string> Said;
  std::vector<std::string> Pages;  // pdftoppm's pictures, in page order
  std::string RenderErrors;        // what pdftoppm said of the written file
  std::set<int> Named;             // the pages (from 1) a warning or error names
  fs::path Output;
};

// pdftoppm's pictures of the pages of a file, in page order; what it said on standard error goes to errors.
std::vector<std::string> Rendered(const fs::path& pdf, std::string* errors = nullptr) {
  const fs::path folder = pdf.string() + ".pages";
  fs::remove_all(folder);
  fs::create_directories(folder);
  RunProgram({"sh", "-c", "pdftoppm -r 15 -gray \"$1\" \"$2\" 2>\"$3\"", "sh", pdf.string(),
              (folder / "p").string(), pdf.string() + ".err"});
  if (errors) *errors = ReadFileText(pdf.string() + ".err");
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> pages;
  for (const fs::path& file : files)
    pages.push_back(ReadFileText(file));
  fs::remove_all(folder);
  return pages;
}

// The page numbers a text names ("Seite 3", "die Seiten 2-4, 7").
std::set<int> PagesNamedIn(const std::string& text) {
  static const std::regex kList("Seiten? ([0-9]+(?:-[0-9]+)?(?:, [0-9]+(?:-[0-9]+)?)*)");
  std::set<int> pages;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kList); it != std::sregex_iterator(); ++it) {
    const std::string list = std::string((*it)[1]) + ", ";
    for (size_t at = 0, end; (end = list.find(", ", at)) != std::string::npos; at = end + 2) {
      const std::string run = list.substr(at, end - at);
      const size_t dash = run.find('-');
      const int first = std::stoi(run.substr(0, dash));
      const int last = dash == std::string::npos ? first : std::stoi(run.substr(dash + 1));
      for (int page = first; page <= last; ++page)
        pages.insert(page);
    }
  }
  return pages;
}

// A page of 300 x 200 points in tree 2 with Helvetica (object fontId) as F1, drawing what contents holds.
std::string TextPage(int32_t contents, int32_t fontId, const std::string& more = "") {
  return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 " +
         IntToStr(fontId) + " 0 R >> >> /Contents " + IntToStr(contents) + " 0 R " + more + ">>";
}

// Content that writes the text large, and below it lines of words that do not repeat (so that a page's
// compressed content is a few kilobytes).
std::string TextContent(const std::string& text, int lines) {
  std::string content = "BT /F1 24 Tf 20 160 Td (" + text + ") Tj ET BT /F1 3 Tf 20 130 Td 4 TL\n";
  for (int line = 0; line < lines; ++line)
    content += "(" + text + " line " + IntToStr(line) + " " + IntToStr(int64_t(line) * 7919 % 100003) + " " +
               IntToStr(int64_t(line) * 104729 % 999983) + ") '\n";
  return content + "ET";
}

// A file of one page per text, the tree (object 2) before the pages; page i (from 0) is object 4 + 2i and
// its content, Flate-compressed with lines of words, the object after it; Helvetica is object 3.
std::string TextPagesFile(const std::vector<std::string>& texts, int lines) {
  std::vector<std::pair<int32_t, std::string>> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, ""},
      {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
  std::string kids;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int32_t page = 4 + 2 * int32_t(i);
    kids += IntToStr(page) + " 0 R ";
    objects.push_back({page, TextPage(page + 1, 3)});
    objects.push_back(
        {page + 1, PdfStreamObject(Deflated(TextContent(texts[i], lines)), "/Filter /FlateDecode")});
  }
  objects[1].second =
      "<< /Type /Pages /Count " + IntToStr(int64_t(texts.size())) + " /Kids [" + kids + "] >>";
  const int32_t info = 4 + 2 * int32_t(texts.size());
  objects.push_back({info, "<< /Title (Pages of words) /Producer (the damage test) >>"});
  return BuildPdfFromObjects(objects, "/Root 1 0 R /Info " + IntToStr(info) + " 0 R");
}

std::vector<std::string> Numbered(const std::string& stem, int count) {
  std::vector<std::string> texts;
  for (int i = 1; i <= count; ++i)
    texts.push_back(stem + " " + IntToStr(i));
  return texts;
}

// The objects (number, generation, body) appended to the file as an update with its own table and a
// trailer that chains to the file's last table.
std::string AppendUpdate(const std::string& file,
                         const std::vector<std::tuple<int32_t, int32_t, std::string>>& objects) {
  std::string out = file;
  std::string table = "xref\n";
  int32_t size = 0;
  for (const auto& [number, generation, body] : objects) {
    char line[40];
    snprintf(line, sizeof line, "%010zu %05d n \n", out.size(), generation);
    table += IntToStr(number) + " 1\n" + line;
    out += IntToStr(number) + " " + IntToStr(generation) + " obj\n" + body + "\nendobj\n";
    size = std::max(size, number + 1);
  }
  const size_t at = out.size();
  const std::string previous = file.substr(file.rfind("startxref\n") + 10);
  return out + table + "trailer\n<< /Size " + IntToStr(size) + " /Root 1 0 R /Prev " +
         previous.substr(0, previous.find('\n')) + " >>\nstartxref\n" + IntToStr(int64_t(at)) + "\n%%EOF\n";
}

class DamageShapesTest : public ::testing::Test {
 protected:
  DamageShapesTest() {
    config_.SetSecretStore(nullptr);
    config_.MergeOptions.Action = TMergeAction::maNone;
    config_.SavePasswords = false;
    RegisterNewestProcessor();
  }

  void SetUp() override { KV_REQUIRE_PROGRAMS("pdftoppm", "pdftotext", "qpdf"); }

  // The file joined on its own through the runner of a batch run by the engine named.
  TJoined Join(const fs::path& input, const std::string& engine) {
    TJoined joined;
    joined.Output = dir_ / (input.stem().string() + "-" + engine + "-" + IntToStr(++runs_) + ".pdf");
    const TOneFileJoin run = JoinOneFile(config_, commandLine_, input, joined.Output, engine);
    joined.Said = run.Said;
    joined.Refused = run.Refused;
    for (const std::string& text : joined.Said)
      joined.Named.merge(PagesNamedIn(text));
    if (fs::exists(joined.Output)) joined.Pages = Rendered(joined.Output, &joined.RenderErrors);
    return joined;
  }

  // Joins the damaged file by both engines: every page of the whole file comes out whole (as the whole file
  // or one of the earlier revisions shows it) or is named, no whole page is named, the written file reads
  // without errors, and both engines keep and name the same pages. The joins, by engine.
  std::map<std::string, TJoined> ExpectWholeOrNamed(const fs::path& whole, const fs::path& damaged,
                                                    const std::vector<fs::path>& revisions = {}) {
    std::vector<std::vector<std::string>> shown{Rendered(whole)};
    for (const fs::path& revision : revisions)
      shown.push_back(Rendered(revision));
    std::map<std::string, TJoined> joins;
    for (const char* engine : kEngines) {
      SCOPED_TRACE(engine);
      TJoined& joined = joins[engine] = Join(damaged, engine);
      EXPECT_FALSE(joined.Refused) << testing::PrintToString(joined.Said);
      EXPECT_EQ(joined.Pages.size(), shown[0].size()) << testing::PrintToString(joined.Said);
      for (size_t i = 0; i < shown[0].size(); ++i) {
        const int page = int(i) + 1;
        bool wholePage = false;
        for (const std::vector<std::string>& pages : shown)
          wholePage =
              wholePage || (i < joined.Pages.size() && i < pages.size() && joined.Pages[i] == pages[i]);
        EXPECT_TRUE(wholePage || joined.Named.count(page))
            << "page " << page << " neither whole nor named: " << testing::PrintToString(joined.Said);
      }
    }
    EXPECT_EQ(joins.at("built-in").Named, joins.at("processor").Named);
    EXPECT_EQ(joins.at("built-in").Pages, joins.at("processor").Pages);
    return joins;
  }

  // The file encrypted by qpdf with the handler given (and an owner password only), or the file itself.
  fs::path Sealed(const fs::path& plain, const std::vector<std::string>& handler) {
    if (handler.empty()) return plain;
    const fs::path sealed = dir_ / ("sealed" + IntToStr(++runs_) + ".pdf");
    std::vector<std::string> argv{"qpdf", "--allow-weak-crypto", "--encrypt", "", "ownerpw"};
    argv.insert(argv.end(), handler.begin(), handler.end());
    argv.insert(argv.end(), {"--", plain.string(), sealed.string()});
    EXPECT_EQ(RunProgram(argv), 0);
    return sealed;
  }

  fs::path Write(const std::string& name, const std::string& bytes) {
    WriteBytes(dir_ / name, bytes);
    return dir_ / name;
  }

  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
  TTallowinConfiguration config_;
  TTallowinCommandLine commandLine_{{"Tallowin"}};
  int runs_ = 0;
};

// A tree node whose /Kids the end of the file cut after five of its eleven kids, the pages after it: every
// page its /Count announces comes out, each named (the five it names and the six it announces beyond them
// stand in as empty pages). A sound node that counts more than it holds makes no pages.
TEST_F(DamageShapesTest, EveryPageATreeNodeAnnouncesIsOutAndNamed) {
  const std::string file = TextPagesFile(Numbered("Page", 11), 2);
  const fs::path cut = Write("kids-cut.pdf", file.substr(0, file.find("14 0 R")));
  for (const char* engine : kEngines) {
    SCOPED_TRACE(engine);
    const TJoined joined = Join(cut, engine);
    ASSERT_FALSE(joined.Refused) << testing::PrintToString(joined.Said);
    EXPECT_EQ(joined.Pages.size(), 11u);
    std::set<int> all;
    for (int page = 1; page <= 11; ++page)
      all.insert(page);
    EXPECT_EQ(joined.Named, all) << testing::PrintToString(joined.Said);
  }
  // A count of a billion in the cut file is believed as far as its bytes pay for it.
  std::string claim = file.substr(0, file.find("14 0 R"));
  claim.replace(claim.find("/Count 11"), 9, "/Count 999999999");
  const TJoined bounded = Join(Write("kids-cut-claim.pdf", claim), "built-in");
  EXPECT_GT(bounded.Pages.size(), 11u);
  EXPECT_LE(bounded.Pages.size(), 256u + 5u);
  std::string overCounted = TextPagesFile(Numbered("Page", 3), 2);
  overCounted.replace(overCounted.find("/Count 3"), 8, "/Count 9");
  const TJoined sound = Join(Write("over-counted.pdf", overCounted), "built-in");
  EXPECT_EQ(sound.Pages.size(), 3u);
  EXPECT_EQ(sound.Said, std::vector<std::string>{});
}

// A file of 23 pages of compressed content, plain and under every security handler, with 4096 bytes zeroed
// at 45 % of its length, in two shapes: through a page's content and into the objects after it (a file
// read with mending), and, in a file of larger pages, wholly inside one page's content (a file that reads
// without mending). The pages whose content the zeros broke are named, in the second shape that page
// alone, and the copy keeps what reads of their content, so that no reader meets Flate data broken off
// in the written file.
TEST_F(DamageShapesTest, ADamagedStreamIsNamedUnderEverySecurityHandler) {
  for (const bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "inside a content stream" : "through objects");
    const fs::path plain =
        Write(inside ? "large.pdf" : "plain.pdf", TextPagesFile(Numbered("Page", 23), inside ? 900 : 70));
    for (const std::vector<std::string>& handler : kHandlers) {
      SCOPED_TRACE(testing::PrintToString(handler));
      std::string bytes = ReadFileText(Sealed(plain, handler));
      size_t at = bytes.size() * 45 / 100;
      if (inside) {
        const size_t data = bytes.rfind("stream\n", at) + 7;
        const size_t end = bytes.find("endstream", at);
        ASSERT_GT(end, data + 4096 + 32);
        ASSERT_GT(bytes.find("endobj", data), end);
        at = std::clamp(at, data + 16, end - 16 - 4096);
      }
      bytes.replace(at, 4096, std::string(4096, '\0'));
      const fs::path zeroed = Write("zeroed" + IntToStr(++runs_) + ".pdf", bytes);
      for (const auto& [engine, joined] : ExpectWholeOrNamed(plain, zeroed)) {
        EXPECT_FALSE(joined.Named.empty()) << engine;
        if (inside)
          EXPECT_EQ(joined.Named.size(), 1u) << engine << ": " << testing::PrintToString(joined.Said);
        // What the copy keeps of a stream is data that end where their filter says.
        EXPECT_EQ(joined.RenderErrors.find("flate"), std::string::npos)
            << engine << ": " << joined.RenderErrors;
        if (inside) EXPECT_EQ(joined.RenderErrors, "") << engine;
      }
    }
  }
}

// Zeros over a content stream's dictionary and into its data that end on a "]": the dictionary reads
// as closed there, no stream follows, and the page would come out blank. The page is named, in a sound
// file and in one read with mending (the zeros running on over the objects after it).
TEST_F(DamageShapesTest, ZerosThatEndOnABracketInAStreamDictionaryAreNamed) {
  const fs::path plain = Write("bracket.pdf", TextPagesFile(Numbered("Page", 6), 70));
  const std::string bytes = ReadFileText(plain);
  const size_t content = bytes.find("/FlateDecode", bytes.find("9 0 obj")) + 10;  // page 3's
  for (const size_t zeros : {size_t(40), size_t(2000)}) {
    SCOPED_TRACE(zeros);
    std::string damaged = bytes;
    damaged.replace(content, zeros, std::string(zeros, '\0'));
    damaged[content + zeros] = ']';
    for (const auto& [engine, joined] :
         ExpectWholeOrNamed(plain, Write("bracket-" + IntToStr(zeros) + ".pdf", damaged)))
      EXPECT_EQ(joined.Named.count(3), 1u) << engine << ": " << testing::PrintToString(joined.Said);
  }
}

// A content stream cut in its data in a file of twelve pages with object streams, cut at 80 %: the page
// is named with the pages after it. An update that gave a number a new generation, cut inside a page
// dictionary of its own: the page's object yields to its whole earlier version, which refers to the
// earlier object of that number, and the page shows as the earlier revision shows it ("Potato"), named.
TEST_F(DamageShapesTest, ACutContentAndACutUpdateAreNamed) {
  const fs::path whole = Write("twelve.pdf", TextPagesFile(Numbered("Page", 12), 70));
  const fs::path packed = dir_ / "twelve-packed.pdf";
  ASSERT_EQ(RunProgram({"qpdf", "--object-streams=generate", whole.string(), packed.string()}), 0);
  const std::string bytes = ReadFileText(packed);
  ExpectWholeOrNamed(packed, Write("twelve-cut.pdf", bytes.substr(0, bytes.size() * 80 / 100)));

  const std::string first =
      BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, TextPage(4, 6)},
                           {4, PdfStreamObject("BT /F1 24 Tf 72 100 Td (Potato) Tj ET")},
                           {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
  const std::string updated =
      AppendUpdate(first, {{4, 1, "[ 7 0 R ]"},
                           {7, 0, PdfStreamObject("BT /F1 24 Tf 72 100 Td (Salad) Tj ET")},
                           {3, 0,
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 1 R "
                            "/Resources << /Font << /F1 6 0 R >> >> >>"}});
  const fs::path earlier = Write("reused-first.pdf", first);
  const fs::path cut =
      Write("reused-cut.pdf", updated.substr(0, updated.find("/Resources", updated.find("4 1 R"))));
  for (const auto& [engine, joined] : ExpectWholeOrNamed(Write("reused.pdf", updated), cut, {earlier})) {
    SCOPED_TRACE(engine);
    EXPECT_EQ(joined.Named, std::set<int>{1});
    std::string shown;
    RunProgram({"pdftotext", joined.Output.string(), "-"}, &shown);
    EXPECT_NE(shown.find("Potato"), std::string::npos) << shown;
  }
}

// Ten pages that inherit one resource dictionary listing ten pictures, each page drawing its own, cut
// inside the seventh picture: the pages of the first six are whole and not named, the others named. And a
// form whose last update filled its fields, cut inside the picture of the last field's new appearance: the
// form dictionary and that field yield to their earlier versions; the page of the other field, which shows
// it as the earlier form says (drawn anew), is named with the page of the cut field, and the page without
// fields is not.
TEST_F(DamageShapesTest, APageIsNamedForWhatItDrawsAndShows) {
  std::vector<std::pair<int32_t, std::string>> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  std::string kids, pictures;
  for (int32_t i = 0; i < 10; ++i) {
    const int32_t page = 3 + 3 * i;
    kids += IntToStr(page) + " 0 R ";
    pictures += "/Im" + IntToStr(i + 1) + " " + IntToStr(page + 2) + " 0 R ";
    objects.push_back({page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                                 IntToStr(page + 1) + " 0 R >>"});
    objects.push_back({page + 1, PdfStreamObject("q 100 0 0 100 50 50 cm /Im" + IntToStr(i + 1) + " Do Q")});
    std::string pixels(2500, char(20 * i));
    for (size_t k = 0; k < pixels.size(); k += 7)
      pixels[k] = char(k * (i + 3));
    objects.push_back({page + 2, PdfStreamObject(pixels,
                                                 "/Type /XObject /Subtype /Image /Width 50 /Height 50 "
                                                 "/ColorSpace /DeviceGray /BitsPerComponent 8")});
  }
  objects.insert(objects.begin() + 1,
                 {2, "<< /Type /Pages /Kids [" + kids + "] /Count 10 /Resources << /XObject << " + pictures +
                         ">> >> >>"});
  const std::string shared = BuildPdfFromObjects(objects);
  const fs::path sharedWhole = Write("shared.pdf", shared);
  const std::map<std::string, TJoined> joins = ExpectWholeOrNamed(
      sharedWhole,
      Write("shared-cut.pdf", shared.substr(0, shared.find("stream", shared.find("23 0 obj")) + 1000)));
  for (const auto& [engine, joined] : joins)
    EXPECT_EQ(joined.Named, (std::set<int>{7, 8, 9, 10})) << engine;

  const auto widget = [](const std::string& name, int32_t page, int32_t appearance,
                         const std::string& value) {
    return "<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + name + ") /V (" + value +
           ") /DA (/Helv 12 Tf 0 g) "
           "/Rect [40 40 260 80] /F 4 /P " +
           IntToStr(page) + " 0 R /AP << /N " + IntToStr(appearance) + " 0 R >> >>";
  };
  const auto appearance = [](const std::string& drawn, const std::string& resources = "") {
    return PdfStreamObject(drawn,
                           "/Type /XObject /Subtype /Form /BBox [0 0 220 40] /Resources << /Font << "
                           "/Helv 9 0 R >> " +
                               resources + ">>");
  };
  const std::string form =
      "/AcroForm << /Fields [5 0 R 6 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 9 0 R >> >>";
  const std::string blank =
      BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R " + form + " /NeedAppearances true >> >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 7 0 R] /Count 3 >>"},
                           {3, TextPage(10, 9, "/Annots [5 0 R] ")},
                           {4, TextPage(11, 9)},
                           {5, widget("first", 3, 13, "")},
                           {6, widget("second", 7, 14, "")},
                           {7, TextPage(12, 9, "/Annots [6 0 R] ")},
                           {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                           {10, PdfStreamObject("BT /F1 24 Tf 20 160 Td (Page 1) Tj ET")},
                           {11, PdfStreamObject("BT /F1 24 Tf 20 160 Td (Page 2) Tj ET")},
                           {12, PdfStreamObject("BT /F1 24 Tf 20 160 Td (Page 3) Tj ET")},
                           {13, appearance("")},
                           {14, appearance("")}});
  std::string picture(3000, '\0');
  for (size_t k = 0; k < picture.size(); ++k)
    picture[k] = char(k * 13);
  const std::string filled =
      AppendUpdate(blank, {{1, 0, "<< /Type /Catalog /Pages 2 0 R " + form + " >> >>"},
                           {5, 0, widget("first", 3, 15, "abc potato")},
                           {6, 0, widget("second", 7, 16, "salad")},
                           {15, 0, appearance("/Tx BMC BT /Helv 20 Tf 0 g 2 8 Td (abc potato) Tj ET EMC")},
                           {16, 0, appearance("q 200 0 0 30 10 5 cm /Im Do Q", "/XObject << /Im 17 0 R >>")},
                           {17, 0,
                            PdfStreamObject(picture,
                                            "/Type /XObject /Subtype /Image /Width 60 /Height 50 "
                                            "/ColorSpace /DeviceGray /BitsPerComponent 8")}});
  const fs::path earlier = Write("form-blank.pdf", blank);
  const fs::path cut =
      Write("form-cut.pdf", filled.substr(0, filled.find("stream", filled.rfind("17 0 obj")) + 1500));
  for (const auto& [engine, joined] : ExpectWholeOrNamed(Write("form.pdf", filled), cut, {earlier}))
    EXPECT_EQ(joined.Named, (std::set<int>{1, 3})) << engine;
}

// A plain file of many Flate streams that fuzzing damaged right after their first bytes (a fifth of them
// whole), cut at half its length, without an encryption dictionary: it is no encrypted file, and is joined
// with its damaged pages named. The same file encrypted and cut before its encryption dictionary is still
// refused as encrypted.
TEST_F(DamageShapesTest, OnlyEvidenceOfEncryptionRefusesADamagedFile) {
  std::string bytes = TextPagesFile(Numbered("Page", 23), 70);
  const fs::path whole = Write("fuzzed-whole.pdf", bytes);
  int streams = 0;
  for (size_t at = bytes.find("stream\n"); at != std::string::npos; at = bytes.find("stream\n", at + 7)) {
    if (at >= 3 && bytes.compare(at - 3, 3, "end") == 0) continue;
    if (++streams % 5 == 0) continue;
    for (size_t k = at + 9; k < at + 19; ++k)
      bytes[k] = char(bytes[k] * 31 + 17);
  }
  EXPECT_EQ(streams, 23);
  const std::map<std::string, TJoined> joins =
      ExpectWholeOrNamed(whole, Write("fuzzed.pdf", bytes.substr(0, bytes.size() / 2)));
  for (const auto& [engine, joined] : joins)
    EXPECT_GT(joined.Named.size(), 10u) << engine;

  const fs::path encrypted = dir_ / "encrypted.pdf";
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "", "ownerpw", "128", "--use-aes=y", "--", whole.string(),
                        encrypted.string()}),
            0);
  const std::string sealed = ReadFileText(encrypted);
  const std::string cut = sealed.substr(0, sealed.size() / 2);
  ASSERT_EQ(cut.find("/Encrypt"), std::string::npos);
  const fs::path cutFile = Write("encrypted-cut.pdf", cut);
  for (const char* engine : kEngines) {
    SCOPED_TRACE(engine);
    const TJoined joined = Join(cutFile, engine);
    EXPECT_TRUE(joined.Refused);
    EXPECT_TRUE(std::any_of(joined.Said.begin(), joined.Said.end(), [](const std::string& text) {
      return text.find("Verschlüsselungswörterbuch fehlt") != std::string::npos;
    })) << testing::PrintToString(joined.Said);
  }
}

}  // namespace damage_shapes_test
