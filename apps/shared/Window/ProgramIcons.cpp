/*
 * Draws a program's icon from its description at the size asked for, as an image or as a window
 * icon.
 */
#include "apps/shared/Window/ProgramIcons.h"

#include <QPainter>
#include <QPixmap>

QImage ProgramIconImage(const TProgramIcon& icon, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn in the square of 32 that the badge is given in, at any size.
  painter.scale(size / 32.0, size / 32.0);
  painter.setPen(QPen(icon.Edge, 1.5));
  if (icon.PageBehind) {
    painter.setBrush(QColor(0xDC, 0xE6, 0xF2));
    painter.drawRoundedRect(QRectF(2.5, 2.5, 17, 22), 2, 2);
  }
  painter.setBrush(icon.Fill);
  painter.drawRoundedRect(icon.Badge, 3, 3);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  // Chosen in units of the 32 square, so it grows with the scale: a badge 18 wide gets 8, which is
  // 16 pixels in an icon of 64.
  font.setPixelSize(icon.Badge.width() < 24 ? 8 : 11);
  painter.setFont(font);
  painter.drawText(icon.Badge, Qt::AlignCenter, "PDF");
  // The painter lets go of the image before it is handed to the caller.
  painter.end();
  return image;
}

QIcon ProgramIcon(const TProgramIcon& icon) {
  return QIcon(QPixmap::fromImage(ProgramIconImage(icon, 32)));
}
