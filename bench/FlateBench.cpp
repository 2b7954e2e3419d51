// Flate decoding and encoding of a large, realistic stream, next to raw zlib on the same data. Our
// codecs should stay within 10 % of the raw zlib figures (bytes_per_second counts decoded bytes in
// both directions).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Libraries/PDF/Filters/StreamUtils.h"

namespace {

// About 8 MB of page content: text and path operators with varying coordinates, the bulk of what
// Flate streams in PDF files hold.
const std::vector<uint8_t>& PlainData() {
  static const std::vector<uint8_t> data = [] {
    std::mt19937 engine(42);
    auto rng = [&engine] { return unsigned(engine()); };
    const char* words[] = {"Rechnung", "Betrag", "Summe", "Datum", "Seite", "Kunde", "Artikel", "Menge"};
    std::string text;
    char line[160];
    while (text.size() < (8u << 20)) {
      const int x = int(rng() % 5000), y = int(rng() % 8000);
      switch (rng() % 4) {
        case 0:
          std::snprintf(line, sizeof line, "BT /F%u 10 Tf %d.%02d %d.%02d Td (%s %u) Tj ET\n", rng() % 4,
                        x / 10, x % 100, y / 10, y % 100, words[rng() % 8], rng() % 10000);
          break;
        case 1:
          std::snprintf(line, sizeof line, "%d.%d %d.%d m %d.%d %d.%d l S\n", x / 10, x % 10, y / 10, y % 10,
                        (x + 300) / 10, x % 10, y / 10, y % 10);
          break;
        case 2:
          std::snprintf(line, sizeof line, "q 0.%03u 0.%03u 0.%03u rg %d %d 120 14 re f Q\n", rng() % 1000,
                        rng() % 1000, rng() % 1000, x / 10, y / 10);
          break;
        default:
          std::snprintf(line, sizeof line, "BT %d %d Td [(%s) -250 (%s)] TJ ET\n", x / 10, y / 10,
                        words[rng() % 8], words[rng() % 8]);
      }
      text += line;
    }
    return std::vector<uint8_t>(text.begin(), text.end());
  }();
  return data;
}

// plain, deflated by zlib at its best compression.
std::vector<uint8_t> Packed(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(compressBound(uLong(plain.size())));
  uLongf size = uLongf(out.size());
  compress2(out.data(), &size, plain.data(), uLong(plain.size()), Z_BEST_COMPRESSION);
  out.resize(size);
  return out;
}

const std::vector<uint8_t>& PackedData() {
  static const std::vector<uint8_t> packed = Packed(PlainData());
  return packed;
}

// Our decoder on packed, which inflates to size bytes.
void DecodeWithFlate(benchmark::State& state, const std::vector<uint8_t>& packed, size_t size) {
  for (auto _ : state) {
    auto out = FlateDecode(packed);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// Raw zlib knows the decoded size in advance: the best case a decoder can reach.
void DecodeWithZlib(benchmark::State& state, const std::vector<uint8_t>& packed, size_t size) {
  for (auto _ : state) {
    auto out = std::make_unique_for_overwrite<uint8_t[]>(size);
    uLongf outSize = uLongf(size);
    uncompress(out.get(), &outSize, packed.data(), uLong(packed.size()));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_FlateDecode(benchmark::State& state) {
  DecodeWithFlate(state, PackedData(), PlainData().size());
}

void BM_ZlibUncompress(benchmark::State& state) {
  DecodeWithZlib(state, PackedData(), PlainData().size());
}

void BM_FlateEncode(benchmark::State& state) {
  const auto& plain = PlainData();
  for (auto _ : state) {
    auto out = FlateEncode(plain);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

void BM_ZlibCompress(benchmark::State& state) {
  const auto& plain = PlainData();
  for (auto _ : state) {
    uLongf size = compressBound(uLong(plain.size()));
    auto out = std::make_unique_for_overwrite<uint8_t[]>(size);
    compress2(out.get(), &size, plain.data(), uLong(plain.size()), Z_BEST_COMPRESSION);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

// 512 MiB of one byte in about 500 KB: a stream that inflates a thousandfold, where the output's
// growth, not the inflation, sets the pace.
constexpr size_t kLargePlainSize = size_t(512) << 20;

const std::vector<uint8_t>& LargePackedData() {
  static const std::vector<uint8_t> packed = Packed(std::vector<uint8_t>(kLargePlainSize, ' '));
  return packed;
}

void BM_FlateDecodeLarge(benchmark::State& state) {
  DecodeWithFlate(state, LargePackedData(), kLargePlainSize);
}

void BM_ZlibUncompressLarge(benchmark::State& state) {
  DecodeWithZlib(state, LargePackedData(), kLargePlainSize);
}

// Both decoders on the large stream in one run, and their ratio ("ratio": ours over raw zlib's). Grown
// in one buffer whose every doubling copied all bytes so far again, the output took twice raw zlib's
// time and more; in blocks that inflate fills directly, copied once into the result, about one and a
// half.
void BM_FlateDecodeLargeRatio(benchmark::State& state) {
  const std::vector<uint8_t>& packed = LargePackedData();
  const auto secondsOf = [](const auto& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double ours = 0, zlib = 0;
  for (auto _ : state) {
    ours += secondsOf([&] {
      auto out = FlateDecode(packed);
      benchmark::DoNotOptimize(out.data());
    });
    zlib += secondsOf([&] {
      auto out = std::make_unique_for_overwrite<uint8_t[]>(kLargePlainSize);
      uLongf outSize = uLongf(kLargePlainSize);
      uncompress(out.get(), &outSize, packed.data(), uLong(packed.size()));
      benchmark::DoNotOptimize(out.get());
    });
  }
  state.counters["ratio"] = zlib > 0 ? ours / zlib : 0;
}

}  // namespace

BENCHMARK(BM_FlateDecodeLargeRatio)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FlateDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlateDecodeLarge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZlibUncompressLarge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlateEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);
