// The main window of the joining program: menus, the merge and split tabs with their document lists
// and run buttons, the status bar with its progress bar, the tray icon of batch runs and the 200 ms
// poll of a running join or split. Every question to the user goes through the window's prompts.
#pragma once

#include <QMainWindow>
#include <QMetaObject>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Tesseract/TesseractUtils.h"
#include "apps/joiner/Batch/BatchModes.h"
#include "apps/joiner/Runs/Runners.h"
#include "apps/joiner/Window/StatusLine.h"
#include "apps/shared/LanguageHelp.h"
#include "apps/shared/Prompts.h"

class QAction;
class QIcon;
class QLabel;
class QMenu;
class TFrameMerge;
class TFrameSplit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;

// The top left corner a window frame takes when one of its edges comes within buffer pixels of the
// same edge of the work area: that edge then lies on the work area's edge.
QPoint SnapToScreenEdges(const QRect& frame, const QRect& workArea, int buffer = 10);

// The program's icon: its windows' and its tray icon's.
QIcon TallowinIcon();

// The product's pages on the web.
inline constexpr const char* kProductHomepage = "https://www.korvalen.com/sandrel/";
inline constexpr const char* kOnlineSupport = "https://www.korvalen.com/support/";

class TFormMain : public QMainWindow, public IRunnerHost {
 public:
  // headless: no display, so nothing may wait for a person. prompts: the prompts to use instead of
  // Qt's dialogs (tests); not owned.
  TFormMain(TTallowinConfiguration& config, const TTallowinCommandLine& commandLine, bool headless,
            IPrompts* prompts = nullptr);
  ~TFormMain() override;

  // False when a batch mode runs: the window stays hidden.
  bool ShowAtStart() const { return batchKind_ == TBatchKind::bkNone && !commandLine_.Refused(); }
  // 2 for a refused command line, else the batch run's status: 1 for a batch that did not run to its
  // end (closed before). Without a batch 0, or 1 when the close cancelled a run under way.
  int ExitCode() const;
  // The window was destroyed by another client: the run under way is cancelled, and the window closes
  // as a Close would, once the questions open over it are closed (they are cancelled).
  void WindowGone();

  // IRunnerHost
  void ShowStatus(const TStatusText& text) override;
  void ShowErrorStatus(const TStatusText& text) override;
  void ShowErrorBox(const std::string& text) override;
  void SetRunning(bool running, bool split) override;
  void ShowProgress(int percent) override;
  bool AskPassword(const std::string& fileName, std::string& password, bool again) override;
  int AskQuestion(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons) override;
  void PostToMainThread(std::function<void()> call) override;
  void RunOnMainThread(std::function<void()> call) override;
  void ProcessPendingEvents() override;
  void CloseMainWindow() override;
  void SetTrayIconVisible(bool visible) override;
  bool HasDisplay() const override { return !headless_; }

  IPrompts& Prompts() const { return *prompts_; }
  TFrameMerge& FrameMerge() const { return *frameMerge_; }
  TFrameSplit& FrameSplit() const { return *frameSplit_; }
  QTabWidget& TabControlMode() const { return *tabs_; }
  TJoinRunner& Runner() const { return *runner_; }
  TStatusLabel& LabelStatus() const { return *labelStatus_; }
  // Shown while the last run has errors or warnings; opens them whole (ShowRunMessages).
  QToolButton& ButtonMessages() const { return *buttonMessages_; }
  void ShowRunMessages();
  QSystemTrayIcon& TrayIcon() const { return *trayIcon_; }
  // The run buttons of the tabs: each runs its tab's action, and the cancel action while a run goes.
  QPushButton& ButtonMerge() const { return *buttonMerge_; }
  QPushButton& ButtonSplit() const { return *buttonSplit_; }

  // The run buttons and the menu's add.
  void ActionMergeExecute();
  void ActionSplitExecute();
  void ActionFileAddExecute();
  // The enable rules of the window's actions.
  void UpdateActions();

