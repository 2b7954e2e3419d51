/*
 * Builds a modal dialog around one output options frame and runs it through ExecuteDialog. Neither
 * the constructor nor Execute moves settings, so ShowOutputOptions and ApplyOutputOptions have to
 * be called on FrameOutputOptions1 from outside, before and after the run.
 */
#include "apps/joiner/Window/OutputOptionsDialog.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "apps/joiner/Window/ApplicationEvents.h"
#include "apps/shared/Window/Translation.h"

TDialogOutputOptions::TDialogOutputOptions(QWidget* owner) : QDialog(owner) {
  QVBoxLayout* layout = InitDialog(this, "Ausgabeoptionen");
  SetHelpKeyword(this, help_topic::Output);
  layout->setContentsMargins(0, 0, 0, 0);
  FrameOutputOptions1 = new TFrameOutputOptions(this);
  layout->addWidget(FrameOutputOptions1, 1);
  layout->addWidget(CreateDialogButtons(this, ButtonOK, ButtonCancel));
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  setFixedSize(364, 381 + 41);
  TranslateComponent(this);
}

int TDialogOutputOptions::Execute() {
  return ExecuteDialog(*this);
}
