#include "Libraries/PDF/Engine/Sandrel.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "Common/SystemErrorText.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/ListedSources.h"
#include "Platform/SystemUtils.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"
#include "tests/support/PdfBuilder.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

// Records what an engine reports.
struct TRecorder {
  std::vector<std::string> statuses, errors;
  std::vector<int> progress;
  void Attach(TSandrel& engine) {
    engine.OnStatus = [this](TObject*, const std::string& text) { statuses.push_back(text); };
    engine.OnError = [this](TObject*, const std::string& text) { errors.push_back(text); };
    engine.OnProgress = [this](TObject*, TPercent percent) { progress.push_back(percent); };
  }
};

}  // namespace

TEST(SandrelTest, PercentRoundsHalfToEven) {
  const std::vector<std::tuple<int64_t, int64_t, int>> cases = {{0, 0, 0},   {5, 0, 0},   {1, 3, 33},
                                                                {2, 3, 67},  {1, 8, 12},  {3, 8, 38},
                                                                {1, 200, 0}, {3, 200, 2}, {7, 7, 100}};
  for (const auto& [position, total, expected] : cases)
    EXPECT_EQ(PercentOf(position, total), expected) << position << "/" << total;
  EXPECT_EQ(FormatMessageText("a %s b %d c %s", {"1", "2"}), "a 1 b 2 c %s");
}

// Errors about the run itself come before any input is read, and the old target stays as it was; an
// output that is no file says what it is.
TEST(SandrelTest, RefusesABadRunBeforeReadingAnyInput) {
  TScratchDir dir;
  const fs::path input = dir / "in.pdf";
  WriteBytes(input, "%PDF-1.4 not really");
  fs::create_directory(dir / "folder.pdf");
  fs::create_symlink(dir / "gone.pdf", dir / "dangling.pdf");
  // A link to a regular file: the commit would replace the link, not write the file it leads to.
  WriteBytes(dir / "old.pdf", "old");
  fs::create_symlink(dir / "old.pdf", dir / "link.pdf");
  ASSERT_EQ(::mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);
  struct TCase {
    std::vector<std::string> inputs;
    std::string output;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {{input.string()}, "", kMergeNoOutputFile},
      {{}, (dir / "out.pdf").string(), kMergeNoInputFiles},
      {{input.string()},
       (dir / "folder.pdf").string(),
       FormatMessageText(kMergeOutputIsFolder, {(dir / "folder.pdf").string()})},
      {{input.string()},
       (dir / "dangling.pdf").string(),
       FormatMessageText(kMergeOutputIsDanglingLink, {(dir / "dangling.pdf").string()})},
      {{input.string()},
       (dir / "link.pdf").string(),
       FormatMessageText(kMergeOutputIsLink, {(dir / "link.pdf").string()})},
      {{input.string()},
       (dir / "fifo.pdf").string(),
       FormatMessageText(kMergeOutputIsNoRegularFile, {(dir / "fifo.pdf").string()})},
      {{(dir / "x" / ".." / "in.pdf").string()},
       input.string(),
       FormatMessageText(kMergeOutputIsInput, {input.string()})},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.message);
    TSandrel engine;
    TRecorder recorder;
    recorder.Attach(engine);
    TDocumentList list;
    for (const std::string& name : test.inputs)
      list.Add(name);
    EXPECT_EQ(RaisedBy([&] { engine.MergeFiles(list, test.output, false); }), test.message);
    EXPECT_TRUE(recorder.statuses.empty());
    EXPECT_EQ(ReadFileText(input), "%PDF-1.4 not really");
    EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
    EXPECT_EQ(ReadFileText(dir / "old.pdf"), "old");
  }
}

// One target against many names: links, other spellings and names that lead nowhere yet.
TEST(SandrelTest, SameFileAsFollowsLinksAndSpellings) {
  TScratchDir dir;
  const std::string in = (dir / "in.pdf").string(), other = (dir / "other.pdf").string();
  WriteBytes(in, "a");
  WriteBytes(other, "a");
  fs::create_symlink(in, dir / "link.pdf");
  fs::create_hard_link(in, dir / "hard.pdf");
  const std::string fresh = (dir / "new.pdf").string();
  struct TCase {
    std::string target, name;
    bool same;
  };
  const std::vector<TCase> cases = {
      {in, in, true},
      {in, (dir / "gone" / ".." / "in.pdf").string(), true},
      {in, (dir / "link.pdf").string(), true},
      {(dir / "link.pdf").string(), in, true},
      {in, (dir / "hard.pdf").string(), true},
      {in, other, false},
      {(dir / "gone" / ".." / "in.pdf").string(), in, true},
      {fresh, in, false},
      {fresh, (dir / "gone" / ".." / "new.pdf").string(), true},
      {fresh, (dir / "newer.pdf").string(), false},
      {in, fresh, false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.target + " / " + test.name);
    EXPECT_EQ(TSameFileAs(test.target)(test.name), test.same);
    EXPECT_EQ(SameFile(test.name, test.target), test.same);
  }
}

