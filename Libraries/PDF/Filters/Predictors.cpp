// PNG and TIFF predictors.
#include <algorithm>
#include <array>

#include "Common/Numbers.h"
#include "Libraries/PDF/Filters/StreamUtils.h"

namespace {

constexpr int kTiffPredictor = 2;
constexpr int kPngFirstPredictor = 10;
constexpr int kPngOptimumPredictor = 15;
constexpr int kPngFilterCount = 5;

struct TRowLayout {
  size_t BytesPerPixel;
  size_t RowLength;
};

// Checks the sizes a file gave before any row buffer is sized from them.
TRowLayout CheckedLayout(const TPredictorParams& p) {
  const int bpc = p.BitsPerComponent;
  const bool bpcValid = bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16;
  if (!bpcValid || p.Colors < 1 || p.Colors > kMaxPredictorColors || p.Columns < 1 ||
      p.Columns > kMaxPredictorColumns)
    throw Exception("Invalid predictor parameters: /Colors " + IntToStr(p.Colors) + " /BitsPerComponent " +
                    IntToStr(bpc) + " /Columns " + IntToStr(p.Columns));
  const size_t bitsPerPixel = size_t(p.Colors) * size_t(bpc);
  return TRowLayout{(bitsPerPixel + 7) / 8, (bitsPerPixel * size_t(p.Columns) + 7) / 8};
}

// Component s of a row of packed components of 1, 2 or 4 bits, most significant bits first.
unsigned GetPacked(std::span<const uint8_t> row, size_t s, int bpc) {
  const size_t bit = s * size_t(bpc);
  const unsigned shift = 8 - unsigned(bit % 8) - unsigned(bpc);
  return (row[bit / 8] >> shift) & ((1u << bpc) - 1);
}

void SetPacked(std::span<uint8_t> row, size_t s, int bpc, unsigned value) {
  const size_t bit = s * size_t(bpc);
  const unsigned shift = 8 - unsigned(bit % 8) - unsigned(bpc);
  const unsigned mask = ((1u << bpc) - 1) << shift;
  row[bit / 8] = uint8_t((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

// The TIFF predictor stores each component as the difference to the same component of the pixel to its
// left, in the component's own width. decode adds the left neighbour (already restored, so the sums
// run along the row); encode subtracts the original neighbour, going from right to left.
void TiffRow(std::span<uint8_t> row, const TPredictorParams& p, bool decode) {
  const size_t colors = size_t(p.Colors);
  const int bpc = p.BitsPerComponent;
  // The components the row really holds; padding bits at the end of a row are left alone.
  const size_t components = std::min(colors * size_t(p.Columns), row.size() * 8 / size_t(bpc));
  if (components <= colors) return;
  auto combine = [decode](unsigned value, unsigned left) { return decode ? value + left : value - left; };
  auto step = [&](auto&& get, auto&& set) {
    if (decode) {
      for (size_t s = colors; s < components; ++s)
        set(s, combine(get(s), get(s - colors)));
    } else {
      for (size_t s = components; s-- > colors;)
        set(s, combine(get(s), get(s - colors)));
    }
  };
  if (bpc == 8) {
    step([&](size_t s) { return unsigned(row[s]); }, [&](size_t s, unsigned v) { row[s] = uint8_t(v); });
  } else if (bpc == 16) {
    step([&](size_t s) { return unsigned(row[2 * s] << 8 | row[2 * s + 1]); },
         [&](size_t s, unsigned v) {
           row[2 * s] = uint8_t(v >> 8);
           row[2 * s + 1] = uint8_t(v);
         });
  } else {
    step([&](size_t s) { return GetPacked(row, s, bpc); },
         [&](size_t s, unsigned v) { SetPacked(row, s, bpc, v); });
  }
}

// Applies PNG filter type to row against previous into out (all of the row's length).
void PngFilterRow(int type, size_t bpp, std::span<const uint8_t> previous, std::span<const uint8_t> row,
                  uint8_t* out) {
  const size_t n = row.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t left = i >= bpp ? row[i - bpp] : 0;
    const uint8_t above = previous[i];
    const uint8_t upperLeft = i >= bpp ? previous[i - bpp] : 0;
    uint8_t prediction = 0;
    switch (type) {
      case 1:
        prediction = left;
        break;
      case 2:
        prediction = above;
        break;
      case 3:
        prediction = uint8_t((unsigned(left) + above) / 2);
        break;
      case 4:
        prediction = PaethPredictor(left, above, upperLeft);
        break;
      default:
        break;
    }
    out[i] = uint8_t(row[i] - prediction);
  }
}

}  // namespace

void PngUnfilterRow(int filterType, int bytesPerPixel, std::span<const uint8_t> previousRow,
                    std::span<uint8_t> row) {
  KV_ASSERT_MSG(!row.empty(), "RowLength must be greater than zero");
  KV_ASSERT(previousRow.size() >= row.size() && bytesPerPixel > 0);
  const size_t n = row.size();
  const size_t bpp = std::min(size_t(bytesPerPixel), n);
  const uint8_t* above = previousRow.data();
  uint8_t* r = row.data();
  switch (filterType) {
    case 1:
      for (size_t i = bpp; i < n; ++i)
        r[i] = uint8_t(r[i] + r[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i)
        r[i] = uint8_t(r[i] + above[i]);
      break;
    case 3:
      for (size_t i = 0; i < bpp; ++i)
        r[i] = uint8_t(r[i] + above[i] / 2);
      for (size_t i = bpp; i < n; ++i)
        r[i] = uint8_t(r[i] + (unsigned(r[i - bpp]) + above[i]) / 2);
      break;
    case 4:
      for (size_t i = 0; i < bpp; ++i)
        r[i] = uint8_t(r[i] + above[i]);
      for (size_t i = bpp; i < n; ++i)
        r[i] = uint8_t(r[i] + PaethPredictor(r[i - bpp], above[i], above[i - bpp]));
      break;
    default:
      break;  // None, and unknown types, leave the row as it is
  }
}

std::vector<uint8_t> PredictorDecode(std::span<const uint8_t> source, const TPredictorParams& params) {
  if (params.Predictor == 1) return std::vector<uint8_t>(source.begin(), source.end());
  const TRowLayout layout = CheckedLayout(params);
  std::vector<uint8_t> out;
  const size_t size = source.size();
  // No row can hold more than the source, so a huge /Columns costs no memory.
  const size_t bufferLength = std::min(layout.RowLength, size);
  if (bufferLength == 0) return out;
  out.reserve(size);
  std::vector<uint8_t> current(bufferLength);
  std::vector<uint8_t> previous(bufferLength, 0);
  size_t pos = 0;
  const int predictor = params.Predictor % 256;
  int mode = predictor;
  if (predictor >= kPngFirstPredictor && size > 1) mode = source[pos++] + kPngFirstPredictor;
  while (pos < size) {
    const size_t n = std::min(bufferLength, size - pos);
    std::copy_n(source.begin() + pos, n, current.begin());
    pos += n;
    // A row the data cut short is restored and returned as far as it goes; nothing is invented.
    const std::span<uint8_t> row(current.data(), n);
    if (mode == kTiffPredictor)
      TiffRow(row, params, true);
    else if (mode > kPngFirstPredictor && mode < kPngFirstPredictor + kPngFilterCount)
      PngUnfilterRow(mode - kPngFirstPredictor, int(layout.BytesPerPixel), previous, row);
    std::copy_n(current.begin(), n, previous.begin());
    out.insert(out.end(), current.begin(), current.begin() + n);
    if (mode == kTiffPredictor) continue;
    if (pos < size) {
      const int tag = source[pos++];
      mode = tag < kPngFirstPredictor ? tag + kPngFirstPredictor : tag;
    }
  }
  return out;
}

std::vector<uint8_t> PredictorEncode(std::span<const uint8_t> source, const TPredictorParams& params) {
  const int predictor = params.Predictor;
  if (predictor != kTiffPredictor && (predictor < kPngFirstPredictor || predictor > kPngOptimumPredictor))
    throw Exception("Unsupported predictor " + IntToStr(predictor));
  const TRowLayout layout = CheckedLayout(params);
  const size_t rowLength = layout.RowLength;
  KV_ASSERT_MSG(source.size() % rowLength == 0, "Predictor data must consist of whole rows");
  const size_t rows = source.size() / rowLength;

  if (predictor == kTiffPredictor) {
    std::vector<uint8_t> out(source.begin(), source.end());
    for (size_t r = 0; r < rows; ++r)
      TiffRow(std::span<uint8_t>(out.data() + r * rowLength, rowLength), params, false);
    return out;
  }

  std::vector<uint8_t> out(rows * (rowLength + 1));
  std::vector<uint8_t> zeros(rowLength, 0);
  std::vector<uint8_t> candidate(rowLength);
  for (size_t r = 0; r < rows; ++r) {
    const std::span<const uint8_t> row = source.subspan(r * rowLength, rowLength);
    const std::span<const uint8_t> above =
        r == 0 ? std::span<const uint8_t>(zeros) : source.subspan((r - 1) * rowLength, rowLength);
    uint8_t* tag = out.data() + r * (rowLength + 1);
    uint8_t* filtered = tag + 1;
    if (predictor != kPngOptimumPredictor) {
      *tag = uint8_t(predictor - kPngFirstPredictor);
      PngFilterRow(*tag, layout.BytesPerPixel, above, row, filtered);
      continue;
    }
    // The optimum: the filter whose output has the smallest sum of byte values; the first one wins a tie.
    uint64_t best = UINT64_MAX;
    for (int type = 0; type < kPngFilterCount; ++type) {
      PngFilterRow(type, layout.BytesPerPixel, above, row, candidate.data());
      uint64_t sum = 0;
      for (const uint8_t b : candidate)
        sum += b;
      if (sum < best) {
        best = sum;
        *tag = uint8_t(type);
        std::copy(candidate.begin(), candidate.end(), filtered);
      }
    }
  }
  return out;
}
