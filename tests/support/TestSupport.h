// Helpers shared by the tests: what a test needs of the machine, a private scratch folder per test, the
// corpus location, locale switching.
//
// What a test needs of the machine
// --------------------------------
// A test that needs something of the machine it runs on (a program on PATH, an installed font, language
// data or package file, the corpus folder, root or namespaces, a locale) checks for it with these
// helpers, never with a bare GTEST_SKIP and never by leaving a check out in silence:
//
//   KV_REQUIRE_PROGRAMS("qpdf", "pdfinfo");        // programs on PATH; the missing ones are named
//   KV_REQUIRE_CORPUS();                            // the corpus folder
//   if (!HaveFonts()) KV_SKIP_MISSING() << "fonts-urw-base35";  // anything else, named
//   if (MachineHasPrograms({"pdffonts"})) { ... }   // a part of a test; also MachineHasFile(path),
//                                                   // MachineHasCorpus(), MachineHas(condition, what)
//
// A case that must act as a user other than root (a folder it may not write) runs that part under
// TAsOtherUser rather than skipping as root, which CI is.
//
// Where something is missing, the test ends as skipped on a developer's machine, naming it; the test
// program lists those cases at its end and exits with kMissingExitCode, which ctest shows as skipped.
// With KV_TESTS_REQUIRE_ALL=1 in the environment, as scripts/test.sh (and so CI) sets it, the same test
// fails instead, naming what is missing: there every tool is installed and the corpus is there. A part
// of a test (MachineHas) is reported the same way, and the rest of the test goes on.
//
// GTEST_SKIP alone is kept for the few skips that are not about the machine (a case that only runs
// inside the child process of another case, a check a developer asks for by an environment variable).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

// Whether every test must find what it needs of the machine (KV_TESTS_REQUIRE_ALL set, and not "0").
bool TestsRequireAll();
// How a message about a missing thing begins; the test program's summary finds them by it.
inline constexpr const char* kMissingOnMachine = "missing on this machine (scripts/setup.sh installs it): ";
// The exit code of a test program whose cases passed, some skipped for what the machine lacks.
inline constexpr int kMissingExitCode = 77;
// A skip where not everything is required, else a fatal failure.
::testing::TestPartResult::Type MissingResultType();

// Ends the test (or the helper function it stands in) for what the machine lacks, named by what is
// streamed into it: skipped, or failed under KV_TESTS_REQUIRE_ALL.
#define KV_SKIP_MISSING() \
  return GTEST_MESSAGE_AT_(__FILE__, __LINE__, "", MissingResultType()) << kMissingOnMachine

// The programs of the list that are not on PATH, joined by ", "; empty when all are.
std::string MissingPrograms(std::initializer_list<std::string_view> programs);
#define KV_REQUIRE_PROGRAMS(...)                                                          \
  do {                                                                                    \
    if (const std::string kvMissing = MissingPrograms({__VA_ARGS__}); !kvMissing.empty()) \
      KV_SKIP_MISSING() << kvMissing;                                                     \
  } while (0)

// Whether the machine has what a part of the test needs (present). When not, the test is marked skipped
// naming what, or fails under KV_TESTS_REQUIRE_ALL, and goes on: the caller leaves that part out.
bool MachineHas(bool present, std::string_view what,
                const std::source_location& where = std::source_location::current());
// MachineHas for programs on PATH (the missing ones named), an installed file, the corpus folder.
bool MachineHasPrograms(std::initializer_list<std::string_view> programs,
                        const std::source_location& where = std::source_location::current());
bool MachineHasFile(const std::filesystem::path& file,
                    const std::source_location& where = std::source_location::current());
bool MachineHasCorpus(const std::source_location& where = std::source_location::current());

// While it lives, a process running as root acts as a user that is not (nobody): its real and effective
// user and group and its groups, on every thread, so that folders such a user may not write refuse
// it as they refuse any user. Root comes back when it goes. Does nothing for a process that is not root.
class TAsOtherUser {
 public:
  TAsOtherUser();
  ~TAsOtherUser();
  TAsOtherUser(const TAsOtherUser&) = delete;
  TAsOtherUser& operator=(const TAsOtherUser&) = delete;

