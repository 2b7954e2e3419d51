// The tray window against the real printer server on a private bus: the settings it gives the printer
// and every job, the jobs other programs announce as their own, balloons through the notification
// service, and the menu's questions.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include "Common/TempFileManager.h"
#include "MonitorTestSupport.h"
#include "Platform/GnuGetText.h"
#include "Printer/OtherPrinterClient.h"
#include "Printer/PrinterServerFixture.h"
#include "Shared/Window/RealPointer.h"
#include "apps/monitor/Autostart.h"
#include "apps/monitor/MonitorForm.h"
#include "apps/monitor/PrinterSettingsDialog.h"
#include "printer/PrinterSettingsFile.h"
#include "printer/VariantText.h"

using namespace vendrelwatch;
#include "printer/MonitorLink.h"

namespace fs = std::filesystem;

namespace {

// A user's print job through the printer's submit command; its standard output (the PDF written).
std::string Submit(const fs::path& document) {
  std::string program = KV_PRINTER_SERVER, submit = "--submit", file = document.string();
  char* argv[] = {program.data(), submit.data(), file.data(), nullptr};
  GPid pid = 0;
  gint out = -1;
  gchar** env =
      g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", PrinterBusAddress().c_str(), TRUE);
  const bool spawned = g_spawn_async_with_pipes(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                                nullptr, &pid, nullptr, &out, nullptr, nullptr);
  g_strfreev(env);
  if (!spawned) return "not started";
  bool done = false;
  g_child_watch_add(
      pid,
      [](GPid p, gint, gpointer data) {
        *static_cast<bool*>(data) = true;
        g_spawn_close_pid(p);
      },
      &done);
  WaitFor([&] { return done; }, kHangGuardMs);
  std::string printed;
  char buffer[512];
  for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;)
    printed.append(buffer, size_t(n));
  close(out);
  return printed;
}

// Announces a job as another program does, from a thread of its own so that this thread can serve the
// monitor's side meanwhile.
bool Announce(const std::string& outputFile, int32_t uID) {
  std::atomic<int> result{-1};
  std::thread caller([&] { result = AnnounceOwnPrintJob(outputFile, uID) ? 1 : 0; });
  WaitFor([&] { return result >= 0; }, kHangGuardMs);
  caller.join();
  return result == 1;
}

// Reads what each job's settings were once every client had handled the job's start.
struct TObserver {
  TBriscoMonitor client;
  std::map<int32_t, std::shared_ptr<IServerObject>> infos;
  std::map<int32_t, std::vector<int32_t>> settings;  // positions 110, 112, 114
  std::vector<int32_t> ended;

  TObserver() {
    client.OnInitPrintJob[11] = [this](TBriscoMonitor&, int32_t uID,
                                       const std::shared_ptr<IServerObject>& info) {
      infos[uID] = info;
      return true;
    };
    client.OnPrintJobFinished = [this](TBriscoMonitor&, int32_t uID, int32_t, const std::string&) {
      auto setting = infos.at(uID)->GetObject(vendrel::jobinfo_index::PDFSetting);
      for (int index : {110, 112, 114})
        settings[uID].push_back(setting->GetInt(index));
      ended.push_back(uID);
      return true;
    };
    client.SetActive(true);
  }
  std::shared_ptr<IServerObject> PrinterSetting() {
    return client.Printer(TInstalledPrinterDriver::pdPrinter703)
        ->GetObject(vendrel::printer_index::PrinterSetting);
  }
};

// A bus without a notification service: the balloon comes back as not delivered, so the window can
// show it another way.
using MonitorBalloonBus = MonitorEnvironment;
TEST_F(MonitorBalloonBus, ABalloonNobodyTakesComesBack) {
  TDesktopBalloons balloons;
  bool undelivered = false;
  balloons.ShowBalloon("Vendrel", "Fehler", 3000, TBalloonIcon::Error, [&] { undelivered = true; });
  EXPECT_TRUE(WaitFor([&] { return undelivered; }, kHangGuardMs));
}

class MonitorWindow : public MonitorEnvironment {
 protected:
  TScriptedPrompts prompts;
  TFakeNotifications notifications;
  int closed = 0;

