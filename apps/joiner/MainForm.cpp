/*
 * Shows the state of a run in the window and carries the worker's calls over to the window's
 * thread. The runner reports through this object as its host; while a run is on, a timer polls the
 * runner for news. At start the settings and command line decide between a visible window and a
 * batch, which is queued for the event loop. Closing saves the mode of the current tab, then
 * cancels the run and waits for it before the exit code is returned.
 */
#include "apps/joiner/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <iostream>

#include "Platform/SystemUtils.h"
#include "apps/joiner/Startup.h"

namespace {

QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

TFormMain::TFormMain(TTallowinConfiguration& config, const TTallowinCommandLine& commandLine, bool headless)
    : config_(config), commandLine_(commandLine), headless_(headless) {
  setWindowTitle("Korvalen-Sandrel");
  resize(830, 519);
  setMinimumSize(800, 480);

  tabs_ = new QTabWidget(this);
  tabs_->addTab(new QWidget(tabs_), "PDF zusammenführen");
  tabs_->addTab(new QWidget(tabs_), "PDF auftrennen");
  setCentralWidget(tabs_);

  labelStatus_ = new QLabel(this);
  progressBar_ = new QProgressBar(this);
  progressBar_->setTextVisible(false);
  progressBar_->hide();
  statusBar()->addWidget(progressBar_);
  statusBar()->addWidget(labelStatus_, 1);

  timer_ = new QTimer(this);
  timer_->setInterval(200);
  // runner_ is still null here: the lambda reads it at each tick, and the timer is started only by
  // SetRunning.
  connect(timer_, &QTimer::timeout, this, [this] { Guarded([this] { runner_->Poll(); }); });

  trayIcon_ = new QSystemTrayIcon(this);
  trayIcon_->setToolTip("Sandrel");

  // Made after the widgets, because the host methods it is given with *this write to them.
  // FormCreate comes last, as it hands the runner to the batch.
  runner_ = std::make_unique<TJoinRunner>(config_, *this, commandLine_);
  runner_->SetEngine(CreateNativeJoinEngine());
  runner_->SetProcessorFactory(&CreatePdfProcessor);
  FormCreate();
}

// Covers a window destroyed without a close event; after one, destroyed_ turns this into a no-op.
TFormMain::~TFormMain() {
  FormDestroy();
}

void TFormMain::FormCreate() {
  batchKind_ = StartupSettings(config_, commandLine_);
  tabs_->setCurrentIndex(config_.Mode == TMergeSplitMode::msmSplit ? 1 : 0);
  if (const std::string version = GetFileVersionString(""); !version.empty())
    setWindowTitle(Q("Korvalen Sandrel " + version));
  if (batchKind_ == TBatchKind::bkNone) return;
  // The batch starts at the first turn of the event loop, with the window hidden.
  batch_ = std::make_unique<TBatchController>(*runner_, config_, commandLine_, *this);
  // Every kind other than bkListFile and bkNone runs the lines file.
  const bool listFile = batchKind_ == TBatchKind::bkListFile;
  QMetaObject::invokeMethod(
      this, [this, listFile] { listFile ? batch_->RunListFile() : batch_->RunLinesFile(); },
      Qt::QueuedConnection);
}

void TFormMain::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // The arguments are read before the cancel, so BatchProcessing tells the state the close found.
  ClosingSettings(config_, tabs_->currentIndex() == 1 ? TMergeSplitMode::msmSplit : TMergeSplitMode::msmMerge,
                  runner_->BatchProcessing());
  runner_->CancelAndWait();
}

void TFormMain::closeEvent(QCloseEvent* event) {
  FormDestroy();
  event->accept();
  // Passes on the batch's code, or 0 without a batch; Qt's own quit would end the loop with 0 in
  // either case.
  QCoreApplication::exit(ExitCode());
}

void TFormMain::ShowBalloon(const std::string& text, bool error) {
  // The label takes an empty text and is cleared by it, but no empty balloon is shown.
  if (trayIcon_->isVisible() && !text.empty())
    trayIcon_->showMessage("Sandrel", Q(text),
                           error ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
}

void TFormMain::ShowStatus(const std::string& text) {
  labelStatus_->setText(Q(text));
  ShowBalloon(text, false);
}

void TFormMain::ShowErrorStatus(const std::string& text) {
  labelStatus_->setText(Q(text));
  ShowBalloon(text, true);
}

void TFormMain::ShowErrorBox(const std::string& text) {
  if (headless_) {
    std::cerr << "Tallowin: " << text << "\n";
    return;
  }
  QMessageBox::critical(this, "Sandrel", Q(text));
}

void TFormMain::SetRunning(bool running, bool /*split*/) {
  progressBar_->setVisible(running);
  if (running)
    timer_->start();
  else
    timer_->stop();
}

void TFormMain::ShowProgress(int percent) {
  progressBar_->setValue(percent);
}

bool TFormMain::AskPassword(const std::string& fileName, std::string& password) {
  const std::string prompt = "Geben Sie das Kennwort für \"" + ExtractFileName(fileName) + "\" ein:";
  if (headless_) {
    std::cerr << "Tallowin: " << prompt << " keine Anzeige, abgebrochen\n";
    return false;
  }
  bool ok = false;
  const QString text = QInputDialog::getText(this, "Kennwort", Q(prompt), QLineEdit::Normal, QString(), &ok);
  // A cancelled prompt clears the password and returns false, so an empty password confirmed with
  // OK stays distinct from a cancel.
  password = ok ? text.toStdString() : std::string();
  return ok;
}

void TFormMain::PostToMainThread(std::function<void()> call) {
  // Returns at once. With this as context, Qt drops a call still pending when the window is
  // destroyed.
  QMetaObject::invokeMethod(
      this, [this, call = std::move(call)] { Guarded(call); }, Qt::QueuedConnection);
}

void TFormMain::Guarded(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    const std::string text = GetExceptionMessage(std::current_exception());
    // A batch has nobody to close a message box, so its errors end it through Abort instead.
    if (batch_)
      batch_->Abort(text);
    else
      ShowErrorBox(text);
  }
}

void TFormMain::RunOnMainThread(std::function<void()> call) {
  // A blocking queued call to the own thread would deadlock, so there the call runs directly. From
  // another thread the caller waits until it is done, which keeps references captured by the call
  // valid.
  if (QThread::currentThread() == thread())
    call();
  else
    QMetaObject::invokeMethod(this, std::move(call), Qt::BlockingQueuedConnection);
}

void TFormMain::ProcessPendingEvents() {
  QCoreApplication::processEvents();
}

void TFormMain::CloseMainWindow() {
  // Queued, so the caller is not itself inside closeEvent while that waits for the run to end.
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void TFormMain::SetTrayIconVisible(bool visible) {
  // On a desktop without a tray the icon stays hidden, which also keeps ShowBalloon silent.
  trayIcon_->setVisible(visible && QSystemTrayIcon::isSystemTrayAvailable());
}
