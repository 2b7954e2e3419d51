// Decoding of a 24-megapixel PNG (6000 x 4000, 8-bit RGB, photo-like gradients with noise) into
// the 32-bit bitmap, next to ImageMagick's "convert FILE null:" decoding the same file in a process
// of its own. Prints the best of three runs of each and the ratio (goal: below 1).
//
// Run: build/bench/png_bench [folder]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

#include "Libraries/Codec/RasterFormats/Png.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

void Generate(const fs::path& file) {
  TBitmap32 picture(kWidth, kHeight);
  std::mt19937 engine(7);
  for (int y = 0; y < kHeight; ++y) {
    TColor32* row = picture.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const unsigned noise = engine() & 7;
      row[x] = Color32(uint8_t((x * 255 / kWidth + noise) & 0xFF),
                       uint8_t((y * 255 / kHeight + noise) & 0xFF), uint8_t(((x + y) / 40 + noise) & 0xFF));
    }
  }
  TPNGRasterFormat format;
  format.SaveImageToFile(file, picture);
}

double DecodeOurs(const fs::path& file) {
  const auto start = std::chrono::steady_clock::now();
  TPNGRasterFormat format;
  TBitmap32 bitmap;
  format.LoadImageFromFile(file, bitmap, 0);
  const double seconds = Seconds(start);
  if (bitmap.Width() != kWidth || bitmap.Height() != kHeight) std::fprintf(stderr, "wrong size decoded\n");
  return seconds;
}

// Wall time of one "convert FILE null:", or a negative number when it cannot be run.
double DecodeConvert(const fs::path& file) {
  std::vector<std::string> args = {"convert", file.string(), "null:"};
  return TimeProgram(std::move(args));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path file = folder / "png_bench_24mp.png";
  Generate(file);
  std::printf("file: %s, %d x %d pixels, %.1f MB\n", file.c_str(), kWidth, kHeight,
              double(fs::file_size(file)) / 1e6);
  const double ours = BestOfThree([&] { return DecodeOurs(file); });
  const double convert = BestOfThree([&] { return DecodeConvert(file); });
  std::printf("ours:    %.3f s\n", ours);
  if (convert < 0) {
    std::printf("convert: not available\n");
  } else {
    std::printf("convert: %.3f s\n", convert);
    std::printf("ratio ours / convert: %.2f\n", ours / convert);
  }
  fs::remove(file);
  return 0;
}
