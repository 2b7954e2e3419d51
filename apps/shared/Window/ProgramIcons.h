// The programs' icons, drawn rather than loaded: a "PDF" badge, with a page behind it for the joining
// program. The windows and tray icons draw them at 32 x 32; the install puts them into the desktop's icon
// theme at the sizes the theme asks for (IconFilesMain.cpp), under the names the desktop entries give.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>

struct TProgramIcon {
  const char* Name;  // in the icon theme
  QRectF Badge;      // a rounded rectangle in a 32 x 32 square, "PDF" on it in white
  QColor Fill, Edge;
  bool PageBehind;  // a light page behind the badge, at its upper left
};

// The joining program's: a page joined to a PDF.
inline const TProgramIcon kTallowinIcon{"org.korvalen.Tallowin", QRectF(11.5, 7.5, 18, 23),
                                        QColor(0x24, 0x5E, 0xA8), QColor(0x1A, 0x3C, 0x6E), true};
// The monitor's: the badge alone.
inline const TProgramIcon kMonitorIcon{"org.korvalen.Vendrelwatch", QRectF(1.5, 5.5, 29, 21),
                                       QColor(0xC6, 0x28, 0x28), QColor(0x7F, 0x10, 0x10), false};

// The icon drawn into a picture of size x size pixels.
QImage ProgramIconImage(const TProgramIcon& icon, int size);
// The icon of the program's windows and tray: drawn at 32 x 32.
QIcon ProgramIcon(const TProgramIcon& icon);
