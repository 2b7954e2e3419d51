#include "Libraries/Codec/RasterFormats/Tiff.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/Bitmap32ImageConv.h"
#include "Libraries/Codec/ByteView.h"
#include "Libraries/Codec/JPegEx.h"
#include "Libraries/Codec/TiffLibrary.h"

// libtiff reports errors through handlers given to each open file (never the process-wide ones, so
// that two files on two threads keep their messages apart). The handlers only record the first
// error; it is raised once the library call has returned.
//
// The pages of a file are found by our own walk of its directory chain, never by libtiff's: a crafted
// chain that loops or whose directories point into each other made libtiff read memory it had freed.
// libtiff's own page selection walks the chain too (to number the directory it is asked for), so each
// page is opened as the first directory of a view of the file whose header points at that page.

// Where a file's directories are: its byte order and offset size, and the offset of each page's
// directory in chain order.
struct TTiffLayout {
  bool littleEndian = true;
  bool big = false;  // 64-bit offsets
  std::vector<uint64_t> pages;
  // The pixels each page's directory states (width times height; 0 where it states none, or where its
  // data lie outside the file).
  std::vector<uint64_t> pixels;
  // Whether a page's data, or a table it cannot be read without, lie outside the file (TableInFile): its
  // directory is whole and leads on to the pages after it, but the page itself cannot be read.
  std::vector<bool> outside;
  uint64_t fileSize = 0;
  // The chain ends at a directory that lies outside the file or cannot be read: pages were lost.
  bool cutShort = false;
  // The chain leads back to the directory of this page (from 0): the pages after the last one found,
  // if any, cannot be reached. -1 when it does not.
  int64_t loopsBackTo = -1;
};

namespace {

// libtiff's largest single allocation for one file (strip buffers, tag arrays).
constexpr tmsize_t kTiffMaxSingleAlloc = tmsize_t(256) << 20;
// The most pages a file may have (the page count is a 16-bit number in the file format's page tag).
constexpr size_t kMaxTiffPages = 65535;
// The most entries of one directory; libtiff refuses larger ones as damaged, and so does our walk.
constexpr uint64_t kMaxTiffDirectoryEntries = 4096;

// The first error of a file: the library's (its text is English and stays out of the messages, which
// name the part of the library that met the fault instead) or a cause of the reader's own.
struct TTiffLog {
  bool hasError = false;
  bool fromLibrary = false;
  int errors = 0;
  // Notices of the decoders that mean data were lost (NoticeMeansLoss).
  int losses = 0;
  char message[1001] = {};
  char module[256] = {};

  void SetCause(const char* cause, const char* where) {
    hasError = true;
    fromLibrary = false;
    std::snprintf(message, sizeof message, "%s", cause);
    std::snprintf(module, sizeof module, "%s", where);
  }
};

int RecordTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* log = static_cast<TTiffLog*>(user);
  ++log->errors;
  if (!log->hasError) {
    log->hasError = true;
    log->fromLibrary = true;
    std::vsnprintf(log->message, sizeof log->message, fmt, ap);
    std::snprintf(log->module, sizeof log->module, "%s", module ? module : "");
  }
  return 1;
}

// Whether a notice of the library says that data were lost: corrupt JPEG data (relayed from the JPEG
// library) or fewer rows in a JPEG strip than it should have, fax lines that end early or run long,
// PackBits runs dropped at the end of a row, an old-style LZW string of the wrong length. Every other
// notice reports something read whole all the same: an LZW strip without its end code, a JPEG strip
// taller than the page needs, an old-style JPEG file, a tag of an unusual kind.
bool NoticeMeansLoss(std::string_view text) {
  static constexpr std::string_view kLoss[] = {"Corrupt JPEG data",
                                               "Premature end of JPEG",
                                               "Inconsistent progression sequence",
                                               "Improper JPEG strip/tile size",
                                               "Premature EOL",
                                               "Premature EOF",
                                               "Line length mismatch",
                                               "Discarding",
                                               "Wrong length of decoded string"};
  return std::any_of(std::begin(kLoss), std::end(kLoss),
                     [&](std::string_view loss) { return text.find(loss) != std::string_view::npos; });
}

// Notices are not shown; those that mean loss are counted (damage is what the data do, not what the
// library remarks on).
int CountTiffWarning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (NoticeMeansLoss(text)) ++static_cast<TTiffLog*>(user)->losses;
  return 1;
}

// What the client procedures work on: a stream, or a whole file in memory (which libtiff also maps:
// some layouts, uncompressed tiles at the picture's edges among them, it reads only through a
// mapping). A file is seen with its first-directory offset replaced by firstPage when one is set, so
// that libtiff opens that page as the file's first.
struct TTiffClient {
  TStream* stream = nullptr;
  bool inMemory = false;
  std::span<const uint8_t> memory;
  uint64_t position = 0;
  const TTiffLayout* layout = nullptr;
  uint64_t firstPage = 0;
  // Only a file being written grows when a seek goes past its end; a file being read never does,
  // whatever offset its directories name.
  bool writing = false;
  // Bytes read past the end of a file cut short: a read that begins inside the file is filled up with
  // zeros, so that the strip it holds keeps the data the file has of it (libtiff drops a strip it gets
  // only part of). Work stays bounded: at most kTiffPaddingBudget bytes more than the file are read.
  uint64_t padded = 0;
};

constexpr uint64_t kTiffPaddingBudget = uint64_t(1) << 20;

TTiffClient& ClientOf(thandle_t h) {
  return *static_cast<TTiffClient*>(h);
}

TStream* StreamOf(thandle_t h) {
  return ClientOf(h).stream;
}

// The header bytes libtiff is shown: the offset of the first directory becomes the chosen page's.
void PatchHeader(const TTiffClient& client, int64_t at, uint8_t* bytes, int64_t count) {
  if (!client.layout || !client.firstPage) return;
  const TTiffLayout& layout = *client.layout;
  const int64_t field = layout.big ? 8 : 4, width = layout.big ? 8 : 4;
  for (int64_t i = 0; i < width; ++i) {
    const int64_t position = field + i;
    if (position < at || position >= at + count) continue;
    const int64_t shift = 8 * (layout.littleEndian ? i : width - 1 - i);
    bytes[position - at] = uint8_t(client.firstPage >> shift);
  }
}

// Client procedures over a TStream; stream errors become the library's failure results.
tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t size) {
  try {
    TTiffClient& client = ClientOf(h);
    int64_t at = 0, got = 0, fileSize = 0;
    if (client.inMemory) {
      at = int64_t(client.position);
      fileSize = int64_t(client.memory.size());
      const uint64_t left =
          client.position < client.memory.size() ? client.memory.size() - client.position : 0;
      got = int64_t(std::min<uint64_t>(uint64_t(std::max<tmsize_t>(size, 0)), left));
      if (got) std::memcpy(buffer, client.memory.data() + client.position, size_t(got));
      client.position += uint64_t(got);
    } else {
      at = client.stream->Position();
      got = ReadAtMost(*client.stream, buffer, size);
      if (got < size) fileSize = client.stream->GetSize();
    }
    if (at < 16) PatchHeader(client, at, static_cast<uint8_t*>(buffer), got);
    if (!client.writing && got >= 0 && got < size && at < fileSize) {
      const uint64_t budget = uint64_t(fileSize) + kTiffPaddingBudget;
      const uint64_t fill =
          std::min<uint64_t>(uint64_t(size - got), budget - std::min(budget, client.padded));
      std::memset(static_cast<uint8_t*>(buffer) + got, 0, size_t(fill));
      client.padded += fill;
      if (client.inMemory) client.position += fill;
      got += int64_t(fill);
    }
    return tmsize_t(got);
  } catch (const std::exception&) {
    return -1;
  }
}

tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t size) {
  try {
    return tmsize_t(StreamOf(h)->Write(buffer, size));
  } catch (const std::exception&) {
    return -1;
  }
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  try {
    TTiffClient& client = ClientOf(h);
    if (client.inMemory) {
      const int64_t base = whence == SEEK_CUR   ? int64_t(client.position)
                           : whence == SEEK_END ? int64_t(client.memory.size())
                                                : 0;
      const int64_t target = base + int64_t(offset);
      if (target < 0) return toff_t(-1);
      client.position = uint64_t(target);
      return toff_t(target);
    }
    TStream* stream = client.stream;
    const TSeekOrigin origin = whence == SEEK_CUR   ? TSeekOrigin::Current
                               : whence == SEEK_END ? TSeekOrigin::End
                                                    : TSeekOrigin::Beginning;
    // Past the end of a stream being written, the gap is filled on the next write.
    if (client.writing && origin == TSeekOrigin::Beginning && int64_t(offset) > stream->GetSize())
      stream->SetSize(int64_t(offset));
    return toff_t(stream->Seek(int64_t(offset), origin));
  } catch (const std::exception&) {
    return toff_t(-1);
  }
}

int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t h) {
  try {
    const TTiffClient& client = ClientOf(h);
    if (client.inMemory) return toff_t(client.memory.size());
    return toff_t(client.stream->GetSize());
  } catch (const std::exception&) {
    return 0;
  }
}

