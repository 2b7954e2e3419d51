#include "Libraries/Msg/CompoundDirectory.h"

#include <algorithm>
#include <unordered_set>

#include "Common/TextEncoding.h"

namespace {

constexpr uint32_t kNoEntry = 0xFFFFFFFF;     // no sibling or child; a free sector
constexpr uint32_t kLastSector = 0xFFFFFFFA;  // sector numbers above this one are markers
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr size_t kEntrySize = 128;
constexpr size_t kHeaderDifatEntries = 109;

uint32_t CompoundLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The sectors of the chain from `first` that hold `size` bytes of `sectorSize` each, following
// `table`, as far as the chain can be followed: where it loops, leads past `limit` sectors or ends
// before the size, `damage` says so and the sectors before that point are returned.
std::vector<uint32_t> ChainPrefix(const std::vector<uint32_t>& table, uint32_t first, uint64_t size,
                                  uint32_t sectorSize, uint64_t limit, std::string& damage) {
  const uint64_t needed = (size + sectorSize - 1) / sectorSize;
  std::vector<uint32_t> sectors;
  sectors.reserve(size_t(std::min(needed, limit)));
  std::unordered_set<uint32_t> seen;
  for (uint32_t current = first; sectors.size() < needed;) {
    if (current > kLastSector) {
      damage = "its sector chain ends before its size";
      break;
    }
    if (current >= limit) {
      damage = "its sector chain leaves the file";
      break;
    }
    if (!seen.insert(current).second) {
      damage = "its sector chain loops";
      break;
    }
    sectors.push_back(current);
    current = current < table.size() ? table[current] : kNoEntry;
  }
  return sectors;
}

// The same, whole or not at all: raises when the chain claims more than `limit` sectors or cannot be
// followed to its size.
std::vector<uint32_t> StreamChain(const std::vector<uint32_t>& table, uint32_t first, uint64_t size,
                                  uint32_t sectorSize, uint64_t limit) {
  if ((size + sectorSize - 1) / sectorSize > limit)
    throw ECompoundStreamError("it claims more than the file holds");
  std::string damage;
  std::vector<uint32_t> sectors = ChainPrefix(table, first, size, sectorSize, limit, damage);
  if (!damage.empty()) throw ECompoundStreamError(damage);
  return sectors;
}

}  // namespace

TCompoundFile::TCompoundFile(uint64_t fileSize, TCompoundReadAt readAt)
    : fileSize_(fileSize), readAt_(std::move(readAt)) {
  ReadHeader();
  ReadAllocationTable();
  ReadEntries();
  Walk();
  ReadMiniStreamTables();
}

void TCompoundFile::Damage(const std::string& what) {
  if (std::find(directory_.Damage.begin(), directory_.Damage.end(), what) == directory_.Damage.end())
    directory_.Damage.push_back(what);
}

bool TCompoundFile::ReadSector(uint32_t sector, std::vector<uint8_t>& out) const {
  out.resize(sectorSize_);
  const uint64_t offset = (uint64_t(sector) + 1) * sectorSize_;
  return sector < sectorCount_ && offset + sectorSize_ <= fileSize_ &&
         readAt_(offset, sectorSize_, out.data());
}

void TCompoundFile::ReadHeader() {
  static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  header_.resize(512);
  if (fileSize_ < header_.size() || !readAt_(0, header_.size(), header_.data()) ||
      !std::equal(std::begin(kSignature), std::end(kSignature), header_.begin()))
    throw ECompoundDirectoryError("no compound file");
  const uint16_t shift = uint16_t(header_[0x1E] | header_[0x1F] << 8);
  if (shift != 9 && shift != 12) throw ECompoundDirectoryError("the sector size is not 512 or 4096 bytes");
  sectorSize_ = 1u << shift;
  const uint16_t miniShift = uint16_t(header_[0x20] | header_[0x21] << 8);
  if (miniShift < 2 || miniShift >= shift)
    throw ECompoundDirectoryError("the small sector size is not valid");
  miniSectorSize_ = 1u << miniShift;
  miniCutoff_ = CompoundLe32(&header_[0x38]);
  // The header takes the first sector's room; a last sector cut short still holds the data before the
  // cut.
  sectorCount_ = fileSize_ > sectorSize_ ? (fileSize_ - sectorSize_ + sectorSize_ - 1) / sectorSize_ : 0;
}

