#include "Libraries/Codec/RasterFormats/Gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>

#include "Common/Stream.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/ByteView.h"

namespace {

// giflib reads from memory through this callback, which cannot fail in any other way than by
// delivering fewer bytes. The data is followed by an empty block and the trailer: giflib looks for the
// empty block that ends a picture's data once it has the picture's last row, so a file cut off right
// after its pixel data (without its terminator and trailer, as other readers take it) is read whole,
// while data that ends before the last row still fails.
struct TGifSource {
  std::span<const uint8_t> data;
  size_t position = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int count) {
  static constexpr uint8_t kEnd[] = {0x00, 0x3B};
  auto* source = static_cast<TGifSource*>(gif->UserData);
  const size_t total = source->data.size() + sizeof kEnd;
  const size_t n = std::min(size_t(std::max(count, 0)), total - std::min(total, source->position));
  for (size_t i = 0; i < n; ++i) {
    const size_t at = source->position + i;
    buffer[i] = at < source->data.size() ? source->data[at] : kEnd[at - source->data.size()];
  }
  source->position += n;
  return int(n);
}

struct TGifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// The LZW codes of GIF data are at most 12 bits long and each stands for at most 4096 pixels (the size
// of the code table), so a byte of picture data holds at most 4096 * 8 / 12 pixels.
constexpr uint64_t kGifPixelsPerByte = 2731;

// The largest minimum code size of GIF's LZW coding: its codes are then 13 bits long.
constexpr int kGifLongestMinimumCode = 12;

// What giflib's error codes mean, in the messages' language.
const char* GifErrorCause(int code) {
  switch (code) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
      return "die Datei endet vor dem Ende ihrer Bilddaten";
    case D_GIF_ERR_NOT_GIF_FILE:
    case D_GIF_ERR_NO_SCRN_DSCR:
      return "die Datei ist keine GIF-Datei";
    case D_GIF_ERR_NOT_ENOUGH_MEM:
      return "nicht genügend Speicher";
    default:
      return "die Bilddaten sind beschädigt";
  }
}

[[noreturn]] void RaiseGifError(int code) {
  throw ERasterFormatError(FormatMessageText("fehlerhafte GIF-Daten: %s (Fehlercode %d)",
                                             {GifErrorCause(code), std::to_string(code)}));
}

// The rows of a frame in the order they are stored: interlaced frames in four passes.
std::vector<int> StoredRowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(size_t(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y)
      order.push_back(y);
    return order;
  }
  constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = start[pass]; y < height; y += step[pass])
      order.push_back(y);
  return order;
}

// GIF's LZW coding of a frame's data sub-blocks, read here for every minimum code size (giflib takes
// 8 bits a pixel at most, other readers every size up to 12; at 12 the codes are 13 bits long and the
// table, full from the start, holds only the colours themselves), and checked as giflib does not check
// it: a code the table does not hold yet is damage, where giflib makes up a string for it.
class TGifLzwReader {
 public:
  TGifLzwReader(std::span<const uint8_t> data, size_t position, int codeSize)
      : data_(data),
        position_(position),
        codeSize_(codeSize),
        clear_(1 << codeSize),
        width_(codeSize + 1),
        next_(clear_ + 2),
        prefix_(kTableSize),
        suffix_(kTableSize) {}

  // Fills out with up to count colour indexes; fewer come out when the data end, reach their end code or
  // break off at damage (Damaged).
  size_t Read(uint16_t* out, size_t count) {
    size_t n = 0;
    while (n < count) {
      if (!pending_.empty()) {
        out[n++] = pending_.back();
        pending_.pop_back();
        continue;
      }
      int code = 0;
      if (stopped_ || !NextCode(code)) {
        stopped_ = true;
        break;
      }
      Decode(code);
    }
    return n;
  }
  bool Damaged() const { return damaged_; }

 private:
  static constexpr int kTableSize = 4096;

  bool NextCode(int& code) {
    while (held_ < width_) {
      if (blockLeft_ == 0) {
        if (position_ >= data_.size() || data_[position_] == 0) return false;
        blockLeft_ = data_[position_++];
      }
      if (position_ >= data_.size()) return false;
      bits_ |= uint32_t(data_[position_++]) << held_;
      held_ += 8;
      --blockLeft_;
    }
    code = int(bits_ & ((1u << width_) - 1));
    bits_ >>= width_;
    held_ -= width_;
    return true;
  }

