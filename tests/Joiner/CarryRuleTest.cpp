// One rule for what a join carries of its inputs, held by both engines (the built-in engine and the
// processor, the first input and a later one) and by the parts of a split: bookmarks with every action
// they may keep, the first input's catalog, the description (XMP), form fields and named destinations.
// Checked with qpdf's JSON of the outputs.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "apps/joiner/Engines/Processor/ProcessorClient.h"
#include "printer/Protocol.h"
#include "support/TestSupport.h"
#include "support/TiffBytes.h"
#include "tests/support/PdfBuilder.h"

// A namespace of its own: the test program is built as one unit with others.
namespace carry_rule_test {

namespace fs = std::filesystem;

// One page of the given width, showing nothing.
std::string OnePagePdf(int width) {
  return BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " 100] >>"}});
}

// The outline as lines: each item indented by its level, its title, style (/F, /C) and what it leads
// to: "Dest(w)" for a page (by its width; a go-to action with nothing after it counts as a destination),
// the chain of its actions, or "-".
const char* kOutlineScript = R"(
def w(p): return get(get(p)['/MediaBox'])[2]
def act(a):
  a=get(a)
  if isinstance(a,list): return '['+','.join(act(x) for x in a)+']'
  s=get(a['/S'])[1:]
  arg={'GoTo':lambda:str(w(get(a['/D'])[0])),'URI':lambda:get(a['/URI'])[2:],
       'GoToR':lambda:get(a['/F'])[2:],'Named':lambda:get(a['/N'])[1:]}.get(s,lambda:'?')()
  return s+'('+arg+')'+('>'+act(a['/Next']) if '/Next' in a else '')
def show(items,depth):
  for o in items:
    n=get(o['object']); a=get(n.get('/A'))
    if a is not None and ('/Next' in a or get(a['/S'])!='/GoTo'): target=act(a)
    elif o['destpageposfrom1']: target='Dest(%s)'%w(pageKeys[o['destpageposfrom1']-1])
    else: target='-'
    print('  '*depth+o['title'], get(n.get('/F',0)), get(n.get('/C',[])), target)
    show(o['kids'],depth+1)
show(d['outlines'],0)
)";

// Two pages (widths 200 and 300) whose outline holds a chapter heading that is a title alone over an
// item of page 2, a styled title alone, items that go to another file, run named viewer actions, open a
// web address and go on to page 1, run a script, start a program, open a web address and go on to a
// script and a named action, and go to page 1 and then run a named action.
std::string BookmarksPdf() {
  // The items of the top level, in order, each an object number and its entries.
  const std::vector<std::pair<int32_t, std::string>> top{
      {11, "/Title (Kapitel) /First 12 0 R /Last 12 0 R /Count 1"},
      {13, "/Title (Nur Titel) /F 3 /C [1 0 0]"},
      {14, "/Title (Andere Datei) /A << /S /GoToR /F (other.pdf) /D [0 /Fit] >>"},
      {15, "/Title (Weiter) /A << /S /Named /N /NextPage >>"},
      {16, "/Title (Drucken) /A << /S /Named /N /Print >>"},
      {17,
       "/Title (Web weiter) /A << /S /URI /URI (https://example.org/a) /Next << /S /GoTo /D [3 0 R /Fit] >> "
       ">>"},
      {18, "/Title (Skript) /A << /S /JavaScript /JS (app.alert(1)) >>"},
      {19, "/Title (Programm) /A << /S /Launch /F (calc.exe) >>"},
      {20,
       "/Title (Web dann Skript) /A << /S /URI /URI (https://example.org/b) /Next [<< /S /JavaScript /JS (x) "
       ">> "
       "<< /S /Named /N /FirstPage >>] >>"},
      {21, "/Title (Seite eins) /A << /S /GoTo /D [3 0 R /Fit] /Next << /S /Named /N /LastPage >> >>"}};
  std::vector<std::pair<int32_t, std::string>> objects{
      {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] >>"},
      {10, "<< /Type /Outlines /First 11 0 R /Last 21 0 R /Count 11 >>"},
      {12, "<< /Title (Seite zwei) /Parent 11 0 R /Dest [4 0 R /Fit] >>"}};
  for (size_t i = 0; i < top.size(); ++i) {
    std::string links;
    if (i > 0) links += " /Prev " + std::to_string(top[i - 1].first) + " 0 R";
    if (i + 1 < top.size()) links += " /Next " + std::to_string(top[i + 1].first) + " 0 R";
    objects.push_back({top[i].first, "<< " + top[i].second + " /Parent 10 0 R" + links + " >>"});
  }
  return BuildPdfFromObjects(objects);
}

struct TRun {
  bool Written = false;
  std::vector<std::string> Warnings;
};

// How a case writes its file: a join of the built-in engine (plain, PDF/A-1b, or of the first page of
// each input), of the processor, a
// burst of its input into the folder "parts", or none (an earlier case's run wrote it).
enum class TWriter { wBuiltIn, wBuiltInPdfA, wBuiltInFirstPage, wProcessor, wBurst, wEarlier };

// A run, the file to look at, what a script prints of that file and the warnings of the run, in any
// order.
struct TCarryCase {
  const char* Name;
  TWriter Writer;
  std::vector<std::string> Inputs;
  std::string Output;
  std::string Expected;
  std::vector<std::string> Warnings;
};

class CarryRuleTest : public ::testing::Test {
 protected:
  CarryRuleTest() {
    fs::current_path(dir_.Path());
    RegisterNewestProcessor();
    WriteBytes("b.pdf", OnePagePdf(400));
  }
  ~CarryRuleTest() override { fs::current_path(previous_); }

  void SetUp() override {
    for (const char* tool : {"qpdf", "python3"})
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  }

  static TRun BuiltIn(const std::vector<std::string>& inputs, const std::string& out, bool pdfA = false,
                      const std::string& range = "", const TOutputSecurity* security = nullptr) {
    TSandrel engine;
    if (security) {
      TSecurityParams params;
      FillSecurityParams(*security, params);
      engine.Document().AddSecurity(&params);
    }
    // The information the program's output settings give a join: empty texts where the user gave none.
    TPdfDictInfo& info = engine.Document().Info();
    info.SetTitle("");
    info.SetAuthor("");
    info.SetSubject("");
    info.SetKeywords("");
    if (pdfA) {
      TPdfSaveOptions options = engine.SaveOptions();
      options.Include(soPDFA1BConform);
      engine.SetSaveOptions(options);
    }
    TRun run;
    engine.OnWarning = [&](TObject*, const std::string& text) { run.Warnings.push_back(text); };
    TDocumentList list;
    for (const std::string& input : inputs)
      list.Add(input, range, 0, true);
    run.Written = engine.MergeFiles(list, out, true);
    return run;
  }

  TRun Processor(const std::vector<std::string>& inputs, const std::string& out,
                 const TOutputSecurity* security = nullptr) {
    TBriscoProcessor processor;
    TRun run;
    processor.OnWarning = [&](const std::string& text) { run.Warnings.push_back(text); };
    std::vector<std::string> errors;
    processor.OnError = [&](const std::string& text) { errors.push_back(text); };
    TInputDocuments documents;
    for (const std::string& input : inputs)
      documents.push_back({input, ""});
    run.Written = processor.MergeFiles(documents, out, true);
    if (security && run.Written)
      run.Written =
          processor.EncryptFile(out, out, security->OwnerPassword, security->UserPassword,
                                ProcessorPermissions(security->Permissions), security->EncryptionMethod);
    EXPECT_EQ(errors, std::vector<std::string>{});
    return run;
  }

  // Every page of input into a file of its own in folder ("<stem>1.pdf", ...).
  static TRun Burst(const std::string& input, const std::string& folder) {
    fs::create_directories(folder);
    TSandrel engine;
    TRun run;
    engine.OnWarning = [&](TObject*, const std::string& text) { run.Warnings.push_back(text); };
    run.Written = engine.SplitBurst(input, folder);
    return run;
  }

