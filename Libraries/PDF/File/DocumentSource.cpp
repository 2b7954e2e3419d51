#include "Libraries/PDF/File/DocumentSource.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Common/BufferedStream.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/DocumentSourceHttp.h"

// ---------------------------------------------------------------------------------------------------
// TCustomProtocolHandler

TCustomProtocolHandler::TCustomProtocolHandler(const std::string& AURI, bool AReadOnly)
    : uri_(AURI), readOnly_(AReadOnly) {}

TCustomProtocolHandler::~TCustomProtocolHandler() = default;

TStream* TCustomProtocolHandler::Stream() {
  if (!stream_) {
    // Created without the lock: an http source waits here for its download, and Cancel must be able
    // to end that wait.
    std::unique_ptr<TStream> created = CreateStream();
    std::lock_guard lock(lock_);
    stream_ = std::move(created);
  }
  return stream_.get();
}

void TCustomProtocolHandler::CloseStream() {
  std::unique_ptr<TStream> old;
  {
    std::lock_guard lock(lock_);
    StreamReleased();
    old = std::move(stream_);
  }
  // Freed outside the lock: ending a download waits for its thread.
}

void TCustomProtocolHandler::AdoptStream(std::unique_ptr<TStream> stream) {
  std::lock_guard lock(lock_);
  stream_ = std::move(stream);
}

void TCustomProtocolHandler::Cancel() {
  cancelled_ = true;
}

void TCustomProtocolHandler::DoStatus(const std::string& AMsg) {
  RaiseEvent(OnStatus, this, AMsg);
}

void TCustomProtocolHandler::DoError(const std::string& AMsg) {
  RaiseEvent(OnError, this, AMsg);
}

void TCustomProtocolHandler::DoProgress(int64_t APosition, int64_t AMax) {
  RaiseEvent(OnProgress, this, APosition, AMax);
}

// ---------------------------------------------------------------------------------------------------
// TStreamProtocolHandler

TStreamProtocolHandler::TStreamProtocolHandler(std::unique_ptr<TStream> AStream)
    : TCustomProtocolHandler(std::string(), false) {
  AdoptStream(std::move(AStream));
}

// ---------------------------------------------------------------------------------------------------
// TFileProtocolHandler

std::string TFileProtocolHandler::FileNameOf(const std::string& ALocation) {
  // Only the scheme goes: the slash after it starts the absolute path.
  constexpr std::string_view kScheme = "file://";
  if (ALocation.size() >= kScheme.size() &&
      SameTextAscii(std::string_view(ALocation).substr(0, kScheme.size()), kScheme))
    return ALocation.substr(kScheme.size());
  return ALocation;
}

namespace {

// A file of at most this size is read whole into the cache with one call to the system: its objects
// (often some at its start and the page after its pictures and fonts, near its end) are then all at
// hand, where a smaller block would be read again at each change of end.
constexpr int64_t kFileSourceWhole = 256 * 1024;
// Larger files are read in blocks of this size: a few dozen objects each, and little of a stream body
// (copied file to file without passing through the cache) read for nothing.
constexpr int32_t kFileSourceBlock = 16 * 1024;

}  // namespace

std::unique_ptr<TStream> TFileProtocolHandler::CreateStream() {
  // A missing file is an error whether or not the source is read-only: an empty file created here
  // could never become a document and would be left behind by a failed open. The stream is read-only
  // in both cases; POSIX has no share modes to refuse other writers.
  return SourceStream(std::make_unique<TFileStream>(FileNameOf(URI()), TFileMode::OpenRead));
}

std::unique_ptr<TStream> TFileProtocolHandler::SourceStream(std::unique_ptr<TFileStream> file) {
  const int64_t size = file->GetSize();
  const int32_t block = size <= kFileSourceWhole ? int32_t(std::max<int64_t>(size, 4096)) : kFileSourceBlock;
  auto buffered = std::make_unique<TBufferedStream>(file.get(), true, block);
  file.release();  // owned by the buffered stream now
  return buffered;
}

// ---------------------------------------------------------------------------------------------------
// THTTPProtocolHandler

THTTPProtocolHandler::THTTPProtocolHandler(const std::string& AURI, bool AReadOnly)
    : TCustomProtocolHandler(AURI, AReadOnly), maxDownloadSize_(kMaxHttpDownloadSize) {}

THTTPProtocolHandler::~THTTPProtocolHandler() {
  // The download thread calls into this object, so it ends while the object is whole.
  CloseStream();
}

std::unique_ptr<TStream> THTTPProtocolHandler::CreateStream() {
  auto stream = std::make_unique<THttpStream>();
  stream->SetMaxSize(maxDownloadSize_);
  stream->OnStatus = [this](TObject*, const std::string& text) { DoStatus(text); };
  stream->OnProgress = [this](TObject*, int64_t position, int64_t max) { DoProgress(position, max); };
  stream->OnError = [this](TObject*, const std::string& text) { DoError(text); };
  {
    // Published and started under the lock, so a Cancel either comes first and no download starts,
    // or finds the stream and ends it.
    std::lock_guard lock(SourceLock());
    httpStream_ = stream.get();
    if (!Cancelled()) {
      try {
        stream->Start(URI());
      } catch (...) {
        httpStream_ = nullptr;
        throw;
      }
    }
  }
  stream->WaitForSize();
  return stream;
}

void THTTPProtocolHandler::Cancel() {
  TCustomProtocolHandler::Cancel();
  std::lock_guard lock(SourceLock());
  if (httpStream_) httpStream_->Close();
}

// ---------------------------------------------------------------------------------------------------
// Registry

namespace {

struct TProtocolFormat {
  TProtocolHandlerClass HandlerClass;
  std::string Protocol;
};

struct TProtocolFormatList {
  std::mutex Lock;
  std::vector<TProtocolFormat> Formats;
};

TProtocolFormatList& ProtocolFormatList() {
  static TProtocolFormatList list{{},
                                  {
                                      {&NewProtocolHandler<TFileProtocolHandler>, ""},
                                      {&NewProtocolHandler<TFileProtocolHandler>, "file"},
                                      {&NewProtocolHandler<THTTPProtocolHandler>, "http"},
                                      {&NewProtocolHandler<THTTPProtocolHandler>, "https"},
                                  }};
  return list;
}

}  // namespace

std::string ExtractProtocol(const std::string& ALocation) {
  const size_t at = ALocation.find("://");
  return at == std::string::npos ? std::string("file") : ALocation.substr(0, at);
}

void RegisterProtocolHandler(TProtocolHandlerClass AClass, const std::string& AProtocol) {
  auto& list = ProtocolFormatList();
  std::lock_guard lock(list.Lock);
  list.Formats.push_back({AClass, AsciiLower(AProtocol)});
}

TProtocolHandlerClass FindProtocolHandler(const std::string& ALocation) {
  const std::string protocol = ExtractProtocol(ALocation);
  auto& list = ProtocolFormatList();
  std::lock_guard lock(list.Lock);
  for (const auto& format : list.Formats)
    if (SameTextAscii(format.Protocol, protocol)) return format.HandlerClass;
  return nullptr;
}

bool IsHttpLocation(std::string_view location) {
  const std::string lower = AsciiLower(location.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}