  TMonitorSetup WindowSetup() {
    TMonitorSetup setup;
    static TDesktopBalloons balloons;
    setup.Prompts = &prompts;
    setup.Balloons = &balloons;
    setup.ProgramFile = (dir / "bin" / "vendrelwatch").string();
    setup.ProgramFolder = (dir / "bin").string();
    setup.OnClose = [this] { ++closed; };
    return setup;
  }

  // The quick printer writing into dir/out, and a monitor that finds its English catalogue in dir.
  TMonitorSetup TestPageSetup() {
    ConfigureQuickPrinter();
    std::ofstream(ProcessDir() / "config" / "Korvalen" / vendrel::kServerConfigName, std::ios::app)
        << "output_folder_mode = folder\noutput_folder = " << (dir / "out").string() << "\n";
    fs::create_directories(dir / "Language");
    fs::copy_file(KV_MONITOR_CATALOGUE, dir / "Language" / "Vendrelwatch.en");
    TMonitorSetup setup = WindowSetup();
    setup.ProgramFolder = dir.Path().string();
    return setup;
  }

  void SetUp() override {
    MonitorEnvironment::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(notifications.Start());
  }
};

TEST_F(MonitorWindow, SetsThePrinterAndEveryJobButLeavesAnnouncedJobsAlone) {
  KV_REQUIRE_PROGRAMS("sh");
  ConfigureQuickPrinter();
  TFormMain form(WindowSetup());
  ASSERT_TRUE(form.Monitor()->Active());
  EXPECT_TRUE(form.ServiceStarted());
  EXPECT_TRUE(form.isHidden());
  EXPECT_EQ(form.windowTitle().toStdString(), kMonitorCaption);

  TObserver observer;
  ASSERT_TRUE(observer.client.Active());
  auto printerSetting = observer.PrinterSetting();
  EXPECT_EQ(printerSetting->GetInt(110), -1);
  EXPECT_EQ(printerSetting->GetInt(112), -1);
  EXPECT_EQ(printerSetting->GetInt(114), -1);
  EXPECT_EQ(printerSetting->GetInt(vendrel::setting_index::FontEmbedding), 1);
  EXPECT_EQ(printerSetting->GetInt(138), 0);

  // Unticking names the output folder; ticking again asks nothing.
  ASSERT_TRUE(form.GetShowUIDialog());
  form.ActionShowUIDialog->trigger();
  EXPECT_FALSE(form.GetShowUIDialog());
  form.ActionShowUIDialog->trigger();
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].Instruction, "Speicherort für PDF-Dokumente");
  EXPECT_EQ(prompts.messages[0].Type, TMsgDlgType::mtInformation);
  EXPECT_EQ(prompts.messages[0].Content,
            "PDF-Dokumente werden automatisch gespeichert im Verzeichnis: \"Desktop\"");
  form.ActionShowUIDialog->trigger();  // unticked for the jobs below: they must not ask
  printerSetting->Put(vendrel::setting_index::OutputFolderMode, 2);
  printerSetting->Put(vendrel::setting_index::OutputFolderPath, (dir / "out").string());
  printerSetting->Invoke(vendrel::setting_index::Store, {});

  for (const char* name : {"first.txt", "announced.txt", "wrong-file.txt", "after.txt"})
    std::ofstream(dir / name) << name;
  auto submit = [&](const char* name) {
    const size_t before = observer.ended.size();
    const std::string printed = Submit(dir / name);
    EXPECT_TRUE(WaitFor([&] { return observer.ended.size() == before + 1; }, kHangGuardMs)) << name;
    EXPECT_EQ(printed, (dir / "out" / (fs::path(name).stem().string() + ".pdf")).string() + "\n");
    return observer.ended.empty() ? 0 : observer.ended.back();
  };
  // A user's job gets the three settings, asking for the location as the tick says.
  const int32_t first = submit("first.txt");
  EXPECT_EQ(observer.settings[first], (std::vector<int32_t>{-1, 0, -1}));

  // A job announced by its output file before it starts keeps the printer-wide settings.
  printerSetting->Put(110, 0);
  printerSetting->Invoke(vendrel::setting_index::Store, {});
  ASSERT_TRUE(Announce((dir / "out" / "announced.pdf").string(), 0));
  const int32_t announced = submit("announced.txt");
  EXPECT_EQ(observer.settings[announced], (std::vector<int32_t>{0, -1, -1}));
  // An id announced with another output file leaves the job with that id to the monitor.
  ASSERT_TRUE(Announce((dir / "out" / "elsewhere.pdf").string(), announced + 1));
  const int32_t wrong = submit("wrong-file.txt");
  EXPECT_EQ(wrong, announced + 1);
  EXPECT_EQ(observer.settings[wrong], (std::vector<int32_t>{-1, 0, -1}));
  // An announcement counts for one job only.
  const int32_t after = submit("after.txt");
  EXPECT_EQ(observer.settings[after], (std::vector<int32_t>{-1, 0, -1}));
  // An empty announcement is refused.
  EXPECT_FALSE(Announce("", 0));
  // The test page is a job like any other, written into the output folder.
  const size_t before = observer.ended.size();
  form.ActionPrintTestPage->trigger();
  ASSERT_TRUE(WaitFor([&] { return observer.ended.size() == before + 1; }, kHangGuardMs));
  EXPECT_TRUE(fs::exists(dir / "out" / "Testseite.pdf"));
  EXPECT_EQ(observer.settings[observer.ended.back()], (std::vector<int32_t>{-1, 0, -1}));
  // Ticked, the monitor asks where the test page goes before it prints it, offering the printer's
  // folder: cancelled, nothing is printed; a file chosen is where the page is written.
  form.ActionShowUIDialog->trigger();
  ASSERT_TRUE(form.GetShowUIDialog());
  form.ActionPrintTestPage->trigger();
  EXPECT_EQ(prompts.saveOffered, (dir / "out" / "Testseite.pdf").string());
  fs::create_directories(dir / "asked");
  prompts.saveAnswers = {(dir / "asked" / "page").string()};
  form.ActionPrintTestPage->trigger();
  ASSERT_TRUE(WaitFor([&] { return observer.ended.size() == before + 2; }, kHangGuardMs));
  EXPECT_NE(ReadFileText(dir / "asked" / "page.pdf").find("%PDF-"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out" / "Testseite (1).pdf"));
  EXPECT_EQ(observer.ended.size(), before + 2);  // the cancelled one printed nothing
  EXPECT_TRUE(notifications.received.empty()) << notifications.received[0].Body;
  // A chosen output the printer could not place is refused.
  GDBusConnection* bus = PrinterBusConnection();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, vendrel::kBusName, vendrel::kObjectPath, vendrel::kPrinterInterface, "SubmitJobTo",
      g_variant_new("(@ay@ay)", BytesVariant((dir / "first.txt").string()), BytesVariant("relative.pdf")),
      G_VARIANT_TYPE("(ay)"), G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
  EXPECT_EQ(reply, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error->message).find("is not named by a full path"), std::string::npos)
      << error->message;
  g_clear_error(&error);
  g_object_unref(bus);
  form.ActionShowUIDialog->trigger();

  // The printer's settings dialog: shown through the prompts, saved to the printer's configuration
  // file (its other lines kept), and taken by the running printer at once. Cancel changes nothing.
  const fs::path file = ProcessDir() / "config" / "Korvalen" / vendrel::kServerConfigName;
  const auto unchanged = ReadBytes(file);
  prompts.onDialog = [](IModalDialog&) { return int(mrCancel); };
  form.ActionShowPreferences->trigger();
  EXPECT_EQ(ReadBytes(file), unchanged);
  prompts.folderAnswers = {(dir / "chosen").string()};
  prompts.onDialog = [&](IModalDialog& shown) {
    auto& dialog = dynamic_cast<TPrinterSettingsDialog&>(shown);
    // The dialog shows what was stored above.
    EXPECT_TRUE(dialog.RadioFolder->isChecked());
    EXPECT_EQ(dialog.EditFolder->text().toStdString(), (dir / "out").string());
    EXPECT_EQ(dialog.ComboBoxFontEmbedding->currentIndex(), 1);
    dialog.RadioDesktop->setChecked(true);
    EXPECT_FALSE(dialog.EditFolder->isEnabled());
    dialog.ButtonBrowse->setEnabled(true);
    dialog.ButtonBrowse->click();  // the folder chosen selects the folder mode
    EXPECT_TRUE(dialog.RadioFolder->isChecked());
    dialog.ComboBoxFontEmbedding->setCurrentIndex(2);
    dialog.CheckBoxPdfA->setChecked(true);
    dialog.ButtonOK->click();
    return dialog.result() == QDialog::Accepted ? int(mrOk) : int(mrCancel);
  };
  form.ActionShowPreferences->trigger();
  EXPECT_TRUE(notifications.received.empty()) << notifications.received[0].Body;
  TBriscoPrinterConfiguration saved;
  ASSERT_TRUE(LoadPrinterSettings(file, saved));
  EXPECT_EQ(saved.General.FolderMode, TFolderMode::fmSpecify);
  EXPECT_EQ(saved.General.OutputFolder, (dir / "chosen").string());
  EXPECT_EQ(saved.Font.FontEmbedding, TFontEmbedding::feFullset);
  EXPECT_EQ(saved.Standards.PdfA, TPdfAConformance::pa1B);
  const auto text = ReadBytes(file);
  EXPECT_NE(std::string(text.begin(), text.end()).find("versions = 7.0.3\n"), std::string::npos);
  EXPECT_EQ(printerSetting->GetInt(vendrel::setting_index::FontEmbedding), 2);
  EXPECT_EQ(printerSetting->GetInt(vendrel::setting_index::OutputFolderMode), 2);
  EXPECT_EQ(form.Monitor()->OutputFolderFriendlyName(), (dir / "chosen").string());
  EXPECT_EQ(printerSetting->GetInt(110), -1);  // set again before the dialog
}

