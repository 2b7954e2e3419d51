/*
 * Answers the questions an engine run has about its files: what kind an input is, whether an
 * output name can be used, and whether two names lead to one file. It also opens inputs ahead of
 * their turn. Files are told apart by device and inode rather than by name, both in TSameFileAs
 * and when TInputsAhead hands out a file it holds.
 */
#include "Libraries/PDF/Engine/EngineFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Common/TextEncoding.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Platform/SystemUtils.h"

namespace fs = std::filesystem;

// What the file shows goes before its extension: a file recognised as a raster format by content
// is a picture even when it is named ".pdf". The extension decides only when neither of the first
// two tests claims the file.
TMergeInputKind MergeInputKind(const std::string& fileName) {
  if (IsPdfFile(fileName)) return TMergeInputKind::mikPdf;
  if (FindRasterFormatByContent(fileName)) return TMergeInputKind::mikPicture;
  if (SameTextAscii(ExtractFileExt(fileName), ".pdf")) return TMergeInputKind::mikPdf;
  if (FindRasterFormatByExtension(fileName)) return TMergeInputKind::mikPicture;
  return TMergeInputKind::mikOther;
}

bool StreamShowsPdf(TStream& stream) {
  char head[kPdfHeadSize];
  stream.SetPosition(0);
  const int64_t got = stream.Read(head, sizeof head);
  stream.SetPosition(0);
  // A negative count from Read is taken as zero, since as a size_t it would reach far beyond head.
  return HeadShowsPdf(std::string_view(head, size_t(std::max<int64_t>(got, 0))));
}

// The first status describes the name itself, the second what it leads to; a link with no target
// passes the first existence test and fails the second. The order picks the answer: a link to a
// folder is reported as a folder, a link to a file as a link.
TOutputRefusal OutputRefusal(const std::string& fileName) {
  std::error_code error;
  const fs::file_status own = fs::symlink_status(fileName, error);
  if (!fs::exists(own)) return TOutputRefusal::orNone;
  const fs::file_status status = fs::status(fileName, error);
  if (!fs::exists(status)) return TOutputRefusal::orDanglingLink;
  if (fs::is_directory(status)) return TOutputRefusal::orFolder;
  if (fs::is_symlink(own)) return TOutputRefusal::orLink;
  if (!fs::is_regular_file(status)) return TOutputRefusal::orNoRegularFile;
  // Removing or replacing a file needs rights on its folder, not on the file, so the folder is
  // what gets tested.
  return OutputFolderError(fileName) == 0 ? TOutputRefusal::orNone : TOutputRefusal::orNotDeletable;
}

std::optional<TInputIdentity> InputIdentity(const std::string& fileName) {
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0) return std::nullopt;
  return InputIdentity(info);
}

TInputIdentity InputIdentity(const struct stat& info) {
  // Times become one count of nanoseconds: 2 s and 5 ns give 2000000005. The seconds are widened
  // before they are multiplied.
  return TInputIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino), int64_t(info.st_size),
                        int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                        int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// Keeps one entry per name in the same order, empty where stat failed, so an index fits both
// lists.
std::vector<std::optional<TInputIdentity>> InputIdentities(const std::vector<std::string>& fileNames) {
  std::vector<std::optional<TInputIdentity>> identities;
  identities.reserve(fileNames.size());
  for (const std::string& name : fileNames)
    identities.push_back(InputIdentity(name));
  return identities;
}

int OutputFolderError(const std::string& fileName) {
  fs::path folder = fs::path(fileName).parent_path();
  // A bare name such as "out.pdf" has no parent path and belongs to the current folder.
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
  // Reached with the target found either as written or by its resolved name; targetThere_ tells
  // the two apart.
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
  // With no target as written, the resolved paths are compared; otherwise the resolved name must
  // lead to the target's own file.
  if (!targetThere_) return resolved == canonical_;
  return identityKnown_ && ::stat(resolved.c_str(), &info) == 0 && info.st_dev == device_ &&
         info.st_ino == inode_;
}

bool TSameFileAs::operator()(const std::string& name, const std::optional<TInputIdentity>& identity) const {
  if (!identity) return (*this)(name);
  return identityKnown_ && identity->Device == uint64_t(device_) && identity->Inode == uint64_t(inode_);
}

TInputsAhead::~TInputsAhead() {
  for (const TAhead& ahead : held_)
    ::close(ahead.Fd);
}

void TInputsAhead::Open(int32_t item, const std::string& fileName) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; the fstat below then drops whatever is not a
  // regular file.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  // Larger files are still held open, only without asking the system to read them ahead.
  if (info.st_size <= maxAdvised_) ::posix_fadvise(fd, 0, info.st_size, POSIX_FADV_WILLNEED);
  held_.push_back({item, fileName, fd, info.st_dev, info.st_ino});
}

// Drops every held entry up to item, so items must be opened and taken in ascending order: with 2,
// 3 and 5 held, taking 3 closes 2, hands out 3 and leaves 5. The entry must also match the device
// and inode in info, so a file since replaced under the same name is closed instead. Returns null
// when nothing fits.
std::unique_ptr<TFileStream> TInputsAhead::Take(int32_t item, const std::string& fileName,
                                                const struct stat& info) {
  std::unique_ptr<TFileStream> taken;
  while (!held_.empty() && held_.front().Item <= item) {
    const TAhead ahead = held_.front();
    held_.erase(held_.begin());
    if (!taken && ahead.Item == item && ahead.FileName == fileName && ahead.Device == info.st_dev &&
        ahead.Inode == info.st_ino)
      taken = std::make_unique<TFileStream>(ahead.Fd, ahead.FileName);
    else
      ::close(ahead.Fd);
  }
  return taken;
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