int MapProc(thandle_t h, void** base, toff_t* size) {
  const TTiffClient& client = ClientOf(h);
  if (!client.inMemory || client.memory.empty()) return 0;
  *base = const_cast<uint8_t*>(client.memory.data());
  *size = toff_t(client.memory.size());
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

struct TTiffClose {
  void operator()(TIFF* tif) const { TiffLibrary().Close(tif); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffClose>;

TTiffHandle OpenTiff(TTiffClient& client, const char* name, const char* mode, TTiffLog& log) {
  if (const std::string& missing = TiffLibrary().LoadError; !missing.empty())
    throw ERasterFormatError(missing);
  TIFFOpenOptions* options = TiffLibrary().OpenOptionsAlloc();
  if (!options) throw ERasterFormatError("TIFF: nicht genügend Speicher");
  TiffLibrary().OpenOptionsSetErrorHandlerExtR(options, RecordTiffError, &log);
  TiffLibrary().OpenOptionsSetWarningHandlerExtR(options, CountTiffWarning, &log);
  TiffLibrary().OpenOptionsSetMaxSingleMemAlloc(options, kTiffMaxSingleAlloc);
  client.writing = mode[0] == 'w';
  if (!client.writing && !client.inMemory) client.stream->Seek(0, TSeekOrigin::Beginning);
  client.position = 0;
  TTiffHandle tif(TiffLibrary().ClientOpenExt(name, mode, &client, ReadProc, WriteProc, SeekProc, CloseProc,
                                              SizeProc, MapProc, UnmapProc, options));
  TiffLibrary().OpenOptionsFree(options);
  return tif;
}

// Reads count bytes at offset; false when the file ends first.
using TReadAt = std::function<bool(uint64_t offset, uint8_t* bytes, int count)>;

TReadAt ReaderOf(TStream& stream) {
  return [&stream](uint64_t offset, uint8_t* bytes, int count) {
    return stream.Seek(int64_t(offset), TSeekOrigin::Beginning) == int64_t(offset) &&
           ReadAtMost(stream, bytes, count) == count;
  };
}

// Reads count bytes at offset as an unsigned number in the file's byte order.
bool ReadNumber(const TReadAt& readAt, const TTiffLayout& layout, uint64_t offset, int count,
                uint64_t& value) {
  uint8_t bytes[8];
  if (!readAt(offset, bytes, count)) return false;
  value = 0;
  for (int i = 0; i < count; ++i)
    value = value << 8 | bytes[layout.littleEndian ? count - 1 - i : i];
  return true;
}

// A number of count bytes in the file's byte order.
uint64_t NumberAt(const TTiffLayout& layout, const uint8_t* at, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i)
    value = value << 8 | at[layout.littleEndian ? count - 1 - i : i];
  return value;
}

// The bytes of one value of a field type (0 for a type the format does not define).
int TiffTypeSize(uint64_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;
    default:
      return 0;
  }
}

// The value of a directory entry that holds one whole number in place (a SHORT, LONG, or in a 64-bit
// file a LONG8), or 0. A LONG8 has no room in the value field of a classic file's entry.
uint64_t InlineNumber(const TTiffLayout& layout, const uint8_t* entry) {
  const uint64_t type = NumberAt(layout, entry + 2, 2);
  const uint8_t* value = entry + (layout.big ? 12 : 8);
  if (NumberAt(layout, entry + 4, layout.big ? 8 : 4) == 0) return 0;
  return type == 3                  ? NumberAt(layout, value, 2)
         : type == 4                ? NumberAt(layout, value, 4)
         : type == 16 && layout.big ? NumberAt(layout, value, 8)
                                    : 0;
}

// Whether a table a page cannot be read without (where its strips or tiles are, their sizes, its
// palette) lies within the file, and for the table of offsets, whether the first of them does: a
// directory whose tables or data were cut off with the rest of the file is no page of it.
bool TableInFile(const TReadAt& readAt, const TTiffLayout& layout, const uint8_t* entry, uint64_t size) {
  const uint64_t tag = NumberAt(layout, entry, 2);
  if (tag != TIFFTAG_STRIPOFFSETS && tag != TIFFTAG_STRIPBYTECOUNTS && tag != TIFFTAG_TILEOFFSETS &&
      tag != TIFFTAG_TILEBYTECOUNTS && tag != TIFFTAG_COLORMAP)
    return true;
  const int fieldSize = layout.big ? 8 : 4;
  const uint64_t type = NumberAt(layout, entry + 2, 2), count = NumberAt(layout, entry + 4, fieldSize);
  const int typeSize = TiffTypeSize(type);
  if (typeSize == 0 || count == 0) return true;  // libtiff judges what it cannot use
  const uint8_t* field = entry + 4 + fieldSize;
  uint64_t firstAt = 0;
  if (count > uint64_t(fieldSize) / uint64_t(typeSize)) {
    const uint64_t at = NumberAt(layout, field, fieldSize);
    if (count > size / uint64_t(typeSize) || at > size - count * uint64_t(typeSize)) return false;
    firstAt = at;
  }
  if (tag != TIFFTAG_STRIPOFFSETS && tag != TIFFTAG_TILEOFFSETS) return true;
  uint8_t first[8];
  if (firstAt == 0)
    std::memcpy(first, field, size_t(typeSize));
  else if (!readAt(firstAt, first, typeSize))
    return false;
  return typeSize > 8 || NumberAt(layout, first, typeSize) < size;
}

// Walks the directory chain of a classic or 64-bit TIFF file of size bytes. Each directory is visited
// once (a chain that comes back to one ends there, and says so: no page behind the loop can be reached),
// lies inside the file with between 1 and 4096 entries, and there are at most kMaxTiffPages of them; the
// chain ends at the first directory that breaks a rule, and a chain that ends so rather than with a link
// of 0 (or a loop) was cut short. A directory whose data, or a table it cannot be read without, lie
// outside the file (TableInFile) is a page that cannot be read, and the chain goes on to the pages after
// it; such pages with no page after them that lies within the file went with the end of the file: they
// are none, and the chain was cut short before them. The
// entries of every directory are read for the size of its picture: together no more bytes than the
// file has, since directories do not share bytes (a chain whose directories overlap ends there).
TTiffLayout WalkDirectoryChain(const TReadAt& readAt, uint64_t size) {
  TTiffLayout layout;
  layout.fileSize = size;
  uint8_t head[4];
  if (!readAt(0, head, 4)) return layout;
  if (head[0] == 'I' && head[1] == 'I')
    layout.littleEndian = true;
  else if (head[0] == 'M' && head[1] == 'M')
    layout.littleEndian = false;
  else
    return layout;
  const int version = layout.littleEndian ? head[2] | head[3] << 8 : head[2] << 8 | head[3];
  uint64_t next = 0, headerSize = 8;
  if (version == 42) {
    if (!ReadNumber(readAt, layout, 4, 4, next)) return layout;
  } else if (version == 43) {
    uint64_t offsetSize = 0, reserved = 0;
    layout.big = true;
    headerSize = 16;
    if (!ReadNumber(readAt, layout, 4, 2, offsetSize) || !ReadNumber(readAt, layout, 6, 2, reserved) ||
        offsetSize != 8 || reserved != 0 || !ReadNumber(readAt, layout, 8, 8, next))
      return layout;
  } else {
    return layout;
  }
  const int countSize = layout.big ? 8 : 2, linkSize = layout.big ? 8 : 4;
  const uint64_t entrySize = layout.big ? 20 : 12;
  std::unordered_map<uint64_t, size_t> seen;  // directory offset: the page it is, or none yet
  std::vector<uint8_t> entries;
  uint64_t entryBytes = 0;
  while (next != 0) {
    if (const auto [found, fresh] = seen.try_emplace(next, layout.pages.size()); !fresh) {
      layout.loopsBackTo = int64_t(found->second);
      return layout;
    }
    uint64_t count = 0;
    if (next < headerSize || next >= size || layout.pages.size() >= kMaxTiffPages ||
        !ReadNumber(readAt, layout, next, countSize, count) || count == 0 || count > kMaxTiffDirectoryEntries)
      break;
    const uint64_t linkAt = next + uint64_t(countSize) + count * entrySize;
    entryBytes += count * entrySize;
    if (linkAt > size || entryBytes > size) break;
    entries.resize(size_t(count * entrySize));
    if (!readAt(next + uint64_t(countSize), entries.data(), int(entries.size()))) break;
    uint64_t width = 0, height = 0;
    bool tablesThere = true;
    for (size_t i = 0; i < count && tablesThere; ++i) {
      const uint8_t* entry = entries.data() + i * entrySize;
      const uint64_t tag = NumberAt(layout, entry, 2);
      if (tag == TIFFTAG_IMAGEWIDTH) width = InlineNumber(layout, entry);
      if (tag == TIFFTAG_IMAGELENGTH) height = InlineNumber(layout, entry);
      tablesThere = TableInFile(readAt, layout, entry, size);
    }
    layout.pages.push_back(next);
    layout.pixels.push_back(tablesThere && width <= UINT32_MAX && height <= UINT32_MAX ? width * height : 0);
    layout.outside.push_back(!tablesThere);
    // A last directory cut short of its link is still a page; the chain ends with it.
    if (!ReadNumber(readAt, layout, linkAt, linkSize, next)) break;
  }
  layout.cutShort = next != 0;
  // Pages whose data lie outside the file with none after them that can be read went with the end of the
  // file: the chain was cut short before them.
  if (!layout.outside.empty() && layout.outside.back()) {
    while (!layout.outside.empty() && layout.outside.back()) {
      layout.pages.pop_back();
      layout.pixels.pop_back();
      layout.outside.pop_back();
    }
    layout.cutShort = true;
  }
  return layout;
}

TTiffLayout WalkDirectoryChain(TStream& stream) {
  return WalkDirectoryChain(ReaderOf(stream), uint64_t(std::max<int64_t>(stream.GetSize(), 0)));
}

// What is known of a file read by name, shared by the readers of its pages (the join reads a
// multi-page file's pages on several threads, each with a reader of its own): the walk of its directory
// chain, and the copy of the file in memory that libtiff maps for the pages it reads only through a
// mapping. A file is known by its name, identity, size and change time.
class TTiffFileCache {
 public:
  static TTiffFileCache& Instance() {
    static TTiffFileCache cache;
    return cache;
  }

  std::shared_ptr<const TTiffLayout> Layout(TFileStream& stream) {
    std::lock_guard guard(lock_);
    TEntry* entry = Find(stream);
    if (entry && entry->layout) return entry->layout;
    auto layout = std::make_shared<const TTiffLayout>(WalkDirectoryChain(stream));
    if (entry) entry->layout = layout;
    return layout;
  }

  std::shared_ptr<const std::vector<uint8_t>> Copy(TFileStream& stream) {
    std::lock_guard guard(lock_);
    TEntry* entry = Find(stream);
    if (entry)
      if (auto copy = entry->copy.lock()) return copy;
    auto copy = std::make_shared<const std::vector<uint8_t>>(ReadWholeStream(stream));
    if (entry) entry->copy = copy;
    return copy;
  }

 private:
  struct TEntry {
    std::string name;
    struct stat info {};
    std::shared_ptr<const TTiffLayout> layout;
    std::weak_ptr<const std::vector<uint8_t>> copy;
  };
  // The files met last, the latest first (a walk is small: 8 bytes a page).
  static constexpr size_t kKept = 4;

  // The entry of the stream's file, made the latest; null when the file cannot be identified.
  TEntry* Find(TFileStream& stream) {
    TEntry wanted;
    wanted.name = stream.FileName().string();
    if (::stat(wanted.name.c_str(), &wanted.info) != 0) return nullptr;
    const auto same = [&](const TEntry& k) {
      const struct stat &a = k.info, &b = wanted.info;
      return k.name == wanted.name && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
             a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
             a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
    };
    const auto found = std::find_if(known_.begin(), known_.end(), same);
    if (found != known_.end()) {
      std::rotate(known_.begin(), found, found + 1);
    } else {
      known_.push_front(std::move(wanted));
      if (known_.size() > kKept) known_.pop_back();
    }
    return &known_.front();
  }

  std::mutex lock_;
  std::deque<TEntry> known_;
};

// The reader's error text: the cause and where it arose, on one line (it stands inside the messages of
// the join, whose catalogue translates it there with its cause).
[[noreturn]] void RaiseReadError(std::string_view cause, std::string_view module) {
  throw ERasterFormatError(FormatMessageText("Fehler beim Laden der TIFF-Grafik: %s (%s)", {cause, module}));
}

[[noreturn]] void RaiseReadError(const TTiffLog& log) {
  RaiseReadError(log.fromLibrary ? "die Daten sind beschädigt oder werden nicht unterstützt" : log.message,
                 log.module);
}

// One page of a file, opened by libtiff as the file's first directory.
struct TTiffPage {
  TTiffLog log;
  TTiffClient client;
  TTiffHandle tif;
};

// Opens page (from 0) of the file the client reads; raises the reader's error when libtiff cannot.
void OpenPage(const TTiffClient& file, const TTiffLayout& layout, size_t page, TTiffPage& open) {
  open.client = file;
  open.client.layout = &layout;
  open.client.firstPage = layout.pages.at(page);
  open.tif = OpenTiff(open.client, "TIFF", "r", open.log);
  if (open.tif && !open.log.hasError) return;
  if (!open.log.hasError) open.log.SetCause("die Bildseite kann nicht gelesen werden", "TIFF");
  RaiseReadError(open.log);
}

// Raises the reader's error unless the file has directories, and refuses a file whose pages together
// are out of proportion to its size.
void RequirePages(const TTiffLayout& layout) {
  if (layout.pages.empty()) RaiseReadError("keine Bildseite liegt innerhalb der Datei", "TIFF");
  uint64_t pixels = 0;
  for (const uint64_t page : layout.pixels)
    pixels += page;
  CheckRasterPagesSize(pixels, layout.fileSize);
}

// Resolution in dots per inch of the current directory, or 0 when it states none.
int TiffResolution(TIFF* tif, ttag_t tag) {
  uint16_t unit = RESUNIT_INCH;
  TiffLibrary().GetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  float value = 0;
  if (!TiffLibrary().GetField(tif, tag, &value) || !std::isfinite(value)) return 0;
  double dpi = value;
  if (unit == RESUNIT_CENTIMETER) dpi *= 2.54;
  if (dpi <= 0 || dpi > kMostSoundDpi) return 0;
  return int(dpi + 0.5);
}

// The orientation tag of the current directory (1 when it has none).
int OrientationTag(TIFF* tif) {
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TiffLibrary().GetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  return orientation;
}

// The most pixels a byte of the current directory's data can give: as many as its compression packs
// into a byte (a run of PackBits repeats a byte 128 times for two, an LZW code of 12 bits stands for at
// most 4096 bytes, a deflate code of two bits for 258, a Huffman-coded JPEG block of 64 pixels takes a
// bit), over the bits of a pixel; the general bound for the others (fax codes above all).
uint64_t TiffPixelsPerByte(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
  TiffLibrary().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TiffLibrary().GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TiffLibrary().GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const uint64_t bitsPerPixel = std::max<uint64_t>(1, uint64_t(bits) * samples);
  auto bytesPerByte = [&](uint64_t bytes) { return std::max<uint64_t>(1, bytes * 8 / bitsPerPixel); };
  switch (compression) {
    case COMPRESSION_NONE:
      return bytesPerByte(1);
    case COMPRESSION_PACKBITS:
      return bytesPerByte(64);
    case COMPRESSION_LZW:
      return bytesPerByte(2731);
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return bytesPerByte(1032);
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return 64 * 8;
    default:
      return kBombPixelsPerByte;
  }
}

// How a read of a page's pixels went: nothing read, read without a fault, or read despite damage.
enum class TPixelRead { Failed, Sound, Damaged };

// Sizes the bitmap for the current directory; raises when the picture is too large for the file.
void SizeBitmapFor(TIFF* tif, TBitmap32& bitmap, uint64_t fileSize) {
  uint32_t width = 0, height = 0;
  TiffLibrary().GetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TiffLibrary().GetField(tif, TIFFTAG_IMAGELENGTH, &height);
  {
    const TRasterDecodeScope scope(fileSize, TiffPixelsPerByte(tif));
    CheckRasterSize(width, height);
  }
  try {
    bitmap.SetSize(int(width), int(height));
  } catch (const std::exception&) {
    throw Exception(FormatMessageText("Nicht genügend Speicher für TIFF-Grafik (%d x %d Pixel)",
                                      {std::to_string(width), std::to_string(height)}));
  }
}

// Asked for the file's own orientation, libtiff turns nothing (for orientations 5 to 8 it would only
// mirror, never transpose); a value out of range is read as the first.
int StoredOrientation(TIFF* tif) {
  const int orientation = OrientationTag(tif);
  return orientation >= 1 && orientation <= 8 ? orientation : ORIENTATION_TOPLEFT;
}

// libtiff gives red in the low byte and colours multiplied by alpha; the bitmap holds them apart.
void TakeRgbaPixels(TBitmap32& bitmap, size_t first, size_t count) {
  auto* raster = reinterpret_cast<uint32_t*>(bitmap.Bits());
  for (size_t i = first; i < first + count; ++i) {
    const uint32_t p = raster[i];
    const unsigned a = TIFFGetA(p);
    unsigned r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
    if (a != 0 && a != 255) {
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    bitmap.Bits()[i] = Color32(uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a));
  }
}

// Reads the current directory into the bitmap as it is stored, its first row on top; its orientation
// is left for the caller to apply. Sound only when libtiff met no error and no decoder reported a loss.
TPixelRead ReadRgba(TIFF* tif, const TTiffLog& log, TBitmap32& bitmap, uint64_t fileSize) {
  SizeBitmapFor(tif, bitmap, fileSize);
  const int errors = log.errors, losses = log.losses;
  auto* raster = reinterpret_cast<uint32_t*>(bitmap.Bits());
  if (!TiffLibrary().ReadRGBAImageOriented(tif, uint32_t(bitmap.Width()), uint32_t(bitmap.Height()), raster,
                                           StoredOrientation(tif), 0) ||
      log.errors != errors || log.losses != losses)
    return TPixelRead::Failed;
  TakeRgbaPixels(bitmap, 0, bitmap.PixelCount());
  return TPixelRead::Sound;
}

// Reads the current directory band by band (a band is a row of strips or of tiles), each decoded on its
// own: a damaged band keeps what its codec decoded of it (libtiff reading the whole picture at once
// would show another band's data where a damaged one ends), and a band it could not read at all stays
// white. Failed when no band could be read, Damaged when a band met an error or a loss.
TPixelRead ReadRgbaByBands(TIFF* tif, const TTiffLog& log, TBitmap32& bitmap, uint64_t fileSize) {
  const TTiffApi& api = TiffLibrary();
  SizeBitmapFor(tif, bitmap, fileSize);
  TIFFRGBAImage image{};
  char message[1024] = {};
  if (!api.RGBAImageBegin(&image, tif, 0, message)) return TPixelRead::Failed;
  image.req_orientation = uint16_t(StoredOrientation(tif));
  const uint32_t width = uint32_t(bitmap.Width()), height = uint32_t(bitmap.Height());
  uint32_t band = 0;
  if (!api.GetField(tif, api.IsTiled(tif) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &band) || band == 0 ||
      band > height)
    band = height;
  size_t read = 0, damaged = 0;
  auto* raster = reinterpret_cast<uint32_t*>(bitmap.Bits());
  for (uint32_t row = 0; row < height; row += band) {
    const uint32_t rows = std::min(band, height - row);
    const size_t first = size_t(row) * width, count = size_t(rows) * width;
    const int errors = log.errors, losses = log.losses;
    image.row_offset = int(row);
    image.col_offset = 0;
    if (api.RGBAImageGet(&image, raster + first, width, rows)) {
      TakeRgbaPixels(bitmap, first, count);
      ++read;
      if (log.errors != errors || log.losses != losses) ++damaged;
    } else {
      std::fill(bitmap.Bits() + first, bitmap.Bits() + first + count, clWhite32);
      ++damaged;
    }
  }
  api.RGBAImageEnd(&image);
  return read == 0 ? TPixelRead::Failed : damaged ? TPixelRead::Damaged : TPixelRead::Sound;
}

// How the current directory stores one sample a pixel in strips of a codec the library has.
struct TStripLayout {
  uint32_t width = 0, height = 0, rowsPerStrip = 0, strips = 0;
  uint16_t bits = 1, photometric = PHOTOMETRIC_MINISWHITE, compression = COMPRESSION_NONE;
};

// Whether the current directory stores one sample of one of the bits a pixel in strips, with one of
// the photometric interpretations, and its codec is there; its layout when it does.
bool IsInStrips(TIFF* tif, std::initializer_list<uint16_t> bits, std::initializer_list<uint16_t> photometrics,
                TStripLayout& layout) {
  const TTiffApi& api = TiffLibrary();
  uint16_t samples = 1;
  api.GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  api.GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (std::find(bits.begin(), bits.end(), layout.bits) == bits.end() || samples != 1 || api.IsTiled(tif) ||
      !api.GetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric) ||
      std::find(photometrics.begin(), photometrics.end(), layout.photometric) == photometrics.end())
    return false;
  api.GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression);
  if (!api.IsCODECConfigured(layout.compression)) return false;
  api.GetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
  api.GetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
  if (!api.GetField(tif, TIFFTAG_ROWSPERSTRIP, &layout.rowsPerStrip) || layout.rowsPerStrip == 0 ||
      layout.rowsPerStrip > layout.height)
    layout.rowsPerStrip = layout.height;
  layout.strips = api.NumberOfStrips(tif);
  return true;
}

