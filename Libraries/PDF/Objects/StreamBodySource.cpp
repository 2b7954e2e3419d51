#include "Libraries/PDF/Objects/StreamBodySource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Common/SystemErrorText.h"

namespace {

constexpr int64_t kBodyBlockSize = 64 * 1024;

bool ReadIdentity(int fd, dev_t& device, ino_t& inode, int64_t& size, int64_t& modifiedNs) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  device = info.st_dev;
  inode = info.st_ino;
  size = info.st_size;
  modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

}  // namespace

// The open descriptors of all sources, most recently read last; one lock serialises every read.
class TBodySourceRegistry {
 public:
  // Never destroyed: sources may outlive the end of main in static objects.
  static TBodySourceRegistry& Instance() {
    static auto* registry = new TBodySourceRegistry;
    return *registry;
  }
  std::mutex& Lock() { return mutex_; }
  // Under the lock: source has just been read; closes the oldest beyond the limit.
  void Touch(TStreamBodySource* source) {
    open_.remove(source);
    open_.push_back(source);
    while (open_.size() > kMaxOpenBodySources) {
      TStreamBodySource* oldest = open_.front();
      open_.pop_front();
      oldest->CloseDescriptor();
    }
  }
  // Under the lock.
  void Forget(TStreamBodySource* source) { open_.remove(source); }
  // Under the lock: sources checked in an earlier round check again.
  uint64_t Round() const { return round_; }
  void NextRound() { ++round_; }

 private:
  std::mutex mutex_;
  uint64_t round_ = 1;
  std::list<TStreamBodySource*> open_;
};

std::shared_ptr<TStreamBodySource> TStreamBodySource::ForFile(const std::filesystem::path& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  TIdentity identity;
  const bool known = ReadIdentity(fd, identity.Device, identity.Inode, identity.Size, identity.ModifiedNs);
  ::close(fd);
  if (!known) return nullptr;
  return std::shared_ptr<TStreamBodySource>(new TStreamBodySource(fileName, identity));
}

std::shared_ptr<TStreamBodySource> TStreamBodySource::ForDescriptor(int fd,
                                                                    const std::filesystem::path& fileName) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return ForFile(fileName);
  TIdentity identity;
  if (!ReadIdentity(copy, identity.Device, identity.Inode, identity.Size, identity.ModifiedNs)) {
    ::close(copy);
    return nullptr;
  }
  std::shared_ptr<TStreamBodySource> source(new TStreamBodySource(fileName, identity));
  TBodySourceRegistry& registry = TBodySourceRegistry::Instance();
  std::lock_guard lock(registry.Lock());
  source->fd_ = copy;  // checked at its first read, which may come long after
  registry.Touch(source.get());
  return source;
}

void TStreamBodySource::CheckAgain() {
  TBodySourceRegistry& registry = TBodySourceRegistry::Instance();
  std::lock_guard lock(registry.Lock());
  registry.NextRound();
}

TStreamBodySource::TStreamBodySource(std::filesystem::path fileName, const TIdentity& identity)
    : fileName_(std::move(fileName)), identity_(identity) {}

TStreamBodySource::~TStreamBodySource() {
  TBodySourceRegistry& registry = TBodySourceRegistry::Instance();
  std::lock_guard lock(registry.Lock());
  registry.Forget(this);
  CloseDescriptor();
}

void TStreamBodySource::CloseDescriptor() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TStreamBodySource::IsOpen() const {
  std::lock_guard lock(TBodySourceRegistry::Instance().Lock());
  return fd_ >= 0;
}

int TStreamBodySource::Descriptor() {
  TBodySourceRegistry& registry = TBodySourceRegistry::Instance();
  if (fd_ < 0) {
    fd_ = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
      throw EReadError("Datei \"" + fileName_.string() +
                       "\" kann nicht gelesen werden: " + SystemErrorText(errno));
    checked_ = 0;  // whatever file the name leads to now
  }
  // A file written to in place keeps its descriptor: checked once in each round.
  if (checked_ == registry.Round()) return fd_;
  TIdentity now;
  if (!ReadIdentity(fd_, now.Device, now.Inode, now.Size, now.ModifiedNs) || !(now == identity_)) {
    registry.Forget(this);
    CloseDescriptor();
    throw EReadError("Datei \"" + fileName_.string() + "\" wurde während des Lesens geändert");
  }
  checked_ = registry.Round();
  return fd_;
}

void TStreamBodySource::WithDescriptor(int64_t offset, int64_t count,
                                       const std::function<void(int fd)>& use) {
  if (offset < 0 || offset > identity_.Size || count > identity_.Size - offset)
    throw EReadError("Datei \"" + fileName_.string() + "\" ist kürzer als angegeben");
  TBodySourceRegistry& registry = TBodySourceRegistry::Instance();
  std::lock_guard lock(registry.Lock());
  const int fd = Descriptor();
  registry.Touch(this);
  use(fd);
}

void TStreamBodySource::Read(int64_t offset, int64_t count,
                             const std::function<void(std::span<const uint8_t>)>& sink) {
  if (count <= 0) return;
  WithDescriptor(offset, count, [&](int fd) { ReadOpen(fd, offset, count, sink); });
}

void TStreamBodySource::CopyTo(int64_t offset, int64_t count, TStream& target) {
  if (count <= 0) return;
  WithDescriptor(offset, count, [&](int fd) {
    const int64_t copied = std::clamp<int64_t>(target.CopyFromDescriptor(fd, offset, count), 0, count);
    ReadOpen(fd, offset + copied, count - copied,
             [&target](std::span<const uint8_t> block) { target.WriteBuffer(block); });
  });
}

void TStreamBodySource::ReadOpen(int fd, int64_t offset, int64_t count,
                                 const std::function<void(std::span<const uint8_t>)>& sink) {
  if (count <= 0) return;
  // One block for each thread serves all its reads: they run under the registry's lock, so never inside
  // one another. Only the bytes read are handed on: the block needs no zeros first.
  thread_local const std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(kBodyBlockSize);
  while (count > 0) {
    const auto want = size_t(std::min(count, kBodyBlockSize));
    const ssize_t got = ::pread(fd, block.get(), want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw EReadError("Datei \"" + fileName_.string() + "\" ist kürzer als angegeben");
    sink(std::span<const uint8_t>(block.get(), size_t(got)));
    offset += got;
    count -= got;
  }
}
