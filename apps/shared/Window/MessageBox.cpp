/*
 * Builds and runs message boxes from a kind, a set of button bits and two texts, and rewrites file
 * filters into Qt's form. TaskMessageDlg has CreateTaskMessageBox fill a list that pairs each
 * button with its result, runs the box, and looks the clicked button up in that list. Texts pass
 * through the translation on their way into the box.
 */
#include "apps/shared/Window/MessageBox.h"

#include "Platform/GnuGetText.h"

#include <QApplication>
#include <QPushButton>

// An open modal dialog comes first, since it blocks the windows beneath it and a box must lie
// above it.
QWidget* MessageBoxOwner(QWidget* mainWindow) {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  if (mainWindow && mainWindow->isVisible()) return mainWindow;
  return nullptr;
}

namespace {

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
      return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

// NoButton means that Qt has no standard button used here; the caller then makes one from a
// caption and a role.
QMessageBox::StandardButton CommonButton(TMsgDlgBtn button) {
  switch (button) {
    case TMsgDlgBtn::mbYes:
      return QMessageBox::Yes;
    case TMsgDlgBtn::mbNo:
      return QMessageBox::No;
    case TMsgDlgBtn::mbOK:
      return QMessageBox::Ok;
    case TMsgDlgBtn::mbCancel:
      return QMessageBox::Cancel;
    case TMsgDlgBtn::mbRetry:
      return QMessageBox::Retry;
    default:
      return QMessageBox::NoButton;
  }
}

QMessageBox::ButtonRole CustomRole(TMsgDlgBtn button) {
  switch (button) {
    case TMsgDlgBtn::mbAbort:
      return QMessageBox::RejectRole;
    case TMsgDlgBtn::mbHelp:
      return QMessageBox::HelpRole;
    case TMsgDlgBtn::mbNoToAll:
      return QMessageBox::NoRole;
    case TMsgDlgBtn::mbClose:
      return QMessageBox::RejectRole;
    default:
      return QMessageBox::AcceptRole;
  }
}

}  // namespace

std::unique_ptr<QMessageBox> CreateTaskMessageBox(QWidget* owner, const std::string& instruction,
                                                  TMsgDlgType type, TMsgDlgButtons buttons,
                                                  const std::string& content,
                                                  std::vector<std::pair<QAbstractButton*, int>>& results) {
  auto box = std::make_unique<QMessageBox>(owner);
  box->setWindowTitle(QStr(TranslateText(MsgDlgTitle(type))));
  box->setIcon(IconOf(type));
  box->setText(QStr(TranslateFilledText(instruction)));
  if (!content.empty()) box->setInformativeText(QStr(TranslateFilledText(content)));
  results.clear();
  // Bit n of the set stands for the button numbered n, so the buttons are added in the order of
  // their numbers; Qt arranges them by role.
  for (int bit = 0; bit < kMsgDlgButtonCount; ++bit) {
    if (!(buttons & (1u << bit))) continue;
    const auto button = TMsgDlgBtn(bit);
    QAbstractButton* made = nullptr;
    if (const auto common = CommonButton(button); common != QMessageBox::NoButton)
      made = box->addButton(common);
    else
      made = box->addButton(QStr(TranslateText(MsgDlgButtonCaption(button))), CustomRole(button));
    // The box owns the buttons, so these pointers hold only as long as the box lives.
    results.emplace_back(made, MsgDlgButtonResult(button));
  }
  // Escape and the title bar's close button cancel every box, whatever buttons it has; left to Qt, a
  // box without a Cancel button would answer No or Abort instead.
  QAbstractButton* cancel = box->button(QMessageBox::Cancel);
  // The hidden button is left out of results, so closing by Escape finds no pair there and
  // TaskMessageDlg returns mrCancel.
  if (!cancel) {
    cancel = box->addButton(QString(), QMessageBox::RejectRole);
    cancel->hide();
  }
  box->setEscapeButton(cancel);
  return box;
}

int TaskMessageDlg(QWidget* owner, const std::string& instruction, TMsgDlgType type, TMsgDlgButtons buttons,
                   const std::string& content) {
  std::vector<std::pair<QAbstractButton*, int>> results;
  const auto box = CreateTaskMessageBox(owner, instruction, type, buttons, content, results);
  box->exec();
  const QAbstractButton* clicked = box->clickedButton();
  for (const auto& [button, result] : results)
    if (button == clicked) return result;
  return mrCancel;
}

QStringList FilterToNameFilters(const std::string& filter) {
  QStringList parts = QStr(filter).split('|');
  const auto patternsOf = [](const QString& mask) { return mask.split(';', Qt::SkipEmptyParts).join(' '); };
  // A filter without names is one list of patterns.
  if (parts.size() == 1) return filter.empty() ? QStringList() : QStringList{patternsOf(parts[0])};
  QStringList filters;
  // Names and patterns alternate. "A|*.a|B" has three parts: i = 0 takes the pair A and *.a, and i
  // = 2 ends the loop, which drops B.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString name = QStr(TranslateText(parts[i].trimmed().toStdString()));
    if (name.endsWith(')')) {
      // The name is translated with its parentheses still on and cut afterwards: "Text (*.txt)"
      // becomes "Text". A name that starts with its only parenthesis is kept whole, as nothing
      // would remain of it.
      const qsizetype open = name.lastIndexOf('(');
      if (open > 0) name = name.left(open).trimmed();
    }
    filters << name + " (" + patternsOf(parts[i + 1]) + ")";
  }
  return filters;
}
