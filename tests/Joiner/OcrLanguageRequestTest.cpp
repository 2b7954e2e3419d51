// A join with OCR whose language is missing: the question goes to the worker's question handler, and a
// pack is fetched from the language server only after a yes. Without a handler nothing is asked or
// fetched. The language is never installed here, so no recognition runs.
#include <gtest/gtest.h>

#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/Tesseract/TesseractUtils.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kFrench = 12;

class OcrLanguageRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
    KV_REQUIRE_PROGRAMS("convert");
    ASSERT_EQ(RunProgram({"convert", "-size", "40x30", "xc:white", (dir_ / "page.png").string()}), 0);
    // No system data, so that French is missing whatever this machine has installed.
    SetSystemTessdataFolder(empty_.Path());
    fs::remove_all(GetTessdataFolder(true));
  }
  void TearDown() override {
    fs::remove_all(GetTessdataFolder(true));
    SetSystemTessdataFolder({});
  }

  // Joins the picture with OCR in French; returns the errors of the run.
  std::vector<std::string> Join(const std::string& server, TWorkerEvents events) {
    TJoinRequest request;
    request.Inputs = {{(dir_ / "page.png").string(), ""}};
    request.OutputFile = (dir_ / "out.pdf").string();
    request.ImageOCR = true;
    request.OcrLanguage = kFrench;
    request.LanguageServer = server;
    std::atomic<bool> ended{false};
    events.OnTerminate = [&ended] { ended = true; };
    auto worker = CreateNativeJoinEngine()->CreateJoinWorker(request, std::move(events));
    worker->Start();
    EXPECT_TRUE(WaitUntil([&ended] { return ended.load(); }));
    std::vector<std::string> errors = worker->Errors();
    warnings_ = worker->Warnings();
    worker.reset();
    EXPECT_TRUE(fs::exists(dir_ / "out.pdf"));  // the page is joined, without words
    return errors;
  }

  // The run reports the page it left without text, naming the language and why.
  void ExpectPageWithoutText(const std::string& cause) {
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(
        warnings_[0].rfind(FormatMessageText(kMergeImageNoText, {(dir_ / "page.png").string(), "1", ""}), 0),
        0u)
        << warnings_[0];
    EXPECT_NE(warnings_[0].find(cause), std::string::npos) << warnings_[0];
  }

  TScratchDir dir_;
  std::vector<std::string> warnings_;
  TPrivateHome home_{dir_.Path()};
  TScratchDir empty_;
  TLoopbackServer server_{"this is no zip file"};
};

TEST_F(OcrLanguageRequestTest, NoMeansNothingIsFetched) {
  std::vector<std::string> questions;
  TWorkerEvents events;
  events.OnRequest = [&questions](const std::string& message, int type, int buttons) {
    questions.push_back(message);
    EXPECT_EQ(type, int(TMsgDlgType::mtConfirmation));
    EXPECT_EQ(buttons, int(MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo})));
    return int(mrNo);
  };
  Join(server_.Address(), std::move(events));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("Französisch"), std::string::npos) << questions[0];
  EXPECT_TRUE(server_.Paths().empty());
  ExpectPageWithoutText("OCR-Sprachpaket \"Französisch\" ist nicht installiert");
}

// A batch run: nothing asked or fetched, and no silent success: the run's warnings name the language
// and the page left without text.
TEST_F(OcrLanguageRequestTest, WithoutAHandlerNothingIsAskedOrFetched) {
  EXPECT_TRUE(Join(server_.Address(), {}).empty());
  EXPECT_TRUE(server_.Paths().empty());
  ExpectPageWithoutText("OCR-Sprachpaket \"Französisch\" ist nicht installiert");
}

// Yes fetches the pack from the configured server; a damaged pack leaves the language missing.
TEST_F(OcrLanguageRequestTest, YesFetchesFromTheLanguageServer) {
  int asked = 0;
  TWorkerEvents events;
  events.OnRequest = [&asked](const std::string&, int, int) {
    ++asked;
    return int(mrYes);
  };
  Join(server_.Address(), std::move(events));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server_.Paths(), std::vector<std::string>{"/Tesseract/302/fra.zip"});
  EXPECT_FALSE(IsOcrLanguageInstalled(kFrench));
  ExpectPageWithoutText("OCR-Sprachpaket \"Französisch\" konnte nicht geladen werden.");
}

// Without a server there is nothing to offer: the user is told, not asked, and nothing is fetched.
TEST_F(OcrLanguageRequestTest, WithoutAServerTheUserIsOnlyTold) {
  std::vector<int> buttons;
  TWorkerEvents events;
  events.OnRequest = [&buttons](const std::string&, int, int button) {
    buttons.push_back(button);
    return int(mrOk);
  };
  Join("", std::move(events));
  EXPECT_EQ(buttons, std::vector<int>{int(MsgDlgButtons({TMsgDlgBtn::mbOK}))});
  EXPECT_TRUE(server_.Paths().empty());
  ExpectPageWithoutText("OCR-Sprachpaket \"Französisch\" ist nicht installiert");
}

}  // namespace
