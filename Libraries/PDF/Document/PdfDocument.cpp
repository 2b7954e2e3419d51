#include "Libraries/PDF/Document/PdfDocument.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "Common/Stream.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Content/ColorRenderer.h"
#include "Libraries/PDF/Document/Actions/PdfActionHandler.h"
#include "Libraries/PDF/Document/Annotations/AcroFormHandler.h"
#include "Libraries/PDF/Document/Annotations/PdfAnnotation.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/SavePipeline.h"
#include "Libraries/PDF/Document/Signatures/SignatureCollection.h"
#include "Libraries/PDF/File/DocumentSource.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Security/SecurityHandler.h"

namespace {

// The file a local location names ("file://" stripped).
std::string LocalFileName(const std::string& location) {
  const std::string lower = AsciiLower(std::string_view(location).substr(0, 7));
  return lower == "file://" ? location.substr(7) : location;
}

// Intents whose profile the colour renderer takes, in order of preference.
constexpr const char* kOutputIntentNames[] = {"GTS_PDFX", "GTS_PDFA1", "ISO_PDFE1"};

// The lowest 1.x minor version that can hold what the parameters ask for: metadata in clear text came
// with 1.5, the permissions beyond print, modify, copy and annotate and 128-bit keys with 1.4, AES-128
// with 1.6 and AES-256 with 1.7. "Compatible" follows the version instead of raising it: its metadata
// stay in clear text only where the version's method allows it.
int32_t MinorVersionNeededFor(TSecurityParams& params) {
  int32_t minor = 1;
  if (!params.EncryptMetadata() && params.EncryptionMethod() != emDocCompatible) {
    minor = 5;
  } else {
    // Granting a permission of PDF 1.4, or refusing one that the older revision would grant with an
    // older bit, needs revision 3 of the standard handler.
    if (PermissionsNeedRevision3(params.Permissions())) minor = 4;
  }
  switch (params.EncryptionMethod()) {
    case emRC4_128:
      return std::max(minor, 4);
    case emAES_128:
      return 6;
    case emAES_256:
      return 7;
    default:
      return minor;
  }
}

}  // namespace

void RegisterDocumentModel() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterCatalogClasses();
    RegisterAnnotationClasses();
  });
}

// ---- Creation ----

TPdfDocument::TPdfDocument() {
  RegisterDocumentModel();
  // The registered factory is a hook for tests; a document otherwise gets the font service itself.
  FPdfFontManager = CreateFontService();
  if (!FPdfFontManager) FPdfFontManager = CreateFontManager();
  FPdfObjectManager = CreatePdfObjectManager();
  FPdfObjectManager->OnLinearize = [this](TObject*, const std::string& input, const std::string& output,
                                          const std::string& password) {
    return OnLinearize ? OnLinearize(this, input, output, password) : false;
  };
  FPdfObjectManager->SetFontManager(FPdfFontManager);
  if (FPdfFontManager) FPdfFontManager->SetPdfObjectManager(FPdfObjectManager.get());
  FColorRenderer = std::make_unique<TColorRenderer>();
  FColorRenderer->OnStatus = [this](TObject*, const std::string& text) { StatusDetail(text); };
  FColorRenderer->OnError = [this](TObject*, const std::string& text) {
    if (FProgress) FProgress->RaiseErrorEvent(text);
  };
  FPdfResourceManager = std::make_unique<TPdfResourceManager>();
  FPdfResourceManager->SetObjectManager(FPdfObjectManager.get());
  FPdfResourceManager->SetFontManager(FPdfFontManager);
  FCatalog = std::make_unique<TPdfCatalog>();
  FPasswordHandler = std::make_unique<TPasswordHandler>();
  FAcroFormHandler = std::make_unique<TPdfAcroFormHandler>();
  FAcroFormHandler->SetDocument(this);
  FAcroFormHandler->SetCatalog(FPdfObjectManager.get(), FCatalog.get());
  FActionHandler = std::make_unique<TPdfActionHandler>();
  FActionHandler->SetDocument(this);
  FPageTree = std::make_unique<TPdfPageTree>(FPdfObjectManager.get(), FPdfFontManager, this);
  FPageTree->OnPageAction = [this](TObject*, TPdfDictionary* action) { FActionHandler->Execute(action); };
  FPageTree->SetCatalogProvider([this] { return static_cast<TPdfDictionary*>(FCatalog.get()); });
  SetProgress(std::make_shared<TPdfProgressObject>());
}