// Other programs on the bus neither stop nor stall the monitor: one that tries its objects is refused,
// one that takes job events and never answers holds up no job, an output folder whose name is not UTF-8
// is printed to and named as it is, and a link planted in it is left alone.
TEST_F(MonitorWindow, OtherClientsAndOddNamesLeaveTheMonitorWorking) {
  ConfigureQuickPrinter();
  TFormMain form(WindowSetup());
  ASSERT_TRUE(form.Monitor()->Active());
  form.ActionShowUIDialog->trigger();  // the jobs below must not ask
  TObserver observer;
  TOtherClient stalled, other;
  ASSERT_TRUE(stalled.SubscribeWithoutAnswering());
  const uint32_t newest = other.Number("CreatePrinter", g_variant_new("(s)", "7.0.3"));
  int refused = 0;
  for (uint32_t id = newest > 60 ? newest - 60 : 1; id < newest; ++id)
    for (uint32_t cookie = 1; cookie < 8; ++cookie) {
      const std::string answer = other.Call("Unadvise", g_variant_new("(uu)", id, cookie));
      EXPECT_NE(answer, "") << id << " " << cookie;
      refused += answer == "AccessDenied";
    }
  EXPECT_GT(refused, 0);

  const fs::path folder = dir / "caf\xE9";
  auto printerSetting = observer.PrinterSetting();
  printerSetting->Put(vendrel::setting_index::OutputFolderMode, 2);
  printerSetting->Put(vendrel::setting_index::OutputFolderPath, folder.string());
  printerSetting->Invoke(vendrel::setting_index::Store, {});
  EXPECT_EQ(form.Monitor()->OutputFolderFriendlyName(), folder.string());
  // A link someone planted at the name a job would take is neither followed nor replaced.
  fs::create_directories(folder);
  WriteBytes(dir / "precious.txt", "precious");
  fs::create_symlink(dir / "precious.txt", folder / "first.pdf");
  for (const auto& [name, pdf] :
       {std::pair{"first.txt", "first (1).pdf"}, std::pair{"second.txt", "second.pdf"}}) {
    std::ofstream(dir / name) << name;
    const size_t before = observer.ended.size();
    EXPECT_EQ(Submit(dir / name), (folder / pdf).string() + "\n");
    ASSERT_TRUE(WaitFor([&] { return observer.ended.size() == before + 1; }, kHangGuardMs)) << name;
    // The monitor gave the job its settings, as ever.
    EXPECT_EQ(observer.settings[observer.ended.back()], (std::vector<int32_t>{-1, 0, -1})) << name;
  }
  EXPECT_EQ(ReadFileText(dir / "precious.txt"), "precious");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "first.pdf")));
  EXPECT_TRUE(WaitFor([&] { return stalled.EventsHeld() > 0; }, kHangGuardMs));
  EXPECT_EQ(stalled.EventsHeld(), 1u);
  EXPECT_EQ(form.Monitor()->KeptJobEnds(), 0u);
}

