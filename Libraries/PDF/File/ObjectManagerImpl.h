// The implementation of the object manager. Its operations are spread over three files:
// ObjectManager.cpp (the table, the accessors, new documents, the catalog and information dictionary),
// ObjectManagerOpen.cpp (sources, the header, the cross-reference chain, encryption set-up and
// authentication) and ObjectLoading.cpp (loading objects from the source).
//
// Safe forms chosen here, and why:
//
// - Objects that were parsed while the document's key was unknown (an encrypted document that no
//   password has opened yet) hold strings decrypted with a wrong key. They are remembered, and the next
//   successful authentication drops them from their entries (and takes the catalog anew), so they are
//   parsed again with the right key instead of staying garbled.
//
// - An object the table does not name, or names at a wrong offset, is looked up in the one scan of the
//   file's object headers that the source keeps (TXRefRepairCache), never by a search through the whole
//   file per object.
//
// - An entry that is asked for while it is being parsed (a stream whose /Length leads back to the
//   stream itself, a reference chain through object streams) gives nothing instead of recursing; nested
//   loads are bounded in depth.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Libraries/PDF/File/DocumentSource.h"
#include "Libraries/PDF/File/Linearization.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "Libraries/PDF/File/XRefEntries.h"
#include "Libraries/PDF/File/XRefRepair.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "Libraries/PDF/Security/SecurityHandler.h"

class TPdfObjectStream;

// Nested object loads (an object whose parsing resolves another, which resolves another ...) go at most
// this deep; deeper input is damage.
inline constexpr int kMaxNestedObjectLoads = 64;

class TPdfObjectManagerImpl : public TPdfObjectManager {
 public:
  TPdfObjectManagerImpl();
  ~TPdfObjectManagerImpl() override;
  TPdfObjectManagerImpl(const TPdfObjectManagerImpl&) = delete;
  TPdfObjectManagerImpl& operator=(const TPdfObjectManagerImpl&) = delete;

  int32_t GetUpdateCount() override { return int32_t(updateList_.size()); }
  TPdfDictTrailer* GetUpdate(int32_t index) override;
  int32_t GetLinearizedPageCount() override;
  TStream* GetStream() override;

  void RemoveIndirectObject(const TPdfReference& reference) override;
  void AddObject(std::unique_ptr<TPdfBaseObject> object) override;
  void AddTempObject(std::unique_ptr<TPdfBaseObject> object) override;
  std::unique_ptr<TPdfReference> AddObjectRef(std::unique_ptr<TPdfBaseObject> object) override;
  void ReplaceDirectObject(const TPdfBaseObject* oldObject,
                           std::unique_ptr<TPdfBaseObject> newObject) override;
  void RemoveDirectObject(const TPdfBaseObject* object) override;
  std::unique_ptr<TPdfReference> FindObjectByReference(const TPdfBaseObject* object) override;
  void GetReferenceForIndirectObject(const TPdfBaseObject& object, TPdfReference& reference) override;
  TPdfBaseObject* GetObjectByID(int32_t objectId, int32_t generationId) override;
  TPdfBaseObject* GetObjectByID(int32_t objectId, int32_t generationId, int32_t updateNumber) override;
  TPdfBaseObject* GetObjectByID(int32_t objectId, int32_t generationId, int32_t maxUpdateNumber,
                                int32_t& updateNumber) override;
  int32_t GetDocumentRevision(const TPdfBaseObject* object) override;
  std::vector<std::pair<int32_t, int32_t>> GetObjectsInFileOrder() override;

  void GetPdfVersion(int32_t& majorVersion, int32_t& minorVersion) override;
  void SetPdfVersion(int32_t majorVersion, int32_t minorVersion) override;
  std::vector<uint8_t> GetFileID() override { return fileId_; }
  void CreateNewFileID() override;

  bool OpenDocument(const std::string& uri, bool readOnly) override;
  bool OpenDocument(const std::string& uri, TPdfUserAccessPrivileges requiredPermissions,
                    TPasswordHandler* passwordHandler, bool readOnly) override;
  bool OpenDocument(const std::string& fileName, std::unique_ptr<TStream> opened,
                    TPdfUserAccessPrivileges requiredPermissions, TPasswordHandler* passwordHandler,
                    bool readOnly) override;
  bool OpenDocument(std::unique_ptr<TStream> stream, TPdfUserAccessPrivileges requiredPermissions,
                    TPasswordHandler* passwordHandler) override;
  bool LoadDocument(const std::string& fileName) override;
  bool LoadDocument(const std::string& fileName, TPdfUserAccessPrivileges requiredPermissions,
                    TPasswordHandler* passwordHandler) override;
  void NewDocument() override;
  void NewFDFDocument() override;
  void CloseDocument() override;
  void ReleaseUnchangedStreams() override;