// Item errors go to OnError and the run goes on; a run in which no item added a page writes nothing.
TEST(SandrelTest, ItemErrorsFollowTheAbortSetting) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  const fs::path target = dir / "out.pdf";
  WriteBytes(target, "old target");
  WriteBytes(dir / "letter.docx", "PK\3\4 word");
  // A damaged picture, long enough to be known by its first bytes.
  WriteBytes(dir / "picture.dat", "\x89PNG\r\n\x1A\n" + std::string(60, '.'));
  TDocumentList list;
  list.Add((dir / "missing.pdf").string());
  list.Add((dir / ".hidden-and-missing.pdf").string());
  list.Add((dir / "letter.docx").string());
  list.Add((dir / "picture.dat").string());
  const std::vector<std::string> expected = {
      FormatMessageText(kMergeNotFound, {(dir / "missing.pdf").string()}),
      // A name beginning with a dot is an input like any other.
      FormatMessageText(kMergeNotFound, {(dir / ".hidden-and-missing.pdf").string()}),
      FormatMessageText(kMergeUnsupportedType, {".docx"}),
      // The refusal of the picture names the reader's cause after the engine's text.
      FormatMessageText(kMergeImageNotLoaded, {(dir / "picture.dat").string()}) + " die PNG-Daten sind",
  };
  {
    TSandrel engine;
    TRecorder recorder;
    recorder.Attach(engine);
    EXPECT_EQ(RaisedBy([&] { engine.MergeFiles(list, target.string(), false); }), kMergeNoPages);
    ASSERT_EQ(recorder.errors.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(recorder.errors[i].substr(0, expected[i].size()), expected[i]);
    // The bar moves over the items on one scale, from 0, never back.
    EXPECT_EQ(recorder.progress.front(), 0);
    EXPECT_TRUE(std::is_sorted(recorder.progress.begin(), recorder.progress.end()))
        << testing::PrintToString(recorder.progress);
  }
  {
    TSandrel engine;
    TRecorder recorder;
    recorder.Attach(engine);
    EXPECT_EQ(RaisedBy([&] { engine.MergeFiles(list, target.string(), true); }), expected[0]);
    EXPECT_TRUE(recorder.errors.empty());
  }
  EXPECT_EQ(ReadFileText(target), "old target");
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"letter.docx", "out.pdf", "picture.dat"}));
}

// The converted file stands in for the user's document: the keywords name the document, not the
// converter's numbered temporary files.
TEST(SandrelTest, OtherKindsGoToTheConversionHandler) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  WriteBytes(dir / "letter.docx", "PK\3\4 word");
  WriteBytes(dir / "mail.msg", "\xD0\xCF\x11\xE0 message");
  fs::create_directory(dir / "converted");
  fs::copy_file(Corpus("11-pages.pdf"), dir / "converted" / "1.pdf");
  fs::copy_file(Corpus("minimal.pdf"), dir / "converted" / "2.pdf");
  TDocumentList list;
  list.Add((dir / "letter.docx").string(), "2-", 0, true);
  list.Add((dir / "mail.msg").string());
  list.Add(Corpus("minimal.pdf"));
  TSandrel engine;
  TRecorder recorder;
  recorder.Attach(engine);
  std::string askedFor, askedRange;
  int conversions = 0;
  engine.OnNeedPDFConversion = [&](TObject*, const std::string& file, std::string& pdf, std::string& range) {
    if (conversions++ == 0) {
      askedFor = file;
      askedRange = range;
      range = "3";
    }
    pdf = (dir / "converted" / (IntToStr(conversions) + ".pdf")).string();
  };
  try {
    engine.MergeFiles(list, (dir / "out.pdf").string(), true);
  } catch (const std::exception&) {
    // Without page copying the join itself fails; the hand-over is what is checked here.
  }
  EXPECT_EQ(askedFor, (dir / "letter.docx").string());
  EXPECT_EQ(askedRange, "2-");
  ASSERT_FALSE(recorder.statuses.empty());
  EXPECT_EQ(recorder.statuses.front(), FormatMessageText(kMergeStatusPdf, {"1.pdf"}));
  EXPECT_EQ(engine.Document().PageCount(), 3);
  EXPECT_EQ(engine.Document().Info().Keywords(), "letter.docx, mail.msg, minimal.pdf");
}

