#include "Libraries/PDF/Content/CcittFax.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Libraries/Codec/TiffLibrary.h"

namespace {

// The fax data are handed to libtiff as the single strip of a TIFF file built in memory.
struct TFaxTiffFile {
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
};

tmsize_t FaxTiffRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<TFaxTiffFile*>(handle);
  if (size < 0 || file->position >= file->bytes.size()) return 0;
  const uint64_t count = std::min<uint64_t>(uint64_t(size), file->bytes.size() - file->position);
  std::memcpy(buffer, file->bytes.data() + file->position, size_t(count));
  file->position += count;
  return tmsize_t(count);
}

tmsize_t FaxTiffWrite(thandle_t, void*, tmsize_t) {
  return -1;
}

toff_t FaxTiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<TFaxTiffFile*>(handle);
  const uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
  file->position = base + offset;
  return toff_t(file->position);
}

int FaxTiffClose(thandle_t) {
  return 0;
}

toff_t FaxTiffSize(thandle_t handle) {
  return toff_t(static_cast<TFaxTiffFile*>(handle)->bytes.size());
}

int FaxTiffMap(thandle_t, void**, toff_t*) {
  return 0;
}

void FaxTiffUnmap(thandle_t, void*, toff_t) {}

// libtiff's errors are recorded (the first one) and reported after the call returned.
struct TFaxTiffLog {
  bool failed = false;
  char message[512] = {};
};

int FaxTiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* log = static_cast<TFaxTiffLog*>(user);
  if (!log->failed) {
    log->failed = true;
    std::vsnprintf(log->message, sizeof log->message, format, args);
  }
  return 1;
}

int FaxTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

void PutLe16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  PutLe16(out, value >> 16);
}

// A little-endian TIFF of one strip: header, one directory, then the data.
std::vector<uint8_t> FaxTiff(std::span<const uint8_t> data, uint16_t compression, uint32_t options,
                             uint32_t columns, uint32_t rows) {
  struct TEntry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    uint32_t value;
  };
  std::vector<TEntry> entries = {
      {TIFFTAG_IMAGEWIDTH, 4, columns},
      {TIFFTAG_IMAGELENGTH, 4, rows},
      {TIFFTAG_BITSPERSAMPLE, 3, 1},
      {TIFFTAG_COMPRESSION, 3, compression},
      {TIFFTAG_PHOTOMETRIC, 3, PHOTOMETRIC_MINISWHITE},
      {TIFFTAG_STRIPOFFSETS, 4, 0},  // filled below
      {TIFFTAG_SAMPLESPERPIXEL, 3, 1},
      {TIFFTAG_ROWSPERSTRIP, 4, rows},
      {TIFFTAG_STRIPBYTECOUNTS, 4, uint32_t(data.size())},
  };
  if (compression == COMPRESSION_CCITTFAX3) entries.push_back({TIFFTAG_GROUP3OPTIONS, 4, options});
  if (compression == COMPRESSION_CCITTFAX4) entries.push_back({TIFFTAG_GROUP4OPTIONS, 4, options});
  const uint32_t dataOffset = 8 + 2 + uint32_t(entries.size()) * 12 + 4;
  std::vector<uint8_t> file = {'I', 'I', 42, 0};
  PutLe32(file, 8);
  PutLe16(file, uint32_t(entries.size()));
  for (TEntry& entry : entries) {
    if (entry.tag == TIFFTAG_STRIPOFFSETS) entry.value = dataOffset;
    PutLe16(file, entry.tag);
    PutLe16(file, entry.type);
    PutLe32(file, 1);
    if (entry.type == 3) {
      PutLe16(file, entry.value);
      PutLe16(file, 0);
    } else {
      PutLe32(file, entry.value);
    }
  }
  PutLe32(file, 0);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

struct TFaxTiffClose {
  void operator()(TIFF* tif) const { TiffLibrary().Close(tif); }
};

}  // namespace

