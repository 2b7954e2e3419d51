// The stream object: a stream dictionary with two byte buffers, the raw data as they stand in the
// file (encoded by the filter chain and, while a security handler is attached, encrypted) and the
// decoded data.
//
// Decoding is lazy: a stream read from a file keeps its raw bytes until somebody asks for the decoded
// data, and a stream that nobody decoded and whose chain nobody changed is written back byte for byte
// (decrypted and encrypted again when the document is encrypted). Once decoded, the decoded buffer is
// the content and a save encodes it again with the chain.
//
// Decoding never destroys data. When a filter fails, the stream stays in its raw state with its raw
// bytes: a single failing filter raises to the caller, a failure inside a chain of several filters is
// kept in LastError and the decoded buffer holds what the filters before the failing one produced,
// for readers only; a save writes the raw bytes unchanged.
//
// The chain that describes the raw bytes is remembered apart from the chain callers may change, so
// changing the filters of a stream that was never decoded re-encodes its real content.
//
// The raw bytes of a stream read from a file may stay in the file (StreamBodySource.h) until somebody
// asks for them; a save that writes them unchanged copies them from the file to its output in blocks.
//
// Subclasses (content streams, image XObjects, metadata) extend the protected virtual Do... operations;
// the public operations are non-virtual.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Libraries/PDF/Objects/StreamBodySource.h"

#include "Common/Stream.h"
#include "Libraries/PDF/Filters/DecodePieces.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStreamFilter.h"

class TPdfStream : public TPdfBaseObject {
 public:
  TPdfStream();
  ~TPdfStream() override;
  std::unique_ptr<TPdfStream> Clone() const { return CloneAs(*this); }

  TPdfDictionary* Dictionary() const { return dictionary_.get(); }
  // Replaces the dictionary; the stream becomes its parent and the chain is read from it again.
  void SetDictionary(std::unique_ptr<TPdfDictionary> dictionary);

  // The raw buffer (read from the file first when the bytes are still there); fetched under the
  // stream's lock.
  TMemoryStream& PdfStream();
  int64_t Length() const { return bodySource_ ? bodyLength_ : int64_t(rawData_.Bytes().size()); }

  // The raw bytes are the length bytes at offset of the source's file, read when needed.
  void SetRawBodyInFile(std::shared_ptr<TStreamBodySource> source, int64_t offset, int64_t length);
  // The raw bytes are still only in their file.
  bool RawBodyInFile() const { return bodySource_ != nullptr; }
  // The shortest run of zero bytes taken for a block the storage lost: a disk sector. Encrypted data
  // hold no such run by chance, encoded data seldom (Flate data of a long run of one byte may).
  static constexpr size_t kLostBlockZeros = 512;
  // Whether the raw bytes as their file holds them (encrypted, where they are) hold a run of
  // kLostBlockZeros zero bytes. Seen as they are decrypted, else read once on the first call (from the
  // file, where they are still there); copies keep the answer.
  bool HoldsLostBlock();
  // For data that turned bad (DataBroken) whose raw bytes hold such a block: the raw bytes become the
  // plain ones (decrypted) before it, or before the cipher block ahead of it in encrypted data, so that
  // decoding them gives what the file still holds and nothing an inflater makes of the garbled rest.
  void KeepBeforeLostBlock();
  // The decoded buffer as it stands; IsDecoded tells whether it is the current content.
  TMemoryStream& DecodedData() { return decodedData_; }
  bool IsDecoded() const { return decoded_; }
  // Marks the decoded buffer as the current content, for callers that filled it themselves.
  void SetDecoded() { decoded_ = true; }

  // The decoded buffer, decoded on first use. A single failing filter raises (the stream stays raw).
  TMemoryStream& DecodedStream();
  // Decrypts and decodes unless already decoded or empty. useDecodeParms undoes the predictors of
  // /DecodeParms and removes them from the dictionary (for cross-reference streams); otherwise
  // predicted data stay predicted. progress goes to Flate and to the copying of unfiltered data.
  void DecodeStream(bool useDecodeParms, const TNotifyEvent& progress = {});
  // Hands the decoded content to sink a piece at a time without keeping it; the stream stays as it is
  // (decrypted). A sink that returns false stops the decoding. Every stage of the chain (with its
  // predictor under useDecodeParms) runs in pieces, so a reader that needs a little of a large
  // content, or a little at a time, never holds it whole, and stopping stops every stage. Failures as
  // in DecodeStream: a single failing filter raises, a failure inside a chain becomes LastError and
  // nothing more is handed on.
  void DecodeInPieces(const TPieceSink& sink, bool useDecodeParms = false);
  // The first count bytes of the decoded data (fewer when there are fewer), the stream left as it
  // is: a reader that needs a few bytes of a stream that inflates to hundreds of MB decodes only
  // those. A single failing filter raises, as in DecodedStream.
  std::vector<uint8_t> DecodedPrefix(size_t count) const;
  // DecodeStream(false) and the decoded bytes.
  std::string DecodedStreamAsString();
  std::vector<uint8_t> DecodedStreamAsByteArray();

