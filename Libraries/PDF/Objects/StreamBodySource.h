// Where the raw bytes of a stream read from a file stay until they are written: in the file. A stream
// copied unchanged from an input into the output (pictures, fonts, page content) then goes from the
// input file to the output in blocks, and neither the input's stream nor its copy holds the bytes.
//
// One source serves every stream of one input file. It reads through a copy of the descriptor the
// document was read from, so its bytes are those of the file parsed even when another file took its
// name since. It remembers which file that is (device, inode, size, modification time): a file
// changed in place is refused with an error naming it, rather than copying bytes of another content;
// that is checked at the first read after each CheckAgain (a join calls it for each copy of a
// document it makes), not at every read. The descriptor stays open while streams refer to it, so a
// file deleted meanwhile (a converted document's temporary PDF) still reads, but at most
// kMaxOpenBodySources are open at once in the process; the least recently read ones are closed and
// opened again by name when next read, and a file replaced by then is refused by name as well.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

class TStream;

inline constexpr size_t kMaxOpenBodySources = 64;
// Bodies shorter than this are read into memory with their object.
inline constexpr int64_t kMinBodyInFile = 16 * 1024;

class TStreamBodySource : public std::enable_shared_from_this<TStreamBodySource> {
 public:
  // The file as it is now; nullptr when it cannot be looked at (the stream is then read into memory).
  static std::shared_ptr<TStreamBodySource> ForFile(const std::filesystem::path& fileName);
  // The file open at fd (which stays the caller's), named fileName: read through a copy of the
  // descriptor; nullptr when it cannot be looked at.
  static std::shared_ptr<TStreamBodySource> ForDescriptor(int fd, const std::filesystem::path& fileName);
  // The next read of each source checks first that its file is unchanged.
  static void CheckAgain();
  ~TStreamBodySource();
  TStreamBodySource(const TStreamBodySource&) = delete;
  TStreamBodySource& operator=(const TStreamBodySource&) = delete;

  // Hands the count bytes at offset to sink in blocks of at most 64 KiB. Raises EReadError naming the
  // file when it is gone, no longer the file read, or shorter than that.
  void Read(int64_t offset, int64_t count, const std::function<void(std::span<const uint8_t>)>& sink);
  // Writes the count bytes at offset to target: file to file where target lets the system copy them
  // (TStream::CopyFromDescriptor), through memory otherwise. Raises as Read does.
  void CopyTo(int64_t offset, int64_t count, TStream& target);

  const std::filesystem::path& FileName() const { return fileName_; }
  int64_t Size() const { return identity_.Size; }
  // Whether the descriptor is open now (for tests of the limit).
  bool IsOpen() const;

 private:
  struct TIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;
    bool operator==(const TIdentity&) const = default;
  };
  TStreamBodySource(std::filesystem::path fileName, const TIdentity& identity);
  // The open descriptor, opened (and checked) when closed; raises as Read does.
  int Descriptor();
  // Checks the range, then calls use with the open, checked descriptor under the registry's lock.
  void WithDescriptor(int64_t offset, int64_t count, const std::function<void(int fd)>& use);
  // Under the registry's lock, with fd open: hands the bytes to sink in blocks.
  void ReadOpen(int fd, int64_t offset, int64_t count,
                const std::function<void(std::span<const uint8_t>)>& sink);
  friend class TBodySourceRegistry;
  void CloseDescriptor();

  const std::filesystem::path fileName_;
  const TIdentity identity_;
  int fd_ = -1;           // guarded by the registry's lock
  uint64_t checked_ = 0;  // the registry's round the file was last checked in; guarded by its lock
};
