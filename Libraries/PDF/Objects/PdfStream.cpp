#include "Libraries/PDF/Objects/PdfStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Filters/PieceDecoders.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "Libraries/PDF/Objects/ZeroRun.h"

namespace {

// Unfiltered data are copied in blocks of this size, the progress handler called before each.
constexpr size_t kCopyBlock = 32768;

const char* const kDecodeErrorPrefix = "Fehler beim Dekomprimieren eines Streams (";

// Where the plain bytes stop being what the file held, for zeros from offset on in their encrypted bytes:
// a block cipher (whose data begin with a vector of 16 bytes) garbles the 16 bytes before the block that
// holds the zeros, a stream cipher none before them.
int64_t PlainLossStart(int64_t offset) {
  return std::max<int64_t>(0, offset / 16 * 16 - 16);
}

void SetContents(TMemoryStream& buffer, std::vector<uint8_t>&& bytes) {
  buffer.Clear();
  buffer.Bytes() = std::move(bytes);
  buffer.SetPosition(buffer.GetSize());
}

// Empties a buffer the stream no longer uses and gives its memory back (Clear keeps the room).
void ReleaseBytes(TMemoryStream& buffer) {
  SetContents(buffer, {});
}

void CopyInBlocks(std::span<const uint8_t> source, TMemoryStream& dest, const TNotifyEvent& progress,
                  TObject* sender) {
  dest.Clear();
  dest.Bytes().reserve(source.size());
  for (size_t offset = 0; offset < source.size(); offset += kCopyBlock) {
    if (progress) progress(sender);
    dest.WriteBuffer(source.subspan(offset, std::min(kCopyBlock, source.size() - offset)));
  }
}

// The whole content of a stream from its start; a memory stream's buffer is used without a copy.
std::span<const uint8_t> WholeContent(TStream& source, std::vector<uint8_t>& holder) {
  if (auto* memory = dynamic_cast<TMemoryStream*>(&source)) return memory->View();
  source.SetPosition(0);
  holder = source.ReadToEnd();
  return holder;
}

TPredictorParams PredictorParamsOf(const TPdfDictionary& dictionary) {
  TPredictorParams params;
  int32_t value = 0;
  if (dictionary.LookupInteger("Predictor", value)) params.Predictor = value;
  if (dictionary.LookupInteger("Colors", value)) params.Colors = value;
  if (dictionary.LookupInteger("BitsPerComponent", value)) params.BitsPerComponent = value;
  if (dictionary.LookupInteger("Columns", value)) params.Columns = value;
  return params;
}

// The chain as /Filter and /DecodeParms (or /DP) describe it. A /Crypt name becomes the stream's
// crypt filter rather than a chain entry. Every name is a stage of its own, so a filter named twice is
// undone twice. Parameters are matched to filters by their position in the arrays.
void BuildFilterChain(const TPdfDictionary& dictionary, TPdfStreamFilterList& chain,
                      std::unique_ptr<TPdfStreamFilter>& cryptFilter) {
  chain.Clear();
  cryptFilter.reset();
  struct TSlot {
    TPdfStreamFilter* Filter;
    int32_t Position;
  };
  std::vector<TSlot> slots;
  auto addName = [&](const std::string& name, int32_t position) {
    if (StreamFilterFromName(name) == sfCrypt) {
      if (!cryptFilter) cryptFilter = std::make_unique<TPdfStreamFilter>(sfCrypt);
      slots.push_back({cryptFilter.get(), position});
      return;
    }
    TPdfStreamFilter& entry = chain.Add();
    entry.SetFilterName(name);
    slots.push_back({&entry, position});
  };
  const TPdfBaseObject* filter = dictionary.LookupAndResolve("Filter");
  if (filter && filter->ObjectType() == otName) {
    addName(static_cast<const TPdfName*>(filter)->Name(), 0);
  } else if (filter && filter->ObjectType() == otArray) {
    const auto* names = static_cast<const TPdfArray*>(filter);
    for (int32_t i = 0; i < names->Count(); ++i) {
      const TPdfBaseObject* item = names->Items(i)->AsObject();
      if (item && item->ObjectType() == otName) addName(static_cast<const TPdfName*>(item)->Name(), i);
    }
  }
  chain.SetFilterChanged(false);
  if (slots.empty()) return;

  const TPdfBaseObject* parms = dictionary.LookupAndResolve("DecodeParms");
  if (!parms) parms = dictionary.LookupAndResolve("DP");
  if (!parms) return;
  if (parms->ObjectType() == otDictionary) {
    if (slots.front().Position == 0) slots.front().Filter->SetDecodeParams(parms);
  } else if (parms->ObjectType() == otArray) {
    const auto* list = static_cast<const TPdfArray*>(parms);
    for (const TSlot& slot : slots) {
      if (slot.Position < list->Count()) slot.Filter->SetDecodeParams(list->Items(slot.Position));
    }
  }
}

// Undoes one filter the stream can decode; with useDecodeParms also its predictor. cutShort tells
// whether Flate data ended before their end marker (what came before it is the output).
std::vector<uint8_t> DecodeStage(const TPdfStreamFilter& entry, std::span<const uint8_t> input,
                                 bool useDecodeParms, const TCodecProgress& progress, bool& predictorUndone,
                                 bool& cutShort) {
  const TPdfDictionary& params = entry.DecodeParams();
  std::vector<uint8_t> output;
  switch (entry.FilterType()) {
    case sfASCIIHex:
      return ASCIIHexDecode(input);
    case sfRunLength:
      return RunLengthDecode(input);
    case sfASCII85:
      return ASCII85Decode(input);
    case sfLZW: {
      // The code width depends on /EarlyChange whoever reads the data: decoding with the wrong one
      // gives garbage, which the Flate stage of the next save would keep for good.
      int32_t earlyChange = 1;
      const bool noEarlyChange = params.LookupInteger("EarlyChange", earlyChange) && earlyChange == 0;
      output = noEarlyChange ? LZWDecodeNoEarlyChange(input) : LZWDecode(input);
      break;
    }
    case sfFlate: {
      bool reachedEnd = true;
      output = FlateDecode(input, progress, kMaxDecodedStreamSize, &reachedEnd);
      cutShort = !reachedEnd;
      break;
    }
    default:
      RaiseAssertion("No decoder for stream filter " + entry.FilterName());
  }
  if (useDecodeParms && params.ContainsKey("Predictor")) {
    output = PredictorDecode(output, PredictorParamsOf(params));
    predictorUndone = true;
  }
  return output;
}

std::vector<uint8_t> EncodeStage(const TPdfStreamFilter& entry, std::span<const uint8_t> input,
                                 const TCodecProgress& progress) {
  switch (entry.FilterType()) {
    case sfASCIIHex:
      return ASCIIHexEncode(input);
    case sfRunLength:
      return RunLengthEncode(input);
    case sfASCII85:
      return ASCII85Encode(input);
    case sfFlate:
      return FlateEncode(input, progress);
    case sfLZW: {
      TMemoryStream source;
      TMemoryStream dest;
      LZWEncode(source, dest);  // raises: LZW cannot be written
    }
    default:
      RaiseAssertion("No encoder for stream filter " + entry.FilterName());
  }
}

// Stages from the first filter we cannot decode on are left alone in both directions: what they hold
// is not data the later stages could make sense of (an image codec's output is no Flate data).
int32_t DecodableStages(const TPdfStreamFilterList& chain) {
  int32_t count = 0;
  while (count < chain.Count() && IsDecodableStreamFilter(chain.GetFilter(count).FilterType()))
    ++count;
  return count;
}

// Whether /Filter names the crypt filter (alone or as a stage of a chain).
bool NamesCryptFilter(const TPdfDictionary& dictionary) {
  const TPdfBaseObject* filter = dictionary.LookupAndResolve("Filter");
  if (!filter) return false;
  const auto isCrypt = [](const TPdfBaseObject* item) {
    return item && item->ObjectType() == otName &&
           StreamFilterFromName(static_cast<const TPdfName*>(item)->Name()) == sfCrypt;
  };
  if (isCrypt(filter)) return true;
  if (filter->ObjectType() != otArray) return false;
  const auto* names = static_cast<const TPdfArray*>(filter);
  for (int32_t i = 0; i < names->Count(); ++i)
    if (isCrypt(names->Items(i)->AsObject())) return true;
  return false;
}

std::string CryptNameFor(const TPdfStreamFilter* cryptFilter) {
  if (!cryptFilter) return {};
  std::string name;
  if (cryptFilter->DecodeParams().LookupName("Name", name)) return name;
  return "Identity";
}

void RemoveTrailingSpace(std::string& text) {
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
}

}  // namespace

