#include "Libraries/Msg/MsgReader.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "Common/DynamicLibrary.h"
#include "Common/TextEncoding.h"
#include "Libraries/Msg/CompoundDirectory.h"

namespace {

// libgsf (with libxml2, bzip2 and ICU behind it, about a megabyte of mappings) is loaded by the first
// message read, not by every run of the programs that may read one. The GObject and GLib functions come
// through it too, so that neither is linked into those programs.
struct TGsfApi {
  decltype(&::gsf_init) init = nullptr;
  decltype(&::gsf_infile_get_type) infile_get_type = nullptr;
  decltype(&::gsf_infile_child_by_index) infile_child_by_index = nullptr;
  decltype(&::gsf_infile_msole_new) infile_msole_new = nullptr;
  decltype(&::gsf_infile_name_by_index) infile_name_by_index = nullptr;
  decltype(&::gsf_infile_num_children) infile_num_children = nullptr;
  decltype(&::gsf_input_memory_new) input_memory_new = nullptr;
  decltype(&::gsf_input_name) input_name = nullptr;
  decltype(&::gsf_input_read) input_read = nullptr;
  decltype(&::gsf_input_seek) input_seek = nullptr;
  decltype(&::gsf_input_size) input_size = nullptr;
  decltype(&::gsf_input_stdio_new) input_stdio_new = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_clear_error) clear_error = nullptr;
  decltype(&::g_type_check_instance_is_a) type_check_instance_is_a = nullptr;
  decltype(&::g_type_check_instance_cast) type_check_instance_cast = nullptr;
  std::string LoadError;
};

const TGsfApi& Gsf() {
  static const TGsfApi api =
      BindLibraryOnFirstUse<TGsfApi>("libgsf-1.so.114", "compound-file", [](void* library, TGsfApi& t) {
        return BindSymbol(library, "gsf_init", t.init) &&
               BindSymbol(library, "gsf_infile_get_type", t.infile_get_type) &&
               BindSymbol(library, "gsf_infile_child_by_index", t.infile_child_by_index) &&
               BindSymbol(library, "gsf_infile_msole_new", t.infile_msole_new) &&
               BindSymbol(library, "gsf_infile_name_by_index", t.infile_name_by_index) &&
               BindSymbol(library, "gsf_infile_num_children", t.infile_num_children) &&
               BindSymbol(library, "gsf_input_memory_new", t.input_memory_new) &&
               BindSymbol(library, "gsf_input_name", t.input_name) &&
               BindSymbol(library, "gsf_input_read", t.input_read) &&
               BindSymbol(library, "gsf_input_seek", t.input_seek) &&
               BindSymbol(library, "gsf_input_size", t.input_size) &&
               BindSymbol(library, "gsf_input_stdio_new", t.input_stdio_new) &&
               BindSymbol(library, "g_object_unref", t.object_unref) &&
               BindSymbol(library, "g_clear_error", t.clear_error) &&
               BindSymbol(library, "g_type_check_instance_is_a", t.type_check_instance_is_a) &&
               BindSymbol(library, "g_type_check_instance_cast", t.type_check_instance_cast);
      });
  if (!api.LoadError.empty()) throw EMsgReadError(api.LoadError);
  return api;
}

struct TUnref {
  void operator()(gpointer object) const {
    if (object) Gsf().object_unref(object);
  }
};
using TInputPtr = std::unique_ptr<GsfInput, TUnref>;
using TInfilePtr = std::unique_ptr<GsfInfile, TUnref>;

std::string GErrorText(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  Gsf().clear_error(&error);
  return text;
}

