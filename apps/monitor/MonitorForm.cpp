#include "apps/monitor/MonitorForm.h"

#include <gio/gio.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/LockedFolders.h"
#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemPlatform.h"
#include "Platform/SystemUtils.h"
#include "Platform/XdgFolders.h"
#include "apps/monitor/Autostart.h"
#include "apps/monitor/PrinterSettingsDialog.h"
#include "apps/shared/LanguageHelp.h"
#include "apps/shared/Updater.h"
#include "apps/shared/Window/ProgramIcons.h"
#include "apps/shared/Window/Translation.h"
#include "printer/DBusPrinterServer.h"
#include "printer/MonitorLink.h"
#include "printer/PrinterSettingsFile.h"
#include "printer/Protocol.h"
#include "printer/VariantText.h"

namespace vendrelwatch {

namespace {

constexpr int kGerman = 7, kEnglish = 9, kFrench = 12;
constexpr char kTestPageSaveTitle[] = "Testseite speichern unter";
constexpr char kTestPageFilter[] = "PDF-Dokument (*.pdf)|*.pdf";
constexpr char kTestPageNotAnswered[] =
    "Der PDF-Drucker hat die Testseite nicht gedruckt: er hat sich beendet, ohne zu antworten.";

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string Tr(const char* text) {
  return TranslateText(text);
}

}  // namespace

QIcon MonitorIcon() {
  return ProgramIcon(kMonitorIcon);
}

TFormMain::TFormMain(TMonitorSetup setup) : setup_(std::move(setup)) {
  setWindowTitle(kMonitorCaption);
  setFont(QFont("Tahoma"));
  setAttribute(Qt::WA_DontShowOnScreen);
  setWindowFlag(Qt::Tool);  // never on the taskbar

  TrayIcon = new QSystemTrayIcon(MonitorIcon(), this);
  PopupMenuTray = new QMenu(this);
  auto action = [this](const char* caption, void (TFormMain::*execute)()) {
    auto* made = new QAction(caption, this);
    connect(made, &QAction::triggered, this,
            [this, execute] { Guarded([this, execute] { (this->*execute)(); }); });
    return made;
  };
  ActionShowPreferences = action("&Einstellungen", &TFormMain::ActionShowPreferencesExecute);
  ActionClose = action("&Beenden", &TFormMain::ActionCloseExecute);
  ActionLanguage = action("&Sprache", &TFormMain::ActionLanguageExecute);
  ActionMendrake = action("Updates suchen", &TFormMain::ActionMendrakeExecute);
  ActionHelp = action("Hilfe", &TFormMain::ActionHelpExecute);
  ActionHomepage = action("Produkt-Homepage", &TFormMain::ActionHomepageExecute);
  ActionPrintTestPage = action("Testseite drucken", &TFormMain::ActionPrintTestPageExecute);
  ActionShowUIDialog = action("Speicherort abfragen", &TFormMain::ActionShowUIDialogExecute);
  ActionShowUIDialog->setCheckable(true);  // a trigger flips the tick before the handler runs
  PopupMenuTray->addAction(ActionShowPreferences);
  ItemLanguage = PopupMenuTray->addMenu(ActionLanguage->text());
  ItemLanguage->menuAction()->setVisible(false);  // nothing shows the language menu
  connect(ItemLanguage, &QMenu::aboutToShow, this, [this] { ActionLanguage->trigger(); });
  ItemSwitchLanguage = ItemLanguage->addAction("&Deutsch");
  ItemSwitchLanguage->setData(kGerman);
  ItemSwitchLanguage->setCheckable(true);
  connect(ItemSwitchLanguage, &QAction::triggered, this, [this] { ItemSwitchLanguageClick(kGerman); });
  PopupMenuTray->addAction(ActionHomepage);
  PopupMenuTray->addAction(ActionMendrake);
  PopupMenuTray->addAction(ActionPrintTestPage);
  PopupMenuTray->addAction(ActionHelp);
  PopupMenuTray->addAction(ActionShowUIDialog);
  PopupMenuTray->addSeparator();
  PopupMenuTray->addAction(ActionClose);
  connect(PopupMenuTray, &QMenu::aboutToShow, this, [this] { ActionHelpUpdate(); });
  TrayIcon->setContextMenu(PopupMenuTray);
  connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) Guarded([this] { ActionShowPreferencesExecute(); });
  });

  FormCreate();
}

