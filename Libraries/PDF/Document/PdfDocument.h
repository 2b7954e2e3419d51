// The document facade: the one object through which the rest of the system works with a PDF document.
// It opens a document from a file or an http(s) location, starts a new one, answers questions about it
// (open, encrypted, authenticated, repaired, tagged, conformance level, page count, permissions),
// decrypts it, adds encryption and closes it, and owns and wires together the per-document services:
// object manager, font service, colour renderer and rendering resource cache, typed catalog, page tree,
// password handler, form handler, information dictionary and progress hub.
//
// Open and close never raise (except for an empty location): they keep the reason of a failure in
// LastError and return false. A failed open leaves the document closed, never half-open, so the object
// can be used again at once.
//
// RegisterDocumentModel makes the object layer create the typed objects of the document model (catalog,
// annotations); every TPdfDocument calls it when it is made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/EnumSet.h"
#include "Common/Object.h"
#include "Libraries/PDF/Document/Conformance/ConformanceFinding.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/FontManagerIntf.h"
#include "Libraries/PDF/Objects/PdfTypes.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TColorRenderer;
class TPdfActionHandler;
class TPdfAcroFormHandler;
class TPdfCatalog;
class TPdfCustomSecurityHandler;
class TPdfDictInfo;
class TPdfPageTree;
class TPdfResourceManager;
class TSecurityParams;
class TSignatureCollection;

// Installs the typed classes of the document model in the object layer's factories. Idempotent.
void RegisterDocumentModel();

// Status and error texts of the facade.
inline constexpr const char* kDocFilenameNotAssigned = "Open document: Filename not assigned";
inline constexpr const char* kDocOpening = "PDF-Dokument wird geöffnet...";
inline constexpr const char* kDocInitPages = "Seiten werden initialisiert...";
inline constexpr const char* kDocDamaged = "PDF-Dokument ist beschädigt und konnte nicht repariert werden.";
inline constexpr const char* kDocInvalidOutputIntent = "Ungültiger Farbraum für die Ausgabebedingung.";
inline constexpr const char* kDocClosing = "PDF-Dokument wird geschlossen";
inline constexpr const char* kDocCloseError = "Fehler beim Schliessen des PDF-Dokuments \"%s\": %s";
inline constexpr const char* kDocFontCacheError = "Fehler beim Leeren des Schrift-Cache: %s";
inline constexpr const char* kDocAuthenticationFailed =
    "Geschütztes PDF Dokument: Authentifizierung fehlgeschlagen";
inline constexpr const char* kDocDecrypting = "Dokument wird entschlüsselt..";
inline constexpr const char* kDocAddSecurityError = "Fehler beim Hinzufügen von Sicherheitseinstellungen: %s";
inline constexpr const char* kDocNotFound = "Dokument nicht gefunden: \"%s\"";
inline constexpr const char* kDocNotOpened = "PDF-Dokument \"%s\" konnte nicht geöffnet werden.";
inline constexpr const char* kDocNotOpen = "Document is not open";

enum TPdfSaveOption : uint8_t {
  soIncrementalUpdate,
  soCompressXRef,
  soCompressObjectStreams,
  soCompressStreams,
  soLinearize,
  soRemoveUnusedObjects,
  soPreserveOriginal,
  soRemoveTags,
  soPDFA1AConform,
  soPDFA1BConform,
  soPDFX1AConform
};
using TPdfSaveOptions = TSet<TPdfSaveOption>;

// The PDF version of a document; 1.3 at creation. Writing it does not change the file's header by
// itself: the save and AddSecurity pass it to the object manager.
class TPdfVersion {
 public:
  int32_t Major() const { return FMajor; }
  void SetMajor(int32_t value) { FMajor = value; }
  int32_t Minor() const { return FMinor; }
  void SetMinor(int32_t value) { FMinor = value; }
  // /Extensions /ADBE /ExtensionLevel of the catalog read on open.
  int32_t ExtensionLevel() const { return FExtensionLevel; }
  bool Modified() const { return FModified; }

 private:
  friend class TPdfDocument;
  int32_t FMajor = 1;
  int32_t FMinor = 3;
  int32_t FExtensionLevel = 0;
  bool FModified = false;
};

