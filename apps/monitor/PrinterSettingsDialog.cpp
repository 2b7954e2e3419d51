/*
 * Shows the printer's configuration in a modal dialog and takes the user's changes back into it.
 * The constructor builds the controls, loads them from config_ and only then connects their
 * signals. From there UpdateEnabled keeps dependent controls in step with the choices. config_ is
 * written in ButtonOKClick alone, so leaving the dialog by any way but OK changes nothing in it.
 * The output folder is kept both as raw bytes and as shown text, so that a path the user did not
 * edit comes back unchanged.
 */
#include "apps/monitor/PrinterSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "Platform/GnuGetText.h"
#include "apps/shared/Window/DialogFrame.h"
#include "apps/shared/Window/Translation.h"

namespace vendrelwatch {

namespace {

// The German text is itself the key of the translation; the result is read as UTF-8.
QString Text(const char* german) {
  return QString::fromStdString(TranslateText(german));
}

}  // namespace

TPrinterSettingsDialog::TPrinterSettingsDialog(TBriscoPrinterConfiguration& config, IPrompts& prompts,
                                               QWidget* owner)
    : QDialog(owner), config_(config), prompts_(prompts) {
  QVBoxLayout* layout = InitDialog(this, "PDF-Drucker Einstellungen");

  auto* output = new QGroupBox(Text("Speicherort für PDF-Dokumente"), this);
  auto* outputLayout = new QVBoxLayout(output);
  // The three radio buttons exclude each other because they share the parent widget output; the
  // nested row layout does not matter for that. Giving one another parent would let two be checked
  // at once.
  RadioDesktop = new QRadioButton(Text("Desktop"), output);
  RadioMyDocs = new QRadioButton(Text("Eigene Dateien"), output);
  RadioFolder = new QRadioButton(Text("Verzeichnis:"), output);
  EditFolder = new QLineEdit(output);
  ButtonBrowse = new QPushButton("...", output);
  ButtonBrowse->setFixedWidth(32);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(RadioFolder);
  folderRow->addWidget(EditFolder, 1);
  folderRow->addWidget(ButtonBrowse);
  outputLayout->addWidget(RadioDesktop);
  outputLayout->addWidget(RadioMyDocs);
  outputLayout->addLayout(folderRow);
  layout->addWidget(output);

  auto* pdf = new QGroupBox(Text("PDF"), this);
  auto* pdfLayout = new QFormLayout(pdf);
  CheckBoxPdfA = new QCheckBox(Text("PDF/A-1b"), pdf);
  ComboBoxFontEmbedding = new QComboBox(pdf);
  // The entries stand in the numeric order of TFontEmbedding: the index is cast from and to that
  // type without a table, so reordering or inserting an entry changes what is stored.
  ComboBoxFontEmbedding->addItems({Text("Keine"), Text("Teilmenge"), Text("Vollständig")});
  pdfLayout->addRow(CheckBoxPdfA);
  pdfLayout->addRow(Text("Schriften einbetten:"), ComboBoxFontEmbedding);
  layout->addWidget(pdf);

  auto* images = new QGroupBox(Text("Bilder"), this);
  auto* imageLayout = new QFormLayout(images);
  CheckBoxDownscale = new QCheckBox(Text("Auflösung verringern auf (dpi):"), images);
  SpinResolution = new QSpinBox(images);
  // setValue clamps to this range. A configured resolution of 50 shows as 72, and OK then stores
  // 72, even while downscaling is off.
  SpinResolution->setRange(72, 2400);
  ComboBoxCompression = new QComboBox(images);
  // Index 0 is ZIP and index 1 JPEG; loading, UpdateEnabled and ButtonOKClick all rely on these
  // positions.
  ComboBoxCompression->addItems({Text("ZIP (verlustfrei)"), Text("JPEG")});
  SpinJpegQuality = new QSpinBox(images);
  SpinJpegQuality->setRange(1, 100);
  imageLayout->addRow(CheckBoxDownscale, SpinResolution);
  imageLayout->addRow(Text("Komprimierung:"), ComboBoxCompression);
  imageLayout->addRow(Text("JPEG-Qualität:"), SpinJpegQuality);
  layout->addWidget(images);
  layout->addWidget(CreateDialogButtons(this, ButtonOK, ButtonCancel));

  // The configuration into the controls.
  RadioDesktop->setChecked(config_.General.FolderMode == TFolderMode::fmDesktop);
  RadioMyDocs->setChecked(config_.General.FolderMode == TFolderMode::fmMyDocs);
  RadioFolder->setChecked(config_.General.FolderMode == TFolderMode::fmSpecify);
  ShowFolder(config_.General.OutputFolder);
  // Ticked for either PDF/A level, not just the one the label names.
  CheckBoxPdfA->setChecked(config_.Standards.PdfA != TPdfAConformance::paNone);
  ComboBoxFontEmbedding->setCurrentIndex(static_cast<int>(config_.Font.FontEmbedding));
  CheckBoxDownscale->setChecked(config_.Image.Downscale);
  SpinResolution->setValue(config_.Image.Resolution);
  ComboBoxCompression->setCurrentIndex(config_.Image.Compression == TImageCompression::icZIP ? 0 : 1);
  SpinJpegQuality->setValue(config_.Image.JPEGQuality);

  for (QRadioButton* radio : {RadioDesktop, RadioMyDocs, RadioFolder})
    connect(radio, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
  connect(CheckBoxDownscale, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(ComboBoxCompression, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
  connect(ButtonBrowse, &QPushButton::clicked, this, [this] {
    // The dialog for choosing starts from the folder now in the field; when it is cancelled, the
    // field stays as it was.
    std::string folder = FolderChosen();
    if (prompts_.SelectFolder(TranslateText("Speicherort für PDF-Dokumente"), folder)) {
      ShowFolder(folder);
      RadioFolder->setChecked(true);
    }
  });
  // The values are stored before accept() ends the dialog, so config_ is already up to date when
  // Execute returns.
  connect(ButtonOK, &QPushButton::clicked, this, [this] {
    ButtonOKClick();
    accept();
  });
  // Loading the values ran before the signals were connected, so the initial enabled states have
  // to be set here once.
  UpdateEnabled();
  TranslateComponent(this);
}

// Remembers the path's bytes beside the text made from them, since the conversion can lose
// information. A name holding the single byte E4 is not valid UTF-8: it shows as a replacement
// character, and converting that back would give the bytes EF BF BD, another folder.
void TPrinterSettingsDialog::ShowFolder(const std::string& folder) {
  folderBytes_ = folder;
  folderShown_ = QString::fromStdString(folder);
  EditFolder->setText(folderShown_);
}

// Text equal to what was last shown counts as unedited and yields the original bytes; anything
// else is taken as typed, in UTF-8.
std::string TPrinterSettingsDialog::FolderChosen() const {
  return EditFolder->text() == folderShown_ ? folderBytes_ : EditFolder->text().toStdString();
}

// Works from the current control states alone, so it may run any number of times and in any order
// of signals. Disabled controls keep their values.
void TPrinterSettingsDialog::UpdateEnabled() {
  EditFolder->setEnabled(RadioFolder->isChecked());
  ButtonBrowse->setEnabled(RadioFolder->isChecked());
  SpinResolution->setEnabled(CheckBoxDownscale->isChecked());
  SpinJpegQuality->setEnabled(ComboBoxCompression->currentIndex() == 1);
}

void TPrinterSettingsDialog::ButtonOKClick() {
  config_.General.FolderMode = RadioFolder->isChecked()   ? TFolderMode::fmSpecify
                               : RadioMyDocs->isChecked() ? TFolderMode::fmMyDocs
                                                          : TFolderMode::fmDesktop;
  // Stored in every mode, so a folder entered earlier is still there when the user goes back from
  // the desktop to a folder of their own.
  config_.General.OutputFolder = FolderChosen();
  // PDF/A-1b as the printer makes it; a configuration that named the other level keeps it.
  if (!CheckBoxPdfA->isChecked())
    config_.Standards.PdfA = TPdfAConformance::paNone;
  else if (config_.Standards.PdfA == TPdfAConformance::paNone)
    config_.Standards.PdfA = TPdfAConformance::pa1B;
  config_.Font.FontEmbedding = static_cast<TFontEmbedding>(ComboBoxFontEmbedding->currentIndex());
  config_.Image.Downscale = CheckBoxDownscale->isChecked();
  config_.Image.Resolution = SpinResolution->value();
  config_.Image.Compression =
      ComboBoxCompression->currentIndex() == 0 ? TImageCompression::icZIP : TImageCompression::icJPEG;
  config_.Image.JPEGQuality = SpinJpegQuality->value();
}

int TPrinterSettingsDialog::Execute() {
  return ExecuteDialog(*this);
}

}  // namespace vendrelwatch
