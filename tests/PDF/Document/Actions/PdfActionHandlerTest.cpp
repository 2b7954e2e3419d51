// The action handler: parsing of action dictionaries and destinations (corpus outlines and links
// included), chains and named destinations that loop, and effects that stay off unless enabled.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "../Catalog/CatalogTestSupport.h"
#include "Libraries/PDF/Document/Actions/PdfActionHandler.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/TestSupport.h"

namespace {

// Records every effect instead of carrying it out.
class TRecordingEnvironment : public TPdfActionEnvironment {
 public:
  // One line per effect in the order they happen, so a test can compare the whole run at once.
  std::vector<std::string> Calls;
  // Saying yes to every path means that no file such as run.bat has to exist on the test machine.
  bool FileExists(const std::string&) override { return true; }
  // The fourth argument is not recorded, so the expected lines show verb, file and parameters
  // only.
  void ShellExecute(const std::string& file, const std::string& verb, const std::string& parameters,
                    const std::string&) override {
    Calls.push_back("shell " + verb + " " + file + " " + parameters);
  }
  // Only size and flags are kept; the tests look at the sound bytes through the action itself.
  bool PlaySoundMem(std::span<const uint8_t> data, uint32_t flags) override {
    Calls.push_back("sound " + std::to_string(data.size()) + " " + std::to_string(flags));
    return true;
  }
  // Other types get an empty extension, so ".mp4" in a recorded line proves that the clip's /CT
  // was passed on.
  std::string FileExtForMimeType(const std::string& mime) override {
    return mime == "video/mp4" ? ".mp4" : "";
  }
  void OpenMedia(std::span<const uint8_t> data, const std::string& extension) override {
    Calls.push_back("media " + std::to_string(data.size()) + " " + extension);
  }
  void LaunchURI(const std::string& uri) override { Calls.push_back("uri " + uri); }
  void DebugPrint(const std::string& text) override { Calls.push_back("trace " + text); }
};

class Actions : public ::testing::Test {
 protected:
  // Opens a one-page document whose further objects (from 4 on) the test gives.
  void Open(const std::string& catalogExtra, std::map<int32_t, std::string> objects) {
    // Objects 1 to 3 are the fixed frame of catalog, page tree and page. A destination to 3 0 R
    // therefore means page number 1.
    objects[1] = "<< /Pages 2 0 R " + catalogExtra + " >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
    WriteBytes(scratch_ / "doc.pdf", BuildPdf(objects));
    ASSERT_TRUE(document_.OpenDocument((scratch_ / "doc.pdf").string())) << document_.LastError();
  }
  // Goes through the object table, so references in /Next, /Sound or /EF resolve as in a real
  // document. The caller owns the result.
  std::unique_ptr<TPdfCustomAction> Parse(int32_t number) {
    return Handler().ParseActionObject(document_.PdfObjectManager().GetObjectByID(number, 0));
  }
  TPdfActionHandler& Handler() { return document_.ActionHandler(); }

  // Members are destroyed in reverse order, so the document goes before the directory that holds
  // its file.
  TScratchDir scratch_;
  TPdfDocument document_;
};

// The first half parses each object and checks the fields; the second half runs some of the same
// actions against a recording environment, so that launching or playing is seen as text only.
TEST_F(Actions, ParsesEveryKindFromDictionaries) {
  Open("/Names << /Dests << /Names [(there) [3 0 R /FitR 1 2 3 4]] >> >>",
       {{4, "<< /S /goto /D (there) >>"},
        {5,
         "<< /S /Launch /F << /F (C:\\\\\\\\dir\\\\\\\\tool.exe) >> "
         "/Win << /F (run.bat) /O (print) /D (C:\\\\tmp) /P (\"'a b'\") >> >>"},
        {6,
         "<< /S /SubmitForm /F << /FS /URL /F (https://x/submit) >> /Flags 292 "
         "/Fields [(one) << /T (two) >> 7] >>"},
        {7, "<< /S /Hide /H false /T [(field) 3 0 R [(inner)]] >>"},
        {8, "<< /S /URI /URI (https://example.org/) >>"},
        {9, "<< /S /JavaScript /JS (app.alert\\(1\\);) >>"},
        {10,
         "<< /S /Rendition /OP 3 /R << /S /MR /N (clip) /C << /CT (video/mp4) /D << /F (m.mp4) "
         "/EF << /F 11 0 R >> >> >> >> >>"},
        {11, "<< /Length 4 >>\nstream\nABCD\nendstream"},
        {12, "<< /S /ResetForm /Flags 1 /Fields [(a)] >>"}});
  // The type name is matched without regard to case. (there) is looked up in the /Dests name tree
  // and leads to [3 0 R /FitR 1 2 3 4]: object 3 is page 1, and the numbers are left 1, bottom 2,
  // right 3, top 4.
  auto go = Parse(4);
  ASSERT_NE(dynamic_cast<TPdfGotoAction*>(go.get()), nullptr);
  const TPdfDestination& dest = static_cast<TPdfGotoAction&>(*go).Destination();
  EXPECT_EQ(dest.PageNo, 1);
  EXPECT_EQ(dest.Location, dtFitR);
  EXPECT_EQ(dest.Right, 3.0f);
  EXPECT_EQ(go->ObjectID(), 4);

  auto launch = Parse(5);
  auto* l = dynamic_cast<TPdfLaunchAction*>(launch.get());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->FileName, "run.bat");  // /Win wins over /F
  EXPECT_EQ(l->Operation, loPrint);
  EXPECT_EQ(l->Directory, "C:\\tmp");
  // /P holds the text "'a b'" with both kinds of quotes; both layers are taken off.
  EXPECT_EQ(l->Parameters, "a b");

