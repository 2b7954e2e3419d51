// Damaged and unusual files that other readers open, through the object manager: object streams with
// their pairs out of order, object numbers above the largest a new object gets, files without a usable
// trailer and files whose header is missing or far from the start. Each must open with its pages and
// their contents reachable, and a full copy must pass qpdf's check.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/File/XRefChain.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "PDF/File/SaveTestSupport.h"
#include "PDF/File/XRefReadTestSupport.h"
#include "support/CorpusSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"

namespace {

using namespace savetest;

const std::string kContent = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET";

std::string ContentBody(const std::string& data = kContent) {
  return StreamBody(data);
}

// A file with a cross-reference stream: plain holds objects written as they are, packed the objects of
// object stream 20 (no filter) in data order; header lists the indices of packed in the order the
// stream's header names them. The stream's dictionary adds trailerEntries.
std::string BuildWithObjectStream(const std::map<int32_t, std::string>& plain,
                                  const std::vector<std::pair<int32_t, std::string>>& packed,
                                  const std::vector<size_t>& header, const std::string& trailerEntries) {
  constexpr int32_t kStreamNumber = 20;
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::map<int32_t, std::pair<int, int64_t>> rows;  // number -> (type, field 2) ; field 3 below
  std::map<int32_t, int32_t> indices;
  for (const auto& [number, body] : plain) {
    rows[number] = {1, int64_t(out.size())};
    out += IntToStr(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  std::string objects;
  std::vector<int64_t> offsets;
  for (const auto& item : packed) {
    offsets.push_back(int64_t(objects.size()));
    objects += item.second + "\n";
  }
  std::string pairs;
  for (size_t k = 0; k < header.size(); ++k) {
    const size_t i = header[k];
    pairs += IntToStr(packed[i].first) + " " + IntToStr(offsets[i]) + " ";
    rows[packed[i].first] = {2, kStreamNumber};
    indices[packed[i].first] = int32_t(k);
  }
  rows[kStreamNumber] = {1, int64_t(out.size())};
  out += IntToStr(kStreamNumber) + " 0 obj\n" +
         StreamBody(pairs + objects, "/Type /ObjStm /N " + IntToStr(int64_t(packed.size())) + " /First " +
                                         IntToStr(int64_t(pairs.size()))) +
         "\nendobj\n";
  const int32_t xrefNumber = rows.rbegin()->first + 1;
  const int64_t xrefOffset = int64_t(out.size());
  rows[xrefNumber] = {1, xrefOffset};
  std::string data;
  for (int32_t number = 0; number <= xrefNumber; ++number) {
    const auto found = rows.find(number);
    const int type = found == rows.end() ? 0 : found->second.first;
    const int64_t field = found == rows.end() ? 0 : found->second.second;
    const int32_t third = type == 2 ? indices[number] : 0;
    data += char(type);
    for (int shift = 24; shift >= 0; shift -= 8)
      data += char((field >> shift) & 0xFF);
    data += char((third >> 8) & 0xFF);
    data += char(third & 0xFF);
  }
  out += IntToStr(xrefNumber) + " 0 obj\n" +
         StreamBody(data, "/Type /XRef /W [1 4 2] /Size " + IntToStr(xrefNumber + 1) + " " + trailerEntries) +
         "\nendobj\nstartxref\n" + IntToStr(xrefOffset) + "\n%%EOF\n";
  return out;
}

// The data of the first page's content stream, found from the catalog through the page tree; empty
// when any step is missing.
std::string FirstPageContent(TPdfObjectManagerImpl& manager) {
  auto* pages = dynamic_cast<TPdfDictionary*>(manager.GetPageTreeRoot());
  if (!pages) return {};
  TPdfArray* kids = nullptr;
  if (!pages->LookupArray("Kids", kids) || kids->Count() == 0) return {};
  TPdfDictionary* page = nullptr;
  if (!kids->GetDictionaryValue(0, page) || !page) return {};
  auto* contents = dynamic_cast<TPdfStream*>(page->LookupAndResolve("Contents"));
  return contents ? contents->DecodedStreamAsString() : std::string();
}

// A full copy of the document must be a file qpdf finds no fault in.
void ExpectCleanCopy(TPdfObjectManagerImpl& manager, const TScratchDir& dir, const std::string& name) {
  if (!MachineHasPrograms({"qpdf"})) return;
  const auto copy = dir / (name + "-copy.pdf");
  ASSERT_TRUE(SaveTo(manager, copy));
  std::string out;
  EXPECT_EQ(QpdfCheck(copy, &out), 0) << out;
}

// The page tree of objects 2 (pages) and 3 (page), with contents in object 4.
std::map<int32_t, std::string> OnePage(const std::string& contentsRef = "4 0 R") {
  return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
          {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + contentsRef + " >>"},
          {4, ContentBody()}};
}

}  // namespace

// Writers that list an object stream's pairs out of offset order lose no object: each is read at its
// own offset, and the damage is reported.
TEST(ReaderRepair, ObjectStreamPairsOutOfOrderKeepEveryObject) {
  TScratchDir dir;
  const std::vector<std::pair<int32_t, std::string>> packed = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"}};
  for (const auto& [name, order, damaged] : std::vector<std::tuple<std::string, std::vector<size_t>, bool>>{
           {"ascending", {0, 1, 2}, false}, {"descending", {2, 1, 0}, true}, {"mixed", {1, 2, 0}, true}}) {
    SCOPED_TRACE(name);
    auto manager = OpenBytes(dir, name + ".pdf",
                             BuildWithObjectStream({{4, ContentBody()}}, packed, order, "/Root 1 0 R"));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(FirstPageContent(*manager), kContent);
    EXPECT_EQ(manager->IsRepaired(), damaged);
    ExpectCleanCopy(*manager, dir, name);
  }
}

// An object numbered above the largest number a new object gets is kept: the page's content does not go
// blank. New objects are still numbered after the ordinary numbers.
TEST(ReaderRepair, ObjectNumbersAboveTheNewObjectLimitAreKept) {
  TScratchDir dir;
  for (const int32_t number : {9000000, 2000000000}) {
    SCOPED_TRACE(number);
    auto objects = OnePage(IntToStr(number) + " 0 R");
    TMiniPdf pdf;
    for (const int32_t n : {1, 2, 3})
      pdf.Object(n, objects[n]);
    pdf.Object(number, objects[4]);
    // Two subsections: 0..3 and the one high number.
    std::string table = "xref\n0 4\n" + TMiniPdf::Line(0, 65535, 'f') + "\r\n";
    for (const int32_t n : {1, 2, 3})
      table += TMiniPdf::Line(pdf.OffsetOf(n), 0, 'n') + "\r\n";
    table += IntToStr(number) + " 1\n" + TMiniPdf::Line(pdf.OffsetOf(number), 0, 'n') + "\r\n";
    const int64_t start = int64_t(pdf.Text.size());
    pdf.Text += table + "trailer\n<< /Size " + IntToStr(number + 1) + " /Root 1 0 R >>\nstartxref\n" +
                IntToStr(start) + "\n%%EOF\n";
    auto manager = OpenBytes(dir, "high.pdf", pdf.Text);
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->IsRepaired());
    EXPECT_EQ(FirstPageContent(*manager), kContent);
    EXPECT_EQ(manager->AddObjectRef(std::make_unique<TPdfNull>())->ObjectID(), 4);
    ExpectCleanCopy(*manager, dir, "high-" + IntToStr(number));
  }
}