TFormMain::~TFormMain() {
  lateErrors_->Close();
  FormDestroy();
}

TLateOpenError TFormMain::LateOpenErrors() {
  return LateErrorsThrough(lateErrors_, [this](const std::string& text) { ApplicationException(text); });
}

void TFormMain::FormCreate() {
  TrayIcon->setToolTip(Q(FormatMessageText("Korvalen Vendrel-Monitor %s", {GetFileVersionString("")})));
  FLanguageID = GetSystemPlatform().GetUserUILanguage();
  const int primary = FLanguageID & 0xFF;
  if (primary != kGerman && primary != kFrench) FLanguageID = kEnglish;
  SetLanguage(FLanguageID);
  if (!setup_.StartProblem.empty()) {
    setup_.Prompts->MessageDlg(Tr("Der PDF-Druckmonitor kann nicht gestartet werden."), TMsgDlgType::mtError,
                               MsgDlgButtons({TMsgDlgBtn::mbOK}), TranslateFilledText(setup_.StartProblem));
    return;
  }

  // The test pages that a killed run left behind.
  RemoveAbandonedRunFolders(kTestPageFolderPrefix);
  ActionShowUIDialog->setChecked(true);
  FFontEmbedding = true;

  BindPrinter();

  if (setup_.OwnBusName) {
    // A second start's call is answered at once: what it brings forward (a balloon, maybe a box that
    // waits for a person) comes after, from the event loop.
    service_ = std::make_unique<TMonitorService>(
        [this](int32_t uID, const std::string& file) { WMIgnorePrintJob(uID, file); },
        [this] { QTimer::singleShot(0, this, [this] { BringForward(); }); });
    service_->Start();
  }
  try {
    if (!setup_.ProgramFile.empty()) RegisterAutostart(kMonitorTitle, setup_.ProgramFile);
  } catch (...) {
  }
  if (setup_.TrayAvailable)
    QTimer::singleShot(std::max(setup_.NoTrayGraceMs, 0), this, [this] {
      if (!setup_.TrayAvailable()) SayNoTray();
    });
}

void TFormMain::SayNoTray() {
  const std::string title = Tr("Vendrel"), text = Tr(kMonitorNoTray);
  std::cerr << "vendrelwatch: " << text << std::endl;
  // A notification service may still be there (a bare window manager with a notification daemon); where
  // none takes it, a message box says it: standard error is seen by nobody who started the monitor from
  // a menu.
  QPointer<TFormMain> form(this);
  setup_.Balloons->ShowBalloon(title, text, 10000, TBalloonIcon::Information, [form, title, text] {
    if (form) form->ShowUndeliveredBalloon(title, text, 10000, TBalloonIcon::Information);
  });
}

void TFormMain::FormDestroy() {
  try {
    service_.reset();
    FMonitor.reset();
  } catch (...) {
  }
}

void TFormMain::BindPrinter() {
  FMonitor.reset();
  FMonitor = std::make_unique<TBriscoMonitor>(setup_.Server ? setup_.Server() : nullptr);
  FMonitor->OnStatus = [this](TBriscoMonitor&, const std::string& text) { MonitorStatus(text); };
  FMonitor->OnError = [this](TBriscoMonitor&, const std::string& text) { MonitorError(text); };
  for (auto& onInit : FMonitor->OnInitPrintJob)
    onInit = [this](TBriscoMonitor&, int32_t uID, const std::shared_ptr<IServerObject>& info) {
      return InitPrintJob(uID, info);
    };
  FMonitor->OnPrintJobFinished = [](TBriscoMonitor&, int32_t, int32_t, const std::string&) { return true; };
  FMonitor->SetActive(true);
  // The server tried, bound or not: one that answers without a version to bind is not tried again.
  if (!setup_.Server) boundServer_ = PrinterServerOwner();
  ApplyPrinterSettings();
}

