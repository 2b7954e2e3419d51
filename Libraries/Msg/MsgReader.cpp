#include "Libraries/Msg/MsgReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "Common/TextEncoding.h"
#include "Libraries/Msg/CompoundDirectory.h"
#include "Libraries/Msg/CompoundWriter.h"

namespace {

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

constexpr std::string_view kAttachmentPrefix = "__attach_version1.0_#";

// The number of an attachment storage's name ("__attach_version1.0_#" and eight hexadecimal digits);
// none for other names.
std::optional<uint32_t> AttachmentNumber(const std::string& name) {
  if (name.size() != kAttachmentPrefix.size() + 8 ||
      !SameTextAscii(name.substr(0, kAttachmentPrefix.size()), kAttachmentPrefix))
    return std::nullopt;
  uint32_t number = 0;
  for (size_t i = kAttachmentPrefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    number = number * 16 + uint32_t(digit);
  }
  return number;
}

}  // namespace

struct TMsgReader::TImpl {
  std::vector<uint8_t> bytes;  // the message when it was opened from memory
  int fd = -1;                 // else the open file
  std::unique_ptr<TCompoundFile> compound;
  std::string name;
  int64_t containerSize = 0;
  int64_t embeddedTotal = 0;        // bytes of the attached messages written as files of their own
  std::vector<std::string> unread;  // what could not be read, one line each
  // Per small sector of the file: 1 + the stream entry whose data was read from it, 0 while none was.
  // Each stream of a sound message lies in sectors of its own; one whose sectors another stream read
  // already is not read again, so no file can be made to give more than it holds.
  std::vector<uint32_t> owners;
  std::map<uint16_t, std::string> texts;  // the message's texts, read before its attachments

  TImpl() = default;
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;
  ~TImpl() {
    if (fd >= 0) close(fd);
  }

  void Unread(const std::string& what) {
    const std::string line = "\"" + name + "\": " + what;
    if (std::find(unread.begin(), unread.end(), line) == unread.end()) unread.push_back(line);
  }

  const TCompoundDirectory& Directory() const { return compound->Directory(); }

  // The entry of the storage by name; -1 when there is none.
  int64_t Entry(int64_t storage, const std::string& entryName) const {
    return storage < 0 ? -1 : Directory().Child(uint32_t(storage), entryName);
  }
  bool IsStream(int64_t entry) const { return entry >= 0 && Directory().Entries[size_t(entry)].Type == 2; }
  bool IsStorage(int64_t entry) const { return entry >= 0 && Directory().Entries[size_t(entry)].Type == 1; }

  // Marks the small sectors of the extents as read by the entry; the entry that read one of them
  // before, when another did (nothing is marked then).
  std::optional<uint32_t> Claim(uint32_t entry, const std::vector<TCompoundExtent>& extents) {
    const uint64_t grain = compound->MiniSectorSize();
    if (owners.empty()) owners.assign(size_t(uint64_t(containerSize) / grain + 1), 0);
    for (const TCompoundExtent& extent : extents)
      for (uint64_t unit = extent.Offset / grain; unit * grain < extent.Offset + extent.Length; ++unit)
        if (unit < owners.size() && owners[size_t(unit)] != 0 && owners[size_t(unit)] != entry + 1)
          return owners[size_t(unit)] - 1;
    for (const TCompoundExtent& extent : extents)
      for (uint64_t unit = extent.Offset / grain; unit * grain < extent.Offset + extent.Length; ++unit)
        if (unit < owners.size()) owners[size_t(unit)] = entry + 1;
    return std::nullopt;
  }

  // The whole stream; none, and `what` named as not read, when its data cannot be read, is larger than
  // a message's property or lies in sectors that another stream's data was read from.
  std::optional<std::vector<uint8_t>> ReadAll(int64_t entry, const std::string& what) {
    const TCompoundEntry& stream = Directory().Entries[size_t(entry)];
    const int64_t size = int64_t(std::min<uint64_t>(stream.Size, uint64_t(INT64_MAX)));
    const std::string failed = what + " could not be read: stream \"" + stream.Name + "\"";
    if (size > kMsgMaxStreamSize) {
      Unread(failed + " claims " + std::to_string(size) + " bytes, more than a message's property holds");
      return std::nullopt;
    }
    try {
      const std::vector<TCompoundExtent> extents = compound->StreamExtents(uint32_t(entry));
      if (const auto other = Claim(uint32_t(entry), extents)) {
        Unread(failed + " lies in the sectors of stream \"" + Directory().Entries[*other].Name + "\"");
        return std::nullopt;
      }
      return compound->ReadExtents(extents);
    } catch (const ECompoundStreamError& error) {
      Unread(failed + ": " + error.what());
      return std::nullopt;
    }
  }

