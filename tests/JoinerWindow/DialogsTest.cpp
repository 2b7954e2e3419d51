// The window's dialogs (output options, preferences, about box, password), the language menu with a
// switch of every open window into English and back, help and the web pages opened by the desktop's
// opener, the updater started with its argument vector, and questions a running worker asks.
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <set>

#include "Joiner/JoinerTestSupport.h"
#include "Libraries/Tesseract/TesseractUtils.h"
#include "Platform/GnuGetText.h"
#include "Platform/Registry.h"
#include "ScreenshotSupport.h"
#include "Shared/Window/WindowTestSupport.h"
#include "apps/joiner/Window/InfoForm.h"
#include "apps/joiner/Window/MainForm.h"
#include "apps/joiner/Window/MergeFrame.h"
#include "apps/joiner/Window/OutputOptionsDialog.h"
#include "apps/joiner/Window/PreferencesForm.h"
#include "apps/joiner/Window/StatusLine.h"
#include "apps/shared/LanguageHelp.h"
#include "apps/shared/Updater.h"
#include "apps/shared/Window/MessageBox.h"
#include "apps/shared/Window/QtPrompts.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Expected texts in these tests are plain string literals, so Qt's text is turned into UTF-8 once
// here. Umlauts compare equal because the literals are UTF-8 too.
std::string S(const QString& text) {
  return text.toStdString();
}

// Gives each test its own settings file, home folder, fake programs and scripted answers under one
// scratch folder. Tests make the window as a local variable, so it is gone before the settings and
// prompts it was handed are destroyed.
class DialogsTest : public ::testing::Test {
 protected:
  // The application must exist before the first widget is made. With a null secret store the tests
  // start without a keyring, which the password warning test relies on; a test that wants one sets
  // its own.
  void SetUp() override {
    TestApplication();
    config_.SetFileName(dir_ / "Tallowin.xml");
    config_.SetSecretStore(nullptr);
  }
  // The bound catalogue belongs to the whole process. Going back to the German source texts here
  // keeps a test that switched to English from changing what the next one reads.
  void TearDown() override { BindTextDomainFile({}, "de"); }
  // The window reads the settings file as it starts: settings a test wants are made by setup.
  std::unique_ptr<TFormMain> MakeWindow(const std::function<void()>& setup = {}) {
    // The order matters: the constructor loads the settings, then the common values replace what
    // it loaded, then setup may replace those, and the program folder comes last. A value set
    // before this line could be lost to the load.
    auto form = std::make_unique<TFormMain>(config_, commandLine_, false, &prompts_);
    config_.MergeOptions.Action = TMergeAction::maNone;
    config_.Language = 1031;
    if (setup) setup();
    // Setting the program folder also puts the configured language into effect. With Language = 12
    // set in setup, the catalogue is already chosen when this returns, so it has to stay after
    // setup.
    form->SetProgramFolder((dir_ / "program").string());
    return form;
  }
  // Answers the next dialog of type T: the check runs on it, then the dialog gives the result.
  template <class T>
  void Answer(std::function<void(T&)> check, int result) {
    // The handler captures its check and result by value because it runs after Answer has
    // returned. It stays in place until another one is set. For a dialog of the wrong type the
    // test fails but the result is still returned, so the code under test goes on.
    prompts_.onDialog = [check, result](IModalDialog& dialog) {
      T* typed = dynamic_cast<T*>(&dialog);
      EXPECT_NE(typed, nullptr);
      if (typed) check(*typed);
      return result;
    };
  }

  // Must stay above home_ and fakes_: members are built in the order of declaration and those two
  // take their paths from it. It is also destroyed after them.
  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
  TFakePrograms fakes_{dir_.Path() / "bin"};
  TTallowinConfiguration config_;
  TTallowinCommandLine commandLine_{{"Tallowin"}};
  TScriptedPrompts prompts_;
};

// Passwords set while no keyring answers are said to hold only until the program ends, when they are
// set; a dialog closed with the same passwords, or a keyring that keeps them, says nothing.
TEST_F(DialogsTest, PasswordsWithoutAKeyringAreSaidToGoWithTheProgram) {
  auto form = MakeWindow();
  // Runs the whole way a user takes: the menu action opens the dialog, the handler types the
  // password, and mrOk makes the window take it over.
  const auto setPassword = [this, &form](const char* password) {
    Answer<TDialogOutputOptions>(
        [password](TDialogOutputOptions& dialog) {
          dialog.FrameOutputOptions1->EditUserPassword->setText(password);
        },
        mrOk);
    form->ActionMergeOutputOptions->trigger();
  };
  setPassword("geheim");
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].Instruction, kPasswordsNotKept);
  EXPECT_EQ(prompts_.messages[0].Type, TMsgDlgType::mtWarning);
  // The messages add up over the test, so a count that stays at 1 means that nothing new was said
  // for the unchanged password.
  setPassword("geheim");
  EXPECT_EQ(prompts_.messages.size(), 1u);
  config_.SetSecretStore(std::make_shared<TMemorySecretStore>());
  // Must differ from the password before. With the same text the missing message would prove
  // nothing about the keyring, since an unchanged password is silent anyway.
  setPassword("anders");
  EXPECT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(config_.MergeOptions.OutputOptions.Userpassword, "anders");
}

