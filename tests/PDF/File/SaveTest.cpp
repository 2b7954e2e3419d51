// Saving: the full save (header, dropped objects, free gaps), object and cross-reference streams, the
// incremental update, encryption of every revision checked by qpdf, the linearizer hand-off, the FDF
// save, the save into a file (atomic replacement, cancelling, streams let go and read back), and the
// random file identifier.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "Libraries/PDF/File/ObjectManagerSave.h"
#include "Libraries/PDF/File/ObjectStream.h"
#include "Libraries/PDF/Security/PdfCrypto.h"
#include "Libraries/PDF/Security/SecurityHandler.h"
#include "SaveTestSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace savetest;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds the string from a pair of iterators, not from a C string, so null bytes and bytes above
// 7F survive. A position in the result is therefore the byte offset in the file, which the tests
// on offsets and appended sections rely on.
std::string Text(const fs::path& file) {
  const std::vector<uint8_t> bytes = ReadBytes(file);
  return {bytes.begin(), bytes.end()};
}

// The search resumes one character after the start of the last hit, so overlapping hits count too:
// "aa" occurs twice in "aaa". For markers such as %%EOF, which cannot overlap themselves, this is
// the plain number of hits.
int32_t Occurrences(const std::string& text, const std::string& what) {
  int32_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// A one-page file; object 5 is referenced by nothing, number 6 is free.
std::string SmallFile() {
  // Several tests depend on details of this file. Object 7 is reachable only through /Info of the
  // trailer, so its /Producer shows that a full save follows the trailer and not just the catalog.
  // The trailer has no /ID, which the identifier test needs. The highest number is 7, so a table
  // from 0 has 8 entries.
  return BuildPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                   {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                   {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
                   {4, StreamBody("0 0 1 rg 10 10 100 100 re f")},
                   {5, "(nobody needs me)"},
                   {7, "<< /Producer (test) >>"}},
                  "/Root 1 0 R /Info 7 0 R");
}

TEST(SaveTest, FullSaveWritesHeaderReachableObjectsAndFreeGaps) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  auto manager = OpenBytes(dir, "in.pdf", SmallFile());
  ASSERT_TRUE(manager);
  ASSERT_TRUE(SaveTo(*manager, dir / "out.pdf"));
  const std::string out = Text(dir / "out.pdf");
  // The first line takes 9 bytes; the percent sign, four bytes above 7F and the line feed take 6,
  // which gives the 15 compared here. By PDF convention such a comment line tells transfer
  // programs that the file is binary.
  EXPECT_EQ(out.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_THAT(out, Not(HasSubstr("nobody needs me")));
  EXPECT_THAT(out, HasSubstr("/Producer"));
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "out.pdf", &report), 0) << report;
  // 5 (dropped) and 6 (free in the source) are free entries of the one table.
  EXPECT_THAT(out, HasSubstr("xref\n0 8\r\n"));
  // qpdf lists the entries in use, so a free number must not turn up. The short search texts are
  // unambiguous because no object number here exceeds 7: with more objects "5/0" would also be
  // found in "15/0".
  ASSERT_EQ(RunProgram({"qpdf", "--show-xref", (dir / "out.pdf").string()}, &report), 0);
  EXPECT_THAT(report, Not(HasSubstr("5/0")));
  EXPECT_THAT(report, Not(HasSubstr("6/0")));
  // The manager goes on with exactly what it wrote.
  EXPECT_EQ(manager->GetUpdateCount(), 1);
  // Both lookups must return an entry, since the result is dereferenced directly: a number that is
  // no longer used stays in the manager's table as a free entry and does not vanish from it.
  EXPECT_EQ(manager->Entries().FindCurrentEntryByObjectID(5)->RefType(), xtFree);
  EXPECT_EQ(manager->Entries().FindCurrentEntryByObjectID(6)->RefType(), xtFree);
  EXPECT_FALSE(manager->IsModified());
}

