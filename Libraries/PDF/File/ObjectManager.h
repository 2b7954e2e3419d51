// The object manager: one per open or new document. It owns the object table, the trailers of the
// file's revisions (plus the one being built), the source the bytes come from, the parser over it, the
// security handler, the working copies of the catalog and the information dictionary, the file
// identifier and the PDF version. Everything that reads objects from the file, numbers new objects or
// will write the file goes through it; references resolve through it (IPdfObjectResolver).
//
// Callers reach a manager through this abstract class only; CreatePdfObjectManager makes the one
// implementation (ObjectManagerImpl.h).
//
// Loading is lazy: opening reads the cross-reference chain, the trailers and the catalog; every other
// object is parsed when something first asks for it, and kept in its table entry from then on.
//
// Threads: one recursive lock, ObjectManagerLock, is shared by every manager of the process. Every
// operation that reads the source, reads or changes the object table or the cached objects holds it for
// its whole run, so two threads never parse at the same moment and a cached object is never read while
// another thread stores one. A thread takes the lock again freely, so nested operations (loading an
// object that lies in an object stream, resolving a /Length while a stream is parsed) are safe. The
// plain accessors (flags, version, the working copies) do without it: one manager must not be opened,
// closed or changed from two threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/File/CopyObjects.h"
#include "Libraries/PDF/File/Linearization.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfTypes.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfDictTrailer;
class TSecurityParams;

// The lock of all object managers of the process.
std::recursive_mutex& ObjectManagerLock();

// Raised after a linearized save (input file, output file, owner password); a handler that writes the
// output file and returns true delivers the linearized document.
using TOnLinearizeEvent = std::function<bool(TObject* sender, const std::string& inputFileName,
                                             const std::string& outputFileName, const std::string& password)>;

// An object of the file could not be read ("Fehler beim Einlesen eines Objektes ..." and the like).
class EPdfObjectLoadError : public Exception {
 public:
  using Exception::Exception;
  // readerLimit: the object is not damaged, it nests deeper than this reader goes (kMaxPdfNesting).
  EPdfObjectLoadError(const std::string& message, bool readerLimit)
      : Exception(message), readerLimit_(readerLimit) {}
  bool ReaderLimit() const { return readerLimit_; }

 private:
  bool readerLimit_ = false;
};

class TPdfObjectManager : public TObject, public IPdfObjectResolver, public IPdfSourceStreamProvider {
 public:
  ~TPdfObjectManager() override = default;

  // Marks the document changed and raises OnModified.
  void SetModified();
  // Notes that damage was worked around; no event.
  void SetRepaired() { isRepaired_ = true; }
  // What the reader met and mended in the open document so far (the open and every object loaded
  // since); empty for a document read without damage, and after a full save.
  TPdfRepairs Repairs() const { return repairs_; }

  // The number of trailers: the file's revisions plus the one being built (0 while nothing is open).
  int32_t UpdateCount() { return GetUpdateCount(); }
  // /N of the linearization parameters; -1 when the source is not linearized.
  int32_t LinearizedPageCount() { return GetLinearizedPageCount(); }
  // What the linearization parameters at the start of the source claim of its pages (/N, /O), also
  // when the file is not whole (its length is not /L) and they count for nothing else: a page list
  // rebuilt from a file cut short follows them. PageCount is -1 when the source claims nothing;
  // FileSize is the size of the source as it is.
  struct TClaimedPages {
    int32_t PageCount = -1;
    int32_t FirstPageObjectNumber = 0;
    int64_t FileSize = 0;
  };
  const TClaimedPages& ClaimedPages() const { return claimedPages_; }

  TNotifyEvent OnModified;
  TObjectDamagedEvent OnRepair;
  TOnLinearizeEvent OnLinearize;

  // ---- Revisions and the object table ----

  virtual int32_t GetUpdateCount() = 0;
  // The trailer of update number index + 1: 0 is the oldest revision, UpdateCount - 1 the one being
  // built. EArgumentOutOfRangeException outside.
  virtual TPdfDictTrailer* GetUpdate(int32_t index) = 0;
  virtual int32_t GetLinearizedPageCount() = 0;
  // GetStream (IPdfSourceStreamProvider): the source's stream, opened on demand; nullptr without one.

