#include "apps/joiner/Window/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMoveEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <utility>

#include "Common/Exceptions.h"
#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemPlatform.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/Batch/Startup.h"
#include "apps/joiner/Batch/WindowlessBatch.h"
#include "apps/joiner/Engines/Processor/PdfProcessor.h"
#include "apps/joiner/Window/ApplicationEvents.h"
#include "apps/joiner/Window/ClosedFromOutside.h"
#include "apps/joiner/Window/InfoForm.h"
#include "apps/joiner/Window/MergeFrame.h"
#include "apps/joiner/Window/OutputOptionsDialog.h"
#include "apps/joiner/Window/PreferencesForm.h"
#include "apps/joiner/Window/SplitFrame.h"
#include "apps/joiner/Window/StatusLine.h"
#include "apps/shared/LanguageHelp.h"
#include "apps/shared/Updater.h"
#include "apps/shared/Window/DesktopPlatform.h"
#include "apps/shared/Window/MessageBox.h"
#include "apps/shared/Window/ProgramIcons.h"
#include "apps/shared/Window/QtPrompts.h"
#include "apps/shared/Window/Translation.h"
#include "printer/BriscoMonitor.h"

namespace {

QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

constexpr const char* kNoFilesSelected = "Keine Dateien ausgewählt";
// The status bar's button to the last run's messages, with their number.
constexpr const char* kRunMessagesButton = "Meldungen (%s)";
constexpr const char* kSaveFilter =
    "PDF-Dokument (*.pdf)|*.pdf|PDF/A Dokument (*.pdf)|*.pdf|Alle Dateien (*.*)|*.*";

// The box of a target whose folder takes no file (a read-only file system, a folder the user may not
// write to): its instruction and its text, with the file and the system's cause.
constexpr const char* kCannotSaveHere = "Das PDF-Dokument kann hier nicht gespeichert werden";
constexpr const char* kCannotSaveHereText =
    "In diesem Ordner kann das PDF-Dokument nicht gespeichert werden.\r\nDatei: \"%s\"\r\nUrsache: %s";

}  // namespace

TFormMain::TFormMain(TTallowinConfiguration& config, const TTallowinCommandLine& commandLine, bool headless,
                     IPrompts* prompts)
    : config_(config), commandLine_(commandLine), headless_(headless) {
  if (prompts) {
    prompts_ = prompts;
  } else {
    ownPrompts_ = std::make_unique<TQtPrompts>(this);
    prompts_ = ownPrompts_.get();
  }
  setWindowTitle("Korvalen-Sandrel");
  resize(830, 519);
  setMinimumSize(800, 480);

  CreateActions();
  CreateMenus();
  frameMerge_ = new TFrameMerge(*prompts_);
  frameSplit_ = new TFrameSplit(*prompts_);
  SetHelpKeyword(frameMerge_, help_topic::Files);
  SetHelpKeyword(frameSplit_, help_topic::Split);
  tabs_ = new QTabWidget(this);
  tabs_->setIconSize(QSize(24, 24));
  tabs_->addTab(CreateTab(frameMerge_, ActionMerge, buttonMerge_),
                style()->standardIcon(QStyle::SP_FileDialogContentsView), "PDF zusammenführen");
  tabs_->addTab(CreateTab(frameSplit_, ActionSplit, buttonSplit_),
                style()->standardIcon(QStyle::SP_FileDialogDetailedView), "PDF auftrennen");
  setCentralWidget(tabs_);

  labelStatus_ = new TStatusLabel(this);
  progressBar_ = new QProgressBar(this);
  progressBar_->setTextVisible(false);
  QFont bold = progressBar_->font();
  bold.setBold(true);
  progressBar_->setFont(bold);
  progressBar_->hide();
  statusBar()->addWidget(progressBar_);
  statusBar()->addWidget(labelStatus_, 1);
  buttonMessages_ = new QToolButton(this);
  buttonMessages_->setProperty("kvNoTranslate", true);  // its count is filled in
  buttonMessages_->setAutoRaise(true);
  buttonMessages_->hide();
  connect(buttonMessages_, &QToolButton::clicked, this, [this] { Guarded([this] { ShowRunMessages(); }); });
  statusBar()->addPermanentWidget(buttonMessages_);

  timer_ = new QTimer(this);
  timer_->setInterval(200);
  connect(timer_, &QTimer::timeout, this, [this] { Guarded([this] { runner_->Poll(); }); });
  actionTimer_ = new QTimer(this);
  actionTimer_->setInterval(250);
  connect(actionTimer_, &QTimer::timeout, this, [this] { UpdateActions(); });
  actionTimer_->start();

  // F1 opens the page of the focused control, in the dialogs too; hints stay for the hint pause.
  new THelpKeyFilter([this](QWidget* focus) { Guarded([this, focus] { ApplicationHelp(focus); }); }, this);
  new THintPauseFilter(kHintHidePauseMs, this);

  setWindowIcon(TallowinIcon());
  trayIcon_ = new QSystemTrayIcon(TallowinIcon(), this);
  trayIcon_->setToolTip("Sandrel");

  runner_ = std::make_unique<TJoinRunner>(config_, *this, commandLine_);
  runner_->SetEngine(CreateNativeJoinEngine());
  runner_->SetProcessorFactory(&CreatePdfProcessor);
  // The about box shows the printer's version when a printer answers, else "--".
  PrinterVersion = [] { return TBriscoMonitor().GetLibraryVersion(); };
  FormCreate();
  UpdateActions();
  FitToScreen(QGuiApplication::primaryScreen());
}

