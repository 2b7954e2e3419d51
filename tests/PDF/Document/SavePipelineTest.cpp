/*
 * Saves real and hand-built PDF documents through the save code and judges the written files from
 * outside, with qpdf, pdfinfo and plain byte comparison, besides reading some back with the
 * library itself. The usual path is a private copy in a scratch folder, an edit through the object
 * model, a save with chosen options, then a check of the bytes and of the document that stays
 * open. Failure tests provoke an error or an abort through the progress hooks or by blocking the
 * target's name, then save again to prove that no edit was lost. The fixture shares one document
 * and one folder per test, so tests with several rounds open documents of their own and either
 * overwrite or replace the files of the round before.
 */
#include "Libraries/PDF/Document/SavePipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Security/SecurityHandler.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// qpdf --check and --show-xref both accept the file; the xref listing comes back.
std::string QpdfAccepts(const fs::path& file) {
  // The owner password of the encrypted corpus file is passed for plain files too, where qpdf has
  // no use for it, so one helper serves both. An exit status of 0 is asked for, which means qpdf
  // had neither errors nor warnings. The checks are EXPECTs because the function returns a value.
  std::string check;
  std::string xref;
  const std::vector<std::string> password = {"--password=master"};
  EXPECT_EQ(RunProgram({"qpdf", password[0], "--check", file.string()}, &check), 0) << check;
  EXPECT_EQ(RunProgram({"qpdf", password[0], "--show-xref", file.string()}, &xref), 0) << xref;
  return xref;
}

// Returns qpdf's output as it is, line end included, so callers compare with "11\n". The exit
// status is ignored: a failed run shows up as text that does not match. No password is given, so
// this suits unencrypted files.
std::string QpdfPageCount(const fs::path& file) {
  std::string pages;
  RunProgram({"qpdf", "--show-npages", file.string()}, &pages);
  return pages;
}

// Files in the folder other than the ones named: a leftover temporary file shows up here.
std::vector<std::string> Leftovers(const fs::path& folder, const std::vector<std::string>& expected) {
  // Only surplus names are reported. A name in the expected list that is absent from the folder
  // goes unnoticed, so a test that needs a file to exist must check that separately. Subfolders
  // are listed by name but not entered.
  std::vector<std::string> extra;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  }
  return extra;
}

// The installed fonts serve the test as they serve the program; the platform before is put back.
struct TSaveInstalledFonts {
  // The member initializer runs before the constructor body, so the platform in force is
  // remembered before the system one replaces it. An instance must be a named local: a temporary
  // would put the old platform back at the end of its own statement.
  TFontPlatform* Previous = &GetFontPlatform();
  TSaveInstalledFonts() { UseSystemFontPlatform(); }
  ~TSaveInstalledFonts() { SetFontPlatform(Previous); }
};

// Hands back the XMP packet as pdfinfo prints it, read from the current revision of the file. The
// exit status is not looked at, so a failed run gives a text in which the searched words are
// missing.
std::string PdfInfoMeta(const fs::path& file) {
  std::string meta;
  RunProgram({"pdfinfo", "-meta", file.string()}, &meta);
  return meta;
}

// Gives each test a folder and a document. The document is declared after the folder and is
// therefore destroyed first, while the folder object still exists.
class SavePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_CORPUS();
    KV_REQUIRE_PROGRAMS("qpdf");
  }
  // A private copy of a corpus file (replacing one an earlier round left), opened in the document.
  fs::path OpenCopyIn(TPdfDocument& document, const std::string& corpusName, const std::string& localName) {
    const fs::path file = scratch_ / localName;
    // copy_file without an overwrite option fails when the destination exists, so a file left by
    // an earlier round has to go first. Removing a missing file is no error.
    fs::remove(file);
    fs::copy_file(CorpusDir() / "pdf" / corpusName, file);
    // The copy takes over the mode of the corpus file, which may be read-only, and a save over a
    // read-only file is refused. Tests that save in place need the write bit.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    // ASSERT cannot be used in a function that returns a value, so a failed open is recorded but
    // does not stop the test. Callers that cannot go on without the document check IsOpen
    // themselves.
    EXPECT_TRUE(document.OpenDocument(file.string())) << document.LastError();
    return file;
  }
  // Opens into the fixture's shared document, so a second call in the same test replaces what the
  // first one opened. Tests that need a fresh document per round use OpenCopyIn with a local one.
  TPdfDocument& OpenCopy(const std::string& corpusName, const std::string& localName) {
    OpenCopyIn(document_, corpusName, localName);
    return document_;
  }

  TScratchDir scratch_;
  TPdfDocument document_;
};

TEST(SaveOptions, BackupNameReplacesOnlyTheExtension) {
  // The extension is matched without regard to case and removed once, from the end of the file
  // name: "report.pdf.pdf" becomes "report.pdf" plus ".original.pdf". A ".pdf" inside a folder
  // name is left alone. Any other extension counts as part of the name, so "report.dat" keeps it
  // and gets the suffix behind it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/data/report.pdf", "/data/report.original.pdf"},
      {"/data/REPORT.PDF", "/data/REPORT.original.pdf"},
      {"/data/x.pdf.d/report.pdf", "/data/x.pdf.d/report.original.pdf"},
      {"/data/a.pdf/report", "/data/a.pdf/report.original.pdf"},
      {"/data/report.pdf.pdf", "/data/report.pdf.original.pdf"},
      {"report.dat", "report.dat.original.pdf"},
  };
  for (const auto& [name, backup] : cases)
    EXPECT_EQ(OriginalBackupName(name).string(), backup) << name;
}

