// Every file of the corpus through the object manager, checked against qpdf as the independent
// reader: each object qpdf reads must load and equal qpdf's (strings decrypted, stream data decoded),
// encrypted files opened with their passwords; revisions and trailers of updated, hybrid, linearized
// and damaged files as the files hold them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/Numbers.h"
#include "Common/TempFileManager.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "Libraries/PDF/Objects/KV_Utils.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "Libraries/PDF/Security/PdfCrypto.h"
#include "Platform/Process.h"
#include "support/CorpusSupport.h"
#include "support/TestSupport.h"

namespace {

// Dumps what qpdf reads of a file, one line per object, in PDF syntax our tokenizer reads back:
//   obj N G <object> | stream N G <sha256 of qpdf's data> <dictionary> | trailer <dictionary>
// or "exit N" when qpdf cannot open the file. Stream data are decoded at qpdf's "specialized" level
// (everything but the image codecs), and the dictionary keeps the filters qpdf did not undo. Text
// strings, which qpdf's JSON gives as text only, become [/KvText <UTF-16BE>].
constexpr const char* kQpdfDumpScript = R"PY(
import base64, hashlib, json, subprocess, sys
path, password = sys.argv[1], sys.argv[2]
argv = ["qpdf", "--json=2", "--json-stream-data=inline", "--decode-level=specialized"]
if password:
    argv.append("--password=" + password)
run = subprocess.run(argv + [path], capture_output=True)
if run.returncode not in (0, 3) or not run.stdout:
    print("exit", run.returncode)
    sys.exit(0)
print("exit", run.returncode)
def pdf_text(text):
    return "[ /KvText <feff" + text.encode("utf-16-be").hex() + "> ]"
for key, value in json.loads(run.stdout)["qpdf"][1].items():
    if key == "trailer":
        print("trailer", pdf(value["value"]))
    elif key.startswith("obj:"):
        n, g = key[4:].split()[:2]
        if "stream" in value:
            s = value["stream"]
            digest = hashlib.sha256(base64.b64decode(s["data"])).hexdigest() if "data" in s else "-"
            print("stream", n, g, digest, pdf(s.get("dict", {})))
        else:
            print("obj", n, g, pdf(value.get("value")))
)PY";

struct TQpdfObject {
  int32_t Number = 0;
  int32_t Generation = 0;
  bool IsStream = false;
  std::string Digest;
  std::unique_ptr<TPdfBaseObject> Value;  // the dictionary of a stream
};

struct TQpdfDump {
  int ExitCode = -1;
  std::vector<TQpdfObject> Objects;
  std::unique_ptr<TPdfBaseObject> Trailer;
};

std::unique_ptr<TPdfBaseObject> ParseSyntax(const std::string& text) {
  TMemoryStream stream(text);
  TPdfTokenizer tokenizer(&stream);
  return tokenizer.LoadCurrentObject();
}

TQpdfDump DumpWithQpdf(const std::filesystem::path& file, const std::string& password) {
  TQpdfDump dump;
  std::string out;
  const std::string script = std::string(kQpdfJsonToPdfSyntax) + kQpdfDumpScript;
  if (RunProgram({"python3", "-c", script, file.string(), password}, &out) != 0) return dump;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "exit") {
      fields >> dump.ExitCode;
    } else if (kind == "trailer") {
      dump.Trailer = ParseSyntax(line.substr(8));
    } else {
      TQpdfObject object;
      fields >> object.Number >> object.Generation;
      object.IsStream = kind == "stream";
      if (object.IsStream) fields >> object.Digest;
      std::string rest;
      std::getline(fields, rest);
      object.Value = ParseSyntax(rest);
      dump.Objects.push_back(std::move(object));
    }
  }
  return dump;
}

// Text as its printable ASCII letters: qpdf reads 8-bit text strings in its own code page and knows
// UTF-8 text strings, we read them in ours; both agree on ASCII, and a string decrypted with a wrong key
// keeps next to nothing of it.
std::string Skeleton(const std::string& utf8) {
  std::string out;
  for (size_t pos = 0; pos < utf8.size();) {
    const char32_t ch = NextUtf8Char(utf8, pos);
    if (ch >= 0x20 && ch < 0x7F) out += char(ch);
  }
  return out;
}

bool IsQpdfText(const TPdfBaseObject* object) {
  if (!object || object->ObjectType() != otArray) return false;
  const auto* array = static_cast<const TPdfArray*>(object);
  std::string marker;
  return array->Count() == 2 && array->GetNameValue(0, marker) && marker == "KvText";
}

