#include "Common/TempFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace {

// Tries at a file while other managers remove the shared folder empty: each try that loses that race
// costs a few system calls, and with several threads coming and going a handful of tries is not
// always enough.
constexpr int kTempFolderAttempts = 256;

// The start of a process in clock ticks after boot (field 22 of its stat line): with its number it names
// the run, which a later process of the same number is not. nullopt when it cannot be read.
std::optional<uint64_t> ProcessStart(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses: the fields count from the last ")".
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index)
    if (index == 22) {
      uint64_t start = 0;
      const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start);
      if (error == std::errc() && end == field.data() + field.size()) return start;
    }
  return std::nullopt;
}

// "r<pid>-<start>-": the mark of this run in the names of its files (made again in a forked child, which
// is a run of its own).
std::string RunMark() {
  static std::mutex lock;
  static pid_t markedPid = 0;
  static std::string mark;
  const std::lock_guard guard(lock);
  if (const pid_t pid = ::getpid(); pid != markedPid) {
    const std::string number = std::to_string(pid);
    mark = "r" + number + "-" + std::to_string(ProcessStart(number).value_or(0)) + "-";
    markedPid = pid;
  }
  return mark;
}

// The run a file name marks (its pid and start), when it has the mark of TTempFileManager's files:
// "r<digits>-<digits>-" followed by a hex digit, anywhere in the name.
std::optional<std::pair<std::string, uint64_t>> MarkedRun(std::string_view name) {
  const auto digits = [&name](size_t from) {
    size_t end = from;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
      ++end;
    return end;
  };
  for (size_t at = name.find('r'); at != std::string_view::npos; at = name.find('r', at + 1)) {
    const size_t pidEnd = digits(at + 1);
    if (pidEnd == at + 1 || pidEnd >= name.size() || name[pidEnd] != '-') continue;
    const size_t startEnd = digits(pidEnd + 1);
    if (startEnd == pidEnd + 1 || startEnd + 1 >= name.size() || name[startEnd] != '-' ||
        !std::isxdigit(static_cast<unsigned char>(name[startEnd + 1])))
      continue;
    uint64_t start = 0;
    if (std::from_chars(name.data() + pidEnd + 1, name.data() + startEnd, start).ec != std::errc()) continue;
    return std::pair(std::string(name.substr(at + 1, pidEnd - at - 1)), start);
  }
  return std::nullopt;
}

}  // namespace

std::string PrivateTempFolderName() {
  return "Korvalen-" + std::to_string(::getuid());
}

std::string TTempFileManager::SystemTempPath() {
  const char* env = std::getenv("TMPDIR");
  std::string path = (env && *env) ? env : "/tmp";
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  if (!ec) path = canonical.string();
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool TTempFileManager::ForcePrivateFolder(const std::string& base, const std::string& name) {
  std::string folder = base;
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += name;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::lstat(folder.c_str(), &info) != 0) return false;
  }
  // Someone else's folder or a link planted under our name is never used.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    errno = EPERM;
    return false;
  }
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

TTempFileManager::TTempFileManager(TTempFolder folder, std::string prefix, std::string suffix)
    : prefix_(std::move(prefix)), suffix_(std::move(suffix)) {
  systemTempPath_ = SystemTempPath();
  const std::string name = PrivateTempFolderName();
  // The folder may vanish under us while another process removes it empty: made again then.
  bool privateFolder = false;
  for (int attempt = 0; folder == TTempFolder::Private && attempt < kTempFolderAttempts && !privateFolder;
       ++attempt) {
    privateFolder = ForcePrivateFolder(systemTempPath_, name);
    if (!privateFolder && errno != ENOENT) break;
  }
  rootTempPath_ = privateFolder ? systemTempPath_ + name + "/" : systemTempPath_;
  tempPath_ = rootTempPath_;
}

TTempFileManager::~TTempFileManager() {
  // Files handed over (not deleted) leave the signal list with the list.
  if (deleteFilesOnDestroy_) Clear();
  // Only our private folder is removed, and only when empty (rmdir refuses otherwise).
  if (tempPath_ != systemTempPath_) {
    std::string folder = tempPath_;
    folder.pop_back();
    ::rmdir(folder.c_str());
  }
}

