// The printer server's files and objects under pressure from others: a link planted for the temporary
// file of a job's output, a server killed while users' jobs hold their names, and clients that take
// objects without giving them back.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Printer/OtherPrinterClient.h"
#include "Printer/PrinterServerFixture.h"
#include "support/LinkPlanter.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Polls until the condition holds, at most `polls` rounds of 20 ms (a hang guard); whether it holds.
bool PollUntil(const std::function<bool()>& condition, int polls = 3000) {
  for (int n = 0; n < polls; ++n) {
    if (condition()) return true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    usleep(20000);
  }
  return condition();
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Starts the server when it does not run, and points the printer-wide output folder of users' jobs at
// folder (mode 2), through a client of this process.
void StoreOutputFolder(const std::string& folder) {
  TBriscoMonitor client;
  client.SetActive(true);
  ASSERT_TRUE(client.Active());
  auto setting = client.Printer(TInstalledPrinterDriver::pdPrinter703)
                     ->GetObject(vendrel::printer_index::PrinterSetting);
  setting->Put(vendrel::setting_index::OutputFolderMode, 2);
  setting->Put(vendrel::setting_index::OutputFolderPath, folder);
  setting->Invoke(vendrel::setting_index::Store, {});
}

GVariant* DocumentName(const fs::path& document) {
  const std::string name = document.string();
  return g_variant_new("(@ay)", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, name.data(), name.size(), 1));
}

// Prints a document on a job of the client's own, as a program speaking the protocol does: "" or the
// error's text.
std::string PrintFile(TOtherClient& client, uint32_t job, const fs::path& in, const fs::path& out) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&args, "v", g_variant_new_string(in.c_str()));
  g_variant_builder_add(&args, "v", g_variant_new_string(out.c_str()));
  std::string message;
  const std::string error = client.Call(
      "Invoke", g_variant_new("(uiav)", job, vendrel::job_index::PrintFile, &args), nullptr, &message);
  return error.empty() ? "" : error + ": " + message;
}

// In a folder others may write to, another user replaces the temporary file of each job's output with a
// link to a private file, while job after job writes that output. Each job either finishes with its PDF
// in place (a file of its own, the old output's mode) or fails naming the output; the private file keeps
// its mode and content. The output has its temporary name only for the moment before its rename, so the
// other user seldom finds it in time: a job that fails is not required.
TEST_F(PrinterServer, LinkPlantedForTheOutputsTemporaryFileIsNeverFollowed) {
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}");
  const fs::path secret = dir / "secret";
  WriteBytes(secret, "secret");
  const fs::perms privateMode = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(secret, privateMode, fs::perm_options::replace);
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  const fs::path out = shared / "out.pdf";
  const fs::perms mode = privateMode | fs::perms::group_read;
  WriteBytes(dir / "doc.txt", "words");
  StoreOutputFolder(shared.string());  // the server runs
  TOtherClient client;
  const uint32_t printer = client.Number("CreatePrinter", g_variant_new("(s)", "7.0.3"));
  const uint32_t job =
      client.Number("GetObject", g_variant_new("(ui)", printer, vendrel::printer_index::PrintJob));
  ASSERT_GT(job, 0u);
  TLinkPlanter planter(shared, ".out.pdf.", secret);
  int printed = 0, failed = 0;
  for (int round = 0; round < 200 && (round < 30 || printed == 0); ++round) {
    fs::remove(out);
    WriteBytes(out, "old");
    fs::permissions(out, mode, fs::perm_options::replace);
    const std::string error = PrintFile(client, job, dir / "doc.txt", out);
    if (error.empty()) {
      ++printed;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
      EXPECT_EQ(ReadBytes(out), ReadBytes(dir / "small.pdf"));
      EXPECT_EQ(fs::symlink_status(out).permissions() & fs::perms::mask, mode);
    } else {
      ++failed;
      EXPECT_NE(error.find("PrintFailed: Datei \"" + out.string() + "\""), std::string::npos) << error;
    }
    ASSERT_EQ(fs::status(secret).permissions() & fs::perms::mask, privateMode);
    ASSERT_EQ(ReadFileText(secret), "secret");
  }
  planter.Stop();
  EXPECT_GT(printed, 0);
  EXPECT_GE(planter.Swaps(), failed);
}

