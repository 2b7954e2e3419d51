// The output options dialog: the output options frame above OK and Cancel.
#pragma once

#include <QDialog>

#include "apps/joiner/Runs/Prompts.h"
#include "apps/joiner/Window/OutputOptionsFrame.h"

class QPushButton;
class QVBoxLayout;

class TDialogOutputOptions : public QDialog, public IModalDialog {
 public:
  explicit TDialogOutputOptions(QWidget* owner);
  int Execute() override;

  TFrameOutputOptions* FrameOutputOptions1;
  QPushButton *ButtonOK, *ButtonCancel;
};

// Gives a dialog of the program its title and fixed frame; its layout from top to bottom.
QVBoxLayout* InitDialog(QDialog* dialog, const char* title);
// Builds the OK and Cancel buttons of the program's dialogs at the bottom right of a panel.
QWidget* CreateDialogButtons(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel);
// Runs a dialog modally: mrOk when accepted, mrCancel otherwise.
int ExecuteDialog(QDialog& dialog);