struct TPdfStream::TDecodeResult {
  // The output of the last stage that ran; empty when no stage changed the data.
  std::optional<std::vector<uint8_t>> Data;
  std::vector<int32_t> PredictorsUndone;
  bool LzwDecoded = false;
  // A Flate stage whose data ended before their end marker.
  bool FlateCutShort = false;
  // The message of the stage that failed inside a chain; Data then hold the output before it.
  std::string Error;
};

TPdfStream::TPdfStream() : TPdfBaseObject(otStream) {
  SetDictionary(std::make_unique<TPdfDictionary>());
}

TPdfStream::~TPdfStream() {
  FreeWithoutRecursion(std::move(dictionary_));
}

void TPdfStream::SetDictionary(std::unique_ptr<TPdfDictionary> dictionary) {
  KV_ASSERT(dictionary != nullptr);
  SetParentOf(*dictionary, this);
  dictionary_ = std::move(dictionary);
  filterListInitialized_ = false;
}

TMemoryStream& TPdfStream::PdfStream() {
  std::lock_guard guard(lock_);
  LoadRawBody();
  return rawData_;
}

void TPdfStream::SetRawBodyInFile(std::shared_ptr<TStreamBodySource> source, int64_t offset, int64_t length) {
  std::lock_guard guard(lock_);
  rawData_.Clear();
  bodySource_ = std::move(source);
  bodyOffset_ = offset;
  bodyLength_ = length;
}