TPdfDocument::~TPdfDocument() {
  try {
    CloseDocument();
  } catch (...) {
  }
  FreeSignatures();
  // The typed objects point into the object table: they go before the manager that owns it.
  FPageTree.reset();
  FPdfDictInfo.reset();
  FCatalog.reset();
  try {
    if (FPdfFontManager) {
      FPdfFontManager->ClearCache();
      FPdfFontManager->SetPdfObjectManager(nullptr);
    }
    FPdfObjectManager->SetFontManager(nullptr);
    FPdfObjectManager->CloseDocument();
  } catch (...) {
  }
  FPdfResourceManager.reset();
  FPdfFontManager.reset();
  FAcroFormHandler.reset();
  FActionHandler.reset();
  FPdfObjectManager.reset();
}

// ---- Progress and services ----

void TPdfDocument::StatusDetail(const std::string& text) const {
  if (FProgress) FProgress->RaiseStatusDetailEvent(text);
}

void TPdfDocument::ProgressDetail(int32_t percent) const {
  if (FProgress) FProgress->RaiseProgressDetailEvent(percent);
}

void TPdfDocument::SetProgress(std::shared_ptr<IPdfProgress> value) {
  // Every service reports through the hub and a cancel is read from it: taking a caller's hub away
  // gives the document a quiet one of its own, never none.
  if (!value) value = std::make_shared<TPdfProgressObject>();
  FProgress = std::move(value);
  FPdfObjectManager->SetProgress(FProgress);
  if (FPdfFontManager) FPdfFontManager->SetProgress(FProgress);
  FPageTree->SetProgress(FProgress);
  if (FSignatures) FSignatures->SetProgress(FProgress);
}

void TPdfDocument::SetPasswordHandler(const TPasswordHandler& value) {
  FPasswordHandler->Assign(value);
}

// ---- Opening and closing ----

bool TPdfDocument::OpenDocument(const std::string& uri, bool readOnly) {
  return OpenDocument(uri, nullptr, readOnly);
}

bool TPdfDocument::OpenDocument(const std::string& uri, std::unique_ptr<TStream> opened, bool readOnly) {
  FLastError.clear();
  if (TrimBlanks(uri).empty()) {
    FLastError = kDocFilenameNotAssigned;
    throw Exception(kDocFilenameNotAssigned);
  }
  CloseDocument();
  FLastError.clear();
  FFileName = uri;
  StatusDetail(kDocOpening);
  if (FProgress) FProgress->ResetAbortFlag();
  ProgressDetail(0);
  SetProgress(FProgress);
  try {
    if (!FPdfObjectManager->OpenDocument(uri, std::move(opened), FRequiredPermissions, FPasswordHandler.get(),
                                         readOnly)) {
      const std::string location = TrimBlanks(uri);
      // What stands at the name instead of a file (a pipe, a folder) is said as what it is.
      const std::optional<TFileObstacle> why =
          IsHttpLocation(location) ? std::nullopt : ReadableFileObstacle(LocalFileName(location));
      const std::string reason =
          why ? why->Text(location, kDocNotFound) : FormatMessageText(kDocNotOpened, {location});
      Abandon();
      FLastError = reason;
      return false;
    }
    LoadOpenedDocument();
    ProgressDetail(0);
    return true;
  } catch (const Exception& error) {
    // Nothing of a failed open stays: the next open, or a caller asking IsOpen, meets a closed document.
    const std::string reason = error.Message();
    Abandon();
    FLastError = reason;
    ProgressDetail(0);
    return false;
  }
}

void TPdfDocument::LoadOpenedDocument() {
  int32_t major = 1;
  int32_t minor = 3;
  FPdfObjectManager->GetPdfVersion(major, minor);
  FVersion.FMajor = major;
  FVersion.FMinor = minor;

  // Log in before the catalog and the page tree are taken: a successful login drops the objects that
  // were parsed without the key, and those must never be the ones the page tree holds.
  FPdfObjectManager->Authenticate(amOpenDocument);
  TakeCatalogAndPages();
  if (FPdfObjectManager->IsRepaired() && FPageTree->PageCount() == 0) throw Exception(kDocDamaged);

  InitColorFromOutputIntent();
  FPdfResourceManager->FCmsOutputProfile = FColorRenderer->OutputProfile();
}

void TPdfDocument::TakeCatalogAndPages() {
  FCatalog->Assign(*FPdfObjectManager->GetRootObject(), true);
  FAcroFormHandler->SetCatalog(FPdfObjectManager.get(), FCatalog.get());
  FVersion.FExtensionLevel = FCatalog->Extensions().AdobeExtensionLevel();
  StatusDetail(kDocInitPages);
  FPageTree->Clear();
  FPageTree->InitPageTree();
  StatusDetail("");
}

