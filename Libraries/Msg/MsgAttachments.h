// Carrying an e-mail's attachments into the PDF printed from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TPdfDocument;

// Embeds every attachment of the message into the PDF file and saves the PDF in place (through a
// temporary file renamed over it). Returns how many were embedded; 0 and an untouched PDF when the
// message has none or cannot be read, or the PDF cannot be opened. Never raises.
int32_t EmbedMsgAttachments(const std::string& msgFileName, const std::string& pdfFileName);
// The same into a document that is open (saved by the caller); 0 when the message cannot be read.
// `unread` receives what of the message could not be read (TMsgReader::Unread), or why it cannot be
// read at all.
int32_t EmbedMsgAttachmentsInto(const std::string& msgFileName, TPdfDocument& document,
                                std::vector<std::string>* unread = nullptr);
// The names of the message's attachments, in order; none when it cannot be read. Never raises.
std::vector<std::string> MsgAttachmentNames(const std::string& msgFileName,
                                            std::vector<std::string>* unread = nullptr);
