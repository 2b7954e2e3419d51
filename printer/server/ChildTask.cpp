/*
 * Runs limited child processes from the GLib main loop and reports how each ended. Start spawns
 * the process, puts a run record in a shared map under its ticket and attaches three sources:
 * output pipe, timeout and child watch. Timeout and Kill only mark the outcome and send SIGKILL;
 * the child watch is the one place that then removes the record, frees it and passes the outcome
 * on. A failed spawn delivers its outcome through the same idle call. The map has no lock, so the
 * calls belong on the main loop's thread.
 */
#include "printer/server/ChildTask.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxChildOutput = 64 * 1024;

struct TSetup {
  rlim_t AddressSpace = RLIM_INFINITY;  // bytes
  rlim_t Processor = RLIM_INFINITY;     // seconds
  // Noted before the fork, so that the child can tell whether its parent is still the server.
  pid_t Server = 0;
};

// Runs in the child between fork and exec: system calls only.
void ChildTaskSetup(gpointer data) {
  const auto* setup = static_cast<const TSetup*>(data);
  // A group of its own lets a kill reach the child's descendants without touching the server.
  setpgid(0, 0);
  // The process goes with the server, however the server ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the server died before prctl took effect, no death signal would come; the changed parent id
  // shows it. _exit skips the exit handlers copied from the server.
  if (getppid() != setup->Server) _exit(127);
  if (setup->AddressSpace != RLIM_INFINITY) {
    const rlimit limit{setup->AddressSpace, setup->AddressSpace};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (setup->Processor != RLIM_INFINITY) {
    // The soft limit sends SIGXCPU, the hard one a second later SIGKILL.
    const rlimit limit{setup->Processor, setup->Processor + 1};
    setrlimit(RLIMIT_CPU, &limit);
  }
}

// Owned by the child watch once Start has released it. The pipe and timeout sources hold the same
// pointer, so both must be gone before it is freed.
struct TChildRun {
  uint64_t Ticket = 0;
  GPid Pid = 0;
  int Out = -1;
  guint Timeout = 0, Watch = 0;
  TChildOutcome Outcome;
  TChildTask::TDone Done;
};

std::map<uint64_t, TChildRun*>& ChildRuns() {
  static std::map<uint64_t, TChildRun*> runs;
  return runs;
}

void KillChildGroup(GPid pid) {
  // A negative id addresses the whole group; the second call reaches the process itself should
  // there be no such group.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

// Reads what the pipe holds now; false at its end.
bool ReadChildOutput(TChildRun& run) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(run.Out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means empty but still open, so true. A read of 0 or another error ends the watching.
    if (n <= 0) return n < 0 && errno == EAGAIN;
    // Past the cap the bytes are dropped but still read, so the child does not block on a full
    // pipe. With 65000 bytes held and 4096 read, 536 are kept.
    const size_t room = kMaxChildOutput - std::min(kMaxChildOutput, run.Outcome.Output.size());
    run.Outcome.Output.append(buffer, std::min(room, size_t(n)));
  }
}

void DeliverChildOutcome(TChildTask::TDone done, TChildOutcome outcome) {
  using TCall = std::pair<TChildTask::TDone, TChildOutcome>;
  // The idle call lets Start return its ticket before done runs. The pair travels on the heap
  // because a C callback cannot capture.
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<TCall> call(static_cast<TCall*>(data));
        call->first(std::move(call->second));
        return G_SOURCE_REMOVE;
      },
      new TCall(std::move(done), std::move(outcome)));
}

}  // namespace