TEST_F(DialogsTest, OutputOptionsRoundTripOfTheActiveTab) {
  // A reference into the settings, so that after each dialog it shows what was really stored, not
  // a copy from before.
  TPdfOutputOptions& merge = config_.MergeOptions.OutputOptions;
  auto form = MakeWindow([&merge] {
    merge.Title = "Bericht";
    // The settings keep the lines of keywords apart with CR LF, the text box with LF alone. The
    // test checks both directions: "eins\r\nzwei" is shown as "eins\nzwei", and "a\nb\nc" is
    // stored as "a\r\nb\r\nc".
    merge.Keywords = "eins\r\nzwei";
    merge.OwnerPassword = "geheim";
    // Printing has a box in the dialog, modifying and filling forms have none. With print unticked
    // and copy ticked, the result is copying alone, which shows that the set is built anew from
    // the boxes and not merged into the old one.
    merge.Permissions = {uaPrintDocument, uaModifyDocument, uaFillFormFields};
  });
  // Triggering a disabled action does nothing. Checked first, so that a disabled action is
  // reported as such and not as a dialog that never came.
  ASSERT_TRUE(form->ActionMergeOutputOptions->isEnabled());
  Answer<TDialogOutputOptions>(
      [](TDialogOutputOptions& dialog) {
        TFrameOutputOptions& frame = *dialog.FrameOutputOptions1;
        EXPECT_EQ(S(frame.EditTitle->text()), "Bericht");
        EXPECT_EQ(S(frame.MemoKeywords->toPlainText()), "eins\nzwei");
        EXPECT_EQ(S(frame.EditOwnerPassword->text()), "geheim");
        for (QLineEdit* password : {frame.EditOwnerPassword, frame.EditUserPassword})
          EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(frame.CheckBoxAllowPrint->isChecked());
        EXPECT_FALSE(frame.CheckBoxAllowCopy->isChecked());
        frame.CheckBoxAllowCopy->setChecked(true);
        frame.CheckBoxAllowPrint->setChecked(false);
        // An umlaut and an ampersand in one text: it has to come back unchanged, with the
        // ampersand not taken for a shortcut mark.
        frame.EditAuthor->setText("Ärger & Co");
        frame.MemoKeywords->setPlainText("a\nb\nc");
      },
      mrOk);
  form->ActionMergeOutputOptions->trigger();
  // The expectations inside the handler count only if the handler ran. One dialog shown proves
  // that it did.
  EXPECT_EQ(prompts_.dialogs, 1);
  // Copy only: printing and every privilege the dialog does not show are dropped.
  EXPECT_EQ(merge.Permissions, TPdfUserAccessPrivileges({uaCopyContent}));
  EXPECT_EQ(merge.Author, "Ärger & Co");
  EXPECT_EQ(merge.Keywords, "a\r\nb\r\nc");
  EXPECT_EQ(merge.Title, "Bericht");

  // Cancel keeps everything.
  Answer<TDialogOutputOptions>(
      [](TDialogOutputOptions& dialog) { dialog.FrameOutputOptions1->EditTitle->clear(); }, mrCancel);
  // The title was cleared in the dialog before the cancel, so the old title can only survive if
  // nothing is written back without OK.
  form->ActionMergeOutputOptions->trigger();
  EXPECT_EQ(merge.Title, "Bericht");

  // On the split tab the split's options are edited.
  form->TabControlMode().setCurrentIndex(1);
  Answer<TDialogOutputOptions>(
      [](TDialogOutputOptions& dialog) {
        // The merge title is "Bericht" at this point. An empty box therefore shows that the same
        // action now edits the other set of options.
        EXPECT_TRUE(dialog.FrameOutputOptions1->EditTitle->text().isEmpty());
        dialog.FrameOutputOptions1->EditTitle->setText("Teile");
        dialog.FrameOutputOptions1->CheckBoxAllowPrint->setChecked(true);
        dialog.FrameOutputOptions1->CheckBoxAllowCopy->setChecked(false);
      },
      mrOk);
  form->ActionMergeOutputOptions->trigger();
  EXPECT_EQ(config_.SplitOptions.OutputOptions.Title, "Teile");
  EXPECT_EQ(config_.SplitOptions.OutputOptions.Permissions, TPdfUserAccessPrivileges({uaPrintDocument}));
  EXPECT_EQ(merge.Title, "Bericht");
}