// A test page waits for the printer in a locked folder of its own, which goes when the job is done, when
// a signal ends the program, or with the window. The start removes the folders that killed runs left
// and keeps those of a run that goes on.
TEST_F(MonitorWindow, TestPageFoldersGoWithTheJobASignalOrTheWindow) {
  ConfigureQuickPrinter();
  const fs::path root = fs::path(getenv("TMPDIR")) / PrivateTempFolderName();
  fs::create_directories(root / "testpage-killed");
  WriteBytes(root / "testpage-killed" / "Testseite.txt", "left");
  const fs::path live = root / "testpage-live";
  fs::create_directories(live);
  WriteBytes(live / "Testseite.txt", "printing");
  const int held = open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  // The test pages' folders, the live one's aside.
  const auto pages = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(root))
      if (entry.path().filename().string().starts_with(kTestPageFolderPrefix) && entry.path() != live)
        found.push_back(entry.path());
    return found;
  };
  {
    TFormMain form(WindowSetup());
    EXPECT_EQ(pages(), std::vector<fs::path>{});
    EXPECT_TRUE(fs::exists(live / "Testseite.txt"));
    prompts.saveAnswers = {(dir / "done").string(), (dir / "signalled").string(), (dir / "closed").string()};

    // Until the printer answers (no event is handled before), the page is in its folder.
    form.ActionPrintTestPage->trigger();
    ASSERT_EQ(pages().size(), 1u);
    EXPECT_FALSE(fs::is_empty(pages()[0]));
    EXPECT_TRUE(WaitFor([&] { return pages().empty(); }, kHangGuardMs));
    EXPECT_NE(ReadFileText(dir / "done.pdf").find("%PDF-"), std::string::npos);

    form.ActionPrintTestPage->trigger();
    ASSERT_EQ(pages().size(), 1u);
    const int status = StatusOfChildEndedBySignal(SIGTERM, {});
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(pages(), std::vector<fs::path>{});

    form.ActionPrintTestPage->trigger();
    ASSERT_EQ(pages().size(), 1u);
  }
  EXPECT_EQ(pages(), std::vector<fs::path>{});
  EXPECT_TRUE(fs::exists(live / "Testseite.txt"));
  close(held);
}

