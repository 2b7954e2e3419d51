// The message box: titles, icons, buttons and the results they give, run modally and answered by a
// click; dialog filters; the desktop services object answering from Qt.
#include <QPushButton>
#include <QTimer>

#include "WindowTestSupport.h"
#include "apps/shared/Window/DesktopPlatform.h"
#include "apps/shared/Window/MessageBox.h"

namespace {

// Clicks the button with the caption in the modal box once it shows; Escape when caption is empty.
void AnswerNextBox(const QString& caption) {
  // The zero timer only fires once an event loop runs, so this returns at once and the click
  // happens inside the modal call that follows. The caption is captured by copy because the
  // caller's string may be gone by then.
  QTimer::singleShot(0, [caption] {
    QWidget* box = nullptr;
    // The assignment inside the condition keeps the widget that ended the wait; on a timeout it
    // stays null and the assertion below leaves the lambda.
    WaitFor([&box] { return (box = QApplication::activeModalWidget()) != nullptr; }, 60000);
    ASSERT_NE(box, nullptr);
    if (caption.isEmpty()) {
      QTest::keyClick(box, Qt::Key_Escape);
      return;
    }
    // Mnemonic marks are removed on both sides, so "A&lle Ja" is compared as "Alle Ja" and the
    // place of the ampersand is not checked.
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
      if (QString(button->text()).remove('&') == QString(caption).remove('&')) return button->click();
    ADD_FAILURE() << "no button " << caption.toStdString();
    // The box must be closed even after the failure, or its modal loop would keep the test from
    // going on.
    static_cast<QDialog*>(box)->reject();
  });
}

// Each case is checked twice: a box is built and inspected without being shown, then the same
// arguments are run modally and the returned result is compared.
TEST(MessageBox, ButtonsTitlesAndResults) {
  TestApplication();
  struct TCase {
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    const char* click;  // caption to click; "" presses Escape
    int result;
    const char* title;
    QMessageBox::Icon icon;
  };
  using enum TMsgDlgBtn;
  const TCase cases[] = {
      {TMsgDlgType::mtWarning, MsgDlgButtons({mbRetry, mbCancel}), "&Retry", mrRetry, "Warnung",
       QMessageBox::Warning},
      {TMsgDlgType::mtWarning, MsgDlgButtons({mbRetry, mbCancel}), "", mrCancel, "Warnung",
       QMessageBox::Warning},
      {TMsgDlgType::mtError, MsgDlgButtons({mbOK}), "&OK", mrOk, "Fehler", QMessageBox::Critical},
      {TMsgDlgType::mtConfirmation, MsgDlgButtons({mbYes, mbNo, mbCancel}), "&No", mrNo, "Bestätigen",
       QMessageBox::Question},
      // Escape cancels boxes without a Cancel button too, rather than answering No or Abort.
      {TMsgDlgType::mtConfirmation, MsgDlgButtons({mbYes, mbNo}), "", mrCancel, "Bestätigen",
       QMessageBox::Question},
      {TMsgDlgType::mtCustom, MsgDlgButtons({mbAbort, mbClose}), "", mrCancel, "", QMessageBox::NoIcon},
      {TMsgDlgType::mtConfirmation, MsgDlgButtons({mbYes, mbNo, mbNoToAll, mbYesToAll}), "&Alle Nein",
       mrNoToAll, "Bestätigen", QMessageBox::Question},
      {TMsgDlgType::mtConfirmation, MsgDlgButtons({mbYes, mbNo, mbNoToAll, mbYesToAll}), "A&lle Ja",
       mrYesToAll, "Bestätigen", QMessageBox::Question},
      {TMsgDlgType::mtInformation, MsgDlgButtons({mbAbort, mbIgnore, mbAll}), "&Ignorieren", mrIgnore,
       "Informationen", QMessageBox::Information},
      {TMsgDlgType::mtCustom, MsgDlgButtons({mbHelp, mbClose}), "S&chließen", mrClose, "",
       QMessageBox::NoIcon},
      {TMsgDlgType::mtCustom, MsgDlgButtons({mbAbort, mbHelp}), "&Abbrechen", mrAbort, "",
       QMessageBox::NoIcon},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.click);
    // Declared inside the loop so that each case starts empty and the count below covers one box
    // only.
    std::vector<std::pair<QAbstractButton*, int>> results;
    const auto box = CreateTaskMessageBox(nullptr, "Anweisung", c.type, c.buttons, "Inhalt", results);
    EXPECT_EQ(box->windowTitle().toStdString(), c.title);
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_EQ(box->text(), "Anweisung");
    EXPECT_EQ(box->informativeText(), "Inhalt");
    // The buttons are a bit mask with one entry expected per set bit: Yes, No and Cancel give
    // three.
    EXPECT_EQ(results.size(), size_t(__builtin_popcount(c.buttons)));
    // The answer has to be scheduled before the next call, which blocks until the box is closed.
    AnswerNextBox(QString::fromUtf8(c.click));
    EXPECT_EQ(TaskMessageDlg(nullptr, "Anweisung", c.type, c.buttons, "Inhalt"), c.result);
  }
}

