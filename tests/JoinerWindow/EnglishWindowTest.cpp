// The window in English from end to end: its menus, tabs, lists with their warnings, dialogs, the
// messages and statuses of runs (made by code that fills German messages) and Qt's own dialogs show no
// German; Qt's catalogue follows a switch of the language while its boxes are open.
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>

#include "EnglishProgramTest.h"
#include "Platform/GnuGetText.h"
#include "Platform/Registry.h"
#include "Shared/Window/WindowTestSupport.h"
#include "apps/joiner/Window/InfoForm.h"
#include "apps/joiner/Window/MainForm.h"
#include "apps/joiner/Window/MergeFrame.h"
#include "apps/joiner/Window/OutputOptionsDialog.h"
#include "apps/joiner/Window/PreferencesForm.h"
#include "apps/joiner/Window/SplitFrame.h"
#include "apps/shared/Window/MessageBox.h"
#include "apps/shared/Window/QtPrompts.h"
#include "apps/shared/Window/Translation.h"
#include "printer/Protocol.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class EnglishWindow : public TEnglishProgramTest {
 protected:
  std::unique_ptr<TFormMain> MakeWindow(int32_t language, IPrompts* prompts) {
    auto form = std::make_unique<TFormMain>(config_, commandLine_, false, prompts);
    config_.MergeOptions.Action = TMergeAction::maNone;
    config_.Language = language;
    form->SetProgramFolder((dir_ / "program").string());
    return form;
  }
  // Files that bring every kind of list warning: a two-page and a linearized PDF, an encrypted one, one
  // that cannot be repaired, and a file no program can print.
  std::vector<fs::path> WarningFiles() {
    const std::string first = (ExamplesDir() / "first.pdf").string(),
                      second = (ExamplesDir() / "second.pdf").string();
    EXPECT_EQ(RunProgram({"qpdf", "--linearize", first, (dir_ / "web.pdf").string()}), 0);
    EXPECT_EQ(RunProgram(
                  {"qpdf", "--encrypt", "open", "owner", "256", "--", first, (dir_ / "locked.pdf").string()}),
              0);
    WriteBytes(dir_ / "broken.pdf",
               "%PDF-1.4\n1 0 obj\n<< /Type /Font >>\nendobj\ntrailer\n<< /Size 2 >>\n%%EOF\n");
    WriteBytes(dir_ / "notes.xyz", "some notes");
    return {second, dir_ / "web.pdf", dir_ / "locked.pdf", dir_ / "broken.pdf", dir_ / "notes.xyz"};
  }
  // The first example encrypted, opened by the password "open".
  fs::path LockedExample() {
    const fs::path locked = dir_ / "locked.pdf";
    EXPECT_EQ(RunProgram({"qpdf", "--encrypt", "open", "owner", "256", "--",
                          (ExamplesDir() / "first.pdf").string(), locked.string()}),
              0);
    return locked;
  }
  // Adds the files and waits until each row has its pages or a warning.
  static void AddAndProbe(TMergeListModel& list, const std::vector<fs::path>& files) {
    list.HasPrintCommand = [](const std::string& file) { return fs::path(file).extension() != ".xyz"; };
    for (const fs::path& file : files)
      list.AddFile(file.string());
    list.WaitForProbes();
    ASSERT_TRUE(WaitFor([&list] {
      for (int row = 0; row < list.FileCount(); ++row)
        if (list.Node(row).PageCount == -1 && list.Node(row).Warnings.empty()) return false;
      return true;
    }));
  }
  // Headers, cells and row hints of a list.
  static TVisibleTexts ListTexts(const TMergeListModel& list) {
    TVisibleTexts texts;
    for (int column = 0; column < list.columnCount(); ++column) {
      texts.emplace_back("header", list.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
      for (int row = 0; row < list.rowCount(); ++row)
        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
          texts.emplace_back("cell " + std::to_string(row) + "," + std::to_string(column),
                             list.data(list.index(row, column), role).toString());
    }
    return texts;
  }
};