  bool IsOpen() override { return isOpen_; }
  bool IsModified() override { return isModified_; }
  bool IsRepaired() override { return isRepaired_; }
  TListing ListingOf(int32_t objectId, int32_t generationId) override;
  bool IsLinearized() override { return linearizationInfo_ != nullptr; }
  bool HasStructTreeRoot() override;

  bool Authenticate(TAuthentificationMode authMode) override;
  bool AuthenticateWithPermissions(TAuthentificationMode authMode,
                                   TPdfUserAccessPrivileges requiredPermissions) override;

  TPdfDictionary* GetRootObject() override { return catalog_.get(); }
  TPdfReference* GetRootReference() override { return rootRef_.get(); }
  TPdfDictionary* GetInfoObject(bool decrypted) override;
  TPdfBaseObject* GetPageTreeRoot() override;
  TPdfReference* GetPagesReference() override { return pagesRootRef_.get(); }
  void InvalidatePagesReference() override;
  void SetDocumentInfo(const TPdfDictionary& infoDict) override;
  void SetCatalog(const TPdfDictionary& newCatalog) override;

  TPdfObjectHandle LoadIndirectObject(const TPdfReference& reference, TLoadContext context,
                                      TObject* contextObject) override;

  void SetProgress(std::shared_ptr<IPdfProgress> progress) override;
  const std::shared_ptr<IPdfProgress>& Progress() override { return progress_; }
  void SetFontManager(TFontManagerPtr fontManager) override { fontManager_ = std::move(fontManager); }
  int64_t GetDocumentSize() override;
  void SetFileName(const std::string& fileName) override;
  std::string ComputeHashForByteRanges(const TByteRanges& byteRanges,
                                       std::string_view hashAlgorithmOid) override;
  std::string ComputeObjectDigest(TPdfHashAlgorithm algorithm, TPdfTransformMethod transformMethod,
                                  const TPdfDictionary* transformParams, TLoadContext loadContext) override;

  bool SaveDocument(TStream& stream, TPdfSaveContext& context) override;
  bool SaveToFile(const std::string& fileName, TPdfSaveContext& context) override;
  bool SaveUpdate(TStream& stream, TPdfSaveContext& context) override;
  void InvalidateLastUpdate() override;
  bool SaveDocumentLinearized(TStream& stream, TPdfSaveContext& context) override;
  bool SaveFDFDocument(TStream& stream, TPdfSaveContext& context) override;
  void AddSecurity(TSecurityParams* securityParams, TPasswordHandler* passwordHandler) override;
  void GetSecurityParams(TSecurityParams& securityParams) override;
  void DecryptDocument() override;
  TEncryptionMethod GetBestEncryptionMethod() override;

  // For the saving code and for tests.
  int64_t StartPosition() const { return startPosition_; }
  TXRefEntries& Entries() { return *entries_; }
  TPdfCustomSecurityHandler* SecurityHandler() const { return securityHandler_.get(); }
  // Encryption asked for as "compatible with the document's version": the method is chosen again by
  // the version the document has when it is saved (a join raises it with its inputs).
  bool EncryptionAwaitsFinalVersion() const { return compatibleSecurity_ != nullptr; }
  bool Authenticated() const { return authenticated_; }
  bool AllObjectsLoaded() const { return allObjectsLoaded_; }
  TCustomProtocolHandler* Source() const { return protocolHandler_.get(); }
  // How often the source was scanned for object headers since it was opened (0 or 1).
  int RepairScanCount() const { return repairCacheInUse_->ScanCount(); }

  // Loads the object of one entry for the context (see ObjectLoading.cpp); the handle borrows what the
  // table keeps and owns what the context says nobody keeps.
  TPdfObjectHandle LoadXRefObject(TXRef& entry, TLoadContext context, TObject* contextObject);
  // Loads every entry in file order; False when the progress hub reported an abort.
  bool ReadAllObjects();
  // Frees the parser and closes the source's stream; the source keeps its location.
  void CloseSource();