  // The Unicode text property of the storage; empty when the stream is missing, is a storage or cannot
  // be read. `owner` names the storage in the texts ("" for the message).
  std::string Text(int64_t storage, uint16_t id, const std::string& owner = "") {
    const int64_t entry = Entry(storage, PropertyStreamName(id, "001F"));
    if (!IsStream(entry)) return {};
    const auto data = ReadAll(entry, owner + PropertyLabel(id));
    return data ? MsgUnicodeText(*data) : std::string();
  }

  // A text property of the message: the Unicode form, else the 8-bit form read as Windows-1252.
  std::string MessageText(uint16_t id) {
    if (std::string text = Text(0, id); !text.empty()) return text;
    const int64_t entry = Entry(0, PropertyStreamName(id, "001E"));
    if (!IsStream(entry)) return {};
    const auto data = ReadAll(entry, PropertyLabel(id));
    if (!data) return {};
    const auto end = std::find(data->begin(), data->end(), uint8_t(0));
    return CodePageToUtf8(
        std::string_view(reinterpret_cast<const char*>(data->data()), size_t(end - data->begin())));
  }

  // The attached message below the attachment's storage as a message file of its own.
  std::optional<std::vector<uint8_t>> EmbeddedMessage(uint32_t message, const std::string& owner);
};

std::optional<std::vector<uint8_t>> TMsgReader::TImpl::EmbeddedMessage(uint32_t message,
                                                                       const std::string& owner) {
  const std::vector<TCompoundEntry>& entries = Directory().Entries;
  // The map of named properties is kept once, at the top of the message: the attached one takes a copy.
  const int64_t names = Entry(0, "__nameid_version1.0");
  std::vector<std::pair<uint32_t, uint32_t>> stack;  // entry, its parent among the nodes
  for (const uint32_t child : entries[message].Children)
    stack.emplace_back(child, 0);
  if (IsStorage(names)) stack.emplace_back(uint32_t(names), 0);
  // The attached messages together are written into at most kMsgMaxReadPerFileByte times the file's
  // size: what one would take is known before anything of it is read, and checked again once written.
  const auto refused = [&](int64_t size) {
    if (embeddedTotal + size <= kMsgMaxReadPerFileByte * containerSize) return false;
    Unread(owner +
           "the attached message is not embedded: the attached messages together would take more than " +
           std::to_string(kMsgMaxReadPerFileByte) + " times the file's size");
    return true;
  };
  int64_t claimed = 0;
  std::vector<uint32_t> walk{message};
  if (IsStorage(names)) walk.push_back(uint32_t(names));
  while (!walk.empty()) {
    const TCompoundEntry& entry = entries[walk.back()];
    walk.pop_back();
    if (entry.Type == 2) claimed += int64_t(std::min<uint64_t>(entry.Size, uint64_t(containerSize)));
    walk.insert(walk.end(), entry.Children.begin(), entry.Children.end());
  }
  if (refused(claimed)) return std::nullopt;
  std::vector<TCompoundNode> nodes(1);
  nodes[0].Storage = true;
  while (!stack.empty()) {
    const auto [index, parent] = stack.back();
    stack.pop_back();
    const TCompoundEntry& entry = entries[index];
    TCompoundNode node;
    node.Name = entry.Name;
    node.Parent = parent;
    node.Storage = entry.Type == 1;
    if (entry.Type == 2) {
      auto data = ReadAll(index, owner + "a part of the attached message");
      if (data) node.Data = std::move(*data);
      // The properties of a message of its own have a longer header than those of an attached one: 8
      // more reserved bytes after the counts of recipients and attachments.
      if (parent == 0 && SameTextAscii(entry.Name, "__properties_version1.0") && node.Data.size() >= 24)
        node.Data.insert(node.Data.begin() + 24, 8, 0);
    }
    nodes.push_back(std::move(node));
    if (entry.Type == 1)
      for (const uint32_t child : entry.Children)
        stack.emplace_back(child, uint32_t(nodes.size() - 1));
  }
  std::vector<uint8_t> file = WriteCompoundFile(nodes);
  if (refused(int64_t(file.size()))) return std::nullopt;
  embeddedTotal += int64_t(file.size());
  return file;
}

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
  return std::string(kAttachmentPrefix) + Hex(static_cast<uint32_t>(number), 8);
}

TMsgAttachment& TMsgAttachments::Add() {
  return *items_.emplace_back(std::make_unique<TMsgAttachment>());
}

TMsgReader::TMsgReader() : impl_(std::make_unique<TImpl>()) {}

TMsgReader::~TMsgReader() = default;