// What a file holds decides how it is joined, its name only where the content shows nothing known: a
// scan saved as .pdf is a picture, a PDF saved as .png a PDF, and XML that is no SVG picture (a flat
// office document, an XHTML page) goes to the conversion.
TEST(SandrelTest, InputsAreKnownByWhatTheyHold) {
  KV_REQUIRE_PROGRAMS("convert", "pdfinfo");
  ASSERT_EQ(JoiningUnavailableReason(), "") << "the corpus's minimal.pdf does not join";
  TScratchDir dir;
  const auto path = [&](const char* name) { return (dir / name).string(); };
  ASSERT_EQ(RunProgram({"convert", "-size", "30x20", "xc:red", "png:" + path("scan.pdf")}), 0);
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  WriteBytes(dir / "drawing.pdf", declaration +
                                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
                                      "height=\"30\"><rect width=\"40\" height=\"30\"/></svg>");
  WriteBytes(dir / "letter.fodt",
             declaration +
                 "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                 "office:mimetype=\"application/vnd.oasis.opendocument.text\"/>");
  WriteBytes(dir / "page.html", declaration +
                                    "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                    "<body><p>words</p></body></html>");
  WriteBytes(dir / "document.png", BuildPagesPdf(2));
  WriteBytes(dir / "converted.pdf", BuildPagesPdf(1));
  TDocumentList list;
  for (const char* name : {"scan.pdf", "drawing.pdf", "letter.fodt", "page.html", "document.png"})
    list.Add(path(name));
  TSandrel engine;
  TRecorder recorder;
  recorder.Attach(engine);
  std::vector<std::string> converted;
  engine.OnNeedPDFConversion = [&](TObject*, const std::string& file, std::string& pdf, std::string&) {
    converted.push_back(ExtractFileName(file));
    pdf = path("converted.pdf");
  };
  ASSERT_TRUE(engine.MergeFiles(list, path("out.pdf"), true));
  EXPECT_EQ(converted, (std::vector<std::string>{"letter.fodt", "page.html"}));
  for (const char* picture : {"scan.pdf", "drawing.pdf"})
    EXPECT_NE(std::find(recorder.statuses.begin(), recorder.statuses.end(),
                        FormatMessageText(kMergeStatusImage, {picture})),
              recorder.statuses.end())
        << picture;
  EXPECT_EQ(PageCountOf(dir / "out.pdf"), 1 + 1 + 1 + 1 + 2);
  EXPECT_TRUE(recorder.errors.empty());
}

TEST(SandrelTest, ACancelBeforeTheRunIsKept) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  WriteBytes(dir / "out.pdf", "old target");
  TDocumentList list;
  list.Add(Corpus("minimal.pdf"));
  TSandrel engine;
  TRecorder recorder;
  recorder.Attach(engine);
  engine.Cancel();
  EXPECT_FALSE(engine.MergeFiles(list, (dir / "out.pdf").string(), true));
  EXPECT_TRUE(recorder.statuses.empty());
  EXPECT_EQ(ReadFileText(dir / "out.pdf"), "old target");
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"out.pdf"});
}

// Two inputs with the same password: the owner is asked once, and the password is learned.
TEST(SandrelTest, KnownPasswordsAreTriedBeforeTheOwnerIsAsked) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  TDocumentList list;
  list.Add(Corpus("enc-R2,V1,U=view,O=master.pdf"));
  list.Add(Corpus("enc-R3,V2,U=view,O=master.pdf"));
  struct TCase {
    std::vector<std::string> known;
    std::vector<std::string> answers;  // what the owner types, one per request
    int expectedRequests;
    std::vector<std::string> learned;
  };
  const std::vector<TCase> cases = {
      {{}, {"view"}, 1, {"view"}},
      {{"wrong", "view"}, {}, 0, {"wrong", "view"}},
      {{}, {"wrong", "view"}, 2, {"view"}},
  };
  for (const TCase& test : cases) {
    TSandrel engine;
    TRecorder recorder;
    recorder.Attach(engine);
    engine.PasswordList() = test.known;
    int requests = 0;
    engine.OnPassword = [&](TObject*, const std::string& file, std::string& password, bool& cancel) {
      EXPECT_TRUE(file.empty());
      if (size_t(requests) < test.answers.size()) {
        password = test.answers[size_t(requests)];
      } else {
        cancel = true;
      }
      ++requests;
    };
    try {
      engine.MergeFiles(list, (dir / "out.pdf").string(), false);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(requests, test.expectedRequests);
    EXPECT_EQ(engine.PasswordList(), test.learned);
    for (const std::string& error : recorder.errors)
      EXPECT_EQ(error.find("verschlüsselt"), std::string::npos) << error;
  }
}

