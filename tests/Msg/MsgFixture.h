// Small e-mail messages for tests, written as compound files by libgsf's writer: a tree of storages
// and streams given by name, with helpers for the property streams.
#pragma once

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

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
