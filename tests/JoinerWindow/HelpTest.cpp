// Help: the pages beside the program in German and English link only to pages that exist, F1 opens
// the page of the control that has the focus (through the desktop's opener), and hints go after the
// hint pause.
#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolTip>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <set>

#include "EnglishProgramTest.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemPlatformLinux.h"
#include "ScreenshotSupport.h"
#include "Shared/Window/WindowTestSupport.h"
#include "apps/joiner/Window/ApplicationEvents.h"
#include "apps/joiner/Window/MainForm.h"
#include "apps/joiner/Window/MergeFrame.h"
#include "apps/joiner/Window/PreferencesForm.h"
#include "apps/joiner/Window/SplitFrame.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const fs::path kJoinerHelp = fs::path(KV_SOURCE_ROOT) / "apps/joiner/Help";
const fs::path kMonitorHelp = fs::path(KV_SOURCE_ROOT) / "apps/monitor/Help";

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pages of a help folder, by name.
std::set<std::string> HelpPagesOf(const fs::path& folder) {
  std::set<std::string> pages;
  for (const auto& entry : fs::directory_iterator(folder / "HTML"))
    if (entry.path().extension() == ".htm") pages.insert(entry.path().filename().string());
  return pages;
}

// Every page of each language: the same pages in both, each one reached from the index, every link
// and style sheet found, every topic a control names there, and no German in the English pages.
TEST(HelpPages, BothLanguagesHaveTheSamePagesAndNoDeadLinks) {
  const std::vector<const char*> topics{help_topic::Index,  help_topic::Files,     help_topic::PageRanges,
                                        help_topic::Output, help_topic::Passwords, help_topic::Preferences,
                                        help_topic::PdfA,   help_topic::Ocr,       help_topic::Split,
                                        help_topic::Batch,  help_topic::Printer};
  for (const fs::path& folder : {kJoinerHelp / "Tallowin", kJoinerHelp / "Tallowin_en",
                                 kMonitorHelp / "Vendrel", kMonitorHelp / "Vendrel_en"}) {
    SCOPED_TRACE(folder.string());
    const bool joiner = folder.filename().string().rfind("Tallowin", 0) == 0;
    const bool english = folder.filename().string().find("_en") != std::string::npos;
    const fs::path other = english ? folder.parent_path() / folder.filename().string().substr(
                                                                0, folder.filename().string().size() - 3)
                                   : fs::path(folder.string() + "_en");
    EXPECT_EQ(HelpPagesOf(folder), HelpPagesOf(other));
    if (joiner) {
      for (const char* topic : topics)
        EXPECT_TRUE(fs::exists(folder / topic)) << topic;
    }
    std::set<std::string> linked{"index.htm"};
    static const QRegularExpression link("(?:href|src)=\"([^\"#]+)");
    for (const std::string& page : HelpPagesOf(folder)) {
      const QString text = QString::fromStdString(ReadText(folder / "HTML" / page));
      EXPECT_TRUE(text.contains("<meta charset=\"utf-8\">")) << page;
      for (auto it = link.globalMatch(text); it.hasNext();) {
        const std::string target = it.next().captured(1).toStdString();
        if (target.rfind("http", 0) == 0) continue;
        EXPECT_TRUE(fs::exists(folder / "HTML" / target)) << page << " links to " << target;
        linked.insert(target);
      }
      if (english) {
        // Only the text a reader sees: tags and the names of switches and files stay as they are.
        QString visible = text;
        visible.remove(QRegularExpression("<[^>]*>")).remove(QRegularExpression("-[A-Za-z]+"));
        for (const std::string& word : GermanWordsIn(visible))
          ADD_FAILURE() << page << " has " << word;
      }
    }
    for (const std::string& page : HelpPagesOf(folder))
      EXPECT_TRUE(linked.count(page)) << page << " is reached from no page";
  }
}

class HelpKeys : public TEnglishProgramTest {
 protected:
  void SetUp() override {
    TEnglishProgramTest::SetUp();
    fs::copy(kJoinerHelp, dir_ / "program/Help", fs::copy_options::recursive);
    fakes_.Add("xdg-open");
    // The fake openers end at once: their verdict comes within the wait however busy the machine is.
    Platform().SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  }
  static TSystemPlatformLinux& Platform() { return dynamic_cast<TSystemPlatformLinux&>(GetSystemPlatform()); }
  // Presses F1 on the control and returns the page the opener was given ("" when none).
  std::string F1On(QWidget* control) {
    control->setFocus();
    QApplication::processEvents();
    QTest::keyClick(control, Qt::Key_F1);
    const auto args = fakes_.TakeArgs("xdg-open");
    return args && !args->empty() ? args->front() : std::string();
  }
  std::string Page(const char* help, const char* topic) const {
    return (dir_ / "program/Help" / help / topic).string();
  }

