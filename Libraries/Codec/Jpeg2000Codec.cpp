#include "Libraries/Codec/Jpeg2000Codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <openjpeg.h>

#include "Common/TextFormat.h"
#include "Libraries/Codec/RasterFormatError.h"

// OpenJPEG reports through handlers; they only record the first error, and the error is raised
// once the library call has returned.

namespace {

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kCodeStreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

struct TMessages {
  std::string error;
};

void RecordError(const char* message, void* client) {
  auto* messages = static_cast<TMessages*>(client);
  if (messages->error.empty()) {
    messages->error = message ? message : "";
    while (!messages->error.empty() && messages->error.back() == '\n')
      messages->error.pop_back();
  }
}

void Ignore(const char*, void*) {}

// A read-only stream over bytes in memory.
struct TMemoryReader {
  std::span<const uint8_t> data;
  size_t position = 0;
};

OPJ_SIZE_T ReadMemory(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* r = static_cast<TMemoryReader*>(user);
  const size_t left = r->data.size() - r->position;
  if (left == 0) return OPJ_SIZE_T(-1);
  const size_t n = std::min<size_t>(count, left);
  std::memcpy(buffer, r->data.data() + r->position, n);
  r->position += n;
  return n;
}

OPJ_OFF_T SkipMemory(OPJ_OFF_T count, void* user) {
  auto* r = static_cast<TMemoryReader*>(user);
  if (count < 0) {
    const size_t back = std::min<size_t>(size_t(-count), r->position);
    r->position -= back;
    return -OPJ_OFF_T(back);
  }
  const size_t n = std::min<size_t>(size_t(count), r->data.size() - r->position);
  r->position += n;
  return OPJ_OFF_T(n);
}

OPJ_BOOL SeekMemory(OPJ_OFF_T offset, void* user) {
  auto* r = static_cast<TMemoryReader*>(user);
  if (offset < 0 || uint64_t(offset) > r->data.size()) return OPJ_FALSE;
  r->position = size_t(offset);
  return OPJ_TRUE;
}

// A growing stream in memory for the encoder.
struct TMemoryWriter {
  std::vector<uint8_t> data;
  size_t position = 0;
};

OPJ_SIZE_T WriteMemory(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* w = static_cast<TMemoryWriter*>(user);
  if (w->position + count > w->data.size()) w->data.resize(w->position + count);
  std::memcpy(w->data.data() + w->position, buffer, count);
  w->position += count;
  return count;
}

OPJ_OFF_T SkipWriter(OPJ_OFF_T count, void* user) {
  auto* w = static_cast<TMemoryWriter*>(user);
  if (count < 0 && size_t(-count) > w->position) return -1;
  w->position = size_t(OPJ_OFF_T(w->position) + count);
  if (w->position > w->data.size()) w->data.resize(w->position);
  return count;
}

OPJ_BOOL SeekWriter(OPJ_OFF_T offset, void* user) {
  auto* w = static_cast<TMemoryWriter*>(user);
  if (offset < 0) return OPJ_FALSE;
  w->position = size_t(offset);
  if (w->position > w->data.size()) w->data.resize(w->position);
  return OPJ_TRUE;
}

struct TCodecFree {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct TStreamFree {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct TImageFree {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using TCodec = std::unique_ptr<opj_codec_t, TCodecFree>;
using TOpjStream = std::unique_ptr<opj_stream_t, TStreamFree>;
using TImage = std::unique_ptr<opj_image_t, TImageFree>;

// The library's own message is English and stays out of the text, which says what failed.
[[noreturn]] void Fail(const TMessages&, const char* what) {
  throw ERasterFormatError(FormatMessageText("die JPEG-2000-Daten können nicht gelesen werden: %s", {what}));
}

uint32_t Big32(std::span<const uint8_t> d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// The code stream: the whole data, or the contiguous code stream box of a JP2 file (boxes walked a
// bounded number of times). Empty when it cannot be found; the decoder then reports the damage.
std::span<const uint8_t> CodeStreamOf(std::span<const uint8_t> data) {
  if (data.size() >= 4 && std::memcmp(data.data(), kCodeStreamStart, 4) == 0) return data;
  size_t at = 0;
  for (int boxes = 0; boxes < 256 && at + 8 <= data.size(); ++boxes) {
    uint64_t length = Big32(data, at);
    size_t header = 8;
    if (length == 1) {
      if (at + 16 > data.size()) return {};
      length = uint64_t(Big32(data, at + 8)) << 32 | Big32(data, at + 12);
      header = 16;
    } else if (length == 0) {
      length = data.size() - at;
    }
    if (length < header || length > data.size() - at) length = data.size() - at;
    if (std::memcmp(data.data() + at + 4, "jp2c", 4) == 0)
      return data.subspan(at + header, size_t(length) - header);
    if (length <= header) return {};
    at += size_t(length);
  }
  return {};
}

// The decoder sets up every tile of every component while it reads the header, before anything
// is decoded: a few hundred bytes can name hundreds of thousands of tiles. No real picture within
// the pixel limit needs that many.
constexpr uint64_t kMaxTileComponents = 32768;

void CheckTiling(std::span<const uint8_t> data, TMessages& messages);

// An opened decoder with the header read.
struct TDecoder {
  TMessages messages;
  TMemoryReader reader;
  TCodec codec;
  TOpjStream stream;
  TImage image;

  // strict: data that end early are an error rather than a picture with missing parts.
  explicit TDecoder(std::span<const uint8_t> data, bool strict = true) {
    reader.data = data;
    if (!IsJpeg2000(data)) Fail(messages, "keine JPEG-2000-Signatur");
    const bool jp2 = data.size() >= 12 && std::memcmp(data.data(), kJp2Signature, 12) == 0;
    codec.reset(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    stream.reset(opj_stream_create(64 * 1024, OPJ_TRUE));
    if (!codec || !stream) Fail(messages, "kein Decoder");
    opj_set_error_handler(codec.get(), RecordError, &messages);
    opj_set_warning_handler(codec.get(), Ignore, nullptr);
    opj_set_info_handler(codec.get(), Ignore, nullptr);
    opj_stream_set_user_data(stream.get(), &reader, nullptr);
    opj_stream_set_user_data_length(stream.get(), data.size());
    opj_stream_set_read_function(stream.get(), ReadMemory);
    opj_stream_set_skip_function(stream.get(), SkipMemory);
    opj_stream_set_seek_function(stream.get(), SeekMemory);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
      Fail(messages, "der Decoder kann nicht eingerichtet werden");
    opj_decoder_set_strict_mode(codec.get(), strict ? OPJ_TRUE : OPJ_FALSE);
    CheckTiling(data, messages);
    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header)) {
      opj_image_destroy(header);
      Fail(messages, "der Kopf ist beschädigt");
    }
    image.reset(header);
    if (image->x1 <= image->x0 || image->y1 <= image->y0 || image->numcomps == 0)
      Fail(messages, "das Bild ist leer");
  }
  int Width() const { return int(image->x1 - image->x0); }
  int Height() const { return int(image->y1 - image->y0); }
};

void CheckTiling(std::span<const uint8_t> data, TMessages& messages) {
  const std::span<const uint8_t> code = CodeStreamOf(data);
  // SOC, then SIZ: length, capabilities, sizes and offsets of image and tiles, components.
  if (code.size() < 4 + 40 || code[2] != 0xFF || code[3] != 0x51) return;
  const uint64_t width = Big32(code, 8), height = Big32(code, 12);
  const uint64_t tileWidth = Big32(code, 24), tileHeight = Big32(code, 28);
  const uint64_t tileX = Big32(code, 32), tileY = Big32(code, 36);
  const uint64_t components = uint64_t(code[40]) << 8 | code[41];
  if (tileWidth == 0 || tileHeight == 0 || width <= tileX || height <= tileY) return;
  const uint64_t across = (width - tileX + tileWidth - 1) / tileWidth;
  const uint64_t down = (height - tileY + tileHeight - 1) / tileHeight;
  if (across * down * std::max<uint64_t>(components, 1) > kMaxTileComponents)
    Fail(messages, "zu viele Kacheln");
}

// A component sample scaled to 8 bits.
inline uint8_t Sample8(const opj_image_comp_t& c, int x, int y, int width, int height) {
  const size_t cx = std::min<size_t>(size_t(x) * c.w / size_t(width), c.w - 1);
  const size_t cy = std::min<size_t>(size_t(y) * c.h / size_t(height), c.h - 1);
  int64_t v = c.data[cy * c.w + cx];
  if (c.sgnd) v += int64_t(1) << (c.prec - 1);
  if (c.prec > 8)
    v >>= (c.prec - 8);
  else if (c.prec < 8)
    v = v * 255 / ((int64_t(1) << c.prec) - 1);
  return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

// Decodes the picture's components; false when the data cannot be decoded so.
bool DecodeComponents(TDecoder& decoder) {
  const int width = decoder.Width(), height = decoder.Height();
  CheckRasterSize(width, height);
  // Gray, gray with alpha, RGB and RGBA: every component is decoded, so their number is bounded.
  const OPJ_UINT32 used = decoder.image->numcomps;
  if (used > 4) Fail(decoder.messages, "mehr als vier Komponenten");
  for (OPJ_UINT32 i = 0; i < used; ++i) {
    const opj_image_comp_t& c = decoder.image->comps[i];
    if (c.prec < 1 || c.prec > 31 || c.dx == 0 || c.dy == 0)
      Fail(decoder.messages, "eine Komponente ist unbrauchbar");
  }
  return opj_decode(decoder.codec.get(), decoder.stream.get(), decoder.image.get()) &&
         opj_end_decompress(decoder.codec.get(), decoder.stream.get());
}

}  // namespace

bool IsJpeg2000(std::span<const uint8_t> data) {
  return (data.size() >= 12 && std::memcmp(data.data(), kJp2Signature, 12) == 0) ||
         (data.size() >= 4 && std::memcmp(data.data(), kCodeStreamStart, 4) == 0);
}

void ReadJpeg2000Size(std::span<const uint8_t> data, int& width, int& height) {
  TDecoder decoder(data);
  width = decoder.Width();
  height = decoder.Height();
}

void DecodeJpeg2000(std::span<const uint8_t> data, TBitmap32& bitmap, std::vector<std::string>* warnings) {
  // Data that end early or are damaged are read again as far as they go.
  std::optional<TDecoder> strict(std::in_place, data);
  std::optional<TDecoder> lenient;
  if (!DecodeComponents(*strict)) {
    strict.reset();
    lenient.emplace(data, false);
    if (!DecodeComponents(*lenient)) Fail(lenient->messages, "die Daten sind beschädigt oder abgeschnitten");
    if (warnings) warnings->push_back("die JPEG-2000-Daten enden vorzeitig oder sind beschädigt");
  }
  TDecoder& decoder = strict ? *strict : *lenient;
  const int width = decoder.Width(), height = decoder.Height();
  const OPJ_UINT32 used = decoder.image->numcomps;
  const opj_image_t& image = *decoder.image;
  for (OPJ_UINT32 i = 0; i < used; ++i)
    if (!image.comps[i].data || image.comps[i].w == 0 || image.comps[i].h == 0)
      Fail(decoder.messages, "eine Komponente hat keine Daten");

  bitmap.SetSize(width, height);
  const bool color = used >= 3;
  const bool alpha = used == 2 || used == 4;
  const opj_image_comp_t* comps = image.comps;
  for (int y = 0; y < height; ++y) {
    TColor32* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const uint8_t r = Sample8(comps[0], x, y, width, height);
      const uint8_t g = color ? Sample8(comps[1], x, y, width, height) : r;
      const uint8_t b = color ? Sample8(comps[2], x, y, width, height) : r;
      const uint8_t a = alpha ? Sample8(comps[used - 1], x, y, width, height) : 0xFF;
      row[x] = Color32(r, g, b, a);
    }
  }
}

std::vector<uint8_t> EncodeJpeg2000(const TBitmap32& bitmap, bool lossless, int quality) {
  if (bitmap.Empty()) throw ERasterFormatError("an empty picture cannot be written as JPEG 2000");
  bool hasAlpha = false;
  for (size_t i = 0; i < bitmap.PixelCount() && !hasAlpha; ++i)
    hasAlpha = AlphaComponent(bitmap.Bits()[i]) != 0xFF;
  const int numComps = hasAlpha ? 4 : 3;
  opj_image_cmptparm_t params[4];
  std::memset(params, 0, sizeof params);
  for (auto& p : params) {
    p.dx = p.dy = 1;
    p.w = OPJ_UINT32(bitmap.Width());
    p.h = OPJ_UINT32(bitmap.Height());
    p.prec = 8;
  }
  TImage image(opj_image_create(OPJ_UINT32(numComps), params, OPJ_CLRSPC_SRGB));
  if (!image) throw ERasterFormatError("no memory for the JPEG 2000 picture");
  image->x1 = OPJ_UINT32(bitmap.Width());
  image->y1 = OPJ_UINT32(bitmap.Height());
  if (hasAlpha) image->comps[3].alpha = 1;
  for (size_t i = 0; i < bitmap.PixelCount(); ++i) {
    const TColor32 c = bitmap.Bits()[i];
    image->comps[0].data[i] = RedComponent(c);
    image->comps[1].data[i] = GreenComponent(c);
    image->comps[2].data[i] = BlueComponent(c);
    if (hasAlpha) image->comps[3].data[i] = AlphaComponent(c);
  }

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  // Each resolution level halves the picture; small pictures have fewer levels.
  int levels = 1;
  while (levels < 6 && (std::min(bitmap.Width(), bitmap.Height()) >> levels) > 0)
    ++levels;
  parameters.numresolution = levels;
  parameters.tcp_numlayers = 1;
  parameters.cp_disto_alloc = 1;
  parameters.tcp_mct = 1;
  if (lossless) {
    parameters.tcp_rates[0] = 0;
    parameters.irreversible = 0;
  } else {
    // Quality 100 keeps a twentieth of the raw size, quality 1 a two-thousandth.
    parameters.tcp_rates[0] = float(20 + (100 - std::clamp(quality, 1, 100)) * 20);
    parameters.irreversible = 1;
  }
  TMessages messages;
  TCodec codec(opj_create_compress(OPJ_CODEC_JP2));
  TMemoryWriter writer;
  TOpjStream stream(opj_stream_create(64 * 1024, OPJ_FALSE));
  if (!codec || !stream) throw ERasterFormatError("no JPEG 2000 encoder");
  opj_set_error_handler(codec.get(), RecordError, &messages);
  opj_set_warning_handler(codec.get(), Ignore, nullptr);
  opj_set_info_handler(codec.get(), Ignore, nullptr);
  opj_stream_set_user_data(stream.get(), &writer, nullptr);
  opj_stream_set_write_function(stream.get(), WriteMemory);
  opj_stream_set_skip_function(stream.get(), SkipWriter);
  opj_stream_set_seek_function(stream.get(), SeekWriter);
  if (!opj_setup_encoder(codec.get(), &parameters, image.get()) ||
      !opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
      !opj_end_compress(codec.get(), stream.get()))
    throw ERasterFormatError("the JPEG 2000 picture cannot be written (" + messages.error + ")");
  stream.reset();
  return std::move(writer.data);
}