  // The dialogs and the help menu.
  void ActionPreferencesExecute();
  void ActionMergeOutputOptionsExecute();
  void ActionHelpAboutExecute();
  void ActionHelpContentsExecute();
  // F1: the help page of the focused control (its nearest help keyword), else the index page.
  void ApplicationHelp(const QWidget* focus);
  void ActionMendrakeExecute();
  // Help and the catalogues are looked for in this folder (the program's folder unless set); the
  // stored language is applied again.
  void SetProgramFolder(const std::string& folder);
  // Switches catalogue, the texts of every open window and the help.
  void SetLanguage(int32_t languageId);
  // Fills the language menu; switches to the language of an item's tag.
  void MenuItemLanguageClick();
  void MenuItemSwitchLanguageClick(int tag);
  QMenu& MenuItemLanguage() const { return *languageMenu_; }
  const std::string& HelpFile() const { return helpFile_; }
  // Asked by the about box: the printer's version, empty when no printer answers.
  std::function<std::string()> PrinterVersion;
  // The OCR languages the preferences offer: those of the language table, installed ones marked.
  std::function<std::vector<TOcrLanguageEntry>()> OcrLanguages = [] {
    return GetTesseract3AvailableLanguages();
  };

  QAction *ActionFileClose, *ActionFileAdd, *ActionMerge, *ActionMergeAbort, *ActionMergeOutputOptions,
      *ActionSplit, *ActionPreferences, *ActionHelpContents, *ActionHelpProductHomepage,
      *ActionHelpOnlineSupport, *ActionHelpAbout, *ActionMendrake;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  QWidget* CreateTab(QWidget* frame, QAction* run, QPushButton*& runButton);
  // The button runs the action and shows its caption and state, until it is given another.
  void BindButton(QPushButton& button, QAction& action);
  void FormCreate();
  void FormActivate();
  void FormDestroy();
  // The window whole on the screen it shows on: no larger than its work area (a small screen, a large
  // scale), the contents scrolling where they need more, and placed inside it.
  void FitToScreen(const QScreen* screen);
  // The split tab no wider than the window at its least width (which the screen bounds).
  void FitSplitTab();
  // Output passwords the settings had and that were not kept: said at start.
  void WarnOfLostPasswords();
  void ShowBalloon(const std::string& text, bool error);
  // Passes an opener's late failure to this window's thread while the window lives: an error box, and
  // with asStatus the status line too.
  TLateOpenError LateOpenErrors(bool asStatus);
  // Runs a call from the event loop: an error it raises is shown (and ends a batch run) rather than
  // leaving through the event loop.
  void Guarded(const std::function<void()>& call);
  // Settings that could not be saved: said in a box (on standard error without a display), once.
  void SettingsNotSaved(const std::string& text);

  TTallowinConfiguration& config_;
  const TTallowinCommandLine& commandLine_;
  const bool headless_;
  TBatchKind batchKind_ = TBatchKind::bkNone;
  bool destroyed_ = false;
  bool gone_ = false;               // destroyed by another client
  bool runWhenGone_ = false;        // and a run was under way then
  bool closeCancelledRun_ = false;  // the close cancelled a run under way
  bool snapping_ = false;
  bool activated_ = false;
  std::string settingsNotSaved_;                   // why the save at close failed
  std::vector<std::string> settingsFailuresSaid_;  // each said once
  std::unique_ptr<IPrompts> ownPrompts_;
  IPrompts* prompts_ = nullptr;
  TFrameMerge* frameMerge_ = nullptr;
  TFrameSplit* frameSplit_ = nullptr;
  QTimer* actionTimer_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  std::string programFolder_;
  std::string helpFile_;

  QTabWidget* tabs_ = nullptr;
  TStatusLabel* labelStatus_ = nullptr;
  QToolButton* buttonMessages_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QTimer* timer_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  QPushButton* buttonMerge_ = nullptr;
  QPushButton* buttonSplit_ = nullptr;
  std::map<QPushButton*, std::vector<QMetaObject::Connection>> buttonLinks_;

  std::unique_ptr<TJoinRunner> runner_;
  std::unique_ptr<TBatchController> batch_;
  TStatusText status_{std::string()};
  std::shared_ptr<TCallbackBox> lateErrors_ = std::make_shared<TCallbackBox>(
      [this](std::function<void()> call) { PostToMainThread(std::move(call)); });
};