// A printer that ended under the running monitor (killed, or gone with its bus) is started again by the
// test page, and the monitor binds to the new one, whose jobs get its settings; where none can be
// started, the balloon says why in the monitor's language.
TEST_F(MonitorWindow, TheTestPageStartsAPrinterThatEnded) {
  TFormMain form(TestPageSetup());
  ASSERT_TRUE(form.Monitor()->Active());
  form.SetLanguage(7);                 // the page is "Testseite.pdf"
  form.ActionShowUIDialog->trigger();  // the pages go to the printer's folder unasked
  const auto endPrinter = [] {
    const int pid = PrinterServerPid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(WaitFor([] { return PrinterServerPid() == 0; }, kHangGuardMs));
  };
  endPrinter();
  // The page waits in a folder of its own until the printer has answered.
  const fs::path pages = fs::path(getenv("TMPDIR")) / PrivateTempFolderName();
  const auto pageWaits = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(pages, error))
      if (entry.path().filename().string().starts_with(kTestPageFolderPrefix)) return true;
    return false;
  };
  form.ActionPrintTestPage->trigger();
  ASSERT_TRUE(WaitFor([&] { return !pageWaits(); }, kHangGuardMs));
  EXPECT_NE(ReadFileText(dir / "out" / "Testseite.pdf").find("%PDF-"), std::string::npos);
  EXPECT_GT(PrinterServerPid(), 0);
  EXPECT_TRUE(notifications.received.empty()) << notifications.received[0].Body;
  // Bound to the new printer: a user's job there gets the monitor's settings.
  TObserver observer;
  std::ofstream(dir / "after.txt") << "after";
  EXPECT_EQ(Submit(dir / "after.txt"), (dir / "out" / "after.pdf").string() + "\n");
  ASSERT_TRUE(WaitFor([&] { return !observer.ended.empty(); }, kHangGuardMs));
  EXPECT_EQ(observer.settings[observer.ended.back()], (std::vector<int32_t>{-1, 0, -1}));

  // No printer to start: why, in German and in English.
  const std::string missing = (dir / "no-server").string();
  setenv(vendrel::kServerProgramEnv, missing.c_str(), 1);
  endPrinter();
  for (const auto& [language, text] :
       {std::pair<int, std::string>{7,
                                    "\"Korvalen Vendrel\" konnte nicht gestartet werden.\r\n"
                                    "Fehlermeldung: 'KV_VENDREL_SERVER=" +
                                        missing + ": Datei nicht gefunden'"},
        {9, "\"Korvalen Vendrel\" could not be started.\r\nError message: 'KV_VENDREL_SERVER=" + missing +
                ": file not found'"}}) {
    form.SetLanguage(language);
    notifications.received.clear();
    form.ActionPrintTestPage->trigger();
    ASSERT_TRUE(WaitFor([&] { return !notifications.received.empty(); }, kHangGuardMs)) << language;
    EXPECT_EQ(notifications.received[0].Icon, "dialog-error");
    EXPECT_EQ(notifications.received[0].Body, text);
  }
  form.SetLanguage(7);
  setenv(vendrel::kServerProgramEnv, KV_PRINTER_SERVER, 1);
}