  TFakePrograms fakes_{dir_.Path() / "bin"};
};

// Without a viewer the desktop's opener may take seconds to give up: its failure, however late, is
// shown as a quick one is.
TEST_F(HelpKeys, AHelpOpenerThatFailsLateIsShown) {
  const fs::path gate = dir_ / "gate";
  fakes_.Add("xdg-open", 3, "while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done");
  TFormMain form(config_, commandLine_, false, &prompts_);
  config_.Language = 9;
  form.SetProgramFolder((dir_ / "program").string());
  Platform().SetOpenerWait(std::chrono::milliseconds(100));
  form.ActionHelpContents->trigger();
  Platform().SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  QApplication::processEvents();
  EXPECT_TRUE(prompts_.messages.empty());
  WriteBytes(gate, "");
  ASSERT_TRUE(WaitFor([&] { return !prompts_.messages.empty(); }, 60000));
  EXPECT_EQ(prompts_.messages[0].Type, TMsgDlgType::mtError);
  EXPECT_EQ(prompts_.messages[0].Instruction, "Error while opening the help \"" +
                                                  Page("Tallowin_en", help_topic::Index) +
                                                  "\"\r\nError message: No program could open the file");
  form.close();
}

TEST_F(HelpKeys, F1OpensThePageOfTheFocusedControlInTheLanguageShown) {
  TFormMain form(config_, commandLine_, false, &prompts_);
  config_.Language = 1031;
  form.SetProgramFolder((dir_ / "program").string());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  form.UpdateActions();
  EXPECT_TRUE(form.ActionHelpContents->isEnabled());
  QWidget* list = &form.FrameMerge().MergeTreeView();
  EXPECT_EQ(F1On(list), Page("Tallowin", help_topic::Files));
  // The tab bar belongs to no frame: the index page.
  EXPECT_EQ(F1On(form.TabControlMode().tabBar()), Page("Tallowin", help_topic::Index));
  form.TabControlMode().setCurrentIndex(1);
  EXPECT_EQ(F1On(form.FrameSplit().EditOutputDir), Page("Tallowin", help_topic::Split));
  // The menu's contents open the index page whatever has the focus.
  list->setFocus();
  form.ActionHelpContents->trigger();
  EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{Page("Tallowin", help_topic::Index)});

  // In a dialog, a control's own keyword comes before its dialog's; English opens the English pages.
  form.SetLanguage(9);
  TFormPreferences preferences(config_, false, {}, &form);
  preferences.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preferences, kHangGuardMs));
  EXPECT_EQ(F1On(preferences.CheckBoxSavePasswords), Page("Tallowin_en", help_topic::Preferences));
  preferences.TabControlPreferences->setCurrentIndex(1);
  EXPECT_EQ(F1On(preferences.CheckBoxImageOCR), Page("Tallowin_en", help_topic::Ocr));
  EXPECT_EQ(F1On(preferences.CheckBoxMergePDFA), Page("Tallowin_en", help_topic::PdfA));
  preferences.close();

  // A page missing from a language's help opens its index.
  fs::remove(dir_ / "program/Help/Tallowin_en" / help_topic::Files);
  form.TabControlMode().setCurrentIndex(0);
  EXPECT_EQ(F1On(list), Page("Tallowin_en", help_topic::Index));
  form.close();
}

