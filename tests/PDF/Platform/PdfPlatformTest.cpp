/*
 * Checks the platform services, password requests, hex string list and font manager reference
 * through their public calls. Most platform tests build their own TPDFPlatformLinux and plug in
 * lambdas for trace output and launching, so the shared GetPdfPlatform() instance keeps its
 * settings and no real program starts. The exception is the default launcher test, which puts a
 * stub script on PATH and so changes process-wide state for a short time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "Common/Exceptions.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "support/TestSupport.h"

namespace {

TEST(PdfPlatform, VersionText) {
  struct Case {
    const char* version;
    bool preRelease;
    const char* expected;
  } cases[] = {{"3.0.0.6", false, "3.0.0.6"}, {"3.0.0.6", true, "3.0.0.6 Beta"},
               {"1.0.0", false, "1.0.0.0"},   {"", false, "0.0.0.0"},
               {"1.x.0", false, "0.0.0.0"},   {"1.2.3.4.5", false, "0.0.0.0"},
               {"1.70000", false, "0.0.0.0"}};
  for (const auto& c : cases)
    EXPECT_EQ(FormatVersionInfo(c.version, c.preRelease), c.expected) << c.version;
  EXPECT_EQ(GetPdfPlatform().GetVersionInfo(), FormatVersionInfo(KV_VERSION, false));
}

TEST(PdfPlatform, OneInstanceForAllThreads) {
  TPDFPlatform* seen[4] = {};
  std::thread threads[4];
  // Each thread writes only its own slot, so the array needs no lock; the slots are read only
  // after the joins.
  for (int i = 0; i < 4; ++i)
    threads[i] = std::thread([&seen, i] { seen[i] = &GetPdfPlatform(); });
  for (auto& t : threads)
    t.join();
  for (auto* p : seen)
    EXPECT_EQ(p, &GetPdfPlatform());
}

TEST(PdfPlatform, DebugTraceOnlyWhenEnabled) {
  TPDFPlatformLinux platform;
  std::vector<std::string> lines;
  platform.SetDebugTrace(true, [&](const std::string& line) { lines.push_back(line); });
  // With arguments the text is a format, so "100%%" comes out as "100%" and a std::string can fill
  // %s. The single-string call below is not formatted and keeps its "%d".
  platform.DebugPrint("Objekt %d von %s, 100%%", 5, std::string("7"));
  platform.DebugPrint(std::string("plain %d"));
  platform.SetDebugTrace(false);
  platform.DebugPrint("silent");
  EXPECT_EQ(lines, (std::vector<std::string>{"PDF.Platform.Win: Objekt 5 von 7, 100%",
                                             "PDF.Platform.Win: plain %d"}));
}

TEST(PdfPlatform, OnlyWebAndMailLocationsAreLaunched) {
  TPDFPlatformLinux platform;
  std::vector<std::string> launched;
  platform.SetUriLauncher([&](const std::string& uri) {
    launched.push_back(uri);
    return true;
  });
  // The scheme is matched without regard to case, and an accepted location reaches the launcher
  // unchanged, including the space in the first one.
  const char* allowed[] = {"http://example.org/a?b=c d", "HTTPS://example.org", "mailto:someone@example.org"};
  for (const char* uri : allowed)
    EXPECT_NO_THROW(platform.LaunchURI(uri)) << uri;
  EXPECT_EQ(launched, std::vector<std::string>(std::begin(allowed), std::end(allowed)));

  const char* refused[] = {"file:///etc/passwd", "javascript:alert(1)", "-h",      "",
                           "/usr/bin/xterm",     "smb://host/share",    "http:/x", "https://a\nb",
                           "ftp://host"};
  for (const char* uri : refused)
    EXPECT_THROW(platform.LaunchURI(uri), Exception) << uri;
  EXPECT_EQ(launched.size(), std::size(allowed)) << "nothing refused reached the launcher";

  // A launcher that returns false must surface as an exception from LaunchURI, even though the
  // location itself is acceptable.
  platform.SetUriLauncher([](const std::string&) {
    errno = ENOENT;
    return false;
  });
  EXPECT_THROW(platform.LaunchURI("https://example.org"), Exception);
  EXPECT_FALSE(LaunchWithXdgOpen("-x"));
}

// The default launcher starts xdg-open through PATH with the location as its only argument.
TEST(PdfPlatform, DefaultLauncherStartsXdgOpenWithAnArgumentVector) {
  TScratchDir dir;
  const auto script = dir / "xdg-open";
  const auto record = dir / "args.txt";
  {
    // The inner block closes the stream before the script runs; the text could otherwise still be
    // buffered, and Linux refuses to execute a file open for writing.
    std::ofstream out(script);
    // The stub prints one line per argument into a temporary file and then renames it, so args.txt
    // is complete as soon as it exists. The wait below relies on that.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".tmp'\n"
        << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  chmod(script.c_str(), 0700);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  // The scratch directory comes first so the stub is found before an installed xdg-open; the old
  // entries stay because the script needs mv.
  setenv("PATH", (dir.Path().string() + ":" + savedPath).c_str(), 1);
  TPDFPlatformLinux platform;
  // A shell would expand $(id), split at the semicolon and strip the quotes, so any detour through
  // one would change the recorded text.
  const std::string uri = "https://example.org/x?a=1&b=$(id);echo 'hi'";
  EXPECT_NO_THROW(platform.LaunchURI(uri));
  setenv("PATH", savedPath.c_str(), 1);
  WaitUntil([&record] { return std::filesystem::exists(record); });
  std::ifstream in(record);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, uri + "\n") << "one argument, untouched by any shell";
}

TEST(PasswordHandler, RequestAssignAndByteStrings) {
  TPasswordHandler handler;
  // Starting from "stale" and false shows that the request overwrites both outputs rather than
  // leaving them alone.
  std::string password = "stale";
  bool cancel = false;
  handler.RequestPassword(password, cancel);
  EXPECT_EQ(password, "");
  EXPECT_TRUE(cancel) << "no handler counts as a cancelled request";

  handler.OnPassword = [&](TObject* sender, std::string& pw, bool& c) {
    EXPECT_EQ(sender, &handler);
    pw = "geheim";
    c = false;
  };
  handler.RequestPassword(password, cancel);
  EXPECT_EQ(password, "geheim");
  EXPECT_FALSE(cancel);

  TPasswordHandler copy;
  handler.EventsDisabled = true;
  copy.Assign(handler);
  EXPECT_TRUE(copy.EventsDisabled);
  EXPECT_TRUE(copy.OnPassword);
  copy.RequestPassword(password, cancel);
  EXPECT_TRUE(cancel) << "disabled events cancel";
  EXPECT_EQ(password, "");

  TRawByteStringList list;
  // The explicit length keeps the leading zero byte, which would otherwise end the literal. Add
  // returns the new index, and entries are stored as uppercase hex with two digits per byte, so
  // 0x0F becomes "0F".
  EXPECT_EQ(list.Add(std::string_view("\x00\xAB", 2)), 0);
  EXPECT_EQ(list.Add(std::vector<uint8_t>{0x0F, 0xF0}), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "00AB");
  EXPECT_EQ(list[1], "0FF0");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// The font service is optional: holders of a null reference must work, and a real one is freed with
// its last reference.
TEST(FontManagerIntf, CountedAndOptional) {
  struct TFake : TPdfFontManager {
    // The flag lives outside the object, so it can still be read after the destructor has run.
    bool* freed;
    explicit TFake(bool* f) : freed(f) {}
    ~TFake() override { *freed = true; }
  };
  bool freed = false;
  std::shared_ptr<IFontManager> first = std::make_shared<TFake>(&freed);
  std::shared_ptr<IFontManager> second = first;
  first.reset();
  EXPECT_FALSE(freed);
  second.reset();
  EXPECT_TRUE(freed);
}

}  // namespace