// How a saved file takes the target's place, for a caller that has a say in it: the options of the file
// writer (Common/AtomicFile.h), and a last word once the file is complete, given a name under which the
// new file can be read: False drops the file, and an error raised there reaches the caller as it is;
// the target then stays as it was.
struct TSavePlacement {
  TAtomicWriteOptions File;
  std::function<bool(const std::string& written)> BeforeReplace;
};

class TPdfDocument : public TObject {
 public:
  TPdfDocument();
  ~TPdfDocument() override;
  TPdfDocument(const TPdfDocument&) = delete;
  TPdfDocument& operator=(const TPdfDocument&) = delete;

  // Opens a file path or an "http"/"https" location. A location that is empty after trimming raises
  // kDocFilenameNotAssigned (also left in LastError). Otherwise False with the reason in LastError on
  // failure, the document then closed.
  bool OpenDocument(const std::string& uri, bool readOnly = false);
  // The same for a local file the caller opened already (TFileProtocolHandler::SourceStream): the
  // document reads from that stream, which it takes over, instead of opening the name again.
  bool OpenDocument(const std::string& fileName, std::unique_ptr<TStream> opened, bool readOnly);
  // True when nothing was open or all went well; the document is closed afterwards in either case.
  bool CloseDocument();
  // Closes what is open and starts an empty document (information dictionary stamped, version kept).
  void NewDocument();
  // Removes the encryption from every object.
  void Decrypt();
  // Encrypts the document on its next save, raising the version as the method needs. nullptr does
  // nothing; a failure raises kDocAddSecurityError.
  void AddSecurity(TSecurityParams* securityParams);
  bool Authenticate();
  bool AuthenticateWithPermissions(TPdfUserAccessPrivileges requiredPermissions);

  // Hands the hub to the object manager, the font service and the page tree. nullptr installs a new
  // hub of the document's own, so Progress() is never nullptr.
  void SetProgress(std::shared_ptr<IPdfProgress> value);
  const std::shared_ptr<IPdfProgress>& Progress() const { return FProgress; }
  // Copies the caller's handler (its events) into the document's own.
  void SetPasswordHandler(const TPasswordHandler& value);
  TPasswordHandler& PasswordHandler() { return *FPasswordHandler; }