TEST_F(EnglishWindow, WindowListsAndDialogsShowNoGerman) {
  KV_REQUIRE_PROGRAMS("qpdf");
  auto form = MakeWindow(9, &prompts_);
  ASSERT_EQ(CurrentLanguageCode(), "en");
  TMergeListModel& merge = form->FrameMerge().MergeTreeView().List();
  AddAndProbe(merge, WarningFiles());
  AddAndProbe(form->FrameSplit().SplitTreeView().List(), {ExamplesDir() / "second.pdf"});
  form->show();
  form->MenuItemLanguageClick();

  TVisibleTexts texts = VisibleTexts(form.get());
  for (const auto& text : ListTexts(merge))
    texts.push_back(text);
  for (const auto& text : ListTexts(form->FrameSplit().SplitTreeView().List()))
    texts.push_back(text);
  // Each warning is there, in English.
  std::string warnings;
  for (int row = 0; row < merge.FileCount(); ++row)
    warnings += merge.data(merge.index(row, mcWarnings), Qt::DisplayRole).toString().toStdString() + "\n";
  for (const char* expected : {"Document is optimised for fast web view", "Document is encrypted",
                               "The file is damaged and cannot be repaired (PDF root object not found)",
                               "No application is associated with the file extension"})
    EXPECT_NE(warnings.find(expected), std::string::npos) << expected << " in\n" << warnings;

  // The range editor of the two-page document.
  TMergeTreeView& view = form->FrameMerge().MergeTreeView();
  view.setCurrentIndex(merge.index(0, mcPageRange));
  view.edit(merge.index(0, mcPageRange));
  auto* combo = view.findChild<QComboBox*>();
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->itemText(0).toStdString(), "<All pages>");
  for (const auto& text : VisibleTexts(combo))
    texts.push_back(text);
  view.EndEditing();
  EXPECT_EQ(merge.Node(0).PageRange, "");  // the English word is stored as the program's own

  // The dialogs, as they come up.
  int walked = 0;
  prompts_.onDialog = [&](IModalDialog& dialog) {
    if (auto* widget = dynamic_cast<QWidget*>(&dialog)) {
      for (const auto& text : VisibleTexts(widget))
        texts.push_back(text);
      ++walked;
    }
    return int(mrCancel);
  };
  form->ActionPreferences->trigger();
  form->ActionMergeOutputOptions->trigger();
  form->ActionHelpAbout->trigger();
  EXPECT_EQ(walked, 3);
  EXPECT_GT(texts.size(), 200u);
  ExpectNoGerman(texts);
  form->close();
}

// Runs report through texts the engine and the runner fill in German: they reach the status bar, the
// error box and the list in English.
TEST_F(EnglishWindow, MessagesOfRunsAreEnglish) {
  KV_REQUIRE_PROGRAMS("qpdf");
  auto form = MakeWindow(9, &prompts_);
  config_.MergeOptions.ErrorMode = TMergeErrorMode::emRaise;
  TMergeListModel& list = form->FrameMerge().MergeTreeView().List();
  std::vector<fs::path> files = WarningFiles();
  AddAndProbe(list, {ExamplesDir() / "first.pdf", files[2]});  // the second one is encrypted
  // Nothing to split: the error box.
  form->ActionSplit->setEnabled(true);
  form->ActionSplit->trigger();
  // The password is not given: the join fails with the engine's error.
  prompts_.saveAnswers = {(dir_ / "out.pdf").string(), (dir_ / "out2.pdf").string()};
  form->UpdateActions();
  form->ActionMerge->trigger();
  ASSERT_TRUE(WaitFor([&] { return !form->Runner().Running(); }, 120000));
  ASSERT_GE(prompts_.messages.size(), 2u);
  EXPECT_EQ(prompts_.messages[0].Instruction, "No files selected");
  EXPECT_NE(prompts_.messages[1].Instruction.find("Error while merging: "), std::string::npos)
      << prompts_.messages[1].Instruction;
  // Without the encrypted one it succeeds, and says so.
  list.RemoveRowList({1});
  form->UpdateActions();
  form->ActionMerge->trigger();
  ASSERT_TRUE(WaitFor([&] { return !form->Runner().Running(); }, 120000));
  const std::string status = form->LabelStatus().text().toStdString();
  EXPECT_EQ(status.rfind("Merging finished (time: ", 0), 0u) << status;
  TVisibleTexts texts{{"status", form->LabelStatus().text()}};
  for (const auto& message : prompts_.messages) {
    texts.emplace_back("message", QString::fromStdString(message.Instruction));
    texts.emplace_back("message content", QString::fromStdString(message.Content));
  }
  ExpectNoGerman(texts);
  form->close();
}

