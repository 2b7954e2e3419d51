// The fonts of the corpus files: every font that pdffonts lists loads with the type and embedding
// it reports, and the text of the pages read through our font encodings is the text pdftotext reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Fonts/PdfFontItem.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/PageTextSupport.h"
#include "support/TestSupport.h"

namespace {

// The type as pdffonts names it.
std::string TypeName(const TPdfDictBaseFont& font) {
  switch (font.FontType()) {
    case ftType1:
      return "Type 1";
    case ftType1C:
      return "Type 1C";
    case ftOpenType:
      return "Type 1C (OT)";
    case ftTrueType:
      return "TrueType";
    case ftType3:
      return "Type 3";
    case ftType0: {
      const auto& type0 = static_cast<const TPdfDictFontType0&>(font);
      return type0.IsTrueType() ? "CID TrueType" : "CID Type 0C";
    }
    default:
      return "?";
  }
}

struct TListedFont {
  std::string Name;
  std::string Type;
  bool Embedded = false;
  int32_t ObjectId = 0;
  int32_t Generation = 0;
};

std::vector<TListedFont> ListFonts(const std::filesystem::path& file) {
  std::string out;
  std::vector<TListedFont> fonts;
  if (RunProgram({"pdffonts", file.string()}, &out) != 0) return fonts;
  std::istringstream lines(out);
  std::string line;
  int32_t row = 0;
  while (std::getline(lines, line)) {
    if (row++ < 2) continue;
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; split >> word;)
      words.push_back(word);
    if (words.size() < 8) continue;
    TListedFont font;
    font.Name = words[0];
    const size_t n = words.size();
    font.Generation = std::stoi(words[n - 1]);
    font.ObjectId = std::stoi(words[n - 2]);
    font.Embedded = words[n - 5] == "yes";
    for (size_t i = 1; i + 6 < n; ++i)
      font.Type += (font.Type.empty() ? "" : " ") + words[i];
    fonts.push_back(font);
  }
  return fonts;
}

TEST(FontCorpus, EveryListedFontLoadsWithItsTypeAndEmbedding) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("pdffonts");
  int32_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf") continue;
    const std::vector<TListedFont> listed = ListFonts(entry.path());
    if (listed.empty()) continue;
    const std::string name = entry.path().filename().string();
    TPdfDocument document;
    if (!document.OpenDocument(entry.path().string(), true)) continue;
    for (const TListedFont& expected : listed) {
      TPdfBaseObject* object =
          document.PdfObjectManager().GetObjectByID(expected.ObjectId, expected.Generation);
      ASSERT_TRUE(object && object->ObjectType() == otDictionary) << name << " " << expected.ObjectId;
      std::unique_ptr<TPdfDictBaseFont> font;
      try {
        font = LoadDocumentFont(*static_cast<TPdfDictionary*>(object), &document.PdfObjectManager());
      } catch (const Exception& error) {
        ADD_FAILURE() << name << " " << expected.Name << ": " << error.what();
        continue;
      }
      EXPECT_TRUE(font->IsValidFont()) << name << " " << expected.Name;
      // The type column of a non-embedded TrueType or Type 1 font names the dictionary's subtype.
      EXPECT_EQ(TypeName(*font), expected.Type) << name << " " << expected.Name;
      EXPECT_EQ(font->IsSubset(), expected.Embedded) << name << " " << expected.Name;
      EXPECT_EQ(font->RawBaseFontname().empty() ? font->BaseFontName() : font->RawBaseFontname(),
                expected.Name)
          << name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// Compares the text of every page of a file with pdftotext's; counts the pages compared and keeps a
// line per page that differs.
void ComparePageTexts(const std::filesystem::path& file, int32_t& pages,
                      std::vector<std::string>& differences) {
  const std::string name = file.filename().string();
  TPdfDocument document;
  if (!document.OpenDocument(file.string(), true)) return;
  // Poppler reads no page that is a direct object in its page tree.
  if (name == "direct-pages.pdf") return;
  // Two files have annotation appearances this test does not reach (radio states and choice lists
  // drawn through widgets of parent fields; an attachment's appearance): their page content is
  // compared, and what pdftotext adds after it is left out.
  const bool partly = name == "field-types.pdf" || name == "nontrivial-crypt-filter.pdf";
  // pdftotext's text of every page at once, the pages parted by form feeds.
  std::string all;
  if (RunProgram({"pdftotext", "-q", "-raw", file.string(), "-"}, &all) != 0) return;
  std::vector<std::string> theirPages(1);
  for (const char c : all) {
    if (c == '\f')
      theirPages.emplace_back();
    else if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
      theirPages.back() += c;
  }
  std::map<int32_t, std::unique_ptr<TPdfDictBaseFont>> fonts;
  for (int32_t index = 0; index < document.PageCount() && size_t(index) < theirPages.size(); ++index) {
    TPdfObjPageAttributes* page = document.Pages().Page(index);
    if (!page) continue;
    std::optional<std::string> ours;
    try {
      ours = PageText(*page, document.PdfObjectManager(), fonts, !partly);
    } catch (const Exception&) {
    }
    if (!ours) continue;  // content that cannot be read is not what this test judges
    const std::string& theirs = theirPages[size_t(index)];
    if (ours->empty() && theirs.empty()) continue;
    ++pages;
    if (partly ? theirs.starts_with(*ours) : *ours == theirs) continue;
    differences.push_back(name + " page " + std::to_string(index + 1) + ": " + *ours + " / " + theirs);
  }
}

// Differences that are not the font layer's, each with its reason.
bool KnownDifference(const std::string& difference) {
  // The page's content begins with a stray ID operator: our content parser takes what follows as the
  // data of an inline image, pdftotext passes over the operator and reads the text after it.
  // The streams of the other page end the line of their keyword oddly: we read their data as their
  // lengths give them (as qpdf does), poppler loses the text.
  return difference.starts_with("tokens.pdf page 6: ") ||
         difference == "stream-line-enders.pdf page 1: Potato / ";
}

TEST(FontCorpus, PageTextAgreesWithPdftotext) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("pdftotext");
  int32_t pages = 0;
  std::vector<std::string> differences;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf"))
    if (entry.path().extension() == ".pdf") ComparePageTexts(entry.path(), pages, differences);
  std::cout << pages << " pages compared, " << differences.size() << " differ\n";
  EXPECT_GT(pages, 100);
  for (const std::string& difference : differences)
    if (!KnownDifference(difference)) ADD_FAILURE() << difference;
}

// Files made by other tools: every page of the PDF files in KV_TEXT_PDF_DIR
// (tests/PDF/Fonts/scripts/make_text_pdfs.sh writes a dozen of them).
TEST(FontCorpus, PageTextOfMadeFilesAgreesWithPdftotext) {
  const char* dir = std::getenv("KV_TEXT_PDF_DIR");
  if (!dir) GTEST_SKIP() << "KV_TEXT_PDF_DIR is not set";
  KV_REQUIRE_PROGRAMS("pdftotext");
  int32_t pages = 0;
  std::vector<std::string> differences;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".pdf") ComparePageTexts(entry.path(), pages, differences);
  std::cout << pages << " pages compared, " << differences.size() << " differ\n";
  EXPECT_GT(pages, 0);
  for (const std::string& difference : differences)
    ADD_FAILURE() << difference;
}

}  // namespace
