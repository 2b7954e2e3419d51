// The printer's settings dialog as a person sees it: drawn under Xvfb, its controls follow the
// configuration and the choices made.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "JoinerWindow/ScreenshotSupport.h"
#include "MonitorTestSupport.h"
#include "apps/monitor/PrinterSettingsDialog.h"

namespace {

using vendrelwatch::TPrinterSettingsDialog;

TEST(PrinterSettingsDialogShot, Inner) {
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  MonitorApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TBriscoPrinterConfiguration config;
  config.General.FolderMode = TFolderMode::fmSpecify;
  config.General.OutputFolder = "/home/anna/PDF";
  config.Image.Compression = TImageCompression::icZIP;
  TScriptedPrompts prompts;
  TPrinterSettingsDialog dialog(config, prompts, nullptr);
  // The disabled controls follow the choices: no quality for lossless pictures.
  EXPECT_TRUE(dialog.EditFolder->isEnabled());
  EXPECT_FALSE(dialog.SpinJpegQuality->isEnabled());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(200);
  ASSERT_TRUE(dialog.grab().save(QString::fromStdString(folder) + "/printersettings.png"));
  dialog.ComboBoxCompression->setCurrentIndex(1);
  EXPECT_TRUE(dialog.SpinJpegQuality->isEnabled());
  dialog.RadioDesktop->setChecked(true);
  EXPECT_FALSE(dialog.EditFolder->isEnabled());
  dialog.ButtonOK->click();
  EXPECT_EQ(config.General.FolderMode, TFolderMode::fmDesktop);
  EXPECT_EQ(config.Image.Compression, TImageCompression::icJPEG);
}

TEST(PrinterSettingsDialogShot, DrawnUnderXvfb) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  if (!ProgramAvailable("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  TScratchDir dir;
  ASSERT_EQ(RunShotsUnderXvfb("PrinterSettingsDialogShot.Inner", dir.Path()), 0);
  CheckShot(dir / "printersettings.png", 250, 300);
}

}  // namespace
