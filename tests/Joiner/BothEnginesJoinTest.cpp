// Joins by either engine as a user runs them (the batch runner): a file the list names more than once,
// read once, its fonts, pictures and content written once for all its copies, while each copy keeps
// pages, annotations, fields and bookmarks of its own; and the forms of several inputs, joined by the
// processor as the built-in engine joins them.
#include <filesystem>

#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "apps/joiner/Runs/Runners.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Three pages sharing a font and a picture of 128 x 128 pixels, each with its own text (the label and
// the page's number); page 1 shows a link to page 3, a link through a go-to action to page 2 and a text
// field "name" with its drawing; the outline leads to pages 2 and 3.
std::string ListedBookPdf(const std::string& label, uint32_t pictureSeed) {
  std::vector<std::pair<int32_t, std::string>> objects{
      {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /AcroForm << /Fields [12 0 R] >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
      {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {10, "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest [5 0 R /Fit] /P 3 0 R >>"},
      {11, "<< /Type /Annot /Subtype /Link /Rect [60 0 110 50] /A 13 0 R /P 3 0 R >>"},
      {12,
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (v) /Rect [0 150 100 180] /P 3 0 R "
       "/AP << /N 14 0 R >> >>"},
      {13, "<< /S /GoTo /D [4 0 R /Fit] >>"},
      {14, PdfStreamObject(
               "BT /F 12 Tf 2 5 Td (v) Tj ET",
               "/Type /XObject /Subtype /Form /BBox [0 0 100 30] /Resources << /Font << /F 9 0 R >> >>")},
      {15, PdfStreamObject(PatternlessBytes(128 * 128 * 3, pictureSeed),
                           "/Type /XObject /Subtype /Image /Width 128 /Height 128 /ColorSpace /DeviceRGB "
                           "/BitsPerComponent 8")},
      {20, "<< /Type /Outlines /First 21 0 R /Last 22 0 R /Count 2 >>"},
      {21, "<< /Title (two) /Parent 20 0 R /Next 22 0 R /Dest [4 0 R /Fit] >>"},
      {22, "<< /Title (three) /Parent 20 0 R /Prev 21 0 R /Dest [5 0 R /Fit] >>"}};
  for (int32_t page = 0; page < 3; ++page) {
    objects.push_back({3 + page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                                     IntToStr(6 + page) +
                                     " 0 R /Resources << /Font << /F 9 0 R >> /XObject << /Im 15 0 R >> >>" +
                                     (page == 0 ? " /Annots [10 0 R 11 0 R 12 0 R]" : "") + " >>"});
    objects.push_back({6 + page, PdfStreamObject("q 100 0 0 100 50 50 cm /Im Do Q BT /F 20 Tf 20 20 Td (" +
                                                 label + " " + IntToStr(page + 1) + ") Tj ET")});
  }
  std::sort(objects.begin(), objects.end());
  return BuildPdfFromObjects(objects);
}

class BothEnginesJoinTest : public TBatchJoinFixture {
 protected:
  // Answers the password prompt with the password, running `meanwhile` while the prompt is open.
  void AnswerPassword(const std::string& password, std::function<void()> meanwhile) {
    host_.passwordAnswer = true;
    host_.passwordGiven = password;
    host_.onAskPassword = std::move(meanwhile);
  }
  // The text of a page of out.pdf (from 1).
  std::string PageText(int page) const {
    std::string text;
    RunProgram({"pdftotext", "-f", IntToStr(page), "-l", IntToStr(page), output_, "-"}, &text);
    return text;
  }
};

// What the join holds of the copies: the pictures and page contents written (1 and 3), whether every
// annotation is on its own page and leads to the pages of its own copy (and the annotations), the fields,
// the pages the bookmarks lead to, and how many picture objects the pages show.
constexpr const char* kCopiesScript =
    "streams=[v['stream']['dict'] for k,v in objs.items() if k.startswith('obj:') and 'stream' in v]\n"
    "print(sum(1 for d in streams if d.get('/Subtype')=='/Image'), len({p['/Contents'] for p in pages}))\n"
    "ok=True; seen=set()\n"
    "for i,p in enumerate(pages):\n"
    "  for r in get(p.get('/Annots',[])):\n"
    "    a=get(r); ok=ok and r not in seen and a['/P']==pageKeys[i]; seen.add(r)\n"
    "    if '/Dest' in a: ok=ok and pageIndex[get(a['/Dest'])[0]]==i+2\n"
    "    if '/A' in a: ok=ok and pageIndex[get(get(a['/A'])['/D'])[0]]==i+1\n"
    "print(ok, len(seen))\n"
    "print(sorted(get(get(f)['/T'])[2:] for f in get(get(root['/AcroForm'])['/Fields'])))\n"
    "o=get(root['/Outlines']); i=o['/First']; t=[]\n"
    "while i: n=get(i); t.append(pageIndex[get(n['/Dest'])[0]]+1); i=n.get('/Next')\n"
    "print(t)\n"
    "print(len({get(get(p['/Resources'])['/XObject'])['/Im'] for p in pages}))\n";

// A book listed twelve times, once with the range "3": eleven whole copies and its third page. Either
// engine reads it about once, writes its picture and its three contents once, and the output is little
// more than the join of one copy; every copy has pages, annotations (leading within the copy), a field
// (renamed "name_2", "name_3", ... as a join renames fields) and bookmarks of its own.
TEST_F(BothEnginesJoinTest, AFileListedAgainIsReadAndWrittenOnce) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "python3");
  const fs::path book = dir_ / "book.pdf";
  WriteBytes(book, ListedBookPdf("Book", 7));
  const int64_t bookSize = int64_t(fs::file_size(book));
  TInputDocuments list(11, {book.string(), ""});
  list.insert(list.begin() + 5, {book.string(), "3"});
  // What the copies hold, as kCopiesScript prints it: the ranged copy (page 16) has no field and keeps
  // the bookmark of its page.
  std::string fields = "['name'";
  for (const char* n : {"10", "11", "2", "3", "4", "5", "6", "7", "8", "9"})
    fields += std::string(", 'name_") + n + "'";
  std::string bookmarks = "[";
  for (int copy = 0; copy < 11; ++copy) {
    const int first = copy * 3 + (copy >= 5 ? 2 : 1);
    bookmarks +=
        (copy ? ", " : "") + IntToStr(first + 1) + ", " + IntToStr(first + 2) + (copy == 4 ? ", 16" : "");
  }
  const std::string expected = "1 3\nTrue 33\n" + fields + "]\n" + bookmarks + "]\n1\n";
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    const TRunResult one = Join(engine, {{book.string(), ""}});
    ASSERT_TRUE(one.Succeeded()) << testing::PrintToString(one.Errors);
    const int64_t oneSize = int64_t(fs::file_size(output_));
    const int64_t readBefore = IoCounter("self", "rchar");
    const TRunResult run = Join(engine, list);
    const int64_t read = IoCounter("self", "rchar") - readBefore;
    ASSERT_TRUE(run.Succeeded()) << testing::PrintToString(run.Errors);
    EXPECT_EQ(RunProgram({"qpdf", "--check", output_}), 0);
    // Read a few times at most (the processor's client looks at it for each of its two ranges, with its
    // library and our reader, and its library joins it), where twelve listings read one by one would read
    // it twelve times (the processor's: thirty-six); written little larger than one copy.
    EXPECT_LT(read, 6 * bookSize + int64_t(fs::file_size(output_))) << read;
    EXPECT_LT(int64_t(fs::file_size(output_)), oneSize + 11 * 4096) << oneSize;
    EXPECT_EQ(QpdfJsonScript(output_, kCopiesScript), expected);
    EXPECT_NE(PageText(16).find("Book 3"), std::string::npos);
    EXPECT_NE(PageText(34).find("Book 3"), std::string::npos);
  }
}

