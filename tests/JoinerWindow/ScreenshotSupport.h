// Screenshots of real windows: a test program runs one of its own tests again inside Xvfb, which draws
// the windows and saves PNG files into a folder; the outer test checks them.
#pragma once

#include <QByteArray>
#include <QImage>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Shared/Window/WindowTestSupport.h"
#include "apps/joiner/Window/MainForm.h"

// The folder of the inner run's pictures; empty outside the inner run.
inline std::string ShotFolder() {
  return qgetenv("TALLOWIN_SHOT_DIR").toStdString();
}

// The main window of an inner run, with private settings and scripted prompts.
struct TShotWindow {
  TScratchDir dir;
  TPrivateHome home{dir.Path() / "home"};
  TTallowinConfiguration config = [this] {
    TTallowinConfiguration made;
    made.SetFileName(dir / "Tallowin.xml");
    made.SetSecretStore(nullptr);
    return made;
  }();
  TScriptedPrompts prompts;
  TTallowinCommandLine commandLine{{"Tallowin"}};
  TFormMain form{config, commandLine, false, &prompts};
};

// Runs the inner test (a gtest filter) of this program inside Xvfb with the picture folder; its status.
// A wrapper (such as "unshare -m", or "env" with variables) runs Xvfb and the test under it; the screen
// is of the size given.
inline int RunShotsUnderXvfb(const std::string& filter, const std::filesystem::path& folder,
                             const std::vector<std::string>& wrapper = {},
                             const std::string& screen = "1280x1024x24") {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> command = wrapper;
  for (const std::string& word :
       {std::string("xvfb-run"), std::string("-a"), std::string("-s"), "-screen 0 " + screen,
        std::string("env"), std::string("QT_QPA_PLATFORM=xcb"), "TALLOWIN_SHOT_DIR=" + folder.string(),
        std::string("ASAN_OPTIONS=detect_leaks=0"), self.string(), "--gtest_filter=" + filter})
    command.push_back(word);
  return RunProgram(command);
}

// A picture that was drawn (more than a handful of colours) of at least the given size; a copy goes to
// TALLOWIN_KEEP_SHOTS when set.
inline void CheckShot(const std::filesystem::path& file, int minWidth, int minHeight) {
  SCOPED_TRACE(file.filename().string());
  const QImage image(QString::fromStdString(file.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), minWidth);
  EXPECT_GE(image.height(), minHeight);
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3)
      colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 8u);
  if (const QByteArray keep = qgetenv("TALLOWIN_KEEP_SHOTS"); !keep.isEmpty())
    std::filesystem::copy_file(file, std::filesystem::path(keep.constData()) / file.filename(),
                               std::filesystem::copy_options::overwrite_existing);
}