TEST(SaveOptions, PdfA1ModeDropsObjectStreamsCrossReferenceStreamsAndUpdates) {
  // Cross-reference streams and object streams came with PDF 1.5, while PDF/A-1 builds on 1.4, so
  // the PDF/A option overrules both. Compressing ordinary streams is compatible with it and has to
  // survive.
  TPdfSaveOptions asked;
  for (TPdfSaveOption option :
       {soPDFA1BConform, soCompressXRef, soCompressObjectStreams, soIncrementalUpdate, soCompressStreams})
    asked.Include(option);
  const TPdfSaveOptions resolved = ResolveSaveOptions(asked);
  EXPECT_FALSE(resolved.Contains(soCompressXRef));
  EXPECT_FALSE(resolved.Contains(soCompressObjectStreams));
  EXPECT_FALSE(resolved.Contains(soIncrementalUpdate));
  EXPECT_TRUE(resolved.Contains(soCompressStreams));
  EXPECT_TRUE(resolved.Contains(soPDFA1BConform));

  // Without the PDF/A option nothing is resolved away: the result equals the request, although it
  // holds two of the options dropped above.
  TPdfSaveOptions plain;
  plain.Include(soCompressXRef);
  plain.Include(soIncrementalUpdate);
  EXPECT_EQ(ResolveSaveOptions(plain), plain);
}

TEST(SaveOptions, SignatureOnAMissingPageIsRefused) {
  std::vector<TSaveSignature> signatures(1);
  signatures[0].Visibility = svPage;
  // Page numbers count from 1. In a document of three pages, 0 and 4 are the nearest values
  // outside the range on either side, and 3 is the last one accepted.
  for (int32_t page : {0, 4}) {
    signatures[0].PageNumber = page;
    EXPECT_THROW(CheckSignaturePlacements(signatures, 3), Exception) << page;
  }
  signatures[0].PageNumber = 3;
  EXPECT_NO_THROW(CheckSignaturePlacements(signatures, 3));
  // The same page number 0 that was refused above passes once the signature is not new, because
  // the placement is checked for new ones alone.
  signatures[0].IsNew = false;
  signatures[0].PageNumber = 0;
  EXPECT_NO_THROW(CheckSignaturePlacements(signatures, 3));  // fields already in the file are left alone
}

TEST_F(SavePipelineTest, FullSaveToANewFileWithUpdateAskedWritesOneSection) {
  TPdfDocument& document = OpenCopy("11-pages.pdf", "in.pdf");
  const fs::path out = scratch_ / "out.pdf";
  TPdfSaveOptions options;
  // The update is asked for although the target is another file than the open one. There is
  // nothing in the target to append to, so the option must give way to a full save.
  options.Include(soIncrementalUpdate);
  document.SaveToFile(out.string(), options);
  // After the save the document belongs to the new file, which is what a later save in place would
  // refer to.
  EXPECT_EQ(document.FileName(), out.string());
  QpdfAccepts(out);
  const std::string bytes = ReadFileText(out);
  // The first and the last occurrence are at the same position only if the word does not occur
  // twice. An appended section would bring a second startxref.
  EXPECT_EQ(bytes.find("startxref"), bytes.rfind("startxref"));  // a full file, not an update
  EXPECT_EQ(QpdfPageCount(out), "11\n");
  EXPECT_EQ(Leftovers(scratch_.Path(), {"in.pdf", "out.pdf"}), std::vector<std::string>{});
}

TEST_F(SavePipelineTest, UpdateOverTheOpenFileKeepsItsBytesAsPrefix) {
  TPdfDocument& document = OpenCopy("11-pages.pdf", "doc.pdf");
  const fs::path file = scratch_ / "doc.pdf";
  // Read before the save, because the target is the same file. This text is the prefix that the
  // update has to preserve byte for byte.
  const std::string before = ReadFileText(file);
  document.Info().SetTitle("Aktualisiert");
  TPdfSaveOptions options;
  options.Include(soIncrementalUpdate);
  document.SaveToFile(file.string(), options);
  const std::string after = ReadFileText(file);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  QpdfAccepts(file);
  std::string info;
  // pdfinfo is not among the programs that SetUp asks for, so its absence would otherwise show up
  // as a missing title.
  ASSERT_TRUE(ProgramAvailable("pdfinfo"));
  RunProgram({"pdfinfo", file.string()}, &info);
  EXPECT_NE(info.find("Aktualisiert"), std::string::npos) << info;
}

// An update is written only where one can be: a repaired or an encrypted file is written whole.
TEST_F(SavePipelineTest, UpdateIsRefusedForRepairedAndEncryptedFiles) {
  // Two separate reasons for refusing an update are run through the same steps. The damage below
  // is applied to the plain file only, so each round meets exactly the reason meant for it.
  for (const char* name : {"11-pages.pdf", "enc-R3,V2,U=view,O=master.pdf"}) {
    const fs::path file = scratch_ / "doc.pdf";
    std::string bytes = ReadFileText(CorpusDir() / "pdf" / name);
    if (std::string(name) == "11-pages.pdf") {
      // A wrong startxref: the table is found by scanning, the document counts as repaired.
      const size_t start = bytes.rfind("startxref") + 10;
      // The 10 skips the nine letters of "startxref" and the line end, which leaves start at the
      // first digit of the offset. The digits up to the next line end are exchanged for 17, a
      // position where no table begins.
      bytes.replace(start, bytes.find('\n', start) - start, "17");
    }
    WriteBytes(file, bytes);
    TPdfDocument document;
    document.PasswordHandler().OnPassword = [](TObject*, std::string& password, bool&) {
      password = "master";
    };
    ASSERT_TRUE(document.OpenDocument(file.string())) << name;
    // Guards the premise: if the file opened as neither repaired nor encrypted, the update would
    // be legitimate and the check for a single startxref would test nothing.
    ASSERT_TRUE(document.IsRepaired() || document.IsEncrypted()) << name;
    document.Info().SetTitle("neu");
    TPdfSaveOptions options;
    options.Include(soIncrementalUpdate);
    document.SaveToFile(file.string(), options);
    QpdfAccepts(file);
    const std::string written = ReadFileText(file);
    // One startxref in a file saved over itself means the old bytes were not kept in front, so the
    // document was written whole.
    EXPECT_EQ(written.find("startxref"), written.rfind("startxref")) << name;
  }
}

