#include "Platform/Trash.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/RemoveOnSignal.h"
#include "Common/Stream.h"
#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"
#include "Platform/XdgFolders.h"

namespace {

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::string TrashRecord(const std::string& recordedPath) {
  return "[Trash Info]\nPath=" + EncodeTrashPath(recordedPath) + "\nDeletionDate=" + DeletionDate() + "\n";
}

// 0 when the folder is there and the user's own (created with the folders above it when missing), else
// the cause.
int EnsureFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return ec ? ec.value() : errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  return info.st_uid == ::getuid() ? 0 : EACCES;
}

// The same for a folder of a trash on another file system: made alone (never the folders above it),
// private, and only taken when it is a folder of the user's own, not a link to one.
int EnsurePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  return info.st_uid == ::getuid() ? 0 : EACCES;
}

int EnsureTrashFolders(const std::string& trash, int (*ensure)(const std::string&)) {
  for (const std::string& folder : {trash, trash + "/files", trash + "/info"})
    if (const int error = ensure(folder)) return error;
  return 0;
}

// Renames without ever replacing an existing item; 0 or the errno.
int MoveNoReplace(const std::string& source, const std::string& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: test, then rename.
  if (::access(target.c_str(), F_OK) == 0) return EEXIST;
  return std::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// How long a record another program wrote may wait for its item before it counts as abandoned.
constexpr int64_t kRecordWaitSeconds = 60;

// What killed runs left in a trash, looked for once per process and trash: a name's reservation (an
// empty record) whose item never came, a record whose item never came (earlier versions wrote the
// record first; left alone for a minute, in case another program is still placing its item), and the
// temporary file of a copy killed on its way in. Only files of this user's that nobody holds locked go:
// a live run holds its reservation, and its copy, locked.
void RemoveAbandonedTrashEntries(const std::string& trash) {
  static std::mutex lock;
  static std::set<std::string> swept;
  {
    const std::lock_guard<std::mutex> hold(lock);
    if (!swept.insert(trash).second) return;
  }
  const std::string files = trash + "/files";
  if (const int folder = ::open(files.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    RemoveAbandonedFiles(folder, IsTemporaryFileName);
    ::close(folder);
  }
  const int folder = ::open((trash + "/info").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  constexpr std::string_view suffix = ".trashinfo";
  RemoveAbandonedFiles(
      folder, [&](const std::string& name) { return name.size() > suffix.size() && name.ends_with(suffix); },
      [&](const std::string& name, const struct stat& record) {
        struct stat item {};
        const std::string itemPath = files + "/" + name.substr(0, name.size() - suffix.size());
        if (::lstat(itemPath.c_str(), &item) == 0 || errno != ENOENT) return false;
        return record.st_size == 0 || std::time(nullptr) - record.st_mtime > kRecordWaitSeconds;
      });
  ::close(folder);
}

// Writes the whole text at the descriptor's start and syncs it; 0 or the errno.
int WriteRecord(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? errno : EIO;
    done += size_t(wrote);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Gives an item a name in the trash. The record's name is what reserves a name in a trash, for every
// program that uses it: it is created empty, only while it is free, and held locked; then `place` puts
// the item at files/<name> (0 or the errno; EEXIST, a leftover item without a record, takes the next
// name); only then is the record written, so that no record ever names an item that is not there. A
// run killed before that leaves an empty reservation, which the next run removes. 0 with the entry set,
// or the cause; a reservation whose item could not be placed is removed again, and so is an item whose
// record could not be written (`unplace` takes it back).
int ClaimTrashEntry(const std::string& trash, const std::string& base, const std::string& record,
                    const std::function<int(const std::string& file)>& place,
                    const std::function<void(const std::string& file)>& unplace, TTrashEntry& entry) {
  if (base.empty() || base == "." || base == "..") return EINVAL;
  RemoveAbandonedTrashEntries(trash);
  for (int attempt = 1; attempt < 10000; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "." + IntToStr(attempt);
    const std::string infoFile = trash + "/info/" + name + ".trashinfo";
    const int reserved = ::open(infoFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (reserved < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    TFileStream reservation(reserved, infoFile);  // closes it
    ::flock(reserved, LOCK_EX);
    const TRemoveOnSignal onSignal(infoFile);
    const std::string file = trash + "/files/" + name;
    int error = place(file);
    if (error == 0) {
      error = WriteRecord(reserved, record);
      if (error == 0) {
        entry = {file, infoFile};
        return 0;
      }
      unplace(file);
    }
    ::unlink(infoFile.c_str());
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// The folder an open folder descriptor stands for, as the system resolves it.
std::string DescriptorFolder(int folder) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/fd/" + IntToStr(folder), ec);
  return ec || !path.is_absolute() ? std::string() : path.string();
}

// The top folder of the file system the folder lies on: the highest folder above it on the same device.
std::string TopFolder(const std::string& folder, dev_t device) {
  std::filesystem::path at(folder);
  while (at.has_relative_path()) {
    struct stat parent {};
    if (::stat(at.parent_path().c_str(), &parent) != 0 || parent.st_dev != device) break;
    at = at.parent_path();
  }
  return at.string();
}

// The device of the path, or of the nearest folder above it that is there.
dev_t DeviceBelow(const std::string& path) {
  std::filesystem::path at(path);
  struct stat info {};
  while (::stat(at.c_str(), &info) != 0) {
    if (!at.has_relative_path()) return dev_t(-1);
    at = at.parent_path();
  }
  return info.st_dev;
}

// Takes a second link or a copy out of the trash again (the file itself keeps its own name).
void RemoveItem(const std::string& file) {
  ::unlink(file.c_str());
}

// Whether the item at the path is the file meant, not one that took its name meanwhile.
bool IsFile(const std::string& path, dev_t device, ino_t inode) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

// A complete copy of the file that has the name in the folder (a link copied as a link), with its mode
// and times; 0 or the cause.
int CopyIntoTrash(int folder, const std::string& name, dev_t device, ino_t inode, const std::string& file) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (info.st_dev != device || info.st_ino != inode) return ESTALE;
  if (S_ISLNK(info.st_mode)) {
    std::string target(size_t(PATH_MAX), '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) return errno;
    target.resize(size_t(length));
    return ::symlink(target.c_str(), file.c_str()) == 0 ? 0 : errno;
  }
  if (!S_ISREG(info.st_mode)) return EINVAL;
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  TFileStream source(fd, name);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != device || opened.st_ino != inode) return ESTALE;
  TAtomicWriteOptions options;
  options.FollowLink = false;
  options.NoReplace = true;
  options.NewFileMode = 0600;
  try {
    TAtomicFile copy(file, options);
    copy.Stream().CopyFrom(source, 0);
    const struct timespec times[2] = {opened.st_atim, opened.st_mtim};
    ::futimens(copy.Descriptor(), times);
    ::fchmod(copy.Descriptor(), opened.st_mode & 07777);
    copy.Commit();
  } catch (const EAtomicWriteError& failure) {
    return failure.ErrorNumber() ? failure.ErrorNumber() : EIO;
  } catch (const Exception&) {
    return EIO;
  }
  return 0;
}

}  // namespace

std::string EncodeTrashPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool MoveToHomeTrash(const std::string& path, const std::string& recordedPath) {
  std::error_code ec;
  const std::filesystem::path source = std::filesystem::absolute(path, ec).lexically_normal();
  const std::filesystem::path recorded =
      recordedPath.empty() ? source : std::filesystem::absolute(recordedPath, ec).lexically_normal();
  struct stat info {};
  if (ec || ::lstat(source.c_str(), &info) != 0) return false;
  const std::string dataDir = UserDataDir();
  if (dataDir.empty()) return false;
  const std::string trash = dataDir + "/Trash";
  if (EnsureTrashFolders(trash, EnsureFolder) != 0) return false;
  TTrashEntry entry;
  return ClaimTrashEntry(
             trash, recorded.filename().string(), TrashRecord(recorded.string()),
             [&](const std::string& file) { return MoveNoReplace(source.string(), file); },
             [&](const std::string& file) { MoveNoReplace(file, source.string()); }, entry) == 0;
}

bool KeepInTrash(int folder, const std::string& name, dev_t device, ino_t inode, TTrashEntry& entry,
                 std::string& reason) {
  const std::string folderPath = DescriptorFolder(folder);
  if (folderPath.empty()) {
    reason = SystemErrorText(ENOENT);
    return false;
  }
  const std::string path = (folderPath == "/" ? std::string() : folderPath) + "/" + name;
  reason.clear();
  const auto tried = [&](const std::string& trash, int error) {
    if (error != 0)
      reason = reason.empty()
                   ? FormatMessageText(kTrashRefusedText, {trash, SystemErrorText(error)})
                   : FormatMessageText(kTrashAlsoRefusedText, {reason, trash, SystemErrorText(error)});
    return error == 0;
  };
  // A second link keeps the very file, at no cost, where the trash lies on its file system.
  const auto link = [&](const std::string& trash, const std::string& recorded) {
    return ClaimTrashEntry(
        trash, name, TrashRecord(recorded),
        [&](const std::string& file) {
          if (::linkat(folder, name.c_str(), AT_FDCWD, file.c_str(), 0) != 0) return errno;
          if (IsFile(file, device, inode)) return 0;
          ::unlink(file.c_str());
          return ESTALE;
        },
        RemoveItem, entry);
  };
  const std::string dataDir = UserDataDir();
  const std::string home = dataDir.empty() ? std::string() : dataDir + "/Trash";
  const int homeReady = home.empty() ? ENOENT : EnsureTrashFolders(home, EnsureFolder);
  // A file on the home trash's file system goes there and nowhere else, also when that trash cannot be
  // written.
  const bool homeHere = !home.empty() && DeviceBelow(home) == device;
  if (homeHere) {
    if (homeReady == 0 && tried(home, link(home, path))) return true;
  } else {
    // The file system's own trash: a shared ".Trash" with the sticky bit holds a folder per user; without
    // one, or where it is not what it must be, the user's ".Trash-<uid>". Its records name the file
    // relative to the top folder, so that the trash still fits when the file system is mounted elsewhere.
    const std::string top = TopFolder(folderPath, device);
    const std::string base = top == "/" ? std::string() : top;
    const std::string relative = path.substr(base.size() + 1);
    const std::string uid = IntToStr(int64_t(::getuid()));
    std::vector<std::string> trashes;
    struct stat shared {};
    if (::lstat((base + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0)
      trashes.push_back(base + "/.Trash/" + uid);
    trashes.push_back(base + "/.Trash-" + uid);
    for (const std::string& trash : trashes) {
      const int ready = EnsureTrashFolders(trash, EnsurePrivateFolder);
      if (tried(trash, ready != 0 ? ready : link(trash, relative))) return true;
    }
  }
  // Else a copy in the home trash, across file systems as a file manager moves an item there.
  if (homeReady == 0) {
    const int copied = ClaimTrashEntry(
        home, name, TrashRecord(path),
        [&](const std::string& file) { return CopyIntoTrash(folder, name, device, inode, file); }, RemoveItem,
        entry);
    if (tried(home, copied)) return true;
  } else {
    tried(home.empty() ? std::string("$XDG_DATA_HOME/Trash") : home, homeReady);
  }
  return false;
}

void RemoveFromTrash(const TTrashEntry& entry) {
  if (!entry.File.empty()) ::unlink(entry.File.c_str());
  if (!entry.Record.empty()) ::unlink(entry.Record.c_str());
}