 private:
  bool dropped_ = false;
  std::vector<unsigned> groups_;
};

// A fresh folder for one test, removed with everything in it when the test ends.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A folder for a whole test process, whose "tmp" is made the temp folder (TMPDIR) of the servers it
// starts. When it goes, at exit, the processes with that temp folder are ended first and take away
// what they keep there, so that nothing is left of it.
class TProcessScratchDir {
 public:
  ~TProcessScratchDir();
  const std::filesystem::path& Path() const { return dir_.Path(); }

 private:
  TScratchDir dir_;
};

// The corpus folder of real files written by other tools (../shared/corpus beside the checkout, or the
// folder KV_CORPUS_DIR names in the environment), or empty when it is absent.
std::filesystem::path CorpusDir();
// The folder CorpusDir looks for, there or not.
std::filesystem::path CorpusDirWanted();

// How long a test waits for something that must happen before it calls it a hang. A wait returns as
// soon as its condition holds, so only a failing test ever waits this long; a machine busy with other
// work must never come near it. Limits a test sets inside the code under test that must not pass
// before the code's answer (a helper program's verdict, a lock given back) take it too.
inline constexpr int kHangGuardMs = 60000;

// Checks the condition every few milliseconds, sleeping between, until it holds or kHangGuardMs have
// passed; whether it holds.
bool WaitUntil(const std::function<bool()>& condition, int pollMs = 10);

// Runs work on a thread of its own and waits for it to end, passing on what it raises. Work that is
// still running after kHangGuardMs cannot be stopped, and it uses the test's objects: the test program
// then ends at once, saying that `what` hangs.
void RunUnderHangGuard(const std::string& what, const std::function<void()>& work);

// Forks a child that installs the handlers of Common/RemoveOnSignal.h and runs `prepare`; once it is
// done, runs `midway` here and ends the child with the signal. The child's wait status; -1 when the
// child could not be started. A child whose `prepare` raises or fails ends with exit code 1 instead, and
// `midway` is not run then. The child may be forked from a process with threads: with an empty
// `prepare` it calls only what a signal handler may call.
int StatusOfChildEndedBySignal(int signalNumber, const std::function<void()>& prepare,
                               const std::function<void()>& midway = {});

// Runs body in a child process with mounts of its own (a mount namespace), where it may mount file
// systems (MountTmpfs) that go with the child. The child's failing checks are printed as they come and
// make the result false. Nullopt, with the reason, where no such child can be made (not root, no
// namespaces): the caller skips.
std::optional<bool> InPrivateMounts(const std::function<void()>& body, std::string& reason);
// Mounts a new, empty tmpfs of 16 MB at the folder (made when missing); raises when it cannot.
void MountTmpfs(const std::filesystem::path& folder);

// The files this process holds open in the folder, named or not (a file without a name still tells
// the folder it was made in): their entries in /proc/self/fd, but a run's lock, held for its whole life.
std::vector<std::filesystem::path> OpenFilesIn(const std::filesystem::path& folder);

// Every entry below a folder, at any depth. Other processes remove their files while the walk goes on;
// a walk that lost its footing that way is made again, so that what is there is found. Nothing for a
// folder that is not there.
std::vector<std::filesystem::path> EntriesBelow(const std::filesystem::path& folder);

#ifdef KV_FIXTURE_DIR
// The tests' source folder, where scripts beside the tests live. Found from the build's own setting,
// not from __FILE__, which a compiler cache may make relative.
inline std::filesystem::path TestSourceDir() {
  return std::filesystem::path(KV_FIXTURE_DIR).parent_path();
}

// The project's examples folder (sample documents the programs are shown with).
inline std::filesystem::path ExamplesDir() {
  return std::filesystem::path(KV_FIXTURE_DIR).parent_path().parent_path() / "examples";
}
#endif

