// The preferences dialog: passwords kept, the join's engine, OCR, after-run action, PDF version, PDF/A,
// linearization and error mode, and the split's counterparts.
#pragma once

#include <QDialog>
#include <string>
#include <utility>
#include <vector>

#include "Libraries/Tesseract/TesseractUtils.h"
#include "apps/joiner/Settings/TallowinConfig.h"
#include "apps/shared/Prompts.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QPushButton;
class QTabWidget;

// An OCR language as the preferences offer it: its German name, its language id and whether its data
// is installed (the others are fetched when a join needs them).
using TOcrLanguageItem = TOcrLanguageEntry;
// The text of a language in the list: its translated name, marked when its data is installed.
std::string OcrLanguageCaption(const TOcrLanguageItem& language);

class TFormPreferences : public QDialog, public IModalDialog {
 public:
  // processorInstalled: the printer's PDF processor can join. ocrLanguages: the OCR languages offered,
  // their names untranslated.
  TFormPreferences(TTallowinConfiguration& config, bool processorInstalled,
                   std::vector<TOcrLanguageItem> ocrLanguages, QWidget* owner);
  int Execute() override;

  // The settings into the controls (done when the dialog is made).
  void FormShow();
  // The controls into the settings; a list without a selection keeps its setting.
  void ButtonOKClick();

  QTabWidget* TabControlPreferences;
  QCheckBox* CheckBoxSavePasswords;
  QComboBox *ComboBoxMergeEngine, *ComboBoxOCRLanguages, *ComboBoxMergeAction, *ComboBoxMergePDFVersionLevel;
  QCheckBox *CheckBoxImageOCR, *CheckBoxIgnoreMergeErrors, *CheckBoxMergePDFA, *CheckBoxMergeLinearize;
  QLineEdit* EditLanguageServer;  // where missing OCR languages are fetched from; empty: nowhere
  QComboBox *ComboBoxSplitAction, *ComboBoxSplitPDFVersionLevel;
  QCheckBox *CheckBoxSplitPDFA, *CheckBoxSplitLinearize, *CheckBoxIgnoreSplitErrors;
  QPushButton *ButtonOK, *ButtonCancel;

 private:
  void FormCreate(bool processorInstalled, const std::vector<TOcrLanguageItem>& ocrLanguages);
  void CheckBoxImageOCRClick();

  TTallowinConfiguration& config_;
};
