// The PDF processor client on the in-process server: binding, joins, encryption, linearization and
// document information, checked with qpdf and the poppler tools.
#include <cstring>
#include <filesystem>
#include <set>
#include <tuple>

#include <sys/stat.h>

#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "apps/joiner/Engines/Processor/ProcessorClient.h"
#include "apps/joiner/Runs/JoinContract.h"
#include "printer/Protocol.h"
#include "support/PageRenderSupport.h"
#include "support/TestSupport.h"
#include "tests/support/PdfBuilder.h"

namespace {

namespace fs = std::filesystem;

// Pages of the given widths, each showing its label, so that joins can be compared page by page.
std::string BuildLabelledPdf(const std::vector<std::pair<int, std::string>>& pages) {
  std::vector<std::pair<int32_t, std::string>> objects{
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
  std::string kids;
  int32_t number = 4;
  for (const auto& [width, label] : pages) {
    const std::string content = "BT /F1 12 Tf 10 10 Td (" + label + ") Tj ET";
    objects.push_back({number + 1, "<< /Length " + IntToStr(int32_t(content.size())) + " >>\nstream\n" +
                                       content + "\nendstream"});
    objects.push_back({number, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + IntToStr(width) +
                                   " 300] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                                   IntToStr(number + 1) + " 0 R >>"});
    kids += IntToStr(number) + " 0 R ";
    number += 2;
  }
  objects.push_back(
      {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + IntToStr(int32_t(pages.size())) + " >>"});
  return BuildPdfFromObjects(objects);
}

// What a join of the built-in engine said.
struct TBuiltInRun {
  std::vector<std::string> Errors, Warnings;
};

// Joins the inputs with the built-in engine, as the runner starts it, with the passwords known.
TBuiltInRun JoinBuiltIn(const TInputDocuments& inputs, const std::string& output,
                        const std::vector<std::string>& passwords = {}) {
  TJoinRequest request;
  request.Inputs = inputs;
  request.OutputFile = output;
  request.Passwords = passwords;
  std::atomic<bool> ended = false;
  TWorkerEvents events;
  events.OnTerminate = [&] { ended = true; };
  std::unique_ptr<IRunWorker> worker = CreateNativeJoinEngine()->CreateJoinWorker(request, events);
  worker->Start();
  EXPECT_TRUE(WaitUntil([&ended] { return ended.load(); }));
  TBuiltInRun run{worker->Errors(), worker->Warnings()};
  worker.reset();
  return run;
}

std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(RunProgram(argv, &out), 0) << argv.back();
  return out;
}

// The registry of the private home says which processor versions are installed.
void Register(std::initializer_list<int> printerVersions) {
  TRegistry registry;
  for (int v : printerVersions) {
    const std::string id = vendrel::kServerVersions[size_t(v)].PrinterClass;
    registry.WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
  }
}

class ProcessorTest : public ::testing::Test {
 protected:
  ProcessorTest() {
    fs::current_path(dir_.Path());
    Register({11});
    WriteBytes("a.pdf", BuildLabelledPdf({{200, "A1"}, {300, "A2"}}));
    WriteBytes("b.pdf", BuildLabelledPdf({{400, "B1"}}));
    WriteBytes("damaged.pdf", "%PDF-1.4\nnothing of a PDF\n");
    processor_.OnStatus = [this](const std::string& text) { statuses_.push_back(text); };
    processor_.OnError = [this](const std::string& text) { errors_.push_back(text); };
  }
  ~ProcessorTest() override { fs::current_path(previous_); }

  static std::string Pages(const std::string& file) { return Output({"qpdf", "--show-npages", file}); }
  static std::string Text(const std::string& file) { return Output({"pdftotext", "-layout", file, "-"}); }
  // Every file left in the private temporary folder.
  size_t TempFiles() const {
    size_t count = 0;
    for (const fs::path& entry : EntriesBelow(home_.Temp())) {
      std::error_code error;
      count += fs::is_regular_file(entry, error) ? 1 : 0;
    }
    return count;
  }

  fs::path previous_ = fs::current_path();
  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
  TBriscoProcessor processor_;
  std::vector<std::string> statuses_, errors_;
};

// The newest installed version is bound; with none, the error names the cause and a later try binds
// what has been installed since.
TEST_F(ProcessorTest, BindsTheNewestInstalledVersion) {
  struct TCase {
    std::initializer_list<int> printers;
    TPdfProcessorType expected;
  };
  for (const TCase& test :
       {TCase{{5}, TPdfProcessorType::ptProcessor63}, TCase{{0, 3}, TPdfProcessorType::ptProcessor629},
        TCase{{0}, TPdfProcessorType::ptProcessor60}, TCase{{1}, TPdfProcessorType::ptUnknown}}) {
    TRegistry().DeleteKey(TRegistryRoot::ClassesRoot, "CLSID");
    Register(test.printers);
    TBriscoProcessor processor;
    std::vector<std::string> errors;
    processor.OnError = [&](const std::string& text) { errors.push_back(text); };
    EXPECT_EQ(processor.Activate(), test.expected != TPdfProcessorType::ptUnknown);
    EXPECT_EQ(processor.ProcessorType(), test.expected);
    EXPECT_EQ(TBriscoProcessor::IsInstalled(), test.expected != TPdfProcessorType::ptUnknown);
    EXPECT_EQ(errors.size(), test.expected == TPdfProcessorType::ptUnknown ? 1u : 0u);
  }
  TRegistry().DeleteKey(TRegistryRoot::ClassesRoot, "CLSID");
  TBriscoProcessor processor;
  std::vector<std::string> errors;
  processor.OnError = [&](const std::string& text) { errors.push_back(text); };
  EXPECT_FALSE(processor.MergeFiles({{"a.pdf", ""}}, "out.pdf", false));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), FormatMessageText(kProcessorCannotStartText, {"Klasse nicht registriert: 6.0"}));
  EXPECT_FALSE(fs::exists("out.pdf"));
  Register({8});
  EXPECT_TRUE(processor.Activate());
  EXPECT_EQ(processor.ProcessorType(), TPdfProcessorType::ptProcessor70);
}

// The processor gives the pages the built-in engine gives: the same count, sizes and text, in list
// order; an encrypted input joins once its password is given, and its decrypted copy is removed.
TEST_F(ProcessorTest, JoinsLikeTheBuiltInEngine) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext");
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "user", "owner", "256", "--", "b.pdf", "locked.pdf"}), 0);
  processor_.OnPassword = [](const std::string& file, std::string& password, bool& cancel) {
    EXPECT_EQ(file, "locked.pdf");
    password = "user";
    cancel = false;
  };
  const TInputDocuments inputs{{"a.pdf", ""}, {"locked.pdf", ""}, {"b.pdf", ""}};
  ASSERT_TRUE(processor_.MergeFiles(inputs, "out.pdf", true)) << testing::PrintToString(errors_);
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(Pages("out.pdf"), "4\n");
  EXPECT_EQ(Output({"qpdf", "--check", "out.pdf"}).find("WARNING"), std::string::npos);
  EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), "3 Dokumente zusammengeführt."), 1);
  EXPECT_EQ(TempFiles(), 0u);

  // The same list through the built-in engine (the encrypted one with its password known).
  const TBuiltInRun native = JoinBuiltIn(inputs, "native.pdf", {"user"});
  ASSERT_TRUE(native.Errors.empty()) << native.Errors.front();
  EXPECT_EQ(Text("out.pdf"), Text("native.pdf"));
  std::string sizes = Output({"pdfinfo", "-f", "1", "-l", "4", "out.pdf"});
  std::string nativeSizes = Output({"pdfinfo", "-f", "1", "-l", "4", "native.pdf"});
  auto pageLines = [](const std::string& info) {
    std::string lines;
    for (size_t at = info.find("Page "); at != std::string::npos; at = info.find("Page ", at + 1))
      if (info.compare(at, 9, "Page    1") == 0 || info.find("size:", at) < info.find('\n', at))
        lines += info.substr(at, info.find('\n', at) - at) + "\n";
    return lines;
  };
  EXPECT_EQ(pageLines(sizes), pageLines(nativeSizes));
  EXPECT_NE(pageLines(sizes).find("400 x 300"), std::string::npos) << sizes;
}