  // The string of a code onto the pending colours, its last colour first; each entry's prefix is an
  // earlier entry, so the chain ends within the table.
  void Decode(int code) {
    if (code == clear_) {
      width_ = codeSize_ + 1;
      next_ = clear_ + 2;
      previous_ = -1;
      return;
    }
    if (code == clear_ + 1) {  // the end code
      stopped_ = true;
      return;
    }
    if (previous_ < 0) {
      if (code > clear_) return Break();
      pending_.push_back(uint16_t(code));
      previous_ = first_ = code;
      return;
    }
    const int read = code;
    if (code >= next_) {
      // No such code yet, or none can follow a full table.
      if (code > next_ || next_ >= kTableSize) return Break();
      pending_.push_back(uint16_t(first_));
      code = previous_;
    }
    while (code > clear_) {
      pending_.push_back(suffix_[size_t(code)]);
      code = prefix_[size_t(code)];
    }
    first_ = code;
    pending_.push_back(uint16_t(code));
    if (next_ < kTableSize) {
      prefix_[size_t(next_)] = uint16_t(previous_);
      suffix_[size_t(next_)] = uint16_t(first_);
      if (++next_ == 1 << width_ && width_ < 12) ++width_;
    }
    previous_ = read;
  }

  void Break() {
    damaged_ = true;
    stopped_ = true;
  }

  std::span<const uint8_t> data_;
  size_t position_;
  size_t blockLeft_ = 0;
  uint32_t bits_ = 0;
  int held_ = 0;
  const int codeSize_, clear_;
  int width_, next_, previous_ = -1, first_ = 0;
  std::vector<uint16_t> prefix_, suffix_, pending_;
  bool stopped_ = false, damaged_ = false;
};

// Decodes the first frame onto a transparent canvas of the logical screen's size: canvas.Begin(width,
// height, colour map, transparent index or -1), then canvas.Put(x, y, index) for every pixel of the
// frame on the screen. Picture data that end early (or are damaged) leave the rows they do not reach
// transparent; a warning says how many rows were read. Data that give no row at all raise. True when
// the frame covered the whole screen.
template <class TCanvas>
bool DecodeFirstFrame(std::span<const uint8_t> data, TCanvas& canvas, std::vector<std::string>& warnings) {
  const TRasterDecodeScope scope(data.size(), kGifPixelsPerByte);
  TGifSource source{data};
  int error = 0;
  std::unique_ptr<GifFileType, TGifCloser> gif(DGifOpen(&source, ReadFromMemory, &error));
  if (!gif) RaiseGifError(error);
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) RaiseGifError(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) throw ERasterFormatError("die GIF-Datei enthält kein Bild");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) RaiseGifError(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
        transparent = (block[1] & 1) ? block[4] : -1;
      while (block)
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) RaiseGifError(gif->Error);
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    // giflib reads the code size last, right before the position it stopped at; it refuses a size above
    // 8 as a failed read.
    const bool described = DGifGetImageDesc(gif.get()) != GIF_ERROR;
    const int codeSize =
        source.position > 0 && source.position <= data.size() ? data[source.position - 1] : 0;
    if (!described) {
      if (gif->Error != D_GIF_ERR_READ_FAILED || codeSize < 9 || gif->Image.Width <= 0 ||
          gif->Image.Height <= 0)
        RaiseGifError(gif->Error);
    }
    if (codeSize > kGifLongestMinimumCode)
      throw ERasterFormatError(
          FormatMessageText("fehlerhafte GIF-Daten: die LZW-Mindestcodelänge %d ist größer als 12",
                            {std::to_string(codeSize)}));
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map) throw ERasterFormatError("das GIF-Bild hat keine Farbtabelle");
    int width = gif->SWidth, height = gif->SHeight;
    if (width <= 0 || height <= 0) {
      width = frame.Left + frame.Width;
      height = frame.Top + frame.Height;
    }
    CheckRasterSize(width, height, canvas.kBitsPerPixel);
    if (frame.Width > 0 && frame.Height > 0) CheckRasterSize(frame.Width, frame.Height, canvas.kBitsPerPixel);
    canvas.Begin(width, height, *map, transparent);
    TGifLzwReader codes(data, source.position, codeSize);
    std::vector<uint16_t> line(size_t(std::max(frame.Width, 1)));
    int rows = 0;
    for (int y : StoredRowOrder(frame.Height, frame.Interlace)) {
      if (codes.Read(line.data(), size_t(frame.Width)) < size_t(frame.Width)) {
        if (rows == 0) RaiseGifError(codes.Damaged() ? D_GIF_ERR_IMAGE_DEFECT : D_GIF_ERR_EOF_TOO_SOON);
        warnings.push_back(FormatMessageText(
            codes.Damaged() ? "die Bilddaten enthalten nach %d von %d Zeilen einen ungültigen LZW-Code; der "
                              "Rest des Bildes bleibt leer"
                            : "die Bilddaten enden nach %d von %d Zeilen",
            {std::to_string(rows), std::to_string(frame.Height)}));
        return false;
      }
      ++rows;
      const int row = frame.Top + y;
      if (row >= height) continue;
      for (int x = 0; x < frame.Width && frame.Left + x < width; ++x)
        canvas.Put(frame.Left + x, row, line[size_t(x)]);
    }
    return frame.Left == 0 && frame.Top == 0 && frame.Width >= width && frame.Height >= height;
  }
}

