// A read-only stream over an http(s) address: the document is downloaded on a thread of its own into a
// temporary file (mode 0600, in the user's private temp folder), and the reader may use the part that
// has arrived while the rest still comes.
//
// Events: OnStatus, OnProgress and OnError are raised on the download thread, never with a lock held;
// assign them before Open. An error a handler raises ends the download and comes back as OnError
// with its text (this is how a progress handler cancels). Close raises its closing events on the
// caller's thread. Handlers must not call Close or the source's Cancel while another thread may be
// closing: that thread waits for the download thread, which would wait for it.
//
// Waits: Open and Read block the reader's thread on a condition variable, not on a user interface;
// Close (from any thread, also while the reader waits) ends every wait at once.
//
// Transfer: libcurl with the agent "MyApp", no cached answers, TLS verification on, redirects only to
// http and https, a receive time-out of 18 s, blocks of at most 1024 bytes, and a size cap. An answer
// with an error status (400 and above) is a failed download, not a document.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Common/Stream.h"
#include "Common/TempFileManager.h"
#include "Libraries/PDF/File/DocumentSource.h"

// The default upper bound of one download.
constexpr int64_t kMaxHttpDownloadSize = int64_t(2) * 1024 * 1024 * 1024 - 1;

// The process-wide lock held while the download thread appends a block and counts it, and while a
// reader positions and reads the temporary file.
std::mutex& HttpStreamLock();

class THttpStream : public TStream {
 public:
  THttpStream() = default;
  // Stops the download and deletes the file like Close, but raises no events.
  ~THttpStream() override;
  THttpStream(const THttpStream&) = delete;
  THttpStream& operator=(const THttpStream&) = delete;

  // Start, then WaitForSize. A download that cannot start reports through OnError; reads then give 0.
  void Open(const std::string& AURL);
  // Closes the previous download, creates the temporary file and starts the download thread.
  // Raises EFCreateError when no temporary file can be made.
  void Start(const std::string& AURL);
  // Waits until the size is known (with a Content-Length at once, else after the whole document),
  // the download ended or the stream was closed.
  void WaitForSize();
  // Stops the download, waits for its thread, deletes the temporary file; raises OnStatus "" and
  // OnProgress (0, 1) in every case. Safe from any thread; from the download thread itself (an event
  // handler) it only asks the download to stop.
  void Close();

  // Reads what has arrived at the position, waiting for missing bytes while the download runs.
  int64_t Read(void* buffer, int64_t count) override;
  // Not supported: fails an assertion.
  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;
  // Any position from 0 on; from the end counts from the total size.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // The total size, -1 while it is not known.
  int64_t GetSize() override { return bytesTotal_; }

  const std::string& URL() const { return url_; }
  int64_t BytesRead();
  // The download thread runs.
  bool Downloading();
  int64_t MaxSize() const { return maxSize_; }
  void SetMaxSize(int64_t value) { maxSize_ = value; }

  TStatusEvent OnStatus;
  TSourceProgressEvent OnProgress;
  TStatusEvent OnError;

 private:
  struct TTransfer;

  void Download();
  void RunTransfer();
  void ReportError(const std::string& text);
  // The headers of the final answer arrived: the size becomes known, or the answer is refused.
  void BeginBody(TTransfer& transfer);
  // Takes one block of the body; false when the download must stop.
  bool TakeBlock(TTransfer& transfer, const char* data, size_t size);
  // Everything but the events of Close; the caller holds closeLock_.
  void StopDownload();

  std::string url_;
  int64_t position_ = 0;  // the reader's
  int64_t maxSize_ = kMaxHttpDownloadSize;

  // Guarded by HttpStreamLock().
  TTempFileManager tempFiles_;
  // The download's file, which has no name: nothing of it outlives the stream, however the program ends.
  std::unique_ptr<TFileStream> tempStream_;
  int64_t bytesRead_ = 0;
  bool running_ = false;
  std::atomic<int64_t> bytesTotal_{-1};  // written under the lock, read freely by GetSize

  std::atomic<bool> stopRequested_{false};
  std::condition_variable changed_;
  std::thread thread_;
  std::mutex closeLock_;  // serialises Start and Close
};