void TFormMain::FitToScreen(const QScreen* screen) {
  if (!screen) return;
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const QRect area = screen->availableGeometry().marginsRemoved(frame);
  setMinimumSize(QSize(800, 480).boundedTo(area.size()));
  resize(size().boundedTo(area.size()));
  QPoint at = area.center() - rect().center();
  at.setX(std::clamp(at.x(), area.left(), area.right() + 1 - width()));
  at.setY(std::clamp(at.y(), area.top(), area.bottom() + 1 - height()));
  move(at - QPoint(frame.left(), frame.top()));
}

TFormMain::~TFormMain() {
  lateErrors_->Close();
  FormDestroy();
}

void TFormMain::CreateActions() {
  const auto make = [this](const char* caption, QKeySequence shortcut = {}) {
    auto* action = new QAction(QString::fromUtf8(caption), this);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    addAction(action);
    return action;
  };
  ActionFileClose = make("&Beenden", QKeySequence(Qt::ALT | Qt::Key_F4));
  ActionFileAdd = make("&Hinzufügen");
  ActionMerge = make("Zusa&mmenführen", QKeySequence(Qt::CTRL | Qt::Key_M));
  ActionMergeAbort = make("Abbrechen");
  ActionMergeOutputOptions = make("Ausgabeoptionen");
  ActionSplit = make("Auftrennen");
  ActionPreferences = make("&Einstellungen");
  ActionHelpContents = make("Inhalt", QKeySequence(Qt::Key_F1));
  ActionHelpProductHomepage = make("Produkt-Homepage");
  ActionHelpOnlineSupport = make("Online-Support");
  ActionHelpAbout = make("&Info");
  ActionMendrake = make("Updates suchen");
  const auto guarded = [this](QAction* action, void (TFormMain::*handler)()) {
    connect(action, &QAction::triggered, this,
            [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };
  guarded(ActionPreferences, &TFormMain::ActionPreferencesExecute);
  guarded(ActionMergeOutputOptions, &TFormMain::ActionMergeOutputOptionsExecute);
  guarded(ActionHelpAbout, &TFormMain::ActionHelpAboutExecute);
  guarded(ActionHelpContents, &TFormMain::ActionHelpContentsExecute);
  guarded(ActionMendrake, &TFormMain::ActionMendrakeExecute);
  connect(ActionHelpProductHomepage, &QAction::triggered, this,
          [this] { Guarded([this] { OpenWebPage(kProductHomepage, LateOpenErrors(false)); }); });
  connect(ActionHelpOnlineSupport, &QAction::triggered, this,
          [this] { Guarded([this] { OpenWebPage(kOnlineSupport, LateOpenErrors(false)); }); });
  connect(ActionFileClose, &QAction::triggered, this, [this] { close(); });
  connect(ActionFileAdd, &QAction::triggered, this, [this] { Guarded([this] { ActionFileAddExecute(); }); });
  connect(ActionMerge, &QAction::triggered, this, [this] { Guarded([this] { ActionMergeExecute(); }); });
  connect(ActionSplit, &QAction::triggered, this, [this] { Guarded([this] { ActionSplitExecute(); }); });
  connect(ActionMergeAbort, &QAction::triggered, this, [this] { runner_->CancelMerging(); });
}

void TFormMain::CreateMenus() {
  QMenu* file = menuBar()->addMenu("&Datei");
  file->addAction(ActionFileAdd);
  file->addSeparator();
  file->addAction(ActionFileClose);
  QMenu* options = menuBar()->addMenu("&Optionen");
  languageMenu_ = options->addMenu("&Sprache");
  connect(languageMenu_, &QMenu::aboutToShow, this, [this] { MenuItemLanguageClick(); });
  options->addSeparator();
  options->addAction(ActionPreferences);
  QMenu* help = menuBar()->addMenu("&Hilfe");
  help->addAction(ActionHelpContents);
  help->addSeparator();
  help->addAction(ActionHelpProductHomepage);
  help->addAction(ActionHelpOnlineSupport);
  help->addSeparator();
  help->addAction(ActionHelpAbout);
  help->addAction(ActionMendrake);
}

QIcon TallowinIcon() {
  return ProgramIcon(kTallowinIcon);
}

void TFormMain::BindButton(QPushButton& button, QAction& action) {
  std::vector<QMetaObject::Connection>& links = buttonLinks_[&button];
  for (const QMetaObject::Connection& link : links)
    QObject::disconnect(link);
  const auto follow = [&button, &action] {
    button.setText(action.text());
    button.setEnabled(action.isEnabled());
  };
  follow();
  // The caption follows the action, also when the language changes.
  links = {connect(&button, &QPushButton::clicked, &action, &QAction::trigger),
           connect(&action, &QAction::changed, &button, follow)};
}

QWidget* TFormMain::CreateTab(QWidget* frame, QAction* run, QPushButton*& runButton) {
  auto* sheet = new QWidget;
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  frame->setParent(sheet);
  layout->addWidget(frame, 1);
  auto* bottom = new QWidget(sheet);
  bottom->setFixedHeight(49);
  auto* buttons = new QHBoxLayout(bottom);
  buttons->setContentsMargins(6, 6, 10, 10);
  buttons->addStretch(1);
  for (QAction* action : {ActionMergeOutputOptions, run}) {
    auto* button = new QPushButton(bottom);
    button->setMinimumWidth(120);
    // Its caption is its action's, translated there.
    button->setProperty("kvNoTranslate", true);
    BindButton(*button, *action);
    buttons->addWidget(button);
    runButton = button;
  }
  layout->addWidget(bottom);
  // On a screen too small for a tab's contents they scroll rather than push the window past it.
  auto* scroller = new QScrollArea;
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setWidget(sheet);
  return scroller;
}

void TFormMain::FormCreate() {
  batchKind_ = StartupSettings(config_, commandLine_);
  tabs_->setCurrentIndex(config_.Mode == TMergeSplitMode::msmSplit ? 1 : 0);
  frameMerge_->MergeTreeView().SetShowPageRange(config_.MergeOptions.Engine == TMergeEngine::meNative);
  TranslateComponent(this);
  programFolder_ = GetSystemPlatform().GetProgramPath();
  helpFile_ = HelpFileName(programFolder_, "de", "Tallowin");
  MenuItemLanguageClick();
  SetLanguage(config_.Language);
  if (commandLine_.Refused()) {
    // Refused in the window's language, before anything is read or written; the window is not shown.
    ReportRefusals(commandLine_);
    if (!headless_ && !commandLine_.Silent()) {
      std::string text;
      for (const std::string& refusal : commandLine_.Refusals())
        text += (text.empty() ? "" : "\n") + TranslateFilledText(refusal);
      prompts_->MessageDlg(text, TMsgDlgType::mtError, MsgDlgButtons({TMsgDlgBtn::mbOK}), "");
    }
    CloseMainWindow();
    return;
  }
  if (batchKind_ == TBatchKind::bkNone) {
    // What of the settings was passed over (a lock held too long included: the window then works with
    // the defaults, and saves only what is changed in it) is said once, in the status line.
    if (!config_.LoadNotes().empty()) ShowErrorStatus(TStatusText(config_.LoadNotes()));
    WarnOfLostPasswords();
    return;
  }
  // The batch starts at the first turn of the event loop, with the window hidden.
  batch_ = std::make_unique<TBatchController>(*runner_, config_, commandLine_, *this);
  const bool listFile = batchKind_ == TBatchKind::bkListFile;
  QMetaObject::invokeMethod(
      this, [this, listFile] { listFile ? batch_->RunListFile() : batch_->RunLinesFile(); },
      Qt::QueuedConnection);
}

QPoint SnapToScreenEdges(const QRect& frame, const QRect& workArea, int buffer) {
  QPoint position = frame.topLeft();
  // Qt's right and bottom are the last pixel inside; the edges compared are the outer ones.
  const auto snap = [buffer](int& at, int near, int far, int areaNear, int areaFar) {
    if (std::abs(near - areaNear) <= buffer)
      at += areaNear - near;
    else if (std::abs(far - areaFar) <= buffer)
      at += areaFar - far;
  };
  snap(position.rx(), frame.left(), frame.left() + frame.width(), workArea.left(),
       workArea.left() + workArea.width());
  snap(position.ry(), frame.top(), frame.top() + frame.height(), workArea.top(),
       workArea.top() + workArea.height());
  return position;
}

void TFormMain::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  const QScreen* screen = this->screen();
  if (snapping_ || !screen || !isVisible()) return;
  const QRect frame = frameGeometry();
  const QPoint snapped = SnapToScreenEdges(frame, screen->availableGeometry());
  if (snapped == frame.topLeft()) return;
  snapping_ = true;
  move(snapped);
  snapping_ = false;
}

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!activated_) FitToScreen(screen());
  FitSplitTab();
  FormActivate();
}

