#include "apps/joiner/Runs/PdfConversion.h"

#include <algorithm>
#include <set>

#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Platform/SystemUtils.h"
#include "printer/ConvertedFonts.h"

namespace {

// The facts of a font dictionary that the printer's rule looks at.
TConvertedFont ReadConvertedFont(const TPdfDictionary& font) {
  TConvertedFont facts;
  font.LookupName("Subtype", facts.Subtype);
  if (std::string baseFont; font.LookupName("BaseFont", baseFont)) {
    facts.Name = WithoutSubsetTag(baseFont);
    facts.SubsetTagged = facts.Name != baseFont;
  }
  const TPdfDictionary* program = &font;
  TPdfArray* descendants = nullptr;
  TPdfDictionary* cidFont = nullptr;
  if (facts.Subtype == "Type0")
    program = font.LookupArray("DescendantFonts", descendants) && descendants->Count() > 0 &&
                      descendants->GetDictionaryValue(0, cidFont)
                  ? cidFont
                  : nullptr;
  TPdfDictionary* descriptor = nullptr;
  TPdfStream* stream = nullptr;
  if (program && program->LookupDictionary("FontDescriptor", descriptor))
    for (const char* key : {"FontFile3", "FontFile2", "FontFile"})
      if (facts.Program.empty() && descriptor->LookupStream(key, stream)) facts.Program = key;
  return facts;
}

}  // namespace

std::vector<std::string> FontsKeptAsConverted(const std::string& pdf, TFontEmbedding embedding) {
  std::vector<std::string> names;
  std::set<std::string, std::less<>> named;  // each name once, in file order, whatever the number of fonts
  try {
    const std::unique_ptr<TPdfObjectManager> objects = CreatePdfObjectManager();
    if (!objects->OpenDocument(pdf, true)) return names;
    // Every font dictionary of the file, as the server looks at them.
    for (const auto& [objectId, generationId] : objects->GetObjectsInFileOrder()) {
      try {
        const TPdfBaseObject* object = objects->GetObjectByID(objectId, generationId);
        if (!object || object->ObjectType() != otDictionary) continue;
        const auto& font = static_cast<const TPdfDictionary&>(*object);
        if (std::string type; !font.LookupName("Type", type) || type != "Font") continue;
        const TConvertedFont facts = ReadConvertedFont(font);
        const std::string name = facts.Name.empty() ? "?" : facts.Name;
        if (KeptAsTheOfficeWroteIt(facts, embedding) && named.insert(name).second) names.push_back(name);
      } catch (const std::exception&) {
        // A damaged object is no font the rule can speak of.
      }
    }
  } catch (const std::exception&) {
    // The join reads the file too, and names what is wrong with it.
  }
  return names;
}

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

namespace {

// The extensions of the documents the printer converts: the office suite opens these (the XPS files go
// to mutool); what else it may open is not promised. Plain text is apart (kPlainTextExtensions).
const std::set<std::string, std::less<>>& PrintedDocumentExtensions() {
  static const std::set<std::string, std::less<>> kExtensions{
      // word processing and rich text
      ".doc", ".docx", ".docm", ".dot", ".dotx", ".dotm", ".odt", ".ott", ".fodt", ".rtf", ".wpd", ".wps",
      ".wri", ".abw", ".zabw", ".lwp", ".sxw", ".stw", ".hwp", ".602", ".pages",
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
  return kExtensions;
}

// Plain text: the printer prints it, but lists of documents are named so too.
constexpr std::string_view kPlainTextExtensions[] = {".txt", ".text"};

// Documents the programs read or that are documents all the same without being printed: PDF and
// PostScript, mail folders and cards.
constexpr std::string_view kOtherDocumentExtensions[] = {".pdf", ".ps", ".eps", ".mbox", ".mbx", ".vcf"};

std::string LowerExtension(const std::string& fileName) {
  std::string extension = std::filesystem::path(fileName).extension().string();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return extension;
}

}  // namespace

bool IsPlainTextName(const std::string& fileName) {
  return std::ranges::find(kPlainTextExtensions, LowerExtension(fileName)) != std::end(kPlainTextExtensions);
}

bool IsDocumentName(const std::string& fileName) {
  const std::string extension = LowerExtension(fileName);
  return PrintedDocumentExtensions().count(extension) > 0 ||
         std::ranges::find(kOtherDocumentExtensions, extension) != std::end(kOtherDocumentExtensions) ||
         bool(FindRasterFormatByExtension(fileName));
}

bool PrinterConvertsFile(const std::string& fileName) {
  // Older Office documents are compound files whatever their name; Office 2003 XML names itself.
  return PrintedDocumentExtensions().count(LowerExtension(fileName)) > 0 || IsPlainTextName(fileName) ||
         IsOleStorageFile(fileName) || IsOfficeXmlFile(fileName);
}

std::string ConvertedFontsWarning(const std::string& document, const std::string& pdf,
                                  TMergeFontEmbedding embedding) {
  // The printer changes simple TrueType fonts only, and those only where the installed face draws them
  // alike; the user learns which fonts the choice did not reach.
  const std::optional<TFontEmbedding> chosen = PrinterFontEmbedding(embedding);
  if (!chosen || *chosen == TFontEmbedding::feSubset) return {};
  std::string names;
  for (const std::string& name : FontsKeptAsConverted(pdf, *chosen))
    names += (names.empty() ? "" : ", ") + name;
  return names.empty() ? std::string() : FormatMessageText(kConvertedFontsKeptText, {document, names});
}

TPdfConversion::TPdfConversion(std::function<std::shared_ptr<IPrinterServer>()> server)
    : folder_(std::move(server)) {
  // An e-mail's attachments go into the joined file once, from the message itself, when the join is
  // saved (where a PDF/A file names them as left out): the printed message does not carry them too.
}

std::string TPdfConversion::Convert(const std::string& fileName, TMergeFontEmbedding embedding,
                                    const TText& onStatus, const TText& onError) {
  std::string error;
  const std::optional<TFontEmbedding> chosen = PrinterFontEmbedding(embedding);
  const auto pdf =
      folder_.Convert(fileName, chosen, error, [&onStatus](TBriscoMonitor&, const std::string& text) {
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
