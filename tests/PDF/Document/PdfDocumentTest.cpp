// The document facade: opening and closing (failures leave a closed document with the reason in
// LastError), the output-intent profile on open, the conformance level, new documents, and every file
// of the corpus opened, closed and opened again, encrypted ones with their user and owner passwords,
// with the page count checked against qpdf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "Common/Numbers.h"
#include "Libraries/PDF/Content/ColorRenderer.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Security/SecurityHandler.h"
#include "support/TestSupport.h"

namespace {

using ::testing::HasSubstr;

// A small PDF file from object bodies; the cross-reference table is computed unless left out (which
// makes the reader repair the file by scanning).
struct TFixture {
  std::vector<std::string> Objects;  // object i + 1
  std::string Trailer = "/Root 1 0 R";
  bool WithXRef = true;

  std::string Build() const {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < Objects.size(); ++i) {
      offsets.push_back(out.size());
      out += IntToStr(int64_t(i + 1)) + " 0 obj\n" + Objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    if (WithXRef) {
      out += "xref\n0 " + IntToStr(int64_t(Objects.size() + 1)) + "\n0000000000 65535 f \n";
      for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
      }
    }
    out += "trailer\n<< /Size " + IntToStr(int64_t(Objects.size() + 1)) + " " + Trailer + " >>\n";
    if (WithXRef) out += "startxref\n" + IntToStr(int64_t(xref)) + "\n";
    return out + "%%EOF\n";
  }
};

// Catalog (1), one page tree (2) with one page (3), then the extra objects from number 4 on.
TFixture OnePage(const std::string& catalogExtra = "", std::vector<std::string> extra = {}) {
  TFixture fixture;
  fixture.Objects = {"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
  for (std::string& object : extra)
    fixture.Objects.push_back(std::move(object));
  return fixture;
}

std::string DocumentStream(const std::string& dictionary, const std::string& data) {
  return "<< " + dictionary + " /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" + data +
         (data.empty() ? "" : "\n") + "endstream";
}

std::string XmpPacket(const std::string& part, const std::string& conformance) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"" +
         part + "\" pdfaid:conformance=\"" + conformance + "\"/></rdf:RDF></x:xmpmeta>";
}

class PdfDocument : public ::testing::Test {
 protected:
  std::string Write(const TFixture& fixture, const std::string& name = "doc.pdf") {
    const std::filesystem::path path = dir / name;
    WriteBytes(path, fixture.Build());
    return path.string();
  }

  TScratchDir dir;
  TPdfDocument document;
};

TEST_F(PdfDocument, BlankLocationRaisesAndKeepsTheText) {
  try {
    document.OpenDocument("   ");
    FAIL() << "no error raised";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Open document: Filename not assigned");
  }
  EXPECT_EQ(document.LastError(), "Open document: Filename not assigned");
  EXPECT_FALSE(document.IsOpen());
}

TEST_F(PdfDocument, FailedOpensLeaveAClosedDocumentWithTheirReason) {
  TFixture noPages;  // no cross-reference table: repaired, and no page to be found
  noPages.Objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
  noPages.WithXRef = false;
  TFixture noRoot = OnePage();
  noRoot.Trailer = "/Root 9 0 R";
  noRoot.WithXRef = false;
  struct TCase {
    std::string location;
    std::string reason;
  };
  const TCase cases[] = {
      {(dir / "missing.pdf").string(), "Dokument nicht gefunden: \"" + (dir / "missing.pdf").string() + "\""},
      {Write(noPages, "nopages.pdf"), "PDF-Dokument ist beschädigt und konnte nicht repariert werden."},
      {Write(noRoot, "noroot.pdf"), "Stammobjekt"},
  };
  const std::string good = Write(OnePage());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.location);
    ASSERT_TRUE(document.OpenDocument(good));
    EXPECT_FALSE(document.OpenDocument(c.location));
    EXPECT_THAT(document.LastError(), HasSubstr(c.reason));
    EXPECT_FALSE(document.IsOpen());
    EXPECT_EQ(document.FileName(), "");
    EXPECT_EQ(document.PageCount(), 0);
    // Usable at once: nothing of the failed open is in the way.
    ASSERT_TRUE(document.OpenDocument(good)) << document.LastError();
    EXPECT_EQ(document.LastError(), "");
    EXPECT_EQ(document.PageCount(), 1);
  }
}