bool TPdfDocument::AfterAuthentication(bool wasAuthenticated, bool result) {
  if (!result) {
    FLastError = kDocAuthenticationFailed;
  } else if (!wasAuthenticated && IsOpen()) {
    // The login dropped the objects parsed without the key: take catalog and pages anew.
    TakeCatalogAndPages();
  }
  return result;
}

void TPdfDocument::InitColorFromOutputIntent() {
  TPdfStream* profile = nullptr;
  if (FPdfObjectManager->Authenticate(amOpenDocument)) {
    TPdfOutputIntents& intents = FCatalog->OutputIntents();
    for (const char* name : kOutputIntentNames)
      if ((profile = intents.GetICCStream(name))) break;
  }
  if (!profile) {
    FColorRenderer->Initialize(FDisplayProfileFilename, nullptr);
    return;
  }
  // Only a profile stream that really holds nothing is repaired. Bytes our colour engine cannot read
  // (or cannot even decode) are the document's own and are never replaced; the renderer then works
  // with its built-in profile.
  bool empty = false;
  try {
    empty = profile->DecodedPrefix(1).empty();
  } catch (const Exception&) {
    empty = profile->Length() == 0;
  }
  if (empty && !TPdfOutputIntents::Repair(*profile)) FLastError = kDocInvalidOutputIntent;
  // The profile is read only as far as its header says: a stream that inflates to far more costs no
  // more than the profile.
  std::optional<TMemoryStream> decoded;
  try {
    decoded.emplace(IccProfileBytes(*profile));
  } catch (const Exception&) {
  }
  if (!FColorRenderer->Initialize(FDisplayProfileFilename, decoded ? &*decoded : nullptr))
    FColorRenderer->Initialize(FDisplayProfileFilename, nullptr);
}

bool TPdfDocument::CloseDocument() {
  if (!IsOpen()) return true;
  bool result = true;
  StatusDetail(kDocClosing);
  try {
    FreeSignatures();
    FPdfObjectManager->CloseDocument();
    // The packet belongs to the file just closed; the next document must not read it.
    FCatalog->MetaData().ClearXMP();
    FCatalog->Clear();
    FPdfResourceManager->Clear();
    FPdfDictInfo.reset();
    FPageTree->Clear();
  } catch (const Exception& error) {
    FLastError = FormatMessageText(kDocCloseError, {FFileName, error.Message()});
    result = false;
  }
  ResetToClosed();
  try {
    if (FPdfFontManager) FPdfFontManager->ClearCache();
  } catch (const Exception& error) {
    FLastError = FormatMessageText(kDocFontCacheError, {error.Message()});
  }
  ProgressDetail(0);
  StatusDetail("");
  return result;
}

void TPdfDocument::Abandon() {
  CloseDocument();
  // The manager may have got half way without counting as open; what it holds goes all the same.
  ResetToClosed();
}

void TPdfDocument::FreeSignatures() {
  if (!FSignatures) return;
  try {
    FPageTree->RemoveSignatures();
  } catch (...) {
  }
  FSignatures.reset();
}

void TPdfDocument::ResetToClosed() {
  FreeSignatures();
  try {
    FPageTree->Clear();
  } catch (...) {
  }
  try {
    FCatalog->MetaData().ClearXMP();
    FCatalog->Clear();
  } catch (...) {
  }
  FPdfDictInfo.reset();
  FPdfResourceManager->Clear();
  try {
    FPdfObjectManager->CloseDocument();
  } catch (...) {
  }
  FFileName.clear();
  FVersion.FModified = false;
  // The pages they stood for are gone.
  FPdfAIntentSources.clear();
}

void TPdfDocument::NewDocument() {
  CloseDocument();
  FPdfObjectManager->NewDocument();
  FNeedsFullSave = true;
  FPageTree->InitPageTree();
  Info().New();
  FCatalog->Assign(*FPdfObjectManager->GetRootObject(), true);
  FAcroFormHandler->SetCatalog(FPdfObjectManager.get(), FCatalog.get());
  FColorRenderer->Initialize(FDisplayProfileFilename, nullptr);
  FPdfResourceManager->FCmsOutputProfile = FColorRenderer->OutputProfile();
}

// ---- Encryption ----