TEST(SaveTest, ObjectStreamsKeepCatalogPagesStreamsAndInfoOutside) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  auto manager = MakeDocument(3);
  // 250 small indirect objects that may share object streams.
  TPdfDictionary catalog;
  catalog.Assign(*manager->GetRootObject(), false);
  // Add takes over the new array and returns a plain pointer to it, which is used to fill the
  // array while the catalog owns it.
  auto* extra = catalog.Add("Extra", std::make_unique<TPdfArray>());
  // At no more than 100 objects a stream, as checked below, 250 objects need at least three object
  // streams, so the split over several streams is exercised as well.
  for (int32_t i = 0; i < 250; ++i) {
    auto item = std::make_unique<TPdfDictionary>();
    item->AddInteger("N", i);
    extra->Add(manager->AddObjectRef(std::move(item)));
  }
  manager->SetCatalog(catalog);
  TPdfDictionary info;
  info.AddString("Title", "streams");
  manager->SetDocumentInfo(info);
  // The first flag asks for object streams, the second for a cross-reference stream. The second is
  // off here, yet the file must get one, because a classic table cannot describe an object that
  // lies inside a stream.
  ASSERT_TRUE(SaveTo(*manager, dir / "out.pdf", true, false));
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "out.pdf", &report), 0) << report;

  auto reread = OpenFile(dir / "out.pdf");
  ASSERT_TRUE(reread);
  std::map<int64_t, int32_t> perStream;
  // For a compressed entry Offset() names the object stream that holds the object, not a byte
  // position, so it serves as the key for counting the objects of each stream.
  reread->Entries().ForEachEntry([&](const TXRef& entry) {
    if (entry.RefType() == xtCompressed) ++perStream[entry.Offset()];
  });
  int32_t total = 0;
  for (const auto& [stream, count] : perStream) {
    EXPECT_LE(count, 100);
    total += count;
  }
  // A lower bound, because other small objects of the document, such as fonts, may share the
  // streams with the 250 added ones.
  EXPECT_GE(total, 250);
  EXPECT_THAT(Text(dir / "out.pdf"), HasSubstr("/Type/XRef"));  // object streams need one
  const auto plain = [&](const TPdfReference* reference) {
    return reread->Entries().FindEntry(reference->ObjectID(), 0)->RefType() == xtUncompressed;
  };
  EXPECT_TRUE(plain(reread->GetRootReference()));
  EXPECT_TRUE(plain(reread->GetPagesReference()));
  TPdfReference* infoRef = nullptr;
  // The info dictionary is not reachable from the catalog; its reference is taken from the trailer
  // data of the first update.
  ASSERT_TRUE(reread->GetUpdate(0)->LookupReference("Info", infoRef));
  EXPECT_TRUE(plain(infoRef));
  // Loads each compressed object through the manager, which also proves that the stream and the
  // place in it are recorded correctly. A failed ASSERT_NE leaves only the lambda, not the test,
  // but it still keeps a null object from being used in the two checks after it.
  reread->Entries().ForEachEntry([&](const TXRef& entry) {
    if (entry.RefType() != xtCompressed) return;
    const TPdfBaseObject* object = reread->GetObjectByID(entry.ObjectID(), entry.GenerationID());
    ASSERT_NE(object, nullptr);
    EXPECT_NE(object->ObjectType(), otStream);
    EXPECT_NE(static_cast<const TPdfDictionary*>(object)->Type_(), "Page");
  });
}

TEST(SaveTest, CrossReferenceStreamAloneChecksClean) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  auto manager = MakeDocument(600);
  // The flags are the reverse of the previous test: objects stay outside object streams and only
  // the table itself becomes a stream.
  ASSERT_TRUE(SaveTo(*manager, dir / "out.pdf", false, true));
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "out.pdf", &report), 0) << report;
  // With a cross-reference stream the trailer's keys are in the dictionary of that stream, so no
  // line may begin with the trailer keyword.
  EXPECT_THAT(Text(dir / "out.pdf"), Not(HasSubstr("\ntrailer")));
}

TEST(SaveTest, IncrementalUpdateAppendsOneSection) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  const std::string source = SmallFile();
  auto manager = OpenBytes(dir, "in.pdf", source);
  ASSERT_TRUE(manager);
  TPdfSaveContext context;
  {
    // Nothing changed: nothing is written.
    TMemoryStream output;
    // Having nothing to write is reported by false, not by an exception, and the output is left
    // empty. The same manager and context are used for the real update afterwards, so this attempt
    // must not disturb them.
    EXPECT_FALSE(manager->SaveUpdate(output, context));
    EXPECT_EQ(output.GetSize(), 0);
  }
  auto* page = static_cast<TPdfDictionary*>(manager->GetObjectByID(3, 0));
  page->AddInteger("Rotate", 90);
  // The changed object is marked as modified by hand after the edit; the update is expected to
  // carry it as its first object.
  page->SetModified(true);
  {
    // The block ends the life of the output stream before the file is read back by Text and by
    // qpdf.
    TFileStream output(dir / "out.pdf", TFileMode::Create);
    ASSERT_TRUE(manager->SaveUpdate(output, context));
  }
  const std::string out = Text(dir / "out.pdf");
  // An update must keep every byte of the source in place, because the older cross-reference
  // section is still used and its offsets point into that part.
  ASSERT_EQ(out.substr(0, source.size()), source);
  // One line feed separates the old end of the file from the update. The new object 3 therefore
  // begins at source.size() + 1, the offset expected from qpdf further down.
  EXPECT_EQ(out[source.size()], '\n');
  EXPECT_EQ(Occurrences(out, "%%EOF"), 2);
  // The marker with its line feed is 10 characters long, and the last one in the file counts. If
  // the source ends in "startxref", "612", "%%EOF" on three lines, sourceStart begins with 612,
  // the cut at the next line feed leaves just that number, and the update must contain "/Prev
  // 612".
  const std::string sourceStart = source.substr(source.rfind("startxref\n") + 10);
  EXPECT_THAT(out.substr(source.size()), HasSubstr("/Prev " + sourceStart.substr(0, sourceStart.find('\n'))));
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "out.pdf", &report), 0) << report;
  ASSERT_EQ(RunProgram({"qpdf", "--show-xref", (dir / "out.pdf").string()}, &report), 0);
  EXPECT_THAT(report, HasSubstr("3/0: uncompressed; offset = " + IntToStr(int64_t(source.size() + 1))));
  auto reread = OpenFile(dir / "out.pdf");
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->GetUpdateCount(), 3);  // two revisions and the one being built
  int32_t rotate = 0;
  EXPECT_TRUE(static_cast<TPdfDictionary*>(reread->GetObjectByID(3, 0))->LookupInteger("Rotate", rotate));
  EXPECT_EQ(rotate, 90);
}

