#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Libraries/Codec/RasterFormats/Registration.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Platform/GnuGetText.h"
#include "Platform/Registry.h"
#include "Platform/Trash.h"
#include "apps/joiner/Batch/BatchModes.h"
#include "apps/joiner/Engines/Processor/Linearizer.h"
#include "apps/joiner/Engines/Processor/ProcessorServer.h"
#include "printer/Protocol.h"
#include "support/TestSupport.h"
#include "tests/support/PdfBuilder.h"

namespace {

namespace fs = std::filesystem;

// Runs in a scratch folder so that relative names in the lines mean files there.
class BatchFilesTest : public ::testing::Test {
 protected:
  BatchFilesTest() : previous_(fs::current_path()) {
    fs::current_path(dir_.Path());
    for (const char* name : {"x.pdf", "y.pdf", "z.pdf", ".hidden.pdf", "mit blank.pdf", "\xc3\xa4.pdf"})
      WriteBytes(name, "%PDF-1.4\n");
  }
  ~BatchFilesTest() override { fs::current_path(previous_); }

  TScratchDir dir_;
  fs::path previous_;
};

// A literal with its NUL bytes, without the terminating one.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

TBatchJob Job(std::string output, std::vector<std::string> inputs) {
  TBatchJob job{std::move(output), {}};
  for (std::string& input : inputs)
    job.Inputs.push_back({std::move(input), ""});
  return job;
}

// What reading a list reported: each text, "!" before a failure.
struct TReported {
  std::vector<std::string> texts;
  TListReport Report() {
    return [this](const TBatchMessage& message, bool failure) {
      texts.push_back((failure ? "!" : "") + message.Text());
    };
  }
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

TEST_F(BatchFilesTest, LinesFormGroupsConsecutiveOutputs) {
  const auto line = [](const char* pattern, int number) {
    return "!" + FormatMessageText(pattern, {IntToStr(number), "jobs.txt"});
  };
  struct TCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<TBatchJob> jobs;
    std::vector<std::string> reported;
  };
  const std::vector<TCase> cases = {
      {"two groups",
       {"a.pdf;x.pdf", "a.pdf;y.pdf", "b.pdf;z.pdf"},
       {Job("a.pdf", {"x.pdf", "y.pdf"}), Job("b.pdf", {"z.pdf"})},
       {}},
      {"alternating outputs form separate groups",
       {"a.pdf;x.pdf", "b.pdf;y.pdf", "a.pdf;z.pdf"},
       {Job("a.pdf", {"x.pdf"}), Job("b.pdf", {"y.pdf"}), Job("a.pdf", {"z.pdf"})},
       {}},
      {"case differs: two groups",
       {"a.pdf;x.pdf", "A.pdf;y.pdf"},
       {Job("a.pdf", {"x.pdf"}), Job("A.pdf", {"y.pdf"})},
       {}},
      {"a line without ; neither joins nor ends a group, and fails unless blank",
       {"a.pdf;x.pdf", "z.pdf", "", "  ", "a.pdf;y.pdf"},
       {Job("a.pdf", {"x.pdf", "y.pdf"})},
       {line(kBatchLineWithoutSeparator, 2)}},
      {"missing inputs are named and left out",
       {"a.pdf;x.pdf", "a.pdf;fehlt.pdf"},
       {Job("a.pdf", {"x.pdf"})},
       {"!" + FormatMessageText(kBatchFileNotFound, {"fehlt.pdf"})}},
      // Kept, so that the run can say its output was not written.
      {"a group without inputs is kept empty",
       {"a.pdf;fehlt.pdf", "b.pdf;x.pdf"},
       {Job("a.pdf", {}), Job("b.pdf", {"x.pdf"})},
       {"!" + FormatMessageText(kBatchFileNotFound, {"fehlt.pdf"})}},
      {"a group of an empty input and a missing one, last",
       {"b.pdf;x.pdf", "a.pdf;", "a.pdf;fehlt.pdf"},
       {Job("b.pdf", {"x.pdf"}), Job("a.pdf", {})},
       {line(kBatchLineWithoutInput, 2), "!" + FormatMessageText(kBatchFileNotFound, {"fehlt.pdf"})}},
      {"names beginning with a dot, blanks and umlauts",
       {".out.pdf;.hidden.pdf", ".out.pdf;mit blank.pdf", "\xc3\xb6.pdf;\xc3\xa4.pdf"},
       {Job(".out.pdf", {".hidden.pdf", "mit blank.pdf"}), Job("\xc3\xb6.pdf", {"\xc3\xa4.pdf"})},
       {}},
      {"the input is everything after the first ;",
       {"a.pdf;x.pdf;y.pdf"},
       {Job("a.pdf", {})},
       {"!" + FormatMessageText(kBatchFileNotFound, {"x.pdf;y.pdf"})}},
      {"nothing is trimmed",
       {" a.pdf;x.pdf", "a.pdf; y.pdf", "a.pdf;y.pdf"},
       {Job(" a.pdf", {"x.pdf"}), Job("a.pdf", {"y.pdf"})},
       {"!" + FormatMessageText(kBatchFileNotFound, {" y.pdf"})}},
      // An empty output fails its line wherever it stands; its input is not joined.
      {"an empty last output",
       {"k1.pdf;x.pdf", ";z.pdf"},
       {Job("k1.pdf", {"x.pdf"})},
       {line(kBatchLineWithoutOutput, 2)}},
      {"an empty output in the middle",
       {"k1.pdf;x.pdf", ";z.pdf", ";y.pdf", "k2.pdf;y.pdf"},
       {Job("k1.pdf", {"x.pdf"}), Job("k2.pdf", {"y.pdf"})},
       {line(kBatchLineWithoutOutput, 2), line(kBatchLineWithoutOutput, 3)}},
      {"an empty input",
       {"a.pdf;", "a.pdf;x.pdf"},
       {Job("a.pdf", {"x.pdf"})},
       {line(kBatchLineWithoutInput, 1)}},
      // The system would open "x.pdf" for a name cut at the NUL.
      {"a NUL character",
       {Bytes("a.pdf;x.pdf\0y.pdf"), "b.pdf;y.pdf"},
       {Job("b.pdf", {"y.pdf"})},
       {line(kBatchLineHasNul, 1)}},
      {"no lines", {}, {}, {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    TReported reported;
    EXPECT_EQ(ParseBatchJobs(Lines(test.lines), "jobs.txt", reported.Report()), test.jobs);
    EXPECT_EQ(reported.texts, test.reported);
  }
}

TEST_F(BatchFilesTest, TextFilesInEveryEncodingAndLineEnd) {
  struct TCase {
    const char* name;
    std::string bytes;
  };
  const std::vector<TCase> cases = {
      {"UTF-8 with LF", "x.pdf\n\xc3\xa4.pdf\n"},
      {"UTF-8 byte-order mark, CR LF", "\xEF\xBB\xBFx.pdf\r\n\xc3\xa4.pdf"},
      {"CR alone", "x.pdf\r\xc3\xa4.pdf\r"},
      {"8-bit code page", "x.pdf\n\xe4.pdf\n"},
      {"UTF-16 LE", Bytes("\xFF\xFEx\0.\0p\0d\0f\0\n\0\xe4\0.\0p\0d\0f\0")},
      {"UTF-16 BE", Bytes("\xFE\xFF\0x\0.\0p\0d\0f\0\r\0\n\0\xe4\0.\0p\0d\0f")},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    WriteBytes("list.txt", test.bytes);
    EXPECT_EQ(LoadTextLines("list.txt"), (std::vector<std::string>{"x.pdf", "\xc3\xa4.pdf"}));
  }
  EXPECT_TRUE(LoadTextLines("fehlt.txt").empty());
}

// Every line naming a file is joined or reported as a failure; a name beginning with a dot is a name
// like any other.
TEST_F(BatchFilesTest, ListFileKeepsExistingFilesInOrder) {
  // A NUL character makes a file no list (ReadBatchFile); the lines of one read from UTF-16 may hold one.
  const std::string bytes = "  y.pdf  \r\n\r\n\tx.pdf\nfehlt.pdf\n.hidden.pdf\nmit blank.pdf\n" +
                            dir_.Path().string() + "\n" + Bytes("x.pdf\0y.pdf\nx.pdf\0");
  TInputDocuments list{{"vorher.pdf", ""}};
  TReported reported;
  ParseDocumentList(bytes, "list.txt", list, reported.Report());
  const TInputDocuments expected{
      {"vorher.pdf", ""}, {"y.pdf", ""}, {"x.pdf", ""}, {".hidden.pdf", ""}, {"mit blank.pdf", ""}};
  EXPECT_EQ(list, expected);
  EXPECT_EQ(reported.texts, (std::vector<std::string>{
                                "!" + FormatMessageText(kBatchFileNotFound, {"fehlt.pdf"}),
                                "!" + FormatMessageText(kBatchFileIsFolder, {dir_.Path().string()}),
                                "!" + FormatMessageText(kBatchLineHasNul, {"8", "list.txt"}),
                                "!" + FormatMessageText(kBatchLineHasNul, {"9", "list.txt"}),
                            }));
}

// A name that leads to no file to read says what it leads to, as a document of a list and as the list
// itself: a pipe, a device, a folder, a name longer than the system takes, a file on the way as if it
// were a folder.
TEST_F(BatchFilesTest, NamesLeadingToNoFileSayWhatTheyLeadTo) {
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  fs::create_directory("folder");
  const std::string tooLong(PATH_MAX + 10, 'n');
  const std::vector<TBatchMessage> cases = {
      {kBatchFileIsPipe, {"pipe"}},
      {kBatchFileIsDevice, {"/dev/null"}},
      {kBatchFileIsFolder, {"folder"}},
      {kBatchFileUnreachable, {tooLong, SystemErrorText(ENAMETOOLONG)}},
      {kBatchFileUnreachable, {"x.pdf/y.pdf", SystemErrorText(ENOTDIR)}},
      {kBatchFileNotFound, {"fehlt.pdf"}},
  };
  for (const TBatchMessage& expected : cases) {
    const std::string& name = expected.Args.front();
    SCOPED_TRACE(name.substr(0, 20));
    TInputDocuments list;
    TReported reported;
    ParseDocumentList(Lines({name, "x.pdf"}), "list.txt", list, reported.Report());
    EXPECT_EQ(list, (TInputDocuments{{"x.pdf", ""}}));
    EXPECT_EQ(reported.texts, std::vector<std::string>{"!" + expected.Text()});
    try {
      ReadBatchFile(name);
      ADD_FAILURE() << "read";
    } catch (const EReadError& error) {
      EXPECT_EQ(std::string(error.what()), expected.Text());
    }
  }
}

// A name that is not UTF-8 means the file of exactly those bytes when there is one, else the name read
// in the code page; each field of a lines file is read by itself.
TEST_F(BatchFilesTest, NamesNotInUtf8) {
  WriteBytes("K\xe4se.pdf", "%PDF-1.4\n");              // a name in the code page, as the system holds it
  WriteBytes("\xc3\x84\xc3\x96 #1.pdf", "%PDF-1.4\n");  // "ÄÖ #1.pdf" in UTF-8
  WriteBytes(
      "\xc3\x9c"
      "ber.pdf",
      "%PDF-1.4\n");  // "Über.pdf" in UTF-8
  WriteBytes("list.txt",
             "K\xe4se.pdf\n\xdc"
             "ber.pdf\nfehlt-\xe4.pdf\n");
  TInputDocuments list;
  TReported reported;
  ParseDocumentList(ReadBatchFile("list.txt"), "list.txt", list, reported.Report());
  EXPECT_EQ(list, (TInputDocuments{{"K\xe4se.pdf", ""},
                                   {"\xc3\x9c"
                                    "ber.pdf",
                                    ""}}));
  EXPECT_EQ(reported.texts,
            std::vector<std::string>{
                "!" + FormatMessageText(kBatchLineNotUtf8, {"3", "list.txt", "fehlt-\xc3\xa4.pdf"})});

  // The output in the code page, the input in UTF-8, and the other way round.
  TReported jobsReported;
  const std::vector<TBatchJob> jobs = ParseBatchJobs(
      "\xd6ut.pdf;\xc3\x84\xc3\x96 #1.pdf\nneu.pdf;K\xe4se.pdf\n", "jobs.txt", jobsReported.Report());
  EXPECT_EQ(jobs, (std::vector<TBatchJob>{Job("\xc3\x96ut.pdf", {"\xc3\x84\xc3\x96 #1.pdf"}),
                                          Job("neu.pdf", {"K\xe4se.pdf"})}));
  EXPECT_TRUE(jobsReported.texts.empty()) << ::testing::PrintToString(jobsReported.texts);
}

// A list is told from a document by what a list is: text without NUL bytes (UTF-16 after its mark),
// no PDF header in its first kilobyte, and no whole signature of a document or picture. A name's first
// letters decide nothing.
TEST_F(BatchFilesTest, ListsAreToldFromDocumentsByTheirContent) {
  const std::string bmpHeader = Bytes("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0") + std::string(52, '\0');
  const std::string padding(2000, 'x');
  struct TCase {
    std::string bytes;
    bool list;
  };
  for (const TCase& test : std::vector<TCase>{
           {"BMF-Bescheid-2024-Einkommensteuer-final.pdf;first.pdf\n", true},
           {"BMI-Antwort.pdf\nGIF-Archiv.pdf\nMM-Notiz.pdf\nII-Akte.pdf\n", true},
           {"GIF\n", true},
           {"icns.pdf\n8BPS.pdf\nPK-Liste.pdf\n", true},
           {"K\xe4se.pdf\n", true},
           {Bytes("\xFF\xFE"
                  "a\0.\0p\0d\0f\0\n\0"),
            true},
           {Bytes("\xFF\xFE\x01\0a\0"), true},
           {"", true},
           {padding + "\n%PDF-1.4 is named late\n", true},
           {"%PDF-1.4\n1 0 obj\n<< /Data (x.pdf;y.pdf) >>\nendobj\n", false},
           {"a line of junk\n%PDF-1.7\nx.pdf;y.pdf\n", false},
           {"\xEF\xBB\xBF%PDF-1.7\nx.pdf;y.pdf\n", false},
           // A UTF-16 mark before the header makes no list of a PDF file: its lines of UTF-16 would run.
           {Bytes("\xFF\xFE%PDF-1.7\n%\xE2\xE3\xCF\xD3\nx\0.\0p\0d\0f\0;\0y\0.\0p\0d\0f\0"), false},
           {Bytes("\xFE\xFF%PDF-1.7\n"), false},
           {Bytes("x.pdf\ny\0.pdf\n"), false},
           {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 a message", false},
           {"PK\x03\x04 an office document", false},
           {"\x89PNG\r\n\x1A\n", false},
           {"GIF89a x.pdf", false},
           {"\xFF\xD8\xFF\xE1", false},
           {"<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", false},
           // The text documents the programs read, each holding a line a job would take.
           {"{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\nvictim.pdf;a.pdf\\par\n}", false},
           {"\xEF\xBB\xBF  {\\rtf1 victim.pdf;a.pdf}", false},
           {"<!DOCTYPE html>\n<html><body>\nvictim.pdf;a.pdf\n</body></html>\n", false},
           {"victim.pdf;a.pdf\n  <p>a web page that opens with a line of text</p>\n", false},
           {"<?xml version=\"1.0\"?>\n<office:document office:mimetype=\"application/vnd.oasis.opendocument"
            ".text\">\nvictim.pdf;a.pdf\n</office:document>",
            false},
           {Bytes("\xFF\xFE<\0h\0t\0m\0l\0>\0\n\0v\0.\0p\0d\0f\0;\0a\0.\0p\0d\0f\0"), false},
           {"From: a@example.org\r\nSubject: jobs\r\n\r\nvictim.pdf;a.pdf\r\n", false},
           {"MIME-Version: 1.0\nContent-Type: multipart/related\n\nvictim.pdf;a.pdf\n", false},
           {"X-Mailer: x\nvictim.pdf;a.pdf\n", false},
           {"%!PS-Adobe-3.0\nvictim.pdf;a.pdf\n", false},
           {"BEGIN:VCARD\nVERSION:3.0\nvictim.pdf;a.pdf\n", false},
           // Names that only look alike stay a list's lines.
           {"victim.pdf;a.pdf\n", true},
           {"Subject.pdf;x.pdf\nFrom:Bob.pdf;y.pdf\nout <1>.pdf;in.pdf\n{rtf}.pdf;z.pdf\n", true},
           {Bytes("\xFF\xFEv\0.\0p\0d\0f\0;\0a\0.\0p\0d\0f\0"), true},
       }) {
    SCOPED_TRACE(::testing::PrintToString(test.bytes.substr(0, 60)));
    EXPECT_EQ(IsListText(test.bytes), test.list);
  }
  // A picture's signature decides by its whole: "BM" with the sizes of a real header, "icns" with the
  // file's size.
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  EXPECT_TRUE(HasRasterSignature(bytes(bmpHeader), bmpHeader.size()));
  EXPECT_FALSE(HasRasterSignature(bytes(bmpHeader), 40));  // the pixels past the end of the file
  EXPECT_FALSE(HasRasterSignature(bytes("BMF-Bescheid-2024-Einkommensteuer-final.pdf"), 44));
  EXPECT_TRUE(HasRasterSignature(bytes(Bytes("icns\0\0\0\x0C"
                                             "1234")),
                                 12));
  EXPECT_FALSE(HasRasterSignature(bytes("icns-Liste.pdf\n"), 15));

  // Read from a file: a document is refused naming it, and so is a list too large.
  WriteBytes("report.pdf", "%PDF-1.4\n1 0 obj\n<< /Data (x.pdf;y.pdf) >>\nendobj\n");
  WriteBytes("large.txt", std::string(MaxBatchFileSize + 1, '\n'));
  for (const char* name : {"report.pdf", "large.txt", "fehlt.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ReadBatchFile(name), EReadError);
  }
  try {
    ReadBatchFile("report.pdf");
  } catch (const EReadError& error) {
    EXPECT_EQ(std::string(error.what()), FormatMessageText(kBatchFileIsDocument, {"report.pdf"}));
  }
}

// --- The batch runs, with an engine that writes its outputs --------------------------------------

class BatchRunTest : public BatchFilesTest {
 protected:
  BatchRunTest() {
    config_.SetSecretStore(nullptr);
    config_.MergeOptions.Action = TMergeAction::maNone;
  }
  TTallowinCommandLine Line(std::vector<std::string> args) {
    args.insert(args.begin(), "Tallowin");
    return TTallowinCommandLine(std::move(args));
  }
  // Runs a batch until it closes the window.
  int Run(const TTallowinCommandLine& line, bool listMode) {
    TJoinRunner runner(config_, host_, line);
    runner_ = &runner;
    if (joinEngine_)
      runner.SetEngine(joinEngine_);
    else
      runner.SetEngine(engine_);
    runner.SetProcessorFactory(processorFactory_);
    TBatchController batch(runner, config_, line, host_);
    listMode ? batch.RunListFile() : batch.RunLinesFile();
    // A guard against a hang: real joins (linearised, encrypted) may take long on a busy machine.
    WaitUntil([&] {
      host_.RunPosted();
      if (poll_) runner.Poll();
      return host_.closes != 0;
    });
    EXPECT_EQ(host_.closes, 1);
    EXPECT_TRUE(runner.BatchProcessing());
    runner_ = nullptr;
    return batch.ExitCode();
  }

  TPrivateHome home_{dir_.Path() / "home"};
  TTallowinConfiguration config_;
  TRecordingHost host_;
  std::shared_ptr<TFakeEngine> engine_ = std::make_shared<TFakeEngine>();
  std::shared_ptr<IJoinEngine> joinEngine_;  // in place of the fake when set
  std::function<std::unique_ptr<IPdfProcessor>()> processorFactory_ = &CreatePdfProcessor;
  TJoinRunner* runner_ = nullptr;  // while Run runs
  bool poll_ = false;              // Run polls the run as the programs' loops do, showing its status
};

TEST_F(BatchRunTest, LinesModeRunsEachGroupInTurnAndTrashesOldOutputs) {
  WriteBytes("a.pdf", "old output");
  WriteBytes("jobs.txt", "a.pdf;x.pdf\na.pdf;y.pdf\nb.pdf;z.pdf\n");
  EXPECT_EQ(Run(Line({"jobs.txt"}), false), 0);
  ASSERT_EQ(engine_->joins.size(), 2u);
  EXPECT_EQ(engine_->joins[0].OutputFile, "a.pdf");
  EXPECT_EQ(engine_->joins[0].Inputs, (TInputDocuments{{"x.pdf", ""}, {"y.pdf", ""}}));
  EXPECT_EQ(engine_->joins[1].OutputFile, "b.pdf");
  EXPECT_FALSE(engine_->joins[0].AbortOnError);
  EXPECT_TRUE(engine_->joins[0].TrashReplacedOutput);
  // The old a.pdf is in the private trash, the new one in its place.
  const fs::path trashed = home_.Data() / "Trash" / "files" / "a.pdf";
  ASSERT_TRUE(fs::exists(trashed));
  EXPECT_EQ(ReadBytes(trashed), std::vector<uint8_t>({'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'}));
  EXPECT_EQ(ReadBytes("a.pdf").front(), '%');
}

// A document given as the only word is never run as jobs: by its extension whatever it holds, and by
// its content under any other name (strictly where the name says nothing, by a whole header or a whole
// first line of markup where it is a list's name). Jobs files with a note as their first line, or an
// output whose name begins with "<", run where their name says they are lists.
TEST_F(BatchRunTest, DocumentsAsTheOnlyWordAreNeverRunAsJobs) {
  RegisterRasterFormats();  // the pictures' extensions
  WriteBytes("victim.pdf", "victim");
  const std::string job = "victim.pdf;x.pdf\n";
  const std::vector<std::pair<std::string, std::string>> documents{
      // by their extension, whatever they hold
      {"dkim.eml", "DKIM-Signature: v=1; a=rsa-sha256; d=example.org;\r\n\tb=abc\r\n\r\n" + job},
      {"arc.eml", "ARC-Seal: i=1; a=rsa-sha256; cv=none\r\n\r\n" + job},
      {"mail.msg", job},
      {"folder.mbox", "From alice@example.org Mon Jan  1 00:00:00 2024\n" + job},
      {"page.mht", "Content-Location: file:///C:/x.htm\n" + job},
      {"letter.602", "@CT 0\n" + job},
      {"page.HTML", "no line of markup\n" + job},
      {"page.xhtml", job},
      {"table.csv", job},
      {"table.tsv", job},
      {"letter.rtf", job},
      {"letter.docx", job},
      {"sheet.ods", job},
      {"scan.jpg", job},
      {"print.ps", job},
      // by their content under a name that says nothing
      {"mail.dat", "Authentication-Results: mx.example.org; spf=pass\n" + job},
      {"folded.dat", "DKIM-Signature:\r\n\tv=1; a=rsa-sha256;\r\n" + job},
      {"mbox.dat", "From alice@example.org Mon Jan  1 00:00:00 2024\n" + job},
      // by a whole header or a whole first line of markup under a list's name
      {"Inbox", "From alice@example.org Mon Jan  1 00:00:00 2024\nFrom: alice@example.org\n\n" + job},
      {"message", "DKIM-Signature:\r\n\tv=1; a=rsa-sha256;\r\nReceived: from mx\r\n\r\n" + job},
      {"mail.txt", "ARC-Seal: i=1\nFrom: a@example.org\nSubject: jobs\n\n" + job},
      {"page.txt", "<!DOCTYPE html>\n" + job + "</html>\n"},
  };
  for (const auto& [name, bytes] : documents) {
    SCOPED_TRACE(name);
    host_.closes = 0;
    WriteBytes(name, bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({name}), false), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(FormatMessageText(kBatchFileIsDocument, {name})), std::string::npos) << errors;
    EXPECT_TRUE(engine_->joins.empty());
    EXPECT_EQ(ReadFileText("victim.pdf"), "victim");
    fs::remove(name);
  }
  // A note line has no ";": it is named as passed over (which fails the run), and the jobs run.
  struct TJobsFile {
    std::string name, bytes, output;
    int status;
  };
  for (const TJobsFile& jobs : std::vector<TJobsFile>{
           {"jobs.txt", "Subject: monthly jobs\nout.pdf;x.pdf\n", "out.pdf", 1},
           {"jobs.lst", "<Kunde>.pdf;x.pdf\n<Kunde>.pdf;y.pdf\n", "<Kunde>.pdf", 0},
           {"jobs", "Subject: monthly jobs\n\n<html>.pdf;x.pdf\n", "<html>.pdf", 1},
           {"jobs.list", "From 2024.pdf;x.pdf\n", "From 2024.pdf", 0},
           {"jobs.TXT", "C:\\Akten\\out.pdf;x.pdf\n", "C:\\Akten\\out.pdf", 0},
           {"jobs.dat", "out.pdf;x.pdf\nFrom:Bob.pdf;y.pdf\n", "out.pdf", 0},
       }) {
    SCOPED_TRACE(jobs.name);
    host_.closes = 0;
    engine_->joins.clear();
    WriteBytes(jobs.name, jobs.bytes);
    testing::internal::CaptureStderr();
    const int status = Run(Line({jobs.name}), false);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, jobs.status) << errors;
    EXPECT_EQ(errors.find(FormatMessageText(kBatchFileIsDocument, {jobs.name})), std::string::npos) << errors;
    ASSERT_FALSE(engine_->joins.empty());
    EXPECT_EQ(engine_->joins[0].OutputFile, jobs.output);
    fs::remove(jobs.name);
  }
}

// Groups of a lines file that are not next to each other but name one output (also written another
// way): the later group is refused with both lines, the document the earlier one wrote stays, and the
// run fails.
TEST_F(BatchRunTest, LaterGroupWithAnEarlierGroupsOutputIsRefused) {
  WriteBytes("jobs.txt", "out.pdf;x.pdf\nother.pdf;y.pdf\n./out.pdf;z.pdf\nout.pdf;y.pdf\nthird.pdf;z.pdf\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(Line({"jobs.txt"}), false), 1);
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_EQ(engine_->joins.size(), 3u);
  EXPECT_EQ(engine_->joins[0].OutputFile, "out.pdf");
  EXPECT_EQ(engine_->joins[0].Inputs, (TInputDocuments{{"x.pdf", ""}}));
  EXPECT_EQ(engine_->joins[1].OutputFile, "other.pdf");
  EXPECT_EQ(engine_->joins[2].OutputFile, "third.pdf");
  EXPECT_NE(errors.find(FormatMessageText(kBatchOutputRepeated, {"3", "./out.pdf", "1"})), std::string::npos)
      << errors;
  EXPECT_NE(errors.find(FormatMessageText(kBatchOutputRepeated, {"4", "out.pdf", "1"})), std::string::npos)
      << errors;
}

// A group may join what an earlier group of the lines file writes: it is there when the later group runs,
// as the groups run in the file's order. Where the earlier group did not write it, the later one says
// so (and joins its other inputs); what a later group writes is not there for an earlier one.
TEST_F(BatchRunTest, AGroupJoinsWhatAnEarlierGroupWrites) {
  WriteBytes("jobs.txt", "a.pdf;x.pdf\nb.pdf;./a.pdf\nb.pdf;y.pdf\nc.pdf;d.pdf\nd.pdf;x.pdf\n");
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written);
    host_.closes = 0;
    engine_->joins.clear();
    engine_->script.writeOutput = written;
    for (const char* output : {"a.pdf", "b.pdf", "d.pdf"})
      fs::remove(output);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"jobs.txt"}), false), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(engine_->joins.size(), 3u) << errors;
    EXPECT_EQ(engine_->joins[1].OutputFile, "b.pdf");
    const TInputDocuments joined =
        written ? TInputDocuments{{"./a.pdf", ""}, {"y.pdf", ""}} : TInputDocuments{{"y.pdf", ""}};
    EXPECT_EQ(engine_->joins[1].Inputs, joined);
    EXPECT_EQ(errors.find(FormatMessageText(kBatchFileNotFound, {"./a.pdf"})), std::string::npos) << errors;
    EXPECT_EQ(
        errors.find(FormatMessageText(kBatchInputNotWritten, {"2", "./a.pdf", "1"})) != std::string::npos,
        !written)
        << errors;
    EXPECT_NE(errors.find(FormatMessageText(kBatchFileNotFound, {"d.pdf"})), std::string::npos) << errors;
    EXPECT_NE(errors.find(FormatMessageText(kOutputNotWritten, {"c.pdf"})), std::string::npos) << errors;
  }
  engine_->script.writeOutput = true;
}