void TCompoundFile::FollowTableChain(uint32_t first, const std::string& what,
                                     const std::function<bool(const std::vector<uint8_t>&)>& visit) {
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> sector;
  for (uint32_t current = first; current <= kLastSector;) {
    if (!seen.insert(current).second) return Damage(what + "'s sector chain loops");
    if (!ReadSector(current, sector)) return Damage(what + "'s sector chain leaves the file");
    if (!visit(sector)) return;
    const uint32_t next = current < fat_.size() ? fat_[current] : kNoEntry;
    if (next == kNoEntry) return Damage(what + "'s sector chain is broken");
    current = next;
  }
}

// The allocation table: its sectors are listed 109 in the header, the rest in a chain of DIFAT
// sectors; it is held whole, one link per sector of the file.
void TCompoundFile::ReadAllocationTable() {
  const uint32_t fatCount = CompoundLe32(&header_[0x2C]);
  if (fatCount > sectorCount_)
    throw ECompoundDirectoryError("the allocation table claims more sectors than the file holds");
  std::vector<uint32_t> fatSectors;
  for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatCount; ++i)
    fatSectors.push_back(CompoundLe32(&header_[0x4C + 4 * i]));
  const size_t perSector = sectorSize_ / 4 - 1;
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> sector;
  for (uint32_t current = CompoundLe32(&header_[0x44]);
       current <= kLastSector && fatSectors.size() < fatCount;) {
    if (!seen.insert(current).second) {
      Damage("the allocation table's sector list's sector chain loops");
      break;
    }
    if (!ReadSector(current, sector)) {
      Damage("the allocation table's sector list's sector chain leaves the file");
      break;
    }
    for (size_t i = 0; i < perSector && fatSectors.size() < fatCount; ++i)
      fatSectors.push_back(CompoundLe32(&sector[4 * i]));
    current = CompoundLe32(&sector[4 * perSector]);
  }
  fat_.reserve(fatSectors.size() * (sectorSize_ / 4));
  bool outside = false;
  for (const uint32_t fatSector : fatSectors) {
    if (!ReadSector(fatSector, sector)) {
      // Its links are unknown: chains through them end there.
      outside = true;
      sector.assign(sectorSize_, 0xFF);
    }
    for (size_t i = 0; i + 4 <= sector.size(); i += 4)
      fat_.push_back(CompoundLe32(&sector[i]));
  }
  if (outside) Damage("a sector of the allocation table lies outside the file");
}

void TCompoundFile::ReadEntries() {
  FollowTableChain(CompoundLe32(&header_[0x30]), "the directory", [&](const std::vector<uint8_t>& sector) {
    for (size_t at = 0; at + kEntrySize <= sector.size(); at += kEntrySize)
      AddEntry(&sector[at]);
    // Entries past the bound are never reachable from the root: reading stops there.
    return directory_.Entries.size() <= 4 * size_t(kCompoundMaxEntries);
  });
  if (directory_.Entries.empty()) throw ECompoundDirectoryError("the directory cannot be read");
}

void TCompoundFile::AddEntry(const uint8_t* raw) {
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
  entry.Start = CompoundLe32(&raw[0x74]);
  entry.Size = uint64_t(CompoundLe32(&raw[0x78])) |
               (sectorSize_ == 512 ? 0 : uint64_t(CompoundLe32(&raw[0x7C])) << 32);
  links_.insert(links_.end(), {CompoundLe32(&raw[0x44]), CompoundLe32(&raw[0x48]), CompoundLe32(&raw[0x4C])});
}

// Every entry reachable from the root, each once (left sibling, right sibling, then the children),
// with an explicit stack: however the tree is shaped, the walk takes one pass.
void TCompoundFile::Walk() {
  std::vector<TCompoundEntry>& entries = directory_.Entries;
  if (entries[0].Type != 5) throw ECompoundDirectoryError("the directory has no root entry");
  struct TStep {
    uint32_t entry, storage, from;  // from: the entry whose link this is
  };
  std::vector<TStep> stack{{links_[2], 0, 0}};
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
    // A second root (type 5) or an unused entry in the tree heads nothing that is read.
    if (entry.Type != 1 && entry.Type != 2) {
      Damage("an entry links an unused or misplaced directory entry");
      continue;
    }
    if (++reached > kCompoundMaxEntries)
      throw ECompoundDirectoryError("the directory holds more than " + std::to_string(kCompoundMaxEntries) +
                                    " entries");
    entries[step.storage].Children.push_back(step.entry);
    directory_.ChildByName.emplace(std::make_pair(step.storage, AsciiLower(entry.Name)), step.entry);
    if (entry.Type == 2 && entry.Size > fileSize_) {
      entry.Unreadable = true;
      Damage("stream \"" + entry.Name + "\" claims " + std::to_string(entry.Size) +
             " bytes, more than the file holds");
    }
    const uint32_t* link = &links_[3 * size_t(step.entry)];
    if (entry.Type == 1) stack.push_back({link[2], step.entry, step.entry});
    stack.push_back({link[1], step.storage, step.entry});
    stack.push_back({link[0], step.storage, step.entry});
  }
  NameUnreached(visited);
}