  auto submit = Parse(6);
  auto* s = dynamic_cast<TPdfSubmitFormAction*>(submit.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->URI, "https://x/submit");
  // 292 is 256 + 32 + 4, so the PDF, XFDF and HTML bits are set together, and PDF has to win. The
  // bit 16 for coordinates is not set.
  EXPECT_EQ(s->ExportFormat, fefPDF);
  EXPECT_FALSE(s->SubmitCoordinates);
  // Fields are given by name or by a dictionary with /T; the number 7 is neither and is left out.
  EXPECT_EQ(s->Fields, (std::vector<std::string>{"one", "two"}));

  auto hide = Parse(7);
  auto* h = dynamic_cast<TPdfHideAnnotAction*>(hide.get());
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->Hide);
  // The three entries come from a plain string, a reference, kept as its object number "3", and a
  // string inside a nested array.
  EXPECT_EQ(h->Annots().size(), 3u);
  EXPECT_TRUE(h->Annots().contains("3"));
  EXPECT_TRUE(h->Annots().contains("inner"));

  auto rendition = Parse(10);
  auto* r = dynamic_cast<TPdfRenditionAction*>(rendition.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Operation, roResume);
  // The name comes from the file specification's /F, not from the clip's /N, which is "clip".
  EXPECT_EQ(r->Rendition().MediaClipName, "m.mp4");
  ASSERT_TRUE(r->Rendition().DataStream);
  // These are the bytes ABCD of stream 11, reached through /EF.
  EXPECT_EQ(r->Rendition().DataStream->size(), 4u);

  auto reset = Parse(12);
  ASSERT_NE(dynamic_cast<TPdfResetFormAction*>(reset.get()), nullptr);
  EXPECT_EQ(reset->HintText(), "Formulardaten zurücksetzen");
  EXPECT_EQ(Handler().ParseActionObject(nullptr), nullptr);
  EXPECT_EQ(Parse(3), nullptr);  // a page is no action

  // Effects: nothing leaves the program unless switched on; URIs and scripts go their own safe ways.
  TRecordingEnvironment fake;
  // The handler keeps only a pointer to this local object, which is why the test sets it back to
  // null at the end.
  Handler().SetEnvironment(&fake);
  // Here Execute gets the raw objects and parses them itself. Launch (5) and rendition (10) leave
  // no line because their switches are still off.
  for (int32_t number : {5, 8, 9, 10})
    Handler().Execute(document_.PdfObjectManager().GetObjectByID(number, 0));
  EXPECT_EQ(fake.Calls,
            (std::vector<std::string>{"uri https://example.org/", "trace JavaScript action: app.alert(1);"}));
  fake.Calls.clear();
  // The switches are read when an action runs, so the actions parsed earlier now take effect
  // without being parsed again.
  fake.AllowLaunch = fake.AllowRendition = true;
  Handler().Execute(launch.get());
  Handler().Execute(rendition.get());
  EXPECT_EQ(fake.Calls, (std::vector<std::string>{"shell print run.bat a b", "media 4 .mp4"}));
  // OnAction that handles an action keeps it from running, but its chain still runs.
  fake.Calls.clear();
  int offered = 0;
  // Only the first offer is marked as handled: the launch is held back, and the second offer, the
  // chained URI, runs as usual.
  Handler().OnAction = [&](TObject*, TPdfCustomAction&, bool& handled) { handled = ++offered == 1; };
  // The list takes ownership of the new action; l still points into launch, which is executed
  // next.
  l->Next().Add(Parse(8));
  Handler().Execute(launch.get());
  EXPECT_EQ(offered, 2);
  EXPECT_EQ(fake.Calls, (std::vector<std::string>{"uri https://example.org/"}));
  // The document belongs to the fixture and outlives fake, so the handler must not keep the
  // pointer.
  Handler().SetEnvironment(nullptr);
}