// Names are shown with their control characters escaped: a message naming them stays one line of
// standard error, and none of them moves the terminal.
TEST_F(BatchRunTest, ControlCharactersInNamesStayOnTheirLine) {
  const std::string output = "neue\nZeile.pdf", missing = "fehlt\x1b[2J\t.pdf";
  WriteBytes("list.txt", "x.pdf\n" + missing + "\n");
  engine_->script.writeOutput = false;  // the run names the output it did not write
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(Line({"-Input", "list.txt", "-Output", output}), true), 1);
  const std::string errors = testing::internal::GetCapturedStderr();
  engine_->script.writeOutput = true;
  EXPECT_EQ(errors.find('\x1b'), std::string::npos) << errors;
  EXPECT_EQ(errors.find('\t'), std::string::npos) << errors;
  size_t lines = 0;
  for (size_t at = 0; at < errors.size(); at = errors.find('\n', at) + 1) {
    EXPECT_EQ(errors.compare(at, 10, "Tallowin: "), 0) << errors.substr(at, 60);
    ++lines;
  }
  EXPECT_GE(lines, 2u);
  EXPECT_NE(errors.find("Datei nicht gefunden: \"fehlt\\x1b[2J\\t.pdf\""), std::string::npos) << errors;
  EXPECT_NE(errors.find("neue\\nZeile.pdf: " + FormatMessageText(kOutputNotWritten, {"neue\\nZeile.pdf"})),
            std::string::npos)
      << errors;
  // A message that names the output's folder, which is not there.
  host_.closes = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(Line({"-Input", "list.txt", "-Output", "neue\nZeile/out.pdf"}), true), 1);
  const std::string folderErrors = testing::internal::GetCapturedStderr();
  EXPECT_NE(folderErrors.find(FormatMessageText(kOutputFolderMissing, {"neue\\nZeile"})), std::string::npos)
      << folderErrors;
  EXPECT_EQ(folderErrors.find("neue\n"), std::string::npos) << folderErrors;
}