// Reads the strips of such a directory into rows (rowBytes a row, every row there) as they are stored
// (its orientation is left for the caller to apply). libtiff decodes each strip into its rows in place,
// so a strip whose data are damaged keeps what its codec got of them before the fault, and the rows of a
// strip it cannot read keep what they held; damaged tells whether that happened. Raises the reader's
// error when no strip could be read at all.
void ReadStripRows(TIFF* tif, TTiffLog& log, const TStripLayout& layout, size_t rowBytes,
                   std::vector<uint8_t>& rows, bool& damaged) {
  size_t readStrips = 0, strips = 0;
  const int errorsBefore = log.errors, lossesBefore = log.losses;
  for (uint32_t strip = 0; strip < layout.strips; ++strip) {
    const uint64_t first = uint64_t(strip) * layout.rowsPerStrip;
    if (first >= layout.height) break;
    const uint64_t count = std::min<uint64_t>(layout.rowsPerStrip, layout.height - first);
    ++strips;
    if (TiffLibrary().ReadEncodedStrip(tif, strip, rows.data() + first * rowBytes,
                                       tmsize_t(count * rowBytes)) >= 0)
      ++readStrips;
  }
  if (readStrips == 0) {
    if (!log.hasError) log.SetCause("das Bild kann nicht gelesen werden", "TIFF");
    RaiseReadError(log);
  }
  // The decoders only warn of some damage (fax lines that end early or run long, corrupt JPEG data):
  // damage all the same.
  damaged = log.errors > errorsBefore || log.losses > lossesBefore || readStrips < strips ||
            strips * uint64_t(layout.rowsPerStrip) < layout.height;
}

