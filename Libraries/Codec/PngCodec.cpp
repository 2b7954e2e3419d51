#include "Libraries/Codec/PngCodec.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <ctime>
#include <vector>

#include "Common/Stream.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/ByteView.h"

// libpng reports errors by longjmp. The functions that set the jump point hold no C++ objects with
// destructors, and the callbacks catch every exception, record the text and return or jump; the
// error is raised as an exception only after libpng has returned.
namespace {

struct TPngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  TStream* stream = nullptr;
  bool writing = false;
  // The first error: a cause of our own, or the library's (whose text is English and stays out of the
  // messages).
  char error[256] = {};
  bool libraryError = false;
  // Chunks whose checksum did not fit, read all the same.
  int badChecksums = 0;
  // Where the stream ends (reading): the pieces of pixel data asked for are cut to what is left.
  int64_t end = 0;
};

void SetError(TPngState& state, const char* text) {
  if (!state.error[0]) std::snprintf(state.error, sizeof state.error, "%s", text);
}

void ErrorCallback(png_structp png, png_const_charp message) {
  auto& state = *static_cast<TPngState*>(png_get_error_ptr(png));
  if (!state.error[0]) state.libraryError = true;
  SetError(state, message ? message : "PNG error");
  png_longjmp(png, 1);
}

// Deflate codes a run of 258 bytes in no fewer than two bits, so a byte of the data holds at most 1032
// bytes of rows: a picture of more pixels than that allows for the file cannot be filled by it.
uint64_t PngPixelsPerByte(int bitsPerPixel) {
  return std::max<uint64_t>(1, 1032 * 8 / uint64_t(std::max(bitsPerPixel, 1)));
}

// Warnings are not shown; the one that means damage read past is a checksum that does not fit (libpng
// says "CRC error" of a chunk whose data it uses or drops).
void WarningCallback(png_structp png, png_const_charp message) {
  if (message && std::strstr(message, "CRC error"))
    ++static_cast<TPngState*>(png_get_error_ptr(png))->badChecksums;
}

// The pixel data are read in pieces of at most this size.
constexpr size_t kPngPieceBytes = 4096;

void ReadCallback(png_structp png, png_bytep data, size_t length) {
  auto& state = *static_cast<TPngState*>(png_get_io_ptr(png));
  bool ok = false;
  int64_t left = 0;
  try {
    ok = ReadAtMost(*state.stream, data, int64_t(length)) == int64_t(length);
    if (!ok) SetError(state, "die PNG-Daten enden vorzeitig");
    left = state.end - state.stream->Position();
  } catch (const std::exception& e) {
    SetError(state, e.what());
  }
  if (!ok) png_error(png, "read error");
  // A piece is read whole or not at all: near the end of the stream the next one asks for no more than
  // is left, so that a file cut in its pixel data has all of them decoded (a short read fails the piece).
  if (left > 0) png_set_compression_buffer_size(png, std::min(size_t(left), kPngPieceBytes));
}

void WriteCallback(png_structp png, png_bytep data, size_t length) {
  auto& state = *static_cast<TPngState*>(png_get_io_ptr(png));
  bool ok = false;
  try {
    state.stream->WriteBuffer(data, int64_t(length));
    ok = true;
  } catch (const std::exception& e) {
    SetError(state, e.what());
  }
  if (!ok) png_error(png, "write error");
}

void FlushCallback(png_structp) {}

// Owns the libpng structures of one read or write.
class TPngSession {
 public:
  TPngSession(TStream& stream, bool writing) {
    state_.stream = &stream;
    state_.writing = writing;
    state_.png = writing
                     ? png_create_write_struct(PNG_LIBPNG_VER_STRING, &state_, ErrorCallback, WarningCallback)
                     : png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_, ErrorCallback, WarningCallback);
    if (state_.png) state_.info = png_create_info_struct(state_.png);
    if (!state_.png || !state_.info) {
      Destroy();
      throw ERasterFormatError("nicht genügend Speicher für den PNG-Codec");
    }
    if (writing) {
      png_set_write_fn(state_.png, &state_, WriteCallback, FlushCallback);
    } else {
      state_.end = stream.GetSize();
      png_set_read_fn(state_.png, &state_, ReadCallback);
    }
  }
  ~TPngSession() { Destroy(); }
  TPngSession(const TPngSession&) = delete;
  TPngSession& operator=(const TPngSession&) = delete;

  TPngState& State() { return state_; }
  [[noreturn]] void Fail() {
    if (state_.libraryError || !state_.error[0])
      throw ERasterFormatError(state_.writing ? "das PNG-Bild konnte nicht geschrieben werden"
                                              : "die PNG-Daten sind beschädigt");
    throw ERasterFormatError(FormatMessageText(
        state_.writing ? "das PNG-Bild konnte nicht geschrieben werden: %s" : "fehlerhafte PNG-Daten: %s",
        {state_.error}));
  }

 private:
  void Destroy() {
    if (state_.writing)
      png_destroy_write_struct(&state_.png, &state_.info);
    else
      png_destroy_read_struct(&state_.png, &state_.info, nullptr);
  }
  TPngState state_;
};