TEST_F(DialogsTest, PreferencesShowAndStoreTheSettings) {
  auto form = MakeWindow([this] {
    config_.SavePasswords = false;
    config_.MergeOptions.ErrorMode = TMergeErrorMode::emRaise;
    config_.MergeOptions.OutputOptions.SaveLevel = TPdfVersionLevel::vlForcePDF16;
    config_.SplitOptions.Action = TSplitAction::saOpenDocuments;
    config_.SplitOptions.OutputOptions.Linearize = true;
    config_.MergeOptions.Action = TMergeAction::maEMail;
  });
  // A fixed list of two languages makes the choices below independent of the OCR data installed on
  // the machine.
  form->OcrLanguages = [] { return std::vector<TOcrLanguageItem>{{"Deutsch", 1031}, {"Englisch", 1033}}; };
  Answer<TFormPreferences>(
      [](TFormPreferences& prefs) {
        // These checks run before anything is changed and compare the boxes with the values from
        // setup. The changes follow further down, in the same handler.
        EXPECT_EQ(prefs.TabControlPreferences->currentIndex(), 0);
        EXPECT_FALSE(prefs.CheckBoxSavePasswords->isChecked());
        // Without the printer's processor only the built-in engine is offered.
        ASSERT_EQ(prefs.ComboBoxMergeEngine->count(), 1);
        EXPECT_EQ(S(prefs.ComboBoxMergeEngine->currentText()), "Eingebaute Merge-Engine");
        EXPECT_EQ(S(prefs.ComboBoxMergeAction->currentText()), "PDF-Dokument per EMail versenden");
        EXPECT_EQ(S(prefs.ComboBoxMergePDFVersionLevel->currentText()), "PDF Version 1.6");
        EXPECT_FALSE(prefs.CheckBoxIgnoreMergeErrors->isChecked());
        // The split actions list opening the folder before the documents.
        EXPECT_EQ(S(prefs.ComboBoxSplitAction->itemText(1)), "Ausgabeverzeichnis öffnen");
        EXPECT_EQ(S(prefs.ComboBoxSplitAction->currentText()), "PDF-Dokumente öffnen");
        EXPECT_TRUE(prefs.CheckBoxSplitLinearize->isChecked());
        // OCR off: its language list is disabled and has no choice; ticking it picks the first.
        EXPECT_FALSE(prefs.ComboBoxOCRLanguages->isEnabled());
        EXPECT_FALSE(prefs.EditLanguageServer->isEnabled());
        EXPECT_EQ(prefs.ComboBoxOCRLanguages->currentIndex(), -1);
        // click() acts as a user's click and emits clicked, which setChecked() would not. Enabling
        // the list and choosing its first entry have to follow from it.
        prefs.CheckBoxImageOCR->click();
        EXPECT_TRUE(prefs.ComboBoxOCRLanguages->isEnabled());
        EXPECT_TRUE(prefs.EditLanguageServer->isEnabled());
        EXPECT_EQ(S(prefs.EditLanguageServer->text()), "");
        // The blanks around the address are on purpose: the stored value is expected without them.
        prefs.EditLanguageServer->setText(" http://127.0.0.1:8080/tessdata ");
        EXPECT_EQ(prefs.ComboBoxOCRLanguages->currentIndex(), 0);
        // The second entry of the list given above is {"Englisch", 1033}, so 1033 is what must be
        // stored, not the index 1.
        prefs.ComboBoxOCRLanguages->setCurrentIndex(1);
        prefs.CheckBoxSavePasswords->setChecked(true);
        prefs.ComboBoxSplitAction->setCurrentIndex(0);
        prefs.ComboBoxSplitPDFVersionLevel->setCurrentIndex(4);
        // One box for both kinds of run: the merge mode was emRaise, and afterwards the merge and
        // the split options are both expected to hold emIgnore.
        prefs.CheckBoxIgnoreMergeErrors->setChecked(true);
        prefs.CheckBoxMergePDFA->setChecked(true);
        // The scripted prompts only hand back a result and do not run the dialog's own OK handler.
        // The click does that, and mrOk then tells the window how the dialog ended.
        prefs.ButtonOK->click();
      },
      mrOk);
  form->ActionPreferences->trigger();
  ASSERT_EQ(prompts_.dialogs, 1);
  // OK saves the settings file at once.
  TTallowinConfiguration saved;
  // A second settings object reads the same file. It knows nothing of the values in memory, so
  // whatever it holds was written to disk by OK.
  saved.SetFileName(dir_ / "Tallowin.xml");
  saved.SetSecretStore(nullptr);
  saved.Load();
  for (const TTallowinConfiguration* settings : {&config_, &saved}) {
    EXPECT_TRUE(settings->SavePasswords);
    EXPECT_TRUE(settings->MergeOptions.ImageOCR);
    EXPECT_EQ(settings->MergeOptions.OcrLanguage, 1033);
    EXPECT_EQ(settings->MergeOptions.LanguageServer, "http://127.0.0.1:8080/tessdata");
    // Nobody touched this setting in the dialog. It came in through setup and has to pass through
    // the list and back unchanged.
    EXPECT_EQ(settings->MergeOptions.Action, TMergeAction::maEMail);
    EXPECT_EQ(settings->MergeOptions.ErrorMode, TMergeErrorMode::emIgnore);
    EXPECT_TRUE(settings->MergeOptions.OutputOptions.SaveAsPDFA);
    EXPECT_EQ(settings->SplitOptions.Action, TSplitAction::saNone);
    EXPECT_EQ(settings->SplitOptions.OutputOptions.SaveLevel, TPdfVersionLevel::vlForcePDF17);
    EXPECT_EQ(settings->SplitOptions.ErrorMode, TMergeErrorMode::emIgnore);
  }
}

TEST_F(DialogsTest, PreferencesKeepAStoredValueNoListOffers) {
  // The processor's engine was stored, but the processor is gone: nothing is selected, and OK keeps it.
  config_.MergeOptions.Engine = TMergeEngine::meBrisco;
  // The second argument says whether the processor's engine is offered: with false the stored
  // engine has no entry and the index is -1, with true there are two entries and it is the second.
  TFormPreferences prefs(config_, false, {}, nullptr);
  EXPECT_EQ(prefs.ComboBoxMergeEngine->currentIndex(), -1);
  // No entry is selected, so there is no value to take from the list. OK must leave the stored
  // engine alone then, not write the first entry or an invalid one.
  prefs.ButtonOKClick();
  EXPECT_EQ(config_.MergeOptions.Engine, TMergeEngine::meBrisco);
  TFormPreferences offered(config_, true, {}, nullptr);
  ASSERT_EQ(offered.ComboBoxMergeEngine->count(), 2);
  EXPECT_EQ(offered.ComboBoxMergeEngine->currentIndex(), 1);
  // Choosing the built-in engine shows the page-range column again.
  auto form = MakeWindow([this] { config_.MergeOptions.Engine = TMergeEngine::meBrisco; });
  // Hidden by hand first, so that the last check can only pass if accepting the dialog brought the
  // column back.
  form->FrameMerge().MergeTreeView().SetShowPageRange(false);
  Answer<TFormPreferences>(
      [](TFormPreferences& dialog) {
        dialog.ComboBoxMergeEngine->setCurrentIndex(0);
        dialog.ButtonOK->click();
      },
      mrOk);
  form->ActionPreferences->trigger();
  EXPECT_EQ(config_.MergeOptions.Engine, TMergeEngine::meNative);
  EXPECT_FALSE(form->FrameMerge().MergeTreeView().isColumnHidden(mcPageRange));
}

