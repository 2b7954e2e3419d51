/*
 * Turns a black-and-white picture into JBIG2 data through a shared library loaded at run time. A
 * 32-bit bitmap is first reduced to a bilevel picture, so both overloads share one path: find and
 * load the library, repack the rows, encode, copy the result out. Each step that fails returns
 * false with encoded left empty.
 */
#include "Libraries/PDF/Engine/Jbig2Encoder.h"

#include <dlfcn.h>

#include <memory>

#include "Platform/SystemUtils.h"

namespace {

// The encoder's two functions: the rows from the top, each padded to a multiple of 4 bytes; the
// result's length is stored through the last argument.
using TJbig2EncodeFunction = uint8_t* (*)(int32_t width, int32_t height, int32_t bytesPerRow, int32_t pdfMode,
                                          const uint8_t* rows, int32_t* length);
using TJbig2ReleaseFunction = void (*)(uint8_t* data);

struct TLibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

}  // namespace

std::filesystem::path Jbig2LibraryPath() {
  const std::filesystem::path program = ProgramFileName();
  if (program.empty()) return {};
  return program.parent_path() / "lib" / "libjbig2enc.so";
}

bool JBig2Encode(const TBitmap32& bitmap, std::vector<uint8_t>& encoded) {
  encoded.clear();
  return !bitmap.Empty() && JBig2Encode(BilevelPictureOf(bitmap), encoded);
}

bool JBig2Encode(const TBilevelPicture& picture, std::vector<uint8_t>& encoded) {
  encoded.clear();
  if (picture.Empty()) return false;
  const std::filesystem::path library = Jbig2LibraryPath();
  if (library.empty() || !library.is_absolute()) return false;
  // With an error code the file query reports failure as false instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(library, error)) return false;
  const std::unique_ptr<void, TLibraryCloser> handle(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) return false;
  const auto encode = reinterpret_cast<TJbig2EncodeFunction>(dlsym(handle.get(), "jbig2_encode"));
  const auto release = reinterpret_cast<TJbig2ReleaseFunction>(dlsym(handle.get(), "release"));
  if (!encode) return false;

  // The encoder takes a set bit as black.
  const size_t rowBytes = picture.RowBytes();
  // Rounds up to whole 32-bit words: a width of 33 gives 8 bytes a row.
  const size_t bytesPerRow = (size_t(picture.Width) + 31) / 32 * 4;
  std::vector<uint8_t> rows(bytesPerRow * size_t(picture.Height), 0);
  // Keeps the pixels of the last byte: width 10 in 2 bytes shifts by 6, giving 0xC0.
  const uint8_t lastMask = uint8_t(0xFF << (rowBytes * 8 - size_t(picture.Width)));
  for (int y = 0; y < picture.Height; ++y) {
    const uint8_t* in = picture.Rows.data() + size_t(y) * rowBytes;
    uint8_t* out = rows.data() + size_t(y) * bytesPerRow;
    for (size_t i = 0; i < rowBytes; ++i)
      out[i] = uint8_t(~in[i]);
    // Inverting turns clear padding bits into black ones, so they are cleared again.
    out[rowBytes - 1] &= lastMask;
  }
  int32_t length = 0;
  uint8_t* result = encode(picture.Width, picture.Height, int32_t(bytesPerRow), -1, rows.data(), &length);
  // Copied before release frees the buffer and before handle unloads the library on return.
  if (result && length > 0) encoded.assign(result, result + length);
  if (result && release) release(result);
  return !encoded.empty();
}