// The rows as they are read: 8-bit BGRA pixels, the bits of a black-and-white picture as they stand, the
// 8-bit samples of a gray picture, or the palette entries of a palette picture as they stand.
enum class TPngRows { Bgra, Bits, Gray, Indexed };

// The orientation tag (274) of IFD 0 of Exif data in TIFF layout; 0 when it has none.
int ExifOrientationTag(std::span<const uint8_t> tiff) {
  if (tiff.size() < 8 || tiff[0] != tiff[1] || (tiff[0] != 'I' && tiff[0] != 'M')) return 0;
  const bool little = tiff[0] == 'I';
  auto number = [&](size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
      value |= uint32_t(tiff[at + i]) << (8 * (little ? i : bytes - 1 - i));
    return value;
  };
  if (number(2, 2) != 42) return 0;
  const uint64_t directory = number(4, 4);
  if (directory + 2 > tiff.size()) return 0;
  const uint64_t entries =
      std::min<uint64_t>(number(size_t(directory), 2), (tiff.size() - directory - 2) / 12);
  for (uint64_t i = 0; i < entries; ++i) {
    const size_t entry = size_t(directory + 2 + 12 * i);
    // A SHORT, its value in the entry itself.
    if (number(entry, 2) == 274 && number(entry + 2, 2) == 3 && number(entry + 4, 4) >= 1)
      return int(number(entry + 8, 2));
  }
  return 0;
}

// The file's ICC profile and the orientation of its Exif data, as far as they stand before the pixel data.
void ReadColourAndExif(TPngState& s, TPngHeader& header) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) && profile && length > 0)
    header.IccProfile.assign(profile, profile + length);
  png_uint_32 exifLength = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s.png, s.info, &exifLength, &exif) && exif)
    header.ExifOrientation = ExifOrientationTag({exif, exifLength});
}

// Reads the chunks before the pixel data and sets up the conversion to the rows asked for; false (with
// no error recorded) for Bits when the picture is not stored at one bit a pixel of gray, for Gray when it
// is not stored as gray without transparency, and for Indexed when it is not stored as palette entries.
bool ReadInfoAndSetUp(TPngState& s, TPngHeader& header, int& passes, TPngRows layout = TPngRows::Bgra) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  // The data are read in pieces of this size (cut to what the stream has left: ReadCallback).
  png_set_compression_buffer_size(s.png, kPngPieceBytes);
  // A chunk of the picture whose checksum does not fit is used all the same (its data decide whether the
  // rows come out); other chunks so damaged are dropped.
  png_set_crc_action(s.png, PNG_CRC_WARN_USE, PNG_CRC_WARN_DISCARD);
  png_read_info(s.png, s.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  header.Width = int(width);
  header.Height = int(height);
  header.BitsPerPixel = depth * png_get_channels(s.png, s.info);
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(s.png, s.info, &resX, &resY, &unit)) {
    header.HasPhysicalSize = true;
    header.PhysicalUnit = unit;
    header.PixelsPerUnitX = resX;
    header.PixelsPerUnitY = resY;
  }
  ReadColourAndExif(s, header);
  if (layout == TPngRows::Bits) {
    // Gray at one bit a pixel is the black-and-white picture's own layout: 1 white, the first pixel
    // in the highest bit.
    if (colorType != PNG_COLOR_TYPE_GRAY || depth != 1 || png_get_valid(s.png, s.info, PNG_INFO_tRNS))
      return false;
    passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    return png_get_rowbytes(s.png, s.info) == (size_t(width) + 7) / 8;
  }
  if (layout == TPngRows::Indexed) {
    if (colorType != PNG_COLOR_TYPE_PALETTE) return false;
    passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    return png_get_rowbytes(s.png, s.info) == (size_t(width) * size_t(depth) + 7) / 8;
  }
  if (layout == TPngRows::Gray) {
    if (colorType != PNG_COLOR_TYPE_GRAY || png_get_valid(s.png, s.info, PNG_INFO_tRNS)) return false;
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    if (depth == 16) png_set_scale_16(s.png);
    passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    return png_get_rowbytes(s.png, s.info) == size_t(width);
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
  if (depth == 16) png_set_scale_16(s.png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s.png);
  png_set_bgr(s.png);
  png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
  passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  return png_get_rowbytes(s.png, s.info) == size_t(width) * 4;
}