// Run by the test below inside Xvfb: with the printer ended, "Testseite drucken" chosen in the tray
// menu with the X server's pointer starts it and prints the page. The menu is saved in German and in
// English.
TEST_F(MonitorWindow, TestPageFromTheTrayMenuInner) {
  const QByteArray shots = qgetenv("VENDRELWATCH_SHOT_DIR");
  if (shots.isEmpty()) GTEST_SKIP() << "runs inside the Xvfb test";
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TFormMain form(TestPageSetup());
  ASSERT_TRUE(form.Monitor()->Active());
  form.ActionShowUIDialog->trigger();  // the page goes to the printer's folder unasked
  const int pid = PrinterServerPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(WaitFor([] { return PrinterServerPid() == 0; }, kHangGuardMs));
  for (const int language : {9, 7}) {
    form.SetLanguage(language);
    form.ActionHelpUpdate();
    QMenu& menu = *form.PopupMenuTray;
    menu.popup(QPoint(60, 40));
    ASSERT_TRUE(WaitFor([&] { return menu.isVisible(); }, kHangGuardMs));
    QTest::qWait(500);
    const QRect area = menu.geometry().adjusted(-20, -10, 20, 10);
    const QPixmap shot = menu.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    ASSERT_TRUE(
        shot.save(QString::fromUtf8(shots) + (language == 9 ? "/tray-menu-en.png" : "/tray-menu-de.png")));
    if (language == 9) {
      menu.hide();
      continue;
    }
#ifdef KV_HAVE_XTEST
    TRealPointer pointer;
    ASSERT_TRUE(pointer.Ready());
    const QPoint item = menu.mapToGlobal(menu.actionGeometry(form.ActionPrintTestPage).center());
    pointer.MoveTo(item * menu.devicePixelRatio());
    QTest::qWait(100);
    pointer.Button(true);
    pointer.Button(false);
#else
    form.ActionPrintTestPage->trigger();
#endif
    ASSERT_TRUE(WaitFor([&] { return ReadFileText(dir / "out" / "Testseite.pdf").find("%PDF-") == 0; },
                        kHangGuardMs));
  }
  EXPECT_GT(PrinterServerPid(), 0);
  EXPECT_TRUE(notifications.received.empty()) << notifications.received[0].Body;
}

