// The main window: a join and a split started from its buttons write what pdfinfo reads back, closing
// it during a join cancels the join, its split settings go to the settings and back, and under Xvfb
// the real window is drawn and grabbed tab by tab.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/SavePipeline.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Platform/GnuGetText.h"
#include "Platform/Registry.h"
#include "Platform/SystemPlatformLinux.h"
#include "Printer/FakePrinterServer.h"
#include "ScreenshotSupport.h"
#include "Shared/Window/RealPointer.h"
#include "Shared/Window/WindowTestSupport.h"
#include "apps/joiner/Window/MainForm.h"
#include "apps/joiner/Window/MergeFrame.h"
#include "apps/joiner/Window/SplitFrame.h"
#include "apps/shared/Window/MessageBox.h"
#include "printer/Protocol.h"
#include "support/CorpusSupport.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QSystemTrayIcon>

namespace {

namespace fs = std::filesystem;

// The box of a target whose folder takes no file: an error naming the file and the system's cause, OK
// alone.
void ExpectCannotSaveHere(const TScriptedPrompts::TMessage& box, const std::string& target, int error) {
  EXPECT_EQ(box.Instruction, "Das PDF-Dokument kann hier nicht gespeichert werden");
  EXPECT_EQ(box.Type, TMsgDlgType::mtError);
  EXPECT_EQ(box.Buttons, MsgDlgButtons({TMsgDlgBtn::mbOK}));
  EXPECT_EQ(box.Content, "In diesem Ordner kann das PDF-Dokument nicht gespeichert werden.\r\nDatei: \"" +
                             target + "\"\r\nUrsache: " + SystemErrorText(error));
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    config_.SetFileName(dir_ / "Tallowin.xml");
    config_.SetSecretStore(nullptr);
  }
  std::unique_ptr<TFormMain> MakeWindow() {
    auto form = std::make_unique<TFormMain>(config_, commandLine_, false, &prompts_);
    config_.MergeOptions.Action = TMergeAction::maNone;
    config_.SplitOptions.Action = TSplitAction::saNone;
    return form;
  }
  static bool WaitIdle(TFormMain& form) {
    return WaitFor([&form] { return !form.Runner().Running(); }, 120000);
  }
  // Joins the merge tab's list into joined.pdf, or bursts the split tab's into the folder parts; true
  // once the run has ended.
  bool RunTab(TFormMain& form, bool split) {
    form.UpdateActions();
    if (split) {
      form.FrameSplit().rbSplitBurst->setChecked(true);
      form.FrameSplit().rbSaveFolder->setChecked(true);
      fs::create_directories(dir_ / "parts");
      form.FrameSplit().EditOutputDir->setText(QString::fromStdString((dir_ / "parts").string()));
      form.ActionSplit->trigger();
    } else {
      prompts_.saveAnswers.push_back((dir_ / "joined.pdf").string());
      form.ActionMerge->trigger();
    }
    return WaitIdle(form);
  }

  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
  TTallowinConfiguration config_;
  TTallowinCommandLine commandLine_{{"Tallowin"}};
  TScriptedPrompts prompts_;
};

TEST_F(MainWindow, JoinFromTheWindow) {
  auto form = MakeWindow();
  TMergeListModel& list = form->FrameMerge().MergeTreeView().List();
  form->UpdateActions();
  EXPECT_FALSE(form->ActionMerge->isEnabled());  // nothing to join
  for (const char* name : {"first.pdf", "second.pdf", "first.pdf"})
    list.AddFile((ExamplesDir() / name).string());
  list.setData(list.index(2, mcPageRange), "1", Qt::EditRole);
  form->UpdateActions();
  ASSERT_TRUE(form->ActionMerge->isEnabled());
  // Cancelling the save dialog starts nothing.
  form->ActionMerge->trigger();
  EXPECT_FALSE(form->Runner().Running());
  const fs::path output = dir_ / "joined.pdf";
  prompts_.saveAnswers.push_back(output.string());
  form->ActionMerge->trigger();
  EXPECT_EQ(prompts_.saveFilterOffered, 1);
  ASSERT_TRUE(WaitIdle(*form));
  list.WaitForProbes();
  const int expected =
      PdfinfoPageCount(ExamplesDir() / "first.pdf") + PdfinfoPageCount(ExamplesDir() / "second.pdf") + 1;
  EXPECT_EQ(PdfinfoPageCount(output), expected);
  EXPECT_TRUE(prompts_.messages.empty());
}

// A range that lists each page of a document one by one takes every page it lists, however many.
TEST_F(MainWindow, ARangeListingEveryPageJoinsThemAll) {
  KV_REQUIRE_PROGRAMS("pdfinfo");
  WriteBytes(dir_ / "long.pdf", BuildPagesPdf(120));
  auto form = MakeWindow();
  TMergeListModel& list = form->FrameMerge().MergeTreeView().List();
  list.AddFile((dir_ / "long.pdf").string());
  ASSERT_TRUE(WaitFor([&] { return list.Node(0).PageCount == 120; }));
  std::string range;
  for (int page = 1; page <= 120; ++page)
    range += (page > 1 ? "," : "") + std::to_string(page);
  ASSERT_TRUE(list.setData(list.index(0, mcPageRange), QString::fromStdString(range), Qt::EditRole));
  form->UpdateActions();
  const fs::path output = dir_ / "joined.pdf";
  prompts_.saveAnswers.push_back(output.string());
  form->ActionMerge->trigger();
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(PdfinfoPageCount(output), 120);
  EXPECT_TRUE(form->Runner().LastResult().Errors.empty());
  EXPECT_TRUE(form->Runner().LastResult().Warnings.empty());
  list.WaitForProbes();
}

// A join that goes on past two locked documents (errors ignored, no password given): the documents of
// the three inputs are copies in folders of long names. The joined file; skipped without the corpus.
fs::path JoinPastTwoLockedDocuments(TFormMain& form, TTallowinConfiguration& config,
                                    TScriptedPrompts& prompts, const fs::path& dir) {
  config.MergeOptions.ErrorMode = TMergeErrorMode::emIgnore;
  TMergeListModel& list = form.FrameMerge().MergeTreeView().List();
  for (const char* folder : {"Jahresabschluss der Abteilung Nord", "Jahresabschluss der Abteilung Süd"}) {
    fs::create_directories(dir / folder);
    fs::copy_file(CorpusDir() / "pdf" / "encrypted-40-bit-R3.pdf", dir / folder / "Bilanz und Anhang.pdf");
    list.AddFile((dir / folder / "Bilanz und Anhang.pdf").string());
  }
  list.AddFile((ExamplesDir() / "first.pdf").string());
  list.WaitForProbes();
  form.UpdateActions();
  const fs::path output = dir / "joined.pdf";
  prompts.saveAnswers.push_back(output.string());
  form.ActionMerge->trigger();
  WaitFor([&form] { return !form.Runner().Running(); }, 120000);
  form.UpdateActions();
  return output;
}

// Long status texts are shown whole: the status line draws what fits and ends in an ellipsis, its
// tooltip holds the whole text, and the button beside it opens every error of the run, whole.
TEST_F(MainWindow, LongStatusTextsAreShownWhole) {
  KV_REQUIRE_CORPUS();
  auto form = MakeWindow();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kHangGuardMs));
  EXPECT_FALSE(form->ButtonMessages().isVisible());  // no run, no messages
  const fs::path output = JoinPastTwoLockedDocuments(*form, config_, prompts_, dir_.Path());
  ASSERT_FALSE(form->Runner().Running());
  EXPECT_EQ(PdfinfoPageCount(output), PdfinfoPageCount(ExamplesDir() / "first.pdf"));
  const std::vector<std::string>& errors = form->Runner().LastResult().Errors;
  ASSERT_EQ(errors.size(), 2u) << form->LabelStatus().text().toStdString();
  const TStatusLabel& label = form->LabelStatus();
  const QString whole = label.text();
  for (const char* folder : {"Nord", "Süd"}) {
    const std::string error = FormatMessageText(
        "PDF-Dokument \"%s\" ist verschlüsselt und konnte nicht geöffnet werden.",
        {(dir_ / (std::string("Jahresabschluss der Abteilung ") + folder) / "Bilanz und Anhang.pdf")
             .string()});
    EXPECT_NE(std::find(errors.begin(), errors.end(), error), errors.end()) << error;
    // Each part of the line, but for the last, gives up its full stop to the "; " after it.
    EXPECT_TRUE(whole.contains(QString::fromStdString(error.substr(0, error.size() - 1))))
        << whole.toStdString();
  }
  // Too long for the line: cut with an ellipsis, whole in the tooltip.
  const QString shown = label.ShownText();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LT(shown.size(), whole.size());
  EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.contentsRect().width());
  EXPECT_TRUE(label.toolTip().contains(whole.toHtmlEscaped())) << label.toolTip().toStdString();
  // The messages of the run, whole, in a dialog of their own.
  ASSERT_TRUE(form->ButtonMessages().isVisible());
  EXPECT_EQ(form->ButtonMessages().text().toStdString(), "Meldungen (2)");
  std::string listed;
  prompts_.onDialog = [&](IModalDialog& shownDialog) {
    listed = dynamic_cast<TRunMessagesDialog&>(shownDialog).TextMessages->toPlainText().toStdString();
    return int(mrOk);
  };
  QTest::mouseClick(&form->ButtonMessages(), Qt::LeftButton);
  EXPECT_EQ(prompts_.dialogs, 1);
  EXPECT_EQ(listed.rfind("2 Fehler\n", 0), 0u) << listed;
  for (const std::string& error : errors)
    EXPECT_NE(listed.find(error), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Warnung"), std::string::npos);  // none
  // The next run starts with no messages.
  form->FrameMerge().MergeTreeView().List().RemoveRowList({0, 1});
  form->UpdateActions();
  prompts_.saveAnswers.push_back(output.string());
  form->ActionMerge->trigger();
  ASSERT_TRUE(WaitIdle(*form));
  form->UpdateActions();
  EXPECT_FALSE(form->ButtonMessages().isVisible());
  EXPECT_EQ(label.ShownText(), label.text().simplified());  // it fits
  form->close();
}