bool ReadInfoOnly(TPngState& s, TPngHeader& header) {
  int passes = 0;
  return ReadInfoAndSetUp(s, header, passes);
}

bool ReadRows(TPngState& s, png_bytepp rows, png_uint_32 count) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_rows(s.png, rows, nullptr, count);
  return true;
}

bool ReadEnd(TPngState& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_end(s.png, nullptr);
  return true;
}

bool WriteAll(TPngState& s, png_uint_32 width, png_uint_32 height, bool alpha, png_bytepp rows, int dpiX,
              int dpiY, const png_time* modified) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_IHDR(s.png, s.info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (dpiX > 0 && dpiY > 0)
    png_set_pHYs(s.png, s.info, png_uint_32(std::lround(dpiX * 39.37)),
                 png_uint_32(std::lround(dpiY * 39.37)), PNG_RESOLUTION_METER);
  if (modified) png_set_tIME(s.png, s.info, modified);
  png_write_info(s.png, s.info);
  png_set_bgr(s.png);
  if (!alpha) png_set_filler(s.png, 0, PNG_FILLER_AFTER);
  png_write_image(s.png, rows);
  png_write_end(s.png, s.info);
  return true;
}

}  // namespace

bool IsPngStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t signature[8];
  const int64_t got = ReadAtMost(stream, signature, 8);
  stream.Seek(start, TSeekOrigin::Beginning);
  return got == 8 && png_sig_cmp(signature, 0, 8) == 0;
}

TPngHeader ReadPngHeader(TStream& stream) {
  TPngSession session(stream, false);
  TPngHeader header;
  if (!ReadInfoOnly(session.State(), header) && session.State().error[0]) session.Fail();
  return header;
}