// An encrypted document is linearized as well: the handler gets a password that opens the written file,
// and the linearized file keeps the encryption.
TEST_F(SavePipelineTest, LinearizedSaveGoesThroughTheHandlerAlsoWhenEncrypted) {
  int calls = 0;
  std::string passed;
  // One handler serves both documents and reports through the captured locals, so the call count
  // runs on from 1 to 2. It returns whether qpdf succeeded, and it opens its input with the
  // password it was handed, which would fail for an encrypted file if that password were wrong.
  const auto linearizer = [&](TObject*, const std::string& input, const std::string& output,
                              const std::string& password) {
    ++calls;
    passed = password;
    return RunProgram({"qpdf", "--password=" + password, "--linearize", input, output}) == 0;
  };
  TPdfSaveOptions options;
  options.Include(soLinearize);
  {
    TPdfDocument& document = OpenCopy("11-pages.pdf", "in.pdf");
    document.OnLinearize = linearizer;
    const fs::path out = scratch_ / "linear.pdf";
    document.SaveToFile(out.string(), options);
    EXPECT_EQ(calls, 1);
    std::string check;
    RunProgram({"qpdf", "--check", out.string()}, &check);
    EXPECT_NE(check.find("File is linearized"), std::string::npos) << check;
  }
  {
    const fs::path file = scratch_ / "enc.pdf";
    fs::copy_file(CorpusDir() / "pdf" / "enc-R3,V2,U=view,O=master.pdf", file);
    TPdfDocument document;
    document.PasswordHandler().OnPassword = [](TObject*, std::string& password, bool&) {
      password = "master";
    };
    ASSERT_TRUE(document.OpenDocument(file.string()));
    document.OnLinearize = linearizer;
    const fs::path out = scratch_ / "enc-out.pdf";
    document.SaveToFile(out.string(), options);
    EXPECT_EQ(calls, 2);
    // The handler receives the password that was given when the file was opened, here the owner's.
    EXPECT_EQ(passed, "master");
    std::string check;
    // Checked with the user password, although the document was opened with the owner's: both have
    // to work on the linearized file. The revision in the output shows that the encryption was
    // carried over and not replaced by another kind.
    EXPECT_EQ(RunProgram({"qpdf", "--password=view", "--check", out.string()}, &check), 0) << check;
    EXPECT_NE(check.find("File is linearized"), std::string::npos) << check;
    EXPECT_NE(check.find("R = 3"), std::string::npos) << check;
  }
}

TEST_F(SavePipelineTest, PreserveOriginalKeepsOneBackupOfTheFirstVersion) {
  // The upper-case extension is deliberate: the backup of "Doc.PDF" is expected as
  // "Doc.original.pdf", with the extension in lower case.
  TPdfDocument& document = OpenCopy("11-pages-with-labels.pdf", "Doc.PDF");
  const fs::path file = scratch_ / "Doc.PDF";
  // Has to be read before the first save, which replaces the file under this name.
  const std::vector<uint8_t> original = ReadBytes(file);
  TPdfSaveOptions options;
  options.Include(soPreserveOriginal);
  document.Info().SetTitle("eins");
  document.SaveToFile(file.string(), options);
  const fs::path backup = scratch_ / "Doc.original.pdf";
  ASSERT_TRUE(fs::exists(backup));
  EXPECT_EQ(ReadBytes(backup), original);
  QpdfAccepts(file);

  // By now the file on disk holds the first edit. If the second save made its backup anew, the
  // backup would contain "eins" and no longer equal the original bytes.
  document.Info().SetTitle("zwei");
  document.SaveToFile(file.string(), options);
  EXPECT_EQ(ReadBytes(backup), original);  // an existing backup is never overwritten
  QpdfAccepts(file);
}

TEST_F(SavePipelineTest, PdfA1bIsVersion14WithClassicTableXmpAndOutputIntent) {
  // PDF/A requires the programs of the fonts used to be embedded, so the save needs a platform
  // that can supply installed fonts. The object lives to the end of the test and so covers the
  // later saves and checks as well.
  const TSaveInstalledFonts fonts;
  TPdfDocument& document = OpenCopy("object-stream.pdf", "in.pdf");
  const fs::path out = scratch_ / "pdfa.pdf";
  TPdfSaveOptions options;
  // Both compression options contradict PDF/A-1 and are asked for on purpose. The byte checks
  // below prove that they were dropped on the way to the file and not only by ResolveSaveOptions.
  for (TPdfSaveOption option : {soPDFA1BConform, soCompressXRef, soCompressObjectStreams})
    options.Include(option);
  document.SaveToFile(out.string(), options);
  EXPECT_TRUE(document.PdfAReport().Asked);
  EXPECT_TRUE(document.PdfAReport().Claimed);
  const std::string xref = QpdfAccepts(out);
  const std::string bytes = ReadFileText(out);
  // rfind with position 0 can match nowhere but at the start, which makes it a test for the
  // prefix.
  EXPECT_EQ(bytes.rfind("%PDF-1.4\n", 0), 0u);
  EXPECT_NE(bytes.find("\nxref\n"), std::string::npos);
  EXPECT_EQ(bytes.find("/ObjStm"), std::string::npos);
  EXPECT_EQ(bytes.find("/XRef"), std::string::npos);
  // qpdf lists an object kept inside an object stream as "compressed", so this catches one even
  // where the raw search for its type name would not.
  EXPECT_EQ(xref.find(": compressed"), std::string::npos) << xref;

  TPdfDocument reread;
  ASSERT_TRUE(reread.OpenDocument(out.string())) << reread.LastError();
  EXPECT_EQ(reread.ConformanceLevel(), clPDFA1b);
  TPdfStream* profile = reread.Catalog().OutputIntents().GetICCStream("GTS_PDFA1");
  ASSERT_NE(profile, nullptr);
  // An ICC profile begins with a header of 128 bytes, so a longer stream holds more than the bare
  // header.
  EXPECT_GT(profile->DecodedStream().Bytes().size(), 128u);
  TPdfStream* metadata = reread.Catalog().MetaData().Stream();
  ASSERT_NE(metadata, nullptr);
  std::string subtype;
  EXPECT_TRUE(metadata->Dictionary()->LookupName("Subtype", subtype));
  EXPECT_EQ(subtype, "XML");

  // The checker run on the written file finds nothing.
  TPdfAConformance checker(&reread);
  // The file is judged as read back from disk, not as the document in memory, so faults that arise
  // only in writing are seen too.
  EXPECT_EQ(checker.ValidateAll(), kConfSuccess) << checker.ErrorMessage();

  // Saved again without PDF/A, the metadata and the intent stay.
  const fs::path plain = scratch_ / "plain.pdf";
  reread.SaveToFile(plain.string(), {});
  // The report describes the latest save. This one did not ask for PDF/A, although the document
  // read in carries the identification.
  EXPECT_FALSE(reread.PdfAReport().Asked);
  QpdfAccepts(plain);
  TPdfDocument third;
  ASSERT_TRUE(third.OpenDocument(plain.string()));
  EXPECT_TRUE(third.Catalog().ContainsKey("Metadata"));
  EXPECT_TRUE(third.Catalog().ContainsKey("OutputIntents"));
  // The conformance level is still read from the retained packet: an ordinary save neither removes
  // the claim nor asks for it anew.
  EXPECT_EQ(third.ConformanceLevel(), clPDFA1b);
}