// qpdf gives a reference to an object that does not exist as null.
bool IsNull(const TPdfBaseObject* object) {
  if (object && object->ObjectType() == otReference &&
      static_cast<const TPdfReference*>(object)->Resolver()) {
    try {
      return IsNull(object->AsObject());
    } catch (const Exception&) {
      return false;
    }
  }
  return !object || object->ObjectType() == otNull;
}

// Compares our object with qpdf's; the first difference goes to why, with its path.
bool SameObject(const TPdfBaseObject* ours, const TPdfBaseObject* theirs, const std::string& path,
                std::string& why, bool streamDictionary = false) {
  auto differ = [&](const std::string& text) {
    why = path + ": " + text + " (ours " + (ours ? ours->AsString().substr(0, 120) : "nothing") +
          ", qpdf's " + (theirs ? theirs->AsString().substr(0, 120) : "nothing") + ")";
    return false;
  };
  if (ours && theirs && ours->ObjectType() == otReference && theirs->ObjectType() == otReference)
    return ours->ObjectID() == theirs->ObjectID() && ours->GenerationID() == theirs->GenerationID()
               ? true
               : differ("reference");
  if (IsNull(ours) || IsNull(theirs)) return IsNull(ours) && IsNull(theirs) ? true : differ("null");
  if (IsQpdfText(theirs)) {
    if (ours->ObjectType() != otString) return differ("kind");
    std::string text;
    static_cast<const TPdfArray*>(theirs)->GetByteStringValue(1, text);
    const std::string ourText =
        PdfTextStringToUnicode(static_cast<const TPdfString*>(ours)->TextAsByteString());
    return Skeleton(ourText) == Skeleton(PdfTextStringToUnicode(text)) ? true : differ("text");
  }
  if (ours->ObjectType() != theirs->ObjectType()) return differ("kind");
  switch (ours->ObjectType()) {
    case otBoolean:
      return static_cast<const TPdfBoolean*>(ours)->Value() ==
                     static_cast<const TPdfBoolean*>(theirs)->Value()
                 ? true
                 : differ("value");
    case otNumber: {
      const double a = static_cast<const TPdfNumber*>(ours)->AsSingle();
      const double b = static_cast<const TPdfNumber*>(theirs)->AsSingle();
      return std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(b)) ? true : differ("value");
    }
    case otString:
      return static_cast<const TPdfString*>(ours)->TextAsByteString() ==
                     static_cast<const TPdfString*>(theirs)->TextAsByteString()
                 ? true
                 : differ("bytes");
    case otName:
      return static_cast<const TPdfName*>(ours)->Name() == static_cast<const TPdfName*>(theirs)->Name()
                 ? true
                 : differ("name");
    case otReference:
      return ours->ObjectID() == theirs->ObjectID() && ours->GenerationID() == theirs->GenerationID()
                 ? true
                 : differ("reference");
    case otArray: {
      const auto* a = static_cast<const TPdfArray*>(ours);
      const auto* b = static_cast<const TPdfArray*>(theirs);
      if (a->Count() != b->Count()) return differ("count");
      for (int32_t i = 0; i < a->Count(); ++i)
        if (!SameObject(a->Items(i), b->Items(i), path + "[" + IntToStr(i) + "]", why)) return false;
      return true;
    }
    case otDictionary: {
      const auto* a = static_cast<const TPdfDictionary*>(ours);
      const auto* b = static_cast<const TPdfDictionary*>(theirs);
      auto compared = [&](const std::string& key) {
        return !streamDictionary || (key != "Length" && key != "Filter" && key != "DecodeParms");
      };
      for (const auto& entry : a->Entries())
        if (compared(entry.Key) &&
            !SameObject(entry.Value.get(), b->Lookup(entry.Key), path + "/" + entry.Key, why))
          return false;
      for (const auto& entry : b->Entries())
        if (compared(entry.Key) && !a->ContainsKey(entry.Key) && !IsNull(entry.Value.get()))
          return differ("missing /" + entry.Key);
      return true;
    }
    default:
      return true;
  }
}