void TFormMain::EnsurePrinter() {
  // The test page goes to the printer on D-Bus, whichever server the client was given.
  try {
    EnsurePrinterServer();
  } catch (const EPrinterServerError& e) {
    throw Exception(FormatMessageText(kPrinterStartFailedText, {e.what()}));
  }
  // A client bound to a server that has ended would reach nothing, and the new server's jobs would go
  // without the monitor's settings.
  if (!setup_.Server && FMonitor && PrinterServerOwner() != boundServer_) BindPrinter();
}

std::shared_ptr<IServerObject> TFormMain::PrinterSetting() const {
  if (!FMonitor || !FMonitor->Active()) return nullptr;
  const auto printer = FMonitor->Printer(FMonitor->InstalledPrinterDriver());
  return printer ? printer->GetObject(vendrel::printer_index::PrinterSetting) : nullptr;
}

void TFormMain::ApplyPrinterSettings() {
  using namespace monitor_setting;
  try {
    const auto setting = PrinterSetting();
    if (!setting) return;
    setting->Invoke(vendrel::setting_index::BeginEdit, {});
    setting->Put(Option110, kComTrue);
    setting->Put(AskOutputLocation, kComTrue);
    setting->Put(Option114, kComTrue);
    if (FFontEmbedding) {
      // The embedding saved in the printer's settings dialog (subset unless changed there).
      TBriscoPrinterConfiguration saved;
      LoadPrinterSettings(PrinterConfigFile(), saved);
      setting->Put(vendrel::setting_index::FontEmbedding, static_cast<int32_t>(saved.Font.FontEmbedding));
      setting->Put(Option138, 0);
    }
    setting->Invoke(vendrel::setting_index::Store, {});
  } catch (...) {
    // the start goes on without them
  }
}

bool TFormMain::InitPrintJob(int32_t, const std::shared_ptr<IServerObject>& jobInfo) {
  using namespace monitor_setting;
  jobInfo->GetObject(vendrel::jobinfo_index::PDFSetting)->Put(Option110, kComTrue);
  jobInfo->GetObject(vendrel::jobinfo_index::PDFSetting)->Put(AskOutputLocation, ComBool(GetShowUIDialog()));
  jobInfo->GetObject(vendrel::jobinfo_index::PDFSetting)->Put(Option114, kComTrue);
  return true;
}

bool TFormMain::GetShowUIDialog() const {
  return ActionShowUIDialog->isChecked();
}

bool TFormMain::ServiceStarted() const {
  return service_ && service_->Started();
}

void TFormMain::WMIgnorePrintJob(int32_t uID, const std::string& outputFile) {
  if (FMonitor) FMonitor->IgnorePrintJob(uID, outputFile);
}

// Errors come from code that fills German messages: they are translated as they are shown.
void TFormMain::BringForward() {
  const bool noTray = setup_.TrayAvailable && !setup_.TrayAvailable();
  Balloon(noTray ? kMonitorRunningNoTray : kMonitorRunningText, 5000, TBalloonIcon::Information);
}

void TFormMain::Balloon(const std::string& text, int timeoutMs, TBalloonIcon icon) {
  TrayIcon->setVisible(true);
  const std::string title = Tr("Vendrel"), shown = TranslateFilledText(text);
  QPointer<TFormMain> form(this);
  setup_.Balloons->ShowBalloon(title, shown, timeoutMs, icon, [form, title, shown, timeoutMs, icon] {
    if (form) form->ShowUndeliveredBalloon(title, shown, timeoutMs, icon);
  });
}