// The status line is kept as the German texts it was made of, so that a switch of the language
// translates it again, a closing status with its inputs left out too.
TEST_F(EnglishWindow, TheStatusLineFollowsALanguageSwitch) {
  KV_REQUIRE_PROGRAMS("qpdf");
  auto form = MakeWindow(9, &prompts_);
  const fs::path locked = LockedExample();
  TMergeListModel& list = form->FrameMerge().MergeTreeView().List();
  AddAndProbe(list, {locked});
  prompts_.passwordAnswers = {};
  prompts_.saveAnswers = {(dir_ / "out.pdf").string()};
  form->UpdateActions();
  form->ActionMerge->trigger();
  ASSERT_TRUE(WaitFor([&] { return !form->Runner().Running(); }, 120000));
  const QString english = form->LabelStatus().text();
  EXPECT_TRUE(english.startsWith("The PDF document has no pages; left out: The PDF document"))
      << english.toStdString();

  form->MenuItemSwitchLanguageClick(kGermanLanguage);
  const QString german = form->LabelStatus().text();
  EXPECT_EQ(german.toStdString(), "PDF-Dokument enthält keine Seiten; ausgelassen: PDF-Dokument \"" +
                                      locked.string() +
                                      "\" ist verschlüsselt und konnte nicht geöffnet werden.");

  form->MenuItemSwitchLanguageClick(9);
  EXPECT_EQ(form->LabelStatus().text(), english);
  form->close();
}

// A password that does not open the document is said to be wrong when it is asked for again; given up
// after the third, the join ends naming the document left out because it is encrypted.
TEST_F(EnglishWindow, AWrongPasswordIsSaidAndTheFileLeftOutNamed) {
  KV_REQUIRE_PROGRAMS("qpdf");
  auto form = MakeWindow(9, &prompts_);
  const fs::path locked = LockedExample();
  TMergeListModel& list = form->FrameMerge().MergeTreeView().List();
  AddAndProbe(list, {locked});
  const auto join = [&](std::deque<std::string> answers) {
    prompts_.passwordAnswers = std::move(answers);
    prompts_.passwordAgain.clear();
    prompts_.saveAnswers = {(dir_ / "out.pdf").string()};
    form->UpdateActions();
    form->ActionMerge->trigger();
    EXPECT_TRUE(WaitFor([&] { return !form->Runner().Running(); }, 120000));
    return form->LabelStatus().text().toStdString();
  };
  const std::string status = join({"wrong", "still wrong", "wrong again"});
  EXPECT_EQ(prompts_.passwordAgain, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(status, "The PDF document has no pages; left out: The PDF document \"" + locked.string() +
                        "\" is encrypted and could not be opened.");
  ExpectNoGerman({{"status", QString::fromStdString(status)}});
  EXPECT_FALSE(fs::exists(dir_ / "out.pdf"));

  // A new run starts afresh; the right password after a wrong one opens the document.
  const std::string joined = join({"wrong", "open"});
  EXPECT_EQ(prompts_.passwordAgain, (std::vector<bool>{false, true}));
  EXPECT_EQ(joined.rfind("Merging finished", 0), 0u) << joined;
  EXPECT_TRUE(fs::exists(dir_ / "out.pdf"));
  form->close();
}

// While a join waits for a password, the status line names the document asked for, in the run's
// language, from the moment the question opens (not from the window's next look at the run, up to 200
// ms later), whichever engine joins; a wrong answer asked again keeps it. The join then goes on.
TEST_F(EnglishWindow, TheStatusLineNamesTheDocumentWhosePasswordIsAsked) {
  KV_REQUIRE_PROGRAMS("qpdf");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  const fs::path locked = LockedExample();
  for (const auto& [language, expected] : std::vector<std::pair<int32_t, std::string>>{
           {kGermanLanguage, "Kennwort erforderlich für \"locked.pdf\""},
           {9, "Password required for \"locked.pdf\""}})
    for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
      SCOPED_TRACE(std::to_string(language) +
                   (engine == TMergeEngine::meNative ? " built-in" : " processor"));
      config_.MergeOptions.Engine = engine;
      auto form = MakeWindow(language, &prompts_);
      AddAndProbe(form->FrameMerge().MergeTreeView().List(), {ExamplesDir() / "second.pdf", locked});
      std::vector<std::string> whileAsked;
      prompts_.onPassword = [&] { whileAsked.push_back(form->LabelStatus().text().toStdString()); };
      prompts_.passwordAnswers = {"wrong", "open"};
      prompts_.passwordRequests.clear();
      prompts_.saveAnswers = {(dir_ / "out.pdf").string()};
      form->UpdateActions();
      form->ActionMerge->trigger();
      EXPECT_TRUE(WaitFor([&] { return !form->Runner().Running(); }, 120000));
      EXPECT_EQ(whileAsked, (std::vector<std::string>{expected, expected}));
      EXPECT_EQ(prompts_.passwordRequests, (std::vector<std::string>{locked.string(), locked.string()}));
      EXPECT_EQ(PdfinfoPageCount(dir_ / "out.pdf"), PdfinfoPageCount(ExamplesDir() / "second.pdf") +
                                                        PdfinfoPageCount(ExamplesDir() / "first.pdf"));
      prompts_.onPassword = nullptr;
      form->close();
      fs::remove(dir_ / "out.pdf");
    }
}

