/*
 * Maps handler and crypt filter names to factories, holds the encryption settings an application
 * chooses, and turns those settings or an encryption dictionary into version, key length,
 * permissions and crypt filters. For writing, DoInitialize takes them from TSecurityParams and
 * DoSaveToDictionary puts them out; for reading, DoLoadFromDictionary takes them from the
 * dictionary and selects the default filters. GetStringKey and GetStreamKey then choose the
 * algorithm for an object and leave the derivation to ComputeObjectKey. The default filter
 * pointers point into cryptFilters_, so they must be reset whenever that list is cleared.
 */
#include "Libraries/PDF/Security/SecurityHandler.h"

#include <algorithm>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"

namespace {

// The order matters: PermissionsToPrivileges takes the first four entries as the privileges that
// revisions below 3 know. uaOwnerAccessOnly is left out because it has no /P bit.
constexpr TPdfUserAccessPrivilege kPrivileges[] = {uaPrintDocument, uaModifyDocument,  uaCopyContent,
                                                   uaModifyAnnots,  uaFillFormFields,  uaExtractTextGraphic,
                                                   uaAssembleDoc,   uaPrintHighQuality};

// The privileges that the /P bits grant, among the candidates.
TPdfUserAccessPrivileges BitsToPrivileges(uint32_t bits,
                                          std::span<const TPdfUserAccessPrivilege> candidates) {
  // Bits that belong to no candidate are ignored, so the fixed bits of /P do no harm here.
  TPdfUserAccessPrivileges result;
  for (const TPdfUserAccessPrivilege privilege : candidates)
    if (bits & PrivilegeBit(privilege)) result.Include(privilege);
  return result;
}

// Longest key of each algorithm in bytes; RC4 keys of a PDF file have 40 to 128 bits.
int32_t ClampKeyLength(TPdfCryptAlgorithm algorithm, int32_t keyLength) {
  // AES lengths are fixed, so whatever was passed in is replaced; an RC4 length is pulled into
  // range, 3 becoming 5 and 32 becoming 16. cmIdentity passes the value through.
  switch (algorithm) {
    case cmRC4:
      return std::clamp(keyLength, 5, 16);
    case cmAES:
      return 16;
    case cmAESV3:
      return 32;
    case cmIdentity:
      break;
  }
  return keyLength;
}

// The file key length in bytes that the encryption version stands for when /Length does not say.
int32_t ImpliedKeyLength(int32_t version) {
  // Versions 0 and 1 give 5 bytes, 2 and 4 give 16, and 5 gives 32.
  if (version <= 1) return 5;
  return version == 5 ? 32 : 16;
}

// The key length in bytes of a /Length in bits for the encryption version; 0 when the value is no
// length that version can have (zero, not whole bytes, shorter than 40 bits or longer than the
// version's algorithms take).
int32_t DeclaredKeyLength(int32_t bits, int32_t version) {
  // Version 5 has a single valid length, as both limits are 256. A value of 128 gives 16 for
  // version 2, but 0 for version 1, whose ceiling is 40, and 0 for version 5.
  const int32_t minBits = version == 5 ? 256 : 40;
  const int32_t maxBits = version <= 1 ? 40 : version == 5 ? 256 : 128;
  if (bits < minBits || bits > maxBits || bits % 8 != 0) return 0;
  return bits / 8;
}

// Clamps the largest possible request to learn the ceiling: 16 for cmRC4 and cmAES, 32 for
// cmAESV3. cmIdentity has no ceiling.
int32_t MaxKeyLength(TPdfCryptAlgorithm algorithm) {
  return algorithm == cmIdentity ? INT32_MAX : ClampKeyLength(algorithm, INT32_MAX);
}

}  // namespace

// Registries

template <class TClass>
TClass TClassRegistry<TClass>::Find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  // The first match in list order wins, and ASCII case is ignored. An unknown name gives nullptr,
  // which a caller has to test before calling the factory, as TCryptFilters::Initialize does.
  for (const TItem& item : items_)
    if (SameTextAscii(item.Name, name)) return item.Class;
  return nullptr;
}

// Removes the first entry that carries aClass; a class that is not in the list is ignored. A
// further entry with the same class stays until another call.
template <class TClass>
void TClassRegistry<TClass>::Remove(TClass aClass) {
  std::lock_guard lock(mutex_);
  const auto it =
      std::find_if(items_.begin(), items_.end(), [&](const TItem& item) { return item.Class == aClass; });
  if (it != items_.end()) items_.erase(it);
}