// The messages of a run are listed under headings that count them, in the singular for one and the
// plural for several, in German and in English.
TEST_F(DialogsTest, RunMessagesHeadingsCountTheirTexts) {
  // One run's messages and the lines expected for them, headings included, in the order in which
  // the dialog lists them.
  struct TCase {
    bool english;
    std::vector<std::string> errors, warnings, lines;
  };
  // The counts are crossed so that each language shows a singular and a plural heading: one error
  // with two warnings, then two errors with one warning. The last case has no errors and expects
  // no heading for them, not "0 errors".
  const std::vector<TCase> cases{
      {false, {"e1"}, {"w1", "w2"}, {"1 Fehler", "e1", "2 Warnungen", "w1", "w2"}},
      {false, {"e1", "e2"}, {"w1"}, {"2 Fehler", "e1", "e2", "1 Warnung", "w1"}},
      {true, {"e1", "e2"}, {"w1"}, {"2 errors", "e1", "e2", "1 warning", "w1"}},
      {true, {"e1"}, {"w1", "w2"}, {"1 error", "e1", "2 warnings", "w1", "w2"}},
      {true, {}, {"w1"}, {"1 warning", "w1"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.lines));
    if (test.english)
      ASSERT_TRUE(BindTextDomainFile(KV_ENGLISH_CATALOGUE, "en"));
    else
      BindTextDomainFile({}, "de");
    // Made only after the catalogue is bound, so that its headings come out in the language of the
    // case.
    TRunMessagesDialog dialog(test.errors, test.warnings, nullptr);
    std::vector<std::string> lines;
    // Empty lines that set the groups apart are skipped. The test fixes the texts and their order,
    // not the spacing.
    for (const QString& line : dialog.TextMessages->toPlainText().split('\n', Qt::SkipEmptyParts))
      lines.push_back(S(line));
    EXPECT_EQ(lines, test.lines);
  }
}

TEST_F(DialogsTest, AboutBoxShowsVersionsAndClosesOnClicks) {
  auto form = MakeWindow();
  // Counts how often the box asks for the printer's version. It is expected once in all, and only
  // when the box becomes active: until then the label shows "--".
  int asked = 0;
  form->PrinterVersion = [&asked] {
    ++asked;
    return std::string("6.3.2.1");
  };
  Answer<TFormInfo>(
      [](TFormInfo& info) {
        EXPECT_EQ(info.size(), QSize(434, 290));
        EXPECT_EQ(info.LabelProgramVersion->pos(), QPoint(248, 231));
        EXPECT_EQ(S(info.LabelPrinterVersion->text()), "Vendrel-Version: --");
        EXPECT_EQ(S(info.LabelProgramVersion->text()).rfind("Programm-Version: ", 0), 0u);
        // The scripted dialog is never shown, so no window activation arrives by itself. The call
        // stands in for it and fetches the version.
        info.FormActivate();
        EXPECT_EQ(S(info.LabelPrinterVersion->text()), "Vendrel-Version: 6.3.2.1");
      },
      mrOk);
  form->ActionHelpAbout->trigger();
  EXPECT_EQ(asked, 1);

  // Shown for real: a click on the picture is OK; Escape, Enter and a click outside close it.
  const auto run = [](const std::function<void(TFormInfo&)>& act) {
    TFormInfo info(nullptr, nullptr);
    // Queued before Execute, so it fires inside the box's own event loop, when the box is already
    // open. The box is the context of both timers: once it is destroyed neither can fire on it any
    // more.
    QTimer::singleShot(0, &info, [&info, act] {
      act(info);
      QTimer::singleShot(kHangGuardMs, &info, [&info] { info.done(99); });  // a box left open fails below
    });
    return info.Execute();
  };
  EXPECT_EQ(run([](TFormInfo& info) { QTest::mouseClick(info.ImageInfo, Qt::LeftButton); }), int(mrOk));
  EXPECT_EQ(run([](TFormInfo& info) { QTest::keyClick(&info, Qt::Key_Escape); }), int(mrCancel));
  // Enter gives cancel just like Escape. Of the ways tried here only the click on the picture
  // gives mrOk.
  EXPECT_EQ(run([](TFormInfo& info) { QTest::keyClick(&info, Qt::Key_Return); }), int(mrCancel));
  EXPECT_EQ(run([](TFormInfo& info) {
              // The point (-20, -20) is in the box's own coordinates, above and to the left of its
              // corner. The event is sent straight to the box because no real pointer takes part.
              QMouseEvent press(QEvent::MouseButtonPress, QPointF(-20, -20), QPointF(-20, -20),
                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
              QApplication::sendEvent(&info, &press);
            }),
            int(mrCancel));
}

TEST_F(DialogsTest, PasswordDialogHidesWhatIsTyped) {
  TQtPrompts prompts(nullptr);
  bool checked = false;
  // Password blocks in a modal loop until the dialog is closed. The timer is therefore set
  // beforehand and finds the dialog as the active modal widget.
  QTimer::singleShot(0, [&checked] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
    EXPECT_EQ(S(dialog->windowTitle()), "Kennwort");
    // Only the file's name is asked for, without the folder /tmp/x, and a blank in the name is
    // kept.
    EXPECT_EQ(S(dialog->labelText()), "Geben Sie das Kennwort für \"a b.pdf\" ein:");
    dialog->setTextValue("s3cret");
    // Set after the expectations: a timer that never fired, or a lambda left early by ASSERT_NE,
    // leaves it false and the test fails.
    checked = true;
    dialog->accept();
  });
  std::string password;
  EXPECT_TRUE(prompts.Password("/tmp/x/a b.pdf", password, false));
  EXPECT_TRUE(checked);
  EXPECT_EQ(password, "s3cret");
}

// However long the document's name, the question stays within the screen: the name gives up its
// middle, the whole name is the tooltip, and Cancel can be reached.
TEST_F(DialogsTest, PasswordQuestionFitsTheScreenWhateverTheName) {
  TQtPrompts prompts(nullptr);
  // 217 letters and the ending make 221 characters, far more than one line of the dialog should
  // show.
  const std::string name = std::string(217, 'x') + ".pdf";
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  bool checked = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->adjustSize();
    EXPECT_LE(dialog->frameGeometry().width(), screen.width()) << S(dialog->labelText());
    // Equal letters on both sides of the ellipsis show that the name was cut in the middle. The
    // next check wants the ending kept, and with true as the last argument the text asks for the
    // password again ("erneut").
    EXPECT_TRUE(S(dialog->labelText()).find("xxx…xxx") != std::string::npos) << S(dialog->labelText());
    EXPECT_TRUE(S(dialog->labelText()).ends_with("x.pdf\" erneut ein:")) << S(dialog->labelText());
    EXPECT_EQ(S(dialog->toolTip()), "/tmp/" + name);
    // The right edge of each button is mapped into the dialog's coordinates. None may lie further
    // right than the screen is wide, or it could not be clicked.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
      EXPECT_LE(button->mapTo(dialog, button->rect().bottomRight()).x(), screen.width()) << S(button->text());
    checked = true;
    dialog->reject();
  });
  std::string password;
  EXPECT_FALSE(prompts.Password("/tmp/" + name, password, true));
  EXPECT_TRUE(checked);
}

