#include "printer/server/Reservations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr const char* kReservationPrefix = "vendrel-reserved-";
// A record holds two numbers and a path: anything larger is no record of ours.
constexpr size_t kMaxRecord = 8192;

// The record's text: "<device> <inode>\n" and the reserved file's path (bytes, to the end).
std::string RecordText(const fs::path& reserved, const struct stat& identity) {
  return std::to_string(identity.st_dev) + " " + std::to_string(identity.st_ino) + "\n" + reserved.string();
}

bool ParseRecord(std::string_view text, dev_t& device, ino_t& inode, fs::path& reserved) {
  const size_t space = text.find(' ');
  const size_t line = text.find('\n');
  if (space == std::string_view::npos || line == std::string_view::npos || space > line) return false;
  unsigned long long d = 0, i = 0;
  const auto first = std::from_chars(text.data(), text.data() + space, d);
  const auto second = std::from_chars(text.data() + space + 1, text.data() + line, i);
  if (first.ec != std::errc() || first.ptr != text.data() + space || second.ec != std::errc() ||
      second.ptr != text.data() + line || line + 1 >= text.size())
    return false;
  device = dev_t(d);
  inode = ino_t(i);
  reserved = std::string(text.substr(line + 1));
  return reserved.is_absolute();
}

// Removes the reserved file when its name still holds that very file, empty.
bool RemoveReservedFile(const fs::path& reserved, dev_t device, ino_t inode) {
  const int folder = open(reserved.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const std::string name = reserved.filename().string();
  struct stat now {};
  const bool ours = fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
                    now.st_size == 0 && now.st_dev == device && now.st_ino == inode;
  const bool removed = ours && unlinkat(folder, name.c_str(), 0) == 0;
  close(folder);
  return removed;
}

}  // namespace

bool TReservationRecord::Begin(const fs::path& root, std::string& why) {
  End();
  std::string pattern = (root / (std::string(kReservationPrefix) + "XXXXXX")).string();
  const int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  // Locked from the start: a server starting meanwhile leaves it alone.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    why = std::strerror(errno);
    close(fd);
    unlink(pattern.c_str());
    return false;
  }
  fd_ = fd;
  file_ = pattern;
  return true;
}

void TReservationRecord::Note(const fs::path& reserved, const struct stat& identity) {
  if (fd_ < 0) return;
  const std::string text = RecordText(reserved, identity);
  // A record that cannot be written only costs the clean-up after a kill.
  if (pwrite(fd_, text.data(), text.size(), 0) == ssize_t(text.size())) fdatasync(fd_);
}

void TReservationRecord::End() {
  if (fd_ < 0) return;
  unlink(file_.c_str());
  close(fd_);
  fd_ = -1;
}

int RemoveAbandonedReservations(const fs::path& root) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kReservationPrefix)) continue;
    const int fd = open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    // One that a running server holds is in use.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    std::string text(std::min<size_t>(size_t(info.st_size), kMaxRecord), '\0');
    const ssize_t read = pread(fd, text.data(), text.size(), 0);
    text.resize(read > 0 ? size_t(read) : 0);
    dev_t device = 0;
    ino_t inode = 0;
    fs::path reserved;
    if (ParseRecord(text, device, inode, reserved) && RemoveReservedFile(reserved, device, inode)) ++removed;
    std::error_code removeError;
    fs::remove(it->path(), removeError);
    close(fd);
  }
  return removed;
}
