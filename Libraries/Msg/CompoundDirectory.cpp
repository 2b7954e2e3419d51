#include "Libraries/Msg/CompoundDirectory.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "Common/TextEncoding.h"

namespace {

constexpr uint32_t kNoEntry = 0xFFFFFFFF;     // no sibling or child
constexpr uint32_t kLastSector = 0xFFFFFFFA;  // sector numbers above this one are markers
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr size_t kEntrySize = 128;
constexpr size_t kHeaderDifatEntries = 109;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class TDirectoryReader {
 public:
  TDirectoryReader(uint64_t fileSize, const TCompoundReadAt& readAt) : fileSize_(fileSize), readAt_(readAt) {}

  TCompoundDirectory Read() {
    ReadHeader();
    ReadDifat();
    ReadEntries();
    Walk();
    return std::move(directory_);
  }

 private:
  uint64_t fileSize_;
  const TCompoundReadAt& readAt_;
  uint32_t sectorSize_ = 512;
  uint64_t sectorCount_ = 0;  // whole sectors after the header
  std::array<uint8_t, 512> header_{};
  std::vector<uint32_t> fatSectors_;  // the sectors of the allocation table, in order
  std::vector<uint32_t> links_;       // per entry: left sibling, right sibling, child
  TCompoundDirectory directory_;

  void Fail(const std::string& why) const { throw ECompoundDirectoryError(why); }
  void Damage(const std::string& what) {
    if (std::find(directory_.Damage.begin(), directory_.Damage.end(), what) == directory_.Damage.end())
      directory_.Damage.push_back(what);
  }

  bool InFile(uint32_t sector) const { return sector < sectorCount_; }
  uint64_t Offset(uint32_t sector) const { return (uint64_t(sector) + 1) * sectorSize_; }

  bool ReadSector(uint32_t sector, std::vector<uint8_t>& out) const {
    out.resize(sectorSize_);
    return InFile(sector) && readAt_(Offset(sector), sectorSize_, out.data());
  }

  void ReadHeader() {
    static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (fileSize_ < header_.size() || !readAt_(0, header_.size(), header_.data()) ||
        !std::equal(std::begin(kSignature), std::end(kSignature), header_.begin()))
      Fail("no compound file");
    const uint16_t shift = uint16_t(header_[0x1E] | header_[0x1F] << 8);
    if (shift != 9 && shift != 12) Fail("the sector size is not 512 or 4096 bytes");
    sectorSize_ = 1u << shift;
    sectorCount_ = fileSize_ / sectorSize_ - 1;  // the header takes the first sector's room
  }

  // The allocation table's sectors: 109 in the header, the rest in a chain of DIFAT sectors.
  void ReadDifat() {
    const uint32_t fatCount = Le32(&header_[0x2C]);
    if (fatCount > sectorCount_) Fail("the allocation table claims more sectors than the file holds");
    for (size_t i = 0; i < kHeaderDifatEntries && fatSectors_.size() < fatCount; ++i)
      fatSectors_.push_back(Le32(&header_[0x4C + 4 * i]));
    const size_t perSector = sectorSize_ / 4 - 1;
    FollowChain(Le32(&header_[0x44]), "the allocation table's sector list",
                [&](uint32_t, const std::vector<uint8_t>& sector) {
                  for (size_t i = 0; i < perSector && fatSectors_.size() < fatCount; ++i)
                    fatSectors_.push_back(Le32(&sector[4 * i]));
                  return fatSectors_.size() < fatCount ? Le32(&sector[4 * perSector]) : kEndOfChain;
                });
  }

  // Reads the sectors of a chain from `first` on, handing each (number and bytes) to `visit`, which
  // returns the next one (a marker above kLastSector ends the chain); a loop, or a sector outside the
  // file, ends it as damage of `what`.
  template <class TVisit>
  void FollowChain(uint32_t first, const std::string& what, TVisit visit) {
    std::unordered_set<uint32_t> seen;
    std::vector<uint8_t> sector;
    for (uint32_t current = first; current <= kLastSector;) {
      if (!seen.insert(current).second) {
        Damage(what + "'s sector chain loops");
        return;
      }
      if (!ReadSector(current, sector)) {
        Damage(what + "'s sector chain leaves the file");
        return;
      }
      current = visit(current, sector);
    }
  }

  // The sector after `sector` in its chain; kNoEntry when the table does not say.
  uint32_t NextSector(uint32_t sector) const {
    const uint32_t perSector = sectorSize_ / 4;
    const uint32_t index = sector / perSector;
    if (index >= fatSectors_.size() || !InFile(fatSectors_[index])) return kNoEntry;
    uint8_t entry[4];
    if (!readAt_(Offset(fatSectors_[index]) + 4 * uint64_t(sector % perSector), 4, entry)) return kNoEntry;
    return Le32(entry);
  }

  void ReadEntries() {
    FollowChain(Le32(&header_[0x30]), "the directory",
                [&](uint32_t current, const std::vector<uint8_t>& sector) {
                  for (size_t at = 0; at + kEntrySize <= sector.size(); at += kEntrySize)
                    AddEntry(&sector[at]);
                  const uint32_t next = NextSector(current);
                  if (next == kNoEntry) Damage("the directory's sector chain is broken");
                  return next;
                });
    if (directory_.Entries.empty()) Fail("the directory cannot be read");
  }

  void AddEntry(const uint8_t* raw) {
    TCompoundEntry& entry = directory_.Entries.emplace_back();
    const size_t nameBytes = std::min<size_t>(raw[0x40] | raw[0x41] << 8, 64);
    std::u16string name;
    for (size_t i = 0; i + 1 < nameBytes; i += 2) {
      const char16_t unit = char16_t(raw[i] | raw[i + 1] << 8);
      if (unit == 0) break;
      name.push_back(unit);
    }
    entry.Name = Utf16ToUtf8(name);
    entry.Type = raw[0x42];
    entry.Size = uint64_t(Le32(&raw[0x78])) | (sectorSize_ == 512 ? 0 : uint64_t(Le32(&raw[0x7C])) << 32);
    links_.insert(links_.end(), {Le32(&raw[0x44]), Le32(&raw[0x48]), Le32(&raw[0x4C])});
  }

  // Every entry reachable from the root, walked in the order a recursive reader takes (left sibling,
  // right sibling, then the children), each once.
  void Walk() {
    std::vector<TCompoundEntry>& entries = directory_.Entries;
    if (entries[0].Type != 5) Fail("the directory has no root entry");
    struct TStep {
      uint32_t entry, depth, storage, from;  // from: the entry whose link this is
    };
    std::vector<TStep> stack{{links_[2], 1, 0, 0}};
    std::vector<bool> visited(entries.size());
    visited[0] = true;
    uint32_t reached = 1;
    while (!stack.empty()) {
      const TStep step = stack.back();
      stack.pop_back();
      if (step.entry == kNoEntry) continue;
      if (step.entry >= entries.size()) {
        Damage("\"" + entries[step.from].Name + "\" links past the end of the readable directory");
        continue;
      }
      if (visited[step.entry]) {
        Damage("the directory's tree loops (entry " + std::to_string(step.entry) + " is linked twice)");
        continue;
      }
      visited[step.entry] = true;
      TCompoundEntry& entry = entries[step.entry];
      if (entry.Type != 1 && entry.Type != 2) {
        Damage("an entry links an unused or misplaced directory entry");
        continue;
      }
      if (++reached > kCompoundMaxEntries)
        Fail("the directory holds more than " + std::to_string(kCompoundMaxEntries) + " entries");
      if (step.depth > kCompoundMaxDepth)
        Fail("the directory's tree is deeper than " + std::to_string(kCompoundMaxDepth) + " levels");
      entries[step.storage].Children.push_back(step.entry);
      if (entry.Type == 2 && entry.Size > fileSize_) {
        entry.Unreadable = true;
        Damage("stream \"" + entry.Name + "\" claims " + std::to_string(entry.Size) +
               " bytes, more than the file holds");
      }
      const uint32_t* link = &links_[3 * size_t(step.entry)];
      if (entry.Type == 1) stack.push_back({link[2], step.depth + 1, step.entry, step.entry});
      stack.push_back({link[1], step.depth + 1, step.storage, step.entry});
      stack.push_back({link[0], step.depth + 1, step.storage, step.entry});
    }
    NameUnreached(visited);
  }

  // Entries in use that no link reaches (a damaged link cut them off): named, the first few.
  void NameUnreached(const std::vector<bool>& visited) {
    constexpr size_t kNamed = 10;
    std::string names;
    size_t count = 0;
    for (size_t i = 1; i < directory_.Entries.size(); ++i) {
      const TCompoundEntry& entry = directory_.Entries[i];
      if (visited[i] || (entry.Type != 1 && entry.Type != 2)) continue;
      if (++count <= kNamed) names += (names.empty() ? "\"" : ", \"") + entry.Name + "\"";
    }
    if (count == 0) return;
    if (count > kNamed) names += " and " + std::to_string(count - kNamed) + " more";
    Damage("entries that no link reaches: " + names);
  }
};

}  // namespace

int64_t TCompoundDirectory::Child(uint32_t storage, const std::string& name) const {
  if (storage >= Entries.size()) return -1;
  for (const uint32_t child : Entries[storage].Children)
    if (SameTextAscii(Entries[child].Name, name)) return child;
  return -1;
}

TCompoundDirectory ReadCompoundDirectory(uint64_t fileSize, const TCompoundReadAt& readAt) {
  return TDirectoryReader(fileSize, readAt).Read();
}