// A black-and-white picture so stored: white 0 (min-is-white) or 1 (min-is-black).
struct TBilevelLayout : TStripLayout {
  uint32_t t6Options = 0;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
};

// Whether the current directory holds a picture so stored; its layout when it does.
bool IsBilevel(TIFF* tif, TBilevelLayout& layout) {
  if (!IsInStrips(tif, {1}, {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}, layout)) return false;
  const TTiffApi& api = TiffLibrary();
  api.GetFieldDefaulted(tif, TIFFTAG_FILLORDER, &layout.fillOrder);
  if (layout.compression == COMPRESSION_CCITTFAX4) api.GetField(tif, TIFFTAG_T6OPTIONS, &layout.t6Options);
  return true;
}

// Reads the rows of a black-and-white directory into the picture (ReadStripRows); a strip that cannot be
// read stays white.
void ReadBilevelRows(TIFF* tif, TTiffLog& log, const TBilevelLayout& layout, TBilevelPicture& picture,
                     bool& damaged) {
  CheckRasterSize(layout.width, layout.height, 1);
  picture = TBilevelPicture();
  picture.Width = int(layout.width);
  picture.Height = int(layout.height);
  const size_t rowBytes = picture.RowBytes();
  const bool whiteIsZero = layout.photometric == PHOTOMETRIC_MINISWHITE;
  picture.Rows.assign(rowBytes * layout.height, whiteIsZero ? 0x00 : 0xFF);
  ReadStripRows(tif, log, layout, rowBytes, picture.Rows, damaged);
  // A set bit is white; the bits beyond the width are 0.
  const int spare = int(rowBytes * 8 - layout.width);
  const uint8_t lastMask = uint8_t(0xFF << spare);
  for (size_t y = 0; y < layout.height; ++y) {
    uint8_t* row = picture.Rows.data() + y * rowBytes;
    if (whiteIsZero)
      for (size_t i = 0; i < rowBytes; ++i)
        row[i] = uint8_t(~row[i]);
    row[rowBytes - 1] &= lastMask;
  }
}

// The colour map of the current directory, one entry for each of the 2^bits values a pixel can take. Its
// values are of 16 bits, or of 8 where none is above 255 (as libtiff takes them for its own reading, so
// that the entries are the colours of the page's bitmap). False when it has none.
bool TiffPalette(TIFF* tif, int bits, std::vector<TColor32>& palette) {
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TiffLibrary().GetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
    return false;
  const size_t entries = size_t(1) << bits;
  const bool eightBits = std::all_of(red, red + entries, [](uint16_t v) { return v < 256; }) &&
                         std::all_of(green, green + entries, [](uint16_t v) { return v < 256; }) &&
                         std::all_of(blue, blue + entries, [](uint16_t v) { return v < 256; });
  const int shift = eightBits ? 0 : 8;
  palette.resize(entries);
  for (size_t i = 0; i < entries; ++i)
    palette[i] = Color32(uint8_t(red[i] >> shift), uint8_t(green[i] >> shift), uint8_t(blue[i] >> shift));
  return true;
}

// Reads a directory that stores palette entries of 1, 2, 4 or 8 bits in strips into the picture as they
// stand (ReadStripRows), with its colour map; a strip that cannot be read takes the entry nearest to
// white. False, with nothing read, when the directory stores its pixels otherwise.
bool ReadPaletteRows(TIFF* tif, TTiffLog& log, uint64_t fileSize, TIndexedPicture& picture, bool& damaged) {
  TStripLayout layout;
  std::vector<TColor32> palette;
  if (!IsInStrips(tif, {1, 2, 4, 8}, {PHOTOMETRIC_PALETTE}, layout) ||
      !TiffPalette(tif, layout.bits, palette))
    return false;
  {
    const TRasterDecodeScope scope(fileSize, TiffPixelsPerByte(tif));
    CheckRasterSize(layout.width, layout.height, layout.bits);
  }
  picture.Reset(int(layout.width), int(layout.height), layout.bits, WhitestEntry(palette));
  picture.Palette = std::move(palette);
  ReadStripRows(tif, log, layout, picture.RowBytes(), picture.Rows, damaged);
  return true;
}

// How the current directory stores its pixels in CMYK: four inks (0 is none) of 8 or 16 bits a sample,
// in strips or tiles, the samples of a pixel together or each in a plane of its own. Samples after the
// four (an alpha among them) are passed over, as libtiff passes them over for such a picture.
struct TCmykLayout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 8, samples = 4, planar = PLANARCONFIG_CONTIG;
  bool tiled = false;
  uint32_t pieceWidth = 0, pieceHeight = 0;  // of a tile, or the width and rows of a strip
};