// A run refused before it starts (a join whose folder takes no file, a split whose passwords cannot be
// kept, a join with passwords saved as PDF/A-1) leaves its refusal as the last run's only message: nothing of
// the run before it stays listed.
TEST_F(MainWindow, ARefusedRunLeavesOnlyItsRefusalAsMessage) {
  auto form = MakeWindow();
  const fs::path gone = dir_ / "gone.pdf";
  fs::copy_file(ExamplesDir() / "first.pdf", gone);
  TMergeListModel& list = form->FrameMerge().MergeTreeView().List();
  list.AddFile(gone.string());
  list.AddFile((ExamplesDir() / "first.pdf").string());
  list.WaitForProbes();
  fs::remove(gone);
  form->UpdateActions();
  prompts_.saveAnswers.push_back((dir_ / "out.pdf").string());
  form->ActionMerge->trigger();
  ASSERT_TRUE(WaitIdle(*form));
  ASSERT_FALSE(form->Runner().LastResult().Errors.empty());
  const auto onlyMessage = [&](const std::string& refusal) {
    form->UpdateActions();
    EXPECT_EQ(form->Runner().LastResult().Errors, std::vector<std::string>{refusal});
    EXPECT_TRUE(form->Runner().LastResult().Warnings.empty());
    EXPECT_EQ(form->ButtonMessages().text().toStdString(), "Meldungen (1)");
  };
  const std::string nowhere = (dir_ / "no-folder" / "out.pdf").string();
  prompts_.saveAnswers.push_back(nowhere);
  form->ActionMerge->trigger();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  onlyMessage(prompts_.messages[0].Content);
  EXPECT_NE(prompts_.messages[0].Content.find(nowhere), std::string::npos);

  config_.SplitOptions.OutputOptions.OwnerPassword = "geheim";
  config_.SplitOptions.OutputOptions.EncryptionMethod = emNoEncryption;
  EXPECT_THROW(form->Runner().StartSplit({{(ExamplesDir() / "first.pdf").string(), ""}}, "", false),
               Exception);
  EXPECT_FALSE(form->Runner().Running());
  onlyMessage(OutputPasswordError(config_.SplitOptions.OutputOptions, false));
  // Passwords for a join saved as PDF/A-1, which allows no encryption: refused before it reads a file.
  config_.MergeOptions.OutputOptions.OwnerPassword = "geheim";
  config_.MergeOptions.OutputOptions.EncryptionMethod = emAES_256;
  prompts_.saveFilterAnswer = 2;
  prompts_.saveAnswers.push_back((dir_ / "archive.pdf").string());
  form->ActionMerge->trigger();
  ASSERT_TRUE(WaitIdle(*form));
  onlyMessage(kSavePdfAEncrypted);
  EXPECT_FALSE(fs::exists(dir_ / "archive.pdf"));
  form->close();
}

// With linearization asked for, the joined file is linearized by the processor on the window's thread.
TEST_F(MainWindow, LinearizedJoinFromTheWindow) {
  KV_REQUIRE_PROGRAMS("qpdf");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  auto form = MakeWindow();
  config_.MergeOptions.OutputOptions.Linearize = true;
  for (const char* name : {"first.pdf", "second.pdf"})
    form->FrameMerge().MergeTreeView().List().AddFile((ExamplesDir() / name).string());
  form->UpdateActions();
  const fs::path output = dir_ / "joined.pdf";
  prompts_.saveAnswers.push_back(output.string());
  form->ActionMerge->trigger();
  ASSERT_TRUE(WaitIdle(*form));
  form->FrameMerge().MergeTreeView().List().WaitForProbes();
  std::string check;
  RunProgram({"qpdf", "--check-linearization", output.string()}, &check);
  EXPECT_EQ(check, output.string() + ": no linearization errors\n")
      << form->LabelStatus().text().toStdString();
  EXPECT_EQ(PdfinfoPageCount(output),
            PdfinfoPageCount(ExamplesDir() / "first.pdf") + PdfinfoPageCount(ExamplesDir() / "second.pdf"));
  EXPECT_TRUE(prompts_.messages.empty());
}

// A target in a folder the user may not write to, existing or new, is refused at once in a box that
// names the system's cause and offers no retry (asking again cannot help); nothing runs. (A read-only
// file system: SaveHereScreenshot below.) The target is chosen as a user other than root (root may write
// into any folder).
TEST_F(MainWindow, TargetInAFolderWeCannotWriteNamesTheCause) {
  auto form = MakeWindow();
  form->FrameMerge().MergeTreeView().List().AddFile((ExamplesDir() / "first.pdf").string());
  form->FrameMerge().MergeTreeView().List().WaitForProbes();
  form->UpdateActions();
  fs::create_directories(dir_ / "locked");
  WriteBytes(dir_ / "locked/out.pdf", "old");
  // Everyone may look into the folder, nobody write to it (the other user no more than its owner).
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  for (const char* name : {"out.pdf", "new.pdf"}) {
    SCOPED_TRACE(name);
    prompts_.messages.clear();
    const std::string target = (dir_ / "locked" / name).string();
    prompts_.saveAnswers.push_back(target);
    {
      const TAsOtherUser user;
      form->ActionMerge->trigger();
    }
    ASSERT_EQ(prompts_.messages.size(), 1u);
    ExpectCannotSaveHere(prompts_.messages[0], target, EACCES);
    EXPECT_FALSE(form->Runner().Running());
  }
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
  EXPECT_EQ(ReadBytes(dir_ / "locked/out.pdf").size(), 3u);
  EXPECT_FALSE(fs::exists(dir_ / "locked/new.pdf"));
}

// A split folder whose name is not UTF-8 goes through the window as its bytes (it shows with a
// replacement character); a text typed in its place is taken as typed.
TEST_F(MainWindow, ASplitFolderNotNamedInUtf8KeepsItsBytes) {
  const std::string folder = (dir_ / "out-caf\xE9").string();
  config_.SplitOptions.SaveInSameFolder = false;
  config_.SplitOptions.OutputDir = folder;
  config_.Save();
  auto form = MakeWindow();
  form->show();
  TFrameSplit& split = form->FrameSplit();
  EXPECT_TRUE(split.EditOutputDir->text().endsWith(QString::fromUtf8("out-caf\xEF\xBF\xBD")))
      << split.EditOutputDir->text().toStdString();
  split.Apply(config_.SplitOptions);
  EXPECT_EQ(config_.SplitOptions.OutputDir, folder);
  fs::create_directories(folder);
  split.Apply(config_.SplitOptions);
  EXPECT_EQ(config_.SplitOptions.OutputDir, folder);
  split.EditOutputDir->setText(QString::fromStdString((dir_ / "neu").string()));
  split.Apply(config_.SplitOptions);
  EXPECT_EQ(config_.SplitOptions.OutputDir, (dir_ / "neu").string());
}

TEST_F(MainWindow, SplitFromTheWindowAndItsSettings) {
  KV_REQUIRE_CORPUS();
  config_.SplitOptions.Mode = TSplitMode::smEven;  // no button of its own
  config_.Save();
  auto form = MakeWindow();
  form->show();
  TFrameSplit& split = form->FrameSplit();
  EXPECT_FALSE(split.rbSplitBurst->isChecked() || split.rbSplitAtPage->isChecked() ||
               split.rbSplitAfterNPages->isChecked() || split.rbSplitEvenOdd->isChecked());
  split.Apply(config_.SplitOptions);
  EXPECT_EQ(config_.SplitOptions.Mode, TSplitMode::smEven);
  EXPECT_TRUE(split.rbSaveInSameFolder->isChecked());
  EXPECT_FALSE(split.EditOutputDir->isEnabled());

  TMergeListModel& list = split.SplitTreeView().List();
  fs::copy_file(CorpusDir() / "pdf" / "lin1.pdf", dir_ / "lin1.pdf");
  list.AddFile((dir_ / "lin1.pdf").string());
  form->UpdateActions();
  EXPECT_FALSE(form->ActionSplit->isEnabled());  // pages not yet known
  ASSERT_TRUE(WaitFor([&] { return list.Node(0).PageCount == 30; }));
  form->UpdateActions();
  ASSERT_TRUE(form->ActionSplit->isEnabled());
  split.rbSplitAfterNPages->setChecked(true);
  split.SpinEditAfterNPages->setValue(9.6);  // whole pages: 10
  split.rbSaveFolder->setChecked(true);
  EXPECT_TRUE(split.EditOutputDir->isEnabled());
  fs::create_directories(dir_ / "parts");
  prompts_.folderAnswers.push_back((dir_ / "parts").string());
  split.ActionSelectOutputDir->trigger();
  EXPECT_EQ(split.EditOutputDir->text().toStdString(), (dir_ / "parts").string());
  form->ActionSplit->trigger();
  // Until the split has ended its tab's button cancels it.
  EXPECT_EQ(form->ButtonSplit().text().toStdString(), "Abbrechen");
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(form->ButtonSplit().text(), form->ActionSplit->text());
  EXPECT_EQ(config_.SplitOptions.Mode, TSplitMode::smAfterNPages);
  EXPECT_EQ(config_.SplitOptions.AfterNPages, 10);
  std::vector<int> pages;
  for (const auto& entry : fs::directory_iterator(dir_ / "parts"))
    pages.push_back(PdfinfoPageCount(entry.path()));
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<int>{10, 10, 10}));
  // Closing stores the tab and the split settings in the settings file.
  form->TabControlMode().setCurrentIndex(1);
  form->close();
  form.reset();
  TTallowinConfiguration reread;
  reread.SetFileName(dir_ / "Tallowin.xml");
  reread.SetSecretStore(nullptr);
  reread.Load();
  EXPECT_EQ(reread.Mode, TMergeSplitMode::msmSplit);
  EXPECT_EQ(reread.SplitOptions.Mode, TSplitMode::smAfterNPages);
  EXPECT_FALSE(reread.SplitOptions.SaveInSameFolder);
  EXPECT_EQ(reread.SplitOptions.OutputDir, (dir_ / "parts").string());
}

// Splits started from the split tab on files made here.
class SplitWindow : public MainWindow {
 protected:
  // Adds the files to the split list, chooses the mode (and folder, when one is given) and splits;
  // the closing status.
  std::string Split(const std::vector<fs::path>& inputs, QRadioButton* TFrameSplit::*mode, int pageNo = 1,
                    const fs::path& folder = {}) {
    if (!form_) form_ = MakeWindow();
    TFrameSplit& split = form_->FrameSplit();
    TMergeListModel& list = split.SplitTreeView().List();
    for (const fs::path& input : inputs)
      list.AddFile(input.string());
    EXPECT_TRUE(WaitFor(
        [&] {
          for (int i = 0; i < int(inputs.size()); ++i)
            if (list.Node(i).PageCount <= 0) return false;
          return true;
        },
        120000));
    (split.*mode)->setChecked(true);
    split.SpinEditAtPage->setValue(pageNo);
    split.SpinEditAfterNPages->setValue(pageNo);
    if (folder.empty()) {
      split.rbSaveInSameFolder->setChecked(true);
    } else {
      split.rbSaveFolder->setChecked(true);
      split.EditOutputDir->setText(QString::fromStdString(folder.string()));
    }
    form_->UpdateActions();
    EXPECT_TRUE(form_->ActionSplit->isEnabled());
    form_->ActionSplit->trigger();
    EXPECT_TRUE(WaitIdle(*form_));
    list.WaitForProbes();
    // The split tab's errors show in the status line.
    if (!boxesExpected_) {
      EXPECT_TRUE(prompts_.messages.empty());
    }
    return form_->LabelStatus().text().toStdString();
  }
  // The text of an input that a split after page n does not split.
  // fullStop: false where the text stands before another part of the status line.
  std::string NotSplit(const char* name, int n, bool fullStop = true) const {
    return "PDF-Dokument \"" + (dir_ / name).string() + "\" hat nicht mehr als " + std::to_string(n) +
           " Seiten und wird nicht aufgeteilt" + (fullStop ? "." : "");
  }