// Numbers up to the largest a reference can name are kept: no damage to report.
TEST(ReaderRepair, ObjectNumbersUpToTheLargestAreKept) {
  TScratchDir dir;
  auto objects = OnePage();
  TMiniPdf pdf;
  for (const auto& [n, body] : objects)
    pdf.Object(n, body);
  std::string table = "xref\n0 5\n" + TMiniPdf::Line(0, 65535, 'f') + "\r\n";
  for (const int32_t n : {1, 2, 3, 4})
    table += TMiniPdf::Line(pdf.OffsetOf(n), 0, 'n') + "\r\n";
  table += "2147483646 1\n" + TMiniPdf::Line(pdf.OffsetOf(4), 0, 'n') + "\r\n";
  const int64_t start = int64_t(pdf.Text.size());
  pdf.Text += table + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + IntToStr(start) + "\n%%EOF\n";
  auto manager = OpenBytes(dir, "beyond.pdf", pdf.Text);
  ASSERT_NE(manager, nullptr);
  EXPECT_FALSE(manager->IsRepaired());
  EXPECT_EQ(FirstPageContent(*manager), kContent);
}

namespace {

// Two revisions of a one-page document written one after the other without any cross-reference data:
// catalog 1 (page content "Older") and the newer catalog 5 (page content "Newer"), and an information
// dictionary 9.
std::string TwoCatalogsWithoutTables() {
  const std::vector<std::pair<int32_t, std::string>> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
      {4, ContentBody("(Older) Tj")},
      {9, "<< /Producer (Builder) /Title (Report) >>"},
      {5, "<</Type/Catalog/Pages 6 0 R>>"},
      {6, "<< /Type /Pages /Kids [7 0 R] /Count 1 >>"},
      {7, "<< /Type /Page /Parent 6 0 R /MediaBox [0 0 200 200] /Contents 8 0 R >>"},
      {8, ContentBody("(Newer) Tj")},
      {10, "<< /Type /Outlines /Count 0 /Title (Not the information) >>"}};
  std::string out = "%PDF-1.4\n";
  for (const auto& [number, body] : objects)
    out += IntToStr(number) + " 0 obj\n" + body + "\nendobj\n";
  return out;
}

