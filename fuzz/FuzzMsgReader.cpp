// The e-mail message reader on arbitrary bytes: the compound file, its property streams and the
// attachment storages, and the plain file names the attachments are embedded under.
#include <cstddef>
#include <cstdint>

#include "Common/FileNames.h"
#include "Libraries/Msg/MsgReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMsgReader reader;
  try {
    reader.OpenBytes({data, size});
    for (int i = 0; i < reader.Attachments().Count(); ++i) {
      TMsgAttachment& item = reader.Attachments().Items(i);
      item.Stream->GetSize();
      // However the message names it, an attachment's name never leads into another folder.
      const std::string name = PlainFileName(item.FileName);
      if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) __builtin_trap();
      for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    }
    reader.TextProperty(msg_property::Body);
    reader.TextProperty(msg_property::SenderName);
  } catch (const EMsgReadError&) {
  }
  return 0;
}
