// Streams: the abstract byte stream every layer reads and writes through, with memory and file
// implementations.
//
// Positions and sizes are 64-bit. Read may return fewer bytes than asked (at the end of the data);
// ReadBuffer and WriteBuffer raise when the full count cannot be moved, so callers that need every
// byte never mistake a short transfer for success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Object.h"

enum class TSeekOrigin { Beginning, Current, End };

class TStream : public TObject {
 public:
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position, or -1 when the target is refused.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize);

  int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::Beginning); }

  // Read or write exactly count bytes, or raise EReadError / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteBuffer(std::span<const uint8_t> bytes) { WriteBuffer(bytes.data(), int64_t(bytes.size())); }
  void WriteString(std::string_view text) { WriteBuffer(text.data(), int64_t(text.size())); }

  // Copies count bytes from the source's current position; count 0 copies the whole source from its
  // start. Returns the number of bytes copied; raises when the source ends early.
  int64_t CopyFrom(TStream& source, int64_t count);

  // Reads everything from the current position to the end.
  std::vector<uint8_t> ReadToEnd();

  // Writes count bytes found at offset in the open file fd at the current position, letting the
  // system copy them file to file without passing them through this process. Returns how many
  // bytes it moved, from the first on; 0 where this stream cannot (the default), and fewer than
  // count when the system stops early: the caller writes the rest itself.
  virtual int64_t CopyFromDescriptor(int fd, int64_t offset, int64_t count);
};

// A stream over bytes held in memory, which it owns.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
  explicit TMemoryStream(std::string_view bytes) : data_(bytes.begin(), bytes.end()) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return int64_t(data_.size()); }
  void SetSize(int64_t newSize) override;

  void Clear();
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::filesystem::path& fileName);
  void SaveToStream(TStream& target) const;
  void SaveToFile(const std::filesystem::path& fileName) const;

  const std::vector<uint8_t>& Bytes() const { return data_; }
  std::vector<uint8_t>& Bytes() { return data_; }
  std::vector<uint8_t> TakeBytes();
  std::span<const uint8_t> View() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

enum class TFileMode {
  OpenRead,       // an existing file, read only
  OpenReadWrite,  // an existing file, read and write
  Create,         // a new or truncated file, read and write
  CreateNew,      // a new file that must not exist yet (created exclusively)
};

// A stream over a file. Errors name the file and the cause.
class TFileStream : public TStream {
 public:
  TFileStream(const std::filesystem::path& fileName, TFileMode mode, unsigned permissions = 0644);
  // A stream over an open descriptor (for reading, or for reading and writing), which it owns from now
  // on; name is what messages call the file.
  TFileStream(int fd, std::filesystem::path name);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  int64_t CopyFromDescriptor(int fd, int64_t offset, int64_t count) override;

  // Makes the written data durable (fsync).
  void Sync();
  const std::filesystem::path& FileName() const { return fileName_; }
  int Descriptor() const { return fd_; }
  // A name under which this very file opens again, whatever has become of the name it was opened by:
  // its descriptor's entry in /proc.
  std::filesystem::path DescriptorPath() const;

 private:
  std::filesystem::path fileName_;
  int fd_ = -1;
  int64_t position_ = 0;
};

// The text of a write to the file that failed for the cause: German, translated where it is shown.
std::string FileWriteErrorText(const std::filesystem::path& fileName, std::string_view cause);

// A name that leads to no regular file to read (followed through links): nothing there, or what is
// there instead - a folder, a pipe, a device or a socket - or a name the system cannot follow (with the
// system's error: a name too long, a folder on the way that may not be entered). The texts name the file
// (German, translated where they are shown).
inline constexpr const char* kFileIsFolder = "Ein Ordner, keine Datei: \"%s\"";
inline constexpr const char* kFileIsPipe = "Eine Pipe, keine Datei: \"%s\"";
inline constexpr const char* kFileIsDevice = "Ein Gerät, keine Datei: \"%s\"";
inline constexpr const char* kFileIsSocket = "Ein Socket, keine Datei: \"%s\"";
inline constexpr const char* kFileUnreachable = "Datei nicht erreichbar: \"%s\" (%s)";
struct TFileObstacle {
  enum TKind { okMissing, okFolder, okPipe, okDevice, okSocket, okUnreachable };
  TKind Kind = okMissing;
  int Error = 0;  // the system's, for okUnreachable
  // Something other than a file is there (not missing, not unreachable).
  bool NoFile() const { return Kind != okMissing && Kind != okUnreachable; }
  // The text of the kind (one of those above); notFoundFormat for a file that is not there.
  const char* Format(const char* notFoundFormat) const;
  // That text filled in with the name (and the system's cause).
  std::string Text(const std::string& fileName, const char* notFoundFormat) const;
};
// Nothing for a regular file; nothing is opened.
std::optional<TFileObstacle> ReadableFileObstacle(const std::string& fileName);
// The same, leaving what the system says of the name in info.
std::optional<TFileObstacle> ReadableFileObstacle(const std::string& fileName, struct stat& info);

// Reads a whole file; raises EFOpenError or EReadError naming the file.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& fileName);