bool TPdfDocument::Authenticate() {
  const bool wasAuthenticated = IsAuthenticated();
  return AfterAuthentication(wasAuthenticated, FPdfObjectManager->Authenticate(amOpenDocument));
}

bool TPdfDocument::AuthenticateWithPermissions(TPdfUserAccessPrivileges requiredPermissions) {
  const bool wasAuthenticated = IsAuthenticated();
  return AfterAuthentication(
      wasAuthenticated, FPdfObjectManager->AuthenticateWithPermissions(amOpenDocument, requiredPermissions));
}

void TPdfDocument::Decrypt() {
  StatusDetail(kDocDecrypting);
  ProgressDetail(0);
  if (FProgress) FProgress->ResetAbortFlag();
  FPdfObjectManager->DecryptDocument();
  // Decrypting replaces the table's objects: the page tree must not keep the old ones.
  if (IsOpen()) TakeCatalogAndPages();
}

void TPdfDocument::AddSecurity(TSecurityParams* securityParams) {
  if (!securityParams) return;
  // The object manager fits the method, the permissions and the metadata setting to the version it
  // holds, so the version the parameters need must be in place first: otherwise a new document (1.3)
  // would lose the newer permissions and be given 40-bit RC4. It is handed over also when it need not
  // be raised: a version the caller set beforehand has not reached the object manager yet.
  if (SameTextAscii(securityParams->Filter(), "Standard") && FVersion.Major() == 1)
    FVersion.SetMinor(std::max(FVersion.Minor(), MinorVersionNeededFor(*securityParams)));
  FPdfObjectManager->SetPdfVersion(FVersion.Major(), FVersion.Minor());
  try {
    FPdfObjectManager->AddSecurity(securityParams, FPasswordHandler.get());
  } catch (const Exception& error) {
    FLastError = FormatMessageText(kDocAddSecurityError, {error.Message()});
    throw Exception(FLastError);
  }
}

TPdfCustomSecurityHandler* TPdfDocument::SecurityHandler() const {
  const auto* impl = dynamic_cast<const TPdfObjectManagerImpl*>(FPdfObjectManager.get());
  return impl ? impl->SecurityHandler() : nullptr;
}

// ---- State ----

bool TPdfDocument::IsOpen() const {
  return FPdfObjectManager && FPdfObjectManager->IsOpen();
}

bool TPdfDocument::IsEncrypted() const {
  // A handler that exists names itself in its parameters; when they cannot be read the answer is
  // True all the same.
  return SecurityHandler() != nullptr;
}

bool TPdfDocument::IsAuthenticated() const {
  if (!IsOpen()) return false;
  const TPdfCustomSecurityHandler* handler = SecurityHandler();
  return !handler || handler->Authenticated();
}

bool TPdfDocument::IsRepaired() const {
  return IsOpen() && FPdfObjectManager->IsRepaired();
}

bool TPdfDocument::IsModified() const {
  return IsOpen() && FPdfObjectManager->IsModified();
}

bool TPdfDocument::IsLinearized() const {
  return IsOpen() && FPdfObjectManager->IsLinearized();
}

bool TPdfDocument::IsTagged() const {
  return IsOpen() && FCatalog->MarkInfo().Marked();
}

TPdfUserAccessPrivileges TPdfDocument::Permissions() const {
  TSecurityParams params;
  if (TPdfCustomSecurityHandler* handler = SecurityHandler()) handler->GetSecurityParams(params);
  return params.GetUserPermissions();
}

std::vector<uint8_t> TPdfDocument::FileID() const {
  return FPdfObjectManager->GetFileID();
}

int32_t TPdfDocument::DocumentRevision() const {
  return FPdfObjectManager->GetDocumentRevision(nullptr);
}

int32_t TPdfDocument::PageCount() const {
  return IsOpen() ? FPageTree->PageCount() : 0;
}

TPdfDictInfo& TPdfDocument::Info() {
  if (!FPdfDictInfo) {
    FPdfDictInfo = std::make_unique<TPdfDictInfo>();
    if (const TPdfDictionary* info = FPdfObjectManager->GetInfoObject(true))
      FPdfDictInfo->Assign(*info, true);
    else
      FPdfDictInfo->Clear();
  }
  return *FPdfDictInfo;
}

