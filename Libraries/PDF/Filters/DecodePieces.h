// Decoding a piece at a time, for readers that need only part of what a stream holds or only a little
// of it at once (the rows of a cross-reference stream, the objects of an object stream): a few
// kilobytes of Flate data that expand a thousandfold are then never held whole.
//
// The pieces are exactly the bytes the whole decoders give (FlateDecode, PredictorDecode), in order:
// data that break off or turn bad end with the last byte inflate gives before that (FlateDecode keeps
// the same bytes of such data: its salvage pass is this decoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Libraries/PDF/Filters/StreamUtils.h"

// Receives the next decoded bytes; returns false to stop the decoding.
using TPieceSink = std::function<bool(std::span<const uint8_t>)>;

// Inflates source into sink, in pieces of at most 64 KB. reachedEnd tells whether the data came to
// their end marker. Raises EDecodeLimitExceeded once more than maxOutput bytes came out, and when zlib
// cannot be set up. Returns false when the sink stopped it.
bool FlateDecodeInPieces(std::span<const uint8_t> source, const TPieceSink& sink,
                         size_t maxOutput = kMaxDecodedStreamSize, bool* reachedEnd = nullptr);

// A sink that keeps the first count bytes (count > 0) in out, and stops the decoding once it has them.
TPieceSink PrefixSink(std::vector<uint8_t>& out, size_t count);

// The first count bytes the data inflate to (fewer when they end or turn bad before, as FlateDecode
// keeps them): inflate stops there, so a reader that needs a few bytes of a stream pays for those, not
// for the whole stream.
std::vector<uint8_t> FlateDecodePrefix(std::span<const uint8_t> source, size_t count);

// Undoes a predictor on data that come in pieces and hands the result on in pieces: whole rows as soon
// as they are there, a last row cut short at Finish. Raises on parameters PredictorDecode refuses.
class TPredictorPieces {
 public:
  TPredictorPieces(const TPredictorParams& params, TPieceSink next);
  // False once the next sink stopped.
  bool Write(std::span<const uint8_t> piece);
  bool Finish();

 private:
  bool Flush(bool last);

  TPredictorParams params_;
  TPieceSink next_;
  bool tagged_;       // PNG: a filter-type byte before every row
  size_t rowLength_;  // bytes of a row as it comes (with its tag)
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> previous_;  // the last row given on (PNG), decoded
};