void TFormMain::ShowUndeliveredBalloon(const std::string& title, const std::string& text, int timeoutMs,
                                       TBalloonIcon icon) {
  // Without a notification service the tray shows the balloon itself; without a tray it has to be seen
  // all the same, in a message box: an error, that the monitor runs already, that nothing of it can be
  // seen. A text whose box is open already is not shown again.
  if (QSystemTrayIcon::isSystemTrayAvailable() && TrayIcon->isVisible()) {
    TrayIcon->showMessage(
        Q(title), Q(text),
        icon == TBalloonIcon::Error ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information, timeoutMs);
    return;
  }
  if (!boxesOpen_.insert(text).second) return;
  const QPointer<TFormMain> form(this);
  setup_.Prompts->MessageDlg(text,
                             icon == TBalloonIcon::Error ? TMsgDlgType::mtError : TMsgDlgType::mtInformation,
                             MsgDlgButtons({TMsgDlgBtn::mbOK}), "");
  if (form) boxesOpen_.erase(text);
}

void TFormMain::ApplicationException(const std::string& message) {
  Balloon(message, 5000, TBalloonIcon::Error);
}

void TFormMain::MonitorStatus(const std::string&) {
  // Like current desktops' notification areas, status texts only bring up the icon: a pop-up for every
  // page printed would bury the user.
  TrayIcon->setVisible(true);
}

void TFormMain::MonitorError(const std::string& text) {
  Balloon(text, 3000, TBalloonIcon::Error);
}

void TFormMain::Guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    ApplicationException(e.what());
  } catch (...) {
    ApplicationException("?");
  }
}

void TFormMain::SetLanguage(int32_t languageId) {
  const TLanguageSwitch language =
      SwitchLanguage(languageId, setup_.ProgramFolder, "Vendrelwatch", "Vendrel");
  if (!language.Known) return;
  FLanguageID = languageId;
  const int index = SystemLanguageList().IndexOfName(language.Code);
  FLanguage = index >= 0 ? SystemLanguageList().ValueFromIndex(index) : std::string();
  const Qt::LayoutDirection direction = language.Code == "ar" ? Qt::RightToLeft : Qt::LeftToRight;
  QApplication::setLayoutDirection(direction);
  setLayoutDirection(direction);
  PopupMenuTray->setLayoutDirection(direction);
  SwitchQtCatalogue(language.Code);
  TranslateComponent(this);
  setWindowTitle(kMonitorCaption);
  helpFile_ = language.HelpFile;
}

