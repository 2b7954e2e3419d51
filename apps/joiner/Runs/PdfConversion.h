// Inputs of a join that are neither PDF nor pictures become PDF through the virtual printer: one
// fresh printer client per document, the PDFs in a private folder of the run that goes with it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/joiner/Settings/TallowinTypes.h"
#include "printer/PrinterConversion.h"

// The printer's font embedding for the FontEmbedding switch; none when the printer's own is kept.
std::optional<TFontEmbedding> PrinterFontEmbedding(TMergeFontEmbedding embedding);

inline constexpr const char* kConversionFailedText = "Fehler bei der PDF-Konvertierung: %s";
// The document, and the fonts of its PDF that the font embedding asked for could not change.
inline constexpr const char* kConvertedFontsKeptText =
    "Schriften von \"%s\" bleiben, wie die Umwandlung sie eingebettet hat: %s";

class TPdfConversion {
 public:
  using TText = std::function<void(const std::string&)>;
  // server: where the printer clients connect (the D-Bus printer when unset).
  explicit TPdfConversion(std::function<std::shared_ptr<IPrinterServer>()> server = {});

  // Prints the document and returns the PDF, or "" after reporting why through onError, with the
  // document's name in the text. An e-mail's PDF holds its text only: its attachments are the join's
  // to embed (Messages()).
  std::string Convert(const std::string& fileName, TMergeFontEmbedding embedding, const TText& onStatus,
                      const TText& onError);
  // The e-mails converted so far, in order.
  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  TPrinterConversionFolder folder_;
  std::vector<std::string> messages_;
};

// The fonts of a PDF the printer made under that font embedding (none or full) that are as the office
// wrote them (printer/ConvertedFonts.h), by their names without a subset tag, each once, in the file's
// order. What cannot be read of the file is passed over.
std::vector<std::string> FontsKeptAsConverted(const std::string& pdf, TFontEmbedding embedding);

// Under none or full, the one warning naming the fonts of the document's printed PDF that stay as the
// office embedded them; empty when there are none, or under the printer's own embedding or subset. It
// reads the PDF's fonts: not for the window's thread.
std::string ConvertedFontsWarning(const std::string& document, const std::string& pdf,
                                  TMergeFontEmbedding embedding);

// An e-mail message file (".msg"), by its name.
bool IsMessageFile(const std::string& fileName);

// Whether the printer converts the file: word-processor, spreadsheet, presentation and drawing
// documents of the office suite's import formats, text, web pages, e-mail messages and XPS files, by
// the name's extension; older Office documents (compound files) and Office 2003 XML by their content.
bool PrinterConvertsFile(const std::string& fileName);

// Whether the name's extension is that of a document: one the printer converts (but plain text), a PDF
// or PostScript file, a picture the programs read, a mail folder or a card. Such a file is never read as
// a list of documents, whatever it holds.
bool IsDocumentName(const std::string& fileName);
// Whether the name's extension is that of plain text (".txt", ".text").
bool IsPlainTextName(const std::string& fileName);
