/*
 * Copies the attachments that TMsgReader extracts from a message into a PDF's embedded files. Both
 * embedding functions open the message first and share AddAttachments; one also opens and saves
 * the PDF, the other works on the caller's document. Exceptions end here as a count of 0 or an
 * empty name list, with the cause passed on through `unread` where the caller gave one.
 */
#include "Libraries/Msg/MsgAttachments.h"

#include "Libraries/Msg/MsgReader.h"
#include "Libraries/PDF/Document/EmbeddedFile.h"
#include "Libraries/PDF/Document/PdfDocument.h"

namespace {

// Counts just the files the PDF accepted, so the result can be lower than the number of
// attachments.
int32_t AddAttachments(TMsgAttachments& attachments, TPdfDocument& document) {
  int32_t count = 0;
  TPdfEmbeddedFiles files(&document);
  for (int i = 0; i < attachments.Count(); ++i) {
    TMsgAttachment& item = attachments.Items(i);
    // Rewinds so that embedding starts at the first byte, wherever the stream's position was left.
    item.Stream->Seek(0, TSeekOrigin::Beginning);
    if (files.AddEmbeddedFile(*item.Stream, item.FileName, "")) ++count;
  }
  return count;
}

}  // namespace

int32_t EmbedMsgAttachments(const std::string& msgFileName, const std::string& pdfFileName) {
  try {
    TMsgReader reader;
    reader.Open(msgFileName);
    if (reader.Attachments().Count() == 0) return 0;
    TPdfDocument document;
    if (!document.OpenDocument(pdfFileName)) return 0;
    const int32_t count = AddAttachments(reader.Attachments(), document);
    // Skipped when nothing was embedded, so the PDF is not rewritten for no gain.
    if (count > 0) document.SaveToFile(pdfFileName, TPdfSaveOptions());
    return count;
  } catch (...) {
    // Nothing was written: a failed save leaves the PDF as it was.
    return 0;
  }
}

int32_t EmbedMsgAttachmentsInto(const std::string& msgFileName, TPdfDocument& document,
                                std::vector<std::string>* unread) {
  try {
    TMsgReader reader;
    reader.Open(msgFileName);
    // Copied out before embedding starts, because the reader and its list end with this block.
    if (unread) *unread = reader.Unread();
    return AddAttachments(reader.Attachments(), document);
  } catch (const std::exception& error) {
    if (unread) *unread = {error.what()};
    return 0;
  } catch (...) {
    return 0;
  }
}

std::vector<std::string> MsgAttachmentNames(const std::string& msgFileName,
                                            std::vector<std::string>* unread) {
  std::vector<std::string> names;
  try {
    TMsgReader reader;
    reader.Open(msgFileName);
    if (unread) *unread = reader.Unread();
    for (int i = 0; i < reader.Attachments().Count(); ++i)
      names.push_back(reader.Attachments().Items(i).FileName);
  } catch (const std::exception& error) {
    if (unread) *unread = {error.what()};
    // Drops names gathered before the failure, so the caller gets the full list or none.
    names.clear();
  } catch (...) {
    names.clear();
  }
  return names;
}