  // Frees the object (number and generation of the reference) as of the revision being built.
  virtual void RemoveIndirectObject(const TPdfReference& reference) = 0;
  // Takes the object into the table with a new number, marked modified.
  virtual void AddObject(std::unique_ptr<TPdfBaseObject> object) = 0;
  // Keeps an object that is never written (number 0) until the document is closed.
  virtual void AddTempObject(std::unique_ptr<TPdfBaseObject> object) = 0;
  // As AddObject; returns a reference to it, owned by the caller. The object must have no parent.
  virtual std::unique_ptr<TPdfReference> AddObjectRef(std::unique_ptr<TPdfBaseObject> object) = 0;
  // The entry that holds oldObject takes newObject (with the entry's number and generation) and frees
  // oldObject; without such an entry nothing changes (newObject is freed).
  virtual void ReplaceDirectObject(const TPdfBaseObject* oldObject,
                                   std::unique_ptr<TPdfBaseObject> newObject) = 0;
  // The entry that holds the object frees it and holds nothing from then on.
  virtual void RemoveDirectObject(const TPdfBaseObject* object) = 0;
  // Withdrawn: always an assertion failure.
  virtual std::unique_ptr<TPdfReference> FindObjectByReference(const TPdfBaseObject* object) = 0;
  // Copies the indirect object's number and generation into the reference.
  virtual void GetReferenceForIndirectObject(const TPdfBaseObject& object, TPdfReference& reference) = 0;
  // The object of the current entry with that number and generation, loaded on first need; nullptr for
  // none or a free entry. The manager keeps the object.
  virtual TPdfBaseObject* GetObjectByID(int32_t objectId, int32_t generationId) = 0;
  // The same for the version in force in revision updateNumber.
  virtual TPdfBaseObject* GetObjectByID(int32_t objectId, int32_t generationId, int32_t updateNumber) = 0;
  // The same for the newest version not newer than maxUpdateNumber; updateNumber receives its revision.
  virtual TPdfBaseObject* GetObjectByID(int32_t objectId, int32_t generationId, int32_t maxUpdateNumber,
                                        int32_t& updateNumber) = 0;
  // The update number of the entry that holds the object; nullptr gives UpdateCount - 1.
  virtual int32_t GetDocumentRevision(const TPdfBaseObject* object) = 0;
  // Number and generation of every entry in use, in the order the objects stand in the source: an
  // object of an object stream at its stream's place, by its index there; objects made since opening
  // come last, by number. Nothing is loaded.
  virtual std::vector<std::pair<int32_t, int32_t>> GetObjectsInFileOrder() = 0;

  // ---- Version and file identifier ----

  virtual void GetPdfVersion(int32_t& majorVersion, int32_t& minorVersion) = 0;
  virtual void SetPdfVersion(int32_t majorVersion, int32_t minorVersion) = 0;
  // The first string of the trailer's /ID; empty when there is none.
  virtual std::vector<uint8_t> GetFileID() = 0;
  // A fresh 16-byte identifier, unique for this document.
  virtual void CreateNewFileID() = 0;

  // ---- Opening and closing ----

