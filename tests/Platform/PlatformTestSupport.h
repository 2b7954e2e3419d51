// Helpers of the platform tests: environment variables set for one test, and fake helper programs
// that record the arguments they were started with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class TScopedEnv {
 public:
  TScopedEnv(std::string name, std::optional<std::string> value);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A folder of fake programs placed first on PATH for the life of the object. Each fake writes its
// arguments, each followed by a NUL byte, to "<name>.args" in the folder, then runs its extra shell
// lines and exits with its exit code.
class TFakePrograms {
 public:
  explicit TFakePrograms(const std::filesystem::path& folder);
  void Add(const std::string& name, int exitCode = 0, const std::string& extraLines = "");
  // The recorded arguments; nullopt when the program did not run.
  std::optional<std::vector<std::string>> Args(const std::string& name) const;
  // Waits (up to a minute) for a program started in the background to record its arguments.
  std::optional<std::vector<std::string>> WaitForArgs(const std::string& name) const;
  // WaitForArgs, then the record is removed, so that the next start records afresh.
  std::optional<std::vector<std::string>> TakeArgs(const std::string& name) const;
  // Waits until no fake that this process started runs any more, so that each one started has its
  // record written; false when one still runs after kHangGuardMs. What this process starts is started
  // by the time the call that starts it returns: after that call, a fake without a record was not
  // started.
  bool WaitUntilNoneRuns() const;
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  TScopedEnv path_;
};

// The user's folders, the registry store and the temp folder redirected into a scratch folder.
class TPrivateHome {
 public:
  explicit TPrivateHome(const std::filesystem::path& root);
  std::filesystem::path Home() const { return root_ / "home"; }
  std::filesystem::path Config() const { return root_ / "home/.config"; }
  std::filesystem::path Data() const { return root_ / "home/.local/share"; }
  std::filesystem::path Temp() const { return root_ / "tmp"; }

 private:
  std::filesystem::path root_;
  TScopedEnv home_, config_, data_, tmp_;
};
