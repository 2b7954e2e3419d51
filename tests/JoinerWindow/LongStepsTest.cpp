// The steps of a run that grow with its document (linearizing the written file, checking the written
// join, keeping the file an output replaces in the trash) run on the worker's thread. Held there at a
// gate, the window serves its events and answers Help, and Cancel and Close act: the run ends with no
// new output (the old one whole), no temporary file and no linearizer left. Under Xvfb the same is done
// with real input (xdotool), the window's close button that of a window manager.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Process.h"
#include "Platform/Registry.h"
#include "ScreenshotSupport.h"
#include "Shared/Window/WindowTestSupport.h"
#include "apps/joiner/Engines/Processor/Linearizer.h"
#include "apps/joiner/Window/MainForm.h"
#include "apps/joiner/Window/MergeFrame.h"
#include "apps/joiner/Window/SplitFrame.h"
#include "printer/Protocol.h"
#include "support/ChildProcesses.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Holds the worker as it begins one step, until the test lets it go; remembers whether that was on
// another thread than the window's.
class TStepGate {
 public:
  explicit TStepGate(TLongStep held) : held_(held) {}
  // On the worker.
  void Pass(TLongStep step) {
    if (step != held_) return;
    std::unique_lock lock(mutex_);
    offWindowThread_ = QThread::currentThread() != QCoreApplication::instance()->thread();
    reached_ = true;
    changed_.wait(lock, [this] { return released_; });
  }
  bool Reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  bool OffWindowThread() {
    std::lock_guard lock(mutex_);
    return offWindowThread_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const TLongStep held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false, released_ = false, offWindowThread_ = false;
};

// The runner tells the gate of every long step; the gate outlives the run.
std::shared_ptr<TStepGate> HoldAt(TFormMain& form, TLongStep step) {
  auto gate = std::make_shared<TStepGate>(step);
  form.Runner().OnLongStep = [gate](TLongStep begun) { gate->Pass(begun); };
  return gate;
}

// The linearizers this process started that still exist.
int LinearizersLeft() {
  return ChildProcessesNamed(kLinearizerName);
}

// The regular files below a folder, by name relative to it.
std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::path& entry : EntriesBelow(folder))
    if (fs::is_regular_file(entry)) names.insert(fs::relative(entry, folder).string());
  return names;
}

// While the gate holds the worker, the window handles a posted call and a timer, and Help answers with
// its box; the run is still under way.
void ExpectWindowServes(TFormMain& form, TScriptedPrompts& prompts) {
  bool posted = false, timed = false;
  const int dialogs = prompts.dialogs;
  QMetaObject::invokeMethod(
      &form, [&] { posted = true; }, Qt::QueuedConnection);
  QTimer::singleShot(1, &form, [&] { timed = true; });
  QTimer::singleShot(0, &form, [&] { form.ActionHelpAbout->trigger(); });
  EXPECT_TRUE(WaitFor([&] { return posted && timed && prompts.dialogs == dialogs + 1; }));
  EXPECT_TRUE(form.Runner().Running());
}

class LongSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    config_.SetFileName(dir_ / "Tallowin.xml");
    config_.SetSecretStore(nullptr);
    fs::create_directories(out_);
  }
  std::unique_ptr<TFormMain> MakeWindow() {
    auto form = std::make_unique<TFormMain>(config_, commandLine_, false, &prompts_);
    config_.MergeOptions.Action = TMergeAction::maNone;
    config_.SplitOptions.Action = TSplitAction::saNone;
    config_.MergeOptions.OutputOptions.Linearize = true;
    config_.SplitOptions.OutputOptions.Linearize = true;
    config_.SplitOptions.Mode = TSplitMode::smBurst;
    config_.SplitOptions.SaveInSameFolder = false;
    config_.SplitOptions.OutputDir = out_.string();
    return form;
  }
  // No file of the run outside the output folder's expected ones, none in the private temp folder, no
  // linearizer left, and a trash that holds nothing.
  void ExpectNothingLeft(const std::set<std::string>& expected) {
    EXPECT_EQ(FilesBelow(out_), expected);
    EXPECT_EQ(FilesBelow(home_.Temp()), std::set<std::string>());
    EXPECT_EQ(FilesBelow(home_.Data() / "Trash"), std::set<std::string>());
    EXPECT_EQ(LinearizersLeft(), 0);
  }

  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
  fs::path out_ = dir_ / "out";
  TTallowinConfiguration config_;
  TTallowinCommandLine commandLine_{{"Tallowin"}};
  TScriptedPrompts prompts_;
};

