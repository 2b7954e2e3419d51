#include "Common/TempFileManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <tuple>
#include <utility>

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

// "r<pid>-<start>-": the mark of this process's files where they have no lock (made again in a forked
// child, which is a run of its own).
std::string ProcessMark() {
  const std::string number = std::to_string(::getpid());
  return "r" + number + "-" + std::to_string(ProcessStart(number).value_or(0)) + "-";
}

// The lock of a run's files in a folder: the file "r<pid>-<id>.lock" beside them, locked for as long as
// the run lives. The kernel lets the lock go however the run ends; and unlike the run's process number
// (which a run in another PID namespace sharing the folder sees as another process's, or none) the lock
// is the same for every process that looks at it. <id> is drawn at random, so that no two runs share
// it: the mark of the run's files is "r<pid>-<id>-".
std::string RunLockName(std::string_view pid, uint64_t id) {
  return "r" + std::string(pid) + "-" + std::to_string(id) + ".lock";
}

bool NameHoldsFile(const std::string& path, int fd) {
  struct stat named {
  }, held{};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// The locks this process holds, one for each folder where it has marked files: taken before the first
// file, let go (its file removed) once the last is deleted, and kept to the end of the process (or a
// signal) where a file was handed over. A forked child is a run of its own and takes its own.
class TRunLocks {
 public:
  static TRunLocks& Instance() {
    static TRunLocks locks;
    return locks;
  }
  ~TRunLocks() {
    const std::lock_guard guard(mutex_);
    if (pid_ != ::getpid()) return;
    for (TLock& lock : locks_)
      Release(lock);
    locks_.clear();
  }

  // The mark of a new file of this run in the folder (ending in "/"), its lock taken first; the lock is
  // made again when its file has gone (the folder was removed). `id` is the lock's, for Let and HandOver.
  // Empty, with errno set, when no lock can be had.
  std::string Take(const std::string& folder, uint64_t& id) {
    const std::lock_guard guard(mutex_);
    if (const pid_t pid = ::getpid(); pid != pid_) {
      // The parent's locks are the parent's: the child lets its copies of them go and takes its own.
      for (TLock& lock : locks_) {
        lock.OnSignal.reset();
        ::close(lock.Fd);
      }
      locks_.clear();
      pid_ = pid;
    }
    const std::string pid = std::to_string(pid_);
    // A lock whose file has gone (its folder was removed) is let go; the folder's is taken anew.
    std::erase_if(locks_, [&pid](TLock& lock) {
      if (NameHoldsFile(lock.Folder + RunLockName(pid, lock.Id), lock.Fd)) return false;
      ::close(lock.Fd);
      return true;
    });
    for (TLock& lock : locks_)
      if (lock.Folder == folder) {
        ++lock.Files;
        id = lock.Id;
        return MarkOf(pid, id);
      }
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
      id = (uint64_t(random()) << 32 | random()) >> 1;
      const std::string path = folder + RunLockName(pid, id);
      TLock& lock = locks_.emplace_back();
      lock.Folder = folder;
      lock.Id = id;
      lock.OnSignal.emplace(path);
      const int fd = lock.Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      const int error = errno;
      // Locked before any file has the mark, and still under its name once locked: a run that cleans up
      // at that moment may have taken the new file for an ended run's.
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameHoldsFile(path, fd)) {
        lock.Files = 1;
        return MarkOf(pid, id);
      }
      if (fd >= 0) ::close(fd);
      locks_.pop_back();
      if (fd < 0 && error != EEXIST) {
        errno = error;
        return {};
      }
    }
    errno = EEXIST;
    return {};
  }
  // A file of the lock is gone (deleted, or never made); the last one lets the lock go.
  void Let(const std::string& folder, uint64_t id) {
    const std::lock_guard guard(mutex_);
    const auto lock = Find(folder, id);
    if (lock == locks_.end() || --lock->Files > 0 || lock->HandedOver) return;
    Release(*lock);
    locks_.erase(lock);
  }
  // A file of the lock outlives its manager: the lock stays to the end of the process.
  void HandOver(const std::string& folder, uint64_t id) {
    const std::lock_guard guard(mutex_);
    if (const auto lock = Find(folder, id); lock != locks_.end()) lock->HandedOver = true;
  }

 private:
  struct TLock {
    std::string Folder;
    uint64_t Id = 0;
    int Fd = -1;
    int64_t Files = 0;        // of this process, made and not yet deleted
    bool HandedOver = false;  // a file outlives its manager
    std::optional<TRemoveOnSignal> OnSignal;
  };
  static std::string MarkOf(const std::string& pid, uint64_t id) {
    return "r" + pid + "-" + std::to_string(id) + "-";
  }
  std::list<TLock>::iterator Find(const std::string& folder, uint64_t id) {
    return std::find_if(locks_.begin(), locks_.end(),
                        [&](const TLock& lock) { return lock.Id == id && lock.Folder == folder; });
  }
  void Release(TLock& lock) const {
    const std::string path = lock.Folder + RunLockName(std::to_string(pid_), lock.Id);
    if (NameHoldsFile(path, lock.Fd)) ::unlink(path.c_str());
    lock.OnSignal.reset();
    ::close(lock.Fd);
  }

  std::mutex mutex_;
  pid_t pid_ = ::getpid();
  std::list<TLock> locks_;
};