// The members above are defined in this file, so both instances have to be generated here for
// other files to link against them.
template class TClassRegistry<TPdfSecurityHandlerClass>;
template class TClassRegistry<TCryptFilterClass>;

// The registrations of the standard handler are made here, when a registry is first used: a static
// initialiser in the handler's own file would be dropped by the linker whenever nothing else in a
// program refers to that file, and the registry would then be empty.
TSecurityHandlerClassList& SecurityHandlerClassList() {
  static TSecurityHandlerClassList list;
  static std::once_flag registered;
  // Concurrent first callers wait here until the standard entry is in, so none of them finds the
  // list without it.
  std::call_once(registered, [] {
    list.Add("Standard", &CreateInstanceOf<TPdfCustomSecurityHandler, TPdfStandardSecurityHandler>);
  });
  return list;
}

TCryptFilterClassList& CryptFilterClassList() {
  static TCryptFilterClassList list;
  static std::once_flag registered;
  std::call_once(registered, [] { list.Add("Standard", &CreateInstanceOf<TCryptFilter, TCryptFilter>); });
  return list;
}

// Goes through the accessor, so the built-in "Standard" entry is already in the list when name is
// added.
void RegisterSecurityHandlerClass(const std::string& name, TPdfSecurityHandlerClass aClass) {
  SecurityHandlerClassList().Add(name, aClass);
}
void UnregisterSecurityHandlerClass(TPdfSecurityHandlerClass aClass) {
  SecurityHandlerClassList().Remove(aClass);
}
TPdfSecurityHandlerClass FindSecurityHandlerClass(std::string_view name) {
  return SecurityHandlerClassList().Find(name);
}
void RegisterCryptFilterClass(const std::string& name, TCryptFilterClass aClass) {
  CryptFilterClassList().Add(name, aClass);
}
void UnregisterCryptFilterClass(TCryptFilterClass aClass) {
  CryptFilterClassList().Remove(aClass);
}
TCryptFilterClass FindCryptFilterClass(std::string_view name) {
  return CryptFilterClassList().Find(name);
}

// /P counts its bits from 1: bit 3 has the value 4 and bit 12 the value 2048. uaOwnerAccessOnly
// yields 0 and so matches no mask.
uint32_t PrivilegeBit(TPdfUserAccessPrivilege privilege) {
  switch (privilege) {
    case uaPrintDocument:
      return 4;
    case uaModifyDocument:
      return 8;
    case uaCopyContent:
      return 16;
    case uaModifyAnnots:
      return 32;
    case uaFillFormFields:
      return 256;
    case uaExtractTextGraphic:
      return 512;
    case uaAssembleDoc:
      return 1024;
    case uaPrintHighQuality:
      return 2048;
    case uaOwnerAccessOnly:
      break;
  }
  return 0;
}

// TSecurityParams

void TSecurityParams::Changed() {
  // While updateCounter_ is not zero, neither the modified flag nor the event is touched.
  if (updateCounter_ != 0) return;
  modified_ = true;
  RaiseEvent(OnChanged, this);
}

// Assigns the fields directly instead of through the setters, so that OnChanged is raised once at
// the end and not once per field.
void TSecurityParams::Clear() {
  filter_ = "None";
  encryptMetadata_ = true;
  pdfCryptAlgorithm_ = cmIdentity;
  keyLength_ = 0;
  permissions_ = 0;
  userPassword_.clear();
  ownerPassword_.clear();
  fileId_.clear();
  pkcs7ContentCryptAlgorithm_ = 32767;
  recipients_.Clear();
  securityHandler_ = nullptr;
  Changed();
}

namespace {
// Compares before it writes: an equal value leaves changed false, and the setters below then raise
// no event.
template <class T>
void SetIfDifferent(T& field, const T& value, bool& changed) {
  changed = field != value;
  if (changed) field = value;
}
}  // namespace

// A name that differs only in ASCII case counts as the same: the old spelling stays and no event
// is raised.
void TSecurityParams::SetFilter(const std::string& value) {
  if (SameTextAscii(filter_, value)) return;
  filter_ = value;
  Changed();
}

