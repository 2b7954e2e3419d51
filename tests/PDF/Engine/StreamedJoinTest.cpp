// The streamed join (each input's objects written as soon as the input is done) against the in-memory
// join (the whole target held until its one save): the same inputs and save options must give the same
// document, as qpdf's JSON of pages, outline, form and encryption and pdftoppm's rendering show.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Engine/StreamedJoin.h"
#include "Libraries/PDF/Security/SecurityHandler.h"
#include "tests/PDF/Engine/EngineTestSupport.h"
#include "tests/support/PdfBuilder.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

// What a reader sees of a file, as one line: qpdf's JSON of pages, outlines, form and encryption (each
// object number replaced by the order in which it first appears, since the streamed join numbers its
// page-tree nodes as the pages come), a digest of every page rendered by pdftoppm, and whether the
// catalog is the file's first object (a full save writes it first; a streamed save after the pages).
std::string Fingerprint(const fs::path& file, const std::string& password) {
  const std::string script =
      "import hashlib,json,re,subprocess,sys,tempfile,os\n"
      "f,pw=sys.argv[1],sys.argv[2]\n"
      "r=subprocess.run(['qpdf','--password='+pw,'--json','--json-key=pages','--json-key=outlines',"
      "'--json-key=acroform','--json-key=encrypt',f],capture_output=True)\n"
      "assert r.returncode in (0,3), r.stderr\n"
      "d=json.loads(r.stdout)\n"
      "enc=d.get('encrypt',{})\n"
      "for k in ('recovereduserpassword','userpasswordmatched','ownerpasswordmatched'): enc.pop(k,None)\n"
      "seen={}\n"
      "s=re.sub(r'\\b(\\d+) (\\d+) R\\b',lambda m: '#%d'%seen.setdefault(m.group(0),len(seen)),"
      "json.dumps(d,sort_keys=True))\n"
      "h=hashlib.md5(s.encode()).hexdigest()\n"
      "with tempfile.TemporaryDirectory() as t:\n"
      "  subprocess.run(['pdftoppm','-r','12','-gray','-upw',pw,f,os.path.join(t,'p')],check=True,"
      "capture_output=True)\n"
      "  g=hashlib.md5()\n"
      "  for n in sorted(os.listdir(t)): g.update(open(os.path.join(t,n),'rb').read())\n"
      "data=open(f,'rb').read()\n"
      "start=data.find(b' obj')\n"
      "first=data[start:data.find(b'endobj',start)]\n"
      "print(len(d['pages']), len(d['acroform'].get('fields',[])), h, g.hexdigest(),"
      " 'catalog-first' if re.search(rb'/Type\\s*/Catalog',first) else 'catalog-later')\n";
  std::string out;
  if (RunProgram({"python3", "-c", script, file.string(), password}, &out) != 0) return "failed: " + out;
  return out;
}

struct TJoinCase {
  const char* Name;
  TPdfSaveOptions Options;
  TEncryptionMethod Encryption;  // emNoEncryption: none
  bool Streams;                  // whether these options allow the streamed save
};

class StreamedJoinTest : public ::testing::TestWithParam<TJoinCase> {};

// A join of inputs with a page range, outlines, two forms, a damaged file and an encrypted one.
void Join(const TJoinCase& join, bool streamed, const fs::path& out) {
  TDocumentList list;
  list.Add(Corpus("11-pages.pdf"), "2-4", 0, true);
  list.Add(Corpus("page-labels-and-outlines.pdf"));
  list.Add(Corpus("fields-two-pages.pdf"));
  list.Add(Corpus("bad-xref-entry.pdf"));
  list.Add(Corpus("enc-R2,V1,U=view,O=master.pdf"), "1-2", 0, true);
  list.Add(Corpus("field-types.pdf"));
  list.Add(Corpus("shared-images.pdf"));
  TSandrel engine;
  engine.SetStreamedSave(streamed);
  engine.PasswordList().push_back("master");
  engine.SetSaveOptions(join.Options);
  if (join.Encryption != emNoEncryption) {
    TSecurityParams params;
    params.SetFilter("Standard");
    params.SetEncryptionMethod(join.Encryption);
    params.SetUserPassword("user");
    params.SetOwnerPassword("owner");
    engine.Document().AddSecurity(&params);
  }
  ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
}

TEST_P(StreamedJoinTest, GivesTheSameDocumentAsTheJoinInMemory) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdftoppm", "python3");
  const TJoinCase& join = GetParam();
  TScratchDir dir;
  Join(join, true, dir / "streamed.pdf");
  Join(join, false, dir / "memory.pdf");
  ASSERT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"memory.pdf", "streamed.pdf"}));

  const std::string password = join.Encryption != emNoEncryption ? "user" : "";
  for (const char* name : {"streamed.pdf", "memory.pdf"}) {
    std::string report;
    const std::vector<std::string> check = {"qpdf", "--password=" + password, "--check",
                                            (dir / name).string()};
    // No warnings either: the widgets of the second form are in the joined form too.
    EXPECT_EQ(RunProgram(check, &report), 0) << name << ": " << report;
  }
  const std::string streamed = Fingerprint(dir / "streamed.pdf", password);
  const std::string memory = Fingerprint(dir / "memory.pdf", password);
  ASSERT_EQ(memory.find("failed"), std::string::npos) << memory;
  EXPECT_EQ(memory.substr(0, memory.rfind(' ')), streamed.substr(0, streamed.rfind(' ')));
  EXPECT_NE(memory.find("catalog-first"), std::string::npos) << memory;
  EXPECT_NE(streamed.find(join.Streams ? "catalog-later" : "catalog-first"), std::string::npos) << streamed;
}

