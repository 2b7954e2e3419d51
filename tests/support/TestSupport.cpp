/*
 * Gives the tests their contact with the machine: probes for programs and files, scratch folders,
 * process-wide settings that are put back, child processes and inspection of /proc. The probes go
 * through MachineHas, which records a skip or a failure at the caller's own line. RunProgram
 * underlies the program checks and the qpdf and pdfinfo helpers. Risky work runs in a forked child
 * that leaves with _exit, and its wait status carries the verdict back. Locale, time zone, user
 * ids and the peak memory mark belong to the whole process, so tests running at the same time in
 * one process would disturb each other.
 */
#include "support/TestSupport.h"

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "Common/RemoveOnSignal.h"
#include "Common/TempFileManager.h"

// Handed to posix_spawnp, so a started program sees what setenv changed in this process, such as
// TZ.
extern char** environ;

TScratchDir::TScratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  // Parameterized tests have slashes in their names, which would otherwise make nested folders out
  // of one name.
  for (char& c : name)
    if (c == '/') c = '_';
  std::random_device random;
  // The process id and a random number keep apart test programs running side by side and repeated
  // runs of one test.
  path_ = std::filesystem::temp_directory_path() /
          ("kvtest-" + std::to_string(::getpid()) + "-" + std::to_string(random()) + "-" + name);
  std::filesystem::create_directories(path_);
}

TScratchDir::~TScratchDir() {
  // A test may have taken its own rights to the folder away; they are added back first, since
  // without them the entries could not be removed. Errors go into ec because a destructor must not
  // throw.
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path_, ec);
}

namespace {

// The processes other than this one with the entry (such as "TMPDIR=/some/folder") in their
// environment.
std::vector<pid_t> OtherProcessesWithInTheirEnvironment(const std::string& entry) {
  // The entries of /proc/<pid>/environ are separated by zero bytes. With one on both sides, only a
  // whole entry matches: "TMPDIR=/a" is not found in "TMPDIR=/a/b". The zero byte put before the
  // environment below lets its first entry match too.
  const std::string wanted = '\0' + entry + '\0';
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = process.path().filename().string();
    // Only all-digit names are processes. This process is left out so that the caller never
    // signals itself.
    if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(getpid()))
      continue;
    // A process that has ended meanwhile, or whose environment may not be read, gives an empty
    // text and so is not found.
    std::ifstream in(process.path() / "environ", std::ios::binary);
    const std::string environment =
        '\0' + std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (environment.find(wanted) != std::string::npos) found.push_back(pid_t(std::stol(name)));
  }
  return found;
}

}  // namespace

// This body runs before dir_ is destroyed, so the processes get to clean up while their folder
// still exists. The wait is bounded by kHangGuardMs; after that the folder is removed regardless.
TProcessScratchDir::~TProcessScratchDir() {
  const std::string temp = "TMPDIR=" + (dir_.Path() / "tmp").string();
  for (const pid_t pid : OtherProcessesWithInTheirEnvironment(temp))
    kill(pid, SIGTERM);
  WaitUntil([&temp] { return OtherProcessesWithInTheirEnvironment(temp).empty(); });
}

bool TestsRequireAll() {
  const char* value = std::getenv("KV_TESTS_REQUIRE_ALL");
  // Unset, empty and "0" mean no; any other value means yes, even "false".
  return value && *value && std::string_view(value) != "0";
}