  TPdfObjectManager& PdfObjectManager() const { return *FPdfObjectManager; }
  const std::shared_ptr<IFontManager>& PdfFontManager() const { return FPdfFontManager; }
  TPdfResourceManager& PdfResourceManager() const { return *FPdfResourceManager; }
  TColorRenderer& ColorRenderer() const { return *FColorRenderer; }
  TPdfCatalog& Catalog() const { return *FCatalog; }
  TPdfPageTree& Pages() const { return *FPageTree; }
  TPdfAcroFormHandler& AcroFormHandler() const { return *FAcroFormHandler; }
  // Parses and runs actions; the page tree hands it the open and close actions of the pages.
  TPdfActionHandler& ActionHandler() const { return *FActionHandler; }
  TPdfVersion& Version() { return FVersion; }
  const std::string& LastError() const { return FLastError; }

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& value) { FFileName = value; }
  bool NeedsFullSave() const { return FNeedsFullSave; }
  void SetNeedsFullSave(bool value) { FNeedsFullSave = value; }
  TPdfUserAccessPrivileges RequiredPermissions() const { return FRequiredPermissions; }
  void SetRequiredPermissions(TPdfUserAccessPrivileges value) { FRequiredPermissions = value; }
  const std::string& DisplayProfileFilename() const { return FDisplayProfileFilename; }
  void SetDisplayProfileFilename(const std::string& value) { FDisplayProfileFilename = value; }
  TOnLinearizeEvent OnLinearize;

  std::vector<uint8_t> FileID() const;
  bool IsOpen() const;
  // True also when the security parameters cannot be read.
  bool IsEncrypted() const;
  // False when closed; True when not encrypted or the parameters cannot be read.
  bool IsAuthenticated() const;
  bool IsRepaired() const;
  bool IsModified() const;
  bool IsLinearized() const;
  bool IsTagged() const;
  TPdfUserAccessPrivileges Permissions() const;
  int32_t DocumentRevision() const;
  // The document information, a copy of the file's /Info made on first use and kept until the close.
  TPdfDictInfo& Info();
  int32_t PageCount() const;
  TPdfConformanceLevel ConformanceLevel();
  // The signature fields, read on first use (when the document can be authenticated); new items are
  // placed by the next save. Kept until the document closes.
  TSignatureCollection& Signatures();

  // Saves to the file (see SavePipeline.h): written to a temporary file beside the target and renamed
  // over it only when complete. Failures are raised; the old target then stays as it was.
  void SaveToFile(const std::string& fileName, TPdfSaveOptions saveOptions,
                  const TSavePlacement& placement = {});
  // The save core: writes the document into the stream; True when the object manager wrote it and
  // nothing aborted.
  bool WriteDocument(TStream& stream, TPdfSaveContext& saveContext, TPdfSaveOptions saveOptions);
  // The reason of a failure that is raised on as well (the save's copy over the target).
  void SetLastErrorText(const std::string& value) { FLastError = value; }
  // How the last save went with regard to PDF/A-1 (Asked is False after a save without it).
  const TPdfASaveReport& PdfAReport() const { return FPdfAReport; }
  void SetPdfAReport(TPdfASaveReport report) { FPdfAReport = std::move(report); }
  // The output intents the inputs of a join brought, by the pages each gave (ConformanceFinding.h).
  const std::vector<TPdfAIntentSource>& PdfAIntentSources() const { return FPdfAIntentSources; }
  void AddPdfAIntentSource(TPdfAIntentSource source) { FPdfAIntentSources.push_back(std::move(source)); }

 private:
  // The steps of an open after the object manager has opened the location; raise on failure.
  void LoadOpenedDocument();
  // Step 9 of the open: the output-intent profile for the colour renderer, an empty one repaired.
  // Takes the catalog copy and walks the page tree (again, after a login dropped stale objects).
  void TakeCatalogAndPages();
  bool AfterAuthentication(bool wasAuthenticated, bool result);
  void InitColorFromOutputIntent();
  // After a failed open: closes, and frees whatever a manager that never counted as open still holds.
  void Abandon();
  // Closes what the guarded part of a close could not; never raises.
  void ResetToClosed();
  TPdfCustomSecurityHandler* SecurityHandler() const;
  void StatusDetail(const std::string& text) const;
  void ProgressDetail(int32_t percent) const;

  std::string FFileName;
  std::string FLastError;
  std::unique_ptr<TPdfDictInfo> FPdfDictInfo;
  TPdfUserAccessPrivileges FRequiredPermissions;
  std::string FDisplayProfileFilename;
  TPdfVersion FVersion;
  std::shared_ptr<IPdfProgress> FProgress;
  std::unique_ptr<TPdfObjectManager> FPdfObjectManager;
  std::shared_ptr<IFontManager> FPdfFontManager;
  std::unique_ptr<TPdfResourceManager> FPdfResourceManager;
  std::unique_ptr<TColorRenderer> FColorRenderer;
  std::unique_ptr<TPdfCatalog> FCatalog;
  std::unique_ptr<TPdfPageTree> FPageTree;
  bool FNeedsFullSave = false;
  std::unique_ptr<TPasswordHandler> FPasswordHandler;
  std::unique_ptr<TPdfAcroFormHandler> FAcroFormHandler;
  std::unique_ptr<TPdfActionHandler> FActionHandler;
  std::unique_ptr<TSignatureCollection> FSignatures;
  TPdfASaveReport FPdfAReport;
  std::vector<TPdfAIntentSource> FPdfAIntentSources;

  // Frees the signature collection (its items leave their pages first).
  void FreeSignatures();
  // After a save that did not complete: the new fields it placed leave the document again.
  void TakeBackSignatures();
  // Whether the file holds signed revisions that a save must leave as they are.
  bool HoldsSignatures();
  // Authenticates for reading the signature fields (see TSignatureCollection::OnGetPassword).
  bool AuthenticateForSignatures();
};
