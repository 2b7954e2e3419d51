// Flate (zlib) encoding and decoding.
//
// Decoding runs inflate straight into output blocks that are never filled with zeros first (inflate
// overwrites them anyway) and never copied while the data grow: each new block is as large as all
// before it, so a stream that inflates a thousandfold takes a handful of blocks. The result is one copy
// of exactly the decoded size, so a document holding many decoded streams keeps no spare room behind
// any of them. Only when that pass meets damaged or truncated data does a second, salvage pass inflate
// the source again in pieces (FlateDecodeInPieces) and keep everything produced before the damage.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <utility>

#include "Common/WorkTally.h"
#include "Libraries/PDF/Filters/CodecSupport.h"
#include "Libraries/PDF/Filters/DecodePieces.h"
#include "Libraries/PDF/Filters/StreamUtils.h"

using filters_detail::RaiseDecodeLimit;
using filters_detail::TInflater;

namespace {

// Output handed to inflate per call, and the progress step of both directions. Large enough that
// zlib's per-call bookkeeping (it copies the last 32 KB of output into its window) costs nothing.
constexpr size_t kFlateBlock = size_t(1) << 20;

std::string ZlibMessage(const z_stream& stream, int code) {
  if (stream.msg) return stream.msg;
  return zError(code);
}

// A compressor's state: about 270 KB of tables at the level we write.
struct TDeflateState {
  TDeflateState() : code(deflateInit(&stream, Z_BEST_COMPRESSION)) {}
  ~TDeflateState() {
    if (code == Z_OK) deflateEnd(&stream);
  }
  TDeflateState(const TDeflateState&) = delete;
  TDeflateState& operator=(const TDeflateState&) = delete;
  z_stream stream{};
  int code;
};

// The state the last compression of this thread left behind, reset for the next one.
std::unique_ptr<TDeflateState>& SpareDeflateState() {
  thread_local std::unique_ptr<TDeflateState> spare;
  return spare;
}

// Compresses with the thread's spare state when there is one: a save encodes hundreds of small
// streams, and setting up and freeing the tables for each cost more than compressing it (a reset
// state compresses exactly like a new one).
class TDeflater {
 public:
  TDeflater() : state_(std::move(SpareDeflateState())) {
    if (!state_) state_ = std::make_unique<TDeflateState>();
  }
  ~TDeflater() {
    std::unique_ptr<TDeflateState>& spare = SpareDeflateState();
    if (state_->code == Z_OK && !spare && deflateReset(&state_->stream) == Z_OK) spare = std::move(state_);
  }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;
  int InitCode() const { return state_->code; }
  z_stream& Stream() { return state_->stream; }

 private:
  std::unique_ptr<TDeflateState> state_;
};

// Leaves new elements uninitialised: resizing a work buffer costs no pass over its memory.
template <class T>
struct TUninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitializedAllocator<U>;
  };
  TUninitializedAllocator() = default;
  template <class U>
  TUninitializedAllocator(const TUninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

using TCodecBuffer = std::vector<uint8_t, TUninitializedAllocator<uint8_t>>;

uInt ClampToUInt(size_t n) {
  return uInt(std::min<size_t>(n, UINT_MAX));
}

enum class TInflateResult { Complete, Damaged };

// The output of the fast pass in blocks that inflate fills directly: the first sized from the source,
// each next one as large as all before it together, none zero-filled and none copied while the data
// grow; the result is made once, of exactly the decoded size.
class TOutputBlocks {
 public:
  TOutputBlocks(size_t first, size_t maxOutput) : next_(first), ceiling_(maxOutput + 1) {}
  size_t Produced() const { return produced_; }
  // Room for the next bytes: at least one byte, at most kFlateBlock.
  std::span<uint8_t> Room() {
    if (blocks_.empty() || filled_ == blocks_.back().Size) {
      const size_t size = std::min(next_, ceiling_ - capacity_);
      blocks_.push_back({std::make_unique_for_overwrite<uint8_t[]>(size), size});
      capacity_ += size;
      next_ = capacity_;
      filled_ = 0;
    }
    TBlock& block = blocks_.back();
    return {block.Data.get() + filled_, std::min(block.Size - filled_, kFlateBlock)};
  }
  void Commit(size_t count) {
    filled_ += count;
    produced_ += count;
  }
  std::vector<uint8_t> Take() {
    std::vector<uint8_t> out;
    out.reserve(produced_);
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const size_t used = i + 1 == blocks_.size() ? filled_ : blocks_[i].Size;
      out.insert(out.end(), blocks_[i].Data.get(), blocks_[i].Data.get() + used);
      blocks_[i].Data.reset();
    }
    TallyWork(int64_t(produced_));  // the bytes copied
    return out;
  }

 private:
  struct TBlock {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size;
  };
  std::vector<TBlock> blocks_;
  size_t next_;
  size_t ceiling_;
  size_t capacity_ = 0;
  size_t filled_ = 0;
  size_t produced_ = 0;
};