bool TTempFileManager::EnsureTempPath() const {
  return tempPath_ == systemTempPath_ || ForcePrivateFolder(systemTempPath_, PrivateTempFolderName());
}

int TTempFileManager::CreateListedFile(TListedFile& file) const {
  // Another process of ours may remove the shared private folder when it empties it, between our
  // check and our create: the folder is made again and the create retried.
  for (int attempt = 0; attempt < kTempFolderAttempts; ++attempt) {
    if (!EnsureTempPath()) {
      if (errno == ENOENT) continue;
      return -1;
    }
    std::string name;
    const int fd = TakeFreshName(
        tempPath_, prefix_ + RunMark(), suffix_,
        [this](const char* fresh) {
          return ::open((tempPath_ + fresh).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        },
        name, file.OnSignal);
    if (fd >= 0) {
      file.Name = tempPath_ + name;
      return fd;
    }
    if (errno != ENOENT || tempPath_ == systemTempPath_) return -1;
  }
  errno = ENOENT;
  return -1;
}

std::filesystem::path TTempFileManager::CreateTempFile() {
  TListedFile& file = tempFileList_.emplace_back();
  const int fd = CreateListedFile(file);
  if (fd < 0) {
    tempFileList_.pop_back();
    return {};
  }
  ::close(fd);
  return file.Name;
}

int TTempFileManager::CreateUnnamedTempFile() {
  for (int attempt = 0; attempt < kTempFolderAttempts; ++attempt) {
    if (!EnsureTempPath()) {
      if (errno == ENOENT) continue;
      return -1;
    }
    // O_EXCL: the file can never be given a name later either.
    const int fd = ::open(tempPath_.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno == ENOENT && tempPath_ != systemTempPath_) continue;
    // Some file systems have no unnamed files (EOPNOTSUPP; EISDIR before Linux 3.11): there the file
    // loses its name right after it is made, and is on the signal list for that moment.
    if (errno != EOPNOTSUPP && errno != EISDIR) return -1;
    TListedFile named;
    const int made = CreateListedFile(named);
    if (made >= 0) ::unlink(named.Name.c_str());
    return made;
  }
  errno = ENOENT;
  return -1;
}

bool TTempFileManager::Remove(const std::filesystem::path& file) {
  const auto found = std::find_if(tempFileList_.begin(), tempFileList_.end(),
                                  [&](const TListedFile& listed) { return listed.Name == file; });
  if (found == tempFileList_.end()) return false;
  std::error_code ec;
  std::filesystem::remove(found->Name, ec);
  tempFileList_.erase(found);  // off the signal list once it is gone
  return true;
}

void TTempFileManager::ForgetVanishedFiles() {
  tempFileList_.remove_if([](const TListedFile& file) {
    struct stat info {};
    return ::lstat(file.Name.c_str(), &info) != 0 && errno == ENOENT;
  });
}

void TTempFileManager::Clear() {
  for (const TListedFile& file : tempFileList_) {
    std::error_code ec;
    std::filesystem::remove(file.Name, ec);  // a file we cannot delete is left; the next one is tried
  }
  tempFileList_.clear();
}

std::vector<std::filesystem::path> TTempFileManager::Files() const {
  std::vector<std::filesystem::path> names;
  for (const TListedFile& file : tempFileList_)
    names.push_back(file.Name);
  return names;
}

int TTempFileManager::RemoveFilesOfEndedRuns() {
  // Only the user's private folder: in a temp folder all users share, names are not ours alone.
  const std::string base = SystemTempPath();
  const std::string name = PrivateTempFolderName();
  if (!ForcePrivateFolder(base, name)) return 0;
  // Without a readable process table no run can be told ended: nothing goes.
  if (!ProcessStart(std::to_string(::getpid()))) return 0;
  int removed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(base + name, error)) {
    const std::string file = entry.path().filename().string();
    const std::optional<std::pair<std::string, uint64_t>> run = MarkedRun(file);
    if (!run) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
      continue;
    // A live run of that number and start keeps its files; a number now used by another process, or by
    // none, marks a run that has ended.
    if (ProcessStart(run->first) == run->second) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}