INSTANTIATE_TEST_SUITE_P(
    SaveOptions, StreamedJoinTest,
    ::testing::Values(TJoinCase{"Default", {soRemoveUnusedObjects}, emNoEncryption, true},
                      TJoinCase{"XRefStream", {soRemoveUnusedObjects, soCompressXRef}, emNoEncryption, true},
                      TJoinCase{"CompressStreams", {soCompressStreams, soRemoveTags}, emNoEncryption, true},
                      TJoinCase{"Rc4", {soRemoveUnusedObjects}, emRC4_128, true},
                      TJoinCase{"AesXRefStream", {soCompressXRef}, emAES_256, true},
                      TJoinCase{"ObjectStreams", {soCompressObjectStreams}, emNoEncryption, false},
                      TJoinCase{"Linearized", {soLinearize}, emNoEncryption, false},
                      TJoinCase{"PdfA1b", {soPDFA1BConform}, emNoEncryption, false}),
    [](const ::testing::TestParamInfo<TJoinCase>& info) { return std::string(info.param.Name); });

// A join of many files holds one source open at a time: the number of open file handles does not grow
// with the number of inputs. Besides the join's own, the next inputs are open (read ahead), and the one
// being read.
TEST(StreamedJoinFilesTest, KeepsFewFilesOpen) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  TDocumentList list;
  for (int i = 0; i < 300; ++i)
    list.Add(Corpus(i % 2 ? "11-pages.pdf" : "fields-two-pages.pdf"), "1", 0, true);
  auto openFiles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = openFiles();
  std::ptrdiff_t most = 0;
  TSandrel engine;
  engine.OnProgress = [&](TObject*, TPercent) { most = std::max(most, openFiles()); };
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "out.pdf").string(), true));
  EXPECT_LE(most - before, 4 + kMergeReadAheadItems + 1);
  EXPECT_EQ(PageCountOf(dir / "out.pdf"), 300);
  EXPECT_TRUE(QpdfCheckPasses(dir / "out.pdf"));
}

// Every page leaves memory with its objects as soon as it is copied; once the output is in place, the
// document reads a page again from it.
TEST(StreamedJoinFilesTest, PagesLeaveMemoryAndAreReadAgainFromTheOutput) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  TDocumentList list;
  list.Add(Corpus("11-pages.pdf"));
  list.Add(Corpus("page-labels-and-outlines.pdf"));
  TSandrel engine;
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "out.pdf").string(), true));
  TPdfPageTree& pages = engine.Document().Pages();
  const int32_t count = pages.PageCount();
  ASSERT_EQ(count, PageCountOf(dir / "out.pdf"));
  for (int32_t i = 0; i < count; ++i)
    EXPECT_TRUE(pages.IsWritten(i)) << i;
  TPdfObjPageAttributes* last = pages.Page(count - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_GT(last->MediaBox().Right(), 0);
  EXPECT_EQ(pages.FindPage(last), count - 1);
  // The joined document is an ordinary one afterwards: a page goes in at the front, and a save
  // writes every page.
  pages.InsertPage(0);
  engine.Document().SaveToFile((dir / "again.pdf").string(), {});
  EXPECT_EQ(PageCountOf(dir / "again.pdf"), count + 1);
  EXPECT_TRUE(QpdfCheckPasses(dir / "again.pdf"));
}

// A run that ends in an error leaves neither the output nor the new file behind; the target, whose
// first pages went to that file, is closed rather than left without them.
TEST(StreamedJoinFilesTest, FailedRunLeavesNoFileAndClosesTheTarget) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  TDocumentList list;
  list.Add(Corpus("11-pages.pdf"));
  list.Add((dir / "missing.pdf").string());
  TSandrel engine;
  EXPECT_THROW(engine.MergeFiles(list, (dir / "out.pdf").string(), true), std::exception);
  EXPECT_TRUE(FolderNames(dir.Path()).empty());
  EXPECT_FALSE(engine.Document().IsOpen());
}