  // Encodes the decoded buffer into the raw buffer with the chain (a raw stream whose chain is
  // unchanged stays as it is). The stream is raw afterwards.
  void EncodeStream(const TNotifyEvent& progress = {});
  // Encodes source (read from its start) into the raw buffer; it becomes the stream's content.
  void EncodeStream(TStream& source, const TNotifyEvent& progress = {});

  // The filter chain, read from /Filter and /DecodeParms on first use.
  void InitFilterList();
  TPdfStreamFilterList& FilterList();
  // "Crypt" when the stream has a crypt filter of its own, else empty.
  std::string CryptFiltername();
  // Gives the stream a crypt filter named name ("Identity" gives one without /Name); empty does nothing.
  void SetCryptFilter(const std::string& name);

  // A /Type /Metadata stream, whatever made it (the parser, a copy, the program): one the document's
  // handler leaves in clear text is written through the Identity crypt filter.
  bool IsMetadata() const;
  // A /Type /EmbeddedFile stream: without a crypt filter of its own it is read with the handler's
  // filter for embedded files.
  bool IsEmbeddedFile() const;
  // Whether the raw bytes can be decrypted: they are plain, or the handler knows the key of their
  // crypt filter.
  bool CanDecrypt();

  IPdfSecurityHandler* SecurityHandler() const { return securityHandler_; }
  void SetSecurityHandler(IPdfSecurityHandler* handler) { securityHandler_ = handler; }
  const std::string& LastError() const { return lastError_; }
  // The last decode kept what a Flate stage gave before its data broke off or turned bad.
  bool FlateCutShort() const { return flateCutShort_; }
  // The last DecodeInPieces met Flate data that turned bad before their end (data no inflater reads,
  // not only a missing end or checksum): what followed is lost.
  bool FlateDataBroken() const { return flateBroken_; }

  // The file ended before the stream's "endstream": the raw bytes are what stood before the end of the
  // file, and what followed is lost. Copies keep the mark.
  bool BodyCut() const { return bodyCut_; }
  void SetBodyCut(bool value) { bodyCut_ = value; }
  // The data turned bad before their end (a filter's data that no decoder reads on): what followed is
  // lost. Set by whoever decoded the data to their end and saw it; copies keep the mark.
  bool DataBroken() const { return dataBroken_; }
  void SetDataBroken(bool value) { dataBroken_ = value; }
  // The stream lost the end of its data, to the end of its file or to data that turned bad.
  bool LostEnd() const { return bodyCut_ || dataBroken_; }
  // For a stream that lost the end of its data (LostEnd): the content becomes what its filters still
  // decode, so that a save
  // writes data that end where their filters say (a reader meets no Flate, LZW or ASCII data broken
  // off). A chain with a filter the library does not decode (a picture's) keeps its raw bytes, which
  // such decoders read as far as they go; data no filter of the chain can read are dropped (the stream
  // becomes empty).
  void KeepReadablePart();

  // Decrypts the raw data with the attached handler and detaches it (and the crypt filter).
  void DecryptStream();
  // Makes the raw data what a save writes: decrypted, encoded, then encrypted for the handler given
  // (which stays attached; nullptr writes them plain) with the crypt filter name.
  void EncryptStream(IPdfSecurityHandler* handler, int32_t objectId, int32_t generationId,
                     const std::string& cryptFilterName) {
    DoEncryptStream(handler, objectId, generationId, cryptFilterName);
  }

  // PNG-filters the decoded data in rows of rowSize bytes for the Flate entry (predictor 11 to 15);
  // the Flate parameters become /Predictor and /Columns.
  void AddPredictor(int32_t rowSize, int32_t predictor);
  // Undoes the predictor that predictorDict describes (/Predictor, /Colors, /BitsPerComponent,
  // /Columns), reading input from its start into output.
  static void PredictorDecode(TStream& input, TStream& output, const TPdfDictionary& predictorDict);

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  bool DoIsEqual(const TPdfBaseObject& other) const override;
  std::string GetAsString() const override;
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;
  void DoDecrypt() override { DecryptStream(); }
  void DoReleaseChildren(TPdfFreeList& into) noexcept override;
  virtual void DoEncryptStream(IPdfSecurityHandler* handler, int32_t objectId, int32_t generationId,
                               const std::string& cryptFilterName);