std::string InfoProducer(TPdfObjectManagerImpl& manager) {
  std::string producer;
  if (TPdfDictionary* info = manager.GetInfoObject(true)) info->LookupString("Producer", producer);
  return producer;
}

}  // namespace

// Without a usable trailer the newest catalog becomes the root and an information dictionary is taken
// when there is one: no trailer at all, a trailer keyword without a dictionary, and trailers too
// damaged to parse.
TEST(ReaderRepair, NoUsableTrailerTakesTheNewestCatalog) {
  TScratchDir dir;
  const std::string body = TwoCatalogsWithoutTables();
  const struct {
    const char* Name;
    std::string Tail;
  } cases[] = {
      {"no trailer", "startxref\n0\n%%EOF\n"},
      {"nothing after the objects", ""},
      {"keyword without dictionary", "trailer\n[1 2]\nstartxref\n0\n%%EOF\n"},
      {"bad hex string",
       "trailer\n<< /Size 11 /Root 1 0 R /ID [<" + std::string(300, 'z') + ">] >>\nstartxref\n0\n%%EOF\n"},
      {"key that is no name", "trailer\n<< /Size 11 (Root) 1 0 R >>\nstartxref\n0\n%%EOF\n"},
      {"absurd nesting", "trailer\n<< /Root 1 0 R /X " + std::string(100000, '[') + std::string(100000, ']') +
                             " >>\nstartxref\n0\n%%EOF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto manager = OpenBytes(dir, "no-trailer.pdf", body + c.Tail);
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->IsRepaired());
    EXPECT_EQ(manager->GetRootReference()->ObjectID(), 5);
    EXPECT_EQ(FirstPageContent(*manager), "(Newer) Tj");
    EXPECT_EQ(InfoProducer(*manager), "Builder");
    ExpectCleanCopy(*manager, dir, "no-trailer");
  }
}

namespace {

// Loses the file's cross-reference stream (its type and the "startxref" value no longer lead to it), so
// that no trailer is left; the document must still open with its page.
void ExpectOpensWithoutItsXRefStream(std::string file, const TScratchDir& dir, const std::string& name) {
  const size_t xref = file.find("/XRef");
  ASSERT_NE(xref, std::string::npos);
  file.replace(xref, 5, "/Gone");
  file.replace(file.rfind("startxref\n") + 10, 1, "9");
  auto manager = OpenBytes(dir, name + ".pdf", file);
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->IsRepaired());
  EXPECT_EQ(FirstPageContent(*manager), kContent);
  ExpectCleanCopy(*manager, dir, name);
}

}  // namespace

// A file with only cross-reference streams, all of them out of reach, and its catalog inside an object
// stream: the catalog is found there, and the objects of the stream are read through it.
TEST(ReaderRepair, CatalogInsideAnObjectStreamWithoutTrailer) {
  TScratchDir dir;
  const std::vector<std::pair<int32_t, std::string>> packed = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"}};
  ExpectOpensWithoutItsXRefStream(
      BuildWithObjectStream({{4, ContentBody()}}, packed, {0, 1, 2}, "/Root 1 0 R"), dir, "lost-xref");
}

