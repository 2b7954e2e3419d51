#include "Libraries/Msg/MsgAttachments.h"

#include "Libraries/Msg/MsgReader.h"
#include "Libraries/PDF/Document/EmbeddedFile.h"
#include "Libraries/PDF/Document/PdfDocument.h"

int32_t EmbedMsgAttachments(const std::string& msgFileName, const std::string& pdfFileName) {
  int32_t count = 0;
  try {
    TMsgReader reader;
    reader.Open(msgFileName);
    TMsgAttachments& attachments = reader.Attachments();
    if (attachments.Count() == 0) return 0;
    TPdfDocument document;
    if (!document.OpenDocument(pdfFileName)) return 0;
    {
      TPdfEmbeddedFiles files(&document);
      for (int i = 0; i < attachments.Count(); ++i) {
        TMsgAttachment& item = attachments.Items(i);
        item.Stream->Seek(0, TSeekOrigin::Beginning);
        if (files.AddEmbeddedFile(*item.Stream, item.FileName, "")) ++count;
      }
    }
    if (count > 0) document.SaveToFile(pdfFileName, TPdfSaveOptions());
  } catch (...) {
    // The count so far: a failed save has left the PDF as it was.
  }
  return count;
}
