// Object streams (/Type /ObjStm): several non-stream objects of generation 0 in one stream, after a
// header of (object number, offset) pairs.
//
// Reading trusts nothing the stream says. /N is checked against the bytes the header can hold before
// anything is allocated; the pairs are read up to /First and only pairs that can be right are kept:
// offsets inside the data, object numbers above 0, and never the stream's own number (a stream cannot
// hold itself). Pairs out of offset order are kept (each object is read at its own offset, up to the
// next higher one) and reported as damage. A damaged header therefore yields the objects that can
// still be read. An object is looked up by its number in an index, not by a search of the header.
// Loading through object streams is guarded against loops (TObjectStreamLoadGuard, ExtendsChain).
//
// The data are decoded a piece at a time and never held whole beyond what their compression makes
// likely (kKeepWholeMinimum, or 16 times the encoded length): past that, a second pass keeps only the
// bytes of the objects themselves, from each object's offset to its end, with runs of white space
// outside strings shortened and comments dropped; the blanks or garbage around them are not kept. A
// few kilobytes that expand to hundreds of megabytes then cost what their objects hold, and what the
// tokenizer reads of an object is the same either way.
//
// Writing gathers the objects in a buffer while the save writes them (WriteObject) and builds the
// header, /N and /First when the stream itself is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"

class TPdfObjectManager;
class TXRef;
class TPdfSaveContext;

// /N above this is refused outright.
inline constexpr int64_t kMaxObjectStreamObjects = 1000000;
// Decoded data up to this size are kept as they are whatever their compression.
inline constexpr size_t kKeepWholeMinimum = 4096;
// The items (array elements and dictionary values) one object read from an object stream may hold: at
// least kObjectStreamMinItems, and kObjectStreamItemsPerByte for every byte the stream stores. An
// object that holds more (millions of numbers from a few kilobytes) is not read: as objects, each
// byte of its text would cost a hundred.
inline constexpr int64_t kObjectStreamMinItems = int64_t(1) << 19;
inline constexpr int64_t kObjectStreamItemsPerByte = 16;
// Object streams nested in a load (a stream whose entry lies in another stream) or chained by /Extends
// are followed at most this deep.
inline constexpr int kMaxObjectStreamNesting = 32;

// Raised for an /N above kMaxObjectStreamObjects.
class EPdfObjectStreamError : public Exception {
 public:
  using Exception::Exception;
};

// One header pair. Read: Offset counts from the start of the decoded data (/First added). Written:
// from the start of the objects, as the header states it.
struct TObjectIDOffsetPair {
  int32_t ObjectID = 0;
  int64_t Offset = 0;
};

// Reads the header of decoded object stream data: up to count pairs of unsigned integers that start
// before offset first (white space and comments between them), each offset + first. Stops at the first token
// that is not an unsigned integer. Keeps only pairs whose number is above 0 and not ownObjectID and
// whose offset lies inside the data, in header order whatever the order of their offsets. damaged
// (when given) tells whether a pair was dropped or the offsets do not ascend. count above
// kMaxObjectStreamObjects raises EPdfObjectStreamError.
std::vector<TObjectIDOffsetPair> ReadObjectStreamHeader(std::span<const uint8_t> data, int64_t count,
                                                        int64_t first, int32_t ownObjectID,
                                                        bool* damaged = nullptr);

// Marks an object stream as being loaded on this thread for the guard's lifetime. Loading an object
// from a stream whose own entry lies in an object stream, directly or through others, comes back to a
// stream already being loaded: that is damage, and Entered() is false for it (and for nesting deeper
// than kMaxObjectStreamNesting), so the loader stops instead of recursing without end.
class TObjectStreamLoadGuard {
 public:
  explicit TObjectStreamLoadGuard(int32_t objectStreamNumber);
  ~TObjectStreamLoadGuard();
  TObjectStreamLoadGuard(const TObjectStreamLoadGuard&) = delete;
  TObjectStreamLoadGuard& operator=(const TObjectStreamLoadGuard&) = delete;
  bool Entered() const { return entered_; }

 private:
  int32_t number_;
  bool entered_;
};

// An object stream. Read side: made by the parser with its dictionary and raw data; InitObjects reads
// the header once, then ReadObject takes single objects out by number. Write side: made by the object
// manager (decoded, with a Flate filter); WriteObject takes each object while the save writes it, and
// the save of the stream itself builds header, /N and /First.
class TPdfObjectStream : public TPdfStream {
 public:
  explicit TPdfObjectStream(TPdfObjectManager* objectManager = nullptr,
                            TFontManagerPtr fontManager = nullptr);
  ~TPdfObjectStream() override;
  std::unique_ptr<TPdfObjectStream> Clone() const { return CloneAs(*this); }