// The filters of a stream dictionary that our stream object undoes (qpdf left them: it could not).
bool KeepsDecodableFilter(const TPdfDictionary& dictionary) {
  const TPdfBaseObject* filter = dictionary.Lookup("Filter");
  std::vector<std::string> names;
  if (filter && filter->ObjectType() == otName) names.push_back(static_cast<const TPdfName*>(filter)->Name());
  if (filter && filter->ObjectType() == otArray)
    for (const auto& item : static_cast<const TPdfArray*>(filter)->ItemList())
      if (item->ObjectType() == otName) names.push_back(static_cast<const TPdfName*>(item.get())->Name());
  for (const std::string& name : names)
    if (IsDecodableStreamFilter(StreamFilterFromName(name))) return true;
  return false;
}

// The passwords of corpus-encryption.txt, per file: the first one known to open it ("" for none).
std::map<std::string, std::string> CorpusPasswords() {
  std::map<std::string, std::string> passwords;
  for (const TCorpusEncryptedFile& file : ReadCorpusEncryption())
    if (!file.Passwords.empty()) passwords.emplace(file.Name, file.Passwords.front().Password);
  return passwords;
}

struct TFileResult {
  bool Opened = false;
  std::string OpenError;
  std::vector<std::string> LoadErrors;
  std::vector<std::string> Mismatches;
  int Compared = 0;
  int StreamsCompared = 0;
};

TFileResult CheckFile(const std::filesystem::path& file, const std::string& password, const TQpdfDump& qpdf) {
  TFileResult result;
  std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
  auto& impl = dynamic_cast<TPdfObjectManagerImpl&>(*manager);
  TPasswordHandler passwords;
  passwords.OnPassword = [&](TObject*, std::string& value, bool& cancel) {
    value = password;
    cancel = password.empty();
  };
  try {
    result.Opened = manager->OpenDocument(file.string(), {}, &passwords, true);
    manager->Authenticate(amOpenDocument);
    manager->Authenticate(amAccessEmbeddedFile);
  } catch (const Exception& error) {
    result.OpenError = error.Message();
  }
  if (!result.Opened) return result;

  // Every object of the table, every version.
  std::vector<std::pair<int32_t, int32_t>> numbers;
  impl.Entries().ForEachEntry([&](const TXRef& entry) {
    for (const TXRef* version = &entry; version; version = version->PrevVersion())
      if (version->RefType() != xtFree) numbers.emplace_back(version->ObjectID(), version->GenerationID());
  });
  for (const auto& [number, generation] : numbers) {
    try {
      int32_t update = 0;
      manager->GetObjectByID(number, generation, manager->UpdateCount(), update);
    } catch (const Exception& error) {
      result.LoadErrors.push_back(IntToStr(number) + " " + IntToStr(generation) + ": " + error.Message());
    }
  }

  for (const TQpdfObject& theirs : qpdf.Objects) {
    const std::string name = IntToStr(theirs.Number) + " " + IntToStr(theirs.Generation);
    TPdfBaseObject* ours = nullptr;
    try {
      const TXRef* current = impl.Entries().FindCurrentEntryByObjectID(theirs.Number);
      if (current && current->GenerationID() != theirs.Generation) {
        // An older generation of a number an update deleted or reused: qpdf keeps some of these, the
        // table keeps them as earlier versions. Compared where both have one.
        int32_t update = 0;
        ours = manager->GetObjectByID(theirs.Number, theirs.Generation, manager->UpdateCount(), update);
        if (!ours || IsNull(theirs.Value.get())) continue;
      } else {
        ours = manager->GetObjectByID(theirs.Number, theirs.Generation);
      }
    } catch (const Exception& error) {
      result.Mismatches.push_back(name + ": " + error.Message());
      continue;
    }
    std::string why;
    ++result.Compared;
    if (!theirs.IsStream) {
      if (!SameObject(ours, theirs.Value.get(), name, why)) result.Mismatches.push_back(why);
      continue;
    }
    auto* stream = dynamic_cast<TPdfStream*>(ours);
    if (!stream) {
      result.Mismatches.push_back(name + ": no stream");
      continue;
    }
    if (!SameObject(stream->Dictionary(), theirs.Value.get(), name, why, true)) {
      result.Mismatches.push_back(why);
      continue;
    }
    if (theirs.Digest == "-" || KeepsDecodableFilter(static_cast<const TPdfDictionary&>(*theirs.Value)))
      continue;
    try {
      // Predictors undone, as qpdf does.
      stream->DecodeStream(true);
      if (AsciiLower(BinToHexAnsi(Sha256Digest(stream->DecodedData().View()))) != theirs.Digest)
        result.Mismatches.push_back(name + ": stream data differ");
      ++result.StreamsCompared;
    } catch (const Exception& error) {
      result.Mismatches.push_back(name + ": stream: " + error.Message());
    }
  }
  return result;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < 8; ++i)
    text += "\n    " + lines[i];
  if (lines.size() > 8) text += "\n    ... " + IntToStr(int64_t(lines.size() - 8)) + " more";
  return text;
}

