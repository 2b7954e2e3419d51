// How long the window takes to answer, at the longest, while it lists a long document, joins it with fast
// web view (linearized) and splits the result in two linearized halves; and how soon Cancel ends a join
// caught as it begins each long step (linearizing, checking the written file, putting the file it
// replaces in the trash), and Close one caught as it linearizes. Prints figures, decides nothing.
//   window_wait_bench BOOK.pdf [copies]
// The book is listed `copies` times (default 2): a book of 3,000 pages gives a join of 6,000. The window
// runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; settings, trash and temporary
// files live in a private folder. bench/window-wait.sh builds what is needed and runs it.
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/Codec/RasterFormats/Registration.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "apps/joiner/Window/MainForm.h"
#include "apps/joiner/Window/MergeFrame.h"
#include "apps/joiner/Window/MergeTreeView.h"
#include "apps/joiner/Window/SplitFrame.h"

namespace fs = std::filesystem;

namespace {

// Answers the save dialog with the output; nothing else is asked.
class TBenchPrompts : public IPrompts {
 public:
  std::string output;
  int MessageDlg(const std::string& instruction, TMsgDlgType, TMsgDlgButtons,
                 const std::string& content) override {
    std::fprintf(stderr, "message: %s %s\n", instruction.c_str(), content.c_str());
    return mrOk;
  }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&) override { return {}; }
  bool SaveFile(const std::string&, const std::string&, std::string& fileName, int& filterIndex) override {
    fileName = output;
    filterIndex = 1;
    return true;
  }
  bool SelectFolder(const std::string&, std::string&) override { return false; }
  bool Password(const std::string&, std::string&, bool) override { return false; }
  int RunDialog(IModalDialog&) override { return mrCancel; }
};

// The times the system keeps for a thread: on a processor, and waiting for one (the run queue), in ms.
struct TThreadTimes {
  double Running = 0, Queued = 0;
};
TThreadTimes TimesOf(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
  double running = 0, queued = 0;
  if (!(stat >> running >> queued)) return {};
  return {running / 1e6, queued / 1e6};
}