// An ordinary save, full or as an update, keeps the XMP packet and the output intent, and brings the
// packet along with the document information it changed; other properties of the packet stay.
TEST_F(SavePipelineTest, OrdinarySavesKeepXmpAndOutputIntent) {
  // The packet holds one value that the save must change, the title, and others it must leave
  // alone, the label and the PDF/A identification. The old title equals the one in the document
  // information, so both start out in agreement.
  const std::string xmp =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"1\" pdfaid:conformance=\"B\" "
      "xmp:Label=\"kept label\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old "
      "title</rdf:li></rdf:Alt>"
      "</dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  // /Length counts the data alone. The line end before endstream is not part of the stream and is
  // left out of the count.
  const auto stream = [](const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" + data +
           "\nendstream";
  };
  // Only the content of object 4 varies, so the valid packet and the junk text are tested in
  // otherwise identical files.
  const auto file = [&](const std::string& metadata) {
    return BuildPdfFromObjects(
        {{1,
          "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R /OutputIntents [<< /Type /OutputIntent /S "
          "/GTS_PDFA1 /OutputConditionIdentifier (sRGB) >>] >>"},
         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
         {4, stream("/Type /Metadata /Subtype /XML", metadata)},
         {5, "<< /Title (Old title) >>"}},
        "/Root 1 0 R /Info 5 0 R /ID [<0011> <0011>]", "%PDF-1.4\n");
  };
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "full save");
    const fs::path in = scratch_ / "xmp.pdf";
    // An update can only be appended to the file that is open, so that round writes over its
    // input. The full save goes to a second file.
    const fs::path out = update ? in : scratch_ / "xmp-out.pdf";
    // Written anew in each round, so that both rounds start with the old title.
    WriteBytes(in, file(xmp));
    const std::string before = ReadFileText(in);
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument(in.string()));
    document.Info().SetTitle("New title");
    TPdfSaveOptions options;
    if (update) options.Include(soIncrementalUpdate);
    document.SaveToFile(out.string(), options);
    QpdfAccepts(out);
    const std::string written = ReadFileText(out);
    if (update) {
      EXPECT_EQ(written.compare(0, before.size(), before), 0);
    }
    std::string json;
    // The keys are looked up in qpdf's view of the current objects. After an update the raw bytes
    // still contain the first revision, where a search would find them even if the new catalog had
    // lost them.
    RunProgram({"qpdf", "--json", "--json-key=qpdf", out.string()}, &json);
    EXPECT_NE(json.find("\"/OutputIntents\""), std::string::npos);
    EXPECT_NE(json.find("\"/Metadata\""), std::string::npos);
    const std::string meta = PdfInfoMeta(out);
    EXPECT_NE(meta.find("New title"), std::string::npos) << meta;
    // The old title has to be gone, which shows that the property was replaced and not added a
    // second time.
    EXPECT_EQ(meta.find("Old title"), std::string::npos) << meta;
    EXPECT_NE(meta.find("kept label"), std::string::npos) << meta;
    EXPECT_NE(meta.find("pdfaid"), std::string::npos) << meta;
    EXPECT_NE(meta.find("Producer"), std::string::npos) << meta;  // the stamp of the save
  }
  // A metadata stream that holds no packet is not replaced by one.
  const fs::path junk = scratch_ / "junk.pdf";
  WriteBytes(junk, file("not a packet"));
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument(junk.string()));
  // The changed title gives the save a reason to bring the metadata along. The stream must come
  // out unchanged all the same, since there is no packet in it to update.
  document.Info().SetTitle("New title");
  document.SaveToFile((scratch_ / "junk-out.pdf").string(), {});
  // The blanks are trimmed because pdfinfo may print a line end after the content.
  EXPECT_EQ(TrimBlanks(PdfInfoMeta(scratch_ / "junk-out.pdf")), "not a packet");
}

