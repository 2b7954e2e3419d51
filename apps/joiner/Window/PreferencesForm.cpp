/*
 * Builds a tabbed dialog over a configuration that it holds by reference and edits in place. The
 * constructor makes the controls, then FormCreate fills the lists, and FormShow selects the items
 * that match the settings, an order that matters because selection searches the list items.
 * Nothing is written until OK, when ButtonOKClick copies the controls back before the dialog is
 * accepted; Cancel therefore leaves the configuration as it was. Each list item carries its
 * setting's number as data, so positions in a list have no meaning of their own.
 */
#include "apps/joiner/Window/PreferencesForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <initializer_list>

#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "apps/joiner/Window/ApplicationEvents.h"
#include "apps/joiner/Window/OutputOptionsDialog.h"
#include "apps/shared/Window/MessageBox.h"
#include "apps/shared/Window/Translation.h"

namespace {

constexpr const char* kOcrLanguageInstalled = "%s (installiert)";

// One list entry: the untranslated UTF-8 caption and the number stored with it, which is the
// integer form of the setting.
struct TComboItem {
  const char* Caption;
  int Value;
};

// Qt selects the first item added to an empty list, so after filling, the first entry is current
// until Select sets the real one.
void Fill(QComboBox* combo, std::initializer_list<TComboItem> items) {
  combo->clear();
  for (const TComboItem& item : items)
    combo->addItem(QString::fromUtf8(item.Caption), item.Value);
}

// Selects the item that carries the value; none when no item has it.
void Select(QComboBox* combo, int value) {
  combo->setCurrentIndex(combo->findData(value));
}

// The value of the selected item; the old value when nothing is selected.
template <class T>
void Take(const QComboBox* combo, T& value) {
  // The number is cast to the setting's own type without a check, so the items must carry only
  // valid values. With no selection currentData would be empty and convert to 0, which is why the
  // index is tested first.
  if (combo->currentIndex() >= 0) value = T(combo->currentData().toInt());
}

QComboBox* NewCombo(QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setEditable(false);
  return combo;
}

}  // namespace

// The name is translated before it goes into the pattern, since the pattern's translation cannot
// know it. A name that translates to "Deutsch" gives "Deutsch (installiert)" when its data is
// there, and plain "Deutsch" otherwise.
std::string OcrLanguageCaption(const TOcrLanguageItem& language) {
  const std::string name = TranslateText(language.Name);
  return language.Installed ? TranslateFilledText(FormatMessageText(kOcrLanguageInstalled, {name})) : name;
}