// How long the window's thread takes to answer: a thread of its own asks it every 5 ms with a queued call,
// as any event (a click, a key, a repaint) comes to it, and each answer's wait is measured. An idle window
// answers in well under a millisecond; a wait is the work the window's thread was doing meanwhile, or on
// a busy machine its wait for a processor, which is told apart.
class TAnswerWatch {
 public:
  // where: what the window showed when its longest wait ended.
  explicit TAnswerWatch(QObject& window, std::function<std::string()> where)
      : window_(window), where_(std::move(where)), thread_(pid_t(::syscall(SYS_gettid))) {}
  ~TAnswerWatch() { Stop(); }
  void Start() {
    longest_ = longestQueued_ = 0;
    longestAt_.clear();
    asking_ = true;
    asker_ = std::thread([this] {
      while (asking_) {
        const auto asked = std::chrono::steady_clock::now();
        const double queued = TimesOf(thread_).Queued;
        QMetaObject::invokeMethod(
            &window_, [this, asked, queued] { Answered(asked, queued); }, Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void Stop() {
    if (!asker_.joinable()) return;
    asking_ = false;
    asker_.join();
    QCoreApplication::sendPostedEvents(&window_, QEvent::MetaCall);
  }
  void Report(const std::string& what, qint64 totalMs) const {
    std::printf(
        "%s (run %.1f s)\n  longest wait for the window to answer: %.0f ms, %.0f ms of it waiting for a "
        "processor (status then: %s)\n",
        what.c_str(), double(totalMs) / 1000.0, longest_, longestQueued_, longestAt_.c_str());
    std::fflush(stdout);
  }

 private:
  void Answered(std::chrono::steady_clock::time_point asked, double queuedThen) {
    const double waited =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    if (waited <= longest_) return;
    longest_ = waited;
    longestQueued_ = std::min(waited, TimesOf(thread_).Queued - queuedThen);
    longestAt_ = where_();
  }

  QObject& window_;
  std::function<std::string()> where_;
  const pid_t thread_;  // the window's
  std::atomic<bool> asking_{false};
  std::thread asker_;
  double longest_ = 0, longestQueued_ = 0;
  std::string longestAt_;
};

// Serves the window until the condition holds, waiting for events as the program's loop does.
void Serve(const std::function<bool()>& done) {
  while (!done())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "window_wait_bench BOOK.pdf [copies]\n");
    return 2;
  }
  const std::string book = fs::absolute(argv[1]).string();
  const int copies = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  char pattern[] = "/tmp/window-wait-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  ::setenv("HOME", (work / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "home/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work / "home/.local/share").c_str(), 1);
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  fs::create_directories(work / "home/.config");
  fs::create_directories(work / "parts");

  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  RegisterRasterFormats();
  UseSystemFontPlatform();
  int status = 0;
  {
    TTallowinConfiguration config;
    config.SetFileName((work / "Tallowin.xml").string());
    config.SetSecretStore(nullptr);
    TTallowinCommandLine commandLine({"Tallowin"});
    TBenchPrompts prompts;
    // The window reads its settings as it is made; the run's come after.
    TFormMain form(config, commandLine, false, &prompts);
    config.MergeOptions.OutputOptions.Linearize = true;
    config.MergeOptions.Action = TMergeAction::maNone;
    config.SplitOptions.OutputOptions.Linearize = true;
    config.SplitOptions.Action = TSplitAction::saNone;
    config.SplitOptions.SaveInSameFolder = false;
    config.SplitOptions.OutputDir = (work / "parts").string();
    config.SplitOptions.Mode = TSplitMode::smAtPage;
    form.show();
    TAnswerWatch watch(form, [&form] { return form.LabelStatus().text().toStdString(); });
    QElapsedTimer run;

    // Listing the book: every file is read off the window's thread.
    TMergeListModel& list = form.FrameMerge().MergeTreeView().List();
    watch.Start();
    run.start();
    for (int i = 0; i < copies; ++i)
      list.AddFile(book);
    Serve([&] {
      for (int row = 0; row < list.FileCount(); ++row)
        if (list.Node(row).PageCount < 0) return false;
      return true;
    });
    watch.Stop();
    watch.Report("listing the book", run.elapsed());
    const int pages = list.PageCount();

    // The join, linearized.
    const fs::path joined = work / "joined.pdf";
    prompts.output = joined.string();
    form.UpdateActions();
    watch.Start();
    run.start();
    form.ActionMerge->trigger();
    Serve([&] { return !form.Runner().Running(); });
    watch.Stop();
    watch.Report("join of " + std::to_string(pages) + " pages, linearized", run.elapsed());
    std::printf("  %s\n", IsWholeLinearizedFile(joined.string()) ? "the file is linearized"
                                                                 : "the file is NOT linearized");
    if (!form.Runner().LastResult().Succeeded() || !fs::exists(joined)) {
      std::fprintf(stderr, "the join failed: %s\n", form.LabelStatus().text().toStdString().c_str());
      status = 1;
    }

    // The split of the join in two linearized halves.
    if (status == 0) {
      TMergeListModel& parts = form.FrameSplit().SplitTreeView().List();
      parts.AddFile(joined.string());
      Serve([&] { return parts.Node(0).PageCount >= 0; });
      config.SplitOptions.AtPage = parts.Node(0).PageCount / 2;
      form.FrameSplit().Activate(config.SplitOptions);
      form.UpdateActions();
      watch.Start();
      run.start();
      form.ActionSplit->trigger();
      Serve([&] { return !form.Runner().Running(); });
      watch.Stop();
      watch.Report("split of " + std::to_string(parts.Node(0).PageCount) + " pages, linearized",
                   run.elapsed());
    }

    // Cancel, given as the join begins each long step, and Close as it linearizes: how long until the
    // run has ended. The worker waits at the step's beginning until the button has been clicked (or the
    // window is about to close), so that the stop comes there and nowhere else. The join of the first run
    // is the output the later ones would replace.
    std::mutex stepLock;
    std::condition_variable stepChanged;
    int held = -1, begun = -1;
    bool given = false;
    form.Runner().OnLongStep = [&](TLongStep step) {
      std::unique_lock lock(stepLock);
      if (int(step) != held) return;
      begun = held;
      stepChanged.wait(lock, [&] { return given; });
    };
    const auto give = [&] {
      std::lock_guard lock(stepLock);
      given = true;
      stepChanged.notify_all();
    };
    const struct {
      TLongStep Step;
      bool Close;
      const char* What;
    } stops[] = {{TLongStep::lsLinearize, false, "Cancel as it linearizes: the run ended"},
                 {TLongStep::lsCheckWritten, false, "Cancel as it checks the written file: the run ended"},
                 {TLongStep::lsTrash, false, "Cancel as it puts the old output in the trash: the run ended"},
                 {TLongStep::lsLinearize, true, "Close as it linearizes: the run ended"}};
    for (const auto& stop : stops) {
      if (status != 0) break;
      const TFileIdentity before = FileIdentity(joined.string());
      {
        std::lock_guard lock(stepLock);
        held = int(stop.Step);
        begun = -1;
        given = false;
      }
      form.UpdateActions();
      form.ActionMerge->trigger();
      Serve([&] {
        std::lock_guard lock(stepLock);
        return begun == held || !form.Runner().Running();
      });
      watch.Start();
      run.start();
      if (stop.Close) {
        give();
        form.close();
      } else {
        form.ButtonMerge().click();
        give();
      }
      Serve([&] { return !form.Runner().Running(); });
      watch.Stop();
      watch.Report(stop.What, run.elapsed());
      std::printf("  %s\n", FileIdentity(joined.string()) == before ? "the old output stayed as it was"
                                                                    : "the output changed");
    }
    list.WaitForProbes();
    form.FrameSplit().SplitTreeView().List().WaitForProbes();
  }
  std::error_code error;
  fs::remove_all(work, error);
  return status;
}
