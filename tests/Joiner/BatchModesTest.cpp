#include "JoinerTestSupport.h"
#include "apps/joiner/BatchModes.h"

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

TEST_F(BatchFilesTest, LinesFormGroupsConsecutiveOutputs) {
  struct TCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<TBatchJob> jobs;
  };
  const std::vector<TCase> cases = {
      {"two groups",
       {"a.pdf;x.pdf", "a.pdf;y.pdf", "b.pdf;z.pdf"},
       {Job("a.pdf", {"x.pdf", "y.pdf"}), Job("b.pdf", {"z.pdf"})}},
      {"alternating outputs write a twice",
       {"a.pdf;x.pdf", "b.pdf;y.pdf", "a.pdf;z.pdf"},
       {Job("a.pdf", {"x.pdf"}), Job("b.pdf", {"y.pdf"}), Job("a.pdf", {"z.pdf"})}},
      {"case differs: two groups",
       {"a.pdf;x.pdf", "A.pdf;y.pdf"},
       {Job("a.pdf", {"x.pdf"}), Job("A.pdf", {"y.pdf"})}},
      {"line without ; neither joins nor ends a group",
       {"a.pdf;x.pdf", "kein Trenner", "", "a.pdf;y.pdf"},
       {Job("a.pdf", {"x.pdf", "y.pdf"})}},
      {"missing inputs are left out", {"a.pdf;x.pdf", "a.pdf;fehlt.pdf"}, {Job("a.pdf", {"x.pdf"})}},
      {"a group without inputs is dropped", {"a.pdf;fehlt.pdf", "b.pdf;x.pdf"}, {Job("b.pdf", {"x.pdf"})}},
      {"names beginning with a dot, blanks and umlauts",
       {".out.pdf;.hidden.pdf", ".out.pdf;mit blank.pdf", "\xc3\xb6.pdf;\xc3\xa4.pdf"},
       {Job(".out.pdf", {".hidden.pdf", "mit blank.pdf"}), Job("\xc3\xb6.pdf", {"\xc3\xa4.pdf"})}},
      {"the input is everything after the first ;", {"a.pdf;x.pdf;y.pdf"}, {}},
      {"nothing is trimmed",
       {" a.pdf;x.pdf", "a.pdf; y.pdf", "a.pdf;y.pdf"},
       {Job(" a.pdf", {"x.pdf"}), Job("a.pdf", {"y.pdf"})}},
      {"an empty last output joins nothing", {";x.pdf"}, {}},
      {"no lines", {}, {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(ParseBatchJobLines(test.lines), test.jobs);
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

TEST_F(BatchFilesTest, ListFileKeepsExistingFilesInOrder) {
  WriteBytes("list.txt", "  y.pdf  \r\n\r\n\tx.pdf\nfehlt.pdf\n.hidden.pdf\nmit blank.pdf\n" +
                             dir_.Path().string() + "\n");
  TInputDocuments list{{"vorher.pdf", ""}};
  LoadDocumentListFile("list.txt", list);
  const TInputDocuments expected{
      {"vorher.pdf", ""}, {"y.pdf", ""}, {"x.pdf", ""}, {".hidden.pdf", ""}, {"mit blank.pdf", ""}};
  EXPECT_EQ(list, expected);
  TInputDocuments none;
  LoadDocumentListFile("fehlt.txt", none);
  EXPECT_TRUE(none.empty());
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
    runner.SetEngine(engine_);
    TBatchController batch(runner, config_, line, host_);
    listMode ? batch.RunListFile() : batch.RunLinesFile();
    for (int i = 0; i < 200 && host_.closes == 0; ++i)
      host_.RunPosted(10);
    EXPECT_EQ(host_.closes, 1);
    EXPECT_TRUE(runner.BatchProcessing());
    return batch.ExitCode();
  }

  TPrivateHome home_{dir_.Path() / "home"};
  TTallowinConfiguration config_;
  TRecordingHost host_;
  std::shared_ptr<TFakeEngine> engine_ = std::make_shared<TFakeEngine>();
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
  // The old a.pdf is in the private trash, the new one in its place.
  const fs::path trashed = home_.Data() / "Trash" / "files" / "a.pdf";
  ASSERT_TRUE(fs::exists(trashed));
  EXPECT_EQ(ReadBytes(trashed), std::vector<uint8_t>({'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'}));
  EXPECT_EQ(ReadBytes("a.pdf").front(), '%');
}

TEST_F(BatchRunTest, ListModeTakesSwitchesAndSetsTheActionInMemory) {
  WriteBytes("list.txt", "x.pdf\nfehlt.pdf\ny.pdf\n");
  WriteBytes("out.pdf", "old");
  config_.MergeOptions.OutputOptions.SaveAsPDFA = true;
  TFakePrograms fakes(dir_.Path() / "bin");
  fakes.Add("xdg-open");
  EXPECT_EQ(Run(Line({"-Mode", "Merge", "-Input", "list.txt", "-Output", "out.pdf", "-Open"}), true), 0);
  ASSERT_EQ(engine_->joins.size(), 1u);
  EXPECT_EQ(engine_->joins[0].Inputs, (TInputDocuments{{"x.pdf", ""}, {"y.pdf", ""}}));
  EXPECT_TRUE(engine_->joins[0].Output.PdfA);
  EXPECT_TRUE(fs::exists(home_.Data() / "Trash" / "files" / "out.pdf"));
  EXPECT_EQ(config_.MergeOptions.Action, TMergeAction::maOpenFile);
  EXPECT_EQ(fakes.WaitForArgs("xdg-open"), std::vector<std::string>{"out.pdf"});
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
    SCOPED_TRACE("lines file without a single job");
    host_.closes = 0;
    WriteBytes("jobs.txt", "a.pdf;fehlt.pdf\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Line({"jobs.txt"}), false), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Keine Dokumente"), std::string::npos);
  }
}

}  // namespace