 private:
  // The saves (ObjectManagerSave.cpp) work on the table, the trailers and the source.
  friend class TPdfDocumentWriter;

  // ObjectManagerOpen.cpp
  bool DoOpen();
  bool OpenSource(const std::string& location, bool readOnly, std::unique_ptr<TStream> opened = nullptr);
  void CreateTokenizer();
  void UsePasswordHandler(TPasswordHandler* passwordHandler);
  bool ReadHeader();
  // The linearization dictionary at the start of the file (the stream is left after it), or nullptr.
  std::unique_ptr<TPdfBaseObject> ReadLinearizationDictionary();
  bool ReadXRefChain(const TPdfDictionary* linearizationDict, int64_t linearizationEnd);
  void InitSecurity();
  bool LoadDocumentInfo();
  void LoadCatalog();
  // Once per open, before the first new object is numbered: the numbers the file refers to without
  // holding their objects are reserved, so that no new object (a stand-in for a lost page, say) takes
  // one and every reference to the lost object then leads to it.
  void ReserveReferencedNumbers();
  void FindPagesRoot();
  void DoObjectDamaged(TObject* sender, bool isRepaired, TPdfRepair kind = TPdfRepair::prOther);
  // A damage notice of a tokenizer, with what it met.
  void DoTokenizerDamaged(TObject* sender, bool isRepaired);
  // The table's dictionary the reference names, marked modified; a new empty one (and the reference
  // set to it) when there is none.
  TPdfDictionary& TableDictionary(TPdfReference& reference);
  // Called where no caller holds a borrowed object: once the key is known, drops the objects parsed
  // without it and takes the catalog anew.
  void RefreshObjectsParsedWithoutKey();

  // ObjectLoading.cpp
  TPdfObjectHandle LoadUncompressed(TXRef& entry, TLoadContext context, TObject* contextObject);
  TPdfObjectHandle LoadCompressed(TXRef& entry, TLoadContext context, TObject* contextObject);
  // Stores a freshly parsed object as the context says and hands it out.
  // The object stream read from a stream whose /Type is wrong but which has /N and /First; nullptr
  // for anything else.
  TPdfObjectStream* AdoptedObjectStream(int32_t number, const TPdfBaseObject& object);
  // The object at the entry's index of the stream when the header no longer names it; nullptr when the
  // pair there belongs to another object of the stream.
  std::unique_ptr<TPdfBaseObject> ReadAtTableIndex(TPdfObjectStream& objectStream, const TXRef& entry,
                                                   int32_t streamNumber);
  TPdfObjectHandle KeepLoaded(TXRef& entry, std::unique_ptr<TPdfBaseObject> object, TLoadContext context);
  // An object the table does not have, found through the header scan.
  TPdfObjectHandle LoadMissingObject(int32_t objectId, int32_t generationId, TLoadContext context,
                                     TObject* contextObject);
  // The file position of the header "objectId generationId obj" found by the one scan of the source;
  // -1 when the scan found none.
  // Gives the entry the reference's generation when the object at its offset has that one (the
  // table's was damaged); false when the entry stays as it is.
  bool MendEntryGeneration(TXRef& entry, int32_t generationId);
  // The earlier version of the number with that generation, in use, where an update cut short gave the
  // number a new generation while older versions stand for what it lost (OlderGenerationsKept of the
  // chain reader); nullptr otherwise.
  TXRef* OlderGenerationKept(int32_t objectId, int32_t generationId) const;
  int64_t ScannedObjectPosition(int32_t objectId, int32_t generationId);
  // Whether the header "objectId generationId obj" stands at the position.
  bool HeaderAt(int64_t position, int32_t objectId, int32_t generationId);
  // Parses the object at the position; strings and streams are decrypted unless the object is one that
  // is never encrypted (the /Encrypt dictionary, a cross-reference stream, metadata left in clear text).
  std::unique_ptr<TPdfBaseObject> ParseIndirectObject(int64_t position, int32_t objectId,
                                                      int32_t generationId, bool& isValid,
                                                      TLoadContext context, TObject* contextObject);
  std::unique_ptr<TPdfBaseObject> ParseWithHandler(IPdfSecurityHandler* handler, int64_t position,
                                                   int32_t objectId, int32_t generationId, bool& isValid,
                                                   TLoadContext context, TObject* contextObject);
  bool KeyUnknown() const { return securityHandler_ && !authenticated_; }