// Type is given apart from the field so that the passwords can be passed by reference while the
// small values are passed by value.
#define KV_SECURITY_PARAMS_SETTER(Name, field, Type) \
  void TSecurityParams::Set##Name(Type value) {      \
    bool changed = false;                            \
    SetIfDifferent(field, value, changed);           \
    if (changed) Changed();                          \
  }

KV_SECURITY_PARAMS_SETTER(EncryptMetadata, encryptMetadata_, bool)
KV_SECURITY_PARAMS_SETTER(PdfCryptAlgorithm, pdfCryptAlgorithm_, TPdfCryptAlgorithm)
KV_SECURITY_PARAMS_SETTER(EncryptionMethod, encryptionMethod_, TEncryptionMethod)
KV_SECURITY_PARAMS_SETTER(KeyLength, keyLength_, int32_t)
KV_SECURITY_PARAMS_SETTER(Permissions, permissions_, uint32_t)
KV_SECURITY_PARAMS_SETTER(Pkcs7ContentCryptAlgorithm, pkcs7ContentCryptAlgorithm_, int32_t)
KV_SECURITY_PARAMS_SETTER(UserPassword, userPassword_, const std::string&)
KV_SECURITY_PARAMS_SETTER(OwnerPassword, ownerPassword_, const std::string&)
#undef KV_SECURITY_PARAMS_SETTER

void TSecurityParams::SetFileID(std::span<const uint8_t> value) {
  // Handing the parameters their own bytes back is no change; any other array is.
  if (value.data() == fileId_.data() && value.size() == fileId_.size()) return;
  fileId_.assign(value.begin(), value.end());
  Changed();
}

// Rebuilds the whole value, so bits of permissions_ outside kPrivileges are dropped; DoInitialize
// adds the fixed ones. Adding works like OR because the eight values are distinct powers of two:
// uaPrintDocument and uaCopyContent give 4 + 16 = 20. Changed is called even when the result
// equals the old value.
void TSecurityParams::SetUserPermissions(TPdfUserAccessPrivileges privileges) {
  uint32_t bits = 0;
  for (const TPdfUserAccessPrivilege privilege : kPrivileges)
    if (privileges.Contains(privilege)) bits += PrivilegeBit(privilege);
  permissions_ = bits;
  Changed();
}

// Not a pure read: with the filter "None" everything is allowed, and the getter stores all bits in
// permissions_, which goes through Changed if it alters them.
TPdfUserAccessPrivileges TSecurityParams::GetUserPermissions() {
  if (filter_ == "None") SetPermissions(0xFFFFFFFF);
  return BitsToPrivileges(permissions_, kPrivileges);
}

// TCryptFilter

void TCryptFilter::DoLoadFromDict(const std::string& filterName, const TPdfDictionary& cryptFilterDict,
                                  int32_t keyLength) {
  filtername_ = filterName;
  cryptFilterType_ = cftStandard;
  cryptAlgorithm_ = cmIdentity;
  std::string method;
  // Without /CFM, or with a method not listed here, the filter stays cmIdentity.
  if (cryptFilterDict.LookupName("CFM", method)) {
    if (SameTextAscii(method, "V2"))
      cryptAlgorithm_ = cmRC4;
    else if (SameTextAscii(method, "AESV2"))
      cryptAlgorithm_ = cmAES;
    else if (SameTextAscii(method, "AESV3"))
      cryptAlgorithm_ = cmAESV3;
  }
  if (!cryptFilterDict.LookupName("AuthEvent", authEvent_)) authEvent_.clear();

  // The handler's length is the default and gives way only to a usable /Length. With V2, 128 is
  // read as bits and 16 as bytes, both meaning 16 bytes; 40 gives 5; 256 becomes 32, exceeds the
  // ceiling of cmRC4 and is dropped.
  int32_t length = keyLength;
  int32_t declared = 0;
  if (cryptFilterDict.LookupInteger("Length", declared)) {
    // Writers disagree on whether /Length counts bits or bytes; a multiple of 8 from 40 up is bits.
    // Any other value (0, a broken number of bits, more than the algorithm takes) says nothing, and
    // the length the handler stands for applies.
    if (declared >= 40 && declared <= 256 && declared % 8 == 0)
      declared /= 8;
    else if (declared < 5 || declared > 32)
      declared = 0;
    if (declared > 0 && declared <= MaxKeyLength(cryptAlgorithm_)) length = declared;
  }
  // A key longer than the algorithm takes would make the key derivation read past its digest.
  keyLength_ = ClampKeyLength(cryptAlgorithm_, length);
}