// The descriptors this process holds open.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// A long list is joined in one pass with few files open: what the join writes is its file, once (no part
// of it is written and read back on the way), no more than a few dozen of its 150 inputs are open at any
// step, also when the file is written, and the order stays that of the list.
TEST_F(ProcessorTest, LongListsAreJoinedInOnePassWithFewFilesOpen) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext");
  TInputDocuments inputs;
  std::string expected;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "p" + std::to_string(i) + ".pdf";
    WriteBytes(name, BuildLabelledPdf({{200, "P" + std::to_string(i)}}));
    inputs.push_back({name, ""});
    expected += "P" + std::to_string(i) + "\n\n\f";
  }
  const size_t before = OpenDescriptors();
  size_t most = before;
  processor_.OnStatus = [&](const std::string&) { most = std::max(most, OpenDescriptors()); };
  processor_.JoinOutput.BeforeCommit = [&](const std::string&) {
    most = std::max(most, OpenDescriptors());
    return true;
  };
  const int64_t writtenBefore = IoCounter("self", "wchar");
  ASSERT_TRUE(processor_.MergeFiles(inputs, "out.pdf", false)) << testing::PrintToString(errors_);
  const int64_t written = IoCounter("self", "wchar") - writtenBefore;
  const int64_t size = int64_t(fs::file_size("out.pdf"));
  EXPECT_GE(written, size);
  EXPECT_LE(written, size + size / 4) << written << " bytes written for a file of " << size;
  EXPECT_LE(most - before, 40u) << most - before << " more descriptors open during the join";
  EXPECT_EQ(Output({"pdftotext", "out.pdf", "-"}), expected);
  EXPECT_EQ(TempFiles(), 0u);
}

// An input that is replaced by another file or rewritten in place while the join runs, after the join read
// it (and let its file go, or kept it open among the files read last), is not read again as if it were the
// same: it is named and left out, the others are joined without it, and under abort-on-error nothing is
// written. The change comes at a known point: as the last input is told joined, before the file is
// written.
TEST_F(ProcessorTest, AnInputChangedDuringTheJoinIsNamedAndLeftOut) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext");
  // Of a list of 60 the files read first are let go before the last is read; of a list of 3 none is.
  struct TCase {
    int inputs, victim;
    bool inPlace;
    std::string replacement;  // the label of the page the file then holds
    bool abortOnError;
  };
  for (const TCase& test :
       {TCase{60, 0, false, "Another file entirely", false},
        TCase{60, 0, true, "Another file entirely", false}, TCase{3, 1, true, "Q1", false},
        TCase{60, 3, true, "Another file entirely", true}}) {
    const std::string victim = "p" + std::to_string(test.victim) + ".pdf";
    const std::string last = "p" + std::to_string(test.inputs - 1) + ".pdf";
    SCOPED_TRACE(victim + " of " + std::to_string(test.inputs));
    TInputDocuments inputs;
    std::string expected;
    for (int i = 0; i < test.inputs; ++i) {
      const std::string name = "p" + std::to_string(i) + ".pdf";
      WriteBytes(name, BuildLabelledPdf({{200, "P" + std::to_string(i)}}));
      inputs.push_back({name, ""});
      if (i != test.victim) expected += "P" + std::to_string(i) + "\n\n\f";
    }
    WriteBytes("other.pdf", BuildLabelledPdf({{300, test.replacement}}));
    const auto inode = [](const std::string& file) {
      struct stat info {};
      return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const ino_t before = inode(victim);
    bool changed = false;
    processor_.OnStatus = [&](const std::string& text) {
      if (changed || text.find(last) == std::string::npos) return;
      changed = true;
      if (test.inPlace)
        fs::copy_file("other.pdf", victim, fs::copy_options::overwrite_existing);
      else
        fs::rename("other.pdf", victim);
    };
    errors_.clear();
    fs::remove("out.pdf");
    EXPECT_FALSE(processor_.MergeFiles(inputs, "out.pdf", test.abortOnError));
    EXPECT_TRUE(changed);
    EXPECT_EQ(inode(victim) == before, test.inPlace);
    EXPECT_EQ(std::count_if(errors_.begin(), errors_.end(),
                            [&](const std::string& error) {
                              return error.find(victim +
                                                ": Die Datei wurde während der Zusammenführung geändert.") !=
                                     std::string::npos;
                            }),
              1)
        << testing::PrintToString(errors_);
    EXPECT_EQ(TempFiles(), 0u);
    if (test.abortOnError) {
      EXPECT_FALSE(fs::exists("out.pdf"));
      continue;
    }
    EXPECT_EQ(errors_.back(),
              FormatMessageText(kProcessorItemsFailedText, {"1", std::to_string(test.inputs)}));
    EXPECT_EQ(Output({"pdftotext", "out.pdf", "-"}), expected);
    EXPECT_EQ(Output({"qpdf", "--check", "out.pdf"}).find("WARNING"), std::string::npos);
  }
}