::testing::TestPartResult::Type MissingResultType() {
  // Fatal because KV_SKIP_MISSING returns from the test at once; MachineHas records a non-fatal
  // failure instead, since its test goes on.
  return TestsRequireAll() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

// Starts one shell for each program. With "qpdf" and "pdfinfo" both absent the result is "qpdf,
// pdfinfo".
std::string MissingPrograms(std::initializer_list<std::string_view> programs) {
  std::string missing;
  for (const std::string_view program : programs)
    if (!ProgramAvailable(std::string(program)))
      missing += (missing.empty() ? "" : ", ") + std::string(program);
  return missing;
}

bool MachineHas(bool present, std::string_view what, const std::source_location& where) {
  if (present) return true;
  // The prefix must stay at the start of the message: the listener in the test program's main
  // recognizes these skips by it and cuts it off. The result is recorded through GoogleTest's
  // AssertHelper because its macros would name this line instead of the caller's.
  const std::string message = kMissingOnMachine + std::string(what);
  ::testing::internal::AssertHelper(
      TestsRequireAll() ? ::testing::TestPartResult::kNonFatalFailure : ::testing::TestPartResult::kSkip,
      where.file_name(), int(where.line()), message.c_str()) = ::testing::Message();
  return false;
}

bool MachineHasPrograms(std::initializer_list<std::string_view> programs, const std::source_location& where) {
  const std::string missing = MissingPrograms(programs);
  return MachineHas(missing.empty(), missing, where);
}

bool MachineHasFile(const std::filesystem::path& file, const std::source_location& where) {
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as absent instead of raising.
  return MachineHas(std::filesystem::exists(file, ec), file.string(), where);
}

bool MachineHasCorpus(const std::source_location& where) {
  return MachineHas(!CorpusDir().empty(), "the corpus folder " + CorpusDirWanted().string(), where);
}

// The order matters: groups first, then the group id, and the user id last, because changing the
// first two needs the rights that go with the effective root user.
TAsOtherUser::TAsOtherUser() {
  if (::geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(size_t(std::max(count, 0)));
  // If the second call does not return the announced count, the list is treated as empty rather
  // than kept half filled.
  if (count > 0 && ::getgroups(count, groups.data()) != count) groups.clear();
  groups_.assign(groups.begin(), groups.end());
  const gid_t none[] = {kNobody};
  // The saved ids stay root's, so that root can be taken back; the effective capabilities go with the
  // effective user.
  if (::setgroups(1, none) != 0 || ::setresgid(kNobody, kNobody, 0) != 0 ||
      ::setresuid(kNobody, kNobody, 0) != 0)
    throw std::runtime_error(std::string("cannot act as another user: ") + std::strerror(errno));
  // Set only once all three changes have succeeded, so the destructor never restores what was not
  // dropped.
  dropped_ = true;
}

TAsOtherUser::~TAsOtherUser() {
  if (!dropped_) return;
  const std::vector<gid_t> groups(groups_.begin(), groups_.end());
  // The reverse order of the constructor: the user comes back first, allowed by the saved id 0,
  // and brings the rights needed to set the group and the group list.
  if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 ||
      ::setgroups(groups.size(), groups.data()) != 0)
    std::abort();  // the rest of the test program would run as the other user
}

std::filesystem::path CorpusDirWanted() {
  const char* chosen = std::getenv("KV_CORPUS_DIR");
  // An empty variable counts as unset; the fallback is the build's macro of the same name.
  return chosen && *chosen ? std::filesystem::path(chosen) : std::filesystem::path(KV_CORPUS_DIR);
}

std::filesystem::path CorpusDir() {
  const std::filesystem::path dir = CorpusDirWanted();
  std::error_code ec;
  // The folder counts as present only if it has a "pdf" subfolder, so an empty or half-made one is
  // treated as absent.
  return std::filesystem::is_directory(dir / "pdf", ec) ? dir : std::filesystem::path();
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadFileText(const std::filesystem::path& file) {
  const std::vector<uint8_t> bytes = ReadBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string PatternlessBytes(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  for (char& c : data) {
    // A linear congruential step, wrapping modulo 2^32. The byte is taken from bits 16 to 23
    // because the low bits of such a generator repeat after short periods. Seed 1 gives
    // 1103527590, whose shift by 16 is 16838, so the first byte is 0xC6.
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  return data;
}

TScopedLocale::TScopedLocale(const char* name) {
  // A null name only asks for the current locale. The answer is copied at once because the next
  // setlocale call may overwrite it.
  const char* current = std::setlocale(LC_ALL, nullptr);
  previous_ = current ? current : "C";
  // When the locale is not installed, setlocale changes nothing and Active() is false; a test has
  // to ask before relying on it.
  active_ = std::setlocale(LC_ALL, name) != nullptr;
}

TScopedLocale::~TScopedLocale() {
  std::setlocale(LC_ALL, previous_.c_str());
}

TScopedTimeZone::TScopedTimeZone(const char* zone) {
  // The old value is copied before setenv can replace it. Whether there was one is kept apart, so
  // that an unset TZ is unset again and not left as an empty string.
  if (const char* previous = std::getenv("TZ")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  setenv("TZ", zone, 1);
  tzset();
}

TScopedTimeZone::~TScopedTimeZone() {
  if (hadPrevious_)
    setenv("TZ", previous_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

int RunProgram(const std::vector<std::string>& argv, std::string* out) {
  // These pointers lead into argv's own strings, which must live until the spawn is done. The list
  // ends with a null pointer, and argv must hold at least the program's name.
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes into the pipe; standard error is discarded, so a program's
  // complaints do not show in the test's log.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0x1 /*O_WRONLY*/, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // The write end was closed here first, else the read would never see the end of the output.
  // Everything is read before the wait: a program that fills the pipe would block while we waited
  // for it. After a failed spawn nobody holds the write end, and the loop ends at once.
  std::string output;
  char block[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], block, sizeof block)) > 0)
    output.append(block, size_t(n));
  ::close(pipeFds[0]);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = output;
  // A program ended by a signal also gives -1, but *out then still has what it printed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProgramAvailable(const std::string& name) {
  // The name is handed over as the shell's $0 rather than pasted into the command, so characters
  // special to the shell need no quoting.
  return RunProgram({"sh", "-c", "command -v \"$0\" >/dev/null", name}) == 0;
}

bool ProcessRuns(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself contain spaces or ")", so the last ")"
  // is the one that counts. In "42 (a) b) S 1" it is at index 8 and the state "S" at index 10. A
  // process that is gone leaves the line empty, which reads as 'X'.
  const size_t close = line.rfind(')');
  const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 'X';
  return state != 'Z' && state != 'X';
}

bool WritesNewFileIn(int pid, const std::filesystem::path& folder) {
  std::error_code error;
  // The links in /proc show resolved paths, so the folder is resolved too; a folder reached
  // through a symbolic link would otherwise never match.
  const std::string inFolder = std::filesystem::weakly_canonical(folder, error).string() + "/";
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code linkError;
    const std::string file = std::filesystem::read_symlink(it->path(), linkError).string();
    // A descriptor closed since it was listed fails to resolve and is passed over.
    if (linkError || !file.starts_with(inFolder)) continue;
    const std::string name = file.substr(inFolder.size());
    // An unnamed file shows as "#<inode> (deleted)".
    if ((name.starts_with("#") && name.ends_with(" (deleted)")) || name.ends_with(".tmp")) return true;
  }
  return false;
}

int PdfinfoPageCount(const std::filesystem::path& file) {
  std::string out;
  if (RunProgram({"pdfinfo", file.string()}, &out) != 0) return -1;
  const size_t at = out.find("Pages:");
  // Skips the six characters of "Pages:"; stoi passes over the padding, so "Pages:    12" gives
  // 12.
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 6));
}

bool WaitUntil(const std::function<bool()>& condition, int pollMs) {
  // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
  // The condition is tested before the deadline, hence at least once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

void RunUnderHangGuard(const std::string& what, const std::function<void()>& work) {
  // Shared with the thread, which may still be inside set_value when this function returns. `work`
  // can be captured by reference because this function returns only after it has ended; otherwise
  // the whole process goes.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([&work, done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }).detach();
  if (ended.wait_for(std::chrono::milliseconds(kHangGuardMs)) != std::future_status::ready) {
    std::fprintf(stderr, "%s hangs: still running after %d ms\n", what.c_str(), kHangGuardMs);
    // Leaves without running destructors or exit handlers, which would pull objects from under the
    // thread that is still running.
    std::_Exit(1);
  }
  // Raises here what the work raised on its thread.
  ended.get();
}

bool ReadsNoFurtherThan(std::span<const uint8_t> data, size_t readable,
                        const std::function<bool(std::span<const uint8_t>)>& read) {
  if (readable > data.size()) return false;
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const auto pages = [page](size_t bytes) { return (bytes + page - 1) / page * page; };
  // At least one page is kept for the tail, so a read past the end is caught even when all the
  // data are readable. With 4096-byte pages, 10000 bytes of data and 100 readable, head is 4096
  // and tail 12288, and the data start at offset 3996.
  const size_t head = pages(readable), tail = pages(std::max<size_t>(data.size() - readable, 1));
  void* mapped = ::mmap(nullptr, head + tail, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  // The readable bytes end where the pages that cannot be read begin.
  uint8_t* const start = static_cast<uint8_t*>(mapped) + head - readable;
  std::copy(data.begin(), data.end(), start);
  const pid_t child = ::fork();
  if (child == 0) {
    // Fenced off only in the child, after the copy is in place. The span still has its full
    // length, so the reader is not told where the readable part ends; touching the tail kills the
    // child, and the parent sees no normal exit.
    const bool fenced = ::mprotect(static_cast<uint8_t*>(mapped) + head, tail, PROT_NONE) == 0;
    ::_exit(fenced && read(std::span<const uint8_t>(start, data.size())) ? 0 : 1);
  }
  int status = -1;
  if (child > 0) ::waitpid(child, &status, 0);
  ::munmap(mapped, head + tail);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int64_t PeakMemoryGrowthKiB(const std::function<void()>& work) {
  auto residentKiB = [] {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = -1;
    statm >> size >> resident;
    // statm counts in pages: 2560 pages of 4096 bytes are 10240 KiB, the unit in which Linux gives
    // ru_maxrss.
    return resident < 0 ? -1 : resident * int64_t(::sysconf(_SC_PAGESIZE)) / 1024;
  };
  const int64_t before = residentKiB();
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // the peak becomes what the process holds now
    // Closing forces the buffered write out, so that a refusal by the kernel shows in the stream's
    // state checked next.
    reset.close();
    if (!reset || before < 0) return -1;
  }
  work();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return std::max<int64_t>(0, int64_t(usage.ru_maxrss) - before);
}

namespace {

// The body is appended at the script's top level, so its first line must not be indented. The
// extra keys go inside single-quoted Python strings: "outlines" becomes ,'--json-key=outlines',
// and a key must not contain a quote. Exit code 3 is accepted because qpdf uses it for warnings.
// get loops, so a reference that leads to another reference is followed to the end.
std::string QpdfJsonScriptText(const std::string& body, const std::vector<std::string>& moreKeys) {
  std::string keys;
  for (const std::string& key : moreKeys)
    keys += ",'--json-key=" + key + "'";
  const std::string script =
      "import base64,json,subprocess,sys\n"
      "r=subprocess.run(['qpdf','--json=2','--json-stream-data=inline','--json-key=qpdf','--json-key=pages'" +
      keys +
      ",sys.argv[1]],capture_output=True)\n"
      "assert r.returncode in (0,3)\n"
      "d=json.loads(r.stdout)\n"
      "objs=d['qpdf'][1]\n"
      "def get(v):\n"
      "  while isinstance(v,str) and v.endswith(' R'): v=objs['obj:'+v]['value']\n"
      "  return v\n"
      "def data(ref): return base64.b64decode(objs['obj:'+ref]['stream']['data']).decode()\n"
      "root=get(objs['trailer']['value']['/Root'])\n"
      "pageKeys=[p['object'] for p in d['pages']]\n"
      "pages=[get(k) for k in pageKeys]\n"
      "pageIndex={k:i for i,k in enumerate(pageKeys)}\n" +
      body;
  return script;
}

}  // namespace

std::string QpdfJsonScript(const std::filesystem::path& file, const std::string& body,
                           const std::vector<std::string>& moreKeys) {
  std::string out;
  if (RunProgram({"python3", "-c", QpdfJsonScriptText(body, moreKeys), file.string()}, &out) != 0)
    return "script failed";
  return out;
}

std::vector<std::string> QpdfJsonScripts(const std::vector<std::filesystem::path>& files,
                                         const std::string& body, const std::vector<std::string>& moreKeys) {
  // The script in a file of its own, run afresh for each file; a record separator ends each one's output.
  char name[] = "/tmp/kv-qpdf-script-XXXXXX";
  // mkstemp creates the file under a unique name, so test programs running side by side do not
  // overwrite each other's script.
  const int descriptor = ::mkstemp(name);
  if (descriptor < 0) return std::vector<std::string>(files.size(), "script failed");
  ::close(descriptor);
  WriteBytes(name, QpdfJsonScriptText(body, moreKeys));
  // runpy gives each file fresh globals, so nothing carries over between them. BaseException also
  // catches sys.exit, so one file's failure does not stop the rest: its output ends in "script
  // failed", after whatever it had printed.
  std::vector<std::string> argv{"python3", "-c",
                                "import runpy,sys\n"
                                "script=sys.argv[1]\n"
                                "for f in sys.argv[2:]:\n"
                                "  sys.argv=[script,f]\n"
                                "  try: runpy.run_path(script)\n"
                                "  except BaseException: print('script failed')\n"
                                "  print('\\x1e',flush=True)\n",
                                name};
  for (const std::filesystem::path& file : files)
    argv.push_back(file.string());
  std::string out;
  const int status = RunProgram(argv, &out);
  std::filesystem::remove(name);
  std::vector<std::string> outputs;
  // The output "3\n\x1e\n7\n\x1e\n" is split into "3\n" and "7\n"; at moves past the two separator
  // characters.
  for (size_t at = 0, end; (end = out.find("\x1e\n", at)) != std::string::npos; at = end + 2)
    outputs.push_back(out.substr(at, end - at));
  // A wrong count means that outputs can no longer be matched to files, so all of them are
  // reported as failed.
  if (status != 0 || outputs.size() != files.size())
    return std::vector<std::string>(files.size(), "script failed");
  return outputs;
}

std::optional<bool> InPrivateMounts(const std::function<void()>& body, std::string& reason) {
  if (::geteuid() != 0) {
    reason = "mounting a tmpfs needs root";
    return std::nullopt;
  }
  // Text still buffered here would be copied into the child and printed twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  if (child == 0) {
    // Tells the parent that no namespace could be made, as opposed to 1 for failed checks, so that
    // it can give a reason instead of false.
    constexpr int kNoNamespace = 77;
    // Mounts are made private all the way down, else those of the child could spread back to the
    // parent's namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(kNoNamespace);
    try {
      body();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "raised: " << error.what();
    }
    // _exit does not flush the streams, so the messages of failed checks would be lost without
    // this.
    std::fflush(nullptr);
    ::_exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    reason = "no mount namespace can be made here";
    return std::nullopt;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Nothing here unmounts it; the mount goes with the child's namespace when called from the body of
// InPrivateMounts.
void MountTmpfs(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // A size of its own: without one a tmpfs may take half the machine's memory, and a test that fills it
  // (a full disk) would take that much from every other test running beside it.
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755,size=16m") != 0)
    throw std::runtime_error("mount tmpfs at " + folder.string() + ": " + std::strerror(errno));
}

int StatusOfChildEndedBySignal(int signalNumber, const std::function<void()>& prepare,
                               const std::function<void()>& midway) {
  // The child writes one byte when it is prepared. If it ends before that, its end of the pipe
  // closes and the parent's read returns 0. For this the parent must close its own write end
  // first, or it would wait forever.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return -1;
  }
  if (child == 0) {
    ::close(ready[0]);
    // An ignored signal stays ignored across a fork, so the defaults are set before the handlers
    // are installed.
    for (const int each : {SIGTERM, SIGINT, SIGHUP})
      ::signal(each, SIG_DFL);
    InstallRemoveOnSignal();
    if (prepare) {
      try {
        prepare();
      } catch (...) {
        ::_exit(1);
      }
    }
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;)
      ::pause();  // only the signal ends it
  }
  ::close(ready[1]);
  char byte = 0;
  const bool prepared = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (prepared && midway) {
    try {
      // If this raises, the child is killed and reaped before the exception goes on; it would
      // otherwise pause forever.
      midway();
    } catch (...) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      throw;
    }
  }
  // The signal must be one that ends the child, since the wait below has no time limit. An
  // unprepared child is already ending by itself and gets none.
  if (prepared) ::kill(child, signalNumber);
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

std::vector<std::filesystem::path> EntriesBelow(const std::filesystem::path& folder) {
  for (int walk = 0;; ++walk) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error))
      found.push_back(it->path());
    // An error while the folder still exists means that the walk was disturbed, and it starts over
    // with an empty list. After 101 walks the last list is returned even if incomplete.
    if (!error || walk == 100 || !std::filesystem::exists(folder)) return found;
  }
}

std::vector<std::filesystem::path> OpenFilesIn(const std::filesystem::path& folder) {
  // Compared as text with resolved paths, so the folder must be given absolute and without
  // symbolic links. The closing slash keeps "/tmp/ab" from counting as inside "/tmp/a".
  const std::string prefix = folder.string() + "/";
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    // A run's lock (TempFileManager.h) is held open for as long as the run lives.
    if (!error && target.string().starts_with(prefix) && !IsRunLockName(target.filename().native()))
      found.push_back(entry.path());
  }
  return found;
}