  std::unique_ptr<TFormMain> form_;
  bool boxesExpected_ = false;
};

// A part never destroys a file the user had: one of the part's name goes to the trash, and a part that
// would replace another input of the split is refused with its name.
TEST_F(SplitWindow, APartSendsTheFileItReplacesToTheTrash) {
  WriteBytes(dir_ / "scan.pdf", BuildPagesPdf(2));
  WriteBytes(dir_ / "scan1.pdf", "the user's own first");
  WriteBytes(dir_ / "scan2.pdf", "the user's own second");
  EXPECT_EQ(Split({dir_ / "scan.pdf"}, &TFrameSplit::rbSplitBurst).find("Fehler"), std::string::npos);
  EXPECT_EQ(PdfinfoPageCount(dir_ / "scan1.pdf"), 1);
  EXPECT_EQ(PdfinfoPageCount(dir_ / "scan2.pdf"), 1);
  EXPECT_EQ(ReadFileText(home_.Data() / "Trash/files/scan1.pdf"), "the user's own first");
  EXPECT_EQ(ReadFileText(home_.Data() / "Trash/files/scan2.pdf"), "the user's own second");
  // The run names each file it replaced.
  EXPECT_EQ(
      form_->Runner().LastResult().Warnings,
      (std::vector<std::string>{FormatMessageText(kSplitReplacedExisting, {(dir_ / "scan1.pdf").string()}),
                                FormatMessageText(kSplitReplacedExisting, {(dir_ / "scan2.pdf").string()})}));

  fs::create_directories(dir_ / "two");
  WriteBytes(dir_ / "two/report.pdf", BuildPagesPdf(2));
  WriteBytes(dir_ / "two/report1.pdf", BuildPagesPdf(3));
  form_.reset();
  const std::string status =
      Split({dir_ / "two/report.pdf", dir_ / "two/report1.pdf"}, &TFrameSplit::rbSplitBurst);
  // The refused input is named with its cause; the split goes on with the other input.
  EXPECT_TRUE(status.ends_with(
      "; ausgelassen: Fehler beim Auftrennen von \"" + (dir_ / "two/report.pdf").string() +
      "\": Ausgabedatei ist zugleich Eingabedatei: \"" + (dir_ / "two/report1.pdf").string() + "\""))
      << status;
  EXPECT_EQ(PdfinfoPageCount(dir_ / "two/report1.pdf"), 3);
  EXPECT_FALSE(fs::exists(home_.Data() / "Trash/files/report1.pdf"));
  EXPECT_EQ(PdfinfoPageCount(dir_ / "two/report13.pdf"), 1);
}

// Two inputs of one name from two folders, split one page per part into one folder: the parts of the
// first stay, those of the second take names of their own, nothing goes to the trash, and the run says
// so: the closing status and the run's messages name both files of each pair.
TEST_F(SplitWindow, TwoInputsOfOneNameKeepEachOthersParts) {
  for (const char* folder : {"march", "april"})
    fs::create_directories(dir_ / folder);
  WriteBytes(dir_ / "march/invoice.pdf", BuildPagesPdf(2));
  WriteBytes(dir_ / "april/invoice.pdf", BuildPagesPdf(3));
  fs::create_directories(dir_ / "parts");
  const std::string status = Split({dir_ / "march/invoice.pdf", dir_ / "april/invoice.pdf"},
                                   &TFrameSplit::rbSplitBurst, 1, dir_ / "parts");
  std::vector<std::string> parts;
  for (const auto& entry : fs::directory_iterator(dir_ / "parts"))
    parts.push_back(entry.path().filename().string());
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<std::string>{"invoice1 (2).pdf", "invoice1.pdf", "invoice2 (2).pdf",
                                             "invoice2.pdf", "invoice3.pdf"}));
  const std::vector<std::string> said = {
      FormatMessageText(kSplitPartRenamed,
                        {(dir_ / "parts/invoice1.pdf").string(), (dir_ / "parts/invoice1 (2).pdf").string()}),
      FormatMessageText(kSplitPartRenamed, {(dir_ / "parts/invoice2.pdf").string(),
                                            (dir_ / "parts/invoice2 (2).pdf").string()})};
  EXPECT_EQ(form_->Runner().LastResult().Warnings, said);
  EXPECT_EQ(status, said.back());
  EXPECT_FALSE(fs::exists(home_.Data() / "Trash/files"));
}

// The bar moves while a split runs, in every mode, and while a join runs: it shows several values
// between its ends before the run closes it. The runner is polled as often as the test can, besides
// the window's own timer, so that what the worker reports is seen however fast it goes.
TEST_F(SplitWindow, TheBarMovesInEverySplitModeAndTheJoin) {
  WriteBytes(dir_ / "long.pdf", BuildPagesPdf(2000));
  form_ = MakeWindow();
  QProgressBar* bar = form_->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  std::set<int> shown;
  QObject::connect(bar, &QProgressBar::valueChanged, [&shown](int value) {
    if (value > 0 && value < 100) shown.insert(value);
  });
  const auto run = [&](QAction& action) {
    shown.clear();
    form_->UpdateActions();
    EXPECT_TRUE(action.isEnabled());
    action.trigger();
    EXPECT_TRUE(WaitFor(
        [&] {
          form_->Runner().Poll();
          return !form_->Runner().Running();
        },
        120000));
    EXPECT_GE(shown.size(), 3u) << testing::PrintToString(shown);
  };
  // A burst writes a part per page: a shorter file serves.
  WriteBytes(dir_ / "short.pdf", BuildPagesPdf(200));
  TFrameSplit& split = form_->FrameSplit();
  TMergeListModel& list = split.SplitTreeView().List();
  split.rbSaveFolder->setChecked(true);
  split.SpinEditAtPage->setValue(1000);
  split.SpinEditAfterNPages->setValue(25);
  for (const auto& [name, mode, file, pages] :
       std::vector<std::tuple<const char*, QRadioButton * TFrameSplit::*, const char*, int>>{
           {"after N pages", &TFrameSplit::rbSplitAfterNPages, "long.pdf", 2000},
           {"burst", &TFrameSplit::rbSplitBurst, "short.pdf", 200},
           {"at page", &TFrameSplit::rbSplitAtPage, "long.pdf", 2000},
           {"odd and even", &TFrameSplit::rbSplitEvenOdd, "long.pdf", 2000}}) {
    SCOPED_TRACE(name);
    if (list.rowCount() > 0) list.RemoveRowList({0});
    list.AddFile((dir_ / file).string());
    ASSERT_TRUE(WaitFor([&, pages = pages] { return list.PageCount() == pages; }, 120000));
    const fs::path parts = dir_ / "parts" / name;
    fs::create_directories(parts);
    (split.*mode)->setChecked(true);
    split.EditOutputDir->setText(QString::fromStdString(parts.string()));
    run(*form_->ActionSplit);
    EXPECT_TRUE(form_->LabelStatus().text().startsWith("Auftrennung abgeschlossen"))
        << form_->LabelStatus().text().toStdString();
  }
  SCOPED_TRACE("join");
  TMergeListModel& joined = form_->FrameMerge().MergeTreeView().List();
  joined.AddFile((dir_ / "long.pdf").string());
  joined.WaitForProbes();
  prompts_.saveAnswers.push_back((dir_ / "joined.pdf").string());
  run(*form_->ActionMerge);
  EXPECT_EQ(PdfinfoPageCount(dir_ / "joined.pdf"), 2000);
  list.WaitForProbes();
}

// The split tab's output options reach every part: information, password, permissions, version and
// linearization.
TEST_F(SplitWindow, EveryPartGetsTheOutputOptions) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdfinfo");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  form_ = MakeWindow();  // reads the settings: the options below come after
  TPdfOutputOptions& options = config_.SplitOptions.OutputOptions;
  options.Title = "Teil des Berichts";
  options.Author = "Prüfstelle";
  options.Userpassword = "open";
  options.OwnerPassword = "owner";
  options.Permissions = TPdfUserAccessPrivileges{uaPrintDocument};
  options.CryptAlgorithm = cmAES;
  options.EncryptionMethod = emAES_128;
  options.Linearize = true;
  WriteBytes(dir_ / "report.pdf", BuildPagesPdf(3));
  fs::create_directories(dir_ / "parts");
  const std::string status =
      Split({dir_ / "report.pdf"}, &TFrameSplit::rbSplitAfterNPages, 2, dir_ / "parts");
  EXPECT_TRUE(status.starts_with("Auftrennung abgeschlossen")) << status;
  for (const char* name : {"report1-2.pdf", "report3-3.pdf"}) {
    SCOPED_TRACE(name);
    const fs::path part = dir_ / "parts" / name;
    ASSERT_TRUE(fs::exists(part));
    std::string info;
    EXPECT_NE(RunProgram({"pdfinfo", part.string()}, &info), 0) << "opens without its password";
    ASSERT_EQ(RunProgram({"pdfinfo", "-upw", "open", part.string()}, &info), 0) << info;
    EXPECT_NE(info.find("Title:           Teil des Berichts"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          Prüfstelle"), std::string::npos) << info;
    EXPECT_NE(info.find("Encrypted:       yes (print:yes copy:no change:no addNotes:no"), std::string::npos)
        << info;
    std::string encryption;
    RunProgram({"qpdf", "--password=open", "--show-encryption", part.string()}, &encryption);
    EXPECT_NE(encryption.find("AESv2"), std::string::npos) << encryption;
    std::string linearization;
    RunProgram({"qpdf", "--password=open", "--check-linearization", part.string()}, &linearization);
    EXPECT_NE(linearization.find("no linearization errors"), std::string::npos) << linearization;
  }
}

// "Split after page" n of a file of n pages or fewer says so, naming the file, and writes nothing: at
// the last page no copy of the whole file either.
TEST_F(SplitWindow, SplittingAfterTheLastPageOrPastItSaysSo) {
  WriteBytes(dir_ / "short.pdf", BuildPagesPdf(3));
  for (const int page : {3, 5}) {
    SCOPED_TRACE(page);
    form_.reset();
    EXPECT_EQ(Split({dir_ / "short.pdf"}, &TFrameSplit::rbSplitAtPage, page), NotSplit("short.pdf", page));
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with("short1-")) << entry.path();
  }
}

// One input that cannot be split stops none of the others: with errors set to be ignored, the split
// goes on and its closing status names each input it left out.
TEST_F(SplitWindow, ASplitGoesOnPastInputsItCannotSplit) {
  config_.SplitOptions.ErrorMode = TMergeErrorMode::emIgnore;
  const std::vector<std::pair<const char*, int>> inputs{
      {"eleven.pdf", 11}, {"eight.pdf", 8}, {"thirty.pdf", 30}};
  std::vector<fs::path> files;
  for (const auto& [name, pages] : inputs) {
    WriteBytes(dir_ / name, BuildPagesPdf(pages));
    files.push_back(dir_ / name);
  }
  fs::create_directories(dir_ / "parts");
  const std::string status = Split(files, &TFrameSplit::rbSplitAtPage, 20, dir_ / "parts");
  EXPECT_TRUE(status.starts_with("Auftrennung abgeschlossen (Dauer: ")) << status;
  EXPECT_TRUE(status.ends_with("; ausgelassen: " + NotSplit("eleven.pdf", 20, false) + "; " +
                               NotSplit("eight.pdf", 20)))
      << status;
  std::vector<std::string> parts;
  for (const auto& entry : fs::directory_iterator(dir_ / "parts"))
    parts.push_back(entry.path().filename().string());
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<std::string>{"thirty1-20.pdf", "thirty21-30.pdf"}));
  EXPECT_EQ(PdfinfoPageCount(dir_ / "parts/thirty1-20.pdf"), 20);
  EXPECT_EQ(PdfinfoPageCount(dir_ / "parts/thirty21-30.pdf"), 10);
}