// The engine asks for the password of an encrypted input on its thread; the answer opens the file.
TEST_F(DialogsTest, PasswordAnswersTheEnginesRequest) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdfinfo");
  const fs::path locked = dir_ / "locked.pdf";
  // qpdf takes the user password first and the owner password second, so "offen" opens the file.
  // This is the answer scripted below.
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "offen", "herr", "256", "--",
                        (ExamplesDir() / "first.pdf").string(), locked.string()}),
            0);
  auto form = MakeWindow([this] { config_.SavePasswords = false; });
  form->FrameMerge().MergeTreeView().List().AddFile(locked.string());
  form->FrameMerge().MergeTreeView().List().AddFile((ExamplesDir() / "second.pdf").string());
  prompts_.passwordAnswers = {"offen"};
  const fs::path output = dir_ / "out.pdf";
  prompts_.saveAnswers.push_back(output.string());
  // No event loop has run since the files were added, so the actions are brought up to date by
  // hand. A merge action still disabled would ignore the trigger.
  form->UpdateActions();
  form->ActionMerge->trigger();
  // The engine asks from its own thread and the answer is given on this one. The wait has to keep
  // the main thread's events going, or the merge could not get past the question.
  ASSERT_TRUE(WaitFor([&] { return !form->Runner().Running(); }, 120000));
  // The probes of the listed files have to be finished too, so that the number of password
  // requests checked next is final.
  form->FrameMerge().MergeTreeView().List().WaitForProbes();
  ASSERT_EQ(prompts_.passwordRequests.size(), 1u);
  EXPECT_EQ(prompts_.passwordRequests[0], locked.string());
  std::string info, first, second;
  RunProgram({"pdfinfo", output.string()}, &info);
  RunProgram({"pdfinfo", (ExamplesDir() / "first.pdf").string()}, &first);
  RunProgram({"pdfinfo", (ExamplesDir() / "second.pdf").string()}, &second);
  // Reads the number after "Pages:"; the 6 is the length of that word, and stoi skips the blanks
  // behind it. Without the word it gives -1, and if all three outputs lacked it the sum would be
  // -2, so the test could not pass by accident.
  const auto pages = [](const std::string& text) {
    const size_t at = text.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 6));
  };
  EXPECT_EQ(pages(info), pages(first) + pages(second));
  EXPECT_TRUE(prompts_.messages.empty());
}

// Adds a program folder with an English catalogue to the common fixture. German needs no file, as
// its texts are the source texts.
class LanguageTest : public DialogsTest {
 protected:
  // The base has to come first, because it creates the application and sets the settings file. The
  // catalogue must lie in place before MakeWindow points the window at the folder.
  void SetUp() override {
    DialogsTest::SetUp();
    fs::create_directories(dir_ / "program/Language");
    fs::copy_file(KV_ENGLISH_CATALOGUE, dir_ / "program/Language/Tallowin.en");
  }
};

TEST_F(LanguageTest, MenuListsTheCatalogues) {
  // The content is still English. The menu goes by the ending of the file's name, so this copy is
  // listed as French.
  fs::copy_file(KV_ENGLISH_CATALOGUE, dir_ / "program/Language/Tallowin.fr");
  WriteBytes(dir_ / "program/Language/Tallowin.xx", "unknown code");
  WriteBytes(dir_ / "program/Language/Other.en", "other program");
  auto form = MakeWindow();
  // Called by hand because the menu is not opened here. It fills the menu from the files found in
  // the folder.
  form->MenuItemLanguageClick();
  std::vector<std::string> captions;
  std::vector<int> tags;
  for (QAction* action : form->MenuItemLanguage().actions()) {
    captions.push_back(S(action->text()));
    tags.push_back(action->data().toInt());
    EXPECT_EQ(action->isChecked(), action->data().toInt() == 1031);
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"&Deutsch", "&English", "&Français"}));
  // German leads although it has no file, the others follow from their catalogues. The files with
  // an unknown ending and with another program's name add no entry.
  EXPECT_EQ(tags, (std::vector<int>{1031, 9, 12}));
}

// The program's own list: every language of the table the engine version offers, translated, those
// whose data is installed marked.
TEST_F(LanguageTest, PreferencesOfferTheOcrLanguagesOfTheTable) {
  const fs::path tessdata = dir_ / "system-tessdata";
  fs::create_directories(tessdata);
  // Four letters are no usable OCR data. The mark "(installed)" depends on the file being there,
  // not on what it contains.
  WriteBytes(tessdata / "deu.traineddata", "data");
  SetSystemTessdataFolder(tessdata);
  auto form = MakeWindow();
  form->SetLanguage(9);
  std::vector<std::string> items;
  // Takes text and number of each entry out of the dialog as "text=number", since the dialog can
  // be read only while the handler runs. Cancel leaves the settings as they were.
  Answer<TFormPreferences>(
      [&items](TFormPreferences& prefs) {
        for (int i = 0; i < prefs.ComboBoxOCRLanguages->count(); ++i)
          items.push_back(S(prefs.ComboBoxOCRLanguages->itemText(i)) + "=" +
                          std::to_string(prefs.ComboBoxOCRLanguages->itemData(i).toInt()));
      },
      mrCancel);
  form->ActionPreferences->trigger();
  // The folder is set for the whole process. It is put back before the assertions, because a
  // failing ASSERT_EQ leaves the test at once and would skip anything after it.
  SetSystemTessdataFolder({});
  ASSERT_EQ(items.size(), 43u);
  EXPECT_EQ(items[0], "English=9");
  EXPECT_EQ(items[1], "German (installed)=7");
  EXPECT_EQ(items[2], "French=12");
  EXPECT_EQ(items.back(), "Cherokee=98");
  // The folder holds only deu.traineddata, so exactly one entry may be marked, the German one seen
  // above.
  EXPECT_EQ(
      std::count_if(items.begin(), items.end(),
                    [](const std::string& item) { return item.find("(installed)") != std::string::npos; }),
      1);
}

