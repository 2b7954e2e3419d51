#include "apps/joiner/PdfConversion.h"

#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/Msg/MsgAttachments.h"

std::optional<TFontEmbedding> PrinterFontEmbedding(TMergeFontEmbedding embedding) {
  switch (embedding) {
    case TMergeFontEmbedding::mfeDoNotChange:
      return std::nullopt;
    case TMergeFontEmbedding::mfeSubset:
      return TFontEmbedding::feSubset;
    case TMergeFontEmbedding::mfeNone:
      return TFontEmbedding::feNone;
    case TMergeFontEmbedding::mfeFull:
      return TFontEmbedding::feFullset;
  }
  return std::nullopt;
}

bool IsMessageFile(const std::string& fileName) {
  return SameTextAscii(std::filesystem::path(fileName).extension().string(), ".msg");
}

TPdfConversion::TPdfConversion(std::function<std::shared_ptr<IPrinterServer>()> server)
    : folder_(std::move(server)) {
  // The result only tells how many were embedded; the PDF is complete either way.
  folder_.EmbedMsgAttachments = [](const std::string& message, const std::string& pdf) {
    EmbedMsgAttachments(message, pdf);
  };
}

std::string TPdfConversion::Convert(const std::string& fileName, TMergeFontEmbedding embedding,
                                    const TText& onStatus, const TText& onError) {
  std::string error;
  const auto pdf = folder_.Convert(fileName, PrinterFontEmbedding(embedding), error,
                                   [&onStatus](TBriscoMonitor&, const std::string& text) {
                                     if (onStatus) onStatus(text);
                                   });
  if (!pdf.empty()) {
    if (IsMessageFile(fileName)) messages_.push_back(fileName);
    return pdf.string();
  }
  // The printer's texts name the file for most failures; where they do not, the text says which.
  if (error.find(fileName) == std::string::npos)
    error = FormatMessageText(kConversionFailedText, {"\"" + fileName + "\": " + error});
  if (onError) onError(error);
  return {};
}
