// Joins with passwords, as the joining program sets them up: the target document gets the security
// parameters before the engine runs. Every method and every permission must reach the file as asked,
// under a header that allows them, and XMP left in clear text must be readable by any reader. Checked
// with qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "Libraries/PDF/Security/SecurityHandler.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "support/PdfBuilder.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/x-sample</dc:format>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

std::string StreamObject(const std::string& data, const std::string& entries) {
  return "<< " + entries + " /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" + data +
         "\nendstream";
}

// A version 1.3 page that draws a form XObject carrying its own XMP metadata stream: the copy a join
// makes of it is a plain stream object, not one the parser typed.
std::string FixtureWithXmp() {
  return BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3,
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                               "/Resources << /XObject << /Fm0 5 0 R >> >> >>"},
                              {4, StreamObject("/Fm0 Do", "")},
                              {5, StreamObject("0 0 1 rg 10 10 80 80 re f",
                                               "/Type /XObject /Subtype /Form /BBox [0 0 100 100] "
                                               "/Metadata 6 0 R")},
                              {6, StreamObject(kXmp, "/Type /Metadata /Subtype /XML")}},
                             "/Root 1 0 R", "%PDF-1.3\n");
}

std::string Qpdf(const std::vector<std::string>& arguments, int* status = nullptr) {
  std::vector<std::string> argv = {"qpdf"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string out;
  const int code = RunProgram(argv, &out);
  if (status) *status = code;
  return out;
}

// The value qpdf shows for a line "label: value" or "label = value".
std::string ShownValue(const std::string& report, const std::string& label) {
  const size_t at = report.find(label);
  if (at == std::string::npos) return "(no " + label + ")";
  const size_t start = at + label.size();
  return report.substr(start, report.find('\n', start) - start);
}

struct TJoined {
  fs::path File;
  std::string Header;
  std::string Encryption;  // qpdf --show-encryption with the user password
  std::string Json;        // qpdf --json's encryption part (key length, methods) with the owner password
};

// Joins the fixture into a target given the parameters, and reads what qpdf finds in the result.
// A chosen version is set before the security, in the order the joining program sets them.
TJoined JoinWithSecurity(const TScratchDir& dir, const std::string& name, TEncryptionMethod method,
                         bool encryptMetadata, TPdfUserAccessPrivileges permissions,
                         int32_t chosenMinor = 0) {
  const fs::path input = dir / "input.pdf";
  if (!fs::exists(input)) WriteBytes(input, FixtureWithXmp());
  TJoined joined;
  joined.File = dir / (name + ".pdf");
  TSandrel engine;
  TSecurityParams params;
  params.SetFilter("Standard");
  params.SetUserPassword("user");
  params.SetOwnerPassword("owner");
  params.SetUserPermissions(permissions);
  params.SetEncryptionMethod(method);
  params.SetEncryptMetadata(encryptMetadata);
  if (chosenMinor) engine.Document().Version().SetMinor(chosenMinor);
  engine.Document().AddSecurity(&params);
  TDocumentList list;
  list.Add(input.string());
  EXPECT_TRUE(engine.MergeFiles(list, joined.File.string(), true)) << name;

  const std::string text = ReadFileText(joined.File);
  joined.Header = text.substr(0, text.find('\n'));
  int status = 0;
  const std::string check = Qpdf({"--password=owner", "--check", joined.File.string()}, &status);
  EXPECT_EQ(status, 0) << name << "\n" << check;
  joined.Encryption = Qpdf({"--password=user", "--show-encryption", joined.File.string()});
  joined.Json = Qpdf({"--password=owner", "--json", "--json-key=encrypt", joined.File.string()});
  return joined;
}

const TPdfUserAccessPrivileges kAllPermissions = {uaPrintDocument, uaModifyDocument,  uaCopyContent,
                                                  uaModifyAnnots,  uaFillFormFields,  uaExtractTextGraphic,
                                                  uaAssembleDoc,   uaPrintHighQuality};

}  // namespace

// Outside the unnamed namespace: the cases derive from it.
class SandrelSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override { KV_REQUIRE_PROGRAMS("qpdf"); }
  TScratchDir dir_;
};

