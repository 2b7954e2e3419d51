// The tray menu drawn by a real X server, and the language and help the window picks.
// For the picture the test runs its inner half again under Xvfb, which pops the
// menu up and saves the screen as a PNG; the outer half checks the picture.
#include <QGuiApplication>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <set>
#include <tuple>

#include "MonitorTestSupport.h"
#include "Platform/GnuGetText.h"
#include "Shared/Window/LanguageWalk.h"
#include "apps/monitor/MonitorForm.h"
#include "apps/monitor/PrinterSettingsDialog.h"
#include "apps/shared/Window/Translation.h"
#include "printer/PrinterErrors.h"

using namespace vendrelwatch;

namespace fs = std::filesystem;

namespace {

// A printer that is not there: the window starts unbound at once.
class TNoPrinter : public IPrinterServer {
 public:
  std::shared_ptr<IServerObject> CreatePrinter(int) override { throw EPrinterServerError("no printer"); }
};

// How many colours the picture holds: a blank one has a few, one with text drawn many.
size_t ColoursOf(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      colours.insert(image.pixel(x, y));
  return colours.size();
}

// A window without printer or bus name, with scripted prompts and recorded balloons.
struct TUnboundWindow {
  TScriptedPrompts prompts;
  TRecordedBalloons balloons;
  TMonitorSetup Setup(const std::string& programFolder = {}) {
    TMonitorSetup setup;
    setup.Prompts = &prompts;
    setup.Balloons = &balloons;
    setup.Server = [] { return std::make_shared<TNoPrinter>(); };
    setup.OwnBusName = false;
    setup.ProgramFolder = programFolder;
    return setup;
  }
};

// With no notification service to take them, the balloons still reach the screen: in the tray's own
// balloon where there is a tray, else (here, offscreen) in a message box. So does the answer to a second
// start, which also says why nothing of the monitor shows where the desktop has no notification area.
TEST(MonitorBalloons, BalloonsNobodyTakesShowInABox) {
  MonitorApplication();
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  TUnboundWindow unbound;
  unbound.balloons.delivered = false;
  bool tray = true;
  TMonitorSetup setup = unbound.Setup();
  setup.TrayAvailable = [&tray] { return tray; };
  setup.NoTrayGraceMs = 3600000;
  TFormMain form(std::move(setup));
  unbound.prompts.messages.clear();
  unbound.balloons.shown.clear();
  form.BringForward();
  form.ApplicationException("Die Hilfe konnte nicht geöffnet werden");
  tray = false;
  form.BringForward();
  const std::vector<std::pair<std::string, TMsgDlgType>> boxes = {
      {kMonitorRunningText, TMsgDlgType::mtInformation},
      {"Die Hilfe konnte nicht geöffnet werden", TMsgDlgType::mtError},
      {kMonitorRunningNoTray, TMsgDlgType::mtInformation}};
  ASSERT_EQ(unbound.prompts.messages.size(), boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(unbound.prompts.messages[i].Instruction, boxes[i].first);
    EXPECT_EQ(unbound.prompts.messages[i].Type, boxes[i].second);
  }
  EXPECT_EQ(unbound.balloons.shown.size(), 3u);
  // Taken by the service: no box.
  unbound.balloons.delivered = true;
  form.ApplicationException("noch ein Fehler");
  form.BringForward();
  EXPECT_EQ(unbound.prompts.messages.size(), boxes.size());
}

TEST(MonitorScreenshot, Inner) {
  const QByteArray folder = qgetenv("VENDRELWATCH_SHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "runs inside the screenshot test";
  MonitorApplication();
  TUnboundWindow unbound;
  TFormMain form(unbound.Setup());
  form.ActionHelpUpdate();
  form.PopupMenuTray->popup(QPoint(60, 40));
  ASSERT_TRUE(WaitFor([&] { return form.PopupMenuTray->isVisible(); }, kHangGuardMs));
  QTest::qWait(500);
  const QRect area = form.PopupMenuTray->geometry().adjusted(-40, -20, 40, 20);
  // The screen shows the menu once the X server has drawn it, which a busy machine may take a while to.
  QPixmap shot;
  WaitFor([&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return ColoursOf(shot.toImage()) > 8;
  });
  ASSERT_TRUE(shot.save(QString::fromUtf8(folder) + "/tray-menu.png"));
  form.PopupMenuTray->hide();
  // The printer's settings dialog as the menu's first item shows it.
  TBriscoPrinterConfiguration config;
  config.General.FolderMode = TFolderMode::fmSpecify;
  config.General.OutputFolder = "/home/anna/PDF";
  TPrinterSettingsDialog dialog(config, unbound.prompts, &form);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, kHangGuardMs));
  QTest::qWait(200);
  ASSERT_TRUE(dialog.grab().save(QString::fromUtf8(folder) + "/printer-settings.png"));
}

TEST(MonitorScreenshot, TrayMenuUnderXvfb) {
  if (!qgetenv("VENDRELWATCH_SHOT_DIR").isEmpty()) GTEST_SKIP();
  KV_REQUIRE_PROGRAMS("xvfb-run");
  TScratchDir dir;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  ASSERT_EQ(RunProgram({"xvfb-run", "-a", "-s", "-screen 0 800x600x24", "env", "QT_QPA_PLATFORM=xcb",
                        "VENDRELWATCH_SHOT_DIR=" + dir.Path().string(), "ASAN_OPTIONS=detect_leaks=0",
                        self.string(), "--gtest_filter=MonitorScreenshot.Inner"}),
            0);
  // The menu at least its items' size, the dialog its controls'; each with text drawn, not blank.
  for (const auto& [name, minWidth, minHeight] : std::vector<std::tuple<std::string, int, int>>{
           {"tray-menu", 150, 150}, {"printer-settings", 250, 300}}) {
    SCOPED_TRACE(name);
    const fs::path file = dir / (name + ".png");
    const QImage image(QString::fromStdString(file.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), minWidth);
    EXPECT_GE(image.height(), minHeight);
    EXPECT_GT(ColoursOf(image), 8u);
    if (const QByteArray keep = qgetenv("VENDRELWATCH_KEEP_SHOTS"); !keep.isEmpty())
      fs::copy_file(file, fs::path(keep.constData()) / file.filename(), fs::copy_options::overwrite_existing);
  }
}

}  // namespace