std::span<const uint8_t> TPdfStream::RawBytes(std::vector<uint8_t>& holder) const {
  if (!bodySource_) return rawData_.View();
  holder.clear();
  holder.reserve(size_t(bodyLength_));
  bodySource_->Read(bodyOffset_, bodyLength_, [&holder](std::span<const uint8_t> block) {
    holder.insert(holder.end(), block.begin(), block.end());
  });
  return holder;
}

bool TPdfStream::HoldsLostBlock() {
  std::lock_guard guard(lock_);
  if (!lostBlock_) {
    TZeroRun run{int64_t(kLostBlockZeros)};
    if (bodySource_)
      bodySource_->Read(bodyOffset_, bodyLength_, [&run](std::span<const uint8_t> block) { run.Add(block); });
    else
      run.Add(rawData_.View());
    lostBlock_ = run.Found();
    if (*lostBlock_) lostBlockAt_ = securityHandler_ ? PlainLossStart(run.Start()) : run.Start();
  }
  return *lostBlock_;
}

void TPdfStream::KeepBeforeLostBlock() {
  std::lock_guard guard(lock_);
  if (!dataBroken_ || decoded_ || !HoldsLostBlock() || lostBlockAt_ < 0) return;
  DecryptStream();  // the position is one in the plain bytes
  LoadRawBody();
  if (int64_t(rawData_.Bytes().size()) > lostBlockAt_) {
    rawData_.Bytes().resize(size_t(lostBlockAt_));
    rawData_.SetPosition(rawData_.GetSize());
  }
  lostBlockAt_ = -1;
}

void TPdfStream::LoadRawBody() {
  if (!bodySource_) return;
  std::vector<uint8_t> bytes;
  RawBytes(bytes);
  SetContents(rawData_, std::move(bytes));
  bodySource_.reset();
}

// Filter chain

void TPdfStream::InitFilterList() {
  if (filterListInitialized_) return;
  filterListInitialized_ = true;
  BuildFilterChain(*dictionary_, filterList_, cryptFilter_);
  rawFilterList_.Assign(filterList_);
}

TPdfStreamFilterList& TPdfStream::FilterList() {
  InitFilterList();
  return filterList_;
}

std::string TPdfStream::CryptFiltername() {
  InitFilterList();
  return cryptFilter_ ? StreamFilterName(sfCrypt) : std::string();
}

void TPdfStream::SetCryptFilter(const std::string& name) {
  if (name.empty()) return;
  if (!cryptFilter_) cryptFilter_ = std::make_unique<TPdfStreamFilter>();
  cryptFilter_->SetFilterType(sfCrypt);
  // A crypt filter without /Name is the Identity filter.
  if (name == "Identity")
    cryptFilter_->DecodeParams().DeleteKey("Name");
  else
    cryptFilter_->DecodeParams().AddName("Name", name);
}

std::string TPdfStream::CryptFilterNameForHandler(const TPdfStreamFilter* cryptFilter) const {
  if (cryptFilter || !securityHandler_ || !IsEmbeddedFile()) return CryptNameFor(cryptFilter);
  return securityHandler_->EmbeddedFileFilterName();
}

bool TPdfStream::CanDecrypt() {
  std::lock_guard guard(lock_);
  if (!securityHandler_) return true;
  InitFilterList();
  return securityHandler_->CanDecryptStream(CryptFilterNameForHandler());
}

// Decoding