// Walks the modal window that comes up next, then closes it.
void WalkNextModal(TVisibleTexts& texts, bool& walked) {
  QTimer::singleShot(0, [&texts, &walked] {
    QWidget* modal = nullptr;
    ASSERT_TRUE(WaitFor([&modal] { return (modal = QApplication::activeModalWidget()) != nullptr; }, 60000));
    texts = VisibleTexts(modal);
    walked = true;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
  });
}

// The file, folder and password dialogs and the message boxes are Qt's: their titles and our filter
// names come from our catalogue, their buttons and labels from Qt's.
TEST_F(EnglishWindow, QtDialogsFollowTheLanguage) {
  auto form = MakeWindow(9, nullptr);
  TQtPrompts prompts(form.get());
  struct TCase {
    const char* Name;
    std::function<void()> Open;
    const char* Title;
  };
  std::string password;
  const std::vector<TCase> cases{
      {"open", [&] { prompts.OpenFiles("Dateien hinzufügen", "Unterstützte Dateien (*.*)|*.*"); },
       "Add files"},
      {"save",
       [&] {
         std::string name = "Merged.pdf";
         int filter = 1;
         prompts.SaveFile("PDF-Dokument speichern unter", "PDF-Dokument (*.pdf)|*.pdf|Alle Dateien (*.*)|*.*",
                          name, filter);
       },
       "Save PDF document as"},
      {"folder",
       [&] {
         std::string folder = dir_.Path().string();
         prompts.SelectFolder("Ausgabeverzeichnis", folder);
       },
       "Output folder"},
      {"password", [&] { prompts.Password((dir_ / "locked.pdf").string(), password, false); }, "Password"},
      {"password again", [&] { prompts.Password((dir_ / "locked.pdf").string(), password, true); },
       "Password"},
      {"message",
       [&] {
         prompts.MessageDlg("Keine Dateien ausgewählt", TMsgDlgType::mtWarning,
                            MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}), "");
       },
       "Warning"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TVisibleTexts texts;
    bool walked = false;
    WalkNextModal(texts, walked);
    test.Open();
    ASSERT_TRUE(walked);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front().second.toStdString(), test.Title);
    ExpectNoGerman(texts);
  }
}

// Qt's catalogue comes with ours: standard buttons in German, and a box that is open follows a switch.
TEST_F(EnglishWindow, QtCatalogueIsLoadedAndSwitchedWithOurs) {
  ASSERT_FALSE(QtCatalogueFile("de").empty()) << "Qt's German catalogue (qt6-translations-l10n) is missing";
  EXPECT_TRUE(QtCatalogueFile("en").empty());
  auto form = MakeWindow(1031, &prompts_);
  std::vector<std::pair<QAbstractButton*, int>> results;
  const auto box =
      CreateTaskMessageBox(form.get(), "Datei ersetzen?", TMsgDlgType::mtConfirmation,
                           MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbCancel}), "", results);
  box->show();
  const auto buttons = [&box] {
    return box->button(QMessageBox::Yes)->text().toStdString() + "|" +
           box->button(QMessageBox::Cancel)->text().toStdString();
  };
  EXPECT_EQ(buttons(), "&Ja|Abbrechen");
  form->MenuItemLanguageClick();
  form->MenuItemLanguage().actions().at(1)->trigger();  // English
  QCoreApplication::processEvents();
  EXPECT_EQ(buttons(), "&Yes|Cancel");
  EXPECT_EQ(box->windowTitle().toStdString(), "Confirm");
  form->MenuItemLanguageClick();
  form->MenuItemLanguage().actions().at(0)->trigger();  // German
  QCoreApplication::processEvents();
  EXPECT_EQ(buttons(), "&Ja|Abbrechen");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open").toStdString(),
            "&\xC3\x96"
            "ffnen");
  box->close();
  form->close();
}

}  // namespace