// The same with object streams as another writer compresses them.
TEST(ReaderRepair, CatalogInsideACompressedObjectStreamWithoutTrailer) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  WriteBytes(dir / "plain.pdf", BuildPdf(OnePage()));
  ASSERT_EQ(RunProgram({"qpdf", "--object-streams=generate", "--compress-streams=y", "--deterministic-id",
                        (dir / "plain.pdf").string(), (dir / "packed.pdf").string()}),
            0);
  const auto bytes = ReadBytes(dir / "packed.pdf");
  const std::string file(bytes.begin(), bytes.end());
  ASSERT_NE(file.find("/ObjStm"), std::string::npos);
  ExpectOpensWithoutItsXRefStream(file, dir, "lost-packed-xref");
}

TEST(ReaderRepair, CorpusFileWithoutTrailerOpens) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  auto manager = OpenFile(CorpusDir() / "pdf" / "recover-xref-stream.pdf");
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetRootReference()->ObjectID(), 2);
  auto* pages = dynamic_cast<TPdfDictionary*>(manager->GetPageTreeRoot());
  ASSERT_NE(pages, nullptr);
  int32_t count = 0;
  EXPECT_TRUE(pages->LookupInteger("Count", count));
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(FirstPageContent(*manager).empty());
  ExpectCleanCopy(*manager, dir, "recover-xref-stream");

  // Joined on its own, it keeps the page poppler shows.
  if (!MachineHasPrograms({"pdfinfo"})) return;
  const auto source = CorpusDir() / "pdf" / "recover-xref-stream.pdf";
  TDocumentList list;
  list.Add(source.string());
  TSandrel engine;
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "joined.pdf").string(), true));
  EXPECT_EQ(engine_test::PageCountOf(dir / "joined.pdf"), engine_test::PageCountOf(source));
  EXPECT_TRUE(engine_test::QpdfCheckPasses(dir / "joined.pdf"));
}

// A header that is missing, or that lies past the first 1024 bytes, does not stop the repair: the whole
// file is scanned.
TEST(ReaderRepair, MissingOrLateHeaderIsRepairedFromAScan) {
  TScratchDir dir;
  const std::string file = BuildPdf(OnePage());
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"no header", file.substr(file.find('\n', file.find('\n') + 1) + 1)},
      {"header replaced", "%XYZ-1.4" + file.substr(8)},
      {"header after 2000 bytes", std::string(2000, 'x') + "\n" + file},
      {"header after 2000 bytes of lines",
       [&] {
         std::string junk;
         while (junk.size() < 2000)
           junk += "junk line\r\n";
         return junk + file;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto manager = OpenBytes(dir, "header.pdf", c.Bytes);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(FirstPageContent(*manager), kContent);
    ExpectCleanCopy(*manager, dir, "header");
  }
}

// The join takes such a file by its name, as other readers open it, instead of refusing it as a file
// of unknown kind.
TEST(ReaderRepair, JoinTakesAPdfWithoutHeaderByItsName) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  const std::string file = BuildPdf(OnePage());
  WriteBytes(dir / "no-header.pdf", file.substr(file.find('\n', file.find('\n') + 1) + 1));
  WriteBytes(dir / "late-header.pdf", std::string(2000, 'x') + "\n" + file);
  TDocumentList list;
  list.Add((dir / "no-header.pdf").string());
  list.Add((dir / "late-header.pdf").string());
  TSandrel engine;
  std::vector<std::string> errors;
  engine.OnError = [&](TObject*, const std::string& text) { errors.push_back(text); };
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "out.pdf").string(), true));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(engine_test::PageCountOf(dir / "out.pdf"), 2);
  EXPECT_TRUE(engine_test::QpdfCheckPasses(dir / "out.pdf"));
}