TEST_F(PdfDocument, CloseDropsTheXmpPacketAndTheInformation) {
  const std::string pdfa = Write(
      OnePage("/Metadata 4 0 R", {DocumentStream("/Type /Metadata /Subtype /XML", XmpPacket("1", "B"))}),
      "a.pdf");
  TFixture plain = OnePage();
  plain.Objects.push_back("<< /Title (Plain) >>");
  plain.Trailer += " /Info 4 0 R";
  const std::string other = Write(plain, "b.pdf");

  ASSERT_TRUE(document.OpenDocument(pdfa)) << document.LastError();
  EXPECT_EQ(document.ConformanceLevel(), clPDFA1b);
  EXPECT_FALSE(document.Info().ContainsKey("Title"));
  EXPECT_TRUE(document.CloseDocument());
  EXPECT_TRUE(document.CloseDocument());  // closed: nothing to do
  EXPECT_EQ(document.FileName(), "");
  EXPECT_EQ(document.ConformanceLevel(), clUnknown);

  ASSERT_TRUE(document.OpenDocument(other)) << document.LastError();
  EXPECT_EQ(document.ConformanceLevel(), clNotSpecified);  // not the packet of a.pdf
  EXPECT_EQ(document.Info().Title(), "Plain");
}

TEST_F(PdfDocument, ConformanceLevelFromPdfXVersionAndPdfEIntent) {
  TFixture pdfx =
      OnePage("/Metadata 4 0 R", {DocumentStream("/Type /Metadata /Subtype /XML", XmpPacket("1", "B")),
                                  "<< /GTS_PDFXVersion (pdf/x-3:2002) >>"});
  pdfx.Trailer += " /Info 5 0 R";
  ASSERT_TRUE(document.OpenDocument(Write(pdfx, "x.pdf")));
  EXPECT_EQ(document.ConformanceLevel(), clPDFX32002);  // in place of the XMP level

  ASSERT_TRUE(document.OpenDocument(Write(OnePage("/OutputIntents [<< /S /ISO_PDFE1 >>]"), "e.pdf")));
  EXPECT_EQ(document.ConformanceLevel(), clPDFE1);
  ASSERT_TRUE(document.OpenDocument(
      Write(OnePage("/MarkInfo << /Marked true >> /Metadata 4 0 R /OutputIntents [<< /S /ISO_PDFE1 >>]",
                    {DocumentStream("/Type /Metadata /Subtype /XML", XmpPacket("2", ""))}),
            "e2.pdf")));
  EXPECT_EQ(document.ConformanceLevel(), clPdfA2);  // a stated level wins over the intent
  EXPECT_TRUE(document.IsTagged());
}

TEST_F(PdfDocument, OnlyAnEmptyOutputIntentProfileIsRepaired) {
  struct TCase {
    const char* name;
    std::string profileDictionary;
    std::string profileData;
    bool filled;         // the built-in profile is written into the stream
    bool invalidIntent;  // LastError reports the refused repair
  };
  const std::string garbage(700, 'g');
  const TCase cases[] = {
      {"empty, no /N", "", "", true, false},
      {"empty, /N 3", "/N 3", "", true, false},
      {"empty, /N 4", "/N 4", "", false, true},
      // Bytes our colour engine cannot read are the document's: kept as they are.
      {"unreadable, /N 3", "/N 3", garbage, false, false},
  };
  // With a display profile the renderer manages colour (without one it leaves colours alone).
  document.SetDisplayProfileFilename("sRGB");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        Write(OnePage("/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile 4 0 R >>]",
                      {DocumentStream(c.profileDictionary, c.profileData)}));
    ASSERT_TRUE(document.OpenDocument(path)) << document.LastError();
    EXPECT_EQ(document.LastError(), c.invalidIntent ? "Ungültiger Farbraum für die Ausgabebedingung." : "");
    TPdfStream* profile = document.Catalog().OutputIntents().GetICCStream("GTS_PDFA1");
    ASSERT_NE(profile, nullptr);
    const std::vector<uint8_t>& bytes = profile->DecodedStream().Bytes();
    if (c.filled) {
      EXPECT_EQ(bytes, BuiltInRgbProfile());
      EXPECT_TRUE(profile->Modified());
    } else {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.profileData);
      EXPECT_FALSE(profile->Modified());
    }
    // The renderer always ends up with a usable output profile, which the cache shares.
    EXPECT_TRUE(document.ColorRenderer().OutputProfile());
    EXPECT_TRUE(document.PdfResourceManager().FCmsOutputProfile);
    document.CloseDocument();
    EXPECT_FALSE(document.PdfResourceManager().FCmsOutputProfile);
  }
}