TPdfConformanceLevel TPdfDocument::ConformanceLevel() {
  if (!IsOpen() || (IsEncrypted() && !IsAuthenticated())) return clUnknown;
  try {
    TPdfConformanceLevel level = FCatalog->MetaData().XMPPacket().ConformanceLevel();
    std::string pdfx;
    if (Info().LookupUnicodeString("GTS_PDFXVersion", pdfx)) {
      if (SameTextAscii(pdfx, "PDF/X-1a:2001"))
        level = clPDFX1A2001;
      else if (SameTextAscii(pdfx, "PDF/X-3:2002"))
        level = clPDFX32002;
    }
    if ((level == clNotSpecified || level == clUnknown) && FCatalog->OutputIntents().Profiles("ISO_PDFE1"))
      level = clPDFE1;
    return level;
  } catch (const Exception&) {
    return clUnknown;
  }
}

TSignatureCollection& TPdfDocument::Signatures() {
  if (!FSignatures)
    FSignatures = std::make_unique<TSignatureCollection>(FPdfObjectManager.get(), nullptr, FPdfFontManager);
  FSignatures->SetPasswordHandler(FPasswordHandler.get());
  FSignatures->SetProgress(FProgress);
  // The login comes first: a first one takes the catalog anew, and the form with it.
  const bool read = !FSignatures->Initialized() && IsOpen() && AuthenticateForSignatures();
  TPdfDictionary* acroForm = nullptr;
  if (IsOpen() && FCatalog->LookupDictionary("AcroForm", acroForm)) FSignatures->SetAcroForm(acroForm);
  if (read) FSignatures->Initialize(*this);
  return *FSignatures;
}

bool TPdfDocument::AuthenticateForSignatures() {
  // A document whose password handler has no one to ask asks through the collection's OnGetPassword.
  const bool standIn = !FPasswordHandler->OnPassword && FSignatures->OnGetPassword;
  if (standIn)
    FPasswordHandler->OnPassword = [this](TObject*, std::string& password, bool& cancel) {
      FSignatures->OnGetPassword(FSignatures.get(), password, cancel);
    };
  struct TRestore {
    TPasswordHandler& Handler;
    bool Active;
    ~TRestore() {
      if (Active) Handler.OnPassword = nullptr;
    }
  } restore{*FPasswordHandler, standIn};
  const bool wasAuthenticated = IsAuthenticated();
  const bool result = FPdfObjectManager->Authenticate(amOpenDocument);
  // The login dropped the objects parsed without the key: catalog and pages are taken anew.
  if (result && !wasAuthenticated) TakeCatalogAndPages();
  return result;
}

bool TPdfDocument::HoldsSignatures() {
  if (!IsOpen() || FNeedsFullSave) return false;
  // Only a file whose form says it holds signatures is read for them: a document without any is spared
  // the walk over the annotations of all its pages.
  TPdfDictionary* acroForm = nullptr;
  int32_t flags = 0;
  if (!FSignatures && !(FCatalog->LookupDictionary("AcroForm", acroForm) &&
                        acroForm->LookupInteger("SigFlags", flags) && (flags & 1) != 0))
    return false;
  return Signatures().HasSignedFields();
}

// ---- Saving ----

void TPdfDocument::SaveToFile(const std::string& fileName, TPdfSaveOptions saveOptions,
                              const TSavePlacement& placement) {
  std::vector<TSaveSignature> signatures;
  if (FSignatures) signatures = FSignatures->SaveSignatures();
  const bool keepRevisions = HoldsSignatures();
  bool committed = false;
  try {
    committed = SaveDocumentToFile(*this, fileName, saveOptions, FSignatures ? &signatures : nullptr,
                                   keepRevisions, placement);
  } catch (...) {
    // A save that failed after placing new fields takes them out again (a document the failure closed
    // has no collection left).
    if (FSignatures) TakeBackSignatures();
    throw;
  }
  if (!FSignatures) return;
  if (committed)
    FSignatures->CommitSave();
  else
    TakeBackSignatures();
}

void TPdfDocument::TakeBackSignatures() {
  // The save may have made the form: the fields are taken out of the one the catalog holds now.
  TPdfDictionary* acroForm = nullptr;
  FCatalog->LookupDictionary("AcroForm", acroForm);
  FSignatures->SetAcroForm(acroForm);
  FSignatures->TakeBackSave();
}

bool TPdfDocument::WriteDocument(TStream& stream, TPdfSaveContext& saveContext, TPdfSaveOptions saveOptions) {
  if (!FSignatures) return WriteDocumentCore(*this, stream, saveContext, saveOptions);
  const std::vector<TSaveSignature> signatures = FSignatures->SaveSignatures();
  const bool result = WriteDocumentCore(*this, stream, saveContext, saveOptions, &signatures);
  FSignatures->CommitSave();
  return result;
}
