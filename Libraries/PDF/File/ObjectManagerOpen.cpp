// Opening a document: the source, the header, the linearization check, the cross-reference chain,
// the security handler and authentication, the catalog, the information dictionary and the page-tree
// root.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/File/DocumentSource.h"
#include "Libraries/PDF/File/FileErrorTexts.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/File/ObjectStream.h"
#include "Libraries/PDF/File/XRefChain.h"
#include "Libraries/PDF/File/XRefReadSupport.h"
#include "Libraries/PDF/File/XRefRepair.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

constexpr const char* kCannotOpenEncrypted = "Verschlüsseltes Dokument konnte nicht geöffnet werden.";
constexpr const char* kRootNotFound = "PDF Stammobjekt nicht gefunden";
constexpr const char* kEncryptionLost = "Die Daten sind verschlüsselt, das Verschlüsselungswörterbuch fehlt";
constexpr const char* kRepairing = "Datei ist beschädigt und wird repariert..";
constexpr const char* kCheckingSecurity = "Überprüfe Sicherheitsstatus ...";

// The next run of decimal digits from the reader's position (anything before it is passed over), as a
// non-negative 32-bit value; 0 when the data end first.
int32_t NextDigitRun(TXRefByteReader& reader) {
  for (int ch = reader.PeekByte(); ch >= 0 && !IsXRefDigit(ch); ch = reader.PeekByte())
    reader.ReadByte();
  int64_t value = 0;
  if (reader.ReadDigits(value) == 0) return 0;
  return value < 0 || value > INT32_MAX ? INT32_MAX : int32_t(value);
}

// A direct integer entry equal to value (references are not followed: the dictionary is read before the
// object table exists).
bool DirectNumberEquals(const TPdfDictionary& dictionary, std::string_view key, double value) {
  const TPdfBaseObject* object = dictionary.Lookup(key);
  if (!object || object->ObjectType() != otNumber) return false;
  const auto& number = static_cast<const TPdfNumber&>(*object);
  return number.IsInteger() && number.AsSingle() == value;
}

}  // namespace

// ---- Opening ----

bool TPdfObjectManagerImpl::OpenDocument(const std::string& uri, bool readOnly) {
  std::lock_guard lock(ObjectManagerLock());
  if (!passwordHandler_) {
    localPasswordHandler_ = std::make_unique<TPasswordHandler>();
    passwordHandler_ = localPasswordHandler_.get();
  }
  return OpenDocument(uri, {}, passwordHandler_, readOnly);
}

bool TPdfObjectManagerImpl::OpenDocument(const std::string& uri, TPdfUserAccessPrivileges requiredPermissions,
                                         TPasswordHandler* passwordHandler, bool readOnly) {
  return OpenDocument(uri, nullptr, requiredPermissions, passwordHandler, readOnly);
}

bool TPdfObjectManagerImpl::OpenDocument(const std::string& uri, std::unique_ptr<TStream> opened,
                                         TPdfUserAccessPrivileges requiredPermissions,
                                         TPasswordHandler* passwordHandler, bool readOnly) {
  std::lock_guard lock(ObjectManagerLock());
  requiredPermissions_ = requiredPermissions;
  const std::string location = TrimBlanks(uri);
  if (!opened && !IsHttpLocation(location)) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(TFileProtocolHandler::FileNameOf(location), error)) return false;
  }
  CloseDocument();
  UsePasswordHandler(passwordHandler);
  startPosition_ = 0;
  if (!OpenSource(location, readOnly, std::move(opened))) return false;
  return DoOpen();
}

bool TPdfObjectManagerImpl::OpenDocument(std::unique_ptr<TStream> stream,
                                         TPdfUserAccessPrivileges requiredPermissions,
                                         TPasswordHandler* passwordHandler) {
  if (!stream) return false;
  std::lock_guard lock(ObjectManagerLock());
  requiredPermissions_ = requiredPermissions;
  CloseDocument();
  UsePasswordHandler(passwordHandler);
  startPosition_ = 0;
  protocolHandler_ = std::make_unique<TStreamProtocolHandler>(std::move(stream));
  CreateTokenizer();
  return DoOpen();
}

bool TPdfObjectManagerImpl::LoadDocument(const std::string& fileName) {
  return LoadDocument(fileName, {}, nullptr);
}