bool IsCmyk(TIFF* tif, TCmykLayout& layout) {
  const TTiffApi& api = TiffLibrary();
  uint16_t photometric = 0, inkSet = INKSET_CMYK, format = SAMPLEFORMAT_UINT;
  if (!api.GetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_SEPARATED)
    return false;
  api.GetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
  api.GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  api.GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  api.GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
  api.GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (inkSet != INKSET_CMYK || layout.samples < 4 || (layout.bits != 8 && layout.bits != 16) ||
      format != SAMPLEFORMAT_UINT)
    return false;
  api.GetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
  api.GetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
  layout.tiled = api.IsTiled(tif);
  if (layout.tiled) {
    if (!api.GetField(tif, TIFFTAG_TILEWIDTH, &layout.pieceWidth) ||
        !api.GetField(tif, TIFFTAG_TILELENGTH, &layout.pieceHeight) || layout.pieceWidth == 0 ||
        layout.pieceHeight == 0)
      return false;
  } else {
    layout.pieceWidth = layout.width;
    if (!api.GetField(tif, TIFFTAG_ROWSPERSTRIP, &layout.pieceHeight) || layout.pieceHeight == 0 ||
        layout.pieceHeight > layout.height)
      layout.pieceHeight = layout.height;
  }
  return true;
}

// Reads the inks of such a directory into the picture as they stand (16-bit samples to the nearest of 8
// bits), with the directory's ICC profile. Each strip or tile is decoded on its own: one whose data are
// damaged keeps what its codec got of them, and one that cannot be read stays without ink; damaged tells
// whether that happened. Raises the reader's error when none could be read.
void ReadCmykPieces(TIFF* tif, TTiffLog& log, const TCmykLayout& layout, uint64_t fileSize,
                    TCmykPicture& picture, bool& damaged) {
  const TTiffApi& api = TiffLibrary();
  {
    const TRasterDecodeScope scope(fileSize, TiffPixelsPerByte(tif));
    CheckRasterSize(layout.width, layout.height);
  }
  const uint64_t pieceBytes = layout.tiled ? api.TileSize(tif) : api.StripSize(tif);
  if (pieceBytes == 0 || pieceBytes > uint64_t(kTiffMaxSingleAlloc))
    RaiseReadError("ein Streifen oder eine Kachel der Bildseite ist zu groß", "TIFF");
  // Memory the samples held (a bitmap kept for reuse) goes before theirs is taken.
  picture.Samples = TBitmap32();
  picture.Samples.SetSize(int(layout.width), int(layout.height));
  picture.Inverted = false;
  picture.Profile.clear();
  uint32_t profileSize = 0;
  void* profile = nullptr;
  if (api.GetField(tif, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile && profileSize > 0)
    picture.Profile.assign(static_cast<const uint8_t*>(profile),
                           static_cast<const uint8_t*>(profile) + profileSize);
  std::vector<uint8_t> piece(static_cast<size_t>(pieceBytes));
  const bool planes = layout.planar == PLANARCONFIG_SEPARATE;
  const size_t sampleBytes = layout.bits / 8, perPixel = planes ? 1 : layout.samples;
  const size_t rowBytes = size_t(layout.pieceWidth) * perPixel * sampleBytes;
  const uint32_t across = (layout.width + layout.pieceWidth - 1) / layout.pieceWidth,
                 down = (layout.height + layout.pieceHeight - 1) / layout.pieceHeight;
  const int errorsBefore = log.errors, lossesBefore = log.losses;
  size_t pieces = 0, read = 0;
  for (uint32_t plane = 0; plane < (planes ? 4u : 1u); ++plane)
    for (uint32_t row = 0; row < down; ++row)
      for (uint32_t column = 0; column < across; ++column) {
        const uint32_t index = (plane * down + row) * across + column;
        ++pieces;
        const tmsize_t got = layout.tiled
                                 ? api.ReadEncodedTile(tif, index, piece.data(), tmsize_t(pieceBytes))
                                 : api.ReadEncodedStrip(tif, index, piece.data(), tmsize_t(pieceBytes));
        if (got < 0) continue;
        ++read;
        const uint32_t top = row * layout.pieceHeight, left = column * layout.pieceWidth;
        const uint32_t rows =
            std::min<uint64_t>({layout.pieceHeight, layout.height - top, uint64_t(got) / rowBytes});
        const uint32_t columns = std::min(layout.pieceWidth, layout.width - left);
        for (uint32_t y = 0; y < rows; ++y) {
          const uint8_t* in = piece.data() + size_t(y) * rowBytes;
          auto* out = reinterpret_cast<uint8_t*>(picture.Samples.ScanLine(int(top + y))) + size_t(left) * 4;
          for (uint32_t x = 0; x < columns; ++x)
            for (uint32_t ink = planes ? plane : 0; ink < (planes ? plane + 1 : 4u); ++ink) {
              const uint8_t* sample = in + (size_t(x) * perPixel + (planes ? 0 : ink)) * sampleBytes;
              uint8_t value = sample[0];
              if (sampleBytes == 2) {
                uint16_t wide = 0;
                std::memcpy(&wide, sample, 2);
                value = uint8_t((uint32_t(wide) * 255 + 32767) / 65535);
              }
              out[size_t(x) * 4 + ink] = value;
            }
        }
      }
  if (read == 0) {
    if (!log.hasError) log.SetCause("das Bild kann nicht gelesen werden", "TIFF");
    RaiseReadError(log);
  }
  damaged = log.errors > errorsBefore || log.losses > lossesBefore || read < pieces;
}

// The page's own CCITT Group 4 data, when a PDF reader decodes them to the rows just read: one strip,
// bits from the highest, no uncompressed mode, read without a fault, no larger than the file.
void KeepGroup4Data(TIFF* tif, const TBilevelLayout& layout, uint64_t fileSize, TBilevelPicture& picture) {
  if (layout.compression != COMPRESSION_CCITTFAX4 || layout.strips != 1 ||
      layout.fillOrder != FILLORDER_MSB2LSB || (layout.t6Options & GROUP4OPT_UNCOMPRESSED))
    return;
  uint64_t* counts = nullptr;
  if (!TiffLibrary().GetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts || counts[0] == 0 ||
      counts[0] > fileSize)
    return;
  std::vector<uint8_t> data(static_cast<size_t>(counts[0]));
  if (TiffLibrary().ReadRawStrip(tif, 0, data.data(), tmsize_t(data.size())) != tmsize_t(data.size())) return;
  picture.Group4 = std::move(data);
  picture.Group4Inverted = layout.photometric == PHOTOMETRIC_MINISBLACK;
}

// Calls sound(bytes) with the raw data of each strip or tile of the current directory in turn, as its
// codec takes them (data stored from the lowest bit turned round first, as libtiff turns them), until
// one is not sound; false then. Pieces outside the file are passed over; work is bounded: no more than
// twice the file's bytes are read in all.
template <class TSound>
bool RawPiecesSound(TIFF* tif, uint64_t fileSize, TSound sound) {
  const TTiffApi& api = TiffLibrary();
  const bool tiled = api.IsTiled(tif);
  const uint32_t pieces = tiled ? api.NumberOfTiles(tif) : api.NumberOfStrips(tif);
  uint64_t *offsets = nullptr, *counts = nullptr;
  if (!api.GetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !api.GetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets ||
      !counts)
    return true;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  api.GetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  uint64_t budget = 2 * fileSize;
  std::vector<uint8_t> raw;
  for (uint32_t i = 0; i < pieces; ++i) {
    if (offsets[i] >= fileSize) continue;
    const uint64_t count = std::min(counts[i], fileSize - offsets[i]);
    if (count == 0 || count > budget) break;
    budget -= count;
    raw.resize(size_t(count));
    const tmsize_t got = tiled ? api.ReadRawTile(tif, i, raw.data(), tmsize_t(count))
                               : api.ReadRawStrip(tif, i, raw.data(), tmsize_t(count));
    if (got <= 0) continue;
    if (fillOrder == FILLORDER_LSB2MSB)
      for (uint8_t& byte : raw)
        byte = uint8_t((byte * 0x0202020202ULL & 0x010884422010ULL) % 1023);
    if (!sound(std::span<const uint8_t>(raw.data(), size_t(got)))) return false;
  }
  return true;
}

// Whether the zlib streams of the current directory's strips or tiles (Deflate compression) end as they
// should, with their check value: libtiff stops inflating a strip once it has its rows, so damage that
// still inflates (wrong bytes in a stored block or in literals) never shows to it. False when a stream
// breaks off with a data error or its check value does not match; a stream cut short, or one longer than
// its strip holds (once that much came out), is left to libtiff's judgement. No more is inflated out of a
// strip than it holds.
bool DeflateDataSound(TIFF* tif, uint64_t fileSize) {
  const TTiffApi& api = TiffLibrary();
  uint16_t compression = COMPRESSION_NONE;
  api.GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) return true;
  const uint64_t pieceSize = api.IsTiled(tif) ? api.TileSize(tif) : api.StripSize(tif);
  std::vector<uint8_t> out(size_t(1) << 16);
  return RawPiecesSound(tif, fileSize, [&](std::span<const uint8_t> raw) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return true;
    stream.next_in = const_cast<Bytef*>(raw.data());
    stream.avail_in = uInt(raw.size());
    int state = Z_OK;
    uint64_t produced = 0;
    while (state == Z_OK && produced <= pieceSize) {
      stream.next_out = out.data();
      stream.avail_out = uInt(out.size());
      state = inflate(&stream, Z_NO_FLUSH);
      produced += out.size() - stream.avail_out;
    }
    inflateEnd(&stream);
    return state != Z_DATA_ERROR && state != Z_NEED_DICT;
  });
}

