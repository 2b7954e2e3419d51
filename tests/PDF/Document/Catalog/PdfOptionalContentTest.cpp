// Optional content: groups, names, intents, usage, the default configuration with its auto-state rules
// and radio groups, and zoom-dependent visibility, on small files built for each case.
#include <gtest/gtest.h>

#include <string>

#include "CatalogTestSupport.h"
#include "Libraries/PDF/Document/Catalog/OptionalContentVisibility.h"

namespace {

class PdfOptionalContentTest : public CatalogTestBase {
 protected:
  // The optional content of a catalog whose /OCProperties is object 2, groups from object 10 on.
  TPdfOptionalContent& Content(const std::string& properties, std::map<int32_t, std::string> groups) {
    groups[1] = "<< /Type /Catalog /OCProperties 2 0 R >>";
    groups[2] = properties;
    TPdfOptionalContent* content = Open(groups).OCProperties();
    if (!content) throw std::runtime_error("no optional content");
    return *content;
  }
  TPdfOptionalContentItem* Group(TPdfOptionalContent& content, int32_t number) {
    TPdfReference reference(number, 0, nullptr);
    return content.FindOCGByReference(&reference);
  }
};

TEST_F(PdfOptionalContentTest, GroupsNamesAndIntents) {
  TPdfOptionalContent& content =
      Content("<< /OCGs [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 99 0 R null << /Name (direct) >>] /D << >> >>",
              {{10, "<< /Type /OCG /Name <FEFF004C0061007900650072> /Intent /design >>"},
               {11, "<< /Type /OCG /Name <FEFF> /Intent [/View /Design] >>"},
               {12, "<< /Type /OCG /Name (\\200x) /Intent [/View /View] >>"},
               {13, "<< /Type /OCG /Name (plain) /Intent /Other >>"},
               {14, "<< /Type /OCG /Intent [/design] >>"}});
  ASSERT_EQ(content.OCGCount(), 6);  // 99 0 R names nothing and null is skipped; the direct one counts
  EXPECT_EQ(content.OCG(0)->Name(), "Layer");
  EXPECT_EQ(content.OCG(1)->Name(), "");  // an empty UTF-16 name, as every reader reads it
  EXPECT_EQ(content.OCG(2)->Name(), "\u2022x");
  const TOCGIntent intents[] = {ocgDesign, ocgViewDesign, ocgUnknown, ocgView, ocgDesign, ocgView};
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(content.OCG(i)->Intent(), intents[i]) << i;
  EXPECT_EQ(content.OCG(5)->Reference(), nullptr);
  EXPECT_EQ(Group(content, 12), content.OCG(2));
  EXPECT_EQ(content.FindOCGByReference(nullptr), nullptr);
  EXPECT_FALSE(content.Modified());
  // The object holds a copy of the /OCProperties entries.
  EXPECT_TRUE(content.ContainsKey("OCGs"));
  EXPECT_NE(content.Lookup("OCGs"), Object(2)->Lookup("OCGs"));
}

TEST_F(PdfOptionalContentTest, NoDictionaryGivesNoContent) {
  EXPECT_EQ(Open({{1, "<< /OCProperties [1 2] >>"}}).OCProperties(), nullptr);
  TPdfOptionalContent content;
  TPdfArray notADictionary;
  content.Initialize(&notADictionary, auPrintOC);
  EXPECT_EQ(content.OCGCount(), 0);
  EXPECT_EQ(content.Count(), 0);
}

TEST_F(PdfOptionalContentTest, DefaultConfigurationStates) {
  struct TCase {
    const char* Configuration;
    TOCGState First, Second;
  } cases[] = {
      {"<< >>", ocgOn, ocgOn},
      {"<< /BaseState /OFF >>", ocgOff, ocgOff},
      {"<< /BaseState /Unchanged >>", ocgOn, ocgOn},
      {"<< /BaseState /off /ON [11 0 R] >>", ocgOff, ocgOn},
      {"<< /ON [10 0 R] /OFF [10 0 R 11 0 R] >>", ocgOff, ocgOff},
      {"<< /OFF [(10 0 R) 10] >>", ocgOn, ocgOn},
  };
  for (const TCase& c : cases) {
    TPdfOptionalContent& content =
        Content(std::string("<< /OCGs [10 0 R 11 0 R] /D ") + c.Configuration + " >>",
                {{10, "<< /Name (a) >>"}, {11, "<< /Name (b) >>"}});
    EXPECT_EQ(content.OCG(0)->State(), c.First) << c.Configuration;
    EXPECT_EQ(content.OCG(1)->State(), c.Second) << c.Configuration;
  }
}

TEST_F(PdfOptionalContentTest, UsageAndAutoStateRules) {
  TPdfOptionalContent& content = Content(
      "<< /OCGs [10 0 R 11 0 R 12 0 R] /D << /AS [<< /Event /View /Category [/View] /OCGs [10 0 R 11 0 R 12 "
      "0 R] >> "
      "<< /Event /Print /Category [/Print] /OCGs [10 0 R 11 0 R] >> << /Event /view /Category [/View] /OCGs "
      "[11 0 R] >>] "
      "/RBGroups [[10 0 R [11 0 R] 99 0 R] 12 0 R (x)] >> >>",
      {{10,
        "<< /Name (a) /Usage << /View << /ViewState /OFF >> /Print << /PrintState /ON >> "
        "/PageElement << /Subtype /HF >> >> >>"},
       {11,
        "<< /Name (b) /Usage << /Print << /PrintState /off >> /Export << >> /PageElement << /Subtype /logo "
        ">> >> >>"},
       {12, "<< /Name (c) >>"}});
  TPdfOptionalContentItem& a = *content.OCG(0);
  TPdfOptionalContentItem& b = *content.OCG(1);
  EXPECT_EQ(a.Usage().ViewState, ocgOff);
  EXPECT_EQ(a.Usage().PaginationType, ocpHeaderFooter);
  EXPECT_EQ(b.Usage().PrintState, ocgOff);
  EXPECT_EQ(b.Usage().ExportState, ocgOn);
  EXPECT_EQ(b.Usage().PaginationType, ocpLogo);
  // View usage: a is switched off by its view state; b has no /View usage, c no /Usage at all.
  EXPECT_EQ(content.ApplicationUsage(), auViewOC);
  EXPECT_EQ(a.State(), ocgOff);
  EXPECT_EQ(b.State(), ocgOn);
  EXPECT_EQ(content.OCG(2)->State(), ocgOn);

  bool notified = false;
  content.OnStateChanged = [&](TObject*) { notified = true; };
  content.SetApplicationUsage(auPrintOC);
  EXPECT_EQ(b.State(), ocgOff);
  EXPECT_EQ(a.State(), ocgOff);  // rules only switch groups; a's print state ON keeps what it is
  EXPECT_FALSE(notified);

  // Radio groups: a, then a nested group holding b; then c at the top. The unknown reference and the
  // string are ignored.
  TOCGRadioGroup& radio = content.OCGRadioGroup();
  ASSERT_EQ(radio.Count(), 2);
  const auto& nested = std::get<std::unique_ptr<TOCGRadioGroup>>(radio.Entries()[0]);
  ASSERT_EQ(nested->Count(), 2);
  EXPECT_EQ(std::get<TPdfOptionalContentItem*>(nested->Entries()[0]), &a);
  EXPECT_EQ(std::get<TPdfOptionalContentItem*>(radio.Entries()[1]), content.OCG(2));
}

TEST_F(PdfOptionalContentTest, ZoomSwitchesGroups) {
  TPdfOptionalContent& content =
      Content("<< /OCGs [10 0 R 11 0 R 12 0 R] /D << >> >>",
              {{10, "<< /Name (min) /Usage << /Zoom << /min 2.0 >> >> >>"},
               {11, "<< /Name (both) /Usage << /Zoom << /min 0.5 /max 1.0 >> >> >>"},
               {12, "<< /Name (max) /Usage << /Zoom << /max 1.005 >> >> >>"}});
  int notifications = 0;
  content.OnStateChanged = [&](TObject* sender) {
    EXPECT_EQ(sender, &content);
    ++notifications;
  };
  EXPECT_TRUE(content.OCG(0)->HasZoomUsageEntry());
  content.SetCurrentZoom(150);
  EXPECT_EQ(content.OCG(0)->State(), ocgOff);  // 150 < 200
  EXPECT_EQ(content.OCG(1)->State(), ocgOn);   // /min decides; /max is not looked at
  EXPECT_EQ(content.OCG(2)->State(), ocgOff);  // round(100.5) = 100 < 150
  EXPECT_EQ(notifications, 1);
  content.SetCurrentZoom(150);
  EXPECT_EQ(notifications, 1);
  content.SetCurrentZoom(200);
  EXPECT_EQ(content.OCG(0)->State(), ocgOn);  // 200 is not below 200
  EXPECT_EQ(notifications, 2);
  content.SetCurrentZoom(100);
  EXPECT_EQ(content.OCG(0)->State(), ocgOff);
  EXPECT_EQ(content.OCG(2)->State(), ocgOn);
  EXPECT_EQ(content.CurrentZoom(), 100);
}

// What a membership dictionary (object 20) shows, over group 10 (shown) and group 11 (hidden by /D): its
// policy, or its visibility expression where it has one; what cannot be evaluated is unknown.
TEST_F(PdfOptionalContentTest, MembershipDictionariesShowByPolicyOrExpression) {
  constexpr TOcVisibility shown = TOcVisibility::ocvShown, hidden = TOcVisibility::ocvHidden,
                          unknown = TOcVisibility::ocvUnknown;
  struct TCase {
    const char* Membership;
    TOcVisibility Expected;
  };
  for (const TCase& c :
       {TCase{"/OCGs [10 0 R 11 0 R] /P /AnyOn", shown}, TCase{"/OCGs [10 0 R 11 0 R] /P /AllOn", hidden},
        TCase{"/OCGs [10 0 R 11 0 R] /P /AnyOff", shown}, TCase{"/OCGs [10 0 R 11 0 R] /P /AllOff", hidden},
        TCase{"/OCGs [10 0 R null] /P /AllOff", hidden}, TCase{"/OCGs 11 0 R", hidden},
        TCase{"/OCGs [] /P /AllOff", shown}, TCase{"/OCGs [10 0 R] /P /Sometimes", unknown},
        TCase{"/OCGs [99 0 R]", unknown}, TCase{"/OCGs [11 0 R] /P /AllOff /VE [/Not 10 0 R]", hidden},
        TCase{"/VE [/Or 11 0 R [/And 10 0 R [/Not 11 0 R]]]", shown},
        TCase{"/VE [/And 10 0 R 11 0 R]", hidden}, TCase{"/VE [/Or 11 0 R 99 0 R]", unknown},
        TCase{"/VE [/And 11 0 R 99 0 R]", hidden}, TCase{"/VE [/Xor 10 0 R]", unknown},
        TCase{"/VE [/Not 10 0 R 11 0 R]", unknown}, TCase{"/VE 20 0 R", unknown}}) {
    SCOPED_TRACE(c.Membership);
    Open({{1, "<< /Type /Catalog /OCProperties << /OCGs [10 0 R 11 0 R] /D << /OFF [11 0 R] >> >> >>"},
          {10, "<< /Type /OCG /Name (Shown) >>"},
          {11, "<< /Type /OCG /Name (Hidden) >>"},
          {20, std::string("<< /Type /OCMD ") + c.Membership + " >>"}});
    TPdfDictionary* properties = nullptr;
    ASSERT_TRUE(Catalog().LookupDictionary("OCProperties", properties));
    int64_t budget = 1000;
    EXPECT_EQ(OptionalContentVisibility(Object(20), HiddenOptionalContentGroups(*properties), budget),
              c.Expected);
    // A group marks by its own state; nothing marked by a null.
    EXPECT_EQ(OptionalContentVisibility(Object(11), HiddenOptionalContentGroups(*properties), budget),
              hidden);
    TPdfNull null;
    EXPECT_EQ(OptionalContentVisibility(&null, {}, budget), shown);
  }
  // Expressions nested past the bound, and a spent budget, are not evaluated.
  std::string nested = "10 0 R";
  for (int i = 0; i < 100; ++i)
    nested = "[/Not " + nested + "]";
  Open({{1, "<< /Type /Catalog >>"},
        {10, "<< /Type /OCG /Name (A) >>"},
        {20, "<< /Type /OCMD /VE " + nested + " >>"}});
  int64_t budget = 1000;
  EXPECT_EQ(OptionalContentVisibility(Object(20), {}, budget), unknown);
  budget = 0;
  EXPECT_EQ(OptionalContentVisibility(Object(10), {}, budget), unknown);
}

}  // namespace
