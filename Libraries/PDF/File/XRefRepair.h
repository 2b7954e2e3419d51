// Rebuilding a damaged cross-reference by scanning the file: every line that begins with an object
// header ("N G obj") becomes an entry at the offset where the header starts, the objects of every object
// stream found become entries in that stream (placed in file order at the stream), and the first
// "trailer" dictionary in file order that names a /Root becomes the trailer. A file without such a
// trailer (as files with cross-reference streams only) takes /Root, /Info, /ID and /Encrypt of the
// newest cross-reference stream whose dictionary names a /Root, also when its rows cannot be read. A
// file without either (or with both too damaged to parse) gets a trailer made of the newest catalog
// found (/Root), the newest document information dictionary (/Info) and the newest encryption
// dictionary (/Encrypt): an encrypted file cut before its trailer is still read with its key.
//
// The scan is the expensive part, and a damaged file may ask for it many times (every section of a
// broken chain, every missing object). TXRefRepairCache keeps the result for one source, so one open
// reads the file at most once however often the repair runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/File/XRefEntries.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfObjectManager;

// Sender; the percentage; the cancel flag, which the handler may set.
using TRepairProgressEvent = std::function<void(TObject* sender, int32_t percent, bool& cancel)>;

// One object header found by the scan; Offset is the position of the header's line in the file.
// Marks tell which names the scan saw after the header (before the next one); they only point the
// repair at objects worth parsing.
struct TObjectPosition {
  int32_t ObjID = 0;
  int32_t GenID = 0;
  int64_t Offset = 0;
  uint8_t Marks = 0;
};
inline constexpr uint8_t kMarkObjectStream = 1;  // "/ObjStm"
inline constexpr uint8_t kMarkCatalog = 2;       // "/Catalog"
inline constexpr uint8_t kMarkInfo = 4;          // a key of the document information dictionary
inline constexpr uint8_t kMarkXRefStream = 8;    // "/XRef"
inline constexpr uint8_t kMarkEncrypt = 16;      // a name of a security handler ("Standard", "PubSec")
inline constexpr uint8_t kMarkFlate = 32;        // "FlateDecode"
inline constexpr uint8_t kMarkEncryptKey = 64;   // "/Encrypt" (also the start of a longer name)

// An object found inside an object stream by the repair: number, the stream's number, its index there,
// and the index of the stream's header among the scanned headers.
struct TStreamObjectPosition {
  int32_t ObjID = 0;
  int32_t StreamID = 0;
  int32_t Index = 0;
  size_t HeaderIndex = 0;
};

// Scans the whole stream, from its first byte, for lines that begin with an object header. Lines end at
// CR, LF, CR LF or LF CR; after an "endobj" and one more byte on the same line a further header is
// found with its own offset. A header whose generation is not a decimal number from 0 to 65535 is not
// taken: binary stream data often holds text like "12 x obj", and such an entry must not replace a
// real object of the same number. Headers come in file order.
std::vector<TObjectPosition> ScanObjectHeaders(TStream& stream, int64_t from = 0);

// Collects the object numbers that text of the form "N G R" names, fed in pieces of any size: numbers
// from `from` up to kMaxXRefObjectNumber, with a generation from 0 to 65535. Strings, comments and
// stream data are not told apart from the rest; a number met there by chance only costs a number that
// new objects pass over.
class TReferenceNumberScanner {
 public:
  explicit TReferenceNumberScanner(int32_t from) : from_(from) {}
  void Feed(std::span<const uint8_t> bytes);
  // Ends the text fed so far (a reference at its very end counts) and gives the numbers, ascending and
  // each once; the scanner starts afresh.
  std::vector<int32_t> Finish();

 private:
  enum class TToken : uint8_t { None, Digits, R, Other };
  void Step(uint8_t byte);
  void EndToken();
  void Push(int64_t value);

  int32_t from_;
  TToken token_ = TToken::None;
  int64_t value_ = 0;
  int64_t previous_ = -1;  // the integers before the token; -1 for anything else
  int64_t beforePrevious_ = -1;
  std::vector<int32_t> numbers_;
  size_t compactedSize_ = 0;
};

// The numbers from `from` on that references in the stream's bytes name (TReferenceNumberScanner),
// read in one pass from the first byte; the stream's position is kept.
std::vector<int32_t> ScanReferencedNumbers(TStream& stream, int32_t from);

// The scan result of one source, made on first need and kept for the source's open.
class TXRefRepairCache {
 public:
  // The headers of the stream, scanned on the first call only.
  const std::vector<TObjectPosition>& Headers(TStream& stream);
  // The trailer search's result: empty before it ran; a null pointer inside when it found none.
  std::optional<std::unique_ptr<TPdfDictionary>>& Trailer() { return trailer_; }
  // The objects of the object streams found: empty before they were read; in header order.
  std::optional<std::vector<TStreamObjectPosition>>& StreamObjects() { return streamObjects_; }
  // The trailer found was made from the catalog found, for want of a trailer or cross-reference stream.
  bool TrailerMade() const { return trailerMade_; }
  void SetTrailerMade() { trailerMade_ = true; }
  // How often the file was scanned (0 or 1).
  int ScanCount() const { return scanCount_; }
  void Clear();

