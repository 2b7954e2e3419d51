/*
 * Checks how a location or a caller's stream becomes a document stream that can be read, closed
 * and cancelled. The registry picks a handler class by protocol, and the handler opens its stream
 * when Stream() is called and lets it go in CloseStream(). Downloads fill a nameless temp file
 * from a thread of their own while reads wait for the bytes they need. The HTTP tests share one
 * local Python server, started once for the suite and found through a port file, and they are
 * skipped where it cannot run. Event logs are locked against the download thread and must outlive
 * the source that reports to them.
 */
#include "Libraries/PDF/File/DocumentSource.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/BufferedStream.h"
#include "Common/Exceptions.h"
#include "Common/TempFileManager.h"
#include "Libraries/PDF/File/DocumentSourceHttp.h"
#include "Platform/Process.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Rewinds first, so the result is the whole content wherever earlier reads left the position.
std::vector<uint8_t> ReadAll(TStream& stream) {
  stream.SetPosition(0);
  return stream.ReadToEnd();
}

// ---------------------------------------------------------------------------------------------------
// Registry

TEST(DocumentSourceRegistry, FindsTheClassOfALocationsProtocol) {
  // A handler class is represented by the address of its factory function, so comparing pointers
  // tells which class was found.
  const TProtocolHandlerClass file = &NewProtocolHandler<TFileProtocolHandler>;
  const TProtocolHandlerClass http = &NewProtocolHandler<THTTPProtocolHandler>;
  struct TCase {
    const char* location;
    const char* protocol;
    TProtocolHandlerClass expected;
  };
  // The protocol comes back spelled as in the location, while the search ignores case. Locations
  // without a protocol, a drive letter and an empty protocol all count as files, but an unknown
  // protocol such as ftp gives null and does not fall back to a file.
  const TCase cases[] = {
      {"HTTP://example.org/a.pdf", "HTTP", http},  {"Https://example.org/a.pdf", "Https", http},
      {"file:///home/u/a.pdf", "file", file},      {"/home/u/a.pdf", "file", file},
      {"C:\\Docs\\a.pdf", "file", file},           {"://a.pdf", "", file},
      {"ftp://example.org/a.pdf", "ftp", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(ExtractProtocol(c.location), c.protocol);
    EXPECT_EQ(FindProtocolHandler(c.location), c.expected);
  }
}

TEST(DocumentSourceRegistry, RegisteredProtocolsMatchInAnyCaseAndEarlierRegistrationsWin) {
  // Nothing here takes the registrations back, so an otherwise unused protocol name keeps them
  // from changing what other tests find.
  RegisterProtocolHandler(&NewProtocolHandler<TFileProtocolHandler>, "KvSourceTest");
  RegisterProtocolHandler(&NewProtocolHandler<THTTPProtocolHandler>, "kvsourcetest");
  // The built-in http entry was there first, so this one must have no effect.
  RegisterProtocolHandler(&NewProtocolHandler<TFileProtocolHandler>, "http");
  EXPECT_EQ(FindProtocolHandler("kvsourcetest://x"), &NewProtocolHandler<TFileProtocolHandler>);
  EXPECT_EQ(FindProtocolHandler("KVSOURCETEST://x"), &NewProtocolHandler<TFileProtocolHandler>);
  EXPECT_EQ(FindProtocolHandler("http://x"), &NewProtocolHandler<THTTPProtocolHandler>);
}

// ---------------------------------------------------------------------------------------------------
// Local files and caller's streams

TEST(FileProtocolHandler, OpensPlainAndFileLocationsThroughTheCache) {
  TScratchDir dir;
  const std::string name = (dir / "doc.pdf").string();
  const std::string content = "%PDF-1.4\n" + std::string(9000, 'x') + "\n%%EOF\n";
  WriteBytes(name, content);
  const std::vector<uint8_t> expected(content.begin(), content.end());

  for (const std::string& location : {name, "file://" + name, "FILE://" + name}) {
    SCOPED_TRACE(location);
    // The class is called like a function and returns the source. The source owns the stream, and
    // the pointers below are merely borrowed.
    auto source = FindProtocolHandler(location)(location, true);
    TStream* stream = source->Stream();
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(dynamic_cast<TBufferedStream*>(stream), nullptr);
    EXPECT_EQ(ReadAll(*stream), expected);
    // The old pointer must not be used after this; the next Stream() call opens the file again.
    source->CloseStream();
    TStream* reopened = source->Stream();
    ASSERT_NE(reopened, nullptr);
    // Checked before ReadAll(), which would rewind the stream and hide a wrong starting position.
    EXPECT_EQ(reopened->Position(), 0);
    EXPECT_EQ(ReadAll(*reopened), expected);
  }
}

TEST(FileProtocolHandler, MissingFileFailsAndNothingIsCreated) {
  TScratchDir dir;
  const auto name = dir / "missing.pdf";
  // Opening for writing must fail just like opening for reading and must not leave an empty file
  // behind.
  for (bool readOnly : {true, false}) {
    TFileProtocolHandler source(name.string(), readOnly);
    EXPECT_THROW(source.Stream(), EFOpenError) << readOnly;
    EXPECT_FALSE(std::filesystem::exists(name)) << readOnly;
  }
}

// Counts how many of its kind are alive, to see who frees the caller's stream.
class TCountedStream : public TMemoryStream {
 public:
  // The counter is held by reference and has to outlive the stream. The content is 8 bytes long,
  // which the size check below relies on.
  explicit TCountedStream(int& alive) : TMemoryStream(std::string_view("%PDF-1.7")), alive_(alive) {
    ++alive_;
  }
  ~TCountedStream() override { --alive_; }

 private:
  int& alive_;
};

TEST(StreamProtocolHandler, OwnsTheCallersStreamAndHasNoneAfterClosing) {
  int alive = 0;
  {
    auto caller = std::make_unique<TCountedStream>(alive);
    TStream* raw = caller.get();
    TStreamProtocolHandler source(std::move(caller));
    EXPECT_EQ(source.URI(), "");
    EXPECT_FALSE(source.IsReadOnly());
    // The caller's stream is handed out itself, with no cache around it as there is for files.
    EXPECT_EQ(source.Stream(), raw);
    EXPECT_EQ(source.Stream()->GetSize(), 8);
    // Closing destroys the stream, so raw may not be used from here on.
    source.CloseStream();
    EXPECT_EQ(alive, 0);
    // Unlike a file or a download, a caller's stream cannot be opened a second time.
    EXPECT_EQ(source.Stream(), nullptr);
    // Closing is not cancelling: the flag is set by Cancel() alone, even when no stream is left.
    EXPECT_FALSE(source.Cancelled());
    source.Cancel();
    EXPECT_TRUE(source.Cancelled());
  }
  {
    // This source is never closed, so its destructor has to free the stream.
    TStreamProtocolHandler source(std::make_unique<TCountedStream>(alive));
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

// ---------------------------------------------------------------------------------------------------
// Downloads

// What a source reported; its events come from the download thread.
struct TEventLog {
  // Guards the fields below. A test that reads them directly while a download may still be running
  // must hold it too.
  std::mutex lock;
  std::vector<std::string> statuses;
  std::vector<std::string> errors;
  int64_t progressCalls = 0;
  // -1 means that no progress has been reported yet, since a reported position may well be 0.
  int64_t lastPosition = -1;
  int64_t lastMax = -1;

  // The handlers keep a pointer to this log, so it must be declared before the source. Attach it
  // before the first Stream() call, which starts the download, or early events are lost.
  void Attach(TCustomProtocolHandler& source) {
    source.OnStatus = [this](TObject*, const std::string& text) {
      std::lock_guard guard(lock);
      statuses.push_back(text);
    };
    source.OnError = [this](TObject*, const std::string& text) {
      std::lock_guard guard(lock);
      errors.push_back(text);
    };
    source.OnProgress = [this](TObject*, int64_t position, int64_t max) {
      std::lock_guard guard(lock);
      ++progressCalls;
      lastPosition = position;
      lastMax = max;
    };
  }
  // Returns a copy, so the caller can examine it without holding the lock.
  std::vector<std::string> Errors() {
    std::lock_guard guard(lock);
    return errors;
  }
};

TEST(HttpStream, ClosedStreamGivesNothingRaisesClosingEventsAndRefusesWrites) {
  std::vector<std::string> statuses;
  std::vector<std::pair<int64_t, int64_t>> progress;
  THttpStream stream;  // after the logs: its destruction closes it again
  stream.OnStatus = [&](TObject* sender, const std::string& text) {
    EXPECT_EQ(sender, &stream);
    statuses.push_back(text);
  };
  stream.OnProgress = [&](TObject*, int64_t position, int64_t max) { progress.emplace_back(position, max); };
  // Closing raises its events even though nothing was ever opened: an empty status text and
  // progress 0 of 1, which resets a display.
  stream.Close();
  EXPECT_EQ(statuses, std::vector<std::string>({""}));
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}}));
  char byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  // -1 stands for an unknown size, which keeps it apart from an empty document of 0 bytes.
  EXPECT_EQ(stream.GetSize(), -1);
  EXPECT_THROW(stream.Write("x", 1), EAssertionFailed);
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::Beginning), -1);
}

