// What the list learns of each file: PDF probes on corpus files (damaged, encrypted, web-optimised,
// signed, with attached files, not a PDF), results applied by row identity, and Office documents made by
// LibreOffice.
#include <gmock/gmock.h>
#include <unistd.h>

#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Shared/Window/WindowTestSupport.h"
#include "apps/joiner/Documents/MSDocProperties.h"
#include "apps/joiner/Documents/PdfDocInfo.h"
#include "apps/joiner/Window/MergeFrame.h"
#include "support/CorpusSupport.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

fs::path CorpusPdf(const char* name) {
  return CorpusDir() / "pdf" / name;
}

TEST(PdfProbe, CorpusFiles) {
  KV_REQUIRE_CORPUS();
  struct TCase {
    const char* file;
    int pages;
    bool encrypted, linearized, repaired, signed_;
    const char* error;  // "" none, "*" any
  };
  const TCase cases[] = {
      {"lin1.pdf", 30, false, true, false, false, ""},
      {"bad3.pdf", 1, false, false, true, false, kDocInfoRepaired},
      {"encrypted-40-bit-R3.pdf", 1, true, false, false, false, ""},
      {"enc-R3,V2,U=view,O=master.pdf", 30, true, true, false, false, ""},
      {"digitally-signed.pdf", 1, false, true, false, true, ""},
      {"bad1.pdf", 0, false, false, false, false, "*"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    TPdfDocumentInfo info;
    info.Execute(CorpusPdf(c.file).string());
    if (std::string(c.error) == "*") {
      EXPECT_FALSE(info.LastError.empty());
      continue;
    }
    EXPECT_EQ(info.LastError, c.error);
    EXPECT_EQ(info.PageCount, c.pages);
    // pdfinfo agrees where it can open the file without a password.
    if (!c.encrypted) {
      EXPECT_EQ(PdfinfoPageCount(CorpusPdf(c.file)), c.pages);
    }
    EXPECT_EQ(info.IsEncrypted, c.encrypted);
    EXPECT_EQ(info.IsLinearized, c.linearized);
    EXPECT_EQ(info.IsRepaired, c.repaired);
    EXPECT_EQ(info.IsSigned, c.signed_);
  }
  // Not a PDF at all: the open error is what the list will show.
  TScratchDir dir;
  WriteBytes(dir / "text.pdf", "just text");
  TPdfDocumentInfo info;
  info.Execute((dir / "text.pdf").string());
  EXPECT_FALSE(info.LastError.empty());
  EXPECT_EQ(info.PageCount, 0);
}

TEST(PdfProbe, FinishedIsRaisedOnceWithTheResult) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  WriteBytes(dir / "text.pdf", "just text");
  const struct {
    std::string file;
    bool cancel;
    int pages;
    std::string error;  // "*": any text
  } cases[] = {
      {CorpusPdf("lin1.pdf").string(), false, 30, ""},
      {CorpusPdf("bad3.pdf").string(), false, 1, kDocInfoRepaired},
      {(dir / "text.pdf").string(), false, 0, "*"},
      {CorpusPdf("lin1.pdf").string(), true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + (c.cancel ? " cancelled" : ""));
    TPdfDocumentInfo info;
    std::string events;
    int pagesAtFinish = -1;
    std::string errorAtFinish = "unset";
    info.OnCancel = [&] { return c.cancel; };
    info.OnRepair = [&](TPdfDocumentInfo&) { events += "R"; };
    info.OnFinished = [&](TPdfDocumentInfo& sender) {
      EXPECT_EQ(&sender, &info);
      events += "F";
      pagesAtFinish = sender.PageCount;
      errorAtFinish = sender.LastError;
    };
    info.Execute(c.file);
    // Once, and after every other event of the probe.
    EXPECT_EQ(std::count(events.begin(), events.end(), 'F'), 1) << events;
    EXPECT_EQ(events.back(), 'F') << events;
    EXPECT_EQ(pagesAtFinish, c.pages);
    if (c.error == "*")
      EXPECT_FALSE(errorAtFinish.empty());
    else
      EXPECT_EQ(errorAtFinish, c.error);
  }
  // A listener that raises does not make the probe raise.
  TPdfDocumentInfo info;
  info.OnFinished = [](TPdfDocumentInfo&) { throw std::runtime_error("listener"); };
  EXPECT_NO_THROW(info.Execute(CorpusPdf("lin1.pdf").string()));
  EXPECT_EQ(info.PageCount, 30);
}