void TFormMain::FitSplitTab() {
  const QWidget* page = tabs_->currentWidget();
  if (!isVisible() || !page) return;
  // The least width the window may take, less what it puts around a tab's contents.
  frameSplit_->FitWidth(minimumWidth() - (width() - page->width()));
}

// The split frame takes the settings when the window first shows: later activations (after a dialog
// closed) must not throw away what the user set in it.
void TFormMain::FormActivate() {
  if (activated_) return;
  activated_ = true;
  if (const std::string version = GetFileVersionString(""); !version.empty())
    setWindowTitle(Q("Korvalen Sandrel " + version));
  frameMerge_->FixColumns();
  frameSplit_->FixColumns();
  frameSplit_->Activate(config_.SplitOptions);
}

void TFormMain::UpdateActions() {
  const bool running = runner_ && runner_->Running();
  const TMergeListModel& merge = frameMerge_->MergeTreeView().List();
  const TMergeListModel& split = frameSplit_->SplitTreeView().List();
  ActionMerge->setEnabled(!running && merge.FileCount() > 0);
  ActionSplit->setEnabled(!running && split.FileCount() > 0 && split.PageCount() > 1);
  ActionMergeAbort->setEnabled(running);
  // The messages of the last run, whole: shown while it has any.
  const size_t messages =
      runner_ ? runner_->LastResult().Errors.size() + runner_->LastResult().Warnings.size() : 0;
  if (messages > 0)
    buttonMessages_->setText(
        Q(FormatMessageText(TranslateText(kRunMessagesButton), {std::to_string(messages)})));
  buttonMessages_->setVisible(messages > 0);
  std::error_code error;
  ActionHelpContents->setEnabled(std::filesystem::is_directory(helpFile_, error));
}