// Whether the JPEG data of the current directory's strips or tiles (JPEG compression) lose nothing, as
// the JPEG format judges a file: libtiff relays only the first notice of the JPEG library for a strip and
// none for what it does not read (the rest of a strip taller than the page needs), so a decoder that
// lost step with its data may not show to it. Each piece is checked behind the directory's tables as one
// stream; data the library refuses are left to libtiff's judgement.
bool JpegStripsSound(TIFF* tif, uint64_t fileSize) {
  const TTiffApi& api = TiffLibrary();
  uint16_t compression = COMPRESSION_NONE;
  api.GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_JPEG) return true;
  uint32_t tablesSize = 0;
  void* tablesData = nullptr;
  std::span<const uint8_t> tables;
  // The tables stream without its end marker, the piece without its start marker.
  if (api.GetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tablesData) && tablesData && tablesSize >= 4) {
    tables = std::span(static_cast<const uint8_t*>(tablesData), tablesSize);
    if (tables[tablesSize - 2] != 0xFF || tables[tablesSize - 1] != 0xD9)
      tables = {};
    else
      tables = tables.first(tablesSize - 2);
  }
  std::vector<uint8_t> stream;
  return RawPiecesSound(tif, fileSize, [&](std::span<const uint8_t> raw) {
    if (raw.size() < 2 || raw[0] != 0xFF || raw[1] != 0xD8) return true;
    stream.assign(tables.begin(), tables.end());
    stream.insert(stream.end(), raw.begin() + (tables.empty() ? 0 : 2), raw.end());
    try {
      return JpegDataLoss(stream).empty();
    } catch (const std::exception&) {
      return true;
    }
  });
}

// What a page was read despite.
enum class TPageDamage { None, Damaged, CutShort };

// The warning of a page read despite damage (none for a sound page).
std::string PageDamageWarning(TPageDamage damage, size_t page) {
  if (damage == TPageDamage::None) return {};
  return FormatMessageText(
      damage == TPageDamage::CutShort
          ? "die Datei endet in den Bilddaten der Bildseite %d, sie wurden bis dahin gelesen"
          : "die Bilddaten der Bildseite %d sind beschädigt und wurden bis zum Fehler gelesen",
      {std::to_string(page + 1)});
}

}  // namespace

// A file open for reading its pages. They are read through its stream, not from a copy of the whole
// file (a multi-page scan may be larger than all else a join holds); only a page libtiff reads solely
// through a mapping (ReadOnlyThroughMapping) is read from a copy in memory that libtiff maps.
struct TTiffSource {
  std::filesystem::path fileName;
  std::unique_ptr<TFileStream> file;  // a file read by name
  TStream* stream = nullptr;          // the file's stream
  std::shared_ptr<const TTiffLayout> layout;
  std::shared_ptr<const std::vector<uint8_t>> copy;  // made on first need

  // Opens the file by name.
  explicit TTiffSource(const std::filesystem::path& name)
      : fileName(name), file(std::make_unique<TFileStream>(name, TFileMode::OpenRead)), stream(file.get()) {
    layout = TTiffFileCache::Instance().Layout(*file);
  }
  // Reads the caller's stream.
  explicit TTiffSource(TStream& from)
      : stream(&from), layout(std::make_shared<const TTiffLayout>(WalkDirectoryChain(from))) {}

  const TTiffLayout& Layout() const { return *layout; }
  TTiffClient StreamClient() const {
    TTiffClient client;
    client.stream = stream;
    return client;
  }
  TTiffClient MemoryClient() {
    if (!copy)
      copy = file ? TTiffFileCache::Instance().Copy(*file)
                  : std::make_shared<const std::vector<uint8_t>>(ReadWholeStream(*stream));
    TTiffClient client;
    client.inMemory = true;
    client.memory = *copy;
    return client;
  }
};

namespace {

// What reading a page gave: nothing (it is not stored as asked), or what it was read into.
enum class TPageRead { NotAsStored, Bitmap, Bilevel, Indexed, Cmyk };

// Whether libtiff reads the current directory only through a mapping of the file: uncompressed tiles,
// whose byte counts it refuses when it reads them through a stream.
bool ReadOnlyThroughMapping(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE;
  TiffLibrary().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  return compression == COMPRESSION_NONE && TiffLibrary().IsTiled(tif);
}

// Refuses a page the reader cannot read while it reads the file's others, naming why.
[[noreturn]] void RefusePage(size_t page, const std::string& cause) {
  throw ERasterPageUnreadable(FormatMessageText("Bildseite %d: %s", {std::to_string(page + 1), cause}),
                              cause);
}

// A page read into a bitmap is read through libtiff's RGBA interface, which takes samples of 1, 2, 4, 8
// and 16 bits in the colour models it knows. A page of others (floating-point samples, 12 or 32 bits, a
// colour model it lacks) is refused as a page, naming what it holds.
void RequireRgbaReading(TIFF* tif, size_t page) {
  const TTiffApi& api = TiffLibrary();
  char message[1024] = {};
  if (api.RGBAImageOK(tif, message)) return;
  uint16_t bits = 1, format = SAMPLEFORMAT_UINT, samples = 1, photometric = 0;
  api.GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  api.GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  api.GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  api.GetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const std::string bitText = std::to_string(bits);
  if (format == SAMPLEFORMAT_IEEEFP)
    RefusePage(page,
               FormatMessageText("Gleitkomma-Abtastwerte von %d Bit werden nicht unterstützt", {bitText}));
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
    RefusePage(page, FormatMessageText("Abtastwerte von %d Bit werden nicht unterstützt", {bitText}));
  RefusePage(page,
             FormatMessageText("die Farbdarstellung %d mit %d Abtastwerten je Pixel wird nicht unterstützt",
                               {std::to_string(photometric), std::to_string(samples)}));
}

// Reads page (from 0) of the source as it is stored, and shows its tags to tags (the page's directory
// current). A page stored in black and white goes into bilevel when one is given (with its Group 4 data
// when keepGroup4 and they are sound), one stored as palette entries in strips into indexed when one is
// given, one stored in CMYK into cmyk when one is given; any other page goes into the bitmap when one is
// given (a CMYK page as its inks show on white, CmykToRgbBitmap). Whatever its compression, a page whose
// data are damaged keeps what its codec decoded of them, and one whose file ends in its data keeps the
// data there are; damage tells which. A bitmap is read whole through the stream (through the mapped
// copy when libtiff reads it only so); when that read met a decoder error or a loss, band by band, from
// the same source. Raises the reader's error when nothing of the picture could be read.
TPageRead ReadTiffPage(TTiffSource& source, size_t page, TBitmap32* bitmap, TBilevelPicture* bilevel,
                       TIndexedPicture* indexed, TCmykPicture* cmyk, bool keepGroup4,
                       const std::function<void(TIFF*)>& tags, TPageDamage& damage) {
  TTiffPage open;
  OpenPage(source.StreamClient(), source.Layout(), page, open);
  TIFF* tif = open.tif.get();
  tags(tif);
  damage = TPageDamage::None;
  // Without its codec no strip of the page can be read: the page is refused, not read as blank rows.
  uint16_t compression = COMPRESSION_NONE;
  TiffLibrary().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TiffLibrary().IsCODECConfigured(compression))
    RefusePage(page,
               FormatMessageText("die Kompression %d wird nicht unterstützt", {std::to_string(compression)}));
  const uint64_t fileSize = source.Layout().fileSize;
  // Data the file had of a strip it ends in are data read despite damage, whatever the codec made of them.
  // Deflate and JPEG data are checked to their end, which libtiff does not reach or not always report.
  auto judged = [&](const TTiffPage& read, bool damaged) {
    damage =
        read.client.padded ? TPageDamage::CutShort
        : damaged || !DeflateDataSound(read.tif.get(), fileSize) || !JpegStripsSound(read.tif.get(), fileSize)
            ? TPageDamage::Damaged
            : TPageDamage::None;
  };
  TBilevelLayout layout;
  if (bilevel && IsBilevel(tif, layout)) {
    bool damaged = false;
    ReadBilevelRows(tif, open.log, layout, *bilevel, damaged);
    judged(open, damaged);
    if (keepGroup4 && damage == TPageDamage::None) KeepGroup4Data(tif, layout, fileSize, *bilevel);
    return TPageRead::Bilevel;
  }
  if (bool damaged = false; indexed && ReadPaletteRows(tif, open.log, fileSize, *indexed, damaged)) {
    judged(open, damaged);
    return TPageRead::Indexed;
  }
  // libtiff's own reading of CMYK takes only 8-bit samples in contiguous planes, and gives RGB.
  if (TCmykLayout layout; (cmyk || bitmap) && IsCmyk(tif, layout)) {
    TCmykPicture inks;
    if (!cmyk) inks.Samples = std::move(*bitmap);  // its memory serves the samples
    bool damaged = false;
    ReadCmykPieces(tif, open.log, layout, fileSize, cmyk ? *cmyk : inks, damaged);
    judged(open, damaged);
    if (cmyk) return TPageRead::Cmyk;
    CmykToRgbBitmap(inks, inks.Samples);
    *bitmap = std::move(inks.Samples);
    return TPageRead::Bitmap;
  }
  if (!bitmap) return TPageRead::NotAsStored;
  RequireRgbaReading(tif, page);
  TTiffPage mapped;
  TTiffPage* read = &open;
  if (ReadOnlyThroughMapping(tif)) {
    OpenPage(source.MemoryClient(), source.Layout(), page, mapped);
    read = &mapped;
  }
  if (ReadRgba(read->tif.get(), read->log, *bitmap, fileSize) == TPixelRead::Sound) {
    judged(*read, false);
    return TPageRead::Bitmap;
  }
  // Damage was met: each band is decoded on its own, so that a damaged one keeps what its codec got of
  // it (the JPEG library reports only the first loss of a file, so the bands read after it need not
  // show it again).
  if (ReadRgbaByBands(read->tif.get(), read->log, *bitmap, fileSize) != TPixelRead::Failed) {
    judged(*read, true);
    return TPageRead::Bitmap;
  }
  if (!read->log.hasError) read->log.SetCause("das Bild kann nicht gelesen werden", "TIFF");
  RaiseReadError(read->log);
}

}  // namespace