TEST(OpenDocumentCorpus, EveryObjectLoadsAndEqualsQpdf) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  const std::map<std::string, std::string> passwords = CorpusPasswords();
  int files = 0;
  int clean = 0;
  int encryptedCompared = 0;
  int objects = 0;
  int streams = 0;
  for (const auto& item : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    const std::filesystem::path& file = item.path();
    if (file.extension() != ".pdf") continue;
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    const auto password = passwords.find(name);
    const std::string known = password == passwords.end() ? "" : password->second;
    const int checked = RunProgram({"qpdf", "--check", "--password=" + known, file.string()});
    const TQpdfDump qpdf = DumpWithQpdf(file, known);
    const TFileResult result = CheckFile(file, known, qpdf);
    ++files;
    objects += result.Compared;
    streams += result.StreamsCompared;

    if (password != passwords.end() && (qpdf.ExitCode == 0 || qpdf.ExitCode == 3)) {
      // An encrypted file opened with its password: every string and stream as qpdf decrypts it.
      ASSERT_TRUE(result.Opened) << result.OpenError;
      EXPECT_TRUE(result.LoadErrors.empty()) << Joined(result.LoadErrors);
      EXPECT_TRUE(result.Mismatches.empty()) << Joined(result.Mismatches);
      if (result.Mismatches.empty() && result.Compared > 0) ++encryptedCompared;
    }
    if (checked == 0 && qpdf.ExitCode == 0) {
      // qpdf reads the file without complaint: so must we, object for object.
      ++clean;
      ASSERT_TRUE(result.Opened) << result.OpenError;
      EXPECT_TRUE(result.LoadErrors.empty()) << Joined(result.LoadErrors);
      EXPECT_TRUE(result.Mismatches.empty()) << Joined(result.Mismatches);
      EXPECT_FALSE(qpdf.Objects.empty());
    } else if (qpdf.ExitCode == 0 || qpdf.ExitCode == 3) {
      // qpdf repairs the file. We repair it too, or say why not; objects qpdf had to replace may fail,
      // each with a text.
      EXPECT_TRUE(result.Opened || !result.OpenError.empty());
      if (!result.Opened) std::cout << "  " << name << " (repaired by qpdf): " << result.OpenError << "\n";
      for (const std::string& error : result.LoadErrors)
        EXPECT_THAT(error, ::testing::HasSubstr("Fehler beim"));
      if (!result.LoadErrors.empty() || !result.Mismatches.empty())
        std::cout << "  " << name << " (repaired by qpdf too): " << result.LoadErrors.size()
                  << " load errors, " << result.Mismatches.size() << " differences"
                  << Joined(result.Mismatches) << "\n";
    } else if (!result.Opened) {
      // Neither reads it: the error must say why.
      EXPECT_FALSE(result.OpenError.empty());
    }
  }
  std::cout << "  " << files << " files, " << clean << " read by qpdf without warnings, " << objects
            << " objects and " << streams << " stream data compared, " << encryptedCompared
            << " encrypted files equal to qpdf's\n";
  EXPECT_GT(streams, 100);
  // The encrypted files of the corpus whose password is known (generated files are not in the corpus).
  EXPECT_EQ(encryptedCompared, 13);
}

// ---- Revisions and trailers ----

struct TRevisionCase {
  const char* File;
  int32_t Revisions;   // file revisions (UpdateCount - 1)
  int32_t NewestPrev;  // /Prev of the newest file trailer, 0 for none
  int32_t NewestSize;  // /Size of the newest file trailer
  bool Linearized;
  bool Repaired;
};

