// The monitor's main window: never shown, it lives as an icon in the notification area beside the
// printer. It owns one printer client for its whole run, applies the printer-wide settings at start and
// three settings to every print job the printer announces, reports errors as balloon tips, offers the
// tray menu, keeps the autostart entry, and leaves alone the jobs that other programs announce as their
// own (IgnorePrintJob on the session bus).
#pragma once

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "Common/LockedFolders.h"
#include "apps/monitor/Balloons.h"
#include "apps/shared/Opener.h"
#include "apps/shared/Prompts.h"
#include "printer/BriscoMonitor.h"

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class TMonitorService;

// The joining program has a TFormMain of its own; the monitor's lives in this namespace.
namespace vendrelwatch {

// The application title, the name of the autostart entry.
inline constexpr char kMonitorTitle[] = "Korvalen Vendrel-Monitor";
// The window caption; never translated.
inline constexpr char kMonitorCaption[] = "Korvalen-Vendrel Monitor";
inline constexpr char kMonitorHomepage[] = "https://www.korvalen.com/vendrel/";
inline constexpr char kTestPagePrinter[] = "Korvalen Vendrel 7";
// The folders of test pages on their way to the printer, below the private temp folder.
inline constexpr char kTestPageFolderPrefix[] = "testpage-";
// The balloon with which the running monitor answers a second start; where the desktop shows no
// notification area, the balloon says why nothing of the monitor shows.
inline constexpr char kMonitorRunningText[] = "Der PDF-Druckmonitor läuft bereits.";
inline constexpr char kMonitorRunningNoTray[] =
    "Der PDF-Druckmonitor läuft bereits, aber diese Arbeitsumgebung hat keinen Infobereich: sein Symbol "
    "und sein Menü können nicht gezeigt werden.";
inline constexpr char kMonitorNeedsDisplay[] =
    "Keine Anzeige: der PDF-Druckmonitor braucht eine Anzeige mit Infobereich.";
// The display the monitor was shown on went away (its compositor or X server ended).
inline constexpr char kMonitorDisplayLost[] =
    "Die Verbindung zur Anzeige ist abgebrochen; der Monitor endet.";
// The monitor takes no arguments: each word given is refused, and the monitor does not start.
inline constexpr char kMonitorTakesNoArguments[] =
    "Das Argument \"%s\" wird nicht verwendet: der PDF-Druckmonitor nimmt keine Argumente";
inline constexpr char kMonitorNotStarted[] = "Der PDF-Druckmonitor wurde nicht gestartet.";
// Said once, on standard error and as a notification (in a message box where no notification service
// takes it), where the desktop has no notification area.
inline constexpr char kMonitorNoTray[] =
    "Der PDF-Druckmonitor läuft, aber diese Arbeitsumgebung hat keinen Infobereich: sein Symbol und sein "
    "Menü können nicht gezeigt werden.";

// Positions of the PDF settings the monitor sets (printer-wide and per job).
namespace monitor_setting {
inline constexpr int Option110 = 110, AskOutputLocation = 112, Option114 = 114, Option138 = 138;
}

struct TMonitorSetup {
  IPrompts* Prompts = nullptr;    // every question to a person; required
  IBalloons* Balloons = nullptr;  // the balloon tips; required
  // Where the printer client connects; empty: the printer on D-Bus.
  std::function<std::shared_ptr<IPrinterServer>()> Server;
  // The monitor program's full path (autostart entry, updater restart).
  std::string ProgramFile;
  // The folder of catalogues and help ("Language/", "Help/"), with or without a trailing "/".
  std::string ProgramFolder;
  // Own the monitor's name on the bus, so that IgnorePrintJob reaches the window.
  bool OwnBusName = true;
  // What closing the window does (ends the program by default).
  std::function<void()> OnClose;
  // Why the program cannot run (its instance lock could be taken nowhere): the window says so in the
  // user's language and does nothing else.
  std::string StartProblem;
  // Set: whether the desktop shows a notification area, asked once the start has had NoTrayGraceMs to
  // let a panel that starts beside the monitor come up; without one the monitor says so once.
  std::function<bool()> TrayAvailable;
  int NoTrayGraceMs = 15000;
};

class TFormMain : public QWidget {
 public:
  explicit TFormMain(TMonitorSetup setup);
  ~TFormMain() override;