// A file whose XMP says PDF/A-1b but that shows a font without its program: the checker says so.
TEST_F(SavePipelineTest, TheCheckerFindsWhatAClaimingFileBreaks) {
  TPdfDocument& document = OpenCopy("11-pages.pdf", "in.pdf");
  // The stream has to hang in the catalog before the metadata object is used, and the information
  // and the mode have to be set before ApplyXMPPacket, which writes the packet from them into the
  // stream.
  auto metadata = std::make_unique<TPdfStream>();
  metadata->Dictionary()->AddName("Type", "Metadata");
  metadata->Dictionary()->AddName("Subtype", "XML");
  document.Catalog().Add("Metadata", document.PdfObjectManager().AddObjectRef(std::move(metadata)));
  document.Catalog().MetaData().SetDocumentInfo(document.Info());
  document.Catalog().MetaData().SetPDFAMode(paPDFA1B);
  document.Catalog().MetaData().ApplyXMPPacket();
  const fs::path out = scratch_ / "claims.pdf";
  // Saved without the PDF/A option, so nothing repairs the document on the way and the claim
  // reaches the file together with the font that contradicts it.
  document.SaveToFile(out.string(), {});
  TPdfDocument claiming;
  ASSERT_TRUE(claiming.OpenDocument(out.string()));
  ASSERT_EQ(claiming.ConformanceLevel(), clPDFA1b);
  TPdfAConformance checker(&claiming);
  EXPECT_EQ(checker.Validate(), kConfFontNotEmbedded);
  // Validate answered with a single result. ValidateAll is run before the findings are read, so
  // that the list comes from the complete pass.
  EXPECT_NE(checker.ValidateAll(), kConfSuccess);
  const std::vector<TConformanceFinding>& findings = checker.Findings();
  EXPECT_NE(std::find(findings.begin(), findings.end(),
                      TConformanceFinding{kConfFontNotEmbedded, 0, "Times-Roman", false}),
            findings.end());
}

// The written file is checked once more; where it breaks a rule the fixer does not see, it is written
// again without the PDF/A identification, and the report names the rule.
TEST_F(SavePipelineTest, AWrittenFileThatBreaksARuleClaimsNothing) {
  const TSaveInstalledFonts fonts;
  TPdfDocument& document = OpenCopy("11-pages.pdf", "in.pdf");
  auto items = std::make_unique<TPdfArray>();
  // 9000 elements exceed the 8191 that PDF 1.4 names as its limit for an array, a limit that
  // PDF/A-1 makes binding. Splitting an unknown array under a private key is nothing a font or
  // colour repair would do, so the rule stays broken.
  for (int32_t i = 0; i < 9000; ++i)
    items->AddInteger(i);
  document.Catalog().Add("Long", std::move(items));
  document.Catalog().SetModified(true);
  const fs::path out = scratch_ / "long.pdf";
  TPdfSaveOptions options;
  options.Include(soPDFA1BConform);
  document.SaveToFile(out.string(), options);
  // Asked and Claimed part ways here: the request stays on record while the file makes no claim.
  // Callers have to look at Claimed to learn whether the result is PDF/A.
  EXPECT_TRUE(document.PdfAReport().Asked);
  EXPECT_FALSE(document.PdfAReport().Claimed);
  const std::vector<TConformanceFinding>& findings = document.PdfAReport().Findings;
  EXPECT_NE(
      std::find(findings.begin(), findings.end(), TConformanceFinding{kConfArrayTooLarge, -1, "", false}),
      findings.end());
  QpdfAccepts(out);
  EXPECT_EQ(PdfInfoMeta(out).find("pdfaid:part"), std::string::npos);
  // This save writes the file twice, so a temporary file of the first attempt would show up here.
  EXPECT_EQ(Leftovers(scratch_.Path(), {"in.pdf", "long.pdf"}), std::vector<std::string>{});
}

TEST_F(SavePipelineTest, CompressedSaveRaisesTheVersionAndUsesStreams) {
  TPdfDocument& document = OpenCopy("11-pages.pdf", "in.pdf");
  document.Version().SetMinor(4);
  const fs::path out = scratch_ / "out.pdf";
  TPdfSaveOptions options;
  options.Include(soCompressXRef);
  options.Include(soCompressObjectStreams);
  document.SaveToFile(out.string(), options);
  QpdfAccepts(out);
  const std::string bytes = ReadFileText(out);
  EXPECT_EQ(bytes.rfind("%PDF-1.5\n", 0), 0u);
  EXPECT_NE(bytes.find("/XRef"), std::string::npos);
}

// A PDF/A-1 save of a document with passwords is refused before anything is written; the document stays
// open and encrypted.
void ExpectPdfA1Refused(TPdfDocument& document, const fs::path& out) {
  TPdfSaveOptions options;
  options.Include(soPDFA1BConform);
  try {
    // If the save returns normally the next line records the failure. The message is compared as a
    // whole, so a save that fails for another reason does not pass as a refusal.
    document.SaveToFile(out.string(), options);
    ADD_FAILURE() << "saved";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), kSavePdfAEncrypted);
  }
  EXPECT_TRUE(document.IsOpen());
  EXPECT_TRUE(document.IsEncrypted());
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(SavePipelineTest, PdfA1WithPasswordsIsRefused) {
  {
    // A new document given passwords, as a join does it.
    TPdfDocument document;
    document.NewDocument();
    document.Pages().InsertPage(0);
    TSecurityParams params;
    params.SetFilter("Standard");
    params.SetEncryptionMethod(emAES_128);
    params.SetUserPassword("user");
    params.SetOwnerPassword("owner");
    // The passwords are given straight to the object manager. The refusal therefore has to notice
    // encryption that was added in memory, not just encryption found in an opened file.
    document.PdfObjectManager().AddSecurity(&params, nullptr);
    const fs::path out = scratch_ / "new.pdf";
    // The same path is saved to right afterwards, which shows that the refusal left the document
    // able to save.
    ExpectPdfA1Refused(document, out);
    // Without PDF/A the passwords are written.
    document.SaveToFile(out.string(), {});
    std::string encryption;
    RunProgram({"qpdf", "--password=owner", "--show-encryption", out.string()}, &encryption);
    // Revision 4 of the standard security handler is the one that goes with AES-128, so the method
    // asked for above is what reached the file.
    EXPECT_NE(encryption.find("R = 4"), std::string::npos) << encryption;
  }
  {
    // An encrypted file opened with its password.
    const fs::path file = scratch_ / "enc.pdf";
    fs::copy_file(CorpusDir() / "pdf" / "enc-R3,V2,U=view,O=master.pdf", file);
    TPdfDocument document;
    document.PasswordHandler().OnPassword = [](TObject*, std::string& password, bool&) {
      password = "master";
    };
    ASSERT_TRUE(document.OpenDocument(file.string())) << document.LastError();
    ExpectPdfA1Refused(document, scratch_ / "out.pdf");
  }
}

