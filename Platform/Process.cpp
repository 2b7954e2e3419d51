/*
 * Starts child programs with posix_spawnp, optionally collects their standard output through a
 * pipe, and waits for their end up to a deadline. RunProcess prepares the descriptors, spawns,
 * drains the pipe with ReadOutput and then polls with WaitUntil; reading and waiting share one
 * deadline. A child that is not waited for, or outlives the wait, goes to ReapLater, so a child is
 * collected either by WaitUntil or by that detached thread. OpenWithDesktop is a RunProcess call
 * without a wait, while FindProgramOnPath only looks a program up and starts nothing.
 */
#include "Platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"

extern char** environ;

namespace {

constexpr size_t kMaxOutput = size_t(1) << 20;

// A child ended by a signal has no exit code and gives -1. The status -1 that WaitUntil stores for
// an unknown outcome also ends up as -1 here, because its low seven bits are not zero.
int ExitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the process on a thread of its own. The callback runs while the process is still a zombie
// (waitid with WNOWAIT), so a caller that may signal the process by its id never hits a stranger.
void ReapLater(pid_t pid, std::function<void(pid_t, int)> onExit) {
  // The thread outlives the call, so it holds its own copies of the id and the callback.
  std::thread([pid, onExit = std::move(onExit)] {
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    // si_status is an exit code only with CLD_EXITED; for a killed child it holds the signal
    // number, which must not pass for one.
    const int exitCode = (rc == 0 && info.si_code == CLD_EXITED) ? info.si_status : -1;
    if (onExit) onExit(pid, exitCode);
    int status = 0;
    // This wait removes the zombie. It comes after the callback has returned, which keeps the id
    // reserved until then.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Polls for the end of the process until the deadline; true with *status when it ended.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, bool forever, int* status) {
  for (;;) {
    // With a deadline the call returns 0 while the child runs, and the loop looks again every 10
    // ms. The check comes before the deadline test, so a child that has already ended is still
    // noticed when reading its output used up the time.
    const pid_t rc = ::waitpid(pid, status, forever ? 0 : WNOHANG);
    if (rc == pid) return true;
    if (rc < 0 && errno != EINTR) {
      *status = -1;  // reaped elsewhere (SIGCHLD ignored): the outcome is unknown
      return true;
    }
    if (forever) continue;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ReadOutput(int fd, std::string& out, std::chrono::steady_clock::time_point deadline, bool forever) {
  char block[4096];
  for (;;) {
    int timeout = -1;
    if (!forever) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so less than one millisecond left counts as expired.
      if (left.count() <= 0) return;
      timeout = int(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the output, which arrives once no process holds the write end any more.
    if (n <= 0) return;
    // Reading goes on past the limit so that the child does not block on a full pipe; the surplus
    // is dropped. With 1,048,000 bytes held, a block of 4096 adds only 576.
    if (out.size() < kMaxOutput) out.append(block, std::min(size_t(n), kMaxOutput - out.size()));
  }
}

}  // namespace

TProcessResult RunProcess(const std::vector<std::string>& argv, const TProcessOptions& options) {
  TProcessResult result;
  if (argv.empty() || argv[0].empty()) {
    result.spawnError = ENOENT;
    return result;
  }
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which stay unchanged until the spawn; the list must
  // end with a null pointer.
  args.reserve(argv.size() + 1);
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the child; the copy made by dup2 on its standard output
  // does not carry the flag.
  if (options.output && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.spawnError = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.output)
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  else if (options.quiet)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (options.quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  pid_t pid = 0;
  // The error comes back as the return value, not through errno.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our write end must be closed before reading, or ReadOutput would never see the end of the
  // output.
  if (options.output) ::close(pipeFds[1]);
  if (rc != 0) {
    if (options.output) ::close(pipeFds[0]);
    result.spawnError = rc;
    return result;
  }
  result.pid = pid;

  const bool forever = options.waitMs < 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(options.waitMs, 0));
  if (options.output) {
    ReadOutput(pipeFds[0], *options.output, deadline, forever);
    ::close(pipeFds[0]);
  }
  int status = 0;
  // With waitMs 0 even a child that has already ended goes to ReapLater, so onExit is called for
  // it. When the wait succeeds, the result carries the exit code and onExit is not called.
  if (options.waitMs != 0 && WaitUntil(pid, deadline, forever, &status)) {
    result.finished = true;
    result.exitCode = ExitCodeOf(status);
    return result;
  }
  ReapLater(pid, options.onExit);
  return result;
}

std::string FindProgramOnPath(std::string_view name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    const std::string path(name);
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
  }
  const char* env = std::getenv("PATH");
  const std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The "<=" lets an empty last entry count: in "/usr/bin:" the second round starts at 9, the
  // length of the text, and searches the current folder.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string dir(path.substr(start, end - start));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(name);
    struct stat info {};
    // A folder can pass the X_OK test too, so only regular files are accepted.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

TProcessResult OpenWithDesktop(const std::string& target, const std::string& workingDir,
                               std::function<void(int exitCode)> onEnded) {
  TProcessOptions options;
  options.waitMs = 0;
  options.quiet = true;
  struct stat info {};
  // A missing folder would make the start itself fail, so it is left out and the opener starts in
  // our folder.
  if (!workingDir.empty() && ::stat(workingDir.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    options.workingDir = workingDir;
  // The caller may have gone on when the opener fails (no program for the kind, for example).
  options.onExit = [target, onEnded = std::move(onEnded)](pid_t, int exitCode) {
    if (exitCode != 0) {
      const std::string line = TranslateFilledText(FormatMessageText(
          "xdg-open: \"%s\" konnte nicht geöffnet werden (Exit-Code %d)", {target, IntToStr(exitCode)}));
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (onEnded) onEnded(exitCode);
  };
  return RunProcess({"xdg-open", target}, options);
}