TEST(SaveTest, UpdateOfCrossReferenceStreamFileIsAStreamAndCountsFromTheHeader) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  {
    auto manager = MakeDocument(2);
    ASSERT_TRUE(SaveTo(*manager, dir / "base.pdf", false, true));
  }
  // Junk before the header: the offsets of the update must count from the header as well.
  WriteBytes(dir / "in.pdf", "junk before the header\n" + Text(dir / "base.pdf"));
  // The junk line is 23 bytes long with its line feed. An object at byte 1000 of the file must
  // thus be recorded at offset 977; counted from the start of the file, a reader that counts from
  // the header would look 23 bytes too far.
  auto manager = OpenFile(dir / "in.pdf");
  ASSERT_TRUE(manager);
  auto* pages = static_cast<TPdfDictionary*>(manager->GetPageTreeRoot());
  pages->AddInteger("Rotate", 180);
  pages->SetModified(true);
  TPdfSaveContext context;
  {
    TFileStream output(dir / "out.pdf", TFileMode::Create);
    ASSERT_TRUE(manager->SaveUpdate(output, context));
  }
  // The update begins with a copy of the whole input, so cutting off the input's size leaves only
  // what was added. Without the cut, the /Type/XRef of the base file would satisfy the check
  // below.
  const std::string appended = Text(dir / "out.pdf").substr(fs::file_size(dir / "in.pdf"));
  EXPECT_THAT(appended, HasSubstr("/Type/XRef"));
  EXPECT_THAT(appended, Not(HasSubstr("trailer")));
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "out.pdf", &report), 0) << report;
  auto reread = OpenFile(dir / "out.pdf");
  ASSERT_TRUE(reread);
  // A wrong offset could be hidden by the reader rebuilding the table from the objects it finds.
  // Only an open without repair shows that the recorded offsets are right.
  EXPECT_FALSE(reread->IsRepaired());
  int32_t rotate = 0;
  EXPECT_TRUE(static_cast<TPdfDictionary*>(reread->GetPageTreeRoot())->LookupInteger("Rotate", rotate));
  EXPECT_EQ(rotate, 180);
}

// One row of the encryption table: what is requested and, in Revision, the number qpdf must print
// after "R = ". The revision follows from the other fields together: RC4 with 128 bits gives 3 as
// long as the metadata are encrypted, but 4 when they are left readable.
struct TEncryptionCase {
  const char* Name;
  TEncryptionMethod Method;
  bool EncryptMetadata;
  int32_t MinorVersion;
  const char* Revision;
};

class EncryptedSaveTest : public ::testing::TestWithParam<TEncryptionCase> {};

// Runs once for each row of the table below. The file is written by the manager and judged by qpdf
// alone, so an error made alike in writing and reading here cannot cancel itself out.
TEST_P(EncryptedSaveTest, QpdfOpensWithBothPasswordsAndShowsPermissions) {
  KV_REQUIRE_PROGRAM("qpdf");
  const TEncryptionCase& c = GetParam();
  TScratchDir dir;
  auto manager = MakeDocument(2);
  // The version is set before AddSecurity, because the method chosen for emDocCompatible depends
  // on it: 1.7 leads to revision 6 here, while 1.3 leads to 40-bit RC4 in a later test.
  manager->SetPdfVersion(1, c.MinorVersion);
  TSecurityParams params;
  params.SetFilter("Standard");
  params.SetEncryptionMethod(c.Method);
  params.SetEncryptMetadata(c.EncryptMetadata);
  params.SetUserPassword("user");
  params.SetOwnerPassword("owner");
  // Printing is the only right granted. That is why qpdf must report low resolution printing as
  // allowed and modifying as not allowed, and it must do so for the owner password as well, since
  // it shows the rights stored in the file.
  params.SetUserPermissions({uaPrintDocument});
  manager->AddSecurity(&params, nullptr);
  ASSERT_TRUE(SaveTo(*manager, dir / "out.pdf"));

  for (const char* password : {"user", "owner"}) {
    std::string report;
    EXPECT_EQ(QpdfCheck(dir / "out.pdf", &report, password), 0) << password << "\n" << report;
    ASSERT_EQ(RunProgram({"qpdf", "--show-encryption", std::string("--password=") + password,
                          (dir / "out.pdf").string()},
                         &report),
              0);
    EXPECT_THAT(report, HasSubstr(std::string("R = ") + c.Revision));
    EXPECT_THAT(report, HasSubstr(std::string("Supplied password is ") + password + " password"));
    EXPECT_THAT(report, HasSubstr("print low resolution: allowed"));
    EXPECT_THAT(report, HasSubstr("modify anything: not allowed"));
  }
  // Without a password qpdf gets nowhere.
  EXPECT_NE(QpdfCheck(dir / "out.pdf"), 0);
}

