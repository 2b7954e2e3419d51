// The security handler framework: the registries that map a /Filter name to a handler class and a
// handler name to its crypt filter class, the encryption settings object TSecurityParams, the crypt
// filters of an Encrypt dictionary, and the abstract handler TPdfCustomSecurityHandler.
//
// A handler is made in two ways. For reading, the trailer reader finds the class of the /Filter name,
// gives the handler the first /ID string (SetFileID) and the Encrypt dictionary (LoadFromDictionary);
// the object manager then authenticates and decrypts strings and streams through it. For writing, the
// object manager makes the handler of TSecurityParams::Filter, initialises it from the parameters and
// saves its Encrypt dictionary (SaveToDictionary) before encrypting every string and stream.
//
// The handlers implement IPdfSecurityHandler, the interface through which the object writer and the
// stream objects encrypt and decrypt.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfSaveContext.h"
#include "Libraries/PDF/Objects/PdfTypes.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfDictionary;
class TPdfCustomSecurityHandler;
class TCryptFilter;

// A /Filter without a registered handler (raised by the trailer reader).
class EUnsupportedSecurityHandlerException : public Exception {
 public:
  using Exception::Exception;
};

// Class references: a function that makes a new object of the class. Two references are the same
// class when they are the same function.
using TPdfSecurityHandlerClass = std::unique_ptr<TPdfCustomSecurityHandler> (*)();
using TCryptFilterClass = std::unique_ptr<TCryptFilter> (*)();

template <class Base, class T>
std::unique_ptr<Base> CreateInstanceOf() {
  return std::make_unique<T>();
}

// An ordered list of registrations (name, class); names are compared ignoring ASCII case.
template <class TClass>
class TClassRegistry {
 public:
  // Appends a registration; a duplicate name is not checked for.
  void Add(std::string name, TClass aClass) {
    std::lock_guard lock(mutex_);
    items_.push_back({std::move(name), aClass});
  }
  // The class of the first registration of that name, else nullptr.
  TClass Find(std::string_view name) const;
  // Removes the first registration of that class.
  void Remove(TClass aClass);
  int Count() const {
    std::lock_guard lock(mutex_);
    return int(items_.size());
  }

 private:
  struct TItem {
    std::string Name;
    TClass Class;
  };
  mutable std::mutex mutex_;
  std::vector<TItem> items_;
};

using TSecurityHandlerClassList = TClassRegistry<TPdfSecurityHandlerClass>;
using TCryptFilterClassList = TClassRegistry<TCryptFilterClass>;

// The process-wide registries, made on first use with the standard handler ("Standard") registered.
TSecurityHandlerClassList& SecurityHandlerClassList();
TCryptFilterClassList& CryptFilterClassList();

void RegisterSecurityHandlerClass(const std::string& name, TPdfSecurityHandlerClass aClass);
void UnregisterSecurityHandlerClass(TPdfSecurityHandlerClass aClass);
TPdfSecurityHandlerClass FindSecurityHandlerClass(std::string_view name);
void RegisterCryptFilterClass(const std::string& name, TCryptFilterClass aClass);
void UnregisterCryptFilterClass(TCryptFilterClass aClass);
TCryptFilterClass FindCryptFilterClass(std::string_view name);

// The /P bit value of a privilege (PDF numbers its bits from 1, so value 4 is bit 3); 0 for
// uaOwnerAccessOnly, which no bit grants.
uint32_t PrivilegeBit(TPdfUserAccessPrivilege privilege);

// The /P bits of fill forms, accessibility, assembly and high-quality print (256 to 2048) came with
// revision 3 of the standard handler (PDF 1.4). Revision 2 lets each of them follow an older bit
// (annotate, copy, modify, print), so granting one of them, or refusing one whose older bit is granted,
// can only be written as revision 3.
bool PermissionsNeedRevision3(uint32_t permissions);

// The encryption settings of a document: what a caller asks for before a save, and what a handler
// reports of an open document. Passwords are UTF-8 text.
class TSecurityParams : public TObject {
 public:
  TSecurityParams() = default;
  TSecurityParams(const TSecurityParams&) = delete;
  TSecurityParams& operator=(const TSecurityParams&) = delete;