bool DecodeCcittFax(std::span<const uint8_t> data, const TCcittFaxParams& params, int32_t rows,
                    std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (params.Rows > 0) rows = params.Rows;
  // The caller has checked the size of the image; the limits here keep the TIFF fields in range.
  if (params.Columns <= 0 || params.Columns > (1 << 18) || rows <= 0 || rows > (1 << 18)) {
    error = "CCITT-Parameter außerhalb des Bereichs";
    return false;
  }
  if (data.empty() || data.size() > UINT32_MAX - 4096) {
    error = "keine CCITT-Daten";
    return false;
  }
  uint16_t compression = COMPRESSION_CCITTFAX4;
  uint32_t options = 0;
  int faxMode = params.EncodedByteAlign ? FAXMODE_BYTEALIGN : FAXMODE_CLASSIC;
  if (params.K >= 0) {
    if (params.EndOfLine) {
      compression = COMPRESSION_CCITTFAX3;
      options = params.K > 0 ? GROUP3OPT_2DENCODING : 0;
    } else if (params.K == 0 && params.EncodedByteAlign) {
      // Modified Huffman rows, each beginning on a byte.
      compression = COMPRESSION_CCITTRLE;
      faxMode = FAXMODE_CLASSIC;
    } else {
      error = "CCITT-Gruppe-3-Daten ohne Zeilenenden";
      return false;
    }
  }

  TFaxTiffFile file{FaxTiff(data, compression, options, uint32_t(params.Columns), uint32_t(rows)), 0};
  TFaxTiffLog log;
  if (!TiffLibrary().LoadError.empty()) {
    error = TiffLibrary().LoadError;
    return false;
  }
  TIFFOpenOptions* openOptions = TiffLibrary().OpenOptionsAlloc();
  if (!openOptions) {
    error = "kein Speicher";
    return false;
  }
  TiffLibrary().OpenOptionsSetErrorHandlerExtR(openOptions, FaxTiffError, &log);
  TiffLibrary().OpenOptionsSetWarningHandlerExtR(openOptions, FaxTiffWarning, nullptr);
  std::unique_ptr<TIFF, TFaxTiffClose> tif(
      TiffLibrary().ClientOpenExt("ccitt", "rm", &file, FaxTiffRead, FaxTiffWrite, FaxTiffSeek, FaxTiffClose,
                                  FaxTiffSize, FaxTiffMap, FaxTiffUnmap, openOptions));
  TiffLibrary().OpenOptionsFree(openOptions);
  if (!tif) {
    error = std::string("CCITT-Daten: ") + (log.failed ? log.message : "nicht lesbar");
    return false;
  }
  if (compression != COMPRESSION_CCITTRLE) TiffLibrary().SetField(tif.get(), TIFFTAG_FAXMODE, faxMode);
  const size_t rowBytes = (size_t(params.Columns) + 7) / 8;
  const size_t size = rowBytes * size_t(rows);
  out.assign(size, 0);
  const tmsize_t decoded = TiffLibrary().ReadEncodedStrip(tif.get(), 0, out.data(), tmsize_t(size));
  // A fault in the middle of the data leaves the rows decoded so far (libtiff whitens the rest), as
  // viewers show such pages; data that give no row at all are refused.
  if (decoded <= 0) {
    error = std::string("CCITT-Daten: ") + (log.failed ? log.message : "nicht lesbar");
    out.clear();
    return false;
  }
  // libtiff sets black pixels; the filter's output has 0 for black unless BlackIs1.
  if (!params.BlackIs1)
    for (uint8_t& byte : out)
      byte = uint8_t(~byte);
  // Bits beyond the last column stay 0, as in any packed image row.
  if (const int rest = params.Columns % 8; rest != 0) {
    const uint8_t keep = uint8_t(0xFF << (8 - rest));
    for (size_t row = 0; row < size_t(rows); ++row)
      out[row * rowBytes + rowBytes - 1] &= keep;
  }
  return true;
}