// The first bytes of a file, as a download cut short leaves it.
void WriteCut(const fs::path& from, const std::string& to, int percent) {
  const std::string bytes = ReadFileText(from);
  WriteBytes(to, bytes.substr(0, bytes.size() * size_t(percent) / 100));
}

// A damaged input that our reader mends is joined as our reader read it (as the built-in engine's join of
// it makes it): one of object streams cut before its cross-reference stream (which the library cannot
// read at all), one cut between objects, and real files cut short or whose page tree loops. Both engines
// keep the same pages with the same text and attachments, say the same of the input, and nothing of the
// mended copy stays in the temporary folder. Every page of a cut file that no warning names shows the
// text (its label drawn on it) of the same page of the file before the cut.
TEST_F(ProcessorTest, ADamagedInputIsJoinedAsOurReaderMendedIt) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "pdfdetach");
  WriteBytes("whole.pdf", BuildLabelledPdf({{200, "M1"}, {300, "M2"}, {400, "M3"}}));
  ASSERT_EQ(RunProgram({"qpdf", "--object-streams=generate", "whole.pdf", "packed.pdf"}), 0);
  WriteCut("packed.pdf", "packed-cut.pdf", 90);
  ASSERT_NE(RunProgram({"qpdf", "--check", "packed-cut.pdf"}), 0);
  WriteCut("whole.pdf", "plain-cut.pdf", 80);
  // An update of the second page's content, cut short after its object.
  const std::string whole = ReadFileText("whole.pdf");
  const std::string content = "BT /F1 12 Tf 10 10 Td (U2) Tj ET";
  const std::string object = "7 0 obj\n" + PdfStreamObject(content) + "\nendobj\n";
  const std::string table = whole + object + "xref\n0 1\n0000000000 65535 f \n7 1\n" +
                            std::string(10 - std::to_string(whole.size()).size(), '0') +
                            std::to_string(whole.size()) + " 00000 n \n";
  WriteBytes("updated-cut.pdf", table + "trai");
  // The same update whole: its page 2 shows the new content.
  const std::string previous = whole.substr(whole.rfind("startxref\n") + 10);
  const std::string size = whole.substr(whole.rfind("/Size ") + 6);
  WriteBytes("updated.pdf", table + "trailer\n<< /Size " +
                                size.substr(0, size.find_first_not_of("0123456789")) + " /Root 1 0 R /Prev " +
                                previous.substr(0, previous.find('\n')) + " >>\nstartxref\n" +
                                std::to_string(whole.size() + object.size()) + "\n%%EOF\n");
  ASSERT_EQ(RunProgram({"qpdf", "--check", "updated.pdf"}), 0);
  // Each file, whether the built-in engine names what its reader mended, and the file before the cut.
  struct TCase {
    std::string Damaged;
    bool Said;
    std::string Uncut;  // none for a file damaged as it is
  };
  std::vector<TCase> cases{{"packed-cut.pdf", true, "whole.pdf"},
                           {"plain-cut.pdf", true, "whole.pdf"},
                           {"updated-cut.pdf", true, "updated.pdf"}};
  if (MachineHasCorpus()) {
    for (const auto& [file, cut, percent] : {std::tuple{"add-attachments-1.pdf", "attachments-cut.pdf", 95},
                                             std::tuple{"form-filled-by-acrobat.pdf", "form-cut.pdf", 85}}) {
      WriteCut(CorpusDir() / "pdf" / file, cut, percent);
      cases.push_back({cut, true, (CorpusDir() / "pdf" / file).string()});
    }
    // Files the library cannot read at all; page trees that lead to a node twice, which the library
    // refuses and of which our reader takes each page once.
    for (const auto& [file, said] : {std::pair{"bad7.pdf", true}, std::pair{"recover-xref-stream.pdf", true},
                                     std::pair{"pages-loop.pdf", false}, std::pair{"deep-pages.pdf", false}})
      cases.push_back({(CorpusDir() / "pdf" / file).string(), said, ""});
  }
  const auto pageText = [](const std::string& file, int page) {
    return Output({"pdftotext", "-f", IntToStr(page), "-l", IntToStr(page), file, "-"});
  };
  int compared = 0;  // pages of cut files compared with the file before the cut
  for (const auto& [damaged, said, uncut] : cases) {
    SCOPED_TRACE(damaged);
    errors_.clear();
    std::vector<std::string> warnings;
    processor_.OnWarning = [&](const std::string& text) { warnings.push_back(text); };
    const TInputDocuments inputs{{"b.pdf", ""}, {damaged, ""}};
    EXPECT_TRUE(processor_.MergeFiles(inputs, "out.pdf", false)) << testing::PrintToString(errors_);
    EXPECT_TRUE(errors_.empty()) << testing::PrintToString(errors_);
    const TBuiltInRun native = JoinBuiltIn(inputs, "native.pdf");
    EXPECT_TRUE(native.Errors.empty()) << testing::PrintToString(native.Errors);
    EXPECT_EQ(warnings.empty(), !said);
    EXPECT_EQ(warnings, native.Warnings);
    EXPECT_EQ(Pages("out.pdf"), Pages("native.pdf"));
    EXPECT_EQ(Text("out.pdf"), Text("native.pdf"));
    EXPECT_EQ(Output({"pdfdetach", "-list", "out.pdf"}), Output({"pdfdetach", "-list", "native.pdf"}));
    EXPECT_EQ(TempFiles(), 0u);
    if (uncut.empty()) continue;
    // The damaged input's pages follow the one page of b.pdf.
    std::set<int> named;
    for (const std::string& warning : warnings)
      named.merge(NamedPages(warning, damaged));
    const int pages = std::stoi(Pages("out.pdf")) - 1;
    ASSERT_GT(pages, 0);
    for (int page = 1; page <= pages; ++page) {
      if (named.count(page)) continue;
      EXPECT_EQ(pageText("out.pdf", page + 1), pageText(uncut, page)) << "page " << page;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

// A page tree whose /Count says 0 of its one page: the processor's file says how many pages it holds, so
// that every reader (and the runner's check) finds them, alone and with a page joined to it.
TEST_F(ProcessorTest, APageTreeThatMiscountsItsPagesIsWrittenWithItsCount) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "pdfinfo");
  WriteBytes("miscounted.pdf",
             BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 0 >>"},
                                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}}));
  for (const TInputDocuments& inputs :
       {TInputDocuments{{"miscounted.pdf", ""}}, TInputDocuments{{"miscounted.pdf", ""}, {"b.pdf", ""}}}) {
    SCOPED_TRACE(inputs.size());
    ASSERT_TRUE(processor_.MergeFiles(inputs, "out.pdf", true)) << testing::PrintToString(errors_);
    EXPECT_EQ(PdfinfoPageCount("out.pdf"), int(inputs.size()));
    EXPECT_NO_THROW(CheckWrittenJoin("out.pdf", "out.pdf", int64_t(inputs.size()), std::nullopt));
  }
}

