// The print command of a file type: the desktop's default application for the file's MIME type, its
// print action, and its Exec line as an argument vector.
#include <gmock/gmock.h>
#include <filesystem>

#include "WindowTestSupport.h"
#include "apps/joiner/MergeTreeView.h"
#include "apps/joiner/PrintCommand.h"

namespace {

namespace fs = std::filesystem;

TEST(PrintCommand, ExecLinesBecomeArgumentVectors) {
  struct TCase {
    const char* exec;
    std::vector<std::string> arguments;
  };
  const TCase cases[] = {
      {"viewer --print %f", {"viewer", "--print", "/d/a b.pdf"}},
      {"viewer %U --x", {"viewer", "/d/a b.pdf", "--x"}},
      // No field code: the file goes last. %i and %c go with their argument, "%%" is a percent sign.
      {"\"/opt/my editor\" %i --level=50%% %c", {"/opt/my editor", "--level=50%", "/d/a b.pdf"}},
      {"sh -c \"lpr \\\"$1\\\"\" %f", {"sh", "-c", "lpr \"$1\"", "/d/a b.pdf"}},
      {"viewer \"open quote %f", {}},
      {"   ", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(ExecArguments(c.exec, "/d/a b.pdf"), c.arguments);
  }
}

TEST(PrintCommand, DesktopDefaultsAssociationsAndHiddenEntries) {
  TestApplication();
  TScratchDir dir;
  TPrivateHome home(dir.Path());
  const fs::path system = dir / "system";
  TScopedEnv dataDirs("XDG_DATA_DIRS", (system / "share").string() + ":/usr/share");
  TScopedEnv configDirs("XDG_CONFIG_DIRS", (system / "etc").string());
  const fs::path userApps = home.Data() / "applications", systemApps = system / "share/applications";
  fs::create_directories(userApps);
  fs::create_directories(systemApps);
  fs::create_directories(system / "etc");
  // PDF: the user's default names an entry that is not installed first, then a viewer with a print
  // action.
  WriteBytes(home.Config() / "mimeapps.list",
             "[Added Associations]\ntext/plain=viewer.desktop\n"
             "[Default Applications]\napplication/pdf=missing.desktop;viewer.desktop;\n");
  WriteBytes(
      userApps / "viewer.desktop",
      "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %U\nActions=Open;Print;\n"
      "[Desktop Action Open]\nExec=viewer --open %f\n[Desktop Action Print]\nExec=viewer --print %f\n");
  // Plain text: the system default is an editor the user hides, so the user's added association wins.
  WriteBytes(system / "etc/mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop\n");
  WriteBytes(systemApps / "editor.desktop", "[Desktop Entry]\nName=Editor\nExec=editor %f\n");
  WriteBytes(userApps / "editor.desktop", "[Desktop Entry]\nName=Editor\nHidden=true\nExec=editor %f\n");
  // PNG pictures: only the cache names an application, one without a print action.
  WriteBytes(systemApps / "mimeinfo.cache", "[MIME Cache]\nimage/png=paint.desktop;\n");
  WriteBytes(systemApps / "paint.desktop", "[Desktop Entry]\nName=Paint\nExec=paint --file=%f\n");

  WriteBytes(dir / "a.pdf", "%PDF-1.4\n");
  WriteBytes(dir / "b.txt", "text\n");
  WriteBytes(dir / "c.png", "\x89PNG\r\n\x1a\n");
  WriteBytes(dir / "d.kvx", std::string("\x01\x02\x03\x00\xff", 5));
  const std::string pdf = (dir / "a.pdf").string();
  EXPECT_EQ(FindPrintCommand(pdf), (std::vector<std::string>{"viewer", "--print", pdf}));
  EXPECT_EQ(FindPrintCommand((dir / "b.txt").string()),
            (std::vector<std::string>{"viewer", "--print", (dir / "b.txt").string()}));
  EXPECT_EQ(FindPrintCommand((dir / "c.png").string()),
            (std::vector<std::string>{"paint", "--file=" + (dir / "c.png").string()}));
  EXPECT_THAT(FindPrintCommand((dir / "d.kvx").string()), testing::IsEmpty());
  // A relative name beginning with "-" is passed as a full path, never as an option.
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  const std::string full = (fs::current_path() / "-a.pdf").string();
  const std::vector<std::string> dashed = FindPrintCommand("-a.pdf");
  fs::current_path(before);
  EXPECT_EQ(dashed, (std::vector<std::string>{"viewer", "--print", full}));

  // The document list warns about the file no application prints, and about that one only.
  TMergeListModel list;
  EXPECT_GE(list.AddFile((dir / "b.txt").string()), 0);
  EXPECT_GE(list.AddFile((dir / "d.kvx").string()), 0);
  EXPECT_EQ(list.Node(0).Warnings, "");
  EXPECT_THAT(list.Node(1).Warnings,
              testing::HasSubstr("Keine zur Dateiendung verknüpfte Anwendung gefunden"));
}

}  // namespace
