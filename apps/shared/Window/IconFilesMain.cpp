// kv-icon-files FOLDER: writes the programs' icons as an icon theme holds them, for the install to put
// beside the desktop entries: FOLDER/hicolor/<n>x<n>/apps/<name>.png, drawn by the code that draws them
// in the windows, at the sizes desktops ask for. Run by the build; needs no display.
#include <QDir>
#include <QGuiApplication>
#include <cstdlib>
#include <iostream>

#include "apps/shared/Window/ProgramIcons.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kv-icon-files FOLDER\n";
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int toolkitArgc = 1;
  QGuiApplication app(toolkitArgc, argv);
  const QString theme = QString::fromLocal8Bit(argv[1]) + "/hicolor";
  for (const TProgramIcon* icon : {&kTallowinIcon, &kMonitorIcon})
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
      const QString folder = theme + QString("/%1x%1/apps").arg(size);
      const QString file = folder + "/" + icon->Name + ".png";
      if (!QDir().mkpath(folder) || !ProgramIconImage(*icon, size).save(file, "PNG")) {
        std::cerr << "kv-icon-files: " << file.toStdString() << " could not be written\n";
        return 1;
      }
    }
  return 0;
}