void TCryptFilter::DoSaveToDict(TPdfDictionary& dictionary) const {
  dictionary.AddName("Type", "CryptFilter");
  switch (cryptAlgorithm_) {
    case cmRC4:
      dictionary.AddName("CFM", "V2");
      break;
    case cmAES:
      dictionary.AddName("CFM", "AESV2");
      break;
    case cmAESV3:
      dictionary.AddName("CFM", "AESV3");
      break;
    case cmIdentity:
      break;
  }
  if (!authEvent_.empty()) dictionary.AddName("AuthEvent", authEvent_);
  // Written in bits: 5 bytes become 40 and 32 become 256. For 16 bytes the entry is left out, and
  // DoLoadFromDict then falls back on the handler's length.
  if (keyLength_ != 16) dictionary.AddInteger("Length", keyLength_ * 8);
}

// TCryptFilters

TCryptFilter* TCryptFilters::Add(std::unique_ptr<TCryptFilter> cryptFilter) {
  // The list owns the filter and hands back a plain pointer. That pointer stays valid while the
  // list grows, since the vector moves only the unique_ptrs, but not beyond the removal of the
  // filter.
  KV_ASSERT(cryptFilter != nullptr);
  list_.push_back(std::move(cryptFilter));
  return list_.back().get();
}

void TCryptFilters::AddStandardCryptFilters() {
  auto identity = std::make_unique<TCryptFilter>();
  identity->SetFiltername("Identity");
  Add(std::move(identity));
}

TCryptFilter* TCryptFilters::FindByName(std::string_view filtername) const {
  for (const auto& filter : list_)
    if (SameTextAscii(filter->Filtername(), filtername)) return filter.get();
  return nullptr;
}

void TCryptFilters::Initialize(const TPdfDictionary* cryptFilterDict, int32_t keyLength,
                               const std::string& handlerName) {
  Clear();
  // Null leaves the list empty, without even the Identity filter.
  if (!cryptFilterDict) return;
  AddStandardCryptFilters();
  for (const TPdfDictionary::TEntry& entry : cryptFilterDict->Entries()) {
    // Identity was added first, so a /CF entry of that name cannot redefine it. Among names that
    // differ only in case the first one is kept.
    if (FindByName(entry.Key)) continue;
    TPdfDictionary* filterDict = nullptr;
    if (!cryptFilterDict->LookupDictionary(entry.Key, filterDict)) continue;
    std::string type;
    // A missing /Type is accepted; only a wrong one skips the entry.
    if (filterDict->LookupName("Type", type) && type != "CryptFilter") continue;
    // DoLoadFromDictionary passes the handler's own /Filter name. A handler registered under
    // another name than "Standard" therefore needs a crypt filter class registered under that name
    // too, or loading its filters raises here.
    const TCryptFilterClass filterClass = FindCryptFilterClass(handlerName);
    if (!filterClass) throw Exception("Unbekannter Cryptfilter \"" + handlerName + "\"");
    Add(filterClass())->LoadFromDict(entry.Key, *filterDict, keyLength);
  }
}

void TCryptFilters::SaveToDict(TPdfDictionary& dictionary) const {
  for (const auto& filter : list_) {
    // Initialize adds Identity by itself, so the built-in filter needs no entry in /CF.
    if (filter->IsStandardCryptFilter()) continue;
    auto filterDict = std::make_unique<TPdfDictionary>();
    filter->SaveToDict(*filterDict);
    dictionary.Add(filter->Filtername(), std::move(filterDict));
  }
}

// TPdfCustomSecurityHandler

TPdfCustomSecurityHandler::TPdfCustomSecurityHandler() : progress_(std::make_shared<TPdfProgressObject>()) {}

TPdfCustomSecurityHandler::~TPdfCustomSecurityHandler() = default;

// The error text of an earlier attempt is cleared first, so that lastError_ does not outlive it.
bool TPdfCustomSecurityHandler::Authenticate(TPasswordHandler* passwordHandler,
                                             TAuthentificationMode authMode) {
  lastError_.clear();
  return DoAuthenticate(passwordHandler, authMode);
}