// The split's password question names the file it is for, and the status line names it meanwhile; a
// second file of another password is asked for by its own name.
TEST_F(SplitWindow, ThePasswordQuestionNamesItsFile) {
  KV_REQUIRE_PROGRAMS("qpdf");
  for (const auto& [name, password] :
       std::vector<std::pair<std::string, std::string>>{{"first.pdf", "eins"}, {"second.pdf", "zwei"}}) {
    WriteBytes(dir_ / "plain.pdf", BuildPagesPdf(2));
    ASSERT_EQ(RunProgram({"qpdf", "--encrypt", password, "owner", "256", "--", (dir_ / "plain.pdf").string(),
                          (dir_ / name).string()}),
              0);
  }
  fs::remove(dir_ / "plain.pdf");
  prompts_.passwordAnswers = {"eins", "zwei"};
  std::vector<std::string> statusWhileAsked;
  prompts_.onPassword = [&] {
    // As a person would: the question is open while the window goes on drawing its status line.
    const QString expected =
        QString::fromStdString("Kennwort erforderlich für \"" +
                               fs::path(prompts_.passwordRequests.back()).filename().string() + "\"");
    WaitFor([&] { return form_->LabelStatus().text() == expected; });
    statusWhileAsked.push_back(form_->LabelStatus().text().toStdString());
  };
  fs::create_directories(dir_ / "parts");
  const std::string status =
      Split({dir_ / "first.pdf", dir_ / "second.pdf"}, &TFrameSplit::rbSplitBurst, 1, dir_ / "parts");
  EXPECT_TRUE(status.starts_with("Auftrennung abgeschlossen")) << status;
  EXPECT_EQ(prompts_.passwordRequests,
            (std::vector<std::string>{(dir_ / "first.pdf").string(), (dir_ / "second.pdf").string()}));
  EXPECT_EQ(PasswordPrompt(prompts_.passwordRequests[0]), "Geben Sie das Kennwort für \"first.pdf\" ein:");
  EXPECT_EQ(statusWhileAsked, (std::vector<std::string>{"Kennwort erforderlich für \"first.pdf\"",
                                                        "Kennwort erforderlich für \"second.pdf\""}));
  for (const char* part : {"first1.pdf", "first2.pdf", "second1.pdf", "second2.pdf"})
    EXPECT_EQ(PdfinfoPageCount(dir_ / "parts" / part), 1) << part;
}

// Every after-run action that hands something to the desktop's opener says when the opener fails, in
// the status line and an error box: the split's default "open the folder" with an opener that fails at
// once, the join's "open the folder" with one that gives up after it was counted as started, and the
// list's preview.
TEST_F(SplitWindow, EveryFailureOfTheOpenerIsSaid) {
  TFakePrograms fakes(dir_.Path() / "bin");
  fakes.Add("xdg-open", 3);
  // The fake openers end at once, or when the test lets them: their verdict comes within the wait
  // however busy the machine is.
  auto& platform = dynamic_cast<TSystemPlatformLinux&>(GetSystemPlatform());
  platform.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  WriteBytes(dir_ / "report.pdf", BuildPagesPdf(2));
  fs::create_directories(dir_ / "parts");
  form_ = MakeWindow();
  config_.SplitOptions.Action = TSplitAction::saOpenFolder;
  boxesExpected_ = true;
  const std::string cause = "\"\r\nFehlermeldung: Kein Programm konnte die Datei öffnen";
  const std::string splitFolder =
      "Fehler beim Öffnen des Ordners \"" + (dir_ / "parts").string() + "/" + cause;
  // The action's failure comes after the run's closing status, which stays.
  const std::string splitStatus = Split({dir_ / "report.pdf"}, &TFrameSplit::rbSplitBurst, 1, dir_ / "parts");
  EXPECT_TRUE(splitStatus.starts_with("Auftrennung abgeschlossen")) << splitStatus;
  EXPECT_TRUE(splitStatus.ends_with("; " + splitFolder)) << splitStatus;
  EXPECT_EQ(fakes.TakeArgs("xdg-open"), std::vector<std::string>{(dir_ / "parts").string() + "/"});
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].Instruction, splitFolder);
  EXPECT_EQ(prompts_.messages[0].Type, TMsgDlgType::mtError);

  const fs::path gate = dir_ / "gate";
  fakes.Add("xdg-open", 3, "while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done");
  config_.MergeOptions.Action = TMergeAction::maOpenFolder;
  TMergeListModel& list = form_->FrameMerge().MergeTreeView().List();
  list.AddFile((dir_ / "report.pdf").string());
  form_->UpdateActions();
  prompts_.saveAnswers.push_back((dir_ / "joined.pdf").string());
  // This opener runs until the gate opens, so it is still running when the short wait is over.
  platform.SetOpenerWait(std::chrono::milliseconds(100));
  form_->ActionMerge->trigger();
  ASSERT_TRUE(WaitIdle(*form_));
  platform.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  EXPECT_TRUE(form_->LabelStatus().text().startsWith("Zusammenführung abgeschlossen"))
      << form_->LabelStatus().text().toStdString();
  EXPECT_EQ(prompts_.messages.size(), 1u);
  WriteBytes(gate, "");
  EXPECT_EQ(fakes.TakeArgs("xdg-open"), std::vector<std::string>{dir_.Path().string() + "/"});
  ASSERT_TRUE(WaitFor([&] { return prompts_.messages.size() == 2; }));
  const std::string joinFolder = "Fehler beim Öffnen des Ordners \"" + dir_.Path().string() + "/" + cause;
  EXPECT_EQ(prompts_.messages[1].Instruction, joinFolder);
  // A failure found after the run ended is one more message of that run, after its closing status.
  const std::string joinStatus = form_->LabelStatus().text().toStdString();
  EXPECT_TRUE(joinStatus.starts_with("Zusammenführung abgeschlossen")) << joinStatus;
  EXPECT_TRUE(joinStatus.ends_with("; " + joinFolder)) << joinStatus;
  EXPECT_EQ(form_->Runner().LastResult().Errors, std::vector<std::string>{joinFolder});
  form_->UpdateActions();
  EXPECT_EQ(form_->ButtonMessages().text().toStdString(), "Meldungen (1)");

  fakes.Add("xdg-open", 3);
  list.WaitForProbes();
  form_->FrameMerge().MergeTreeView().SelectRows({0});
  form_->FrameMerge().ActionFilesPreview->trigger();
  EXPECT_EQ(fakes.TakeArgs("xdg-open"), std::vector<std::string>{(dir_ / "report.pdf").string()});
  ASSERT_EQ(prompts_.messages.size(), 3u);
  EXPECT_EQ(prompts_.messages[2].Instruction, "Fehler beim Öffnen des Dokuments \"report.pdf" + cause);
}

// While a join runs its button reads "Abbrechen" and cancels it: a list of office documents stops after
// the one being converted, and the window stays open with its button back.
TEST_F(MainWindow, TheRunButtonCancelsARunningJoin) {
  auto state = std::make_shared<TFakeState>();
  state->Versions = {11};
  state->Kind = 13;
  state->SendInit = true;
  state->WriteOutput =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count "
      "1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 "
      "R>>\n%%EOF\n";
  auto form = MakeWindow();
  form->Runner().SetPrinterServerFactory([state] { return std::make_shared<TFakeServer>(state); });
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kHangGuardMs));
  TMergeListModel& list = form->FrameMerge().MergeTreeView().List();
  for (int i = 0; i < 8; ++i) {
    const fs::path document = dir_ / ("brief" + std::to_string(i) + ".odt");
    WriteBytes(document, "x");
    list.AddFile(document.string());
  }
  QPushButton& button = form->ButtonMerge();
  form->UpdateActions();
  EXPECT_EQ(button.text(), form->ActionMerge->text());
  ASSERT_TRUE(button.isEnabled());
  // The second document's conversion is where the user clicks.
  int prints = 0;
  std::string caption;
  state->OnPrint = [&] {
    if (++prints != 2) return;
    caption = button.text().toStdString();
    QTest::mouseClick(&button, Qt::LeftButton);
  };
  const fs::path output = dir_ / "briefe.pdf";
  prompts_.saveAnswers.push_back(output.string());
  QTest::mouseClick(&button, Qt::LeftButton);
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(caption, "Abbrechen");
  EXPECT_EQ(prints, 2);
  EXPECT_EQ(form->LabelStatus().text().toStdString(), "Zusammenführen wurde abgebrochen");
  EXPECT_EQ(button.text(), form->ActionMerge->text());
  EXPECT_TRUE(button.isEnabled());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(fs::exists(output));
  EXPECT_TRUE(prompts_.messages.empty());
  // And the list can be joined again.
  state->OnPrint = nullptr;
  prompts_.saveAnswers.push_back(output.string());
  QTest::mouseClick(&button, Qt::LeftButton);
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(PdfinfoPageCount(output), 8);
  form->close();
}

TEST_F(MainWindow, ClosingDuringAJoinCancelsIt) {
  KV_REQUIRE_CORPUS();
  auto form = MakeWindow();
  TMergeListModel& list = form->FrameMerge().MergeTreeView().List();
  // Enough inputs that the join is still running when the window closes, in an optimised build too.
  for (int i = 0; i < 400; ++i)
    list.AddFile((CorpusDir() / "pdf" / "lin1.pdf").string());
  const fs::path output = dir_ / "big.pdf";
  prompts_.saveAnswers.push_back(output.string());
  form->UpdateActions();
  form->ActionMerge->trigger();
  ASSERT_TRUE(form->Runner().Running());
  // Closed as soon as the join writes its new file, long before it could be done.
  WaitFor([&] { return WritesNewFileIn(::getpid(), dir_.Path()); });
  form->close();
  // A join that was waited for to its end would have written the output.
  EXPECT_FALSE(form->Runner().Running());
  EXPECT_FALSE(fs::exists(output));
  list.WaitForProbes();
}