TPdfStream::TDecodeResult TPdfStream::DecodeBytes(const TPdfStreamFilterList& chain,
                                                  std::span<const uint8_t> raw, bool useDecodeParms,
                                                  const TNotifyEvent& progress) const {
  TDecodeResult result;
  const TCodecProgress report{progress, const_cast<TMemoryStream*>(&rawData_)};
  const int32_t stages = DecodableStages(chain);
  for (int32_t i = 0; i < stages; ++i) {
    const TPdfStreamFilter& entry = chain.GetFilter(i);
    const std::span<const uint8_t> input = result.Data ? std::span<const uint8_t>(*result.Data) : raw;
    bool predictorUndone = false;
    bool cutShort = false;
    try {
      result.Data = DecodeStage(entry, input, useDecodeParms, report, predictorUndone, cutShort);
    } catch (const EAbort&) {
      throw;
    } catch (const Exception& e) {
      // A single filter reports its failure to the caller; inside a chain it is kept as the last error.
      if (chain.Count() == 1) throw;
      result.Error = e.Message();
      return result;
    }
    if (predictorUndone) result.PredictorsUndone.push_back(i);
    if (cutShort) result.FlateCutShort = true;
    if (entry.FilterType() == sfLZW) result.LzwDecoded = true;
  }
  return result;
}

void TPdfStream::DecodeStream(bool useDecodeParms, const TNotifyEvent& progress) {
  if (!allowDecoding_)
    RaiseAssertion("Decoding not allowed for stream (" + IntToStr(ObjectID()) + " " +
                   IntToStr(GenerationID()) + " obj)");
  lastError_.clear();
  InitFilterList();
  if (!decoded_) LoadRawBody();
  if (decoded_ || rawData_.Bytes().empty()) return;
  flateCutShort_ = false;
  flateBroken_ = false;
  decodedData_.Clear();
  DecryptStream();

  // A chain a caller changed before decoding says how the content is to be written, not how the raw
  // bytes were encoded.
  const bool chainChanged = filterList_.FilterChanged();
  const TPdfStreamFilterList& chain = chainChanged ? rawFilterList_ : filterList_;
  if (chain.Count() == 0) {
    CopyInBlocks(rawData_.View(), decodedData_, progress, &rawData_);
    decoded_ = true;
    return;
  }

  TDecodeResult result = DecodeBytes(chain, rawData_.View(), useDecodeParms, progress);
  flateCutShort_ = result.FlateCutShort;
  if (!result.Error.empty()) {
    lastError_ = kDecodeErrorPrefix + result.Error + ")";
    // Readers get what the stages before the failing one produced; the content stays the raw bytes.
    if (result.Data)
      SetContents(decodedData_, std::move(*result.Data));
    else
      decodedData_.WriteBuffer(rawData_.View());
    return;
  }
  if (result.Data)
    SetContents(decodedData_, std::move(*result.Data));
  else
    SetContents(decodedData_, rawData_.TakeBytes());  // nothing we decode: the bytes move over
  ReleaseBytes(rawData_);
  decoded_ = true;
  if (result.LzwDecoded) filterList_.ReplaceLzwFilter();
  if (!chainChanged && !result.PredictorsUndone.empty()) RemovePredictorKeys(result.PredictorsUndone);
}

void TPdfStream::KeepReadablePart() {
  std::lock_guard guard(lock_);
  if (!LostEnd() || decoded_ || !allowDecoding_) return;
  InitFilterList();
  const TPdfStreamFilterList& chain = filterList_.FilterChanged() ? rawFilterList_ : filterList_;
  for (int32_t i = 0; i < chain.Count(); ++i)
    if (!IsDecodableStreamFilter(chain.GetFilter(i).FilterType())) return;
  try {
    DecodeStream(false);
  } catch (const Exception&) {
    decoded_ = false;
  }
  if (decoded_ && lastError_.empty()) return;
  // Nothing of the data can be read to its end: a stream without content breaks no reader.
  decodedData_.Clear();
  ReleaseBytes(rawData_);
  lastError_.clear();
  decoded_ = true;
}

void TPdfStream::RemovePredictorKeys(const std::vector<int32_t>& entries) {
  for (const int32_t index : entries) {
    TPdfDictionary& params = filterList_.GetFilter(index).DecodeParams();
    for (const char* key : {"Predictor", "BitsPerComponent", "Columns", "Colors"})
      params.DeleteKey(key);
  }
  // The dictionary now describes the decoded data.
  dictionary_->DeleteKey("DecodeParms");
  dictionary_->DeleteKey("DP");
  if (auto parms = filterList_.GetFilterParmsAsObject(cryptFilter_.get()))
    dictionary_->Add("DecodeParms", std::move(parms));
  dictionary_->SetModified(true);
}

