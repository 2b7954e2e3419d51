#include "Libraries/PDF/Document/Conformance/ContentUse.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Common/Numbers.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestSupport.h"

namespace {

std::string ContentStream(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" + data +
         "\nendstream";
}

std::string FontNamed(const std::string& name) {
  return "<< /Type /Font /Subtype /Type1 /BaseFont /" + name + " >>";
}

class ContentUseTest : public ::testing::Test {
 protected:
  // The use of the first page of a file of the objects (1 catalog, 2 pages, 3 the page), walked.
  TContentUse& Walk(std::map<int32_t, std::string> objects) {
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    std::vector<std::pair<int32_t, std::string>> ordered(objects.begin(), objects.end());
    WriteBytes(scratch_ / "use.pdf", BuildPdfFromObjects(ordered));
    EXPECT_TRUE(document_.OpenDocument((scratch_ / "use.pdf").string())) << document_.LastError();
    // Parses are kept by stream: a new document needs a new cache.
    cache_ = std::make_unique<TContentParseCache>();
    use_ = std::make_unique<TContentUse>(*cache_);
    use_->WalkPage(*document_.Pages().Page(0));
    return *use_;
  }
  std::vector<std::string> FontNames(const TContentUse& use) {
    std::vector<std::string> names;
    for (const TPdfDictionary* font : use.VisibleFonts()) {
      std::string name;
      font->LookupName("BaseFont", name);
      names.push_back(name);
    }
    return names;
  }

  TScratchDir scratch_;
  TPdfDocument document_;
  std::unique_ptr<TContentParseCache> cache_;
  std::unique_ptr<TContentUse> use_;
};

// Which fonts show visible text: the font in force at each text operator, with the render mode, the
// graphics state stack, fonts set by graphics states, and forms that draw in the caller's state.
TEST_F(ContentUseTest, VisibleFontsFollowTheGraphicsState) {
  TContentUse& use = Walk({
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Contents 4 0 R /Resources << /Font << /A 10 0 R "
       "/B 11 0 R /C 12 0 R /D 13 0 R /Unused 14 0 R >> /ExtGState << /G 15 0 R >> /XObject << /Fm 16 0 R >> "
       ">> >>"},
      {4, ContentStream("",
                        "BT 3 Tr /A 9 Tf (invisible) Tj q 0 Tr /B 9 Tf (shown) Tj Q (still invisible) Tj "
                        "/G gs 0 Tr (shown in C) Tj ET /Fm Do")},
      {10, FontNamed("Invisible")},
      {11, FontNamed("Shown")},
      {12, FontNamed("FromState")},
      {13, FontNamed("InForm")},
      {14, FontNamed("NeverUsed")},
      {15, "<< /Type /ExtGState /Font [12 0 R 9] >>"},
      // No resources of its own: it draws with the page's.
      {16, ContentStream("/Subtype /Form /BBox [0 0 9 9]", "BT /D 9 Tf (x) ' ET")},
  });
  EXPECT_FALSE(use.Incomplete());
  EXPECT_EQ(FontNames(use), (std::vector<std::string>{"Shown", "FromState", "InForm"}));
  TPdfDictionary* invisible = DictionaryOf(document_.PdfObjectManager().GetObjectByID(10, 0));
  ASSERT_NE(invisible, nullptr);
  EXPECT_TRUE(use.ShowsInvisibleText(invisible));
  EXPECT_EQ(use.Used().size(), 2u);  // the graphics state and the form
}