TEST(OpenDocumentCorpus, RevisionsAndTrailersAsTheFilesHoldThem) {
  KV_REQUIRE_CORPUS();
  // Read off the files themselves: their "startxref" values, trailers and /Prev chains.
  const TRevisionCase cases[] = {
      {"minimal.pdf", 1, 0, 7, false, false},
      {"incremental-2.pdf", 2, 556, 8, false, false},  // one update
      {"incremental-1.pdf", 3, 807, 8, false, false},  // two updates, one deleting an object
      {"gen1.pdf", 3, 1043, 10, false, false},         // two updates
      {"form-filled-by-acrobat.pdf", 2, 53123, 86, false, false},
      {"hybrid-xref.pdf", 2, 11301, 110, false, false},  // a table with /XRefStm over an older table
      {"lin1.pdf", 1, 0, 79, true, false},               // first-page and main section: one revision
      {"lin5.pdf", 1, 0, 175, true, false},
      // Its main section's trailer names the catalog too, so the two sections stay two revisions.
      {"digitally-signed.pdf", 2, 0, 31, true, false},
  };
  for (const TRevisionCase& c : cases) {
    SCOPED_TRACE(c.File);
    std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
    ASSERT_TRUE(manager->OpenDocument((CorpusDir() / "pdf" / c.File).string(), true));
    EXPECT_EQ(manager->UpdateCount(), c.Revisions + 1);
    EXPECT_EQ(manager->IsLinearized(), c.Linearized);
    EXPECT_EQ(manager->IsRepaired(), c.Repaired);
    // GetUpdate(UpdateCount - 1) is the revision being built, a copy of the newest file trailer.
    TPdfDictTrailer* newest = manager->GetUpdate(manager->UpdateCount() - 2);
    TPdfDictTrailer* building = manager->GetUpdate(manager->UpdateCount() - 1);
    EXPECT_EQ(newest->Size(), c.NewestSize);
    EXPECT_EQ(building->Size(), c.NewestSize);
    EXPECT_NE(newest->Root(), nullptr);
    EXPECT_NE(manager->GetPageTreeRoot(), nullptr);
    // Older revisions chain back through /Prev to the oldest, which has none (the first-page trailer
    // of a linearized file names the main section, read as the same revision).
    if (c.Linearized) continue;
    EXPECT_EQ(newest->Prev(), c.NewestPrev);
    EXPECT_EQ(manager->GetUpdate(0)->Prev(), 0);
    for (int32_t i = 1; i < c.Revisions; ++i)
      EXPECT_NE(manager->GetUpdate(i)->Prev(), 0) << i;
  }
}

TEST(OpenDocumentCorpus, ObjectVersionsOfUpdatedFiles) {
  KV_REQUIRE_CORPUS();
  // incremental-1.pdf: object 4 0 of the first revision is deleted by the second (generation 1) and
  // reused as 4 1 by the third.
  std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
  ASSERT_TRUE(manager->OpenDocument((CorpusDir() / "pdf" / "incremental-1.pdf").string(), true));
  int32_t update = 0;
  ASSERT_NE(manager->GetObjectByID(4, 0, 1), nullptr);
  EXPECT_EQ(manager->GetObjectByID(4, 0, 2), nullptr);
  TPdfBaseObject* reused = manager->GetObjectByID(4, 1, 3, update);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(update, 3);
  EXPECT_EQ(reused->ObjectType(), otArray);
  EXPECT_EQ(manager->GetObjectByID(4, 1), reused);
  EXPECT_EQ(manager->GetDocumentRevision(reused), 3);
}