bool TPdfCustomSecurityHandler::AuthenticateWithPermissions(TPasswordHandler* passwordHandler,
                                                            TAuthentificationMode authMode,
                                                            TPdfUserAccessPrivileges requiredPermissions) {
  lastError_.clear();
  return DoAuthenticateWithPermissions(passwordHandler, authMode, requiredPermissions);
}

// Before authentication the answer is false for any request, even an empty one.
bool TPdfCustomSecurityHandler::CheckPermissions(TPdfUserAccessPrivileges requiredPermissions) {
  return authenticated_ && HasPermissions(requiredPermissions);
}

std::string TPdfCustomSecurityHandler::EncryptString(std::string_view bytes, int32_t objectId,
                                                     int32_t generationId) {
  return DoEncryptString(bytes, objectId, generationId);
}

std::string TPdfCustomSecurityHandler::DecryptString(std::string_view bytes, int32_t objectId,
                                                     int32_t generationId) {
  return DoDecryptString(bytes, objectId, generationId);
}

// The public order puts the filter name last, while DoEncryptStream takes it before generationId.
// DecryptStream swaps them in the same way.
void TPdfCustomSecurityHandler::EncryptStream(TMemoryStream& data, int32_t objectId, int32_t generationId,
                                              const std::string& cryptFilterName) {
  DoEncryptStream(data, objectId, cryptFilterName, generationId);
}

void TPdfCustomSecurityHandler::DecryptStream(TMemoryStream& data, int32_t objectId, int32_t generationId,
                                              const std::string& cryptFilterName) {
  DoDecryptStream(data, objectId, cryptFilterName, generationId);
}

// For the bits 4 and 2048, revision 2 yields uaPrintDocument alone, while revision 3 and later add
// uaPrintHighQuality.
TPdfUserAccessPrivileges TPdfCustomSecurityHandler::PermissionsToPrivileges(int32_t revision) const {
  if (revision < 3) return BitsToPrivileges(permissions_, std::span(kPrivileges).first(4));
  return BitsToPrivileges(permissions_, kPrivileges);
}

bool TPdfCustomSecurityHandler::HasPermissions(TPdfUserAccessPrivileges required) {
  // Owner-only access is no /P bit, so the granted set never holds it.
  return (required - GetPermissions()).Empty();
}

TPdfCryptAlgorithm TPdfCustomSecurityHandler::GetStreamAlgorithm() const {
  // cmRC4 is the answer without crypt filters, and also when no default stream filter was found.
  if (UsesCryptFilters() && defaultStreamFilter_) return defaultStreamFilter_->CryptAlgorithm();
  return cmRC4;
}

int32_t TPdfCustomSecurityHandler::GetStreamKeyLength() const {
  if (UsesCryptFilters() && defaultStreamFilter_) return defaultStreamFilter_->KeyLength();
  return keyLength_;
}

TObjectKey TPdfCustomSecurityHandler::GetStringKey(int32_t objectId, int32_t generationId) {
  // Starts from the handler's RC4 and key length; a string filter overrides both before the key is
  // derived, because the derivation depends on them.
  TObjectKey result{{}, keyLength_, cmRC4};
  if (UsesCryptFilters() && defaultStringFilter_) {
    result.Algorithm = defaultStringFilter_->CryptAlgorithm();
    result.KeyLength = defaultStringFilter_->KeyLength();
  }
  result.Key = ComputeObjectKey(objectId, generationId, result.KeyLength, result.Algorithm);
  return result;
}

TObjectKey TPdfCustomSecurityHandler::GetStreamKey(int32_t objectId, int32_t generationId,
                                                   const std::string& cryptFilterName) {
  TObjectKey result{{}, keyLength_, cmRC4};
  if (UsesCryptFilters()) {
    // The filter named by the stream goes first, then the default one, and RC4 remains when there
    // is neither. A name that is not found is treated as if none had been given.
    const TCryptFilter* filter =
        cryptFilterName.empty() ? nullptr : cryptFilters_.FindByName(cryptFilterName);
    if (!filter) filter = defaultStreamFilter_;
    if (filter) result.Algorithm = filter->CryptAlgorithm();
  }
  // Identity needs no key. Returning before ComputeObjectKey lets such streams be handled without
  // the file key, which CanDecryptStream relies on.
  if (result.Algorithm == cmIdentity) {
    result.KeyLength = 0;
    return result;
  }
  result.Key = ComputeObjectKey(objectId, generationId, result.KeyLength, result.Algorithm);
  return result;
}

