/*
 * Downloads a document with libcurl on its own thread and lets a reader use the bytes while they
 * arrive. Start prepares a temporary file and the shared counters, then the thread runs Download,
 * RunTransfer and, through libcurl's write callback, TakeBlock, which appends to the file and
 * wakes waiting readers. Read waits on the same condition variable until the size and the wanted
 * bytes are there. File and counters change under HttpStreamLock; closeLock_ keeps starting and
 * stopping apart. Stopping sets a flag that the callbacks poll, then joins the thread before the
 * file is dropped.
 */
#include "Libraries/PDF/File/DocumentSourceHttp.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "Common/DynamicLibrary.h"
#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/SystemErrorText.h"
#include "Common/Threads.h"

namespace {

constexpr size_t kBlockSize = 1024;
// These are long, not int, because curl_easy_setopt is variadic and reads numeric options as long;
// nothing would convert a narrower type on the way.
constexpr long kReceiveTimeoutSeconds = 18;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 10;

// libcurl and what it brings along (TLS, Kerberos, LDAP) cost several megabytes of every process that
// maps them; only a download needs them, so they are loaded on the first one. curl_global_init is not
// thread-safe itself; every download thread passes through here first.
struct TCurlApi {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  // Empty means every pointer above is bound. When it holds text, some pointers may still be null,
  // so it has to be tested before the first call.
  std::string LoadError;
};

const TCurlApi& CurlApi() {
  // The static's initialiser runs once, and threads arriving meanwhile wait for it. A failure is
  // kept as well: later downloads get the same LoadError without another attempt to load.
  static const TCurlApi api = [] {
    TCurlApi result;
    // RTLD_NOW resolves all symbols here, so an unusable library shows up as a load error rather
    // than in the middle of a transfer. The handle is never closed, since the bound pointers must
    // stay valid until the process ends.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = ::dlerror();
      result.LoadError = std::string("Die Download-Bibliothek libcurl konnte nicht geladen werden") +
                         (why ? std::string(": ") + why : std::string());
      return result;
    }
    const bool bound = BindSymbol(library, "curl_global_init", result.global_init) &&
                       BindSymbol(library, "curl_easy_init", result.easy_init) &&
                       BindSymbol(library, "curl_easy_cleanup", result.easy_cleanup) &&
                       BindSymbol(library, "curl_easy_setopt", result.easy_setopt) &&
                       BindSymbol(library, "curl_easy_perform", result.easy_perform) &&
                       BindSymbol(library, "curl_easy_getinfo", result.easy_getinfo) &&
                       BindSymbol(library, "curl_easy_strerror", result.easy_strerror) &&
                       BindSymbol(library, "curl_slist_append", result.slist_append) &&
                       BindSymbol(library, "curl_slist_free_all", result.slist_free_all);
    if (!bound) {
      result.LoadError = "Die Download-Bibliothek libcurl ist unvollständig";
      return result;
    }
    result.global_init(CURL_GLOBAL_DEFAULT);
    return result;
  }();
  return api;
}

struct TCurlDeleter {
  void operator()(CURL* curl) const { CurlApi().easy_cleanup(curl); }
};
struct TSlistDeleter {
  void operator()(curl_slist* list) const { CurlApi().slist_free_all(list); }
};

// Must be called from inside a catch block: it rethrows the exception in flight to learn its type,
// and a bare throw with none in flight ends the process.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unbekannter Fehler";
  }
}

}  // namespace

// One lock serves all streams of the process, so hold it only briefly and never while an event is
// raised or a thread is joined.
std::mutex& HttpStreamLock() {
  static std::mutex lock;
  return lock;
}

// What one run of the download thread keeps between libcurl's callbacks. Errors never cross libcurl:
// a callback records the text and returns the code that stops the transfer.
struct THttpStream::TTransfer {
  THttpStream* Owner = nullptr;
  CURL* Curl = nullptr;
  // Set by BeginBody. After a failed transfer it decides whether there is a partial document worth
  // keeping or none at all.
  bool BodyStarted = false;
  int64_t Position = 0;  // bytes taken, as reported by the progress event
  int64_t Max = 0;       // Content-Length, 0 when unknown
  std::string Error;     // set by a callback that stopped the transfer

  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<TTransfer*>(user);
    const size_t total = size * count;
    // Any result other than the number of bytes offered makes libcurl end the transfer with a
    // write error; the real reason, if there is one, stands in Error.
    return transfer.Owner->TakeBlock(transfer, data, total) ? total : CURL_WRITEFUNC_ERROR;
  }

  // Called often, also while nothing arrives, so a stop request ends the transfer within a second.
  static int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero result makes libcurl abort the transfer.
    return static_cast<TTransfer*>(user)->Owner->stopRequested_ ? 1 : 0;
  }
};

