#include <map>
#include <set>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/AtomicFile.h"
#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "Libraries/PDF/Document/SavePipeline.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "Platform/Registry.h"
#include "Platform/SystemPlatformLinux.h"
#include "apps/joiner/Engines/Processor/ProcessorClient.h"
#include "apps/joiner/Runs/JoinContract.h"
#include "apps/joiner/Runs/Runners.h"
#include "printer/Protocol.h"
#include "tests/support/PdfBuilder.h"

namespace {

namespace fs = std::filesystem;

TFakeRunScript Failing(std::string error) {
  TFakeRunScript script;
  script.error = std::move(error);
  return script;
}

TFakeRunScript CancelledRun() {
  TFakeRunScript script;
  script.cancelled = true;
  return script;
}

class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() {
    config_.SetSecretStore(nullptr);
    config_.MergeOptions.Action = TMergeAction::maNone;
    runner_.SetEngine(engine_);
    runner_.OnMergeFinished = [this](const TRunResult& result) { results_.push_back(result); };
  }
  // Starts a join of x.pdf into out.pdf and waits for its end.
  TRunResult Join() {
    runner_.StartMerge({{(dir_ / "x.pdf").string(), ""}}, output_, false, false);
    // A guard against a hang: a busy machine may give the worker its turn late.
    for (int i = 0; i < 6000 && runner_.Running(); ++i) {
      runner_.Poll();
      host_.RunPosted(10);
    }
    EXPECT_FALSE(runner_.Running());
    EXPECT_FALSE(host_.running);
    EXPECT_EQ(results_.size(), 1u);
    return results_.empty() ? TRunResult{} : results_.back();
  }
  void WaitForEnd() {
    for (int i = 0; i < 6000 && runner_.Running(); ++i)
      host_.RunPosted(10);
  }
  // Both engines as they are: the built-in one, and the processor, installed with the printer of its
  // newest version.
  void UseRealEngines() {
    const std::string id = vendrel::kServerVersions[11].PrinterClass;
    TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
    runner_.SetEngine(CreateNativeJoinEngine());
    runner_.SetProcessorFactory(&CreatePdfProcessor);
  }
  // A batch run from a shell without a display.
  void RunAsBatch() {
    runner_.SetBatchProcessing(true);
    host_.display = false;
  }

  TScratchDir dir_;
  TPrivateHome home_{dir_.Path()};
  TFakePrograms fakes_{dir_.Path() / "bin"};
  std::string output_ = (dir_ / "out.pdf").string();
  TTallowinConfiguration config_;
  TRecordingHost host_;
  TTallowinCommandLine commandLine_{{"Tallowin"}};
  std::shared_ptr<TFakeEngine> engine_ = std::make_shared<TFakeEngine>();
  TJoinRunner runner_{config_, host_, commandLine_};
  std::vector<TRunResult> results_;
};

TEST_F(RunnerTest, RequestCarriesTheOutputSettings) {
  TPdfOutputOptions& options = config_.MergeOptions.OutputOptions;
  options.Title = "Titel";
  options.OwnerPassword = "owner";
  options.Permissions = {uaPrintDocument, uaFillFormFields};
  options.EncryptionMethod = emAES_256;
  options.CryptAlgorithm = cmAESV3;
  options.Linearize = true;
  options.SaveLevel = TPdfVersionLevel::vlForcePDF15;
  config_.MergeOptions.ImageOCR = true;
  config_.MergeOptions.OcrLanguage = 12;
  config_.MergeOptions.LanguageServer = "http://127.0.0.1:9";
  config_.Passwords.Add("known");
  runner_.StartMerge({{"a.pdf", "1-2"}}, output_, false, true);
  WaitForEnd();
  ASSERT_EQ(engine_->joins.size(), 1u);
  const TJoinRequest& request = engine_->joins[0];
  EXPECT_EQ(request.Inputs, (TInputDocuments{{"a.pdf", "1-2"}}));
  EXPECT_TRUE(request.AbortOnError);
  EXPECT_TRUE(request.ImageOCR);
  EXPECT_EQ(request.OcrLanguage, 12);
  EXPECT_EQ(request.LanguageServer, "http://127.0.0.1:9");
  EXPECT_EQ(request.Passwords, std::vector<std::string>{"known"});
  EXPECT_EQ(request.Output.Title, "Titel");
  EXPECT_FALSE(request.Output.PdfA);
  EXPECT_TRUE(request.Output.Linearize);
  EXPECT_EQ(request.Output.Version, (TTargetVersion{std::pair(1, 5), true}));
  ASSERT_TRUE(request.Output.Security.has_value());
  TSecurityParams params;
  FillSecurityParams(*request.Output.Security, params);
  EXPECT_EQ(params.Filter(), "Standard");
  EXPECT_EQ(params.OwnerPassword(), "owner");
  EXPECT_EQ(params.UserPassword(), "");
  EXPECT_EQ(params.EncryptionMethod(), emAES_256);
  EXPECT_EQ(params.PdfCryptAlgorithm(), cmAESV3);
  EXPECT_FALSE(params.EncryptMetadata());
  EXPECT_EQ(params.Permissions(), PrivilegeBit(uaPrintDocument) | PrivilegeBit(uaFillFormFields));

  // Without passwords no encryption (and PDF/A may be asked for); without SavePasswords no known
  // passwords.
  config_.MergeOptions.OutputOptions.OwnerPassword.clear();
  config_.SavePasswords = false;
  runner_.StartMerge({}, output_, true, false);
  WaitForEnd();
  ASSERT_EQ(engine_->joins.size(), 2u);
  EXPECT_FALSE(engine_->joins[1].Output.Security.has_value());
  EXPECT_FALSE(engine_->joins[1].Passwords.has_value());
  EXPECT_TRUE(engine_->joins[1].Output.PdfA);
}

TEST(VersionLevelTest, TargetVersionsAndCompressedCrossReference) {
  EXPECT_EQ(TargetVersionOf(TPdfVersionLevel::vlPreserve), TTargetVersion{});
  EXPECT_EQ(TargetVersionOf(TPdfVersionLevel::vlForcePDF14), (TTargetVersion{std::pair(1, 4), false}));
  EXPECT_EQ(TargetVersionOf(TPdfVersionLevel::vlForcePDF15), (TTargetVersion{std::pair(1, 5), true}));
  EXPECT_EQ(TargetVersionOf(TPdfVersionLevel::vlForcePDF16), (TTargetVersion{std::pair(1, 6), true}));
  EXPECT_EQ(TargetVersionOf(TPdfVersionLevel::vlForcePDF17), (TTargetVersion{std::pair(1, 7), true}));
  EXPECT_EQ(ProcessorPermissions({uaPrintDocument, uaModifyDocument, uaCopyContent, uaFillFormFields}),
            4u + 8 + 16 + 256);
}

// How the end of a run is handled: the error mode decides about message box and after-run action.
TEST_F(RunnerTest, EndOfRunFollowsTheErrorMode) {
  fakes_.Add("xdg-open");
  config_.MergeOptions.Action = TMergeAction::maOpenFile;
  struct TCase {
    const char* name;
    TMergeErrorMode mode;
    TFakeRunScript script;
    bool actionRuns;
    std::string finalBox;  // the box at the end of the run; the poll may show the error before it
  };
  const std::vector<TCase> cases = {
      {"success", TMergeErrorMode::emIgnore, {}, true, {}},
      {"ignored error: status only, the action still runs",
       TMergeErrorMode::emIgnore,
       Failing("Eingabe defekt"),
       true,
       {}},
      {"raised error: box, no action", TMergeErrorMode::emRaise, Failing("Eingabe defekt"), false,
       "Fehler beim Zusammenführen: Eingabe defekt"},
      {"cancelled: no action", TMergeErrorMode::emIgnore, CancelledRun(), false, {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove(fakes_.Folder() / "xdg-open.args");
    fs::remove(output_);
    results_.clear();
    host_.boxes.clear();
    host_.statuses.clear();
    config_.MergeOptions.ErrorMode = test.mode;
    engine_->script = test.script;
    const TRunResult result = Join();
    EXPECT_EQ(result.Succeeded(), test.script.error.empty() && !test.script.cancelled);
    // The opener runs detached: it is waited for here, not by the runner.
    if (test.actionRuns) {
      EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{output_});
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(fakes_.Args("xdg-open").has_value());
    }
    if (test.finalBox.empty()) {
      EXPECT_TRUE(host_.boxes.empty());
    } else {
      ASSERT_FALSE(host_.boxes.empty());
      EXPECT_EQ(host_.boxes.back(), test.finalBox);
      EXPECT_LE(host_.boxes.size(), 2u);
    }
    if (test.script.cancelled) {
      EXPECT_EQ(host_.statuses.back(), "Zusammenführen wurde abgebrochen");
    }
    if (!test.script.error.empty()) {
      EXPECT_EQ(result.Errors.front(), test.script.error);
    }
  }
}

TEST_F(RunnerTest, SilentAndHeadlessBatchesShowNoBoxes) {
  config_.MergeOptions.ErrorMode = TMergeErrorMode::emRaise;
  engine_->script.error = "kaputt";
  runner_.SetBatchProcessing(true);
  host_.display = false;
  EXPECT_EQ(Join().Errors, std::vector<std::string>{"kaputt"});
  EXPECT_TRUE(host_.boxes.empty());
}

// The poll sees the latest error at best; the run's result holds every error once, in order. The
// closing status names every input left out, after the run's own status when it wrote its file, else
// after the error that ended it.
TEST_F(RunnerTest, EveryErrorOfTheRunReachesTheResult) {
  engine_->script.earlierErrors = {"erste Eingabe defekt", "zweite Eingabe fehlt"};
  engine_->script.error = "dritte Eingabe leer";
  EXPECT_EQ(Join().Errors, (std::vector<std::string>{"erste Eingabe defekt", "zweite Eingabe fehlt",
                                                     "dritte Eingabe leer"}));
  EXPECT_EQ(host_.errorStatuses.back(),
            "fertig; ausgelassen: erste Eingabe defekt; zweite Eingabe fehlt; dritte Eingabe leer");

  fs::remove(output_);
  engine_->script.error = "PDF-Dokument enthält keine Seiten";
  engine_->script.writeOutput = false;
  results_.clear();
  Join();
  EXPECT_EQ(host_.errorStatuses.back(),
            "PDF-Dokument enthält keine Seiten; ausgelassen: erste Eingabe defekt; zweite Eingabe fehlt");
  // An old file of the output's name, left as it was, is no file of the run.
  WriteBytes(output_, "old");
  results_.clear();
  Join();
  EXPECT_EQ(host_.errorStatuses.back(),
            "PDF-Dokument enthält keine Seiten; ausgelassen: erste Eingabe defekt; zweite Eingabe fehlt");
}

TEST_F(RunnerTest, MissingOutputAndMissingEngineAreFailures) {
  engine_->script.writeOutput = false;
  const TRunResult noOutput = Join();
  EXPECT_FALSE(noOutput.Succeeded());
  ASSERT_EQ(noOutput.Errors.size(), 1u);
  EXPECT_NE(noOutput.Errors[0].find(output_), std::string::npos);

  results_.clear();
  runner_.SetEngine(nullptr);
  runner_.StartMerge({}, output_, false, false);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].Errors, std::vector<std::string>{EngineNotAvailableText});
  EXPECT_FALSE(runner_.Running());
}

TEST_F(RunnerTest, LearnedPasswordsAreAddedOnce) {
  config_.Passwords.Add("alt");
  engine_->script.learnedPasswords = {"neu", "alt", "neu"};
  Join();
  EXPECT_EQ(config_.Passwords.Strings(), (std::vector<std::string>{"alt", "neu"}));
}

TEST_F(RunnerTest, PasswordRequestsReachTheHost) {
  engine_->script.askPassword = true;
  host_.passwordAnswer = true;
  host_.passwordGiven = "pw";
  runner_.StartMerge({}, output_, false, false);
  TFakeWorker* worker = engine_->lastWorker;
  WaitUntil([worker] { return worker->PasswordAnswer().has_value(); });
  EXPECT_EQ(worker->PasswordAnswer(), "pw");
  WaitForEnd();
}

TEST_F(RunnerTest, QuestionsOfTheWorkerReachTheHost) {
  engine_->script.question = "Sprachpaket installieren?";
  host_.questionAnswer = mrYes;
  runner_.StartMerge({}, output_, false, false);
  WaitForEnd();
  EXPECT_EQ(*engine_->script.questionAnswer, int(mrYes));
  EXPECT_EQ(host_.questions, std::vector<std::string>{"Sprachpaket installieren?"});
}