// Items that fail are counted: the join says how many of how many, and is no success because its file
// exists. Under abort-on-error nothing is written and an older output stays.
TEST_F(ProcessorTest, FailedItemsMakeTheJoinFail) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext");
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "user", "owner", "256", "--", "b.pdf", "locked.pdf"}), 0);
  bool asked = false;
  processor_.OnPassword = [&](const std::string&, std::string&, bool& cancel) {
    asked = true;
    cancel = true;
  };
  const TInputDocuments inputs{
      {"fehlt.pdf", ""}, {"a.pdf", ""}, {"damaged.pdf", ""}, {"locked.pdf", ""}, {"b.pdf", ""}};
  EXPECT_FALSE(processor_.MergeFiles(inputs, "out.pdf", false));
  EXPECT_TRUE(asked);
  EXPECT_EQ(Pages("out.pdf"), "3\n");
  ASSERT_FALSE(errors_.empty());
  EXPECT_EQ(errors_.front(), "Datei nicht gefunden: \"fehlt.pdf\"");
  EXPECT_EQ(errors_.back(), "3 von 5 Dokumenten konnten nicht zusammengeführt werden.");
  EXPECT_EQ(processor_.LastError(), errors_.back());
  EXPECT_EQ(TempFiles(), 0u);

  WriteBytes("old.pdf", "old output");
  for (const TInputDocuments& failing : {TInputDocuments{{"a.pdf", ""}, {"damaged.pdf", ""}, {"b.pdf", ""}},
                                         TInputDocuments{{"a.pdf", ""}, {"fehlt.pdf", ""}, {"b.pdf", ""}}}) {
    errors_.clear();
    EXPECT_FALSE(processor_.MergeFiles(failing, "old.pdf", true));
    EXPECT_TRUE(std::any_of(errors_.begin(), errors_.end(), [&](const std::string& error) {
      return error.find(failing[1].FileName) != std::string::npos;
    })) << testing::PrintToString(errors_);
    EXPECT_EQ(ReadFileText("old.pdf"), "old output");
  }
  EXPECT_FALSE(processor_.MergeFiles({{"fehlt.pdf", ""}}, "none.pdf", false));
  EXPECT_FALSE(fs::exists("none.pdf"));
  // An output that cannot be written is named with its cause.
  fs::create_directory("folder.pdf");
  errors_.clear();
  EXPECT_FALSE(processor_.MergeFiles({{"a.pdf", ""}}, "folder.pdf", false));
  EXPECT_EQ(errors_, std::vector<std::string>{"Datei \"folder.pdf\" kann nicht erstellt werden. " +
                                              SystemErrorText(EISDIR)});
}

// Documents that are not PDF go through the printer, into temporary files that are removed again; one
// that cannot be printed is a failed item, or ends the join under abort-on-error.
TEST_F(ProcessorTest, OtherDocumentsArePrintedFirst) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext");
  WriteBytes("letter.odt", "text");
  WriteBytes("broken.odt", "text");
  std::vector<std::string> printed;
  processor_.ConvertToPdf = [&](const std::string& in, const std::string& out) {
    printed.push_back(in);
    EXPECT_EQ(fs::path(out).parent_path().parent_path(), home_.Temp());
    if (in == "broken.odt") return false;
    WriteBytes(out, BuildLabelledPdf({{500, "L1"}}));
    return true;
  };
  EXPECT_TRUE(processor_.MergeFiles({{"a.pdf", ""}, {"letter.odt", ""}}, "out.pdf", true));
  const std::string text = Text("out.pdf");
  EXPECT_NE(text.find("L1"), std::string::npos) << text;
  EXPECT_LT(text.find("A2"), text.find("L1")) << text;
  EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), "Dokument \"letter.odt\" wird zusammengeführt.."),
            statuses_.end());
  EXPECT_FALSE(
      processor_.MergeFiles({{"a.pdf", ""}, {"broken.odt", ""}, {"letter.odt", ""}}, "out2.pdf", true));
  EXPECT_EQ(printed, (std::vector<std::string>{"letter.odt", "broken.odt"}));
  EXPECT_FALSE(fs::exists("out2.pdf"));
  EXPECT_EQ(TempFiles(), 0u);
}

