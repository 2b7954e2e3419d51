#include "Libraries/PDF/Filters/DecodePieces.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

#include "Libraries/PDF/Filters/CodecSupport.h"
#include "Libraries/PDF/Filters/PieceDecoders.h"

namespace {

constexpr size_t kPieceSize = 65536;
// Rows are undone in blocks of about this many bytes.
constexpr size_t kPredictorBlock = 65536;

}  // namespace

namespace {

// Inflate fed a piece at a time: the same calls of inflate as over the whole source, so the bytes that
// come out (of sound, cut or damaged data) are the same.
class TFlatePieces : public TPieceDecoder {
 public:
  TFlatePieces(TPieceSink sink, size_t maxOutput, bool* reachedEnd, bool* broken = nullptr)
      : sink_(std::move(sink)),
        maxOutput_(maxOutput),
        reachedEnd_(reachedEnd),
        broken_(broken),
        piece_(kPieceSize) {
    if (reachedEnd_) *reachedEnd_ = false;
    if (broken_) *broken_ = false;
    if (inflater_.InitCode() != Z_OK) throw Exception(zError(inflater_.InitCode()));
  }

  bool Write(std::span<const uint8_t> source) override {
    if (done_) return !stopped_;
    z_stream& z = inflater_.Stream();
    size_t consumed = 0;
    int code = Z_OK;
    do {
      if (!Step(source, consumed, Z_NO_FLUSH, code)) return false;
    } while (code == Z_OK && (consumed < source.size() || z.avail_out == 0));
    // Z_BUF_ERROR here only says that inflate wants more input; anything else but Z_OK ends the data.
    if (code != Z_OK && code != Z_BUF_ERROR) End(code);
    return true;
  }

  bool Finish() override {
    if (done_) return !stopped_;
    // The input ran out while the data still looked sound: what inflate holds back comes out.
    size_t consumed = 0;
    int code = Z_OK;
    do {
      if (!Step({}, consumed, Z_FINISH, code)) return false;
    } while (code == Z_OK || (code == Z_BUF_ERROR && inflater_.Stream().avail_out == 0));
    End(code);
    return true;
  }

 private:
  // One call of inflate; false when the sink stopped.
  bool Step(std::span<const uint8_t> source, size_t& consumed, int flush, int& code) {
    z_stream& z = inflater_.Stream();
    const size_t available = source.size() - consumed;
    z.next_in = const_cast<Bytef*>(source.data() + consumed);
    z.avail_in = uInt(std::min<size_t>(available, UINT_MAX));
    z.next_out = piece_.data();
    z.avail_out = uInt(piece_.size());
    code = inflate(&z, flush);
    consumed += std::min<size_t>(available, UINT_MAX) - z.avail_in;
    const size_t count = piece_.size() - z.avail_out;
    produced_ += count;
    if (produced_ > maxOutput_) filters_detail::RaiseDecodeLimit(maxOutput_);
    if (count == 0 || sink_(std::span<const uint8_t>(piece_.data(), count))) return true;
    done_ = stopped_ = true;
    return false;
  }
  void End(int code) {
    done_ = true;
    if (reachedEnd_) *reachedEnd_ = code == Z_STREAM_END;
    // A wrong checksum after the data leaves them whole.
    const char* message = inflater_.Stream().msg;
    if (broken_)
      *broken_ = code != Z_STREAM_END && code != Z_BUF_ERROR &&
                 !(code == Z_DATA_ERROR && message && std::string_view(message) == "incorrect data check");
  }

  filters_detail::TInflater inflater_;
  TPieceSink sink_;
  size_t maxOutput_;
  bool* reachedEnd_;
  bool* broken_;
  std::vector<uint8_t> piece_;
  size_t produced_ = 0;
  bool done_ = false;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<TPieceDecoder> FlatePieces(TPieceSink next, size_t maxOutput, bool* reachedEnd,
                                           bool* broken) {
  return std::make_unique<TFlatePieces>(std::move(next), maxOutput, reachedEnd, broken);
}

bool FlateDecodeInPieces(std::span<const uint8_t> source, const TPieceSink& sink, size_t maxOutput,
                         bool* reachedEnd) {
  TFlatePieces flate(sink, maxOutput, reachedEnd);
  return flate.Write(source) && flate.Finish();
}

namespace {

class TPredictorStage : public TPieceDecoder {
 public:
  TPredictorStage(const TPredictorParams& params, TPieceSink next) : pieces_(params, std::move(next)) {}
  bool Write(std::span<const uint8_t> piece) override { return pieces_.Write(piece); }
  bool Finish() override { return pieces_.Finish(); }

 private:
  TPredictorPieces pieces_;
};

}  // namespace

std::unique_ptr<TPieceDecoder> PredictorPieces(const TPredictorParams& params, TPieceSink next) {
  return std::make_unique<TPredictorStage>(params, std::move(next));
}

bool RunPieceChain(std::span<const uint8_t> source,
                   const std::vector<std::unique_ptr<TPieceDecoder>>& stages) {
  if (stages.empty()) return true;
  for (size_t offset = 0; offset < source.size(); offset += kPieceSize)
    if (!stages.front()->Write(source.subspan(offset, std::min(kPieceSize, source.size() - offset))))
      return false;
  for (const std::unique_ptr<TPieceDecoder>& stage : stages)
    if (!stage->Finish()) return false;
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