// A file that changed between two of its listings is another file then: the later listing is read
// anew. An encrypted file listed twice asks for its password once and shares its picture between its
// copies. The file changes while the encrypted one asks for its password.
TEST_F(BothEnginesJoinTest, AFileChangedBetweenListingsIsReadAgainAndAPasswordIsAskedOnce) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "python3");
  const fs::path book = dir_ / "book.pdf", locked = dir_ / "locked.pdf";
  WriteBytes(dir_ / "plain.pdf", ListedBookPdf("Locked", 2));
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "secret", "owner", "256", "--", (dir_ / "plain.pdf").string(),
                        locked.string()}),
            0);
  AnswerPassword("secret", [&] { WriteBytes(book, ListedBookPdf("After", 3)); });
  // Each run asks anew: no password is kept from one run to the next.
  config_.SavePasswords = false;
  const TInputDocuments list{
      {book.string(), ""}, {locked.string(), ""}, {locked.string(), ""}, {book.string(), ""}};
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    WriteBytes(book, ListedBookPdf("Before", 1));
    host_.passwordRequests.clear();
    const TRunResult run = Join(engine, list);
    ASSERT_TRUE(run.Succeeded()) << testing::PrintToString(run.Errors);
    EXPECT_EQ(host_.passwordRequests.size(), 1u);
    EXPECT_NE(PageText(12).find("After 3"), std::string::npos) << PageText(12);
    // The pictures of the encrypted file's copies (pages 4 to 9) are one object, the changed file's
    // another.
    EXPECT_EQ(QpdfJsonScript(output_,
                             "im=[get(get(p['/Resources'])['/XObject'])['/Im'] for p in pages]\n"
                             "print(len(set(im[3:9])), im[9] in im[3:9])\n"),
              "1 False\n");
  }
}

