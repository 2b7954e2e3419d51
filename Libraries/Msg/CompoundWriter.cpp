/*
 * Lays a flat list of nodes out as a compound file in two stages: first the sizes and sector
 * numbers are settled, then the bytes are put into one zero-filled buffer. Nodes keep their index
 * as directory entry number, so nodes[i] and entries[i] belong together throughout. LinkBalanced
 * turns the sorted children of a storage into tree links, and the chain lambda hands out sector
 * numbers from one counter. Sectors are taken in a fixed order (allocation table, DIFAT, small
 * allocation table, directory, container, large streams), and the writing stage computes offsets
 * from that order instead of following chains.
 */
#include "Libraries/Msg/CompoundWriter.h"

#include <algorithm>
#include <cstddef>

#include "Common/TextEncoding.h"

namespace {

constexpr uint32_t kWriterSector = 512, kWriterMiniSector = 64, kWriterMiniCutoff = 4096;
// Both allocation tables start out filled with this value, so slots that are not handed out read
// as free.
constexpr uint32_t kWriterNone = 0xFFFFFFFF;  // no entry; a free sector
constexpr uint32_t kWriterEnd = 0xFFFFFFFE, kWriterFatSector = 0xFFFFFFFD, kWriterDifatSector = 0xFFFFFFFC;
constexpr size_t kWriterHeaderDifat = 109, kWriterLinks = kWriterSector / 4;

// Shifting puts the low byte first whatever the host's byte order; the caller must have sized
// `out` to hold both bytes.
void PutLe16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = uint8_t(value);
  out[at + 1] = uint8_t(value >> 8);
}

void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Rounds up: at size 64, 0 bytes take 0 sectors, 64 take 1 and 65 take 2.
uint64_t SectorsFor(uint64_t bytes, uint32_t size) {
  return (bytes + size - 1) / size;
}

// The format's order of names within a storage: shorter first, then unit by unit upper-cased.
bool NameBefore(const std::u16string& a, const std::u16string& b) {
  // Length decides before any letter does: "b" sorts before "aa".
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]);
  }
  return false;
}

// The defaults describe an entry without links or data; an empty stream keeps Start at the end
// mark and Size at 0.
struct TWriterEntry {
  std::u16string Name;
  uint32_t Left = kWriterNone, Right = kWriterNone, Child = kWriterNone;
  bool Red = false;
  uint32_t Start = kWriterEnd;
  uint64_t Size = 0;
};

// Links the sorted children as a tree split at the middle: every level but the deepest is full, so
// all nodes black but those of the deepest level, which are red, form a red-black tree. Returns the top.
uint32_t LinkBalanced(std::vector<TWriterEntry>& entries, const std::vector<uint32_t>& sorted) {
  if (sorted.empty()) return kWriterNone;
  // Counts the levels the children fill completely: 6 children give 2, since 3 nodes fit and 7
  // would not, so the nodes at depth 2 become red.
  size_t fullLevels = 0;
  while ((size_t(2) << fullLevels) - 1 <= sorted.size())
    ++fullLevels;
  struct TRange {
    size_t Low, High, Depth;  // [Low, High)
    // Points into `entries` (or at `top`), so `entries` must not be resized while ranges are on
    // the stack.
    uint32_t* Link;
  };
  uint32_t top = kWriterNone;
  std::vector<TRange> stack{{0, sorted.size(), 0, &top}};
  while (!stack.empty()) {
    const TRange range = stack.back();
    stack.pop_back();
    if (range.Low >= range.High) continue;
    const size_t middle = range.Low + (range.High - range.Low) / 2;
    const uint32_t node = sorted[middle];
    *range.Link = node;
    entries[node].Red = range.Depth >= fullLevels;
    stack.push_back({range.Low, middle, range.Depth + 1, &entries[node].Left});
    stack.push_back({middle + 1, range.High, range.Depth + 1, &entries[node].Right});
  }
  return top;
}

}  // namespace

