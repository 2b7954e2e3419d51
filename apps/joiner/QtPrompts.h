// The prompts of a program with a window: Qt's message box and dialogs, owned by the active window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "apps/joiner/Prompts.h"

class TQtPrompts : public IPrompts {
 public:
  explicit TQtPrompts(QWidget* mainWindow) : mainWindow_(mainWindow) {}

  int MessageDlg(const std::string& instruction, TMsgDlgType type, TMsgDlgButtons buttons,
                 const std::string& content) override;
  std::vector<std::string> OpenFiles(const std::string& title, const std::string& filter) override;
  // filterIndex is read and written, counting from 1; 0 stands for no known filter.
  bool SaveFile(const std::string& title, const std::string& filter, std::string& fileName,
                int& filterIndex) override;
  bool SelectFolder(const std::string& title, std::string& folder) override;
  bool Password(const std::string& fileName, std::string& password, bool again) override;
  int RunDialog(IModalDialog& dialog) override { return dialog.Execute(); }

 private:
  QWidget* Owner() const;

  // Not owned here: QPointer turns null once the widget is destroyed, so Owner() never hands on a
  // dangling pointer.
  QPointer<QWidget> mainWindow_;
  // Empty until a file dialog is first confirmed, then the absolute folder of the file chosen
  // last.
  QString lastFolder_;
};