  static std::vector<std::string> Sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  TRun Write(const TCarryCase& c) {
    switch (c.Writer) {
      case TWriter::wBuiltIn:
      case TWriter::wBuiltInPdfA:
        return BuiltIn(c.Inputs, c.Output, c.Writer == TWriter::wBuiltInPdfA);
      case TWriter::wBuiltInFirstPage:
        return BuiltIn(c.Inputs, c.Output, false, "1");
      case TWriter::wProcessor:
        return Processor(c.Inputs, c.Output);
      case TWriter::wBurst:
        return Burst(c.Inputs.front(), "parts");
      case TWriter::wEarlier:
        break;
    }
    return {true, {}};
  }

  // Runs the cases in order, each checked by the script over qpdf's JSON of its file.
  void Check(const std::vector<TCarryCase>& cases, const std::string& script,
             const std::vector<std::string>& moreKeys = {}) {
    for (const TCarryCase& c : cases) {
      SCOPED_TRACE(c.Name);
      const TRun run = Write(c);
      ASSERT_TRUE(run.Written);
      EXPECT_EQ(Sorted(run.Warnings), Sorted(c.Warnings));
      EXPECT_EQ(QpdfJsonScript(c.Output, script, moreKeys), c.Expected);
      EXPECT_EQ(RunProgram({"qpdf", "--check", c.Output}), 0);
    }
  }

  fs::path previous_ = fs::current_path();
  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
};

// Every bookmark comes along with its title, style and the bookmarks below it: titles alone, items that
// go to another file, run a named action or open a web address, each with the actions after it; a
// script or a program to start is cut from its item, which stays, and named, by both engines, for the
// first input and a later one. A part of a split, as a join of some pages, holds the items of its pages,
// those of which nothing leads to a page, and the items above them. A PDF/A-1 join keeps what PDF/A-1
// allows and names what its fix removes.
TEST_F(CarryRuleTest, BookmarksAreCarriedWithTheActionsTheyMayKeep) {
  WriteBytes("bookmarks.pdf", BookmarksPdf());
  // What a join of page 1 keeps, and what a join of both pages keeps besides: the chapter.
  const std::string pageOne =
      "Nur Titel 3 [1, 0, 0] -\n"
      "Andere Datei 0 [] GoToR(other.pdf)\n"
      "Weiter 0 [] Named(NextPage)\n"
      "Drucken 0 [] Named(Print)\n"
      "Web weiter 0 [] URI(https://example.org/a)>GoTo(200)\n"
      "Skript 0 [] -\n"
      "Programm 0 [] -\n"
      "Web dann Skript 0 [] URI(https://example.org/b)>[Named(FirstPage)]\n"
      "Seite eins 0 [] GoTo(200)>Named(LastPage)\n";
  const std::string everything = "Kapitel 0 [] -\n  Seite zwei 0 [] Dest(300)\n" + pageOne;
  const std::vector<std::string> named{
      FormatMessageText(
          kMergeNotCarried,
          {"bookmarks.pdf", "Lesezeichen-Aktion \"JavaScript\" (die Lesezeichen bleiben ohne sie)"}),
      FormatMessageText(
          kMergeNotCarried,
          {"bookmarks.pdf", "Lesezeichen-Aktion \"Launch\" (die Lesezeichen bleiben ohne sie)"})};
  std::string withoutPrint = everything;
  withoutPrint.replace(withoutPrint.find("Named(Print)"), 12, "-");
  std::vector<std::string> namedInPdfA = named;
  namedInPdfA.push_back("Für PDF/A-1b entfernt: Aktion nicht erlaubt: \"Named Print\"");
  using enum TWriter;
  Check({{"built-in", wBuiltIn, {"bookmarks.pdf"}, "builtin.pdf", everything, named},
         {"processor, first input", wProcessor, {"bookmarks.pdf", "b.pdf"}, "first.pdf", everything, named},
         {"processor, later input", wProcessor, {"b.pdf", "bookmarks.pdf"}, "later.pdf", everything, named},
         // The split says it for its first part.
         {"split, part 1", wBurst, {"bookmarks.pdf"}, "parts/bookmarks1.pdf", pageOne, named},
         // A join of page 1 keeps what the part of page 1 keeps: the chapter, whose item leads to page 2,
         // goes.
         {"built-in, page 1", wBuiltInFirstPage, {"bookmarks.pdf"}, "page1.pdf", pageOne, named},
         {"split, part 2",
          wEarlier,
          {},
          "parts/bookmarks2.pdf",
          "Kapitel 0 [] -\n"
          "  Seite zwei 0 [] Dest(300)\n"
          "Nur Titel 3 [1, 0, 0] -\n"
          "Andere Datei 0 [] GoToR(other.pdf)\n"
          "Weiter 0 [] Named(NextPage)\n"
          "Drucken 0 [] Named(Print)\n"
          "Web weiter 0 [] URI(https://example.org/a)\n"
          "Skript 0 [] -\n"
          "Programm 0 [] -\n"
          "Web dann Skript 0 [] URI(https://example.org/b)>[Named(FirstPage)]\n",
          {}},
         // PDF/A-1 allows the named actions of page turning only: its fix takes the other away and says so.
         {"built-in, PDF/A-1", wBuiltInPdfA, {"bookmarks.pdf"}, "pdfa.pdf", withoutPrint, namedInPdfA}},
        kOutlineScript, {"outlines"});

  // A root without /Last, which readers do without, keeps its items.
  std::string withoutLast = BookmarksPdf();
  withoutLast.replace(withoutLast.find("/Last 21 0 R"), 12, "            ");
  WriteBytes("without-last.pdf", withoutLast);
  ASSERT_TRUE(BuiltIn({"without-last.pdf"}, "without-last-out.pdf").Written);
  EXPECT_EQ(QpdfJsonScript("without-last-out.pdf", kOutlineScript, {"outlines"}), everything);
}