TEST(MessageBox, TextsAndFilters) {
  EXPECT_EQ(FormatDirectoryMessage("/tmp/x", "Fehlt."), "Verzeichnis: '/tmp/x'\r\n\r\nFehlt.");
  // The pattern half decides what stands in the parentheses: the caption's "(*.PDF)" gives way to
  // "(*.pdf)" instead of being kept beside it.
  const QStringList filters = FilterToNameFilters("PDF-Dokumente (*.PDF)|*.pdf|Alle Dateien (*.*)|*.*");
  EXPECT_EQ(filters, QStringList({"PDF-Dokumente (*.pdf)", "Alle Dateien (*.*)"}));
  EXPECT_EQ(FilterToNameFilters("Bilder|*.png;*.jpg"), QStringList({"Bilder (*.png *.jpg)"}));
  // A last caption with no pattern after it yields no filter.
  EXPECT_EQ(FilterToNameFilters("Bilder|*.png|Ohne Muster"), QStringList({"Bilder (*.png)"}));
  // Without a bar the whole text counts as patterns, so there is no caption and there are no
  // parentheses.
  EXPECT_EQ(FilterToNameFilters("*.pdf;*.txt"), QStringList({"*.pdf *.txt"}));
  EXPECT_TRUE(FilterToNameFilters("").isEmpty());
}

TEST(DesktopPlatform, ScreenAndCursorComeFromQt) {
  TestApplication();
  TSystemPlatformDesktop platform(nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(platform.GetScreenWidth(), screen.width());
  EXPECT_EQ(platform.GetScreenHeight(), screen.height());
  platform.SetScreenCursor(crHourGlass);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  platform.SetScreenCursor(crDragCopy);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::DragCopyCursor);
  // Qt stacks override cursors. This is the third one set, and a single return to the default must
  // still leave none, so each new cursor has to replace the previous one.
  platform.SetScreenCursor(crHourGlass);
  platform.SetScreenCursor(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // The folder question goes to the prompts.
  TScriptedPrompts prompts;
  // The scripted answer differs from the start folder, which shows that the variable passed in is
  // overwritten with the choice.
  prompts.folderAnswers.push_back("/chosen");
  TSystemPlatformDesktop withPrompts([&prompts] { return &prompts; });
  std::string folder = "/start";
  EXPECT_TRUE(withPrompts.FolderDialog("Ordner", folder));
  EXPECT_EQ(folder, "/chosen");
  // Off the main thread nothing touches Qt: the display-less answers.
  int width = 0;
  // Joining at once ensures the width is written before it is read below.
  std::thread([&] { width = platform.GetScreenWidth(); }).join();
  EXPECT_EQ(width, 1920);
}

}  // namespace