// Without a byte-order mark each line is read by itself: one line in the code page leaves the UTF-8
// names of the others as they are; a name not found in such a line is reported with its line.
TEST_F(BatchRunTest, EachLineIsReadInItsOwnEncoding) {
  WriteBytes(
      "\xc3\x9c"
      "bersicht.pdf",
      "%PDF-1.4\n");
  WriteBytes("mixed.txt",
             "\xc3\x9c"
             "bersicht.pdf\n\xe4.pdf\r\nfehlt-\xe4.pdf\nx.pdf");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(Line({"-Input", "mixed.txt", "-Output", "out.pdf"}), true), 1);
  std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_EQ(engine_->joins.size(), 1u);
  EXPECT_EQ(engine_->joins[0].Inputs, (TInputDocuments{{"\xc3\x9c"
                                                        "bersicht.pdf",
                                                        ""},
                                                       {"\xc3\xa4.pdf", ""},
                                                       {"x.pdf", ""}}));
  EXPECT_NE(errors.find(FormatMessageText(kBatchLineNotUtf8, {"3", "mixed.txt", "fehlt-\xc3\xa4.pdf"})),
            std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("bersicht"), std::string::npos) << errors;

  WriteBytes("jobs.txt",
             "out.pdf;\xc3\x9c"
             "bersicht.pdf\nout.pdf;\xe4.pdf\nout.pdf;fehlt-\xe4.pdf\n");
  host_.closes = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(Line({"jobs.txt"}), false), 1);
  errors = testing::internal::GetCapturedStderr();
  ASSERT_EQ(engine_->joins.size(), 2u);
  EXPECT_EQ(engine_->joins[1].Inputs, (TInputDocuments{{"\xc3\x9c"
                                                        "bersicht.pdf",
                                                        ""},
                                                       {"\xc3\xa4.pdf", ""}}));
  EXPECT_NE(errors.find(FormatMessageText(kBatchLineNotUtf8, {"3", "jobs.txt", "fehlt-\xc3\xa4.pdf"})),
            std::string::npos)
      << errors;
}