// Hostile nesting: forms that each draw the next twice are walked once each, not 2^n times; forms
// nested deeper than the limit, and content that does not parse, leave the walk incomplete.
TEST_F(ContentUseTest, WalksAreBoundedByStateAndDepth) {
  const auto chain = [](int32_t length, const std::string& draws) {
    std::map<int32_t, std::string> objects = {
        {3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Contents 4 0 R /Resources << /XObject << /N 10 "
         "0 R >> >> >>"},
        {4, ContentStream("", draws)}};
    for (int32_t i = 0; i < length; ++i) {
      const std::string next = i + 1 < length ? "/XObject << /N " + IntToStr(11 + i) + " 0 R >>" : "";
      objects[10 + i] = ContentStream("/Subtype /Form /BBox [0 0 9 9] /Resources << " + next + " >>",
                                      i + 1 < length ? draws : "");
    }
    return objects;
  };
  {
    TContentUse& use = Walk(chain(30, "/N Do /N Do"));
    EXPECT_FALSE(use.Incomplete());
    EXPECT_LE(use.OperatorsWalked(), 2 * 31);
  }
  {
    document_.CloseDocument();
    TContentUse& use = Walk(chain(TContentUse::kMaxFormDepth + 3, "/N Do"));
    EXPECT_EQ(use.IncompleteReason(), TContentUse::icTooDeep);
  }
  {
    document_.CloseDocument();
    TContentUse& use = Walk({{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Contents 4 0 R >>"},
                             {4, ContentStream("", "BT /F1 9 Tf (unterminated Tj ET")}});
    EXPECT_EQ(use.IncompleteReason(), TContentUse::icUnreadable);
  }
  {
    // A form whose content does not parse, though what it draws would parse.
    document_.CloseDocument();
    std::map<int32_t, std::string> objects = chain(3, "/N Do");
    objects[10] = ContentStream("/Subtype /Form /BBox [0 0 9 9] /Resources << /XObject << /N 11 0 R >> >>",
                                "/N Do 1 2");
    EXPECT_EQ(Walk(objects).IncompleteReason(), TContentUse::icUnreadable);
  }
  {
    // Patterns whose cells hold patterns, deeper than the limit.
    document_.CloseDocument();
    std::map<int32_t, std::string> objects = {
        {3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Contents 4 0 R /Resources << /Pattern << "
         "/P 10 0 R >> >> >>"},
        {4, ContentStream("", "/Pattern cs /P scn 0 0 9 9 re f")}};
    for (int32_t i = 0; i < TContentUse::kMaxFormDepth + 3; ++i)
      objects[10 + i] = ContentStream(
          "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 9 9] /XStep 9 "
          "/YStep 9 /Resources << /Pattern << /P " +
              IntToStr(11 + i) + " 0 R >> >>",
          "/Pattern cs /P scn 0 0 9 9 re f");
    EXPECT_EQ(Walk(objects).IncompleteReason(), TContentUse::icTooDeep);
  }
  {
    // An XObject of a kind the walk does not know.
    document_.CloseDocument();
    TContentUse& use = Walk({{3,
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Contents 4 0 R "
                              "/Resources << /XObject << /X 10 0 R >> >> >>"},
                             {4, ContentStream("", "/X Do")},
                             {10, ContentStream("/Type /XObject /Subtype /Movie", "")}});
    EXPECT_EQ(use.IncompleteReason(), TContentUse::icUnknownKind);
  }
}

// Patterns paint in the cells of tiling patterns too: a shading pattern and the graphics state of a
// pattern's cell there are used, as are the patterns of the page itself.
TEST_F(ContentUseTest, PatternsInPatternCellsAreUsed) {
  const std::string tiling = "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 9 9] /XStep 9 /YStep 9 ";
  TContentUse& use = Walk({
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Contents 4 0 R /Resources << /Pattern << "
       "/P 10 0 R >> >> >>"},
      {4, ContentStream("", "/Pattern cs /P scn 0 0 99 99 re f")},
      {10, ContentStream(tiling + "/Resources << /Pattern << /S 11 0 R /Q 12 0 R >> >>",
                         "/Pattern cs /S scn 0 0 9 9 re f")},
      {11,
       "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 9 0] >> /ExtGState "
       "<< /ca 0.3 >> >>"},
      {12, ContentStream(tiling + "/Resources << /ExtGState << /G 13 0 R >> >>", "/G gs 0 0 9 9 re f")},
      {13, "<< /Type /ExtGState /ca 0.3 >>"},
  });
  EXPECT_FALSE(use.Incomplete());
  for (const int32_t number : {11, 12, 13})
    EXPECT_TRUE(use.Uses(document_.PdfObjectManager().GetObjectByID(number, 0))) << number;
}

