// Reading e-mail messages saved as ".msg" files: compound files whose properties are streams named
// "__substg1.0_" + property id and type in hexadecimal ("001F" UTF-16LE text, "001E" 8-bit text,
// "0102" bytes), with one sub-storage "__attach_version1.0_#" + eight hex digits per attachment.
//
// The compound file is read by our own reader (CompoundDirectory.h): its directory once, children
// looked up by name in a map, every sector chain checked. A directory too large is refused; what a
// damaged one loses is listed as not read, and so is every property or attachment whose stream cannot
// be read (its chain cut or looping, or its sectors those of a stream read before it): the rest of the
// message is still read, its own texts before its attachments. An attached message (a storage in place
// of the attachment's data) becomes a message file of its own. Every stream read here is capped by
// kMsgMaxStreamSize, no part of the file is read for two streams, and the attached messages written
// out together stay within kMsgMaxReadPerFileByte times the file's size, so a damaged file cannot make
// the reader allocate more than the file could hold.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Stream.h"

// A file that cannot be read as a message: missing, not a compound file, or damaged.
class EMsgReadError : public Exception {
 public:
  using Exception::Exception;
};

// No property or attachment stream is read beyond this size.
inline constexpr int64_t kMsgMaxStreamSize = int64_t(256) << 20;
// At most this many attachments are read, in the order of their numbers; more are named as not read.
inline constexpr int kMsgMaxAttachments = 1001;
// The attached messages of one message, each written as a file of its own (with a copy of the map of
// named properties that the message keeps for them), together stay within this multiple of the file's
// size; those past it are named as not embedded.
inline constexpr int64_t kMsgMaxReadPerFileByte = 2;

struct TMsgAttachment {
  std::string FileName;
  std::string FileExt;
  std::unique_ptr<TMemoryStream> Stream;  // the attachment's data, positioned at its start
};

class TMsgAttachments {
 public:
  TMsgAttachment& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TMsgAttachment& Items(int index) { return *items_.at(index); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TMsgAttachment>> items_;
};

// Property ids of the message texts the printer renders.
namespace msg_property {
inline constexpr uint16_t Subject = 0x0037, SenderName = 0x0C1A, SenderEmail = 0x0C1F, DisplayTo = 0x0E04,
                          DisplayCc = 0x0E03, Body = 0x1000;
}

class TMsgReader {
 public:
  TMsgReader();
  ~TMsgReader();
  TMsgReader(const TMsgReader&) = delete;
  TMsgReader& operator=(const TMsgReader&) = delete;

  // Reads subject and attachments; raises EMsgReadError naming the file and the cause.
  void Open(const std::string& fileName);
  // The same for a message held in memory (the reader keeps a copy).
  void OpenBytes(std::span<const uint8_t> bytes, const std::string& name = "(memory)");

  const std::string& Subject() const { return subject_; }
  // What the open message holds but could not be read (a damaged directory, streams whose chains are
  // cut or loop, attachments past the bound), one English line each naming the message; empty for a
  // sound message. TextProperty adds to it.
  const std::vector<std::string>& Unread() const;
  TMsgAttachments& Attachments() { return attachments_; }

  // A text property of the open message's root: the Unicode form, else the 8-bit form read as
  // Windows-1252; empty when neither is there.
  std::string TextProperty(uint16_t id) const;

  struct TImpl;

 private:
  void Load(const std::string& name, const std::function<bool(uint64_t, size_t, uint8_t*)>& readAt);
  std::unique_ptr<TImpl> impl_;
  std::string subject_;
  TMsgAttachments attachments_;
};

// The text of a UTF-16LE property stream: code units up to the first NUL unit or the end.
std::string MsgUnicodeText(std::span<const uint8_t> bytes);
// The name of the sub-storage of attachment `number`.
std::string MsgAttachmentStorageName(int number);