  // Opens a local file (a path or a file:// location) or an http(s) location; creates a password
  // handler of the manager's own when it has none. False for a local file that does not exist (the
  // open document then stays open). Errors of reading propagate; the manager is then not open.
  virtual bool OpenDocument(const std::string& uri, bool readOnly) = 0;
  // The password handler is used, not owned; requiredPermissions are what the caller will ask for.
  virtual bool OpenDocument(const std::string& uri, TPdfUserAccessPrivileges requiredPermissions,
                            TPasswordHandler* passwordHandler, bool readOnly) = 0;
  // The same for a local file the caller opened already (TFileProtocolHandler::SourceStream), which
  // the manager takes over: read from it instead of opening the name again, and opened again by the
  // name only where the source is closed and read again.
  virtual bool OpenDocument(const std::string& fileName, std::unique_ptr<TStream> opened,
                            TPdfUserAccessPrivileges requiredPermissions, TPasswordHandler* passwordHandler,
                            bool readOnly) = 0;
  // Opens from the caller's stream, which the manager takes over; nullptr gives False.
  virtual bool OpenDocument(std::unique_ptr<TStream> stream, TPdfUserAccessPrivileges requiredPermissions,
                            TPasswordHandler* passwordHandler) = 0;
  // Opens the file (not read-only), loads every object and closes the file again; the source reopens
  // it when something must still be read. False when the file could not be opened.
  virtual bool LoadDocument(const std::string& fileName) = 0;
  virtual bool LoadDocument(const std::string& fileName, TPdfUserAccessPrivileges requiredPermissions,
                            TPasswordHandler* passwordHandler) = 0;
  // An empty PDF document (a catalog with an empty page tree) or FDF document.
  virtual void NewDocument() = 0;
  virtual void NewFDFDocument() = 0;
  // Frees the source, the table, the trailers and the working copies; the version becomes 1.1. The
  // password handler, the font service and the progress hub stay.
  virtual void CloseDocument() = 0;
  // Lets go of the streams read from the source since the last call and not changed since: they are read
  // again when next needed. For a reader that has copied what it needs (a join frees each page's
  // streams this way); its cost is that of the streams read meanwhile, not of the whole table.
  // Nothing happens when the objects cannot be read again as they were: without a readable source, or
  // for an encrypted document (decrypted in memory, its file no longer matches its objects).
  virtual void ReleaseUnchangedStreams() = 0;

  virtual bool IsOpen() = 0;
  virtual bool IsModified() = 0;
  virtual bool IsRepaired() = 0;
  // How the table lists the object a reference names: not at all, as free (an object deleted on purpose,
  // which a reference reads as null; so is a number reused under another generation than the
  // reference's), as an object in use, or as one in use of which the file lost a part: the end of the data
  // cut it off, or an update cut short lost its newer version, and its older version stands.
  enum class TListing : uint8_t { lsNone, lsFree, lsInUse, lsPartly };
  virtual TListing ListingOf(int32_t objectId, int32_t generationId) = 0;
  virtual bool IsLinearized() = 0;
  // Whether the catalog's /StructTreeRoot resolves to a dictionary; False on any error.
  virtual bool HasStructTreeRoot() = 0;

  // ---- Encryption ----

  virtual bool Authenticate(TAuthentificationMode authMode) = 0;
  // Asks the password handler when the document needs a password and the permissions are not yet
  // granted. True at once for a document that is not encrypted.
  virtual bool AuthenticateWithPermissions(TAuthentificationMode authMode,
                                           TPdfUserAccessPrivileges requiredPermissions) = 0;

  // ---- Catalog, information dictionary, page tree ----

  // The working copy of the catalog (never nullptr).
  virtual TPdfDictionary* GetRootObject() = 0;
  virtual TPdfReference* GetRootReference() = 0;
  // Authenticates first (result ignored), then the working copy of the information dictionary.
  virtual TPdfDictionary* GetInfoObject(bool decrypted) = 0;
  // The target of the page-tree root reference; nullptr when there is none.
  virtual TPdfBaseObject* GetPageTreeRoot() = 0;
  virtual TPdfReference* GetPagesReference() = 0;
  // Reloads the catalog object from the source when it is unchanged, so that the next access to the
  // page-tree root reads it anew.
  virtual void InvalidatePagesReference() = 0;
  // The working copy and the table's object take a copy of the argument (a new object when there is
  // none yet).
  virtual void SetDocumentInfo(const TPdfDictionary& infoDict) = 0;
  virtual void SetCatalog(const TPdfDictionary& newCatalog) = 0;

  // LoadIndirectObject (IPdfObjectResolver): see ObjectLoading.cpp.

  // ---- Saving and encryption (ObjectManagerSave.cpp) ----