std::string Hex(uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

std::string PropertyStreamName(uint16_t id, const char* type) {
  return "__substg1.0_" + Hex(id, 4) + type;
}

// What a property is, for the texts that say it could not be read.
std::string PropertyLabel(uint16_t id) {
  switch (id) {
    case msg_property::Subject:
      return "the subject";
    case msg_property::SenderName:
      return "the sender's name";
    case msg_property::SenderEmail:
      return "the sender's address";
    case msg_property::DisplayTo:
      return "the recipients";
    case msg_property::DisplayCc:
      return "the copy recipients";
    case msg_property::Body:
      return "the body";
    case 0x3703:
      return "the extension";
    case 0x3704:
    case 0x3707:
      return "the file name";
    case 0x3701:
      return "the data";
    default:
      return "property " + Hex(id, 4);
  }
}

// A child of the storage by name. Entry names compare without regard to case, as the compound
// file format orders and looks them up (the names used here are ASCII).
TInputPtr Child(GsfInfile* storage, const std::string& name) {
  const int count = Gsf().infile_num_children(storage);
  for (int i = 0; i < count; ++i) {
    const char* childName = Gsf().infile_name_by_index(storage, i);
    if (childName && SameTextAscii(childName, name))
      return TInputPtr(Gsf().infile_child_by_index(storage, i));
  }
  return nullptr;
}

// The entry as a storage (checked by the type system).
GsfInfile* AsInfile(GsfInput* entry) {
  return reinterpret_cast<GsfInfile*>(
      Gsf().type_check_instance_cast(reinterpret_cast<GTypeInstance*>(entry), Gsf().infile_get_type()));
}

// libgsf gives streams and storages the same class; only a storage has a list of children.
bool IsStorage(GsfInput* entry) {
  return entry &&
         Gsf().type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(entry), Gsf().infile_get_type()) &&
         Gsf().infile_num_children(AsInfile(entry)) >= 0;
}

}  // namespace

struct TMsgReader::TImpl {
  std::vector<uint8_t> bytes;  // the message when it was opened from memory
  TInputPtr source;
  TInfilePtr root;
  std::string name;
  int64_t containerSize = 0;
  int64_t readTotal = 0;            // bytes of all streams read so far
  TCompoundDirectory directory;     // the directory as the file holds it, checked before libgsf walks it
  std::vector<std::string> unread;  // what could not be read, one line each

  void Unread(const std::string& what) {
    const std::string line = "\"" + name + "\": " + what;
    if (std::find(unread.begin(), unread.end(), line) == unread.end()) unread.push_back(line);
  }

  // The entry of the storage (`entry` its directory entry) that libgsf gives; when it gives none
  // although the directory holds one, that is noted as not read (`what`, for the text).
  TInputPtr Entry(GsfInfile* storage, int64_t entry, const std::string& name, const std::string& what) {
    const int64_t declared = entry >= 0 ? directory.Child(uint32_t(entry), name) : -1;
    // A stream claiming more than the file holds is not read at all.
    TInputPtr child =
        declared >= 0 && directory.Entries[size_t(declared)].Unreadable ? nullptr : Child(storage, name);
    if (!child && declared >= 0) Unread(what + " could not be read");
    return child;
  }

  // The whole stream; raises when it is larger than its file could hold, when it would take the
  // streams read together past what the file could hold, or when it cannot be read.
  std::vector<uint8_t> ReadAll(GsfInput* stream) {
    const gsf_off_t size = Gsf().input_size(stream);
    if (size < 0 || size > kMsgMaxStreamSize || size > containerSize)
      throw EMsgReadError("\"" + name + "\": stream \"" + Gsf().input_name(stream) + "\" claims " +
                          std::to_string(size) + " bytes, more than the file holds");
    if (readTotal + size > kMsgMaxReadPerFileByte * containerSize)
      throw EMsgReadError("\"" + name + "\": stream \"" + Gsf().input_name(stream) +
                          "\" takes the streams read past " + std::to_string(kMsgMaxReadPerFileByte) +
                          " times the file's size; streams share their data");
    readTotal += size;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    size_t done = 0;
    while (done < data.size()) {
      const size_t chunk = std::min<size_t>(data.size() - done, 1 << 16);
      if (!Gsf().input_read(stream, chunk, data.data() + done))
        throw EMsgReadError("\"" + name + "\": stream \"" + Gsf().input_name(stream) + "\" is damaged");
      done += chunk;
    }
    return data;
  }

  // The Unicode text property of the storage; empty when the stream is missing or is a storage.
  // `entry` is the storage's directory entry and `owner` names it in the texts ("" for the message).
  std::string Text(GsfInfile* storage, int64_t entry, uint16_t id, const std::string& owner = "") {
    TInputPtr stream = Entry(storage, entry, PropertyStreamName(id, "001F"), owner + PropertyLabel(id));
    if (!stream || IsStorage(stream.get())) return {};
    return MsgUnicodeText(ReadAll(stream.get()));
  }

  // Checks the directory through the opened input before libgsf walks it.
  void CheckDirectory() {
    GsfInput* input = source.get();
    const TCompoundReadAt readAt = [input](uint64_t offset, size_t length, uint8_t* out) {
      return !Gsf().input_seek(input, gsf_off_t(offset), G_SEEK_SET) && Gsf().input_read(input, length, out);
    };
    try {
      directory = ReadCompoundDirectory(uint64_t(std::max<int64_t>(containerSize, 0)), readAt);
    } catch (const ECompoundDirectoryError& error) {
      throw EMsgReadError("\"" + name + "\" is not a readable message file: " + error.what());
    }
    Gsf().input_seek(input, 0, G_SEEK_SET);
    for (const std::string& damage : directory.Damage)
      Unread(damage);
  }
};