void TFormMain::SetProgramFolder(const std::string& folder) {
  programFolder_ = folder;
  helpFile_ = HelpFileName(programFolder_, "de", "Tallowin");
  SetLanguage(config_.Language);
}

void TFormMain::SetLanguage(int32_t languageId) {
  const TLanguageSwitch result = SwitchLanguage(languageId, programFolder_, "Tallowin", "Tallowin");
  if (!result.Known) return;
  helpFile_ = result.HelpFile;
  SwitchQtCatalogue(result.Code);
  RetranslateAllWindows();
  TranslateComponent(this);  // also while hidden (batch runs)
  frameMerge_->MergeTreeView().List().RetranslateHeaders();
  frameSplit_->SplitTreeView().List().RetranslateHeaders();
  labelStatus_->SetStatus(Q(status_.Translated()));
  // Captions of another length.
  FitSplitTab();
  UpdateActions();
}

void TFormMain::MenuItemLanguageClick() {
  languageMenu_->clear();
  for (const TLanguageMenuItem& item : LanguageMenuItems(programFolder_, config_.Language, "Tallowin")) {
    QAction* action = languageMenu_->addAction(Q(item.Caption));
    action->setData(item.Tag);
    action->setCheckable(true);
    action->setChecked(item.Checked);
    action->setProperty("kvNoTranslate", true);  // each language by its own name
    const int tag = item.Tag;
    connect(action, &QAction::triggered, this, [this, tag] { MenuItemSwitchLanguageClick(tag); });
  }
}

