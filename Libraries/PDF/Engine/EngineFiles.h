// File-system helpers of the engine: the kind of an input, and guarding the target.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Common/AtomicFile.h"

// How the join takes an input. The content decides first (a PDF signature, then a picture's); the name
// only where the content shows nothing known: ".pdf" for a PDF, then a picture format's extension.
enum class TMergeInputKind { mikPdf, mikPicture, mikOther };
TMergeInputKind MergeInputKind(const std::string& fileName);

// Why an existing target cannot be replaced: it is a folder, a link whose file is not there, another
// symbolic link, no regular file (a FIFO, a device, a socket), or it cannot be deleted (its folder is not
// writable: OutputFolderError says why). A target that does not exist yet is no obstacle here. The name is
// looked at as the commit takes it (EngineOutputOptions): a link is never written through, and replacing the
// link itself would not write the file it leads to either ("/dev/stdout" redirected to a file, as root, would
// lose the link), so a link is refused, whatever it leads to.
enum class TOutputRefusal { orNone, orFolder, orDanglingLink, orLink, orNoRegularFile, orNotDeletable };
TOutputRefusal OutputRefusal(const std::string& fileName);
// Why no file can be made or removed under the name in its folder, as the system's error number (a
// read-only file system, no permission to write there, no such folder); 0 when the folder takes it.
int OutputFolderError(const std::string& fileName);
// Both names lead to the same file (links and relative paths followed).
bool SameFile(const std::string& a, const std::string& b);

// What tells a file and its contents without reading them: the same file is the same device and inode;
// a file rewritten in place keeps both, but not its size or its times.
struct TInputIdentity {
  uint64_t Device = 0, Inode = 0;
  int64_t Size = 0, ModifiedNs = 0, ChangedNs = 0;
  auto operator<=>(const TInputIdentity&) const = default;
};
struct TInputIdentityHash {
  size_t operator()(const TInputIdentity& identity) const {
    return std::hash<uint64_t>()(identity.Inode * 1000003u ^ identity.Device) ^
           std::hash<int64_t>()(identity.ModifiedNs);
  }
};
// The identity of the file the name leads to now; nullopt when it cannot be asked.
std::optional<TInputIdentity> InputIdentity(const std::string& fileName);

// SameFile against one target, for many names: what the target leads to is looked up once.
class TSameFileAs {
 public:
  explicit TSameFileAs(const std::string& target);
  bool operator()(const std::string& name) const;

 private:
  bool targetThere_ = false;
  bool identityKnown_ = false;  // device_ and inode_ hold the file the target leads to
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::filesystem::path canonical_;  // the target resolved as far as it leads, when it is not there
};

// How the engine's outputs take their names (Common/AtomicFile.h): a link at the name is replaced, never
// written through, and so is a read-only file; what the engine may not replace it refuses before it
// starts (OutputRefusal).
TAtomicWriteOptions EngineOutputOptions();
