// The PDF tokenizer: bytes of PDF syntax to objects of the object model, on three levels: one token,
// one complete object (containers read with their contents, a stream body attached to its
// dictionary) and one indirect object ("N G obj" and the object after it).
//
// Reading. Opening large files spends most of its time here, so the tokenizer reads through a window
// of its own instead of one stream call per byte: over an in-memory stream it reads the stream's bytes
// directly, over any other stream it reads blocks. Each public call starts at the stream's position and
// leaves the stream after what it consumed. The data must not change while a tokenizer reads them;
// bytes appended after the tokenizer was made are not seen.
//
// Hostile input. Containers nest at most kMaxPdfNesting deep (EPdfNestingTooDeep beyond). Integer
// tokens outside the 32-bit range are clamped and reported as damage. A stream's /Length that is wrong,
// lies past the end of the data, or refers to an object that is itself being loaded on this thread
// (directly or through other streams) is damage: the body is then found by searching "endstream".
// Nothing is allocated by a count read from the data; every body is bounded by the bytes that exist.
//
// Errors: EPdfParserError with the tokenizer's texts (Objects/KV_Utils.h); errors of the security
// handler, the resolver of /Length and the annotation factory pass through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfObjectManager;

// Damaged PDF syntax that the tokenizer cannot read past.
class EPdfParserError : public Exception {
 public:
  using Exception::Exception;
};

// Upward hooks, registered at start-up by the layers that own the classes (nullptr restores the
// fallback):
// - the resolver of an object manager, bound into every reference a tokenizer made with that manager
//   creates. Fallback: none (references then resolve to nothing unless a resolver is given directly).
using TObjectManagerResolver = IPdfObjectResolver* (*)(TPdfObjectManager* objectManager);
void SetObjectManagerResolver(TObjectManagerResolver hook);
// - the stream object for a stream whose /Type is "XRef" or "ObjStm" (compared ignoring case; the type
//   is passed as written). Returning nullptr, and the fallback, give a plain TPdfStream.
using TTypedStreamFactory = std::unique_ptr<TPdfStream> (*)(std::string_view type,
                                                            TPdfObjectManager* objectManager,
                                                            const TFontManagerPtr& fontManager);
void SetTypedStreamFactory(TTypedStreamFactory factory);

class TPdfTokenizer : public TObject {
 public:
  // The stream is not owned. The resolver, when given, takes the place of the object manager's own for
  // the references this tokenizer creates.
  TPdfTokenizer(TStream* stream, IPdfSecurityHandler* securityHandler = nullptr,
                TPdfObjectManager* objectManager = nullptr, TFontManagerPtr fontManager = nullptr,
                IPdfObjectResolver* resolver = nullptr);
  ~TPdfTokenizer() override;
  TPdfTokenizer(const TPdfTokenizer&) = delete;
  TPdfTokenizer& operator=(const TPdfTokenizer&) = delete;

  // One complete object at the stream's position; strings are decrypted with the given numbers, which
  // a stream object also takes. nullptr for a closing token, "endobj" or the end of the data.
  std::unique_ptr<TPdfBaseObject> LoadCurrentObject(int32_t objectId, int32_t generationId,
                                                    TLoadContext loadContext, TObject* loadContextObj);
  std::unique_ptr<TPdfBaseObject> LoadCurrentObject() { return LoadCurrentObject(0, 0, lcNormal, nullptr); }

  // The object after the header "objectId generationId obj": at the position (white space and comments
  // allowed between the parts), else found by a search from the start of the data for the header after
  // an end-of-line. isValid tells whether the header was found; without it the result is nullptr.
  std::unique_ptr<TPdfBaseObject> LoadCurrentIndirectObject(int32_t objectId, int32_t generationId,
                                                            bool& isValid, TLoadContext loadContext,
                                                            TObject* loadContextObj);

  // Scans forward from the position for the next indirect object; returns it with its numbers and the
  // offset of its header (its first digit), or nullptr at the end of the data.
  std::unique_ptr<TPdfBaseObject> FindNextIndirectObject(int32_t& objectId, int32_t& generationId,
                                                         int64_t& streamPosition);