namespace {

TEST(MonitorLanguage, OtherLanguagesBecomeEnglishAndGermanKeepsTheBaseHelp) {
  MonitorApplication();
  TScratchDir dir;
  for (const char* help : {"Help/Vendrel", "Help/Vendrel_en", "Help/Vendrel_de"})
    fs::create_directories(dir / help);
  const std::string folder = dir.Path().string() + "/";
  struct TSaved {
    std::string name, value;
    bool set;
  };
  std::vector<TSaved> saved;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    saved.push_back({name, value ? value : "", value != nullptr});
    unsetenv(name);
  }
  setenv("LANG", "es_ES.UTF-8", 1);  // Spanish has no catalogue: English
  TUnboundWindow unbound;
  TFormMain form(unbound.Setup(folder));
  for (const auto& s : saved)
    s.set ? setenv(s.name.c_str(), s.value.c_str(), 1) : unsetenv(s.name.c_str());
  EXPECT_EQ(form.LanguageId(), 9);
  EXPECT_EQ(form.HelpFile(), folder + "Help/Vendrel_en");
  EXPECT_EQ(form.Language(), "English");
  form.ActionHelpUpdate();
  EXPECT_TRUE(form.ActionHelp->isVisible());
  // German always takes the base help; an unknown language changes nothing.
  form.SetLanguage(0x0407);
  EXPECT_EQ(form.LanguageId(), 0x0407);
  EXPECT_EQ(form.HelpFile(), folder + "Help/Vendrel");
  form.SetLanguage(0x00FE);
  EXPECT_EQ(form.LanguageId(), 0x0407);
  EXPECT_EQ(form.HelpFile(), folder + "Help/Vendrel");
  // Without its own help English takes the base help too; without any, the menu hides "Hilfe".
  fs::remove(dir / "Help/Vendrel_en");
  form.SetLanguage(9);
  EXPECT_EQ(form.HelpFile(), folder + "Help/Vendrel");
  fs::remove(dir / "Help/Vendrel");
  form.ActionHelpUpdate();
  EXPECT_FALSE(form.ActionHelp->isVisible());
  // The balloons of an unbound printer came through the injected balloons.
  ASSERT_FALSE(unbound.balloons.shown.empty());
  EXPECT_EQ(unbound.balloons.shown.back().Icon, "error");
}

}  // namespace

namespace {

// In English the tray menu, the questions, the balloons and the printer's error texts come from the
// monitor's catalogue; German brings Qt's German back.
TEST(MonitorLanguage, EnglishFromItsOwnCatalogue) {
  MonitorApplication();
  TScratchDir dir;
  fs::create_directories(dir / "Language");
  fs::copy_file(KV_MONITOR_CATALOGUE, dir / "Language/Vendrelwatch.en");
  TUnboundWindow unbound;
  TFormMain form(unbound.Setup(dir.Path().string() + "/"));
  form.SetLanguage(9);
  ASSERT_EQ(CurrentLanguageCode(), "en");
  EXPECT_EQ(form.ActionShowUIDialog->text().toStdString(), "Ask for the output location");
  form.ApplicationException("Der PDF-Drucker ist nicht erreichbar.");
  form.ApplicationException(ConversionErrorText(-17, "/texte/brief.doc"));
  EXPECT_EQ(unbound.balloons.shown.back().Body, "Timeout; File: 'brief.doc'");
  EXPECT_EQ(PrinterErrorText(-7), "Error code: $FFFFFFF9");
  form.ActionCloseExecute();  // answered No
  TVisibleTexts texts = VisibleTexts(form.PopupMenuTray);
  for (const auto& balloon : unbound.balloons.shown) {
    texts.emplace_back("balloon title", QString::fromStdString(balloon.Summary));
    texts.emplace_back("balloon", QString::fromStdString(balloon.Body));
  }
  ASSERT_EQ(unbound.prompts.messages.size(), 1u);
  texts.emplace_back("question", QString::fromStdString(unbound.prompts.messages[0].Instruction));
  texts.emplace_back("question", QString::fromStdString(unbound.prompts.messages[0].Content));
  // The printer's settings dialog, every text of it.
  TBriscoPrinterConfiguration config;
  TPrinterSettingsDialog dialog(config, unbound.prompts, &form);
  const TVisibleTexts dialogTexts = VisibleTexts(&dialog);
  EXPECT_GT(dialogTexts.size(), 15u);
  texts.insert(texts.end(), dialogTexts.begin(), dialogTexts.end());
  EXPECT_EQ(dialog.RadioFolder->text().toStdString(), "Folder:");
  ExpectNoGerman(texts);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes").toStdString(), "&Yes");
  form.SetLanguage(7);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes").toStdString(), "&Ja");
  EXPECT_EQ(form.ActionShowUIDialog->text().toStdString(), "Speicherort abfragen");
  SwitchQtCatalogue("en");
}

}  // namespace
