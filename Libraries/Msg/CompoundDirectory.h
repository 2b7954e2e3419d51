// A compound file read by our own code: the directory through its sector chain with every sector
// checked against the file, its tree walked once with an explicit stack and a visited set, and the
// children of every storage kept in a map by name; streams read through the allocation tables with
// their chains checked the same way. Nothing here recurses or walks a list per lookup, so neither a
// directory of tens of thousands of entries chained sibling to sibling nor one of as many streams
// balanced costs more than a pass over the file. A directory too large is refused before anything
// else sees it; damage that only costs some entries (loops, entries claiming more than the file holds,
// links past the end of the directory) is listed, and a stream whose chain is damaged raises on its
// own read, so that the reader can keep what reads and say what could not be read. A cut in the
// small streams' container costs only the small streams that lie past the cut.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Common/Exceptions.h"

// A directory no reader should walk: too many entries, or no compound file at all.
class ECompoundDirectoryError : public Exception {
 public:
  using Exception::Exception;
};

// A stream that cannot be read whole (its sector chain loops, is cut off or leaves the file); the
// English text says why, without the file's name.
class ECompoundStreamError : public Exception {
 public:
  using Exception::Exception;
};

// At most this many entries are reachable from the root.
inline constexpr uint32_t kCompoundMaxEntries = 32768;

struct TCompoundEntry {
  std::string Name;  // UTF-8
  uint8_t Type = 0;  // 1 storage, 2 stream, 5 root
  uint64_t Size = 0;
  uint32_t Start = 0;              // the first sector of its data (in the mini stream for small streams)
  std::vector<uint32_t> Children;  // the entries of a storage reached through its tree, in tree order
  bool Unreadable = false;         // a stream claiming more than the file holds
};

struct TCompoundDirectory {
  std::vector<TCompoundEntry> Entries;  // by entry number; 0 is the root
  // What is damaged, in English, one line each ("the directory's sector chain loops", ...).
  std::vector<std::string> Damage;
  // The child of the storage with that name (compared without regard to ASCII case; the first in tree
  // order when several match); -1 when none.
  int64_t Child(uint32_t storage, const std::string& name) const;

  // By storage and ASCII-lower-case name.
  std::map<std::pair<uint32_t, std::string>, uint32_t> ChildByName;
};

// A run of a stream's bytes in the file.
struct TCompoundExtent {
  uint64_t Offset = 0;
  size_t Length = 0;
};

// Reads `length` bytes at `offset` into `out`; false when the file does not hold them.
using TCompoundReadAt = std::function<bool(uint64_t offset, size_t length, uint8_t* out)>;

class TCompoundFile {
 public:
  // Reads and checks the header, the allocation tables and the directory of a compound file of
  // `fileSize` bytes. Raises ECompoundDirectoryError (English text with the cause, without the file's
  // name) when the header is no compound file's or the directory is beyond the bounds above.
  TCompoundFile(uint64_t fileSize, TCompoundReadAt readAt);

  const TCompoundDirectory& Directory() const { return directory_; }
  // The whole data of the stream entry; raises ECompoundStreamError when its chain is damaged.
  std::vector<uint8_t> ReadStream(uint32_t entry) const;
  // Where the stream entry's bytes lie in the file, in order, without reading them; raises as
  // ReadStream does.
  std::vector<TCompoundExtent> StreamExtents(uint32_t entry) const;
  // The bytes of the extents, one after the other.
  std::vector<uint8_t> ReadExtents(const std::vector<TCompoundExtent>& extents) const;
  // The size of the file's small sectors: the finest grain in which streams hold its bytes.
  uint32_t MiniSectorSize() const { return miniSectorSize_; }

 private:
  void ReadHeader();
  void ReadAllocationTable();
  void ReadEntries();
  void AddEntry(const uint8_t* raw);
  void Walk();
  void NameUnreached(const std::vector<bool>& visited);
  void ReadMiniStreamTables();
  void Damage(const std::string& what);
  bool ReadSector(uint32_t sector, std::vector<uint8_t>& out) const;
  // Reads the sectors of a chain through the allocation table from `first` on, handing each to
  // `visit`; a loop, a sector outside the file or a link the table does not hold end it as damage of
  // `what`. `visit` returns false to stop.
  void FollowTableChain(uint32_t first, const std::string& what,
                        const std::function<bool(const std::vector<uint8_t>&)>& visit);

  uint64_t fileSize_;
  TCompoundReadAt readAt_;
  uint32_t sectorSize_ = 512, miniSectorSize_ = 64, miniCutoff_ = 4096;
  uint64_t sectorCount_ = 0;  // sectors after the header, the last one possibly cut short
  std::vector<uint8_t> header_;
  std::vector<uint32_t> fat_, miniFat_;
  // The root's chain, which holds the small streams, as far as it could be followed.
  std::vector<uint32_t> miniStreamSectors_;
  std::string miniStreamDamage_;             // why that chain could not be followed whole
  std::vector<uint32_t> links_;              // per entry: left sibling, right sibling, child
  TCompoundDirectory directory_;
};