  // Full save into the stream (rewound first): header, the objects reachable from the catalog, the
  // information and the encryption dictionary, and one cross-reference section (a stream with
  // context.CompressXRef or CompressToObjectStream). The context receives the security handler and
  // the minor version. False, with nothing of the document removed, when the progress hub reports an
  // abort before the body; an abort while the body is written raises "Benutzerabbruch".
  virtual bool SaveDocument(TStream& stream, TPdfSaveContext& context) = 0;
  // Full save into a file: written to a temporary file in the target's folder and renamed over the
  // target once complete, so a failed or cancelled save leaves the target as it was. Streams that were
  // loaded only to be written are let go again, so a large file is never held in memory whole; the
  // manager reads from the written file afterwards. False when cancelled.
  virtual bool SaveToFile(const std::string& fileName, TPdfSaveContext& context) = 0;
  // Incremental update: the source copied unchanged, then the changed objects and one new section
  // chained to the source's last one. False, with nothing written, when nothing changed.
  virtual bool SaveUpdate(TStream& stream, TPdfSaveContext& context) = 0;
  // Takes back the bookkeeping of the last save (an update or a full save) when its file was not
  // stored: the document is modified again and the next save writes every change. Nothing happens
  // when there is no save to take back.
  virtual void InvalidateLastUpdate() = 0;
  // A full save into a temporary file handed to OnLinearize; the linearized result, or the plain file
  // when no handler is set or the handler fails, is copied into the stream.
  virtual bool SaveDocumentLinearized(TStream& stream, TPdfSaveContext& context) = 0;
  // The FDF form of the document: header, the objects reachable from the catalog, one table.
  virtual bool SaveFDFDocument(TStream& stream, TPdfSaveContext& context) = 0;
  // Sets the encryption the next full save writes; nullptr does nothing. An unsupported filter raises
  // "Nicht unterstützte Verschlüsselungsmethode (Filtername: "%s")". The password handler is used from
  // then on when given (not owned).
  virtual void AddSecurity(TSecurityParams* securityParams, TPasswordHandler* passwordHandler) = 0;
  // The encryption settings of the document; cleared ones when it is not encrypted.
  virtual void GetSecurityParams(TSecurityParams& securityParams) = 0;
  // Decrypts every object in memory and drops the security handler.
  virtual void DecryptDocument() = 0;
  // The strongest method the PDF version allows.
  virtual TEncryptionMethod GetBestEncryptionMethod() = 0;

  // A deep copy of object into destination (see CopyObjects.h).
  std::unique_ptr<TPdfBaseObject> CopyObjects(const TPdfBaseObject* object, TPdfObjectManager& destination,
                                              TPdfObjectIdMap& visitedRefs) {
    return ::CopyObjects(object, destination, visitedRefs);
  }

  // ---- Services ----

  virtual void SetProgress(std::shared_ptr<IPdfProgress> progress) = 0;
  virtual const std::shared_ptr<IPdfProgress>& Progress() = 0;
  virtual void SetFontManager(TFontManagerPtr fontManager) = 0;
  // Size of the source stream; an open source is required (assertion).
  virtual int64_t GetDocumentSize() = 0;
  // The local file later reads and incremental updates use; it must exist (assertion).
  virtual void SetFileName(const std::string& fileName) = 0;
  // Signatures are not part of this system: always an assertion failure.
  virtual std::string ComputeHashForByteRanges(const TByteRanges& byteRanges,
                                               std::string_view hashAlgorithmOid) = 0;
  // Always empty.
  virtual std::string ComputeObjectDigest(TPdfHashAlgorithm algorithm, TPdfTransformMethod transformMethod,
                                          const TPdfDictionary* transformParams,
                                          TLoadContext loadContext) = 0;

 protected:
  bool isModified_ = false;
  bool isRepaired_ = false;
  TPdfRepairs repairs_;
  TClaimedPages claimedPages_;
};

// A new, closed object manager.
std::unique_ptr<TPdfObjectManager> CreatePdfObjectManager();

// Whether the file is a whole linearized file: its length the one its parameters give, its
// cross-reference and trailer readable as written. One cut short (a full disk) is none.
bool IsWholeLinearizedFile(const std::string& fileName);
