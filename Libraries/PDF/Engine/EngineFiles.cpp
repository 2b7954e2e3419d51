#include "Libraries/PDF/Engine/EngineFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Common/TextEncoding.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Platform/SystemUtils.h"

namespace fs = std::filesystem;

TMergeInputKind MergeInputKind(const std::string& fileName) {
  if (IsPdfFile(fileName)) return TMergeInputKind::mikPdf;
  if (FindRasterFormatByContent(fileName)) return TMergeInputKind::mikPicture;
  if (SameTextAscii(ExtractFileExt(fileName), ".pdf")) return TMergeInputKind::mikPdf;
  if (FindRasterFormatByExtension(fileName)) return TMergeInputKind::mikPicture;
  return TMergeInputKind::mikOther;
}

TOutputRefusal OutputRefusal(const std::string& fileName) {
  std::error_code error;
  const fs::file_status own = fs::symlink_status(fileName, error);
  if (!fs::exists(own)) return TOutputRefusal::orNone;
  const fs::file_status status = fs::status(fileName, error);
  if (!fs::exists(status)) return TOutputRefusal::orDanglingLink;
  if (fs::is_directory(status)) return TOutputRefusal::orFolder;
  if (fs::is_symlink(own)) return TOutputRefusal::orLink;
  if (!fs::is_regular_file(status)) return TOutputRefusal::orNoRegularFile;
  return OutputFolderError(fileName) == 0 ? TOutputRefusal::orNone : TOutputRefusal::orNotDeletable;
}

std::optional<TInputIdentity> InputIdentity(const std::string& fileName) {
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0) return std::nullopt;
  return TInputIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino), int64_t(info.st_size),
                        int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                        int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

int OutputFolderError(const std::string& fileName) {
  fs::path folder = fs::path(fileName).parent_path();
  if (folder.empty()) folder = ".";
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

TSameFileAs::TSameFileAs(const std::string& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    targetThere_ = true;
  } else {
    std::error_code error;
    canonical_ = fs::weakly_canonical(fs::absolute(target, error), error);
    // The resolved name may lead to a file even when the name as written does not ("gone/../a.pdf").
    if (canonical_.empty() || ::stat(canonical_.c_str(), &info) != 0) return;
  }
  identityKnown_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

bool TSameFileAs::operator()(const std::string& name) const {
  // An existing file is the target when the target, or the file its resolved name leads to, has its
  // device and inode. Only a name that leads nowhere is compared as written, resolved as far as it
  // leads. The usual case, an input that is there, costs one stat call.
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0)
    return identityKnown_ && info.st_dev == device_ && info.st_ino == inode_;
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(name, error), error);
  if (resolved.empty()) return false;
  if (!targetThere_) return resolved == canonical_;
  return identityKnown_ && ::stat(resolved.c_str(), &info) == 0 && info.st_dev == device_ &&
         info.st_ino == inode_;
}

bool SameFile(const std::string& a, const std::string& b) {
  return TSameFileAs(b)(a);
}

TAtomicWriteOptions EngineOutputOptions() {
  TAtomicWriteOptions options;
  options.FollowLink = false;
  options.ReplaceReadOnly = true;
  return options;
}