// Failures while writing and afterwards never touch the old target.
TEST_F(SavePipelineTest, AFailedOrAbortedWriteLeavesTheTargetByteIdentical) {
  const fs::path target = scratch_ / "target.pdf";
  // The content need not be a PDF: the target is only compared, and any replacement or truncation
  // would change it.
  WriteBytes(target, "old target bytes");
  const std::vector<uint8_t> old = ReadBytes(target);
  {
    // An error half way through: the header is written when the objects begin.
    TPdfDocument& document = OpenCopy("11-pages-with-labels.pdf", "in.pdf");
    document.Pages().Page(0)->SetRotate(90);
    ASSERT_TRUE(document.IsModified());
    // The hook raises from inside the save, at the moment this exact status text is reported. If
    // the text changes, nothing is thrown and the EXPECT_THROW below fails.
    document.Progress()->SetOnStatusDetail([&](TObject*, const std::string& text) {
      if (text == "Dokument speichern") throw Exception("Datenträger voll");
    });
    EXPECT_THROW(document.SaveToFile(target.string(), {}), Exception);
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(Leftovers(scratch_.Path(), {"in.pdf", "target.pdf"}), std::vector<std::string>{});
    // The document stays open with its edits, and the next save writes all of it.
    EXPECT_TRUE(document.IsOpen());
    EXPECT_TRUE(document.IsModified());
    // The hook has to go before the next save, which reports the same status text and would fail
    // in the same way.
    document.Progress()->SetOnStatusDetail(nullptr);
    const fs::path again = scratch_ / "again.pdf";
    document.SaveToFile(again.string(), {});
    QpdfAccepts(again);
    EXPECT_EQ(QpdfPageCount(again), "11\n");
    std::string info;
    RunProgram({"pdfinfo", "-f", "1", "-l", "1", again.string()}, &info);
    // The rotation was set before the failed attempt, so finding it here proves that the edit
    // outlived the failure.
    EXPECT_NE(info.find("rot:   90"), std::string::npos) << info;
    // Removed because the next block lists the same folder and expects just the input and the
    // target in it.
    fs::remove(again);
  }
  {
    // An abort: nothing written, nothing raised.
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument((CorpusDir() / "pdf" / "11-pages.pdf").string()));
    // Aborts at the first progress report, whichever stage of the save it comes from. The tests
    // further down wait for the writing to begin instead.
    document.Progress()->SetOnProgressDetail([&](TObject*, int32_t, bool& abort) { abort = true; });
    EXPECT_NO_THROW(document.SaveToFile(target.string(), {}));
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(Leftovers(scratch_.Path(), {"in.pdf", "target.pdf"}), std::vector<std::string>{});
  }
  {
    // A read-only target is refused with its reason; the document stays open.
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument((CorpusDir() / "pdf" / "11-pages.pdf").string()));
    fs::permissions(target, fs::perms::owner_read);
    try {
      document.SaveToFile(target.string(), {});
      ADD_FAILURE() << "saved over a read-only file";
    } catch (const EFCreateError& error) {
      // The exception carries the general sentence and the reason together, while LastError below
      // holds the reason alone.
      EXPECT_NE(error.Message().find("kann nicht erstellt werden"), std::string::npos);
      EXPECT_NE(error.Message().find(kSaveReadOnly), std::string::npos) << error.Message();
    }
    EXPECT_EQ(document.LastError(), kSaveReadOnly);
    EXPECT_TRUE(document.IsOpen());
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadBytes(target), old);
  }
}

// The file was written but cannot take the target's place: reported, and the document goes on working.
TEST_F(SavePipelineTest, ATargetThatCannotBeReplacedKeepsTheDocumentUsable) {
  for (const bool update : {false, true}) {
    TPdfDocument document;
    const fs::path file = OpenCopyIn(document, "11-pages.pdf", "doc.pdf");
    ASSERT_TRUE(document.IsOpen());
    document.Info().SetTitle("neu");
    document.Pages().Page(0)->SetRotate(180);
    const fs::path folder = scratch_ / "folder.pdf";
    // A folder cannot be replaced by a file, so the written file fails to take this name. In the
    // second round the folder already exists, which create_directories accepts.
    fs::create_directories(folder);
    TPdfSaveOptions options;
    if (update) {
      // Written as an update first; the refused full save after it is taken back.
      options.Include(soIncrementalUpdate);
      document.SaveToFile(file.string(), options);
      // New values after the update went through, so that the final checks can tell the edits made
      // since then from those already written.
      document.Info().SetTitle("wieder");
      document.Pages().Page(0)->SetRotate(270);
    }
    EXPECT_THROW(document.SaveToFile(folder.string(), {}), EFCreateError);
    EXPECT_TRUE(document.IsOpen());
    // Both rounds hold unsaved edits here. If the failed save had marked them as written, a later
    // update would leave them out.
    EXPECT_TRUE(document.IsModified());
    EXPECT_FALSE(document.LastError().empty());
    const fs::path out = scratch_ / "afterwards.pdf";
    document.SaveToFile(out.string(), {});
    QpdfAccepts(out);
    EXPECT_EQ(QpdfPageCount(out), "11\n");
    // The first round expects its only edit, the second the later one. Title and rotation belong
    // to different objects, so both have to be written.
    EXPECT_NE(ReadFileText(out).find(update ? "wieder" : "neu"), std::string::npos);
    std::string info;
    RunProgram({"pdfinfo", "-f", "1", "-l", "1", out.string()}, &info);
    EXPECT_NE(info.find(update ? "rot:   270" : "rot:   180"), std::string::npos) << info;
  }
}