// A join into an output that exists, linearized (by the processor where one is installed, here it
// is): held as it linearizes, as it checks the written file, as it keeps the old output in the trash;
// cancelled there by the button or by closing the window.
TEST_F(LongSteps, AJoinHeldAtEachLongStepIsCancelledAndClosed) {
  KV_REQUIRE_PROGRAMS("qpdf");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  const fs::path output = out_ / "joined.pdf";
  const std::string old = BuildPagesPdf(1);
  for (const TLongStep step : {TLongStep::lsLinearize, TLongStep::lsCheckWritten, TLongStep::lsTrash})
    for (const bool close : {false, true}) {
      SCOPED_TRACE(std::to_string(int(step)) + (close ? " close" : " cancel"));
      WriteBytes(output, old);
      auto form = MakeWindow();
      form->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kHangGuardMs));
      for (const char* name : {"first.pdf", "second.pdf"})
        form->FrameMerge().MergeTreeView().List().AddFile((ExamplesDir() / name).string());
      form->FrameMerge().MergeTreeView().List().WaitForProbes();
      form->UpdateActions();
      const std::shared_ptr<TStepGate> gate = HoldAt(*form, step);
      prompts_.saveAnswers.push_back(output.string());
      QTest::mouseClick(&form->ButtonMerge(), Qt::LeftButton);
      ASSERT_TRUE(WaitFor([&] { return gate->Reached(); }));
      EXPECT_TRUE(gate->OffWindowThread());
      ExpectWindowServes(*form, prompts_);
      if (close) {
        // The window closes while the worker is held; it lets the run go once Close has cancelled it,
        // from the events the closing window still handles.
        QTimer::singleShot(0, [gate] { gate->Release(); });
        form->close();
        EXPECT_FALSE(form->isVisible());
      } else {
        QTest::mouseClick(&form->ButtonMerge(), Qt::LeftButton);
        gate->Release();
        ASSERT_TRUE(WaitFor([&] { return !form->Runner().Running(); }));
        EXPECT_EQ(form->LabelStatus().text().toStdString(), "Zusammenführen wurde abgebrochen");
        EXPECT_EQ(form->ButtonMerge().text(), form->ActionMerge->text());
        form->close();
      }
      EXPECT_FALSE(form->Runner().Running());
      EXPECT_EQ(ReadFileText(output), old);
      ExpectNothingLeft({"joined.pdf"});
    }
  EXPECT_TRUE(prompts_.messages.empty());
}

