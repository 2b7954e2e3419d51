// The stages of a filter chain decoded a piece at a time (DecodePieces.h): ASCIIHex, ASCII85,
// run-length, LZW and Flate. Each takes its input in pieces and hands its output on in pieces, so a
// reader that stops after the bytes it needs stops every stage before it, whatever the order of the
// chain. The pieces are exactly the bytes the byte forms give (StreamUtils.h), which are these decoders
// run over the whole source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Libraries/PDF/Filters/DecodePieces.h"

// One stage of a chain decoded in pieces: it takes its input a piece at a time and hands its output on
// to the next sink in pieces of at most about 64 KB. Write and Finish return false once the next sink
// stopped (the stage then does no more work); failures raise as those of the whole decoder do.
class TPieceDecoder {
 public:
  virtual ~TPieceDecoder() = default;
  virtual bool Write(std::span<const uint8_t> piece) = 0;
  // The input is complete: what the stage still holds comes out.
  virtual bool Finish() = 0;
};

std::unique_ptr<TPieceDecoder> ASCIIHexPieces(TPieceSink next);
std::unique_ptr<TPieceDecoder> ASCII85Pieces(TPieceSink next, size_t maxOutput = kMaxDecodedStreamSize);
std::unique_ptr<TPieceDecoder> RunLengthPieces(TPieceSink next, size_t maxOutput = kMaxDecodedStreamSize);
// earlyChange: the PDF default (LZWDecode); otherwise as LZWDecodeNoEarlyChange.
std::unique_ptr<TPieceDecoder> LZWPieces(TPieceSink next, bool earlyChange,
                                         size_t maxOutput = kMaxDecodedStreamSize);
// reachedEnd (when given) tells, once the stage finished, whether the data came to their end marker;
// broken (when given) whether they turned bad before it (data no inflater reads, not only a missing
// end or checksum).
std::unique_ptr<TPieceDecoder> FlatePieces(TPieceSink next, size_t maxOutput = kMaxDecodedStreamSize,
                                           bool* reachedEnd = nullptr, bool* broken = nullptr);

// A predictor undone in pieces, as a stage of a chain.
std::unique_ptr<TPieceDecoder> PredictorPieces(const TPredictorParams& params, TPieceSink next);

// Feeds source to the first of the stages in pieces and finishes them first to last; each stage's sink
// is the next stage (the caller made them so). False once the last sink stopped.
bool RunPieceChain(std::span<const uint8_t> source,
                   const std::vector<std::unique_ptr<TPieceDecoder>>& stages);