// Entries in use that no link reaches (a damaged link cut them off): named, the first few.
void TCompoundFile::NameUnreached(const std::vector<bool>& visited) {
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

// Streams below the cutoff live in small sectors inside the root's own stream, chained through the
// small allocation table.
void TCompoundFile::ReadMiniStreamTables() {
  uint32_t left = CompoundLe32(&header_[0x40]);
  if (left > 0)
    FollowTableChain(CompoundLe32(&header_[0x3C]), "the small allocation table",
                     [&](const std::vector<uint8_t>& sector) {
                       for (size_t i = 0; i + 4 <= sector.size(); i += 4)
                         miniFat_.push_back(CompoundLe32(&sector[i]));
                       return --left > 0;
                     });
  // The container is followed as far as it goes: a cut or a loop in it costs only the small streams
  // that lie past that point.
  const TCompoundEntry& root = directory_.Entries[0];
  if (root.Size == 0) return;
  std::string damage;
  miniStreamSectors_ = ChainPrefix(fat_, root.Start, root.Size, sectorSize_, sectorCount_, damage);
  if (!damage.empty())
    miniStreamDamage_ = "it lies past where the small streams' container is cut: " + damage;
}

std::vector<TCompoundExtent> TCompoundFile::StreamExtents(uint32_t index) const {
  const TCompoundEntry& entry = directory_.Entries.at(index);
  if (entry.Type != 2) throw ECompoundStreamError("it is no stream");
  if (entry.Unreadable) throw ECompoundStreamError("it claims more than the file holds");
  std::vector<TCompoundExtent> extents;
  if (entry.Size == 0) return extents;
  if (entry.Size >= miniCutoff_) {
    const std::vector<uint32_t> sectors =
        StreamChain(fat_, entry.Start, entry.Size, sectorSize_, sectorCount_);
    extents.reserve(sectors.size());
    for (size_t i = 0; i < sectors.size(); ++i)
      extents.push_back({(uint64_t(sectors[i]) + 1) * sectorSize_,
                         size_t(std::min<uint64_t>(sectorSize_, entry.Size - uint64_t(i) * sectorSize_))});
    return extents;
  }
  // The small sectors that the container's readable part holds; one past it is damage only when the
  // container was cut.
  const uint64_t readable =
      std::min<uint64_t>(directory_.Entries[0].Size, uint64_t(miniStreamSectors_.size()) * sectorSize_) /
      miniSectorSize_;
  const uint64_t claimed =
      miniStreamDamage_.empty() ? readable : directory_.Entries[0].Size / miniSectorSize_;
  const std::vector<uint32_t> minis =
      StreamChain(miniFat_, entry.Start, entry.Size, miniSectorSize_, claimed);
  extents.reserve(minis.size());
  for (size_t i = 0; i < minis.size(); ++i) {
    if (minis[i] >= readable) throw ECompoundStreamError(miniStreamDamage_);
    const uint64_t position = uint64_t(minis[i]) * miniSectorSize_;
    const uint32_t sector = miniStreamSectors_[size_t(position / sectorSize_)];
    extents.push_back(
        {(uint64_t(sector) + 1) * sectorSize_ + position % sectorSize_,
         size_t(std::min<uint64_t>(miniSectorSize_, entry.Size - uint64_t(i) * miniSectorSize_))});
  }
  return extents;
}

std::vector<uint8_t> TCompoundFile::ReadExtents(const std::vector<TCompoundExtent>& extents) const {
  size_t total = 0;
  for (const TCompoundExtent& extent : extents)
    total += extent.Length;
  std::vector<uint8_t> data(total);
  size_t at = 0;
  for (const TCompoundExtent& extent : extents) {
    if (extent.Offset + extent.Length > fileSize_ || !readAt_(extent.Offset, extent.Length, data.data() + at))
      throw ECompoundStreamError("its sector chain leaves the file");
    at += extent.Length;
  }
  return data;
}

std::vector<uint8_t> TCompoundFile::ReadStream(uint32_t entry) const {
  return ReadExtents(StreamExtents(entry));
}

int64_t TCompoundDirectory::Child(uint32_t storage, const std::string& name) const {
  const auto found = ChildByName.find({storage, AsciiLower(name)});
  return found == ChildByName.end() ? -1 : int64_t(found->second);
}