TEST(OpenDocumentCorpus, DamagedFilesRepairOrFailWithTheirCause) {
  KV_REQUIRE_CORPUS();
  struct TCase {
    const char* File;
    bool Opens;
    const char* Error;  // part of the error text when it does not open
  };
  const TCase cases[] = {
      {"bad1.pdf", false, "Datei ist"},       // five bytes
      {"bad-token-startxref.pdf", true, ""},  // "startxref" without a value
      {"append-xref-loop.pdf", true, ""},     // /Prev leads back into the chain
      {"bad-xref-entry.pdf", true, ""},
      {"bad11.pdf", true, ""},                   // /Prev [542] is no offset
      {"issue-335a.pdf", false, "Stammobjekt"},  // fuzzed, no "startxref": no catalog to be found
      {"bad35.pdf", true, ""},                   // the catalog lies in an object stream of the wrong /Type
      {"leading-junk.pdf", true, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
    try {
      const bool opened = manager->OpenDocument((CorpusDir() / "pdf" / c.File).string(), true);
      EXPECT_EQ(opened, c.Opens);
      if (opened) {
        EXPECT_TRUE(manager->IsRepaired() || manager->UpdateCount() >= 2);
        EXPECT_GT(manager->GetRootObject()->Count(), 0);
      }
    } catch (const Exception& error) {
      EXPECT_FALSE(c.Opens) << error.Message();
      EXPECT_THAT(error.Message(), ::testing::HasSubstr(c.Error));
    }
  }
}

// ---- Opening by URL ----

// The sources' fixture server (tests/fixtures/sources/http_fixture_server.py) on 127.0.0.1, with the
// temporary folder moved into a scratch folder, so the test sees every file a download leaves.
class OpenDocumentHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_CORPUS();
    KV_REQUIRE_PROGRAMS("python3");
    ::setenv("no_proxy", "127.0.0.1", 1);
    savedTmpDir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
    std::filesystem::create_directory(scratch_ / "tmp");
    TProcessOptions options;
    options.waitMs = 0;
    server_ = RunProcess({"python3", KV_FIXTURE_DIR "/sources/http_fixture_server.py",
                          (CorpusDir() / "pdf").string(), (scratch_ / "port").string(), "60"},
                         options)
                  .pid;
    WaitUntil(
        [this] {
          std::ifstream((scratch_ / "port").string()) >> port_;
          return port_ != 0;
        },
        50);
    if (port_ == 0) KV_SKIP_MISSING() << "the fixture server did not start";
  }
  void TearDown() override {
    if (server_ > 0) ::kill(server_, SIGTERM);
    if (savedTmpDir_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", savedTmpDir_.c_str(), 1);
  }

  std::string Url(const std::string& kind, const std::string& name) const {
    return "http://127.0.0.1:" + IntToStr(port_) + "/" + kind + "/" + name;
  }
  // The files left in the private temporary folder.
  int TempFiles() const {
    std::error_code error;
    int count = 0;
    for (const auto& item :
         std::filesystem::directory_iterator(scratch_ / "tmp" / PrivateTempFolderName(), error))
      count += item.is_regular_file() ? 1 : 0;
    return count;
  }

  TScratchDir scratch_;
  std::string savedTmpDir_;
  pid_t server_ = 0;
  int port_ = 0;
};

TEST_F(OpenDocumentHttp, OpensByUrlWithAndWithoutContentLength) {
  std::unique_ptr<TPdfObjectManager> local = CreatePdfObjectManager();
  ASSERT_TRUE(local->OpenDocument((CorpusDir() / "pdf" / "inline-images.pdf").string(), true));
  auto& localImpl = dynamic_cast<TPdfObjectManagerImpl&>(*local);
  for (const char* kind : {"cl", "nocl"}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
    ASSERT_TRUE(manager->OpenDocument(Url(kind, "inline-images.pdf"), true));
    auto& impl = dynamic_cast<TPdfObjectManagerImpl&>(*manager);
    EXPECT_EQ(impl.Entries().GetEntryCount(), localImpl.Entries().GetEntryCount());
    localImpl.Entries().ForEachEntry([&](const TXRef& entry) {
      if (entry.RefType() == xtFree) return;
      TPdfBaseObject* theirs = local->GetObjectByID(entry.ObjectID(), entry.GenerationID());
      TPdfBaseObject* ours = manager->GetObjectByID(entry.ObjectID(), entry.GenerationID());
      ASSERT_NE(ours, nullptr) << entry.ObjectID();
      EXPECT_EQ(ours->ObjectType(), theirs->ObjectType());
    });
    // The download is held in a file without a name.
    EXPECT_EQ(TempFiles(), 0);
    EXPECT_EQ(OpenFilesIn(scratch_ / "tmp" / PrivateTempFolderName()).size(), 1u);
    manager->CloseDocument();
    EXPECT_EQ(OpenFilesIn(scratch_ / "tmp" / PrivateTempFolderName()).size(), 0u);
  }
}

TEST_F(OpenDocumentHttp, CancelEndsTheOpenAndDeletesTheDownload) {
  // The slow path sends 4096 bytes, then 1024 every half second: a cancel lands mid-way.
  std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
  manager->Progress()->SetOnProgressDetail([&](TObject*, int32_t percent, bool& abort) {
    if (percent > 0) abort = true;
  });
  bool opened = true;
  try {
    opened = manager->OpenDocument(Url("slow", "inline-images.pdf"), true);
  } catch (const Exception& error) {
    opened = false;
    EXPECT_EQ(error.Message(), "Benutzerabbruch");
  }
  EXPECT_FALSE(opened);
  // Opened, it would have waited for the whole slow download.
  EXPECT_FALSE(manager->IsOpen());
  manager->CloseDocument();
  EXPECT_EQ(TempFiles(), 0);
  EXPECT_EQ(OpenFilesIn(scratch_ / "tmp" / PrivateTempFolderName()).size(), 0u);
}

}  // namespace