// Each method, with and without encrypted metadata, all permissions granted: the header is raised to
// the version the method needs before the encryption is set up, so nothing is weakened or dropped.
// A version the user chose is set before the security: the method chosen is the method written
// whatever the version was when the target was made.
TEST_F(SandrelSecurityTest, EveryMethodKeepsItsStrengthPermissionsAndMetadataChoice) {
  struct TCase {
    const char* Name;
    TEncryptionMethod Method;
    bool EncryptMetadata;
    const char* Header;
    const char* Revision;
    const char* Bits;
    const char* StreamMethod;
    bool XmpInClearText;
    int32_t ChosenMinor = 0;
  };
  const std::vector<TCase> cases = {
      // 40-bit RC4 always encrypts the metadata; the newer permissions need 1.4.
      {"rc4_40", emRC4_40, true, "%PDF-1.4", "3", "40", "RC4", false},
      {"rc4_40_clear_xmp", emRC4_40, false, "%PDF-1.5", "3", "40", "RC4", false},
      {"rc4_128", emRC4_128, true, "%PDF-1.4", "3", "128", "RC4", false},
      {"rc4_128_clear_xmp", emRC4_128, false, "%PDF-1.5", "4", "128", "RC4", true},
      {"aes_128", emAES_128, true, "%PDF-1.6", "4", "128", "AESv2", false},
      {"aes_128_clear_xmp", emAES_128, false, "%PDF-1.6", "4", "128", "AESv2", true},
      {"aes_256", emAES_256, true, "%PDF-1.7", "6", "256", "AESv3", false},
      {"aes_256_clear_xmp", emAES_256, false, "%PDF-1.7", "6", "256", "AESv3", true},
      // "Compatible" takes the strongest method of the version the other settings need; the metadata
      // choice raises no version: where that method is RC4, the metadata are encrypted with the rest.
      {"compatible", emDocCompatible, true, "%PDF-1.4", "3", "128", "RC4", false},
      {"compatible_clear_xmp", emDocCompatible, false, "%PDF-1.4", "3", "128", "RC4", false},
      // A chosen version; "compatible" is the strongest method it allows.
      {"rc4_128_at_15", emRC4_128, false, "%PDF-1.5", "4", "128", "RC4", true, 5},
      {"rc4_128_at_17", emRC4_128, false, "%PDF-1.7", "4", "128", "RC4", true, 7},
      {"aes_128_at_16", emAES_128, false, "%PDF-1.6", "4", "128", "AESv2", true, 6},
      {"aes_256_at_17", emAES_256, false, "%PDF-1.7", "6", "256", "AESv3", true, 7},
      {"compatible_at_15", emDocCompatible, false, "%PDF-1.5", "3", "128", "RC4", false, 5},
      {"compatible_at_16", emDocCompatible, false, "%PDF-1.6", "4", "128", "AESv2", true, 6},
      {"compatible_at_17", emDocCompatible, false, "%PDF-1.7", "6", "256", "AESv3", true, 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TJoined joined =
        JoinWithSecurity(dir_, c.Name, c.Method, c.EncryptMetadata, kAllPermissions, c.ChosenMinor);
    EXPECT_EQ(joined.Header, c.Header);
    EXPECT_EQ(ShownValue(joined.Encryption, "R = "), c.Revision) << joined.Encryption;
    EXPECT_EQ(ShownValue(joined.Encryption, "P = "), "-4") << joined.Encryption;
    EXPECT_EQ(ShownValue(joined.Encryption, "modify anything: "), "allowed");
    EXPECT_EQ(ShownValue(joined.Json, "\"bits\": "), std::string(c.Bits) + ",");
    EXPECT_EQ(ShownValue(joined.Json, "\"streammethod\": "), std::string("\"") + c.StreamMethod + "\",");
    EXPECT_EQ(ShownValue(joined.Json, "\"stringmethod\": "), std::string("\"") + c.StreamMethod + "\"");

    // XMP left in clear text stands in the file as it is, and qpdf reads the same text from it; XMP
    // that is encrypted is not readable without the key.
    const bool clearInFile = ReadFileText(joined.File).find(kXmp) != std::string::npos;
    EXPECT_EQ(clearInFile, c.XmpInClearText);
    const fs::path plain = dir_ / (std::string(c.Name) + "-plain.pdf");
    int status = 0;
    Qpdf({"--password=user", "--decrypt", "--stream-data=uncompress", joined.File.string(), plain.string()},
         &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(ReadFileText(plain).find(kXmp), std::string::npos);
  }
}

// Each permission alone reaches /P and qpdf reads exactly it as allowed. Revision 2 has no bits of its
// own for forms, accessibility, assembly and high-quality print (they follow older ones), so granting
// one of them, or refusing one whose older bit is granted, raises 1.3 to 1.4 and 40-bit RC4 to
// revision 3; only a document that refuses everything stays at revision 2.
TEST_F(SandrelSecurityTest, EveryPermissionBitReachesTheFile) {
  const std::string low = "print low resolution: ", high = "print high resolution: ",
                    other = "modify other: ", extract = "extract for any purpose: ",
                    annotations = "modify annotations: ", forms = "modify forms: ",
                    accessibility = "extract for accessibility: ", assembly = "modify document assembly: ";
  struct TCase {
    const char* Name;
    TPdfUserAccessPrivileges Permissions;
    int32_t P;
    const char* Header;
    const char* Revision;
    std::vector<std::string> Allowed;
  };
  const int32_t none = int32_t(0xFFFFF0C0u);
  const std::vector<TCase> cases = {
      {"none", {}, none, "%PDF-1.3", "2", {}},
      // Refusing one of the newer four whose older bit is granted needs revision 3, where it has its own.
      {"print", {uaPrintDocument}, none | 4, "%PDF-1.4", "3", {low}},
      {"modify", {uaModifyDocument}, none | 8, "%PDF-1.4", "3", {other}},
      {"copy", {uaCopyContent}, none | 16, "%PDF-1.4", "3", {extract}},
      {"annotate", {uaModifyAnnots}, none | 32, "%PDF-1.4", "3", {annotations}},
      {"fill_forms", {uaFillFormFields}, none | 256, "%PDF-1.4", "3", {forms}},
      {"accessibility", {uaExtractTextGraphic}, none | 512, "%PDF-1.4", "3", {accessibility}},
      {"assemble", {uaAssembleDoc}, none | 1024, "%PDF-1.4", "3", {assembly}},
      {"print_high", {uaPrintDocument, uaPrintHighQuality}, none | 4 | 2048, "%PDF-1.4", "3", {low, high}},
      {"older_four",
       {uaPrintDocument, uaModifyDocument, uaCopyContent, uaModifyAnnots},
       none | 60,
       "%PDF-1.4",
       "3",
       {low, other, extract, annotations}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TJoined joined = JoinWithSecurity(dir_, c.Name, emRC4_40, true, c.Permissions);
    EXPECT_EQ(joined.Header, c.Header);
    EXPECT_EQ(ShownValue(joined.Encryption, "R = "), c.Revision) << joined.Encryption;
    EXPECT_EQ(ShownValue(joined.Encryption, "P = "), IntToStr(c.P)) << joined.Encryption;
    EXPECT_EQ(ShownValue(joined.Json, "\"bits\": "), "40,");
    for (const std::string& line : {low, high, other, extract, annotations, forms, accessibility, assembly}) {
      const bool allowed = std::find(c.Allowed.begin(), c.Allowed.end(), line) != c.Allowed.end();
      EXPECT_EQ(ShownValue(joined.Encryption, line), allowed ? "allowed" : "not allowed") << line;
    }
    EXPECT_EQ(ShownValue(joined.Encryption, "modify anything: "), "not allowed");
  }
}

namespace {

constexpr const char* kFirstAttachment = "first attachment\n";
constexpr const char* kSecondAttachment = "second attachment, compressed\n";

// A standard handler set up for the user password "secret" (owner "owner") and the file identifier of
// sixteen 0x5A bytes, which the fixtures' trailers carry.
void InitializeSecretHandler(TPdfStandardSecurityHandler& handler, TEncryptionMethod method,
                             bool encryptMetadata) {
  TSecurityParams params;
  params.SetFilter("Standard");
  params.SetEncryptionMethod(method);
  params.SetUserPassword("secret");
  params.SetOwnerPassword("owner");
  params.SetEncryptMetadata(encryptMetadata);
  const std::vector<uint8_t> fileId(16, 0x5A);
  params.SetFileID(fileId);
  handler.Initialize(params);
}

// A page with two attachments under a crypt filter of their own (/EFF, opened by "secret"), in a file
// whose strings and other streams are not encrypted, so that it opens without a password. The first
// attachment is read through /EFF, the second names the filter in its own /Filter (before Flate).
std::string AttachmentsWithTheirOwnKey() {
  TPdfStandardSecurityHandler handler;
  InitializeSecretHandler(handler, emAES_256, true);
  TPdfDictionary encrypt;
  handler.SaveToDictionary(encrypt);
  encrypt.AddName("StmF", "Identity");
  encrypt.AddName("StrF", "Identity");
  encrypt.AddName("EFF", "StdCF");
  TPdfDictionary* filters = nullptr;
  TPdfDictionary* filter = nullptr;
  EXPECT_TRUE(encrypt.LookupDictionary("CF", filters) && filters->LookupDictionary("StdCF", filter));
  if (filter) filter->AddName("AuthEvent", "EFOpen");
  TMemoryStream written;
  encrypt.SaveToStream(written, TPdfSaveContext());
  const auto encrypted = [&](std::vector<uint8_t> bytes, int32_t number) {
    TMemoryStream data(std::move(bytes));
    handler.EncryptStream(data, number, 0, "StdCF");
    return std::string(data.View().begin(), data.View().end());
  };
  const std::string_view plain = kFirstAttachment;
  const std::string first = encrypted(std::vector<uint8_t>(plain.begin(), plain.end()), 6);
  const std::string second = encrypted(FlateEncode(TextBytes(kSecondAttachment)), 7);
  const auto annotation = [](const char* name, int32_t stream, int32_t x) {
    return "<< /Type /Annot /Subtype /FileAttachment /Rect [" + IntToStr(x) + " 10 " + IntToStr(x + 20) +
           " 30] /FS << /Type /Filespec /F (" + name + ") /UF (" + name + ") /EF << /F " + IntToStr(stream) +
           " 0 R >> >> >>";
  };
  return BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 5 0 R] /Contents 9 0 R >>"},
       {4, annotation("a.txt", 6, 10)},
       {5, annotation("b.txt", 7, 50)},
       {6, StreamObject(first, "/Type /EmbeddedFile")},
       {7, StreamObject(
               second,
               "/Type /EmbeddedFile /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null]")},
       {8, std::string(written.View().begin(), written.View().end())},
       {9, StreamObject("0 0 1 rg 10 100 80 80 re f", "")}},
      "/Root 1 0 R /Encrypt 8 0 R /ID [<5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A><5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A>]",
      "%PDF-1.7\n");
}

// The attachments pdfdetach saves from the file, as "name=content" lines in name order.
std::string DetachedAttachments(const fs::path& file, const fs::path& folder) {
  fs::create_directories(folder);
  RunProgram({"pdfdetach", "-saveall", "-o", folder.string(), file.string()});
  std::vector<std::string> lines;
  for (const auto& entry : fs::directory_iterator(folder))
    lines.push_back(entry.path().filename().string() + "=" + ReadFileText(entry.path()));
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines)
    out += line + ";";
  return out;
}

}  // namespace