// An update whose file does not take the target's place, because the place is taken or the save was
// cancelled at its end, is taken back: the document stays modified, and the next update writes every
// edit, also those to objects of the file's first revision.
TEST_F(SavePipelineTest, ATakenBackUpdateLeavesEveryEditForTheNextSave) {
  KV_REQUIRE_PROGRAMS("pdfinfo");
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "target taken");
    TPdfDocument document;
    const fs::path file = OpenCopyIn(document, "11-pages.pdf", "doc.pdf");
    ASSERT_TRUE(document.IsOpen());
    const std::string before = ReadFileText(file);
    // The page and the document information are both changed, so the retry has to write more than
    // one object of the first revision.
    document.Pages().Page(0)->SetRotate(90);
    document.Info().SetTitle("Zweiter Versuch");
    ASSERT_TRUE(document.IsModified());
    TPdfSaveOptions options;
    options.Include(soIncrementalUpdate);

    const fs::path away = scratch_ / "away.pdf";
    // Stays set once the objects begin to be written. Progress reported before that does not
    // abort, so the cancellation falls late, after the update has been under way.
    bool armed = false;
    if (cancelled) {
      document.Progress()->SetOnStatusDetail(
          [&](TObject*, const std::string& text) { armed = armed || text == "Dokument speichern"; });
      document.Progress()->SetOnProgressDetail([&](TObject*, int32_t, bool& abort) { abort = armed; });
      EXPECT_NO_THROW(document.SaveToFile(file.string(), options));
      // Without this the test could pass although the status text never came and nothing was
      // cancelled.
      ASSERT_TRUE(armed);
      document.Progress()->SetOnStatusDetail(nullptr);
      document.Progress()->SetOnProgressDetail(nullptr);
      // Hooks and abort flag are cleared together, since the second save has to run to its end.
      document.Progress()->ResetAbortFlag();
    } else {
      // The open file stays readable through its handle while a folder takes its name.
      fs::rename(file, away);
      fs::create_directory(file);
      EXPECT_THROW(document.SaveToFile(file.string(), options), EFCreateError);
      // remove takes away a folder only if it is empty and throws otherwise, so something left
      // inside it by the failed save would end the test here. The name must be free before the
      // file can be moved back.
      fs::remove(file);
      fs::rename(away, file);
    }
    EXPECT_EQ(ReadFileText(file), before);
    EXPECT_TRUE(document.IsOpen());
    EXPECT_TRUE(document.IsModified());

    document.SaveToFile(file.string(), options);
    // The flag falls only now, with the update that did reach the file.
    EXPECT_FALSE(document.IsModified());
    const std::string after = ReadFileText(file);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.compare(0, before.size(), before), 0);  // an update of the untouched file
    QpdfAccepts(file);
    std::string info;
    RunProgram({"pdfinfo", "-f", "1", "-l", "2", file.string()}, &info);
    EXPECT_NE(info.find("Zweiter Versuch"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    1 rot:   90\n"), std::string::npos) << info;
    // Page 2 was not touched. Its rotation of 0 shows that the change went to the one page and not
    // to a value that both share.
    EXPECT_NE(info.find("Page    2 rot:   0\n"), std::string::npos) << info;
  }
}