// The fast pass: inflates the whole source into out (exactly the decoded size). Damaged when the data
// are corrupt or end early; out is then left empty.
TInflateResult InflateAll(std::span<const uint8_t> source, std::vector<uint8_t>& out,
                          const TCodecProgress& progress, size_t maxOutput) {
  TInflater inflater;
  if (inflater.InitCode() != Z_OK) return TInflateResult::Damaged;
  z_stream& z = inflater.Stream();
  // PDF content streams typically shrink three- to fivefold.
  TOutputBlocks blocks(std::max(source.size() * 4, size_t(65536)), maxOutput);
  size_t consumed = 0;
  for (;;) {
    // One byte past the limit shows that the data go on beyond it.
    if (blocks.Produced() > maxOutput) RaiseDecodeLimit(maxOutput);
    const std::span<uint8_t> room = blocks.Room();
    const size_t available = source.size() - consumed;
    z.next_in = const_cast<Bytef*>(source.data() + consumed);
    z.avail_in = ClampToUInt(available);
    z.next_out = room.data();
    z.avail_out = uInt(room.size());
    const int code = inflate(&z, Z_NO_FLUSH);
    consumed += ClampToUInt(available) - z.avail_in;
    blocks.Commit(room.size() - z.avail_out);
    if (blocks.Produced() > maxOutput) RaiseDecodeLimit(maxOutput);
    if (code == Z_STREAM_END) break;
    // Z_BUF_ERROR with output room left means the input ran out: the data were cut short.
    if (code != Z_OK) return TInflateResult::Damaged;
    progress();
  }
  out = blocks.Take();
  return TInflateResult::Complete;
}

// The salvage pass: keeps every byte inflate gives before the data turn bad or end, from the piecewise
// decoder (which hands on exactly those). Raises only when zlib itself cannot be set up.
std::vector<uint8_t> Salvage(std::span<const uint8_t> source, size_t maxOutput) {
  std::vector<uint8_t> out;
  FlateDecodeInPieces(
      source,
      [&out](std::span<const uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
      },
      maxOutput);
  return out;
}

}  // namespace

std::vector<uint8_t> FlateDecode(std::span<const uint8_t> source, const TCodecProgress& progress,
                                 size_t maxOutput, bool* reachedEnd) {
  std::vector<uint8_t> out;
  const bool complete = InflateAll(source, out, progress, maxOutput) == TInflateResult::Complete;
  if (reachedEnd) *reachedEnd = complete;
  if (complete) return out;
  try {
    return Salvage(source, maxOutput);
  } catch (const EDecodeLimitExceeded&) {
    throw;
  } catch (const Exception& e) {
    throw Exception("error in /FlateDecode: " + e.Message());
  }
}

std::vector<uint8_t> FlateEncode(std::span<const uint8_t> source, const TCodecProgress& progress) {
  TDeflater deflater;
  if (deflater.InitCode() != Z_OK) throw Exception(zError(deflater.InitCode()));
  z_stream& z = deflater.Stream();
  TCodecBuffer out(deflateBound(&z, uLong(source.size())));
  size_t consumed = 0;
  size_t produced = 0;
  int code = Z_OK;
  while (code != Z_STREAM_END) {
    // The bound covers all output; growing is only a safety net.
    if (produced == out.size()) out.resize(out.size() * 2 + 64);
    const size_t n = std::min(kFlateBlock, source.size() - consumed);
    const bool last = consumed + n == source.size();
    z.next_in = const_cast<Bytef*>(source.data() + consumed);
    z.avail_in = uInt(n);
    z.next_out = out.data() + produced;
    z.avail_out = ClampToUInt(out.size() - produced);
    const size_t room = z.avail_out;
    code = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END) throw Exception(ZlibMessage(z, code));
    consumed += n - z.avail_in;
    produced += room - z.avail_out;
    if (code != Z_STREAM_END) progress();
  }
  // The bound is about the size of the source: the result keeps only what compression produced.
  return std::vector<uint8_t>(out.begin(), out.begin() + ptrdiff_t(produced));
}