TEST_F(LanguageTest, SwitchingTranslatesEveryOpenWindowAndBack) {
  auto form = MakeWindow();
  form->show();
  QTabWidget& tabs = form->TabControlMode();
  EXPECT_EQ(S(form->menuBar()->actions().front()->text()), "&Datei");
  // A dialog open beside the window is switched too.
  TDialogOutputOptions open(form.get());
  // A local variable with the window as its parent. It is declared after the window and so
  // destroyed before it, otherwise the window would delete an object that is not on the heap.
  open.show();
  EXPECT_EQ(S(open.windowTitle()), "Ausgabeoptionen");

  form->MenuItemLanguageClick();
  // Entry 0 is German and entry 1 the English catalogue, the only one in the folder here.
  QAction* english = form->MenuItemLanguage().actions().at(1);
  english->trigger();
  EXPECT_EQ(config_.Language, 9);
  EXPECT_EQ(CurrentLanguageCode(), "en");
  EXPECT_EQ(S(form->menuBar()->actions().front()->text()), "&File");
  EXPECT_EQ(S(tabs.tabText(0)), "Merge PDF");
  EXPECT_EQ(S(form->ActionMerge->text()), "&Merge");
  EXPECT_EQ(S(open.windowTitle()), "Output options");
  EXPECT_EQ(S(open.FrameOutputOptions1->CheckBoxAllowCopy->text()), "Allow copying");
  // The pointer is kept over the switch back as well: the same model has to give its headings in
  // the language bound at the time of asking.
  const QAbstractItemModel* model = form->FrameMerge().MergeTreeView().model();
  EXPECT_EQ(S(model->headerData(0, Qt::Horizontal).toString()), "File name");
  std::vector<std::string> buttons;
  for (QPushButton* button : tabs.widget(0)->findChildren<QPushButton*>())
    buttons.push_back(S(button->text()));
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "&Merge"), buttons.end());
  // Texts made while English is bound come out English.
  try {
    // Called directly and not through the action, so that the exception reaches this try block and
    // does not have to pass through Qt's signal code.
    form->ActionSplitExecute();  // no files on the split tab
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "No files selected");
  }
  EXPECT_EQ(S(tabs.tabText(1)), "Split PDF");

  form->MenuItemLanguageClick();
  form->MenuItemLanguage().actions().at(0)->trigger();
  EXPECT_EQ(config_.Language, 1031);
  EXPECT_EQ(S(form->menuBar()->actions().front()->text()), "&Datei");
  EXPECT_EQ(S(tabs.tabText(0)), "PDF zusammenführen");
  EXPECT_EQ(S(open.windowTitle()), "Ausgabeoptionen");
  EXPECT_EQ(S(model->headerData(0, Qt::Horizontal).toString()), "Dateiname");
  open.close();
  form->close();
}

TEST_F(LanguageTest, MissingCatalogueFallsBackToEnglishAndHelpFollowsTheLanguage) {
  fs::create_directories(dir_ / "program/Help/Tallowin/HTML");
  WriteBytes(dir_ / "program/Help/Tallowin/HTML/index.htm", "<html></html>");
  // French: no catalogue and no French help.
  auto form = MakeWindow([this] { config_.Language = 12; });
  // The fixture's folder has only the English catalogue. A language without a file gets that one
  // and not the German source texts.
  EXPECT_EQ(CurrentLanguageCode(), "en");
  EXPECT_EQ(S(form->ActionFileAdd->text()), "&Add");
  // With no help of its own language the folder without an ending is taken. Further down the
  // folder ending in _en wins as soon as it exists and English is set.
  EXPECT_EQ(form->HelpFile(), (dir_ / "program/Help/Tallowin").string());
  form->UpdateActions();
  ASSERT_TRUE(form->ActionHelpContents->isEnabled());
  // A fake opener that notes its arguments. Nothing is opened, and each of the three actions is
  // checked for passing one single argument.
  fakes_.Add("xdg-open");
  form->ActionHelpContents->trigger();
  EXPECT_EQ(fakes_.TakeArgs("xdg-open"),
            std::vector<std::string>{(dir_ / "program/Help/Tallowin/HTML/index.htm").string()});
  form->ActionHelpProductHomepage->trigger();
  EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{kProductHomepage});
  form->ActionHelpOnlineSupport->trigger();
  EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{kOnlineSupport});

  // English help when it exists.
  fs::create_directories(dir_ / "program/Help/Tallowin_en");
  form->SetLanguage(9);
  EXPECT_EQ(form->HelpFile(), (dir_ / "program/Help/Tallowin_en").string());
  // No help at all: the contents cannot be asked for.
  fs::remove_all(dir_ / "program/Help");
  // The state of the action is worked out again only on this call. After the folder is gone it has
  // to turn from enabled to disabled.
  form->UpdateActions();
  EXPECT_FALSE(form->ActionHelpContents->isEnabled());
}