  // Empties the header (read or written) and sets /N to 0.
  void Clear();

  // Reads the header from the decoded data, once, and keeps what the objects need of the data (the
  // stream itself stays encoded). /N above kMaxObjectStreamObjects raises EPdfObjectStreamError ("Too
  // many objects in an object stream"); data that cannot be decoded leave the header empty and
  // LastError set.
  void InitObjects();
  bool HeaderRead() const { return headerRead_; }
  // The bytes kept of the decoded data for reading the objects.
  size_t KeptSize() const { return kept_.size(); }
  std::span<const uint8_t> KeptData() const { return kept_; }
  // The pairs read by InitObjects (or written since the last save).
  const std::vector<TObjectIDOffsetPair>& ObjectOffsets() const { return objectOffsets_; }
  // The first object of that number, parsed from its own bytes (up to the object at the next higher
  // offset), so that one damaged object cannot swallow the next; when nothing can be read there, from
  // its offset to the end of the data. nullptr when the header does not name it. Reads the header
  // first when that has not happened. The caller owns the result. Generation must be 0 (assertion).
  std::unique_ptr<TPdfBaseObject> ReadObject(int32_t objectId, int32_t generationId);
  // The object of the pair at index (header order), read as ReadObject reads it; nullptr past the pairs.
  std::unique_ptr<TPdfBaseObject> ReadObjectAt(size_t index);

  // Appends the object of a compressed entry to the objects of this stream; the entry's ObjectIndex
  // becomes its place in the header. The object is written unencrypted: the stream as a whole is
  // encrypted when it is written.
  void WriteObject(TXRef& xref, const TPdfSaveContext& context);

  // The object stream that /Extends names; nullptr when none, when it is no object stream, or when it
  // is this stream.
  TPdfObjectStream* Extends() const;
  // This stream's /Extends chain, nearest first; it stops before a stream met already (a loop is
  // damage) and after kMaxObjectStreamNesting streams.
  std::vector<TPdfObjectStream*> ExtendsChain() const;

  // True once after InitObjects met a header with pairs out of offset order or pairs it had to drop:
  // the loader reports that damage a single time per stream.
  bool TakeHeaderDamage() { return std::exchange(headerDamaged_, false); }

  // The decoding error of InitObjects ("error decompressing object stream: ..."), else the stream's
  // own last error.
  const std::string& LastError() const {
    return headerError_.empty() ? TPdfStream::LastError() : headerError_;
  }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  // With objects written since the last save: the header, "\r\n" and the objects become the decoded
  // data, /N and /First are set, then the stream is written. Otherwise it is written as it is.
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;

 private:
  TPdfObjectManager* objectManager_;  // not owned
  TFontManagerPtr fontManager_;
  // Reads the data in pieces into sink; false (with headerError_ set and no pairs) when they cannot be
  // decoded.
  bool Decode(const TPieceSink& sink);

  std::vector<TObjectIDOffsetPair> objectOffsets_;
  // What is kept of the decoded data: all of them, or only the bytes of the objects (see InitObjects).
  std::vector<uint8_t> kept_;
  std::vector<int64_t> keptStarts_;                    // where the object of each pair starts in kept_
  std::vector<int64_t> sortedKeptStarts_;              // the same, ascending: where each object's bytes end
  std::vector<std::pair<int32_t, size_t>> pairsById_;  // (object number, pair index), by number
  bool headerRead_ = false;
  bool headerDamaged_ = false;
  bool writing_ = false;           // objectOffsets_ holds pairs written since the last save
  TMemoryStream tmpObjectStream_;  // the objects written since the last save, back to back
  std::string headerError_;
};

// The stream classes of this layer for the parser: TPdfObjectStream for /Type /ObjStm, TPdfXRefStream
// for /Type /XRef (ignoring case); nullptr for any other type.
std::unique_ptr<TPdfStream> CreateTypedFileStream(std::string_view type, TPdfObjectManager* objectManager,
                                                  const TFontManagerPtr& fontManager);
// Registers CreateTypedFileStream with the parser (SetTypedStreamFactory); the object manager does it
// at start-up.
void RegisterTypedFileStreams();