// A batch run has nobody to answer: the worker gets no question handler, so nothing is fetched.
TEST_F(RunnerTest, BatchRunsAskTheWorkerNothing) {
  engine_->script.question = "Sprachpaket installieren?";
  host_.questionAnswer = mrYes;
  runner_.SetBatchProcessing(true);
  runner_.StartMerge({}, output_, false, false);
  WaitForEnd();
  EXPECT_EQ(*engine_->script.questionAnswer, -2);
  EXPECT_TRUE(host_.questions.empty());
}

// A cancelled split says so in its own words (the join keeps its text), with the parts it wrote, which
// stay: how many, and their folder, or that each is beside its document (inputs of several folders).
TEST_F(RunnerTest, CancelledSplitAndJoinNameTheirRun) {
  engine_->fakeSplits = true;
  engine_->script.cancelled = true;
  const std::string parts = (dir_ / "parts").string();
  struct TCase {
    std::vector<std::string> written;
    std::string status;
  };
  const std::vector<TCase> cases = {
      {{}, "Auftrennen wurde abgebrochen; Kein Teil wurde geschrieben"},
      {{parts + "/x1.pdf", parts + "/x2.pdf", parts + "/y1.pdf"},
       "Auftrennen wurde abgebrochen; Teile geschrieben und behalten: 3, in \"" + parts + "\""},
      {{"/home/a/x1.pdf", "/home/b/y1.pdf"},
       "Auftrennen wurde abgebrochen; Teile geschrieben und behalten: 2, jeweils neben ihrem Dokument"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.status);
    engine_->script.outputFiles = test.written;
    runner_.StartSplit({{(dir_ / "x.pdf").string(), ""}}, parts, false);
    WaitForEnd();
    ASSERT_FALSE(host_.statuses.empty());
    EXPECT_EQ(host_.statuses.back(), test.status);
  }
  Join();
  EXPECT_EQ(host_.statuses.back(), "Zusammenführen wurde abgebrochen");
}

// A split, like a join, ends with its last warning in the status line (the closing status does not
// hide that a part gave up its PDF/A claim).
TEST_F(RunnerTest, SplitAndJoinEndWithTheirLastWarning) {
  const std::string warning = "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: x";
  engine_->fakeSplits = true;
  engine_->script.warnings = {"erste Warnung", warning};
  runner_.StartSplit({{(dir_ / "x.pdf").string(), ""}}, dir_.Path().string(), false);
  WaitForEnd();
  ASSERT_FALSE(host_.statuses.empty());
  EXPECT_EQ(host_.statuses.back(), warning);
  Join();
  EXPECT_EQ(host_.statuses.back(), warning);
}

// A split goes on past an input it cannot split, and so does the window: the error shows once, as it
// comes, and the status and the bar follow the rest of the run after it.
TEST_F(RunnerTest, StatusAndProgressGoOnAfterAnInputError) {
  for (const TMergeErrorMode mode : {TMergeErrorMode::emIgnore, TMergeErrorMode::emRaise}) {
    SCOPED_TRACE(mode == TMergeErrorMode::emIgnore ? "ignore" : "raise");
    config_.SplitOptions.ErrorMode = mode;
    host_.statuses.clear();
    host_.errorStatuses.clear();
    host_.boxes.clear();
    host_.progress.clear();
    engine_->fakeSplits = true;
    engine_->script.earlierErrors = {"kaputt.pdf: beschädigt", "leer.pdf: keine Seiten"};
    engine_->script.runningStatus = "Trenne gross.pdf";
    engine_->script.runningProgress = 40;
    engine_->script.gate = std::make_shared<std::atomic<bool>>(false);
    runner_.StartSplit({{"kaputt.pdf", ""}, {"leer.pdf", ""}, {"gross.pdf", ""}}, dir_.Path().string(),
                       false);
    const auto shown = [&] {
      return std::find(host_.statuses.begin(), host_.statuses.end(), "Trenne gross.pdf") !=
                 host_.statuses.end() &&
             std::find(host_.progress.begin(), host_.progress.end(), 40) != host_.progress.end();
    };
    for (int i = 0; i < 6000 && !shown(); ++i) {
      runner_.Poll();
      host_.RunPosted(10);
    }
    EXPECT_TRUE(shown());
    EXPECT_TRUE(runner_.Running());
    // The error was shown while the run went on, with a box where the mode asks for one.
    EXPECT_EQ(host_.errorStatuses, (std::vector<std::string>{"leer.pdf: keine Seiten"}));
    EXPECT_EQ(host_.boxes.size(), mode == TMergeErrorMode::emRaise ? 1u : 0u);
    *engine_->script.gate = true;
    WaitForEnd();
    EXPECT_FALSE(runner_.Running());
  }
}

// The processor engine joins on a worker thread; a join that wrote nothing is not encrypted. The fake
// writes a page for every input, with the information and the encryption (qpdf's) the runner asks of the
// join's file, and lets the runner look at the file before it takes the output's name.
class TFakeProcessor : public IPdfProcessor {
 public:
  explicit TFakeProcessor(std::vector<std::string>& calls, bool mergeOk, bool writes = false,
                          bool encryptOk = true)
      : calls_(calls), mergeOk_(mergeOk), writes_(writes || mergeOk), encryptOk_(encryptOk) {}
  bool Activate() override { return true; }
  bool MergeFiles(const TInputDocuments& inputs, const std::string& output, bool) override {
    calls_.push_back("merge");
    outcomes_.clear();
    if (!writes_) return mergeOk_;
    if (JoinOutput.WriteInfo) calls_.push_back("info " + JoinOutput.Title);
    const fs::path plain = output + ".plain", encrypted = output + ".encrypted";
    WriteBytes(plain, BuildPagesPdf(int(inputs.size())));
    for (const TInputDocument& input : inputs)
      outcomes_.push_back({1, input.PageRange, 1, false});
    fs::path made = plain;
    if (const auto& security = JoinOutput.Security) {
      calls_.push_back("encrypt " + security->OwnerPassword + " " +
                       std::to_string(ProcessorPermissions(security->Permissions)) + " " +
                       std::to_string(ProcessorEncryption(security->EncryptionMethod)));
      // A processor that failed to encrypt would hand over the plain file. RC4 128 bit with printing,
      // changing and copying, as the settings' default asks.
      if (encryptOk_ &&
          RunProgram({"qpdf", "--allow-weak-crypto", "--encrypt", security->UserPassword,
                      security->OwnerPassword, "128", "--use-aes=n", "--print=low", "--extract=y",
                      "--accessibility=n", "--assemble=n", "--annotate=n", "--form=n", "--modify-other=y",
                      "--", plain.string(), encrypted.string()}) == 0)
        made = encrypted;
    }
    TAtomicWriteOptions options;
    if (JoinOutput.KeepReplaced)
      options.KeepReplaced = [this](const TReplacedFile& replaced) {
        return JoinOutput.KeepReplaced(replaced);
      };
    TAtomicFile file(output, options);
    const std::string bytes = ReadFileText(made);
    file.Stream().Write(bytes.data(), int64_t(bytes.size()));
    fs::remove(plain);
    fs::remove(encrypted);
    if (!JoinOutput.BeforeCommit || JoinOutput.BeforeCommit(file.Stream().DescriptorPath().string()))
      file.Commit();
    return mergeOk_;
  }
  std::vector<TMergeItemOutcome> InputOutcomes() const override { return outcomes_; }
  bool Linearize(const std::string&, const std::string&, const std::string&) override { return false; }
  bool SetDocumentInfo(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&, const std::string&) override {
    calls_.push_back("info step");
    return true;
  }
  bool EncryptFile(const std::string&, const std::string&, const std::string&, const std::string&, uint32_t,
                   TEncryptionMethod) override {
    calls_.push_back("encrypt step");
    return false;
  }
  std::string LastError() const override { return mergeOk_ ? "" : "Prozessor-Fehler"; }

 private:
  std::vector<std::string>& calls_;
  bool mergeOk_, writes_, encryptOk_;
  std::vector<TMergeItemOutcome> outcomes_;
};

TEST_F(RunnerTest, ProcessorEngine) {
  KV_REQUIRE_PROGRAMS("qpdf");
  config_.MergeOptions.Engine = TMergeEngine::meBrisco;
  const TInputDocuments inputs{{(dir_ / "x.pdf").string(), ""}};
  config_.MergeOptions.OutputOptions.Title = "T";
  config_.MergeOptions.OutputOptions.Userpassword = "u";
  config_.MergeOptions.OutputOptions.OwnerPassword = "o";
  // The processor's join does not linearize: a run that asks for it is told so.
  config_.MergeOptions.OutputOptions.Linearize = true;
  for (bool mergeOk : {true, false}) {
    SCOPED_TRACE(mergeOk);
    std::vector<std::string> calls;
    results_.clear();
    runner_.SetProcessorFactory([&] { return std::make_unique<TFakeProcessor>(calls, mergeOk); });
    runner_.StartMerge(inputs, output_, false, false);
    WaitForEnd();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].Succeeded(), mergeOk);
    const std::vector<std::string> warned = {ProcessorJoinNotLinearizedText, NotLinearizedText};
    EXPECT_EQ(results_[0].Warnings, mergeOk ? warned : std::vector<std::string>());
    // Information and encryption go into the one write of the join, never as steps on a written file.
    const std::vector<std::string> expected =
        mergeOk ? std::vector<std::string>{"merge", "info T", "encrypt o 28 1"}
                : std::vector<std::string>{"merge"};
    EXPECT_EQ(calls, expected);
  }
  // A join that left documents out but wrote its file is protected all the same; one that came out
  // unprotected is not delivered: the existing output stays as it was.
  for (bool encryptOk : {true, false}) {
    SCOPED_TRACE(encryptOk);
    std::vector<std::string> calls;
    results_.clear();
    WriteBytes(output_, "old output");
    runner_.SetProcessorFactory(
        [&] { return std::make_unique<TFakeProcessor>(calls, false, true, encryptOk); });
    runner_.StartMerge(inputs, output_, false, false);
    WaitForEnd();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_FALSE(results_[0].Succeeded());
    EXPECT_EQ(calls, (std::vector<std::string>{"merge", "info T", "encrypt o 28 1"}));
    EXPECT_EQ(ReadFileText(output_) == "old output", !encryptOk);
  }
  results_.clear();
  runner_.SetProcessorFactory(nullptr);
  runner_.StartMerge({}, output_, false, false);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].Errors, std::vector<std::string>{ProcessorNotAvailableText});
}

// --- After-run actions: the helper programs and their exact arguments ----------------------------

TEST_F(RunnerTest, MergeActionsStartTheirHelpers) {
  fakes_.Add("xdg-open");
  fakes_.Add("xdg-email");
  fakes_.Add("paplay");
  const std::string file = (dir_ / "Bericht \"1\" $(x).pdf").string();
  WriteBytes(file, "%PDF-1.4\n");
  const fs::path sounds = dir_.Path() / "share" / "sounds" / "freedesktop" / "stereo";
  fs::create_directories(sounds);
  WriteBytes(sounds / "complete.oga", "ogg");
  TScopedEnv dataDirs("XDG_DATA_DIRS", (dir_.Path() / "share").string());

  runner_.ExecuteMergeAction(file, TMergeAction::maOpenFile);
  EXPECT_EQ(fakes_.WaitForArgs("xdg-open"), std::vector<std::string>{file});
  fs::remove(fakes_.Folder() / "xdg-open.args");
  runner_.ExecuteMergeAction(file, TMergeAction::maOpenFolder);
  EXPECT_EQ(fakes_.WaitForArgs("xdg-open"), std::vector<std::string>{dir_.Path().string() + "/"});
  runner_.ExecuteMergeAction(file, TMergeAction::maEMail);
  EXPECT_EQ(fakes_.WaitForArgs("xdg-email"),
            (std::vector<std::string>{"--utf8", "--subject", "Per E-Mail senden: Bericht \"1\" $(x).pdf",
                                      "--attach", file}));
  runner_.ExecuteMergeAction(file, TMergeAction::maPlaySound);
  EXPECT_EQ(fakes_.WaitForArgs("paplay"), std::vector<std::string>{(sounds / "complete.oga").string()});
  runner_.ExecuteMergeAction(file, TMergeAction::maClose);
  EXPECT_EQ(host_.closes, 1);
}

