#include "Libraries/Codec/Jpeg2000Codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
[[noreturn]] void Fail(const TMessages&, const std::string& what) {
  throw ERasterFormatError(FormatMessageText("die JPEG-2000-Daten können nicht gelesen werden: %s", {what}));
}

uint32_t Big32(std::span<const uint8_t> d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

uint16_t BigEndian16(std::span<const uint8_t> d, size_t at) {
  return uint16_t(d[at] << 8 | d[at + 1]);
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

// What the decoder will be asked to hold, read from the headers of the code stream before it is set up.
// OpenJPEG takes sizes from the data as they stand: it sets up a structure for every precinct and
// code-block and a packet table of layers times precincts, and allocates each tile-part at the length
// its header states, before it reads it. So a file of a few bytes can ask for gigabytes. The survey
// walks the marker segments of the main header and of each tile-part header as the decoder does (each
// step moves on by at least two bytes, each tile-part by its stated length), takes the most demanding
// coding style any of them names (a tile may name its own) for the whole picture, and notes the
// tile-parts that claim more bytes than the data hold.
struct TCodeStreamSurvey {
  // The samples of every component, twice (the tile's and the picture's, 32 bits each).
  uint64_t SampleBytes = 0;
  // Precincts, code-blocks and the packet table.
  uint64_t BookkeepingBytes = 0;
  // Offsets (in the code stream) of the length fields of tile-parts that run past the end of the data:
  // the last tile-part of a file cut short.
  std::vector<size_t> OverlongParts;
};

// The most demanding coding style the segments name: decomposition levels, code-block and precinct
// size exponents (the smallest, each on its own), layers.
struct TCodingDemand {
  int Levels = 0;
  int BlockWidthExp = 6, BlockHeightExp = 6;
  int PrecinctWidthExp = 15, PrecinctHeightExp = 15;
  uint64_t Layers = 1;

  // SPcod or SPcoc: levels, code-block sizes, style, transform, then the precinct sizes when custom.
  void TakeStyle(std::span<const uint8_t> style, bool customPrecincts) {
    if (style.size() < 5) return;
    Levels = std::max(Levels, std::min<int>(style[0], 32));
    BlockWidthExp = std::min(BlockWidthExp, std::min(style[1] & 0x0F, 8) + 2);
    BlockHeightExp = std::min(BlockHeightExp, std::min(style[2] & 0x0F, 8) + 2);
    if (!customPrecincts) return;
    for (size_t i = 5; i < style.size() && i <= 5 + size_t(style[0]); ++i) {
      PrecinctWidthExp = std::min(PrecinctWidthExp, style[i] & 0x0F);
      PrecinctHeightExp = std::min(PrecinctHeightExp, style[i] >> 4);
    }
  }
  // A COD or COC segment (its bytes after the length field).
  void TakeSegment(uint16_t marker, std::span<const uint8_t> segment, uint32_t components) {
    if (marker == 0xFF52 && segment.size() >= 5) {
      Layers = std::max<uint64_t>(Layers, uint64_t(segment[2]) << 8 | segment[3]);
      TakeStyle(segment.subspan(5), segment[0] & 1);
    } else if (marker == 0xFF53) {
      const size_t index = components < 257 ? 1 : 2;
      if (segment.size() > index) TakeStyle(segment.subspan(index + 1), segment[index] & 1);
    }
  }
};

// Bytes the decoder keeps for each precinct and each code-block (its structure, its share of the tag
// trees), and for each entry of the packet table.
constexpr uint64_t kPrecinctBytes = 192, kCodeBlockBytes = 192, kPacketEntryBytes = 2;

uint64_t CeilDiv(uint64_t value, uint64_t by) {
  return value / by + (value % by != 0);
}

// Products and sums of sizes a header may make as large as it likes: they stop at the largest number.
uint64_t Times(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}
uint64_t Plus(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The bookkeeping of one component of width x height pixels under the demand.
uint64_t BookkeepingOf(uint64_t width, uint64_t height, const TCodingDemand& demand,
                       uint64_t& mostPrecincts) {
  uint64_t bytes = 0;
  for (int r = 0; r <= demand.Levels; ++r) {
    const int reduce = demand.Levels - r;
    const uint64_t w = CeilDiv(width, uint64_t(1) << reduce), h = CeilDiv(height, uint64_t(1) << reduce);
    // Above the lowest resolution a precinct and its code-blocks span half as many pixels of each band.
    const int pw = std::max(0, demand.PrecinctWidthExp - (r ? 1 : 0)),
              ph = std::max(0, demand.PrecinctHeightExp - (r ? 1 : 0));
    const uint64_t bandW = r ? CeilDiv(w, 2) : w, bandH = r ? CeilDiv(h, 2) : h, bands = r ? 3 : 1;
    const uint64_t precincts =
        Times(CeilDiv(bandW, uint64_t(1) << pw) + 1, CeilDiv(bandH, uint64_t(1) << ph) + 1);
    const uint64_t blockW = uint64_t(1) << std::min(pw, demand.BlockWidthExp),
                   blockH = uint64_t(1) << std::min(ph, demand.BlockHeightExp);
    const uint64_t blocks = Times(CeilDiv(bandW, blockW) + 1, CeilDiv(bandH, blockH) + 1);
    bytes = Plus(bytes, Times(bands, Plus(Times(precincts, kPrecinctBytes), Times(blocks, kCodeBlockBytes))));
    mostPrecincts = std::max(mostPrecincts, Times(precincts, bands));
  }
  return bytes;
}

// The markers the decoder knows; it reads past any other by searching, two bytes at a time, for the
// next one of these.
bool KnownMarker(uint16_t marker) {
  static constexpr uint16_t kKnown[] = {0xFF50, 0xFF51, 0xFF52, 0xFF53, 0xFF55, 0xFF57, 0xFF58, 0xFF59,
                                        0xFF5C, 0xFF5D, 0xFF5E, 0xFF5F, 0xFF60, 0xFF61, 0xFF63, 0xFF64,
                                        0xFF74, 0xFF75, 0xFF77, 0xFF78, 0xFF90, 0xFF91, 0xFF93, 0xFFD9};
  return std::find(std::begin(kKnown), std::end(kKnown), marker) != std::end(kKnown);
}

TCodeStreamSurvey SurveyCodeStream(std::span<const uint8_t> code) {
  TCodeStreamSurvey survey;
  // Every place the decoder could take for a tile-part (its marker and a segment length of 10): one
  // whose length runs past the data is the last one of a file cut short (elsewhere, the bytes stand in
  // a comment, where changing them changes nothing shown).
  for (size_t i = 0; i + 10 <= code.size(); ++i)
    if (code[i] == 0xFF && code[i + 1] == 0x90 && code[i + 2] == 0 && code[i + 3] == 10 &&
        Big32(code, i + 6) > code.size() - i)
      survey.OverlongParts.push_back(i + 6);
  auto markerAt = [&](size_t at) { return at + 2 <= code.size() ? BigEndian16(code, at) : 0; };
  // SOC, then SIZ with the picture's area, its components and their subsampling.
  if (code.size() < 4 + 40 || markerAt(0) != 0xFF4F || markerAt(2) != 0xFF51) return survey;
  const size_t sizEnd = 4 + size_t(BigEndian16(code, 4));
  const uint64_t x1 = Big32(code, 8), y1 = Big32(code, 12), x0 = Big32(code, 16), y0 = Big32(code, 20);
  const uint32_t components = BigEndian16(code, 40);
  if (x1 <= x0 || y1 <= y0 || sizEnd > code.size() || 42 + 3 * size_t(components) > sizEnd) return survey;
  TCodingDemand demand;
  // The segments of a header from at up to its end marker (SOT after the main header, SOD after a
  // tile-part's), read as the decoder reads them; the position where it ends.
  auto readHeader = [&](size_t at, size_t end, uint16_t last) {
    while (at + 4 <= end) {
      const uint16_t marker = BigEndian16(code, at);
      if (marker == last || marker == 0xFFD9 || marker < 0xFF00) break;
      if (!KnownMarker(marker)) {
        for (at += 2;
             at + 2 <= end && !(BigEndian16(code, at) >= 0xFF00 && KnownMarker(BigEndian16(code, at)));)
          at += 2;
        continue;
      }
      const size_t length = BigEndian16(code, at + 2);
      if (length < 2 || length > end - at - 2) break;
      demand.TakeSegment(marker, code.subspan(at + 4, length - 2), components);
      at += 2 + length;
    }
    return at;
  };
  size_t at = readHeader(sizEnd, code.size(), 0xFF90);
  // The tile-parts, each at the offset the previous one's length gives; a length of 0, or one that
  // runs past the data, runs to their end.
  while (at + 12 <= code.size() && markerAt(at) == 0xFF90) {
    const uint64_t length = Big32(code, at + 6), left = code.size() - at;
    const size_t end = length == 0 || length > left ? code.size() : at + size_t(length);
    readHeader(at + 2 + size_t(BigEndian16(code, at + 2)), end, 0xFF93);
    if (length < 14 || length >= left) break;
    at = end;
  }
  uint64_t mostPrecincts = 0;
  for (uint32_t i = 0; i < components; ++i) {
    const uint64_t dx = std::max<uint8_t>(code[42 + 3 * i + 1], 1),
                   dy = std::max<uint8_t>(code[42 + 3 * i + 2], 1);
    const uint64_t width = CeilDiv(x1, dx) - CeilDiv(x0, dx), height = CeilDiv(y1, dy) - CeilDiv(y0, dy);
    survey.SampleBytes = Plus(survey.SampleBytes, Times(Times(width, height), 8));
    survey.BookkeepingBytes =
        Plus(survey.BookkeepingBytes, BookkeepingOf(width, height, demand, mostPrecincts));
  }
  // The packet table: an entry for every layer, resolution, component and precinct.
  survey.BookkeepingBytes =
      Plus(survey.BookkeepingBytes,
           Times(Times(demand.Layers * uint64_t(demand.Levels + 1) * components, mostPrecincts),
                 kPacketEntryBytes));
  return survey;
}

// Bookkeeping up to this much is allowed whatever the picture; above it, no more than its samples take.
constexpr uint64_t kBookkeepingFloor = uint64_t(64) << 20;

// Refuses a code stream whose decoding would take more memory than a picture within the pixel limit
// (four components of 32-bit samples, twice) or bookkeeping out of proportion to its samples.
void CheckDecodeBudget(const TCodeStreamSurvey& survey, TMessages& messages) {
  const uint64_t cap = Times(RasterPixelLimit(), 4 * 8),
                 total = Plus(survey.SampleBytes, survey.BookkeepingBytes);
  if (survey.SampleBytes > cap || survey.BookkeepingBytes > std::max(kBookkeepingFloor, survey.SampleBytes) ||
      total > Plus(cap, kBookkeepingFloor))
    Fail(messages,
         FormatMessageText("das Dekodieren bräuchte %d MB Speicher", {std::to_string(total >> 20)}));
}

void CheckTiling(std::span<const uint8_t> code, TMessages& messages) {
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

// An opened decoder with the header read.
struct TDecoder {
  TMessages messages;
  TMemoryReader reader;
  // The data with the length of a tile-part that runs past their end cut to what they hold (OpenJPEG
  // would allocate the stated length); empty when none does.
  std::vector<uint8_t> repaired;
  TCodec codec;
  TOpjStream stream;
  TImage image;

  // strict: data that end early are an error rather than a picture with missing parts.
  explicit TDecoder(std::span<const uint8_t> data, bool strict = true) {
    if (!IsJpeg2000(data)) Fail(messages, "keine JPEG-2000-Signatur");
    const std::span<const uint8_t> code = CodeStreamOf(data);
    CheckTiling(code, messages);
    const TCodeStreamSurvey survey = SurveyCodeStream(code);
    CheckDecodeBudget(survey, messages);
    reader.data = data;
    if (!survey.OverlongParts.empty()) {
      repaired.assign(data.begin(), data.end());
      const size_t base = size_t(code.data() - data.data());
      for (const size_t field : survey.OverlongParts) {
        // The field follows the marker and the segment length: the part begins 6 bytes before it.
        const uint32_t left = uint32_t(std::min<size_t>(code.size() - (field - 6), UINT32_MAX));
        for (int i = 0; i < 4; ++i)
          repaired[base + field + size_t(i)] = uint8_t(left >> (24 - 8 * i));
      }
      reader.data = repaired;
    }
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
    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header)) {
      opj_image_destroy(header);
      Fail(messages, "der Kopf ist beschädigt");
    }
    image.reset(header);
    if (image->x1 <= image->x0 || image->y1 <= image->y0 || image->numcomps == 0)
      Fail(messages, "das Bild ist leer");
  }
  // Whether a tile-part was cut to the data: they end early.
  bool CutShort() const { return !repaired.empty(); }
  int Width() const { return int(image->x1 - image->x0); }
  int Height() const { return int(image->y1 - image->y0); }
};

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
  if (strict && strict->CutShort() && warnings)
    warnings->push_back("die JPEG-2000-Daten enden vorzeitig oder sind beschädigt");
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
