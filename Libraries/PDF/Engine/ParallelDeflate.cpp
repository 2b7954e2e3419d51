#include "Libraries/PDF/Engine/ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

constexpr size_t kBlock = size_t(1) << 20;
constexpr size_t kWindow = size_t(1) << 15;
constexpr unsigned kMaxThreads = 4;

// Raw deflate of block index of data, primed with the window before it.
std::vector<uint8_t> DeflateBlock(std::span<const uint8_t> data, size_t index, bool last) {
  const size_t start = index * kBlock;
  const std::span<const uint8_t> block = data.subspan(start, std::min(kBlock, data.size() - start));
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate cannot be set up");
  struct TEnd {
    z_stream& Stream;
    ~TEnd() { deflateEnd(&Stream); }
  } end{z};
  if (start > 0) {
    const size_t primed = std::min(kWindow, start);
    deflateSetDictionary(&z, data.data() + start - primed, uInt(primed));
  }
  std::vector<uint8_t> out(deflateBound(&z, uLong(block.size())) + 16);
  z.next_in = const_cast<Bytef*>(block.data());
  z.avail_in = uInt(block.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int code = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (code != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::runtime_error("deflate failed");
  out.resize(out.size() - z.avail_out);
  return out;
}

}  // namespace

std::vector<uint8_t> DeflateInParallel(std::span<const uint8_t> data) {
  const size_t blocks = std::max<size_t>(1, (data.size() + kBlock - 1) / kBlock);
  std::vector<std::vector<uint8_t>> parts(blocks);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i = next++; i < blocks && !failed; i = next++) {
      try {
        parts[i] = DeflateBlock(data, i, i + 1 == blocks);
      } catch (...) {
        failed = true;
      }
    }
  };
  const unsigned threads =
      std::min<unsigned>({kMaxThreads, std::max(1u, std::thread::hardware_concurrency()), unsigned(blocks)});
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t)
    helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers)
    helper.join();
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