// The fixture server (tests/fixtures/sources/http_fixture_server.py) serving the corpus folder on
// 127.0.0.1; it ends itself after a minute and is stopped after the suite.
// The files this process holds open in the private temp folder (a download's, which has no name).
std::vector<std::filesystem::path> OpenPrivateTempFiles() {
  // Such a file does not show up in a listing of the folder, so it is looked for among the open
  // files of this process.
  return OpenFilesIn(TTempFileManager::SystemTempPath() + PrivateTempFolderName());
}

class HttpProtocolHandlerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving early keeps port_ at 0, and SetUp() then skips each test.
    if (CorpusDir().empty() || !ProgramAvailable("python3")) return;
    // Traffic stays on this machine even where a proxy is configured.
    const char* noProxy = std::getenv("no_proxy");
    ::setenv("no_proxy", ((noProxy && *noProxy) ? std::string(noProxy) + ",127.0.0.1" : "127.0.0.1").c_str(),
             1);
    scratch_ = new TScratchDir;
    const std::string portFile = (*scratch_ / "port").string();
    TProcessOptions options;
    // The server has to keep running, so the call must not wait for it to end.
    options.waitMs = 0;
    // Clears the id as soon as the server has ended, so that TearDownTestSuite() cannot signal a
    // process that has since been given the same number.
    options.onExit = [](pid_t, int) {
      std::lock_guard guard(serverLock_);
      serverPid_ = 0;
    };
    {
      // Held until the id is stored, so an early exit cannot clear it before it is set.
      std::lock_guard guard(serverLock_);
      const TProcessResult started = RunProcess({"python3", KV_FIXTURE_DIR "/sources/http_fixture_server.py",
                                                 (CorpusDir() / "pdf").string(), portFile, "60"},
                                                options);
      if (!started.Started()) return;
      serverPid_ = started.pid;
    }
    WaitUntil(
        [&portFile] {
          // As long as the file is missing or empty, reading leaves port_ at 0 and the wait goes
          // on. If it runs out, the port stays 0 and the tests are skipped.
          std::ifstream(portFile) >> port_;
          return port_ != 0;
        },
        50);
  }

  static void TearDownTestSuite() {
    {
      std::lock_guard guard(serverLock_);
      // The check for a positive id matters, because kill() with 0 would signal the test's own
      // process group.
      if (serverPid_ > 0) ::kill(serverPid_, SIGTERM);  // still ours: it is reaped only after onExit
    }
    delete scratch_;
    scratch_ = nullptr;
  }

  void SetUp() override {
    KV_REQUIRE_CORPUS();
    KV_REQUIRE_PROGRAMS("python3");
    if (port_ == 0) KV_SKIP_MISSING() << "the fixture server did not start";
  }

  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  static std::vector<uint8_t> Corpus(const std::string& name) {
    return ReadBytes(CorpusDir() / "pdf" / name);
  }

  // Static, because gtest makes a new fixture object for each test while the server and its folder
  // last for the whole suite.
  static inline TScratchDir* scratch_ = nullptr;
  static inline std::mutex serverLock_;
  static inline pid_t serverPid_ = 0;
  static inline int port_ = 0;
};

