// Starting helper programs (the desktop's opener, mail and sound players) with an argument vector.
//
// Nothing here goes through a shell: the program is looked up on PATH and every argument reaches it as
// one string, whatever quotes, blanks, "$(...)" or line breaks it holds. A program that is not waited
// for is reaped on a thread of its own, so no zombie is left behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct TProcessOptions {
  // The folder the program starts in; empty keeps ours.
  std::string workingDir;
  // How long to wait for the program to end: -1 until it ends, 0 not at all, else milliseconds. A
  // program still running after that goes on alone.
  int waitMs = -1;
  // Receives the program's standard output (at most 1 MiB) when given.
  std::string* output = nullptr;
  // The program's standard output (unless received) and standard error go nowhere: what a helper says
  // there is not the program's to say.
  bool quiet = false;
  // Called with the exit code (-1 after a signal) once a program that was not waited for (or outlived the
  // wait) has ended; runs on the reaping thread while the process still exists as a zombie, so its id cannot
  // have been handed to another process yet.
  std::function<void(pid_t pid, int exitCode)> onExit;
};

struct TProcessResult {
  int spawnError = 0;     // errno of a start that failed (ENOENT: no such program)
  pid_t pid = 0;          // the started process
  bool finished = false;  // it ended within the wait
  int exitCode = -1;      // its exit code when it ended normally

  bool Started() const { return spawnError == 0; }
  bool Succeeded() const { return spawnError == 0 && finished && exitCode == 0; }
};

TProcessResult RunProcess(const std::vector<std::string>& argv, const TProcessOptions& options = {});

// The full path of an executable program of that name on PATH, empty when there is none.
std::string FindProgramOnPath(std::string_view name);

// Asks the desktop's opener ("xdg-open") to open a file, folder or address, starting in workingDir
// when that is an existing folder. Returns as soon as the opener has started: an opener often runs the
// program in its own foreground until the document is closed, so nobody waits for it. It is reaped on
// a thread of its own, which calls onEnded with its exit code (-1 after a signal); when it ends with
// an error, one line on standard error names the target. What the opener and the programs it starts
// print is kept off the program's standard output and error.
TProcessResult OpenWithDesktop(const std::string& target, const std::string& workingDir = {},
                               std::function<void(int exitCode)> onEnded = {});
