// The message box of both programs, and the bits of window look that carry over to Qt: the owner a
// modal box belongs to, and file-dialog filters.
#pragma once

#include <QMessageBox>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "apps/shared/Prompts.h"

// The widget a modal box is centred on: the active modal dialog or window when there is one, else the
// main window when it is visible, else none.
QWidget* MessageBoxOwner(QWidget* mainWindow);

// A message box ready to run: title and icon by its kind, the instruction above the content, the
// buttons of the set in their order. results pairs each button with the result it gives.
std::unique_ptr<QMessageBox> CreateTaskMessageBox(QWidget* owner, const std::string& instruction,
                                                  TMsgDlgType type, TMsgDlgButtons buttons,
                                                  const std::string& content,
                                                  std::vector<std::pair<QAbstractButton*, int>>& results);

// Runs the box modally: the result of the button pressed; mrCancel when it was closed otherwise
// (Escape or the title bar), whether or not it has a Cancel button.
int TaskMessageDlg(QWidget* owner, const std::string& instruction, TMsgDlgType type, TMsgDlgButtons buttons,
                   const std::string& content);

// "Name|*.a;*.b|Name|*.*" as the name filters of a Qt file dialog. A name that already ends with its
// patterns in parentheses gets the dialog's own patterns there instead; a name without patterns after
// it is dropped, and a filter without any "|" is one filter of its patterns. Names are translated.
QStringList FilterToNameFilters(const std::string& filter);

inline QString QStr(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