namespace {

// The pass (0 to 6) of the interlaced picture in which pixel (x, y) comes.
int InterlacePass(int x, int y) {
  if ((y & 7) == 0) return (x & 7) == 0 ? 0 : (x & 7) == 4 ? 1 : (x & 3) == 2 ? 3 : (x & 1) ? 5 : 3;
  if ((y & 3) == 0) return (x & 3) == 0 ? 2 : (x & 1) ? 5 : 3;
  if ((y & 1) == 0) return (x & 1) ? 5 : 4;
  return 6;
}

// One pixel of a row of bitsPerPixel bits (1, 2, 4, 8 or 32), the first in the highest bits of a byte.
uint32_t RowPixel(const uint8_t* row, int x, int bitsPerPixel) {
  if (bitsPerPixel == 32) return reinterpret_cast<const uint32_t*>(row)[x];
  if (bitsPerPixel == 8) return row[x];
  const int perByte = 8 / bitsPerPixel, shift = 8 - bitsPerPixel * (x % perByte + 1);
  return (row[x / perByte] >> shift) & ((1u << bitsPerPixel) - 1);
}

void SetRowPixel(uint8_t* row, int x, int bitsPerPixel, uint32_t value) {
  if (bitsPerPixel == 32) {
    reinterpret_cast<uint32_t*>(row)[x] = value;
  } else if (bitsPerPixel == 8) {
    row[x] = uint8_t(value);
  } else {
    const int perByte = 8 / bitsPerPixel, shift = 8 - bitsPerPixel * (x % perByte + 1);
    const unsigned mask = ((1u << bitsPerPixel) - 1) << shift;
    row[x / perByte] = uint8_t((row[x / perByte] & ~mask) | ((value << shift) & mask));
  }
}

// An interlaced picture whose data broke off in pass (from 0) before row stopRow of it: every pixel
// the passes read did not reach takes the pixel at the corner of its block in the passes read whole,
// as a picture shown while it loads (in the first pass, the rows of it read so far); a pixel with none
// such takes empty.
void FillFromEarlierPasses(std::vector<png_bytep>& rows, int width, int height, int bitsPerPixel, int pass,
                           int stopRow, uint32_t empty) {
  // The blocks of the passes read whole: after one pass 8 x 8, then 4 x 8, 4 x 4, 2 x 4, 2 x 2, 1 x 2.
  static constexpr int kBlockW[] = {8, 8, 4, 4, 2, 2, 1}, kBlockH[] = {8, 8, 8, 4, 4, 2, 2};
  const int blockW = kBlockW[pass], blockH = kBlockH[pass];
  for (int y = 0; y < height; ++y) {
    const int sourceY = y & ~(blockH - 1);
    for (int x = 0; x < width; ++x) {
      const int own = InterlacePass(x, y);
      if (own < pass || (own == pass && y < stopRow)) continue;
      const bool source = pass > 0 || sourceY < stopRow;
      SetRowPixel(rows[size_t(y)], x, bitsPerPixel,
                  source ? RowPixel(rows[size_t(sourceY)], x & ~(blockW - 1), bitsPerPixel) : empty);
    }
  }
}

// Reads every row of the picture into rows (an interlaced picture in its last pass): bitsPerPixel bits
// a pixel. With warnings, what was read before damage is kept, and a warning says how far it got:
// of rows stored one after the other the rows read (the others set to empty), of an interlaced picture
// the passes read (FillFromEarlierPasses); otherwise damage raises. Damage behind the last row and
// chunks whose checksum does not fit are warnings then too.
void ReadAllRows(TPngSession& session, const TPngHeader& header, int passes, std::vector<png_bytep>& rows,
                 const std::function<void(int percent)>& progress, std::vector<std::string>* warnings,
                 int bitsPerPixel, uint32_t empty) {
  TPngState& s = session.State();
  // Rows are read in slices so that progress can be reported between libpng calls.
  const int slice = std::max(1, header.Height / 100);
  const int64_t total = int64_t(passes) * header.Height;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < header.Height; y += slice) {
      const int count = std::min(slice, header.Height - y);
      if (ReadRows(s, rows.data() + y, png_uint_32(count))) {
        if (progress) progress(int((int64_t(pass) * header.Height + y + count) * 100 / total));
        continue;
      }
      // libpng fills a row only once it has all of it: the row it stopped in is among those not read.
      if (!warnings) session.Fail();
      const int done = std::clamp(int(png_get_current_row_number(s.png)), y, y + count);
      if (passes == 1) {
        if (done == 0) session.Fail();
        for (int row = done; row < header.Height; ++row)
          for (int x = 0; x < header.Width; ++x)
            SetRowPixel(rows[size_t(row)], x, bitsPerPixel, empty);
        warnings->push_back(FormatMessageText("die Bilddaten enden nach %d von %d Zeilen",
                                              {std::to_string(done), std::to_string(header.Height)}));
        return;
      }
      const int stopped = std::clamp(int(png_get_current_pass_number(s.png)), 0, 6);
      if (stopped == 0 && done == 0) session.Fail();
      FillFromEarlierPasses(rows, header.Width, header.Height, bitsPerPixel, stopped, done, empty);
      warnings->push_back(
          stopped > 0 ? FormatMessageText(
                            "die Bilddaten enden im Durchgang %d von 7 des Zeilensprungs; das Bild ist aus "
                            "den Durchgängen davor in geringerer Auflösung ergänzt",
                            {std::to_string(stopped + 1)})
                      : FormatMessageText(
                            "die Bilddaten enden im ersten Durchgang des Zeilensprungs; die Zeilen bis %d "
                            "sind in geringerer Auflösung ergänzt, der Rest des Bildes bleibt leer",
                            {std::to_string(std::min(header.Height, (done + 7) & ~7))}));
      return;
    }
  }
  // What follows the rows (the end of the data, the end chunk) only matters where it shows damage: a file
  // cut off right behind its last row is read whole.
  const bool damagedEnd = !ReadEnd(s) && s.libraryError;
  if (!warnings) {
    if (damagedEnd) session.Fail();
  } else if (s.badChecksums || damagedEnd) {
    warnings->push_back("die PNG-Daten sind beschädigt und wurden trotzdem ganz gelesen");
  }
}

