// Small e-mail messages for tests, written as compound files by libgsf's writer: a tree of storages
// and streams given by name, with helpers for the property streams.
#pragma once

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct TMsgEntry {
  std::string Name;
  std::string Data;                 // the stream's bytes (streams only)
  std::vector<TMsgEntry> Children;  // a storage when not empty or when Storage is set
  bool Storage = false;
};

// A text property stream: "__substg1.0_" + id + "001F" holding UTF-16LE (ASCII text here).
inline TMsgEntry MsgText(uint16_t id, const std::string& text, const std::string& trailing = "") {
  char name[32];
  std::snprintf(name, sizeof name, "__substg1.0_%04X001F", id);
  std::string data;
  for (char c : text) {
    data += c;
    data += '\0';
  }
  return {name, data + trailing, {}, false};
}

inline TMsgEntry MsgAttachment(int number, const std::string& longName, const std::string& data,
                               const std::string& shortName = "", bool withData = true) {
  char name[40];
  std::snprintf(name, sizeof name, "__attach_version1.0_#%08X", number);
  TMsgEntry storage{name, "", {}, true};
  if (!longName.empty()) storage.Children.push_back(MsgText(0x3707, longName));
  if (!shortName.empty()) storage.Children.push_back(MsgText(0x3704, shortName));
  const auto dot = (longName.empty() ? shortName : longName).rfind('.');
  if (dot != std::string::npos)
    storage.Children.push_back(MsgText(0x3703, (longName.empty() ? shortName : longName).substr(dot)));
  if (withData) storage.Children.push_back({"__substg1.0_37010102", data, {}, false});
  return storage;
}

namespace msg_fixture_detail {
inline void Write(GsfOutfile* parent, const std::vector<TMsgEntry>& entries) {
  for (const TMsgEntry& entry : entries) {
    const bool dir = entry.Storage || !entry.Children.empty();
    GsfOutput* child = gsf_outfile_new_child(parent, entry.Name.c_str(), dir);
    if (dir)
      Write(GSF_OUTFILE(child), entry.Children);
    else
      gsf_output_write(child, entry.Data.size(), reinterpret_cast<const guint8*>(entry.Data.data()));
    gsf_output_close(child);
    g_object_unref(child);
  }
}
}  // namespace msg_fixture_detail

// The compound file holding the entries in its root storage.
inline std::string MakeMsgFile(const std::vector<TMsgEntry>& root) {
  gsf_init();
  GsfOutput* memory = gsf_output_memory_new();
  GsfOutfile* outfile = gsf_outfile_msole_new(memory);
  msg_fixture_detail::Write(outfile, root);
  gsf_output_close(GSF_OUTPUT(outfile));
  g_object_unref(outfile);
  const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
  std::string result(reinterpret_cast<const char*>(bytes), size_t(gsf_output_size(memory)));
  g_object_unref(memory);
  return result;
}

// A compound file written entry by entry, for directories no writer makes: 512-byte sectors, the
// allocation table first, then the directory; every stream is empty. Links are entry numbers, with
// kRawNoEntry for none; entry 0 is the root (type 5), storages are type 1, streams type 2.
inline constexpr uint32_t kRawNoEntry = 0xFFFFFFFF;
struct TRawDirEntry {
  std::string Name;
  uint8_t Type = 2;
  uint32_t Left = kRawNoEntry, Right = kRawNoEntry, Child = kRawNoEntry;
};

