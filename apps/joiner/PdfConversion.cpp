#include "apps/joiner/PdfConversion.h"

#include <set>

#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Platform/SystemUtils.h"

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

bool PrinterConvertsFile(const std::string& fileName) {
  // The office suite opens these (the XPS files go to mutool); what else it may open is not promised.
  static const std::set<std::string, std::less<>> kExtensions{
      // word processing and text
      ".doc", ".docx", ".docm", ".dot", ".dotx", ".dotm", ".odt", ".ott", ".fodt", ".rtf", ".txt", ".text",
      ".wpd", ".wps", ".wri", ".abw", ".zabw", ".lwp", ".sxw", ".stw", ".hwp", ".602", ".pages",
      // spreadsheets
      ".xls", ".xlsx", ".xlsm", ".xlsb", ".xlt", ".xltx", ".xltm", ".ods", ".ots", ".fods", ".csv", ".tsv",
      ".dif", ".slk", ".dbf", ".wk1", ".wks", ".123", ".numbers", ".sxc", ".stc",
      // presentations
      ".ppt", ".pptx", ".pptm", ".pps", ".ppsx", ".ppsm", ".pot", ".potx", ".potm", ".odp", ".otp", ".fodp",
      ".key", ".sxi", ".sti",
      // drawings
      ".odg", ".otg", ".fodg", ".vsd", ".vsdx", ".vsdm", ".vdx", ".pub", ".cdr", ".sxd", ".std",
      // web pages, messages, XPS
      ".htm", ".html", ".xhtml", ".mht", ".mhtml", ".msg", ".eml", ".xps", ".oxps"};
  std::string extension = std::filesystem::path(fileName).extension().string();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // Older Office documents are compound files whatever their name; Office 2003 XML names itself.
  return kExtensions.count(extension) > 0 || IsOleStorageFile(fileName) || IsOfficeXmlFile(fileName);
}

TPdfConversion::TPdfConversion(std::function<std::shared_ptr<IPrinterServer>()> server)
    : folder_(std::move(server)) {
  // An e-mail's attachments go into the joined file once, from the message itself, when the join is
  // saved (where a PDF/A file names them as left out): the printed message does not carry them too.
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
