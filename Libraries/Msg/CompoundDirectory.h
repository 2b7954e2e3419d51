// A compound file's directory read on its own, before a compound-file library walks it. The library
// walks the red-black tree of each storage by recursion, one level per sibling and per child, so a
// directory of tens of thousands of entries chained sibling to sibling takes the process down with it.
// The directory is read here through its sector chain with every sector checked against the file,
// and its tree walked with an explicit stack and a visited set: a directory too large or too deep is
// refused before anything else sees it; damage the library survives by leaving entries out (loops,
// entries claiming more than the file holds, links past the end of the directory) is listed, so that
// the reader can say what could not be read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Common/Exceptions.h"

// A directory no reader should walk: too many entries, too deep, or no compound file at all.
class ECompoundDirectoryError : public Exception {
 public:
  using Exception::Exception;
};

// At most this many entries are reachable from the root.
inline constexpr uint32_t kCompoundMaxEntries = 32768;
// No entry lies deeper than this below the root, counting every sibling and child link on its way.
// Writers (libgsf's own among them) chain a storage's entries sibling to sibling, so the depth of a
// sound file follows its largest storage; libgsf takes some 250 bytes of stack a level, so this
// stays within 2 MB of any thread's stack.
inline constexpr uint32_t kCompoundMaxDepth = 8192;

struct TCompoundEntry {
  std::string Name;  // UTF-8
  uint8_t Type = 0;  // 1 storage, 2 stream, 5 root
  uint64_t Size = 0;
  std::vector<uint32_t> Children;  // the entries of a storage reached through its tree, in tree order
  bool Unreadable = false;         // a stream claiming more than the file holds
};

struct TCompoundDirectory {
  std::vector<TCompoundEntry> Entries;  // by entry number; 0 is the root
  // What is damaged, in English, one line each ("the directory's sector chain loops", ...).
  std::vector<std::string> Damage;
  // The child of the storage with that name (compared without regard to ASCII case); -1 when none.
  int64_t Child(uint32_t storage, const std::string& name) const;
};

// Reads `length` bytes at `offset` into `out`; false when the file does not hold them.
using TCompoundReadAt = std::function<bool(uint64_t offset, size_t length, uint8_t* out)>;

// Reads and checks the directory of a compound file of `fileSize` bytes. Raises
// ECompoundDirectoryError (English text with the cause, without the file's name) when the header is
// no compound file's or the directory is beyond the bounds above.
TCompoundDirectory ReadCompoundDirectory(uint64_t fileSize, const TCompoundReadAt& readAt);
