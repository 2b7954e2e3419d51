// The programs' icons, drawn rather than loaded: a "PDF" badge, with a page behind it for the
// joining program.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

// A 32 x 32 icon: the badge (a rounded rectangle in fill with an edge, "PDF" on it in white), and when
// asked a light page behind it at its upper left.
QIcon PdfBadgeIcon(const QRectF& badge, const QColor& fill, const QColor& edge, bool pageBehind);