// Only a new document whose save options can be written in parts is streamed.
TEST(StreamedJoinFilesTest, StreamsOnlyWhatCanBeWrittenInParts) {
  TPdfDocument fresh;
  fresh.NewDocument();
  EXPECT_TRUE(TStreamedJoin::CanStream(fresh, {soRemoveUnusedObjects, soCompressXRef, soCompressStreams}));
  EXPECT_TRUE(TStreamedJoin::CanStream(fresh, {soIncrementalUpdate, soRemoveTags}));
  for (const TPdfSaveOption option : {soCompressObjectStreams, soLinearize, soPDFA1AConform, soPDFA1BConform})
    EXPECT_FALSE(TStreamedJoin::CanStream(fresh, {option})) << int(option);
  TPdfDocument closed;
  EXPECT_FALSE(TStreamedJoin::CanStream(closed, {}));
  // Encryption whose method follows the version the join ends with waits for the end; a chosen method
  // does not.
  for (const TEncryptionMethod method : {emDocCompatible, emRC4_128}) {
    TPdfDocument encrypted;
    encrypted.NewDocument();
    TSecurityParams params;
    params.SetFilter("Standard");
    params.SetEncryptionMethod(method);
    params.SetUserPassword("user");
    encrypted.AddSecurity(&params);
    EXPECT_EQ(TStreamedJoin::CanStream(encrypted, {}), method != emDocCompatible) << int(method);
  }
}

// A page whose names need every kind of escape: a spot colour named with blanks, a font and a colour
// space whose keys hold a blank and a slash, and names of delimiters, "#", bytes above 126 and a tab.
std::string NamesNeedingEscapes() {
  return BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 4 0 R /Contents 5 0 R >>"},
       {4,
        "<< /Font << /F#20One << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"
        " /ColorSpace << /CS#2F0 [/Separation /PANTONE#20185#20C /DeviceCMYK"
        " << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>] >>"
        " /Properties << /P#280 << /Odd [/#2F#28x /a#5B#5D#7B#7D#3C#3E#25 /caf#E9 /Tab#09 /Hash#23] >> >> "
        ">>"},
       {5,
        "<< /Length 102 >>\nstream\n"
        "q /CS#2F0 cs 1 scn 20 20 100 100 re f Q BT /F#20One 24 Tf 20 150 Td (Hello) Tj ET /Span /P#280 BDC "
        "EMC"
        "\nendstream"}});
}

// Every name (keys included) qpdf reads from the file's objects, one per line as a quoted ASCII text,
// sorted. (qpdf writes names that are no UTF-8 text with their bytes as they are.)
std::string NamesQpdfReads(const fs::path& file) {
  const std::string script =
      "import json,subprocess,sys\n"
      "r=subprocess.run(['qpdf','--json','--json-key=qpdf',sys.argv[1]],capture_output=True)\n"
      "assert r.returncode==0, r.stderr\n"
      "names=set()\n"
      "def walk(v):\n"
      "  if isinstance(v,dict):\n"
      "    for k,x in v.items():\n"
      "      if k.startswith('/') or k.startswith('n:/'): names.add(k)\n"
      "      walk(x)\n"
      "  elif isinstance(v,list):\n"
      "    for x in v: walk(x)\n"
      "  elif isinstance(v,str) and (v.startswith('/') or v.startswith('n:/')): names.add(v)\n"
      "walk(json.loads(r.stdout.decode('latin-1'))['qpdf'][1])\n"
      "print('\\n'.join(ascii(n) for n in sorted(names)))\n";
  std::string out;
  if (RunProgram({"python3", "-c", script, file.string()}, &out) != 0) return "failed: " + out;
  return out;
}

// Names are written so that they read back as the same names, whatever version the streamed save
// starts with: the spot colour renders, the font keeps its text, and no name turns into other objects.
TEST(StreamedJoinFilesTest, NamesReadBackAsTheyWere) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdftoppm", "pdftotext", "python3");
  TScratchDir dir;
  WriteBytes(dir / "names.pdf", NamesNeedingEscapes());
  std::string sourceNames = NamesQpdfReads(dir / "names.pdf");
  ASSERT_NE(sourceNames.find("'/PANTONE 185 C'\n"), std::string::npos) << sourceNames;
  const auto rendered = [&](const fs::path& file) {
    std::string image;
    RunProgram({"pdftoppm", "-r", "20", "-singlefile", file.string()}, &image);
    return image;
  };
  const std::string sourceImage = rendered(dir / "names.pdf");
  ASSERT_FALSE(sourceImage.empty());
  for (const bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "streamed" : "in memory");
    const fs::path out = dir / (streamed ? "streamed.pdf" : "memory.pdf");
    TDocumentList list;
    list.Add((dir / "names.pdf").string());
    TSandrel engine;
    engine.SetStreamedSave(streamed);
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    std::string report;
    EXPECT_TRUE(QpdfCheckPasses(out, &report)) << report;
    const std::string joinedNames = NamesQpdfReads(out);
    std::istringstream lines(sourceNames);
    for (std::string name; std::getline(lines, name);)
      EXPECT_NE(joinedNames.find(name + "\n"), std::string::npos) << name << " is missing from:\n"
                                                                  << joinedNames;
    std::string text;
    RunProgram({"pdftotext", out.string(), "-"}, &text);
    EXPECT_NE(text.find("Hello"), std::string::npos) << text;
    EXPECT_EQ(rendered(out), sourceImage);
  }
}

}  // namespace
