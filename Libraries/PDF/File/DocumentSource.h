// Document sources: what the object manager reads a document from. A source turns a location (a file
// name, a file:// or an http(s):// address) or a caller's stream into one readable, seekable stream.
//
// The source class is chosen by the location's protocol from a process-wide registry (thread-safe,
// filled on first use with "" and "file" for local files, "http" and "https" for downloads).
//
// Threads: a source is used by one reader thread. Cancel may be called from any other thread at any
// time while the source exists. The events of an http(s) source are raised on its download thread (see
// DocumentSourceHttp.h), so their handlers must be safe to run there; the other sources raise none.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class THttpStream;

// Sender; bytes done so far; the total (0 while it is not known).
using TSourceProgressEvent = std::function<void(TObject* sender, int64_t position, int64_t max)>;

class TCustomProtocolHandler : public TObject {
 public:
  TCustomProtocolHandler(const std::string& AURI, bool AReadOnly);
  ~TCustomProtocolHandler() override;
  TCustomProtocolHandler(const TCustomProtocolHandler&) = delete;
  TCustomProtocolHandler& operator=(const TCustomProtocolHandler&) = delete;

  const std::string& URI() const { return uri_; }
  bool IsReadOnly() const { return readOnly_; }
  bool Cancelled() const { return cancelled_; }

  // The source's stream, created on first use; nullptr when the source has none to give (a stream
  // source after CloseStream). Errors of opening propagate.
  TStream* Stream();
  // Frees the stream; the next Stream() creates a new one.
  void CloseStream();
  // Marks the source cancelled; the reader tests Cancelled between steps. Safe from any thread.
  virtual void Cancel();
  // Makes a stream the caller already had this source's stream (a file the caller opened to look at
  // before it is read as a document).
  void AdoptStream(std::unique_ptr<TStream> stream);

  TStatusEvent OnStatus;
  TStatusEvent OnError;
  TSourceProgressEvent OnProgress;

 protected:
  virtual std::unique_ptr<TStream> CreateStream() = 0;
  // Called under SourceLock() when the stream is taken away, just before it is freed.
  virtual void StreamReleased() {}
  std::mutex& SourceLock() { return lock_; }

  void DoStatus(const std::string& AMsg);
  void DoError(const std::string& AMsg);
  void DoProgress(int64_t APosition, int64_t AMax);

 private:
  std::string uri_;
  bool readOnly_;
  std::atomic<bool> cancelled_{false};
  std::mutex lock_;  // guards the hand-over of stream_ against Cancel on another thread
  std::unique_ptr<TStream> stream_;
};

// A source over a stream the caller already has; it takes ownership. After CloseStream it has none.
class TStreamProtocolHandler : public TCustomProtocolHandler {
 public:
  explicit TStreamProtocolHandler(std::unique_ptr<TStream> AStream);

 protected:
  std::unique_ptr<TStream> CreateStream() override { return nullptr; }
};

// A local file, read through a cache (the whole file when it is small). A leading "file://" (any letter
// case) is removed from the location. A file that does not exist raises EFOpenError; nothing is ever
// created.
class TFileProtocolHandler : public TCustomProtocolHandler {
 public:
  using TCustomProtocolHandler::TCustomProtocolHandler;

  // The file name a location stands for.
  static std::string FileNameOf(const std::string& ALocation);
  // The stream a file opened for reading is read through as a document: the whole file in one block
  // when it is small, else in blocks. Reads the first block.
  static std::unique_ptr<TStream> SourceStream(std::unique_ptr<TFileStream> file);

 protected:
  std::unique_ptr<TStream> CreateStream() override;
};

// A document downloaded into a private temporary file, readable while the download still runs.
// Closing the stream (CloseStream, Cancel, destruction) stops the download and deletes the file.
class THTTPProtocolHandler : public TCustomProtocolHandler {
 public:
  THTTPProtocolHandler(const std::string& AURI, bool AReadOnly);
  ~THTTPProtocolHandler() override;

  // Sets the cancelled flag, then stops a running download and deletes its temporary file, which ends
  // any wait of the reader at once.
  void Cancel() override;

  // The download stream while the source has one, else nullptr.
  THttpStream* HttpStream() const { return httpStream_; }
  // Upper bound of a download in bytes; applies to streams created afterwards.
  int64_t MaxDownloadSize() const { return maxDownloadSize_; }
  void SetMaxDownloadSize(int64_t value) { maxDownloadSize_ = value; }

 protected:
  std::unique_ptr<TStream> CreateStream() override;
  void StreamReleased() override { httpStream_ = nullptr; }

 private:
  THttpStream* httpStream_ = nullptr;  // guarded by SourceLock()
  int64_t maxDownloadSize_;
};

// A source class: makes a source for a location, read-only or not.
using TProtocolHandlerClass = std::unique_ptr<TCustomProtocolHandler> (*)(const std::string& AURI,
                                                                          bool AReadOnly);

template <class THandler>
std::unique_ptr<TCustomProtocolHandler> NewProtocolHandler(const std::string& AURI, bool AReadOnly) {
  return std::make_unique<THandler>(AURI, AReadOnly);
}

// The text before the first "://" ("" for "://x"); "file" when the location has none.
// True for an "http://" or "https://" location (any letter case).
bool IsHttpLocation(std::string_view location);

std::string ExtractProtocol(const std::string& ALocation);
// Appends a class for a protocol (kept in lower case); earlier registrations win.
void RegisterProtocolHandler(TProtocolHandlerClass AClass, const std::string& AProtocol);
// The first class registered for the location's protocol (letter case ignored); nullptr when none.
TProtocolHandlerClass FindProtocolHandler(const std::string& ALocation);
