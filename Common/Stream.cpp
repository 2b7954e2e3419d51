/*
 * Moves bytes between callers, memory and files behind one stream interface, and turns failed
 * system calls into exceptions that name the file and the cause. The whole-count transfers,
 * copying and reading to the end are loops in the base class over the virtual Read, Write and
 * Seek, so a stream type supplies only those and inherits the rest. Both implementations keep
 * their own position, which a finished transfer advances and a refused Seek leaves alone. The last
 * part sorts names that lead to no regular file into kinds, each with its message.
 */
#include "Common/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"

namespace {

// The file's errors: German texts, translated where they are shown, with the system's cause in the
// run's language.
constexpr const char* kFileCannotCreate = "Datei \"%s\" kann nicht erstellt werden. %s";
constexpr const char* kFileCannotOpen = "Datei \"%s\" kann nicht geöffnet werden. %s";
constexpr const char* kFileCannotRead = "Datei \"%s\" kann nicht gelesen werden. %s";
constexpr const char* kFileCannotWrite = "Datei \"%s\" kann nicht geschrieben werden. %s";
constexpr const char* kFileCannotResize = "Die Größe der Datei \"%s\" kann nicht geändert werden. %s";

std::string FileErrorText(const char* pattern, const std::filesystem::path& fileName, int error) {
  return FormatMessageText(pattern, {fileName.string(), SystemErrorText(error)});
}

}  // namespace

std::string FileWriteErrorText(const std::filesystem::path& fileName, std::string_view cause) {
  return FormatMessageText(kFileCannotWrite, {fileName.string(), cause});
}

// TStream

int64_t TStream::GetSize() {
  // The size is found by moving to the end, so the old position has to be noted first and restored
  // afterwards.
  const int64_t position = Seek(0, TSeekOrigin::Current);
  const int64_t size = Seek(0, TSeekOrigin::End);
  Seek(position, TSeekOrigin::Beginning);
  return size;
}

void TStream::SetSize(int64_t) {
  throw EStreamError("Stream size cannot be changed");
}

// Read may stop short, so it is asked again for the rest until the count is reached. On a raise,
// the bytes read before it are in the buffer and the position has moved past them.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = Read(out + done, count - done);
    if (n <= 0) throw EReadError("Stream-Lesefehler");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = Write(in + done, count - done);
    if (n <= 0) throw EWriteError("Stream-Schreibfehler");
    done += n;
  }
}

int64_t TStream::CopyFromDescriptor(int, int64_t, int64_t) {
  return 0;
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  // The block is at most 65536 bytes: 150000 bytes go in steps of 65536, 65536 and 18928. When the
  // source ends early, the blocks already copied stay in this stream.
  std::vector<uint8_t> block(size_t(std::min<int64_t>(count, 1 << 16)));
  int64_t remaining = count;
  while (remaining > 0) {
    const int64_t n = std::min<int64_t>(remaining, int64_t(block.size()));
    source.ReadBuffer(block.data(), n);
    WriteBuffer(block.data(), n);
    remaining -= n;
  }
  return count;
}

std::vector<uint8_t> TStream::ReadToEnd() {
  std::vector<uint8_t> result;
  const int64_t size = GetSize();
  const int64_t position = Position();
  // The size only serves to reserve memory. The loop below runs until Read returns nothing, so a
  // file whose reported size is 0 though it has content, as under /proc, is still read whole.
  if (size > position) result.reserve(size_t(size - position));
  uint8_t block[65536];
  for (;;) {
    const int64_t n = Read(block, sizeof block);
    if (n <= 0) break;
    result.insert(result.end(), block, block + n);
  }
  return result;
}

// TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // The position may lie past the end after a Seek; that reads as the end of the data.
  if (count <= 0 || position_ >= int64_t(data_.size())) return 0;
  const int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - position_);
  std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (position_ == int64_t(data_.size())) {
    // Appending copies once; growing first would fill the new bytes with zeros before the copy.
    data_.insert(data_.end(), bytes, bytes + count);
  } else {
    // Writing past the end fills the gap with zeros: with 4 bytes held and the position at 10,
    // writing 3 grows the data to 13 and leaves bytes 4 to 9 zero. A write that ends inside the
    // data replaces bytes and keeps the size.
    if (end > int64_t(data_.size())) data_.resize(size_t(end));
    std::memcpy(data_.data() + position_, bytes, size_t(count));
  }
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::Current) target = position_ + offset;
  if (origin == TSeekOrigin::End) target = int64_t(data_.size()) + offset;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Negative stream size");
  data_.resize(size_t(newSize));
  // Shrinking pulls the position back to the new end; growing adds zero bytes and leaves it where
  // it was.
  if (position_ > newSize) position_ = newSize;
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  data_ = source.ReadToEnd();
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::filesystem::path& fileName) {
  data_ = ReadFileBytes(fileName);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& target) const {
  // Writes all the bytes from the first on, whatever this stream's position, at the target's
  // current position.
  target.WriteBuffer(data_);
}

void TMemoryStream::SaveToFile(const std::filesystem::path& fileName) const {
  WriteFileAtomically(fileName, [this](TStream& file) {
    SaveToStream(file);
    return true;
  });
}

// Hands the bytes to the caller without copying them and leaves an empty stream at position 0,
// ready for use again.
std::vector<uint8_t> TMemoryStream::TakeBytes() {
  position_ = 0;
  return std::exchange(data_, {});
}

// TFileStream

