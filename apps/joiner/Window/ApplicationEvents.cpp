/*
 * Keeps a help page name on widgets as a dynamic property and installs two event filters on the
 * application, one for F1 and one for hints. Since the filters see the events of every object,
 * each first narrows them by type and target and passes the rest on to QObject.
 */
#include "apps/joiner/Window/ApplicationEvents.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>
#include <QWidget>

namespace {

constexpr char kHelpKeywordProperty[] = "kvHelpKeyword";

// The cast holds only for key events, so callers check the event's type first. Shift+F1 does not
// count.
bool IsHelpKey(const QEvent* event) {
  const auto* key = static_cast<const QKeyEvent*>(event);
  return key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier;
}

}  // namespace

void SetHelpKeyword(QWidget* control, const char* topic) {
  control->setProperty(kHelpKeywordProperty, QString::fromUtf8(topic));
}

std::string HelpTopicOf(const QWidget* control) {
  for (const QWidget* at = control; at; at = at->parentWidget())
    if (const QString topic = at->property(kHelpKeywordProperty).toString(); !topic.isEmpty())
      return topic.toStdString();
  return help_topic::Index;
}

THelpKeyFilter::THelpKeyFilter(std::function<void(QWidget* focus)> onHelp, QObject* parent)
    : QObject(parent), onHelp_(std::move(onHelp)) {
  qApp->installEventFilter(this);
}

bool THelpKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // F1 is help wherever it is pressed: no window's shortcut takes it first.
      if (!IsHelpKey(event)) break;
      // Accepting the override makes Qt deliver F1 as an ordinary KeyPress, which the next case
      // handles.
      event->accept();
      return true;
    case QEvent::KeyPress:
      // A key goes to the control that has the focus first.
      if (!IsHelpKey(event) || !watched->isWidgetType()) break;
      // Key presses also pass the filter on their way to the QWindow, which is no widget; the test
      // above skips those, and returning true keeps the press from climbing to parent widgets.
      onHelp_(static_cast<QWidget*>(watched));
      return true;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

THintPauseFilter::THintPauseFilter(int hidePauseMs, QObject* parent)
    : QObject(parent), hidePauseMs_(hidePauseMs) {
  qApp->installEventFilter(this);
}

bool THintPauseFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
    return QObject::eventFilter(watched, event);
  auto* widget = static_cast<QWidget*>(watched);
  const auto* help = static_cast<QHelpEvent*>(event);
  QString text = widget->toolTip();
  QRect area;
  // A list's rows have hints of their own.
  if (auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
      view && view->viewport() == widget) {
    // The hint event goes to the view's viewport, so its position is already in the coordinates
    // indexAt expects.
    const QModelIndex index = view->indexAt(help->pos());
    if (!index.isValid()) return QObject::eventFilter(watched, event);
    text = index.data(Qt::ToolTipRole).toString();
    // Qt hides the hint once the mouse leaves this rectangle, so one row's text does not linger
    // over the next; for plain controls it stays empty.
    area = view->visualRect(index);
  }
  if (text.isEmpty()) return QObject::eventFilter(watched, event);
  QToolTip::showText(help->globalPos(), text, widget, area, hidePauseMs_);
  return true;
}