TTIFFRasterFormat::TTIFFRasterFormat() = default;
TTIFFRasterFormat::~TTIFFRasterFormat() = default;

bool TTIFFRasterFormat::DoCanLoad(TStream& stream) {
  uint8_t head[4];
  stream.Seek(0, TSeekOrigin::Beginning);
  const bool ok =
      ReadAtMost(stream, head, 4) == 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 0x2A) ||
                                           (head[0] == 'M' && head[1] == 'M' && head[2] == 0));
  stream.Seek(0, TSeekOrigin::Beginning);
  return ok;
}

bool TTIFFRasterFormat::DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) {
  try {
    const TTiffLayout layout = WalkDirectoryChain(stream);
    RequirePages(layout);
    props.Pages = int(layout.pages.size());
    if (imageNo < 1 || imageNo > props.Pages)
      return Refuse(FormatMessageText("Bild-Seite %d nicht gefunden (Datei enthält %d Bildseiten)",
                                      {std::to_string(imageNo - 1), std::to_string(props.Pages)}));
    // The tags need no mapping: read from the stream, not from a copy of the file.
    TTiffClient file;
    file.stream = &stream;
    TTiffPage page;
    OpenPage(file, layout, size_t(imageNo - 1), page);
    TIFF* tif = page.tif.get();
    uint32_t width = 0, height = 0;
    TiffLibrary().GetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TiffLibrary().GetField(tif, TIFFTAG_IMAGELENGTH, &height);
    props.Width = int(std::min<uint32_t>(width, INT32_MAX));
    props.Height = int(std::min<uint32_t>(height, INT32_MAX));
    props.XRes = TiffResolution(tif, TIFFTAG_XRESOLUTION);
    props.YRes = TiffResolution(tif, TIFFTAG_YRESOLUTION);
    if (props.XRes == 0) props.XRes = 96;
    if (props.YRes == 0) props.YRes = 96;
    props.Orientation = OrientationFromTag(OrientationTag(tif));
    if (page.log.hasError) RaiseReadError(page.log);
    if (layout.cutShort)
      props.Warnings.push_back(
          FormatMessageText("%d Bildseiten gelesen, danach ist die Datei abgeschnitten oder beschädigt",
                            {std::to_string(props.Pages)}));
    if (layout.loopsBackTo >= 0)
      props.Warnings.push_back(FormatMessageText(
          "die Verzeichniskette führt nach Bildseite %d zurück zu Bildseite %d; weitere Bildseiten sind "
          "nicht erreichbar",
          {std::to_string(props.Pages), std::to_string(layout.loopsBackTo + 1)}));
    return true;
  } catch (const ERasterFormatError& error) {
    return Refuse(error.Message());
  }
}

void TTIFFRasterFormat::DoLoadImageFromFile(const std::filesystem::path& fileName, TBitmap32& bitmap,
                                            int page) {
  ReadPageOfFile(fileName, {.bitmap = &bitmap}, page);
}

bool TTIFFRasterFormat::DoLoadBilevelFromFile(const std::filesystem::path& fileName, TBilevelPicture& picture,
                                              int page) {
  return ReadPageOfFile(fileName, {.bilevel = &picture}, page);
}

bool TTIFFRasterFormat::DoLoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture,
                                              int page) {
  return ReadPageOfFile(fileName, {.indexed = &picture}, page);
}

bool TTIFFRasterFormat::DoLoadCmykFromFile(const std::filesystem::path& fileName, TCmykPicture& picture,
                                           int page) {
  return ReadPageOfFile(fileName, {.cmyk = &picture}, page);
}

void TTIFFRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) {
  TTiffSource source(stream);
  ReadPage(source, {.bitmap = &bitmap}, page);
}

bool TTIFFRasterFormat::ReadPageOfFile(const std::filesystem::path& fileName, TPageTargets into, int page) {
  // The pages of one file are read from one opening of it.
  if (!source_ || source_->fileName != fileName) {
    source_.reset();
    source_ = std::make_unique<TTiffSource>(fileName);
  }
  const TRasterDecodeScope scope(source_->Layout().fileSize);
  return ReadPage(*source_, into, page);
}

bool TTIFFRasterFormat::ReadPage(TTiffSource& source, TPageTargets into, int page) {
  const TTiffLayout& layout = source.Layout();
  RequirePages(layout);
  DoProgress(10, 100);
  imageCount_ = int(layout.pages.size());
  if (page < 0 || page >= imageCount_)
    throw ERasterFormatError(FormatMessageText("Bild-Seite %d nicht gefunden (Datei enthält %d Bildseiten)",
                                               {std::to_string(page), std::to_string(imageCount_)}));
  if (layout.outside[size_t(page)]) RefusePage(size_t(page), "die Bilddaten liegen außerhalb der Datei");
  // A page stored in black and white is read as such also into a bitmap: its codec's damage is read past.
  TBilevelPicture rows;
  TBilevelPicture* bilevel = into.bilevel;
  if (!bilevel && into.bitmap) bilevel = &rows;
  TPageDamage damage = TPageDamage::None;
  const TPageRead read = ReadTiffPage(
      source, size_t(page), into.bitmap, bilevel, into.indexed, into.cmyk, into.bilevel != nullptr,
      [&](TIFF* tif) {
        const int dpiX = TiffResolution(tif, TIFFTAG_XRESOLUTION);
        const int dpiY = TiffResolution(tif, TIFFTAG_YRESOLUTION);
        dpiX_ = dpiX ? dpiX : 72;
        dpiY_ = dpiY ? dpiY : 72;
        resolutionStated_ = dpiX && dpiY;
        orientation_ = OrientationFromTag(OrientationTag(tif));
        DoProgress(20, 100);
        DoProgress(30, 100);
      },
      damage);
  if (read == TPageRead::NotAsStored) return false;
  if (damage != TPageDamage::None) warnings_.push_back(PageDamageWarning(damage, size_t(page)));
  if (read == TPageRead::Indexed) {
    width_ = into.indexed->Width;
    height_ = into.indexed->Height;
  } else if (read == TPageRead::Cmyk) {
    width_ = into.cmyk->Width();
    height_ = into.cmyk->Height();
  } else if (read == TPageRead::Bilevel && into.bilevel) {
    width_ = into.bilevel->Width;
    height_ = into.bilevel->Height;
  } else {
    if (read == TPageRead::Bilevel) {
      ExpandBilevelPicture(rows, *into.bitmap);
      rows = TBilevelPicture();
    }
    width_ = into.bitmap->Width();
    height_ = into.bitmap->Height();
  }
  DoProgress(90, 100);
  DoProgress(0, 100);
  return true;
}

void TTIFFRasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  TTiffWrapper writer;
  writer.CompressionMethod = TTIFFCompressionMethod::cmLZW;
  writer.ImageFormat = TTiffImageFormat::tifAuto;
  writer.Description = ProgramName();
  writer.New(stream, 1);
  if (!writer.WriteImage(bitmap, dpiX_, dpiY_, 0))
    throw ERasterFormatError("the picture cannot be written as TIFF");
  writer.Close();
}

// The open output: the library handle, its log and, for a named file, the bytes to move into place.
struct TTiffOutput {
  TTiffLog log;
  std::filesystem::path fileName;
  TMemoryStream memory;
  TTiffClient client;
  TTiffHandle tif;

  // Raises the wrapper's text of a recorded library error.
  void RaiseIfError() {
    if (!log.hasError) return;
    log.hasError = false;
    const std::string module = std::filesystem::path(log.module).filename().string();
    throw Exception(FormatMessageText("TIFF error in file : \"%s\": %s", {module, log.message}));
  }
};

TTiffWrapper::TTiffWrapper() : Description(ProgramName().substr(0, ProgramName().find('.'))) {}

TTiffWrapper::~TTiffWrapper() {
  Discard();
}

bool TTiffWrapper::New(const std::filesystem::path& fileName, int pageCount) {
  Discard();
  auto out = std::make_unique<TTiffOutput>();
  out->fileName = fileName;
  out->client.stream = &out->memory;
  out_ = std::move(out);
  return Start(pageCount);
}

bool TTiffWrapper::New(TStream& stream, int pageCount) {
  Discard();
  out_ = std::make_unique<TTiffOutput>();
  out_->client.stream = &stream;
  return Start(pageCount);
}