// One page whose form has the signature flag set, with or without a signature field on the page.
std::string FormPdf(bool withSignatureField) {
  const std::string field = withSignatureField ? "/Annots [5 0 R] " : "";
  std::vector<std::pair<int32_t, std::string>> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /SigFlags 3 /Fields [" +
              std::string(withSignatureField ? "5 0 R" : "") + "] >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + field + ">>"},
  };
  if (withSignatureField) {
    objects.push_back({4,
                       "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                       "/ByteRange [0 0 0 0] /Contents <00> >>"});
    objects.push_back({5,
                       "<< /FT /Sig /T (Signature1) /V 4 0 R /Type /Annot /Subtype /Widget "
                       "/Rect [0 0 0 0] /P 3 0 R /F 132 >>"});
  }
  return BuildPdfFromObjects(objects);
}

TEST(PdfProbe, SignatureFieldsAndAttachedFiles) {
  TScratchDir dir;
  WriteBytes(dir / "flag-only.pdf", FormPdf(false));
  WriteBytes(dir / "field.pdf", FormPdf(true));
  TPdfDocumentInfo info;
  info.Execute((dir / "flag-only.pdf").string());
  EXPECT_EQ(info.LastError, "");
  EXPECT_FALSE(info.IsSigned);
  info.Execute((dir / "field.pdf").string());
  EXPECT_EQ(info.LastError, "");
  EXPECT_TRUE(info.IsSigned);
  EXPECT_THAT(info.EmbeddedFiles, testing::IsEmpty());

  KV_REQUIRE_CORPUS();
  // The names qpdf --list-attachments gives as preferred, in the tree's order.
  info.Execute(CorpusPdf("add-attachments-1.pdf").string());
  EXPECT_EQ(info.LastError, "");
  EXPECT_THAT(info.EmbeddedFiles, testing::ElementsAre("auto-1", "auto-Three.txt", "auto-2"));
  // A later probe of a file without attachments does not keep the earlier list.
  info.Execute(CorpusPdf("lin1.pdf").string());
  EXPECT_THAT(info.EmbeddedFiles, testing::IsEmpty());
}

TEST(PdfProbe, ListShowsWarningsAndStateIcons) {
  KV_REQUIRE_CORPUS();
  TestApplication();
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts);
  TMergeListModel& list = frame.MergeTreeView().List();
  for (const char* name : {"lin1.pdf", "bad3.pdf", "encrypted-40-bit-R3.pdf"})
    list.AddFile(CorpusPdf(name).string());
  // A header and a trailer, but no catalog anywhere: nothing to repair it from.
  TScratchDir dir;
  WriteBytes(dir / "no-catalog.pdf",
             "%PDF-1.4\n1 0 obj\n<< /Type /Font >>\nendobj\ntrailer\n<< /Size 2 >>\n%%EOF\n");
  list.AddFile((dir / "no-catalog.pdf").string());
  list.WaitForProbes();
  const bool done = WaitFor([&] {
    for (int row = 0; row < list.FileCount(); ++row)
      if (list.Node(row).PageCount == -1 && list.Node(row).Warnings.empty()) return false;
    return true;
  });
  for (int row = 0; !done && row < list.FileCount(); ++row)
    ADD_FAILURE() << list.Node(row).FileName << " " << list.Node(row).PageCount << " "
                  << list.Node(row).Warnings;
  const auto cell = [&list](int row, int column) {
    return list.data(list.index(row, column), Qt::DisplayRole).toString().toStdString();
  };
  EXPECT_EQ(cell(0, mcPages), "30");
  EXPECT_EQ(cell(0, mcWarnings), "Dokument ist optimiert für schnelle Webanzeige");
  EXPECT_EQ(cell(1, mcWarnings), kDocInfoRepaired);
  EXPECT_TRUE(list.Node(1).Repaired);
  EXPECT_FALSE(list.data(list.index(1, mcPageRange), Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_TRUE(list.data(list.index(0, mcPageRange), Qt::DecorationRole).isNull());
  EXPECT_NE(cell(2, mcWarnings).find("Dokument ist verschlüsselt"), std::string::npos);
  // The encrypted row's picture carries the padlock beside the file icon.
  const QIcon lockIcon = list.data(list.index(2, mcFileName), Qt::DecorationRole).value<QIcon>();
  const QIcon plainIcon = list.data(list.index(0, mcFileName), Qt::DecorationRole).value<QIcon>();
  EXPECT_GT(lockIcon.availableSizes().value(0).width(), 16);
  EXPECT_NE(lockIcon.cacheKey(), plainIcon.cacheKey());
  // The open error leads, followed by what the repair met on the way.
  EXPECT_THAT(cell(3, mcWarnings), ::testing::StartsWith("Datei ist beschädigt und kann nicht repariert "
                                                         "werden (PDF Stammobjekt nicht gefunden)"));
  EXPECT_EQ(cell(3, mcPages), "");
}

// Rows removed while their probes run: the results are dropped, nothing else is touched.
TEST(PdfProbe, RemovedRowsAndDeletedListsDropResults) {
  KV_REQUIRE_CORPUS();
  TestApplication();
  {
    TMergeListModel list;
    for (int i = 0; i < 20; ++i)
      list.AddFile(CorpusPdf("lin1.pdf").string());
    list.RemoveRowList({0, 2, 4, 6, 8, 10, 12, 14, 16, 18});
    list.AddFile(CorpusPdf("bad3.pdf").string());
    list.WaitForProbes();
    QCoreApplication::processEvents();
    ASSERT_EQ(list.FileCount(), 11);
    for (int row = 0; row < 10; ++row)
      EXPECT_EQ(list.Node(row).PageCount, 30);
    EXPECT_EQ(list.Node(10).Warnings, kDocInfoRepaired);
  }
  {
    auto list = std::make_unique<TMergeListModel>();
    for (int i = 0; i < 10; ++i)
      list->AddFile(CorpusPdf("lin1.pdf").string());
    list.reset();  // probes still running post to nobody
  }
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
}

class OfficeProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_PROGRAMS("soffice");
    TestApplication();
  }
  // LibreOffice converts the source into the format beside it.
  void Convert(const fs::path& source, const std::string& filter) {
    EXPECT_EQ(
        RunProgram({"soffice", "-env:UserInstallation=file://" + (dir_ / "profile").string(), "--headless",
                    "--convert-to", filter, "--outdir", dir_.Path().string(), source.string()}),
        0);
  }
  // A text of three pages as "text.odt" and "text.docx" (the Word file made from the laid-out text).
  void MakeTexts() {
    std::string html = "<html><body><p>Seite 1</p>";
    for (int page = 2; page <= 3; ++page)
      html += "<p style=\"page-break-before: always\">Seite " + std::to_string(page) + "</p>";
    WriteBytes(dir_ / "text.html", html + "</body></html>");
    Convert(dir_ / "text.html", "odt:writer8");
    Convert(dir_ / "text.odt", "docx:MS Word 2007 XML");
  }
  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
};

TEST_F(OfficeProbe, PagesOfWordAndOpenDocumentTexts) {
  MakeTexts();
  for (const char* format : {"docx", "odt"}) {
    SCOPED_TRACE(format);
    const fs::path file = dir_ / (std::string("text.") + format);
    ASSERT_TRUE(fs::exists(file));
    TOfficeDocumentProperties props;
    EXPECT_TRUE(std::string(format) == "docx" ? GetOpenXmlDocumentProperties(file.string(), props)
                                              : GetOpenDocumentProperties(file.string(), props));
    EXPECT_EQ(props.PageCount, 3);
    TMergeListModel list;
    list.HasPrintCommand = [](const std::string&) { return true; };
    list.AddFile(file.string());
    list.WaitForProbes();
    EXPECT_EQ(list.Node(0).PageCount, 3);
    EXPECT_EQ(list.data(list.index(0, mcPages), Qt::DisplayRole).toString(), "3");
  }
}

}  // namespace