void TFormMain::CloseMainWindow() {
  close();
  if (setup_.OnClose)
    setup_.OnClose();
  else
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// ---------------------------------------------------------------------------------------------------
// Menu actions

void TFormMain::ActionShowPreferencesExecute() {
  EnsurePrinter();
  const auto setting = PrinterSetting();
  if (!setting) return;
  using namespace monitor_setting;
  setting->Invoke(vendrel::setting_index::BeginEdit, {});
  setting->Put(Option110, kComTrue);
  setting->Put(AskOutputLocation, kComTrue);
  setting->Put(Option114, kComTrue);
  // The printer's settings dialog is ours: it edits the printer's configuration file, which the
  // server reads for every conversion, and the running printer takes the printer-wide values at once.
  const std::filesystem::path file = PrinterConfigFile();
  TBriscoPrinterConfiguration config;
  std::string problem;
  // A file that cannot be read whole shows the defaults; saving keeps a copy of it.
  LoadPrinterSettings(file, config, &problem);
  if (!problem.empty()) MonitorError(problem);
  TPrinterSettingsDialog dialog(config, *setup_.Prompts, this);
  if (setup_.Prompts->RunDialog(dialog) != mrOk) return;
  if (!SavePrinterSettings(file, config))
    throw Exception(
        FormatMessageText(Tr("Die Einstellungen konnten nicht gespeichert werden: %s"), {file.string()}));
  setting->Invoke(vendrel::setting_index::BeginEdit, {});
  setting->Put(vendrel::setting_index::OutputFolderMode, static_cast<int32_t>(config.General.FolderMode));
  setting->Put(vendrel::setting_index::OutputFolderPath, config.General.OutputFolder);
  setting->Put(vendrel::setting_index::FontEmbedding, static_cast<int32_t>(config.Font.FontEmbedding));
  setting->Invoke(vendrel::setting_index::Store, {});
}

void TFormMain::ActionShowUIDialogExecute() {
  if (GetShowUIDialog() || !FMonitor) return;
  const std::string folder = FMonitor->OutputFolderFriendlyName();
  if (folder.empty()) return;
  setup_.Prompts->MessageDlg(
      Tr("Speicherort für PDF-Dokumente"), TMsgDlgType::mtInformation, MsgDlgButtons({TMsgDlgBtn::mbOK}),
      FormatMessageText(Tr("PDF-Dokumente werden automatisch gespeichert im Verzeichnis: \"%s\""), {folder}));
}

void TFormMain::ActionCloseExecute() {
  const std::string content = Tr("Wenn Sie den Pdf-Druckmonitor jetzt schliessen, können keine PDF-Dokumente "
                                 "mehr erzeugt werden!") +
                              "\r\n" + Tr("Möchten Sie den Pdf-Druckmonitor wirklich beenden?");
  if (setup_.Prompts->MessageDlg(Tr("PDF-Druckmonitor schliesssen"), TMsgDlgType::mtWarning,
                                 MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}), content) == mrYes)
    CloseMainWindow();
}

void TFormMain::ActionMendrakeExecute() {
  if (StartUpdater(*setup_.Prompts, FLanguageID, setup_.ProgramFile)) CloseMainWindow();
}

std::string TFormMain::TestPageProposal() const {
  // In the folder the printer saves into, as its settings say.
  TBriscoPrinterConfiguration config;
  LoadPrinterSettings(PrinterConfigFile(), config);
  std::string folder;
  switch (config.General.FolderMode) {
    case TFolderMode::fmSpecify:
      folder = config.General.OutputFolder;
      // The printer takes a relative folder in the home folder.
      if (!folder.empty() && std::filesystem::path(folder).is_relative()) folder = HomeDir() + "/" + folder;
      break;
    case TFolderMode::fmMyDocs:
      folder = GetSpecialFolder(TSpecialFolder::Documents);
      break;
    case TFolderMode::fmDesktop:
      folder = GetSpecialFolder(TSpecialFolder::Desktop);
      break;
  }
  if (folder.empty()) folder = HomeDir();
  return (std::filesystem::path(folder) / (Tr("Testseite") + ".pdf")).string();
}