  void BeginUpdate() { ++updateCounter_; }
  void EndUpdate() {
    if (updateCounter_ > 0) --updateCounter_;
  }
  // Back to "no encryption" (EncryptionMethod keeps its value), then Changed.
  void Clear();

  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& value);  // compared ignoring case
  bool EncryptMetadata() const { return encryptMetadata_; }
  void SetEncryptMetadata(bool value);
  TPdfCryptAlgorithm PdfCryptAlgorithm() const { return pdfCryptAlgorithm_; }
  void SetPdfCryptAlgorithm(TPdfCryptAlgorithm value);
  TEncryptionMethod EncryptionMethod() const { return encryptionMethod_; }
  void SetEncryptionMethod(TEncryptionMethod value);
  int32_t KeyLength() const { return keyLength_; }  // bytes
  void SetKeyLength(int32_t value);
  uint32_t Permissions() const { return permissions_; }  // the /P bits
  void SetPermissions(uint32_t value);
  const std::vector<uint8_t>& FileID() const { return fileId_; }
  void SetFileID(std::span<const uint8_t> value);
  int32_t Pkcs7ContentCryptAlgorithm() const { return pkcs7ContentCryptAlgorithm_; }
  void SetPkcs7ContentCryptAlgorithm(int32_t value);
  TRawByteStringList& Recipients() { return recipients_; }
  const std::string& UserPassword() const { return userPassword_; }
  void SetUserPassword(const std::string& value);
  const std::string& OwnerPassword() const { return ownerPassword_; }
  void SetOwnerPassword(const std::string& value);
  TPdfCustomSecurityHandler* SecurityHandler() const { return securityHandler_; }
  void SetSecurityHandler(TPdfCustomSecurityHandler* value) { securityHandler_ = value; }
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  // Permissions := the sum of the /P bits of the privileges (no other bits), then Changed.
  void SetUserPermissions(TPdfUserAccessPrivileges privileges);
  // The eight privileges whose bit is set; with Filter "None" everything is granted first.
  TPdfUserAccessPrivileges GetUserPermissions();

  TNotifyEvent OnChanged;

 private:
  void Changed();

  std::string filter_ = "None";
  bool encryptMetadata_ = false;
  TPdfCryptAlgorithm pdfCryptAlgorithm_ = cmIdentity;
  TEncryptionMethod encryptionMethod_ = emNoEncryption;
  int32_t keyLength_ = 0;
  uint32_t permissions_ = 0xFFFFFFFF;
  std::vector<uint8_t> fileId_;
  int32_t pkcs7ContentCryptAlgorithm_ = 0;
  TRawByteStringList recipients_;
  int32_t updateCounter_ = 0;
  bool modified_ = false;
  std::string userPassword_;
  std::string ownerPassword_;
  TPdfCustomSecurityHandler* securityHandler_ = nullptr;  // not owned
};

enum TCryptFilterType : uint8_t { cftStandard, cftPublicKey };
enum TPdfSecurityHandlerType : uint8_t { shtUnknown, shtStandard, shtPublic };

// One crypt filter of /CF, or the standard filter "Identity".
class TCryptFilter : public TObject {
 public:
  TCryptFilter() = default;

  // keyLength is the handler's key length in bytes, used when the filter has no /Length.
  void LoadFromDict(const std::string& filterName, const TPdfDictionary& cryptFilterDict, int32_t keyLength) {
    DoLoadFromDict(filterName, cryptFilterDict, keyLength);
  }
  void SaveToDict(TPdfDictionary& dictionary) const { DoSaveToDict(dictionary); }
  bool IsStandardCryptFilter() const { return filtername_ == "Identity"; }

  const std::string& Filtername() const { return filtername_; }
  void SetFiltername(const std::string& value) { filtername_ = value; }
  TPdfCryptAlgorithm CryptAlgorithm() const { return cryptAlgorithm_; }
  void SetCryptAlgorithm(TPdfCryptAlgorithm value) { cryptAlgorithm_ = value; }
  int32_t KeyLength() const { return keyLength_; }  // bytes
  void SetKeyLength(int32_t value) { keyLength_ = value; }
  const std::string& AuthEvent() const { return authEvent_; }
  void SetAuthEvent(const std::string& value) { authEvent_ = value; }
  TCryptFilterType CryptFilterType() const { return cryptFilterType_; }

 protected:
  virtual void DoLoadFromDict(const std::string& filterName, const TPdfDictionary& cryptFilterDict,
                              int32_t keyLength);
  virtual void DoSaveToDict(TPdfDictionary& dictionary) const;