TEST_F(HttpProtocolHandlerTest, DownloadsWithAndWithoutContentLengthIntoAPrivateTempFile) {
  const std::vector<uint8_t> expected = Corpus("inline-images.pdf");
  // The server's path decides whether it announces a Content-Length: "cl" does and "nocl" does
  // not.
  for (const char* kind : {"cl", "nocl"}) {
    SCOPED_TRACE(kind);
    const std::string url = Url(std::string("/") + kind + "/inline-images.pdf");
    TProtocolHandlerClass handlerClass = FindProtocolHandler(url);
    ASSERT_EQ(handlerClass, &NewProtocolHandler<THTTPProtocolHandler>);
    TEventLog log;
    auto owned = handlerClass(url, true);
    // The cast relies on the check of the handler class above.
    auto& source = static_cast<THTTPProtocolHandler&>(*owned);
    log.Attach(source);

    TStream* stream = source.Stream();
    ASSERT_NE(stream, nullptr);
    THttpStream* http = source.HttpStream();
    ASSERT_EQ(http, stream);
    // Without a Content-Length the size is known only when everything has arrived.
    if (std::string(kind) == "nocl") {
      // Asked right after Stream(), which therefore must not return before the whole file has
      // arrived when no size was announced.
      EXPECT_EQ(http->BytesRead(), int64_t(expected.size()));
    }
    EXPECT_EQ(stream->GetSize(), int64_t(expected.size()));

    // One private file that has no name, in the private temp folder.
    const std::vector<std::filesystem::path> held = OpenPrivateTempFiles();
    ASSERT_EQ(held.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(held[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No directory entry is left, so the system frees the file when its last handle is closed,
    // even if the process crashes.
    EXPECT_EQ(info.st_nlink, 0u);

    EXPECT_EQ(ReadAll(*stream), expected);
    char byte = 0;
    EXPECT_EQ(stream->Read(&byte, 1), 0);  // past the end of a completed download
    // The last byte can be read before the download thread has finished. Without this wait the
    // final events might be missing from the log.
    EXPECT_TRUE(WaitUntil([http] { return !http->Downloading(); }));
    {
      std::lock_guard guard(log.lock);
      EXPECT_TRUE(log.errors.empty());
      EXPECT_EQ(log.statuses,
                std::vector<std::string>({"Download beginnen..", "Download läuft..",
                                          "Downloadgröße wird ermittelt..", "Download wird beendet..", ""}));
      // A file of 5000 bytes, for example, needs at least 4 calls by this integer division;
      // smaller blocks just mean more calls.
      EXPECT_GE(log.progressCalls, int64_t(expected.size() / 1024));  // blocks of at most 1024 bytes
      // The last event is the reset to 0 that goes with the empty status, not the final size.
      EXPECT_EQ(log.lastPosition, 0);
    }

    // Closing lets the file go; the next use downloads again.
    source.CloseStream();
    EXPECT_TRUE(OpenPrivateTempFiles().empty());
    // HttpStream() reports what is there and starts nothing, whereas Stream() below begins a new
    // download.
    EXPECT_EQ(source.HttpStream(), nullptr);
    TStream* again = source.Stream();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(OpenPrivateTempFiles().size(), 1u);
    EXPECT_EQ(ReadAll(*again), expected);
  }
}

TEST_F(HttpProtocolHandlerTest, ReadsTheFirstPartEarlyAndCancelEndsAWaitingReadAndDeletesTheFile) {
  const std::vector<uint8_t> expected = Corpus("inline-images.pdf");
  TEventLog log;  // before the source, which reports to it until it is gone
  THTTPProtocolHandler source(Url("/slow/inline-images.pdf"), true);
  log.Attach(source);
  TStream* stream = source.Stream();
  ASSERT_NE(stream, nullptr);
  // The announced length gives the size long before the content is complete.
  EXPECT_EQ(stream->GetSize(), int64_t(expected.size()));

  std::vector<uint8_t> head(4096);
  // The read blocks until all 4096 bytes have arrived instead of returning a shorter part.
  ASSERT_EQ(stream->Read(head.data(), 4096), 4096);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), expected.begin()));
  EXPECT_EQ(OpenPrivateTempFiles().size(), 1u);
  EXPECT_TRUE(source.HttpStream()->Downloading());

  // The cancel comes a while after the read began to wait, most likely (a read that began after it
  // ends at once, as well).
  std::atomic<bool> cancelled = false;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    // Set before Cancel(), so that a read ended by the cancel is sure to find the flag true.
    cancelled = true;
    source.Cancel();
  });
  // The last 100 bytes are the furthest from having arrived, so the read has to wait.
  stream->Seek(-100, TSeekOrigin::End);
  std::vector<uint8_t> tail(100);
  EXPECT_EQ(stream->Read(tail.data(), 100), 0);  // waits for bytes that never come
  // Must be taken before the join: after it the flag would be true in any case and prove nothing.
  const bool endedByTheCancel = cancelled;
  int64_t downloaded = 0;
  {
    std::lock_guard guard(log.lock);
    downloaded = log.lastPosition;
  }
  canceller.join();

  // The read waited for the cancel, and ended with it: the slow download was far from its end.
  EXPECT_TRUE(endedByTheCancel);
  EXPECT_LT(downloaded, int64_t(expected.size()) / 2);
  EXPECT_TRUE(source.Cancelled());
  // Cancelling alone lets the file go, without CloseStream(), while the stream object stays and
  // can still be asked below.
  EXPECT_TRUE(OpenPrivateTempFiles().empty());
  EXPECT_FALSE(source.HttpStream()->Downloading());
  // A cancel is the user's wish and is not reported as an error.
  EXPECT_TRUE(log.Errors().empty());
}