// Attachments with a password of their own: the join asks for it (known passwords first) and writes
// them decrypted; without it they stay out, each named in a warning, and the file carries no encrypted
// bytes posing as an attachment.
TEST_F(SandrelSecurityTest, AttachmentsWithTheirOwnPasswordAreDecryptedOrLeftOutWithAWarning) {
  KV_REQUIRE_PROGRAMS("pdfdetach");
  WriteBytes(dir_ / "attached.pdf", AttachmentsWithTheirOwnKey());
  struct TCase {
    const char* Name;
    std::vector<std::string> Known;
    const char* Answer;  // typed at the prompt; nullptr: nobody to ask
    int Prompts;
    bool Decrypted;
  };
  for (const TCase& c :
       {TCase{"known", {"wrong", "secret"}, nullptr, 0, true}, TCase{"asked", {}, "secret", 1, true},
        TCase{"nobody to ask", {}, nullptr, 0, false}, TCase{"wrong answer", {}, "wrong", 3, false}}) {
    SCOPED_TRACE(c.Name);
    const fs::path out = dir_ / (std::string(c.Name) + ".pdf");
    TSandrel engine;
    engine.PasswordList() = c.Known;
    int prompts = 0;
    if (c.Answer) {
      engine.OnPassword = [&](TObject*, const std::string&, std::string& password, bool& cancel) {
        ++prompts;
        password = c.Answer;
        cancel = false;
      };
    }
    std::vector<std::string> warnings;
    engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
    TDocumentList list;
    list.Add((dir_ / "attached.pdf").string());
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    EXPECT_EQ(prompts, c.Prompts);
    int status = 0;
    const std::string check = Qpdf({"--check", out.string()}, &status);
    EXPECT_EQ(status, 0) << check;
    const std::string detached = DetachedAttachments(out, dir_ / (std::string(c.Name) + "-files"));
    if (c.Decrypted) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      EXPECT_EQ(detached, std::string("a.txt=") + kFirstAttachment + ";b.txt=" + kSecondAttachment + ";");
      if (c.Answer) {
        EXPECT_EQ(engine.PasswordList(), std::vector<std::string>{"secret"});
      }
    } else {
      const std::string source = (dir_ / "attached.pdf").string();
      EXPECT_EQ(warnings,
                (std::vector<std::string>{FormatMessageText(kMergeAttachmentLeftOut, {"a.txt", source}),
                                          FormatMessageText(kMergeAttachmentLeftOut, {"b.txt", source})}));
      EXPECT_EQ(detached, "");
    }
  }
}