// The last argument makes Name a part of each test's name. GoogleTest accepts only letters, digits
// and underscores there, and the names must be unique, so a new row has to keep to that.
INSTANTIATE_TEST_SUITE_P(Revisions, EncryptedSaveTest,
                         ::testing::Values(TEncryptionCase{"R3_RC4_40", emRC4_40, true, 3, "3"},
                                           TEncryptionCase{"R3_RC4_128", emRC4_128, true, 4, "3"},
                                           TEncryptionCase{"R4_RC4_128", emRC4_128, false, 5, "4"},
                                           TEncryptionCase{"R4_AES_128", emAES_128, true, 6, "4"},
                                           TEncryptionCase{"R6_AES_256", emAES_256, true, 7, "6"},
                                           TEncryptionCase{"DocCompatible17", emDocCompatible, true, 7, "6"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Passwords beyond Latin-1: RC4 and AES 128 bit hold them in PDFDocEncoding (the euro sign is A0
// there), which qpdf (from the text) and pdfinfo (given those bytes) accept; a character the encoding
// lacks is refused with the method that can take it; AES 256 bit takes UTF-8. Each file opens again
// here from the text.
TEST(SaveTest, PasswordsBeyondLatin1OpenInEveryReaderOrAreRefused) {
  KV_REQUIRE_PROGRAM("qpdf");
  KV_REQUIRE_PROGRAM("pdfinfo");
  // Refused decides the path of a case: with text in it, AddSecurity must throw and nothing is
  // saved; when empty, the file is written and opened with both passwords. User and Owner are
  // UTF-8, while UserBytes and OwnerBytes are the encoded form, for example the single byte A0 for
  // the euro sign under RC4.
  struct TCase {
    const char* Name;
    TEncryptionMethod Method;
    std::string User, Owner;
    std::string Refused;                // a part of the error; empty: written
    std::string UserBytes, OwnerBytes;  // what pdfinfo is given
  };
  const std::string russian = "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c\xe2\x82\xac";  // пароль€
  const std::string owner = "\xc3\x96wner\xe2\x82\xac";                                        // Öwner€
  // Some literals are split before the letter e. A hex escape takes in every hex digit that
  // follows, so 9f followed directly by e would be read as one escape that is too large for a
  // char.
  const std::vector<TCase> cases = {
      {"AES-128, Cyrillic user password", emAES_128, russian, "o",
       "Das Kennwort enthält das Zeichen \"\xd0\xbf\", das AES 128 Bit nicht verschlüsseln kann: nur AES 256 "
       "Bit",
       "", ""},
      {"RC4-128, Cyrillic owner password", emRC4_128, "", russian, "RC4 128 Bit", "", ""},
      {"RC4-40, euro", emRC4_40, "\xe2\x82\xac", "o", "", "\xa0", "o"},
      {"RC4-128, owner password with umlaut and euro", emRC4_128, "u", owner, "", "u", "\xd6wner\xa0"},
      {"AES-128, user password with euro", emAES_128,
       "Gr\xc3\xbc\xc3\x9f"
       "e\xe2\x82\xac",
       "o", "",
       "Gr\xfc\xdf"
       "e\xa0",
       "o"},
      {"AES-256, Cyrillic passwords", emAES_256, russian, owner, "", russian, owner},
  };
  TScratchDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto manager = MakeDocument(1);
    manager->SetPdfVersion(1, 7);
    TSecurityParams params;
    params.SetFilter("Standard");
    params.SetEncryptionMethod(c.Method);
    params.SetUserPassword(c.User);
    params.SetOwnerPassword(c.Owner);
    params.SetUserPermissions({uaPrintDocument});
    if (!c.Refused.empty()) {
      try {
        // The refusal has to come from AddSecurity itself, before any file is written. ADD_FAILURE
        // is reached only if it returns normally.
        manager->AddSecurity(&params, nullptr);
        ADD_FAILURE() << "written";
      } catch (const Exception& error) {
        EXPECT_THAT(error.Message(), HasSubstr(c.Refused));
      }
      continue;
    }
    manager->AddSecurity(&params, nullptr);
    const fs::path file = dir / "out.pdf";
    ASSERT_TRUE(SaveTo(*manager, file));
    // Each password is tried in both forms: qpdf gets the text and converts it, pdfinfo gets the
    // finished bytes. The comparison of kind goes through std::string so that the characters are
    // compared and not the pointers.
    for (const auto& [text, bytes, kind] :
         {std::tuple{c.User, c.UserBytes, "user"}, std::tuple{c.Owner, c.OwnerBytes, "owner"}}) {
      std::string report;
      EXPECT_EQ(RunProgram({"qpdf", "--show-encryption", "--password=" + text, file.string()}, &report), 0)
          << report;
      EXPECT_THAT(report, HasSubstr(std::string("Supplied password is ") + kind + " password"));
      EXPECT_EQ(RunProgram({"pdfinfo", kind == std::string("user") ? "-upw" : "-opw", bytes, file.string()},
                           &report),
                0)
          << report;
    }
    // Opened again from the text, as a user types it.
    auto reopened = std::make_unique<TPdfObjectManagerImpl>();
    TPasswordHandler passwords;
    int asked = 0;
    // The first request is answered with the owner password, the second is cancelled: asked++ > 0
    // is 0 > 0 and then 1 > 0. A password that is not accepted thus ends the opening instead of
    // being asked for without end.
    passwords.OnPassword = [&](TObject*, std::string& value, bool& cancel) {
      value = c.Owner;
      cancel = asked++ > 0;
    };
    ASSERT_TRUE(reopened->OpenDocument(file.string(), {}, &passwords, true));
    EXPECT_TRUE(reopened->Authenticate(amOpenDocument));
  }
}

// A file written before passwords were encoded: each UTF-16 code unit was cut to its low byte, so
// "пароль€" became the bytes 3F 30 40 3E 3B 4C AC. The text still opens it.
TEST(SaveTest, PasswordBytesOfEarlierFilesStillOpenThem) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  // The temporary document lives until the end of the full expression, long enough for SaveTo to
  // use it through the reference.
  ASSERT_TRUE(SaveTo(*MakeDocument(1), dir / "plain.pdf"));
  // The mode "bytes" makes qpdf take the user password as it stands, without converting it. The
  // Cyrillic letter п is U+043F and leaves 3F, the question mark; the euro sign is U+20AC and
  // leaves AC.
  ASSERT_EQ(
      RunProgram({"qpdf", "--allow-weak-crypto", "--password-mode=bytes", "--encrypt", "?0@>;L\xac", "owner",
                  "128", "--use-aes=y", "--", (dir / "plain.pdf").string(), (dir / "old.pdf").string()}),
      0);
  auto manager = std::make_unique<TPdfObjectManagerImpl>();
  TPasswordHandler passwords;
  int asked = 0;
  passwords.OnPassword = [&](TObject*, std::string& value, bool& cancel) {
    value = "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c\xe2\x82\xac";
    cancel = asked++ > 0;
  };
  ASSERT_TRUE(manager->OpenDocument((dir / "old.pdf").string(), {}, &passwords, true));
  EXPECT_TRUE(manager->Authenticate(amOpenDocument));
  // One request must do: the older byte form is tried on the same answer, so the user is not asked
  // again for a password that was right.
  EXPECT_EQ(asked, 1);
}

// Below 1.4 the metadata are always encrypted. Permissions only revision 3 can write (a grant of one of
// the four that came with 1.4, or a refusal of one whose older bit is granted) raise the version to 1.4;
// without them it stays, and "compatible" is 40-bit RC4.
TEST(SaveTest, AddSecurityOnOldVersionsEncryptsMetadataAndRaisesThemForNewPermissions) {
  // Permissions goes in as the raw 32-bit value, while Minor and Method are the version and the
  // method expected after AddSecurity.
  struct TCase {
    uint32_t Permissions;
    int32_t Minor;
    TEncryptionMethod Method;
  };
  // The last two values differ only in bit 3, with the value 4, which grants printing. While it is
  // set and bit 12 for high quality printing is clear, only revision 3 can express the difference,
  // so 1.3 becomes 1.4 with 128 bits. With both clear, the older revision says the same, and
  // version 1.3 stays with 40 bits.
  for (const TCase& c :
       {TCase{0xFFFFFFFF, 4, emRC4_128}, TCase{0xFFFFF0C4, 4, emRC4_128}, TCase{0xFFFFF0C0, 3, emRC4_40}}) {
    SCOPED_TRACE(c.Permissions);
    auto manager = MakeDocument(1);
    manager->SetPdfVersion(1, 3);
    TSecurityParams params;
    params.SetFilter("Standard");
    params.SetEncryptionMethod(emDocCompatible);
    params.SetEncryptMetadata(false);
    params.SetPermissions(c.Permissions);
    params.SetUserPassword("u");
    // The parameters are both input and output: AddSecurity replaces emDocCompatible by the method
    // it chose, turns the metadata flag back on and enters the file identifier. The permissions
    // must come through unchanged, even when the version is raised.
    manager->AddSecurity(&params, nullptr);
    int32_t major = 0, minor = 0;
    manager->GetPdfVersion(major, minor);
    EXPECT_EQ(minor, c.Minor);
    EXPECT_EQ(params.Permissions(), c.Permissions);
    EXPECT_TRUE(params.EncryptMetadata());
    EXPECT_EQ(params.EncryptionMethod(), c.Method);
    // Up to revision 4 the key is derived from the file identifier among other things, so the
    // parameters and the document must hold the same one, or no reader could derive the key again.
    EXPECT_EQ(params.FileID(), manager->GetFileID());
  }
  auto manager = MakeDocument(1);

  TSecurityParams unsupported;
  unsupported.SetFilter("Adobe.PubSec");
  unsupported.SetEncryptionMethod(emAES_128);
  try {
    manager->AddSecurity(&unsupported, nullptr);
    // FAIL returns from the test and does not throw, so the catch below cannot swallow it.
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Nicht unterstützte Verschlüsselungsmethode (Filtername: \"Adobe.PubSec\")");
  }
}

TEST(SaveTest, EncryptedSourceSavesDecryptedAndReencrypted) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  auto manager = OpenFile(CorpusDir() / "pdf" / "V4-aes.pdf");
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->Authenticate(amOpenDocument));
  TPdfSaveContext context;
  // The encryption is kept in this save, and qpdf is given no password for the result. The same
  // manager then drops the encryption and saves once more, so it must still be able to read its
  // objects after the first save.
  ASSERT_TRUE(manager->SaveToFile((dir / "same.pdf").string(), context));
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "same.pdf", &report), 0) << report;
  manager->DecryptDocument();
  TPdfSaveContext plain;
  ASSERT_TRUE(manager->SaveToFile((dir / "plain.pdf").string(), plain));
  EXPECT_EQ(QpdfCheck(dir / "plain.pdf", &report), 0) << report;
  ASSERT_EQ(RunProgram({"qpdf", "--show-encryption", (dir / "plain.pdf").string()}, &report), 0);
  EXPECT_THAT(report, HasSubstr("File is not encrypted"));
}