void TPdfStream::DecodeInPieces(const TPieceSink& sink, bool useDecodeParms) {
  if (!allowDecoding_)
    RaiseAssertion("Decoding not allowed for stream (" + IntToStr(ObjectID()) + " " +
                   IntToStr(GenerationID()) + " obj)");
  lastError_.clear();
  InitFilterList();
  if (decoded_) {
    if (!decodedData_.Bytes().empty()) sink(decodedData_.View());
    return;
  }
  DecryptStream();
  std::vector<uint8_t> holder;
  const std::span<const uint8_t> raw = RawBytes(holder);
  if (raw.empty()) return;
  const TPdfStreamFilterList& chain = filterList_.FilterChanged() ? rawFilterList_ : filterList_;
  bool cutShort = false, broken = false;
  const std::string error = PiecesOf(chain, raw, useDecodeParms, sink, cutShort, broken);
  flateCutShort_ = cutShort;
  flateBroken_ = broken;
  if (!error.empty()) lastError_ = kDecodeErrorPrefix + error + ")";
}

std::string TPdfStream::PiecesOf(const TPdfStreamFilterList& chain, std::span<const uint8_t> raw,
                                 bool useDecodeParms, const TPieceSink& sink, bool& cutShort,
                                 bool& broken) const {
  const int32_t stages = DecodableStages(chain);
  if (stages == 0) {
    sink(raw);
    return {};
  }
  // Every stage runs in pieces, so a sink that has what it needs stops the whole chain.
  std::vector<std::unique_ptr<TPieceDecoder>> decoders;
  // Whether each Flate stage came to its data's end marker (true for the others).
  std::unique_ptr<bool[]> reachedEnd = std::make_unique<bool[]>(size_t(stages));
  std::unique_ptr<bool[]> brokenOff = std::make_unique<bool[]>(size_t(stages));
  TPieceSink next = sink;
  const auto into = [](TPieceDecoder& stage) {
    return [&stage](std::span<const uint8_t> piece) { return stage.Write(piece); };
  };
  try {
    for (int32_t i = stages; i-- > 0;) {
      const TPdfStreamFilter& entry = chain.GetFilter(i);
      const TPdfDictionary& params = entry.DecodeParams();
      if (useDecodeParms && params.ContainsKey("Predictor")) {
        decoders.push_back(PredictorPieces(PredictorParamsOf(params), next));
        next = into(*decoders.back());
      }
      reachedEnd[size_t(i)] = true;
      switch (entry.FilterType()) {
        case sfASCIIHex:
          decoders.push_back(ASCIIHexPieces(next));
          break;
        case sfRunLength:
          decoders.push_back(RunLengthPieces(next));
          break;
        case sfASCII85:
          decoders.push_back(ASCII85Pieces(next));
          break;
        case sfLZW: {
          int32_t earlyChange = 1;
          decoders.push_back(
              LZWPieces(next, !(params.LookupInteger("EarlyChange", earlyChange) && earlyChange == 0)));
          break;
        }
        case sfFlate:
          decoders.push_back(
              FlatePieces(next, kMaxDecodedStreamSize, &reachedEnd[size_t(i)], &brokenOff[size_t(i)]));
          break;
        default:
          RaiseAssertion("No decoder for stream filter " + entry.FilterName());
      }
      next = into(*decoders.back());
    }
    std::reverse(decoders.begin(), decoders.end());
    if (!RunPieceChain(raw, decoders)) return {};
  } catch (const EAbort&) {
    throw;
  } catch (const EDecodeLimitExceeded&) {
    throw;
  } catch (const Exception& e) {
    if (chain.Count() == 1) throw;
    return e.Message();
  }
  for (int32_t i = 0; i < stages; ++i)
    cutShort = cutShort || !reachedEnd[size_t(i)];
  for (int32_t i = 0; i < stages; ++i)
    broken = broken || brokenOff[size_t(i)];
  return {};
}

TMemoryStream& TPdfStream::DecodedStream() {
  if (decoded_) return decodedData_;
  if (Length() == 0) {
    decodedData_.Clear();
    decoded_ = true;
    return decodedData_;
  }
  try {
    DecodeStream(false);
  } catch (...) {
    decodedData_.Clear();
    throw;
  }
  return decodedData_;
}