THttpStream::~THttpStream() {
  // Without Close's closing events: whoever would hear them may be half gone by now.
  std::lock_guard closeGuard(closeLock_);
  StopDownload();
}

void THttpStream::Open(const std::string& AURL) {
  Start(AURL);
  WaitForSize();
}

void THttpStream::Start(const std::string& AURL) {
  // Held to the end, so that no Close can come between stopping the old download and starting the
  // new one.
  std::lock_guard closeGuard(closeLock_);
  StopDownload();
  url_ = AURL;
  position_ = 0;
  const int fd = tempFiles_.CreateUnnamedTempFile();
  if (fd < 0) {
    // errno is read before anything else, as building the message could overwrite it.
    const std::string cause = SystemErrorText(errno);
    throw EFCreateError("Für den Download von \"" + AURL +
                        "\" kann keine temporäre Datei angelegt werden: " + cause);
  }
  auto file = std::make_unique<TFileStream>(fd, AURL);
  {
    std::lock_guard lock(HttpStreamLock());
    tempStream_ = std::move(file);
    bytesRead_ = 0;
    bytesTotal_ = -1;
    // Set before the thread exists: a WaitForSize right after Start would otherwise find nothing
    // running and return at once.
    running_ = true;
    stopRequested_ = false;
  }
  try {
    thread_ = StartThread([this] { Download(); });
  } catch (...) {
    // No thread will ever clear running_ now, so it is done here; readers would otherwise wait
    // forever.
    std::lock_guard lock(HttpStreamLock());
    running_ = false;
    throw;
  }
}

void THttpStream::WaitForSize() {
  std::unique_lock lock(HttpStreamLock());
  // The last two conditions cover a size that never comes. stopRequested_ stays set after a Close
  // until the next Start, so waiting on a closed stream returns at once.
  changed_.wait(lock, [this] { return bytesTotal_ != -1 || !running_ || stopRequested_; });
}

void THttpStream::Close() {
  {
    std::lock_guard closeGuard(closeLock_);
    StopDownload();
  }
  // Raised after closeLock_ is released: the mutex is not recursive, and a handler that calls
  // Start would block on it.
  RaiseEvent(OnStatus, this, std::string());
  RaiseEvent(OnProgress, this, int64_t(0), int64_t(1));
}

void THttpStream::StopDownload() {
  // A thread that has finished its download is still joinable, so the file of a completed download
  // is also released below. Only a stream never started, or already stopped, returns here.
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // An event handler of the download itself: the thread cannot wait for itself. It stops at its
    // next block; the file goes with the next Close or Start from another thread.
    stopRequested_ = true;
    changed_.notify_all();
    return;
  }
  {
    std::lock_guard lock(HttpStreamLock());
    stopRequested_ = true;
    bytesTotal_ = -1;
  }
  changed_.notify_all();
  // Joined without HttpStreamLock, because the download thread takes that lock on its way out and
  // both would wait for each other.
  thread_.join();
  std::lock_guard lock(HttpStreamLock());
  tempStream_.reset();
  bytesRead_ = 0;
  running_ = false;
}