// An opener still running after its wait counts as started; when it fails later (no viewer for the
// kind, found out after seconds), however late, the failure reaches the window as a quick one does: one
// more message of the run, after the run's closing status.
TEST_F(RunnerTest, AnOpenerThatFailsLateIsReported) {
  Join();
  ASSERT_EQ(host_.statuses.back(), "fertig");
  const fs::path gate = dir_.Path() / "gate";
  fakes_.Add("xdg-open", 3, "while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done");
  auto& platform = dynamic_cast<TSystemPlatformLinux&>(GetSystemPlatform());
  platform.SetOpenerWait(std::chrono::milliseconds(100));
  const std::string file = (dir_ / "late.pdf").string();
  WriteBytes(file, "%PDF-1.4\n");
  runner_.ExecuteMergeAction(file, TMergeAction::maOpenFile);
  platform.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  host_.RunPosted();
  EXPECT_TRUE(host_.boxes.empty());
  WriteBytes(gate, "");
  EXPECT_EQ(fakes_.WaitForArgs("xdg-open"), std::vector<std::string>{file});
  for (int i = 0; i < 6000 && host_.boxes.empty(); ++i)
    host_.RunPosted(10);
  const std::string expected = OpenErrorMessage("late.pdf", TOpenURIError::oeUnknown);
  EXPECT_EQ(host_.boxes, std::vector<std::string>{expected});
  EXPECT_EQ(host_.errorStatuses, std::vector<std::string>{"fertig; " + expected});
  EXPECT_EQ(runner_.LastResult().Errors, std::vector<std::string>{expected});
}

// "Open documents" after a split hands the parts to the opener one after the other. Once one fails, the
// others are not handed over, and every part not opened is named in one message: one entry of the run's
// errors, the end of the status line, and a box; parts whose openers fail later join that message, and a
// box follows the one shown before, naming them all.
TEST_F(RunnerTest, PartsNotOpenedAreNamedInOneMessage) {
  Join();
  ASSERT_EQ(host_.statuses.back(), "fertig");
  auto& platform = dynamic_cast<TSystemPlatformLinux&>(GetSystemPlatform());
  std::vector<std::string> parts;
  for (int i = 1; i <= 5; ++i) {
    parts.push_back((dir_ / ("p" + std::to_string(i) + ".pdf")).string());
    WriteBytes(parts.back(), "%PDF-1.4\n");
  }
  const fs::path handed = dir_.Path() / "handed.txt";
  const auto handedOver = [&] {
    std::vector<std::string> names;
    std::istringstream lines(ReadFileText(handed));
    for (std::string line; std::getline(lines, line);)
      names.push_back(fs::path(line).filename().string());
    return names;
  };
  const auto message = [](const std::string& names) {
    return FormatMessageText(kPartsNotOpenedText, {names, OpenURIErrorText(TOpenURIError::oeUnknown)});
  };

  // The third fails at once: the fourth and fifth are not handed over.
  platform.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  fakes_.Add("xdg-open", 0,
             "printf '%s\\n' \"$1\" >> '" + handed.string() + "'; case \"$1\" in *p3.pdf) exit 3;; esac");
  runner_.ExecuteSplitAction(dir_.Path().string(), parts, TSplitAction::saOpenDocuments);
  EXPECT_EQ(handedOver(), (std::vector<std::string>{"p1.pdf", "p2.pdf", "p3.pdf"}));
  const std::string atOnce = message("p3.pdf, p4.pdf, p5.pdf");
  EXPECT_EQ(host_.boxes, std::vector<std::string>{atOnce});
  EXPECT_EQ(host_.errorStatuses.back(), "fertig; " + TStatusText(atOnce).Translated());
  EXPECT_EQ(runner_.LastResult().Errors, std::vector<std::string>{atOnce});

  // The third fails at once (it is gone: no opener is started for it), the first later (its opener runs
  // on past its wait until the gate opens): the box shown at once names the third to the fifth, the one
  // that follows all four, with the first failure's cause.
  const fs::path gate = dir_.Path() / "gate";
  const auto waitForErrors = [&](const std::string& text) {
    for (int i = 0; i < 6000 && runner_.LastResult().Errors != std::vector<std::string>{text}; ++i)
      host_.RunPosted(10);
    EXPECT_EQ(runner_.LastResult().Errors, std::vector<std::string>{text});
  };
  const auto notFound = [](const std::string& names) {
    return FormatMessageText(kPartsNotOpenedText, {names, OpenURIErrorText(TOpenURIError::oeNotFound)});
  };
  host_.boxes.clear();
  results_.clear();
  Join();
  fs::remove(handed);
  fs::remove(parts[2]);
  fakes_.Add("xdg-open", 0,
             "printf '%s\\n' \"$1\" >> '" + handed.string() + "'; case \"$1\" in *p1.pdf) while [ ! -e '" +
                 gate.string() + "' ]; do sleep 0.02; done; exit 3;; esac");
  platform.SetOpenerWait(std::chrono::milliseconds(100));
  runner_.ExecuteSplitAction(dir_.Path().string(), parts, TSplitAction::saOpenDocuments);
  platform.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  const std::string three = notFound("p3.pdf, p4.pdf, p5.pdf");
  EXPECT_EQ(host_.boxes, std::vector<std::string>{three});
  WriteBytes(gate, "");
  const std::string four = notFound("p1.pdf, p3.pdf, p4.pdf, p5.pdf");
  waitForErrors(four);
  EXPECT_EQ(host_.boxes, (std::vector<std::string>{three, four}));
  EXPECT_EQ(host_.errorStatuses.back(), "fertig; " + TStatusText(four).Translated());
  WriteBytes(parts[2], "%PDF-1.4\n");

  // Every opener runs on past its wait, and all fail once the gate opens: each box names more parts than
  // the one before, the last all five, and the run has one message that ends naming all five.
  host_.boxes.clear();
  results_.clear();
  Join();
  fs::remove(handed);
  fs::remove(gate);
  fakes_.Add("xdg-open", 3,
             "printf '%s\\n' \"$1\" >> '" + handed.string() + "'; while [ ! -e '" + gate.string() +
                 "' ]; do sleep 0.02; done");
  platform.SetOpenerWait(std::chrono::milliseconds(100));
  runner_.ExecuteSplitAction(dir_.Path().string(), parts, TSplitAction::saOpenDocuments);
  platform.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  EXPECT_TRUE(WaitUntil([&] { return handedOver().size() == 5; }));
  host_.RunPosted();
  EXPECT_TRUE(host_.boxes.empty());
  WriteBytes(gate, "");
  const std::string all = message("p1.pdf, p2.pdf, p3.pdf, p4.pdf, p5.pdf");
  waitForErrors(all);
  ASSERT_FALSE(host_.boxes.empty());
  EXPECT_EQ(host_.boxes.back(), all);
  for (size_t i = 1; i < host_.boxes.size(); ++i)
    EXPECT_GT(host_.boxes[i].size(), host_.boxes[i - 1].size()) << host_.boxes[i];
  EXPECT_EQ(host_.errorStatuses.back(), "fertig; " + TStatusText(all).Translated());
}

// Parts of a status line are joined by "; ": a sentence's full stop gives way, an ellipsis stays.
TEST(StatusTextTest, PartsAreJoinedWithoutAStrayFullStop) {
  EXPECT_EQ(TStatusText(std::vector<std::string>{"3 Teile geschrieben.", "ausgelassen: a.pdf", "b.pdf"})
                .Translated(),
            "3 Teile geschrieben; ausgelassen: a.pdf; b.pdf");
  EXPECT_EQ(TStatusText(std::vector<std::string>{"Abbruchanforderung..", "x"}).Translated(),
            "Abbruchanforderung..; x");
  EXPECT_EQ(TStatusText(std::vector<std::string>{"", "nur das"}).Translated(), "nur das");
}

// The opener is not waited for; a result it cannot be handed (here: gone meanwhile) raises at once.
TEST_F(RunnerTest, FailingOpenRaisesTheOpenMessage) {
  fakes_.Add("xdg-open");
  try {
    runner_.ExecuteMergeAction(output_, TMergeAction::maOpenFile);
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message().rfind("Fehler beim Öffnen des PDF-Dokuments \"out.pdf\"\r\nFehlermeldung: ", 0),
              0u)
        << error.Message();
  }
}

TEST_F(RunnerTest, WithoutDisplayNoViewerIsStarted) {
  fakes_.Add("xdg-open");
  fakes_.Add("xdg-email");
  host_.display = false;
  WriteBytes(output_, "%PDF-1.4\n");
  testing::internal::CaptureStderr();
  for (TMergeAction action : {TMergeAction::maOpenFile, TMergeAction::maOpenFolder, TMergeAction::maEMail})
    runner_.ExecuteMergeAction(output_, action);
  runner_.ExecuteSplitAction(dir_.Path().string(), {output_}, TSplitAction::saOpenDocuments);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("keine Anzeige"), std::string::npos);
  // Each action has started what it starts by the time it returns.
  ASSERT_TRUE(fakes_.WaitUntilNoneRuns());
  EXPECT_FALSE(fakes_.Args("xdg-open").has_value());
  EXPECT_FALSE(fakes_.Args("xdg-email").has_value());
}

TEST_F(RunnerTest, SplitActionsNeedTheOutputFolder) {
  fakes_.Add("xdg-open");
  fakes_.Add("xdg-email");
  const std::string one = (dir_ / "a1.pdf").string(), two = (dir_ / "a2.pdf").string();
  WriteBytes(one, "%PDF-1.4\n");
  WriteBytes(two, "%PDF-1.4\n");
  // Parts written beside their sources: no action at all.
  for (const std::string& folder : {std::string(), std::string("  "), (dir_ / "fehlt").string()})
    runner_.ExecuteSplitAction(folder, {one, two}, TSplitAction::saClose);
  EXPECT_EQ(host_.closes, 0);

  runner_.ExecuteSplitAction(dir_.Path().string(), {one, two}, TSplitAction::saEMail);
  EXPECT_EQ(fakes_.WaitForArgs("xdg-email"),
            (std::vector<std::string>{"--utf8", "--subject", "Per E-Mail senden: a1.pdf; a2.pdf; ",
                                      "--attach", one, "--attach", two}));
  runner_.ExecuteSplitAction(dir_.Path().string(), {}, TSplitAction::saOpenFolder);
  ASSERT_TRUE(fakes_.WaitUntilNoneRuns());
  EXPECT_FALSE(fakes_.Args("xdg-open").has_value());
  runner_.ExecuteSplitAction(dir_.Path().string(), {two, one}, TSplitAction::saOpenFolder);
  EXPECT_EQ(fakes_.WaitForArgs("xdg-open"), std::vector<std::string>{dir_.Path().string() + "/"});
}

TEST_F(RunnerTest, SplitWithoutEngineModeRunsNothing) {
  config_.SplitOptions.Mode = TSplitMode::smEven;
  EXPECT_THROW(runner_.StartSplit({{"a.pdf", ""}}, "", false), EAssertionFailed);
  EXPECT_FALSE(runner_.Running());
}

}  // namespace

