// Timing helpers shared by the benchmark programs that measure a peer tool beside our code.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of one run of the program (looked up on PATH) with its arguments, or a negative number
// when it cannot be started or fails.
inline double TimeProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = Seconds(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The best of three timings; a negative result only when every run failed.
template <class F>
double BestOfThree(F run) {
  double best = run();
  for (int i = 0; i < 2; ++i) {
    const double t = run();
    if (t >= 0 && (best < 0 || t < best)) best = t;
  }
  return best;
}
