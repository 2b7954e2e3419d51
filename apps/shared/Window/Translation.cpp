#include "apps/shared/Window/Translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QTabWidget>
#include <QTranslator>
#include <QWidget>
#include <memory>

#include "Platform/GnuGetText.h"

namespace {

QString Translated(const QString& text) {
  const std::string result = TranslateText(text.toStdString());
  return QString::fromUtf8(result.data(), qsizetype(result.size()));
}

// Translates one text of an object. key names the text ("text", "tab2"); the original and the last
// translation are kept as properties of the object under it.
template <class Setter>
void TranslateProperty(QObject* object, const QByteArray& key, const QString& current, Setter set) {
  const QByteArray sourceKey = "kvSource_" + key;
  const QByteArray doneKey = "kvDone_" + key;
  const QVariant source = object->property(sourceKey.constData());
  const QVariant done = object->property(doneKey.constData());
  const QString original = source.isValid() && done.toString() == current ? source.toString() : current;
  if (original.isEmpty()) return;
  const QString translation = Translated(original);
  object->setProperty(sourceKey.constData(), original);
  object->setProperty(doneKey.constData(), translation);
  if (translation != current) set(translation);
}

void TranslateObject(QObject* object) {
  if (object->property("kvNoTranslate").toBool()) return;
  if (auto* widget = qobject_cast<QWidget*>(object)) {
    if (widget->isWindow())
      TranslateProperty(object, "title", widget->windowTitle(),
                        [widget](const QString& t) { widget->setWindowTitle(t); });
    TranslateProperty(object, "accessible", widget->accessibleName(),
                      [widget](const QString& t) { widget->setAccessibleName(t); });
    TranslateProperty(object, "tip", widget->toolTip(),
                      [widget](const QString& t) { widget->setToolTip(t); });
  }
  if (auto* button = qobject_cast<QAbstractButton*>(object))
    TranslateProperty(object, "text", button->text(), [button](const QString& t) { button->setText(t); });
  else if (auto* label = qobject_cast<QLabel*>(object))
    TranslateProperty(object, "text", label->text(), [label](const QString& t) { label->setText(t); });
  else if (auto* group = qobject_cast<QGroupBox*>(object))
    TranslateProperty(object, "text", group->title(), [group](const QString& t) { group->setTitle(t); });
  else if (auto* menu = qobject_cast<QMenu*>(object))
    TranslateProperty(object, "text", menu->title(), [menu](const QString& t) { menu->setTitle(t); });
  else if (auto* action = qobject_cast<QAction*>(object); action && !action->isSeparator())
    TranslateProperty(object, "text", action->text(), [action](const QString& t) { action->setText(t); });
  if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
    for (int i = 0; i < tabs->count(); ++i)
      TranslateProperty(object, "tab" + QByteArray::number(i), tabs->tabText(i),
                        [tabs, i](const QString& t) { tabs->setTabText(i, t); });
  }
  if (auto* combo = qobject_cast<QComboBox*>(object)) {
    for (int i = 0; i < combo->count(); ++i)
      TranslateProperty(object, "item" + QByteArray::number(i), combo->itemText(i),
                        [combo, i](const QString& t) { combo->setItemText(i, t); });
  }
}

}  // namespace

void TranslateComponent(QObject* root) {
  if (!root) return;
  TranslateObject(root);
  for (QObject* child : root->findChildren<QObject*>())
    TranslateObject(child);
}

void RetranslateAllWindows() {
  for (QWidget* window : QApplication::topLevelWidgets())
    TranslateComponent(window);
}

namespace {

// The one catalogue of Qt's that is installed; replaced as a whole at each switch.
std::unique_ptr<QTranslator>& QtTranslator() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

std::string QtCatalogueFile(const std::string& code) {
  if (code.empty() || code == "en") return {};
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // "qt_<code>" gathers Qt's modules; some languages have only the base module's catalogue.
  for (const QString& name : {QString("qt_"), QString("qtbase_")}) {
    const QString file = folder + "/" + name + QString::fromStdString(code) + ".qm";
    if (QFileInfo::exists(file)) return file.toStdString();
  }
  return {};
}

bool SwitchQtCatalogue(const std::string& code) {
  // Dates and numbers the windows show in the run's language: in the environment's forms when it speaks
  // that language (its country's), else in the language's own. Set before the translators change, whose
  // change tells the windows to show their texts anew.
  const QLocale wanted(QString::fromStdString(code));
  QLocale::setDefault(QLocale::system().language() == wanted.language() ? QLocale::system() : wanted);
  std::unique_ptr<QTranslator>& current = QtTranslator();
  if (current) {
    QCoreApplication::removeTranslator(current.get());
    current.reset();
  }
  if (code == "en") return true;
  const std::string file = QtCatalogueFile(code);
  auto translator = std::make_unique<QTranslator>();
  if (file.empty() || !translator->load(QString::fromStdString(file))) return false;
  QCoreApplication::installTranslator(translator.get());
  current = std::move(translator);
  return true;
}