void TFormMain::MenuItemSwitchLanguageClick(int tag) {
  if (tag == config_.Language) return;
  SetLanguage(tag);
  config_.Language = tag;
}

void TFormMain::ActionPreferencesExecute() {
  TFormPreferences form(config_, PdfProcessorInstalled(),
                        OcrLanguages ? OcrLanguages() : std::vector<TOcrLanguageItem>(), this);
  if (prompts_->RunDialog(form) != mrOk) return;
  frameMerge_->MergeTreeView().SetShowPageRange(config_.MergeOptions.Engine == TMergeEngine::meNative);
  try {
    config_.Save();
  } catch (...) {
    SettingsNotSaved(GetExceptionMessage(std::current_exception()));
  }
}

void TFormMain::ActionMergeOutputOptionsExecute() {
  TPdfOutputOptions& options =
      tabs_->currentIndex() == 1 ? config_.SplitOptions.OutputOptions : config_.MergeOptions.OutputOptions;
  TDialogOutputOptions dialog(this);
  dialog.FrameOutputOptions1->ShowOutputOptions(options);
  if (prompts_->RunDialog(dialog) != mrOk) return;
  const std::pair<std::string, std::string> before{options.OwnerPassword, options.Userpassword};
  dialog.FrameOutputOptions1->ApplyOutputOptions(options);
  const bool passwordsGiven = !options.OwnerPassword.empty() || !options.Userpassword.empty();
  // The options confirmed as they are shown, with passwords or without: the lost ones are given up.
  options.PasswordsLost = false;
  options.PasswordsLostCause.clear();
  // Said when they are set: without a store the passwords go with the program.
  if (passwordsGiven && before != std::pair(options.OwnerPassword, options.Userpassword) &&
      !config_.KeepsPasswords())
    prompts_->MessageDlg(TranslateText(kPasswordsNotKept), TMsgDlgType::mtWarning,
                         MsgDlgButtons({TMsgDlgBtn::mbOK}), "");
}

void TFormMain::SettingsNotSaved(const std::string& text) {
  // Said once however often a save fails the same way (the preferences, then the close).
  if (text.empty() || std::find(settingsFailuresSaid_.begin(), settingsFailuresSaid_.end(), text) !=
                          settingsFailuresSaid_.end())
    return;
  settingsFailuresSaid_.push_back(text);
  ShowErrorBox(text);
}

void TFormMain::WarnOfLostPasswords() {
  std::string text;
  for (const std::string& lost : LostPasswordsTexts(config_, false))
    text += (text.empty() ? "" : "\n") + lost;
  if (text.empty()) return;
  if (headless_) {
    ShowErrorWithoutDisplay(text);
    return;
  }
  prompts_->MessageDlg(TranslateFilledText(text), TMsgDlgType::mtWarning, MsgDlgButtons({TMsgDlgBtn::mbOK}),
                       "");
}

