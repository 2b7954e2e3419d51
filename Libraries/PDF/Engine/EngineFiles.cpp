#include "Libraries/PDF/Engine/EngineFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/Stream.h"
#include "Common/TextEncoding.h"

namespace fs = std::filesystem;

bool CanReplaceFile(const std::string& fileName) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(fileName, error);
  if (!fs::exists(status)) return true;
  if (!fs::is_regular_file(fs::status(fileName, error))) return false;
  fs::path folder = fs::path(fileName).parent_path();
  if (folder.empty()) folder = ".";
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  const fs::path left = fs::weakly_canonical(fs::absolute(a, error), error);
  const fs::path right = fs::weakly_canonical(fs::absolute(b, error), error);
  return !left.empty() && left == right;
}

TReplacingFile::TReplacingFile(const std::string& target) : target_(target) {
  const fs::path path(target);
  fs::path folder = path.parent_path();
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        folder / ("." + path.filename().string() + "." + IntToStr(int64_t(random() & 0xFFFFFFFF)) + ".tmp");
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      tempName_ = candidate.string();
      return;
    }
    if (errno != EEXIST) break;
  }
  throw EFCreateError("Datei \"" + target + "\" kann nicht erstellt werden. " + std::strerror(errno));
}

TReplacingFile::~TReplacingFile() {
  if (committed_) return;
  std::error_code error;
  fs::remove(tempName_, error);
}

void TReplacingFile::Commit() {
  fs::rename(tempName_, target_);
  committed_ = true;
}