namespace {

// A cancel clicked once the new file holds the output's name stops nothing: the run has finished and
// says so, the window as the batch, and the file it replaced is in the trash, not gone. The click comes
// while the worker's end waits for the main thread, after the engine put its file in place.
TEST_F(RunnerTest, CancelAfterTheNewFileTookTheNameLeavesTheRunFinished) {
  WriteBytes(dir_ / "x.pdf", BuildPagesPdf(2));
  const std::string old = "%PDF-1.4 the old output";
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "window");
    WriteBytes(output_, old);
    fs::remove_all(home_.Data() / "Trash");
    runner_.SetBatchProcessing(batch);
    runner_.SetEngine(CreateNativeJoinEngine());
    results_.clear();
    runner_.StartMerge({{(dir_ / "x.pdf").string(), ""}}, output_, false, false);
    for (int i = 0; i < kHangGuardMs / 5 && !host_.HasPosted(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(runner_.Running());
    runner_.CancelMerging();
    WaitForEnd();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_FALSE(results_[0].Cancelled);
    EXPECT_TRUE(results_[0].Succeeded()) << testing::PrintToString(results_[0].Errors);
    ASSERT_FALSE(host_.statuses.empty());
    EXPECT_NE(host_.statuses.back(), kMergeCancelledText);
    EXPECT_EQ(host_.statuses.back().find("Abbruch"), std::string::npos) << host_.statuses.back();
    EXPECT_NE(ReadFileText(output_), old);
    EXPECT_EQ(ReadFileText(home_.Data() / "Trash/files/out.pdf"), old);
  }
}

// The same for a split: a cancel once its last part has its name stops nothing; the split closes with
// its own status and its after-run action runs.
TEST_F(RunnerTest, CancelAfterTheSplitsLastPartLeavesTheRunFinished) {
  WriteBytes(dir_ / "x.pdf", BuildPagesPdf(3));
  fakes_.Add("xdg-open");
  config_.SplitOptions.Mode = TSplitMode::smBurst;
  config_.SplitOptions.Action = TSplitAction::saOpenFolder;
  runner_.SetEngine(CreateNativeJoinEngine());
  const fs::path parts = dir_ / "parts";
  fs::create_directories(parts);
  runner_.StartSplit({{(dir_ / "x.pdf").string(), ""}}, parts.string(), false);
  for (int i = 0; i < kHangGuardMs / 5 && !host_.HasPosted(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(runner_.Running());
  runner_.CancelMerging();
  WaitForEnd();
  ASSERT_FALSE(host_.statuses.empty());
  EXPECT_TRUE(host_.statuses.back().starts_with("Auftrennung abgeschlossen")) << host_.statuses.back();
  EXPECT_FALSE(runner_.LastResult().Cancelled);
  EXPECT_EQ(fakes_.WaitForArgs("xdg-open"), std::vector<std::string>{parts.string() + "/"});
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(parts))
    written.insert(entry.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{"x1.pdf", "x2.pdf", "x3.pdf"}));
}

// With no processor installed, the processor engine stops at once with the reason.
TEST_F(RunnerTest, AnAbsentProcessorSaysSo) {
  config_.MergeOptions.Engine = TMergeEngine::meBrisco;
  runner_.SetProcessorFactory(&CreatePdfProcessor);
  runner_.StartMerge({{(dir_ / "x.pdf").string(), ""}}, output_, false, false);
  WaitForEnd();
  ASSERT_EQ(results_.size(), 1u);
  const std::string expected =
      FormatMessageText(kProcessorCannotStartText, {"Klasse nicht registriert: 6.0"});
  // As for a join of the built-in engine that wrote nothing: its error, then the output not written.
  EXPECT_EQ(results_[0].Errors,
            (std::vector<std::string>{expected, FormatMessageText(kOutputNotWritten, {output_})}));
  ASSERT_FALSE(host_.errorStatuses.empty());
  EXPECT_EQ(host_.errorStatuses.front(), expected);
  EXPECT_FALSE(fs::exists(output_));
}

// The processor engine on the real processor: the joined file carries the information and is
// protected with the passwords and permissions of the output options.
TEST_F(RunnerTest, ProcessorJoinIsDescribedAndProtected) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdfinfo");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  WriteBytes(dir_ / "a.pdf", BuildPagesPdf(2));
  WriteBytes(dir_ / "b.pdf", BuildPagesPdf(3));
  config_.MergeOptions.Engine = TMergeEngine::meBrisco;
  TPdfOutputOptions& options = config_.MergeOptions.OutputOptions;
  options.Title = "Titel";
  options.Userpassword = "u";
  options.OwnerPassword = "o";
  options.Permissions = {uaPrintDocument};
  runner_.SetProcessorFactory(&CreatePdfProcessor);
  runner_.StartMerge({{(dir_ / "a.pdf").string(), ""}, {(dir_ / "b.pdf").string(), ""}}, output_, false,
                     false);
  WaitForEnd();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0].Succeeded()) << testing::PrintToString(results_[0].Errors);
  std::string info, encryption;
  EXPECT_EQ(RunProgram({"pdfinfo", "-upw", "u", output_}, &info), 0);
  EXPECT_NE(info.find("Title:           Titel"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           5"), std::string::npos) << info;
  EXPECT_EQ(RunProgram({"qpdf", "--show-encryption", "--password=o", output_}, &encryption), 0);
  EXPECT_NE(encryption.find("print low resolution: allowed"), std::string::npos) << encryption;
  EXPECT_NE(encryption.find("print high resolution: not allowed"), std::string::npos) << encryption;
  EXPECT_NE(encryption.find("extract for any purpose: not allowed"), std::string::npos) << encryption;
}

// --- One door for both engines: inputs by their content, one password source, the worker thread ------

// The runner with both real engines, the processor installed; each join of JoinWith runs as a batch
// without a display or as the window runs it.
class EitherEngineTest : public RunnerTest {
 protected:
  EitherEngineTest() {
    const std::string id = vendrel::kServerVersions[11].PrinterClass;
    TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
    runner_.SetEngine(CreateNativeJoinEngine());
    runner_.SetProcessorFactory(&CreatePdfProcessor);
  }
  void SetUp() override {
    for (const char* tool : {"qpdf", "pdfimages"})
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  }

  TRunResult JoinWith(TMergeEngine engine, bool window, const TInputDocuments& inputs) {
    config_.MergeOptions.Engine = engine;
    host_.display = window;
    runner_.SetBatchProcessing(!window);
    results_.clear();
    host_.passwordRequests.clear();
    host_.statuses.clear();
    host_.progress.clear();
    fs::remove(output_);
    runner_.StartMerge(inputs, output_, false, false);
    WaitForEnd();
    EXPECT_EQ(results_.size(), 1u);
    return results_.empty() ? TRunResult{} : results_.back();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  int Pages() const {
    std::string pages;
    return RunProgram({"qpdf", "--show-npages", output_}, &pages) == 0 ? std::stoi(pages) : -1;
  }
  static bool Names(const std::vector<std::string>& texts, const std::string& name) {
    return std::any_of(texts.begin(), texts.end(),
                       [&name](const std::string& text) { return text.find(name) != std::string::npos; });
  }
  static std::vector<std::pair<TMergeEngine, bool>> EnginesAndHosts() {
    return {{TMergeEngine::meNative, false},
            {TMergeEngine::meNative, true},
            {TMergeEngine::meBrisco, false},
            {TMergeEngine::meBrisco, true}};
  }
  static std::string Trace(TMergeEngine engine, bool window) {
    return std::string(engine == TMergeEngine::meNative ? "built-in" : "processor") +
           (window ? ", window" : ", batch");
  }
};

// What an input is, its content says, with either engine: a PDF without ".pdf" in its name is joined as
// the PDF it is, every picture becomes its pages through the built-in engine's pictures (a TIFF its four,
// a JPEG passed through as it is, a cut one joined as far as it reads and named, one that cannot be read
// named as an error); nothing goes to the printer.
TEST_F(EitherEngineTest, InputsAreTakenByTheirContent) {
  KV_REQUIRE_PROGRAMS("convert");
  WriteBytes(dir_ / "report", BuildPagesPdf(2));
  WriteBytes(dir_ / "letter.pdf.bak", BuildPagesPdf(1));
  ASSERT_EQ(RunProgram(
                {"convert", "-size", "40x30", "xc:red", "xc:green", "xc:blue", "xc:white", Path("four.tif")}),
            0);
  ASSERT_EQ(RunProgram({"convert", "-seed", "5", "-size", "60x40", "plasma:", Path("photo.jpg")}), 0);
  const std::string photo = ReadFileText(dir_ / "photo.jpg");
  WriteBytes(dir_ / "cut.jpg", photo.substr(0, photo.size() * 2 / 3));
  WriteBytes(dir_ / "broken.jpg", "\xFF\xD8\xFF\xE0" + std::string(80, 'x'));
  const TInputDocuments inputs{{Path("report"), ""},   {Path("letter.pdf.bak"), ""},
                               {Path("four.tif"), ""}, {Path("photo.jpg"), ""},
                               {Path("cut.jpg"), ""},  {Path("broken.jpg"), ""}};
  for (const auto& [engine, window] : EnginesAndHosts()) {
    SCOPED_TRACE(Trace(engine, window));
    const TRunResult result = JoinWith(engine, window, inputs);
    EXPECT_EQ(Pages(), 9);
    EXPECT_TRUE(Names(result.Warnings, "cut.jpg")) << testing::PrintToString(result.Warnings);
    EXPECT_TRUE(Names(result.Errors, "broken.jpg")) << testing::PrintToString(result.Errors);
    for (const std::string name : {"report", "letter.pdf.bak", "four.tif", "photo.jpg"})
      EXPECT_FALSE(Names(result.Errors, name) || Names(result.Warnings, name)) << name;
    EXPECT_FALSE(Names(host_.statuses, "in PDF konvertiert"));
    // The photograph's page holds its JPEG data as they are, not encoded again.
    std::string images;
    ASSERT_EQ(RunProgram({"pdfimages", "-list", "-f", "8", "-l", "8", output_}, &images), 0);
    EXPECT_NE(images.find(" jpeg "), std::string::npos) << images;
  }
}

// A PDF protected by an owner password alone, as statements and books often are, opens without a
// password: either engine joins it and asks nobody, in a batch without a display as in the window.
TEST_F(EitherEngineTest, AFileWithAnOwnerPasswordAloneJoinsWithoutAQuestion) {
  WriteBytes(dir_ / "plain.pdf", BuildPagesPdf(2));
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "", "secret", "128", "--print=none", "--use-aes=y", "--",
                        Path("plain.pdf"), Path("statement.pdf")}),
            0);
  for (const auto& [engine, window] : EnginesAndHosts()) {
    SCOPED_TRACE(Trace(engine, window));
    const TRunResult result =
        JoinWith(engine, window, {{Path("statement.pdf"), ""}, {Path("plain.pdf"), ""}});
    EXPECT_TRUE(result.Succeeded()) << testing::PrintToString(result.Errors);
    EXPECT_EQ(host_.passwordRequests, std::vector<std::string>{});
    EXPECT_EQ(Pages(), 4);
  }
}

// Either engine takes an encrypted document's password from one source: the empty one, then the saved
// passwords in their order, then the user, asked once for the document none of them opens; the answer
// that opened it is saved.
TEST_F(EitherEngineTest, PasswordsComeFromOneSource) {
  WriteBytes(dir_ / "plain.pdf", BuildPagesPdf(1));
  for (const auto& [name, password] : {std::pair{"known.pdf", "view"}, std::pair{"asked.pdf", "hidden"}})
    ASSERT_EQ(RunProgram({"qpdf", "--encrypt", password, "owner-" + std::string(password), "256", "--",
                          Path("plain.pdf"), Path(name)}),
              0);
  config_.SavePasswords = true;
  host_.passwordAnswer = true;
  host_.passwordGiven = "hidden";
  for (const auto& [engine, window] : EnginesAndHosts()) {
    SCOPED_TRACE(Trace(engine, window));
    config_.Passwords.Clear();
    config_.Passwords.Add("wrong");
    config_.Passwords.Add("view");
    const TRunResult result =
        JoinWith(engine, window, {{Path("known.pdf"), ""}, {Path("asked.pdf"), ""}, {Path("plain.pdf"), ""}});
    EXPECT_TRUE(result.Succeeded()) << testing::PrintToString(result.Errors);
    EXPECT_EQ(host_.passwordRequests, std::vector<std::string>{Path("asked.pdf")});
    EXPECT_EQ(config_.Passwords.Strings(), (std::vector<std::string>{"wrong", "view", "hidden"}));
    EXPECT_EQ(Pages(), 3);
  }
}

// A join of either engine runs on the worker thread: its progress moves while it runs, and a Cancel
// (here while the user is asked for a password) stops it, with its status, and writes nothing.
TEST_F(EitherEngineTest, ACancelStopsEitherEnginesJoin) {
  WriteBytes(dir_ / "a.pdf", BuildPagesPdf(2));
  WriteBytes(dir_ / "b.pdf", BuildPagesPdf(1));
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "u", "o", "256", "--", Path("b.pdf"), Path("locked.pdf")}), 0);
  const TInputDocuments inputs{
      {Path("a.pdf"), ""}, {Path("b.pdf"), ""}, {Path("locked.pdf"), ""}, {Path("a.pdf"), ""}};
  host_.onAskPassword = [this] { runner_.CancelMerging(); };
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(Trace(engine, true));
    config_.MergeOptions.Engine = engine;
    results_.clear();
    host_.progress.clear();
    runner_.StartMerge(inputs, output_, false, false);
    // Polled as the window's timer polls, until the run has ended.
    for (int i = 0; i < 6000 && runner_.Running(); ++i) {
      runner_.Poll();
      host_.RunPosted(10);
    }
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].Cancelled);
    EXPECT_EQ(host_.statuses.back(), kMergeCancelledText);
    EXPECT_FALSE(fs::exists(output_));
    EXPECT_TRUE(std::any_of(host_.progress.begin(), host_.progress.end(), [](int p) { return p > 0; }))
        << testing::PrintToString(host_.progress);
  }
}

