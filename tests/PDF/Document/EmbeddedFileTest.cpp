// Attachments: written into a saved file that pdfdetach and qpdf read back byte for byte, the name tree
// kept sorted (also below /Kids), and extraction that stays inside the folder asked for.
#include "Libraries/PDF/Document/EmbeddedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Catalog/CatalogTestSupport.h"
#include "Common/FileNames.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Platform/MimeDatabase.h"
#include "support/TestSupport.h"

namespace {

// The keys of the /Names array of a name-tree node, in order.
std::vector<std::string> Keys(const TPdfDictionary& node) {
  std::vector<std::string> keys;
  TPdfArray* names = nullptr;
  if (!node.LookupArray("Names", names)) return keys;
  for (int32_t i = 0; i + 1 < names->Count(); i += 2) {
    std::string key;
    names->GetByteStringValue(i, key);
    keys.push_back(key);
  }
  return keys;
}

TEST(EmbeddedFiles, TwelveAttachmentsReadBackByOtherTools) {
  TScratchDir scratch;
  TPdfDocument document;
  document.NewDocument();
  document.Pages().InsertPage(0);
  TPdfEmbeddedFiles files(&document);
  std::map<std::string, std::string> written;
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    // One large file (stored compressed, being below the limit) among small ones; one empty file.
    const std::string data = i == 5 ? PatternlessBytes(3 * 1024 * 1024 + 17, i) : i == 7 ? "" : PatternlessBytes(100 * i, i);
    TMemoryStream stream(data);
    ASSERT_NE(files.AddEmbeddedFile(stream, (scratch / name).string(), "Beschreibung " + std::to_string(i)),
              nullptr)
        << files.LastError();
    written[name] = data;
  }
  // The tree object sees every attachment, and the root's keys are in byte order (EF10 before EF2).
  EXPECT_EQ(document.Catalog().Names().EmbeddedFiles().Count(), 12);
  TPdfDictionary* names = nullptr;
  TPdfDictionary* tree = nullptr;
  ASSERT_TRUE(document.Catalog().LookupDictionary("Names", names));
  ASSERT_TRUE(names->LookupDictionary("EmbeddedFiles", tree));
  std::vector<std::string> keys = Keys(*tree);
  ASSERT_EQ(keys.size(), 12u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys[1], "EF10");

  const auto pdf = scratch / "attached.pdf";
  document.SaveToFile(pdf.string(), {});
  KV_REQUIRE_PROGRAMS("qpdf", "pdfdetach");
  std::string out;
  EXPECT_EQ(RunProgram({"qpdf", "--check", pdf.string()}, &out), 0) << out;
  // qpdf lists the attachments by key in tree order; the keys must come out sorted.
  std::string list;
  ASSERT_EQ(RunProgram({"qpdf", "--list-attachments", pdf.string()}, &list), 0);
  std::vector<std::string> listed;
  for (size_t at = 0; (at = list.find("EF", at)) != std::string::npos; at = list.find('\n', at)) {
    if (at == 0 || list[at - 1] == '\n')
      listed.push_back(list.substr(at, list.find_first_of(" \n", at) - at));
    if (at == std::string::npos) break;
  }
  EXPECT_EQ(listed.size(), 12u) << list;
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << list;

  const auto out_dir = scratch / "detached";
  std::filesystem::create_directory(out_dir);
  ASSERT_EQ(RunProgram({"pdfdetach", "-saveall", "-o", out_dir.string(), pdf.string()}, &out), 0) << out;
  for (const auto& [name, data] : written) {
    const std::vector<uint8_t> back = ReadBytes(out_dir / name);
    EXPECT_EQ(std::string(back.begin(), back.end()), data) << name;
  }
}

class EmbeddedFilesTree : public CatalogTestBase {};

TEST_F(EmbeddedFilesTree, NewKeysFollowTheCountAndJoinTheRightLeaf) {
  TScratchDir scratch;
  // A root with /Kids: two leaves; the new key "EF4" (three pairs exist) belongs to the second leaf.
  WriteBytes(scratch / "kids.pdf", BuildPdf({{1, "<< /Pages 2 0 R /Names << /EmbeddedFiles 4 0 R >> >>"},
                                             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                             {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
                                             {4, "<< /Kids [5 0 R 6 0 R] >>"},
                                             {5, "<< /Limits [(A) (B)] /Names [(A) 7 0 R (B) 7 0 R] >>"},
                                             {6, "<< /Limits [(C) (C)] /Names [(C) 7 0 R] >>"},
                                             {7, "<< /Type /Filespec /F (a.txt) >>"}}));
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument((scratch / "kids.pdf").string())) << document.LastError();
  TPdfEmbeddedFiles files(&document);
  TMemoryStream data(std::string("x"));
  ASSERT_NE(files.AddEmbeddedFile(data, "missing/z.txt", ""), nullptr) << files.LastError();
  TPdfDictionary* tree = nullptr;
  TPdfDictionary* names = nullptr;
  ASSERT_TRUE(document.Catalog().LookupDictionary("Names", names));
  ASSERT_TRUE(names->LookupDictionary("EmbeddedFiles", tree));
  EXPECT_FALSE(tree->ContainsKey("Names"));
  TPdfArray* kids = nullptr;
  ASSERT_TRUE(tree->LookupArray("Kids", kids));
  TPdfDictionary* second = nullptr;
  ASSERT_TRUE(kids->GetDictionaryValue(1, second));
  EXPECT_EQ(Keys(*second), (std::vector<std::string>{"C", "EF4"}));
  TPdfArray* limits = nullptr;
  ASSERT_TRUE(second->LookupArray("Limits", limits));
  std::string high;
  limits->GetByteStringValue(1, high);
  EXPECT_EQ(high, "EF4");

  auto* spec = dynamic_cast<TPdfDictionary*>(second->LookupArray("Names", kids) ? kids->Items(3)->AsObject()
                                                                                : nullptr);
  ASSERT_NE(spec, nullptr);
  std::string shortName;
  spec->LookupString("F", shortName);
  EXPECT_EQ(shortName, "z.txt");
}