uint64_t TChildTask::Start(const std::vector<std::string>& argv, const fs::path& workDir,
                           const std::map<std::string, std::string>& environment, TChildLimits limits,
                           TDone done, bool quiet) {
  // Starts at 1, which leaves 0 to mean that nothing was started.
  static uint64_t nextTicket = 1;
  std::vector<std::string> args = argv;
  // These point into the strings of args, which must stay unchanged until the spawn.
  std::vector<char*> pointers;
  for (std::string& arg : args)
    pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  gchar** env = g_get_environ();
  TSetup setup;
  setup.Server = getpid();
  if (limits.ProcessorSeconds > 0) setup.Processor = rlim_t(limits.ProcessorSeconds);
  if (limits.MemoryMb > 0) {
    if (limits.AddressSanitized) {
      // The sanitizer reserves far more address space than any limit would allow; it checks resident
      // memory itself.
      const char* given = g_environ_getenv(env, "ASAN_OPTIONS");
      // Joined to inherited options with a colon: "a=1" and 512 MB give
      // "a=1:hard_rss_limit_mb=512".
      const std::string options = std::string(given ? given : "") + (given && *given ? ":" : "") +
                                  "hard_rss_limit_mb=" + std::to_string(limits.MemoryMb);
      env = g_environ_setenv(env, "ASAN_OPTIONS", options.c_str(), TRUE);
    } else {
      // Megabytes to bytes: 512 becomes 536870912.
      setup.AddressSpace = rlim_t(limits.MemoryMb) << 20;
    }
  }
  // Set last, so the caller's entries win over inherited ones and over the ASAN_OPTIONS built
  // above.
  for (const auto& [name, value] : environment)
    env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
  auto run = std::make_unique<TChildRun>();
  run->Done = std::move(done);
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD the child watch could not get the exit status.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                              (quiet ? G_SPAWN_STDERR_TO_DEV_NULL : 0));
  const bool spawned = g_spawn_async_with_pipes(workDir.c_str(), pointers.data(), env, flags, ChildTaskSetup,
                                                &setup, &run->Pid, nullptr, &run->Out, nullptr, &error);
  g_strfreev(env);
  if (!spawned) {
    run->Outcome.StartError = std::string("cannot start ") + argv[0] + ": " + (error ? error->message : "");
    g_clear_error(&error);
    DeliverChildOutcome(std::move(run->Done), std::move(run->Outcome));
    return 0;
  }
  // ReadChildOutput reads until nothing is left; a blocking pipe would hold up the whole main loop
  // there.
  fcntl(run->Out, F_SETFL, fcntl(run->Out, F_GETFL) | O_NONBLOCK);
  fcntl(run->Out, F_SETFD, FD_CLOEXEC);
  TChildRun* raw = run.release();
  raw->Ticket = nextTicket++;
  ChildRuns()[raw->Ticket] = raw;
  raw->Watch = g_unix_fd_add(
      raw->Out, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* r = static_cast<TChildRun*>(data);
        if (ReadChildOutput(*r)) return G_SOURCE_CONTINUE;
        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep the child
        // watch from removing it again.
        r->Watch = 0;
        return G_SOURCE_REMOVE;
      },
      raw);
  // A limit of 0 or less becomes 1 ms, not unlimited.
  raw->Timeout = g_timeout_add(
      static_cast<guint>(std::max(limits.TimeMs, 1)),
      [](gpointer data) -> gboolean {
        auto* r = static_cast<TChildRun*>(data);
        r->Outcome.TimedOut = true;
        r->Timeout = 0;
        KillChildGroup(r->Pid);
        return G_SOURCE_REMOVE;
      },
      raw);
  g_child_watch_add(
      raw->Pid,
      [](GPid pid, gint status, gpointer data) {
        std::unique_ptr<TChildRun> r(static_cast<TChildRun*>(data));
        ChildRuns().erase(r->Ticket);
        if (r->Timeout) g_source_remove(r->Timeout);
        // What it left running in its group goes with it.
        KillChildGroup(pid);
        g_spawn_close_pid(pid);
        if (r->Watch) g_source_remove(r->Watch);
        // The exit can be noticed before the last output was read, so the pipe is drained before
        // it is closed.
        ReadChildOutput(*r);
        close(r->Out);
        if (WIFEXITED(status)) r->Outcome.ExitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r->Outcome.Signal = WTERMSIG(status);
        DeliverChildOutcome(std::move(r->Done), std::move(r->Outcome));
      },
      raw);
  return raw->Ticket;
}

void TChildTask::Kill(uint64_t ticket) {
  const auto it = ChildRuns().find(ticket);
  if (it == ChildRuns().end()) return;
  it->second->Outcome.Cancelled = true;
  KillChildGroup(it->second->Pid);
}

void TChildTask::KillAll() {
  // Cancelled is not set here, unlike in Kill.
  for (const auto& [ticket, run] : ChildRuns())
    KillChildGroup(run->Pid);
}

std::vector<std::string> ChildOutputLines(const TChildOutcome& outcome, const std::string& key) {
  std::vector<std::string> lines;
  // The blank keeps key "error" from matching a line "errors 3".
  const std::string prefix = key + " ";
  size_t start = 0;
  while (start < outcome.Output.size()) {
    size_t end = outcome.Output.find('\n', start);
    if (end == std::string::npos) end = outcome.Output.size();
    const std::string line = outcome.Output.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return lines;
}

std::string ChildFailureText(const TChildOutcome& outcome, const TChildLimits& limits,
                             const std::string& what) {
  // The order matters: a cancel or timeout also leaves SIGKILL in Signal, so asking for the signal
  // first would hide the real cause.
  if (!outcome.StartError.empty()) return outcome.StartError;
  if (outcome.Cancelled) return "the conversion was cancelled";
  if (outcome.TimedOut)
    return what + " did not end within " + std::to_string(limits.TimeMs) + " ms and was stopped";
  if (outcome.Signal == SIGXCPU)
    return what + " used up its " + std::to_string(limits.ProcessorSeconds) +
           " s of processor time and was stopped";
  if (outcome.Signal != 0) {
    const bool fault = outcome.Signal == SIGSEGV || outcome.Signal == SIGBUS || outcome.Signal == SIGILL ||
                       outcome.Signal == SIGFPE || outcome.Signal == SIGABRT || outcome.Signal == SIGTRAP;
    return what + (fault ? " crashed" : " was killed") + " (signal " + std::to_string(outcome.Signal) + ", " +
           strsignal(outcome.Signal) + ")";
  }
  if (outcome.ExitCode == kChildOutOfMemoryExit)
    return what + " ran out of its " + std::to_string(limits.MemoryMb) + " MB of memory";
  if (const auto errors = ChildOutputLines(outcome, "error"); !errors.empty()) return errors.front();
  return what + " failed (exit code " + std::to_string(outcome.ExitCode) + ")";
}