// A page range is taken as far as it selects pages, and what of it selects none is said, the same by
// either engine: the parts of "9-7,12,2" on a document of nine pages in a warning naming the document
// and its pages; "50-60" as the input's error, by itself, not as a document without pages.
TEST_F(EitherEngineTest, WhatARangeSelectsNoPageOfIsNamedAlikeByEitherEngine) {
  WriteBytes(dir_ / "nine.pdf", BuildPagesPdf(9));
  const std::string nine = Path("nine.pdf");
  const std::string parts = PageRangeFinding(nine, "9-7,12,2", 9).Warning;
  const std::string whole = PageRangeFinding(nine, "50-60", 9).Error;
  ASSERT_NE(parts, "");
  ASSERT_NE(whole, "");
  const auto rangeTexts = [](const std::vector<std::string>& texts) {
    std::vector<std::string> found;
    for (const std::string& text : texts)
      if (text.find("Seitenbereich") != std::string::npos) found.push_back(text);
    return found;
  };
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(Trace(engine, true));
    const TRunResult result = JoinWith(engine, true, {{nine, "9-7,12,2"}, {nine, "50-60"}});
    EXPECT_EQ(Pages(), 1);
    EXPECT_EQ(rangeTexts(result.Warnings), std::vector<std::string>{parts});
    EXPECT_EQ(result.Errors, std::vector<std::string>{whole});
    // Alone, the range that selects nothing is the run's own message too.
    const TRunResult alone = JoinWith(engine, true, {{nine, "50-60"}});
    EXPECT_FALSE(fs::exists(output_));
    EXPECT_EQ(alone.Errors, (std::vector<std::string>{whole, kMergeNoPages,
                                                      FormatMessageText(kOutputNotWritten, {output_})}));
    EXPECT_EQ(
        host_.errorStatuses.back(),
        TStatusText(std::vector<std::string>{kMergeNoPages, FormatMessageText("ausgelassen: %s", {whole})})
            .Translated());
    EXPECT_EQ(rangeTexts(alone.Warnings), std::vector<std::string>{});
  }
}

// The after-run action hands over the file the run wrote, and nothing else of its name: a join that
// wrote none (an input of 0 bytes) over an older output opens, shows or mails nothing, whichever engine
// ran, and the status says why after the run's closing words; the old file stays as it was.
TEST_F(EitherEngineTest, AnActionHandsOverOnlyTheFileTheRunWrote) {
  fakes_.Add("xdg-open");
  fakes_.Add("xdg-email");
  // The opener is waited for until it ends: once the run is over, any it started has recorded its call.
  auto& platform = dynamic_cast<TSystemPlatformLinux&>(GetSystemPlatform());
  platform.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  WriteBytes(dir_ / "empty.pdf", "");
  WriteBytes(dir_ / "one.pdf", BuildPagesPdf(1));
  struct TAction {
    TMergeAction action;
    const char* helper;
    const char* why;
  };
  for (const TAction& each : {TAction{TMergeAction::maOpenFile, "xdg-open", kNotOpenedNotWritten},
                              TAction{TMergeAction::maOpenFolder, "xdg-open", kFolderNotShownNotWritten},
                              TAction{TMergeAction::maEMail, "xdg-email", kNoMailNotWritten}}) {
    config_.MergeOptions.Action = each.action;
    for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
      SCOPED_TRACE(Trace(engine, true) + ", " + each.helper + " " + std::to_string(int(each.action)));
      config_.MergeOptions.Engine = engine;
      results_.clear();
      host_.errorStatuses.clear();
      WriteBytes(output_, "old output");
      runner_.StartMerge({{Path("empty.pdf"), ""}}, output_, false, false);
      WaitForEnd();
      ASSERT_EQ(results_.size(), 1u);
      EXPECT_FALSE(results_[0].Written);
      EXPECT_EQ(ReadFileText(output_), "old output");
      EXPECT_FALSE(fakes_.Args(each.helper).has_value());
      const std::string why = FormatMessageText(each.why, {output_});
      ASSERT_FALSE(host_.errorStatuses.empty());
      EXPECT_TRUE(host_.errorStatuses.back().ends_with("; " + why)) << host_.errorStatuses.back();
      EXPECT_NE(std::find(results_[0].Errors.begin(), results_[0].Errors.end(),
                          FormatMessageText(kOutputNotWritten, {output_})),
                results_[0].Errors.end());
      // The same action after a join that wrote its file hands it over.
      JoinWith(engine, true, {{Path("one.pdf"), ""}});
      ASSERT_TRUE(results_.back().Written);
      EXPECT_TRUE(fakes_.TakeArgs(each.helper).has_value());
    }
  }
}

// A split that wrote no part (every input failed) hands nothing over: no viewer, no folder, no e-mail
// without attachments; the status says why after the run's closing words.
TEST_F(RunnerTest, ASplitThatWroteNoPartHandsNothingOver) {
  fakes_.Add("xdg-open");
  fakes_.Add("xdg-email");
  auto& platform = dynamic_cast<TSystemPlatformLinux&>(GetSystemPlatform());
  platform.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  Join();
  for (const auto& [action, why] :
       std::vector<std::pair<TSplitAction, const char*>>{{TSplitAction::saOpenDocuments, kNotOpenedNoPart},
                                                         {TSplitAction::saOpenFolder, kFolderNotShownNoPart},
                                                         {TSplitAction::saEMail, kNoMailNoPart}}) {
    SCOPED_TRACE(why);
    runner_.ExecuteSplitAction(dir_.Path().string(), {}, action);
    ASSERT_FALSE(host_.errorStatuses.empty());
    EXPECT_TRUE(host_.errorStatuses.back().starts_with("fertig; ")) << host_.errorStatuses.back();
    EXPECT_TRUE(host_.errorStatuses.back().ends_with(std::string("; ") + why)) << host_.errorStatuses.back();
  }
  EXPECT_FALSE(fakes_.Args("xdg-open").has_value());
  EXPECT_FALSE(fakes_.Args("xdg-email").has_value());
}

// A file another window or run put at the output's name while this join ran (here while it asks for a
// password) is the other's: when this join fails, its action hands nothing over.
TEST_F(RunnerTest, AFileAnotherRunPutThereIsNotHandedOver) {
  fakes_.Add("xdg-open");
  auto& platform = dynamic_cast<TSystemPlatformLinux&>(GetSystemPlatform());
  platform.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  config_.MergeOptions.Action = TMergeAction::maOpenFile;
  engine_->script = Failing("Eingabe defekt");
  engine_->script.writeOutput = false;
  engine_->script.askPassword = true;
  host_.onAskPassword = [this] { WriteBytes(output_, "%PDF-1.4 of another run"); };
  const TRunResult result = Join();
  EXPECT_FALSE(result.Written);
  EXPECT_FALSE(fakes_.Args("xdg-open").has_value());
  EXPECT_EQ(host_.errorStatuses.back(),
            "Eingabe defekt; " + FormatMessageText(kNotOpenedNotWritten, {output_}));
}

// A file that came, or changed, at the output's name after the name was chosen (another window joined
// into it while this join asked for a password) is replaced only after the question the save dialog asks
// of a file that is there: kept when the answer is no (the new file dropped, nothing handed over),
// replaced into the trash when it is yes, and said so in the status. A batch asks nobody: it replaces it
// as it replaces the outputs it finds, and says so. The file that was there when the name was chosen is
// replaced without a question, with either engine.
TEST_F(EitherEngineTest, AFileThatCameAfterTheNameWasChosenIsReplacedOnlyWhenAsked) {
  fakes_.Add("xdg-open");
  auto& platform = dynamic_cast<TSystemPlatformLinux&>(GetSystemPlatform());
  platform.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs));
  config_.MergeOptions.Action = TMergeAction::maOpenFile;
  WriteBytes(dir_ / "plain.pdf", BuildPagesPdf(2));
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "u", "o", "256", "--", Path("plain.pdf"), Path("locked.pdf")}),
            0);
  // Asked every time: the other file comes while the password is asked for.
  config_.SavePasswords = false;
  host_.passwordAnswer = true;
  host_.passwordGiven = "u";
  const std::string question = FormatMessageText(kOutputAppearedQuestion, {output_});
  const std::string replaced = FormatMessageText(kOutputAppearedReplaced, {output_});
  struct TCase {
    const char* name;
    bool window;
    const char* before;  // the output when the name is chosen; nullptr: none
    const char* during;  // what another run puts there while this one asks
    int answer;
    bool asked, replaces;
  };
  for (const TCase& test : {TCase{"came, no", true, nullptr, "another", mrNo, true, false},
                            TCase{"came, yes", true, nullptr, "another", mrYes, true, true},
                            TCase{"changed, no", true, "chosen", "changed", mrNo, true, false},
                            TCase{"came, batch", false, nullptr, "another", mrNo, false, true},
                            TCase{"chosen, unchanged", true, "chosen", nullptr, mrNo, false, true}}) {
    for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
      SCOPED_TRACE(Trace(engine, test.window) + ", " + test.name);
      fs::remove(output_);
      fs::remove_all(home_.Data() / "Trash");
      if (test.before) WriteBytes(output_, test.before);
      host_.onAskPassword = [&] {
        if (!test.during) return;
        // The same file rewritten (to another length), or another file put in its place as a run puts it.
        if (test.before) {
          WriteBytes(output_, test.during);
        } else {
          WriteBytes(dir_ / "other.pdf", test.during);
          fs::rename(dir_ / "other.pdf", output_);
        }
      };
      host_.questions.clear();
      host_.questionAnswer = test.answer;
      host_.statuses.clear();
      config_.MergeOptions.Engine = engine;
      host_.display = test.window;
      runner_.SetBatchProcessing(!test.window);
      results_.clear();
      runner_.StartMerge({{Path("locked.pdf"), ""}}, output_, false, false);
      WaitForEnd();
      ASSERT_EQ(results_.size(), 1u);
      const TRunResult& result = results_[0];
      EXPECT_EQ(host_.questions,
                test.asked ? std::vector<std::string>{question} : std::vector<std::string>{});
      EXPECT_EQ(result.Written, test.replaces);
      const bool saysReplaced =
          std::find(result.Warnings.begin(), result.Warnings.end(), replaced) != result.Warnings.end();
      EXPECT_EQ(saysReplaced, test.replaces && test.during);
      if (test.replaces) {
        EXPECT_TRUE(result.Succeeded()) << testing::PrintToString(result.Errors);
        EXPECT_EQ(Pages(), 2);
        const char* kept = test.during ? test.during : test.before;
        if (kept) {
          EXPECT_EQ(ReadFileText(home_.Data() / "Trash/files/out.pdf"), kept);
        }
        if (test.during) {
          EXPECT_EQ(host_.statuses.back(), replaced);
        }
        if (test.window) {
          EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{output_});
        }
      } else {
        EXPECT_EQ(ReadFileText(output_), test.during);
        EXPECT_FALSE(fs::exists(home_.Data() / "Trash/files/out.pdf"));
        EXPECT_TRUE(Names(result.Errors, FormatMessageText(kOutputAppearedKept, {output_})))
            << testing::PrintToString(result.Errors);
        EXPECT_FALSE(fakes_.Args("xdg-open").has_value());
      }
    }
  }
  runner_.SetBatchProcessing(false);
}