// Encryption, linearization and document information, in place or into another file; a failing step
// leaves its target as it was.
TEST_F(ProcessorTest, RewritesFilesInPlaceOnlyOnSuccess) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext");
  fs::copy_file("a.pdf", "out.pdf");
  EXPECT_TRUE(processor_.SetDocumentInfo("out.pdf", "out.pdf", "Titel \xc3\xa4", "Autor", "Thema", "k1 k2"));
  const std::string info = Output({"pdfinfo", "out.pdf"});
  EXPECT_NE(info.find("Titel \xc3\xa4"), std::string::npos) << info;
  EXPECT_NE(info.find("k1 k2"), std::string::npos) << info;

  // The privileges as /P holds them: 4 print, 2048 high-quality print, 8 modify, 16 copy.
  struct TCase {
    uint32_t permissions;
    const char* print;
    const char* extract;
    const char* modify;
  };
  for (const TCase& test : {TCase{0, "not allowed", "not allowed", "not allowed"},
                            TCase{4 | 2048 | 8, "allowed", "not allowed", "allowed"},
                            TCase{16, "not allowed", "allowed", "not allowed"}}) {
    SCOPED_TRACE(test.permissions);
    fs::copy_file("a.pdf", "enc.pdf", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(processor_.EncryptFile("enc.pdf", "enc.pdf", "owner", "user", test.permissions, emRC4_128));
    const std::string shown = Output({"qpdf", "--show-encryption", "--password=user", "enc.pdf"});
    EXPECT_NE(shown.find("R = 3"), std::string::npos) << shown;
    EXPECT_NE(shown.find("User password = user"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string("print high resolution: ") + test.print), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string("extract for any purpose: ") + test.extract), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(std::string("modify other: ") + test.modify), std::string::npos) << shown;
    EXPECT_NE(RunProgram({"qpdf", "--check", "enc.pdf"}), 0);  // no way in without a password
  }

  // Linearized, also an encrypted file through its owner password, which stays encrypted.
  for (const auto& [input, password] : {std::pair("a.pdf", ""), {"enc.pdf", "owner"}}) {
    SCOPED_TRACE(input);
    ASSERT_TRUE(processor_.Linearize(input, "lin.pdf", password)) << testing::PrintToString(errors_);
    EXPECT_EQ(Output({"qpdf", "--check-linearization", "--password=" + std::string(password), "lin.pdf"}),
              "lin.pdf: no linearization errors\n");
    EXPECT_EQ(RunProgram({"qpdf", "--is-encrypted", "lin.pdf"}), *password ? 0 : 2);
  }
  EXPECT_EQ(statuses_.back(), "");
  EXPECT_NE(std::find(statuses_.begin(), statuses_.end(),
                      "Optimierung für schnelle Webanzeige wird durchgeführt.."),
            statuses_.end());

  // A damaged input, or an encrypted one without its password: the target stays, the error says why.
  WriteBytes("target.pdf", "untouched");
  errors_.clear();
  EXPECT_FALSE(processor_.EncryptFile("damaged.pdf", "target.pdf", "o", "u", 7, emRC4_128));
  EXPECT_FALSE(processor_.Linearize("enc.pdf", "target.pdf", ""));
  EXPECT_FALSE(processor_.SetDocumentInfo("damaged.pdf", "target.pdf", "t", "", "", ""));
  EXPECT_EQ(ReadFileText("target.pdf"), "untouched");
  ASSERT_EQ(errors_.size(), 3u);
  for (const std::string& error : errors_)
    EXPECT_EQ(error.rfind("\"Korvalen PDF-Prozessor\" Fehler. Fehlermeldung: \"", 0), 0u) << error;
  for (const auto& entry : fs::directory_iterator("."))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Passwords are text: RC4 and AES 128 bit write them in PDFDocEncoding (which pdfinfo is given), and a
// character that encoding lacks is refused; a file protected so is linearized through the text.
TEST_F(ProcessorTest, PasswordsBeyondLatin1AreWrittenInPdfDocEncoding) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "pdfinfo");
  const std::string owner = "\xc3\x96wner\xe2\x82\xac";  // Öwner€
  for (const TEncryptionMethod method : {emRC4_40, emRC4_128, emAES_128}) {
    SCOPED_TRACE(int(method));
    ASSERT_TRUE(processor_.EncryptFile("a.pdf", "enc.pdf", owner, "user", 0, method))
        << testing::PrintToString(errors_);
    const std::string shown = Output({"qpdf", "--show-encryption", "--password=" + owner, "enc.pdf"});
    EXPECT_NE(shown.find("Supplied password is owner password"), std::string::npos) << shown;
    std::string info;
    EXPECT_EQ(RunProgram({"pdfinfo", "-opw", "\xd6wner\xa0", "enc.pdf"}, &info), 0) << info;
    ASSERT_TRUE(processor_.Linearize("enc.pdf", "lin.pdf", owner)) << testing::PrintToString(errors_);
    EXPECT_EQ(Output({"qpdf", "--check-linearization", "--password=" + owner, "lin.pdf"}),
              "lin.pdf: no linearization errors\n");
  }
  errors_.clear();
  EXPECT_FALSE(processor_.EncryptFile("a.pdf", "refused.pdf", "\xd0\xbf", "user", 0, emAES_128));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("nur AES 256 Bit nimmt jedes Zeichen auf"), std::string::npos) << errors_[0];
  EXPECT_FALSE(fs::exists("refused.pdf"));
  ASSERT_TRUE(processor_.EncryptFile("a.pdf", "aes256.pdf", "\xd0\xbf", "user", 0, emAES_256));
  EXPECT_NE(Output({"qpdf", "--show-encryption", "--password=\xd0\xbf", "aes256.pdf"}).find("owner password"),
            std::string::npos);
}

// Outline titles of a later input, in each encoding a text string may have, read the same after the
// processor's join as after the built-in engine's, and a title holding a no-break space is not written as
// the byte that stands for the euro sign.
TEST_F(ProcessorTest, TitlesReadTheSameThroughAJoin) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "python3");
  WriteBytes("titles.pdf", BuildTitlesInEveryEncodingPdf());
  ASSERT_TRUE(processor_.MergeFiles({{"a.pdf", ""}, {"titles.pdf", ""}}, "out.pdf", true))
      << testing::PrintToString(errors_);
  ASSERT_TRUE(processor_.SetDocumentInfo("out.pdf", "out.pdf", "a\u00A0b", "", "", ""));
  EXPECT_EQ(QpdfJsonScript("out.pdf", kPrintOutlineAndInfoTitles, {"outlines"}),
            std::string(kTitlesInEveryEncodingRead) + "\n'a\\xa0b'\n");
}