// The processor's join runs on the worker, as the built-in engine's does: while the worker waits for
// the password of the third document the window draws, its progress bar has moved and its button cancels
// the join; closing the window then ends a join too. Neither writes a file.
TEST_F(MainWindow, AProcessorJoinIsCancelledAndClosedLikeABuiltInOne) {
  KV_REQUIRE_PROGRAMS("qpdf");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  config_.MergeOptions.Engine = TMergeEngine::meBrisco;
  WriteBytes(dir_ / "a.pdf", BuildPagesPdf(2));
  const fs::path locked = dir_ / "locked.pdf";
  ASSERT_EQ(
      RunProgram({"qpdf", "--encrypt", "u", "o", "256", "--", (dir_ / "a.pdf").string(), locked.string()}),
      0);
  auto form = MakeWindow();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kHangGuardMs));
  TMergeListModel& list = form->FrameMerge().MergeTreeView().List();
  for (const fs::path& file : {dir_ / "a.pdf", dir_ / "a.pdf", locked, dir_ / "a.pdf", locked})
    list.AddFile(file.string());
  list.WaitForProbes();
  form->UpdateActions();
  QPushButton& button = form->ButtonMerge();
  auto* progress = form->findChild<QProgressBar*>();
  ASSERT_NE(progress, nullptr);
  const fs::path output = dir_ / "joined.pdf";
  int shown = 0;
  std::string caption;
  prompts_.onPassword = [&] {
    // The worker waits for the answer; the window's poll goes on meanwhile.
    WaitFor([&] { return progress->isVisible() && progress->value() > 0; });
    shown = progress->value();
    caption = button.text().toStdString();
    QTest::mouseClick(&button, Qt::LeftButton);
  };
  prompts_.saveAnswers.push_back(output.string());
  QTest::mouseClick(&button, Qt::LeftButton);
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_GT(shown, 0);
  EXPECT_EQ(caption, "Abbrechen");
  EXPECT_EQ(form->LabelStatus().text().toStdString(), "Zusammenführen wurde abgebrochen");
  EXPECT_EQ(button.text(), form->ActionMerge->text());
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(prompts_.passwordRequests, std::vector<std::string>{locked.string()});

  // Closed while the worker waits: its later question is answered with a cancel, and the join ends.
  prompts_.onPassword = [&] {
    QMetaObject::invokeMethod(
        form.get(), [&] { form->close(); }, Qt::QueuedConnection);
  };
  prompts_.saveAnswers.push_back(output.string());
  QTest::mouseClick(&button, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !form->isVisible(); }));
  EXPECT_FALSE(form->Runner().Running());
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(prompts_.passwordRequests.size(), 2u);
}

// A listed file that became a pipe or a folder is named as what it is, in the joins of both engines and
// in the split, with the words the batch has for it; the other document is joined.
TEST_F(MainWindow, AListedFileThatBecameAPipeOrAFolderIsNamedAsTheBatchNamesIt) {
  KV_REQUIRE_PROGRAMS("qpdf");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  WriteBytes(dir_ / "a.pdf", BuildPagesPdf(2));
  struct TCase {
    TMergeEngine engine;
    bool split;
    bool folder;
  };
  for (const TCase& test :
       {TCase{TMergeEngine::meNative, false, false}, TCase{TMergeEngine::meNative, false, true},
        TCase{TMergeEngine::meBrisco, false, false}, TCase{TMergeEngine::meBrisco, false, true},
        TCase{TMergeEngine::meNative, true, false}, TCase{TMergeEngine::meNative, true, true}}) {
    SCOPED_TRACE(std::to_string(int(test.engine)) + (test.split ? " split" : " join") +
                 (test.folder ? " folder" : " pipe"));
    const fs::path gone = dir_ / "b.pdf";
    fs::remove_all(gone);
    WriteBytes(gone, BuildPagesPdf(3));
    config_.MergeOptions.Engine = test.engine;
    auto form = MakeWindow();
    TMergeListModel& list =
        test.split ? form->FrameSplit().SplitTreeView().List() : form->FrameMerge().MergeTreeView().List();
    list.AddFile((dir_ / "a.pdf").string());
    list.AddFile(gone.string());
    list.WaitForProbes();
    fs::remove(gone);
    if (test.folder)
      fs::create_directory(gone);
    else
      ASSERT_EQ(::mkfifo(gone.c_str(), 0600), 0);
    ASSERT_TRUE(RunTab(*form, test.split));
    const std::string said =
        FormatMessageText(test.folder ? kBatchFileIsFolder : kBatchFileIsPipe, {gone.string()});
    const std::vector<std::string>& errors = form->Runner().LastResult().Errors;
    EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                           [&](const std::string& error) { return error.find(said) != std::string::npos; }),
              errors.end())
        << testing::PrintToString(errors);
    if (!test.split) {
      EXPECT_EQ(PdfinfoPageCount(dir_ / "joined.pdf"), 2);
    }
    list.WaitForProbes();
    form->close();
  }
}

// The files a run reads are the list's as they are now: a file that changed on disk since it was listed
// shows its size, date and pages anew once a join or split has read it.
TEST_F(MainWindow, AFileThatChangedShowsItsPagesAndSizeOnceARunReadsIt) {
  auto form = MakeWindow();
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "join");
    const fs::path file = dir_ / (split ? "s.pdf" : "j.pdf");
    WriteBytes(file, BuildPagesPdf(2));
    TMergeListModel& list =
        split ? form->FrameSplit().SplitTreeView().List() : form->FrameMerge().MergeTreeView().List();
    list.AddFile(file.string());
    list.WaitForProbes();
    ASSERT_EQ(list.Node(0).PageCount, 2);
    WriteBytes(file, BuildPagesPdf(7));
    const int64_t size = int64_t(fs::file_size(file));
    ASSERT_TRUE(RunTab(*form, split));
    list.WaitForProbes();
    EXPECT_EQ(list.Node(0).PageCount, 7);
    EXPECT_EQ(list.Node(0).FileSize, size);
    EXPECT_EQ(list.data(list.index(0, mcPages), Qt::DisplayRole).toString(), "7");
    EXPECT_EQ(list.Node(0).FileDate, QFileInfo(QString::fromStdString(file.string())).lastModified());
  }
  EXPECT_EQ(PdfinfoPageCount(dir_ / "joined.pdf"), 7);
}

// At the size the window starts with, every caption of both tabs shows whole, in German and in English,
// also with the split options given the least room (a wide list, or the splitter dragged); the page
// numbers of the split options are whole numbers.
TEST_F(MainWindow, EveryCaptionFitsAtTheStartSize) {
  std::filesystem::create_directories(dir_ / "program/Language");
  std::filesystem::copy_file(KV_ENGLISH_CATALOGUE, dir_ / "program/Language/Tallowin.en");
  auto form = MakeWindow();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kHangGuardMs));
  for (int language : {1031, 9}) {
    config_.Language = language;
    form->SetProgramFolder((dir_ / "program").string());
    for (int tab = 0; tab < 3; ++tab) {
      form->TabControlMode().setCurrentIndex(std::min(tab, 1));
      QTest::qWait(50);
      QWidget* page = form->TabControlMode().currentWidget();
      if (tab == 2) {
        auto* splitter = page->findChild<QSplitter*>();
        ASSERT_NE(splitter, nullptr);
        splitter->setSizes({splitter->width(), 0});
        QTest::qWait(50);
        EXPECT_GT(splitter->sizes().at(1), 0);
      }
      int checked = 0;
      const auto fits = [&](QWidget* widget, const QString& text, int needed) {
        if (!widget->isVisibleTo(page) || text.isEmpty()) return;
        ++checked;
        EXPECT_GE(widget->width(), needed) << language << ": \"" << text.toStdString() << "\" is cut";
      };
      for (QAbstractButton* button : page->findChildren<QAbstractButton*>())
        fits(button, button->text(), button->sizeHint().width());
      for (QLabel* label : page->findChildren<QLabel*>())
        fits(label, label->text(), label->minimumSizeHint().width());
      for (QGroupBox* group : page->findChildren<QGroupBox*>())
        fits(group, group->title(), group->minimumSizeHint().width());
      // The lists' column titles, but for the split options squeezed to their least.
      for (QTreeView* view : page->findChildren<QTreeView*>()) {
        QHeaderView* head = view->header();
        const int margins = 2 * head->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, head);
        for (int column = 0; column < head->count() && tab < 2; ++column) {
          if (head->isSectionHidden(column)) continue;
          const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
          ++checked;
          EXPECT_GE(head->sectionSize(column), head->fontMetrics().horizontalAdvance(title) + margins)
              << language << ": the title \"" << title.toStdString() << "\" is cut";
        }
      }
      EXPECT_GE(checked, tab == 0 ? 4 : 12);
      if (tab == 2) page->findChild<QSplitter*>()->setSizes({1, 1});
    }
  }
  EXPECT_EQ(form->FrameSplit().SpinEditAtPage->text().toStdString(), "1");
  EXPECT_EQ(form->FrameSplit().SpinEditAfterNPages->text().toStdString(), "1");
  form->close();
  BindTextDomainFile({}, "de");
}

// The tray icon of batch runs has the program's picture (without one it would never show).
TEST_F(MainWindow, TheTrayIconHasAPicture) {
  auto form = MakeWindow();
  EXPECT_FALSE(form->TrayIcon().icon().isNull());
  EXPECT_FALSE(form->windowIcon().isNull());
  static std::vector<std::string> warnings;
  warnings.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        warnings.push_back(text.toStdString());
      });
  form->TrayIcon().setVisible(true);
  form->TrayIcon().setVisible(false);
  qInstallMessageHandler(previous);
  for (const std::string& warning : warnings)
    EXPECT_EQ(warning.find("No Icon set"), std::string::npos) << warning;
}

