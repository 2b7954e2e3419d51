#include "Libraries/PDF/File/XRefRepair.h"

#include <cmath>
#include <string>
#include <string_view>

#include "Common/Numbers.h"
#include "Libraries/PDF/File/XRefReadSupport.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

// A valid header is "number generation obj": anything longer before the first " obj" is no header.
constexpr size_t kMaxHeaderLength = 64;
constexpr int64_t kMinRepairableSize = 50;

bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!IsXRefDigit(uint8_t(c))) return false;
  return true;
}

// head ends with " obj"; adds the header when its number and generation are decimal numbers.
void AddHeader(std::string_view head, int64_t offset, std::vector<TObjectPosition>& headers) {
  const std::string_view header = head.substr(0, head.size() - 4);
  const size_t space = header.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view numberText = header.substr(0, space);
  std::string_view generationText = header.substr(space + 1);
  while (!generationText.empty() && (generationText.front() == ' ' || generationText.front() == '\t'))
    generationText.remove_prefix(1);
  while (!generationText.empty() && (generationText.back() == ' ' || generationText.back() == '\t'))
    generationText.remove_suffix(1);
  if (!IsDecimal(numberText) || !IsDecimal(generationText)) return;
  const auto number = ParseInt(numberText);
  const auto generation = ParseInt(generationText);
  if (!number || !generation || *number > 2147483647 || *generation > 65535) return;
  headers.push_back({int32_t(*number), int32_t(*generation), offset});
}

// Half to even, as the progress percentages are rounded.
int32_t RoundPercent(size_t i, size_t n) {
  return int32_t(std::nearbyint(double(i) / double(n) * 100.0));
}

}  // namespace

std::vector<TObjectPosition> ScanObjectHeaders(TStream& stream) {
  std::vector<TObjectPosition> headers;
  stream.SetPosition(0);
  TXRefByteReader reader(stream);
  static constexpr std::string_view kEndObj = "endobj";

  // The scan runs through the bytes once. A "line" starts after a line end, or after "endobj" and one
  // more byte of the same line; only its first bytes can form a header, so no line is ever held whole.
  int64_t lineStart = 0;
  std::string head;
  bool headDone = false;
  size_t endObjMatched = 0;
  bool skipOne = false;
  for (;;) {
    const int ch = reader.ReadByte();
    if (ch < 0) break;
    if (ch == '\r' || ch == '\n') {
      const int next = reader.PeekByte();
      if ((ch == '\r' && next == '\n') || (ch == '\n' && next == '\r')) reader.ReadByte();
      lineStart = reader.Position();
      head.clear();
      headDone = false;
      endObjMatched = 0;
      skipOne = false;
      continue;
    }
    if (skipOne) {
      skipOne = false;
      lineStart = reader.Position();
      head.clear();
      headDone = false;
      continue;
    }
    if (!headDone) {
      head.push_back(char(ch));
      if (head.size() >= 4 && head.compare(head.size() - 4, 4, " obj") == 0) {
        AddHeader(head, lineStart, headers);
        headDone = true;
      } else if (head.size() > kMaxHeaderLength) {
        headDone = true;
      }
    }
    if (ch == kEndObj[endObjMatched]) {
      if (++endObjMatched == kEndObj.size()) {
        endObjMatched = 0;
        headDone = true;
        skipOne = true;
      }
    } else {
      endObjMatched = ch == kEndObj[0] ? 1 : 0;
    }
  }
  headers.shrink_to_fit();
  return headers;
}

// ---- TXRefRepairCache ----

const std::vector<TObjectPosition>& TXRefRepairCache::Headers(TStream& stream) {
  if (!headers_) {
    headers_ = ScanObjectHeaders(stream);
    ++scanCount_;
  }
  return *headers_;
}

void TXRefRepairCache::Clear() {
  headers_.reset();
  trailer_.reset();
  scanCount_ = 0;
}

// ---- TPdfXRefTableRepair ----

std::unique_ptr<TPdfDictionary> TPdfXRefTableRepair::FindTrailer() {
  TStream& stream = *stream_;
  const int64_t size = stream.GetSize();
  int64_t from = 0;
  while (from < size) {
    stream.SetPosition(from);
    const int64_t found = StreamSearch(stream, "trailer");
    if (found <= 0) return nullptr;
    stream.SetPosition(found + 7);
    from = found + 7;
    std::unique_ptr<TPdfBaseObject> object;
    try {
      object = ParseXRefObject(stream, objectManager_, nullptr, resolver_, OnObjectDamaged);
    } catch (const Exception&) {
      // A damaged trailer candidate: a later one may still be whole.
      continue;
    }
    from = std::max(from, stream.Position());
    if (object && object->ObjectType() == otDictionary &&
        static_cast<TPdfDictionary*>(object.get())->ContainsKey("Root"))
      return std::unique_ptr<TPdfDictionary>(static_cast<TPdfDictionary*>(object.release()));
  }
  return nullptr;
}

bool TPdfXRefTableRepair::Repair() {
  Clear();
  trailer_.reset();
  if (!stream_ || stream_->GetSize() < kMinRepairableSize) return false;
  bool cancel = false;
  if (OnRepairProgress) OnRepairProgress(this, 10, cancel);

  TXRefRepairCache& cache = cache_ ? *cache_ : ownCache_;
  const int64_t restore = stream_->Position();
  const std::vector<TObjectPosition>& headers = cache.Headers(*stream_);

  const size_t n = headers.size();
  int32_t lastPercent = -1;
  objectList_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The handler runs when the percentage changes, not for each of possibly millions of objects.
    const int32_t percent = RoundPercent(i, n);
    if (OnRepairProgress && percent != lastPercent) {
      lastPercent = percent;
      cancel = false;
      OnRepairProgress(this, percent, cancel);
      if (cancel) {
        Clear();
        stream_->SetPosition(restore);
        return false;
      }
    }
    const TObjectPosition& header = headers[i];
    // Offsets count from the header signature; a header inside leading junk is no object of the file.
    if (header.Offset < startPosition_) continue;
    objectList_.push_back(
        std::make_unique<TXRef>(header.ObjID, header.GenID, header.Offset - startPosition_, xtUncompressed));
  }
  if (objectList_.empty()) {
    stream_->SetPosition(restore);
    return false;
  }

  if (!cache.Trailer()) cache.Trailer() = FindTrailer();
  const std::unique_ptr<TPdfDictionary>& trailer = *cache.Trailer();
  stream_->SetPosition(restore);
  if (!trailer) {
    Clear();
    return false;
  }
  trailer_ = trailer->Clone();
  return true;
}