// An encrypted file with an empty user password and a damaged /Length opens at once: the key length
// comes from /V and /R.
TEST(ReaderRepair, DamagedKeyLengthStillOpensWithTheEmptyPassword) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  WriteBytes(dir / "plain.pdf", BuildPdf(OnePage()));
  const struct {
    const char* Name;
    std::vector<std::string> Encrypt;
  } methods[] = {
      {"RC4 128", {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}},
      {"AES 128", {"--encrypt", "", "owner", "128", "--use-aes=y", "--"}},
      {"AES 256", {"--encrypt", "", "owner", "256", "--"}},
  };
  for (const auto& method : methods) {
    std::vector<std::string> argv{"qpdf", "--object-streams=disable"};
    argv.insert(argv.end(), method.Encrypt.begin(), method.Encrypt.end());
    argv.push_back((dir / "plain.pdf").string());
    argv.push_back((dir / "encrypted.pdf").string());
    ASSERT_EQ(RunProgram(argv), 0) << method.Name;
    const auto bytes = ReadBytes(dir / "encrypted.pdf");
    const std::string encrypted(bytes.begin(), bytes.end());
    // The top-level /Length of the encryption dictionary (qpdf writes it right after /Filter).
    const size_t filter = encrypted.find("/Filter /Standard");
    ASSERT_NE(filter, std::string::npos);
    const size_t length = encrypted.find("/Length ", filter);
    ASSERT_LT(length, encrypted.find("endobj", filter));
    const size_t lengthEnd = encrypted.find_first_of(" /\n>", length + 8);
    for (const std::string& replacement :
         {std::string(), std::string("/Length 0"), std::string("/Length 7")}) {
      SCOPED_TRACE(std::string(method.Name) + " with \"" + replacement + "\"");
      std::string damaged = encrypted;
      damaged.replace(length, lengthEnd - length,
                      replacement + std::string(lengthEnd - length - replacement.size(), ' '));
      auto manager = OpenBytes(dir, "damaged.pdf", damaged);
      ASSERT_NE(manager, nullptr);
      EXPECT_TRUE(manager->Authenticate(amOpenDocument));
      EXPECT_EQ(FirstPageContent(*manager), kContent);
    }
  }
}

// A fuzzed file without header: its newest cross-reference stream has a cut /Filter and no /Length, the
// older one wrong offsets, and the catalog and page dictionaries begin with stray tokens. The page is
// there as other readers find it, and a join of it passes qpdf's check and shows what the file shows.
// (A plain copy keeps the page without /Type, which qpdf warns about as it does for the file itself.)
TEST(ReaderRepair, CorpusFileWithDamagedXRefStreamsOpens) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  const auto source = CorpusDir() / "pdf" / "fuzz-16214.pdf";
  auto manager = OpenFile(source);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetRootReference()->ObjectID(), 14);
  auto* pages = dynamic_cast<TPdfDictionary*>(manager->GetPageTreeRoot());
  ASSERT_NE(pages, nullptr);
  TPdfArray* kids = nullptr;
  ASSERT_TRUE(pages->LookupArray("Kids", kids));
  ASSERT_EQ(kids->Count(), 1);
  TPdfDictionary* page = nullptr;
  EXPECT_TRUE(kids->GetDictionaryValue(0, page) && page && page->ContainsKey("CS1"));

  if (!MachineHasPrograms({"pdfinfo"})) return;
  TDocumentList list;
  list.Add(source.string());
  TSandrel engine;
  const auto joined = dir / "joined.pdf";
  ASSERT_TRUE(engine.MergeFiles(list, joined.string(), true));
  EXPECT_EQ(engine_test::PageCountOf(joined), 1);
  EXPECT_EQ(engine_test::PageCountOf(joined), engine_test::PageCountOf(source));
  EXPECT_TRUE(engine_test::QpdfCheckPasses(joined));
  // Text and a small greyscale raster of the page, as poppler makes them of the file and of the join.
  const auto output = [](const std::vector<std::string>& argv) {
    std::string out;
    RunProgram(argv, &out);
    return out;
  };
  if (MachineHasPrograms({"pdftotext"})) {
    const std::string ours = output({"pdftotext", joined.string(), "-"});
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, output({"pdftotext", source.string(), "-"}));
  }
  if (MachineHasPrograms({"pdftoppm"})) {
    const std::string ours = output({"pdftoppm", "-r", "20", "-gray", joined.string()});
    EXPECT_FALSE(ours.empty());
    EXPECT_TRUE(ours == output({"pdftoppm", "-r", "20", "-gray", source.string()}));
  }
}

