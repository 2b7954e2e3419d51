// The trailer dictionary of a document revision, with its file identifier and the creation of the
// security handler from /Encrypt, and the encryption dictionary class.
//
// Both are always written unencrypted: their strings (the file identifier, the handler's keys and
// hashes) are what a reader needs before it can decrypt anything.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"

class IPdfProgress;
class TPdfCustomSecurityHandler;

class TPdfDictTrailer : public TPdfDictionary {
 public:
  // objectManager: the resolver of the document, that is its object manager (not owned; may be nullptr);
  // copies are bound to the same one.
  explicit TPdfDictTrailer(IPdfObjectResolver* objectManager = nullptr);
  std::unique_ptr<TPdfDictTrailer> Clone() const { return CloneAs(*this); }

  // The indexed properties.
  int32_t Size() const { return GetIntegerByIndex(kSize); }
  void SetSize(int32_t value) { SetIntegerByIndex(kSize, value); }
  int32_t Prev() const { return GetIntegerByIndex(kPrev); }
  void SetPrev(int32_t value) { SetIntegerByIndex(kPrev, value); }
  TPdfReference* Root() const { return GetReferenceByIndex(kRoot); }
  void SetRoot(const TPdfReference& value) { SetReferenceByIndex(kRoot, value); }
  TPdfReference* Info() const { return GetReferenceByIndex(kInfo); }
  void SetInfo(const TPdfReference& value) { SetReferenceByIndex(kInfo, value); }
  // A reference to the dictionary is followed.
  TPdfDictionary* Encrypt() const { return GetDictionaryByIndex(kEncrypt); }
  void SetEncrypt(const TPdfDictionary& value) { SetDictionaryByIndex(kEncrypt, value); }
  int32_t XRefStm() const { return GetIntegerByIndex(kXRefStm); }

  // The bytes of the first /ID string, which are also kept as the internal identifier; the internal
  // identifier when /ID gives none.
  std::vector<uint8_t> GetID() const;
  // /ID := [<id> <id>]; the internal identifier := id.
  void AddID(std::span<const uint8_t> id);
  const std::vector<uint8_t>& InternalID() const { return internalId_; }

  // Makes the security handler registered for the /Filter of encryptionDict, gives it the file
  // identifier, the dictionary and the progress hub, and hands it out (the trailer keeps a share of
  // it; the handler lives as long as its last owner). False, with securityHandler unchanged, when
  // /Filter is not a name; EUnsupportedSecurityHandlerException when no handler is registered for it.
  bool InitSecurityHandler(const TPdfDictionary* encryptionDict,
                           std::shared_ptr<TPdfCustomSecurityHandler>& securityHandler,
                           std::shared_ptr<IPdfProgress> progress);
  const std::shared_ptr<TPdfCustomSecurityHandler>& SecurityHandler() const { return securityHandler_; }

  IPdfObjectResolver* ObjectManager() const { return objectManager_; }

 protected:
  enum : int32_t { kSize = 1, kPrev, kRoot, kInfo, kID, kEncrypt, kXRefStm };

  void DoInitialize(TPdfDictType& dictType) override;
  std::string GetPropertyKey(int32_t index) const override;
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  // "<<\n", one "/Key value\n" line per entry (a /Prev of 0 left out, /ID strings in hexadecimal),
  // ">>\n".
  std::string GetAsString() const override;
  // Writes a copy through the context without its security handler; /ID becomes [<id> <id>] when the
  // trailer has an identifier.
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;

 private:
  IPdfObjectResolver* objectManager_;
  mutable std::vector<uint8_t> internalId_;
  std::shared_ptr<TPdfCustomSecurityHandler> securityHandler_;
};

// The /Encrypt dictionary: a plain dictionary whose strings are never encrypted when it is written.
class TPdfEncryptionDictionary : public TPdfDictionary {
 public:
  TPdfEncryptionDictionary() = default;
  std::unique_ptr<TPdfEncryptionDictionary> Clone() const { return CloneAs(*this); }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;
};