// A /V 4 file whose /StmF and /StrF name a crypt filter that /CF does not hold: the handler's own RC4
// and key length stand, so the password is checked (qpdf refuses the file without it too) and the
// content is decrypted, never taken as plain.
TEST_F(SandrelSecurityTest, DefaultFilterMissingFromTheCryptFiltersStillNeedsThePassword) {
  TPdfStandardSecurityHandler handler;
  InitializeSecretHandler(handler, emRC4_128, false);  // metadata in the clear: /V 4 with crypt filters
  TPdfDictionary encrypt;
  handler.SaveToDictionary(encrypt);
  int32_t version = 0;
  ASSERT_TRUE(encrypt.LookupInteger("V", version) && version == 4);
  encrypt.AddDictionary("CF");  // the crypt filter StdCF is gone; /StmF and /StrF still name it
  TMemoryStream written;
  encrypt.SaveToStream(written, TPdfSaveContext());
  const std::string_view shown = "BT /F1 12 Tf 10 10 Td (Hidden words) Tj ET";
  TMemoryStream content(std::vector<uint8_t>(shown.begin(), shown.end()));
  handler.EncryptStream(content, 4, 0, "");
  const std::string file = BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 "
        "5 0 R >> >> >>"},
       {4, StreamObject(std::string(content.View().begin(), content.View().end()), "")},
       {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
       {6, std::string(written.View().begin(), written.View().end())}},
      "/Root 1 0 R /Encrypt 6 0 R /ID [<5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A><5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A>]",
      "%PDF-1.6\n");
  WriteBytes(dir_ / "nocf.pdf", file);
  int status = 0;
  Qpdf({"--check", (dir_ / "nocf.pdf").string()}, &status);
  EXPECT_NE(status, 0);

  for (const bool known : {false, true}) {
    SCOPED_TRACE(known);
    const fs::path out = dir_ / (known ? "known.pdf" : "unknown.pdf");
    TSandrel engine;
    if (known) engine.PasswordList() = {"secret"};
    TDocumentList list;
    list.Add((dir_ / "nocf.pdf").string());
    bool joined = false;
    try {
      joined = engine.MergeFiles(list, out.string(), true);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(joined, known);
    EXPECT_EQ(fs::exists(out), known);
    if (!known || !MachineHasPrograms({"pdftotext"})) continue;
    std::string text;
    ASSERT_EQ(RunProgram({"pdftotext", out.string(), "-"}, &text), 0);
    EXPECT_NE(text.find("Hidden words"), std::string::npos) << text;
  }
}