// A page of an input that nests deeper than the readers go: either engine puts an empty page in its
// place and names it, and the join, whole, is not refused.
TEST_F(RunnerTest, APageNestedTooDeepBecomesANamedEmptyPageWithEitherEngine) {
  KV_REQUIRE_PROGRAMS("qpdf");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  const std::string deep = std::string(800, '[') + std::string(800, ']');
  const fs::path input = dir_ / "deep.pdf";
  WriteBytes(
      input,
      BuildPdfFromObjects(
          {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
           {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"},
           {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Properties << /P0 " +
                   deep + " >> >> >>"},
           {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"}}));
  const std::string named = FormatMessageText(kMergePageUnreadable, {"2", input.string()});
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    config_.MergeOptions.Engine = engine;
    runner_.SetEngine(CreateNativeJoinEngine());
    runner_.SetProcessorFactory(&CreatePdfProcessor);
    fs::remove(output_);
    results_.clear();
    runner_.StartMerge({{input.string(), ""}}, output_, false, false);
    WaitForEnd();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].Succeeded()) << testing::PrintToString(results_[0].Errors);
    EXPECT_NE(std::find(results_[0].Warnings.begin(), results_[0].Warnings.end(), named),
              results_[0].Warnings.end())
        << testing::PrintToString(results_[0].Warnings);
    std::string pages;
    EXPECT_EQ(RunProgram({"qpdf", "--show-npages", output_}, &pages), 0);
    EXPECT_EQ(pages, "3\n");
  }
}

// A processor join with a user password, killed (SIGKILL) at points counted by the bytes it has written:
// whenever it ends, no unencrypted copy of the join is left anywhere, in the output's folder or in the
// private temporary folder (its text marks are found in no file but the input). The join's file is
// encrypted in its one write.
TEST_F(RunnerTest, AKilledPasswordJoinLeavesNoPlainCopy) {
  KV_REQUIRE_PROGRAMS("qpdf");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  const std::string mark = "KV-PLAIN-MARK";
  std::vector<std::pair<int32_t, std::string>> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  std::string kids;
  for (int i = 0; i < 4; ++i) {
    kids += IntToStr(3 + i) + " 0 R ";
    objects.push_back({3 + i,
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [<< /Type /Annot "
                       "/Subtype /Text /Rect [0 0 10 10] /Contents (" +
                           mark + " " + IntToStr(i) + ") >>] >>"});
  }
  objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count 4 >>"});
  const fs::path input = dir_ / "in.pdf";
  WriteBytes(input, BuildPdfFromObjects(objects));
  // More inputs than the processor holds open at once.
  const TInputDocuments inputs(70, TInputDocument{input.string(), ""});
  config_.MergeOptions.Engine = TMergeEngine::meBrisco;
  config_.MergeOptions.OutputOptions.Userpassword = "u";
  config_.MergeOptions.OutputOptions.OwnerPassword = "o";
  config_.MergeOptions.OutputOptions.Title = mark + " title";
  runner_.SetProcessorFactory(&CreatePdfProcessor);
  runner_.StartMerge(inputs, output_, false, false);
  WaitForEnd();
  ASSERT_EQ(results_.size(), 1u);
  ASSERT_TRUE(results_[0].Succeeded()) << testing::PrintToString(results_[0].Errors);
  EXPECT_EQ(ReadFileText(output_).find(mark), std::string::npos);
  const int64_t size = int64_t(fs::file_size(output_));
  // Every file below the test's folder but the input, its temporary folder included, read as it is.
  const auto expectNoPlainCopy = [&] {
    for (const fs::path& entry : EntriesBelow(dir_.Path())) {
      std::error_code error;
      if (entry == input || !fs::is_regular_file(entry, error)) continue;
      EXPECT_EQ(ReadFileText(entry).find(mark), std::string::npos) << entry << " holds the join unencrypted";
    }
  };
  expectNoPlainCopy();
  int killed = 0;
  for (const int eighths : {1, 3, 5, 7, 8, 9, 11, 14}) {
    SCOPED_TRACE(IntToStr(eighths) + "/8 of the output written");
    fs::remove(output_);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TJoinRunner child(config_, host_, commandLine_);
      child.SetProcessorFactory(&CreatePdfProcessor);
      child.StartMerge(inputs, output_, false, false);
      while (child.Running())
        host_.RunPosted(10);
      ::_exit(0);
    }
    int status = 0;
    bool ended = false;
    WaitUntil(
        [&] {
          ended = ::waitpid(pid, &status, WNOHANG) == pid;
          return ended || IoCounter(std::to_string(pid), "wchar") >= size * eighths / 8;
        },
        1);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      killed += WIFSIGNALED(status) ? 1 : 0;
    }
    expectNoPlainCopy();
  }
  EXPECT_GE(killed, 3);
}

// The processor's join encrypts with the method chosen ("compatible" by the file's version, so a PDF
// 2.0 join gets AES-256) and says what it does not do: PDF/A, the version level, RC4 in a PDF 2.0 file.
TEST_F(RunnerTest, ProcessorJoinFollowsTheEncryptionMethodAndSaysWhatItLeavesOut) {
  KV_REQUIRE_PROGRAMS("qpdf");
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  config_.MergeOptions.Engine = TMergeEngine::meBrisco;
  TPdfOutputOptions& options = config_.MergeOptions.OutputOptions;
  options.Userpassword = "u";
  options.OwnerPassword = "o";
  runner_.SetProcessorFactory(&CreatePdfProcessor);
  struct TCase {
    const char* name;
    const char* header;
    TEncryptionMethod method;
    bool pdfA;
    TPdfVersionLevel level;
    const char* revision;
    std::vector<std::string> warnings;
  };
  // AES cannot refuse accessibility, which the settings' default (print, change, copy) leaves out.
  const auto accessible = [](TEncryptionMethod method) {
    return FormatMessageText(kProcessorPrivilegeGranted,
                             {EncryptionMethodName(method), "Inhalt für Bildschirmleser"});
  };
  const std::vector<TCase> cases = {
      {"compatible 2.0",
       "%PDF-2.0\n",
       emDocCompatible,
       false,
       TPdfVersionLevel::vlPreserve,
       "6",
       {accessible(emAES_256)}},
      {"compatible 1.6",
       "%PDF-1.6\n",
       emDocCompatible,
       false,
       TPdfVersionLevel::vlPreserve,
       "4",
       {accessible(emAES_128)}},
      {"compatible 1.4", "%PDF-1.4\n", emDocCompatible, false, TPdfVersionLevel::vlPreserve, "3", {}},
      {"AES-256 at 1.4",
       "%PDF-1.4\n",
       emAES_256,
       false,
       TPdfVersionLevel::vlPreserve,
       "6",
       {accessible(emAES_256)}},
      {"RC4 in 2.0", "%PDF-2.0\n", emRC4_128, false, TPdfVersionLevel::vlPreserve, "3", {kMergeRc4InPdf20}},
      // (Passwords with PDF/A are refused before the run:
      // BothEnginesRefuseWhatTheyCannotWriteBeforeReadingAnInput.)
      {"a version",
       "%PDF-1.4\n",
       emAES_128,
       false,
       TPdfVersionLevel::vlForcePDF17,
       "4",
       {accessible(emAES_128), ProcessorJoinKeepsVersionText}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    WriteBytes(dir_ / "v.pdf",
               BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                    {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"}},
                                   "/Root 1 0 R", test.header));
    options.EncryptionMethod = test.method;
    options.SaveLevel = test.level;
    results_.clear();
    runner_.StartMerge({{(dir_ / "v.pdf").string(), ""}}, output_, test.pdfA, false);
    WaitForEnd();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].Succeeded()) << testing::PrintToString(results_[0].Errors);
    EXPECT_EQ(results_[0].Warnings, test.warnings);
    std::string shown;
    EXPECT_EQ(RunProgram({"qpdf", "--show-encryption", "--password=o", output_}, &shown), 0);
    EXPECT_NE(shown.find(std::string("R = ") + test.revision + "\n"), std::string::npos) << shown;
  }
}

// A password RC4 or AES 128 bit cannot hold is refused before anything runs, with the method that can
// take it, whichever engine was chosen; one PDFDocEncoding holds reaches the processor's file as those
// bytes, and AES 256 bit takes any.
TEST_F(RunnerTest, PasswordsAreRefusedBeforeTheRunWhereTheMethodCannotHoldThem) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdfinfo");
  const std::string russian = "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c\xe2\x82\xac";  // пароль€
  TPdfOutputOptions& options = config_.MergeOptions.OutputOptions;
  options.Userpassword = russian;
  options.OwnerPassword = "o";
  options.EncryptionMethod = emAES_128;
  const std::string refusal =
      "Das Kennwort enthält das Zeichen \"\xd0\xbf\", das AES 128 Bit nicht verschlüsseln kann: nur AES 256 "
      "Bit nimmt jedes Zeichen auf";
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    config_.MergeOptions.Engine = engine;
    results_.clear();
    runner_.StartMerge({{(dir_ / "x.pdf").string(), ""}}, output_, false, false);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].Errors, std::vector<std::string>{refusal});
  }
  EXPECT_TRUE(engine_->joins.empty());
  EXPECT_FALSE(fs::exists(output_));
  engine_->fakeSplits = true;
  config_.SplitOptions.OutputOptions = options;
  EXPECT_THROW(runner_.StartSplit({{(dir_ / "x.pdf").string(), ""}}, dir_.Path().string(), false), Exception);
  EXPECT_FALSE(runner_.Running());

  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  runner_.SetProcessorFactory(&CreatePdfProcessor);
  config_.MergeOptions.Engine = TMergeEngine::meBrisco;
  WriteBytes(dir_ / "a.pdf", BuildPagesPdf(1));
  struct TCase {
    TEncryptionMethod Method;
    std::string User, UserBytes;  // the text, and the bytes pdfinfo is given
  };
  for (const TCase& test : {TCase{emAES_128,
                                  "Gr\xc3\xbc\xc3\x9f"
                                  "e\xe2\x82\xac",
                                  "Gr\xfc\xdf"
                                  "e\xa0"},
                            TCase{emAES_256, russian, russian}}) {
    SCOPED_TRACE(test.User);
    options.EncryptionMethod = test.Method;
    options.Userpassword = test.User;
    results_.clear();
    runner_.StartMerge({{(dir_ / "a.pdf").string(), ""}}, output_, false, false);
    WaitForEnd();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].Succeeded()) << testing::PrintToString(results_[0].Errors);
    std::string shown;
    EXPECT_EQ(RunProgram({"qpdf", "--show-encryption", "--password=" + test.User, output_}, &shown), 0)
        << shown;
    EXPECT_NE(shown.find("Supplied password is user password"), std::string::npos) << shown;
    EXPECT_EQ(RunProgram({"pdfinfo", "-upw", test.UserBytes, output_}, &shown), 0) << shown;
  }
}

// What a file allows, as qpdf shows it opened with the owner password: the names of the privileges it
// grants ("print low resolution", ...), and its revision.
std::set<std::string> AllowedPrivileges(const std::string& file, std::string* revision = nullptr) {
  std::string shown;
  EXPECT_EQ(RunProgram({"qpdf", "--show-encryption", "--password=o", file}, &shown), 0) << shown;
  std::set<std::string> allowed;
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(": allowed")) allowed.insert(line.substr(0, line.size() - 9));
    if (revision && line.starts_with("R = ")) *revision = line.substr(4);
  }
  return allowed;
}