// One page whose outline has the given number of items, each opening a web address and going on along a
// chain of chain - 1 more, all items sharing the one chain (indirect actions, numbered from 10000).
std::string SharedChainPdf(int items, int chain) {
  std::vector<std::pair<int32_t, std::string>> objects{
      {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
      {4, "<< /Type /Outlines /First 5 0 R /Last " + std::to_string(4 + items) + " 0 R /Count " +
              std::to_string(items) + " >>"}};
  for (int i = 1; i <= items; ++i)
    objects.push_back({4 + i, "<< /Title (Item " + std::to_string(i) + ") /Parent 4 0 R /A 10000 0 R" +
                                  (i > 1 ? " /Prev " + std::to_string(3 + i) + " 0 R" : std::string()) +
                                  (i < items ? " /Next " + std::to_string(5 + i) + " 0 R" : std::string()) +
                                  " >>"});
  for (int i = 0; i < chain; ++i)
    objects.push_back({10000 + i, "<< /S /URI /URI (https://example.org/" + std::to_string(i) + ")" +
                                      (i + 1 < chain ? " /Next " + std::to_string(10001 + i) + " 0 R" : "") +
                                      " >>"});
  return BuildPdfFromObjects(objects);
}

// Items that share a chain of actions share its copy: the join of 2000 items along one chain of 100
// actions holds 100 actions, in both engines, not 200,000. A chain longer than a copy follows is cut
// there and named.
TEST_F(CarryRuleTest, ActionChainsAreCopiedOnceAndWithinABound) {
  WriteBytes("shared.pdf", SharedChainPdf(2000, 100));
  WriteBytes("long.pdf", SharedChainPdf(1, 300));
  // The items of the outline, and the web links in the whole file.
  const std::string script =
      "def count(v):\n"
      "  if isinstance(v,dict): return (v.get('/S')=='/URI')+sum(count(x) for x in v.values())\n"
      "  if isinstance(v,list): return sum(count(x) for x in v)\n"
      "  return 0\n"
      "print(len(d['outlines']), sum(count(o.get('value')) for k,o in objs.items() if "
      "k.startswith('obj:')))\n";
  const std::vector<std::string> tooLong{FormatMessageText(
      kMergeNotCarried, {"long.pdf", "Lesezeichen-Aktionen einer zu langen Kette (/Next)"})};
  using enum TWriter;
  Check({{"built-in", wBuiltIn, {"shared.pdf"}, "builtin.pdf", "2000 100\n", {}},
         {"processor, first input", wProcessor, {"shared.pdf", "b.pdf"}, "first.pdf", "2000 100\n", {}},
         {"processor, later input", wProcessor, {"b.pdf", "shared.pdf"}, "later.pdf", "2000 100\n", {}},
         {"built-in, long", wBuiltIn, {"long.pdf"}, "builtin-long.pdf", "1 256\n", tooLong},
         {"processor, long", wProcessor, {"b.pdf", "long.pdf"}, "later-long.pdf", "1 256\n", tooLong}},
        script, {"outlines"});
}

// One page whose outline is levels deep, one title at each level.
std::string DeepOutlinePdf(int levels) {
  std::vector<std::pair<int32_t, std::string>> objects{
      {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
      {4, "<< /Type /Outlines /First 10 0 R /Last 10 0 R >>"}};
  for (int i = 0; i < levels; ++i) {
    std::string item = "<< /Title (Ebene " + std::to_string(i + 1) + ") /Parent " +
                       std::to_string(i == 0 ? 4 : 9 + i) + " 0 R";
    if (i + 1 < levels)
      item += " /First " + std::to_string(11 + i) + " 0 R /Last " + std::to_string(11 + i) + " 0 R";
    objects.push_back({10 + i, item + " >>"});
  }
  return BuildPdfFromObjects(objects);
}

// Bookmarks below the 256 levels a copy follows are left out and named, by both engines and a split; an
// outline of 256 levels comes along whole, nothing named.
TEST_F(CarryRuleTest, BookmarksBelowTheLevelsFollowedAreNamed) {
  WriteBytes("deep.pdf", DeepOutlinePdf(300));
  WriteBytes("levels.pdf", DeepOutlinePdf(256));
  // The levels of the output's outline and the title of the deepest.
  const std::string script =
      "n=get(root['/Outlines']).get('/First'); depth=0\n"
      "while n: depth+=1; last=get(get(n)['/Title']); n=get(n).get('/First')\n"
      "print(depth, last[2:])\n";
  const std::string kept = "256 Ebene 256\n";
  const std::vector<std::string> named{
      FormatMessageText(kMergeNotCarried, {"deep.pdf", "Lesezeichen unterhalb der 256. Ebene (/Outlines)"})};
  using enum TWriter;
  Check({{"built-in", wBuiltIn, {"deep.pdf"}, "builtin.pdf", kept, named},
         {"processor, later input", wProcessor, {"b.pdf", "deep.pdf"}, "later.pdf", kept, named},
         {"processor, first input", wProcessor, {"deep.pdf", "b.pdf"}, "first.pdf", kept, named},
         {"split", wBurst, {"deep.pdf"}, "parts/deep1.pdf", kept, named},
         {"built-in, 256 levels", wBuiltIn, {"levels.pdf"}, "levels-builtin.pdf", kept, {}},
         {"processor, 256 levels", wProcessor, {"b.pdf", "levels.pdf"}, "levels-later.pdf", kept, {}},
         {"split, 256 levels", wBurst, {"levels.pdf"}, "parts/levels1.pdf", kept, {}}},
        script);
}

// Two pages (widths 200 and 300) whose outline has one item leading to page 2 by its number ([1 /Fit])
// with two items below it that lead to the pages and to each other in a loop (C /Next B after B /Next C).
std::string LoopingOutlinePdf() {
  return BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] >>"},
       {9, "<< /Type /Outlines /First 10 0 R /Last 10 0 R /Count 3 >>"},
       {10, "<< /Title (A) /Parent 9 0 R /First 11 0 R /Last 12 0 R /Count 2 /Dest [1 /Fit] >>"},
       {11, "<< /Title (B) /Parent 10 0 R /Next 12 0 R /Dest [3 0 R /Fit] >>"},
       {12, "<< /Title (C) /Parent 10 0 R /Prev 11 0 R /Next 11 0 R /Dest [4 0 R /Fit] >>"}});
}

// The outline as lines (title and the width of the page it leads to, indented by level), walked by
// links as a reader does, ending where an item comes again ("loop") or after 1000 items ("more").
const char* kOutlineWalkScript = R"(
seen=set(); lines=[]
def walk(ref,depth):
  while ref:
    if ref in seen or len(lines)>=1000: lines.append('loop' if ref in seen else 'more'); return
    seen.add(ref); n=get(ref); dest=get(n.get('/Dest')); page=get(dest[0]) if dest else None
    lines.append('  '*depth+get(n['/Title'])[2:]+' '+(str(get(page['/MediaBox'])[2]) if isinstance(page,dict) else '-'))
    walk(n.get('/First'),depth+1); ref=n.get('/Next')
walk(get(root['/Outlines']).get('/First'),0)
print('\n'.join(lines))
)";

// An outline whose items lead back into their own chain is cut where it comes back, by both engines, for
// the first input and a later one, and the join ends with the items it has (a walk of the written file
// meets no item twice); a destination that gives its page by number leads to that page of its input.
TEST_F(CarryRuleTest, AnOutlineLoopIsCutAndPageNumbersLeadToTheirPages) {
  WriteBytes("loop.pdf", LoopingOutlinePdf());
  const std::string cut = "A 300\n  B 200\n  C 300\n";
  using enum TWriter;
  RunUnderHangGuard("joins of an outline with a loop", [&] {
    Check({{"built-in, first input", wBuiltIn, {"loop.pdf", "b.pdf"}, "builtin-first.pdf", cut, {}},
           {"built-in, later input", wBuiltIn, {"b.pdf", "loop.pdf"}, "builtin-later.pdf", cut, {}},
           {"processor, first input", wProcessor, {"loop.pdf", "b.pdf"}, "first.pdf", cut, {}},
           {"processor, later input", wProcessor, {"b.pdf", "loop.pdf"}, "later.pdf", cut, {}}},
          kOutlineWalkScript);
  });
}

// Three pages (widths 200, 300, 400) with a text field whose widgets are on pages 1 and 3 and a radio
// group with one button on each page, the second chosen.
std::string FieldsAcrossPagesPdf() {
  std::vector<std::pair<int32_t, std::string>> objects{
      {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 30 0 R] >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
      {20, "<< /FT /Tx /T (same) /V (Hallo) /Kids [21 0 R 23 0 R] >>"},
      {30, "<< /FT /Btn /Ff 49152 /T (choice) /V /b /Kids [31 0 R 32 0 R 33 0 R] >>"},
      {40, PdfStreamObject("", "/Type /XObject /Subtype /Form /BBox [0 0 20 20]")}};
  for (int i = 0; i < 3; ++i) {
    const std::string page = std::to_string(3 + i);
    const std::string button = std::string(1, char('a' + i));
    objects.push_back({3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(200 + 100 * i) +
                                  " 100] /Annots [" + (i == 1 ? "" : std::to_string(21 + i) + " 0 R ") +
                                  std::to_string(31 + i) + " 0 R] >>"});
    if (i != 1)
      objects.push_back({21 + i, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [10 10 100 40] /P " +
                                     page + " 0 R >>"});
    objects.push_back({31 + i, "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [10 50 30 70] /P " +
                                   page + " 0 R /AS /" + (i == 1 ? button : "Off") + " /AP << /N << /" +
                                   button + " 40 0 R /Off 40 0 R >> >> >>"});
  }
  return BuildPdfFromObjects(objects);
}