  std::unique_ptr<TCustomProtocolHandler> protocolHandler_;
  std::vector<std::unique_ptr<TPdfDictTrailer>> updateList_;  // index 0: the revision being built
  std::vector<std::unique_ptr<TXRef>> tempObjects_;
  std::unique_ptr<TPdfTokenizer> tokenizer_;
  std::shared_ptr<TPdfCustomSecurityHandler> securityHandler_;
  TFontManagerPtr fontManager_;
  std::unique_ptr<TXRefEntries> entries_;
  std::unique_ptr<TPdfReference> pagesRootRef_;
  std::unique_ptr<TPdfDictionary> documentInfo_;
  std::unique_ptr<TPdfLinearization> linearizationInfo_;
  std::unique_ptr<TPdfDictionary> catalog_;
  std::unique_ptr<TPdfReference> documentInfoRef_;
  std::unique_ptr<TPdfReference> rootRef_;
  TPasswordHandler* passwordHandler_ = nullptr;
  std::unique_ptr<TPasswordHandler> localPasswordHandler_;
  std::shared_ptr<IPdfProgress> progress_;
  std::vector<uint8_t> fileId_;
  int32_t majorVersion_ = 1;
  int32_t minorVersion_ = 3;
  int64_t startPosition_ = 0;
  std::string filename_;
  TPdfUserAccessPrivileges requiredPermissions_;
  bool authenticated_ = false;
  bool allObjectsLoaded_ = false;
  bool isOpen_ = false;

  // The one scan of the source for object headers, and its index by number and generation.
  TXRefRepairCache repairCache_;
  std::unordered_set<int32_t> olderVersionsTaken_;      // the chain reader's OlderVersionsTaken
  std::unordered_set<int32_t> objectsCutShort_;         // read as far as the end of the data, which cut them
  std::unordered_set<int32_t> olderGenerationsKept_;    // the chain reader's OlderGenerationsKept
  TXRefRepairCache* repairCacheInUse_ = &repairCache_;  // the chain reader's while it reads
  std::vector<std::pair<uint64_t, int64_t>> scannedPositions_;  // sorted by number and generation
  bool scannedPositionsBuilt_ = false;
  // The number of the /Encrypt dictionary when it is an indirect object: it is never decrypted.
  int32_t encryptObjectId_ = 0;
  // False from the start of an open until the key is known (no encryption, or a password accepted and
  // the objects parsed before dropped); the numbers of the objects kept meanwhile.
  bool keyKnown_ = true;
  std::vector<int32_t> parsedWithoutKey_;
  // Streams kept in the table since the last ReleaseUnchangedStreams (their object numbers).
  std::vector<int32_t> streamsRead_;
  // Streams the table names as object streams but whose /Type says otherwise, read as object streams
  // beside the objects themselves (which stay as they are: holders of them keep them), by number.
  std::vector<std::pair<int32_t, std::unique_ptr<TPdfObjectStream>>> adoptedObjectStreams_;
  // Objects are looked up in the table only once the cross-reference chain is being read.
  bool xrefRead_ = false;
  bool numbersReserved_ = false;
  // Number and generation of the objects being parsed, innermost last.
  std::vector<uint64_t> loading_;
  // Why the last trailer the chain reading dropped led to no catalog.
  std::string rootError_;
  // The settings of encryption asked for as "compatible", as the caller gave them, and the version
  // (the 1.x minor version whose features it has) the handler was made for.
  std::unique_ptr<TSecurityParams> compatibleSecurity_;
  int32_t compatibleMinor_ = 0;
  // What the last save changed in the bookkeeping, kept until the next save or close so that
  // InvalidateLastUpdate can take it back when the written file did not take the target's place.
  struct TSavedEntry {
    int32_t ObjectID;
    int32_t GenerationID;
    int64_t Offset;
    TXRefType RefType;
    int32_t ObjectIndex;
  };
  struct TLastSave {
    bool Full = false;
    bool WasModified = false;
    bool WasRepaired = false;
    TPdfRepairs Repairs;
    std::vector<TSavedEntry> Written;  // an update's entries as they stood before it was written
    int32_t XRefStreamID = 0;          // the update's cross-reference stream; 0 for a table
  };
  std::optional<TLastSave> lastSave_;
};
