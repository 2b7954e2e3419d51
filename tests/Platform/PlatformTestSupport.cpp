/*
 * Changes the environment for a test and puts it back, and stands in for helper programs with
 * shell scripts that record their arguments. Add writes a script, the code under test starts it
 * through PATH, and the record file it leaves is what Args, WaitForArgs and TakeArgs read. The
 * file is the only link between the script and the test, so its presence means that the script got
 * as far as writing it.
 */
#include "PlatformTestSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Keeps an unset variable (nullopt) apart from an empty one, and copies the value because a later
// setenv may invalidate the pointer.
std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// The old value is looked up through name_, as name has already been moved from; this relies on
// name_ being declared before previous_.
TScopedEnv::TScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(GetEnv(name_)) {
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// Objects for the same variable have to end in reverse order of their creation, or an outer value
// is restored too early.
TScopedEnv::~TScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// The old PATH stays behind the folder because the scripts themselves need mv; without any PATH
// the usual system folders take its place.
TFakePrograms::TFakePrograms(const std::filesystem::path& folder)
    : folder_(folder), path_("PATH", folder.string() + ":" + GetEnv("PATH").value_or("/usr/bin:/bin")) {
  std::filesystem::create_directories(folder_);
}

void TFakePrograms::Add(const std::string& name, int exitCode, const std::string& extraLines) {
  const auto script = folder_ / name;
  const auto record = folder_ / (name + ".args");
  {
    // The inner block closes the file before anyone can start it: Linux refuses to run a file
    // still open for writing. The extra lines run before the rename, so a record appears only once
    // they are done, and not at all if they exit.
    std::ofstream out(script);
    // The record is written to a temporary name and renamed, so a reader never sees half of it.
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << record.string() << ".part'\n"
        << extraLines << "\n"
        << "mv '" << record.string() << ".part' '" << record.string() << "'\n"
        << "exit " << exitCode << "\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::optional<std::vector<std::string>> TFakePrograms::Args(const std::string& name) const {
  const auto record = folder_ / (name + ".args");
  if (!std::filesystem::exists(record)) return std::nullopt;
  const auto bytes = ReadBytes(record);
  // Each NUL ends one argument, so "a", NUL, NUL gives "a" and an empty one. A program started
  // without arguments leaves an empty file and gives an empty list, not nullopt.
  std::vector<std::string> args;
  std::string current;
  for (uint8_t b : bytes) {
    if (b == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += char(b);
    }
  }
  return args;
}

std::optional<std::vector<std::string>> TFakePrograms::WaitForArgs(const std::string& name) const {
  // A guard against a hang, not a time limit: a busy machine may take its time to start a script.
  for (int i = 0; i < 6000; ++i) {
    if (auto args = Args(name)) return args;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

bool TFakePrograms::WaitUntilNoneRuns() const {
  const std::string self = std::to_string(::getpid());
  const std::string folder = folder_.string();
  std::error_code error;
  const std::filesystem::path ownProgram = std::filesystem::read_symlink("/proc/self/exe", error);
  // A child of this process that runs a fake, or that has not yet left this program for the one it
  // starts; a child that has ended (a zombie not yet reaped) wrote its record.
  const auto anyRuns = [&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The program name stands in parentheses and may itself contain blanks or parentheses, so
      // the fields are counted from the last one: "42 (a) b) S 17" gives state S and parent 17.
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 2));
      std::string state, parent;
      fields >> state >> parent;
      if (parent != self || state == "Z" || state == "X") continue;
      // A script runs as its interpreter with the script's path as an argument, so the folder
      // shows up in the command line.
      const std::string commandLine = ReadFileText(entry.path() / "cmdline");
      std::error_code linkError;
      if (commandLine.find(folder) != std::string::npos ||
          std::filesystem::read_symlink(entry.path() / "exe", linkError) == ownProgram)
        return true;
    }
    return false;
  };
  return WaitUntil([&] { return !anyRuns(); });
}

std::optional<std::vector<std::string>> TFakePrograms::TakeArgs(const std::string& name) const {
  auto args = WaitForArgs(name);
  // Removed only after the wait, when the rename has completed the record; after a timeout there
  // is nothing to remove, which is no error.
  std::filesystem::remove(folder_ / (name + ".args"));
  return args;
}

TPrivateHome::TPrivateHome(const std::filesystem::path& root)
    : root_(root),
      home_("HOME", (root / "home").string()),
      config_("XDG_CONFIG_HOME", (root / "home/.config").string()),
      data_("XDG_DATA_HOME", (root / "home/.local/share").string()),
      tmp_("TMPDIR", (root / "tmp").string()) {
  // Creates the parents too, so Home() exists from here on. The folders are not removed at the
  // end; only the variables are restored.
  std::filesystem::create_directories(Config());
  std::filesystem::create_directories(Data());
  std::filesystem::create_directories(Temp());
}