std::string MsgUnicodeText(std::span<const uint8_t> bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return Utf16ToUtf8(units);
}

std::string MsgAttachmentStorageName(int number) {
  return "__attach_version1.0_#" + Hex(static_cast<uint32_t>(number), 8);
}

TMsgAttachment& TMsgAttachments::Add() {
  return *items_.emplace_back(std::make_unique<TMsgAttachment>());
}

TMsgReader::TMsgReader() : impl_(std::make_unique<TImpl>()) {
  static std::once_flag once;
  std::call_once(once, [] { Gsf().init(); });
}

TMsgReader::~TMsgReader() = default;

void TMsgReader::Open(const std::string& fileName) {
  attachments_.Clear();
  subject_.clear();
  impl_ = std::make_unique<TImpl>();
  GError* error = nullptr;
  impl_->source.reset(Gsf().input_stdio_new(fileName.c_str(), &error));
  if (!impl_->source)
    throw EMsgReadError("\"" + fileName + "\" cannot be opened: " + GErrorText(error, "unknown error"));
  Load(fileName);
}

void TMsgReader::OpenBytes(std::span<const uint8_t> bytes, const std::string& name) {
  attachments_.Clear();
  subject_.clear();
  impl_ = std::make_unique<TImpl>();
  impl_->bytes.assign(bytes.begin(), bytes.end());
  impl_->source.reset(Gsf().input_memory_new(impl_->bytes.data(), gsf_off_t(impl_->bytes.size()), FALSE));
  if (!impl_->source) throw EMsgReadError("\"" + name + "\" cannot be read");
  Load(name);
}

void TMsgReader::Load(const std::string& name) {
  TImpl& impl = *impl_;
  impl.name = name;
  impl.containerSize = Gsf().input_size(impl.source.get());
  impl.CheckDirectory();
  GError* error = nullptr;
  impl.root.reset(Gsf().infile_msole_new(impl.source.get(), &error));
  if (!impl.root)
    throw EMsgReadError("\"" + name + "\" is not a message file: " + GErrorText(error, "no compound file"));
  subject_ = impl.Text(impl.root.get(), 0, msg_property::Subject);
  for (int number = 0; number <= kMsgMaxAttachmentNumber; ++number) {
    const std::string storageName = MsgAttachmentStorageName(number);
    const std::string label = "attachment " + std::to_string(number);
    const int64_t entry = impl.directory.Child(0, storageName);
    TInputPtr child = impl.Entry(impl.root.get(), 0, storageName, label);
    if (!child && entry < 0) break;
    if (!child || !IsStorage(child.get())) continue;  // a stream where a storage belongs: no attachment
    auto* storage = AsInfile(child.get());
    const std::string owner = label + ": ";
    const std::string ext = impl.Text(storage, entry, 0x3703, owner);
    std::string fileName = impl.Text(storage, entry, 0x3707, owner);
    if (fileName.empty()) fileName = impl.Text(storage, entry, 0x3704, owner);
    TInputPtr data = impl.Entry(storage, entry, "__substg1.0_37010102", owner + PropertyLabel(0x3701));
    // An attached message is a sub-storage in place of the data stream: it is skipped.
    if (fileName.empty() || !data || IsStorage(data.get())) continue;
    TMsgAttachment& item = attachments_.Add();
    item.FileName = fileName;
    item.FileExt = ext;
    item.Stream = std::make_unique<TMemoryStream>(impl.ReadAll(data.get()));
  }
}

const std::vector<std::string>& TMsgReader::Unread() const {
  return impl_->unread;
}

std::string TMsgReader::TextProperty(uint16_t id) const {
  if (!impl_->root) return {};
  if (std::string text = impl_->Text(impl_->root.get(), 0, id); !text.empty()) return text;
  TInputPtr stream = impl_->Entry(impl_->root.get(), 0, PropertyStreamName(id, "001E"), PropertyLabel(id));
  if (!stream || IsStorage(stream.get())) return {};
  const std::vector<uint8_t> bytes = impl_->ReadAll(stream.get());
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
  return CodePageToUtf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), size_t(end - bytes.begin())));
}