std::string TPdfStream::DecodedStreamAsString() {
  DecodeStream(false);
  const auto& bytes = decodedData_.Bytes();
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> TPdfStream::DecodedStreamAsByteArray() {
  DecodeStream(false);
  return decodedData_.Bytes();
}

// Encoding

void TPdfStream::EncodeStream(const TNotifyEvent& progress) {
  InitFilterList();
  if (!decoded_) {
    if (!filterList_.FilterChanged()) return;  // the raw bytes are still what the chain says
    try {
      DecodeStream(false);
    } catch (const EAbort&) {
      throw;
    } catch (const Exception& e) {
      lastError_ = kDecodeErrorPrefix + e.Message() + ")";
    }
    if (!decoded_) {
      // The content cannot be decoded, so it cannot take the new chain: it keeps the raw bytes and the
      // chain they were encoded with.
      filterList_.Assign(rawFilterList_);
      filterList_.SetFilterChanged(false);
      decodedData_.Clear();
      return;
    }
  }
  EncodeInto(decodedData_.View(), true, progress);
}

void TPdfStream::EncodeStream(TStream& source, const TNotifyEvent& progress) {
  InitFilterList();
  std::vector<uint8_t> holder;
  std::span<const uint8_t> bytes = WholeContent(source, holder);
  if (&source == &rawData_) {
    // The raw buffer is about to be replaced; encode from a copy of it.
    holder = rawData_.Bytes();
    bytes = holder;
  }
  EncodeInto(bytes, &source == &decodedData_, progress);
}

void TPdfStream::EncodeInto(std::span<const uint8_t> source, bool sourceIsDecodedBuffer,
                            const TNotifyEvent& progress) {
  const TCodecProgress report{progress, sourceIsDecodedBuffer ? &decodedData_ : nullptr};
  bodySource_.reset();  // the new raw bytes replace those in the file
  // Built completely before the raw buffer is touched: a failing encoder leaves the stream as it was.
  std::optional<std::vector<uint8_t>> encoded;
  for (int32_t i = DecodableStages(filterList_) - 1; i >= 0; --i) {
    const std::span<const uint8_t> input = encoded ? std::span<const uint8_t>(*encoded) : source;
    std::vector<uint8_t> output = EncodeStage(filterList_.GetFilter(i), input, report);
    encoded = std::move(output);
  }
  if (encoded)
    SetContents(rawData_, std::move(*encoded));
  else if (sourceIsDecodedBuffer)
    SetContents(rawData_, decodedData_.TakeBytes());
  else
    CopyInBlocks(source, rawData_, progress, nullptr);
  ReleaseBytes(decodedData_);
  decoded_ = false;
  flateCutShort_ = false;
  flateBroken_ = false;
  lostBlock_.reset();
  lostBlockAt_ = -1;
  rawFilterList_.Assign(filterList_);
  // The new raw bytes are plain: no handler's encryption and no crypt filter applies to them.
  if (securityHandler_) {
    securityHandler_ = nullptr;
    cryptFilter_.reset();
  }
}

// Encryption

void TPdfStream::DecryptStream() {
  DecryptWithKeyOf(ObjectID(), GenerationID());
}

void TPdfStream::DecryptWithKeyOf(int32_t objectId, int32_t generationId) {
  if (!securityHandler_) return;
  InitFilterList();
  LoadRawBody();
  if (!rawData_.Bytes().empty()) {
    if (!lostBlock_) {
      TZeroRun run{int64_t(kLostBlockZeros)};
      run.Add(rawData_.View());
      lostBlock_ = run.Found();
      if (*lostBlock_) lostBlockAt_ = PlainLossStart(run.Start());
    }
    securityHandler_->DecryptStream(rawData_, objectId, generationId, CryptFilterNameForHandler());
  }
  securityHandler_ = nullptr;
  DropCryptFilter();
}

void TPdfStream::DropCryptFilter() {
  if (!cryptFilter_ && !NamesCryptFilter(*dictionary_)) return;
  InitFilterList();
  cryptFilter_.reset();
  for (const char* key : {"Filter", "DecodeParms", "DP"})
    dictionary_->DeleteKey(key);
  if (auto names = rawFilterList_.GetFilterNamesAsObject(nullptr))
    dictionary_->Add("Filter", std::move(names));
  if (auto parms = rawFilterList_.GetFilterParmsAsObject(nullptr))
    dictionary_->Add("DecodeParms", std::move(parms));
  dictionary_->SetModified(true);
}

void TPdfStream::DoEncryptStream(IPdfSecurityHandler* handler, int32_t objectId, int32_t generationId,
                                 const std::string& cryptFilterName) {
  DecryptStream();
  EncodeStream();
  securityHandler_ = handler;
  if (!handler) {
    DropCryptFilter();
    return;
  }
  LoadRawBody();
  handler->EncryptStream(rawData_, objectId, generationId, cryptFilterName);
  // The crypt filter written must be the one the data were encrypted with.
  cryptFilter_.reset();
  SetCryptFilter(cryptFilterName);
}

// Predictors

void TPdfStream::AddPredictor(int32_t rowSize, int32_t predictor) {
  KV_ASSERT_MSG(predictor >= 11 && predictor <= 15, "AddPredictor: PNG predictor 11 to 15 expected");
  TMemoryStream& data = DecodedStream();
  KV_ASSERT_MSG(rowSize > 0 && data.GetSize() % rowSize == 0,
                "AddPredictor: data must consist of whole rows");
  InitFilterList();
  TPdfStreamFilter* flate = filterList_.GetFilterByType(sfFlate);
  KV_ASSERT_MSG(flate != nullptr, "AddPredictor: the stream has no Flate filter");
  TPredictorParams params;
  params.Predictor = predictor;
  params.Columns = rowSize;
  SetContents(decodedData_, PredictorEncode(data.View(), params));
  flate->DecodeParams().Clear();
  flate->DecodeParams().AddInteger("Predictor", predictor);
  flate->DecodeParams().AddInteger("Columns", rowSize);
}

void TPdfStream::PredictorDecode(TStream& input, TStream& output, const TPdfDictionary& predictorDict) {
  std::vector<uint8_t> holder;
  const std::span<const uint8_t> source = WholeContent(input, holder);
  std::vector<uint8_t> result = ::PredictorDecode(source, PredictorParamsOf(predictorDict));
  if (auto* memory = dynamic_cast<TMemoryStream*>(&output)) {
    SetContents(*memory, std::move(result));
    return;
  }
  output.SetPosition(0);
  output.SetSize(0);
  output.WriteBuffer(result);
}

// Object model

std::unique_ptr<TPdfBaseObject> TPdfStream::DoGetClassInstance() const {
  return std::make_unique<TPdfStream>();
}

void TPdfStream::DoAssign(const TPdfBaseObject& source) {
  if (&source == this) return;
  const auto& stream = static_cast<const TPdfStream&>(source);
  std::lock_guard guard(stream.lock_);
  decoded_ = stream.decoded_;
  flateCutShort_ = stream.flateCutShort_;
  flateBroken_ = stream.flateBroken_;
  bodyCut_ = stream.bodyCut_;
  dataBroken_ = stream.dataBroken_;
  lostBlock_ = stream.lostBlock_;
  lostBlockAt_ = stream.lostBlockAt_;
  rawData_.Clear();
  decodedData_.Clear();
  bodySource_.reset();
  if (decoded_) {
    decodedData_.WriteBuffer(stream.decodedData_.View());
  } else if (stream.bodySource_) {
    // Still in the source's file: the copy refers to the same bytes there.
    bodySource_ = stream.bodySource_;
    bodyOffset_ = stream.bodyOffset_;
    bodyLength_ = stream.bodyLength_;
  } else {
    rawData_.WriteBuffer(stream.rawData_.View());
  }
  auto dictionary = std::make_unique<TPdfDictionary>();
  dictionary->Assign(*stream.dictionary_, true);
  SetDictionary(std::move(dictionary));
  securityHandler_ = stream.securityHandler_;
  // A chain not built yet is built from the copied dictionary on first use, as the source's would be.
  filterListInitialized_ = stream.filterListInitialized_;
  if (filterListInitialized_) {
    filterList_.Assign(stream.filterList_);
    rawFilterList_.Assign(stream.rawFilterList_);
  }
  // The crypt filter goes with the raw bytes: without it the copy would decrypt them with the wrong filter.
  cryptFilter_.reset();
  if (stream.cryptFilter_) {
    cryptFilter_ = std::make_unique<TPdfStreamFilter>();
    cryptFilter_->Assign(*stream.cryptFilter_);
  }
  // Encrypted bytes are keyed to the number of the object they were read as; a copy has another
  // number (or none), so it decrypts them now with the source's key. Decrypted later under its own
  // number, a page's content copy read as garbage and parsed to nothing.
  if (securityHandler_ && !decoded_ && stream.ObjectID() > 0)
    DecryptWithKeyOf(stream.ObjectID(), stream.GenerationID());
}

std::span<const uint8_t> TPdfStream::ComparableContent(std::vector<uint8_t>& holder) const {
  if (decoded_) return decodedData_.View();
  if (Length() == 0) return {};
  // Content that cannot be decrypted or decoded is the bytes there are: a comparison goes by them.
  TPdfStreamFilterList built;
  const TPdfStreamFilterList* chain = nullptr;
  std::span<const uint8_t> raw;
  try {
    raw = DecryptedOnCopy(holder, built, chain);
    TDecodeResult decoded = DecodeBytes(*chain, raw, false, {});
    if (decoded.Data) {
      holder = std::move(*decoded.Data);
      raw = holder;
    }
  } catch (const EAbort&) {
    throw;
  } catch (const Exception&) {
  }
  return raw;
}

std::span<const uint8_t> TPdfStream::DecryptedOnCopy(std::vector<uint8_t>& holder,
                                                     TPdfStreamFilterList& built,
                                                     const TPdfStreamFilterList*& chain) const {
  // The stream stays as it is: the chain and the decryption run on copies.
  std::unique_ptr<TPdfStreamFilter> builtCrypt;
  chain = &filterList_;
  const TPdfStreamFilter* cryptFilter = cryptFilter_.get();
  if (!filterListInitialized_) {
    BuildFilterChain(*dictionary_, built, builtCrypt);
    chain = &built;
    cryptFilter = builtCrypt.get();
  } else if (filterList_.FilterChanged()) {
    chain = &rawFilterList_;
  }
  std::span<const uint8_t> raw = RawBytes(holder);
  if (!securityHandler_) return raw;
  TMemoryStream decrypted(std::vector<uint8_t>(raw.begin(), raw.end()));
  securityHandler_->DecryptStream(decrypted, ObjectID(), GenerationID(),
                                  CryptFilterNameForHandler(cryptFilter));
  holder = decrypted.TakeBytes();
  return holder;
}

std::vector<uint8_t> TPdfStream::DecodedPrefix(size_t count) const {
  std::vector<uint8_t> out;
  if (count == 0) return out;
  const TPieceSink take = PrefixSink(out, count);
  if (decoded_) {
    take(decodedData_.View());
    return out;
  }
  if (Length() == 0) return out;
  std::vector<uint8_t> holder;
  TPdfStreamFilterList built;
  const TPdfStreamFilterList* chain = nullptr;
  const std::span<const uint8_t> raw = DecryptedOnCopy(holder, built, chain);
  bool cutShort = false;
  // A failure inside a chain ends the bytes where it came; a single failing filter raises.
  bool broken = false;
  PiecesOf(*chain, raw, false, take, cutShort, broken);
  return out;
}

bool TPdfStream::DoIsEqual(const TPdfBaseObject& other) const {
  std::vector<uint8_t> mineHolder;
  std::vector<uint8_t> theirsHolder;
  const std::span<const uint8_t> mine = ComparableContent(mineHolder);
  const std::span<const uint8_t> theirs =
      static_cast<const TPdfStream&>(other).ComparableContent(theirsHolder);
  return std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end());
}

