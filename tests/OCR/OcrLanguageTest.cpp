// OCR language data: the language table, the folders searched, and language packs: consent before any
// download, a pack served from a loopback server, and archives that are refused before anything is
// written.
#include <gtest/gtest.h>

#include <zip.h>

#include "Export/OCR/ImageOcrPage.h"
#include "Libraries/Tesseract/TesseractUtils.h"
#include "OCR/OcrTestSupport.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace {

// Identifier of French in the language table, whose data file is fra.traineddata. It is the
// language Run asks for unless a test passes another.
constexpr int32_t kFrench = 12;

// A ZIP archive of the given entries, as bytes.
std::string ZipOf(const TScratchDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto path = dir / "pack.zip";
  int error = 0;
  // Truncating matters when the folder already holds a pack.zip: its old entries would otherwise
  // stay in the archive.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : entries) {
    // The last argument 0 leaves the buffer with the caller, and libzip does not copy it. The
    // strings in entries must therefore live until zip_close, which is when they are read.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
  }
  // The archive is written to disk here, so the file can be read back only after this call.
  zip_close(zip);
  const auto bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Path of a file in the user's data folder, where an installed pack is unpacked.
std::filesystem::path UserDataFile(const std::string& name) {
  return GetTessdataFolder(true) / name;
}

// Gives each test a machine without OCR data: an empty folder in place of the system's, and no
// user folder. Run then drives one recognition against a given server and answer, and records
// downloads, status texts and the failure text in the members for the test to check.
class OcrLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No system data, so that French is missing whatever this machine has installed.
    SetSystemTessdataFolder(empty_.Path());
    // A pack left in the user folder would make French count as installed, and nothing would be
    // asked or fetched.
    std::filesystem::remove_all(GetTessdataFolder(true));
  }
  void TearDown() override {
    std::filesystem::remove_all(GetTessdataFolder(true));
    // The system folder is a setting outside the fixture, so it has to be reset or later tests
    // would still search this test's folder.
    SetSystemTessdataFolder({});
  }

  // Recognises a small picture in French with the given install answer; returns whether it asked.
  bool Run(const std::string& server, const TKVGenericRequestEvent& request, bool& languageFailed,
           int32_t language = kFrench) {
    // A blank picture is enough, as these tests look at how the language is obtained and not at
    // recognised words.
    TBitmap32 bitmap(200, 100);
    bitmap.Clear(clWhite32);
    TPdfTextList list;
    list.SetDefaultFontItem(ocr_test::OcrDefaultFontItem());
    TImageOcrTesseract3 ocr;
    ocr.SetTextList(&list);
    ocr.SetLanguage(language);
    ocr.LanguageServer = server;
    ocr.OnInstallOcrLanguageRequest = request;
    // Counts the attempts and then downloads for real, so a test can tell "never tried" from
    // "tried and failed".
    ocr.OnOcrLanguageDownload = [this](TObject*, const std::vector<std::string>& urls,
                                       const std::string& file) {
      ++downloads_;
      return DownloadUrlToFile(urls, file);
    };
    ocr.OnStatus = [this](TObject*, const std::string& text) { statuses_.push_back(text); };
    // This result says whether the recognition was done; tests that need to know whether a
    // question was asked count it in their request handler.
    const bool done = ocr.Execute(bitmap, {0, 0, 200, 100}, languageFailed);
    // Copied into the fixture because ocr ends with this call.
    failure_ = ocr.LanguageFailure();
    return done;
  }

  TScratchDir empty_;
  // Adds up over the calls of Run within one test; a new test starts again at 0.
  int downloads_ = 0;
  std::vector<std::string> statuses_;
  std::string failure_;
};

TEST(OcrLanguageTableTest, IdentifiersCodesAndTheOfferedList) {
  EXPECT_EQ(OcrLanguageTable().size(), 70u);
  EXPECT_EQ(OcrLanguageDisplayOrder().size(), 70u);
  EXPECT_EQ(GetOcrLanguageCode(kOcrLangIdSerbian), "srp");
  EXPECT_EQ(GetOcrLanguageCode(kOcrLangIdCroatian), "hrv");
  EXPECT_EQ(GetOcrLanguageName(kOcrLangIdCroatian), "Kroatisch");
  // An unknown identifier still gets the code "eng", so the code alone does not show that a
  // language is unknown; the name "--" does.
  EXPECT_EQ(GetOcrLanguageCode(4242), "eng");
  EXPECT_EQ(GetOcrLanguageName(4242), "--");
  EXPECT_EQ(GetOcrLanguagePackage(516), "tesseract-ocr-chi-sim");
  // Croatian and Serbian share the primary language 0x1A in the low ten bits of the Windows number
  // and differ in the sublanguage above: 0x041A has 1, 0x081A has 2. Mapping by the primary part
  // alone would mix them up.
  EXPECT_EQ(OcrLanguageFromUiLanguage(0x041A), kOcrLangIdCroatian);
  EXPECT_EQ(OcrLanguageFromUiLanguage(0x081A), kOcrLangIdSerbian);
  EXPECT_EQ(OcrLanguageFromUiLanguage(0x0407), 7);
  const auto offered = GetTesseract3AvailableLanguages();
  // The offered list is shorter than the table of 70, and its order is checked by position from
  // English at 0 to the last entry at 42.
  ASSERT_EQ(offered.size(), 43u);
  EXPECT_EQ(offered[0].Name, "Englisch");
  EXPECT_EQ(offered[1].Name, "Deutsch");
  EXPECT_EQ(offered[2].Name, "Französisch");
  EXPECT_EQ(offered[40].Name, "Bengalesisch");
  EXPECT_EQ(offered[42].Name, "Tscherokesisch");
}