// A file whose only cross-reference stream has rows that decode to nothing (Flate over plain bytes): the
// file is rebuilt by scanning, and the stream's dictionary still names the catalog, also one without
// /Type.
TEST(ReaderRepair, UndecodableXRefStreamIsRebuiltWithItsRoot) {
  TScratchDir dir;
  const std::vector<std::pair<int32_t, std::string>> packed = {
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"}};
  for (const char* catalog : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Pages 2 0 R >>"}) {
    SCOPED_TRACE(catalog);
    auto manager = OpenBytes(dir, "undecodable.pdf",
                             BuildWithObjectStream({{1, catalog}, {4, ContentBody()}}, packed, {0, 1},
                                                   "/Root 1 0 R /Filter /FlateDecode"));
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->IsRepaired());
    EXPECT_EQ(manager->GetRootReference()->ObjectID(), 1);
    EXPECT_EQ(FirstPageContent(*manager), kContent);
    ExpectCleanCopy(*manager, dir, "undecodable");
  }
}

// A table that marks every object free leads to no catalog: the objects the scan finds stand in, and
// the one scan of the file serves the fallback as well as the lookups after it.
TEST(ReaderRepair, TableLeadingNowhereGivesWayToTheScanOnce) {
  const std::filesystem::path file =
      std::filesystem::path(KV_FIXTURE_DIR) / "reading" / "xref-leads-nowhere.pdf";
  std::unique_ptr<TPdfObjectManagerImpl> manager;
  ASSERT_NO_THROW(manager = OpenFile(file));
  ASSERT_TRUE(manager);
  EXPECT_TRUE(manager->IsRepaired());
  EXPECT_EQ(FirstPageContent(*manager), "BT /F1 24 Tf 40 150 Td (First) Tj ET");
  EXPECT_EQ(manager->RepairScanCount(), 1);
}

// An encrypted file cut before its table and trailer: the repair takes its encryption dictionary as it
// takes the catalog, and the pages read with the key. Without the file identifier (lost with the
// trailer) an older revision's key cannot be made, and without the dictionary (blanked) nothing can be
// decrypted: either file is refused with its cause rather than joined as undecodable pages.
TEST(ReaderRepair, EncryptedFileCutBeforeItsTrailer) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  const struct {
    const char* Name;
    TEncryptionMethod Method;
    bool BlankDictionary;
    const char* Refusal;  // nullptr: the pages are read
    int32_t Pages = 2;    // one page has a single stream to tell by
  } cases[] = {
      {"AES 256", emAES_256, false, nullptr},
      {"RC4 128 without its identifier", emRC4_128, false,
       "ist verschlüsselt und konnte nicht geöffnet werden"},
      {"AES 256 without its dictionary", emAES_256, true,
       "Die Daten sind verschlüsselt, das Verschlüsselungswörterbuch fehlt"},
      {"one page without its dictionary", emRC4_128, true,
       "Die Daten sind verschlüsselt, das Verschlüsselungswörterbuch fehlt", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto made = MakeDocument(c.Pages);
    TSecurityParams params;
    params.SetFilter("Standard");
    params.SetEncryptionMethod(c.Method);
    params.SetOwnerPassword("owner");
    made->AddSecurity(&params, nullptr);
    ASSERT_TRUE(SaveTo(*made, dir / "whole.pdf"));
    std::string cut = ReadFileText(dir / "whole.pdf");
    cut.resize(cut.rfind("\nxref") + 1);
    if (c.BlankDictionary) {
      const size_t handler = cut.find("/Standard");
      ASSERT_NE(handler, std::string::npos);
      const size_t start = cut.rfind(" obj", handler);
      const size_t begin = cut.rfind('\n', start) + 1;
      const size_t end = cut.find("endobj", handler) + 6;
      cut.replace(begin, end - begin, std::string(end - begin, ' '));
    }
    WriteBytes(dir / "cut.pdf", cut);
    TSandrel engine;
    TDocumentList list;
    list.Add((dir / "cut.pdf").string());
    const std::string raised = RaisedBy([&] { engine.MergeFiles(list, (dir / "out.pdf").string(), true); });
    if (c.Refusal) {
      EXPECT_NE(raised.find(c.Refusal), std::string::npos) << raised;
      continue;
    }
    EXPECT_EQ(raised, "(nothing raised)");
    auto manager = OpenFile(dir / "cut.pdf");
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->IsRepaired());
    ASSERT_NE(manager->SecurityHandler(), nullptr);
    EXPECT_NE(FirstPageContent(*manager).find("(Page 1) Tj"), std::string::npos)
        << FirstPageContent(*manager);
    // The join's pages hold the decrypted contents (qpdf shows them uncompressed).
    if (!MachineHasPrograms({"qpdf"})) continue;
    std::string plain;
    EXPECT_EQ(
        RunProgram({"qpdf", "--qdf", "--object-streams=disable", (dir / "out.pdf").string(), "-"}, &plain),
        0);
    EXPECT_NE(plain.find("(Page 1) Tj"), std::string::npos);
    EXPECT_NE(plain.find("(Page 2) Tj"), std::string::npos);
  }
}

