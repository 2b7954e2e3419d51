// The prompts of a program with a window: Qt's message box and dialogs, owned by the active window.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

#include "apps/shared/Prompts.h"

// File names are bytes; Qt's dialogs hold them as text, and a name that is not UTF-8 comes back from
// them with replacement characters, which name no file. These give the bytes of the file a dialog chose
// (each part of the path matched against the names its folder holds) and the text a dialog starts with.
std::string ChosenPathBytes(const QString& chosen);
QString PathText(const std::string& path);

class TQtPrompts : public IPrompts {
 public:
  explicit TQtPrompts(QWidget* mainWindow) : mainWindow_(mainWindow) {}

  int MessageDlg(const std::string& instruction, TMsgDlgType type, TMsgDlgButtons buttons,
                 const std::string& content) override;
  std::vector<std::string> OpenFiles(const std::string& title, const std::string& filter) override;
  bool SaveFile(const std::string& title, const std::string& filter, std::string& fileName,
                int& filterIndex) override;
  bool SelectFolder(const std::string& title, std::string& folder) override;
  bool Password(const std::string& fileName, std::string& password, bool again) override;
  int RunDialog(IModalDialog& dialog) override { return dialog.Execute(); }

 private:
  QWidget* Owner() const;

  QPointer<QWidget> mainWindow_;
  QString lastFolder_;
};