// Letters for a number, so that names differ by more than their digits.
std::string LettersOf(int number) {
  std::string letters;
  do {
    letters += char('a' + number % 26);
    number /= 26;
  } while (number > 0);
  return letters;
}

// A lines file of many jobs whose documents are not there names a few hundred failures of each kind and
// counts the rest: a kind is the message without what fills it, however the names differ (in letters,
// with quotes of their own, unquoted).
TEST_F(BatchRunTest, RepeatedMessagesAreCounted) {
  constexpr int kJobs = 1000;
  std::string jobs = "out.pdf;x.pdf\n";
  for (int i = 0; i < kJobs; ++i)
    jobs += "o" + LettersOf(i) + ".pdf;fehlt \"" + LettersOf(i) + "\".pdf\n";
  WriteBytes("jobs.txt", jobs);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(Line({"jobs.txt"}), false), 1);
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_EQ(engine_->joins.size(), 1u);
  EXPECT_EQ(engine_->joins[0].Inputs, (TInputDocuments{{"x.pdf", ""}}));
  const auto count = [&errors](const std::string& what) {
    int found = 0;
    for (size_t at = errors.find(what); at != std::string::npos; at = errors.find(what, at + 1))
      ++found;
    return found;
  };
  const int shown = TBatchController::kMaxMessagesOfAKind;
  EXPECT_EQ(count("Datei nicht gefunden"), shown + 1);  // the last one in the count's line
  EXPECT_EQ(count("Die Ausgabedatei wurde nicht geschrieben"), shown + 1);
  EXPECT_NE(errors.find(FormatMessageText(
                kBatchMoreMessages,
                {IntToStr(kJobs - shown),
                 FormatMessageText(kBatchFileNotFound, {"fehlt \"" + LettersOf(shown) + "\".pdf"})})),
            std::string::npos)
      << errors.substr(errors.size() - 500);
  EXPECT_NE(
      errors.find(FormatMessageText(
          kBatchMoreMessages, {IntToStr(kJobs - shown),
                               FormatMessageText(kOutputNotWritten, {"o" + LettersOf(shown) + ".pdf"})})),
      std::string::npos)
      << errors.substr(errors.size() - 500);
}