// The corpus file whose attachments need a password nobody knows: the page is joined, the two
// attachments are named and left out.
TEST_F(SandrelSecurityTest, AttachmentsOfUnknownKeyInTheCorpusAreLeftOut) {
  KV_REQUIRE_CORPUS();
  const std::string source = (CorpusDir() / "pdf" / "nontrivial-crypt-filter.pdf").string();
  TSandrel engine;
  std::vector<std::string> warnings;
  engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  TDocumentList list;
  list.Add(source);
  const fs::path out = dir_ / "out.pdf";
  ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
  int status = 0;
  const std::string check = Qpdf({"--check", out.string()}, &status);
  EXPECT_EQ(status, 0) << check;
  const std::vector<std::string> leftOut{
      FormatMessageText(kMergeAttachmentLeftOut, {"attachment1.txt", source}),
      FormatMessageText(kMergeAttachmentLeftOut, {"attachment2.png", source})};
  EXPECT_EQ(warnings, leftOut);

  // A split, whose parts carry the source's attachments, says the same and carries none of their
  // encrypted bytes.
  TSandrel splitter;
  warnings.clear();
  splitter.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  ASSERT_TRUE(splitter.SplitBurst(source, dir_.Path().string()));
  ASSERT_EQ(splitter.OutputFiles().size(), 1u);
  EXPECT_EQ(warnings, leftOut);
  const std::string part = splitter.OutputFiles()[0];
  Qpdf({"--check", part}, &status);
  EXPECT_EQ(status, 0);
  const std::string json = Qpdf({"--json", part}, &status);
  EXPECT_NE(json.find("attachment1.txt"), std::string::npos) << json;
  EXPECT_EQ(json.find("/EF"), std::string::npos) << json;
}