// Revision 2 cannot state the four newer rights apart from the older ones they follow. So
// 0xFFFFF0C4 gives true: 4 is set while 2048 is clear, and revision 2 would grant both. 0xFFFFF0C0
// has none of the eight privilege bits and gives false.
bool PermissionsNeedRevision3(uint32_t permissions) {
  constexpr uint32_t kNewerBits = 256 | 512 | 1024 | 2048;
  if ((permissions & kNewerBits) != 0) return true;
  // Each newer bit with the older bit it follows in revision 2.
  constexpr std::pair<uint32_t, uint32_t> kFollows[] = {{256, 32}, {512, 16}, {1024, 8}, {2048, 4}};
  for (const auto& [newer, older] : kFollows)
    if ((permissions & newer) == 0 && (permissions & older) != 0) return true;
  return false;
}

// Derives the handler's state from the caller's settings and writes the resulting key length and
// algorithm back into them. Permissions of 4 become 0xFFFFF0C4 once the fixed bits are in.
void TPdfCustomSecurityHandler::DoInitialize(TSecurityParams& securityParams) {
  securityParams.SetSecurityHandler(this);
  encryptMetadata_ = securityParams.EncryptMetadata();
  // Bits 1 and 2 must be clear, bits 7, 8 and 13 to 32 set; only the privilege bits are the caller's.
  permissions_ = (securityParams.Permissions() | 0xFFFFF0C0u) & ~3u;

  int32_t keyLength = 0;
  TPdfCryptAlgorithm algorithm = securityParams.PdfCryptAlgorithm();
  // The encryption method decides over an algorithm set in the parameters. Only emNoEncryption and
  // emDocCompatible leave that algorithm standing, with a key length of 0.
  switch (securityParams.EncryptionMethod()) {
    case emRC4_40:
      keyLength = 5, algorithm = cmRC4;
      break;
    case emRC4_128:
      keyLength = 16, algorithm = cmRC4;
      break;
    case emAES_128:
      keyLength = 16, algorithm = cmAES;
      break;
    case emAES_256:
      keyLength = 32, algorithm = cmAESV3;
      break;
    case emNoEncryption:
    case emDocCompatible:
      break;
  }
  keyLength_ = keyLength;
  securityParams.SetKeyLength(keyLength);
  securityParams.SetPdfCryptAlgorithm(algorithm);

  // Later lines override earlier ones, so their order is their priority. RC4 with 5 bytes and no
  // granted privilege stays at 1, 16 bytes give 2, and unencrypted metadata raises either to 4.
  // cmAESV3 must come last, as it needs 5 whatever the metadata setting is.
  version_ = 1;
  if (keyLength_ > 5 || PermissionsNeedRevision3(permissions_)) version_ = 2;
  if (!encryptMetadata_) version_ = 4;
  if (algorithm == cmAES) version_ = 4;
  if (algorithm == cmAESV3) version_ = 5;
}

