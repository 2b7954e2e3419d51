// Damaged and unusual files that other readers open (tests/fixtures/reading, written by
// make_fixtures.py there): each is joined on its own with every page, without a password request, and
// the result passes qpdf's check and shows the source's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Libraries/PDF/Engine/Sandrel.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

fs::path ReadingFixture(const std::string& name) {
  return fs::path(KV_FIXTURE_DIR) / "reading" / name;
}

// pdftotext's text of the file with its line and page breaks as single spaces.
std::string FixtureJoinText(const fs::path& file) {
  std::string out;
  if (RunProgram({"pdftotext", "-q", file.string(), "-"}, &out) != 0) return {};
  std::string text;
  for (const char c : out) {
    const bool blank = c == '\n' || c == '\f' || c == ' ';
    if (blank && (text.empty() || text.back() == ' ')) continue;
    text += blank ? ' ' : c;
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

struct TReadingCase {
  const char* File;
  int Pages;
  const char* Text;
};

}  // namespace

TEST(ReadingFixtures, EachFileJoinsWithEveryPage) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdftotext");
  const std::vector<TReadingCase> cases = {
      // Table entries of other widths, with tabs, double spaces and leading blanks.
      {"xref-entry-widths.pdf", 2, "Page one Page two"},
      // A table that marks every object free: the objects come from the scan.
      {"xref-leads-nowhere.pdf", 2, "First Second"},
      // A table entry whose generation a byte error changed; the object at its offset tells.
      {"xref-wrong-generation.pdf", 2, "Left Right"},
      // Offsets past the end of the file, and words no PDF knows inside the objects.
      {"missing-objects-unknown-tokens.pdf", 1, "Hello"},
      // Revision 4 with a 40-bit key, and one whose /O is longer than its 32 bytes.
      {"encrypted-r4-40-bit.pdf", 1, "Secret page"},
      {"encrypted-r4-long-o.pdf", 1, "Secret page"},
      // Stray characters in hexadecimal strings of an annotation, the outline's item and a kid of the
      // page tree, plain and encrypted: the kid, whose content is such a string, is an empty page.
      {"damaged-objects.pdf", 4, "One Two Three"},
      {"damaged-objects-encrypted.pdf", 4, "One Two Three"},
      // A stray letter in hexadecimal strings of the catalog and the trailer's /ID, and references whose
      // parts a tab, a form feed or a NUL separates.
      {"hex-and-reference-damage.pdf", 2, "Alpha Beta"},
  };
  for (const TReadingCase& item : cases) {
    SCOPED_TRACE(item.File);
    TScratchDir dir;
    TDocumentList list;
    list.Add(ReadingFixture(item.File).string());
    TSandrel engine;
    int requests = 0;
    engine.OnPassword = [&](TObject*, const std::string&, std::string&, bool& cancel) {
      ++requests;
      cancel = true;
    };
    const fs::path out = dir / "out.pdf";
    ASSERT_NO_THROW(ASSERT_TRUE(engine.MergeFiles(list, out.string(), true)));
    EXPECT_EQ(requests, 0);
    std::string report;
    EXPECT_TRUE(QpdfCheckPasses(out, &report)) << report;
    EXPECT_EQ(PageCountOf(out), item.Pages);
    EXPECT_EQ(FixtureJoinText(out), item.Text);
  }
}