void TPdfStream::WriteStreamEntries(TPdfDictionary& dictionary) const {
  KV_ASSERT_MSG(Length() <= INT32_MAX, "Stream too large for /Length");
  dictionary.DeleteKey("Length");
  dictionary.DeleteKey("length");
  dictionary.AddInteger("Length", int32_t(Length()));
  // A chain nobody built is still what the dictionary says.
  if (!filterListInitialized_) return;
  dictionary.DeleteKey("Filter");
  dictionary.DeleteKey("DecodeParms");
  if (!cryptFilter_ && filterList_.Count() == 0) return;
  if (auto names = filterList_.GetFilterNamesAsObject(cryptFilter_.get()))
    dictionary.Add("Filter", std::move(names));
  if (auto parms = filterList_.GetFilterParmsAsObject(cryptFilter_.get()))
    dictionary.Add("DecodeParms", std::move(parms));
}

std::string TPdfStream::GetAsString() const {
  std::unique_ptr<TPdfDictionary> dictionary = dictionary_->Clone();
  WriteStreamEntries(*dictionary);
  std::string text = dictionary->AsString();
  RemoveTrailingSpace(text);
  std::vector<uint8_t> holder;
  const std::span<const uint8_t> raw = RawBytes(holder);
  return text + "stream\n" + std::string(raw.begin(), raw.end()) + "endstream\n";
}

bool TPdfStream::IsMetadata() const {
  return SameTextAscii(dictionary_->Type_(), "Metadata");
}

bool TPdfStream::IsEmbeddedFile() const {
  return SameTextAscii(dictionary_->Type_(), "EmbeddedFile");
}

void TPdfStream::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  std::lock_guard guard(lock_);
  const bool clearText =
      context.SecurityHandler && !context.SecurityHandler->EncryptMetadata() && IsMetadata();
  EncryptStream(context.SecurityHandler, context.ObjectID, context.GenerationID,
                clearText ? std::string("Identity") : context.StreamFilterName);
  WriteStreamEntries(*dictionary_);
  dictionary_->SaveToStream(stream, context);
  stream.WriteString("\nstream\n");
  if (bodySource_)
    bodySource_->CopyTo(bodyOffset_, bodyLength_, stream);
  else
    stream.WriteBuffer(rawData_.View());
  stream.WriteString("\nendstream");
}

void TPdfStream::DoReleaseChildren(TPdfFreeList& into) noexcept {
  if (dictionary_) ReleaseChildrenOf(*dictionary_, into);
}