// Waits twice, first for the size, then for the bytes. With a size of 5000, position 4000 and
// count 2000, the count shrinks to 1000 and the read waits until 5000 bytes have arrived. If the
// download ends at 4600, it returns 600. Without a Content-Length the first wait lasts until the
// transfer ends.
int64_t THttpStream::Read(void* buffer, int64_t count) {
  std::unique_lock lock(HttpStreamLock());
  changed_.wait(lock, [this] { return bytesTotal_ != -1 || !running_ || stopRequested_; });
  if (bytesTotal_ == -1 || stopRequested_) return 0;
  if (position_ < 0 || count <= 0) return 0;
  const int64_t remaining = bytesTotal_ - position_;
  if (remaining <= 0) return 0;
  count = std::min(count, remaining);
  const int64_t end = position_ + count;
  changed_.wait(lock, [&] { return bytesRead_ >= end || !running_ || stopRequested_; });
  // Checked again because the wait gave up the lock, and a Close may have dropped the size and the
  // file meanwhile.
  if (bytesTotal_ == -1 || stopRequested_ || !tempStream_) return 0;
  // A download that ended early leaves what arrived readable.
  count = std::min(count, bytesRead_ - position_);
  if (count <= 0) return 0;
  // The download thread moves the same file's position to the end for each block, so the reader
  // sets its own before each read.
  tempStream_->Seek(position_, TSeekOrigin::Beginning);
  const int64_t got = tempStream_->Read(buffer, count);
  if (got > 0) position_ += got;
  return std::max<int64_t>(got, 0);
}

int64_t THttpStream::Write(const void*, int64_t) {
  RaiseAssertion("THttpStream is read-only");
}

void THttpStream::SetSize(int64_t) {
  RaiseAssertion("THttpStream is read-only");
}

// Moves only the reader's position, without waiting for data. With a size of 5000, -22 from the
// end gives 4978. A negative target returns -1 and leaves the position as it was; one past the end
// is accepted, and Read then gives 0.
int64_t THttpStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::Current) target = position_ + offset;
  if (origin == TSeekOrigin::End) target = bytesTotal_ + offset;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

int64_t THttpStream::BytesRead() {
  std::lock_guard lock(HttpStreamLock());
  return bytesRead_;
}

bool THttpStream::Downloading() {
  std::lock_guard lock(HttpStreamLock());
  return running_;
}

// ---------------------------------------------------------------------------------------------------
// The download thread

void THttpStream::Download() {
  try {
    RunTransfer();
  } catch (...) {
    // An exception leaving the thread's function would end the whole process, so it becomes an
    // OnError here.
    ReportError(CurrentExceptionText());
  }
  {
    std::lock_guard lock(HttpStreamLock());
    // Comes last on every path, failed ones included; it releases readers waiting for a size or
    // for bytes that will not come.
    running_ = false;
  }
  changed_.notify_all();
}

void THttpStream::ReportError(const std::string& text) {
  try {
    RaiseEvent(OnError, this, text);
  } catch (...) {
    // The handler of the error itself failed; the download ends either way.
  }
}

void THttpStream::RunTransfer() {
  RaiseEvent(OnStatus, this, std::string("Download beginnen.."));
  const TCurlApi& api = CurlApi();
  if (!api.LoadError.empty()) {
    ReportError(api.LoadError);
    return;
  }
  std::unique_ptr<CURL, TCurlDeleter> curl(api.easy_init());
  if (!curl) {
    ReportError("Der Download von \"" + url_ + "\" kann nicht beginnen");
    return;
  }
  // Loading the library can take a while, and a stop may have come in meanwhile.
  if (stopRequested_) return;
  RaiseEvent(OnStatus, this, std::string("Download läuft.."));

  TTransfer transfer;
  transfer.Owner = this;
  transfer.Curl = curl.get();
  // Always the origin server's current answer, never one kept by a cache on the way.
  std::unique_ptr<curl_slist, TSlistDeleter> headers(api.slist_append(nullptr, "Cache-Control: no-cache"));
  // slist_append returns the head of the list it was given. Without release, reset would free that
  // same list and keep a pointer to it.
  headers.reset(api.slist_append(headers.release(), "Pragma: no-cache"));
  // Starts empty, so a first character other than zero shows that libcurl wrote a message of its
  // own.
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  api.easy_setopt(c, CURLOPT_URL, url_.c_str());
  api.easy_setopt(c, CURLOPT_USERAGENT, "MyApp");
  api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Together with the next option this is the receive time-out: under 1 byte per second for 18
  // seconds ends the transfer. No limit is set on the total time, so a slow but steady download
  // may finish.
  api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kReceiveTimeoutSeconds);
  // Keeps libcurl from using signals for its time-outs, which does not go with transfers on
  // several threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &TTransfer::OnWrite);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // libcurl calls the transfer-info callback, and with it the check for a stop, only when this is
  // 0.
  api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TTransfer::OnTransferInfo);
  api.easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode result = api.easy_perform(c);
  if (stopRequested_) return;  // closed: no further events
  // Tested before the result code, which would only tell that a callback stopped the transfer, not
  // why.
  if (!transfer.Error.empty()) {
    ReportError(transfer.Error);
    return;
  }
  if (result != CURLE_OK) {
    ReportError(errorText[0] ? std::string(errorText) : std::string(api.easy_strerror(result)));
    // Nothing arrived: there is no document. Otherwise what arrived stays readable.
    if (!transfer.BodyStarted) return;
  } else if (!transfer.BodyStarted) {
    BeginBody(transfer);  // an empty body never reaches the write callback
    if (!transfer.Error.empty()) {
      ReportError(transfer.Error);
      return;
    }
  }
  {
    std::lock_guard lock(HttpStreamLock());
    // Without a Content-Length the size is still -1 and becomes what arrived. A stated length
    // stays even when the transfer broke off; Read then limits itself by bytesRead_.
    if (bytesTotal_ <= 0) bytesTotal_ = bytesRead_;
  }
  changed_.notify_all();
  RaiseEvent(OnStatus, this, std::string("Download wird beendet.."));
  RaiseEvent(OnStatus, this, std::string());
  RaiseEvent(OnProgress, this, int64_t(0), transfer.Max);
}