// The corpus file V4.pdf (RC4, its pages' content in Flate streams) cut at 80 %: its encryption dictionary
// and identifier are gone, and one of its encrypted streams begins as Flate data do, by chance. It is
// refused with its cause all the same, never joined as pages of garbage; the same cut of a plain file is
// read.
TEST(ReaderRepair, EncryptedCorpusFileCutWithoutItsDictionaryIsRefused) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  for (const auto& [name, refused] :
       {std::pair{"V4.pdf", true}, std::pair{"page-labels-and-outlines.pdf", false}}) {
    SCOPED_TRACE(name);
    std::string cut = ReadFileText(CorpusDir() / "pdf" / name);
    cut.resize(cut.size() * 80 / 100);
    WriteBytes(dir / "cut.pdf", cut);
    TSandrel engine;
    TDocumentList list;
    list.Add((dir / "cut.pdf").string());
    const std::string raised = RaisedBy([&] { engine.MergeFiles(list, (dir / "out.pdf").string(), true); });
    if (refused)
      EXPECT_NE(raised.find("Die Daten sind verschlüsselt, das Verschlüsselungswörterbuch fehlt"),
                std::string::npos)
          << raised;
    else
      EXPECT_EQ(raised, "(nothing raised)");
  }
}

// An update appended without its table, cut short: its whole objects are the newest revision, but an
// object whose references lead to what the cut lost (cut in the middle, or not written at all) yields
// to its older version, so the page keeps the content it had instead of losing it; the page is then
// known as an earlier version of itself. An object of the update without an older version stays as the
// update has it, and so does a page tree node whatever its kids lost: the update's tree keeps its whole
// pages, and a kid the cut lost is left to the page tree (its earlier version, when it has one).
TEST(ReaderRepair, ObjectsOfACutUpdateLeadingToLostOnesYield) {
  TScratchDir dir;
  const std::string base = BuildPdf(OnePage("4 0 R"));
  const std::string newer = ContentBody("(Newer) Tj");
  const auto page = [](const std::string& contents, int32_t number = 3) {
    return IntToStr(number) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
           contents + " >>\nendobj\n";
  };
  const std::string newTree = "2 0 obj\n<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R] /Count 3 >>\nendobj\n";
  const struct {
    const char* Name;
    std::string Update;
    const char* Content;
    int32_t Earlier;            // the object known as an earlier version of itself, 0 for none
    std::vector<int32_t> Kids;  // of the tree in force
  } cases[] = {
      {"contents cut mid-stream",
       page("5 0 R") + "5 0 obj\n" + newer.substr(0, newer.size() - 20),
       "(Older) Tj",
       3,
       {3}},
      {"array naming a cut stream",
       page("6 0 R") + "6 0 obj\n[5 0 R]\nendobj\n5 0 obj\n" + newer.substr(0, 30),
       "(Older) Tj",
       3,
       {3}},
      {"contents never written", page("7 0 R") + "8 0 obj\n<< /Producer (Cut", "(Older) Tj", 3, {3}},
      {"whole contents, an unrelated object cut",
       "5 0 obj\n" + newer + "\nendobj\n" + page("5 0 R") + "8 0 obj\n<< /Producer (Cut",
       "(Newer) Tj",
       0,
       {3}},
      // A stream read whole does not depend on its /Length object.
      {"whole contents whose length object was cut",
       "5 0 obj\n<< /Length 9 0 R >>\nstream\n(Newer) Tj\nendstream\nendobj\n" + page("5 0 R") + "9 0 obj\n1",
       "(Newer) Tj",
       0,
       {3}},
      // The page's contents themselves cut through: their older version stands.
      {"contents rewritten and cut", "4 0 obj\n" + newer.substr(0, 20), "(Older) Tj", 4, {3}},
      // A new tree of three kids: a new page whose contents were cut stays (it has no older version), the
      // last kid was cut through.
      {"a new tree whose kids lost objects",
       newTree + page("8 0 R", 6) + page("5 0 R", 7).substr(0, 40),
       "(Older) Tj",
       0,
       {3, 6, 7}},
      // The old page itself cut through in the update: its older version stands in the new tree.
      {"a new tree whose old page was cut through",
       newTree + page("4 0 R", 6) + page("4 0 R", 7) + page("5 0 R").substr(0, 40),
       "(Older) Tj",
       3,
       {3, 6, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string file = base;
    file.replace(file.find("(Hello) Tj"), 10, "(Older) Tj");
    auto manager = OpenBytes(dir, "cut.pdf", file + c.Update);
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->IsRepaired());
    EXPECT_NE(FirstPageContent(*manager).find(c.Content), std::string::npos) << FirstPageContent(*manager);
    for (const int32_t number : {2, 3, 4})
      EXPECT_EQ(manager->ListingOf(number, 0) == TPdfObjectManager::TListing::lsPartly, number == c.Earlier)
          << number;
    auto* pages = dynamic_cast<TPdfDictionary*>(manager->GetPageTreeRoot());
    ASSERT_NE(pages, nullptr);
    TPdfArray* kids = nullptr;
    ASSERT_TRUE(pages->LookupArray("Kids", kids));
    std::vector<int32_t> numbers;
    for (const auto& kid : kids->ItemList())
      numbers.push_back(kid->ObjectID());
    EXPECT_EQ(numbers, c.Kids);
    // The new page of the update stays, its lost contents and all.
    if (c.Kids.size() > 1) EXPECT_NE(manager->GetObjectByID(6, 0), nullptr);
  }
}

// What the reader met and mended is recorded by kind, from the open and from every object read since:
// the engine names each to the user. A sound file records nothing.
TEST(ReaderRepair, WhatWasMendedIsRecordedByKind) {
  TScratchDir dir;
  const std::string sound = BuildPdf(OnePage());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string file = sound;
    file.replace(file.find(from), from.size(), to);
    return file;
  };
  const size_t table = sound.rfind("\nxref\n") + 1;
  const std::string startxref = sound.substr(sound.rfind("startxref\n") + 10);
  // Object number's table entry, its offset moved by shift bytes.
  const auto entry = [&](int32_t number, size_t shift) {
    char line[32];
    snprintf(line, sizeof line, "%010zu 00000 n ", sound.find(IntToStr(number) + " 0 obj") + shift);
    return std::string(line);
  };
  const auto stream = [](const std::string& length) {
    return "<< /Length " + length + " >>\nstream\n" + kContent + "\nendstream";
  };
  using R = TPdfRepair;
  const struct {
    const char* Name;
    std::string Bytes;
    TPdfRepairs Repairs;
  } cases[] = {
      {"sound", sound, {}},
      {"startxref beyond the end",
       replaced("startxref\n" + startxref, "startxref\n999999\n%%EOF\n"),
       {R::prStartXRef}},
      // The table places object 4 a byte after its header.
      {"an object elsewhere", replaced(entry(4, 0), entry(4, 1)), {R::prObjectsMoved}},
      // As many digits as the right length: every offset stays.
      {"a wrong stream length", replaced(StreamBody(kContent), stream("12")), {R::prStreamLengths}},
      {"cut inside the content",
       sound.substr(0, sound.find("(Hello)")),
       {R::prCutShort, R::prXRefRebuilt, R::prTrailerMade}},
      {"an update cut off after its objects",
       sound + "4 0 obj\n" + StreamBody("BT /F1 12 Tf 72 700 Td (Later) Tj ET") + "\nendobj\n",
       {R::prUpdateCut}},
      {"no table, a trailer",
       sound.substr(0, table) + sound.substr(sound.rfind("trailer")),
       {R::prXRefRebuilt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes(dir / "file.pdf", c.Bytes);
    TPdfObjectManagerImpl manager;
    ASSERT_TRUE(manager.LoadDocument((dir / "file.pdf").string()));
    EXPECT_EQ(manager.Repairs().Bits(), c.Repairs.Bits());
    EXPECT_EQ(manager.IsRepaired(), !c.Repairs.Empty());
  }
}
