// What happens when a document is saved: the choice between a full save and an incremental update, the
// page tree repaired or rebalanced, the information dictionary and the XMP metadata brought up to date,
// PDF/A-1 applied when asked (metadata, version 1.4, output intent with an ICC profile), the conformance
// fix, and the object manager writing the file.
//
// Safety of the target: the file is written to a temporary file in the target's folder and renamed over
// the target only after it was written completely; an existing target is never deleted or truncated
// first, so a save that fails or is aborted leaves it byte for byte as it was. A save whose file did not
// take the target's place is taken back in the document as well: it stays modified and the next save
// writes every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Objects/PdfSaveContext.h"

class IPdfPageSignature;

inline constexpr const char* kSaveWriting = "Dokument wird gespeichert...";
inline constexpr const char* kSaveRemovingUnused = "Nicht verwendete Objekte werden entfernt..";
inline constexpr const char* kSaveRemoveIncremental =
    "Removing objects can only be done for non incremental updates.";
inline constexpr const char* kSaveCannotCreate = "Datei \"%s\" kann nicht erstellt werden. %s";
inline constexpr const char* kSaveReadOnly = "Datei ist schreibgeschützt";
inline constexpr const char* kSavePdfAEncrypted =
    "PDF/A-1 erlaubt keine Verschlüsselung: ein Dokument mit Kennwörtern kann nicht als PDF/A-1 "
    "gespeichert werden.";
inline constexpr const char* kSavePdfANotMet =
    "PDF/A-1b nicht eingehalten, die Datei mit neuen Signaturen wurde nicht gespeichert: %s";
inline constexpr const char* kSaveSignatureNoPage =
    "Signaturfeld kann nicht platziert werden: Seite %s gibt es nicht (das Dokument hat %s Seiten).";

inline constexpr const char* kSaveSignatureBadRect =
    "Signaturfeld kann nicht platziert werden: das Rechteck (%s, %s, %s x %s) ist ungültig.";

enum TSignatureVisibility : uint8_t { svInvisible, svPage, svAllPages, svLastPage };

// A signature field the save places (what the save needs of a signature item).
struct TSaveSignature {
  IPdfPageSignature* Item = nullptr;  // not owned
  TSignatureVisibility Visibility = svInvisible;
  int32_t PageNumber = 0;  // 1-based, for svPage
  bool IsNew = true;
  // The field rectangle of a visible field: lower-left corner (placed by the caller's coordinates) and
  // size; a new signature field's size unless told otherwise.
  int32_t XOffset = 0;
  int32_t YOffset = 0;
  int32_t Width = 150;
  int32_t Height = 72;
};

// The backup kept by soPreserveOriginal: only the extension ".pdf" (any case) becomes ".original.pdf";
// a name with another or no extension gets ".original.pdf" appended. Folder names are never touched.
std::filesystem::path OriginalBackupName(const std::filesystem::path& fileName);

// The options a save really uses: PDF/A-1 mode (soPDFA1AConform or soPDFA1BConform) forbids object
// streams, cross-reference streams and incremental updates, so those are taken out whatever else was
// asked.
TPdfSaveOptions ResolveSaveOptions(TPdfSaveOptions options);
bool IsPdfA1Mode(TPdfSaveOptions options);

// The PDF/A-1 checker run on a file as it lies on disk (the save runs it on what it wrote): the findings
// that stand, none when the file conforms. A file that does not open, or claims no PDF/A-1 level, gives
// one finding that says so.
std::vector<TConformanceFinding> CheckWrittenPdfA(const std::string& fileName,
                                                  const std::shared_ptr<IPdfProgress>& progress = nullptr);

// Raises a clear error, before anything is changed, when a new signature cannot be placed: svPage with
// a page number outside the document, or a visible field whose size is not positive or whose rectangle
// reaches beyond the largest page.
void CheckSignaturePlacements(const std::vector<TSaveSignature>& signatures, int32_t pageCount);
// Writes the fields and widgets of the new signatures (the AcroForm is prepared first).
void AddSignatures(TPdfDocument& document, const std::vector<TSaveSignature>& signatures);

// In PDF/A-1 mode the fixer repairs what it can; a file with a finding that stands is written without the
// PDF/A identification in its XMP, and a file written with it is checked again as it lies on disk before
// it takes the target's place (written again without the identification when the check finds a rule
// broken). The document's PdfAReport tells how it went.
//
// The body of TPdfDocument::SaveToFile and TPdfDocument::WriteDocument. `signatures` are the fields of
// a signature collection (none while the document has no collection). keepRevisions (a signed document)
// writes the source unchanged followed by an update, also into another or a new file, so the signed
// revisions stay byte for byte as they were. True when the file took the target's place.
bool SaveDocumentToFile(TPdfDocument& document, const std::string& fileName, TPdfSaveOptions options,
                        const std::vector<TSaveSignature>* signatures = nullptr, bool keepRevisions = false,
                        const TSavePlacement& placement = {});
// What the save core got to: whether it handed the document to the object manager's writer, and whether
// as an incremental update. WithholdPdfAClaim is asked by the caller: a PDF/A-1 save then writes the
// file without the PDF/A identification whatever the fixer found (the written file broke a rule).
struct TCoreSaveReport {
  bool WriterCalled = false;
  bool Update = false;
  bool WithholdPdfAClaim = false;
};
bool WriteDocumentCore(TPdfDocument& document, TStream& stream, TPdfSaveContext& context,
                       TPdfSaveOptions options, const std::vector<TSaveSignature>* signatures = nullptr,
                       TCoreSaveReport* report = nullptr);