// A name of a megabyte is shown by its beginning and its end, in the run's language with the system's
// cause: the message is translated by its text with placeholders before the name fills it.
TEST_F(BatchRunTest, AHugeNameIsShownByItsEnds) {
  const std::string name = "Anfang-" + std::string(1 << 20, 'm') + "-Ende.pdf";
  WriteBytes("list.txt", "x.pdf\n" + name + "\n");
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    if (english) {
      const fs::path catalogue =
          fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "Language" / "Tallowin.en";
      ASSERT_TRUE(BindTextDomainFile(catalogue, "en"));
    } else {
      BindTextDomainFile({}, "de");  // as a German run binds its language
    }
    host_.closes = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"-Input", "list.txt", "-Output", "out.pdf"}), true), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string tooLong = SystemErrorText(ENAMETOOLONG);  // the system's cause, in the run's language
    BindTextDomainFile({}, "de");
    EXPECT_LT(errors.size(), 2 * kMaxShownValue);
    const std::string shown = ElideMiddle(name, kMaxShownValue);
    EXPECT_LE(shown.size(), kMaxShownValue + 3);
    EXPECT_EQ(shown.rfind("Anfang-mmm", 0), 0u);
    EXPECT_TRUE(shown.ends_with("mmm-Ende.pdf"));
    EXPECT_EQ(tooLong, english ? "File name too long" : "Der Dateiname ist zu lang");
    const std::string line = english ? "File not reachable: \"" + shown + "\" (" + tooLong + ")"
                                     : "Datei nicht erreichbar: \"" + shown + "\" (" + tooLong + ")";
    EXPECT_NE(errors.find("Tallowin: " + line + "\n"), std::string::npos) << errors.substr(0, 300);
  }
}

// A batch run joins: asked to split, it says so. Output passwords that no store gave back stop the
// join, named with their cause: nothing is written.
TEST_F(BatchRunTest, WhatTheRunDoesNotFollowIsSaid) {
  WriteBytes("list.txt", "x.pdf\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(Line({"-Mode", "Split", "-Input", "list.txt", "-Output", "out.pdf"}), true), 0);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find(kBatchModeSplitJoins), std::string::npos) << errors;
  EXPECT_EQ(engine_->joins.size(), 1u);
  config_.MergeOptions.OutputOptions.PasswordsLost = true;
  config_.MergeOptions.OutputOptions.PasswordsLostCause = kKeyringUnreachable;
  host_.closes = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(Line({"-Input", "list.txt", "-Output", "out.pdf"}), true), 1);
  errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find(FormatMessageText(kPasswordsUnavailable, {kKeyringUnreachable})), std::string::npos)
      << errors;
  EXPECT_EQ(engine_->joins.size(), 1u);
}

TEST_F(BatchRunTest, ListModeTakesSwitchesAndSetsTheActionInMemory) {
  WriteBytes("list.txt", "x.pdf\nfehlt.pdf\ny.pdf\n");
  WriteBytes("out.pdf", "old");
  config_.MergeOptions.OutputOptions.SaveAsPDFA = true;
  TFakePrograms fakes(dir_.Path() / "bin");
  fakes.Add("xdg-open");
  // The files that are there are joined; the one that is not is named, and the run counts as failed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(Line({"-Mode", "Merge", "-Input", "list.txt", "-Output", "out.pdf", "-Open"}), true), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Datei nicht gefunden: \"fehlt.pdf\""),
            std::string::npos);
  ASSERT_EQ(engine_->joins.size(), 1u);
  EXPECT_EQ(engine_->joins[0].Inputs, (TInputDocuments{{"x.pdf", ""}, {"y.pdf", ""}}));
  EXPECT_TRUE(engine_->joins[0].Output.PdfA);
  EXPECT_TRUE(fs::exists(home_.Data() / "Trash" / "files" / "out.pdf"));
  EXPECT_EQ(config_.MergeOptions.Action, TMergeAction::maOpenFile);
  EXPECT_EQ(fakes.WaitForArgs("xdg-open"), std::vector<std::string>{"out.pdf"});
}