bool TPdfObjectManagerImpl::LoadDocument(const std::string& fileName,
                                         TPdfUserAccessPrivileges requiredPermissions,
                                         TPasswordHandler* passwordHandler) {
  std::lock_guard lock(ObjectManagerLock());
  bool opened = false;
  try {
    opened = passwordHandler ? OpenDocument(fileName, requiredPermissions, passwordHandler, false)
                             : OpenDocument(fileName, false);
    if (opened) ReadAllObjects();
  } catch (...) {
    CloseSource();
    throw;
  }
  // The document lives in memory now; the source reopens its file when something must still be read.
  CloseSource();
  return opened;
}

void TPdfObjectManagerImpl::UsePasswordHandler(TPasswordHandler* passwordHandler) {
  if (passwordHandler != passwordHandler_ && localPasswordHandler_) localPasswordHandler_.reset();
  passwordHandler_ = passwordHandler;
}

bool TPdfObjectManagerImpl::DoOpen() {
  TStream* stream = GetStream();
  if (!stream || !tokenizer_) return false;
  keyKnown_ = false;
  repairs_ = {};
  claimedPages_ = {};
  if (stream->GetSize() < 50) DoObjectDamaged(this, false);
  if (!ReadHeader()) {
    majorVersion_ = 1;
    minorVersion_ = 3;
  }

  std::unique_ptr<TPdfBaseObject> linearizationDict;
  int64_t linearizationEnd = -1;
  try {
    linearizationDict = ReadLinearizationDictionary();
    linearizationEnd = stream->Position();
  } catch (const Exception&) {
    // A file whose start cannot be parsed is read as an ordinary file.
    linearizationDict.reset();
  }
  if (linearizationDict) {
    linearizationInfo_ = std::make_unique<TPdfLinearization>(this);
    try {
      if (!linearizationInfo_->Parse(static_cast<const TPdfDictionary&>(*linearizationDict)))
        linearizationInfo_.reset();
    } catch (const Exception&) {
      linearizationInfo_.reset();
    }
  }

  isRepaired_ = false;
  bool result = false;
  try {
    result = ReadXRefChain(static_cast<const TPdfDictionary*>(linearizationDict.get()), linearizationEnd);
  } catch (const Exception&) {
    // A download that was cancelled leaves a file cut short; the cancel is the cause to tell.
    if (progress_->GetAborted()) throw EAbort(kUserAbort);
    throw;
  }
  if (!result) {
    // Cancelled through the progress hub: half a table is no document.
    CloseDocument();
    return false;
  }
  InitSecurity();
  // A damaged file read without an encryption dictionary that shows it is encrypted would show garbage
  // (or nothing) as if it were its content: it is refused with the cause. Any other damaged file gives
  // what reads of it, and the pages that lost data are named.
  if (!securityHandler_ && isRepaired_ && repairCache_.ScanCount() > 0) {
    TPdfXRefTableRepair probe;
    probe.SetStream(stream);
    probe.SetCache(&repairCache_);
    probe.SetStartPosition(startPosition_);
    if (probe.LooksEncrypted()) throw Exception(std::string(kCannotRepair) + " (" + kEncryptionLost + ")");
  }
  tokenizer_->SetSecurityHandler(securityHandler_.get());
  RefreshObjectsParsedWithoutKey();
  if (!securityHandler_ || authenticated_) LoadDocumentInfo();
  LoadCatalog();
  if (!updateList_.empty()) fileId_ = updateList_.front()->GetID();
  isOpen_ = true;
  isModified_ = false;
  if (isRepaired_) SetModified();
  return result;
}

bool TPdfObjectManagerImpl::OpenSource(const std::string& location, bool readOnly,
                                       std::unique_ptr<TStream> opened) {
  if (protocolHandler_) {
    if (!tokenizer_) CreateTokenizer();
    return true;
  }
  const std::string& where = location.empty() ? filename_ : location;
  if (where.empty()) return false;
  if (opened) {
    protocolHandler_ = std::make_unique<TFileProtocolHandler>(where, readOnly);
    protocolHandler_->AdoptStream(std::move(opened));
  } else {
    const TProtocolHandlerClass handlerClass = FindProtocolHandler(where);
    if (!handlerClass) throw Exception("Protokoll-Handler nicht gefunden für \"" + where + "\"");
    protocolHandler_ = handlerClass(where, readOnly);
  }
  // The events of a download come on its own thread: they reach only the progress hub (which is
  // thread-safe) through a share of it held here, never the manager's fields.
  std::shared_ptr<IPdfProgress> progress = progress_;
  protocolHandler_->OnStatus = [progress](TObject*, const std::string& text) {
    progress->RaiseStatusDetailEvent(text);
  };
  protocolHandler_->OnError = [progress](TObject*, const std::string& text) {
    progress->RaiseErrorEvent(text);
  };
  protocolHandler_->OnProgress = [progress](TObject*, int64_t position, int64_t max) {
    // The closing event (0 of 1) comes while the source is freed, where nothing may be raised.
    if (max <= 0 || position <= 0) return;
    const auto percent = int32_t(std::llround(double(std::min(position, max)) / double(max) * 100.0));
    progress->RaiseStatusDetailEvent("Download Fortschritt: " + IntToStr(percent) + " Prozent");
    // A cancel of the hub (the application's Escape key) ends the download.
    if (!progress->RaiseProgressDetailEvent(percent) || progress->GetAborted()) throw EAbort(kUserAbort);
  };
  CreateTokenizer();
  return true;
}