  QSystemTrayIcon* TrayIcon = nullptr;
  QMenu* PopupMenuTray = nullptr;
  QMenu* ItemLanguage = nullptr;
  QAction *ActionShowPreferences = nullptr, *ActionClose = nullptr, *ActionLanguage = nullptr,
          *ActionMendrake = nullptr, *ActionHelp = nullptr, *ActionHomepage = nullptr,
          *ActionPrintTestPage = nullptr, *ActionShowUIDialog = nullptr, *ItemSwitchLanguage = nullptr;

  TBriscoMonitor* Monitor() const { return FMonitor.get(); }
  int32_t LanguageId() const { return FLanguageID; }
  const std::string& Language() const { return FLanguage; }
  const std::string& HelpFile() const { return helpFile_; }
  // The ticked state of "Speicherort abfragen": the next job asks for its output location.
  bool GetShowUIDialog() const;
  // Whether the IgnorePrintJob name is owned.
  bool ServiceStarted() const;

  // The announcement of another program's own job (see TBriscoMonitor::IgnorePrintJob).
  void WMIgnorePrintJob(int32_t uID, const std::string& outputFile);
  // Switches the interface language; an id the language list does not know changes nothing.
  void SetLanguage(int32_t languageId);
  // Shows an error that reached the program as an error balloon.
  void ApplicationException(const std::string& message);
  // A second start of the program asked this one to come forward: the tray icon shows, with a balloon
  // saying that the monitor runs already (and, without a notification area, why nothing of it shows).
  void BringForward();

  void ActionShowPreferencesExecute();
  void ActionCloseExecute();
  void ActionLanguageExecute();
  void ItemSwitchLanguageClick(int tag);
  void ActionHelpExecute();
  void ActionHelpUpdate();
  void ActionHomepageExecute();
  void ActionMendrakeExecute();
  // The test page; with "Speicherort abfragen" ticked, the file it goes to is asked first.
  void ActionPrintTestPageExecute();
  void ActionShowUIDialogExecute();

 private:
  void FormCreate();
  void FormDestroy();
  // A new printer client, bound, with the printer-wide settings applied.
  void BindPrinter();
  // The printer answering: started when none does (it was ended, or ended itself), the client bound
  // again when another server has taken the printer's name since it was bound. Raises the printer's
  // start error, naming the cause, where none can be started.
  void EnsurePrinter();
  void ApplyPrinterSettings();
  bool InitPrintJob(int32_t uID, const std::shared_ptr<IServerObject>& jobInfo);
  void MonitorStatus(const std::string& text);
  void MonitorError(const std::string& text);
  void Balloon(const std::string& text, int timeoutMs, TBalloonIcon icon);
  // Without a notification area nothing of the monitor shows: said on standard error and as a
  // notification, else in a message box.
  void SayNoTray();
  // A balloon the notification service did not take: the tray's own, else a message box.
  void ShowUndeliveredBalloon(const std::string& title, const std::string& text, int timeoutMs,
                              TBalloonIcon icon);
  std::shared_ptr<IServerObject> PrinterSetting() const;
  // The test page's file offered when the location is asked: in the printer's output folder.
  std::string TestPageProposal() const;
  // Removes the folder of a test page the printer is done with.
  void DropTestPageFolder(const std::filesystem::path& folder);
  // Runs a menu action: what it raises becomes an error balloon.
  void Guarded(const std::function<void()>& action);
  // An opener that fails after it was counted as started: its error balloon, while the window lives.
  TLateOpenError LateOpenErrors();
  void CloseMainWindow();

  TMonitorSetup setup_;
  std::unique_ptr<TBriscoMonitor> FMonitor;
  // The bus name of the server process the client was bound to (the D-Bus printer only).
  std::string boundServer_;
  int32_t FLanguageID = 0;
  std::string FLanguage;
  bool FFontEmbedding = false;
  std::string helpFile_;
  // The texts of the message boxes open now: a text is not shown a second time over its own box (a
  // monitor started again and again).
  std::set<std::string> boxesOpen_;
  std::unique_ptr<TMonitorService> service_;
  // The test pages the printer has not finished yet, each in a locked folder of its own.
  std::list<TRunFolder> testPageFolders_;
  std::shared_ptr<TCallbackBox> lateErrors_ =
      std::make_shared<TCallbackBox>([this](std::function<void()> call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
      });
};

// The tray icon's picture.
QIcon MonitorIcon();

}  // namespace vendrelwatch