 private:
  std::string filtername_;
  TPdfCryptAlgorithm cryptAlgorithm_ = cmIdentity;
  int32_t keyLength_ = 0;
  std::string authEvent_;
  TCryptFilterType cryptFilterType_ = cftStandard;
};

// The crypt filters of a handler, in /CF order after "Identity".
class TCryptFilters {
 public:
  TCryptFilters() { AddStandardCryptFilters(); }

  void Clear() { list_.clear(); }  // "Identity" included
  int Count() const { return int(list_.size()); }
  TCryptFilter& Items(int index) const { return *list_.at(size_t(index)); }
  TCryptFilter* Add(std::unique_ptr<TCryptFilter> cryptFilter);
  void AddStandardCryptFilters();
  // The first filter of that name, ignoring ASCII case; nullptr when none.
  TCryptFilter* FindByName(std::string_view filtername) const;
  // Rebuilds the collection from a /CF dictionary (nullptr leaves it empty, without "Identity").
  void Initialize(const TPdfDictionary* cryptFilterDict, int32_t keyLength, const std::string& handlerName);
  // Writes every filter but "Identity" under its name.
  void SaveToDict(TPdfDictionary& dictionary) const;

 private:
  std::vector<std::unique_ptr<TCryptFilter>> list_;
};

// The algorithm, the key and its length for one string or stream.
struct TObjectKey {
  std::vector<uint8_t> Key;
  int32_t KeyLength = 0;
  TPdfCryptAlgorithm Algorithm = cmIdentity;
};

class TPdfCustomSecurityHandler : public TObject, public IPdfSecurityHandler {
 public:
  TPdfCustomSecurityHandler();
  ~TPdfCustomSecurityHandler() override;
  TPdfCustomSecurityHandler(const TPdfCustomSecurityHandler&) = delete;
  TPdfCustomSecurityHandler& operator=(const TPdfCustomSecurityHandler&) = delete;

  // Settings for writing.
  void Initialize(TSecurityParams& securityParams) { DoInitialize(securityParams); }
  // Reads the Encrypt dictionary; nullptr does nothing.
  void LoadFromDictionary(const TPdfDictionary* encryptDictionary) {
    DoLoadFromDictionary(encryptDictionary);
  }
  void SaveToDictionary(TPdfDictionary& dictionary) { DoSaveToDictionary(dictionary); }
  void GetSecurityParams(TSecurityParams& securityParams) { DoGetSecurityParams(securityParams); }
  // The first /ID string of the document.
  void SetFileID(std::span<const uint8_t> fileId) { SetFileId(fileId); }

  // Asks passwordHandler (may be nullptr: no one to ask) when the empty passwords do not open the
  // document. LastError is cleared first.
  bool Authenticate(TPasswordHandler* passwordHandler, TAuthentificationMode authMode);
  bool AuthenticateWithPermissions(TPasswordHandler* passwordHandler, TAuthentificationMode authMode,
                                   TPdfUserAccessPrivileges requiredPermissions);
  // Authenticated and every required privilege granted (a required uaOwnerAccessOnly is never met).
  bool CheckPermissions(TPdfUserAccessPrivileges requiredPermissions);
  virtual TPdfUserAccessPrivileges GetPermissions() { return {}; }

  // IPdfSecurityHandler: forwards to the Do... operations.
  std::string EncryptString(std::string_view bytes, int32_t objectId, int32_t generationId) final;
  std::string DecryptString(std::string_view bytes, int32_t objectId, int32_t generationId) final;
  void EncryptStream(TMemoryStream& data, int32_t objectId, int32_t generationId,
                     const std::string& cryptFilterName) final;
  void DecryptStream(TMemoryStream& data, int32_t objectId, int32_t generationId,
                     const std::string& cryptFilterName) final;

  int32_t Revision() const { return revision_; }
  const std::string& Filter() const { return filter_; }
  const std::string& SubFilter() const { return subFilter_; }
  TPdfSecurityHandlerType Handlertype() const { return handlertype_; }
  int32_t Version() const { return version_; }
  int32_t KeyLength() const { return keyLength_; }
  uint32_t PermissionBits() const { return permissions_; }
  bool EncryptMetadata() const override { return encryptMetadata_; }
  bool Authenticated() const { return authenticated_; }
  const std::string& LastError() const { return lastError_; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> value) { progress_ = std::move(value); }
  // The file encryption key (5 zero bytes before any key is known).
  const TPdfEncryptionKey& EncryptionKey() const { return keyGenerationValue_; }
  const TCryptFilters& CryptFilters() const { return cryptFilters_; }
  TCryptFilter* DefaultStreamFilter() const { return defaultStreamFilter_; }
  TCryptFilter* DefaultStringFilter() const { return defaultStringFilter_; }
  TCryptFilter* DefaultEffFilter() const { return defaultEffFilter_; }