TEST_F(HttpProtocolHandlerTest, AnErrorRaisedByAProgressHandlerEndsTheDownloadKeepingWhatArrived) {
  const std::vector<uint8_t> expected = Corpus("inline-images.pdf");
  TEventLog log;  // before the source, which reports to it until it is gone
  THTTPProtocolHandler source(Url("/slow/inline-images.pdf"), true);
  log.Attach(source);
  // Replaces the handler set by Attach(), so it must come after it. With full blocks of 1024 bytes
  // the positions are 1024, 2048 and 3072, and the third call throws.
  source.OnProgress = [](TObject*, int64_t position, int64_t) {
    if (position > 2048) throw EAbort("Benutzerabbruch");
  };
  TStream* stream = source.Stream();
  ASSERT_NE(stream, nullptr);
  std::vector<uint8_t> head(4096);
  const int64_t got = stream->Read(head.data(), 4096);
  // The block whose report failed does not count, so a read of 4096 bytes ends short with the 2048
  // before it.
  EXPECT_EQ(got, 2048);
  EXPECT_TRUE(std::equal(head.begin(), head.begin() + 2048, expected.begin()));
  // With the download over, a further read returns at once instead of waiting for more.
  EXPECT_EQ(stream->Read(head.data(), 4096), 0);
  // The exception does not leave the download thread; its text arrives through OnError.
  EXPECT_EQ(log.Errors(), std::vector<std::string>({"Benutzerabbruch"}));
}