// The bounds of a picture held at bitsPerPixel.
void CheckPngSize(const TPngHeader& header, uint64_t bytes, int bitsPerPixel = 32) {
  const TRasterDecodeScope scope(bytes, PngPixelsPerByte(header.BitsPerPixel));
  CheckRasterSize(header.Width, header.Height, bitsPerPixel);
}

}  // namespace

TPngHeader ReadPng(TStream& stream, TBitmap32& bitmap, const std::function<void(int percent)>& progress,
                   std::vector<std::string>* warnings) {
  const uint64_t bytes = uint64_t(std::max<int64_t>(stream.GetSize() - stream.Position(), 0));
  TPngSession session(stream, false);
  TPngState& s = session.State();
  TPngHeader header;
  int passes = 1;
  if (!ReadInfoAndSetUp(s, header, passes)) {
    if (!s.error[0]) SetError(s, "die Anordnung der Bildpunkte wird nicht unterstützt");
    session.Fail();
  }
  CheckPngSize(header, bytes);
  bitmap.SetSizeUncleared(header.Width, header.Height);
  std::vector<png_bytep> rows(size_t(header.Height));
  for (int y = 0; y < header.Height; ++y)
    rows[size_t(y)] = reinterpret_cast<png_bytep>(bitmap.ScanLine(y));
  ReadAllRows(session, header, passes, rows, progress, warnings, 32, TColor32(0));
  bitmap.Changed();
  return header;
}

namespace {

// How the rows of a layout of its own are held: bits a pixel, and the value of a pixel not read.
struct TSampleRows {
  int BitsPerPixel = 8;
  uint32_t Empty = 0;
};

// Reads a PNG in a layout of its own (Bits, Gray or Indexed) into samples, as rowsOf says once the layout
// is set up; false, with nothing read, for a PNG not stored in that layout.
bool ReadPngSamples(TStream& stream, TPngRows layout, const std::function<TSampleRows(TPngState&)>& rowsOf,
                    std::vector<uint8_t>& samples, TPngHeader& header, std::vector<std::string>& warnings) {
  const uint64_t bytes = uint64_t(std::max<int64_t>(stream.GetSize() - stream.Position(), 0));
  TPngSession session(stream, false);
  TPngState& s = session.State();
  int passes = 1;
  if (!ReadInfoAndSetUp(s, header, passes, layout)) {
    if (s.error[0]) session.Fail();
    return false;
  }
  const TSampleRows format = rowsOf(s);
  CheckPngSize(header, bytes, format.BitsPerPixel);
  const size_t rowBytes = (size_t(header.Width) * size_t(format.BitsPerPixel) + 7) / 8;
  samples.assign(rowBytes * size_t(header.Height), 0);
  std::vector<png_bytep> rows(size_t(header.Height));
  for (int y = 0; y < header.Height; ++y)
    rows[size_t(y)] = samples.data() + size_t(y) * rowBytes;
  ReadAllRows(session, header, passes, rows, {}, &warnings, format.BitsPerPixel, format.Empty);
  return true;
}

}  // namespace

bool ReadPngBits(TStream& stream, TBilevelPicture& picture, TPngHeader& header,
                 std::vector<std::string>& warnings) {
  std::vector<uint8_t> rows;
  if (!ReadPngSamples(
          stream, TPngRows::Bits,
          [](TPngState&) {
            return TSampleRows{1, 1};
          },
          rows, header, warnings))
    return false;
  picture = TBilevelPicture();
  picture.Rows = std::move(rows);
  picture.Width = header.Width;
  picture.Height = header.Height;
  const size_t rowBytes = picture.RowBytes();
  // The bits beyond the width are 0.
  const uint8_t lastMask = uint8_t(0xFF << (rowBytes * 8 - size_t(header.Width)));
  for (int y = 0; y < header.Height; ++y)
    picture.Rows[size_t(y) * rowBytes + rowBytes - 1] &= lastMask;
  return true;
}

