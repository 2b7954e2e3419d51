// The printer's settings dialog: its controls follow the configuration and the choices made, and OK
// puts the choices into the configuration. (Drawn under Xvfb by the monitor's screenshot test.)
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <filesystem>

#include "MonitorTestSupport.h"
#include "apps/monitor/PrinterSettingsDialog.h"
#include "apps/shared/Window/QtPrompts.h"
#include "support/TestSupport.h"

namespace {

TEST(PrinterSettingsDialog, ControlsFollowTheChoices) {
  MonitorApplication();
  TBriscoPrinterConfiguration config;
  config.General.FolderMode = TFolderMode::fmSpecify;
  config.General.OutputFolder = "/home/anna/PDF";
  config.Image.Compression = TImageCompression::icZIP;
  TScriptedPrompts prompts;
  vendrelwatch::TPrinterSettingsDialog dialog(config, prompts, nullptr);
  EXPECT_TRUE(dialog.RadioFolder->isChecked());
  EXPECT_EQ(dialog.EditFolder->text().toStdString(), "/home/anna/PDF");
  // No quality for lossless pictures, no resolution without reducing, no folder but for the folder mode.
  EXPECT_TRUE(dialog.EditFolder->isEnabled());
  EXPECT_FALSE(dialog.SpinJpegQuality->isEnabled());
  dialog.ComboBoxCompression->setCurrentIndex(1);
  EXPECT_TRUE(dialog.SpinJpegQuality->isEnabled());
  dialog.CheckBoxDownscale->setChecked(false);
  EXPECT_FALSE(dialog.SpinResolution->isEnabled());
  dialog.RadioDesktop->setChecked(true);
  EXPECT_FALSE(dialog.EditFolder->isEnabled());
  dialog.ComboBoxFontEmbedding->setCurrentIndex(0);
  dialog.SpinJpegQuality->setValue(60);
  EXPECT_EQ(config.General.FolderMode, TFolderMode::fmSpecify);  // nothing changes before OK
  dialog.ButtonOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(config.General.FolderMode, TFolderMode::fmDesktop);
  EXPECT_EQ(config.Image.Compression, TImageCompression::icJPEG);
  EXPECT_EQ(config.Image.JPEGQuality, 60);
  EXPECT_FALSE(config.Image.Downscale);
  EXPECT_EQ(config.Font.FontEmbedding, TFontEmbedding::feNone);
}

// A folder name is bytes: one that is not UTF-8 comes back as it was unless the user edits it, and one
// chosen with the folder dialog is kept as that dialog gave it.
TEST(PrinterSettingsDialog, FolderNamesKeepTheirBytes) {
  MonitorApplication();
  const std::string latin1 = "/home/anna/caf\xE9";
  TBriscoPrinterConfiguration config;
  config.General.FolderMode = TFolderMode::fmSpecify;
  config.General.OutputFolder = latin1;
  TScriptedPrompts prompts;
  {
    vendrelwatch::TPrinterSettingsDialog dialog(config, prompts, nullptr);
    dialog.ButtonOK->click();
  }
  EXPECT_EQ(config.General.OutputFolder, latin1);
  {
    vendrelwatch::TPrinterSettingsDialog dialog(config, prompts, nullptr);
    QTest::keyClicks(dialog.EditFolder, "x");
    dialog.ButtonOK->click();
  }
  EXPECT_EQ(config.General.OutputFolder, "/home/anna/caf\xEF\xBF\xBDx");  // edited: the text as shown
  prompts.folderAnswers = {"/srv/r\xE9sum\xE9s"};
  {
    vendrelwatch::TPrinterSettingsDialog dialog(config, prompts, nullptr);
    dialog.ButtonBrowse->click();
    dialog.ButtonOK->click();
  }
  EXPECT_EQ(config.General.OutputFolder, "/srv/r\xE9sum\xE9s");
}

// The folder dialog hands back text, in which a name that is not UTF-8 shows with replacement
// characters: the bytes of the folder it chose are found again, level by level, as an unedited field
// keeps them.
TEST(PrinterSettingsDialog, FolderChosenInTheDialogKeepsItsBytes) {
  MonitorApplication();
  TScratchDir dir;
  const std::filesystem::path folder = dir / "caf\xE9" / "r\xE9sum\xE9s";
  std::filesystem::create_directories(folder);
  const QString shown = PathText(folder.string());
  EXPECT_TRUE(shown.contains(QChar(0xFFFD))) << shown.toStdString();
  EXPECT_EQ(ChosenPathBytes(shown), folder.string());
  // A new file in such a folder (a save): the folder's bytes and the name as given.
  EXPECT_EQ(ChosenPathBytes(shown + "/neu.pdf"), (folder / "neu.pdf").string());
  // A folder that is not there stays the text it is.
  EXPECT_EQ(ChosenPathBytes(QString::fromUtf8("/kv-none/caf\xC3\xA9/x")), "/kv-none/caf\xC3\xA9/x");
}

}  // namespace