TEST(SandrelTest, ACancelledPasswordRequestIsAnItemError) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  TDocumentList list;
  list.Add(Corpus("enc-R3,V2,U=view,O=master.pdf"));
  TSandrel engine;
  const std::string message = RaisedBy([&] { engine.MergeFiles(list, (dir / "out.pdf").string(), true); });
  EXPECT_TRUE(message.starts_with("PDF-Dokument konnte nicht geöffnet werden (\"" +
                                  Corpus("enc-R3,V2,U=view,O=master.pdf")) ||
              message == FormatMessageText(kMergeEncrypted, {Corpus("enc-R3,V2,U=view,O=master.pdf")}))
      << message;
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

// Each source is closed before the next one is opened, whatever the number of inputs; of the files the
// list names again (kept open from their first listing to their last) a few are open at a time. Besides
// them, the inputs opened ahead are (the next kMergeReadAheadItems, and the one about to be read).
TEST(SandrelTest, HoldsOneSourceOpenAtATime) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  auto openFiles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  // Files of their own, each listed once; then twenty of them listed ten times each, in turns.
  std::vector<fs::path> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back(dir / ("in" + std::to_string(i) + ".pdf"));
    fs::copy_file(Corpus(i % 2 ? "minimal.pdf" : "11-pages.pdf"), files.back());
  }
  TDocumentList once, again;
  for (const fs::path& file : files)
    once.Add(file.string(), "1", 0, true);
  for (int i = 0; i < 200; ++i)
    again.Add(files[size_t(i % 20)].string(), "1", 0, true);
  constexpr int kAhead = kMergeReadAheadItems + 1;
  for (const auto& [list, bound] :
       {std::pair{&once, 3 + kAhead}, std::pair{&again, 3 + kAhead + int(kMaxOpenListedSources)}}) {
    const auto before = openFiles();
    long most = 0;
    TSandrel engine;
    engine.OnStatus = [&](TObject*, const std::string&) {
      most = std::max<long>(most, openFiles() - before);
    };
    try {
      engine.MergeFiles(*list, (dir / "out.pdf").string(), false);
    } catch (const std::exception&) {
      // Without page copying the run ends in an error; what it held open is the point here.
    }
    EXPECT_LE(most, bound);
    EXPECT_GT(most, 0);
    EXPECT_LE(openFiles() - before, 0);
  }
}

namespace {

// Inputs made for one test: a plain file of one page, a damaged one and two encrypted ones (user
// password "view", written by qpdf).
struct TInputFiles {
  TScratchDir dir;
  std::string plain = (dir / "plain.pdf").string();
  std::string damaged = (dir / "damaged.pdf").string();
  std::string locked1 = (dir / "locked1.pdf").string();
  std::string locked2 = (dir / "locked2.pdf").string();
  std::string output = (dir / "out.pdf").string();

  TInputFiles() {
    WriteBytes(plain, BuildPagesPdf(1));
    WriteBytes(damaged, "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< >>\n%%EOF\n");
    for (const std::string& locked : {locked1, locked2})
      RunProgram({"qpdf", "--encrypt", "view", "master", "256", "--", plain, locked});
  }
};

}  // namespace

