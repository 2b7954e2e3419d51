// The content of every page of the corpus files: parsed, written back, parsed again to the same
// operators, and the rewritten file renders exactly like the original.
#include <gtest/gtest.h>

#include <filesystem>

#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "support/TestSupport.h"

namespace {

std::vector<std::string> Texts(TPSObjectList& list) {
  std::vector<std::string> texts;
  for (const auto& item : list.List())
    texts.push_back(std::to_string(int(item->PostScriptType())) + ":" + item->AsString());
  return texts;
}

struct TPageOutcome {
  bool Parsed = false;
  bool Rewritten = false;
};

TEST(ContentCorpus, EveryPageRoundTripsAndRendersTheSame) {
  KV_REQUIRE_CORPUS();
  const bool render = ProgramAvailable("pdftoppm");
  TScratchDir dir;
  int32_t pages = 0;
  int32_t rewritten = 0;
  int32_t rendered = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf") continue;
    const std::string name = entry.path().filename().string();
    TPdfDocument document;
    if (!document.OpenDocument(entry.path().string(), true)) continue;
    std::vector<int32_t> changedPages;
    for (int32_t index = 0; index < document.PageCount(); ++index) {
      TPdfObjPageAttributes* page = document.Pages().Page(index);
      if (!page || !page->ContainsKey("Contents")) continue;
      TPdfObjContentStream* content = nullptr;
      try {
        content = page->Content();
      } catch (const Exception&) {
        continue;
      }
      if (!content) continue;
      TPSObjectList* list = nullptr;
      try {
        list = &content->PostScriptList();
      } catch (const Exception&) {
        continue;  // content that cannot be read stays as it is
      }
      ++pages;
      const std::vector<uint8_t> before(content->Content().Bytes());
      const std::vector<std::string> first = Texts(*list);
      if (!content->WriteBackContent()) {
        EXPECT_EQ(content->Content().Bytes(), before) << name << " page " << index;
        continue;
      }
      ++rewritten;
      changedPages.push_back(index);
      TPostScriptParser again(nullptr, nullptr);
      again.LoadFromStream(content->Content());
      EXPECT_FALSE(again.ObjectList().HasError()) << name << " page " << index;
      EXPECT_EQ(Texts(again.ObjectList()), first) << name << " page " << index;
    }
    if (!render || changedPages.empty()) continue;
    const std::filesystem::path out = dir / ("out-" + name);
    try {
      document.SaveToFile(out.string(), {});
    } catch (const Exception& error) {
      ADD_FAILURE() << name << ": " << error.what();
      continue;
    }
    // The first rewritten page at a low resolution: enough to see any moved or lost mark. When it
    // differs from the original, the file saved with its content untouched decides, so that only the
    // rewrite is judged and not what saving repairs.
    const std::string number = std::to_string(changedPages.front() + 1);
    auto pixels = [&](const std::filesystem::path& file, const std::string& prefix) {
      const std::filesystem::path target = dir / prefix;
      RunProgram({"pdftoppm", "-r", "30", "-f", number, "-l", number, "-singlefile", file.string(),
                  target.string()});
      return ReadBytes(target.string() + ".ppm");
    };
    const std::vector<uint8_t> rewrittenPixels = pixels(out, "b");
    std::vector<uint8_t> reference = pixels(entry.path(), "a");
    if (reference != rewrittenPixels) {
      const std::filesystem::path baseline = dir / ("base-" + name);
      TPdfDocument untouched;
      ASSERT_TRUE(untouched.OpenDocument(entry.path().string(), true));
      untouched.SaveToFile(baseline.string(), {});
      reference = pixels(baseline, "c");
    }
    if (reference.empty()) continue;
    EXPECT_TRUE(rewrittenPixels == reference) << name << " page " << number << " renders differently";
    ++rendered;
  }
  EXPECT_GT(pages, 50);
  EXPECT_GT(rewritten, 40);
  if (render) EXPECT_GT(rendered, 20);
}

// A page's content object works on a copy of its stream; encrypted bytes are keyed to the number of
// the object they were read as, so the copy must be decrypted with the source's key (it read as
// garbage and parsed to nothing before).
TEST(ContentCorpus, EncryptedPagesParseWithTheirStreamsKey) {
  KV_REQUIRE_CORPUS();
  for (const char* file : {"V4.pdf", "V4-aes.pdf", "leading-junk.pdf", "metadata-crypt-filter.pdf"}) {
    SCOPED_TRACE(file);
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument((CorpusDir() / "pdf" / file).string(), true));
    ASSERT_TRUE(document.IsEncrypted());
    TPdfObjContentStream* content = document.Pages().Page(1)->Content();
    ASSERT_NE(content, nullptr);
    const std::vector<std::string> texts = Texts(content->PostScriptList());
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_NE(texts[3].find("(Potato 1)"), std::string::npos) << texts[3];
  }
}

}  // namespace