// "Compatible" encryption follows the version the join ends with (its inputs raise it), so a PDF 2.0
// join gets AES-256; a method chosen outright stays, and RC4 in a PDF 2.0 file is warned of.
TEST_F(SandrelSecurityTest, CompatibleEncryptionFollowsTheFinalVersion) {
  struct TCase {
    const char* Name;
    const char* InputHeader;
    TEncryptionMethod Method;
    const char* Header;
    const char* Revision;
    const char* StreamMethod;
    bool Warned;
  };
  for (const TCase& c :
       {TCase{"compatible_20", "%PDF-2.0\n", emDocCompatible, "%PDF-2.0", "6", "AESv3", false},
        TCase{"compatible_16", "%PDF-1.6\n", emDocCompatible, "%PDF-1.6", "4", "AESv2", false},
        TCase{"compatible_13", "%PDF-1.3\n", emDocCompatible, "%PDF-1.4", "3", "RC4", false},
        TCase{"rc4_20", "%PDF-2.0\n", emRC4_128, "%PDF-2.0", "3", "RC4", true},
        TCase{"aes_20", "%PDF-2.0\n", emAES_256, "%PDF-2.0", "6", "AESv3", false}}) {
    SCOPED_TRACE(c.Name);
    const fs::path input = dir_ / (std::string(c.Name) + "-in.pdf");
    WriteBytes(input, BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}},
                                          "/Root 1 0 R", c.InputHeader));
    TSandrel engine;
    std::vector<std::string> warnings;
    engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
    TSecurityParams params;
    params.SetFilter("Standard");
    params.SetUserPassword("user");
    params.SetOwnerPassword("owner");
    params.SetUserPermissions(kAllPermissions);
    params.SetEncryptionMethod(c.Method);
    params.SetEncryptMetadata(true);
    engine.Document().AddSecurity(&params);
    TDocumentList list;
    list.Add(input.string());
    const fs::path out = dir_ / (std::string(c.Name) + ".pdf");
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    const std::string text = ReadFileText(out);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.Header);
    int status = 0;
    const std::string check = Qpdf({"--password=user", "--check", out.string()}, &status);
    EXPECT_EQ(status, 0) << check;
    const std::string encryption = Qpdf({"--password=user", "--show-encryption", out.string()});
    EXPECT_EQ(ShownValue(encryption, "R = "), c.Revision) << encryption;
    const std::string json = Qpdf({"--password=owner", "--json", "--json-key=encrypt", out.string()});
    EXPECT_EQ(ShownValue(json, "\"streammethod\": "), std::string("\"") + c.StreamMethod + "\",") << json;
    EXPECT_EQ(warnings, c.Warned ? std::vector<std::string>{kMergeRc4InPdf20} : std::vector<std::string>{});
  }
}