void TFormMain::ShowRunMessages() {
  const TRunResult& last = runner_->LastResult();
  TRunMessagesDialog dialog(last.Errors, last.Warnings, this);
  prompts_->RunDialog(dialog);
}

void TFormMain::ActionHelpAboutExecute() {
  TFormInfo form(PrinterVersion, this);
  prompts_->RunDialog(form);
}

void TFormMain::ActionHelpContentsExecute() {
  OpenHelpPage(HelpTopicTarget(helpFile_, kHelpIndexTopic), LateOpenErrors(false));
}

void TFormMain::ApplicationHelp(const QWidget* focus) {
  OpenHelpPage(HelpTopicTarget(helpFile_, HelpTopicOf(focus)), LateOpenErrors(false));
}

void TFormMain::ActionMendrakeExecute() {
  if (StartUpdater(*prompts_, config_.Language, ProgramFileName())) close();
}

void TFormMain::ActionFileAddExecute() {
  if (tabs_->currentIndex() == 1)
    frameSplit_->ActionAdd->trigger();
  else
    frameMerge_->ActionAdd->trigger();
}

void TFormMain::ActionMergeExecute() {
  TMergeTreeView& tree = frameMerge_->MergeTreeView();
  tree.EndEditing();
  std::string fileName = "Merged.pdf";
  int filterIndex = config_.MergeOptions.OutputOptions.SaveAsPDFA ? 2 : 1;
  if (!prompts_->SaveFile("PDF-Dokument speichern unter", kSaveFilter, fileName, filterIndex)) return;
  if (std::filesystem::path(fileName).extension().empty()) fileName += ".pdf";
  // Nothing on this system holds a file so that it cannot be replaced for a while: a folder that takes
  // no file does not take one when asked again, so the box names the cause and offers no retry.
  std::error_code error;
  if (const int cause = OutputFolderError(std::filesystem::absolute(fileName, error).string()); cause != 0) {
    const std::string text = FormatMessageText(kCannotSaveHereText, {fileName, SystemErrorText(cause)});
    runner_->RefusedBeforeStart(text);
    prompts_->MessageDlg(kCannotSaveHere, TMsgDlgType::mtError, MsgDlgButtons({TMsgDlgBtn::mbOK}), text);
    return;
  }
  // The run reads the files as they are now: the list shows the same of each.
  tree.List().RefreshChanged();
  const TInputDocuments files = tree.List().GetFiles();
  if (files.empty()) throw Exception(TranslateText(kNoFilesSelected));
  runner_->StartMerge(files, fileName, filterIndex == 2,
                      config_.MergeOptions.ErrorMode == TMergeErrorMode::emRaise);
  UpdateActions();
}

void TFormMain::ActionSplitExecute() {
  frameSplit_->Apply(config_.SplitOptions);
  frameSplit_->SplitTreeView().List().RefreshChanged();
  const TInputDocuments files = frameSplit_->SplitTreeView().List().GetFiles();
  if (files.empty()) throw Exception(TranslateText(kNoFilesSelected));
  const std::string folder =
      config_.SplitOptions.SaveInSameFolder ? std::string() : config_.SplitOptions.OutputDir;
  runner_->StartSplit(files, folder, false);
  UpdateActions();
}

void TFormMain::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // The split tab holds the settings once the window has shown them.
  if (activated_) frameSplit_->Apply(config_.SplitOptions);
  // A refused command line ran nothing and writes nothing, the settings included.
  settingsNotSaved_ = ClosingSettings(
      config_, tabs_->currentIndex() == 1 ? TMergeSplitMode::msmSplit : TMergeSplitMode::msmMerge,
      runner_->BatchProcessing() || commandLine_.Refused());
  const bool running = runner_->Running() || runWhenGone_;
  runner_->CancelAndWait();
  // The status line goes with the window: how the run under way ended is said on standard error (a
  // batch says it among its own lines).
  if (!running || batch_) return;
  closeCancelledRun_ = runner_->LastResult().Cancelled;
  std::cerr << "Tallowin: " << status_.Translated() << std::endl;
}

int TFormMain::ExitCode() const {
  if (commandLine_.Refused()) return 2;
  if (batch_) return batch_->Finished() ? batch_->ExitCode() : 1;
  return closeCancelledRun_ ? 1 : 0;
}