// Every input that gives nothing reports its own cause, naming the file, in the order of the list;
// the run's closing error comes only after them.
TEST(SandrelTest, EachInputReportsItsOwnCause) {
  TScratchDir dir;
  const auto path = [&](const char* name) { return (dir / name).string(); };
  const std::string openFailed = "PDF-Dokument konnte nicht geöffnet werden (\"%s\"): ";
  struct TCase {
    const char* name;
    std::optional<std::string> bytes;  // none: the file does not exist
    std::string expected;              // the error, or its beginning when a cause follows
    bool causeFollows;
  };
  const std::vector<TCase> cases = {
      {"damaged.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< >>\n%%EOF\n",
       FormatMessageText(openFailed, {path("damaged.pdf")}), true},
      {"empty.pdf", "", FormatMessageText(openFailed, {path("empty.pdf")}), true},
      {"no header.pdf", "plain text, no PDF", FormatMessageText(openFailed, {path("no header.pdf")}), true},
      {"no pages.pdf", BuildPagesPdf(0), FormatMessageText(kMergeItemNoPages, {path("no pages.pdf")}), false},
      {"missing.pdf", std::nullopt, FormatMessageText(kMergeNotFound, {path("missing.pdf")}), false},
  };
  TDocumentList list;
  for (const TCase& test : cases) {
    if (test.bytes) WriteBytes(dir / test.name, *test.bytes);
    list.Add(path(test.name));
  }
  TSandrel engine;
  TRecorder recorder;
  recorder.Attach(engine);
  EXPECT_EQ(RaisedBy([&] { engine.MergeFiles(list, path("out.pdf"), false); }), kMergeNoPages);
  ASSERT_EQ(recorder.errors.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string& error = recorder.errors[i];
    if (cases[i].causeFollows) {
      EXPECT_TRUE(error.starts_with(cases[i].expected)) << error;
      EXPECT_GT(error.size(), cases[i].expected.size()) << "the cause is missing";
    } else {
      EXPECT_EQ(error, cases[i].expected);
    }
  }
}

// Every input is joined or named: one without pages is an error wherever it stands in the list, and a
// name beginning with a dot is joined like any other.
TEST(SandrelTest, NoInputIsPassedOverInSilence) {
  TScratchDir dir;
  const auto path = [&](const char* name) { return (dir / name).string(); };
  WriteBytes(dir / "one.pdf", BuildPagesPdf(1));
  WriteBytes(dir / "no pages.pdf", BuildPagesPdf(0));
  WriteBytes(dir / ".scan.pdf", BuildPagesPdf(2));
  TDocumentList list;
  for (const char* name : {"one.pdf", "no pages.pdf", ".scan.pdf", "no pages.pdf"})
    list.Add(path(name));
  TSandrel engine;
  TRecorder recorder;
  recorder.Attach(engine);
  EXPECT_TRUE(engine.MergeFiles(list, path("out.pdf"), false));
  const std::string noPages = FormatMessageText(kMergeItemNoPages, {path("no pages.pdf")});
  EXPECT_EQ(recorder.errors, (std::vector<std::string>{noPages, noPages}));
  EXPECT_EQ(PageCountOf(dir / "out.pdf"), 3);
}