TEST(GnuGetTextTest, DamagedCataloguesAreRefused) {
  std::string bytes;
  TScratchDir dir;
  {
    std::ifstream in(KV_ENGLISH_CATALOGUE, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  TMoCatalogue catalogue;
  // The intact file has to load first. Otherwise the refusals below would prove nothing, and the
  // first of them would have no entries to drop.
  ASSERT_TRUE(catalogue.LoadFromBytes(bytes));
  ASSERT_NE(catalogue.Find("&Datei"), nullptr);
  EXPECT_EQ(*catalogue.Find("&Datei"), "&File");
  EXPECT_EQ(catalogue.Find("Gibt es nicht"), nullptr);
  // Writes a 32-bit number over four bytes, lowest byte first. 0x12345678 at 0 becomes the bytes
  // 78 56 34 12.
  const auto patched = [&bytes](size_t at, uint32_t value) {
    std::string copy = bytes;
    for (int i = 0; i < 4; ++i)
      copy[at + size_t(i)] = char(value >> (8 * i));
    return copy;
  };
  // Each copy breaks one thing in the GNU catalogue header: too short for a header, wrong magic
  // number, far too many strings, the table of originals starting at the end of the file, the
  // table of translations far beyond it, and an unknown revision. The last has a good header but
  // lacks its final three bytes.
  for (const std::string& damaged : {bytes.substr(0, 20), patched(0, 0x12345678), patched(8, 0x7FFFFFFF),
                                     patched(12, uint32_t(bytes.size())), patched(16, 0xFFFFFFF0),
                                     patched(4, 0x00010000), bytes.substr(0, bytes.size() - 3)}) {
    EXPECT_FALSE(catalogue.LoadFromBytes(damaged));
    // The same object is used throughout. A refused file must leave it empty, neither half loaded
    // nor with the entries of the good file from before.
    EXPECT_EQ(catalogue.Count(), 0u);
  }
  EXPECT_FALSE(BindTextDomainFile(dir / "missing", "en"));
  // After a failed bind the text comes back as it was asked for, which is the German source text.
  EXPECT_EQ(TranslateText("&Datei"), "&Datei");
}

TEST_F(DialogsTest, UpdaterStartsWithItsArgumentVector) {
  fs::create_directories(dir_ / "updater");
  TFakePrograms updater(dir_ / "updater");
  updater.Add(kUpdaterExe);
  // Registered before the window is used, since this entry is how the updater is found without a
  // question. The next test covers the search when it is not.
  ASSERT_TRUE(RegisterAppPath((dir_ / "updater" / kUpdaterExe).string()));
  auto form = MakeWindow();
  // Shown so that the check for a hidden window at the end means something: a window never shown
  // would pass it too.
  form->show();
  form->ActionMendrake->trigger();
  EXPECT_EQ(
      updater.TakeArgs(kUpdaterExe),
      (std::vector<std::string>{"/SETLANG", "1031", "/PROGID", kProductId, "/RESTART", ProgramFileName()}));
  EXPECT_FALSE(form->isVisible());  // the window closes for the update
  EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(DialogsTest, UpdaterNotFoundIsSearchedFor) {
  fs::create_directories(dir_ / "updater");
  TFakePrograms updater(dir_ / "updater");
  updater.Add(kUpdaterExe);
  // Registered as a relative name that a program lookup would take for an option: not used.
  TRegistry().WriteString(
      TRegistryRoot::LocalMachine,
      std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + kUpdaterExe, "Path", "-x/");
  auto form = MakeWindow();
  // Declined: nothing starts, the window stays.
  form->show();
  // No answer is scripted yet, so the question counts as declined.
  form->ActionMendrake->trigger();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].Instruction, "Mendrake suchen");
  EXPECT_EQ(prompts_.messages[0].Buttons, MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbCancel}));
  EXPECT_TRUE(form->isVisible());
  // Searched: a folder without it is asked again, then the right one is registered and started.
  prompts_.messageAnswers = {mrYes};
  // The first folder does not contain the updater, so the window has to ask a second time. Both
  // answers used up proves that it did.
  prompts_.folderAnswers = {dir_.Path().string(), (dir_ / "updater").string()};
  form->ActionMendrake->trigger();
  EXPECT_TRUE(prompts_.folderAnswers.empty());
  EXPECT_TRUE(updater.TakeArgs(kUpdaterExe).has_value());
  // The chosen folder was remembered: it is read back from the registration, with a slash at its
  // end.
  EXPECT_EQ(GetAppPathsDir(kUpdaterExe), (dir_ / "updater").string() + "/");
}

// A question from the worker is answered on the main thread; while the window closes, the worker gets
// cancel without a box and the window does not wait for an answer nobody gives.
TEST_F(DialogsTest, WorkerQuestionsAreAnsweredOnTheMainThread) {
  auto engine = std::make_shared<TFakeEngine>();
  auto form = MakeWindow();
  form->Runner().SetEngine(engine);
  // The test and the runner share the engine, so the script can still be changed between the two
  // runs.
  engine->script.question = "Sprachpaket installieren?";
  prompts_.messageAnswers = {mrYes};
  form->Runner().StartMerge({{(ExamplesDir() / "first.pdf").string(), ""}}, (dir_ / "a.pdf").string(), false,
                            false);
  ASSERT_TRUE(WaitFor([&] { return !form->Runner().Running(); }));
  // The worker writes its answer into an atomic number, which the main thread may read without a
  // lock.
  EXPECT_EQ(*engine->script.questionAnswer, int(mrYes));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].Instruction, "Sprachpaket installieren?");
  EXPECT_EQ(prompts_.messages[0].Type, TMsgDlgType::mtConfirmation);

  // The delay lets the window start closing before the worker asks. Without it the question could
  // be answered as in the first run.
  engine->script.questionDelayMs = 300;
  // A fresh value of -1 for the second run. The old one still holds mrYes, and -1 can be told from
  // both a yes and a cancel.
  engine->script.questionAnswer = std::make_shared<std::atomic<int>>(-1);
  form->Runner().StartMerge({{(ExamplesDir() / "first.pdf").string(), ""}}, (dir_ / "b.pdf").string(), false,
                            false);
  // close() returns only after the run has ended, as the next check shows. If the question waited
  // for the main thread here, each side would wait for the other.
  form->close();
  // Closed without a second box: the worker's question was answered with a cancel, not waited on.
  EXPECT_FALSE(form->Runner().Running());
  EXPECT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(*engine->script.questionAnswer, int(mrCancel));
}

}  // namespace