// The private folders this process used: each is removed when the process ends (or a signal ends it)
// and it is empty then, so that the last run to leave it takes it along.
class TUsedPrivateFolders {
 public:
  static TUsedPrivateFolders& Instance() {
    static TUsedPrivateFolders folders;
    return folders;
  }
  ~TUsedPrivateFolders() {
    const std::lock_guard guard(mutex_);
    if (pid_ != ::getpid()) return;
    for (const auto& [folder, onSignal] : folders_)
      ::rmdir(folder.c_str());
  }
  void Add(const std::string& folder) {
    const std::lock_guard guard(mutex_);
    // Folders that are gone meanwhile (removed by another run) are forgotten.
    std::erase_if(folders_, [&folder](const auto& known) {
      struct stat info {};
      return known.first != folder && ::lstat(known.first.c_str(), &info) != 0;
    });
    for (const auto& [known, onSignal] : folders_)
      if (known == folder) return;
    folders_.emplace_back(std::piecewise_construct, std::forward_as_tuple(folder),
                          std::forward_as_tuple(folder, TRemoveOnSignal::TKind::EmptyFolder));
  }

 private:
  std::mutex mutex_;
  const pid_t pid_ = ::getpid();
  std::list<std::pair<std::string, TRemoveOnSignal>> folders_;
};

// Whether a file of the run with that mark may still be in use: its lock is held. A run without a lock
// file (its mark names its process and its start: it could take none) lives while a process of that
// number and start does, or while that cannot be told (no process table to read).
bool RunLives(const std::string& folder, const std::string& pid, uint64_t id, bool processTable) {
  const int fd =
      ::open((folder + RunLockName(pid, id)).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT || !processTable || ProcessStart(pid) == id;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// The run a lock file names ("r<pid>-<id>.lock"), when it is one.
std::optional<std::pair<std::string, uint64_t>> LockedRun(std::string_view name) {
  constexpr std::string_view suffix = ".lock";
  if (!name.starts_with('r') || !name.ends_with(suffix)) return std::nullopt;
  const std::string_view inner = name.substr(1, name.size() - 1 - suffix.size());
  const size_t dash = inner.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == inner.size()) return std::nullopt;
  const std::string_view pid = inner.substr(0, dash), id = inner.substr(dash + 1);
  const auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  uint64_t value = 0;
  if (!digits(pid) || !digits(id) ||
      std::from_chars(id.data(), id.data() + id.size(), value).ec != std::errc())
    return std::nullopt;
  return std::pair(std::string(pid), value);
}

// The run a file name marks (its pid and id), when it has the mark of TTempFileManager's files:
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
  if (name == PrivateTempFolderName()) TUsedPrivateFolders::Instance().Add(folder);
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
  // Files handed over (not deleted) leave the signal list with the list; the run's lock stays for them.
  if (deleteFilesOnDestroy_)
    Clear();
  else
    for (const TListedFile& file : tempFileList_)
      if (file.LockId) TRunLocks::Instance().HandOver(tempPath_, file.LockId);
  // Only our private folder is removed, and only when empty (rmdir refuses otherwise).
  if (tempPath_ != systemTempPath_) {
    std::string folder = tempPath_;
    folder.pop_back();
    ::rmdir(folder.c_str());
  }
}

