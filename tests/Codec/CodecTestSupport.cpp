/*
 * Produces pixels in two ways, through ImageMagick's command line and through our registered
 * formats, and checks bitmaps against each other channel by channel or against palette entries.
 * The rest measures a callback, either on the calling thread between two readings of a kernel
 * counter or in a forked child whose peak memory is set against an idle one.
 */
#include "Codec/CodecTestSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Common/Stream.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Libraries/Codec/RasterFormats/Registration.h"

void RunTool(const std::vector<std::string>& argv, std::string* out) {
  const int rc = RunProgram(argv, out);
  std::string line;
  for (const auto& a : argv)
    line += a + " ";
  // ASSERT_EQ leaves this function alone, so a caller goes on after a failed tool and must cope
  // with empty output.
  ASSERT_EQ(rc, 0) << "tool failed: " << line;
}

TBitmap32 ReferencePixels(const std::filesystem::path& file) {
  std::string size, pixels;
  // Without the index, an animation would give the sizes and bytes of all its frames run together.
  const std::string first = file.string() + "[0]";
  RunTool({"identify", "-format", "%w %h", first}, &size);
  RunTool({"convert", first, "-depth", "8", "rgba:-"}, &pixels);
  std::istringstream in(size);
  int w = 0, h = 0;
  in >> w >> h;
  TBitmap32 bitmap(w, h);
  EXPECT_EQ(pixels.size(), size_t(w) * size_t(h) * 4) << "convert output of " << file;
  // EXPECT_EQ does not return, so this keeps the loop from reading past the end of short output.
  if (pixels.size() != size_t(w) * size_t(h) * 4) return bitmap;
  for (size_t i = 0; i < bitmap.PixelCount(); ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(pixels.data()) + i * 4;
    bitmap.Bits()[i] = Color32(p[0], p[1], p[2], p[3]);
  }
  return bitmap;
}

TBitmap32 DecodeWithRegistry(const std::filesystem::path& file) {
  RegisterRasterFormats();
  TRasterFormatClass cls = FindRasterFormatByContent(file);
  if (!cls) cls = FindRasterFormatByExtension(file);
  TBitmap32 bitmap;
  // ASSERT macros need a function returning void, hence EXPECT here and the second check below.
  EXPECT_TRUE(bool(cls)) << "no format for " << file;
  if (cls) cls.Create()->LoadImageFromFile(file, bitmap, 0);
  return bitmap;
}

void ExpectSamePixels(const TBitmap32& actual, const TBitmap32& expected, int tolerance) {
  ASSERT_EQ(actual.Width(), expected.Width());
  ASSERT_EQ(actual.Height(), expected.Height());
  // Counts each differing pixel, though only the first five are printed: with 12, the last check
  // shows 12.
  int reported = 0;
  for (int y = 0; y < actual.Height(); ++y) {
    for (int x = 0; x < actual.Width(); ++x) {
      const TColor32 a = actual.Pixel(x, y), e = expected.Pixel(x, y);
      if (AlphaComponent(a) == 0 && AlphaComponent(e) == 0) continue;
      bool same = true;
      for (int shift = 0; shift < 32; shift += 8)
        same = same && std::abs(int((a >> shift) & 0xFF) - int((e >> shift) & 0xFF)) <= tolerance;
      if (!same && reported++ < 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << a << " instead of " << e;
    }
  }
  EXPECT_EQ(reported, 0) << "pixels differ";
}

void ExpectIndexedLikeBitmap(const TIndexedPicture& picture, const TBitmap32& bitmap) {
  ASSERT_EQ(picture.Width, bitmap.Width());
  ASSERT_EQ(picture.Height, bitmap.Height());
  // A full table keeps every index of that width in range, such as 0 to 3 for 2 bits.
  ASSERT_EQ(picture.Palette.size(), size_t(1) << picture.BitsPerPixel);
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x) {
      const TColor32 entry = picture.Palette[picture.Index(x, y)], pixel = bitmap.Pixel(x, y);
      if (AlphaComponent(pixel) == 0)
        ASSERT_EQ(AlphaComponent(entry), 0) << x << "," << y;
      else
        ASSERT_EQ(entry, pixel) << x << "," << y;
    }
}

// Red rises from 0 to 255 along x and green along y; max keeps a side of 1 from dividing by zero.
// Alpha wraps: x + y = 15 gives 255, 16 gives 16.
TBitmap32 PatternBitmap(int width, int height, bool withAlpha) {
  TBitmap32 bitmap(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap.SetPixel(
          x, y,
          Color32(uint8_t(x * 255 / std::max(1, width - 1)), uint8_t(y * 255 / std::max(1, height - 1)),
                  uint8_t((x * 7 + y * 13) & 0xFF), withAlpha ? uint8_t((x + y) * 17) : 0xFF));
  return bitmap;
}

std::string BytesOf(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

namespace {

// The peak resident memory of a child running work, in KiB; -1 when the child did not exit normally.
long ChildPeakKb(const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      // Whatever work changes in memory, failed expectations included, stays in the child's copy.
      work();
    } catch (...) {
    }
    _exit(0);  // no exit handlers: the child's leaks and buffers belong to the parent's image
  }
  if (pid < 0) return -1;
  int status = 0;
  rusage usage{};
  // wait4 reports this child alone, so earlier children do not affect the figure.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  return usage.ru_maxrss;
}

// The thread's count of bytes read so far ("rchar"), -1 where the kernel keeps none.
int64_t ThreadBytesRead() {
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  int64_t value = 0;
  // Extraction stops at white space, so the key keeps its colon. A file that cannot be opened ends
  // the loop at once.
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

}  // namespace

std::optional<int64_t> BytesReadBy(const std::function<void()>& work) {
  const int64_t before = ThreadBytesRead();
  work();
  const int64_t after = ThreadBytesRead();
  if (before < 0 || after < 0) return std::nullopt;
  return after - before;
}

long ChildPeakGrowthKb(const std::function<void()>& work) {
  const long idle = ChildPeakKb([] {});
  const long busy = ChildPeakKb(work);
  EXPECT_GE(idle, 0) << "idle child failed";
  EXPECT_GE(busy, 0) << "working child died";
  // Peaks of 9000 and 13000 give 4000; a busy peak below the idle one counts as 0, leaving -1 to
  // mean failure.
  return busy < 0 || idle < 0 ? -1 : std::max(0L, busy - idle);
}