// A field whose widgets lie on several pages stays one field, a radio group one group, in both engines;
// the fields of an input whose names the join holds already are renamed "name_2" by both, and named.
TEST_F(CarryRuleTest, FieldsAcrossPagesStayOneFieldAndRenamingsAreNamed) {
  WriteBytes("form.pdf", FieldsAcrossPagesPdf());
  // Each field by its full name and value with the pages of its widgets, and the number of fields the
  // form lists.
  const std::string script =
      "fs={}\n"
      "for f in d['acroform']['fields']: "
      "fs.setdefault((f['fullname'],str(f['value'])),[]).append(f['pageposfrom1'])\n"
      "print(sorted((k[0],k[1],sorted(v)) for k,v in fs.items()), "
      "len(get(get(root['/AcroForm'])['/Fields'])))\n";
  const std::string later = "[('choice', '/b', [2, 3, 4]), ('same', 'u:Hallo', [2, 4])] 2\n";
  const std::string twice =
      "[('choice', '/b', [1, 2, 3]), ('choice_2', '/b', [4, 5, 6]), ('same', 'u:Hallo', [1, 3]), "
      "('same_2', 'u:Hallo', [4, 6])] 4\n";
  const std::vector<std::string> renamed{
      FormatMessageText(kMergeFieldRenamed, {"same", "form.pdf", "same_2"}),
      FormatMessageText(kMergeFieldRenamed, {"choice", "form.pdf", "choice_2"})};
  using enum TWriter;
  Check({{"built-in, later input", wBuiltIn, {"b.pdf", "form.pdf"}, "builtin.pdf", later, {}},
         {"processor, later input", wProcessor, {"b.pdf", "form.pdf"}, "later.pdf", later, {}},
         {"built-in, twice", wBuiltIn, {"form.pdf", "form.pdf"}, "builtin-twice.pdf", twice, renamed},
         {"processor, twice", wProcessor, {"form.pdf", "form.pdf"}, "twice.pdf", twice, renamed}},
        script, {"acroform"});
}

// One page whose catalog holds what applies to its own pages only: an open action, a portfolio, a
// structure tree with its marking, an output intent and an article thread (its bead on the page), and
// a language; the page has actions and its place in the structure tree.
std::string CatalogPdf() {
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /OpenAction [3 0 R /Fit] /Collection << /Type /Collection /View /D "
        ">> "
        "/StructTreeRoot 5 0 R /MarkInfo << /Marked true >> /OutputIntents [<< /Type /OutputIntent /S "
        "/GTS_PDFX /OutputConditionIdentifier (CGATS TR 001) >>] /Threads [6 0 R] /Lang (de-DE) >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /StructParents 0 /B [7 0 R] "
        "/AA << /O << /S /Named /N /NextPage >> >> >>"},
       {5, "<< /Type /StructTreeRoot /K [] >>"},
       {6, "<< /Type /Thread /F 7 0 R >>"},
       {7, "<< /Type /Bead /T 6 0 R /N 7 0 R /V 7 0 R /P 3 0 R /R [0 0 100 100] >>"}});
}

// What applies to one input's pages only is not applied to the whole join: the first input's open
// action, portfolio, structure tree, output intents, threads and page keys are left out and named as a
// later input's are, by both engines, and by a split; its language, a setting, stays (and is taken from
// a later input where the join has none).
TEST_F(CarryRuleTest, TheFirstInputsCatalogFollowsTheRuleOfEveryInput) {
  WriteBytes("catalog.pdf", CatalogPdf());
  std::vector<std::string> named;
  for (const char* part : {"Aktion beim Öffnen (/OpenAction)", "PDF-Portfolio (/Collection)",
                           "Strukturbaum für die Barrierefreiheit (/StructTreeRoot)",
                           "Ausgabebedingung (/OutputIntents)", "Artikel (/Threads)", "Seitenaktionen (/AA)"})
    named.push_back(FormatMessageText(kMergeNotCarried, {"catalog.pdf", part}));
  const std::string script =
      "kinds=('/OpenAction','/Collection','/StructTreeRoot','/MarkInfo','/OutputIntents','/Threads')\n"
      "print(sorted(k for k in root if k in kinds), sorted(k for p in pages for k in p if k in "
      "('/B','/StructParents','/AA')), get(root.get('/Lang')))\n";
  const std::string none = "[] [] u:de-DE\n";
  using enum TWriter;
  Check({{"built-in, first input", wBuiltIn, {"catalog.pdf", "b.pdf"}, "builtin.pdf", none, named},
         {"processor, first input", wProcessor, {"catalog.pdf", "b.pdf"}, "first.pdf", none, named},
         {"processor, later input", wProcessor, {"b.pdf", "catalog.pdf"}, "later.pdf", none, named},
         {"split", wBurst, {"catalog.pdf"}, "parts/catalog1.pdf", none, named}},
        script);
}

// A description holding a title, rights and two creators, claims of PDF/A-1b and PDF/UA conformance,
// ids, a date and a producer; readable or not.
std::string DescribedPdf(bool readable) {
  const std::string packet =
      readable ? "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                 "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                 "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                 "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                 "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
                 "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
                 "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\" pdfaid:part=\"1\" "
                 "pdfaid:conformance=\"B\" pdfuaid:part=\"1\" xmpMM:DocumentID=\"uuid:old-document\" "
                 "xmpMM:InstanceID=\"uuid:old-instance\" xmp:ModifyDate=\"2001-01-01T00:00:00Z\" "
                 "pdf:Producer=\"Old producer\"><dc:title><rdf:Alt><rdf:li "
                 "xml:lang=\"x-default\">Bericht</rdf:li></rdf:Alt></dc:title><dc:rights><rdf:Alt><rdf:li "
                 "xml:lang=\"x-default\">Alle Rechte vorbehalten</rdf:li></rdf:Alt></dc:rights>"
                 "<dc:creator><rdf:Seq><rdf:li>Anna</rdf:li><rdf:li>Max</rdf:li></rdf:Seq></dc:creator>"
                 "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>"
               : "no description at all";
  return BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
                              {4, PdfStreamObject(packet, "/Type /Metadata /Subtype /XML")}});
}

// The description of the output, said in words: whether it holds the rights and the title, a claim of
// conformance, the old ids, a new id, the old date and producer, the producer and modification date of
// the information dictionary, both creators and a description (subject); then the information's title
// and author ("-" without); "none" without a description.
const char* kDescriptionScript = R"(
if '/Metadata' not in root: print('none'); raise SystemExit
x=data(root['/Metadata'])
info=get(objs['trailer']['value'].get('/Info',{}))
producer=get(info.get('/Producer','u:(no information)'))[2:]
date=get(info.get('/ModDate','u:D:(no information)'))[4:16]
stated=date[:4]+'-'+date[4:6]+'-'+date[6:8]+'T'+date[8:10]+':'+date[10:12]
print('Alle Rechte vorbehalten' in x, 'Bericht' in x, 'pdfaid:part' in x or 'pdfuaid:part' in x,
      'old-document' in x or 'old-instance' in x, x.count('uuid:'), '2001-01-01' in x, 'Old producer' in x,
      producer in x, stated in x, 'Anna' in x and 'Max' in x, 'dc:description' in x,
      get(info.get('/Title','u:-'))[2:] or '(empty)', get(info.get('/Author','u:-'))[2:] or '(empty)')
)";

