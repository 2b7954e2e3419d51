#include "apps/joiner/Engines/Processor/Linearizer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/File/FileErrorTexts.h"
#include "Platform/SystemPlatform.h"

extern char** environ;

namespace {

// What the linearizer says on failure is one message; a flood of output (a crash report) is cut.
constexpr size_t kMaxMessage = 16384;
// How often a running linearizer is asked whether it should stop: the longest a cancel waits.
constexpr int kPollMs = 20;

class TDescriptor {
 public:
  explicit TDescriptor(int fd = -1) : fd_(fd) {}
  ~TDescriptor() { Close(); }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The linearizer beside the program, else in the folder the build put it in (for the tests, which run
// from another folder); empty when neither holds one.
std::string LinearizerProgram() {
  for (const std::string& folder : {GetSystemPlatform().GetProgramPath(), std::string(KV_MODULE_DIR "/")}) {
    const std::string program = folder + kLinearizerName;
    if (::access(program.c_str(), X_OK) == 0) return program;
  }
  return {};
}

// A pipe whose read end holds the bytes and sees their end: nothing waits for the reader to take them.
// The read end, or -1.
int PipeHolding(const std::string& bytes) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  TDescriptor read(ends[0]), write(ends[1]);
  // A password fits the pipe many times over; a text longer than it holds is no password.
  if (::fcntl(write.Get(), F_SETFL, O_NONBLOCK) != 0) return -1;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t count = ::write(write.Get(), bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return -1;
    done += size_t(count);
  }
  return read.Release();
}

// Reads what is there without waiting; false once the writer has closed its end.
bool TakeOutput(int fd, std::string& message) {
  char block[4096];
  while (true) {
    const ssize_t count = ::read(fd, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno == EAGAIN;
    if (count == 0) return false;
    if (message.size() < kMaxMessage)
      message.append(block, std::min(size_t(count), kMaxMessage - message.size()));
  }
}

// The status of the ended process; -1 while it runs (asked without blocking).
int WaitForEnd(pid_t pid, bool block) {
  int status = 0;
  while (true) {
    const pid_t ended = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (ended == pid) return status;
    if (ended == 0) return -1;
    // Not our child any more: nothing tells what it did, so it did not do its work.
    if (errno != EINTR) return W_EXITCODE(127, 0);
  }
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

void LinearizeInOwnProcess(const std::string& inputFileName, const std::string& outputFileName,
                           const std::string& password, const std::function<bool()>& cancelled) {
  const std::string program = LinearizerProgram();
  if (program.empty())
    throw Exception(FormatMessageText(kLinearizerNotStarted, {kLinearizerName, SystemErrorText(ENOENT)}));
  const auto notStarted = [&program](int error) {
    return Exception(FormatMessageText(kLinearizerNotStarted, {program, SystemErrorText(error)}));
  };
  TDescriptor passwordIn(PipeHolding(password));
  if (passwordIn.Get() < 0) throw notStarted(errno ? errno : EINVAL);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw notStarted(errno);
  TDescriptor messages(ends[0]), messagesOut(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, passwordIn.Get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, messagesOut.Get(), STDERR_FILENO);
  // The worker's thread may hold signals back or a program ignore one: the linearizer starts as
  // programs do, so that a stop request ends it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
    sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> arguments{const_cast<char*>(program.c_str()), const_cast<char*>(inputFileName.c_str()),
                               const_cast<char*>(outputFileName.c_str()), nullptr};
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  passwordIn.Close();
  messagesOut.Close();
  if (started != 0) throw notStarted(started);

  ::fcntl(messages.Get(), F_SETFL, O_NONBLOCK);
  std::string message;
  bool open = true;
  int status = -1;
  while (status == -1) {
    if (cancelled && cancelled()) {
      // Ended by the signal, it removes the temporary file it was writing.
      ::kill(pid, SIGTERM);
      WaitForEnd(pid, true);
      throw EAbort(kUserAbort);
    }
    if (open) {
      pollfd ready{messages.Get(), POLLIN, 0};
      if (::poll(&ready, 1, kPollMs) > 0) open = TakeOutput(messages.Get(), message);
    } else {
      ::usleep(kPollMs * 1000);
    }
    status = WaitForEnd(pid, false);
  }
  TakeOutput(messages.Get(), message);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFSIGNALED(status))
    throw Exception(FormatMessageText(kLinearizerEnded, {IntToStr(int64_t(WTERMSIG(status)))}));
  message = Trimmed(std::move(message));
  if (!message.empty()) throw Exception(message);
  throw Exception(FormatMessageText(kLinearizerFailed, {IntToStr(int64_t(WEXITSTATUS(status)))}));
}