TEST_F(PdfDocument, NewDocumentIsStampedAndEmpty) {
  ASSERT_TRUE(document.OpenDocument(Write(OnePage())));
  document.NewDocument();
  EXPECT_TRUE(document.IsOpen());
  EXPECT_TRUE(document.NeedsFullSave());
  EXPECT_EQ(document.PageCount(), 0);
  EXPECT_EQ(document.Info().Creator(), PdfProgramText());
  EXPECT_EQ(document.Info().Producer(), PdfProgramText());
  EXPECT_TRUE(document.Info().ContainsKey("CreationDate"));
  EXPECT_EQ(document.Version().Major(), 1);
  EXPECT_EQ(document.Version().Minor(), 4);  // the version of the file open before is kept
  EXPECT_FALSE(document.IsEncrypted());
  EXPECT_TRUE(document.IsAuthenticated());
  TPdfDocument fresh;
  fresh.NewDocument();
  EXPECT_EQ(fresh.Version().Minor(), 3);
}

// The version is raised to what the parameters need before the object manager fits them to it, so the
// manager keeps the method, the permissions and the metadata choice as asked.
TEST_F(PdfDocument, AddSecurityRaisesTheVersionTheParametersNeed) {
  struct TCase {
    int32_t Major, Minor;
    TEncryptionMethod Method;
    bool EncryptMetadata;
    TPdfUserAccessPrivileges Permissions;
    int32_t ExpectedMinor;
    TEncryptionMethod ExpectedMethod;
  };
  const TPdfUserAccessPrivileges print = {uaPrintDocument};
  const std::vector<TCase> cases = {
      {1, 4, emAES_256, true, print, 7, emAES_256},
      {1, 4, emRC4_40, true, print, 4, emRC4_40},
      {1, 4, emRC4_40, false, print, 5, emRC4_40},
      {1, 3, emRC4_128, true, print, 4, emRC4_128},
      {1, 3, emAES_128, true, print, 6, emAES_128},
      // Refusing high-quality print while print is granted needs revision 3, which came with 1.4.
      {1, 3, emDocCompatible, true, print, 4, emRC4_128},
      {1, 3, emDocCompatible, true, {}, 3, emRC4_40},
      {1, 3, emDocCompatible, true, {uaAssembleDoc}, 4, emRC4_128},
      // "Compatible" follows the version: the metadata choice does not raise it, and RC4 encrypts them.
      {1, 3, emDocCompatible, false, print, 4, emRC4_128},
      {1, 7, emRC4_128, false, print, 7, emRC4_128},  // never lowered
      // Version 2 has everything of 1.7: it stays, and "compatible" is its strongest method.
      {2, 0, emDocCompatible, false, {uaFillFormFields}, 0, emAES_256},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(IntToStr(c.Major) + "." + IntToStr(c.Minor) + " method " + IntToStr(c.Method));
    TPdfDocument document;
    document.NewDocument();
    document.Version().SetMajor(c.Major);
    document.Version().SetMinor(c.Minor);
    document.PdfObjectManager().SetPdfVersion(c.Major, c.Minor);
    TSecurityParams params;
    params.SetFilter("Standard");
    params.SetUserPassword("user");
    params.SetEncryptionMethod(c.Method);
    params.SetEncryptMetadata(c.EncryptMetadata);
    params.SetUserPermissions(c.Permissions);
    document.AddSecurity(&params);
    EXPECT_EQ(document.Version().Major(), c.Major);
    EXPECT_EQ(document.Version().Minor(), c.ExpectedMinor);
    int32_t major = 0, minor = 0;
    document.PdfObjectManager().GetPdfVersion(major, minor);
    EXPECT_EQ(major, c.Major);
    EXPECT_EQ(minor, c.ExpectedMinor);
    EXPECT_EQ(params.EncryptionMethod(), c.ExpectedMethod);
    EXPECT_EQ(params.GetUserPermissions(), c.Permissions);
    const bool rc4 = c.ExpectedMethod == emRC4_40 || c.ExpectedMethod == emRC4_128;
    EXPECT_EQ(params.EncryptMetadata(),
              c.EncryptMetadata || c.ExpectedMethod == emRC4_40 || (c.Method == emDocCompatible && rc4));
  }
}