// A split with linearized parts: held as it linearizes its first part and cancelled there, it writes no
// part; split once whole, then again held as it keeps the first part it replaces in the trash and closed
// there, the parts of the first split stay as they were.
TEST_F(LongSteps, ASplitHeldAtItsLongStepsIsCancelledAndClosed) {
  const fs::path input = dir_ / "pair.pdf";
  fs::copy_file(ExamplesDir() / "second.pdf", input);
  const auto start = [&](TLongStep step) {
    auto form = MakeWindow();
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get(), kHangGuardMs));
    form->FrameSplit().SplitTreeView().List().AddFile(input.string());
    form->FrameSplit().SplitTreeView().List().WaitForProbes();
    form->UpdateActions();
    std::shared_ptr<TStepGate> gate = HoldAt(*form, step);
    QTest::mouseClick(&form->ButtonSplit(), Qt::LeftButton);
    return std::pair(std::move(form), gate);
  };

  auto [form, gate] = start(TLongStep::lsLinearize);
  ASSERT_TRUE(WaitFor([&] { return gate->Reached(); }));
  EXPECT_TRUE(gate->OffWindowThread());
  ExpectWindowServes(*form, prompts_);
  QTest::mouseClick(&form->ButtonSplit(), Qt::LeftButton);
  gate->Release();
  ASSERT_TRUE(WaitFor([&] { return !form->Runner().Running(); }));
  EXPECT_EQ(form->LabelStatus().text().toStdString(),
            "Auftrennen wurde abgebrochen; Kein Teil wurde geschrieben");
  form->close();
  ExpectNothingLeft({});

  // Split whole (held at no step): two linearized parts.
  std::tie(form, gate) = start(TLongStep(-1));
  ASSERT_TRUE(WaitFor([&] { return !form->Runner().Running(); }));
  const std::set<std::string> parts{"pair1.pdf", "pair2.pdf"};
  ASSERT_EQ(FilesBelow(out_), parts) << form->LabelStatus().text().toStdString();
  if (MachineHasPrograms({"qpdf"})) {
    std::string check;
    RunProgram({"qpdf", "--check-linearization", (out_ / "pair1.pdf").string()}, &check);
    EXPECT_NE(check.find("no linearization errors"), std::string::npos) << check;
  }
  const std::string first = ReadFileText(out_ / "pair1.pdf");
  form->close();

  std::tie(form, gate) = start(TLongStep::lsTrash);
  ASSERT_TRUE(WaitFor([&] { return gate->Reached(); }));
  ExpectWindowServes(*form, prompts_);
  QTimer::singleShot(0, [gate = gate] { gate->Release(); });
  form->close();
  EXPECT_FALSE(form->Runner().Running());
  EXPECT_EQ(ReadFileText(out_ / "pair1.pdf"), first);
  ExpectNothingLeft(parts);
  EXPECT_TRUE(prompts_.messages.empty());
}