// Names holding "#" (written "#23" in the file) keep their meaning in every file libqpdf writes here:
// the processor's join, its linearized copy and the linearized save of the built-in engine. A spot
// colour's key and colorant name and a graphics state's key are read back by qpdf as they were.
TEST_F(ProcessorTest, NamesWithANumberSignReadBackTheSame) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext");
  const std::string content = "/G#23x gs /Sp#20ot#23#2F#28#29 cs 1 scn 0 0 100 100 re f";
  WriteBytes(
      "names.pdf",
      BuildPdfFromObjects(
          {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
           {3,
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /ExtGState "
            "<< /G#23x 5 0 R >> /ColorSpace << /Sp#20ot#23#2F#28#29 [/Separation /Sp#23ot "
            "/DeviceCMYK 6 0 R] >> >> /Contents 4 0 R >>"},
           {4, "<< /Length " + IntToStr(int32_t(content.size())) + " >>\nstream\n" + content + "\nendstream"},
           {5, "<< /Type /ExtGState /CA 0.5 >>"},
           {6, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>"}}));
  ASSERT_TRUE(processor_.MergeFiles({{"names.pdf", ""}, {"a.pdf", ""}}, "joined.pdf", true))
      << testing::PrintToString(errors_);
  ASSERT_TRUE(processor_.Linearize("names.pdf", "lin.pdf", "")) << testing::PrintToString(errors_);
  LinearizePdfFile("joined.pdf", "joined-lin.pdf", "");
  for (const char* file : {"joined.pdf", "lin.pdf", "joined-lin.pdf"}) {
    SCOPED_TRACE(file);
    const std::string json = Output({"qpdf", "--json", file});
    for (const char* name : {"\"/Sp ot#/()\": [", "\"/Sp#ot\",", "\"/G#x\": \""})
      EXPECT_NE(json.find(name), std::string::npos) << name;
    EXPECT_EQ(json.find("\\u0000"), std::string::npos);
    EXPECT_EQ(Output({"qpdf", "--check", file}).find("WARNING"), std::string::npos);
  }
}

// Two pages with an outline (one item by name), a filled text field "name" with its appearance, a link
// by name and roman page labels.
std::string OutlineAndFormPdf() {
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /AcroForm << /Fields [7 0 R] /DA (/Helv 0 Tf 0 g) "
        "/DR << /Font << /Helv 6 0 R >> >> >> /Names << /Dests << /Names [(two) [4 0 R /Fit]] >> >> "
        "/PageLabels << /Nums [0 << /S /r >>] >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
       {3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 6 0 R >> >> "
        "/Contents 5 0 R /Annots [7 0 R 9 0 R] >>"},
       {4,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 6 0 R >> >> "
        "/Contents 13 0 R >>"},
       {5, PdfStreamObject("BT /F1 12 Tf 10 250 Td (Second one) Tj ET")},
       {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
       {7,
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Erika) /Rect [10 10 200 40] /P 3 0 R /F 4 "
        "/AP << /N 8 0 R >> >>"},
       {8, PdfStreamObject(
               "BT /F1 12 Tf 2 10 Td (Erika) Tj ET",
               "/Type /XObject /Subtype /Form /BBox [0 0 190 30] /Resources << /Font << /F1 6 0 R >> >>")},
       {9, "<< /Type /Annot /Subtype /Link /Rect [10 100 60 120] /Dest (two) >>"},
       {10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>"},
       {11, "<< /Title (Chapter A) /Parent 10 0 R /Next 12 0 R /Dest [3 0 R /Fit] >>"},
       {12, "<< /Title (Chapter B) /Parent 10 0 R /Prev 11 0 R /Dest (two) >>"},
       {13, PdfStreamObject("BT /F1 12 Tf 10 250 Td (Second two) Tj ET")}});
}

// One page with an attachment, a field also named "name", and words in a layer that is off.
std::string AttachmentAndLayerPdf() {
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(note.txt) 7 0 R] >> >> "
        "/OCProperties << /OCGs [9 0 R] /D << /OFF [9 0 R] /Order [9 0 R] >> >> /AcroForm << /Fields [10 0 "
        "R] "
        ">> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 6 0 R >> "
        "/Properties "
        "<< /L 9 0 R >> >> /Contents 5 0 R /Annots [10 0 R] >>"},
       {5, PdfStreamObject(
               "BT /F1 12 Tf 10 250 Td (Third page) Tj ET /OC /L BDC BT /F1 12 Tf 10 150 Td (SECRET) "
               "Tj ET EMC")},
       {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
       {7, "<< /Type /Filespec /F (note.txt) /UF (note.txt) /EF << /F 8 0 R >> >>"},
       {8, PdfStreamObject("attached note\n", "/Type /EmbeddedFile")},
       {9, "<< /Type /OCG /Name (Hidden) >>"},
       {10,
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Max) /Rect [10 10 200 40] /P 3 0 R /F 4 "
        ">>"}});
}