void THttpStream::BeginBody(TTransfer& transfer) {
  transfer.BodyStarted = true;
  RaiseEvent(OnStatus, this, std::string("Downloadgröße wird ermittelt.."));
  curl_off_t length = -1;
  if (CurlApi().easy_getinfo(transfer.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
    length = -1;
  // Refuses by the stated length, before a byte is stored; an unknown length of -1 passes here and
  // is checked block by block in TakeBlock.
  if (length > maxSize_) {
    transfer.Error = "Download abgebrochen: die Datei ist größer als " + IntToStr(maxSize_) + " Bytes";
    return;
  }
  transfer.Max = length > 0 ? int64_t(length) : 0;
  {
    std::lock_guard lock(HttpStreamLock());
    // Unlike transfer.Max, this keeps 0 and unknown apart: 0 is a known size that lets readers go
    // on, -1 keeps them waiting.
    bytesTotal_ = length >= 0 ? int64_t(length) : -1;
  }
  changed_.notify_all();
}

bool THttpStream::TakeBlock(TTransfer& transfer, const char* data, size_t size) {
  try {
    if (stopRequested_) return false;
    if (!transfer.BodyStarted) {
      BeginBody(transfer);
      if (!transfer.Error.empty()) return false;
    }
    while (size > 0) {
      // libcurl may hand over more than one block at a time: 2500 bytes are taken as 1024, 1024
      // and 452, with a progress event and a chance to stop at each.
      const size_t n = std::min(size, kBlockSize);
      // Needed besides the check in BeginBody, for answers that state no length.
      if (transfer.Position + int64_t(n) > maxSize_) {
        transfer.Error = "Download abgebrochen: die Datei ist größer als " + IntToStr(maxSize_) + " Bytes";
        return false;
      }
      transfer.Position += int64_t(n);
      // Raised without the lock and before the block is written, so the position already includes
      // it. A handler that raises, or asks for a stop, keeps this block out of the file.
      RaiseEvent(OnProgress, this, transfer.Position, transfer.Max);
      if (stopRequested_) return false;
      {
        std::lock_guard lock(HttpStreamLock());
        if (!tempStream_) return false;
        tempStream_->Seek(0, TSeekOrigin::End);
        tempStream_->WriteBuffer(data, int64_t(n));
        // Counted only after the write succeeded, under the same lock, so a reader never sees a
        // count that covers bytes not yet in the file.
        bytesRead_ += int64_t(n);
      }
      changed_.notify_all();
      data += n;
      size -= n;
    }
    return true;
  } catch (...) {
    // A handler that raised (a cancel) or a full disk: the download ends with that text.
    transfer.Error = CurrentExceptionText();
    return false;
  }
}