TEST(MonitorTestPage, FromTheTrayMenuUnderXvfb) {
  if (!qgetenv("VENDRELWATCH_SHOT_DIR").isEmpty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_PROGRAMS("xvfb-run", "dbus-daemon");
  TScratchDir shots;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  ASSERT_EQ(RunProgram({"xvfb-run", "-a", "-s", "-screen 0 800x600x24", "env", "QT_QPA_PLATFORM=xcb",
                        "VENDRELWATCH_SHOT_DIR=" + shots.Path().string(), "ASAN_OPTIONS=detect_leaks=0",
                        self.string(), "--gtest_filter=MonitorWindow.TestPageFromTheTrayMenuInner"}),
            0);
  for (const char* name : {"tray-menu-de.png", "tray-menu-en.png"}) {
    const QImage image(QString::fromStdString((shots / name).string()));
    EXPECT_GE(image.width(), 150) << name;
    if (const QByteArray keep = qgetenv("VENDRELWATCH_KEEP_SHOTS"); !keep.isEmpty())
      fs::copy_file(shots / name, fs::path(keep.constData()) / name, fs::copy_options::overwrite_existing);
  }
}

// A start whose instance lock could be taken nowhere says why in a message box, not on standard error
// alone, and binds no printer.
TEST_F(MonitorWindow, AStartWithoutALockSaysWhyAndDoesNothingElse) {
  TMonitorSetup setup = WindowSetup();
  const std::string problem = "/run/user/1000/vendrelwatch-0123456789abcdef.lock: Read-only file system";
  setup.StartProblem = problem;
  TFormMain form(std::move(setup));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].Instruction, "Der PDF-Druckmonitor kann nicht gestartet werden.");
  EXPECT_EQ(prompts.messages[0].Type, TMsgDlgType::mtError);
  EXPECT_EQ(prompts.messages[0].Content, problem);
  EXPECT_EQ(form.Monitor(), nullptr);
}

// Where the desktop shows no notification area (a bare window manager, a compositor without a panel),
// nothing of the monitor can be seen: once its start has given a panel time to come up, it says so
// once, on standard error and as a notification, and where no notification service takes that, in a
// message box. Where one shows, it says nothing of it.
TEST_F(MonitorWindow, WithoutANotificationAreaItSaysSoOnce) {
  Configure("versions =\n");
  for (const auto& [tray, delivered] :
       std::vector<std::pair<bool, bool>>{{false, true}, {false, false}, {true, true}}) {
    SCOPED_TRACE(std::string(tray ? "a notification area" : "none") + (delivered ? ", notifications" : ""));
    TRecordedBalloons balloons;
    balloons.delivered = delivered;
    prompts.messages.clear();
    TMonitorSetup setup = WindowSetup();
    setup.Balloons = &balloons;
    int asked = 0;
    setup.TrayAvailable = [&] {
      ++asked;
      return tray;
    };
    setup.NoTrayGraceMs = 0;
    testing::internal::CaptureStderr();
    {
      TFormMain form(std::move(setup));
      ASSERT_TRUE(WaitFor([&] { return asked > 0; }, kHangGuardMs));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked, 1);
    const std::string text = TranslateText(kMonitorNoTray);
    const auto told = std::count_if(balloons.shown.begin(), balloons.shown.end(),
                                    [&](const TNotification& shown) { return shown.Body == text; });
    EXPECT_EQ(told, tray ? 0 : 1);
    size_t lines = 0;
    for (size_t at = said.find("vendrelwatch: " + text + "\n"); at != std::string::npos;
         at = said.find("vendrelwatch: " + text + "\n", at + 1))
      ++lines;
    EXPECT_EQ(lines, tray ? 0u : 1u) << said;
    const auto boxed = std::count_if(
        prompts.messages.begin(), prompts.messages.end(), [&](const TScriptedPrompts::TMessage& box) {
          return box.Instruction == text && box.Type == TMsgDlgType::mtInformation;
        });
    EXPECT_EQ(boxed, delivered ? 0 : 1);
  }
}