// The configuration must outlive the dialog, which keeps only a reference to it. The language list
// is needed just while the constructor runs, because its captions and ids are copied into the
// combo box.
TFormPreferences::TFormPreferences(TTallowinConfiguration& config, bool processorInstalled,
                                   std::vector<TOcrLanguageItem> ocrLanguages, QWidget* owner)
    : QDialog(owner), config_(config) {
  QVBoxLayout* layout = InitDialog(this, "Einstellungen");
  SetHelpKeyword(this, help_topic::Preferences);
  layout->setContentsMargins(6, 6, 6, 0);
  TabControlPreferences = new QTabWidget(this);
  layout->addWidget(TabControlPreferences, 1);

  // The pages are made without a parent; addTab hands each one to the tab widget, which then
  // deletes it with the dialog.
  auto* common = new QWidget;
  auto* commonLayout = new QVBoxLayout(common);
  CheckBoxSavePasswords = new QCheckBox("Bekannte Kennwörter merken", common);
  commonLayout->addWidget(CheckBoxSavePasswords);
  commonLayout->addStretch(1);
  TabControlPreferences->addTab(common, "Allgemein");

  auto* merge = new QWidget;
  auto* mergeForm = new QFormLayout(merge);
  mergeForm->setRowWrapPolicy(QFormLayout::WrapAllRows);
  ComboBoxMergeEngine = NewCombo(merge);
  mergeForm->addRow(new QLabel("PDF-Dokument zusammenführen:", merge), ComboBoxMergeEngine);
  CheckBoxImageOCR = new QCheckBox("Texterkennung auf Bildern durchführen", merge);
  mergeForm->addRow(CheckBoxImageOCR);
  ComboBoxOCRLanguages = NewCombo(merge);
  mergeForm->addRow(new QLabel("Texterkennungssprache:", merge), ComboBoxOCRLanguages);
  EditLanguageServer = new QLineEdit(merge);
  mergeForm->addRow(new QLabel("Server für Sprachpakete:", merge), EditLanguageServer);
  ComboBoxMergeAction = NewCombo(merge);
  mergeForm->addRow(new QLabel("Aktion nach Zusammenführung:", merge), ComboBoxMergeAction);
  ComboBoxMergePDFVersionLevel = NewCombo(merge);
  mergeForm->addRow(new QLabel("PDF-Version:", merge), ComboBoxMergePDFVersionLevel);
  CheckBoxIgnoreMergeErrors = new QCheckBox("Fehlermeldungen beim Zusammenführen ignorieren", merge);
  CheckBoxMergePDFA = new QCheckBox("Als PDF/A Dokument speichern", merge);
  CheckBoxMergeLinearize = new QCheckBox("Für schnelle Webanzeige optimieren", merge);
  for (QCheckBox* box : {CheckBoxIgnoreMergeErrors, CheckBoxMergePDFA, CheckBoxMergeLinearize})
    mergeForm->addRow(box);
  TabControlPreferences->addTab(merge, "Zusammenführen");

  auto* split = new QWidget;
  auto* splitForm = new QFormLayout(split);
  splitForm->setRowWrapPolicy(QFormLayout::WrapAllRows);
  ComboBoxSplitAction = NewCombo(split);
  splitForm->addRow(new QLabel("Aktion nach Auftrennen:", split), ComboBoxSplitAction);
  ComboBoxSplitPDFVersionLevel = NewCombo(split);
  splitForm->addRow(new QLabel("PDF-Version:", split), ComboBoxSplitPDFVersionLevel);
  CheckBoxSplitPDFA = new QCheckBox("Als PDF/A Dokument speichern", split);
  CheckBoxSplitLinearize = new QCheckBox("Für schnelle Webanzeige optimieren", split);
  CheckBoxIgnoreSplitErrors = new QCheckBox("Fehlermeldungen beim Auftrennen ignorieren", split);
  for (QCheckBox* box : {CheckBoxSplitPDFA, CheckBoxSplitLinearize, CheckBoxIgnoreSplitErrors})
    splitForm->addRow(box);
  TabControlPreferences->addTab(split, "Auftrennen");
  // The element type is spelled out because the three pointers have different classes, from which
  // no common list type can be deduced.
  for (QWidget* ocr :
       std::initializer_list<QWidget*>{CheckBoxImageOCR, ComboBoxOCRLanguages, EditLanguageServer})
    SetHelpKeyword(ocr, help_topic::Ocr);
  for (QWidget* pdfa : {CheckBoxMergePDFA, CheckBoxSplitPDFA})
    SetHelpKeyword(pdfa, help_topic::PdfA);

  layout->addWidget(CreateDialogButtons(this, ButtonOK, ButtonCancel));
  // The settings are written before accept ends the run, so the caller of Execute finds them
  // updated as soon as it returns.
  connect(ButtonOK, &QPushButton::clicked, this, [this] {
    ButtonOKClick();
    accept();
  });
  // The clicked signal comes from the user and not from setChecked, so FormShow has to set the
  // enabled state of the OCR controls itself.
  connect(CheckBoxImageOCR, &QCheckBox::clicked, this, [this] { CheckBoxImageOCRClick(); });
  // At least the designed size; wider where this desktop's font needs it.
  setFixedSize(layout->sizeHint().expandedTo(QSize(362, 336 + 41)));

  FormCreate(processorInstalled, ocrLanguages);
  TranslateComponent(this);
  FormShow();
}

void TFormPreferences::FormCreate(bool processorInstalled,
                                  const std::vector<TOcrLanguageItem>& ocrLanguages) {
  Fill(ComboBoxMergeEngine, {{"Eingebaute Merge-Engine", int(TMergeEngine::meNative)}});
  // Without the processor this engine is not offered. If the settings still name it, Select finds
  // no item, the list stays without a selection, and Take leaves the stored engine alone until the
  // user picks another.
  if (processorInstalled) ComboBoxMergeEngine->addItem("Korvalen PDF-Drucker", int(TMergeEngine::meBrisco));
  Fill(ComboBoxMergeAction, {{"Keine Aktion", 0},
                             {"PDF-Dokument öffnen", 1},
                             {"Ausgabeverzeichnis öffnen", 2},
                             {"PDF-Dokument per EMail versenden", 3},
                             {"Sound abspielen", 4},
                             {"Programm beenden", 5}});
  // Here opening the folder comes before opening the documents, unlike in the merge list, yet the
  // numbers agree: the second entry carries 2 and the third carries 1. A new entry must bring the
  // number of its action, not its position.
  Fill(ComboBoxSplitAction, {{"Keine Aktion", 0},
                             {"Ausgabeverzeichnis öffnen", 2},
                             {"PDF-Dokumente öffnen", 1},
                             {"PDF-Dokument per EMail versenden", 3},
                             {"Sound abspielen", 4},
                             {"Programm beenden", 5}});
  // Both version lists get the same entries, so that a level means the same for merging and
  // splitting.
  for (QComboBox* combo : {ComboBoxMergePDFVersionLevel, ComboBoxSplitPDFVersionLevel})
    Fill(combo, {{"PDF-Version beibehalten", 0},
                 {"PDF Version 1.4", 1},
                 {"PDF Version 1.5", 2},
                 {"PDF Version 1.6", 3},
                 {"PDF Version 1.7", 4}});
  // The language id is the item's data, so FormShow can find the stored language whatever the
  // order of the list. An empty list is possible and simply leaves nothing to select.
  ComboBoxOCRLanguages->clear();
  for (const TOcrLanguageItem& language : ocrLanguages)
    ComboBoxOCRLanguages->addItem(QStr(OcrLanguageCaption(language)), language.LangID);
  TabControlPreferences->setCurrentIndex(0);
}

