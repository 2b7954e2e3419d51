// The stream object: a stream dictionary with two byte buffers, the raw data as they stand in the
// file (encoded by the filter chain and, while a security handler is attached, encrypted) and the
// decoded data.
//
// This class holds what the object model and the writer need: the dictionary (whose parent is the
// stream, so a change to it marks the stream modified), both buffers, the decoded state, the attached
// security handler, the per-stream lock and the last decoding error, and the save. The filter chain
// (building it from /Filter and /DecodeParms, decoding and encoding through the codecs, predictors and
// the per-stream crypt filter) extends EncodeStream, EncryptStream and DoSaveToStream in these files.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfStream : public TPdfBaseObject {
 public:
  TPdfStream();
  ~TPdfStream() override;
  std::unique_ptr<TPdfStream> Clone() const { return CloneAs(*this); }

  TPdfDictionary* Dictionary() const { return dictionary_.get(); }
  // Replaces the dictionary; the stream becomes its parent.
  void SetDictionary(std::unique_ptr<TPdfDictionary> dictionary);

  // The raw buffer; fetched under the stream's lock.
  TMemoryStream& PdfStream();
  int64_t Length() const { return int64_t(rawData_.Bytes().size()); }
  // The decoded buffer as it stands; IsDecoded tells whether it is the current content.
  TMemoryStream& DecodedData() { return decodedData_; }
  bool IsDecoded() const { return decoded_; }
  // Marks the decoded buffer as the current content, for callers that filled it themselves.
  void SetDecoded() { decoded_ = true; }

  IPdfSecurityHandler* SecurityHandler() const { return securityHandler_; }
  void SetSecurityHandler(IPdfSecurityHandler* handler) { securityHandler_ = handler; }
  const std::string& LastError() const { return lastError_; }

  // Decrypts the raw data with the attached handler and detaches it.
  void DecryptStream();
  // Brings decoded content back into the raw buffer.
  virtual void EncodeStream();
  // Makes the raw data what a save writes: decrypted, encoded, then encrypted for the handler given
  // (which stays attached; nullptr writes them plain).
  virtual void EncryptStream(IPdfSecurityHandler* handler, int32_t objectId, int32_t generationId,
                             const std::string& cryptFilterName);

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  bool DoIsEqual(const TPdfBaseObject& other) const override;
  std::string GetAsString() const override;
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;
  void DoDecrypt() override { DecryptStream(); }
  void DoReleaseChildren(std::vector<std::unique_ptr<TPdfBaseObject>>& into) override;

  // The content bytes as they stand: decoded when decoded, else raw.
  const std::vector<uint8_t>& CurrentContent() const {
    return decoded_ ? decodedData_.Bytes() : rawData_.Bytes();
  }

  mutable std::recursive_mutex lock_;
  TMemoryStream rawData_;
  TMemoryStream decodedData_;
  bool decoded_ = false;
  IPdfSecurityHandler* securityHandler_ = nullptr;
  std::unique_ptr<TPdfDictionary> dictionary_;
  std::string lastError_;
};