TEST(SaveTest, LinearizedSaveHandsOffWithoutPasswordLeaksAndFallsBack) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  std::vector<std::string> statuses;
  {
    // No handler: the plain file, and the status says so.
    auto manager = MakeDocument(2);
    manager->Progress()->SetOnStatusDetail(
        [&](TObject*, const std::string& text) { statuses.push_back(text); });
    TPdfSaveContext context;
    TFileStream output(dir / "plain.pdf", TFileMode::Create);
    // The save succeeds although nothing was linearized; the only sign is the status text checked
    // below. The list of statuses is declared outside the block because the callback holds a
    // reference to it.
    ASSERT_TRUE(manager->SaveDocumentLinearized(output, context));
  }
  EXPECT_THAT(statuses, ::testing::Contains(std::string(kSaveNotLinearized)));
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "plain.pdf", &report), 0) << report;

  auto manager = MakeDocument(3);
  std::string seenInput;
  // The handler gets two file names and has to create the second file from the first; its result
  // tells whether the output may be used.
  manager->OnLinearize = [&](TObject*, const std::string& input, const std::string& output,
                             const std::string& password) {
    seenInput = input;
    EXPECT_TRUE(password.empty());
    // Both files live in the private temp folder of this user.
    EXPECT_EQ(fs::path(input).parent_path(), fs::path(output).parent_path());
    // The mask drops the special bits, such as set-group-ID, that a folder may carry. What is left
    // must be exactly read, write and search for the owner, octal 700.
    EXPECT_EQ(fs::status(fs::path(input).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    return RunProgram({"qpdf", "--linearize", input, output}) == 0;
  };
  TPdfSaveContext context;
  {
    TFileStream output(dir / "linear.pdf", TFileMode::Create);
    ASSERT_TRUE(manager->SaveDocumentLinearized(output, context));
  }
  ASSERT_EQ(RunProgram({"qpdf", "--check-linearization", (dir / "linear.pdf").string()}, &report), 0)
      << report;
  EXPECT_THAT(report, HasSubstr("no linearization errors"));
  EXPECT_FALSE(fs::exists(seenInput));  // the temporary files are gone

  // An encrypted document: the owner password reaches the handler and nothing else.
  manager = MakeDocument(1);
  manager->SetPdfVersion(1, 6);
  TSecurityParams params;
  params.SetFilter("Standard");
  params.SetEncryptionMethod(emAES_128);
  params.SetUserPassword("secret-user");
  params.SetOwnerPassword("secret-owner");
  manager->AddSecurity(&params, nullptr);
  statuses.clear();
  manager->Progress()->SetOnStatusDetail(
      [&](TObject*, const std::string& text) { statuses.push_back(text); });
  std::string handed;
  // Returning false plays a linearizer that could not do its work. The save must still return
  // true, and the owner password must have arrived here in plain text.
  manager->OnLinearize = [&](TObject*, const std::string&, const std::string&, const std::string& password) {
    handed = password;
    return false;
  };
  {
    TMemoryStream output;
    ASSERT_TRUE(manager->SaveDocumentLinearized(output, context));
  }
  EXPECT_EQ(handed, "secret-owner");
  // Both passwords begin with "secret", so one search finds either of them in a status text.
  for (const std::string& text : statuses)
    EXPECT_THAT(text, Not(HasSubstr("secret")));

  // A handler that raises: the plain file is delivered.
  manager = MakeDocument(1);
  // The return type has to be written out: the body only throws, so it would be deduced as void
  // and not fit a handler that returns bool.
  manager->OnLinearize = [](TObject*, const std::string&, const std::string&, const std::string&) -> bool {
    throw Exception("linearizer failed");
  };
  TFileStream output(dir / "fallback.pdf", TFileMode::Create);
  ASSERT_TRUE(manager->SaveDocumentLinearized(output, context));
  EXPECT_GT(output.GetSize(), 0);
}

TEST(SaveTest, FdfSaveWritesItsHeaderAndReadsBack) {
  TScratchDir dir;
  TPdfObjectManagerImpl manager;
  manager.NewFDFDocument();
  TPdfDictionary* fdf = nullptr;
  ASSERT_TRUE(manager.GetRootObject()->LookupDictionary("FDF", fdf));
  auto field = std::make_unique<TPdfDictionary>();
  field->AddString("T", "name");
  field->AddString("V", "value");
  auto* fields = fdf->Add("Fields", std::make_unique<TPdfArray>());
  // AddObjectRef takes over the field as an indirect object of the manager; the array gets only
  // the reference. Reading the value back later therefore also tests that the reference is
  // resolved.
  fields->Add(manager.AddObjectRef(std::move(field)));
  fdf->SetModified(true);
  TPdfSaveContext context;
  {
    TFileStream output(dir / "out.fdf", TFileMode::Create);
    ASSERT_TRUE(manager.SaveFDFDocument(output, context));
  }
  const std::string out = Text(dir / "out.fdf");
  EXPECT_EQ(out.substr(0, 15), "%FDF-1.2\n%\xE2\xE3\xCF\xD3\n");
  auto reread = OpenFile(dir / "out.fdf");
  ASSERT_TRUE(reread);
  TPdfDictionary* root = reread->GetRootObject();
  TPdfDictionary* reFdf = nullptr;
  ASSERT_TRUE(root->LookupDictionary("FDF", reFdf));
  TPdfArray* reFields = nullptr;
  ASSERT_TRUE(reFdf->LookupArray("Fields", reFields));
  TPdfDictionary* reField = nullptr;
  ASSERT_TRUE(reFields->GetDictionaryValue(0, reField));
  std::string value;
  EXPECT_TRUE(reField->LookupString("V", value));
  EXPECT_EQ(value, "value");
}

TEST(SaveTest, CancelledSaveRemovesNothingAndLeavesTheTargetAsItWas) {
  TScratchDir dir;
  auto manager = OpenBytes(dir, "in.pdf", SmallFile());
  ASSERT_TRUE(manager);
  WriteBytes(dir / "target.pdf", "old content");
  const int32_t entries = manager->Entries().GetEntryCount();
  // Progress of 0 percent is let through and the first higher value cancels, so the save is
  // stopped after it has begun and not before.
  manager->Progress()->SetOnProgressDetail(
      [](TObject*, int32_t percent, bool& abort) { abort = percent > 0; });
  TPdfSaveContext context;
  bool saved = true;
  // Cancelling may show as a false result or as EAbort; both count as not saved. Any other
  // exception would fail the test.
  try {
    saved = manager->SaveToFile((dir / "target.pdf").string(), context);
  } catch (const EAbort&) {
    saved = false;
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(Text(dir / "target.pdf"), "old content");
  // The full save drops unreferenced objects, but a cancelled one must not have removed them from
  // the document in memory: count and object 5 are as before.
  EXPECT_EQ(manager->Entries().GetEntryCount(), entries);
  EXPECT_NE(manager->Entries().FindEntry(5, 0), nullptr);  // the unreferenced object is still there
  size_t files = 0;
  for (const auto& item : fs::directory_iterator(dir.Path()))
    files += item.is_regular_file();
  EXPECT_EQ(files, 2u);  // in.pdf and target.pdf: no temporary file left behind

  // The same document saves normally once the user no longer cancels.
  manager->Progress()->SetOnProgressDetail(nullptr);
  // The cancelled run leaves its abort flag set, so it is cleared in addition to removing the
  // callback before the next save.
  manager->Progress()->ResetAbortFlag();
  EXPECT_TRUE(manager->SaveToFile((dir / "target.pdf").string(), context));
  EXPECT_EQ(Text(dir / "target.pdf").substr(0, 5), "%PDF-");
}

TEST(SaveTest, SaveToFileLetsGoOfStreamsAndReadsThemBackFromTheNewFile) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  {
    auto manager = MakeDocument(50);
    ASSERT_TRUE(SaveTo(*manager, dir / "in.pdf"));
  }
  auto manager = OpenFile(dir / "in.pdf");
  ASSERT_TRUE(manager);
  TPdfSaveContext context;
  // Saved over its own source.
  ASSERT_TRUE(manager->SaveToFile((dir / "in.pdf").string(), context));
  int32_t streamsHeld = 0;
  int32_t streamEntries = 0;
  // Counts two things: streams still held in memory, and entries that have a place in the file but
  // no object in memory. Each page has one content stream, so 50 of the latter mean that exactly
  // the streams were let go and all else is still loaded.
  manager->Entries().ForEachEntry([&](const TXRef& entry) {
    streamsHeld += entry.DirectObject() && entry.DirectObject()->ObjectType() == otStream;
    streamEntries += entry.RefType() == xtUncompressed && !entry.DirectObject();
  });
  EXPECT_EQ(streamsHeld, 0);
  EXPECT_EQ(streamEntries, 50);
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "in.pdf", &report), 0) << report;

  // They come back from the new file, unchanged, and a second save is as good as the first.
  auto* page =
      static_cast<TPdfDictionary*>(manager->GetObjectByID(manager->GetPagesReference()->ObjectID(), 0));
  // Here page points to the root of the page tree, and its Kids are the pages themselves. Index 49
  // counts from zero and is the fiftieth page, whose text is expected below.
  TPdfArray* kids = nullptr;
  ASSERT_TRUE(page->LookupArray("Kids", kids));
  TPdfDictionary* last = nullptr;
  ASSERT_TRUE(kids->GetDictionaryValue(49, last));
  TPdfStream* content = nullptr;
  ASSERT_TRUE(last->LookupStream("Contents", content));
  EXPECT_THAT(content->DecodedStreamAsString(), HasSubstr("(Page 50) Tj"));
  // The streams are read from the offsets noted while saving. Had these been wrong, the content
  // could still have been found by a repair, which this rules out.
  EXPECT_FALSE(manager->IsRepaired());
  ASSERT_TRUE(SaveTo(*manager, dir / "again.pdf", true, true));
  EXPECT_EQ(QpdfCheck(dir / "again.pdf", &report), 0) << report;
}

