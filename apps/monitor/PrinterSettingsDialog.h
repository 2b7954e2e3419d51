// The printer's settings dialog, the stand-in for the printer's own: where a user's print job is saved,
// PDF/A-1b, font embedding and pictures, shown by the monitor over the printer configuration and
// saved to the printer's configuration file (printer/PrinterSettingsFile.h), where the server reads
// them for every conversion.
#pragma once

#include <QDialog>

#include "apps/shared/Prompts.h"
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

  // Shows a folder name; what the field shows while the user leaves it alone stands for these bytes.
  void ShowFolder(const std::string& folder);
  std::string FolderChosen() const;

  TBriscoPrinterConfiguration& config_;
  IPrompts& prompts_;
  // A folder name is bytes, which need not be UTF-8: the field shows them with replacement characters,
  // and a name the user did not edit is kept as it was.
  std::string folderBytes_;
  QString folderShown_;
};

}  // namespace vendrelwatch
