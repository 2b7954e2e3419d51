// The output options dialog: the output options frame above OK and Cancel.
#pragma once

#include <QDialog>

#include "apps/joiner/Window/OutputOptionsFrame.h"
#include "apps/shared/Prompts.h"
#include "apps/shared/Window/DialogFrame.h"

class QPushButton;

class TDialogOutputOptions : public QDialog, public IModalDialog {
 public:
  explicit TDialogOutputOptions(QWidget* owner);
  int Execute() override;

  TFrameOutputOptions* FrameOutputOptions1;
  QPushButton *ButtonOK, *ButtonCancel;
};