// An update whose file was not stored is taken back: written again it gives the same objects, with the
// edits of old objects (one of them in an object stream of the source) and one cross-reference stream.
TEST(SaveTest, ATakenBackUpdateIsWrittenAgainWithEveryEdit) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  {
    auto manager = MakeDocument(3);
    // Saved with object streams, so the font lies in one of them. The check for xtCompressed
    // further down makes sure of this, since the test would otherwise miss the case of an edited
    // object that moves out of an object stream.
    ASSERT_TRUE(SaveTo(*manager, dir / "in.pdf", true, true));
  }
  auto manager = OpenFile(dir / "in.pdf");
  ASSERT_TRUE(manager);
  auto* pages = static_cast<TPdfDictionary*>(manager->GetPageTreeRoot());
  pages->AddInteger("Rotate", 180);
  pages->SetModified(true);
  TPdfDictionary* page = nullptr;
  TPdfDictionary* fonts = nullptr;
  TPdfReference* fontRef = nullptr;
  TPdfArray* kids = nullptr;
  ASSERT_TRUE(pages->LookupArray("Kids", kids) && kids->GetDictionaryValue(0, page));
  // The same variable first receives the resources and is then narrowed to their font dictionary;
  // the && guarantees that order.
  ASSERT_TRUE(page->LookupDictionary("Resources", fonts) && fonts->LookupDictionary("Font", fonts));
  ASSERT_TRUE(fonts->LookupReference("F1", fontRef));
  const int32_t fontId = fontRef->ObjectID();
  ASSERT_EQ(manager->Entries().FindCurrentEntryByObjectID(fontId)->RefType(), xtCompressed);
  auto* font = static_cast<TPdfDictionary*>(manager->GetObjectByID(fontId, 0));
  font->AddName("Encoding", "WinAnsiEncoding");
  font->SetModified(true);
  manager->SetModified();

  TPdfSaveContext context;
  TMemoryStream lost;
  // This update reaches only a memory stream. As far as the manager can tell it has been saved, so
  // the modified flag is cleared until InvalidateLastUpdate brings it back.
  ASSERT_TRUE(manager->SaveUpdate(lost, context));
  EXPECT_FALSE(manager->IsModified());
  manager->InvalidateLastUpdate();
  EXPECT_TRUE(manager->IsModified());
  // The font's entry must point into the object stream of the source again. An offset from the
  // lost update would lead to a place that does not exist in the file the manager reads from.
  EXPECT_EQ(manager->Entries().FindCurrentEntryByObjectID(fontId)->RefType(), xtCompressed);
  manager->InvalidateLastUpdate();  // nothing left to take back

  {
    TFileStream output(dir / "out.pdf", TFileMode::Create);
    ASSERT_TRUE(manager->SaveUpdate(output, context));
  }
  // The same bytes up to the cross-reference stream, whose number may differ.
  const auto objectsOf = [](const std::string& file) {
    // The inner search finds the last cross-reference stream, the outer one the last "endobj"
    // before it. The cut thus falls in front of the line that carries the stream's own object
    // number, and a different number there cannot make the comparison fail.
    return file.substr(0, file.rfind("endobj\n", file.rfind("/Type/XRef")));
  };
  const std::string written = Text(dir / "out.pdf");
  EXPECT_EQ(objectsOf(written), objectsOf(std::string(lost.Bytes().begin(), lost.Bytes().end())));
  // Counted behind the source's bytes, because the source has a cross-reference stream of its own.
  // A second one here would mean that the one of the lost update was written along.
  EXPECT_EQ(Occurrences(written.substr(fs::file_size(dir / "in.pdf")), "/Type/XRef"), 1);
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "out.pdf", &report), 0) << report;
  auto reread = OpenFile(dir / "out.pdf");
  ASSERT_TRUE(reread);
  int32_t rotate = 0;
  EXPECT_TRUE(static_cast<TPdfDictionary*>(reread->GetPageTreeRoot())->LookupInteger("Rotate", rotate));
  EXPECT_EQ(rotate, 180);
  std::string encoding;
  EXPECT_TRUE(
      static_cast<TPdfDictionary*>(reread->GetObjectByID(fontId, 0))->LookupName("Encoding", encoding));
  EXPECT_EQ(encoding, "WinAnsiEncoding");
}

