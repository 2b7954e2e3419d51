// What travels with every write of PDF syntax: the security handler that encrypts strings and streams,
// the numbers of the indirect object being written, the output version and the save's switches, and
// the signature placeholders written so far.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

// The encryption that the writer and the stream objects need of a security handler. The keys depend on
// the number and generation of the indirect object that holds the data. The security handlers derive
// from this interface; the writer never owns one.
class IPdfSecurityHandler {
 public:
  virtual ~IPdfSecurityHandler() = default;
  virtual std::string EncryptString(std::string_view bytes, int32_t objectId, int32_t generationId) = 0;
  virtual std::string DecryptString(std::string_view bytes, int32_t objectId, int32_t generationId) = 0;
  // Encrypts or decrypts the whole buffer in place; the crypt filter name selects the handler's filter
  // ("" for the default stream filter).
  virtual void EncryptStream(TMemoryStream& data, int32_t objectId, int32_t generationId,
                             const std::string& cryptFilterName) = 0;
  virtual void DecryptStream(TMemoryStream& data, int32_t objectId, int32_t generationId,
                             const std::string& cryptFilterName) = 0;
  // Whether metadata streams are encrypted; a handler that leaves them in clear text answers False and
  // the stream is written through the "Identity" crypt filter.
  virtual bool EncryptMetadata() const { return true; }
  // The crypt filter of embedded-file streams that name none of their own; "" when they are read as
  // every other stream.
  virtual std::string EmbeddedFileFilterName() const { return {}; }
  // Whether data under that crypt filter ("" for the default stream filter) can be decrypted: the
  // filter is Identity, or the key it needs is known. Files whose attachments have a password of their
  // own open without it, and the attachments' key stays unknown until it is given.
  virtual bool CanDecryptStream(const std::string& cryptFilterName) const { return true; }
};

// One signature placeholder written during a save: where the digest and the byte-range array were
// reserved in the output.
class TPdfSignatureData {
 public:
  TDigestType DigestType = dtByteRange;
  TPdfHashAlgorithm HashAlgorithm = htSHA1;
  int64_t DigestPosition = 0;
  uint32_t DigestLength = 0;
  int64_t Byterangeposition = 0;
  uint32_t Byterangelength = 0;
  TObject* SignatureItem = nullptr;  // the signature it belongs to; not owned
  int64_t LastPosition = 0;

  void Assign(const TPdfSignatureData& source) { *this = source; }
};

// What a streamed save wrote to the output before the rest of the document: the header line and whole
// objects of generation 0, whose table entries keep their offsets but no longer the objects.
struct TWrittenAhead {
  int64_t HeaderLength = 0;
  std::vector<int32_t> Objects;
  std::vector<int32_t> Pages;  // the page objects among them
};

class TPdfSaveContext {
 public:
  IPdfSecurityHandler* SecurityHandler = nullptr;  // not owned; nullptr writes unencrypted
  int32_t ObjectID = 0;
  int32_t GenerationID = 0;
  std::string StreamFilterName;
  int32_t CurrentXrefEntry = 0;
  int32_t NumXrefEntries = 0;
  bool CompressXRef = false;
  bool CompressToObjectStream = false;
  bool CompressUncompressedStreams = false;
  int32_t MinorPdfVersion = 2;
  // Set for the save that completes a streamed save: it writes the rest of the document after what the
  // output holds already and lists both in its cross-reference section.
  const TWrittenAhead* WrittenAhead = nullptr;

  TPdfSaveContext() = default;
  TPdfSaveContext(const TPdfSaveContext&) = delete;
  TPdfSaveContext& operator=(const TPdfSaveContext&) = delete;

  // Takes the handler, the object numbers, the filter name and the switches and copies of the
  // placeholders; the progress counters and the minor version stay this context's own.
  void Assign(const TPdfSaveContext& source) {
    if (&source == this) return;
    SecurityHandler = source.SecurityHandler;
    ObjectID = source.ObjectID;
    GenerationID = source.GenerationID;
    StreamFilterName = source.StreamFilterName;
    CompressXRef = source.CompressXRef;
    CompressToObjectStream = source.CompressToObjectStream;
    CompressUncompressedStreams = source.CompressUncompressedStreams;
    Clear();
    for (const auto& item : source.list_) {
      auto copy = std::make_unique<TPdfSignatureData>();
      copy->Assign(*item);
      list_.push_back(std::move(copy));
    }
  }

  void Add(std::unique_ptr<TPdfSignatureData> signatureData) {
    KV_ASSERT(signatureData != nullptr);
    list_.push_back(std::move(signatureData));
  }
  int32_t Count() const { return int32_t(list_.size()); }
  TPdfSignatureData& Items(int32_t index) const {
    if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
    return *list_[size_t(index)];
  }
  void Clear() { list_.clear(); }

 private:
  std::vector<std::unique_ptr<TPdfSignatureData>> list_;
};
