// Action names, descriptions, chains of descriptions and copies of action lists.
#include <gtest/gtest.h>

#include "Libraries/PDF/Document/Actions/PdfActions.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

namespace {

TEST(ActionNames, TablesIgnoreCase) {
  EXPECT_EQ(ActionTypeByName("goto"), atGoTo);
  EXPECT_EQ(ActionTypeByName("??"), atUnknownAction);
  EXPECT_EQ(ActionTypeByName("Teleport"), atUnknownAction);
  EXPECT_EQ(ActionTypeByName("richmediaexecute"), atRichMediaExecute);
  EXPECT_EQ(NamedActionTypeByName("nextpage"), naNextPage);
  EXPECT_EQ(NamedActionTypeByName(""), naUnknown);
  EXPECT_EQ(NamedActionHintText(naUnknown), "??");
  TPdfNamedAction named;
  // Setting the type writes the matching name into NamedAction, here with its prefix.
  named.SetNamedActionType(naRotateCW);
  EXPECT_EQ(named.NamedAction, "WebBuy:RotateCW");
  named.NamedAction = "Frobnicate";
  // A name outside the table is quoted in the description, so the user still sees what the file
  // asked for.
  EXPECT_EQ(named.HintText(), "Unbekannte Aktion 'Frobnicate'");
}

TEST(ActionHints, DescriptionsAndChains) {
  TPdfGotoAction go;
  go.Destination().PageNo = 3;
  go.Destination().Location = dtFitH;
  EXPECT_EQ(go.HintText(), "Sprung zu Seite 3; Zoom: Seitenbreite");
  go.Destination().Location = dtXYZ;
  // The factor is shown as a percentage, 1.5 as 150%; the factor 0 below leaves the zoom part out.
  go.Destination().ZoomFactor = 1.5;
  EXPECT_EQ(go.HintText(), "Sprung zu Seite 3; Zoom: 150%");
  go.Destination().ZoomFactor = 0;
  EXPECT_EQ(go.HintText(), "Sprung zu Seite 3");
  // A new destination has no page yet, so the text names none.
  TPdfGotoAction nowhere;
  EXPECT_EQ(nowhere.HintText(), "Sprung zu einer Seite");

  TPdfGotoRemoteAction remote;
  // The extension decides between opening a PDF and running a file, and its case does not matter.
  remote.FileName = "dir/a.PDF";
  EXPECT_EQ(remote.HintText(), "PDF-Dokument öffnen: 'dir/a.PDF'");
  remote.FileName = "a.doc";
  EXPECT_EQ(remote.HintText(), "Externe Datei ausführen: 'a.doc'");
  TPdfLaunchAction launch;
  launch.FileName = "C:\\tools\\run.exe";
  // Launch shows the bare file name, while the remote action above keeps the path.
  EXPECT_EQ(launch.HintText(), "Externe Datei ausführen: 'run.exe'");
  TPdfImportDataAction import;
  EXPECT_EQ(import.HintText(), "Formulardaten importieren");
  import.FileName = "/x/data.fdf";
  EXPECT_EQ(import.HintText(), "Formulardaten importieren aus \"data.fdf\"");
  TPdfJavaScriptAction script;
  script.JavaScript = "a();\nb();\n";
  // Line feeds become CR LF, and the one at the end is dropped.
  EXPECT_EQ(script.HintText(), "JavaScript ausführen: 'a();\r\nb();'");

  TPdfURIAction uri;
  uri.URI = "https://example.org/";
  auto next = std::make_unique<TPdfNamedAction>();
  next->NamedAction = "NextPage";
  uri.Next().Add(std::move(next));
  // A null entry must not break the description or add an empty line to it.
  uri.Next().Add(nullptr);
  EXPECT_EQ(uri.HintText(), "Hyperlink: 'https://example.org/'\r\nSprung zur nächsten Seite");

  // A copy is deep: same classes, changes stay in the copy.
  TPdfActionList list, copy;
  list.Add(std::make_unique<TPdfURIAction>());
  static_cast<TPdfURIAction*>(list.GetAction(0))->URI = "mailto:a@b";
  list.GetAction(0)->Next().Add(std::make_unique<TPdfThreadAction>());
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 1);
  auto* copied = dynamic_cast<TPdfURIAction*>(copy.GetAction(0));
  ASSERT_NE(copied, nullptr);
  copied->URI = "changed";
  EXPECT_EQ(static_cast<TPdfURIAction*>(list.GetAction(0))->URI, "mailto:a@b");
  // The chained action must be copied along with its parent and keep its class.
  EXPECT_NE(dynamic_cast<TPdfThreadAction*>(copied->Next().GetAction(0)), nullptr);
  // The list has one entry, so index 1 is just past the end and must throw.
  EXPECT_THROW(copy.GetAction(1), EListError);
}

}  // namespace