bool ReadPngIndexed(TStream& stream, TIndexedPicture& picture, TPngHeader& header,
                    std::vector<std::string>& warnings) {
  std::vector<TColor32> palette;
  int depth = 8;
  // The palette: entries a pixel can name that the file leaves out are opaque black (as libpng shows
  // them). A pixel not read takes the entry nearest to white.
  auto rowsOf = [&](TPngState& s) {
    depth = png_get_bit_depth(s.png, s.info);
    palette.assign(size_t(1) << depth, clBlack32);
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(s.png, s.info, &entries, &count);
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (!png_get_valid(s.png, s.info, PNG_INFO_tRNS) ||
        !png_get_tRNS(s.png, s.info, &alpha, &alphas, nullptr))
      alphas = 0;
    for (int i = 0; i < count && size_t(i) < palette.size(); ++i)
      palette[size_t(i)] =
          Color32(entries[i].red, entries[i].green, entries[i].blue, i < alphas ? alpha[i] : 0xFF);
    return TSampleRows{depth, WhitestEntry(palette)};
  };
  std::vector<uint8_t> rows;
  if (!ReadPngSamples(stream, TPngRows::Indexed, rowsOf, rows, header, warnings)) return false;
  picture = TIndexedPicture();
  picture.Width = header.Width;
  picture.Height = header.Height;
  picture.BitsPerPixel = depth;
  picture.Palette = std::move(palette);
  picture.Rows = std::move(rows);
  return true;
}

bool ReadPngGray(TStream& stream, std::vector<uint8_t>& samples, TPngHeader& header,
                 std::vector<std::string>& warnings) {
  return ReadPngSamples(
      stream, TPngRows::Gray,
      [](TPngState&) {
        return TSampleRows{8, 0xFF};
      },
      samples, header, warnings);
}

TPngHeader ScanPngRows(TStream& stream, const std::function<void(std::span<const TColor32> row)>& visit) {
  const uint64_t bytes = uint64_t(std::max<int64_t>(stream.GetSize() - stream.Position(), 0));
  TPngSession session(stream, false);
  TPngState& s = session.State();
  TPngHeader header;
  int passes = 1;
  if (!ReadInfoAndSetUp(s, header, passes) || passes != 1) {
    if (!s.error[0])
      SetError(s, passes != 1 ? "die Zeilen kommen in Durchgängen"
                              : "die Anordnung der Bildpunkte wird nicht unterstützt");
    session.Fail();
  }
  {
    // Only a row is held: the bounds of the picture count, not its memory.
    const TRasterAllocationScope rowsOnly([](uint64_t) {});
    const TRasterDecodeScope scope(bytes, PngPixelsPerByte(header.BitsPerPixel));
    CheckRasterSize(header.Width, header.Height);
  }
  std::vector<TColor32> row(size_t(header.Width));
  png_bytep rows[1] = {reinterpret_cast<png_bytep>(row.data())};
  for (int y = 0; y < header.Height; ++y) {
    if (!ReadRows(s, rows, 1)) session.Fail();
    visit(row);
  }
  // Damage read past is left to the full decode, which reports it.
  if (!ReadEnd(s) || s.badChecksums) session.Fail();
  return header;
}

void WritePng(TStream& stream, const TBitmap32& bitmap, int dpiX, int dpiY, int64_t unixTime) {
  if (bitmap.Empty()) throw ERasterFormatError("an empty bitmap cannot be written as PNG");
  bool alpha = false;
  for (size_t i = 0, n = bitmap.PixelCount(); i < n && !alpha; ++i)
    alpha = (bitmap.Bits()[i] >> 24) != 0xFF;
  std::vector<png_bytep> rows(size_t(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y)
    rows[size_t(y)] = reinterpret_cast<png_bytep>(const_cast<TColor32*>(bitmap.ScanLine(y)));
  png_time modified{};
  if (unixTime) {
    const std::time_t t = std::time_t(unixTime);
    std::tm utc{};
    gmtime_r(&t, &utc);
    modified = png_time{png_uint_16(utc.tm_year + 1900), png_byte(utc.tm_mon + 1), png_byte(utc.tm_mday),
                        png_byte(utc.tm_hour),           png_byte(utc.tm_min),     png_byte(utc.tm_sec)};
  }
  TPngSession session(stream, true);
  if (!WriteAll(session.State(), png_uint_32(bitmap.Width()), png_uint_32(bitmap.Height()), alpha,
                rows.data(), dpiX, dpiY, unixTime ? &modified : nullptr))
    session.Fail();
}