// A save cancelled through the progress hub while its objects are written, and an update that fails
// after an earlier one went through (the file it must copy has gone), leave the document open with its
// edits; the next save writes them.
TEST_F(SavePipelineTest, ACancelledOrFailedSaveKeepsTheDocumentOpenAndModified) {
  {
    SCOPED_TRACE("cancelled full save");
    TPdfDocument document;
    OpenCopyIn(document, "big-ostream.pdf", "big.pdf");  // over 256 objects: the writer asks the hub
    document.Info().SetTitle("Abgebrochen");
    document.Pages().Page(0)->SetRotate(180);
    ASSERT_TRUE(document.IsModified());
    bool armed = false;
    // Kept apart from armed: it records that the hub was asked again after the writing began. With
    // armed alone, a save that never offered a chance to abort would look like a cancelled one.
    bool asked = false;
    document.Progress()->SetOnStatusDetail(
        [&](TObject*, const std::string& text) { armed = armed || text == "Dokument speichern"; });
    document.Progress()->SetOnProgressDetail([&](TObject*, int32_t, bool& abort) {
      asked = asked || armed;
      abort = armed;
    });
    const fs::path out = scratch_ / "cancelled.pdf";
    EXPECT_NO_THROW(document.SaveToFile(out.string(), {}));
    ASSERT_TRUE(asked);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(document.IsOpen());
    EXPECT_TRUE(document.IsModified());
    document.Progress()->SetOnStatusDetail(nullptr);
    document.Progress()->SetOnProgressDetail(nullptr);
    document.Progress()->ResetAbortFlag();
    // Goes to the path of the cancelled save, which shows that nothing left there stands in the
    // way.
    document.SaveToFile(out.string(), {});
    QpdfAccepts(out);
    std::string info;
    RunProgram({"pdfinfo", "-f", "1", "-l", "1", out.string()}, &info);
    EXPECT_NE(info.find("Abgebrochen"), std::string::npos) << info;
    EXPECT_NE(info.find("rot:   180"), std::string::npos) << info;
  }
  {
    SCOPED_TRACE("second update fails");
    TPdfDocument document;
    const fs::path file = OpenCopyIn(document, "11-pages.pdf", "doc.pdf");
    TPdfSaveOptions options;
    options.Include(soIncrementalUpdate);
    document.Info().SetTitle("Erstes Update");
    document.SaveToFile(file.string(), options);
    // Taken after the first update, so the later comparison wants both the original and the first
    // appended section kept.
    const std::string first = ReadFileText(file);
    document.Info().SetTitle("Zweites Update");
    document.Pages().Page(1)->SetRotate(90);
    const fs::path away = scratch_ / "away.pdf";
    fs::rename(file, away);
    // With a folder under the document's name, the second update can neither copy the earlier
    // bytes from that path nor put its result there.
    fs::create_directory(file);
    EXPECT_THROW(document.SaveToFile(file.string(), options), Exception);
    EXPECT_TRUE(document.IsOpen());
    EXPECT_TRUE(document.IsModified());
    fs::remove(file);
    fs::rename(away, file);
    document.SaveToFile(file.string(), options);
    EXPECT_FALSE(document.IsModified());
    const std::string after = ReadFileText(file);
    // If the failed attempt had left its offsets or objects in the document's state, the retry
    // could not be appended cleanly to the file of the first update.
    EXPECT_EQ(after.compare(0, first.size(), first), 0);  // still an update of the first one
    QpdfAccepts(file);
    std::string info;
    RunProgram({"pdfinfo", "-f", "2", "-l", "2", file.string()}, &info);
    EXPECT_NE(info.find("Zweites Update"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    2 rot:   90"), std::string::npos) << info;
  }
}

// A tree of more than 100 pages that is not balanced is rebuilt before writing; one of 100 is not.
TEST_F(SavePipelineTest, LargeUnbalancedPageTreesAreRebuilt) {
  // Follows the trailer to the catalog and from there to the root of the page tree, and prints how
  // many direct children the root has. The total page count would be the same for a flat and a
  // rebuilt tree.
  const std::string rootKids =
      "root = d['qpdf'][1]['obj:' + d['qpdf'][1]['trailer']['value']['/Root']]['value']['/Pages']\n"
      "print(len(d['qpdf'][1]['obj:' + root]['value']['/Kids']))";
  // The two sizes lie on either side of the limit: 100 pages stay directly under the root, 101 are
  // spread over intermediate nodes.
  for (const auto& [pages, flat] : std::vector<std::pair<int32_t, bool>>{{100, true}, {101, false}}) {
    TPdfDocument document;
    document.NewDocument();
    for (int32_t i = 0; i < pages; ++i)
      document.Pages().InsertPage(i);
    const fs::path out = scratch_ / ("pages-" + IntToStr(pages) + ".pdf");
    document.SaveToFile(out.string(), {});
    QpdfAccepts(out);
    EXPECT_EQ(QpdfPageCount(out), IntToStr(pages) + "\n");
    std::string json;
    ASSERT_EQ(RunProgram({"qpdf", "--json", "--json-key=qpdf", out.string()}, &json), 0);
    // The listing is handed to Python as a file, since it may be too long for a command-line
    // argument.
    WriteBytes(scratch_ / "pages.json", json);
    std::string kids;
    RunProgram({"python3", "-c", "import json,sys\nd=json.load(open(sys.argv[1]))\n" + rootKids,
                (scratch_ / "pages.json").string()},
               &kids);
    // The rebuilt root may have at most 10 children. The last character, the line end, is cut off
    // before parsing, and output that is no number counts as 999 and fails. With no output at all
    // the length wraps round, substr clamps it, and the result is again 999.
    if (flat)
      EXPECT_EQ(kids, "100\n");
    else
      EXPECT_LE(ParseInt(kids.substr(0, kids.size() - 1)).value_or(999), 10) << kids;
  }
}

// Writes a signature field of its own name.
class TNamedFakeSignature : public IPdfPageSignature {
 public:
  explicit TNamedFakeSignature(std::string name) : name_(std::move(name)) {}
  // Nothing is kept, because the entries written below do not depend on the page.
  void SetPage(TPdfObjPageAttributes*) override {}
  // Field and widget annotation share one dictionary, which is why /FT and /Subtype go into the
  // same one. The second dictionary is left untouched, so no signature content is written.
  void SaveToDictionary(TPdfDictionary& field, TPdfDictionary&) override {
    field.AddName("FT", "Sig");
    field.AddString("T", name_);
    field.AddName("Subtype", "Widget");
    field.AddRect("Rect", TPdfRect{0, 0, 10, 10});
  }

 private:
  std::string name_;
};

TEST_F(SavePipelineTest, NewSignaturesArePlacedByTheirVisibility) {
  // Signature items outlive the document whose pages hold them.
  TNamedFakeSignature hidden("hidden"), second("second"), last("last");
  TPdfDocument document;
  document.NewDocument();
  for (int32_t i = 0; i < 3; ++i)
    document.Pages().InsertPage(i);
  // The page number matters for svPage alone: the first and the last item give 0 and are accepted,
  // and the last one still lands on page 3.
  const std::vector<TSaveSignature> signatures = {
      {&hidden, svInvisible, 0, true}, {&second, svPage, 2, true}, {&last, svLastPage, 0, true}};
  const fs::path out = scratch_ / "signed.pdf";
  // The free function is called because it takes the list of signatures. The list is passed by
  // pointer and has to outlive the call.
  SaveDocumentToFile(document, out.string(), {}, &signatures);
  QpdfAccepts(out);
  std::string json;
  ASSERT_EQ(RunProgram({"qpdf", "--json", "--json-key=acroform", out.string()}, &json), 0);
  WriteBytes(scratch_ / "form.json", json);
  std::string fields;
  // Fields without a page position are filtered out, so the invisible signature does not appear in
  // this list and is looked for in the bytes below. Sorting makes the result independent of the
  // order of the fields.
  RunProgram({"python3", "-c",
              "import json,sys\nd=json.load(open(sys.argv[1]))['acroform']\n"
              "print(sorted((f['fullname'], f['pageposfrom1']) for f in d['fields'] if f['pageposfrom1']))",
              (scratch_ / "form.json").string()},
             &fields);
  EXPECT_EQ(fields, "[('last', 3), ('second', 2)]\n");
  const std::string bytes = ReadFileText(out);
  // The value is the sum of two flags: 1 says that signatures exist, 2 that the file may only be
  // appended to.
  EXPECT_NE(bytes.find("/SigFlags 3"), std::string::npos);
  EXPECT_NE(bytes.find("(hidden)"), std::string::npos);
}

TEST_F(SavePipelineTest, SignatureOnAMissingPageFailsBeforeWritingAndKeepsTheDocumentOpen) {
  TPdfDocument& document = OpenCopy("11-pages.pdf", "in.pdf");
  std::vector<TSaveSignature> signatures(1);
  signatures[0].Visibility = svPage;
  // One more than the 11 pages of the document, the smallest number that is too large.
  signatures[0].PageNumber = 12;
  const fs::path out = scratch_ / "out.pdf";
  EXPECT_THROW(SaveDocumentToFile(document, out.string(), {}, &signatures), Exception);
  EXPECT_TRUE(document.IsOpen());
  // The placement is checked before writing, so not even a partial file may appear under the
  // target's name.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