// A form drawn in a new text state each time is walked again each time; the walks are counted against a
// budget that grows with the content read, so a small file cannot make it walk without end.
TEST_F(ContentUseTest, RewalkingAFormInManyStatesSpendsTheBudget) {
  constexpr int32_t kFonts = 400;
  std::string fonts, draws;
  for (int32_t i = 0; i < kFonts; ++i) {
    // Each a font of its own: a new state for the form at every draw.
    fonts += "/F" + IntToStr(i) + " " + FontNamed("Helvetica") + " ";
    draws += "BT /F" + IntToStr(i) + " 9 Tf ET /Fm Do\n";
  }
  std::string form;
  for (int32_t i = 0; i < 20000; ++i)
    form += "0 0 m\n";
  TContentUse& use = Walk({
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Contents 4 0 R /Resources << /Font << " +
              fonts + ">> /XObject << /Fm 11 0 R >> >> >>"},
      {4, ContentStream("", draws)},
      {11, ContentStream("/Subtype /Form /BBox [0 0 9 9]", form)},
  });
  // 400 walks of 20000 operators would be 8 million.
  EXPECT_TRUE(use.Incomplete());
  EXPECT_LE(use.OperatorsWalked(), TContentParseCache::kBaseOperatorBudget +
                                       TContentParseCache::kOperatorsPerByte * cache_->BytesRead() + 1);
  EXPECT_LT(cache_->BytesRead(), int64_t(form.size() + draws.size()) + 16);
}

}  // namespace

namespace {

// Saved graphics states are counted through the forms a page draws: a form drawn again in more saved
// states is walked again, once for each deeper drawing at most, so drawing it at every depth of the
// limit costs no more than the limit's walks of it.
TEST_F(ContentUseTest, SavesAreCountedThroughFormsAtABoundedCost) {
  std::string form;
  for (int i = 0; i < 100; ++i)
    form += "0 0 m 9 9 l S\n";
  std::string deepening, climbing;
  for (int i = 0; i < 40; ++i) {
    deepening += "q /Fm Do ";
    climbing += "Q ";
  }
  const auto page = [&](const std::string& content, const std::string& formContent) {
    return std::map<int32_t, std::string>{
        {3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Contents 4 0 R /Resources << /XObject << "
         "/Fm 5 0 R >> >> >>"},
        {4, ContentStream("", content)},
        {5, ContentStream("/Subtype /Form /BBox [0 0 9 9]", formContent)}};
  };
  // Twenty-eight saves on the page and one in the form go one level too deep.
  TContentUse& deep =
      Walk(page(deepening.substr(0, 28 * 9) + climbing.substr(0, 28 * 2), "q 0 0 m 9 9 l S Q"));
  EXPECT_TRUE(deep.SavesTooDeep());
  TContentUse& limit =
      Walk(page(deepening.substr(0, 27 * 9) + climbing.substr(0, 27 * 2), "q 0 0 m 9 9 l S Q"));
  EXPECT_FALSE(limit.SavesTooDeep());
  // Drawn at forty depths, the form of 300 operators is walked at most once for each depth up to the
  // limit and once beyond.
  TContentUse& walked = Walk(page(deepening + climbing, form));
  EXPECT_TRUE(walked.SavesTooDeep());
  EXPECT_LE(walked.OperatorsWalked(), 120 + 300 * 30);
  EXPECT_GE(walked.OperatorsWalked(), 120 + 300 * 28);
}

}  // namespace
