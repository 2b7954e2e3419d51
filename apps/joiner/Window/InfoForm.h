// The about box: the program's picture with its version and the printer's version. It closes on a
// click on the picture (OK), on Enter or Escape, and on a click outside it.
#pragma once

#include <QDialog>

#include "apps/shared/Prompts.h"

class QLabel;

class TFormInfo : public QDialog, public IModalDialog {
 public:
  // printerVersion: asked when the box is shown; empty when no printer answers.
  TFormInfo(std::function<std::string()> printerVersion, QWidget* owner);
  int Execute() override;

  // What the box shows once it is up: the printer's version.
  void FormActivate();

  QLabel *ImageInfo, *LabelProgramVersion, *LabelPrinterVersion;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::function<std::string()> printerVersion_;
};

// The about picture, 432 x 288.
QPixmap InfoPicture();
