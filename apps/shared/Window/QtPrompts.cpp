/*
 * Answers the program's questions with Qt's dialogs, each owned by the window that is active when
 * it opens. Paths and captions become Qt text on the way in; chosen paths go back through
 * ChosenPathBytes, which finds the real bytes of names that Qt's text cannot hold. OpenFiles and
 * SaveFile share lastFolder_, which changes only after a choice was made; SelectFolder starts from
 * the folder it is given and leaves lastFolder_ alone.
 */
#include "apps/shared/Window/QtPrompts.h"

#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QScreen>

#include <algorithm>
#include <filesystem>

#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemUtils.h"
#include "apps/shared/Window/MessageBox.h"

std::string ChosenPathBytes(const QString& chosen) {
  namespace fs = std::filesystem;
  const std::string asText = QFile::encodeName(chosen).toStdString();
  std::error_code error;
  // Asks about the link itself, so a link whose target is gone still counts as an existing name.
  if (fs::exists(fs::symlink_status(asText, error))) return asText;
  fs::path found = chosen.startsWith('/') ? fs::path("/") : fs::path();
  const QStringList parts = chosen.split('/', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    // The part is tried as written first, and the folder is read only when that fails. A file "a",
    // byte FF, ".pdf" is shown with a replacement character; encoded again it names nothing, so
    // the names in the folder are decoded until one gives the same text.
    const fs::path named = found / QFile::encodeName(parts[i]).toStdString();
    if (fs::exists(fs::symlink_status(named, error))) {
      found = named;
      continue;
    }
    const fs::path folder = found.empty() ? fs::path(".") : found;
    bool matched = false;
    // A folder that cannot be read sets error and ends the search unmatched. Where two names
    // decode to the same text, the first one met is taken.
    for (fs::directory_iterator it(folder, error), end; !error && it != end && !matched; it.increment(error))
      if (QFile::decodeName(QByteArray::fromStdString(it->path().filename().string())) == parts[i]) {
        found /= it->path().filename();
        matched = true;
      }
    // A new file's name (a save) is the text given; a folder that is not there leaves the text as it is.
    if (!matched) return i + 1 == parts.size() ? named.string() : asText;
  }
  return found.string();
}

QString PathText(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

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
    files.push_back(ChosenPathBytes(file));
  if (!chosen.isEmpty()) lastFolder_ = QFileInfo(chosen.front()).absolutePath();
  return files;
}

bool TQtPrompts::SaveFile(const std::string& title, const std::string& filter, std::string& fileName,
                          int& filterIndex) {
  const QStringList filters = FilterToNameFilters(filter);
  // filterIndex counts from 1, and a number outside the list preselects nothing.
  QString selected = filterIndex >= 1 && filterIndex <= filters.size() ? filters[filterIndex - 1] : QString();
  QString start = QStr(fileName);
  // Only a relative name is put into the last folder; an absolute one keeps its own.
  if (!lastFolder_.isEmpty() && QFileInfo(start).isRelative()) start = lastFolder_ + "/" + start;
  const QString chosen =
      QFileDialog::getSaveFileName(Owner(), QStr(TranslateText(title)), start, filters.join(";;"), &selected);
  if (chosen.isEmpty()) return false;
  fileName = ChosenPathBytes(chosen);
  // The second filter is found at 1 and gives 2; one that is not in the list is found at -1 and
  // gives 0.
  filterIndex = int(filters.indexOf(selected)) + 1;
  lastFolder_ = QFileInfo(chosen).absolutePath();
  return true;
}

bool TQtPrompts::SelectFolder(const std::string& title, std::string& folder) {
  const QString chosen =
      QFileDialog::getExistingDirectory(Owner(), QStr(TranslateText(title)), PathText(folder));
  if (chosen.isEmpty()) return false;
  folder = ChosenPathBytes(chosen);
  return true;
}

bool TQtPrompts::Password(const std::string& fileName, std::string& password, bool again) {
  QInputDialog dialog(Owner());
  dialog.setWindowTitle(QStr(TranslateText("Kennwort")));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(QLineEdit::Password);
  // However long the document's name, the question fits on the screen: the name gives up its middle
  // (the whole name is the tooltip) and the sentence wraps.
  const QScreen* screen = Owner() ? Owner()->screen() : QGuiApplication::primaryScreen();
  const int widest = screen ? screen->availableGeometry().width() * 3 / 5 : 600;
  const QFontMetrics metrics(dialog.font());
  const QString name = QStr(ExtractFileName(fileName));
  // The sentence is measured with an empty name to learn how much width it leaves for the name.
  const int around = metrics.horizontalAdvance(QStr(PasswordPrompt("", again)));
  // The name keeps at least a third of the width. On a screen 1920 wide, widest is 1152; a
  // sentence of 900 would leave 252, so the name gets 384 and the label wraps.
  const QString shown = metrics.elidedText(name, Qt::ElideMiddle, std::max(widest - around, widest / 3));
  const QString question = QStr(PasswordPrompt(shown.toStdString(), again));
  dialog.setLabelText(question);
  dialog.setToolTip(QStr(fileName));
  if (auto* label = dialog.findChild<QLabel*>()) {
    label->setWordWrap(true);
    // A wrapping label may settle for a narrow column; the minimum keeps a short question on one
    // line.
    label->setMinimumWidth(std::min(metrics.horizontalAdvance(question), widest));
    label->setMaximumWidth(widest);
  }
  const bool ok = dialog.exec() == QDialog::Accepted;
  // Cancelling empties password, so nothing from an earlier try stays in it.
  password = ok ? dialog.textValue().toStdString() : std::string();
  return ok;
}