// A save into a file that cannot take the target's place leaves a document that still reads its own
// file (the streams let go come back from there) and saves completely at the next attempt.
TEST(SaveTest, AFullSaveIntoAFileThatIsNotStoredIsTakenBack) {
  KV_REQUIRE_PROGRAM("qpdf");
  TScratchDir dir;
  {
    auto manager = MakeDocument(20);
    ASSERT_TRUE(SaveTo(*manager, dir / "in.pdf"));
  }
  auto manager = OpenFile(dir / "in.pdf");
  ASSERT_TRUE(manager);
  // A directory bears the target's name, so the finished file cannot be moved into its place and
  // the save fails at its very last step.
  fs::create_directory(dir / "taken.pdf");
  // Both attempts use the same manager, so the second one already starts from a document that was
  // taken back once, this time with object streams.
  for (const bool objectStreams : {false, true}) {
    TPdfSaveContext context;
    context.CompressToObjectStream = objectStreams;
    EXPECT_THROW(manager->SaveToFile((dir / "taken.pdf").string(), context), EFCreateError);
  }
  TPdfSaveContext context;
  ASSERT_TRUE(manager->SaveToFile((dir / "out.pdf").string(), context));
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "out.pdf", &report), 0) << report;
  // The report holds only the output of the latest program, so it can be compared as a whole with
  // the page count and its line feed.
  RunProgram({"qpdf", "--show-npages", (dir / "out.pdf").string()}, &report);
  EXPECT_EQ(report, "20\n");
  // The --qdf form leaves the page contents uncompressed, so the text of the last page can be
  // searched for directly. It proves that the streams let go by the failed saves came back with
  // their data.
  ASSERT_EQ(RunProgram({"qpdf", "--qdf", "--object-streams=disable", (dir / "out.pdf").string(),
                        (dir / "plain.pdf").string()}),
            0);
  EXPECT_THAT(Text(dir / "plain.pdf"), HasSubstr("(Page 20) Tj"));
}

TEST(SaveTest, NewFileIdentifierComesFromTheCryptographicSource) {
  TScratchDir dir;
  auto manager = OpenBytes(dir, "in.pdf", SmallFile());  // the file has no /ID
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->GetFileID().empty());
  // The bytes count up from A0, so the 16 bytes of an identifier run from A0 to AF and appear as
  // the 32 hex digits expected below. The source replaced here is kept, as it applies beyond this
  // test.
  const TRandomBytesSource previous = SetRandomBytesSource([](std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = uint8_t(0xA0 + i);
  });
  // The result is kept and checked only after the old source is back. A failing ASSERT_TRUE around
  // the save would leave the test at once, and the predictable bytes would stay in force for the
  // tests after it.
  const bool saved = SaveTo(*manager, dir / "out.pdf");
  SetRandomBytesSource(previous);
  ASSERT_TRUE(saved);
  EXPECT_THAT(Text(dir / "out.pdf"), HasSubstr("<A0A1A2A3A4A5A6A7A8A9AAABACADAEAF>"));
}

}  // namespace