  TStream* Stream() const { return stream_; }
  int64_t StreamSize() const { return size_; }
  IPdfSecurityHandler* SecurityHandler() const { return securityHandler_; }
  void SetSecurityHandler(IPdfSecurityHandler* handler) { securityHandler_ = handler; }
  // When set, an object that turns out to be a stream is not loaded at all (nullptr).
  bool DisableStreamObjectLoading() const { return disableStreamObjectLoading_; }
  void SetDisableStreamObjectLoading(bool value) { disableStreamObjectLoading_ = value; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress) { progress_ = std::move(progress); }
  // The items (array elements and dictionary values) the objects read from here on may hold together;
  // past it a read raises EPdfParserError. Unbounded unless set: data that hold the objects' text bound
  // them by themselves, while a reader of data that expand from a little (an object stream) sets the
  // bound from what the file stores.
  void SetItemBudget(int64_t items) { itemsLeft_ = items; }
  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  IPdfObjectResolver* Resolver() const { return resolver_; }
  const TFontManagerPtr& PdfFontManager() const { return fontManager_; }

  // Raised with True when damage was worked around (a clamped integer, a wrong /Length), with False when
  // an indirect object's header was found neither at the position nor by the search, or when the file
  // ends inside a stream. LastDamage tells the handler what it was.
  TObjectDamagedEvent OnObjectDamaged;
  TPdfRepair LastDamage() const { return lastDamage_; }
  // Whether the last object read was an array or a dictionary that the end of the data cut off (also a
  // stream dictionary cut before its data), or a dictionary whose stray tokens were passed over: what it
  // holds is kept, what followed in it or stood in their place is lost.
  bool ObjectCutShort() const { return objectCutShort_; }

 protected:
  // One token at the position (used by the derived CMap reader). tokenType: otUnknown for "]" and ">>",
  // otString for keywords and strings, otArray/otDictionary for an opening bracket (an empty container
  // is returned; its contents are read by LoadCurrentObject), otStream for the keyword stream. endOfData
  // tells that the data ended before or while the token was read. The caller owns the result.
  std::unique_ptr<TPdfBaseObject> ReadToken(TPdfObjectType& tokenType, bool& endOfData, int32_t objectId,
                                            int32_t generationId, bool decrypt);

 private:
  enum class TTokenKind : uint8_t { Object, Keyword, Close, None };
  struct TToken {
    std::unique_ptr<TPdfBaseObject> Object;
    TPdfObjectType Type = otUnknown;
    TTokenKind Kind = TTokenKind::None;
    bool EndOfData = false;
  };
  enum class TDictEnd : uint8_t { Closed, Empty, StoppedByToken, StoppedAtEnd };
  // Whether the token just read is the "]" that closes an array.
  bool ClosesArray(const TToken& token) {
    return token.Kind == TTokenKind::Close && pos_ > 0 && BytesAt(pos_ - 1, "]");
  }
  class TReadScope;
  struct TIds {
    int32_t ObjectId;
    int32_t GenerationId;
  };

  // Byte access through the window.
  int NextByte() {
    const uint64_t index = uint64_t(pos_ - windowStart_);
    if (index < windowLength_) {
      ++pos_;
      return window_[index];
    }
    return NextByteSlow();
  }
  int NextByteSlow();
  int PeekByte();
  bool AtEnd() const { return pos_ >= size_; }
  void BeginRead();
  void RefreshMemoryView();
  void EndRead();
  // Copies count bytes from the position on into out (appended); returns how many were copied.
  int64_t CopyBytes(int64_t count, std::vector<uint8_t>& out);
  // The offset of the first occurrence of pattern at or after from, -1 when there is none.
  int64_t Search(std::string_view pattern, int64_t from);
  // Whether the bytes at the position are pattern (compared exactly, or ignoring ASCII case).
  bool BytesAt(int64_t position, std::string_view pattern, bool ignoreCase = false);