namespace {

// Run by the test below inside Xvfb: every dialog drawn on a real display and grabbed, and the window
// in English.
TEST(DialogScreenshot, Inner) {
  // The folder is set only when the outer test starts this one under Xvfb. In a normal run there
  // is no place for the pictures and the test is skipped.
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  TestApplication();
  // Any other platform plugin would draw without the X server, and the sizes checked outside would
  // not be those of a real display.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TShotWindow shot;
  TFormMain& form = shot.form;
  TTallowinConfiguration& config = shot.config;
  TScriptedPrompts& prompts = shot.prompts;
  const TScratchDir& dir = shot.dir;
  config.Language = 1031;
  fs::create_directories(dir / "program/Language");
  fs::copy_file(KV_ENGLISH_CATALOGUE, dir / "program/Language/Tallowin.en");
  form.SetProgramFolder((dir / "program").string());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  const auto save = [&folder](QWidget& widget, const QString& name) {
    // Gives the widget a moment to lay out and paint after it was exposed, so that the picture is
    // not taken half drawn.
    QTest::qWait(200);
    ASSERT_TRUE(widget.grab().save(QString::fromStdString(folder) + "/" + name + ".png"));
  };
  // Shows the dialog without a modal loop, so the call comes back by itself, after the picture is
  // taken.
  const auto shown = [&save](QDialog& dialog, const QString& name) {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, kHangGuardMs));
    save(dialog, name);
    dialog.close();
  };
  config.MergeOptions.OutputOptions.Title = "Jahresbericht";
  config.MergeOptions.OutputOptions.OwnerPassword = "geheim";
  config.MergeOptions.ImageOCR = true;
  config.MergeOptions.OcrLanguage = 7;  // German: its list item shows whether its data is installed
  QString language;
  // One handler for all dialogs of this test, told apart by their type. It holds language by
  // reference, so the prefix set further down counts for the later call: tab 1 is saved as
  // "preferences1" first and as "english-preferences1" then. Cancel keeps the settings unchanged
  // for the next picture.
  prompts.onDialog = [&](IModalDialog& dialog) {
    if (auto* prefs = dynamic_cast<TFormPreferences*>(&dialog)) {
      for (int tab = 0; tab < prefs->TabControlPreferences->count(); ++tab) {
        prefs->TabControlPreferences->setCurrentIndex(tab);
        shown(*prefs, QString("%1preferences%2").arg(language).arg(tab));
      }
    } else if (auto* options = dynamic_cast<TDialogOutputOptions*>(&dialog)) {
      shown(*options, "outputoptions");
    } else if (auto* info = dynamic_cast<TFormInfo*>(&dialog)) {
      shown(*info, "about");
    }
    return int(mrCancel);
  };
  form.ActionPreferences->trigger();
  form.ActionMergeOutputOptions->trigger();
  form.ActionHelpAbout->trigger();
  // A question without a Cancel button: the button that cancels on Escape is not drawn.
  std::vector<std::pair<QAbstractButton*, int>> results;
  const auto box = CreateTaskMessageBox(&form, "Datei ersetzen?", TMsgDlgType::mtConfirmation,
                                        MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}), "", results);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get(), kHangGuardMs));
  int visible = 0;
  // Counts the buttons really shown. Yes and No were asked for, so 2 means that the one added for
  // Escape is there but hidden.
  for (const QAbstractButton* button : box->findChildren<QAbstractButton*>())
    visible += button->isVisible();
  EXPECT_EQ(visible, 2);
  save(*box, "messagebox");
  box->close();
  // The password question for a document of a very long name.
  TQtPrompts realPrompts(&form);
  // Set before Password is called, because that call blocks until the dialog is closed. The reject
  // at the end of the lambda is what lets the test go on.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = nullptr;
    ASSERT_TRUE(WaitFor([&dialog] { return (dialog = QApplication::activeModalWidget()) != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, kHangGuardMs));
    save(*dialog, "password");
    qobject_cast<QDialog*>(dialog)->reject();
  });
  std::string password;
  realPrompts.Password("/home/anna/" + std::string(217, 'x') + ".pdf", password, false);
  form.SetLanguage(9);
  form.MenuItemLanguageClick();
  form.FrameMerge().MergeTreeView().List().AddFile((ExamplesDir() / "first.pdf").string());
  // The file's row is complete only after its probe, so the picture waits for it.
  form.FrameMerge().MergeTreeView().List().WaitForProbes();
  save(form, "english");
  language = "english-";
  form.ActionPreferences->trigger();
  form.close();
  // This test has no fixture that would put the German texts back, so it does so itself for the
  // tests that follow in the process.
  BindTextDomainFile({}, "de");
}

TEST(DialogScreenshot, EachDialogUnderXvfb) {
  // The inner run has the folder set. Skipping there keeps this test from starting another Xvfb
  // run inside the first.
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_PROGRAMS("xvfb-run");
  TScratchDir dir;
  // Runs the inner test in a process of its own, which leaves its pictures in the scratch folder.
  // If it fails there is nothing worth measuring, so this one stops here.
  ASSERT_EQ(RunShotsUnderXvfb("DialogScreenshot.Inner", dir.Path()), 0);
  // At least the designed sizes (wider where this desktop's font needs it); the about box exactly its
  // picture and a border.
  for (const auto& [name, size] :
       std::vector<std::pair<std::string, QSize>>{{"preferences0", {362, 377}},
                                                  {"preferences1", {362, 377}},
                                                  {"preferences2", {362, 377}},
                                                  {"outputoptions", {364, 422}},
                                                  {"about", {434, 290}},
                                                  {"messagebox", {150, 80}},
                                                  {"password", {200, 80}},
                                                  {"english", {800, 480}},
                                                  {"english-preferences1", {362, 377}}})
    CheckShot(dir / (name + ".png"), size.width(), size.height());
  // The checks above set only lower limits. The about box has a fixed size, so any difference,
  // larger or smaller, is an error.
  EXPECT_EQ(QImage(QString::fromStdString((dir / "about.png").string())).size(), QSize(434, 290));
  // However long the name, the question fits the 1280-pixel screen.
  EXPECT_LE(QImage(QString::fromStdString((dir / "password.png").string())).width(), 1280);
}

}  // namespace