// The first input's description reaches the join (that of the first input that has one), the parts of a
// split too: its rights, title and creators stay, its claims of conformance go, it gets new ids, and the
// built-in engine brings its dates and producer in line with the information dictionary, whose empty
// title and author it fills from the description (the processor leaves both as they were). The
// processor's document information step states its title in it as well. A
// description that does not read is named. Under PDF/A-1, where the join writes its own from the
// information, the title and first author fill the information all the same and so stand in the one
// written; what it does not say again (the rights, the second author) is named.
TEST_F(CarryRuleTest, TheFirstDescriptionIsCarriedUpToDateOrNamed) {
  WriteBytes("described.pdf", DescribedPdf(true));
  WriteBytes("unreadable.pdf", DescribedPdf(false));
  const std::string updated = "True True False False 2 False False True True True False Bericht Anna\n";
  const std::string kept = "True True False False 2 True True False False True False - -\n";
  const std::string unreadableNamed =
      FormatMessageText(kMergeNotCarried, {"unreadable.pdf", "XMP-Metadaten des Dokuments (/Metadata)"});
  using enum TWriter;
  Check({{"built-in", wBuiltIn, {"described.pdf", "b.pdf"}, "builtin.pdf", updated, {}},
         {"built-in, first with one", wBuiltIn, {"b.pdf", "described.pdf"}, "second.pdf", updated, {}},
         {"split", wBurst, {"described.pdf"}, "parts/described1.pdf", updated, {}},
         {"processor", wProcessor, {"described.pdf", "b.pdf"}, "first.pdf", kept, {}},
         {"processor, first with one", wProcessor, {"b.pdf", "described.pdf"}, "later.pdf", kept, {}},
         {"built-in, unreadable",
          wBuiltIn,
          {"unreadable.pdf", "b.pdf"},
          "builtin-x.pdf",
          "none\n",
          {unreadableNamed}},
         {"processor, unreadable",
          wProcessor,
          {"unreadable.pdf", "b.pdf"},
          "first-x.pdf",
          "none\n",
          {unreadableNamed}},
         {"built-in, PDF/A-1",
          wBuiltInPdfA,
          {"described.pdf", "b.pdf"},
          "pdfa.pdf",
          "False True True False 0 False False True True False True Bericht Anna\n",
          {FormatMessageText(
              kMergeNotCarried,
              {"described.pdf",
               "Angaben der XMP-Metadaten, die die Dokumentinformation nicht wiederholt (/Metadata)"})}}},
        kDescriptionScript);

  TBriscoProcessor processor;
  ASSERT_TRUE(processor.SetDocumentInfo("first.pdf", "first.pdf", "Neuer Titel", "Erika", "", ""));
  EXPECT_EQ(QpdfJsonScript(
                "first.pdf",
                "x=data(root['/Metadata'])\n"
                "print('Neuer Titel' in x, 'Bericht' in x, 'Erika' in x, 'Alle Rechte vorbehalten' in x)\n"),
            "True False True True\n");
}

// A field whose widget names it as its parent without being listed in its /Kids (/Kids []), holding the
// value: two pages, the field's widget on the first.
std::string ParentWithoutKidsPdf() {
  return BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Annots [6 0 R] >>"},
       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] >>"},
       {5, "<< /FT /Tx /T (name) /V (Erika) /Kids [] >>"},
       {6, "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [10 10 100 40] /P 3 0 R >>"}});
}

// A field whose /Kids is empty holds its value all the same: it stays in the form of the join (both
// engines, first input and later) and of the split's parts (its form names no page of it, as of a field
// without a widget).
TEST_F(CarryRuleTest, AFieldWithEmptyKidsStaysInTheForm) {
  WriteBytes("field.pdf", ParentWithoutKidsPdf());
  const std::string script =
      "form=get(root.get('/AcroForm',{}))\n"
      "print([(get(get(f)['/T'])[2:], get(get(f).get('/V','u:-'))[2:]) for f in "
      "get(form.get('/Fields',[]))])\n";
  const std::string kept = "[('name', 'Erika')]\n";
  using enum TWriter;
  Check({{"built-in", wBuiltIn, {"field.pdf", "b.pdf"}, "builtin.pdf", kept, {}},
         {"processor, first input", wProcessor, {"field.pdf", "b.pdf"}, "first.pdf", kept, {}},
         {"processor, later input", wProcessor, {"b.pdf", "field.pdf"}, "later.pdf", kept, {}},
         {"split, part of the widget", wBurst, {"field.pdf"}, "parts/field1.pdf", kept, {}},
         {"split, other part", wEarlier, {}, "parts/field2.pdf", kept, {}}},
        script);
}

// Three pages with names: /cover in the catalog's /Dests dictionary on page 1, (two) and (three) in the
// /Names /Dests tree on pages 2 and 3 (the latter through a dictionary's /D), and (gone), whose page is
// an object the file lacks.
std::string NamedPagesPdf() {
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /Dests << /cover [3 0 R /Fit] >> /Names << /Dests << /Names [(gone) "
        "[9 0 R /Fit] (three) << /D [5 0 R /XYZ 0 50 0] >> (two) [4 0 R /FitH 80]] >> >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"},
       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
       {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] >>"}});
}

// Each part of a split carries the named destinations of its pages (links from outside by name find
// them), each leading to its page there; a name that leads to no page of the source is named once.
TEST_F(CarryRuleTest, SplitPartsCarryTheNamesOfTheirPages) {
  WriteBytes("names.pdf", NamedPagesPdf());
  const TRun run = Burst("names.pdf", "parts");
  ASSERT_TRUE(run.Written);
  EXPECT_EQ(run.Warnings, std::vector<std::string>{DestinationsLeftOutText("names.pdf", {"gone"})});
  const std::string script =
      "def pairs(n):\n"
      "  n=get(n); r=list(get(n.get('/Names',[])))\n"
      "  for k in get(n.get('/Kids',[])): r+=pairs(k)\n"
      "  return r\n"
      "p=pairs(get(root.get('/Names',{})).get('/Dests',{}))\n"
      "print([(get(k)[2:], pageIndex[get(v)[0]], get(v)[1:]) for k,v in zip(p[0::2],p[1::2])])\n";
  EXPECT_EQ(QpdfJsonScript("parts/names1.pdf", script), "[('cover', 0, ['/Fit'])]\n");
  EXPECT_EQ(QpdfJsonScript("parts/names2.pdf", script), "[('two', 0, ['/FitH', 80])]\n");
  EXPECT_EQ(QpdfJsonScript("parts/names3.pdf", script), "[('three', 0, ['/XYZ', 0, 50, 0])]\n");
}

// What a reader finds in a joined file, one line for each thing: every page (its box, inherited or a reader's
// default where it has none, and its text), every
// bookmark (title, level and the page it leads to, or its action), every field (full name and value with
// the pages of its widgets), every named destination with its page, the encryption (revision, version,
// key length, method) and what it allows, and the document information and description. Each line begins
// with what it is about, which the comparison keys on.
const char* kSummaryScript = R"(
import subprocess,sys
r=subprocess.run(['qpdf','--json=2','--json-key=acroform','--json-key=encrypt',sys.argv[1]],capture_output=True)
extra=json.loads(r.stdout); out=[]
text=subprocess.run(['pdftotext','-layout',sys.argv[1],'-'],capture_output=True).stdout.decode('utf-8','replace').split('\f')
def box(p,depth=0):
  p=get(p)
  if '/MediaBox' in p or depth>32 or '/Parent' not in p: return get(p.get('/MediaBox',[0,0,612,792]))
  return box(p['/Parent'],depth+1)
for i,p in enumerate(pages):
  out.append('page %d: %s %s'%(i+1,box(p),' '.join(text[i].split()) if i<len(text) else ''))
names={}
for k,v in get(root.get('/Dests',{})).items(): names[k]=v
def tree(n,depth=0):
  n=get(n); r=list(get(n.get('/Names',[]))) if isinstance(n,dict) else []
  for k in (get(n.get('/Kids',[])) if isinstance(n,dict) and depth<32 else []): r+=tree(k,depth+1)
  return r
t=tree(get(root.get('/Names',{})).get('/Dests',{}))
for k,v in zip(t[0::2],t[1::2]): names[get(k)]=v
def page_of(v,depth=0):
  v=get(v)
  if depth>4 or v is None: return '-'
  if isinstance(v,str): return page_of(names.get(v),depth+1)
  if isinstance(v,dict): return page_of(v.get('/D'),depth+1)
  if isinstance(v,list) and v: return str(pageIndex.get(v[0],'-'))
  return '-'
for k in sorted(names): out.append('dest %s: %s'%(k[2:] if k[:2] in ('u:','b:') else k[1:],page_of(names[k])))
seen=set(); items=[0]
def walk(ref,depth):
  while ref and ref not in seen and items[0]<5000:
    seen.add(ref); n=get(ref); a=get(n.get('/A')); items[0]+=1
    if '/Dest' in n: target=page_of(n['/Dest'])
    elif isinstance(a,dict) and get(a.get('/S'))=='/GoTo' and '/Next' not in a: target=page_of(a.get('/D'))
    elif isinstance(a,dict): target=get(a.get('/S'))
    else: target='-'
    out.append('bookmark %d: %s%s %s'%(items[0],'  '*depth,get(n.get('/Title','u:'))[2:],target))
    walk(n.get('/First'),depth+1); ref=n.get('/Next')