TEST_F(HttpProtocolHandlerTest, FailedDownloadsGiveNoDocument) {
  struct TCase {
    std::string path;
    int64_t maxSize;
    const char* reason;  // a part of the error text
  };
  const TCase cases[] = {
      {"/cl/no-such-file.pdf", kMaxHttpDownloadSize, "404"},  // an error page is not a document
      {"/cl/inline-images.pdf", 1000, "1000 Bytes"},          // announced size above the cap
      {"/nocl/inline-images.pdf", 1000, "1000 Bytes"},        // size above the cap found while loading
      {"/redirect?to=ftp://127.0.0.1:1/x.pdf", kMaxHttpDownloadSize, "ftp"},  // redirects stay on http(s)
      {"/redirect?to=file:///etc/passwd", kMaxHttpDownloadSize, "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TEventLog log;
    THTTPProtocolHandler source(Url(c.path), true);
    // The cap has to be set before Stream(), because the download starts there.
    source.SetMaxDownloadSize(c.maxSize);
    log.Attach(source);
    TStream* stream = source.Stream();
    // A failed download still gives a stream. The failure shows in the size of -1, the empty
    // content and the one reported error.
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSize(), -1);
    EXPECT_TRUE(stream->ReadToEnd().empty());
    const auto errors = log.Errors();
    // Stops the test if there is no error, since the next line reads the first one.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
  }
}

TEST_F(HttpProtocolHandlerTest, FollowsRedirectsToHttp) {
  // The target is a complete address on the same server, so the document arrives in a second
  // request.
  THTTPProtocolHandler source(Url("/redirect?to=" + Url("/cl/11-pages.pdf")), true);
  TStream* stream = source.Stream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadAll(*stream), Corpus("11-pages.pdf"));
}

TEST_F(HttpProtocolHandlerTest, CancelBeforeTheFirstUseStartsNoDownload) {
  THTTPProtocolHandler source(Url("/cl/11-pages.pdf"), true);
  // Comes before any Stream() call, so the source has to remember the cancel until then.
  source.Cancel();
  TStream* stream = source.Stream();
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(source.Cancelled());
  EXPECT_FALSE(source.HttpStream()->Downloading());
  // The read must end at once with nothing, although no download will ever complete it.
  EXPECT_TRUE(stream->ReadToEnd().empty());
}

}  // namespace