// Relies on the lists being filled already. A setting without a matching item clears that list's
// selection instead of showing a wrong entry.
void TFormPreferences::FormShow() {
  CheckBoxSavePasswords->setChecked(config_.SavePasswords);
  const TMergeOptions& merge = config_.MergeOptions;
  Select(ComboBoxMergeEngine, int(merge.Engine));
  CheckBoxImageOCR->setChecked(merge.ImageOCR);
  Select(ComboBoxOCRLanguages, merge.OcrLanguage);
  // The language and the server matter only with OCR on; they are disabled but still filled, so
  // their values remain visible and are written back unchanged in meaning.
  ComboBoxOCRLanguages->setEnabled(merge.ImageOCR);
  EditLanguageServer->setText(QStr(merge.LanguageServer));
  EditLanguageServer->setEnabled(merge.ImageOCR);
  Select(ComboBoxMergeAction, int(merge.Action));
  Select(ComboBoxMergePDFVersionLevel, int(merge.OutputOptions.SaveLevel));
  CheckBoxIgnoreMergeErrors->setChecked(merge.ErrorMode == TMergeErrorMode::emIgnore);
  CheckBoxMergePDFA->setChecked(merge.OutputOptions.SaveAsPDFA);
  CheckBoxMergeLinearize->setChecked(merge.OutputOptions.Linearize);
  const TSplitOptions& split = config_.SplitOptions;
  Select(ComboBoxSplitAction, int(split.Action));
  Select(ComboBoxSplitPDFVersionLevel, int(split.OutputOptions.SaveLevel));
  CheckBoxSplitPDFA->setChecked(split.OutputOptions.SaveAsPDFA);
  CheckBoxSplitLinearize->setChecked(split.OutputOptions.Linearize);
  CheckBoxIgnoreSplitErrors->setChecked(split.ErrorMode == TMergeErrorMode::emIgnore);
}

// Writes straight into the caller's configuration. Disabled OCR controls are read as well, so
// turning OCR off keeps the chosen language and server for later.
void TFormPreferences::ButtonOKClick() {
  config_.SavePasswords = CheckBoxSavePasswords->isChecked();
  TMergeOptions& merge = config_.MergeOptions;
  Take(ComboBoxMergeEngine, merge.Engine);
  merge.ImageOCR = CheckBoxImageOCR->isChecked();
  Take(ComboBoxOCRLanguages, merge.OcrLanguage);
  // Blanks around the address are dropped, so an entry of spaces alone counts as empty, which
  // means no server.
  merge.LanguageServer = TrimBlanks(EditLanguageServer->text().toStdString());
  Take(ComboBoxMergeAction, merge.Action);
  Take(ComboBoxMergePDFVersionLevel, merge.OutputOptions.SaveLevel);
  // The box knows two states, so the error mode is always written as one of these two values.
  merge.ErrorMode =
      CheckBoxIgnoreMergeErrors->isChecked() ? TMergeErrorMode::emIgnore : TMergeErrorMode::emRaise;
  merge.OutputOptions.SaveAsPDFA = CheckBoxMergePDFA->isChecked();
  merge.OutputOptions.Linearize = CheckBoxMergeLinearize->isChecked();
  TSplitOptions& split = config_.SplitOptions;
  Take(ComboBoxSplitAction, split.Action);
  Take(ComboBoxSplitPDFVersionLevel, split.OutputOptions.SaveLevel);
  split.OutputOptions.SaveAsPDFA = CheckBoxSplitPDFA->isChecked();
  split.OutputOptions.Linearize = CheckBoxSplitLinearize->isChecked();
  split.ErrorMode =
      CheckBoxIgnoreSplitErrors->isChecked() ? TMergeErrorMode::emIgnore : TMergeErrorMode::emRaise;
}

// Turning OCR on with no language selected picks the first in the list, so that OK stores an
// offered language instead of keeping an id the list does not have. With an empty list nothing can
// be picked, and the stored id stays.
void TFormPreferences::CheckBoxImageOCRClick() {
  const bool enabled = CheckBoxImageOCR->isChecked();
  ComboBoxOCRLanguages->setEnabled(enabled);
  EditLanguageServer->setEnabled(enabled);
  if (enabled && ComboBoxOCRLanguages->currentIndex() < 0 && ComboBoxOCRLanguages->count() > 0)
    ComboBoxOCRLanguages->setCurrentIndex(0);
}

int TFormPreferences::Execute() {
  return ExecuteDialog(*this);
}
