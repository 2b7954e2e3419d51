// The main window of the joining program. For now a frame around the runs: the merge and split tabs,
// the status bar with its progress bar, the tray icon of batch runs and the 200 ms poll; the document
// lists, menus and dialogs come with the window's own work.
#pragma once

#include <QMainWindow>
#include <memory>

#include "apps/joiner/BatchModes.h"
#include "apps/joiner/Runners.h"

class QLabel;
class QProgressBar;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;

class TFormMain : public QMainWindow, public IRunnerHost {
 public:
  // headless: no display, so nothing may wait for a person.
  TFormMain(TTallowinConfiguration& config, const TTallowinCommandLine& commandLine, bool headless);
  ~TFormMain() override;

  // False when a batch mode runs: the window stays hidden.
  bool ShowAtStart() const { return batchKind_ == TBatchKind::bkNone; }
  int ExitCode() const { return batch_ ? batch_->ExitCode() : 0; }

  // IRunnerHost
  void ShowStatus(const std::string& text) override;
  void ShowErrorStatus(const std::string& text) override;
  void ShowErrorBox(const std::string& text) override;
  void SetRunning(bool running, bool split) override;
  void ShowProgress(int percent) override;
  bool AskPassword(const std::string& fileName, std::string& password) override;
  void PostToMainThread(std::function<void()> call) override;
  void RunOnMainThread(std::function<void()> call) override;
  void ProcessPendingEvents() override;
  void CloseMainWindow() override;
  void SetTrayIconVisible(bool visible) override;
  bool HasDisplay() const override { return !headless_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void FormDestroy();
  void ShowBalloon(const std::string& text, bool error);
  // Runs a call from the event loop: an error it raises is shown (and ends a batch run) rather than
  // leaving through the event loop.
  void Guarded(const std::function<void()>& call);

  TTallowinConfiguration& config_;
  const TTallowinCommandLine& commandLine_;
  const bool headless_;
  TBatchKind batchKind_ = TBatchKind::bkNone;
  bool destroyed_ = false;

  QTabWidget* tabs_ = nullptr;
  QLabel* labelStatus_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QTimer* timer_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;

  std::unique_ptr<TJoinRunner> runner_;
  std::unique_ptr<TBatchController> batch_;
};