namespace msg_fixture_detail {
inline void PutLe32(std::string& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    file[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}
}  // namespace msg_fixture_detail

inline std::string MakeRawCompoundFile(const std::vector<TRawDirEntry>& entries) {
  using msg_fixture_detail::PutLe32;
  const size_t dirSectors = (entries.size() + 3) / 4;
  const size_t fatSectors = (dirSectors + 127) / 127;  // each holds 128 links, its own among them
  if (fatSectors > 109) return {};
  std::string file(512 * (1 + fatSectors + dirSectors), '\0');
  const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  file.replace(0, 8, signature);
  file[0x18] = 0x3E;
  file[0x1A] = 3;
  file[0x1C] = char(0xFE);
  file[0x1D] = char(0xFF);
  file[0x1E] = 9;
  file[0x20] = 6;
  PutLe32(file, 0x2C, uint32_t(fatSectors));
  PutLe32(file, 0x30, uint32_t(fatSectors));
  PutLe32(file, 0x38, 4096);
  PutLe32(file, 0x3C, 0xFFFFFFFE);
  PutLe32(file, 0x44, 0xFFFFFFFE);
  for (size_t i = 0; i < 109; ++i)
    PutLe32(file, 0x4C + 4 * i, i < fatSectors ? uint32_t(i) : 0xFFFFFFFF);
  for (size_t s = 0; s < fatSectors * 128; ++s) {
    uint32_t link = 0xFFFFFFFF;
    if (s < fatSectors)
      link = 0xFFFFFFFD;
    else if (s < fatSectors + dirSectors)
      link = s + 1 < fatSectors + dirSectors ? uint32_t(s + 1) : 0xFFFFFFFE;
    PutLe32(file, 512 + 4 * s, link);
  }
  for (size_t i = 0; i < dirSectors * 4; ++i) {
    const size_t at = 512 * (1 + fatSectors) + 128 * i;
    const TRawDirEntry entry = i < entries.size() ? entries[i] : TRawDirEntry{"", 0};
    for (size_t c = 0; c < entry.Name.size() && c < 31; ++c)
      file[at + 2 * c] = entry.Name[c];
    if (!entry.Name.empty()) file[at + 0x40] = char(2 * (std::min<size_t>(entry.Name.size(), 31) + 1));
    file[at + 0x42] = char(entry.Type);
    file[at + 0x43] = 1;  // black
    PutLe32(file, at + 0x44, entry.Left);
    PutLe32(file, at + 0x48, entry.Right);
    PutLe32(file, at + 0x4C, entry.Child);
    PutLe32(file, at + 0x74, 0xFFFFFFFE);
  }
  return file;
}

// A message whose root holds `count` empty streams, each the right sibling of the one before.
inline std::string MakeSiblingChainMsg(uint32_t count) {
  std::vector<TRawDirEntry> entries{{"Root Entry", 5, kRawNoEntry, kRawNoEntry, 1}};
  for (uint32_t i = 1; i <= count; ++i)
    entries.push_back({"e" + std::to_string(i), 2, kRawNoEntry, i < count ? i + 1 : kRawNoEntry});
  return MakeRawCompoundFile(entries);
}

// Entries low..high of the list linked as a balanced tree of siblings; returns its top.
inline uint32_t BalancedTree(std::vector<TRawDirEntry>& entries, uint32_t low, uint32_t high) {
  if (low > high) return kRawNoEntry;
  const uint32_t middle = low + (high - low) / 2;
  entries[middle].Left = middle > low ? BalancedTree(entries, low, middle - 1) : kRawNoEntry;
  entries[middle].Right = BalancedTree(entries, middle + 1, high);
  return middle;
}

// A message whose root's children (an empty subject) end in a second root entry (type 5) that heads a
// chain of 50,000 siblings.
inline std::string MakeMisplacedRootChainMsg() {
  std::vector<TRawDirEntry> entries{{"Root Entry", 5, kRawNoEntry, kRawNoEntry, 1},
                                    {"__substg1.0_0037001F", 2, kRawNoEntry, 2},
                                    {"zz", 5, kRawNoEntry, kRawNoEntry, 3}};
  for (uint32_t i = 3; i < 50003; ++i)
    entries.push_back({"e" + std::to_string(i), 2, kRawNoEntry, i + 1 < 50003 ? i + 1 : kRawNoEntry});
  return MakeRawCompoundFile(entries);
}

// A balanced message of about 4 MB: 1,001 empty attachment storages and empty streams, 31,899 entries
// below the root.
inline std::string MakeBalancedManyEntriesMsg() {
  std::vector<TRawDirEntry> entries{{"Root Entry", 5}};
  char name[40];
  for (int i = 0; i < 1001; ++i) {
    std::snprintf(name, sizeof name, "__attach_version1.0_#%08X", i);
    entries.push_back({name, 1});
  }
  while (entries.size() < 31900)
    entries.push_back({"__substg1.0_" + std::to_string(100000 + entries.size()), 2});
  entries[0].Child = BalancedTree(entries, 1, uint32_t(entries.size() - 1));
  return MakeRawCompoundFile(entries);
}

namespace msg_fixture_detail {
inline uint32_t GetLe32(const std::string& file, size_t at) {
  return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 |
         uint32_t(uint8_t(file[at + 2])) << 16 | uint32_t(uint8_t(file[at + 3])) << 24;
}
}  // namespace msg_fixture_detail

// The message (512-byte sectors, one sector of each allocation table) with the chain of its one
// stream of `size` bytes made to lead back to its own first sector, or, with `cut`, to end there: in
// the regular sectors for a stream of 4096 bytes or more, else in the small ones.
inline std::string WithDamagedStreamChain(std::string file, uint32_t size, bool cut = false) {
  using msg_fixture_detail::GetLe32;
  const size_t table = 512 + size_t(GetLe32(file, size >= 4096 ? 0x4C : 0x3C)) * 512;
  const size_t fat = 512 + size_t(GetLe32(file, 0x4C)) * 512;
  for (uint32_t sector = GetLe32(file, 0x30); sector < 0xFFFFFFFA;
       sector = GetLe32(file, fat + 4 * size_t(sector)))
    for (size_t at = 512 + size_t(sector) * 512; at < 512 + size_t(sector + 1) * 512; at += 128)
      if (file[at + 0x42] == 2 && GetLe32(file, at + 0x78) == size) {
        const uint32_t start = GetLe32(file, at + 0x74);
        msg_fixture_detail::PutLe32(file, table + 4 * size_t(start), cut ? 0xFFFFFFFF : start);
      }
  return file;
}

// The message with its directory's second sector leading back to its first (512-byte sectors, one
// allocation-table sector): what the directory holds past them cannot be read.
inline std::string WithDirectorySectorLoop(std::string file) {
  const auto le32 = [&](size_t at) { return msg_fixture_detail::GetLe32(file, at); };
  const size_t fat = 512 + size_t(le32(0x4C)) * 512;
  const uint32_t first = le32(0x30), second = le32(fat + 4 * first);
  if (second < 0xFFFFFFFA) msg_fixture_detail::PutLe32(file, fat + 4 * second, first);
  return file;
}

// The message (512-byte sectors, one allocation-table sector) with the small streams' container cut
// after its first sector: the root's chain ends there, so the small streams past its first 512 bytes
// cannot be read.
inline std::string WithSmallContainerCut(std::string file) {
  using msg_fixture_detail::GetLe32;
  const size_t fat = 512 + size_t(GetLe32(file, 0x4C)) * 512;
  const size_t root = 512 + size_t(GetLe32(file, 0x30)) * 512;
  msg_fixture_detail::PutLe32(file, fat + 4 * size_t(GetLe32(file, root + 0x74)), 0xFFFFFFFE);
  return file;
}

// The message (512-byte sectors, one allocation-table sector) with the stream entry named `from` of
// `fromSize` bytes made to start where the one named `to` starts: both claim the same sectors.
inline std::string WithSharedStart(std::string file, const std::string& from, uint32_t fromSize,
                                   const std::string& to) {
  using msg_fixture_detail::GetLe32;
  const size_t fat = 512 + size_t(GetLe32(file, 0x4C)) * 512;
  const auto name16 = [](const std::string& name) {
    std::string wide;
    for (char c : name)
      wide += {c, '\0'};
    return wide + std::string(2, '\0');
  };
  size_t source = 0, target = 0;
  for (uint32_t sector = GetLe32(file, 0x30); sector < 0xFFFFFFFA;
       sector = GetLe32(file, fat + 4 * size_t(sector)))
    for (size_t at = 512 + size_t(sector) * 512; at < 512 + size_t(sector + 1) * 512; at += 128) {
      if (file.compare(at, name16(from).size(), name16(from)) == 0 && GetLe32(file, at + 0x78) == fromSize)
        source = at;
      if (file.compare(at, name16(to).size(), name16(to)) == 0) target = at;
    }
  if (source && target) msg_fixture_detail::PutLe32(file, source + 0x74, GetLe32(file, target + 0x74));
  return file;
}