TEST_F(Actions, LayersRemoteFilesAndShortDestinations) {
  Open("/OCProperties << /OCGs [4 0 R] /D << >> >>",
       {{4, "<< /Type /OCG /Name (Layer) >>"},
        {5, "<< /S /SetOCGState /State [/OFF 4 0 R /toggle 4 0 R 9 0 R] >>"},
        {6, "<< /S /GoToR /F (C:\\\\dir\\\\\\\\a.pdf) /NewWindow true /D [3 /XYZ 10 20] >>"}});
  auto layers = Parse(5);
  auto* ocg = dynamic_cast<TPdfSetOCGAction*>(layers.get());
  ASSERT_NE(ocg, nullptr);
  // The state name applies to the layers after it: 4 0 R is switched off, then toggled. Object 9
  // does not exist and adds no entry.
  ASSERT_EQ(ocg->States.size(), 2u);
  EXPECT_EQ(ocg->States[0].Action, saOFF);
  EXPECT_EQ(ocg->States[1].Action, saToggle);
  // The name is read from the layer's own dictionary, since the action holds just a reference.
  EXPECT_EQ(ocg->States[1].Name, "Layer");
  // The action has no /PreserveRB entry, so this is the default.
  EXPECT_TRUE(ocg->PreserveRB);

  auto remote = Parse(6);
  auto* goToR = dynamic_cast<TPdfGotoRemoteAction*>(remote.get());
  ASSERT_NE(goToR, nullptr);
  // Once the string escapes are undone there is one backslash after "C:" and two before "a.pdf";
  // the two are reduced to one.
  EXPECT_EQ(goToR->FileName, "C:\\dir\\a.pdf");  // runs of backslashes become one
  EXPECT_TRUE(goToR->NewWindow);
  // [page /XYZ 10 20] has four elements: the page is read, the view stays as it was.
  EXPECT_EQ(goToR->Destination().PageNo, 0);
  EXPECT_EQ(goToR->Destination().Left, 0.0f);
  EXPECT_EQ(goToR->HintText(), "PDF-Dokument öffnen: 'C:\\dir\\a.pdf'");
  // A program that sets no environment of its own must not launch, play or show anything because
  // of a document.
  EXPECT_FALSE(DefaultActionEnvironment().AllowLaunch || DefaultActionEnvironment().AllowSound ||
               DefaultActionEnvironment().AllowRendition);
}

// Each object closes a loop in a different place: /Next chains, named destinations, and arrays of
// annotations to hide. Parsing has to come to an end and still keep what lies outside the loop.
TEST_F(Actions, LoopsEnd) {
  Open("/Names << /Dests << /Names [(self) << /D (self) >> (a) (b) (b) (a)] >> >>",
       {{4, "<< /S /URI /URI (http://a/) /Next 5 0 R >>"},
        {5, "<< /S /Named /N /NextPage /Next [4 0 R 5 0 R 6 0 R] >>"},
        {6, "<< /S /GoTo /D (self) /Next 6 0 R >>"},
        {7, "<< /S /Hide /T 8 0 R >>"},
        {8, "[8 0 R (x)]"}});
  // The chain read is 4, 5, 6: of the list in 5 only 6 is new, and the /Next of 6 is 6 itself,
  // which is dropped.
  auto chain = Parse(4);
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->Next().Count(), 1);
  TPdfCustomAction* named = chain->Next().GetAction(0);
  ASSERT_EQ(named->Next().Count(), 1);  // 4 and 5 were read already
  TPdfCustomAction* self = named->Next().GetAction(0);
  EXPECT_EQ(self->Next().Count(), 0);
  // The name self leads to a dictionary whose /D is self again, so no page is found and the number
  // stays -1.
  EXPECT_EQ(static_cast<TPdfGotoAction*>(self)->Destination().PageNo, -1);
  // The descriptions of the whole chain are joined by line breaks; page -1 gives the general
  // wording without a number.
  EXPECT_EQ(chain->HintText(),
            "Hyperlink: 'http://a/'\r\nSprung zur nächsten Seite\r\nSprung zu einer Seite");
  TPdfDestination destination;
  TPdfString name;
  name.SetText("a");
  // Here the loop takes two steps, from a to b and back to a.
  Handler().ParseDestination(destination, &name);
  EXPECT_EQ(destination.PageNo, -1);
  auto hide = Parse(7);
  ASSERT_NE(hide, nullptr);
  // Array 8 contains itself before (x); the inner reference is skipped, and the string after it is
  // still collected.
  EXPECT_TRUE(static_cast<TPdfHideAnnotAction&>(*hide).Annots().contains("x"));

  // A deep chain without a loop stops at the depth limit.
  TPdfDictionary head;
  // Each AddDictionary returns the nested dictionary, so link walks down while head holds the
  // whole chain. No object repeats, so a check for objects already read cannot stop this one.
  TPdfDictionary* link = &head;
  for (int i = 0; i < kMaxActionDepth * 3; ++i) {
    link->AddName("S", "Thread");
    link = link->AddDictionary("Next");
  }
  link->AddName("S", "Thread");
  auto deep = Handler().ParseActionObject(&head);
  int32_t length = 0;
  // This counts steps from one action to the next, not actions: at the limit there are
  // kMaxActionDepth steps and one action more.
  for (TPdfCustomAction* at = deep.get(); at && at->Next().Count() > 0; at = at->Next().GetAction(0))
    ++length;
  EXPECT_EQ(length, kMaxActionDepth);
}

