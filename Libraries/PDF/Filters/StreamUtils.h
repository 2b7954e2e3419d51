// The byte codecs behind the PDF stream filters: ASCIIHex, ASCII85, run-length, LZW and Flate, and the
// PNG and TIFF predictors.
//
// Each codec has two forms. The byte form takes the whole source as a span and returns the result as a
// new vector; this is the fast path, and what the stream filter chain uses on its memory buffers. The
// stream form reads the source from its start to its size, empties the destination and writes the
// result from its start; when the streams are memory streams it works on their buffers without copying.
//
// Decoders never allocate more than the decoded-size limit (kMaxDecodedStreamSize unless the caller
// gives a smaller one) and raise EDecodeLimitExceeded beyond it, so a small crafted stream cannot
// exhaust memory. Other failures raise Exception (or EAssertionFailed where the format treats a fault
// as an internal inconsistency); the stream object turns them into its last-error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Common/Stream.h"

// The most a single decoder may produce from one stream: far above any real page image, far below what
// would take the machine down when a few kilobytes of crafted data expand by a factor of a thousand.
inline constexpr size_t kMaxDecodedStreamSize = size_t(512) << 20;

// Decoding stopped because the output would exceed the decoded-size limit.
class EDecodeLimitExceeded : public Exception {
 public:
  using Exception::Exception;
};

// Reports progress between blocks of a long Flate run; a handler may cancel by raising EAbort, which
// reaches the caller of the codec. The sender is the one the caller named (the source stream for the
// stream forms).
struct TCodecProgress {
  TNotifyEvent OnProgress;
  TObject* Sender = nullptr;
  void operator()() const {
    if (OnProgress) OnProgress(Sender);
  }
};

// ASCIIHex: lower-case digit pairs, a line feed after every 32 source bytes, ">" at the end. The decoder
// skips white space, stops at ">", pads a lone last digit with 0 and raises on any other character.
std::vector<uint8_t> ASCIIHexEncode(std::span<const uint8_t> source);
std::vector<uint8_t> ASCIIHexDecode(std::span<const uint8_t> source);
void ASCIIHexEncode(TStream& source, TStream& dest);
void ASCIIHexDecode(TStream& source, TStream& dest);

// ASCII85: "z" for a zero group, CR LF once a line grows beyond 64 characters, "~>" at the end. The
// decoder ignores characters outside its alphabet, decodes data without "~>" to their end, and raises on
// a bad end marker, a "z" inside a group and a single digit left at the end.
std::vector<uint8_t> ASCII85Encode(std::span<const uint8_t> source);
std::vector<uint8_t> ASCII85Decode(std::span<const uint8_t> source, size_t maxOutput = kMaxDecodedStreamSize);
void ASCII85Encode(TStream& source, TStream& dest);
void ASCII85Decode(TStream& source, TStream& dest);

// Run-length: runs and literals of at most 127 bytes, the byte 128 at the end. The decoder stops at 128
// and skips a literal that the data cut short.
std::vector<uint8_t> RunLengthEncode(std::span<const uint8_t> source);
std::vector<uint8_t> RunLengthDecode(std::span<const uint8_t> source,
                                     size_t maxOutput = kMaxDecodedStreamSize);
void RunLengthEncode(TStream& source, TStream& dest);
void RunLengthDecode(TStream& source, TStream& dest);

// LZW. LZWDecode reads the PDF default (early change 1) and drops codes beyond the table without error;
// LZWDecodeNoEarlyChange reads early change 0 and raises on bad codes. Writing LZW is not supported:
// LZWEncode raises "LZW Kompression nicht unterstützt".
std::vector<uint8_t> LZWDecode(std::span<const uint8_t> source, size_t maxOutput = kMaxDecodedStreamSize);
std::vector<uint8_t> LZWDecodeNoEarlyChange(std::span<const uint8_t> source,
                                            size_t maxOutput = kMaxDecodedStreamSize);
void LZWDecode(TStream& source, TStream& dest);
void LZWDecodeNoEarlyChange(TStream& source, TStream& dest);
[[noreturn]] void LZWEncode(TStream& source, TStream& dest);

// Flate (zlib format). FlateEncode compresses at the best level (9). FlateDecode never rejects damaged
// data: when the stream is corrupt or cut short, it keeps every byte that inflates before the damage,
// and sets *reachedEnd (when given) to false; data that reach their end marker set it to true.
std::vector<uint8_t> FlateEncode(std::span<const uint8_t> source, const TCodecProgress& progress = {});
std::vector<uint8_t> FlateDecode(std::span<const uint8_t> source, const TCodecProgress& progress = {},
                                 size_t maxOutput = kMaxDecodedStreamSize, bool* reachedEnd = nullptr);
void FlateEncode(TStream& source, TStream& dest, const TNotifyEvent& progress = {});
void FlateDecode(TStream& source, TStream& dest, const TNotifyEvent& progress = {});

// Predictors. The parameters come from a filter's parameter dictionary (/Predictor, /Colors,
// /BitsPerComponent, /Columns; the defaults are those of an absent key).
struct TPredictorParams {
  int Predictor = 1;
  int Colors = 1;
  int BitsPerComponent = 8;
  int Columns = 1;
};

// Bounds on the sizes taken from a file: a row is never allowed to grow beyond what a real image needs.
inline constexpr int kMaxPredictorColors = 32;
inline constexpr int kMaxPredictorColumns = 1 << 20;

// Undoes a predictor. Predictor 1 copies; 2 is the TIFF predictor (component differences, for 1, 2, 4,
// 8 and 16 bits per component); 10 and above read a PNG filter tag before every row. A last row that
// the data cut short is returned as far as it goes. Raises on parameters out of range (colours 1 to 32,
// bits per component 1, 2, 4, 8 or 16, columns 1 to 2^20).
std::vector<uint8_t> PredictorDecode(std::span<const uint8_t> source, const TPredictorParams& params);

// Applies a predictor: 2 (TIFF), 10 to 14 (the PNG filter None, Sub, Up, Average or Paeth on every
// row) or 15 (per row the PNG filter whose output has the smallest sum of byte values). The source must
// hold whole rows; other predictors or parameters raise.
std::vector<uint8_t> PredictorEncode(std::span<const uint8_t> source, const TPredictorParams& params);

// Undoes one PNG filter (type 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth; other types leave the row
// unchanged) in place. previousRow is all zeros for the first row and at least as long as row; an empty
// row fails the assertion "RowLength must be greater than zero".
void PngUnfilterRow(int filterType, int bytesPerPixel, std::span<const uint8_t> previousRow,
                    std::span<uint8_t> row);

// The PNG Paeth function of the left, above and upper-left bytes.
inline uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}