std::vector<uint8_t> WriteCompoundFile(const std::vector<TCompoundNode>& nodes) {
  // An empty node list still yields a file with a root entry.
  const size_t count = std::max<size_t>(nodes.size(), 1);
  std::vector<TWriterEntry> entries(count);
  std::vector<std::vector<uint32_t>> children(count);
  for (size_t i = 1; i < nodes.size(); ++i) {
    std::u16string name = Utf8ToUtf16(nodes[i].Name);
    name.resize(std::min<size_t>(name.size(), 31));
    entries[i].Name = std::move(name);
    // Requiring a smaller index keeps the lookup in range and rules out cycles. A node that fails
    // the test joins no child list but still gets its directory slot.
    if (nodes[i].Parent < i && (nodes[nodes[i].Parent].Storage || nodes[i].Parent == 0))
      children[nodes[i].Parent].push_back(uint32_t(i));
  }
  entries[0].Name = u"Root Entry";
  for (size_t i = 0; i < count; ++i) {
    std::sort(children[i].begin(), children[i].end(),
              [&](uint32_t a, uint32_t b) { return NameBefore(entries[a].Name, entries[b].Name); });
    entries[i].Child = LinkBalanced(entries, children[i]);
  }
  entries[0].Red = false;

  // Sizes of the parts, then the allocation table, which must also count its own sectors.
  uint64_t miniSectors = 0, streamSectors = 0;
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i].Storage) continue;
    entries[i].Size = nodes[i].Data.size();
    if (entries[i].Size == 0) continue;
    // Readers choose the table by size against the cutoff in the header, so this test must match
    // the later ones: 4095 bytes go to 64 small sectors, 4096 to 8 ordinary ones.
    if (entries[i].Size < kWriterMiniCutoff)
      miniSectors += SectorsFor(entries[i].Size, kWriterMiniSector);
    else
      streamSectors += SectorsFor(entries[i].Size, kWriterSector);
  }
  const uint64_t containerBytes = miniSectors * kWriterMiniSector;
  const uint64_t miniFatSectors = SectorsFor(miniSectors * 4, kWriterSector);
  const uint64_t dirSectors = SectorsFor(count, kWriterSector / 128);
  const uint64_t containerSectors = SectorsFor(containerBytes, kWriterSector);
  const uint64_t dataSectors = miniFatSectors + dirSectors + containerSectors + streamSectors;
  // The table also describes its own sectors and the DIFAT's, so its size is raised until it
  // covers them. With 128 data sectors, 1 table sector makes 129 entries and needs 2; 2 make 130,
  // which still fit, and the loop ends.
  uint64_t fatSectors = 1, difatSectors = 0;
  for (;;) {
    difatSectors =
        fatSectors > kWriterHeaderDifat ? SectorsFor(fatSectors - kWriterHeaderDifat, kWriterLinks - 1) : 0;
    const uint64_t needed = SectorsFor(fatSectors + difatSectors + dataSectors, kWriterLinks);
    if (needed <= fatSectors) break;
    fatSectors = needed;
  }
  const uint64_t total = fatSectors + difatSectors + dataSectors;
  // Rounded up to whole sectors; entries past `total` stay marked free.
  std::vector<uint32_t> fat(size_t(fatSectors * kWriterLinks), kWriterNone);
  uint32_t next = 0;
  // Allocates a chain of `n` sectors; its first one (kWriterEnd when n is 0).
  const auto chain = [&](uint64_t n) {
    if (n == 0) return kWriterEnd;
    const uint32_t first = next;
    for (uint64_t i = 0; i < n; ++i, ++next)
      fat[next] = i + 1 < n ? next + 1 : kWriterEnd;
    return first;
  };
  // The table must take sectors 0 onward and the DIFAT those right after it: the header list and
  // the offsets below are computed from these positions.
  for (uint64_t i = 0; i < fatSectors; ++i)
    fat[next++] = kWriterFatSector;
  const uint32_t difatStart = difatSectors ? next : kWriterEnd;
  for (uint64_t i = 0; i < difatSectors; ++i)
    fat[next++] = kWriterDifatSector;
  const uint32_t miniFatStart = chain(miniFatSectors);
  const uint32_t dirStart = chain(dirSectors);
  entries[0].Start = chain(containerSectors);
  entries[0].Size = containerBytes;
  std::vector<uint32_t> miniFat(size_t(miniFatSectors * kWriterLinks), kWriterNone);
  uint32_t nextMini = 0;
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i].Storage || entries[i].Size == 0) continue;
    if (entries[i].Size >= kWriterMiniCutoff) {
      entries[i].Start = chain(SectorsFor(entries[i].Size, kWriterSector));
      continue;
    }
    const uint64_t n = SectorsFor(entries[i].Size, kWriterMiniSector);
    // Counted in small sectors from the container's start, not in sectors of the file.
    entries[i].Start = nextMini;
    for (uint64_t k = 0; k < n; ++k, ++nextMini)
      miniFat[nextMini] = k + 1 < n ? nextMini + 1 : kWriterEnd;
  }

  std::vector<uint8_t> out(size_t((total + 1) * kWriterSector), 0);
  // The header fills the first 512 bytes, so sector 0 begins at offset 512.
  const auto sectorAt = [](uint64_t sector) { return size_t((sector + 1) * kWriterSector); };
  static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(kSignature), std::end(kSignature), out.begin());
  PutLe16(out, 0x18, 0x3E);
  PutLe16(out, 0x1A, 3);
  PutLe16(out, 0x1C, 0xFFFE);
  // Sector sizes are stored as powers of two: 2^9 is kWriterSector and 2^6 is kWriterMiniSector,
  // so these change together with the constants.
  PutLe16(out, 0x1E, 9);
  PutLe16(out, 0x20, 6);
  PutLe32(out, 0x2C, uint32_t(fatSectors));
  PutLe32(out, 0x30, dirStart);
  PutLe32(out, 0x38, kWriterMiniCutoff);
  PutLe32(out, 0x3C, miniFatStart);
  PutLe32(out, 0x40, uint32_t(miniFatSectors));
  PutLe32(out, 0x44, difatStart);
  PutLe32(out, 0x48, uint32_t(difatSectors));
  // The allocation table's sectors: the first 109 in the header, the rest in the DIFAT chain.
  for (uint64_t i = 0; i < kWriterHeaderDifat; ++i)
    PutLe32(out, 0x4C + 4 * size_t(i), i < fatSectors ? uint32_t(i) : kWriterNone);
  for (uint64_t d = 0; d < difatSectors; ++d) {
    const size_t at = sectorAt(fatSectors + d);
    for (uint64_t k = 0; k + 1 < kWriterLinks; ++k) {
      // Each DIFAT sector lists 127 table sectors and keeps its last slot for the link onward; the
      // second one (d = 1) therefore starts at 109 + 127 = 236.
      const uint64_t listed = kWriterHeaderDifat + d * (kWriterLinks - 1) + k;
      PutLe32(out, at + 4 * size_t(k), listed < fatSectors ? uint32_t(listed) : kWriterNone);
    }
    PutLe32(out, at + 4 * (kWriterLinks - 1),
            d + 1 < difatSectors ? uint32_t(fatSectors + d + 1) : kWriterEnd);
  }
  for (size_t i = 0; i < fat.size(); ++i)
    PutLe32(out, kWriterSector + 4 * i, fat[i]);
  // Without small streams the table is empty and the loop does not run, so the end mark in
  // miniFatStart is not used as an offset.
  for (size_t i = 0; i < miniFat.size(); ++i)
    PutLe32(out, sectorAt(miniFatStart) + 4 * i, miniFat[i]);
  // Fills the directory's last sector: 5 entries take 2 sectors, leaving 3 unused slots whose
  // links must say "none", since zero would name the root.
  for (size_t i = 0; i < dirSectors * 4; ++i) {
    const size_t at = sectorAt(dirStart) + 128 * i;
    if (i >= count) {
      PutLe32(out, at + 0x44, kWriterNone);
      PutLe32(out, at + 0x48, kWriterNone);
      PutLe32(out, at + 0x4C, kWriterNone);
      continue;
    }
    const TWriterEntry& entry = entries[i];
    for (size_t c = 0; c < entry.Name.size(); ++c)
      PutLe16(out, at + 2 * c, uint16_t(entry.Name[c]));
    // The length is in bytes and includes the terminating zero unit, which the zero-filled buffer
    // supplies: "Root Entry" gives 22.
    PutLe16(out, at + 0x40, uint16_t(2 * (entry.Name.size() + 1)));
    out[at + 0x42] = i == 0 ? 5 : nodes[i].Storage ? 1 : 2;
    out[at + 0x43] = entry.Red ? 0 : 1;
    PutLe32(out, at + 0x44, entry.Left);
    PutLe32(out, at + 0x48, entry.Right);
    PutLe32(out, at + 0x4C, i == 0 || nodes[i].Storage ? entry.Child : kWriterNone);
    const bool holdsData = i == 0 || !nodes[i].Storage;
    PutLe32(out, at + 0x74, holdsData ? entry.Start : 0);
    PutLe32(out, at + 0x78, holdsData ? uint32_t(entry.Size) : 0);
  }
  // The data: small streams into the container, in small-sector order, the others in their sectors.
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i].Storage || entries[i].Size == 0) continue;
    const std::vector<uint8_t>& data = nodes[i].Data;
    if (entries[i].Size >= kWriterMiniCutoff) {
      std::copy(data.begin(), data.end(), out.begin() + std::ptrdiff_t(sectorAt(entries[i].Start)));
      continue;
    }
    for (size_t done = 0; done < data.size(); done += kWriterMiniSector) {
      // Works because the container's sectors are consecutive. Small sector 10 lies at byte 640 of
      // the container, which is its second sector, offset 128.
      const uint64_t position = (uint64_t(entries[i].Start) + done / kWriterMiniSector) * kWriterMiniSector;
      const size_t at =
          sectorAt(entries[0].Start + position / kWriterSector) + size_t(position % kWriterSector);
      const size_t length = std::min<size_t>(kWriterMiniSector, data.size() - done);
      std::copy_n(data.begin() + std::ptrdiff_t(done), length, out.begin() + std::ptrdiff_t(at));
    }
  }
  return out;
}
