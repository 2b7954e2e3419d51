// The processes this test program started that still exist (running, or ended and not yet reaped).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// Those whose name (as the system keeps it: the first 15 bytes of the program's file name) is `name`.
inline int ChildProcessesNamed(const std::string& name) {
  int count = 0;
  const std::string parent = std::to_string(::getpid());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state, ppid;
    if (stat >> pid >> comm >> state >> ppid && ppid == parent && comm == "(" + name.substr(0, 15) + ")")
      ++count;
  }
  return count;
}