// The canvas of a bitmap: the transparent index leaves its pixel transparent, an index beyond the colour
// map is black.
struct TGifBitmapCanvas {
  static constexpr int kBitsPerPixel = 32;
  TBitmap32& bitmap;
  const ColorMapObject* map = nullptr;
  int transparent = -1;
  void Begin(int width, int height, const ColorMapObject& colours, int transparentIndex) {
    bitmap.SetSize(width, height);
    map = &colours;
    transparent = transparentIndex;
  }
  void Put(int x, int y, int index) {
    if (index == transparent) return;
    if (index >= map->ColorCount) {
      bitmap.ScanLine(y)[x] = clBlack32;
      return;
    }
    const GifColorType& c = map->Colors[index];
    bitmap.ScanLine(y)[x] = Color32(c.Red, c.Green, c.Blue);
  }
};

// The canvas of a picture of palette entries: the colour map's, the transparent index without alpha, and
// what the frame leaves uncovered the transparent index, else an entry added for it (Clear; -1 when the
// map is full and has none).
struct TGifIndexedCanvas {
  static constexpr int kBitsPerPixel = 8;
  TIndexedPicture& picture;
  int colours = 0;
  int clear = -1;
  void Begin(int width, int height, const ColorMapObject& map, int transparentIndex) {
    colours = std::clamp(map.ColorCount, 0, 256);
    clear = transparentIndex >= 0 ? transparentIndex : colours < 256 ? colours : -1;
    picture.Reset(width, height, 8, uint8_t(std::max(clear, 0)));
    for (int i = 0; i < colours; ++i)
      picture.Palette[size_t(i)] = Color32(map.Colors[i].Red, map.Colors[i].Green, map.Colors[i].Blue);
    if (clear >= 0) picture.Palette[size_t(clear)] &= 0x00FFFFFF;
  }
  void Put(int x, int y, int index) { picture.SetIndex(x, y, uint8_t(index)); }
};

// Output of giflib's writer, collected in memory.
int WriteToMemory(GifFileType* gif, const GifByteType* buffer, int count) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), buffer, buffer + count);
  return count;
}

