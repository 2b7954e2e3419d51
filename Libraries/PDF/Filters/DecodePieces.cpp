#include "Libraries/PDF/Filters/DecodePieces.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Libraries/PDF/Filters/CodecSupport.h"

namespace {

constexpr size_t kPieceSize = 65536;
// Rows are undone in blocks of about this many bytes.
constexpr size_t kPredictorBlock = 65536;

}  // namespace

bool FlateDecodeInPieces(std::span<const uint8_t> source, const TPieceSink& sink, size_t maxOutput,
                         bool* reachedEnd) {
  if (reachedEnd) *reachedEnd = false;
  filters_detail::TInflater inflater;
  if (inflater.InitCode() != Z_OK) throw Exception(zError(inflater.InitCode()));
  z_stream& z = inflater.Stream();
  std::vector<uint8_t> piece(kPieceSize);
  size_t consumed = 0;
  size_t produced = 0;
  // One call of inflate; false when the sink stopped.
  auto step = [&](int flush, int& code) {
    const size_t available = source.size() - consumed;
    z.next_in = const_cast<Bytef*>(source.data() + consumed);
    z.avail_in = uInt(std::min<size_t>(available, UINT_MAX));
    z.next_out = piece.data();
    z.avail_out = uInt(piece.size());
    code = inflate(&z, flush);
    consumed += std::min<size_t>(available, UINT_MAX) - z.avail_in;
    const size_t count = piece.size() - z.avail_out;
    produced += count;
    if (produced > maxOutput) filters_detail::RaiseDecodeLimit(maxOutput);
    return count == 0 || sink(std::span<const uint8_t>(piece.data(), count));
  };
  // Everything inflate gives before the data end, break off or turn bad is handed on.
  int code = Z_OK;
  do {
    if (!step(Z_NO_FLUSH, code)) return false;
  } while (code == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  if (code == Z_OK) {
    // The input ran out while the data still looked sound: what inflate holds back comes out.
    do {
      if (!step(Z_FINISH, code)) return false;
    } while (code == Z_OK || (code == Z_BUF_ERROR && z.avail_out == 0));
  }
  if (reachedEnd) *reachedEnd = code == Z_STREAM_END;
  return true;
}

TPieceSink PrefixSink(std::vector<uint8_t>& out, size_t count) {
  return [&out, count](std::span<const uint8_t> piece) {
    out.insert(out.end(), piece.begin(),
               piece.begin() + ptrdiff_t(std::min(piece.size(), count - out.size())));
    return out.size() < count;
  };
}

std::vector<uint8_t> FlateDecodePrefix(std::span<const uint8_t> source, size_t count) {
  std::vector<uint8_t> out;
  // The sink stops the decoding at count bytes, so they are the only bound needed.
  if (count > 0) FlateDecodeInPieces(source, PrefixSink(out, count), SIZE_MAX);
  return out;
}

// ---- TPredictorPieces ----

TPredictorPieces::TPredictorPieces(const TPredictorParams& params, TPieceSink next)
    : params_(params), next_(std::move(next)) {
  // Refuses what the whole decoder refuses, before any row is sized.
  (void)PredictorDecode({}, params_);
  const int predictor = params_.Predictor % 256;
  tagged_ = params_.Predictor != 1 && predictor >= 10;
  const size_t bitsPerPixel = size_t(params_.Colors) * size_t(params_.BitsPerComponent);
  const size_t rowBytes = (bitsPerPixel * size_t(params_.Columns) + 7) / 8;
  rowLength_ = rowBytes + (tagged_ ? 1 : 0);
}

bool TPredictorPieces::Write(std::span<const uint8_t> piece) {
  if (params_.Predictor == 1) return next_(piece);
  pending_.insert(pending_.end(), piece.begin(), piece.end());
  if (pending_.size() < std::max(kPredictorBlock, rowLength_)) return true;
  return Flush(false);
}

bool TPredictorPieces::Finish() {
  if (params_.Predictor == 1) return true;
  return Flush(true);
}

bool TPredictorPieces::Flush(bool last) {
  const size_t take = last ? pending_.size() : pending_.size() / rowLength_ * rowLength_;
  if (take == 0) return true;
  std::vector<uint8_t> block;
  size_t skip = 0;
  if (tagged_ && !previous_.empty()) {
    // The rows above: the last one given on, unfiltered (type None), so that the block's first row
    // is undone against it as in one whole pass.
    block.reserve(previous_.size() + 1 + take);
    block.push_back(0);
    block.insert(block.end(), previous_.begin(), previous_.end());
    skip = previous_.size();
  }
  block.insert(block.end(), pending_.begin(), pending_.begin() + ptrdiff_t(take));
  pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(take));
  const std::vector<uint8_t> rows = PredictorDecode(block, params_);
  if (rows.size() <= skip) return true;
  const std::span<const uint8_t> result(rows.data() + skip, rows.size() - skip);
  if (tagged_ && !last) {
    const size_t rowBytes = rowLength_ - 1;
    previous_.assign(result.end() - ptrdiff_t(std::min(rowBytes, result.size())), result.end());
  }
  return next_(result);
}