TEST_F(OcrLanguageTest, LanguagesAreFoundInEachFolder) {
  EXPECT_FALSE(IsOcrLanguageInstalled(kFrench));
  // Four bytes that are no real language data suffice: the check does not depend on the content.
  WriteBytes(empty_ / "fra.traineddata", "data");
  EXPECT_TRUE(IsOcrLanguageInstalled(kFrench));
  // The data path names the folder above the one holding the file, with a closing slash.
  EXPECT_EQ(GetTesseractDataPath(kFrench), empty_.Path().parent_path().string() + "/");
  // A user folder that exists but lacks the language does not hide the system's data.
  std::filesystem::create_directories(GetTessdataFolder(true));
  WriteBytes(UserDataFile("deu.traineddata"), "data");
  EXPECT_TRUE(IsOcrLanguageInstalled(kFrench));
  EXPECT_EQ(GetTesseractDataPath(7), GetTessdataFolder(false).string() + "/");
}

TEST_F(OcrLanguageTest, NothingIsFetchedWithoutConsent) {
  TScratchDir dir;
  // The pack is complete and would install, so the missing consent is what keeps it from being
  // fetched.
  TLoopbackServer server(ZipOf(dir, {{"fra.traineddata", "data"}}));
  bool failed = false;
  int asked = 0;
  EXPECT_FALSE(Run(server.Address(), {}, failed));  // no one to ask: a batch run
  EXPECT_TRUE(failed);
  EXPECT_FALSE(Run(
      server.Address(),
      [&](TObject*, const std::string&, const std::string&, TMsgDlgType, TMsgDlgButtons) {
        ++asked;
        return mrNo;
      },
      failed));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(downloads_, 0);
  EXPECT_TRUE(server.Paths().empty());
  EXPECT_FALSE(IsOcrLanguageInstalled(kFrench));

  // Without a server the user is told which package holds the language.
  std::string message;
  // Reset, since the runs above left it true and the check below must show what this run reports.
  failed = false;
  EXPECT_FALSE(Run(
      "",
      [&](TObject*, const std::string& text, const std::string&, TMsgDlgType, TMsgDlgButtons) {
        message = text;
        return mrOk;
      },
      failed));
  EXPECT_TRUE(failed);
  EXPECT_NE(message.find("tesseract-ocr-fra"), std::string::npos) << message;
}

TEST_F(OcrLanguageTest, AnUnknownIdentifierIsNamedNotAPackage) {
  // 1036 is the Windows number of French, not an identifier of the language table.
  TScratchDir dir;
  // Serves English because an unknown identifier falls back to the code "eng": a download made by
  // mistake would find a usable pack here.
  TLoopbackServer server(ZipOf(dir, {{"eng.traineddata", "data"}}));
  std::vector<std::string> messages;
  const auto request = [&](TObject*, const std::string& text, const std::string&, TMsgDlgType,
                           TMsgDlgButtons) {
    messages.push_back(text);
    return mrYes;
  };
  // The first run has no one to tell, the second has a handler that would agree to anything. The
  // failure text must be the same in both.
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    bool failed = false;
    EXPECT_FALSE(Run(server.Address(), asked ? request : TKVGenericRequestEvent(), failed, 1036));
    EXPECT_TRUE(failed);
    EXPECT_EQ(failure_, "Die OCR-Sprache 1036 ist unbekannt");
  }
  ASSERT_EQ(messages.size(), 1u);  // told, never asked to download
  EXPECT_EQ(messages[0], "Die OCR-Sprache 1036 ist unbekannt");
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_[0], "Die OCR-Sprache 1036 ist unbekannt");
  EXPECT_EQ(downloads_, 0);
  EXPECT_TRUE(server.Paths().empty());
}

