// A process that works on one document for the server, with limits, waited for from the main loop:
// the server reads no document in its own process (messages, converted PDFs and XPS files are read in
// such processes), so that a crash or a limit costs the one job, with its cause, and the server's loop
// only waits.
//
// The process runs in a process group of its own, ends with the server (a parent-death signal), and
// has a memory limit (its address space; under AddressSanitizer, which reserves terabytes of address
// space, the sanitizer's own limit of resident memory), a limit of processor time and a time limit,
// at which its whole group is killed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct TChildLimits {
  int TimeMs = 120000;       // wall-clock time; the group is killed at the limit
  int ProcessorSeconds = 0;  // processor time (0: none)
  int MemoryMb = 0;          // memory (0: none)
  // The program is this server's own build with AddressSanitizer: its memory limit goes to the
  // sanitizer.
  bool AddressSanitized = false;
};

struct TChildOutcome {
  std::string StartError;  // not empty when the process could not be started
  bool TimedOut = false, Cancelled = false;
  int ExitCode = -1;   // when it exited
  int Signal = 0;      // when a signal ended it
  std::string Output;  // what it wrote to its standard output, the first 64 KB
  bool Succeeded() const { return StartError.empty() && !TimedOut && !Cancelled && ExitCode == 0; }
};

// The exit code with which a reader says that it ran out of memory.
inline constexpr int kChildOutOfMemoryExit = 3;

class TChildTask {
 public:
  using TDone = std::function<void(TChildOutcome)>;
  // Starts the program (looked up on PATH when it names no folder) in `workDir` with the environment
  // entries added, and calls `done` from the main loop when it ended or was killed (never from inside
  // this call). Its standard error goes to the server's unless `quiet`. Returns a ticket for Kill.
  static uint64_t Start(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                        const std::map<std::string, std::string>& environment, TChildLimits limits,
                        TDone done, bool quiet = false);
  // Kills the ticket's process group, if it still runs; its `done` reports the cancel.
  static void Kill(uint64_t ticket);
  // Kills every process still running (the server is going).
  static void KillAll();
};

// Why the process did not succeed, in English: `what` ("the message reader") and the cause (crashed
// with its signal, its time, processor time or memory limit, its own message).
std::string ChildFailureText(const TChildOutcome& outcome, const TChildLimits& limits,
                             const std::string& what);
// The lines of its output that begin with `key` and a blank, without them.
std::vector<std::string> ChildOutputLines(const TChildOutcome& outcome, const std::string& key);
