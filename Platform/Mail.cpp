/*
 * Turns a message into a command line for the desktop's mail helper and the helper's exit code
 * into a mail error code. Both ways of sending fill a TMessage and pass it to RunMailHelper, which
 * checks recipient and files before it starts anything. They differ in how they report failure:
 * SendMapiMail returns false with a text, while SendFilesToMailRecipient throws. GetMapiErrorText
 * supplies the wording for both.
 */
#include "Platform/Mail.h"

#include <unistd.h>

#include <cerrno>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Platform/Process.h"
#include "Platform/Registry.h"

namespace {

// The mail helper may run the mail program itself in the foreground; one still running after this
// long has shown the message and goes on alone.
constexpr int kMailWaitMs = 15000;

// An empty field means that the matching argument is left off the helper's command line.
struct TMessage {
  std::string to;
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;
};

// The loop variable is unsigned on purpose: where char is signed, the bytes of a UTF-8 letter such
// as "ü" would be negative, hence below 0x20, and count as control characters.
bool HasControlChar(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Starts the mail helper for the message; 0 on success, else a mail error code.
int RunMailHelper(const TMessage& message) {
  if (!message.to.empty() &&
      (message.to[0] == '-' || message.to.find('?') != std::string::npos || HasControlChar(message.to)))
    return MAPI_E_UNKNOWN_RECIPIENT;
  std::vector<std::string> argv{"xdg-email", "--utf8"};
  if (!message.subject.empty()) argv.insert(argv.end(), {"--subject", message.subject});
  if (!message.body.empty()) argv.insert(argv.end(), {"--body", message.body});
  for (const auto& file : message.attachments) {
    // The first unusable file ends the call with nothing started, as the helper runs only after
    // this loop. Existence is tested before readability so that a missing file gives code 11 and
    // an unreadable one code 12.
    if (file.empty() || file[0] == '-') return MAPI_E_ATTACHMENT_NOT_FOUND;
    if (::access(file.c_str(), F_OK) != 0) return MAPI_E_ATTACHMENT_NOT_FOUND;
    if (::access(file.c_str(), R_OK) != 0) return MAPI_E_ATTACHMENT_OPEN_FAILURE;
    argv.insert(argv.end(), {"--attach", file});
  }
  if (!message.to.empty()) argv.push_back(message.to);

  TProcessOptions options;
  options.waitMs = kMailWaitMs;
  options.quiet = true;  // the helper's own lines are not the program's; its exit code says what counts
  const TProcessResult result = RunProcess(argv, options);
  if (!result.Started()) return MAPI_E_USER_ABORT;  // no mail helper installed
  // Still running when the wait ended: there is no exit code to judge yet, so the message counts
  // as handed over. This has to come before the switch on exitCode.
  if (!result.finished) return 0;
  // The helper's exit codes: 1 bad arguments, 2 a file does not exist, 3 no mail program,
  // 4 the action failed, 5 a file cannot be read.
  switch (result.exitCode) {
    case 0:
      return 0;
    case 2:
      return MAPI_E_ATTACHMENT_NOT_FOUND;
    case 3:
      return MAPI_E_USER_ABORT;
    case 5:
      return MAPI_E_ATTACHMENT_OPEN_FAILURE;
    default:
      return MAPI_E_FAILURE;
  }
}

}  // namespace

std::string GetDefaultMapiProfile() {
  return TRegistry()
      .ReadString(TRegistryRoot::CurrentUser,
                  "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles",
                  "DefaultProfile")
      .value_or("");
}

// Covers more codes than RunMailHelper returns, which are 1, 2, 11, 12 and 14. Numbers without a
// case, such as 0 and 7, get the "Unknown" text, so callers here ask only after a non-zero result.
std::string GetMapiErrorText(int Code) {
  switch (Code) {
    case 1:
      return "User cancelled request or MAPI is not installed correctly";
    case 2:
      return "General MAPI failure";
    case 3:
      return "Logon failure";
    case 4:
      return "Disk full";
    case 5:
      return "Insufficient memory";
    case 6:
      return "Access denied";
    case 8:
      return "Too many sessions";
    case 9:
      return "Too many files open";
    case 10:
      return "Too many recipients";
    case 11:
      return "Attachment not found";
    case 12:
      return "Failed to open attachment";
    case 13:
      return "Failed to write attachment";
    case 14:
      return "Unknown recipient";
    case 15:
      return "Invalid recipient type";
    case 16:
      return "No messages";
    case 17:
      return "Invalid message";
    case 18:
      return "Text too large.";
    case 19:
      return "Invalid session";
    case 20:
      return "Type not supported";
    case 21:
      return "Ambiguous recipient";
    case 22:
      return "Message in use";
    case 23:
      return "Network failure";
    case 24:
      return "Invalid edit fields";
    case 25:
      return "Invalid recipients";
    case 26:
      return "Not supported";
    default:
      return "Unknown Error Code: " + IntToStr(Code);
  }
}

bool SendMapiMail(const TMyStringList& Values, std::string* errorText) {
  TMessage message{Values.Values("to"), Values.Values("subject"), Values.Values("body"), {}};
  // The numbers must run without a gap: with "attachment0", "attachment1" and "attachment3" given,
  // the loop stops at 2 and the last file is not attached.
  for (int i = 0;; ++i) {
    std::string file = Values.Values("attachment" + IntToStr(i));
    if (file.empty()) break;
    message.attachments.push_back(std::move(file));
  }
  const int code = RunMailHelper(message);
  // On success *errorText is left as it was, so the return value decides whether to read it.
  if (code != 0 && errorText) *errorText = "Fehler beim Versenden der EMail\r\n" + GetMapiErrorText(code);
  return code == 0;
}

void SendFilesToMailRecipient(const std::vector<std::string>& Files) {
  // Without this return the helper would be started with no arguments but its encoding switch.
  if (Files.empty()) return;
  TMessage message;
  message.attachments = Files;
  const int code = RunMailHelper(message);
  if (code != 0) throw Exception(GetMapiErrorText(code));
}