walk(get(root.get('/Outlines',{})).get('/First'),0)
fields={}
for f in extra.get('acroform',{}).get('fields',[]): fields.setdefault((f['fullname'],str(f['value'])),[]).append(f['pageposfrom1'])
for (name,value),where in sorted(fields.items()): out.append('field %s: %s %s'%(name,value,sorted(where)))
e=extra.get('encrypt',{})
if e.get('encrypted'):
  q=e['parameters']
  out.append('encryption: R %s V %s %s bit %s'%(q['R'],q['V'],q['bits'],q['streammethod']))
  out.append('privileges: %s'%sorted(k for k,v in e['capabilities'].items() if v))
info=get(objs['trailer']['value'].get('/Info',{}))
for k in ('/Title','/Author','/Subject','/Keywords'): out.append('info %s: %s'%(k[1:],get(info.get(k,'u:'))[2:]))
out.append('metadata: %s'%('/Metadata' in root))
print('\n'.join(out))
)";

// The summary's lines by what they are about.
std::map<std::string, std::string> SummaryLines(const std::string& summary) {
  std::map<std::string, std::string> lines;
  std::istringstream in(summary);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(": ");
    lines[line.substr(0, colon)] = colon == std::string::npos ? "" : line.substr(colon + 2);
  }
  return lines;
}

// The join fixtures of these tests, each written into the current folder under its name.
const std::vector<std::string> kJoinFixtures{"bookmarks.pdf", "shared.pdf",     "deep.pdf",  "catalog.pdf",
                                             "described.pdf", "unreadable.pdf", "field.pdf", "names.pdf",
                                             "loop.pdf",      "form.pdf"};
void WriteJoinFixtures() {
  WriteBytes("bookmarks.pdf", BookmarksPdf());
  WriteBytes("shared.pdf", SharedChainPdf(200, 20));
  WriteBytes("deep.pdf", DeepOutlinePdf(300));
  WriteBytes("catalog.pdf", CatalogPdf());
  WriteBytes("described.pdf", DescribedPdf(true));
  WriteBytes("unreadable.pdf", DescribedPdf(false));
  WriteBytes("field.pdf", ParentWithoutKidsPdf());
  WriteBytes("names.pdf", NamedPagesPdf());
  WriteBytes("loop.pdf", LoopingOutlinePdf());
  WriteBytes("form.pdf", FieldsAcrossPagesPdf());
}

// Each join fixture of these tests, as the first input and as a later one, joined and protected by both
// engines: what a reader finds in the two files is the same, but for the differences listed here with
// their reason. A difference that comes (or goes) fails, so that the engines do not drift apart unseen.
TEST_F(CarryRuleTest, BothEnginesWriteTheSameDocument) {
  WriteJoinFixtures();
  const TOutputSecurity security{
      "o", "", {uaPrintDocument, uaModifyDocument, uaCopyContent}, emRC4_128, cmRC4};
  // What differs, by the line it is in (for every join, or for the joins of one fixture), and why.
  struct TKnownDifference {
    std::string Join;  // the fixture, with " first" or " later" for one of its joins; empty: every join
    std::string Line;
    const char* Reason;
  };
  const std::vector<TKnownDifference> known{
      {"", "info Keywords",
       "the built-in engine adds each input's file name to the keywords (its join's own rule); the processor "
       "writes the keywords it is given"},
      {"described.pdf first", "info Title",
       "the built-in engine fills the empty title from the first description; the processor leaves the "
       "information as it is given (its information step is the runner's)"},
      {"described.pdf first", "info Author", "as the title"},
      {"described.pdf later", "info Title", "as for the first input"},
      {"described.pdf later", "info Author", "as the title"},
  };
  for (const std::string& fixture : kJoinFixtures)
    for (const bool first : {true, false}) {
      SCOPED_TRACE(fixture + (first ? ", first input" : ", later input"));
      const std::vector<std::string> inputs =
          first ? std::vector<std::string>{fixture, "b.pdf"} : std::vector<std::string>{"b.pdf", fixture};
      ASSERT_TRUE(BuiltIn(inputs, "parity-builtin.pdf", false, "", &security).Written);
      ASSERT_TRUE(Processor(inputs, "parity-processor.pdf", &security).Written);
      const std::map<std::string, std::string> builtIn =
          SummaryLines(QpdfJsonScript("parity-builtin.pdf", kSummaryScript));
      const std::map<std::string, std::string> processor =
          SummaryLines(QpdfJsonScript("parity-processor.pdf", kSummaryScript));
      ASSERT_TRUE(builtIn.count("encryption") && processor.count("encryption"));
      std::set<std::string> differing, expected;
      for (const auto& [line, value] : builtIn)
        if (!processor.count(line) || processor.at(line) != value) differing.insert(line);
      for (const auto& [line, value] : processor)
        if (!builtIn.count(line)) differing.insert(line);
      for (const TKnownDifference& difference : known)
        if (difference.Join.empty() || difference.Join == fixture + (first ? " first" : " later"))
          expected.insert(difference.Line);
      EXPECT_EQ(differing, expected) << "built-in:\n"
                                     << QpdfJsonScript("parity-builtin.pdf", kSummaryScript) << "processor:\n"
                                     << QpdfJsonScript("parity-processor.pdf", kSummaryScript);
    }
}

// --- Both engines through the runner a user runs ---------------------------------------------------

// What a reader finds in a joined file (kSummaryScript), and further: the page labels, the version, whether
// it is linearized, the kinds of each page's annotations and a checksum of each page rendered at 9 dpi.
// qpdf's view of the file is read once (QpdfJsonScripts with the further keys of kParityKeys).
std::string ParityScript() {
  std::string script = kSummaryScript;
  const std::string extra =
      "r=subprocess.run(['qpdf','--json=2','--json-key=acroform','--json-key=encrypt',sys.argv[1]],capture_"
      "output=True)\nextra=json.loads(r.stdout); out=[]";
  script.replace(script.find(extra), extra.size(), "extra=d; out=[]");
  const std::string print = "print('\\n'.join(out))";
  script.replace(script.rfind(print), print.size(), R"(
for l in d.get('pagelabels',[]):
  label={k:v for k,v in l['label'].items() if (k,v)!=('/P','u:')}
  out.append('label %s: %s'%(l['index'],label))
out.append('version: %s'%d['qpdf'][0]['pdfversion'])
# A reader finds the linearization dictionary within the first 1024 bytes.
out.append('linearized: %s'%(b'/Linearized' in open(sys.argv[1],'rb').read(1024)))
for i,p in enumerate(pages):
  kinds=sorted(str(get(get(a).get('/Subtype'))) for a in get(p.get('/Annots',[])) if isinstance(get(a),dict))
  out.append('annotations %d: %s'%(i+1,kinds))
import glob,hashlib,tempfile
with tempfile.TemporaryDirectory() as t:
  subprocess.run(['pdftoppm','-r','9','-gray',sys.argv[1],t+'/p'],capture_output=True)
  for i,f in enumerate(sorted(glob.glob(t+'/p*'))): out.append('render %d: %s'%(i+1,hashlib.md5(open(f,'rb').read()).hexdigest()))
print('\n'.join(out))
)");
  return script;
}
const std::vector<std::string> kParityKeys{"acroform", "encrypt", "pagelabels"};

// A join run by the runner as a batch run without a display runs it, with the settings as the user set
// them: what it reported, what a reader finds in its file (and whether there is one) and the documents a
// password was asked for.
struct TEngineRun {
  std::string Output;
  TRunResult Result;
  std::map<std::string, std::string> Seen;
  std::vector<std::string> Asked;
};

// A difference the two engines' files or reports may show: in one case (empty: every case), on a line of
// what a reader finds or of what the runs said, and why.
struct TKnownDifference {
  std::string Case;
  std::string Line;
  const char* Reason;
};

class EngineParityTest : public CarryRuleTest {
 protected:
  EngineParityTest() {
    config_.SetSecretStore(nullptr);
    config_.MergeOptions.Action = TMergeAction::maNone;
    config_.SavePasswords = false;
  }

  void SetUp() override {
    CarryRuleTest::SetUp();
    for (const char* tool : {"pdftotext", "pdftoppm"})
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  }