// Ends the test as KV_SKIP_MISSING does when the corpus is absent.
#define KV_REQUIRE_CORPUS()                                                                  \
  do {                                                                                       \
    if (CorpusDir().empty()) KV_SKIP_MISSING() << "the corpus folder " << CorpusDirWanted(); \
  } while (0)

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file);
// Bytes written as small integers.
inline std::vector<uint8_t> ByteList(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values)
    bytes.push_back(uint8_t(v));
  return bytes;
}
// The bytes of a text, as page content and stream bodies take them.
inline std::span<const uint8_t> TextBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
// The bytes as a string.
inline std::string BytesText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
// The whole file as a string of bytes ("" when it cannot be read).
std::string ReadFileText(const std::filesystem::path& file);

// The text of what the call raises, "(nothing raised)" when it returns.
inline std::string RaisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing raised)";
}
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);
// Bytes without a pattern (no filter makes them smaller), the same for the same size and seed.
std::string PatternlessBytes(size_t size, uint32_t seed);

// Sets the process locale (LC_ALL) for the life of the object; a German locale writes decimal commas
// with printf, which our output must never do.
class TScopedLocale {
 public:
  explicit TScopedLocale(const char* name);
  ~TScopedLocale();
  bool Active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

// Sets the process time zone (TZ, POSIX rules or a zone name) for the life of the object.
class TScopedTimeZone {
 public:
  explicit TScopedTimeZone(const char* zone);
  ~TScopedTimeZone();

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// The encryption of a Type 1 program's private part (key 55665) or of a charstring (key 4330); the
// plain text carries the leading bytes the decryption drops.
inline std::string Type1Encrypt(const std::string& plain, uint16_t key = 55665) {
  std::string out;
  uint16_t r = key;
  for (const unsigned char p : plain) {
    const uint8_t c = uint8_t(p ^ (r >> 8));
    out.push_back(char(c));
    r = uint16_t((c + r) * 52845u + 22719u);
  }
  return out;
}

// Runs a program with an argument vector and returns its exit code (-1 when it could not be run),
// its standard output in *out when given.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);
bool ProgramAvailable(const std::string& name);
// Whether the process runs (a zombie waiting for its parent counts as gone).
bool ProcessRuns(int pid);
// Whether the process holds open a new file that it is writing in the folder: one that has no name yet
// (how the atomic writer writes), or one under a temporary name ending in ".tmp".
bool WritesNewFileIn(int pid, const std::filesystem::path& folder);
// The page count pdfinfo reports for the file, -1 when it reports none.
int PdfinfoPageCount(const std::filesystem::path& file);
// What a python script prints about qpdf's JSON of the file ("script failed" when it fails). The script
// has objs (the objects by "obj:N G" key), get (a value with references followed), data (a stream's
// decoded bytes as text, by reference), root, pages (the page dictionaries in order) and pageIndex (page
// reference to 0-based index), and d, the whole JSON, which also holds the top-level keys given in
// moreKeys ("outlines").
std::string QpdfJsonScript(const std::filesystem::path& file, const std::string& body,
                           const std::vector<std::string>& moreKeys = {});
// The same for several files in one python process (one start of it for all): what the script prints
// about each file, in their order.
std::vector<std::string> QpdfJsonScripts(const std::vector<std::filesystem::path>& files,
                                         const std::string& body,
                                         const std::vector<std::string>& moreKeys = {});

// How far the process's peak resident memory rose above what it held when work began, in KiB: the
// peak is reset first (Linux), then read with getrusage. -1 when the peak cannot be reset.
int64_t PeakMemoryGrowthKiB(const std::function<void()>& work);

// Whether read, handed the data with only their first `readable` bytes readable (the rest lie on pages
// that cannot be read, right after them), returns true: it runs in a child process, which a read of
// anything past those bytes ends. A bound on the bytes a reader reads of data that go on far beyond
// what it needs.
bool ReadsNoFurtherThan(std::span<const uint8_t> data, size_t readable,
                        const std::function<bool(std::span<const uint8_t>)>& read);