void TFormMain::ActionPrintTestPageExecute() {
  // With "Speicherort abfragen" ticked, the location is asked here, before the job: the printer has no
  // window to ask with. Unticked, the printer saves into its folder.
  std::string target;
  if (GetShowUIDialog()) {
    target = TestPageProposal();
    int filterIndex = 1;
    if (!setup_.Prompts->SaveFile(kTestPageSaveTitle, kTestPageFilter, target, filterIndex)) return;
    if (std::filesystem::path(target).extension().empty()) target += ".pdf";
    target = std::filesystem::absolute(target).string();
  }
  // The printer's test page: a short document printed through the printer like any user's job, from a
  // folder of its own that goes when the job is done, when the program ends or a signal ends it, and
  // at the next start when the program was killed.
  TRunFolder& folder = testPageFolders_.emplace_back(RunFolderRoot().Path, kTestPageFolderPrefix);
  const std::filesystem::path made = folder.Path();
  if (made.empty()) {
    const std::string why = folder.Error();
    testPageFolders_.pop_back();
    throw Exception(Tr("Die Testseite kann nicht erstellt werden.") + " " + why);
  }
  const std::string page = (made / (Tr("Testseite") + ".txt")).string();
  try {
    WriteFileAtomically(page, [&](TStream& target) {
      target.WriteString(std::string(kTestPagePrinter) + "\n\n" + Tr("Testseite") + "\n" + kMonitorTitle +
                         " " + GetFileVersionString("") + "\n");
      return true;
    });
  } catch (...) {
    DropTestPageFolder(made);
    throw;
  }
  try {
    EnsurePrinter();
  } catch (...) {
    DropTestPageFolder(made);
    throw;
  }
  GDBusConnection* conn = PrinterBusConnection();
  if (!conn) {
    DropTestPageFolder(made);
    throw Exception(Tr("Der PDF-Drucker ist nicht erreichbar."));
  }
  struct TCall {
    QPointer<TFormMain> Form;
    std::filesystem::path Folder;
  };
  GVariant* parameters = target.empty() ? g_variant_new("(@ay)", BytesVariant(page))
                                        : g_variant_new("(@ay@ay)", BytesVariant(page), BytesVariant(target));
  g_dbus_connection_call(
      conn, vendrel::kBusName, vendrel::kObjectPath, vendrel::kPrinterInterface,
      target.empty() ? "SubmitJob" : "SubmitJobTo", parameters, G_VARIANT_TYPE("(ay)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<TCall> call(static_cast<TCall*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // A window that is gone took its folders along.
        if (call->Form) call->Form->DropTestPageFolder(call->Folder);
        if (reply) {
          g_variant_unref(reply);
          return;
        }
        // The printer's refusal says why in its own words; a printer that went away without an answer
        // (killed, or its bus gone) is said in the monitor's.
        gchar* remote = error ? g_dbus_error_get_remote_error(error) : nullptr;
        const bool printers = remote && std::string_view(remote).starts_with(vendrel::kErrorPrefix);
        g_free(remote);
        if (error) g_dbus_error_strip_remote_error(error);
        const std::string text = printers ? std::string(error->message) : std::string(kTestPageNotAnswered);
        g_clear_error(&error);
        if (call->Form) call->Form->ApplicationException(text);
      },
      new TCall{this, made});
  g_object_unref(conn);
}

void TFormMain::DropTestPageFolder(const std::filesystem::path& folder) {
  testPageFolders_.remove_if([&](const TRunFolder& each) { return each.Path() == folder; });
}

void TFormMain::ActionHomepageExecute() {
  OpenWebPage(kMonitorHomepage, LateOpenErrors());
}

void TFormMain::ActionHelpExecute() {
  OpenHelpPage(HelpTopicTarget(helpFile_, kHelpIndexTopic), LateOpenErrors());
}

void TFormMain::ActionHelpUpdate() {
  std::error_code ec;
  ActionHelp->setVisible(!helpFile_.empty() && std::filesystem::exists(helpFile_, ec));
}

void TFormMain::ActionLanguageExecute() {
  for (QAction* item : ItemLanguage->actions())
    if (item != ItemSwitchLanguage) {
      ItemLanguage->removeAction(item);
      item->deleteLater();
    }
  ItemSwitchLanguage->setChecked((FLanguageID & 0xFF) == kGerman);
  for (const TLanguageMenuItem& entry :
       LanguageMenuItems(setup_.ProgramFolder, FLanguageID, "Vendrelwatch")) {
    if ((entry.Tag & 0xFF) == kGerman) continue;  // the fixed first item
    QAction* item = ItemLanguage->addAction(Q(entry.Caption));
    item->setCheckable(true);
    item->setChecked(entry.Checked);
    item->setData(entry.Tag);
    const int tag = entry.Tag;
    connect(item, &QAction::triggered, this,
            [this, tag] { Guarded([this, tag] { ItemSwitchLanguageClick(tag); }); });
  }
}

void TFormMain::ItemSwitchLanguageClick(int tag) {
  if (tag != FLanguageID) {
    SetLanguage(tag);
    FLanguageID = tag;
  }
}

}  // namespace vendrelwatch
