// The content of every page of the corpus files: parsed, written back, parsed again to the same
// operators, and the rewritten file renders exactly like the original.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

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

// The number of operands an operator object holds, as an independent reader counts them: an array, a
// dictionary and a string are one operand each.
int32_t OperandCount(const TPSObjectWrapper& item) {
  if (const auto* numeric = dynamic_cast<const TPSNumericOperator*>(&item)) return numeric->ValueCount();
  if (const auto* color = dynamic_cast<const TPSSetCIEBasedColor*>(&item)) return color->Arguments().Count();
  switch (item.PostScriptType()) {
    case psMoveTo:
    case psLineTo:
    case psFontNameSize:
    case psDash_:
    case psMarkedContentPropsBegin:
    case psMarkedContentPointProps:
      return 2;
    case psTextSpacing:
      return 3;
    case psLineCap:
    case psLineJoin:
    case psTextRendering:
    case psColorSpaceStroking:
    case psColorSpaceNonStroking:
    case psGraphicState:
    case psRenderingIntent:
    case psInlineObject:
    case psSmoothShading:
    case psInvokeXObject:
    case psMarkedContentBegin:
    case psMarkedContentPoint:
    case psText:
    case psTextNextLine:
    case psTextExt:
      return 1;
    default:
      return 0;
  }
}

// The entries of an inline image's dictionary: a key and its value, an array value from "[" to "]".
int32_t ImageEntries(const TPSInLineImage& image) {
  const TFasterStringList& items = image.CommandList();
  int32_t entries = 0;
  for (int32_t i = 0; i < items.Count(); ++entries) {
    ++i;  // the key
    if (i < items.Count() && items.Strings(i) == "[") {
      while (i < items.Count() && items.Strings(i) != "]")
        ++i;
    }
    ++i;  // the value, or the closing bracket
  }
  return entries;
}

// The same lines as content_operators.py writes for one page; comments are left out.
std::vector<std::string> OperatorLines(const TPSObjectList& list) {
  std::vector<std::string> lines;
  std::string comment;
  for (const auto& item : list.List()) {
    if (IsCommentObject(*item, comment)) continue;
    if (const auto* image = dynamic_cast<const TPSInLineImage*>(item.get())) {
      lines.push_back("ID " + std::to_string(ImageEntries(*image)) + " " +
                      std::to_string(image->ImageData().size()));
      continue;
    }
    lines.push_back(std::string(OperatorText(item->PostScriptType())) + " " +
                    std::to_string(OperandCount(*item)));
  }
  return lines;
}

// Operators and their operand counts on every page of a few files equal what an independent reader
// finds: qpdf decodes the content, a tokenizer of a few lines of Python splits it. The files hold text,
// graphics, marked content, form XObjects and inline images.
TEST(ContentCorpus, OperatorsEqualAnIndependentReader) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  const std::string script = (TestSourceDir() / "PDF/Content/content_operators.py").string();
  int32_t compared = 0;
  for (const char* file : {"inline-images.pdf", "form-filled-by-acrobat.pdf", "field-types.pdf",
                           "annotations-rotated-90.pdf", "shared-font-xobject.pdf", "11-pages.pdf"}) {
    SCOPED_TRACE(file);
    const std::string path = (CorpusDir() / "pdf" / file).string();
    std::string out;
    ASSERT_EQ(RunProgram({"python3", script, path}, &out), 0);
    std::map<int32_t, std::vector<std::string>> expected;
    std::istringstream lines(out);
    int32_t page = -1;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("page ", 0) == 0)
        page = std::stoi(line.substr(5));
      else
        expected[page].push_back(line);
    }
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument(path, true));
    ASSERT_EQ(document.PageCount(), page + 1);
    for (int32_t index = 0; index < document.PageCount(); ++index) {
      TPdfObjContentStream* content = document.Pages().Page(index)->Content();
      ASSERT_NE(content, nullptr);
      TPSObjectList& list = content->PostScriptList();
      EXPECT_FALSE(list.HasError()) << "page " << index;
      EXPECT_EQ(OperatorLines(list), expected[index]) << "page " << index;
      compared += int32_t(expected[index].size());
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST(ContentCorpus, EveryPageRoundTripsAndRendersTheSame) {
  KV_REQUIRE_CORPUS();
  const bool render = MachineHasPrograms({"pdftoppm"});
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
      EXPECT_FALSE(again.ObjectList().KeepOriginal()) << name << " page " << index;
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
