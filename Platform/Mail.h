// Handing a message to the user's mail program, which shows it so the user can check and send it.
//
// The desktop's mail helper "xdg-email" is started with an argument vector. Recipient and attachments
// that begin with "-" are refused (the helper would take them for options), and so is a recipient
// holding "?" or a control character, which would smuggle further fields (such as attachments) into
// the mailto address the helper builds.
#pragma once

#include <string>
#include <vector>

#include "Platform/StringList.h"

// Mail error codes (the numbering of the mail interface the programs were written against).
constexpr int MAPI_E_USER_ABORT = 1;
constexpr int MAPI_E_FAILURE = 2;
constexpr int MAPI_E_ATTACHMENT_NOT_FOUND = 11;
constexpr int MAPI_E_ATTACHMENT_OPEN_FAILURE = 12;
constexpr int MAPI_E_UNKNOWN_RECIPIENT = 14;

// The name of the default mail profile recorded in the registry store, empty when there is none.
std::string GetDefaultMapiProfile();
// The English text of a mail error code; "Unknown Error Code: <code>" for codes without a text.
std::string GetMapiErrorText(int Code);

// Sends the message described by the name=value list: "to", "subject", "body" and "attachment0",
// "attachment1", ... (full paths; the sequence ends at the first missing or empty one); "from" and
// other names are not used. Empty fields are left out, so the mail program asks for a missing
// recipient. True when the mail program took the message. On failure *errorText (when given)
// receives "Fehler beim Versenden der EMail", CR LF and the error's text, for the caller to show.
bool SendMapiMail(const TMyStringList& Values, std::string* errorText = nullptr);

// Hands files to the mail program as the attachments of a new message; nothing for an empty list.
// Raises an Exception with the error's text when the mail program cannot take them.
void SendFilesToMailRecipient(const std::vector<std::string>& Files);