// Both engines grant the privileges asked, each as it is, in the window and in a batch run:
// low-resolution printing alone, nothing at all, form filling with assembly, and the default (printing,
// changing, copying). What the processor's method cannot say is named, and its file is then the safe
// one: AES cannot refuse accessibility (it stays granted, named), RC4 40 bit grants printing, changing
// and copying only with their newer companions (so, asked alone, they are refused and named). What RC4
// 40 bit says in revision 2 (everything, printing in both qualities) the processor writes so, and the
// check takes it, as it takes the built-in engine's revision 3.
TEST_F(RunnerTest, BothEnginesGrantThePrivilegesAsked) {
  KV_REQUIRE_PROGRAMS("qpdf");
  UseRealEngines();
  WriteBytes(dir_ / "a.pdf", BuildPagesPdf(2));
  TPdfOutputOptions& options = config_.MergeOptions.OutputOptions;
  options.OwnerPassword = "o";
  const auto grant = [](TEncryptionMethod method, const char* privilege) {
    return FormatMessageText(kProcessorPrivilegeGranted, {EncryptionMethodName(method), privilege});
  };
  const auto withhold = [](TEncryptionMethod method, const char* privilege) {
    return FormatMessageText(kProcessorPrivilegeWithheld, {EncryptionMethodName(method), privilege});
  };
  struct TCase {
    const char* Name;
    TEncryptionMethod Method;
    TPdfUserAccessPrivileges Asked;
    std::set<std::string> Allowed;           // by both engines
    std::set<std::string> ProcessorAllowed;  // where the processor's differs, named in its warnings
    std::vector<std::string> ProcessorWarnings;
  };
  const std::set<std::string> printChangeCopy{"print low resolution", "modify other",
                                              "extract for any purpose"};
  const std::vector<TCase> cases{
      {"print only, AES",
       emAES_128,
       {uaPrintDocument},
       {"print low resolution"},
       {"print low resolution", "extract for accessibility"},
       {grant(emAES_128, "Inhalt für Bildschirmleser")}},
      {"nothing, RC4 40", emRC4_40, {}, {}, {}, {}},
      {"fill forms and assemble, RC4 128",
       emRC4_128,
       {uaFillFormFields, uaAssembleDoc},
       {"modify forms", "modify document assembly"},
       {},
       {}},
      {"the default, RC4 128",
       emRC4_128,
       {uaPrintDocument, uaModifyDocument, uaCopyContent},
       printChangeCopy,
       {},
       {}},
      {"the default, RC4 40",
       emRC4_40,
       {uaPrintDocument, uaModifyDocument, uaCopyContent},
       printChangeCopy,
       {"(none)"},
       {withhold(emRC4_40, "Drucken"), withhold(emRC4_40, "Ändern"),
        withhold(emRC4_40, "Kopieren von Text und Grafik")}},
      // What revision 2 says exactly, as the processor writes it, the built-in engine in revision 3.
      {"everything, RC4 40",
       emRC4_40,
       {uaPrintDocument, uaPrintHighQuality, uaModifyDocument, uaCopyContent, uaModifyAnnots,
        uaFillFormFields, uaExtractTextGraphic, uaAssembleDoc},
       {"print low resolution", "print high resolution", "modify other", "modify anything",
        "modify document assembly", "modify annotations", "modify forms", "extract for any purpose",
        "extract for accessibility"},
       {},
       {}},
      {"printing in both qualities, RC4 40",
       emRC4_40,
       {uaPrintDocument, uaPrintHighQuality},
       {"print low resolution", "print high resolution"},
       {},
       {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    options.EncryptionMethod = test.Method;
    options.Permissions = test.Asked;
    for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco})
      for (const bool batch : {false, true}) {
        SCOPED_TRACE(std::string(engine == TMergeEngine::meNative ? "built-in" : "processor") +
                     (batch ? ", batch" : ", window"));
        config_.MergeOptions.Engine = engine;
        runner_.SetBatchProcessing(batch);
        host_.display = !batch;
        results_.clear();
        runner_.StartMerge({{(dir_ / "a.pdf").string(), ""}}, output_, false, false);
        WaitForEnd();
        ASSERT_EQ(results_.size(), 1u);
        EXPECT_TRUE(results_[0].Succeeded()) << testing::PrintToString(results_[0].Errors);
        std::set<std::string> allowed = test.Allowed;
        std::vector<std::string> warnings;
        if (engine == TMergeEngine::meBrisco && !test.ProcessorWarnings.empty()) {
          allowed = test.ProcessorAllowed;
          allowed.erase("(none)");
          warnings = test.ProcessorWarnings;
        }
        EXPECT_EQ(AllowedPrivileges(output_), allowed);
        EXPECT_EQ(results_[0].Warnings, warnings);
      }
  }
}

// Settings neither engine can write are refused by both before any input is read (the input here
// would ask for its password), naming the setting or the folder: passwords with "no encryption" chosen
// or with PDF/A-1, which allows no encryption (a split too), and an output in a folder that does not
// exist, which no engine makes.
TEST_F(RunnerTest, BothEnginesRefuseWhatTheyCannotWriteBeforeReadingAnInput) {
  KV_REQUIRE_PROGRAMS("qpdf");
  UseRealEngines();
  RunAsBatch();
  WriteBytes(dir_ / "a.pdf", BuildPagesPdf(1));
  const std::string locked = (dir_ / "locked.pdf").string();
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "in", "in", "256", "--", (dir_ / "a.pdf").string(), locked}), 0);
  TPdfOutputOptions& options = config_.MergeOptions.OutputOptions;
  options.Userpassword = "u";
  options.OwnerPassword = "o";
  const fs::path missing = dir_ / "missing" / "sub";
  struct TCase {
    const char* Name;
    TEncryptionMethod Method;
    std::string Output;
    std::string Error;
    bool PdfA = false;
  };
  for (const TCase& test :
       {TCase{"passwords without a method", emNoEncryption, output_, kPasswordsWithoutEncryption},
        TCase{"a missing folder", emAES_256, (missing / "out.pdf").string(),
              FormatMessageText(kOutputFolderMissing, {missing.string()})},
        TCase{"passwords with PDF/A-1", emAES_256, output_, kSavePdfAEncrypted, true}}) {
    SCOPED_TRACE(test.Name);
    options.EncryptionMethod = test.Method;
    for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
      SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
      config_.MergeOptions.Engine = engine;
      results_.clear();
      runner_.StartMerge({{locked, ""}, {(dir_ / "a.pdf").string(), ""}}, test.Output, test.PdfA, false);
      WaitForEnd();
      ASSERT_EQ(results_.size(), 1u);
      EXPECT_EQ(results_[0].Errors, std::vector<std::string>{test.Error});
      EXPECT_TRUE(host_.passwordRequests.empty());
      EXPECT_FALSE(fs::exists(test.Output));
      EXPECT_FALSE(fs::exists(dir_ / "missing"));
    }
  }
  options.EncryptionMethod = emNoEncryption;
  config_.SplitOptions.OutputOptions = options;
  EXPECT_EQ(RaisedBy([&] {
              runner_.StartSplit({{locked, ""}}, dir_.Path().string(), false);
            }),
            kPasswordsWithoutEncryption);
  EXPECT_FALSE(runner_.Running());
  config_.SplitOptions.OutputOptions.EncryptionMethod = emAES_256;
  config_.SplitOptions.OutputOptions.SaveAsPDFA = true;
  EXPECT_EQ(RaisedBy([&] {
              runner_.StartSplit({{locked, ""}}, dir_.Path().string(), false);
            }),
            kSavePdfAEncrypted);
  EXPECT_FALSE(runner_.Running());
  EXPECT_TRUE(host_.passwordRequests.empty());
}

// The passwords qpdf finds a file opened with ("user", "owner", both, or none), given one password.
std::set<std::string> OpenedAs(const std::string& file, const std::string& password) {
  std::string shown;
  RunProgram({"qpdf", "--show-encryption", "--password=" + password, file}, &shown);
  std::set<std::string> as;
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Supplied password is ")) as.insert(line.substr(21, line.find(' ', 21) - 21));
  return as;
}

// Each password set opens either engine's join as what it is: the user's as user, the owner's with every
// right (an empty owner password is the user's, also with AES 256 bit, where an empty one would open the
// file with every right and no password), and a file with a user password opens with no other.
TEST_F(RunnerTest, EachPasswordOpensTheJoinAsWhatItIsWithEitherEngine) {
  KV_REQUIRE_PROGRAMS("qpdf");
  UseRealEngines();
  RunAsBatch();
  WriteBytes(dir_ / "a.pdf", BuildPagesPdf(2));
  TPdfOutputOptions& options = config_.MergeOptions.OutputOptions;
  struct TCase {
    std::string User, Owner;
    TEncryptionMethod Method;
  };
  for (const TCase& test : {TCase{"u", "o", emAES_256}, TCase{"u", "", emAES_256}, TCase{"", "o", emAES_128},
                            TCase{"u", "o", emRC4_40}, TCase{"u", "", emRC4_128}}) {
    SCOPED_TRACE(test.User + "/" + test.Owner + " " + EncryptionMethodName(test.Method));
    options.Userpassword = test.User;
    options.OwnerPassword = test.Owner;
    options.EncryptionMethod = test.Method;
    for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
      SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
      config_.MergeOptions.Engine = engine;
      fs::remove(output_);
      results_.clear();
      runner_.StartMerge({{(dir_ / "a.pdf").string(), ""}}, output_, false, false);
      WaitForEnd();
      ASSERT_EQ(results_.size(), 1u);
      EXPECT_TRUE(results_[0].Succeeded()) << testing::PrintToString(results_[0].Errors);
      using TAs = std::set<std::string>;
      const TAs asUser{"user"}, asBoth{"owner", "user"}, asOwner{"owner"}, none;
      EXPECT_EQ(OpenedAs(output_, ""), test.User.empty() ? asUser : none);
      if (!test.User.empty()) {
        EXPECT_EQ(OpenedAs(output_, test.User), test.Owner.empty() ? asBoth : asUser);
      }
      if (!test.Owner.empty()) {
        EXPECT_EQ(OpenedAs(output_, test.Owner), asOwner);
      }
    }
  }
}

// With linearization the built-in engine's file keeps the method asked and its revision: RC4 40 bit
// (revision 2 with nothing granted), RC4 128 bit (revision 3, no crypt filters), AES 128 bit (4) and
// AES 256 bit (6). A version chosen below what the encryption needs says what was written instead.
TEST_F(RunnerTest, LinearizedJoinsKeepTheMethodAsked) {
  KV_REQUIRE_PROGRAMS("qpdf");
  runner_.SetEngine(CreateNativeJoinEngine());
  WriteBytes(dir_ / "a.pdf", BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"}},
                                                 "/Root 1 0 R", "%PDF-1.3\n"));
  TPdfOutputOptions& options = config_.MergeOptions.OutputOptions;
  options.OwnerPassword = "o";
  options.Linearize = true;
  struct TCase {
    TEncryptionMethod Method;
    TPdfUserAccessPrivileges Asked;
    TPdfVersionLevel Level;
    const char* Encryption;  // as qpdf's JSON gives it: revision, version, key bits and stream method
    const char* Header;
  };
  for (const TCase& test :
       {TCase{emRC4_40, {}, TPdfVersionLevel::vlPreserve, "2 1 40 RC4", "1.3"},
        TCase{emRC4_128, {uaPrintDocument}, TPdfVersionLevel::vlForcePDF15, "3 2 128 RC4", "1.5"},
        TCase{emAES_128, {uaPrintDocument}, TPdfVersionLevel::vlPreserve, "4 4 128 AESv2", "1.6"},
        TCase{emAES_256, {uaPrintDocument}, TPdfVersionLevel::vlForcePDF14, "6 5 256 AESv3", "1.7"}}) {
    SCOPED_TRACE(EncryptionMethodName(test.Method));
    options.EncryptionMethod = test.Method;
    options.Permissions = test.Asked;
    options.SaveLevel = test.Level;
    results_.clear();
    runner_.StartMerge({{(dir_ / "a.pdf").string(), ""}}, output_, false, false);
    WaitForEnd();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].Succeeded()) << testing::PrintToString(results_[0].Errors);
    std::vector<std::string> warnings;
    if (test.Level == TPdfVersionLevel::vlForcePDF14)
      warnings.push_back(FormatMessageText(kEncryptionRaisesVersion, {"AES 256 Bit", "1.7", "1.7", "1.4"}));
    EXPECT_EQ(results_[0].Warnings, warnings);
    EXPECT_EQ(
        QpdfJsonScript(output_,
                       "p=json.loads(subprocess.run(['qpdf','--password=o','--json=2','--json-key=encrypt',"
                       "sys.argv[1]],capture_output=True).stdout)['encrypt']['parameters']\n"
                       "print(p['R'],p['V'],p['bits'],p['streammethod'])\n"),
        std::string(test.Encryption) + "\n");
    EXPECT_EQ(ReadFileText(output_).substr(5, 3), test.Header);
    std::string linearized;
    EXPECT_EQ(RunProgram({"qpdf", "--password=o", "--check-linearization", output_}, &linearized), 0)
        << linearized;
  }
}