  TEngineRun Run(TMergeEngine engine, const TInputDocuments& inputs, const std::string& output) {
    TRecordingHost host;
    TEngineRun run;
    run.Output = output;
    fs::remove(output);
    run.Result = RunBatchJoin(config_, commandLine_, host, inputs, output, engine);
    run.Seen["written"] = fs::exists(output) ? "yes" : "no";
    run.Asked = host.passwordRequests;
    return run;
  }

  // The lines that differ: what a reader finds (only whether a file was written, where one engine wrote
  // none), the inputs named in the warnings and in the errors of each run (by their file names), the
  // documents a password was asked for.
  static std::set<std::string> Differences(const TEngineRun& builtIn, const TEngineRun& processor,
                                           const TInputDocuments& inputs) {
    std::set<std::string> differing;
    if (builtIn.Seen.at("written") != processor.Seen.at("written")) {
      differing.insert("written");
    } else {
      for (const auto& [line, value] : builtIn.Seen)
        if (!processor.Seen.count(line) || processor.Seen.at(line) != value) differing.insert(line);
      for (const auto& [line, value] : processor.Seen)
        if (!builtIn.Seen.count(line)) differing.insert(line);
    }
    const auto named = [&inputs](const std::vector<std::string>& texts, const std::string& kind) {
      std::set<std::string> names;
      for (const std::string& text : texts)
        for (const TInputDocument& input : inputs)
          if (const std::string name = fs::path(input.FileName).filename().string();
              text.find(name) != std::string::npos)
            names.insert(kind + name);
      return names;
    };
    for (const auto& [kind, texts] : {std::pair{std::string("warning names "), &TRunResult::Warnings},
                                      std::pair{std::string("error names "), &TRunResult::Errors}}) {
      const std::set<std::string> a = named(builtIn.Result.*texts, kind);
      const std::set<std::string> b = named(processor.Result.*texts, kind);
      std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(),
                                    std::inserter(differing, differing.end()));
    }
    if (builtIn.Asked != processor.Asked) differing.insert("passwords asked");
    return differing;
  }

  // Joins the inputs with both engines, to be compared by CompareAll. A line may differ where the table
  // lists it for the case (or every case), where required says it must, or where explained (when given)
  // finds it said by the processor's run; one listed for the case, or required, that does not differ is
  // listed wrongly.
  void Compare(const std::string& name, const TInputDocuments& inputs,
               const std::vector<TKnownDifference>& known, const std::set<std::string>& required = {},
               const std::function<std::set<std::string>(const TEngineRun& processor)>& explained = {}) {
    TCase& joined = cases_.emplace_back();
    joined.Name = name;
    joined.Inputs = inputs;
    const std::string stem = "parity-" + std::to_string(cases_.size());
    joined.BuiltIn = Run(TMergeEngine::meNative, inputs, stem + "-builtin.pdf");
    joined.Processor = Run(TMergeEngine::meBrisco, inputs, stem + "-processor.pdf");
    joined.Allowed = joined.Listed = required;
    if (explained) joined.Allowed.merge(explained(joined.Processor));
    for (const TKnownDifference& difference : known) {
      if (difference.Case == name) joined.Listed.insert(difference.Line);
      if (difference.Case.empty() || difference.Case == name) joined.Allowed.insert(difference.Line);
    }
  }

  // Reads every file the cases wrote (in one go: one start of the script for all) and compares each case.
  void CompareAll() {
    std::vector<TEngineRun*> written;
    std::vector<fs::path> files;
    for (TCase& joined : cases_)
      for (TEngineRun* run : {&joined.BuiltIn, &joined.Processor})
        if (run->Seen.at("written") == "yes") {
          written.push_back(run);
          files.push_back(run->Output);
        }
    const std::vector<std::string> seen = QpdfJsonScripts(files, script_, kParityKeys);
    for (size_t i = 0; i < written.size(); ++i)
      written[i]->Seen.merge(SummaryLines(seen[i]));
    for (const TCase& joined : cases_) {
      SCOPED_TRACE(joined.Name);
      const std::set<std::string> differing = Differences(joined.BuiltIn, joined.Processor, joined.Inputs);
      std::set<std::string> unexplained, gone;
      std::set_difference(differing.begin(), differing.end(), joined.Allowed.begin(), joined.Allowed.end(),
                          std::inserter(unexplained, unexplained.end()));
      std::set_difference(joined.Listed.begin(), joined.Listed.end(), differing.begin(), differing.end(),
                          std::inserter(gone, gone.end()));
      EXPECT_EQ(unexplained, std::set<std::string>{}) << Report(joined.BuiltIn, joined.Processor, differing);
      EXPECT_EQ(gone, std::set<std::string>{}) << Report(joined.BuiltIn, joined.Processor, differing);
    }
  }

  static std::string Report(const TEngineRun& builtIn, const TEngineRun& processor,
                            const std::set<std::string>& differing) {
    std::string text;
    for (const std::string& line : differing) {
      const auto value = [&line](const TEngineRun& run) {
        return run.Seen.count(line) ? run.Seen.at(line) : std::string("-");
      };
      text += line + ":\n  built-in:  " + value(builtIn) + "\n  processor: " + value(processor) + "\n";
    }
    return text + "built-in warnings: " + testing::PrintToString(builtIn.Result.Warnings) +
           "\nbuilt-in errors: " + testing::PrintToString(builtIn.Result.Errors) +
           "\nprocessor warnings: " + testing::PrintToString(processor.Result.Warnings) +
           "\nprocessor errors: " + testing::PrintToString(processor.Result.Errors) + "\n";
  }

  // A case joined by both engines, and the lines that may and must differ.
  struct TCase {
    std::string Name;
    TInputDocuments Inputs;
    TEngineRun BuiltIn, Processor;
    std::set<std::string> Allowed, Listed;
  };

  TTallowinConfiguration config_;
  TTallowinCommandLine commandLine_{{"Tallowin"}};
  const std::string script_ = ParityScript();
  std::vector<TCase> cases_;
};

// Differences of every join.
const TKnownDifference kKeywordsDiffer{"", "info Keywords",
                                       "the built-in engine adds each input's file name to the keywords (its "
                                       "join's own rule); the processor keeps "
                                       "the keywords its first document brings where the settings give none"};

// Every file of the corpus alone, joined by both engines through the runner with the saved passwords
// "view" and "user" (nobody answers a question): what a reader finds is the same, but for the differences
// listed here with their reason.
TEST_F(EngineParityTest, EveryCorpusFileReadsTheSame) {
  KV_REQUIRE_CORPUS();
  config_.SavePasswords = true;
  config_.Passwords.Add("view");
  config_.Passwords.Add("user");
  const char* attachmentsOnly =
      "only its attachments are encrypted: the built-in engine joins its pages and leaves the attachments "
      "out, named; the processor's library needs the password to read any of it (both asked for it alike, "
      "nobody answered)";
  const char* streamVersion =
      "its header says 1.3, but it has a cross-reference stream: the processor keeps its object streams and "
      "writes 1.5, which they need; the built-in engine writes them anew in the version of the header";
  const std::vector<TKnownDifference> known{
      kKeywordsDiffer,
      {"nontrivial-crypt-filter.pdf", "written", attachmentsOnly},
      {"nontrivial-crypt-filter.pdf", "error names nontrivial-crypt-filter.pdf", attachmentsOnly},
      {"nontrivial-crypt-filter.pdf", "warning names nontrivial-crypt-filter.pdf", attachmentsOnly},
      {"unfilterable-with-crypt.pdf", "written", attachmentsOnly},
      {"unfilterable-with-crypt.pdf", "error names unfilterable-with-crypt.pdf", attachmentsOnly},
      {"unfilterable-with-crypt.pdf", "warning names unfilterable-with-crypt.pdf", attachmentsOnly},
      {"eof-reading-token.pdf", "version", streamVersion},
      {"eof-terminates-literal.pdf", "version", streamVersion},
  };
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(CorpusDir() / "pdf"))
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files)
    Compare(file.filename().string(), {{file.string(), ""}}, known);
  EXPECT_GE(cases_.size(), 100u);
  CompareAll();

  // The corpus as one list, but for the files one engine writes nothing of: the same pages, and the
  // same questions.
  TInputDocuments list;
  for (const fs::path& file : files)
    if (std::none_of(known.begin(), known.end(), [&file](const TKnownDifference& difference) {
          return difference.Case == file.filename().string() && difference.Line == "written";
        }))
      list.push_back({file.string(), ""});
  const TEngineRun builtIn = Run(TMergeEngine::meNative, list, "corpus-builtin.pdf");
  const TEngineRun processor = Run(TMergeEngine::meBrisco, list, "corpus-processor.pdf");
  EXPECT_GT(PdfinfoPageCount("corpus-builtin.pdf"), 100);
  EXPECT_EQ(PdfinfoPageCount("corpus-builtin.pdf"), PdfinfoPageCount("corpus-processor.pdf"));
  EXPECT_EQ(builtIn.Asked, processor.Asked);
}

