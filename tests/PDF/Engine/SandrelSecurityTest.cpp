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
#include "Libraries/PDF/Security/SecurityHandler.h"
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

class SandrelSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProgramAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  }
  TScratchDir dir_;
};

}  // namespace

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
      // "Compatible" takes the strongest method of the version the other settings need.
      {"compatible", emDocCompatible, true, "%PDF-1.4", "3", "128", "RC4", false},
      {"compatible_clear_xmp", emDocCompatible, false, "%PDF-1.5", "4", "128", "RC4", true},
      // A chosen version; "compatible" is the strongest method it allows.
      {"rc4_128_at_15", emRC4_128, false, "%PDF-1.5", "4", "128", "RC4", true, 5},
      {"rc4_128_at_17", emRC4_128, false, "%PDF-1.7", "4", "128", "RC4", true, 7},
      {"aes_128_at_16", emAES_128, false, "%PDF-1.6", "4", "128", "AESv2", true, 6},
      {"aes_256_at_17", emAES_256, false, "%PDF-1.7", "6", "256", "AESv3", true, 7},
      {"compatible_at_15", emDocCompatible, false, "%PDF-1.5", "4", "128", "RC4", true, 5},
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
