// Another user of a folder that others may write to, for the tests: a thread that watches the folder
// for the temporary files a write makes beside its target and replaces them with a link to a file of
// its choice, as fast as it can.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

class TLinkPlanter {
 public:
  // Watches folder for entries whose names start with prefix and end in ".tmp"; every second new one
  // (so that some writes go through untouched) is replaced with a link to linkTarget.
  TLinkPlanter(std::filesystem::path folder, std::string prefix, std::filesystem::path linkTarget)
      : folder_(std::move(folder)), prefix_(std::move(prefix)), linkTarget_(std::move(linkTarget)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TLinkPlanter() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Swaps() const { return swaps_; }

 private:
  void Run() {
    std::set<std::string> seen;
    while (!stop_) {
      std::error_code error;
      for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
           it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix_) || !name.ends_with(".tmp") || !seen.insert(name).second) continue;
        if (seen.size() % 2 == 1) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0 && ::symlink(linkTarget_.c_str(), it->path().c_str()) == 0)
          ++swaps_;
      }
    }
  }

  std::filesystem::path folder_;
  std::string prefix_;
  std::filesystem::path linkTarget_;
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};