// Two forms joined: the first input's fields, then a radio group whose buttons do not name the group
// as their /Parent. Either engine keeps one group of that name (nothing renamed) with both buttons on
// their page, and every widget of the form on a page.
std::string RadioGroupPdf() {
  return BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [6 0 R 7 0 R] /Contents 4 0 R >>"},
       {4, PdfStreamObject("")},
       {5, "<< /FT /Btn /Ff 49152 /T (Group1) /Kids [6 0 R 7 0 R] /V /Off >>"},
       {6,
        "<< /Type /Annot /Subtype /Widget /Rect [10 10 30 30] /AP << /N << /A 8 0 R /Off 9 0 R >> >> "
        "/AS /Off /P 3 0 R >>"},
       {7,
        "<< /Type /Annot /Subtype /Widget /Rect [40 10 60 30] /AP << /N << /B 8 0 R /Off 9 0 R >> >> "
        "/AS /Off /P 3 0 R >>"},
       {8, PdfStreamObject("0 0 1 rg 5 5 10 10 re f", "/Type /XObject /Subtype /Form /BBox [0 0 20 20]")},
       {9, PdfStreamObject("", "/Type /XObject /Subtype /Form /BBox [0 0 20 20]")}});
}

// A form of one text field named name, with its value v, its drawing (drawn: the drawing holds text),
// and the form's own keys (formKeys).
std::string TextFieldPdf(const std::string& name, const std::string& value, const std::string& drawn,
                         const std::string& formKeys = "", const std::string& fieldKeys = "") {
  std::vector<std::pair<int32_t, std::string>> objects{
      {1,
       "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << "
       "/Helv 6 0 R >> >> " +
           formKeys + " >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] /Contents 4 0 R >>"},
      {4, PdfStreamObject("")},
      {5, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + name + ") /V (" + value +
              ") /DA (/Helv 12 Tf 0 g) /Rect [10 10 150 40] /P 3 0 R " + fieldKeys +
              (drawn.empty() ? "" : " /AP << /N 7 0 R >>") + " >>"},
      {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
  if (!drawn.empty())
    objects.push_back({7, PdfStreamObject(drawn,
                                          "/Type /XObject /Subtype /Form /BBox [0 0 140 30] /Resources "
                                          "<< /Font << /Helv 6 0 R >> >>")});
  return BuildPdfFromObjects(objects);
}

// Eight pages whose footer fields (top-level in the form) name the page tree as their /Parent.
std::string PageTreeParentPdf() {
  std::vector<std::pair<int32_t, std::string>> objects{
      {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {31,
       PdfStreamObject(
           "BT /Helv 10 Tf 2 5 Td (footer) Tj ET",
           "/Type /XObject /Subtype /Form /BBox [0 0 180 20] /Resources << /Font << /Helv 30 0 R >> >>")}};
  std::string kids, fields;
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t page = 3 + 3 * i, content = 4 + 3 * i, widget = 5 + 3 * i;
    kids += IntToStr(page) + " 0 R ";
    fields += IntToStr(widget) + " 0 R ";
    objects.push_back({page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" +
                                 IntToStr(widget) + " 0 R] /Contents " + IntToStr(content) +
                                 " 0 R /Resources << /Font << /Helv 30 0 R >> >> >>"});
    objects.push_back(
        {content, PdfStreamObject("BT /Helv 20 Tf 20 100 Td (page " + IntToStr(i + 1) + ") Tj ET")});
    objects.push_back({widget, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (footer" + IntToStr(i) +
                                   ") /V (footer) /Parent 2 0 R /Rect [10 10 190 30] /P " + IntToStr(page) +
                                   " 0 R /AP << /N 31 0 R >> /F 4 >>"});
  }
  objects.push_back({1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] >> >>"});
  objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count 8 >>"});
  std::sort(objects.begin(), objects.end());
  return BuildPdfFromObjects(objects);
}

// The forms of two inputs, joined by the processor as the built-in engine joins them:
// - a radio group whose buttons lack their /Parent stays one group, of its name, with its buttons on
//   their page (the processor renamed a second copy of it "Group1_2", its buttons on no page);
// - a form that asks readers to draw its fields (/NeedAppearances) has them drawn where another form
//   joins it, and the join does not ask: the other input's fields keep their own drawing (a green
//   border, which readers asked to draw everything would lose);
// - widgets that name the page tree as their /Parent are top-level fields, and the page tree is the only
//   /Pages node of the join (copied, it stood as a second one).
TEST_F(BothEnginesJoinTest, FormsOfSeveralInputsAreJoinedAlike) {
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "python3");
  WriteBytes(dir_ / "text.pdf", TextFieldPdf("Text1", "hello", "BT /Helv 12 Tf 2 5 Td (hello) Tj ET"));
  WriteBytes(dir_ / "radio.pdf", RadioGroupPdf());
  WriteBytes(dir_ / "stale.pdf", TextFieldPdf("Stale", "drawn anew", "", "/NeedAppearances true"));
  WriteBytes(dir_ / "green.pdf",
             TextFieldPdf("Green", "x", "0 1 0 RG 4 w 2 2 136 26 re S", "", "/MK << /BC [0 1 0] >>"));
  WriteBytes(dir_ / "footers.pdf", PageTreeParentPdf());
  // The fields at the top of the form, whether every widget of the form is on a page (and how many), the
  // form's /NeedAppearances, and of each field what its drawing shows.
  const std::string formScript =
      "af=get(root['/AcroForm']); onpage={r for p in pages for r in get(p.get('/Annots',[]))}\n"
      "w=[]; st=list(get(af['/Fields']))\n"
      "while st:\n"
      "  r=st.pop(); d=get(r); st.extend(get(d.get('/Kids',[])))\n"
      "  if d.get('/Subtype')=='/Widget': w.append(r)\n"
      "print(sorted(get(get(f)['/T'])[2:] for f in get(af['/Fields'])), all(r in onpage for r in w), "
      "len(w))\n"
      "print(af.get('/NeedAppearances', False))\n"
      "for f in get(af['/Fields']):\n"
      "  d=get(f); n=get(d.get('/AP',{})).get('/N')\n"
      "  print(get(d['/T'])[2:], isinstance(n,str) and objs['obj:'+n].get('stream') is not None and "
      "data(n).replace('\\n',' '))\n";
  // How many /Pages nodes the join holds and whether they are all in its page tree, and whether any
  // annotation names one as its /Parent.
  const std::string treeScript =
      "tree=set(); st=[root['/Pages']]\n"
      "while st:\n"
      "  r=st.pop(); tree.add(r); st.extend(k for k in get(get(r).get('/Kids',[])) if "
      "get(k).get('/Type')=='/Pages')\n"
      "nodes=[k[4:] for k,v in objs.items() if k.startswith('obj:') and isinstance(v.get('value'),dict) and "
      "v['value'].get('/Type')=='/Pages']\n"
      "print(len(nodes), all(n in tree for n in nodes), any(get(a).get('/Parent') in tree for p in pages for "
      "a in "
      "get(p.get('/Annots',[]))))\n";
  struct TCase {
    const char* Name;
    std::vector<std::string> Inputs;
    std::string Script;
    std::string Expected;  // of the processor; the built-in engine's where it says the same
  };
  for (const TCase& test : std::vector<TCase>{
           {"a radio group whose buttons lack their parent",
            {"text.pdf", "radio.pdf"},
            formScript,
            "['Group1', 'Text1'] True 3\nFalse\nText1 BT /Helv 12 Tf 2 5 Td (hello) Tj ET\nGroup1 False\n"},
           {"a form that asks for its fields to be drawn",
            {"stale.pdf", "green.pdf"},
            formScript,
            "['Green', 'Stale'] True 2\nFalse\n"},
           {"widgets whose parent is the page tree", {"footers.pdf", "text.pdf"}, treeScript, ""}}) {
    SCOPED_TRACE(test.Name);
    TInputDocuments inputs;
    for (const std::string& input : test.Inputs)
      inputs.push_back({(dir_ / input).string(), ""});
    for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
      SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
      const TRunResult run = Join(engine, inputs);
      ASSERT_TRUE(run.Succeeded()) << testing::PrintToString(run.Errors);
      EXPECT_EQ(run.Warnings, std::vector<std::string>{});
      EXPECT_EQ(RunProgram({"qpdf", "--check", output_}), 0);
      const std::string found = QpdfJsonScript(output_, test.Script);
      if (test.Script == treeScript) {
        // The tree's root and the nodes the engine made below it; no annotation leads to one.
        EXPECT_NE(found.find(" True False\n"), std::string::npos) << found;
        continue;
      }
      EXPECT_EQ(found.substr(0, test.Expected.size()), test.Expected) << found;
      if (test.Inputs.front() == "stale.pdf") {
        // Drawn anew (each engine draws it its way), and the green border kept.
        EXPECT_NE(found.find("Stale"), std::string::npos);
        EXPECT_NE(found.find("(drawn anew) Tj"), std::string::npos) << found;
        EXPECT_NE(found.find("Green 0 1 0 RG 4 w 2 2 136 26 re S"), std::string::npos) << found;
      }
    }
  }
}

}  // namespace