// Taking the caller's hub away leaves the document a hub of its own; opening goes on working.
TEST_F(PdfDocument, ProgressCannotBeTakenAway) {
  document.SetProgress(nullptr);
  ASSERT_NE(document.Progress(), nullptr);
  ASSERT_TRUE(document.OpenDocument(Write(OnePage()))) << document.LastError();
  EXPECT_EQ(document.PageCount(), 1);
  document.SetProgress(nullptr);
  document.NewDocument();
  document.Pages().InsertPage(0);
  document.SaveToFile((dir / "out.pdf").string(), {});
  EXPECT_TRUE(std::filesystem::exists(dir / "out.pdf"));
}

TEST_F(PdfDocument, PdfA1bMetadataWrittenThroughTheObjectModelReadsBack) {
  document.NewDocument();
  document.Info().SetTitle("Annual report");
  auto stream = std::make_unique<TPdfStream>();
  stream->SetDictionary(std::make_unique<TPdfDictionary>());
  stream->Dictionary()->AddName("Type", "Metadata");
  stream->Dictionary()->AddName("Subtype", "XML");
  TPdfStream* metadataStream = stream.get();
  document.Catalog().Add("Metadata", document.PdfObjectManager().AddObjectRef(std::move(stream)));

  TPdfMetaData& metadata = document.Catalog().MetaData();
  metadata.SetDocumentInfo(document.Info());
  metadata.SetPDFAMode(paPDFA1B);
  metadata.ApplyXMPPacket();
  metadata.ClearXMP();  // read back from the stream, not from the packet in memory
  EXPECT_EQ(document.ConformanceLevel(), clPDFA1b);
  EXPECT_EQ(metadata.XMPPacket().GetProperty(kXmpNsDc, "title"), "Annual report");
  EXPECT_EQ(metadata.XMPPacket().GetProperty(kXmpNsPdf, "Producer"), PdfProgramText());
  EXPECT_EQ(metadata.XMPPacket().GetProperty(kXmpNsPdfaId, "part"), "1");
  EXPECT_EQ(metadata.XMPPacket().GetProperty(kXmpNsPdfaId, "conformance"), "B");
  EXPECT_EQ(metadataStream->FilterList().Count(), 0);
}

// ---- The corpus ----

// Per file of corpus-encryption.txt: every password known to open it ("" for the empty one).
std::map<std::string, std::vector<std::string>> CorpusPasswords() {
  std::map<std::string, std::vector<std::string>> passwords;
  std::ifstream in(std::string(KV_FIXTURE_DIR) + "/security/corpus-encryption.txt");
  std::string file;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "file") {
      fields >> file;
      passwords[file];
    } else if (kind == "password") {
      std::string hex;
      fields >> hex;
      std::string password;
      if (hex != "-")
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
          password += char(std::stoi(hex.substr(i, 2), nullptr, 16));
      passwords[file].push_back(password);
    }
  }
  return passwords;
}