void TPdfObjectManagerImpl::CreateTokenizer() {
  TStream* stream = GetStream();
  if (!stream) return;
  tokenizer_ = std::make_unique<TPdfTokenizer>(stream, securityHandler_.get(), this, fontManager_, this);
  tokenizer_->SetProgress(progress_);
  tokenizer_->OnObjectDamaged = [this](TObject* sender, bool isRepaired) {
    DoTokenizerDamaged(sender, isRepaired);
  };
}

void TPdfObjectManagerImpl::CloseSource() {
  std::lock_guard lock(ObjectManagerLock());
  tokenizer_.reset();
  if (protocolHandler_) protocolHandler_->CloseStream();
}

bool TPdfObjectManagerImpl::ReadHeader() {
  startPosition_ = 0;
  TStream* stream = GetStream();
  if (!stream) return false;
  int64_t found = -1;
  size_t length = 0;
  for (const std::string_view signature : {"%PDF-", "%FDF-", "%PPKLITE-", "%CSO-"}) {
    stream->SetPosition(0);
    found = StreamSearch(*stream, signature);
    if (found >= 0) {
      length = signature.size();
      break;
    }
  }
  if (found < 0) {
    stream->SetPosition(0);
    return false;
  }
  // Junk of up to 1024 bytes before the header shifts every offset of the file; a header found later
  // is no header of the file's own.
  startPosition_ = found > 1024 ? 0 : found;
  stream->SetPosition(found + int64_t(length));
  {
    TXRefByteReader reader(*stream);
    majorVersion_ = NextDigitRun(reader);
    minorVersion_ = NextDigitRun(reader);
  }
  return int64_t(majorVersion_) + minorVersion_ >= 1;
}

std::unique_ptr<TPdfBaseObject> TPdfObjectManagerImpl::ReadLinearizationDictionary() {
  // Nothing is resolved yet (the table is empty) and damage met here is no damage of the document.
  const TObjectDamagedEvent onDamaged = tokenizer_->OnObjectDamaged;
  tokenizer_->OnObjectDamaged = {};
  struct TRestore {
    TPdfTokenizer& tokenizer;
    TObjectDamagedEvent handler;
    ~TRestore() { tokenizer.OnObjectDamaged = std::move(handler); }
  } restore{*tokenizer_, onDamaged};

  int32_t objectId = 0;
  int32_t generationId = 0;
  int64_t position = 0;
  std::unique_ptr<TPdfBaseObject> object =
      tokenizer_->FindNextIndirectObject(objectId, generationId, position);
  if (!object || object->ObjectType() != otDictionary) return nullptr;
  const auto& dictionary = static_cast<const TPdfDictionary&>(*object);
  if (!DirectNumberEquals(dictionary, "Linearized", 1)) return nullptr;
  // What the parameters say of the pages serves a file cut short too, when its page tree is lost.
  TClaimedPages claim;
  claim.FileSize = GetStream()->GetSize();
  if (ReadLinearizedPageClaims(dictionary, claim.PageCount, claim.FirstPageObjectNumber))
    claimedPages_ = claim;
  if (!DirectNumberEquals(dictionary, "L", double(GetStream()->GetSize()))) return nullptr;
  return object;
}