 private:
  std::optional<std::vector<TObjectPosition>> headers_;
  std::optional<std::unique_ptr<TPdfDictionary>> trailer_;
  std::optional<std::vector<TStreamObjectPosition>> streamObjects_;
  bool trailerMade_ = false;
  int scanCount_ = 0;
};

class TPdfTokenizer;

class TPdfXRefTableRepair : public TObject {
 public:
  TPdfXRefTableRepair();
  ~TPdfXRefTableRepair() override;

  // The entries found, in file order; they pass to the caller on success.
  std::vector<std::unique_ptr<TXRef>>& ObjectList() { return objectList_; }
  TStream* Stream() const { return stream_; }
  void SetStream(TStream* stream) { stream_ = stream; }
  // The trailer found; handed over with the entries.
  TPdfDictionary* Trailer() const { return trailer_.get(); }
  std::unique_ptr<TPdfDictionary> TakeTrailer() { return std::move(trailer_); }
  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  void SetPdfObjectManager(TPdfObjectManager* objectManager) { objectManager_ = objectManager; }
  // Bound into the trailer's references instead of the object manager's own resolver.
  void SetResolver(IPdfObjectResolver* resolver) { resolver_ = resolver; }
  // Offsets of the entries count from here (the header signature's position); headers before it are
  // not taken.
  void SetStartPosition(int64_t position) { startPosition_ = position; }
  // A shared scan result (per source); without one the repair keeps its own.
  void SetCache(TXRefRepairCache* cache) { cache_ = cache; }

  TRepairProgressEvent OnRepairProgress;
  // The damage notice of the tokenizer that reads trailer candidates.
  TObjectDamagedEvent OnObjectDamaged;

  // The scan; raises nothing itself. False: stream shorter than 50 bytes, cancelled, no header, neither
  // a trailer dictionary with /Root nor a catalog (the entries are then dropped).
  bool Repair();
  // Whether the file shows that it is encrypted: an /Encrypt in a trailer or cross-reference stream
  // dictionary, an encryption dictionary among its objects, or strings and streams that read as random
  // throughout (of a sample of its Flate streams, fewer than a quarter begin as zlib data do, and of a
  // sample of its strings, at most a quarter read as text). A damaged plain file, however many of its
  // streams fail, shows none of this. Only worth asking of a file read without an encryption
  // dictionary: its strings and streams cannot be read, and showing them as they are would show
  // garbage.
  bool LooksEncrypted();
  void Clear() { objectList_.clear(); }

 private:
  std::unique_ptr<TPdfDictionary> FindTrailer();
  // The object at the stream's position, read by the one tokenizer of this repair, so that what one
  // read learns of the data (a string that runs to its end) spares the next; damaged tells whether the
  // read reported damage.
  std::unique_ptr<TPdfBaseObject> ParseAtPosition(bool& damaged);
  // The object of a scanned header parsed (nullptr when it cannot be); a stream's data are read.
  std::unique_ptr<TPdfBaseObject> ParseScannedObject(const TObjectPosition& header);
  // The object streams among the scanned headers, read; their objects are listed in header order.
  // Streams is filled with the streams read, by header index, for TrailerFromObjects.
  std::vector<TStreamObjectPosition> ReadStreamObjects(
      const std::vector<TObjectPosition>& headers,
      std::vector<std::pair<size_t, std::unique_ptr<TPdfBaseObject>>>& streams);
  // A trailer of the document entries of the newest cross-reference stream dictionary with /Root, and
  // /Size; nullptr when there is none.
  std::unique_ptr<TPdfDictionary> TrailerFromXRefStreams(const std::vector<TObjectPosition>& headers,
                                                         const std::vector<TStreamObjectPosition>& packed);
  // A trailer of the newest catalog (/Root), the newest information dictionary (/Info) and the newest
  // encryption dictionary (/Encrypt), with /Size; nullptr when there is no catalog.
  std::unique_ptr<TPdfDictionary> TrailerFromObjects(
      const std::vector<TObjectPosition>& headers,
      std::vector<std::pair<size_t, std::unique_ptr<TPdfBaseObject>>>& streams);

  std::vector<std::unique_ptr<TXRef>> objectList_;
  TStream* stream_ = nullptr;
  std::unique_ptr<TPdfDictionary> trailer_;
  TPdfObjectManager* objectManager_ = nullptr;
  IPdfObjectResolver* resolver_ = nullptr;
  int64_t startPosition_ = 0;
  TXRefRepairCache* cache_ = nullptr;
  TXRefRepairCache ownCache_;
  std::unique_ptr<TPdfTokenizer> tokenizer_;
  bool tokenizerReportedDamage_ = false;
};