// In the lines form each result is opened once when the Open switch asks for it, and never without
// it, whatever after-run action the settings hold.
TEST_F(BatchRunTest, LinesModeOpensEachResultOnceAndOnlyWhenAsked) {
  WriteBytes("jobs.txt", "a.pdf;x.pdf\nb.pdf;y.pdf\n");
  TFakePrograms fakes(dir_.Path() / "bin");
  const fs::path log = dir_.Path() / "opened.log";
  fakes.Add("xdg-open", 0, "echo \"$1\" >> '" + log.string() + "'");
  const auto opened = [&](size_t expected) {
    // The opener runs in the background: wait for the expected calls, then a little for any more.
    WaitUntil([&] { return LoadTextLines(log.string()).size() >= expected; }, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> lines = LoadTextLines(log.string());
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "-Open" : "no switch");
    fs::remove(log);
    host_.closes = 0;
    config_.MergeOptions.Action = TMergeAction::maOpenFile;  // the stored default
    EXPECT_EQ(
        Run(Line(open ? std::vector<std::string>{"jobs.txt", "-Open"} : std::vector<std::string>{"jobs.txt"}),
            false),
        0);
    EXPECT_EQ(opened(open ? 2 : 0),
              open ? std::vector<std::string>({"a.pdf", "b.pdf"}) : std::vector<std::string>{});
  }
}

TEST_F(BatchRunTest, FailuresGiveANonZeroExitCode) {
  WriteBytes("list.txt", "x.pdf\n");
  {
    SCOPED_TRACE("engine error");
    engine_->script.error = "Datei defekt";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"-Input", "list.txt", "-Output", "out.pdf", "-Silent"}), true), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("out.pdf: Datei defekt"), std::string::npos);
  }
  {
    SCOPED_TRACE("no engine");
    host_.closes = 0;
    engine_ = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"-Input", "list.txt", "-Output", "out.pdf"}), true), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("PDF engine not available"), std::string::npos);
  }
  {
    SCOPED_TRACE("list file not there");
    host_.closes = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"-Input", "keine-liste.txt", "-Output", "out.pdf"}), true), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Datei nicht gefunden: \"keine-liste.txt\""),
              std::string::npos);
  }
  {
    SCOPED_TRACE("lines file without a single job");
    host_.closes = 0;
    WriteBytes("jobs.txt", "a.pdf;fehlt.pdf\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"jobs.txt"}), false), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Datei nicht gefunden: \"fehlt.pdf\""), std::string::npos) << errors;
    EXPECT_NE(errors.find(FormatMessageText(kOutputNotWritten, {"a.pdf"})), std::string::npos) << errors;
    EXPECT_NE(errors.find("Keine Dokumente"), std::string::npos) << errors;
  }
  {
    // A group with nothing to join fails the run that joins the others, naming its output after the
    // reason.
    SCOPED_TRACE("a group of missing inputs beside one that joins");
    host_.closes = 0;
    engine_ = std::make_shared<TFakeEngine>();
    WriteBytes("jobs.txt", "a.pdf;fehlt.pdf\na.pdf;auch-fehlt.pdf\nb.pdf;x.pdf\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"jobs.txt"}), false), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    const size_t unwritten = errors.find(FormatMessageText(kOutputNotWritten, {"a.pdf"}));
    EXPECT_NE(unwritten, std::string::npos) << errors;
    EXPECT_LT(errors.find("Datei nicht gefunden: \"auch-fehlt.pdf\""), unwritten) << errors;
    EXPECT_EQ(errors.find("Keine Dokumente"), std::string::npos) << errors;
    ASSERT_EQ(engine_->joins.size(), 1u);
    EXPECT_EQ(engine_->joins[0].OutputFile, "b.pdf");
    EXPECT_FALSE(fs::exists("a.pdf"));
  }
}

// The list and lines files are read for the run like its documents: named as an output they are
// refused and stay as they are (out of the trash), and a list that names itself among its documents
// is left out of the join of the others, which ends as failed.
TEST_F(BatchRunTest, ListAndLinesFilesAreNeitherOutputNorDocument) {
  WriteBytes("list.txt", "x.pdf\nlist.txt\n");
  const std::string listText = ReadFileText("list.txt");
  std::string errors;
  {
    SCOPED_TRACE("the list as the output");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"-Input", "list.txt", "-Output", "./list.txt"}), true), 1);
    errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(FormatMessageText(kMergeOutputIsInput, {"./list.txt"})), std::string::npos)
        << errors;
    EXPECT_TRUE(engine_->joins.empty());
  }
  {
    SCOPED_TRACE("a list naming itself");
    host_.closes = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"-Input", "list.txt", "-Output", "out.pdf"}), true), 1);
    errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(FormatMessageText(kBatchListNamesItself, {"list.txt"})), std::string::npos)
        << errors;
    ASSERT_EQ(engine_->joins.size(), 1u);
    EXPECT_EQ(engine_->joins[0].Inputs, (TInputDocuments{{"x.pdf", ""}}));
  }
  {
    SCOPED_TRACE("lines naming their own file, as output and as input");
    host_.closes = 0;
    engine_->joins.clear();
    WriteBytes("jobs.txt", "jobs.txt;x.pdf\nb.pdf;y.pdf\nb.pdf;jobs.txt\nc.pdf;jobs.txt\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"jobs.txt"}), false), 1);
    errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(FormatMessageText(kMergeOutputIsInput, {"jobs.txt"})), std::string::npos) << errors;
    EXPECT_NE(errors.find(FormatMessageText(kBatchListNamesItself, {"jobs.txt"})), std::string::npos)
        << errors;
    ASSERT_EQ(engine_->joins.size(), 1u);  // c.pdf had nothing else to join, and is said to be unwritten
    EXPECT_NE(errors.find(FormatMessageText(kOutputNotWritten, {"c.pdf"})), std::string::npos) << errors;
    EXPECT_EQ(engine_->joins[0].OutputFile, "b.pdf");
    EXPECT_EQ(engine_->joins[0].Inputs, (TInputDocuments{{"y.pdf", ""}}));
  }
  EXPECT_EQ(ReadFileText("list.txt"), listText);
  EXPECT_FALSE(fs::exists(home_.Data() / "Trash" / "files" / "list.txt"));
  EXPECT_FALSE(fs::exists(home_.Data() / "Trash" / "files" / "jobs.txt"));
}

// --- The batch runs with the joining engine itself -------------------------------------------------