TEST_F(Actions, SoundBecomesAWaveImage) {
  std::string samples(64, '\x10');
  Open("", {{4, "<< /S /Sound /Sound 5 0 R >>"},
            {5, "<< /Length 64 /C 2 /R 8000 /B 8 >>\nstream\n" + samples + "\nendstream"},
            {6, "<< /S /Sound /Sound 7 0 R >>"},
            {7, "<< /Length 64 /Volume -1 /Repeat true /Mix true >>\nstream\n" + samples + "\nendstream"},
            {8, "<< /S /Sound /Sound 9 0 R >>"},
            {9, "<< /Length 63 >>\nstream\n" + samples.substr(1) + "\nendstream"}});
  auto sound = Parse(4);
  auto& wave = static_cast<TPdfSoundAction&>(*sound);
  // The image is a 48-byte header followed by the 64 sample bytes, which makes 112; the first
  // sample is at index 48.
  ASSERT_EQ(wave.DataStream().size(), 112u);
  const auto& d = wave.DataStream();
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "RIFF");
  // Two channels of 8 bits make 2 bytes per block, and 8000 blocks a second make 16000 bytes.
  // Header numbers are little-endian: 16000 is 0x3E80, stored as 0x80, 0x3E.
  EXPECT_EQ(d[32], 2);                                 // block align
  EXPECT_EQ(d[28] | d[29] << 8 | d[30] << 16, 16000);  // byte rate
  EXPECT_EQ(d[48], 0x10);
  auto quiet = Parse(6);
  auto& silent = static_cast<TPdfSoundAction&>(*quiet);
  // A volume of -1 is raised to 0, the lowest value allowed.
  EXPECT_EQ(silent.Volume, 0.0);
  // The volume is worked into the samples themselves, so the 0x10 bytes turn into 0.
  EXPECT_EQ(silent.DataStream()[48], 0);
  EXPECT_EQ(silent.PlayFlags(), 29u);
  // With 63 bytes, one fewer than in the streams above, no image is made and the data stays empty.
  EXPECT_TRUE(static_cast<TPdfSoundAction&>(*Parse(8)).DataStream().empty());

  TRecordingEnvironment fake;
  // The action is run directly, without the handler, which shows that it checks the switch itself.
  silent.Execute(fake);
  EXPECT_TRUE(fake.Calls.empty());
  fake.AllowSound = true;
  silent.Execute(fake);
  EXPECT_EQ(fake.Calls, (std::vector<std::string>{"sound 112 29"}));
}

// The document connects the page tree's event to the action handler when it is set up. The test
// calls that event with a raw dictionary and expects a parsed action to be offered to OnAction.
TEST_F(Actions, PageActionsReachTheHandler) {
  Open("", {{4, "<< /S /Named /N /LastPage >>"}});
  std::vector<std::string> seen;
  Handler().OnAction = [&](TObject*, TPdfCustomAction& action, bool& handled) {
    seen.push_back(action.HintText());
    // Marking it as handled keeps the jump to the last page from being carried out.
    handled = true;
  };
  ASSERT_TRUE(document_.Pages().OnPageAction);
  document_.Pages().OnPageAction(
      nullptr, static_cast<TPdfDictionary*>(document_.PdfObjectManager().GetObjectByID(4, 0)));
  EXPECT_EQ(seen, (std::vector<std::string>{"Sprung zur letzten Seite"}));
}

