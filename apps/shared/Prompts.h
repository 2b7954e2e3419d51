// Every modal question a program asks a person goes through one IPrompts object: message boxes, file
// and folder choices, passwords. The window hands its prompts to whatever asks; tests hand in answers of
// their own, so no dialog ever waits on a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/MessageDialogTypes.h"

// The result a button gives.
int MsgDlgButtonResult(TMsgDlgBtn button);
// The caption of a button the dialog has no common button for; empty for the common ones.
const char* MsgDlgButtonCaption(TMsgDlgBtn button);
// The title of a kind of message box; empty for mtCustom.
const char* MsgDlgTitle(TMsgDlgType type);

// A dialog of the program's own (preferences, output options, about box), ready to run modally.
class IModalDialog {
 public:
  virtual ~IModalDialog() = default;
  // Runs the dialog: mrOk when it was confirmed, mrCancel otherwise.
  virtual int Execute() = 0;
};

class IPrompts {
 public:
  virtual ~IPrompts() = default;
  // A modal message box with the instruction in large print above the content; the result of the
  // button pressed, mrCancel when the box was cancelled.
  virtual int MessageDlg(const std::string& instruction, TMsgDlgType type, TMsgDlgButtons buttons,
                         const std::string& content) = 0;
  // Files to open, in the order chosen; empty when cancelled. The filter is "Name|*.ext|Name|*.*".
  virtual std::vector<std::string> OpenFiles(const std::string& title, const std::string& filter) = 0;
  // The file to save to; false when cancelled. fileName is the proposal going in; filterIndex (from 1)
  // the type shown first going in and the type chosen coming out.
  virtual bool SaveFile(const std::string& title, const std::string& filter, std::string& fileName,
                        int& filterIndex) = 0;
  // A folder; false when cancelled. folder is where the dialog starts.
  virtual bool SelectFolder(const std::string& title, std::string& folder) = 0;
  // The password of a document; false when cancelled. again: the password given for it before was
  // wrong, which the question says.
  virtual bool Password(const std::string& fileName, std::string& password, bool again) = 0;
  // One of the program's own dialogs; its result.
  virtual int RunDialog(IModalDialog& dialog) = 0;
};

// The question of the password dialog for a document; again: after a wrong password.
std::string PasswordPrompt(const std::string& fileName, bool again = false);