// A server killed while users' jobs hold their output names leaves no empty files under them: the next
// start removes what it reserved, and the next job gets the first name again. A file of the user's, empty
// or not, stays.
TEST_F(PrinterServer, KilledServersReservationsGoAtTheNextStart) {
  const fs::path pids = dir / "pids";
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\", \"hang\": true, \"pids\": \"" +
                      pids.string() + "\"}");
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  WriteBytes(shared / "mine.pdf", "");
  WriteBytes(dir / "big.txt", "a long document");
  StoreOutputFolder(shared.string());
  // Three users' jobs of one document from programs of their own.
  std::vector<GPid> submitters;
  for (int n = 0; n < 3; ++n) {
    submitters.push_back(SubmitFromOwnProgram(dir / "big.txt"));
    ASSERT_NE(submitters.back(), 0);
  }
  const std::vector<std::string> reserved = {"big (1).pdf", "big (2).pdf", "big.pdf", "mine.pdf"};
  ASSERT_TRUE(PollUntil([&] { return fs::exists(pids) && NamesIn(shared) == reserved; }));
  const pid_t server = PrinterServerPid();
  ASSERT_GT(server, 0);
  ASSERT_EQ(kill(server, SIGKILL), 0);
  EXPECT_TRUE(PollUntil([&] { return !ProcessRuns(server); }));
  // The office stand-in and what it started are not the server's to end here.
  std::ifstream in(pids);
  for (pid_t pid = 0; in >> pid;)
    if (pid != server) kill(pid, SIGKILL);
  for (GPid pid : submitters) {
    int status = 0;
    const bool ended = PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_NE(status, 0);  // their jobs ended with the server
  }
  EXPECT_EQ(NamesIn(shared), reserved);

  // The next start clears up before it serves.
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}");
  StoreOutputFolder(shared.string());
  EXPECT_EQ(NamesIn(shared), std::vector<std::string>{"mine.pdf"});
  EXPECT_EQ(ReadFileText(shared / "mine.pdf"), "");
  TOtherClient user;
  GVariant* reply = nullptr;
  ASSERT_EQ(user.Call("SubmitJob", DocumentName(dir / "big.txt"), &reply), "");
  GVariant* bytes = nullptr;
  g_variant_get(reply, "(@ay)", &bytes);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(std::string(data, size), (shared / "big.pdf").string());
  g_variant_unref(bytes);
  g_variant_unref(reply);
  EXPECT_EQ(ReadBytes(shared / "big.pdf"), ReadBytes(dir / "small.pdf"));
}

