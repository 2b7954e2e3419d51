/*
 * Gives a dialog its fixed frame and its row of buttons, and turns the way it closed into a modal
 * result.
 */
#include "apps/shared/Window/DialogFrame.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Common/MessageDialogTypes.h"

QVBoxLayout* InitDialog(QDialog* dialog, const char* title) {
  dialog->setWindowTitle(QString::fromUtf8(title));
  dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
  return new QVBoxLayout(dialog);
}

// Cancel rejects the dialog here, while ok comes back unconnected, so the caller decides what a
// press does before the dialog is accepted. The panel still has to go into the caller's layout.
QWidget* CreateDialogButtons(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel) {
  auto* panel = new QWidget(dialog);
  panel->setFixedHeight(41);
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(8, 4, 8, 8);
  layout->addStretch(1);
  ok = new QPushButton("&OK", panel);
  ok->setDefault(true);
  cancel = new QPushButton("&Abbrechen", panel);
  layout->addWidget(ok);
  layout->addWidget(cancel);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return panel;
}

int ExecuteDialog(QDialog& dialog) {
  return dialog.exec() == QDialog::Accepted ? mrOk : mrCancel;
}