  bool AllowDecoding() const { return allowDecoding_; }
  void SetAllowDecoding(bool value) { allowDecoding_ = value; }

 private:
  struct TDecodeResult;

  // Decrypts the raw bytes as those of object objectId, generationId.
  void DecryptWithKeyOf(int32_t objectId, int32_t generationId);
  // The raw bytes are plain from now on: the stream's crypt filter goes, also from /Filter and
  // /DecodeParms, which then name the chain the bytes carry. A reader refuses a stream that names a
  // crypt filter in a file without encryption, and a chain built again from the dictionary would
  // bring it back.
  void DropCryptFilter();

  // The name the handler gets for the crypt filter (the stream's own when null): its /Name or
  // "Identity"; without one the handler's filter for embedded files of an embedded file, else "".
  std::string CryptFilterNameForHandler(const TPdfStreamFilter* cryptFilter) const;
  std::string CryptFilterNameForHandler() const { return CryptFilterNameForHandler(cryptFilter_.get()); }
  // Runs the chain over raw bytes without touching the stream's state.
  TDecodeResult DecodeBytes(const TPdfStreamFilterList& chain, std::span<const uint8_t> raw,
                            bool useDecodeParms, const TNotifyEvent& progress) const;
  // Runs the chain over raw bytes and hands the result to sink a piece at a time (every stage in
  // pieces, see DecodeInPieces), without touching the stream's state. Returns the message of a
  // stage that failed inside a chain (nothing more is handed on then); a single failing filter raises.
  // cutShort tells whether Flate data ended before their end marker, broken whether they turned bad
  // before it.
  std::string PiecesOf(const TPdfStreamFilterList& chain, std::span<const uint8_t> raw, bool useDecodeParms,
                       const TPieceSink& sink, bool& cutShort, bool& broken) const;
  // Encodes source with the chain, or copies it when no entry changes the data, into the raw buffer.
  void EncodeInto(std::span<const uint8_t> source, bool sourceIsDecodedBuffer, const TNotifyEvent& progress);
  void RemovePredictorKeys(const std::vector<int32_t>& entries);
  // The content for comparing: the decoded data, decoded into holder when the stream is raw.
  std::span<const uint8_t> ComparableContent(std::vector<uint8_t>& holder) const;
  // The raw bytes, decrypted on a copy into holder when the stream has a handler, and in chain the
  // filters that decode them (built into built when the stream has not built its own). Raises when
  // they cannot be decrypted.
  std::span<const uint8_t> DecryptedOnCopy(std::vector<uint8_t>& holder, TPdfStreamFilterList& built,
                                           const TPdfStreamFilterList*& chain) const;
  // The dictionary as written: /Length, and /Filter and /DecodeParms from the chain.
  void WriteStreamEntries(TPdfDictionary& dictionary) const;

  // Reads raw bytes left in their file into the raw buffer.
  void LoadRawBody();
  // The raw bytes, read from their file into holder when they are still there.
  std::span<const uint8_t> RawBytes(std::vector<uint8_t>& holder) const;

  mutable std::recursive_mutex lock_;
  bool allowDecoding_ = true;
  std::shared_ptr<TStreamBodySource> bodySource_;  // set while the raw bytes are only in the file
  int64_t bodyOffset_ = 0;
  int64_t bodyLength_ = 0;
  std::unique_ptr<TPdfStreamFilter> cryptFilter_;
  TMemoryStream rawData_;
  IPdfSecurityHandler* securityHandler_ = nullptr;  // not owned
  TPdfStreamFilterList filterList_;
  // The chain the raw bytes are encoded with; differs from filterList_ only while a caller has changed
  // the chain of a stream that is not decoded.
  TPdfStreamFilterList rawFilterList_;
  bool filterListInitialized_ = false;
  std::unique_ptr<TPdfDictionary> dictionary_;
  TMemoryStream decodedData_;
  bool decoded_ = false;
  bool flateCutShort_ = false;
  bool flateBroken_ = false;
  bool bodyCut_ = false;
  bool dataBroken_ = false;
  std::optional<bool> lostBlock_;  // HoldsLostBlock's answer, once known
  int64_t lostBlockAt_ = -1;       // where the plain raw bytes stop being the file's; -1: no block
  std::string lastError_;
};