// Outline items of the corpus file carry their target page (0-based) in their titles ("... -> 3: ...").
TEST(ActionsCorpus, OutlineTargetsMatchTheirTitles) {
  KV_REQUIRE_CORPUS();
  for (const char* file :
       {"outlines-with-actions.pdf", "page-labels-and-outlines.pdf", "outlines-with-loop.pdf"}) {
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument((CorpusDir() / "pdf" / file).string(), true)) << file;
    TPdfDictionary* outlines = nullptr;
    // A file without outlines is passed over, so the count at the end of the loop applies only to
    // files that have them.
    if (!document.Catalog().LookupDictionary("Outlines", outlines)) continue;
    // An explicit stack instead of recursion: children and following items are pushed alike, so
    // long or deep outlines need no call depth.
    std::vector<TPdfDictionary*> stack{outlines};
    std::set<TPdfDictionary*> seen;
    int32_t checked = 0;
    while (!stack.empty()) {
      TPdfDictionary* item = stack.back();
      stack.pop_back();
      // An item already visited is skipped; without this the file with the loop would never
      // finish.
      if (!seen.insert(item).second) continue;
      for (const char* key : {"First", "Next"}) {
        TPdfDictionary* more = nullptr;
        if (item->LookupDictionary(key, more)) stack.push_back(more);
      }
      std::string title;
      std::smatch match;
      item->LookupUnicodeString("Title", title);
      if (!std::regex_search(title, match, std::regex("-> (\\d+):"))) continue;
      // Titles count pages from 0 and PageNo counts from 1, so "-> 3:" must give 4.
      const int32_t page = std::stoi(match[1]) + 1;
      TPdfDestination destination;
      // An item's action is tried first; /Dest is read only when there is no /A.
      if (const TPdfBaseObject* action = item->Lookup("A")) {
        auto parsed = document.ActionHandler().ParseActionObject(action);
        auto* go = dynamic_cast<TPdfGotoAction*>(parsed.get());
        ASSERT_NE(go, nullptr) << file << ": " << title;
        // rfind with position 0 tests for a prefix, because a zoom description may follow the page
        // number.
        EXPECT_EQ(go->HintText().rfind("Sprung zu Seite " + std::to_string(page), 0), 0u) << title;
        destination = go->Destination();
      } else {
        document.ActionHandler().ParseDestination(destination, item->Lookup("Dest"));
      }
      EXPECT_EQ(destination.PageNo, page) << file << ": " << title;
      ++checked;
    }
    // Without this a file whose titles no longer match the pattern would pass unchecked.
    EXPECT_GT(checked, 0) << file;
  }
}

// Every link of the corpus files parses; the action's class is the one its /S names.
TEST(ActionsCorpus, EveryLinkParses) {
  KV_REQUIRE_CORPUS();
  int32_t links = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf") continue;
    TPdfDocument document;
    // Corpus files that cannot be opened are skipped, as this test is about links, not about
    // opening.
    if (!document.OpenDocument(entry.path().string(), true)) continue;
    for (int32_t p = 0; p < document.PageCount(); ++p) {
      TPdfArray* annots = nullptr;
      if (!document.Pages().Page(p)->LookupArray("Annots", annots)) continue;
      for (int32_t i = 0; i < annots->Count(); ++i) {
        TPdfDictionary* annot = nullptr;
        if (!annots->GetDictionaryValue(i, annot)) continue;
        TPdfDictionary* a = nullptr;
        std::string kind;
        // An annotation counts as an action link only if /A is a dictionary with a name in /S;
        // otherwise its /Dest is tried, and annotations with neither are not counted.
        if (annot->LookupDictionary("A", a) && a->LookupName("S", kind)) {
          auto action = document.ActionHandler().ParseActionObject(a);
          ASSERT_NE(action, nullptr) << entry.path();
          EXPECT_EQ(action->ActionType(), ActionTypeByName(kind));
          EXPECT_FALSE(action->HintText().empty());
          ++links;
        } else if (const TPdfBaseObject* dest = annot->Lookup("Dest")) {
          TPdfDestination destination;
          document.ActionHandler().ParseDestination(destination, dest);
          // PageNo starts at 1, so anything above 0 means that the page was found. The p in the
          // message starts at 0.
          EXPECT_GT(destination.PageNo, 0) << entry.path() << " page " << p;
          ++links;
        }
      }
    }
  }
  // Guards against a run that passes because hardly any links were found.
  EXPECT_GT(links, 10);
}

}  // namespace