void TTempFileManager::LetLock(TListedFile& file) const {
  if (file.LockId) TRunLocks::Instance().Let(tempPath_, std::exchange(file.LockId, 0));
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
    // In the private folder, where later runs remove the files of ended ones, the mark names the run's
    // lock; elsewhere (and where no lock can be had) the process and its start.
    file.LockId = 0;
    std::string mark =
        tempPath_ != systemTempPath_ ? TRunLocks::Instance().Take(tempPath_, file.LockId) : std::string();
    if (mark.empty()) {
      if (errno == ENOENT && tempPath_ != systemTempPath_) continue;
      mark = ProcessMark();
    }
    std::string name;
    const int fd = TakeFreshName(
        tempPath_, prefix_ + mark, suffix_,
        [this](const char* fresh) {
          return ::open((tempPath_ + fresh).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        },
        name, file.OnSignal);
    if (fd >= 0) {
      file.Name = tempPath_ + name;
      return fd;
    }
    const int error = errno;
    LetLock(file);
    errno = error;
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
    if (made >= 0) {
      ::unlink(named.Name.c_str());
      LetLock(named);
    }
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
  LetLock(*found);
  tempFileList_.erase(found);  // off the signal list once it is gone
  return true;
}

void TTempFileManager::ForgetVanishedFiles() {
  tempFileList_.remove_if([this](TListedFile& file) {
    struct stat info {};
    if (::lstat(file.Name.c_str(), &info) == 0 || errno != ENOENT) return false;
    LetLock(file);
    return true;
  });
}

void TTempFileManager::Clear() {
  for (TListedFile& file : tempFileList_) {
    std::error_code ec;
    std::filesystem::remove(file.Name, ec);  // a file we cannot delete is left; the next one is tried
    LetLock(file);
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
  const std::string folder = base + name + "/";
  const bool processTable = ProcessStart(std::to_string(::getpid())).has_value();
  std::map<std::pair<std::string, uint64_t>, bool> lives;  // each run looked at once
  const auto ended = [&](const std::pair<std::string, uint64_t>& run) {
    const auto [known, first] = lives.try_emplace(run, true);
    if (first) known->second = RunLives(folder, run.first, run.second, processTable);
    return !known->second;
  };
  int removed = 0;
  std::vector<std::string> endedLocks;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string file = entry.path().filename().string();
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
      continue;
    if (LockedRun(file)) {
      endedLocks.push_back(file);  // looked at once the files are gone
      continue;
    }
    const std::optional<std::pair<std::string, uint64_t>> run = MarkedRun(file);
    if (run && ended(*run) && ::unlink(entry.path().c_str()) == 0) ++removed;
  }
  // The lock of an ended run goes last, taken while it goes: a run whose lock is held lives.
  for (const std::string& file : endedLocks) {
    const int fd = ::open((folder + file).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameHoldsFile(folder + file, fd))
      ::unlink((folder + file).c_str());
    ::close(fd);
  }
  return removed;
}

bool IsRunLockName(std::string_view name) {
  return LockedRun(name).has_value();
}