TEST_F(OcrLanguageTest, ConsentedPackComesFromTheServer) {
  if (!ocr_test::EnglishInstalled() &&
      !std::filesystem::exists("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"))
    KV_SKIP_MISSING() << "English OCR data (tesseract-ocr-eng) is not installed";
  // The served French pack holds real data (the English file), so the engine can start on it.
  const auto english = ReadBytes("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata");
  TScratchDir dir;
  TLoopbackServer server(ZipOf(
      dir, {{"fra.traineddata", std::string(english.begin(), english.end())}, {"README", "not written"}}));
  bool failed = false;
  std::string question;
  // The result is not checked; what counts is that the language did not fail. The address ends in
  // a slash here, and the requested path must still have a single one at its start.
  Run(
      server.Address() + "/",
      [&](TObject*, const std::string& text, const std::string&, TMsgDlgType type, TMsgDlgButtons buttons) {
        question = text;
        EXPECT_EQ(type, TMsgDlgType::mtConfirmation);
        EXPECT_EQ(buttons, MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}));
        return mrYes;
      },
      failed);
  EXPECT_FALSE(failed);
  EXPECT_NE(question.find("Französisch"), std::string::npos);
  ASSERT_EQ(server.Paths().size(), 1u);
  EXPECT_EQ(server.Paths()[0], "/Tesseract/302/fra.zip");
  EXPECT_TRUE(IsOcrLanguageInstalled(kFrench));
  EXPECT_EQ(ReadBytes(UserDataFile("fra.traineddata")).size(), english.size());
  // An extra entry with a harmless name is passed over without failing the pack.
  EXPECT_FALSE(std::filesystem::exists(UserDataFile("README")));
}

// A download reports how far it has got, and a cancel stops it without leaving a file.
TEST(OcrDownloadTest, ProgressAndCancel) {
  TScratchDir dir;
  std::string body(300000, 'x');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = char('a' + i % 26);
  TLoopbackServer server(body);
  const std::string file = (dir / "pack.zip").string();
  std::vector<std::pair<int64_t, int64_t>> steps;
  ASSERT_TRUE(DownloadUrlToFile(
      {server.Address() + "/pack.zip"}, file,
      [&](int64_t position, int64_t total, bool&) { steps.emplace_back(position, total); }));
  ASSERT_GE(steps.size(), 2u);
  // The first report comes before any data, the last one with position and total both at the full
  // size.
  EXPECT_EQ(steps.front().first, 0);
  EXPECT_EQ(steps.back(), std::make_pair(int64_t(body.size()), int64_t(body.size())));
  for (size_t i = 1; i < steps.size(); ++i)
    EXPECT_GE(steps[i].first, steps[i - 1].first);
  EXPECT_EQ(ReadBytes(file).size(), body.size());

  // Removed so that a file found after the cancelled run could only come from that run.
  std::filesystem::remove(file);
  // Lets the report at position 0 pass and cancels at the first one with data, so the transfer is
  // stopped after it has begun.
  EXPECT_FALSE(DownloadUrlToFile({server.Address() + "/pack.zip"}, file,
                                 [](int64_t position, int64_t, bool& cancel) { cancel = position > 0; }));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));  // no temporary file left either
}

TEST_F(OcrLanguageTest, UnsafeOrIncompletePacksWriteNothing) {
  const auto yes = [](TObject*, const std::string&, const std::string&, TMsgDlgType, TMsgDlgButtons) {
    return mrYes;
  };
  // The first pack holds the wanted file beside a name that leads out of the folder, and the good
  // file must not be written either. The second has its file in a subfolder, the third lacks
  // French.
  const std::vector<std::vector<std::pair<std::string, std::string>>> packs = {
      {{"fra.traineddata", "data"}, {"../evil.traineddata", "x"}},
      {{"sub/fra.traineddata", "data"}},
      {{"deu.traineddata", "data"}},  // not the language asked for
  };
  for (const auto& pack : packs) {
    SCOPED_TRACE(pack.front().first + " " + pack.back().first);
    TScratchDir dir;
    TLoopbackServer server(ZipOf(dir, pack));
    bool failed = false;
    EXPECT_FALSE(Run(server.Address(), yes, failed));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(IsOcrLanguageInstalled(kFrench));
    // This is where "../evil.traineddata" would land if its name were joined to the user folder.
    EXPECT_FALSE(std::filesystem::exists(GetTessdataFolder(true).parent_path() / "evil.traineddata"));
    EXPECT_FALSE(std::filesystem::exists(UserDataFile("fra.traineddata")));
    EXPECT_FALSE(std::filesystem::exists(UserDataFile("deu.traineddata")));
  }
  // A download that is no archive at all.
  TLoopbackServer server("this is no zip file");
  bool failed = false;
  EXPECT_FALSE(Run(server.Address(), yes, failed));
  EXPECT_TRUE(failed);
}

}  // namespace