// The point of a widget on the screen, as xdotool takes it.
std::vector<std::string> ClickAt(QPoint global) {
  return {"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "1"};
}

// Run by the test below inside Xvfb, under a window manager (openbox): a linearized join held as it
// linearizes; a real click opens the Help menu, and one on the button cancels the join, which ends once
// let go. The next join, held the same way, ends when the window manager's close button is clicked. The
// whole screen is pictured at each moment.
TEST(LongStepsUnderXvfb, Inner) {
  const std::string folder = ShotFolder();
  if (folder.empty()) GTEST_SKIP() << "runs inside the Xvfb test";
  TestApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TProcessOptions background;
  background.waitMs = 0;
  const TProcessResult manager = RunProcess({"openbox"}, background);
  ASSERT_TRUE(manager.Started());
  struct TEnd {
    pid_t Pid;
    ~TEnd() { ::kill(Pid, SIGTERM); }
  } endManager{manager.pid};
  ASSERT_TRUE(WaitFor([] {
    std::string said;
    RunProgram({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &said);
    return said.find("window id") != std::string::npos;
  }));
  const auto shoot = [&folder](const char* name) {
    QTest::qWait(300);  // drawn
    return RunProgram({"import", "-window", "root", folder + "/" + name}) == 0;
  };

  TShotWindow shot;
  TFormMain& form = shot.form;
  shot.config.MergeOptions.Action = TMergeAction::maNone;
  shot.config.MergeOptions.OutputOptions.Linearize = true;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kHangGuardMs));
  // The manager has put its frame with the title bar and its buttons around the window.
  ASSERT_TRUE(WaitFor([&] { return form.geometry().top() > form.frameGeometry().top(); }));
  for (const char* name : {"first.pdf", "second.pdf"})
    form.FrameMerge().MergeTreeView().List().AddFile((ExamplesDir() / name).string());
  form.FrameMerge().MergeTreeView().List().WaitForProbes();
  form.UpdateActions();
  const fs::path output = shot.dir / "joined.pdf";
  QPushButton& button = form.ButtonMerge();
  const QPoint buttonAt = button.mapToGlobal(button.rect().center());

  std::shared_ptr<TStepGate> gate = HoldAt(form, TLongStep::lsLinearize);
  shot.prompts.saveAnswers.push_back(output.string());
  ASSERT_EQ(RunProgram(ClickAt(buttonAt)), 0);
  ASSERT_TRUE(WaitFor([&] { return gate->Reached(); }));
  // Help opens from the menu bar while the linearization is held.
  QMenuBar& bar = *form.menuBar();
  QAction* help = bar.actions().at(2);
  ASSERT_EQ(help->text().toStdString(), "&Hilfe");
  ASSERT_EQ(RunProgram(ClickAt(bar.mapToGlobal(bar.actionGeometry(help).center()))), 0);
  ASSERT_TRUE(WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
  EXPECT_TRUE(shoot("held-help.png"));
  ASSERT_EQ(RunProgram({"xdotool", "key", "Escape"}), 0);
  ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
  // The button cancels: asked for while the worker is still held, the run ends once let go.
  ASSERT_EQ(RunProgram(ClickAt(buttonAt)), 0);
  EXPECT_TRUE(WaitFor([&] { return form.LabelStatus().text().toStdString() == "Abbruchanforderung.."; }));
  EXPECT_TRUE(form.Runner().Running());
  EXPECT_TRUE(shoot("held-cancel.png"));
  gate->Release();
  ASSERT_TRUE(WaitFor([&] { return !form.Runner().Running(); }));
  EXPECT_EQ(form.LabelStatus().text().toStdString(), "Zusammenführen wurde abgebrochen");
  EXPECT_TRUE(shoot("cancelled.png"));
  EXPECT_FALSE(fs::exists(output));

  // The window manager's close button, at the right end of the title bar, while the next join is held.
  gate = HoldAt(form, TLongStep::lsLinearize);
  shot.prompts.saveAnswers.push_back(output.string());
  ASSERT_EQ(RunProgram(ClickAt(buttonAt)), 0);
  ASSERT_TRUE(WaitFor([&] { return gate->Reached(); }));
  EXPECT_TRUE(shoot("held-close.png"));
  const QRect frame = form.frameGeometry();
  const int title = form.geometry().top() - frame.top();
  const QPoint closeAt(frame.right() - title / 2, frame.top() + title / 2);
  // The run is let go once the window has been asked to close, from the events its closing handles.
  bool closing = false;
  QTimer release;
  release.setInterval(10);
  QObject::connect(&release, &QTimer::timeout, [&] {
    if (closing) gate->Release();
  });
  release.start();
  struct TCloseSeen : QObject {
    bool& Seen;
    explicit TCloseSeen(bool& seen) : Seen(seen) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Close) Seen = true;
      return false;
    }
  } seen(closing);
  form.installEventFilter(&seen);
  ASSERT_EQ(RunProgram(ClickAt(closeAt)), 0);
  ASSERT_TRUE(WaitFor([&] { return !form.isVisible(); }));
  EXPECT_TRUE(closing);
  EXPECT_FALSE(form.Runner().Running());
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(LinearizersLeft(), 0);
  form.removeEventFilter(&seen);
}

TEST(LongStepsUnderXvfb, RealClicksWhileLinearizing) {
  if (!ShotFolder().empty()) GTEST_SKIP() << "this is the inner run";
  for (const char* program : {"xvfb-run", "xdotool", "openbox", "xprop", "import"})
    if (!ProgramAvailable(program)) KV_SKIP_MISSING() << program;
  TScratchDir dir;
  ASSERT_EQ(RunShotsUnderXvfb("LongStepsUnderXvfb.Inner", dir.Path()), 0);
  for (const char* name : {"held-help.png", "held-cancel.png", "cancelled.png", "held-close.png"})
    CheckShot(dir / name, 1024, 768);
}

}  // namespace