// Each join fixture of these tests as the first input and as a later one, PDFs whose names do not end
// in ".pdf", and pictures of every sort the built-in engine takes or refuses (damaged, cut, of floating
// point samples, a TIFF of four pages and a page range of it), joined and protected through the runner by
// both engines: the same pages, the same warnings and errors naming the same inputs, but for the
// differences listed with their reason.
TEST_F(EngineParityTest, FixturesAndPicturesReadTheSame) {
  KV_REQUIRE_PROGRAMS("convert");
  WriteJoinFixtures();
  TPdfOutputOptions& options = config_.MergeOptions.OutputOptions;
  options.OwnerPassword = "o";
  options.Permissions = {uaPrintDocument, uaModifyDocument, uaCopyContent};
  options.EncryptionMethod = emRC4_128;
  const std::vector<TKnownDifference> known{
      kKeywordsDiffer,
      {"described.pdf first", "info Title",
       "the built-in engine fills the empty title from the first description; the processor leaves the "
       "information as the settings give it"},
      {"described.pdf first", "info Author", "as the title"},
      {"described.pdf later", "info Title", "as for the first input"},
      {"described.pdf later", "info Author", "as the title"},
  };
  for (const std::string& fixture : kJoinFixtures) {
    Compare(fixture + " first", {{fixture, ""}, {"b.pdf", ""}}, known);
    Compare(fixture + " later", {{"b.pdf", ""}, {fixture, ""}}, known);
  }

  // A PDF is one by its content, whatever its name.
  fs::copy_file("bookmarks.pdf", "report");
  fs::copy_file("form.pdf", "letter.pdf.bak");
  Compare("report", {{"report", ""}, {"b.pdf", ""}}, known);
  Compare("letter.pdf.bak", {{"b.pdf", ""}, {"letter.pdf.bak", ""}}, known);

  // Pictures: a photograph (passed through), one cut short, one whose data are damaged beyond reading, a
  // TIFF of four pages (whole, and its second and third page), one of floating-point samples, a PNG with
  // transparency.
  const auto tool = [](const std::vector<std::string>& argv) { ASSERT_EQ(RunProgram(argv), 0) << argv[0]; };
  tool({"convert", "-seed", "3", "-size", "60x40", "plasma:", "-quality", "80", "photo.jpg"});
  const std::string photo = ReadFileText("photo.jpg");
  WriteBytes("cut.jpg", photo.substr(0, photo.size() * 2 / 3));
  WriteBytes("broken.jpg", "\xFF\xD8\xFF\xE0" + std::string(80, 'x'));
  tool({"convert", "-size", "40x30", "xc:red", "xc:green", "xc:blue", "xc:white", "four.tif"});
  std::string samples;  // a gray ramp of 40 x 30 floating-point samples
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const float value = float(x) / 39;
      samples.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
  WriteBytes("float.tif", PageOfBlobs({{256, 3, 1, 40},
                                       {257, 3, 1, 30},
                                       {258, 3, 1, 32},
                                       {259, 3, 1, 1},
                                       {262, 3, 1, 1},
                                       {277, 3, 1, 1},
                                       {278, 3, 1, 30},
                                       {339, 3, 1, 3}},
                                      {samples}));
  tool(
      {"convert", "-size", "40x30", "xc:none", "-fill", "blue", "-draw", "rectangle 5,5 20,20", "alpha.png"});
  for (const std::string picture :
       {"photo.jpg", "cut.jpg", "broken.jpg", "four.tif", "float.tif", "alpha.png"})
    Compare(picture, {{"b.pdf", ""}, {picture, ""}}, known);
  Compare("four.tif 2-3", {{"four.tif", "2-3"}, {"b.pdf", ""}}, known);
  CompareAll();
}

// Both engines through the runner with each encryption method, a few privilege sets, with and without
// Linearize, with the version kept or forced: what a reader finds is the same (the encryption as qpdf
// reports it), but where the processor does otherwise than asked, and says so in its warnings.
TEST_F(EngineParityTest, EverySettingReadsTheSame) {
  // Documents of PDF 1.3, so that every version chosen is above theirs.
  const auto version13 = [](std::string pdf) { return pdf.replace(0, 8, "%PDF-1.3"); };
  WriteBytes("bookmarks.pdf", version13(BookmarksPdf()));
  WriteBytes("form.pdf", version13(FieldsAcrossPagesPdf()));
  const TInputDocuments inputs{{"bookmarks.pdf", ""}, {"form.pdf", ""}};
  TPdfOutputOptions& options = config_.MergeOptions.OutputOptions;
  options.OwnerPassword = "o";
  struct TPrivileges {
    const char* Name;
    TPdfUserAccessPrivileges Set;
  };
  const std::vector<TPrivileges> privilegeSets{
      {"none", {}},
      {"print", {uaPrintDocument}},
      {"print, change, copy", {uaPrintDocument, uaModifyDocument, uaCopyContent}},
  };
  const std::vector<TKnownDifference> known{kKeywordsDiffer};
  const std::vector<std::pair<TEncryptionMethod, const char*>> methods{{emRC4_40, "RC4 40"},
                                                                       {emRC4_128, "RC4 128"},
                                                                       {emAES_128, "AES 128"},
                                                                       {emAES_256, "AES 256"},
                                                                       {emDocCompatible, "compatible"}};
  for (const auto& [method, methodName] : methods)
    for (const TPrivileges& privileges : privilegeSets)
      for (const bool linearize : {false, true})
        for (const TPdfVersionLevel level :
             {TPdfVersionLevel::vlPreserve, TPdfVersionLevel::vlForcePDF14, TPdfVersionLevel::vlForcePDF17}) {
          options.EncryptionMethod = method;
          options.Permissions = privileges.Set;
          options.Linearize = linearize;
          options.SaveLevel = level;
          // The processor does not linearize the joins it writes, and says so.
          const std::set<std::string> required =
              linearize ? std::set<std::string>{"linearized"} : std::set<std::string>{};
          const auto said = [method = method](const TEngineRun& processor) {
            std::set<std::string> lines;
            // "Compatible" follows the version, which each engine decides by its own rule (the built-in
            // engine by the version chosen and what its save writes, the processor by its documents'):
            // the method, and with it the privileges it can say, may differ.
            if (method == emDocCompatible) lines = {"version", "encryption", "privileges"};
            for (const std::string& warning : processor.Result.Warnings) {
              // It keeps the version its documents give (1.3 here, or what its encryption needs).
              if (warning == ProcessorJoinKeepsVersionText) lines.insert("version");
              // Privileges its method cannot say as asked (RC4 40 bit grants the older ones only with
              // their newer companions, in revision 2 where the built-in engine writes 3 for them; AES
              // always grants accessibility).
              if (warning.starts_with("Der PDF-Prozessor kann mit ")) {
                lines.insert("privileges");
                if (method == emRC4_40) lines.insert({"encryption", "version"});
              }
            }
            return lines;
          };
          Compare(std::string(methodName) + ", " + privileges.Name + (linearize ? ", linearized" : "") +
                      ", level " + std::to_string(int(level)),
                  inputs, known, required, said);
        }
  CompareAll();
}

}  // namespace carry_rule_test