// Without a browser or a PDF viewer the desktop's opener fails: F1, the menu's contents and the
// after-run "open the document" each say so in a message box, in the language shown.
TEST_F(HelpKeys, AFailingOpenerIsReported) {
  fakes_.Add("xdg-open", 3);
  TFormMain form(config_, commandLine_, false, &prompts_);
  config_.Language = 9;
  form.SetProgramFolder((dir_ / "program").string());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  const std::string cause = "\r\nError message: No program could open the file";
  EXPECT_EQ(F1On(&form.FrameMerge().MergeTreeView()), Page("Tallowin_en", help_topic::Files));
  form.ActionHelpContents->trigger();
  EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{Page("Tallowin_en", help_topic::Index)});
  form.ActionHelpProductHomepage->trigger();
  ASSERT_EQ(prompts_.messages.size(), 3u);
  EXPECT_EQ(prompts_.messages[0].Instruction,
            "Error while opening the help \"" + Page("Tallowin_en", help_topic::Files) + "\"" + cause);
  EXPECT_EQ(prompts_.messages[1].Instruction,
            "Error while opening the help \"" + Page("Tallowin_en", help_topic::Index) + "\"" + cause);
  EXPECT_EQ(prompts_.messages[2].Instruction.rfind("The address could not be opened: https://", 0), 0u)
      << prompts_.messages[2].Instruction;
  for (const auto& message : prompts_.messages)
    EXPECT_EQ(message.Type, TMsgDlgType::mtError);

  // A join whose after-run action opens the document.
  config_.MergeOptions.Action = TMergeAction::maOpenFile;
  form.FrameMerge().MergeTreeView().List().AddFile((ExamplesDir() / "first.pdf").string());
  form.UpdateActions();
  prompts_.saveAnswers.push_back((dir_ / "joined.pdf").string());
  form.ActionMerge->trigger();
  ASSERT_TRUE(WaitFor([&] { return !form.Runner().Running(); }, 120000));
  EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{(dir_ / "joined.pdf").string()});
  ASSERT_EQ(prompts_.messages.size(), 4u);
  EXPECT_EQ(prompts_.messages[3].Instruction, "Error while opening the PDF document \"joined.pdf\"" + cause);
  form.FrameMerge().MergeTreeView().List().WaitForProbes();
  form.close();
}

TEST(HintPause, HintsOfControlsAndRowsGoAfterThePause) {
  TestApplication();
  // Hints so long that Qt itself would show them for over a minute: one gone within the wait went at
  // the pause given, however slowly a busy machine runs.
  const std::string buttonHint = QString("A button's hint. ").repeated(100).toStdString();
  TScratchDir dir;
  fs::path document = dir.Path();
  for (int depth = 0; depth < 7; ++depth)
    document /= std::string(240, 'd');
  fs::create_directories(document);
  document /= "first.pdf";
  fs::copy_file(ExamplesDir() / "first.pdf", document);
  QWidget window;
  window.resize(300, 200);
  auto* button = new QPushButton("x", &window);
  button->setToolTip(QString::fromStdString(buttonHint));
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts, &window);
  frame.setGeometry(0, 40, 300, 160);
  frame.MergeTreeView().List().AddFile(document.string());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kHangGuardMs));
  THintPauseFilter pause(300, &window);
  const auto hint = [](QWidget* widget, QPoint at) {
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  };
  EXPECT_EQ(hint(button, {2, 2}), buttonHint);
  EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }));
  TMergeTreeView& view = frame.MergeTreeView();
  const QRect row = view.visualRect(view.List().index(0, mcFileName));
  EXPECT_EQ(hint(view.viewport(), row.center()), document.string());
  EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }));
  frame.MergeTreeView().List().WaitForProbes();
}

// Run by the test below inside Xvfb: help pages of both languages as Qt's rich text draws them.
TEST(HelpScreenshot, Inner) {
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  TestApplication();
  for (const auto& [help, page] : std::vector<std::pair<const char*, const char*>>{
           {"Tallowin", help_topic::Index}, {"Tallowin_en", help_topic::Batch}}) {
    QTextBrowser browser;
    browser.resize(820, 640);
    browser.setSource(QUrl::fromLocalFile(QString::fromStdString((kJoinerHelp / help / page).string())));
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser, kHangGuardMs));
    QTest::qWait(200);
    EXPECT_FALSE(browser.toPlainText().isEmpty());
    ASSERT_TRUE(browser.grab().save(QString::fromStdString(folder + "/help-" + help + ".png")));
  }
}

TEST(HelpScreenshot, PagesUnderXvfb) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  KV_REQUIRE_PROGRAMS("xvfb-run");
  TScratchDir dir;
  ASSERT_EQ(RunShotsUnderXvfb("HelpScreenshot.Inner", dir.Path()), 0);
  for (const char* name : {"help-Tallowin.png", "help-Tallowin_en.png"})
    CheckShot(dir / name, 820, 640);
}

}  // namespace
