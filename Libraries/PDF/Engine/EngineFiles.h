// File-system helpers of the engine: the kind of an input, and guarding the target.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/Stream.h"

// How the join takes an input. The content decides first (a PDF signature, then a picture's); the name
// only where the content shows nothing known: ".pdf" for a PDF, then a picture format's extension.
enum class TMergeInputKind { mikPdf, mikPicture, mikOther };
TMergeInputKind MergeInputKind(const std::string& fileName);
// The first bytes of a stream (at most kPdfHeadSize, read from its start; the position is left at 0) hold a
// PDF signature: such a file is joined as a PDF whatever its name (as MergeInputKind takes it).
bool StreamShowsPdf(TStream& stream);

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
// The identity of the file the system said this of.
TInputIdentity InputIdentity(const struct stat& info);
// The identities of the names of a list, each asked once.
std::vector<std::optional<TInputIdentity>> InputIdentities(const std::vector<std::string>& fileNames);

// SameFile against one target, for many names: what the target leads to is looked up once.
class TSameFileAs {
 public:
  explicit TSameFileAs(const std::string& target);
  bool operator()(const std::string& name) const;
  // The same for a name whose identity was asked already (nullopt: it leads nowhere).
  bool operator()(const std::string& name, const std::optional<TInputIdentity>& identity) const;

 private:
  bool targetThere_ = false;
  bool identityKnown_ = false;  // device_ and inode_ hold the file the target leads to
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::filesystem::path canonical_;  // the target resolved as far as it leads, when it is not there
};

// The inputs a join reads next, opened ahead: the system reads their bytes in while the join works on
// the ones before (from a disk, each would otherwise be waited for in turn), and the join reads each
// from the descriptor opened here instead of opening its name once more. Only a regular file is opened,
// without waiting (a pipe put in its place meanwhile).
class TInputsAhead {
 public:
  // Files of at most maxAdvised bytes are read in whole; larger ones are only opened.
  explicit TInputsAhead(int64_t maxAdvised) : maxAdvised_(maxAdvised) {}
  ~TInputsAhead();
  TInputsAhead(const TInputsAhead&) = delete;
  TInputsAhead& operator=(const TInputsAhead&) = delete;

  // Opens the file of item of the list.
  void Open(int32_t item, const std::string& fileName);
  // The file opened for item, when the name leads to that very file now (device and inode of info, the
  // name's stat); else nullptr. What was opened for this item and those before is let go.
  std::unique_ptr<TFileStream> Take(int32_t item, const std::string& fileName, const struct stat& info);

 private:
  struct TAhead {
    int32_t Item;
    std::string FileName;
    int Fd;
    dev_t Device;
    ino_t Inode;
  };
  int64_t maxAdvised_;
  std::vector<TAhead> held_;
};

// How the engine's outputs take their names (Common/AtomicFile.h): a link at the name is replaced, never
// written through, and so is a read-only file; what the engine may not replace it refuses before it
// starts (OutputRefusal).
TAtomicWriteOptions EngineOutputOptions();