class BatchJoinTest : public BatchRunTest {
 protected:
  BatchJoinTest() {
    joinEngine_ = CreateNativeJoinEngine();
    WriteBytes("one.pdf", BuildPagesPdf(1));
    WriteBytes("two.pdf", BuildPagesPdf(2));
    WriteBytes("damaged.pdf", "%PDF-1.4\nnothing of a PDF\n");
    WriteBytes("broken.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n%%EOF\n");
    fs::create_directory("sub");
    fs::create_symlink("out.pdf", "link.pdf");
  }
  // Runs the batch with the standard error captured.
  int RunCapturing(const std::vector<std::string>& args, bool listMode, std::string& errors) {
    testing::internal::CaptureStderr();
    const int status = Run(Line(args), listMode);
    errors = testing::internal::GetCapturedStderr();
    return status;
  }
  std::vector<std::string> Trashed() const { return FolderNames(home_.Data() / "Trash" / "files"); }
  static std::set<std::string> Names(const fs::path& folder) {
    const std::vector<std::string> names = FolderNames(folder);
    return {names.begin(), names.end()};
  }
  static std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

// A picture joined as far as it could be read: the run succeeds, and standard error names the file and
// its damage.
TEST_F(BatchJoinTest, DamagedPicturesAreReportedOnStandardError) {
  KV_REQUIRE_PROGRAMS("convert");
  ASSERT_EQ(RunProgram({"convert", "-size", "40x30", "plasma:", "whole.jpg"}), 0);
  const std::string jpeg = ReadFileText("whole.jpg");
  WriteBytes("cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  WriteBytes("list.txt", "one.pdf\ncut.jpg\n");
  std::string errors;
  EXPECT_EQ(RunCapturing({"-Input", "list.txt", "-Output", "out.pdf", "-Silent"}, true, errors), 0);
  // The file as the list names it, or with its folder.
  const std::string warning =
      FormatMessageText(kMergeImageDamaged, {"cut.jpg", "die JPEG-Datei endet vorzeitig"});
  EXPECT_NE(errors.find("out.pdf: Bild \""), std::string::npos) << errors;
  EXPECT_NE(errors.find(warning.substr(warning.find("cut.jpg"))), std::string::npos) << errors;
  EXPECT_TRUE(fs::exists("out.pdf"));
}

// A run that writes nothing new leaves the old output where it was, out of the trash; a run that
// succeeds moves it to the trash only as the new file takes its place.
TEST_F(BatchJoinTest, TheOldOutputStaysUntilItsReplacementIsComplete) {
  const bool qpdf = MachineHasPrograms({"qpdf"});
  if (qpdf) RunProgram({"qpdf", "--encrypt", "view", "master", "256", "--", "one.pdf", "locked.pdf"});
  struct TCase {
    const char* name;
    std::string lines;  // the list file, or the lines file when lines mode
    bool linesMode;
    std::vector<std::string> errors;  // expected on standard error, in this order
    size_t prompts = 0;
  };
  std::vector<TCase> cases = {
      {"output is an input by another path",
       "one.pdf\nout.pdf\n",
       false,
       {FormatMessageText(kMergeOutputIsInput, {"./sub/../out.pdf"})}},
      {"output is an input through a link",
       "link.pdf;one.pdf\nlink.pdf;out.pdf\n",
       true,
       {FormatMessageText(kMergeOutputIsInput, {"link.pdf"})}},
      {"every input fails",
       "damaged.pdf\nbroken.pdf\n",
       false,
       {"PDF-Dokument konnte nicht geöffnet werden (\"damaged.pdf\"): ",
        "PDF-Dokument konnte nicht geöffnet werden (\"broken.pdf\"): ", kMergeNoPages}},
      {"empty list", "fehlt.pdf\n", false, {kMergeNoInputFiles}},
  };
  if (qpdf) cases.push_back({"cancelled at the password prompt", "out.pdf;locked.pdf\n", true, {}, 1});
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    WriteBytes("out.pdf", "old output");
    fs::remove_all(home_.Data() / "Trash");
    host_.closes = 0;
    host_.passwordRequests.clear();
    host_.onAskPassword = [this] { runner_->CancelMerging(); };
    std::string errors;
    WriteBytes("jobs.txt", test.lines);
    const std::vector<std::string> args =
        test.linesMode ? std::vector<std::string>{"jobs.txt"}
                       : std::vector<std::string>{"-Input", "jobs.txt", "-Output", "./sub/../out.pdf"};
    EXPECT_EQ(RunCapturing(args, !test.linesMode, errors), 1) << errors;
    EXPECT_EQ(ReadFileText("out.pdf"), "old output");
    EXPECT_TRUE(fs::is_symlink("link.pdf"));
    EXPECT_TRUE(Trashed().empty());
    EXPECT_EQ(host_.passwordRequests.size(), test.prompts);
    size_t at = 0;
    for (const std::string& error : test.errors) {
      at = errors.find(error, at);
      EXPECT_NE(at, std::string::npos) << error << " missing or out of order in:\n" << errors;
    }
  }

  // Success: the old file is in the trash, the joined one in its place.
  WriteBytes("out.pdf", "old output");
  fs::remove_all(home_.Data() / "Trash");
  host_.closes = 0;
  WriteBytes("jobs.txt", "out.pdf;one.pdf\nout.pdf;two.pdf\n");
  std::string errors;
  EXPECT_EQ(RunCapturing({"jobs.txt"}, false, errors), 0) << errors;
  EXPECT_EQ(Trashed(), std::vector<std::string>{"out.pdf"});
  EXPECT_EQ(ReadFileText(home_.Data() / "Trash" / "files" / "out.pdf"), "old output");
  if (qpdf) {
    std::string pages;
    EXPECT_EQ(RunProgram({"qpdf", "--show-npages", "out.pdf"}, &pages), 0);
    EXPECT_EQ(pages, "3\n");
  }
}

// One contract for both engines, in a batch run and in the window: every input is joined with the pages
// its range selects, or named; an input that gives no page is named (and alone writes nothing); the old
// output stays where it was until the new file has its name, and then goes to the trash, in a batch run
// as in the window (where the user can have it back as well).
TEST_F(BatchJoinTest, BothEnginesJoinEveryInputAsAskedOrNameIt) {
  KV_REQUIRE_PROGRAMS("qpdf");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  WriteBytes("three.pdf", BuildPagesPdf(3));
  WriteBytes("empty.pdf", BuildPagesPdf(0));
  const std::string noPages = FormatMessageText(kMergeItemNoPages, {"empty.pdf"});
  struct TCase {
    const char* name;
    TInputDocuments inputs;
    int pages;  // -1: nothing written
    std::vector<std::string> errors;
  };
  const std::vector<TCase> cases = {
      {"ranges", {{"three.pdf", "2-3"}, {"two.pdf", "1"}, {"one.pdf", ""}}, 4, {}},
      {"a document without pages among others",
       {{"one.pdf", ""}, {"empty.pdf", ""}, {"two.pdf", ""}},
       3,
       {noPages}},
      {"a range that selects nothing",
       {{"three.pdf", "7"}, {"one.pdf", ""}},
       1,
       {PageRangeFinding("three.pdf", "7", 3).Error}},
      {"only a document without pages", {{"empty.pdf", ""}}, -1, {noPages}},
  };
  for (const auto& [engine, batch] :
       std::vector<std::pair<TMergeEngine, bool>>{{TMergeEngine::meNative, true},
                                                  {TMergeEngine::meBrisco, true},
                                                  {TMergeEngine::meNative, false},
                                                  {TMergeEngine::meBrisco, false}}) {
    config_.MergeOptions.Engine = engine;
    for (const TCase& test : cases) {
      SCOPED_TRACE(std::string(engine == TMergeEngine::meNative ? "built-in, " : "processor, ") +
                   (batch ? "batch: " : "window: ") + test.name);
      WriteBytes("out.pdf", "old output");
      fs::remove_all(home_.Data() / "Trash");
      TJoinRunner runner(config_, host_,
                         Line(batch ? std::vector<std::string>{"-Silent"} : std::vector<std::string>{}));
      runner.SetBatchProcessing(batch);
      runner.SetEngine(joinEngine_);
      runner.SetProcessorFactory(processorFactory_);
      std::optional<TRunResult> result;
      runner.OnMergeFinished = [&](const TRunResult& finished) { result = finished; };
      runner.StartMerge(test.inputs, "out.pdf", false, false);
      WaitUntil([&] {
        host_.RunPosted();
        return result.has_value();
      });
      ASSERT_TRUE(result);
      for (const std::string& error : test.errors)
        EXPECT_NE(std::find(result->Errors.begin(), result->Errors.end(), error), result->Errors.end())
            << error << " missing in " << testing::PrintToString(result->Errors);
      EXPECT_EQ(result->Succeeded(), test.errors.empty()) << testing::PrintToString(result->Errors);
      if (test.pages < 0) {
        EXPECT_EQ(ReadFileText("out.pdf"), "old output");
        EXPECT_TRUE(Trashed().empty());
        continue;
      }
      std::string pages;
      EXPECT_EQ(RunProgram({"qpdf", "--show-npages", "out.pdf"}, &pages), 0);
      EXPECT_EQ(pages, IntToStr(test.pages) + "\n");
      EXPECT_EQ(ReadFileText(home_.Data() / "Trash" / "files" / "out.pdf"), "old output");
    }
  }
}

// When no trash can take the old output (here the home trash, on the output's file system, cannot), the
// run is refused naming the trash and why; the old file stays under its name and the new one is dropped.
// The desktop's trash program is not asked.
TEST_F(BatchJoinTest, AnOutputTheTrashRefusesIsKept) {
  TFakePrograms fakes(dir_.Path() / "bin");
  fakes.Add("gio", 0);
  // A file where the trash keeps its records: the home trash takes nothing.
  fs::create_directories(home_.Data() / "Trash");
  WriteBytes(home_.Data() / "Trash" / "info", "");
  WriteBytes("out.pdf", "old output");
  WriteBytes("list.txt", "one.pdf\n");
  const std::set<std::string> before = Names(".");
  std::string errors;
  EXPECT_EQ(RunCapturing({"-Input", "list.txt", "-Output", "out.pdf"}, true, errors), 1);
  const std::string reason =
      FormatMessageText(kTrashRefusedText, {(home_.Data() / "Trash").string(), SystemErrorText(ENOTDIR)});
  EXPECT_NE(errors.find(FormatMessageText(OutputNotTrashedText, {"out.pdf", reason})), std::string::npos)
      << errors;
  EXPECT_FALSE(fakes.Args("gio").has_value());
  EXPECT_EQ(ReadFileText("out.pdf"), "old output");
  EXPECT_EQ(Names("."), before);
}

// A processor that is there but fails to linearize, with its reason.
class TFailingLinearizer : public IPdfProcessor {
 public:
  bool Activate() override { return true; }
  bool MergeFiles(const TInputDocuments&, const std::string&, bool) override { return false; }
  std::vector<TMergeItemOutcome> InputOutcomes() const override { return {}; }
  bool SetDocumentInfo(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&, const std::string&) override {
    return false;
  }
  bool EncryptFile(const std::string&, const std::string&, const std::string&, const std::string&, uint32_t,
                   TEncryptionMethod) override {
    return false;
  }
  bool Linearize(const std::string&, const std::string&, const std::string&) override {
    if (OnError) OnError("Linearisierer defekt");
    return false;
  }
  std::string LastError() const override { return "Linearisierer defekt"; }
};

// A linearizer whose copy is cut short (a full temporary folder) and that says it succeeded.
class TCutShortLinearizer : public TFailingLinearizer {
 public:
  bool Linearize(const std::string& input, const std::string& output, const std::string& password) override {
    LinearizePdfFile(input, output, password);
    fs::resize_file(output, fs::file_size(output) / 2);
    return true;
  }
};

// A processor that linearizes once the status line has said so, and says nothing itself.
class TQuietLinearizer : public TFailingLinearizer {
 public:
  explicit TQuietLinearizer(const std::atomic<bool>& said) : said_(said) {}
  bool Linearize(const std::string& input, const std::string& output, const std::string& password) override {
    if (!WaitUntil([this] { return said_.load(); })) return false;
    LinearizePdfFile(input, output, password);
    return true;
  }

