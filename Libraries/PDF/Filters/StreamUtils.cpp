/*
 * Gives each codec a stream form on top of its byte form. A stream form passes RunOnStreams a
 * lambda that takes a span and returns a fresh vector; the span argument selects the byte
 * overload, so the call does not recurse. The helpers in filters_detail get bytes out of a source
 * stream and put a finished result into a destination, with a shortcut for memory streams.
 */
#include "Libraries/PDF/Filters/StreamUtils.h"

#include "Common/Numbers.h"
#include "Libraries/PDF/Filters/CodecSupport.h"

namespace filters_detail {

void RaiseDecodeLimit(size_t maxOutput) {
  throw EDecodeLimitExceeded("Decoded stream data exceed the limit of " + IntToStr(int64_t(maxOutput)) +
                             " bytes");
}

// The span points into the memory stream's own buffer or into holder, so whichever applies must
// outlive it and stay unmodified while it is in use. For a memory stream holder is left untouched.
std::span<const uint8_t> SourceBytes(TStream& source, std::vector<uint8_t>& holder) {
  if (auto* memory = dynamic_cast<TMemoryStream*>(&source)) return memory->View();
  source.SetPosition(0);
  holder = source.ReadToEnd();
  return holder;
}

void ReplaceContents(TStream& dest, std::vector<uint8_t>&& bytes) {
  if (auto* memory = dynamic_cast<TMemoryStream*>(&dest)) {
    memory->Clear();
    memory->Bytes() = std::move(bytes);
    // Leaves the position at the end of the new contents, since swapping the buffer in does not
    // write through the stream.
    memory->SetPosition(memory->GetSize());
    return;
  }
  dest.SetPosition(0);
  // Truncating first keeps old bytes from surviving behind a shorter result.
  dest.SetSize(0);
  dest.WriteBuffer(bytes);
}

}  // namespace filters_detail

using filters_detail::RunOnStreams;

namespace {

// The stream forms hand the progress handler the source stream as sender.
TCodecProgress StreamProgress(const TNotifyEvent& progress, TStream& source) {
  return TCodecProgress{progress, &source};
}

}  // namespace

void ASCIIHexEncode(TStream& source, TStream& dest) {
  RunOnStreams(source, dest, [](std::span<const uint8_t> in) { return ASCIIHexEncode(in); });
}

void ASCIIHexDecode(TStream& source, TStream& dest) {
  RunOnStreams(source, dest, [](std::span<const uint8_t> in) { return ASCIIHexDecode(in); });
}

void ASCII85Encode(TStream& source, TStream& dest) {
  RunOnStreams(source, dest, [](std::span<const uint8_t> in) { return ASCII85Encode(in); });
}

// No limit is passed, so kMaxDecodedStreamSize applies, as in the other decoders here that take
// one.
void ASCII85Decode(TStream& source, TStream& dest) {
  RunOnStreams(source, dest, [](std::span<const uint8_t> in) { return ASCII85Decode(in); });
}

void RunLengthEncode(TStream& source, TStream& dest) {
  RunOnStreams(source, dest, [](std::span<const uint8_t> in) { return RunLengthEncode(in); });
}

void RunLengthDecode(TStream& source, TStream& dest) {
  RunOnStreams(source, dest, [](std::span<const uint8_t> in) { return RunLengthDecode(in); });
}

void LZWDecode(TStream& source, TStream& dest) {
  RunOnStreams(source, dest, [](std::span<const uint8_t> in) { return LZWDecode(in); });
}

void LZWDecodeNoEarlyChange(TStream& source, TStream& dest) {
  RunOnStreams(source, dest, [](std::span<const uint8_t> in) { return LZWDecodeNoEarlyChange(in); });
}

// Raises before touching either stream, so the destination keeps its contents.
void LZWEncode(TStream&, TStream&) {
  throw Exception("LZW Kompression nicht unterstützt");
}

void FlateEncode(TStream& source, TStream& dest, const TNotifyEvent& progress) {
  const TCodecProgress report = StreamProgress(progress, source);
  RunOnStreams(source, dest, [&](std::span<const uint8_t> in) { return FlateEncode(in, report); });
}

// reachedEnd is not requested, so a caller gets the bytes before any damage without being told
// that data are missing.
void FlateDecode(TStream& source, TStream& dest, const TNotifyEvent& progress) {
  const TCodecProgress report = StreamProgress(progress, source);
  RunOnStreams(source, dest, [&](std::span<const uint8_t> in) { return FlateDecode(in, report); });
}
