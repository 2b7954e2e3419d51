#include "Libraries/PDF/Engine/ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Common/Threads.h"

namespace {

constexpr size_t kBlock = size_t(1) << 20;
constexpr size_t kWindow = size_t(1) << 15;
constexpr unsigned kMaxThreads = 4;
// A block that runs alone pack to less than this part of its size is packed with the full search too.
constexpr size_t kTightRatio = 8;

// Raw deflate of block index of data with the strategy, primed with the window before it.
std::vector<uint8_t> DeflateBlock(std::span<const uint8_t> data, size_t index, bool last, int strategy) {
  const size_t start = index * kBlock;
  const std::span<const uint8_t> block = data.subspan(start, std::min(kBlock, data.size() - start));
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, strategy) != Z_OK)
    throw std::runtime_error("deflate cannot be set up");
  struct TEnd {
    z_stream& Stream;
    ~TEnd() { deflateEnd(&Stream); }
  } end{z};
  if (start > 0) {
    const size_t primed = std::min(kWindow, start);
    deflateSetDictionary(&z, data.data() + start - primed, uInt(primed));
  }
  // Room for the worst case, not cleared first: deflate writes every byte it reports.
  const size_t room = deflateBound(&z, uLong(block.size())) + 16;
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[room]);
  z.next_in = const_cast<Bytef*>(block.data());
  z.avail_in = uInt(block.size());
  z.next_out = buffer.get();
  z.avail_out = uInt(room);
  const int code = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (code != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::runtime_error("deflate failed");
  return std::vector<uint8_t>(buffer.get(), buffer.get() + (room - z.avail_out));
}

// A block of pixels: first with runs only, then, when the block packs tightly (flat areas, text, a
// screen picture), also with the full match search, and the smaller of the two. Scanned and
// photographic samples behind their PNG filters pack as well with runs as with the full search, which
// spends seconds a page on them.
std::vector<uint8_t> DeflatePixelBlock(std::span<const uint8_t> data, size_t index, bool last) {
  std::vector<uint8_t> runs = DeflateBlock(data, index, last, Z_RLE);
  const size_t size = std::min(kBlock, data.size() - index * kBlock);
  if (runs.size() * kTightRatio > size) return runs;
  std::vector<uint8_t> matched = DeflateBlock(data, index, last, Z_DEFAULT_STRATEGY);
  return matched.size() < runs.size() ? std::move(matched) : std::move(runs);
}

}  // namespace

void RunOnFewThreads(size_t pieces, const std::function<void()>& work) {
  const unsigned threads = unsigned(std::min<size_t>(
      {kMaxThreads, std::max(1u, std::thread::hardware_concurrency()), std::max<size_t>(pieces, 1)}));
  // As many helpers as the system starts: this thread does the rest.
  std::vector<std::thread> helpers;
  StartThreads(helpers, threads - 1, work);
  work();
  for (std::thread& helper : helpers)
    helper.join();
}

std::vector<uint8_t> DeflateInParallel(std::span<const uint8_t> data) {
  const size_t blocks = std::max<size_t>(1, (data.size() + kBlock - 1) / kBlock);
  std::vector<std::vector<uint8_t>> parts(blocks);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i = next++; i < blocks && !failed; i = next++) {
      try {
        parts[i] = DeflatePixelBlock(data, i, i + 1 == blocks);
      } catch (...) {
        failed = true;
      }
    }
  };
  RunOnFewThreads(blocks, work);
  if (failed) throw std::runtime_error("deflate failed");

  size_t size = 6;
  for (const auto& part : parts)
    size += part.size();
  std::vector<uint8_t> out;
  out.reserve(size);
  out.push_back(0x78);  // deflate with a 32 KiB window, best compression
  out.push_back(0xDA);
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  uLong adler = adler32(0, nullptr, 0);
  for (size_t at = 0; at < data.size(); at += kBlock)
    adler = adler32(adler, data.data() + at, uInt(std::min(kBlock, data.size() - at)));
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(uint8_t(adler >> shift));
  return out;
}