namespace {

// A list whose picture reader is held on the pool until the test releases it.
class OtherProbe : public ::testing::Test {
 protected:
  OtherProbe() {
    TestApplication();
    WriteBytes(dir_ / "scan.tif", std::string("II*\0", 4));
    list_->HasPrintCommand = [](const std::string&) { return true; };
    list_->OnGetFileInfo = [this](const std::string&, int& pages, TMergeFileType& type) {
      std::unique_lock lock(mutex_);
      offWindowThread_ = QThread::currentThread() != QCoreApplication::instance()->thread();
      reached_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      pages = 12;
      type = TMergeFileType::mfImage;
      finished_ = true;
      return true;
    };
  }

  int AddScan() { return list_->AddFile((dir_ / "scan.tif").string()); }
  void WaitUntilReached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reached_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  TScratchDir dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false, released_ = false, finished_ = false, offWindowThread_ = false;
  // Last, so that it goes first: its probe may still hold the reader above.
  std::unique_ptr<TMergeListModel> list_ = std::make_unique<TMergeListModel>();
};

// A file that is no PDF is read on the pool as well (an Office XML document is parsed whole, a TIFF's
// pages counted): while its reader is held, the row stands without a count and the window's events are
// served; then the count arrives.
TEST_F(OtherProbe, AFileIsReadOffTheWindowsThread) {
  TMergeListModel& list = *list_;
  EXPECT_EQ(AddScan(), 0);
  EXPECT_EQ(list.Node(0).PageCount, -1);
  WaitUntilReached();
  bool posted = false;
  QMetaObject::invokeMethod(
      &list, [&] { posted = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(WaitFor([&] { return posted; }));
  EXPECT_EQ(list.Node(0).PageCount, -1);
  Release();
  list.WaitForProbes();
  EXPECT_TRUE(offWindowThread_);
  EXPECT_EQ(list.Node(0).PageCount, 12);
  EXPECT_EQ(list.Node(0).FileType, TMergeFileType::mfImage);
}

// Whether the thread of this process sleeps in a wait for a lock or a condition (a futex), seen at three
// looks in a row: a thread that only passes a lock is not seen so.
bool ThreadWaitsOnALock(pid_t thread) {
  const std::string task = "/proc/self/task/" + std::to_string(thread);
  for (int look = 0; look < 3; ++look) {
    if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream stat(task + "/stat");
    std::string line, wchan;
    std::getline(stat, line);
    std::getline(std::ifstream(task + "/wchan"), wchan);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S' ||
        wchan.find("futex") == std::string::npos)
      return false;
  }
  return true;
}

// A list that goes waits for its probes: none of them is still reading when the window and the program
// end. The list goes on a thread of its own while its probe is held; the probe is let go only once that
// thread waits in the list's destructor, or has left it.
TEST_F(OtherProbe, NoProbeOutlivesItsList) {
  AddScan();
  WaitUntilReached();
  std::atomic<pid_t> destroyer{0};
  std::atomic<bool> gone{false};
  bool finishedWhenGone = false;
  std::thread destroying([&] {
    destroyer = ::gettid();
    list_.reset();
    {
      std::lock_guard lock(mutex_);
      finishedWhenGone = finished_;
    }
    gone = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return gone || (destroyer != 0 && ThreadWaitsOnALock(destroyer)); }));
  EXPECT_FALSE(gone) << "the list went while its probe still read";
  Release();
  destroying.join();
  EXPECT_TRUE(finishedWhenGone);
}

// While the probe repairs a damaged file, each row of it says so (-2 pages) before the final result.
TEST(PdfProbe, DamagedFileIsShownAsSuchWhileItIsRepaired) {
  KV_REQUIRE_CORPUS();
  TestApplication();
  TScriptedPrompts prompts;
  TFrameMerge frame(prompts);
  TMergeListModel& list = frame.MergeTreeView().List();
  std::vector<std::pair<int, std::string>> seen;  // row 0's pages and warnings at each change
  QObject::connect(&list, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex&) {
    if (from.row() == 0) seen.emplace_back(list.Node(0).PageCount, list.Node(0).Warnings);
  });
  // A damaged object inside: the reader reports the damage while the probe opens the file.
  const std::string bad = CorpusPdf("object-stream-self-ref.pdf").string();
  list.AddFile(bad);
  list.WaitForProbes();
  ASSERT_TRUE(WaitFor([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen.front(), std::make_pair(-2, std::string(kDocInfoDamaged)));
  // Then the probe's result.
  EXPECT_EQ(seen.back(), std::make_pair(list.Node(0).PageCount, list.Node(0).Warnings));

  // Every row of the file, whatever the case of its path, and no other.
  list.AddFile((fs::path(KV_FIXTURE_DIR).parent_path().parent_path() / "examples/first.pdf").string());
  list.WaitForProbes();
  std::string upper = bad;
  for (char& c : upper)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  list.ApplyRepair(upper, kDocInfoDamaged);
  EXPECT_EQ(list.Node(0).PageCount, -2);
  EXPECT_NE(list.Node(1).PageCount, -2);
}

}  // namespace
