/*
 * Asks the user for files, folders and passwords through Qt's static dialogs, each given the
 * parent that Owner() yields at the time of the call. Opening and saving files share one
 * remembered folder, changed only by a confirmed choice; folder selection neither reads nor
 * changes it. A cancelled save or folder dialog leaves the caller's arguments untouched, while a
 * cancelled password dialog empties the password.
 */
#include "apps/joiner/QtPrompts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>

#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/MessageBox.h"

QWidget* TQtPrompts::Owner() const {
  return MessageBoxOwner(mainWindow_.data());
}

int TQtPrompts::MessageDlg(const std::string& instruction, TMsgDlgType type, TMsgDlgButtons buttons,
                           const std::string& content) {
  return TaskMessageDlg(Owner(), instruction, type, buttons, content);
}

std::vector<std::string> TQtPrompts::OpenFiles(const std::string& title, const std::string& filter) {
  const QStringList chosen = QFileDialog::getOpenFileNames(Owner(), QStr(TranslateText(title)), lastFolder_,
                                                           FilterToNameFilters(filter).join(";;"));
  std::vector<std::string> files;
  for (const QString& file : chosen)
    files.push_back(file.toStdString());
  if (!chosen.isEmpty()) lastFolder_ = QFileInfo(chosen.front()).absolutePath();
  return files;
}

bool TQtPrompts::SaveFile(const std::string& title, const std::string& filter, std::string& fileName,
                          int& filterIndex) {
  const QStringList filters = FilterToNameFilters(filter);
  // The index counts from 1: with three filters, 2 preselects filters[1], while 0 or 4 leaves the
  // string null.
  QString selected = filterIndex >= 1 && filterIndex <= filters.size() ? filters[filterIndex - 1] : QString();
  QString start = QStr(fileName);
  // A bare "out.pdf" starts in the remembered folder; an absolute name keeps its own.
  if (!lastFolder_.isEmpty() && QFileInfo(start).isRelative()) start = lastFolder_ + "/" + start;
  const QString chosen =
      QFileDialog::getSaveFileName(Owner(), QStr(TranslateText(title)), start, filters.join(";;"), &selected);
  if (chosen.isEmpty()) return false;
  fileName = chosen.toStdString();
  // A filter missing from the list gives -1 + 1 = 0, which the range test above takes as no
  // preselection.
  filterIndex = int(filters.indexOf(selected)) + 1;
  lastFolder_ = QFileInfo(chosen).absolutePath();
  return true;
}

bool TQtPrompts::SelectFolder(const std::string& title, std::string& folder) {
  const QString chosen = QFileDialog::getExistingDirectory(Owner(), QStr(TranslateText(title)), QStr(folder));
  if (chosen.isEmpty()) return false;
  folder = chosen.toStdString();
  return true;
}

bool TQtPrompts::Password(const std::string& fileName, std::string& password, bool again) {
  bool ok = false;
  const QString text =
      QInputDialog::getText(Owner(), QStr(TranslateText("Kennwort")), QStr(PasswordPrompt(fileName, again)),
                            QLineEdit::Password, QString(), &ok);
  // An empty password can also be confirmed, so only the result tells it from a cancel.
  password = ok ? text.toStdString() : std::string();
  return ok;
}