// The window reads the command line as the batch does: a refused one shows its reasons (only on
// standard error with -Silent), runs nothing, shows no window, saves no settings and ends with status 2.
TEST_F(MainWindow, ARefusedCommandLineRunsNothing) {
  const std::string report = (dir_ / "report.pdf").string();
  WriteBytes(report, "%PDF-1.4\nvictim.pdf;" + (ExamplesDir() / "first.pdf").string() + "\n");
  struct TCase {
    std::vector<std::string> args;
    std::string refusal;
    bool box;
  };
  const std::vector<TCase> cases = {
      {{"-Mode", "Foo"}, FormatMessageText(kCmdValueNotAllowed, {"Foo", "Mode", "Merge, Split"}), true},
      {{"-Mode", "Merge", "-Output", report}, kCmdNoInput, true},
      {{"-Input", report, "-Input", report, "-Silent"},
       FormatMessageText(kCmdSwitchRepeated, {"Input"}),
       false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.refusal);
    std::vector<std::string> args{"Tallowin"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    const TTallowinCommandLine line(args);
    prompts_.messages.clear();
    testing::internal::CaptureStderr();
    {
      TFormMain form(config_, line, false, &prompts_);
      EXPECT_FALSE(form.ShowAtStart());
      EXPECT_EQ(form.ExitCode(), 2);
      EXPECT_FALSE(form.Runner().Running());
      form.close();
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Tallowin: " + test.refusal + "\n"), std::string::npos) << errors;
    if (test.box) {
      ASSERT_EQ(prompts_.messages.size(), 1u);
      EXPECT_EQ(prompts_.messages[0].Instruction, test.refusal);
      EXPECT_EQ(prompts_.messages[0].Type, TMsgDlgType::mtError);
    } else {
      EXPECT_TRUE(prompts_.messages.empty());
    }
    EXPECT_FALSE(fs::exists(dir_ / "Tallowin.xml"));
    EXPECT_FALSE(fs::exists(dir_ / "victim.pdf"));
  }
}

// Output passwords the settings had and that no keyring kept are said when the window starts, each
// start until the options are confirmed anew; meanwhile a join with them writes nothing and names the
// cause.
TEST_F(MainWindow, LostPasswordsAreSaidAtStartAndStopTheirRuns) {
  {
    TTallowinConfiguration saved;
    saved.SetFileName(dir_ / "Tallowin.xml");
    saved.SetSecretStore(nullptr);
    saved.MergeOptions.OutputOptions.OwnerPassword = "geheim";
    saved.Save();
  }
  const std::string lost = FormatMessageText(kPasswordsLost, {"PDF zusammenführen", kKeyringUnreachable});
  auto form = MakeWindow();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].Instruction, lost);
  EXPECT_EQ(prompts_.messages[0].Type, TMsgDlgType::mtWarning);
  const fs::path output = dir_ / "joined.pdf";
  WriteBytes(output, "yesterday's");
  form->FrameMerge().MergeTreeView().List().AddFile((ExamplesDir() / "first.pdf").string());
  form->UpdateActions();
  prompts_.saveAnswers.push_back(output.string());
  form->ActionMerge->trigger();
  ASSERT_TRUE(WaitIdle(*form));
  const std::string refusal = FormatMessageText(kPasswordsUnavailable, {kKeyringUnreachable});
  EXPECT_EQ(form->Runner().LastResult().Errors, std::vector<std::string>{refusal});
  EXPECT_EQ(ReadFileText(output), "yesterday's");
  form->close();
  prompts_.messages.clear();
  form = MakeWindow();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].Instruction, lost);
  // Confirmed anew in the output options (here without passwords): nothing is lost any more.
  prompts_.onDialog = [](IModalDialog&) { return int(mrOk); };
  form->ActionMergeOutputOptions->trigger();
  form->close();
  prompts_.messages.clear();
  MakeWindow()->close();
  EXPECT_TRUE(prompts_.messages.empty());
}

// Settings that cannot be saved (where their folder would be stands a file) are said once, in the run's
// language, when the window closes; a failed save of the preferences said it already.
TEST_F(MainWindow, SettingsThatCannotBeSavedAreSaidOnceInTheRunsLanguage) {
  WriteBytes(dir_ / "blocked", "x");
  config_.SetFileName(dir_ / "blocked" / "Sandrel" / "Tallowin.xml");
  const std::string folder = (dir_ / "blocked" / "Sandrel").string();
  MakeWindow()->close();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].Instruction,
            "Verzeichnis: '" + folder + "'\r\n\r\nDas Verzeichnis konnte nicht angelegt werden");
  EXPECT_EQ(prompts_.messages[0].Type, TMsgDlgType::mtError);
  prompts_.messages.clear();
  fs::create_directories(dir_ / "program/Language");
  fs::copy_file(KV_ENGLISH_CATALOGUE, dir_ / "program/Language/Tallowin.en");
  auto form = MakeWindow();
  config_.Language = 9;
  form->SetProgramFolder((dir_ / "program").string());
  prompts_.onDialog = [](IModalDialog&) { return int(mrOk); };
  form->ActionPreferences->trigger();
  form->close();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(
      prompts_.messages[0].Instruction,
      "Folder: '" + folder + "'\r\n\r\n" + TranslateText("Das Verzeichnis konnte nicht angelegt werden"));
  EXPECT_EQ(prompts_.messages[0].Instruction.find("Verzeichnis"), std::string::npos);
  BindTextDomainFile({}, "de");
}

// What of the settings file was passed over is named in the status line when the window starts; the
// file is kept beside itself before the close rewrites it.
TEST_F(MainWindow, IgnoredSettingsAreNamedAndKeptBeforeTheyAreRewritten) {
  const std::string text =
      "<Sandrel>\r\n  <MergeOptions>\r\n    <OutputOptions>\r\n      <SaveAsPDFA>maybe</SaveAsPDFA>\r\n"
      "      <Title>Bericht</Title>\r\n    </OutputOptions>\r\n  </MergeOptions>\r\n</Sandrel>\r\n";
  WriteBytes(dir_ / "Tallowin.xml", text);
  auto form = MakeWindow();
  EXPECT_EQ(form->LabelStatus().text().toStdString(),
            FormatMessageText(kSettingValueIgnored,
                              {"MergeOptions.OutputOptions.SaveAsPDFA", (dir_ / "Tallowin.xml").string(),
                               "Ungültiges Eigenschaftselement: maybe"}));
  EXPECT_EQ(config_.MergeOptions.OutputOptions.Title, "Bericht");
  form->close();
  EXPECT_EQ(ReadFileText(dir_ / "Tallowin.xml.bak"), text);
  EXPECT_NE(ReadFileText(dir_ / "Tallowin.xml").find("<SaveAsPDFA>False</SaveAsPDFA>"), std::string::npos);
  EXPECT_TRUE(prompts_.messages.empty());
}

// Run by the test below inside Xvfb: the real window on a real display, each tab grabbed.
TEST(WindowScreenshot, Inner) {
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  TestApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TShotWindow shot;
  TFormMain& form = shot.form;
  TMergeListModel& list = form.FrameMerge().MergeTreeView().List();
  for (const char* name : {"first.pdf", "second.pdf"})
    list.AddFile((ExamplesDir() / name).string());
  if (MachineHasCorpus()) {
    for (const char* name : {"lin1.pdf", "bad3.pdf", "encrypted-40-bit-R3.pdf", "bad7.pdf"})
      list.AddFile((CorpusDir() / "pdf" / name).string());
    form.FrameSplit().SplitTreeView().List().AddFile((CorpusDir() / "pdf" / "lin1.pdf").string());
  }
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  list.WaitForProbes();
  form.FrameSplit().SplitTreeView().List().WaitForProbes();
  QTest::qWait(300);
  std::ofstream(folder + "/size.txt") << form.width() << " " << form.height() << "\n";
  // A join under way, its button cancelling it.
  if (MachineHasCorpus()) {
    TShotWindow running;
    TMergeListModel& inputs = running.form.FrameMerge().MergeTreeView().List();
    for (int i = 0; i < 400; ++i)
      inputs.AddFile((CorpusDir() / "pdf" / "lin1.pdf").string());
    running.config.MergeOptions.Action = TMergeAction::maNone;
    running.form.move(form.pos());
    running.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&running.form, kHangGuardMs));
    running.form.UpdateActions();
    running.prompts.saveAnswers.push_back((running.dir / "big.pdf").string());
    running.form.ActionMerge->trigger();
    ASSERT_TRUE(running.form.Runner().Running());
    QTest::qWait(600);
    ASSERT_TRUE(running.form.grab().save(QString::fromStdString(folder) + "/running.png"));
    QTest::mouseClick(&running.form.ButtonMerge(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !running.form.Runner().Running(); }, 60000));
    inputs.WaitForProbes();
    running.form.close();
  }
  // In German, then in English.
  fs::create_directories(shot.dir / "program/Language");
  fs::copy_file(KV_ENGLISH_CATALOGUE, shot.dir / "program/Language/Tallowin.en");
  for (const char* language : {"", "english-"}) {
    shot.config.Language = *language ? 9 : 1031;
    form.SetProgramFolder((shot.dir / "program").string());
    for (int tab = 0; tab < 2; ++tab) {
      form.TabControlMode().setCurrentIndex(tab);
      QTest::qWait(200);
      ASSERT_TRUE(
          form.grab().save(QString::fromStdString(folder) + QString("/%1tab%2.png").arg(language).arg(tab)));
    }
  }
  form.close();
  BindTextDomainFile({}, "de");
}

// Run by the test below inside Xvfb: a split with output options (title, password), the window grabbed
// when it has ended; the parts are written into the picture folder.
TEST(SplitScreenshot, Inner) {
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  TestApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TShotWindow shot;
  TFormMain& form = shot.form;
  // Shown first: showing the window reads the settings into it.
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  shot.config.SplitOptions.Action = TSplitAction::saNone;
  shot.config.SplitOptions.OutputOptions.Title = "Teil des Berichts";
  shot.config.SplitOptions.OutputOptions.Userpassword = "open";
  WriteBytes(shot.dir / "report.pdf", BuildPagesPdf(4));
  TFrameSplit& split = form.FrameSplit();
  TMergeListModel& list = split.SplitTreeView().List();
  list.AddFile((shot.dir / "report.pdf").string());
  ASSERT_TRUE(WaitFor([&] { return list.Node(0).PageCount == 4; }, 120000));
  form.TabControlMode().setCurrentIndex(1);
  split.rbSplitAfterNPages->setChecked(true);
  split.SpinEditAfterNPages->setValue(2);
  split.rbSaveFolder->setChecked(true);
  fs::create_directories(folder + "/parts");
  split.EditOutputDir->setText(QString::fromStdString(folder + "/parts"));
  form.UpdateActions();
  ASSERT_TRUE(form.ActionSplit->isEnabled());
  form.ActionSplit->trigger();
  ASSERT_TRUE(WaitFor([&] { return !form.Runner().Running(); }, 120000));
  for (const auto& message : shot.prompts.messages)
    ADD_FAILURE() << message.Instruction;
  QTest::qWait(300);
  ASSERT_TRUE(form.grab().save(QString::fromStdString(folder) + "/split.png"));

  // Three files split after page 20: the two shorter ones are named in the closing status. They come
  // last, and the parts of the first are still opened after the run.
  list.RemoveRowList({0});
  shot.config.SplitOptions.OutputOptions = TPdfOutputOptions();
  shot.config.SplitOptions.Action = TSplitAction::saOpenDocuments;
  TFakePrograms fakes(shot.dir / "bin");
  fakes.Add("xdg-open", 0, "printf '%s\\n' \"$1\" >> '" + folder + "/opened.txt'");
  for (const auto& [name, pages] :
       std::vector<std::pair<std::string, int>>{{"c30.pdf", 30}, {"a11.pdf", 11}, {"b8.pdf", 8}}) {
    WriteBytes(shot.dir / name, BuildPagesPdf(pages));
    list.AddFile((shot.dir / name).string());
  }
  ASSERT_TRUE(WaitFor([&] { return list.PageCount() == 49; }, 120000));
  split.rbSplitAtPage->setChecked(true);
  split.SpinEditAtPage->setValue(20);
  form.UpdateActions();
  ASSERT_TRUE(form.ActionSplit->isEnabled());
  form.ActionSplit->trigger();
  ASSERT_TRUE(WaitFor([&] { return !form.Runner().Running(); }, 120000));
  QTest::qWait(300);
  std::ofstream(folder + "/left-out-status.txt") << form.LabelStatus().text().toStdString();
  ASSERT_TRUE(form.grab().save(QString::fromStdString(folder) + "/split-left-out.png"));

  // A long split after every 5 pages (6,000 pages, 1,200 parts), grabbed once its bar has moved; then
  // cancelled.
  list.RemoveRowList({0, 1, 2});
  shot.config.SplitOptions.Action = TSplitAction::saNone;
  constexpr int kPages = 6000;
  WriteBytes(shot.dir / "long.pdf", BuildPagesPdf(kPages));
  list.AddFile((shot.dir / "long.pdf").string());
  ASSERT_TRUE(WaitFor([&] { return list.PageCount() == kPages; }, 120000));
  split.rbSplitAfterNPages->setChecked(true);
  split.SpinEditAfterNPages->setValue(5);
  fs::create_directories(folder + "/long");
  split.EditOutputDir->setText(QString::fromStdString(folder + "/long"));
  form.UpdateActions();
  ASSERT_TRUE(form.ActionSplit->isEnabled());
  QProgressBar* bar = form.findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  form.ActionSplit->trigger();
  ASSERT_TRUE(WaitFor([&] { return bar->value() >= 5 || !form.Runner().Running(); }, 120000));
  ASSERT_TRUE(form.Runner().Running());
  std::ofstream(folder + "/split-progress.txt") << bar->value();
  ASSERT_TRUE(form.grab().save(QString::fromStdString(folder) + "/split-progress.png"));
  // Cancelled once parts are on disk: the status says how many stay, and where.
  ASSERT_TRUE(WaitFor([&] { return !fs::is_empty(folder + "/long"); }, 120000));
  form.ActionMergeAbort->trigger();
  ASSERT_TRUE(WaitFor([&] { return !form.Runner().Running(); }, 120000));
  QTest::qWait(300);
  std::ofstream(folder + "/split-cancelled.txt") << form.LabelStatus().text().toStdString();
  ASSERT_TRUE(form.grab().save(QString::fromStdString(folder) + "/split-cancelled.png"));
  form.close();
}