bool TPdfObjectManagerImpl::ReadXRefChain(const TPdfDictionary* linearizationDict, int64_t linearizationEnd) {
  TPdfXRefChainReader reader(*GetStream(), this, fontManager_, progress_);
  reader.SetStartPosition(startPosition_);
  reader.SetFileID(fileId_);
  reader.IsSourceCancelled = [this] { return protocolHandler_ && protocolHandler_->Cancelled(); };
  reader.OnRepair = [this](TObject* sender, bool isRepaired) { DoTokenizerDamaged(sender, isRepaired); };
  // A revision counts when its trailer leads to a catalog; a /Root that cannot even be loaded does not,
  // and the next candidate is tried instead of ending the open.
  rootError_.clear();
  reader.IsUsableTrailer = [this](const TPdfDictTrailer& trailer) {
    try {
      TPdfDictionary* dictionary = nullptr;
      if (trailer.LookupDictionary("Encrypt", dictionary)) return true;
      TPdfDictionary* root = nullptr;
      if (!trailer.LookupDictionary("Root", root)) return false;
      if (root->LookupDictionary("Pages", dictionary) || root->LookupDictionary("FDF", dictionary))
        return true;
      std::string type;
      return root->LookupName("Type", type) && type == "Catalog";
    } catch (const Exception& error) {
      rootError_ = error.Message();
      return false;
    }
  };
  xrefRead_ = true;
  numbersReserved_ = false;
  // One scan of the file serves the whole open: the chain's repairs and every object looked up while
  // the chain is read or later.
  reader.RepairCache() = std::move(repairCache_);
  repairCacheInUse_ = &reader.RepairCache();
  struct TTakeBack {
    TPdfObjectManagerImpl& manager;
    TPdfXRefChainReader& reader;
    ~TTakeBack() {
      manager.repairCache_ = std::move(reader.RepairCache());
      manager.repairCacheInUse_ = &manager.repairCache_;
    }
  } takeBack{*this, reader};
  const bool result = reader.ReadXRefChain(*entries_, updateList_, linearizationDict ? linearizationEnd : -1);
  if (reader.IsRepaired()) isRepaired_ = true;
  repairs_ = repairs_ | reader.Repairs();
  olderVersionsTaken_ = reader.OlderVersionsTaken();
  olderGenerationsKept_ = reader.OlderGenerationsKept();
  if (!reader.FileID().empty()) fileId_ = reader.FileID();
  return result;
}

// ---- Encryption ----

void TPdfObjectManagerImpl::InitSecurity() {
  securityHandler_.reset();
  encryptObjectId_ = 0;
  authenticated_ = false;
  progress_->RaiseStatusDetailEvent(kCheckingSecurity);
  for (auto& trailer : updateList_)
    if (!trailer->ContainsKey("ID") && !fileId_.empty()) trailer->AddID(fileId_);
  if (!updateList_.empty()) {
    TPdfDictTrailer& trailer = *updateList_.front();
    if (const TPdfBaseObject* value = trailer.Lookup("Encrypt"); value && value->ObjectType() == otReference)
      encryptObjectId_ = value->ObjectID();
    TPdfDictionary* encrypt = nullptr;
    if (trailer.LookupDictionary("Encrypt", encrypt)) {
      TPdfEncryptionDictionary copy;
      copy.Assign(*encrypt, true);
      if (!trailer.InitSecurityHandler(&copy, securityHandler_, progress_))
        throw Exception(kCannotOpenEncrypted);
    }
  }
  progress_->RaiseStatusDetailEvent("");
  // Most encrypted files open with the empty user password. Trying it before anything else is parsed
  // means the catalog and every object after it are read with the right key at once; a document that
  // needs a password waits for Authenticate.
  if (securityHandler_) {
    // Nobody is asked here; the handler's own hub stands aside meanwhile, so that the refusal of the
    // empty password is not taken for a cancel of the open.
    const std::shared_ptr<IPdfProgress> progress = securityHandler_->Progress();
    securityHandler_->SetProgress(std::make_shared<TPdfProgressObject>());
    authenticated_ = securityHandler_->Authenticate(nullptr, amOpenDocument);
    securityHandler_->SetProgress(progress);
  }
  keyKnown_ = !securityHandler_;
  if (keyKnown_) parsedWithoutKey_.clear();
}

bool TPdfObjectManagerImpl::Authenticate(TAuthentificationMode authMode) {
  return AuthenticateWithPermissions(authMode, {});
}