bool TTiffWrapper::Start(int pageCount) {
  const std::string name = out_->fileName.empty() ? "TIFF" : out_->fileName.string();
  out_->tif = OpenTiff(out_->client, name.c_str(), "w", out_->log);
  pageCount_ = pageCount;
  if (!out_->tif) {
    out_.reset();
    return false;
  }
  return true;
}

void TTiffWrapper::Discard() {
  out_.reset();
}

void TTiffWrapper::Close() {
  if (!out_) return;
  std::unique_ptr<TTiffOutput> out = std::move(out_);
  TiffLibrary().Close(out->tif.release());
  // A file the library could not complete is not moved into place.
  out->RaiseIfError();
  if (!out->fileName.empty()) {
    WriteFileAtomically(out->fileName, [&](TStream& file) {
      file.WriteBuffer(out->memory.Bytes().data(), int64_t(out->memory.Bytes().size()));
      return true;
    });
  }
}

namespace {

struct TPageLayout {
  TTiffImageFormat format;
  TTIFFCompressionMethod compression;
};

TPageLayout ChoosePageLayout(const TBitmap32& bitmap, TTiffImageFormat format,
                             TTIFFCompressionMethod compression) {
  using enum TTiffImageFormat;
  using enum TTIFFCompressionMethod;
  if (format == tifAuto) {
    TBitmapColorClass colorClass = bccColor;
    bool hasAlpha = false;
    ClassifyBitmapColorsAndAlpha(bitmap, colorClass, hasAlpha);
    format = hasAlpha                      ? tifRGBAlpha
             : colorClass == bccColor      ? tifRGB
             : colorClass == bccGray       ? tifGrayscale
             : colorClass == bccBlackWhite ? tifMonochrome
                                           : tifRGB;
  }
  if (compression == cmLZW && format == tifMonochrome) compression = cmFaxG4;
  // JPEG holds neither single bits nor an alpha channel: those pages are written as RGB.
  if (compression == cmJPEG && format != tifRGB) format = tifRGB;
  if (compression == cmFaxG4) format = tifMonochrome;
  return {format, compression};
}

// One row of the page in its sample layout.
void PackRow(const TColor32* src, int width, TTiffImageFormat format, uint8_t* dst) {
  switch (format) {
    case TTiffImageFormat::tifRGBAlpha:
      for (int x = 0; x < width; ++x, dst += 4) {
        dst[0] = RedComponent(src[x]);
        dst[1] = GreenComponent(src[x]);
        dst[2] = BlueComponent(src[x]);
        dst[3] = AlphaComponent(src[x]);
      }
      break;
    case TTiffImageFormat::tifGrayscale:
      for (int x = 0; x < width; ++x)
        dst[x] = uint8_t(RedComponent(src[x]) * 0.3 + GreenComponent(src[x]) * 0.59 +
                         BlueComponent(src[x]) * 0.11);
      break;
    case TTiffImageFormat::tifMonochrome:
      // Black is 0, white 1 (photometric min-is-black); the picture is already black and white.
      std::memset(dst, 0, size_t(width + 7) / 8);
      for (int x = 0; x < width; ++x)
        if (src[x] & 0xFFFFFF) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
      break;
    default:
      for (int x = 0; x < width; ++x, dst += 3) {
        dst[0] = RedComponent(src[x]);
        dst[1] = GreenComponent(src[x]);
        dst[2] = BlueComponent(src[x]);
      }
      break;
  }
}

}  // namespace

bool TTiffWrapper::WriteImage(const TBitmap32& bitmap, double xRes, double yRes, int pageNo) {
  if (!out_) throw Exception("TIFF filename not assigned");
  if (bitmap.Empty()) return false;
  TIFF* tif = out_->tif.get();
  auto progress = [&](TProgressStage stage, int percent) {
    if (OnProgress) OnProgress(this, stage, percent);
  };
  progress(TProgressStage::psStarting, 0);

  const auto [format, compression] = ChoosePageLayout(bitmap, ImageFormat, CompressionMethod);
  // The black-and-white page comes from a thresholded copy; the caller's bitmap stays as it is.
  TBitmap32 monochrome;
  if (format == TTiffImageFormat::tifMonochrome) {
    monochrome.Assign(bitmap);
    ReplaceTransparentPixels(monochrome, clWhite32);
    AdaptiveThreshold(monochrome, monochrome);
  }
  const TBitmap32& source = format == TTiffImageFormat::tifMonochrome ? monochrome : bitmap;

  const uint32_t width = uint32_t(bitmap.Width()), height = uint32_t(bitmap.Height());
  struct TLayout {
    uint64_t bytesPerRow;
    uint16_t photometric, samples, bits;
  };
  const TLayout layout = format == TTiffImageFormat::tifRGBAlpha    ? TLayout{4ull * width, 2, 4, 8}
                         : format == TTiffImageFormat::tifRGB       ? TLayout{3ull * width, 2, 3, 8}
                         : format == TTiffImageFormat::tifGrayscale ? TLayout{width, 1, 1, 8}
                                                                    : TLayout{(width + 7ull) / 8, 1, 1, 1};
  TiffLibrary().SetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TiffLibrary().SetField(tif, TIFFTAG_IMAGELENGTH, height);
  switch (compression) {
    case TTIFFCompressionMethod::cmNone:
      TiffLibrary().SetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      break;
    case TTIFFCompressionMethod::cmAdobeDeflate:
      TiffLibrary().SetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      break;
    case TTIFFCompressionMethod::cmLZW:
      TiffLibrary().SetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      TiffLibrary().SetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    case TTIFFCompressionMethod::cmJPEG:
      TiffLibrary().SetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      break;
    case TTIFFCompressionMethod::cmFaxG4:
      TiffLibrary().SetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      break;
  }
  TiffLibrary().SetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TiffLibrary().SetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TiffLibrary().SetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TiffLibrary().SetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (format == TTiffImageFormat::tifRGBAlpha) {
    // The fourth sample is alpha, not premultiplied; without this tag the file would be malformed.
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TiffLibrary().SetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  uint32_t rowsPerStrip = uint32_t(std::clamp<uint64_t>(262144 / layout.bytesPerRow, 1, height));
  if (compression == TTIFFCompressionMethod::cmJPEG) rowsPerStrip = (rowsPerStrip / 8 + 1) * 8;
  TiffLibrary().SetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  if (xRes != 0 && yRes != 0) {
    TiffLibrary().SetField(tif, TIFFTAG_XRESOLUTION, float(xRes));
    TiffLibrary().SetField(tif, TIFFTAG_YRESOLUTION, float(yRes));
    TiffLibrary().SetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (Description.find_first_not_of(" \t\r\n") != std::string::npos) {
    TiffLibrary().SetField(tif, TIFFTAG_SOFTWARE, Description.c_str());
    TiffLibrary().SetField(tif, TIFFTAG_IMAGEDESCRIPTION, Description.c_str());
  }
  const std::time_t now = Now ? Now() : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[20];
  std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &local);
  TiffLibrary().SetField(tif, TIFFTAG_DATETIME, date);
  if (pageNo != 0) {
    TiffLibrary().SetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TiffLibrary().SetField(tif, TIFFTAG_PAGENUMBER, uint16_t(pageNo - 1), uint16_t(pageCount_));
  }
  out_->RaiseIfError();

  std::vector<uint8_t> strip(size_t(layout.bytesPerRow) * rowsPerStrip);
  uint32_t stripNo = 0;
  for (uint32_t y = 0; y < height; y += rowsPerStrip, ++stripNo) {
    progress(TProgressStage::psRunning, int(std::nearbyint(double(y) / height * 100)));
    const uint32_t rows = std::min(rowsPerStrip, height - y);
    for (uint32_t r = 0; r < rows; ++r)
      PackRow(source.ScanLine(int(y + r)), int(width), format, strip.data() + size_t(r * layout.bytesPerRow));
    if (TiffLibrary().WriteEncodedStrip(tif, stripNo, strip.data(), tmsize_t(rows * layout.bytesPerRow)) <
        0) {
      Discard();
      return false;
    }
  }
  if (pageNo != 0 && !TiffLibrary().WriteDirectory(tif)) out_->RaiseIfError();
  out_->RaiseIfError();
  progress(TProgressStage::psEnding, 0);
  return true;
}

void TTIFFGraphic::LoadFromFile(const std::filesystem::path& fileName) {
  std::unique_ptr<TTiffSource> source;
  try {
    source = std::make_unique<TTiffSource>(fileName);
    RequirePages(source->Layout());
    TTiffPage page;
    OpenPage(source->StreamClient(), source->Layout(), 0, page);
  } catch (const std::exception&) {
    throw Exception(FormatMessageText("Datei \"%s\" kann nicht geöffnet werden.", {fileName.string()}));
  }
  TBitmap32 picture;
  TBilevelPicture rows;
  TRasterImageOrientation orientation = TRasterImageOrientation::rioNotSpecified;
  try {
    TPageDamage damage = TPageDamage::None;
    if (ReadTiffPage(
            *source, 0, &picture, &rows, nullptr, nullptr, false,
            [&](TIFF* tif) { orientation = OrientationFromTag(OrientationTag(tif)); },
            damage) == TPageRead::Bilevel)
      ExpandBilevelPicture(rows, picture);
  } catch (const ERasterFormatError&) {
    throw Exception("Error reading TIFF image");
  }
  ApplyOrientation(picture, orientation);
  *static_cast<TBitmap32*>(this) = std::move(picture);
}