  void SkipWhiteSpaceAndComments();
  TToken ReadTok(TIds ids, bool decrypt);
  void ReadNumberOrReference(TToken& token, int first);
  bool ReadReferenceTail(int32_t& generation);
  void ReadLiteralString(TToken& token, TIds ids, bool decrypt);
  void ReadHexString(TToken& token, int first, TIds ids, bool decrypt);
  // Reads a name after its "/" into builder_, escapes decoded; true when the data ended in it.
  bool ReadNameText();
  void ReadName(TToken& token);
  void ReadKeyword(TToken& token, int first);
  void SkipRestOfStreamLine(int endByte);
  // Whether the data end after white space and a beginning of "stream" (or at once) at the position: the
  // end of the data cut the object of a stream dictionary before its data. The position stays.
  bool StreamKeywordCut();
  // Consumes a "stream" keyword when it is the next token; the position is then right after it.
  bool ConsumeStreamKeyword();
  // Where the data of a stream whose keyword ends at keywordEnd begin: past spaces and one line end.
  int64_t StreamDataStart(int64_t keywordEnd);
  // Whether "endstream" follows the position after white space; the position is then at it.
  bool EndStreamAt(int64_t position);

  std::unique_ptr<TPdfBaseObject> ReadCurrentObject(int32_t objectId, int32_t generationId,
                                                    TLoadContext loadContext, TObject* loadContextObj);
  bool ReadArray(TPdfArray& array, TIds ids, TLoadContext context);
  TDictEnd ReadDictionary(TPdfDictionary& dictionary, TIds ids, TLoadContext context);
  // A dictionary value: stray tokens inside it are skipped while it has entries.
  TDictEnd ReadNestedDictionary(TPdfDictionary& dictionary, TIds ids, TLoadContext context);
  std::unique_ptr<TPdfStream> MakeStreamObject(const TPdfDictionary& dictionary);
  void ReadStreamBody(TPdfStream& stream, const TPdfDictionary& dictionary, TIds ids);
  int64_t StreamLength(const TPdfDictionary& dictionary, TIds ids, bool& damaged);

  bool CheckNumber(int32_t expected);
  bool CheckObjKeyword();
  void RaiseDamaged(bool isRepaired, TPdfRepair kind = TPdfRepair::prOther);

  TStream* stream_;
  int64_t size_;
  IPdfSecurityHandler* securityHandler_;
  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  IPdfObjectResolver* resolver_;
  bool disableStreamObjectLoading_ = false;
  // Set once an object failed on a hexadecimal string holding a character that is no digit; from then on
  // such characters are passed over (and reported as damage) instead of ending the read with an error.
  bool hexLenient_ = false;
  TPdfRepair lastDamage_ = TPdfRepair::prOther;
  bool objectCutShort_ = false;
  // A literal string that starts at or after this position (or reaches it with no escape pending)
  // runs to the end of the data: an earlier scan found no ")" that counts from here on.
  int64_t runawayFrom_ = INT64_MAX;
  std::shared_ptr<IPdfProgress> progress_;
  int64_t itemsLeft_ = INT64_MAX;
  // Counts one item against the budget; raises once it is spent.
  void CountItem();

  // Leaves a body of length bytes from start in the file when the stream allows it and "endstream"
  // follows the body where the length says; the position is then past "endstream".
  bool LeaveBodyInFile(TPdfStream& stream, int64_t start, int64_t length);
  // The file the tokenizer reads, made on first use; nullptr when it reads no plain file.
  TStreamBodySource* BodySource();
  std::shared_ptr<TStreamBodySource> bodySource_;
  bool bodySourceLooked_ = false;

  // The window: window_[0..windowLength_) holds the bytes from windowStart_ on.
  TMemoryStream* memoryStream_ = nullptr;
  const uint8_t* window_ = nullptr;
  uint64_t windowLength_ = 0;
  int64_t windowStart_ = 0;
  int64_t pos_ = 0;
  std::vector<uint8_t> block_;
  int readDepth_ = 0;
  // Scratch text of the token being read, reused so that tokens cost no allocation of their own.
  std::string builder_;
};