void TFormMain::WindowGone() {
  if (gone_) return;
  gone_ = true;
  // Cancelled at once, so that the run asks nothing more while the questions over the window close.
  runWhenGone_ = runner_->Running();
  runner_->CancelMerging();
  CloseOnceUnwound(this);
}

void TFormMain::closeEvent(QCloseEvent* event) {
  FormDestroy();
  // The user's choices of this run that could not be kept, said before the window goes.
  SettingsNotSaved(std::exchange(settingsNotSaved_, std::string()));
  event->accept();
  // Ends the program's event loop with the run's exit code. Outside any loop (a window made and closed
  // by a caller that runs none) there is nothing to end, and an exit asked for then would end the next
  // loop started, a modal dialog's, at once.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(ExitCode());
}

void TFormMain::ShowBalloon(const std::string& text, bool error) {
  if (trayIcon_->isVisible() && !text.empty())
    trayIcon_->showMessage("Sandrel", Q(text),
                           error ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
}

// The texts of runs come from code that fills German messages; they are translated as they are shown,
// and again when the language changes.
void TFormMain::ShowStatus(const TStatusText& german) {
  status_ = german;
  const std::string text = german.Translated();
  labelStatus_->SetStatus(Q(text));
  ShowBalloon(text, false);
}

void TFormMain::ShowErrorStatus(const TStatusText& german) {
  status_ = german;
  const std::string text = german.Translated();
  labelStatus_->SetStatus(Q(text));
  ShowBalloon(text, true);
}

TLateOpenError TFormMain::LateOpenErrors(bool asStatus) {
  return LateErrorsThrough(lateErrors_, [this, asStatus](const std::string& text) {
    if (asStatus) ShowErrorStatus(text);
    ShowErrorBox(text);
  });
}

void TFormMain::ShowErrorBox(const std::string& german) {
  if (headless_) {
    ShowErrorWithoutDisplay(german);
    return;
  }
  prompts_->MessageDlg(TranslateFilledText(german), TMsgDlgType::mtError, MsgDlgButtons({TMsgDlgBtn::mbOK}),
                       "");
}

void TFormMain::SetRunning(bool running, bool split) {
  // The tab's button cancels while its run goes.
  QPushButton& button = split ? *buttonSplit_ : *buttonMerge_;
  BindButton(button, running ? *ActionMergeAbort : split ? *ActionSplit : *ActionMerge);
  UpdateActions();
  progressBar_->setVisible(running);
  if (!running) progressBar_->setValue(0);
  if (running)
    timer_->start();
  else
    timer_->stop();
}

void TFormMain::ShowProgress(int percent) {
  progressBar_->setValue(percent);
}

bool TFormMain::AskPassword(const std::string& fileName, std::string& password, bool again) {
  if (headless_) {
    if (batch_)
      batch_->PasswordGivenUp(fileName);
    else
      GiveUpPasswordWithoutDisplay(fileName);
    return false;
  }
  return prompts_->Password(fileName, password, again);
}

int TFormMain::AskQuestion(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons) {
  if (headless_) return mrCancel;
  return prompts_->MessageDlg(message, type, buttons, "");
}

void TFormMain::PostToMainThread(std::function<void()> call) {
  QMetaObject::invokeMethod(
      this, [this, call = std::move(call)] { Guarded(call); }, Qt::QueuedConnection);
}

void TFormMain::Guarded(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    const std::string text = GetExceptionMessage(std::current_exception());
    if (batch_)
      batch_->Abort(text);
    else
      ShowErrorBox(text);
  }
}

void TFormMain::RunOnMainThread(std::function<void()> call) {
  if (QThread::currentThread() == thread())
    call();
  else
    QMetaObject::invokeMethod(this, std::move(call), Qt::BlockingQueuedConnection);
}

void TFormMain::ProcessPendingEvents() {
  QCoreApplication::processEvents();
}

void TFormMain::CloseMainWindow() {
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void TFormMain::SetTrayIconVisible(bool visible) {
  trayIcon_->setVisible(visible && QSystemTrayIcon::isSystemTrayAvailable());
}