bool TPdfObjectManagerImpl::AuthenticateWithPermissions(TAuthentificationMode authMode,
                                                        TPdfUserAccessPrivileges requiredPermissions) {
  std::lock_guard lock(ObjectManagerLock());
  if (!securityHandler_) {
    authenticated_ = true;
    LoadDocumentInfo();
    return true;
  }
  if (!passwordHandler_) {
    localPasswordHandler_ = std::make_unique<TPasswordHandler>();
    passwordHandler_ = localPasswordHandler_.get();
  }
  if (authMode == amAccessEmbeddedFile) {
    // Embedded files may have a key of their own (/EFF with its own authentication event): the
    // handler decides every time; the document stays open whatever it says.
    return securityHandler_->AuthenticateWithPermissions(passwordHandler_, authMode, requiredPermissions);
  }
  if (authenticated_ && securityHandler_->CheckPermissions(requiredPermissions)) {
    RefreshObjectsParsedWithoutKey();
    return true;
  }
  authenticated_ =
      securityHandler_->AuthenticateWithPermissions(passwordHandler_, authMode, requiredPermissions);
  if (authenticated_) {
    RefreshObjectsParsedWithoutKey();
    LoadDocumentInfo();
  } else if (!securityHandler_->LastError().empty()) {
    progress_->RaiseStatusDetailEvent(securityHandler_->LastError());
  }
  return authenticated_;
}

void TPdfObjectManagerImpl::RefreshObjectsParsedWithoutKey() {
  if (keyKnown_ || KeyUnknown()) return;
  keyKnown_ = true;
  for (const int32_t objectId : parsedWithoutKey_) {
    // The /Encrypt dictionary is never encrypted; it was read right.
    if (objectId == encryptObjectId_) continue;
    for (TXRef* version = entries_->FindCurrentEntryByObjectID(objectId); version;
         version = version->PrevVersion()) {
      const TPdfBaseObject* object = version->DirectObject();
      if (object && !object->Modified()) version->ReplaceDirectObject(nullptr);
    }
  }
  const bool hadStaleObjects = !parsedWithoutKey_.empty();
  parsedWithoutKey_.clear();
  // During an open the catalog is taken afterwards anyway.
  if (isOpen_ && (hadStaleObjects || catalog_->Count() == 0) && !catalog_->Modified()) LoadCatalog();
}

// ---- Catalog, information dictionary, page tree ----

