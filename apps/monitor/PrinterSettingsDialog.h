// The printer's settings dialog, the stand-in for the printer's own: where a user's print job is saved,
// PDF/A-1b, font embedding and pictures, shown by the monitor over the printer configuration and
// saved to the printer's configuration file (printer/PrinterSettingsFile.h), where the server reads
// them for every conversion.
#pragma once

#include <QDialog>

#include "apps/joiner/Prompts.h"
#include "printer/VendrelConfig.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace vendrelwatch {

class TPrinterSettingsDialog : public QDialog, public IModalDialog {
 public:
  // prompts: for the folder choice.
  TPrinterSettingsDialog(TBriscoPrinterConfiguration& config, IPrompts& prompts, QWidget* owner);
  int Execute() override;

  // The controls into the configuration (OK does it before closing).
  void ButtonOKClick();

  QRadioButton *RadioDesktop, *RadioMyDocs, *RadioFolder;
  QLineEdit* EditFolder;
  QPushButton* ButtonBrowse;
  QCheckBox* CheckBoxPdfA;
  QComboBox* ComboBoxFontEmbedding;  // none, subset, full
  QCheckBox* CheckBoxDownscale;
  QSpinBox* SpinResolution;
  QComboBox* ComboBoxCompression;  // ZIP, JPEG
  QSpinBox* SpinJpegQuality;
  QPushButton *ButtonOK, *ButtonCancel;

 private:
  void UpdateEnabled();

  TBriscoPrinterConfiguration& config_;
  IPrompts& prompts_;
};

}  // namespace vendrelwatch