// The number of pages qpdf finds walking the page tree (not what /Count claims); -1 when qpdf cannot
// read the tree.
int QpdfPageCount(const std::filesystem::path& file, const std::string& password) {
  const std::string script =
      "import json, subprocess, sys\n"
      "r = subprocess.run(['qpdf', '--password=' + sys.argv[2], '--json', '--json-key=pages', sys.argv[1]],\n"
      "                   capture_output=True)\n"
      "print(len(json.loads(r.stdout)['pages']) if r.returncode in (0, 3) and r.stdout else -1)\n";
  std::string out;
  if (RunProgram({"python3", "-c", script, file.string(), password}, &out) != 0) return -1;
  return int(ParseInt(std::string(out.begin(), std::find(out.begin(), out.end(), '\n'))).value_or(-1));
}

TEST(PdfDocumentCorpus, EveryOpenableFileOpensClosesAndOpensAgain) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  const auto passwords = CorpusPasswords();
  int opened = 0;
  int encryptedOpened = 0;
  int encryptedKnown = 0;
  std::vector<std::string> failures;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf") continue;
    const std::string name = entry.path().filename().string();
    std::vector<std::string> tries = {""};
    if (auto known = passwords.find(name); known != passwords.end()) {
      if (known->second.empty()) continue;  // passwords unknown: nothing to open it with
      tries = known->second;
      encryptedKnown += int(tries.size());
    }
    for (const std::string& password : tries) {
      const int expectedPages = QpdfPageCount(entry.path(), password);
      if (expectedPages < 0) continue;  // qpdf cannot read its pages either
      TPdfDocument document;
      TPasswordHandler handler;
      handler.OnPassword = [&](TObject*, std::string& value, bool& cancel) {
        value = password;
        cancel = false;
      };
      document.SetPasswordHandler(handler);
      for (int round = 0; round < 2; ++round) {
        const std::string where = name + " (password \"" + password + "\", round " + IntToStr(round) + ")";
        const bool open = document.OpenDocument(entry.path().string(), true);
        if (!open) {
          failures.push_back(where + ": " + document.LastError());
          break;
        }
        if (!document.Authenticate()) failures.push_back(where + ": not authenticated");
        if (document.PageCount() != expectedPages)
          failures.push_back(where + ": " + IntToStr(document.PageCount()) + " pages, qpdf " +
                             IntToStr(expectedPages));
        if (!document.CloseDocument()) failures.push_back(where + ": close: " + document.LastError());
        if (document.IsOpen() || !document.FileName().empty() || document.PageCount() != 0)
          failures.push_back(where + ": still open");
      }
      ++opened;
      if (passwords.count(name)) ++encryptedOpened;
    }
  }
  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_GT(opened, 100);
  // Every user and every owner password the corpus list knows for the files here.
  EXPECT_EQ(encryptedOpened, encryptedKnown);
}

TEST(PdfDocumentCorpus, WrongPasswordOpensUnauthenticatedUntilTheRightOneComes) {
  KV_REQUIRE_CORPUS();
  TPdfDocument document;
  TPasswordHandler handler;
  std::string offered = "wrong";
  int asked = 0;
  handler.OnPassword = [&](TObject*, std::string& value, bool& cancel) {
    value = offered;
    cancel = ++asked > 3;
  };
  document.SetPasswordHandler(handler);
  ASSERT_TRUE(document.OpenDocument((CorpusDir() / "pdf" / "enc-R3,V2,U=view,O=master.pdf").string(), true));
  EXPECT_TRUE(document.IsEncrypted());
  EXPECT_FALSE(document.IsAuthenticated());
  EXPECT_EQ(document.ConformanceLevel(), clUnknown);
  EXPECT_FALSE(document.Authenticate());
  EXPECT_EQ(document.LastError(), "Geschütztes PDF Dokument: Authentifizierung fehlgeschlagen");

  offered = "master";
  asked = 0;
  document.SetPasswordHandler(handler);
  EXPECT_TRUE(document.Authenticate());
  EXPECT_TRUE(document.IsAuthenticated());
  EXPECT_EQ(document.ConformanceLevel(), clNotSpecified);
  // The login dropped the objects parsed without the key; the pages reached now are the fresh ones
  // (under AddressSanitizer a stale page would be a use after free).
  ASSERT_GT(document.PageCount(), 0);
  for (int32_t i = 0; i < document.PageCount(); ++i)
    EXPECT_GT(document.Pages().Page(i)->MediaBox().Right(), 0) << i;
}

}  // namespace