bool TPdfObjectManagerImpl::LoadDocumentInfo() {
  if (updateList_.empty() || documentInfo_->Modified()) return true;
  try {
    const TPdfDictTrailer& trailer = *updateList_.front();
    TPdfReference* info = nullptr;
    if (!trailer.LookupReference("Info", info)) return true;
    TPdfDictionary* target = nullptr;
    trailer.LookupDictionary("Info", target);
    documentInfoRef_->SetID(info->ObjectID(), info->GenerationID());
    if (target) {
      documentInfo_->Assign(*target, true);
      documentInfo_->SetModified(false);
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void TPdfObjectManagerImpl::LoadCatalog() {
  if (updateList_.empty()) return;
  const TPdfDictTrailer& trailer = *updateList_.front();
  TPdfReference* rootReference = nullptr;
  if (trailer.LookupReference("Root", rootReference))
    rootRef_->SetID(rootReference->ObjectID(), rootReference->GenerationID());
  TPdfDictionary* root = nullptr;
  try {
    trailer.LookupDictionary("Root", root);
  } catch (const Exception&) {
    // Without the key an object stream holding the catalog cannot be read yet; authentication takes
    // the catalog again.
    if (!KeyUnknown()) throw;
  }
  if (root) {
    catalog_->Assign(*root, true);
    catalog_->SetModified(false);
  } else if (!KeyUnknown()) {
    // A document without a catalog has nothing to show; opening it must not look like success. What
    // kept the catalog from loading is the cause worth telling.
    std::string message = std::string(kCannotRepair) + " (" + kRootNotFound + ")";
    if (!rootError_.empty()) message += "\r\n" + rootError_;
    throw Exception(message);
  }
  FindPagesRoot();
}

void TPdfObjectManagerImpl::FindPagesRoot() {
  for (const auto& trailer : updateList_) {
    try {
      TPdfDictionary* root = nullptr;
      TPdfReference* pages = nullptr;
      if (trailer->LookupDictionary("Root", root) && root->LookupReference("Pages", pages)) {
        pagesRootRef_->SetID(pages->ObjectID(), pages->GenerationID());
        break;
      }
    } catch (const Exception&) {
      // An older revision that cannot be read gives no page tree; the next one may.
    }
  }
  if (pagesRootRef_->ObjectID() == 0 && pagesRootRef_->GenerationID() == 0) return;
  // Without the key the page tree may just not be readable yet.
  if (KeyUnknown()) return;
  TPdfBaseObject* target = nullptr;
  try {
    target = pagesRootRef_->AsObject();
  } catch (const Exception&) {
    target = nullptr;
  }
  if (target) return;
  // A page-tree root that does not exist: an empty one stands in, so the document still opens; the
  // catalog's /Pages is left as the file has it.
  auto pages = std::make_unique<TPdfDictionary>();
  pages->AddName("Type", "Pages");
  pages->AddInteger("Count", 0);
  const std::unique_ptr<TPdfReference> reference = AddObjectRef(std::move(pages));
  pagesRootRef_->SetID(reference->ObjectID(), reference->GenerationID());
}

void TPdfObjectManagerImpl::ReserveReferencedNumbers() {
  if (numbersReserved_ || !xrefRead_) return;
  numbersReserved_ = true;
  try {
    if (!OpenSource({}, true)) return;
  } catch (const Exception&) {
    return;
  }
  TStream* stream = GetStream();
  if (!stream) return;
  // The file's own bytes, then what its object streams hold (their references are compressed there).
  // Only numbers at or past the next new one matter: no new object gets a smaller one.
  const int32_t from = entries_->NextObjectNumber();
  std::vector<int32_t> numbers = ScanReferencedNumbers(*stream, from);
  if (!KeyUnknown()) {
    std::vector<int32_t> containers;
    entries_->ForEachEntry([&](TXRef& entry) {
      if (entry.RefType() == xtCompressed && entry.Offset() > 0 && entry.Offset() <= kMaxXRefReadObjectNumber)
        containers.push_back(int32_t(entry.Offset()));
    });
    std::sort(containers.begin(), containers.end());
    containers.erase(std::unique(containers.begin(), containers.end()), containers.end());
    for (const int32_t container : containers) {
      TXRef* entry = entries_->FindEntry(container, 0);
      if (!entry || entry->RefType() != xtUncompressed) continue;
      try {
        auto* objectStream = dynamic_cast<TPdfObjectStream*>(LoadXRefObject(*entry, lcNormal, nullptr).Get());
        if (!objectStream) continue;
        objectStream->InitObjects();
        TReferenceNumberScanner scanner(from);
        scanner.Feed(objectStream->KeptData());
        const std::vector<int32_t> packed = scanner.Finish();
        numbers.insert(numbers.end(), packed.begin(), packed.end());
      } catch (const Exception&) {
        // A stream that cannot be read names nothing.
      }
    }
  }
  entries_->ReserveNumbers(std::move(numbers));
}

bool TPdfObjectManagerImpl::HasStructTreeRoot() {
  if (!isOpen_) return false;
  std::lock_guard lock(ObjectManagerLock());
  try {
    if (!OpenSource({}, true) || !tokenizer_) return false;
  } catch (const Exception&) {
    return false;
  }
  const TObjectDamagedEvent onDamaged = tokenizer_->OnObjectDamaged;
  tokenizer_->OnObjectDamaged = {};
  bool result = false;
  try {
    TPdfDictionary* structTreeRoot = nullptr;
    result = catalog_->LookupDictionary("StructTreeRoot", structTreeRoot);
  } catch (const Exception&) {
    result = false;
  }
  if (tokenizer_) tokenizer_->OnObjectDamaged = onDamaged;
  return result;
}

void TPdfObjectManagerImpl::DoObjectDamaged(TObject*, bool isRepaired, TPdfRepair kind) {
  progress_->RaiseStatusDetailEvent(kRepairing);
  // A notice of damage that could not be worked around does not undo an earlier repair.
  if (isRepaired) isRepaired_ = true;
  repairs_.Include(kind);
  RaiseEvent(OnRepair, this, isRepaired);
}

void TPdfObjectManagerImpl::DoTokenizerDamaged(TObject* sender, bool isRepaired) {
  const auto* tokenizer = dynamic_cast<const TPdfTokenizer*>(sender);
  DoObjectDamaged(sender, isRepaired, tokenizer ? tokenizer->LastDamage() : TPdfRepair::prOther);
}

TPdfObjectManager::TListing TPdfObjectManagerImpl::ListingOf(int32_t objectId, int32_t generationId) {
  const TXRef* entry = entries_ ? entries_->FindCurrentEntryByObjectID(objectId) : nullptr;
  if (!entry) return TListing::lsNone;
  if (entry->GenerationID() != generationId) entry = OlderGenerationKept(objectId, generationId);
  if (!entry || entry->RefType() == xtFree) return TListing::lsFree;
  return olderVersionsTaken_.count(objectId) || objectsCutShort_.count(objectId) ? TListing::lsPartly
                                                                                 : TListing::lsInUse;
}