TEST_F(MonitorWindow, ASecondStartBringsTheRunningOneForward) {
  Configure("versions =\n");
  {
    TFormMain form(WindowSetup());
    ASSERT_TRUE(form.ServiceStarted());
    // The missing printer's error balloon comes first.
    ASSERT_TRUE(WaitFor([&] { return !notifications.received.empty(); }, kHangGuardMs));
    ASSERT_TRUE(notifications.Drain());
    notifications.received.clear();
    form.TrayIcon->setVisible(false);

    // What a second start of the program calls; from a thread, so that this one serves the monitor.
    std::atomic<int> answered{-1};
    std::thread second([&] { answered = ActivateRunningMonitor() ? 1 : 0; });
    WaitFor([&] { return answered >= 0 && !notifications.received.empty(); }, kHangGuardMs);
    second.join();
    ASSERT_TRUE(notifications.Drain());
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(form.TrayIcon->isVisible());
    ASSERT_EQ(notifications.received.size(), 1u);
    EXPECT_EQ(notifications.received[0].Icon, "dialog-information");
    EXPECT_EQ(notifications.received[0].Summary, "Vendrel");
    EXPECT_EQ(notifications.received[0].Body, kMonitorRunningText);
    EXPECT_EQ(notifications.received[0].TimeoutMs, 5000);
  }
  // With no monitor running nobody answers, and that is no error.
  std::atomic<int> answered{-1};
  std::thread nobody([&] { answered = ActivateRunningMonitor() ? 1 : 0; });
  WaitFor([&] { return answered >= 0; }, kHangGuardMs);
  nobody.join();
  EXPECT_EQ(answered, 0);
}

TEST_F(MonitorWindow, WithoutPrinterItTellsWhyAndKeepsRunning) {
  Configure("versions =\n");
  const fs::path userEntry = fs::path(getenv("XDG_CONFIG_HOME")) / "autostart" / kAutostartFileName;
  fs::remove(userEntry);
  TFormMain form(WindowSetup());
  EXPECT_FALSE(form.Monitor()->Active());
  // Status texts only bring up the icon; the error shows a balloon.
  EXPECT_TRUE(form.TrayIcon->isVisible());
  ASSERT_TRUE(notifications.Drain());
  ASSERT_EQ(notifications.received.size(), 1u);
  EXPECT_EQ(notifications.received[0].App, "Vendrelwatch");
  EXPECT_EQ(notifications.received[0].Icon, "dialog-error");
  EXPECT_EQ(notifications.received[0].TimeoutMs, 3000);
  EXPECT_NE(notifications.received[0].Body.find("konnte nicht gestartet werden"), std::string::npos);
  // The settings do nothing without a printer.
  form.ActionShowPreferences->trigger();
  ASSERT_TRUE(notifications.Drain());
  EXPECT_EQ(notifications.received.size(), 1u);

  // Closing asks first; only Yes ends the program.
  prompts.messageAnswers = {mrNo, mrYes};
  form.ActionClose->trigger();
  EXPECT_EQ(closed, 0);
  form.ActionClose->trigger();
  EXPECT_EQ(closed, 1);
  ASSERT_EQ(prompts.messages.size(), 2u);
  EXPECT_EQ(prompts.messages[1].Instruction, "PDF-Druckmonitor schliesssen");
  EXPECT_EQ(prompts.messages[1].Type, TMsgDlgType::mtWarning);
  EXPECT_EQ(prompts.messages[1].Buttons, MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}));
  EXPECT_EQ(prompts.messages[1].Content,
            "Wenn Sie den Pdf-Druckmonitor jetzt schliessen, können keine PDF-Dokumente mehr erzeugt "
            "werden!\r\nMöchten Sie den Pdf-Druckmonitor wirklich beenden?");

  // The autostart entry is the user's own, though the folder for all users could be written here.
  EXPECT_TRUE(fs::exists(userEntry));
  EXPECT_FALSE(fs::exists(fs::path(getenv("XDG_CONFIG_DIRS")) / "autostart"));
}

}  // namespace