TFileStream::TFileStream(const std::filesystem::path& fileName, TFileMode mode, unsigned permissions)
    : fileName_(fileName) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::OpenRead:
      flags |= O_RDONLY;
      break;
    case TFileMode::OpenReadWrite:
      flags |= O_RDWR;
      break;
    case TFileMode::Create:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case TFileMode::CreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  do {
    fd_ = ::open(fileName.c_str(), flags, permissions);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    // Kept before the message is built, since the calls that build it may change errno.
    const int error = errno;
    const bool creating = mode == TFileMode::Create || mode == TFileMode::CreateNew;
    const std::string text = FileErrorText(creating ? kFileCannotCreate : kFileCannotOpen, fileName, error);
    if (creating) throw EFCreateError(text);
    throw EFOpenError(text);
  }
  // Opening a folder read-only succeeds, so it is refused here rather than at the first read. The
  // descriptor is closed by hand because the destructor does not run for an object whose
  // constructor throws.
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError(FileErrorText(kFileCannotOpen, fileName, EISDIR));
  }
}

// Reading starts at byte 0 even when the descriptor's own offset is elsewhere, as position_ alone
// counts.
TFileStream::TFileStream(int fd, std::filesystem::path name) : fileName_(std::move(name)), fd_(fd) {}

// The path holds only while this stream is open and only within this process: another process
// would look in its own descriptor table.
std::filesystem::path TFileStream::DescriptorPath() const {
  return "/proc/self/fd/" + std::to_string(fd_);
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    // pread takes the position as an argument and leaves the descriptor's own offset alone, so
    // other users of the same open file do not disturb this stream.
    const ssize_t n = ::pread(fd_, buffer, size_t(count), position_);
    if (n >= 0) {
      position_ += n;
      return n;
    }
    if (errno != EINTR) throw EReadError(FileErrorText(kFileCannotRead, fileName_, errno));
  }
}

// Goes on after partial writes, and position_ follows each one, so after a raise it stands behind
// the last byte written.
int64_t TFileStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, in + done, size_t(count - done), position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError(FileWriteErrorText(fileName_, SystemErrorText(errno)));
    }
    if (n == 0) break;
    done += n;
    position_ += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::Current) target = position_ + offset;
  if (origin == TSeekOrigin::End) target = GetSize() + offset;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

// Has to be overridden: the inherited version seeks to the end, and Seek here asks GetSize for the
// end, so the two would call each other without stopping.
int64_t TFileStream::GetSize() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw EReadError(FileErrorText(kFileCannotRead, fileName_, errno));
  return int64_t(info.st_size);
}

void TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(fd_, newSize) != 0) throw EWriteError(FileErrorText(kFileCannotResize, fileName_, errno));
  // The position goes to the new end when the file grows too, unlike in the memory stream.
  position_ = newSize;
}

int64_t TFileStream::CopyFromDescriptor(int fd, int64_t offset, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    // Both offsets are passed by pointer, so neither descriptor's own offset moves. With offset 20
    // and count 100, a first call that moves 60 bytes is followed by one for 40 from offset 80.
    loff_t from = offset + done;
    loff_t to = position_;
    const ssize_t n = ::copy_file_range(fd, &from, fd_, &to, size_t(count - done), 0);
    if (n < 0 && errno == EINTR) continue;
    // Not supported between these files (other file systems, old kernels), a full disk or a source
    // shorter than said: the caller writes the rest through memory and reports what goes wrong there.
    if (n <= 0) break;
    done += n;
    position_ += n;
  }
  return done;
}

void TFileStream::Sync() {
  if (::fsync(fd_) != 0) throw EWriteError(FileWriteErrorText(fileName_, SystemErrorText(errno)));
}

const char* TFileObstacle::Format(const char* notFoundFormat) const {
  switch (Kind) {
    case okFolder:
      return kFileIsFolder;
    case okPipe:
      return kFileIsPipe;
    case okDevice:
      return kFileIsDevice;
    case okSocket:
      return kFileIsSocket;
    case okUnreachable:
      return kFileUnreachable;
    case okMissing:
      break;
  }
  return notFoundFormat;
}

std::string TFileObstacle::Text(const std::string& fileName, const char* notFoundFormat) const {
  // This text alone has two places to fill, the name and the cause, so it cannot go through the
  // line below.
  if (Kind == okUnreachable) return FormatMessageText(kFileUnreachable, {fileName, SystemErrorText(Error)});
  return FormatMessageText(Format(notFoundFormat), {fileName});
}

std::optional<TFileObstacle> ReadableFileObstacle(const std::string& fileName) {
  struct stat info {};
  return ReadableFileObstacle(fileName, info);
}

std::optional<TFileObstacle> ReadableFileObstacle(const std::string& fileName, struct stat& info) {
  if (::stat(fileName.c_str(), &info) != 0) {
    const int error = errno;
    // stat follows links, so a link whose target is gone counts as missing too. Other errors, such
    // as a file standing where the path needs a folder, make the name unreachable and keep their
    // number for the text.
    if (error == ENOENT) return TFileObstacle{TFileObstacle::okMissing, error};
    return TFileObstacle{TFileObstacle::okUnreachable, error};
  }
  if (S_ISREG(info.st_mode)) return std::nullopt;
  // Character and block devices are what is left once the other kinds are ruled out.
  const TFileObstacle::TKind kind = S_ISDIR(info.st_mode)    ? TFileObstacle::okFolder
                                    : S_ISFIFO(info.st_mode) ? TFileObstacle::okPipe
                                    : S_ISSOCK(info.st_mode) ? TFileObstacle::okSocket
                                                             : TFileObstacle::okDevice;
  return TFileObstacle{kind, 0};
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& fileName) {
  TFileStream file(fileName, TFileMode::OpenRead);
  return file.ReadToEnd();
}