// The processor carries what the later inputs hold as the built-in engine does: their outline (by name
// too), form fields with their widgets, links, attachments, hidden layers (the words stay hidden) and
// page labels. Checked with qpdf, pdftotext and pdfdetach.
TEST_F(ProcessorTest, LaterInputsKeepOutlineFormAttachmentsAndLayers) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "pdfdetach", "python3");
  WriteBytes("second.pdf", OutlineAndFormPdf());
  WriteBytes("third.pdf", AttachmentAndLayerPdf());
  std::vector<std::string> warnings;
  processor_.OnWarning = [&](const std::string& text) { warnings.push_back(text); };
  ASSERT_TRUE(processor_.MergeFiles({{"a.pdf", ""}, {"second.pdf", ""}, {"third.pdf", ""}}, "out.pdf", true))
      << testing::PrintToString(errors_);
  EXPECT_EQ(warnings,
            std::vector<std::string>{FormatMessageText(kMergeFieldRenamed, {"name", "third.pdf", "name_2"})});
  EXPECT_EQ(Output({"qpdf", "--check", "out.pdf"}).find("WARNING"), std::string::npos);
  const std::string text = Text("out.pdf");
  for (const char* shown : {"A1", "A2", "Second one", "Second two", "Third page"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(Output({"pdfdetach", "-list", "out.pdf"}).find("note.txt"), std::string::npos);
  EXPECT_EQ(QpdfJsonScript(
                "out.pdf",
                "o=get(root['/Outlines']); i=o['/First']; t=[]\n"
                "while i: n=get(i); t.append((get(n['/Title'])[2:], pageIndex[get(n['/Dest'])[0]])); "
                "i=n.get('/Next')\n"
                "print(t)\n"
                "fields=[get(f) for f in get(get(root['/AcroForm'])['/Fields'])]\n"
                "print(sorted(get(f['/T'])[2:] for f in fields), all(f['/P'] in pageKeys for f in fields))\n"
                "print([pageIndex[get(get(get(pages[2]['/Annots'])[1])['/Dest'])[0]]])\n"
                "oc=get(root['/OCProperties']); print([get(get(g)['/Name'])[2:] for g in "
                "get(get(oc['/D'])['/OFF'])])\n"
                "print(get(get(root['/PageLabels'])['/Nums']))\n"),
            "[('Chapter A', 2), ('Chapter B', 3)]\n"
            "['name', 'name_2'] True\n"
            "[3]\n"
            "['Hidden']\n"
            "[0, {'/S': '/D', '/St': 1}, 2, {'/S': '/r', '/St': 1}, 4, {'/S': '/D', '/St': 5}]\n");
}

// The processor takes of each input the pages its range selects (a first input of which only some are
// taken begins an empty join, as later ones are appended), says what it took of each, and carries the
// associated files of a later input's catalog also when it lists no attachments.
TEST_F(ProcessorTest, HonoursRangesAndCarriesAssociatedFiles) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "python3");
  WriteBytes("associated.pdf",
             BuildPdfFromObjects(
                 {{1, "<< /Type /Catalog /Pages 2 0 R /AF [5 0 R] >>"},
                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"},
                  {5, "<< /Type /Filespec /F (data.xml) /AFRelationship /Data /EF << /F 6 0 R >> >>"},
                  {6, "<< /Type /EmbeddedFile /Length 4 >>\nstream\n<a/>\nendstream"}}));
  ASSERT_TRUE(processor_.MergeFiles(
      {{"a.pdf", "2"}, {"b.pdf", "odd"}, {"associated.pdf", ""}, {"a.pdf", "7"}}, "out.pdf", false))
      << testing::PrintToString(errors_);
  EXPECT_EQ(processor_.InputOutcomes(),
            (std::vector<TMergeItemOutcome>{
                {2, "2", 1, false}, {1, "odd", 1, false}, {1, "", 1, false}, {2, "7", 0, false}}));
  EXPECT_EQ(Pages("out.pdf"), "3\n");
  const std::string text = Text("out.pdf");
  EXPECT_EQ(text.find("A1"), std::string::npos) << text;
  EXPECT_LT(text.find("A2"), text.find("B1")) << text;
  EXPECT_EQ(QpdfJsonScript("out.pdf", "print([get(get(f)['/F'])[2:] for f in get(root['/AF'])])\n"),
            "['data.xml']\n");
}

// Two pages with names: /appendix in the catalog's /Dests dictionary on page 1, (intro) on page 2 at a
// place through a dictionary's /D, and (gone), whose page is an object the file lacks.
std::string ProcessorNamesPdf() {
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /Dests << /appendix [3 0 R /Fit] >> /Names << /Dests << /Names "
        "[(gone) [9 0 R /Fit] (intro) << /D [4 0 R /XYZ 0 100 0] >>] >> >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}});
}

// The named destinations of later inputs join the first input's under their names, leading to the copied
// pages (qpdf reads the tree); a name the join holds already and one that leads to no page of its input
// stay out, named in one warning for their input, as the built-in engine names them.
TEST_F(ProcessorTest, NamedDestinationsOfLaterInputsAreCarriedOrNamed) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "python3");
  WriteBytes("second.pdf", OutlineAndFormPdf());
  WriteBytes("names.pdf", ProcessorNamesPdf());
  std::vector<std::string> warnings;
  processor_.OnWarning = [&](const std::string& text) { warnings.push_back(text); };
  ASSERT_TRUE(
      processor_.MergeFiles({{"second.pdf", ""}, {"second.pdf", ""}, {"names.pdf", ""}}, "out.pdf", true))
      << testing::PrintToString(errors_);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Nicht übernommen aus \"second.pdf\": 1 benannte Ziele, deren Name schon vergeben "
                          "oder deren Seite nicht übernommen ist: \"two\"",
                          FormatMessageText(kMergeFieldRenamed, {"name", "second.pdf", "name_2"}),
                          "Nicht übernommen aus \"names.pdf\": 1 benannte Ziele, deren Name schon vergeben "
                          "oder deren Seite nicht übernommen ist: \"gone\""}));
  EXPECT_EQ(Output({"qpdf", "--check", "out.pdf"}).find("WARNING"), std::string::npos);
  EXPECT_EQ(QpdfJsonScript("out.pdf",
                           "def pairs(n):\n"
                           "  n=get(n); r=list(get(n.get('/Names',[])))\n"
                           "  for k in get(n.get('/Kids',[])): r+=pairs(k)\n"
                           "  return r\n"
                           "p=pairs(get(root['/Names'])['/Dests']); keys=[get(k)[2:] for k in p[0::2]]\n"
                           "print(len(pages), keys==sorted(keys))\n"
                           "print([(k,pageIndex[get(d)[0]]+1,get(d)[1:]) for k,d in zip(keys,p[1::2])])\n"),
            "6 True\n"
            "[('appendix', 5, ['/Fit']), ('intro', 6, ['/XYZ', 0, 100, 0]), ('two', 2, ['/Fit'])]\n");
}

// A catalog with an open action, a script and a key of some program's own, and a page with actions.
std::string ProcessorScriptedPdf() {
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS (go) >> /Names "
        "<< /JavaScript << /Names [(init) << /S /JavaScript /JS (init) >>] >> >> "
        "/KvPrivate 1 >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /AA << /O << /S "
        "/JavaScript /JS (o) >> >> >>"}});
}