// The owner is asked for a document's password at most kMaxPasswordPrompts times however often the
// document asks, once when it cancels; a given-up document is an item error naming the file, and only
// a password that opened a document is learned.
TEST(SandrelTest, APasswordPromptIsBoundedPerDocument) {
  KV_REQUIRE_PROGRAMS("qpdf");
  TInputFiles files;
  struct TCase {
    const char* name;
    std::vector<std::string> known;
    std::vector<std::string> answers;  // one per request; past the end the owner cancels
    int expectedRequests;              // for both locked documents together
    std::vector<std::string> learned;
  };
  const std::vector<TCase> cases = {
      {"cancel gives up at once", {}, {}, 2, {}},
      {"known passwords first, then one prompt", {"a", "b"}, {}, 2, {"a", "b"}},
      {"a repeated wrong answer", {}, std::vector<std::string>(20, "wrong"), 2 * kMaxPasswordPrompts, {}},
      {"wrong, then right", {}, {"wrong", "view"}, 2, {"view"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    TDocumentList list;
    list.Add(files.locked1);
    list.Add(files.plain);
    list.Add(files.locked2);
    TSandrel engine;
    TRecorder recorder;
    recorder.Attach(engine);
    engine.PasswordList() = test.known;
    int requests = 0;
    engine.OnPassword = [&](TObject*, const std::string&, std::string& password, bool& cancel) {
      if (size_t(requests) < test.answers.size())
        password = test.answers[size_t(requests)];
      else
        cancel = true;
      ++requests;
    };
    EXPECT_TRUE(engine.MergeFiles(list, files.output, false));
    EXPECT_EQ(requests, test.expectedRequests);
    EXPECT_EQ(engine.PasswordList(), test.learned);
    const bool opens = !test.learned.empty() && test.learned.back() == "view";
    EXPECT_EQ(engine.Document().PageCount(), opens ? 3 : 1);
    if (!opens) {
      ASSERT_EQ(recorder.errors.size(), 2u);
      EXPECT_NE(recorder.errors[0].find(files.locked1), std::string::npos) << recorder.errors[0];
      EXPECT_NE(recorder.errors[1].find(files.locked2), std::string::npos) << recorder.errors[1];
    }
  }
}

namespace {

// An existing output whose folder takes no new file is refused before any input is read, naming the
// system's cause, which no waiting mends: a read-only file system, and a folder the user may not write
// to (as root every folder is writable: that case runs as another user).
TEST(SandrelTest, AnOutputThatCannotBeReplacedIsRefusedWithTheCause) {
  TScratchDir dir;
  WriteBytes(dir / "in.pdf", BuildPagesPdf(1));
  const auto refusal = [&](const fs::path& output) {
    TSandrel engine;
    TDocumentList list;
    list.Add((dir / "in.pdf").string());
    return RaisedBy([&] { engine.MergeFiles(list, output.string(), false); });
  };
  const auto expected = [](const fs::path& output, int error) {
    return FormatMessageText(kMergeOutputNotReplaceable, {output.string(), SystemErrorText(error)});
  };
  std::string why;
  const std::optional<bool> passed = InPrivateMounts(
      [&] {
        const fs::path disk = dir / "disk";
        MountTmpfs(disk);
        WriteBytes(disk / "out.pdf", "old output");
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        EXPECT_EQ(OutputFolderError((disk / "out.pdf").string()), EROFS);
        EXPECT_EQ(refusal(disk / "out.pdf"), expected(disk / "out.pdf", EROFS));
        EXPECT_EQ(ReadFileText(disk / "out.pdf"), "old output");
      },
      why);
  if (passed) EXPECT_TRUE(*passed);
  fs::create_directories(dir / "locked");
  WriteBytes(dir / "locked/out.pdf", "old output");
  // Everyone may look into the folder, nobody write to it (the other user no more than its owner).
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  {
    const TAsOtherUser user;
    EXPECT_EQ(refusal(dir / "locked/out.pdf"), expected(dir / "locked/out.pdf", EACCES));
  }
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_EQ(ReadFileText(dir / "locked/out.pdf"), "old output");
  if (!passed) KV_SKIP_MISSING() << "a read-only file system of its own: " << why;
}

// The join's bar runs on one scale over the whole run: the pages of every input (as the list counted
// them, or as each input is opened), then the save. Long and short documents, pictures among them and
// an input that fails: the values never go back and end at 100, whether the file is written as the join
// goes or held for one save at the end.
TEST(SandrelTest, TheJoinsBarRisesOnOneScaleToItsEnd) {
  KV_REQUIRE_PROGRAMS("convert");
  TScratchDir dir;
  WriteBytes(dir / "long.pdf", BuildPagesPdf(400));
  WriteBytes(dir / "short.pdf", BuildPagesPdf(3));
  WriteBytes(dir / "middle.pdf", BuildPagesPdf(150));
  for (const char* picture : {"a.jpg", "b.jpg", "c.png"})
    ASSERT_EQ(RunProgram({"convert", "-size", "40x30", "xc:orange", (dir / picture).string()}), 0);
  // Each input with the pages the window's list counted for it.
  const std::vector<std::pair<std::string, int32_t>> inputs = {
      {"long.pdf", 400}, {"a.jpg", 1},        {"short.pdf", 3}, {"missing.pdf", 0},
      {"b.jpg", 1},      {"middle.pdf", 150}, {"c.png", 1},     {"long.pdf", 400}};
  for (const bool counted : {false, true})
    for (const bool streamed : {true, false}) {
      SCOPED_TRACE(std::string(counted ? "counted" : "not counted") +
                   (streamed ? ", streamed" : ", one save"));
      TDocumentList list;
      for (const auto& [name, pages] : inputs)
        list.Add((dir / name).string(), "", counted ? pages : 0, true);
      TSandrel engine;
      engine.SetStreamedSave(streamed);
      TRecorder recorder;
      recorder.Attach(engine);
      ASSERT_TRUE(engine.MergeFiles(list, (dir / "out.pdf").string(), false));
      const std::vector<int>& progress = recorder.progress;
      ASSERT_FALSE(progress.empty());
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << testing::PrintToString(progress);
      EXPECT_EQ(progress.back(), 100) << testing::PrintToString(progress);
      EXPECT_GE(std::set<int>(progress.begin(), progress.end()).size(), 20u)
          << testing::PrintToString(progress);
      EXPECT_EQ(recorder.errors.size(), 1u);
      fs::remove(dir / "out.pdf");
    }
}

}  // namespace