// Run by the test below inside Xvfb: a join past two locked documents, the window with its status
// line, the status line's tooltip over it (the whole screen), and the run's messages.
TEST(StatusScreenshot, Inner) {
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  KV_REQUIRE_CORPUS();
  TestApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TShotWindow shot;
  TFormMain& form = shot.form;
  shot.config.MergeOptions.Action = TMergeAction::maNone;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  JoinPastTwoLockedDocuments(form, shot.config, shot.prompts, shot.dir.Path());
  ASSERT_EQ(shot.form.Runner().LastResult().Errors.size(), 2u);
  QTest::qWait(300);
  const QString out = QString::fromStdString(folder);
  ASSERT_TRUE(form.grab().save(out + "/status.png"));
  TStatusLabel& label = form.LabelStatus();
  QToolTip::showText(label.mapToGlobal(QPoint(20, 0)), label.toolTip(), &label);
  // The screen is grabbed once the tooltip shows the status and its window is on the screen, drawn.
  ASSERT_TRUE(WaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == label.toolTip(); }));
  QWidget* tip = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
  ASSERT_NE(tip, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tip, kHangGuardMs));
  QApplication::processEvents();
  ASSERT_TRUE(form.screen()->grabWindow(0).save(out + "/status-tooltip.png"));
  QToolTip::hideText();
  shot.prompts.onDialog = [&](IModalDialog& shown) {
    auto& dialog = dynamic_cast<TRunMessagesDialog&>(shown);
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog, kHangGuardMs));
    QTest::qWait(300);
    EXPECT_TRUE(dialog.grab().save(out + "/messages.png"));
    return int(mrOk);
  };
  form.ButtonMessages().click();
  form.close();
}

TEST(StatusScreenshot, WholeTextsUnderXvfb) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("xvfb-run");
  TScratchDir dir;
  ASSERT_EQ(RunShotsUnderXvfb("StatusScreenshot.Inner", dir.Path()), 0);
  CheckShot(dir / "status.png", 800, 480);
  CheckShot(dir / "status-tooltip.png", 1280, 1024);
  CheckShot(dir / "messages.png", 400, 200);
}

// Run by the test below inside Xvfb: a join of the processor engine while its worker waits for the
// password of the third document; the window behind the question is drawn, with its bar moved, its
// status naming the document from the moment the question opens and its button cancelling; then the
// window after the Cancel.
TEST(ProcessorJoinScreenshot, Inner) {
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  TestApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TShotWindow shot;
  TFormMain& form = shot.form;
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  shot.config.MergeOptions.Engine = TMergeEngine::meBrisco;
  shot.config.MergeOptions.Action = TMergeAction::maNone;
  const fs::path plain = shot.dir / "report.pdf", locked = shot.dir / "statement.pdf";
  WriteBytes(plain, BuildPagesPdf(2));
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "u", "o", "256", "--", plain.string(), locked.string()}), 0);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  TMergeListModel& list = form.FrameMerge().MergeTreeView().List();
  for (const fs::path& file : {plain, plain, locked})
    list.AddFile(file.string());
  list.WaitForProbes();
  form.UpdateActions();
  auto* progress = form.findChild<QProgressBar*>();
  ASSERT_NE(progress, nullptr);
  const QString out = QString::fromStdString(folder);
  bool moved = false, grabbed = false;
  shot.prompts.onPassword = [&] {
    std::ofstream(folder + "/processor-asked.txt") << form.LabelStatus().text().toStdString();
    moved = WaitFor([&] { return progress->isVisible() && progress->value() > 0; });
    QTest::qWait(300);
    grabbed = form.grab().save(out + "/processor-join.png");
    QTest::mouseClick(&form.ButtonMerge(), Qt::LeftButton);
  };
  shot.prompts.saveAnswers.push_back((shot.dir / "joined.pdf").string());
  QTest::mouseClick(&form.ButtonMerge(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !form.Runner().Running(); }));
  EXPECT_TRUE(moved);
  EXPECT_TRUE(grabbed);
  QTest::qWait(300);
  EXPECT_TRUE(form.grab().save(out + "/processor-cancelled.png"));
  form.close();
}

TEST(ProcessorJoinScreenshot, UnderXvfb) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_PROGRAMS("xvfb-run", "qpdf");
  TScratchDir dir;
  ASSERT_EQ(RunShotsUnderXvfb("ProcessorJoinScreenshot.Inner", dir.Path()), 0);
  CheckShot(dir / "processor-join.png", 800, 480);
  EXPECT_EQ(ReadFileText(dir / "processor-asked.txt"), "Kennwort erforderlich für \"statement.pdf\"");
  CheckShot(dir / "processor-cancelled.png", 800, 480);
}

TEST(SplitScreenshot, WithOutputOptionsUnderXvfb) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_PROGRAMS("xvfb-run", "pdfinfo");
  TScratchDir dir;
  ASSERT_EQ(RunShotsUnderXvfb("SplitScreenshot.Inner", dir.Path()), 0);
  CheckShot(dir / "split.png", 800, 480);
  CheckShot(dir / "split-left-out.png", 800, 480);
  CheckShot(dir / "split-progress.png", 800, 480);
  EXPECT_GE(std::stoi(ReadFileText(dir / "split-progress.txt")), 5);
  // The cancelled split counts the parts it kept, as many as are on disk, and names their folder.
  CheckShot(dir / "split-cancelled.png", 800, 480);
  const auto kept = std::distance(fs::directory_iterator(dir / "long"), fs::directory_iterator());
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 1200);
  EXPECT_EQ(ReadFileText(dir / "split-cancelled.txt"),
            "Auftrennen wurde abgebrochen; Teile geschrieben und behalten: " + std::to_string(kept) +
                ", in \"" + (dir / "long").string() + "\"");
  const std::string status = ReadFileText(dir / "left-out-status.txt");
  EXPECT_TRUE(status.starts_with("Auftrennung abgeschlossen")) << status;
  for (const char* name : {"a11.pdf", "b8.pdf"})
    EXPECT_NE(status.find(std::string(name) + "\" hat nicht mehr als 20 Seiten"), std::string::npos)
        << status;
  EXPECT_EQ(PdfinfoPageCount(dir / "parts/c301-20.pdf"), 20);
  EXPECT_EQ(ReadFileText(dir / "opened.txt"),
            (dir / "parts/c301-20.pdf").string() + "\n" + (dir / "parts/c3021-30.pdf").string() + "\n");
  for (const char* name : {"report1-2.pdf", "report3-4.pdf"}) {
    std::string info;
    ASSERT_EQ(RunProgram({"pdfinfo", "-upw", "open", (dir / "parts" / name).string()}, &info), 0) << name;
    EXPECT_NE(info.find("Title:           Teil des Berichts"), std::string::npos) << info;
    EXPECT_NE(info.find("Encrypted:       yes"), std::string::npos) << info;
  }
}

// Run by the test below inside Xvfb, with mounts of its own when run as root: a join into a folder that
// takes no file (a read-only file system as root, else a folder the user may not write to) is refused at
// once in a box naming the cause, in German and in English; the boxes as the prompts show them.
TEST(SaveHereScreenshot, Inner) {
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  TestApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TShotWindow shot;
  TFormMain& form = shot.form;
  const fs::path disk = shot.dir / "disk";
  // The file system goes before the window's folder, whose removal it would stop.
  struct TUnmount {
    fs::path at;
    ~TUnmount() {
      if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount;
  int cause = EACCES;
  if (::geteuid() == 0) {
    MountTmpfs(disk);
    unmount.at = disk;
    WriteBytes(disk / "out.pdf", "old");
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    cause = EROFS;
  } else {
    fs::create_directories(disk);
    WriteBytes(disk / "out.pdf", "old");
    fs::permissions(disk, fs::perms::owner_read | fs::perms::owner_exec);
  }
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  form.FrameMerge().MergeTreeView().List().AddFile((ExamplesDir() / "first.pdf").string());
  form.FrameMerge().MergeTreeView().List().WaitForProbes();
  fs::create_directories(shot.dir / "program/Language");
  fs::copy_file(KV_ENGLISH_CATALOGUE, shot.dir / "program/Language/Tallowin.en");
  for (const char* language : {"", "english-"}) {
    shot.config.Language = *language ? 9 : 1031;
    form.SetProgramFolder((shot.dir / "program").string());
    form.UpdateActions();
    shot.prompts.messages.clear();
    shot.prompts.saveAnswers.push_back((disk / "out.pdf").string());
    form.ActionMerge->trigger();
    EXPECT_FALSE(form.Runner().Running());
    ASSERT_EQ(shot.prompts.messages.size(), 1u);
    const TScriptedPrompts::TMessage& asked = shot.prompts.messages[0];
    ExpectCannotSaveHere(asked, (disk / "out.pdf").string(), cause);
    std::vector<std::pair<QAbstractButton*, int>> results;
    const auto box =
        CreateTaskMessageBox(&form, asked.Instruction, asked.Type, asked.Buttons, asked.Content, results);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get(), kHangGuardMs));
    QTest::qWait(200);
    ASSERT_TRUE(box->grab().save(QString::fromStdString(folder) + "/" + language + "cannot-save-here.png"));
    std::ofstream(folder + "/" + language + "cannot-save-here.txt") << box->text().toStdString() << "\n"
                                                                    << box->informativeText().toStdString();
    box->close();
  }
  EXPECT_EQ(ReadFileText(disk / "out.pdf"), "old");
  if (::geteuid() != 0) fs::permissions(disk, fs::perms::owner_all);
  form.close();
  BindTextDomainFile({}, "de");
}