// An attachment's name says nothing about its data: a local file that happens to bear the name lends
// it neither its dates nor its kind. The type follows the name's extension, the creation date is the
// time of embedding, and there is no modification date, whether such a file exists or not.
TEST(EmbeddedFiles, ALocalFileOfTheSameNameIsNeverLookedAt) {
  TScratchDir scratch;
  const auto local = scratch / "report.pdf";
  WriteBytes(local, "GIF89a, not what is attached");
  std::filesystem::last_write_time(
      local, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 3650));
  TPdfDocument document;
  document.NewDocument();
  document.Pages().InsertPage(0);
  TPdfEmbeddedFiles files(&document);
  const TPdfDateTime before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::vector<std::string> subtypes;
  for (const std::string name : {local.string(), (scratch / "nowhere" / "report.pdf").string()}) {
    TMemoryStream data(std::string("%PDF-1.4 attached"));
    TPdfDictionary* spec = files.AddEmbeddedFile(data, name, "");
    ASSERT_NE(spec, nullptr) << files.LastError();
    TPdfDictionary* ef = nullptr;
    TPdfStream* stream = nullptr;
    ASSERT_TRUE(spec->LookupDictionary("EF", ef));
    ASSERT_TRUE(ef->LookupStream("F", stream));
    std::string subtype;
    stream->Dictionary()->LookupName("Subtype", subtype);
    subtypes.push_back(subtype);
    TPdfDictionary* params = nullptr;
    ASSERT_TRUE(stream->Dictionary()->LookupDictionary("Params", params));
    std::string created;
    ASSERT_TRUE(params->LookupByteString("CreationDate", created));
    EXPECT_GE(PdfDateToDateTime(created), before) << name;
    EXPECT_FALSE(params->ContainsKey("ModDate")) << name;
  }
  EXPECT_EQ(subtypes[0], subtypes[1]);
  EXPECT_EQ(subtypes[0], MimeTypeForExtension(".pdf"));
  EXPECT_EQ(ReadBytes(local).size(), 28u) << "the local file is left alone";
}

// Names from messages and from paths reach the document as plain file names that a reader can save
// under: no folder, no "..", no control character; everything else stays as it was given.
TEST(EmbeddedFiles, AttachmentsGetPlainFileNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../etc/passwd", "passwd"},
      {"..", kEmbeddedFileUnnamed},
      {"dir/", kEmbeddedFileUnnamed},
      {"C:\\Windows\\evil.txt", "evil.txt"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"line\nbreak\r.txt", "linebreak.txt"},
      {".\n.", kEmbeddedFileUnnamed},
      {"tab\there\x7F\xC2\x85.txt", "tabhere.txt"},  // DEL and the C1 control NEL
      {"a;b $(id) `x`.txt", "a;b $(id) `x`.txt"},
      {"\xC3\xBC"
       "ber \xE2\x82\xAC.txt",
       "\xC3\xBC"
       "ber \xE2\x82\xAC.txt"},
      {"\xFF.txt", "\xEF\xBF\xBD.txt"},
  };
  TPdfDocument document;
  document.NewDocument();
  TPdfEmbeddedFiles files(&document);
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    TMemoryStream data(std::string("x"));
    TPdfDictionary* spec = files.AddEmbeddedFile(data, given, "");
    ASSERT_NE(spec, nullptr) << files.LastError();
    std::string unicodeName, plainName;
    EXPECT_TRUE(spec->LookupUnicodeString("UF", unicodeName));
    EXPECT_TRUE(spec->LookupString("F", plainName));
    EXPECT_EQ(unicodeName, expected);
    EXPECT_EQ(plainName.find_first_of("/\\\r\n"), std::string::npos) << plainName;  // in the 8-bit code page
  }
}

TEST(EmbeddedFiles, ClosedDocumentGivesNothing) {
  TPdfDocument document;
  TPdfEmbeddedFiles files(&document);
  TMemoryStream data(std::string("x"));
  EXPECT_EQ(files.AddEmbeddedFile(data, "a.txt", ""), nullptr);
  EXPECT_TRUE(files.LastError().empty());
}

TEST(EmbeddedFiles, ExtractionStaysInTheFolder) {
  EXPECT_EQ(PlainFileName("../../etc/passwd"), "passwd");
  EXPECT_EQ(PlainFileName("..\\..\\boot.ini"), "boot.ini");
  EXPECT_EQ(PlainFileName("dir/.."), "");
  EXPECT_EQ(PlainFileName("plain.txt"), "plain.txt");

  TScratchDir scratch;
  TPdfDocument document;
  document.NewDocument();
  TPdfEmbeddedFiles files(&document);
  TMemoryStream data(std::string("payload"));
  TPdfDictionary* spec = files.AddEmbeddedFile(data, "x.txt", "");
  ASSERT_NE(spec, nullptr);
  spec->AddUnicodeString("UF", "../../outside.txt");
  const auto folder = scratch / "into";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(ExtractEmbeddedFile(*spec, folder), folder / "outside.txt");
  EXPECT_EQ(ReadBytes(folder / "outside.txt"), (std::vector<uint8_t>{'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
  EXPECT_FALSE(std::filesystem::exists(scratch / "outside.txt"));
  spec->AddUnicodeString("UF", "..");
  spec->AddString("F", "");
  EXPECT_THROW(ExtractEmbeddedFile(*spec, folder), Exception);
}

}  // namespace