// The runner's check reads the method, its revision and the privileges from the written file's
// encryption dictionary and refuses a file that differs from what was asked.
TEST(WrittenEncryptionTest, MethodRevisionAndPrivilegesAreCheckedOnTheFile) {
  KV_REQUIRE_PROGRAMS("qpdf");
  TScratchDir dir;
  WriteBytes(dir / "plain.pdf", BuildPagesPdf(1));
  const std::string file = (dir / "encrypted.pdf").string();
  struct TCase {
    const char* Name;
    std::vector<std::string> Encrypt;  // qpdf's arguments
    TEncryptionMethod Method;
    TPdfUserAccessPrivileges Asked;
    const char* Refusal;  // the start of the reason, empty when the file is what was asked
  };
  const std::vector<std::string> nothing128{"--print=none", "--modify=none", "--extract=n",
                                            "--accessibility=n"};
  const std::vector<TCase> cases{
      {"RC4 40 bit, nothing",
       {"40", "--print=n", "--modify=n", "--extract=n", "--annotate=n"},
       emRC4_40,
       {},
       ""},
      {"RC4 128 bit, low printing",
       {"128", "--use-aes=n", "--print=low", "--modify=none", "--extract=n", "--accessibility=n"},
       emRC4_128,
       {uaPrintDocument},
       ""},
      {"AES in place of RC4",
       {"128", "--use-aes=y", "--print=low", "--modify=none", "--extract=n"},
       emRC4_128,
       {uaPrintDocument},
       "Die geschriebene Datei ist nicht mit RC4 128 Bit (Revision 3)"},
      {"full printing in place of low",
       {"128", "--use-aes=n", "--print=full", "--modify=none", "--extract=n", "--accessibility=n"},
       emRC4_128,
       {uaPrintDocument},
       "Die geschriebene Datei gewährt andere Rechte"},
      {"revision 2 where the privileges need 3",
       {"40", "--print=y", "--modify=n", "--extract=n", "--annotate=n"},
       emRC4_40,
       {uaPrintDocument},
       "Die geschriebene Datei ist nicht mit RC4 40 Bit (Revision 3)"},
      // Revision 2 says exactly what was asked: printing in both qualities, or everything.
      {"revision 2, printing in both qualities",
       {"40", "--print=y", "--modify=n", "--extract=n", "--annotate=n"},
       emRC4_40,
       {uaPrintDocument, uaPrintHighQuality},
       ""},
      {"revision 2, everything",
       {"40", "--print=y", "--modify=y", "--extract=y", "--annotate=y"},
       emRC4_40,
       {uaPrintDocument, uaPrintHighQuality, uaModifyDocument, uaCopyContent, uaModifyAnnots,
        uaFillFormFields, uaExtractTextGraphic, uaAssembleDoc},
       ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::vector<std::string> command{"qpdf", "--allow-weak-crypto", "--encrypt", "", "o"};
    command.insert(command.end(), test.Encrypt.begin(), test.Encrypt.end());
    for (const std::string& rest : {std::string("--"), (dir / "plain.pdf").string(), file})
      command.push_back(rest);
    ASSERT_EQ(RunProgram(command), 0);
    const TOutputSecurity security{"o", "", test.Asked, test.Method, cmRC4};
    const std::string raised = RaisedBy([&] { CheckWrittenEncryption(file, "out.pdf", security); });
    if (*test.Refusal == '\0')
      EXPECT_EQ(raised, "(nothing raised)");
    else
      EXPECT_NE(raised.find(test.Refusal), std::string::npos) << raised;
  }
}

// A version chosen is the version written, whatever the inputs' versions, and "compatible" encryption
// is the method of that version, linearized or not: RC4 128 bit (revision 3) for 1.4 and 1.5, AES 128
// bit (revision 4) for 1.6, AES 256 bit (revision 6) for 1.7. Without a chosen version the file takes its
// inputs' highest. So for a join and for every part of a split; every file passes qpdf's check.
TEST_F(RunnerTest, AChosenVersionIsWrittenAndCompatibleEncryptionFollowsIt) {
  KV_REQUIRE_PROGRAMS("qpdf");
  runner_.SetEngine(CreateNativeJoinEngine());
  const auto onePage = [](const char* header) {
    return BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"}},
                               "/Root 1 0 R", header);
  };
  WriteBytes(dir_ / "a14.pdf", onePage("%PDF-1.4\n"));
  WriteBytes(dir_ / "b14.pdf", onePage("%PDF-1.4\n"));
  WriteBytes(dir_ / "c16.pdf", onePage("%PDF-1.6\n"));
  WriteBytes(dir_ / "d16.pdf",
             BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"},
                                  {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"}},
                                 "/Root 1 0 R", "%PDF-1.6\n"));
  struct TInputs {
    std::vector<std::string> Files;
    int Minor;   // their highest version
    bool Split;  // split into parts of a page each, every part checked
  };
  const std::vector<TInputs> inputSets = {
      {{"a14.pdf", "b14.pdf"}, 4, false}, {{"a14.pdf", "c16.pdf"}, 6, false}, {{"d16.pdf"}, 6, true}};
  const std::vector<std::pair<TPdfVersionLevel, int>> levels = {{TPdfVersionLevel::vlPreserve, 0},
                                                                {TPdfVersionLevel::vlForcePDF14, 4},
                                                                {TPdfVersionLevel::vlForcePDF15, 5},
                                                                {TPdfVersionLevel::vlForcePDF16, 6},
                                                                {TPdfVersionLevel::vlForcePDF17, 7}};
  // The method "compatible" stands for at each version, as qpdf shows it: the revision, and the stream
  // cipher of the revisions that name one (RC4 of revision 3 is told by the revision alone).
  const std::map<int, std::pair<std::string, std::string>> compatible = {
      {4, {"3", ""}}, {5, {"3", ""}}, {6, {"4", "AESv2"}}, {7, {"6", "AESv3"}}};
  const fs::path parts = dir_ / "parts";
  config_.SplitOptions.Mode = TSplitMode::smAfterNPages;
  config_.SplitOptions.AfterNPages = 1;
  config_.SplitOptions.Action = TSplitAction::saNone;
  for (const TInputs& inputs : inputSets)
    for (const auto& [level, forced] : levels)
      for (const bool linearize : {false, true})
        for (const bool encrypted : {false, true}) {
          const int minor = forced != 0 ? forced : inputs.Minor;
          SCOPED_TRACE("inputs 1." + IntToStr(inputs.Minor) + (inputs.Split ? " split" : "") + ", level " +
                       IntToStr(int(level)) + (linearize ? ", linearized" : "") +
                       (encrypted ? ", compatible encryption" : ""));
          TPdfOutputOptions& options =
              inputs.Split ? config_.SplitOptions.OutputOptions : config_.MergeOptions.OutputOptions;
          options.SaveLevel = level;
          options.Linearize = linearize;
          options.OwnerPassword = encrypted ? "o" : "";
          options.EncryptionMethod = emDocCompatible;
          TInputDocuments documents;
          for (const std::string& file : inputs.Files)
            documents.push_back({(dir_ / file).string(), ""});
          std::vector<std::string> written;
          if (inputs.Split) {
            fs::remove_all(parts);
            fs::create_directories(parts);
            runner_.StartSplit(documents, parts.string(), false);
            WaitForEnd();
            const TRunResult& result = runner_.LastResult();
            EXPECT_TRUE(result.Succeeded()) << testing::PrintToString(result.Errors);
            EXPECT_EQ(result.Warnings, std::vector<std::string>{});
            for (const auto& entry : fs::directory_iterator(parts))
              written.push_back(entry.path().string());
            EXPECT_EQ(written.size(), 2u);
          } else {
            results_.clear();
            runner_.StartMerge(documents, output_, false, false);
            WaitForEnd();
            ASSERT_EQ(results_.size(), 1u);
            EXPECT_TRUE(results_[0].Succeeded()) << testing::PrintToString(results_[0].Errors);
            EXPECT_EQ(results_[0].Warnings, std::vector<std::string>{});
            written.push_back(output_);
          }
          for (const std::string& file : written) {
            SCOPED_TRACE(file);
            EXPECT_EQ(ReadFileText(file).substr(0, 8), "%PDF-1." + IntToStr(minor));
            std::string shown;
            EXPECT_EQ(RunProgram({"qpdf", "--password=o", "--check", file}, &shown), 0) << shown;
            EXPECT_EQ(shown.find("File is linearized") != std::string::npos, linearize) << shown;
            EXPECT_EQ(RunProgram({"qpdf", "--password=o", "--show-encryption", file}, &shown), 0) << shown;
            if (!encrypted) {
              EXPECT_NE(shown.find("File is not encrypted"), std::string::npos) << shown;
              continue;
            }
            const auto& [revision, cipher] = compatible.at(minor);
            EXPECT_NE(shown.find("R = " + revision + "\n"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("stream encryption method: " + cipher + "\n") != std::string::npos,
                      !cipher.empty())
                << shown;
          }
        }
}

// The window's split of a file cut short (the corpus file cut at half its length) names what its reader
// mended and the pages and the outline that lost data once for the source, and every part passes qpdf's
// check.
TEST_F(RunnerTest, ASplitOfACutFileNamesWhatItLostOnce) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf");
  runner_.SetEngine(CreateNativeJoinEngine());
  const std::vector<uint8_t> whole = ReadBytes(CorpusDir() / "pdf" / "page-labels-and-outlines.pdf");
  const fs::path cut = dir_ / "cut.pdf";
  WriteBytes(cut, std::string(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)));
  const fs::path parts = dir_ / "parts";
  fs::create_directories(parts);
  config_.SplitOptions.Mode = TSplitMode::smAfterNPages;
  config_.SplitOptions.AfterNPages = 10;
  config_.SplitOptions.Action = TSplitAction::saNone;
  runner_.StartSplit({{cut.string(), ""}}, parts.string(), false);
  WaitForEnd();
  const TRunResult& result = runner_.LastResult();
  EXPECT_TRUE(result.Succeeded()) << testing::PrintToString(result.Errors);
  const auto repaired = [&](TPdfRepair repair) {
    return FormatMessageText(kMergeInputRepaired, {cut.string(), RepairText(repair)});
  };
  EXPECT_EQ(
      result.Warnings,
      (std::vector<std::string>{
          repaired(TPdfRepair::prCutShort), repaired(TPdfRepair::prXRefRebuilt),
          repaired(TPdfRepair::prTrailerMade), FormatMessageText(kMergePagesDamaged, {cut.string(), "6-30"}),
          FormatMessageText(kMergePartDamaged, {cut.string(), "Lesezeichen (/Outlines)"})}));
  for (const char* part : {"cut1-10.pdf", "cut11-20.pdf", "cut21-30.pdf"}) {
    SCOPED_TRACE(part);
    std::string shown;
    EXPECT_EQ(RunProgram({"qpdf", "--check", (parts / part).string()}, &shown), 0) << shown;
    EXPECT_NE(shown.find("No syntax or stream encoding errors"), std::string::npos) << shown;
  }
}

// The check opens the written file with each password set and refuses one that opens otherwise than
// as what it is (files made by qpdf with other passwords than those asked).
TEST(WrittenEncryptionTest, EachPasswordMustOpenTheFileAsWhatItIs) {
  KV_REQUIRE_PROGRAMS("qpdf");
  TScratchDir dir;
  WriteBytes(dir / "plain.pdf", BuildPagesPdf(1));
  const std::string file = (dir / "encrypted.pdf").string();
  const TPdfUserAccessPrivileges everything{uaPrintDocument,      uaPrintHighQuality, uaModifyDocument,
                                            uaCopyContent,        uaModifyAnnots,     uaFillFormFields,
                                            uaExtractTextGraphic, uaAssembleDoc};
  struct TCase {
    const char* Name;
    std::string FileUser, FileOwner;  // what the file was encrypted with
    std::string User, Owner;          // what was asked
    const char* Refusal;              // empty when the file is what was asked
  };
  for (const TCase& test : {
           TCase{"as asked", "u", "o", "u", "o", ""},
           TCase{"an empty owner password as the user's", "u", "u", "u", "", ""},
           TCase{"an empty owner password kept", "u", "", "u", "", kJoinWrittenOwnsWithoutPassword},
           TCase{"no user password", "", "o", "u", "o", kJoinWrittenOpensWithoutPassword},
           TCase{"another user password", "x", "o", "", "o", kJoinWrittenPassword},
           TCase{"the user's password as the owner's", "u", "u", "u", "o", kJoinWrittenUserPasswordOwns},
           TCase{"another owner password", "u", "x", "u", "o", kJoinWrittenOwnerPassword},
       }) {
    SCOPED_TRACE(test.Name);
    ASSERT_EQ(RunProgram({"qpdf", "--encrypt", test.FileUser, test.FileOwner, "256", "--allow-insecure", "--",
                          (dir / "plain.pdf").string(), file}),
              0);
    const TOutputSecurity security{test.Owner, test.User, everything, emAES_256, cmAESV3};
    const std::string raised = RaisedBy([&] { CheckWrittenEncryption(file, "out.pdf", security); });
    if (*test.Refusal == '\0')
      EXPECT_EQ(raised, "(nothing raised)");
    else
      EXPECT_EQ(raised, FormatMessageText(kJoinWrittenRefused, {"out.pdf", test.Refusal}));
  }
}

}  // namespace