TEST(SaveHereScreenshot, TheBoxNamesTheCauseUnderXvfb) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_PROGRAMS("xvfb-run");
  // As root the inner run mounts a read-only file system of its own.
  std::vector<std::string> wrapper;
  if (::geteuid() == 0) {
    wrapper = {"unshare", "-m", "--propagation", "private"};
    if (!ProgramAvailable("unshare") || RunProgram({"unshare", "-m", "true"}) != 0)
      KV_SKIP_MISSING() << "no mount namespace for a read-only file system";
  }
  TScratchDir dir;
  ASSERT_EQ(RunShotsUnderXvfb("SaveHereScreenshot.Inner", dir.Path(), wrapper), 0);
  const std::string cause = ::geteuid() == 0 ? "Read-only file system" : "Permission denied";
  for (const char* language : {"", "english-"}) {
    SCOPED_TRACE(language);
    CheckShot(dir / (std::string(language) + "cannot-save-here.png"), 150, 80);
    const std::string shown = ReadFileText(dir / (std::string(language) + "cannot-save-here.txt"));
    EXPECT_EQ(shown.find("Verwendung"), std::string::npos) << shown;
    if (*language) {
      EXPECT_TRUE(shown.starts_with("The PDF document cannot be saved here\n")) << shown;
      EXPECT_TRUE(shown.ends_with("\nCause: " + cause)) << shown;
    }
  }
}

TEST(WindowScreenshot, EachTabUnderXvfb) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_PROGRAMS("xvfb-run");
  TScratchDir dir;
  ASSERT_EQ(RunShotsUnderXvfb("WindowScreenshot.Inner", dir.Path()), 0);
  int width = 0, height = 0;
  std::ifstream(dir / "size.txt") >> width >> height;
  ASSERT_GE(width, 800);
  ASSERT_GE(height, 480);
  std::vector<std::string> shots{"tab0", "tab1", "english-tab0", "english-tab1"};
  if (MachineHasCorpus()) shots.push_back("running");
  for (const std::string& name : shots) {
    const fs::path file = dir / (name + ".png");
    CheckShot(file, width, height);
    const QImage image(QString::fromStdString(file.string()));
    EXPECT_EQ(image.size(), QSize(width, height));  // the whole window
  }
}

}  // namespace

namespace {

// Run by the test below inside Xvfb on a screen of 1400 x 1000 pixels at the scale 2, where the window's
// usual minimum is wider than the screen: the window opens whole on it, its menu and every button of both
// tabs on the screen, in German and in English; the split tab is chosen with the X server's pointer.
// Each tab is saved as the screen shows it.
TEST(SmallScreen, Inner) {
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  TestApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_EQ(screen->geometry().size(), QSize(700, 500));  // 1400 x 1000 at the scale 2
  TShotWindow shot;
  TFormMain& form = shot.form;
  form.FrameSplit().SplitTreeView().List().AddFile((ExamplesDir() / "first.pdf").string());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  QTest::qWait(300);
  const QRect area = screen->availableGeometry();
  EXPECT_TRUE(area.contains(form.frameGeometry()))
      << form.frameGeometry().x() << "," << form.frameGeometry().y() << " " << form.frameGeometry().width();
  fs::create_directories(shot.dir / "program/Language");
  fs::copy_file(KV_ENGLISH_CATALOGUE, shot.dir / "program/Language/Tallowin.en");
  for (const char* language : {"", "english-"}) {
    shot.config.Language = *language ? 9 : 1031;
    form.SetProgramFolder((shot.dir / "program").string());
    for (int tab = 0; tab < 2; ++tab) {
      SCOPED_TRACE(std::string(language) + std::to_string(tab));
      if (tab == 1) {
#ifdef KV_HAVE_XTEST
        // The split tab by a click of the X server's pointer, in the screen's pixels.
        TRealPointer pointer;
        ASSERT_TRUE(pointer.Ready());
        QTabBar* bar = form.TabControlMode().tabBar();
        pointer.MoveTo(bar->mapToGlobal(bar->tabRect(1).center()) * screen->devicePixelRatio());
        pointer.Button(true);
        pointer.Button(false);
        EXPECT_TRUE(WaitFor([&] { return form.TabControlMode().currentIndex() == 1; }, kHangGuardMs));
#else
        form.TabControlMode().setCurrentIndex(1);
#endif
      } else {
        form.TabControlMode().setCurrentIndex(0);
      }
      QTest::qWait(200);
      const QPixmap shown = screen->grabWindow(0);
      ASSERT_TRUE(
          shown.save(QString::fromStdString(folder) + QString("/%1scale2-tab%2.png").arg(language).arg(tab)));
      const auto onScreen = [&](QWidget* widget, const QString& text) {
        const QRect placed(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        EXPECT_TRUE(area.contains(placed)) << text.toStdString() << " at " << placed.x() << "," << placed.y();
      };
      onScreen(form.menuBar(), "menu");
      // Every button on the screen, where the tab's contents need more room than the screen has once
      // they are scrolled to.
      auto* scroller = qobject_cast<QScrollArea*>(form.TabControlMode().currentWidget());
      ASSERT_NE(scroller, nullptr);
      int buttons = 0;
      for (QPushButton* button : scroller->widget()->findChildren<QPushButton*>())
        if (button->isVisible()) {
          scroller->ensureWidgetVisible(button);
          onScreen(button, button->text());
          ++buttons;
        }
      EXPECT_GE(buttons, tab == 0 ? 6 : 7);
      scroller->ensureVisible(0, 0);
    }
  }
  form.close();
  BindTextDomainFile({}, "de");
}

TEST(SmallScreen, TheWindowFitsAScreenTooSmallForItUnderXvfb) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_PROGRAMS("xvfb-run");
  TScratchDir dir;
  ASSERT_EQ(RunShotsUnderXvfb("SmallScreen.Inner", dir.Path(), {"env", "QT_SCALE_FACTOR=2"}, "1400x1000x24"),
            0);
  for (const char* name : {"scale2-tab0", "scale2-tab1", "english-scale2-tab0", "english-scale2-tab1"})
    CheckShot(dir / (std::string(name) + ".png"), 1400, 1000);
}

// Run by the test below inside Xvfb, at the start size on a large screen and at the scale 1.5 on a screen
// of 1024 x 768 pixels: the split tab with two documents, in German and in English. The window is whole
// on the screen, the tab needs no sideways scrolling, and the list shows each file's name, size and date
// whole. The screen is saved for each.
TEST(SplitTabShot, Inner) {
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  TestApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QScreen* screen = QGuiApplication::primaryScreen();
  const std::string scale = qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR") ? "start" : "scale1.5";
  TShotWindow shot;
  TFormMain& form = shot.form;
  TMergeListModel& list = form.FrameSplit().SplitTreeView().List();
  for (const auto& [name, pages] :
       std::vector<std::pair<std::string, int>>{{"book300.pdf", 300}, {"Bericht März.pdf", 40}}) {
    WriteBytes(shot.dir / name, BuildPagesPdf(pages));
    list.AddFile((shot.dir / name).string());
  }
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  list.WaitForProbes();
  form.TabControlMode().setCurrentIndex(1);
  fs::create_directories(shot.dir / "program/Language");
  fs::copy_file(KV_ENGLISH_CATALOGUE, shot.dir / "program/Language/Tallowin.en");
  TMergeTreeView& tree = form.FrameSplit().SplitTreeView();
  for (const char* language : {"de", "en"}) {
    SCOPED_TRACE(language);
    shot.config.Language = language == std::string("en") ? 9 : 1031;
    form.SetProgramFolder((shot.dir / "program").string());
    QTest::qWait(300);
    const QRect area = screen->availableGeometry();
    EXPECT_TRUE(area.contains(form.frameGeometry()))
        << form.frameGeometry().width() << "x" << form.frameGeometry().height();
    EXPECT_LE(form.minimumSize().width(), area.width());
    auto* scroller = qobject_cast<QScrollArea*>(form.TabControlMode().currentWidget());
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(scroller->horizontalScrollBar()->maximum(), 0) << "the split tab is wider than the window";
    for (const int column : {int(mcFileName), int(mcSize), int(mcDate)}) {
      SCOPED_TRACE(column);
      EXPECT_GE(tree.header()->sectionSize(column), tree.ContentWidth(column));
    }
    ASSERT_TRUE(screen->grabWindow(0).save(
        QString::fromStdString(folder + "/split-tab-" + scale + "-" + language + ".png")));
  }
  form.close();
  BindTextDomainFile({}, "de");
}

TEST(SplitTabShot, WholeAtTheStartSizeAndAtScaleOneAndAHalfUnderXvfb) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_PROGRAMS("xvfb-run");
  TScratchDir dir;
  ASSERT_EQ(RunShotsUnderXvfb("SplitTabShot.Inner", dir.Path()), 0);
  ASSERT_EQ(
      RunShotsUnderXvfb("SplitTabShot.Inner", dir.Path(), {"env", "QT_SCALE_FACTOR=1.5"}, "1024x768x24"), 0);
  for (const char* language : {"de", "en"}) {
    CheckShot(dir / ("split-tab-start-" + std::string(language) + ".png"), 1280, 1024);
    CheckShot(dir / ("split-tab-scale1.5-" + std::string(language) + ".png"), 1024, 768);
  }
}

TEST(ScreenSnap, EdgesNearTheWorkAreaSnapOntoIt) {
  const QRect area(0, 30, 1280, 994);  // a panel of 30 pixels at the top
  struct TCase {
    QRect frame;
    QPoint expected;
  } cases[] = {
      {{5, 200, 800, 500}, {0, 200}},      // left edge 5 pixels in
      {{-10, 200, 800, 500}, {0, 200}},    // left edge 10 pixels out
      {{-11, 200, 800, 500}, {-11, 200}},  // beyond the buffer
      {{475, 200, 800, 500}, {480, 200}},  // right edge 5 pixels short of 1280
      {{300, 38, 800, 500}, {300, 30}},    // top edge under the panel's edge
      {{300, 530, 800, 500}, {300, 524}},  // bottom edge 6 pixels below the area
      {{300, 200, 800, 500}, {300, 200}},  // nowhere near
  };
  for (const TCase& test : cases)
    EXPECT_EQ(SnapToScreenEdges(test.frame, area), test.expected) << test.frame.x() << "," << test.frame.y();
}

TEST(ScreenSnap, TheWindowSnapsWhenMovedNearAnEdge) {
  TestApplication();
  TShotWindow shot;
  TFormMain& form = shot.form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  const QRect area = form.screen()->availableGeometry();
  form.move(area.left() + 7, area.top() + 120);
  WaitFor([&] { return form.frameGeometry().left() == area.left(); });
  EXPECT_EQ(form.frameGeometry().left(), area.left());
  EXPECT_EQ(form.frameGeometry().top(), area.top() + 120);
  form.close();
}

}  // namespace