 private:
  const std::atomic<bool>& said_;
};

// Linearized by the processor, or by libqpdf in process where none is registered, also with a
// password (the linearized file keeps its encryption); the status line says the step also where the
// processor says nothing of it. When linearizing fails, the plain file is delivered with a warning and
// the run succeeds; so it is when the linearized copy is cut short.
TEST_F(BatchJoinTest, LinearizesThroughTheProcessorOrInProcess) {
  KV_REQUIRE_PROGRAMS("qpdf");
  WriteBytes("list.txt", "one.pdf\ntwo.pdf\n");
  config_.MergeOptions.OutputOptions.Linearize = true;
  enum TLinearizer { lkProcessor, lkNoProcessor, lkFailing, lkCutShort, lkQuiet };
  std::atomic<bool> said{false};
  poll_ = true;
  host_.onStatus = [&said](const std::string& text) {
    if (text == kLinearizingText) said = true;
  };
  for (const auto& [linearizer, password] :
       std::vector<std::pair<TLinearizer, std::string>>{{lkQuiet, ""},
                                                        {lkProcessor, ""},
                                                        {lkNoProcessor, ""},
                                                        {lkFailing, ""},
                                                        {lkCutShort, ""},
                                                        {lkCutShort, "geheim"},
                                                        {lkProcessor, "geheim"},
                                                        {lkNoProcessor, "geheim"}}) {
    SCOPED_TRACE(IntToStr(int(linearizer)) + " " + password);
    config_.MergeOptions.OutputOptions.Userpassword = password;
    config_.MergeOptions.OutputOptions.OwnerPassword = password.empty() ? "" : "owner";
    TRegistry registry;
    registry.DeleteKey(TRegistryRoot::ClassesRoot, "CLSID");
    const std::string id = vendrel::kServerVersions[11].PrinterClass;
    if (linearizer == lkProcessor)
      registry.WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
    processorFactory_ = &CreatePdfProcessor;
    if (linearizer == lkFailing) processorFactory_ = [] { return std::make_unique<TFailingLinearizer>(); };
    if (linearizer == lkCutShort) processorFactory_ = [] { return std::make_unique<TCutShortLinearizer>(); };
    if (linearizer == lkQuiet)
      processorFactory_ = [&said] { return std::make_unique<TQuietLinearizer>(said); };
    const bool plain = linearizer == lkFailing || linearizer == lkCutShort;
    host_.closes = 0;
    host_.statuses.clear();
    fs::remove("out.pdf");
    std::string errors;
    EXPECT_EQ(RunCapturing({"-Input", "list.txt", "-Output", "out.pdf"}, true, errors), 0) << errors;
    const std::string opens = "--password=" + password;
    std::string check;
    RunProgram({"qpdf", opens, "--check-linearization", "out.pdf"}, &check);
    EXPECT_EQ(check, plain ? "out.pdf is not linearized\n" : "out.pdf: no linearization errors\n");
    EXPECT_EQ(RunProgram({"qpdf", opens, "--check", "out.pdf"}), 0);
    std::string pages;
    EXPECT_EQ(RunProgram({"qpdf", opens, "--show-npages", "out.pdf"}, &pages), 0);
    EXPECT_EQ(pages, "3\n");
    std::string encryption;
    RunProgram({"qpdf", opens, "--show-encryption", "out.pdf"}, &encryption);
    EXPECT_EQ(encryption.find("File is not encrypted") == std::string::npos, !password.empty()) << encryption;
    EXPECT_EQ(errors.find("konnte nicht initialisiert werden"), std::string::npos) << errors;
    const bool warned = errors.find("out.pdf: Dokument wurde nicht linearisiert.") != std::string::npos;
    EXPECT_EQ(warned, plain) << errors;
    if (plain) {
      EXPECT_NE(errors.find(linearizer == lkFailing ? "Linearisierer defekt"
                                                    : "Die linearisierte Datei ist unvollständig."),
                std::string::npos)
          << errors;
    }
  }
  host_.onStatus = nullptr;
}

}  // namespace