// A signed input keeps its field and what it shows but not the value, which would fail in the join; what
// a later input holds that the join cannot carry is named as the built-in engine names it, before the
// join is written.
TEST_F(ProcessorTest, NamesWhatItDoesNotCarryAndLeavesNoSignatureValue) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "pdfsig");
  const std::string signedFile = (CorpusDir() / "pdf" / "digitally-signed.pdf").string();
  WriteBytes("scripted.pdf", ProcessorScriptedPdf());
  std::vector<std::string> warnings;
  processor_.OnWarning = [&](const std::string& text) {
    // Said before the file is written.
    EXPECT_FALSE(fs::exists("out.pdf"));
    warnings.push_back(text);
  };
  ASSERT_TRUE(processor_.MergeFiles({{signedFile, ""}, {"b.pdf", ""}, {"scripted.pdf", ""}}, "out.pdf", true))
      << testing::PrintToString(errors_);
  std::vector<std::string> expected{FormatMessageText(kMergeSignatureRemoved, {"Signature2", signedFile})};
  // The library reads a dictionary's keys in their sort order.
  for (const char* part : {"/KvPrivate", "Aktion beim Öffnen (/OpenAction)",
                           "Dokument-JavaScript (/Names/JavaScript)", "Seitenaktionen (/AA)"})
    expected.push_back(FormatMessageText(kMergeNotCarried, {"scripted.pdf", part}));
  EXPECT_EQ(warnings, expected);
  std::string report;
  RunProgram({"sh", "-c", "pdfsig out.pdf 2>&1"}, &report);
  EXPECT_EQ(report.find("Digest Mismatch"), std::string::npos) << report;
  EXPECT_NE(report.find("The signature form field is not signed."), std::string::npos) << report;
  const std::string json = Output({"qpdf", "--json", "out.pdf"});
  for (const char* gone : {"/JavaScript", "/OpenAction", "/KvPrivate"})
    EXPECT_EQ(json.find(gone), std::string::npos) << gone;
}

// A signed signature field that no page shows (it is in the form only, not in a page's /Annots) stays
// with the form without its value, as the built-in engine keeps it, and its warning says so: taken as a
// later input, and as a first input of which a range is taken.
TEST_F(ProcessorTest, AFieldOnNoPageStaysWithTheForm) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext");
  WriteBytes(
      "unseen.pdf",
      BuildPdfFromObjects(
          {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>"},
           {2, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>"},
           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
           {4, PdfStreamObject("")},
           {5, "<< /FT /Sig /T (Unseen) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 2 /V 6 0 R >>"},
           {6, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 10 20 30] /Contents <00> >>"},
           {7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>"}}));
  for (const TInputDocuments& inputs : {TInputDocuments{{"b.pdf", ""}, {"unseen.pdf", ""}},
                                        TInputDocuments{{"unseen.pdf", "1"}, {"b.pdf", ""}}}) {
    SCOPED_TRACE(inputs.front().FileName);
    std::vector<std::string> warnings;
    processor_.OnWarning = [&](const std::string& text) { warnings.push_back(text); };
    ASSERT_TRUE(processor_.MergeFiles(inputs, "out.pdf", true)) << testing::PrintToString(errors_);
    EXPECT_EQ(warnings,
              std::vector<std::string>{FormatMessageText(kMergeSignatureRemoved, {"Unseen", "unseen.pdf"})});
    EXPECT_EQ(JoinBuiltIn(inputs, "native.pdf").Warnings, warnings);
    // The writer writes what the file's root reaches, no more.
    for (const char* file : {"out.pdf", "native.pdf"}) {
      const std::string objects = Output({"qpdf", "--qdf", "--object-streams=disable", file, "-"});
      EXPECT_NE(objects.find("/T (Unseen)"), std::string::npos) << file;
      EXPECT_EQ(objects.find("/ByteRange"), std::string::npos) << file;
    }
  }
}

// A description that holds two packets gives the join its first; the second is named, as the built-in
// engine names it.
TEST_F(ProcessorTest, FurtherPacketsOfADescriptionAreNamed) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "pdfinfo");
  WriteBytes("two.pdf", BuildTwoXmpPacketsPdf());
  std::vector<std::string> warnings;
  processor_.OnWarning = [&](const std::string& text) { warnings.push_back(text); };
  ASSERT_TRUE(processor_.MergeFiles({{"two.pdf", ""}, {"b.pdf", ""}}, "out.pdf", true))
      << testing::PrintToString(errors_);
  EXPECT_EQ(warnings, std::vector<std::string>{FormatMessageText(
                          kMergeNotCarried, {"two.pdf", "Weitere XMP-Pakete der Metadaten (/Metadata)"})});
  const std::string meta = Output({"pdfinfo", "-meta", "out.pdf"});
  EXPECT_NE(meta.find("First"), std::string::npos) << meta;
  EXPECT_EQ(meta.find("Second"), std::string::npos) << meta;
}

// What the printer wrote into a document's PDF beyond its pages is not named, as the built-in engine
// does not name it; the same file given as a PDF is.
TEST_F(ProcessorTest, APrintedDocumentsOwnPartsAreNotNamed) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext");
  WriteBytes("scripted.pdf", ProcessorScriptedPdf());
  WriteBytes("letter.odt", "text");
  processor_.ConvertToPdf = [](const std::string&, const std::string& out) {
    WriteBytes(out, ProcessorScriptedPdf());
    return true;
  };
  std::vector<std::string> warnings;
  processor_.OnWarning = [&](const std::string& text) { warnings.push_back(text); };
  ASSERT_TRUE(
      processor_.MergeFiles({{"a.pdf", ""}, {"letter.odt", ""}, {"scripted.pdf", ""}}, "out.pdf", true))
      << testing::PrintToString(errors_);
  std::vector<std::string> expected;
  for (const char* part : {"/KvPrivate", "Aktion beim Öffnen (/OpenAction)",
                           "Dokument-JavaScript (/Names/JavaScript)", "Seitenaktionen (/AA)"})
    expected.push_back(FormatMessageText(kMergeNotCarried, {"scripted.pdf", part}));
  EXPECT_EQ(warnings, expected);
  EXPECT_EQ(Pages("out.pdf"), "4\n");
}

}  // namespace