void TMsgReader::Open(const std::string& fileName) {
  attachments_.Clear();
  subject_.clear();
  impl_ = std::make_unique<TImpl>();
  const int fd = impl_->fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EMsgReadError("\"" + fileName + "\" cannot be opened: " + std::strerror(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    throw EMsgReadError("\"" + fileName + "\" cannot be opened: it is no file");
  impl_->containerSize = info.st_size;
  Load(fileName, [fd](uint64_t offset, size_t length, uint8_t* out) {
    size_t done = 0;
    while (done < length) {
      const ssize_t n = pread(fd, out + done, length - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  });
}

void TMsgReader::OpenBytes(std::span<const uint8_t> bytes, const std::string& name) {
  attachments_.Clear();
  subject_.clear();
  impl_ = std::make_unique<TImpl>();
  impl_->bytes.assign(bytes.begin(), bytes.end());
  impl_->containerSize = int64_t(impl_->bytes.size());
  const std::vector<uint8_t>& held = impl_->bytes;
  Load(name, [&held](uint64_t offset, size_t length, uint8_t* out) {
    if (offset > held.size() || length > held.size() - offset) return false;
    std::copy_n(held.begin() + ptrdiff_t(offset), length, out);
    return true;
  });
}

void TMsgReader::Load(const std::string& name,
                      const std::function<bool(uint64_t, size_t, uint8_t*)>& readAt) {
  TImpl& impl = *impl_;
  impl.name = name;
  try {
    impl.compound = std::make_unique<TCompoundFile>(uint64_t(impl.containerSize), readAt);
  } catch (const ECompoundDirectoryError& error) {
    throw EMsgReadError("\"" + name + "\" is not a readable message file: " + error.what());
  }
  for (const std::string& damage : impl.Directory().Damage)
    impl.Unread(damage);
  // The message's own texts first: an attachment whose data lies in their sectors costs only itself.
  subject_ = impl.Text(0, msg_property::Subject);
  impl.texts[msg_property::Subject] = subject_.empty() ? impl.MessageText(msg_property::Subject) : subject_;
  for (const uint16_t id : {msg_property::SenderName, msg_property::SenderEmail, msg_property::DisplayTo,
                            msg_property::DisplayCc, msg_property::Body})
    impl.texts[id] = impl.MessageText(id);
  // The attachment storages in the order of their numbers; a gap in the numbering skips nothing.
  std::vector<std::pair<uint32_t, uint32_t>> storages;  // number, entry
  for (const uint32_t child : impl.Directory().Entries[0].Children)
    if (const auto number = AttachmentNumber(impl.Directory().Entries[child].Name))
      storages.emplace_back(*number, child);
  std::sort(storages.begin(), storages.end());
  if (storages.size() > size_t(kMsgMaxAttachments)) {
    impl.Unread(std::to_string(storages.size() - kMsgMaxAttachments) + " attachments after the first " +
                std::to_string(kMsgMaxAttachments) + " are not read");
    storages.resize(kMsgMaxAttachments);
  }
  for (const auto& [number, entry] : storages) {
    // A stream where a storage belongs is no attachment.
    if (!impl.IsStorage(entry)) continue;
    const std::string owner = "attachment " + std::to_string(number) + ": ";
    std::string ext = impl.Text(entry, 0x3703, owner);
    std::string fileName = impl.Text(entry, 0x3707, owner);
    if (fileName.empty()) fileName = impl.Text(entry, 0x3704, owner);
    const int64_t data = impl.Entry(entry, "__substg1.0_37010102");
    std::optional<std::vector<uint8_t>> bytes;
    if (impl.IsStream(data)) {
      if (fileName.empty()) continue;
      bytes = impl.ReadAll(data, owner + PropertyLabel(0x3701));
    } else if (const int64_t message = impl.Entry(entry, "__substg1.0_3701000D"); impl.IsStorage(message)) {
      // An attached message: a message file of its own, named as the attachment or its message is.
      if (fileName.empty()) fileName = impl.Text(entry, 0x3001, owner);
      if (fileName.empty())
        fileName = impl.Text(message, msg_property::Subject, owner + "the attached message: ");
      if (fileName.empty()) {
        impl.Unread(owner + "the attached message has no name and is not embedded");
        continue;
      }
      if (!AsciiLower(fileName).ends_with(".msg")) fileName += ".msg";
      ext = ".msg";
      bytes = impl.EmbeddedMessage(uint32_t(message), owner);
    }
    if (!bytes) continue;
    TMsgAttachment& item = attachments_.Add();
    item.FileName = fileName;
    item.FileExt = ext;
    item.Stream = std::make_unique<TMemoryStream>(std::move(*bytes));
  }
}

const std::vector<std::string>& TMsgReader::Unread() const {
  return impl_->unread;
}

std::string TMsgReader::TextProperty(uint16_t id) const {
  if (!impl_->compound) return {};
  if (const auto known = impl_->texts.find(id); known != impl_->texts.end()) return known->second;
  return impl_->MessageText(id);
}