// A connection holds a bounded number of objects: past the bound a new one is refused with the reason,
// a release makes room again, another connection has room of its own, and a user's job gives back the
// objects it was given when it ends.
TEST_F(PrinterServer, ObjectsPerConnectionAreBounded) {
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}");
  const fs::path shared = dir / "shared";
  StoreOutputFolder(shared.string());
  WriteBytes(dir / "doc.txt", "words");
  TOtherClient greedy;
  const uint32_t printer = greedy.Number("CreatePrinter", g_variant_new("(s)", "7.0.3"));
  ASSERT_GT(printer, 0u);
  // Each job is two objects (the job and its settings).
  std::vector<uint32_t> jobs;
  std::string refusal, message;
  for (int n = 0; n < 100000 && refusal.empty(); ++n) {
    GVariant* reply = nullptr;
    refusal = greedy.Call("GetObject", g_variant_new("(ui)", printer, vendrel::printer_index::PrintJob),
                          &reply, &message);
    if (!refusal.empty()) break;
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    jobs.push_back(id);
  }
  EXPECT_EQ(refusal, "TooManyObjects");
  EXPECT_NE(message.find("release objects"), std::string::npos) << message;
  EXPECT_EQ(1 + 2 * jobs.size(), 511u);  // the printer and the jobs: one short of the bound
  TOtherClient other;
  const uint32_t otherPrinter = other.Number("CreatePrinter", g_variant_new("(s)", "7.0.3"));
  EXPECT_GT(otherPrinter, 0u);
  // Event connections are bounded too.
  const uint32_t monitor =
      other.Number("GetObject", g_variant_new("(ui)", otherPrinter, vendrel::printer_index::PrinterMonitor));
  int connections = 0;
  while (connections < 1000 &&
         other
             .Call("Advise", g_variant_new("(uso)", monitor, vendrel::kServerVersions[11].EventsIid, "/none"),
                   nullptr, &message)
             .empty())
    ++connections;
  EXPECT_EQ(connections, 16);
  EXPECT_NE(message.find("as many as it takes"), std::string::npos) << message;

  // Room for one user's job (a printer, a job and its settings) at a time, and only if each job gives
  // its objects back when it ends.
  ASSERT_EQ(greedy.Call("Release", g_variant_new("(u)", jobs.back())), "");
  jobs.pop_back();
  ASSERT_EQ(greedy.Call("Release", g_variant_new("(u)", jobs.back())), "");
  jobs.pop_back();
  for (int n = 0; n < 3; ++n)
    EXPECT_EQ(greedy.Call("SubmitJob", DocumentName(dir / "doc.txt"), nullptr, &message), "")
        << n << ": " << message;
  EXPECT_EQ(NamesIn(shared), (std::vector<std::string>{"doc (1).pdf", "doc (2).pdf", "doc.pdf"}));
}

// Small refusals: another client's settings cannot be released (nor anything unknown), and a user's job
// whose output folder is empty says so.
TEST_F(PrinterServer, ReleaseIsRefusedAsOtherCallsAreAndAnEmptyFolderIsNamed) {
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}");
  StoreOutputFolder("");
  TOtherClient owner, other;
  const uint32_t printer = owner.Number("CreatePrinter", g_variant_new("(s)", "7.0.3"));
  const uint32_t job =
      owner.Number("GetObject", g_variant_new("(ui)", printer, vendrel::printer_index::PrintJob));
  const uint32_t setting =
      owner.Number("GetObject", g_variant_new("(ui)", job, vendrel::job_index::PDFSetting));
  ASSERT_GT(setting, 0u);
  std::string message;
  for (uint32_t id : {setting, job, printer}) {
    EXPECT_EQ(other.Call("Release", g_variant_new("(u)", id), nullptr, &message), "AccessDenied") << id;
    EXPECT_EQ(message, "object " + std::to_string(id) + " belongs to another client");
  }
  EXPECT_EQ(owner.Call("Put", g_variant_new("(uiv)", setting, vendrel::setting_index::FontEmbedding,
                                            g_variant_new_int32(2))),
            "");
  EXPECT_EQ(other.Call("Release", g_variant_new("(u)", 999999u)), "UnknownObject");
  // The owner's release of its job takes the job's settings with it.
  EXPECT_EQ(owner.Call("Release", g_variant_new("(u)", job)), "");
  EXPECT_EQ(owner.Call("Get", g_variant_new("(ui)", setting, vendrel::setting_index::FontEmbedding)),
            "UnknownObject");

  WriteBytes(dir / "doc.txt", "words");
  EXPECT_EQ(owner.Call("SubmitJob", DocumentName(dir / "doc.txt"), nullptr, &message), "PrintFailed");
  EXPECT_NE(message.find("no output folder is set"), std::string::npos) << message;
}

}  // namespace
