#include "printer/server/MessageText.h"

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Libraries/Msg/MsgReader.h"
#include "Platform/GnuGetText.h"

std::vector<std::string> WriteMessageText(const std::filesystem::path& message,
                                          const std::filesystem::path& target) {
  TMsgReader reader;
  reader.Open(message.string());
  std::string from = reader.TextProperty(msg_property::SenderName);
  const std::string email = reader.TextProperty(msg_property::SenderEmail);
  if (!email.empty() && email != from) from += from.empty() ? email : " <" + email + ">";
  std::string text = "\xEF\xBB\xBF";  // the office suite reads the text as UTF-8 by this mark
  // The labels in the server's language (main.cpp).
  const std::pair<const char*, std::string> header[] = {
      {"Betreff", reader.TextProperty(msg_property::Subject)},
      {"Von", from},
      {"An", reader.TextProperty(msg_property::DisplayTo)},
      {"Cc", reader.TextProperty(msg_property::DisplayCc)},
  };
  bool anything = reader.Attachments().Count() > 0;
  for (const auto& [label, value] : header)
    if (!value.empty()) {
      text += TranslateText(label) + ": " + value + "\n";
      anything = true;
    }
  const std::string body = reader.TextProperty(msg_property::Body);
  anything = anything || !body.empty();
  // A damaged message of which nothing could be read would print as a blank page.
  if (!anything && !reader.Unread().empty()) {
    std::string why;
    for (const std::string& line : reader.Unread())
      why += (why.empty() ? "" : "; ") + line;
    throw EMsgReadError("nothing of the message could be read: " + why);
  }
  text += "\n" + body + "\n";
  WriteFileAtomically(target, text);
  return reader.Unread();
}