// Maps every pixel to the palette with Floyd-Steinberg error diffusion, so that smooth shades
// stay smooth with few colours. Nearest entries are cached by 15-bit colour.
void DitherToPalette(const TBitmap32& bitmap, const std::array<GifColorType, 256>& colors, int count,
                     std::vector<GifByteType>& indices) {
  const int w = bitmap.Width(), h = bitmap.Height();
  std::vector<int16_t> nearest(1 << 15, -1);
  auto lookup = [&](int r, int g, int b) {
    const int key = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    if (nearest[size_t(key)] < 0) {
      int best = 0, bestDistance = INT32_MAX;
      for (int i = 0; i < count; ++i) {
        const int dr = r - colors[size_t(i)].Red, dg = g - colors[size_t(i)].Green,
                  db = b - colors[size_t(i)].Blue;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) bestDistance = distance, best = i;
      }
      nearest[size_t(key)] = int16_t(best);
    }
    return nearest[size_t(key)];
  };
  // Errors of this row and the next, three channels each, with a spare pixel at both ends.
  std::vector<int> current(size_t(w + 2) * 3), next(size_t(w + 2) * 3);
  for (int y = 0; y < h; ++y) {
    std::fill(next.begin(), next.end(), 0);
    const TColor32* row = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const size_t e = size_t(x + 1) * 3;
      const int want[3] = {std::clamp(RedComponent(row[x]) + current[e] / 16, 0, 255),
                           std::clamp(GreenComponent(row[x]) + current[e + 1] / 16, 0, 255),
                           std::clamp(BlueComponent(row[x]) + current[e + 2] / 16, 0, 255)};
      const int index = lookup(want[0], want[1], want[2]);
      indices[size_t(y) * size_t(w) + size_t(x)] = GifByteType(index);
      const GifColorType& got = colors[size_t(index)];
      const int error[3] = {want[0] - got.Red, want[1] - got.Green, want[2] - got.Blue};
      for (int c = 0; c < 3; ++c) {
        current[e + 3 + size_t(c)] += error[c] * 7;
        next[e - 3 + size_t(c)] += error[c] * 3;
        next[e + size_t(c)] += error[c] * 5;
        next[e + 3 + size_t(c)] += error[c];
      }
    }
    std::swap(current, next);
  }
}

struct TGifWriterCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};

}  // namespace

bool TGIFRasterFormat::DoCanLoad(TStream& stream) {
  auto startsWithGif = [&](int64_t at) {
    uint8_t head[6];
    stream.Seek(at, TSeekOrigin::Beginning);
    return ReadAtMost(stream, head, 6) == 6 && std::toupper(head[0]) == 'G' && std::toupper(head[1]) == 'I' &&
           std::toupper(head[2]) == 'F';
  };
  return startsWithGif(0) || startsWithGif(4);
}

bool TGIFRasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  try {
    const std::vector<uint8_t> bytes = ReadWholeStream(stream);
    const std::span<const uint8_t> data(bytes);
    if (data.size() < 13 || std::memcmp(data.data(), "GIF", 3) != 0)
      return Refuse("die Datei ist keine GIF-Datei");
    size_t at = 13;
    if (data[10] & 0x80) at += 3u << ((data[10] & 7) + 1);
    // Walks the blocks to the first image descriptor; extension blocks are skipped whole, so that a
    // comma inside an extension is not taken for the image separator.
    while (at < data.size() && data[at] != 0x2C) {
      if (data[at] != 0x21)
        return Refuse(FormatMessageText("fehlerhafte GIF-Daten: Block unbekannter Art %d bei Byte %d",
                                        {std::to_string(data[at]), std::to_string(at)}));
      at += 2;
      for (;;) {
        CheckRange(data, at, 1, "den GIF-Block");
        const size_t length = data[at];
        at += 1 + length;
        if (length == 0) break;
      }
    }
    CheckRange(data, at, 10, "die GIF-Bildbeschreibung");
    int width = LE16(data, 6), height = LE16(data, 8);
    if (width == 0 || height == 0) {
      width = LE16(data, at + 1) + LE16(data, at + 5);
      height = LE16(data, at + 3) + LE16(data, at + 7);
    }
    props.Width = width;
    props.Height = height;
    props.Pages = 1;
    props.XRes = props.YRes = 96;
    props.Orientation = TRasterImageOrientation::rioNotSpecified;
    return width > 0 && height > 0 ? true : Refuse("das GIF-Bild hat keine Größe");
  } catch (const std::exception& error) {
    return Refuse(FormatMessageText("fehlerhafte GIF-Daten: %s", {error.what()}));
  }
}

void TGIFRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) {
  if (page > 0) RaisePageNotFound(page);
  const std::vector<uint8_t> bytes = stream.ReadToEnd();
  TGifBitmapCanvas canvas{bitmap};
  DecodeFirstFrame(bytes, canvas, warnings_);
  width_ = bitmap.Width();
  height_ = bitmap.Height();
  bitmap.Changed();
  DoProgress(0, 0);
}

bool TGIFRasterFormat::DoLoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture,
                                             int page) {
  if (page > 0) RaisePageNotFound(page);
  TFileStream stream(fileName, TFileMode::OpenRead);
  const std::vector<uint8_t> bytes = stream.ReadToEnd();
  TGifIndexedCanvas canvas{picture};
  const bool covered = DecodeFirstFrame(bytes, canvas, warnings_) && warnings_.empty();
  // Pixels left uncovered with no entry for them: the bitmap shows them.
  if (!covered && canvas.clear < 0) {
    warnings_.clear();
    return false;
  }
  PackIndexedPicture(picture, size_t(canvas.colours) + (covered || canvas.clear < canvas.colours ? 0 : 1));
  width_ = picture.Width;
  height_ = picture.Height;
  DoProgress(0, 0);
  return true;
}

void TGIFRasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  if (bitmap.Empty()) throw ERasterFormatError("an empty bitmap cannot be written as GIF");
  const int w = bitmap.Width(), h = bitmap.Height();
  if (w > 0xFFFF || h > 0xFFFF) throw ERasterFormatError("bitmap too large for a GIF file");
  const size_t n = bitmap.PixelCount();
  std::vector<GifByteType> red(n), green(n), blue(n), indices(n);
  for (size_t i = 0; i < n; ++i) {
    const TColor32 p = bitmap.Bits()[i];
    red[i] = RedComponent(p);
    green[i] = GreenComponent(p);
    blue[i] = BlueComponent(p);
  }
  int mapSize = 256;
  std::array<GifColorType, 256> colors{};
  if (GifQuantizeBuffer(unsigned(w), unsigned(h), &mapSize, red.data(), green.data(), blue.data(),
                        indices.data(), colors.data()) == GIF_ERROR)
    throw ERasterFormatError("GIF colour reduction failed");
  DitherToPalette(bitmap, colors, mapSize, indices);

  // The transparent index: the lowest unused one, else the least used (the lowest on a tie).
  std::array<size_t, 256> histogram{};
  for (GifByteType index : indices)
    ++histogram[index];
  const int transparent = int(std::min_element(histogram.begin(), histogram.end()) - histogram.begin());
  bool anyTransparent = false;
  for (size_t i = 0; i < n; ++i)
    if (AlphaComponent(bitmap.Bits()[i]) < alphaTreshold_) {
      indices[i] = GifByteType(transparent);
      anyTransparent = true;
    }
  if (anyTransparent)
    colors[size_t(transparent)] =
        GifColorType{RedComponent(backColor_), GreenComponent(backColor_), BlueComponent(backColor_)};

  std::vector<uint8_t> out;
  int error = 0;
  std::unique_ptr<GifFileType, TGifWriterCloser> gif(EGifOpen(&out, WriteToMemory, &error));
  if (!gif) RaiseGifError(error);
  std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(256, colors.data()),
                                                                 GifFreeMapObject);
  EGifSetGifVersion(gif.get(), true);
  bool ok = map && EGifPutScreenDesc(gif.get(), w, h, 8, 0, map.get()) != GIF_ERROR;
  if (ok && anyTransparent) {
    const GifByteType control[4] = {1, 0, 0, GifByteType(transparent)};
    ok = EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
  }
  ok = ok && EGifPutImageDesc(gif.get(), 0, 0, w, h, false, nullptr) != GIF_ERROR;
  for (int y = 0; ok && y < h; ++y)
    ok = EGifPutLine(gif.get(), indices.data() + size_t(y) * size_t(w), w) != GIF_ERROR;
  if (!ok) RaiseGifError(gif->Error);
  GifFileType* raw = gif.release();
  if (EGifCloseFile(raw, &error) == GIF_ERROR) RaiseGifError(error);
  stream.WriteBuffer(out);
}
