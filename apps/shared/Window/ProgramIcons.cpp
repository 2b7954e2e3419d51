#include "apps/shared/Window/ProgramIcons.h"

#include <QPainter>
#include <QPixmap>

QIcon PdfBadgeIcon(const QRectF& badge, const QColor& fill, const QColor& edge, bool pageBehind) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(edge, 1.5));
  if (pageBehind) {
    painter.setBrush(QColor(0xDC, 0xE6, 0xF2));
    painter.drawRoundedRect(QRectF(2.5, 2.5, 17, 22), 2, 2);
  }
  painter.setBrush(fill);
  painter.drawRoundedRect(badge, 3, 3);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(badge.width() < 24 ? 8 : 11);
  painter.setFont(font);
  painter.drawText(badge, Qt::AlignCenter, "PDF");
  painter.end();
  return QIcon(pixmap);
}