void TPdfCustomSecurityHandler::DoLoadFromDictionary(const TPdfDictionary* encryptDictionary) {
  // Null leaves the handler as it is.
  if (!encryptDictionary) return;
  const TPdfDictionary& dict = *encryptDictionary;
  if (!dict.LookupName("Filter", filter_)) filter_.clear();
  if (!dict.LookupName("SubFilter", subFilter_)) subFilter_.clear();

  dict.LookupInteger("V", version_);
  // Tested before any length is derived: ImpliedKeyLength would give a version above 5 the 16
  // bytes of version 2.
  if (version_ > 5)
    throw Exception("Verschlüsselungsversion nicht unterstützt (Version " + std::to_string(version_) + ")");
  KV_ASSERT_MSG(version_ != 3, "unpublished security algorithm");

  // A /Length that is missing or cannot be the version's (0, broken bits, too long) gives way to the
  // length the version stands for; the standard handler also tries the 40-bit default where that
  // is ambiguous.
  keyLength_ = ImpliedKeyLength(version_);
  // Differs from the implied length only for versions up to 1, where 16 bytes replace 5.
  if (subFilter_ == "adbe.pkcs7.s5") keyLength_ = version_ == 5 ? 32 : 16;
  keyLengthImplied_ = true;
  int32_t length = 0;
  if (dict.LookupInteger("Length", length)) {
    // In version 2 a /Length of 128 gives 16 bytes and clears the implied mark; 0 or 42 is
    // refused, and both fields stay as set above.
    if (const int32_t declared = DeclaredKeyLength(length, version_); declared > 0) {
      keyLength_ = declared;
      keyLengthImplied_ = false;
    }
  }

  // The pointers are reset before Clear destroys the filters they point to, and ahead of the
  // return below, so that a second load keeps no filter from the first.
  defaultStreamFilter_ = defaultStringFilter_ = defaultEffFilter_ = nullptr;
  effNamed_ = false;
  cryptFilters_.Clear();
  if (!UsesCryptFilters()) return;

  TPdfDictionary* cryptFilterDict = nullptr;
  if (dict.LookupDictionary("CF", cryptFilterDict))
    cryptFilters_.Initialize(cryptFilterDict, keyLength_, filter_);

  // An entry that is not there means Identity. One that names a filter /CF does not hold leaves no
  // filter: the handler's own RC4 and key length stand, so that the password is still checked and the
  // data decrypted rather than taken as plain.
  const auto defaultFilter = [&](std::string_view key) {
    std::string name;
    return dict.LookupName(key, name) ? cryptFilters_.FindByName(name) : cryptFilters_.FindByName("Identity");
  };
  defaultStreamFilter_ = defaultFilter("StmF");
  // GetStreamKey works with keyLength_, so the length of the stream filter has to be copied there.
  // The built-in Identity is passed over, as its length says nothing about the file key.
  if (defaultStreamFilter_ && !defaultStreamFilter_->IsStandardCryptFilter())
    keyLength_ = defaultStreamFilter_->KeyLength();
  defaultStringFilter_ = defaultFilter("StrF");
  defaultEffFilter_ = defaultFilter("EFF");
  // Keeps an explicit /EFF apart from the Identity filter that the lookup falls back to when the
  // entry is absent.
  effNamed_ = dict.ContainsKey("EFF");
}

std::string TPdfCustomSecurityHandler::EmbeddedFileFilterName() const {
  // Empty when /EFF is absent or names an unknown filter, so a caller does not mistake the
  // fallback for a choice made by the document.
  return UsesCryptFilters() && effNamed_ && defaultEffFilter_ ? defaultEffFilter_->Filtername()
                                                              : std::string();
}

bool TPdfCustomSecurityHandler::CanDecryptStream(const std::string& cryptFilterName) const {
  if (fileKeyKnown_) return true;
  if (!UsesCryptFilters()) return false;
  // The same choice of filter as in GetStreamKey; the two must stay in step. Without the file key
  // only an Identity stream can be read.
  const TCryptFilter* filter = cryptFilterName.empty() ? nullptr : cryptFilters_.FindByName(cryptFilterName);
  if (!filter) filter = defaultStreamFilter_;
  return filter && filter->CryptAlgorithm() == cmIdentity;
}

// Writes the entries that DoLoadFromDictionary reads. /Length is in bits, 16 bytes becoming 128,
// and a handler without crypt filters stops before /CF and the default filter names.
void TPdfCustomSecurityHandler::DoSaveToDictionary(TPdfDictionary& dictionary) {
  dictionary.AddName("Filter", filter_);
  if (!subFilter_.empty()) dictionary.AddName("SubFilter", subFilter_);
  dictionary.AddInteger("V", version_);
  // Only /V 1 fixes the key at 40 bits. From /V 2 on a 40-bit key is written out as well: readers take
  // a missing /Length there as 128 bits and then fail every password.
  if (keyLength_ != 5 || version_ >= 2) dictionary.AddInteger("Length", keyLength_ * 8);
  if (!UsesCryptFilters()) return;
  cryptFilters_.SaveToDict(*dictionary.AddDictionary("CF"));
  if (defaultStreamFilter_) dictionary.AddName("StmF", defaultStreamFilter_->Filtername());
  if (defaultStringFilter_) dictionary.AddName("StrF", defaultStringFilter_->Filtername());
  if (defaultEffFilter_) dictionary.AddName("EFF", defaultEffFilter_->Filtername());
}