  // The algorithm and key length of streams without a crypt filter of their own.
  TPdfCryptAlgorithm GetStreamAlgorithm() const;
  int32_t GetStreamKeyLength() const;
  // IPdfSecurityHandler: the filter /EFF names (only when it names one), and whether a filter's key is
  // known.
  std::string EmbeddedFileFilterName() const override;
  bool CanDecryptStream(const std::string& cryptFilterName) const override;

 protected:
  virtual void DoInitialize(TSecurityParams& securityParams);
  virtual void DoLoadFromDictionary(const TPdfDictionary* encryptDictionary);
  // keyLength: in, the key length in bytes to derive for; out, the length of the key made.
  virtual std::vector<uint8_t> ComputeObjectKey(int32_t objectId, int32_t generationId, int32_t& keyLength,
                                                TPdfCryptAlgorithm algorithm) {
    return {};
  }
  virtual void SetFileId(std::span<const uint8_t> fileId) {}
  virtual void DoSaveToDictionary(TPdfDictionary& dictionary);
  virtual bool DoAuthenticate(TPasswordHandler* passwordHandler, TAuthentificationMode authMode) {
    return false;
  }
  virtual bool DoAuthenticateWithPermissions(TPasswordHandler* passwordHandler,
                                             TAuthentificationMode authMode,
                                             TPdfUserAccessPrivileges requiredPermissions) {
    return false;
  }
  virtual void DoGetSecurityParams(TSecurityParams& securityParams) {}
  virtual void DoDecryptStream(TMemoryStream& data, int32_t objectId, const std::string& cryptFilterName,
                               int32_t generationId) = 0;
  virtual std::string DoDecryptString(std::string_view bytes, int32_t objectId, int32_t generationId) = 0;
  virtual void DoEncryptStream(TMemoryStream& data, int32_t objectId, const std::string& cryptFilterName,
                               int32_t generationId) = 0;
  virtual std::string DoEncryptString(std::string_view bytes, int32_t objectId, int32_t generationId) = 0;

  // The privileges of the /P bits in force; below revision 3 only the four oldest can appear.
  TPdfUserAccessPrivileges PermissionsToPrivileges(int32_t revision) const;
  // False when a required privilege (uaOwnerAccessOnly included) is not granted.
  bool HasPermissions(TPdfUserAccessPrivileges required);
  TObjectKey GetStringKey(int32_t objectId, int32_t generationId);
  TObjectKey GetStreamKey(int32_t objectId, int32_t generationId, const std::string& cryptFilterName);

  int32_t revision_ = 2;
  std::string filter_;
  TPdfSecurityHandlerType handlertype_ = shtUnknown;
  std::string subFilter_;
  int32_t version_ = 1;
  int32_t keyLength_ = 5;
  // keyLength_ is not what /Length said (it said nothing usable) but what /V stands for.
  bool keyLengthImplied_ = false;
  uint32_t permissions_ = 0xFFFFF0C0;
  bool encryptMetadata_ = false;
  TCryptFilters cryptFilters_;
  TPdfEncryptionKey keyGenerationValue_ = TPdfEncryptionKey(5, 0);
  TCryptFilter* defaultStreamFilter_ = nullptr;  // entries of cryptFilters_
  TCryptFilter* defaultStringFilter_ = nullptr;
  TCryptFilter* defaultEffFilter_ = nullptr;
  // The Encrypt dictionary names a filter for embedded files (/EFF); without one they are read with the
  // default stream filter.
  bool effNamed_ = false;
  // The file key is known: a password check succeeded, or the handler was made for writing.
  bool fileKeyKnown_ = false;
  bool authenticated_ = false;
  std::string lastError_;
  std::shared_ptr<IPdfProgress> progress_;

 private:
  bool UsesCryptFilters() const { return version_ == 4 || version_ == 5; }
};
