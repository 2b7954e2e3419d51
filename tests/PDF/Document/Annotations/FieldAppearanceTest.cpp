// Fields of a form that declares its drawings stale (/NeedAppearances) drawn anew from their values,
// checked with pdftotext and pdffonts on the file written without the flag (so no reader draws them
// itself), and the states of check boxes and radio buttons read back.
#include "Libraries/PDF/Document/Annotations/FieldAppearance.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Common/Numbers.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/PDF/Document/Annotations/AcroFormHandler.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/HostileInputs.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

namespace {

std::string FieldStream(const std::string& data) {
  return "<< /Subtype /Form /BBox [0 0 190 20] /Resources << /Font << /Helv 30 0 R >> >> /Length " +
         IntToStr(int64_t(data.size())) + " >>\nstream\n" + data + "\nendstream";
}

std::string ProgramOutput(const std::vector<std::string>& arguments) {
  std::string out;
  RunProgram(arguments, &out);
  return out;
}

// The installed fonts as the font platform while the object lives.
struct TFieldFontsInstalled {
  TFontPlatform* Previous = &GetFontPlatform();
  TFieldFontsInstalled() { UseSystemFontPlatform(); }
  ~TFieldFontsInstalled() { SetFontPlatform(Previous); }
};

}  // namespace

// Text fields (a stale drawing, one line, several lines, a password, a value inherited from the parent,
// a value in Greek and Cyrillic), a drop-down list that shows the option for its value and a list box
// with its chosen item get drawings of their values; check boxes and radio buttons get the state their
// value selects (a check box without a drawing of its checked state gets one). A push button without
// a drawing and a value no installed face has glyphs for are left, and named.
TEST(FieldAppearance, StaleDrawingsAreDrawnAnewFromTheValues) {
  for (const char* tool : {"pdftotext", "pdffonts"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  const TFieldFontsInstalled fonts;
  const std::string widget = "/Type /Annot /Subtype /Widget /P 3 0 R /F 4 ";
  const std::string empty = "/AP << /N 20 0 R >>";
  const std::string states = "/AP << /N << /Off 22 0 R /%s 23 0 R >> >>";
  const auto withState = [&](const char* on) {
    std::string text = states;
    text.replace(text.find("%s"), 2, on);
    return text;
  };
  TScratchDir dir;
  std::vector<std::pair<int32_t, std::string>> objects = {
      {1,
       "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R "
       "16 0 R 17 0 R 19 0 R 40 0 R 43 0 R 44 0 R 45 0 R 47 0 R] /NeedAppearances true /DA (/Helv 0 Tf 0 g) "
       "/DR << /Font << /Helv 30 0 R /ZaDb 31 0 R >> >> >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] /Annots [10 0 R 11 0 R 12 0 R 18 0 R 14 0 R "
       "15 0 R 16 0 R 17 0 R 19 0 R 41 0 R 42 0 R 43 0 R 44 0 R 45 0 R 47 0 R] >>"},
      {10, "<< " + widget + "/FT /Tx /T (name) /V (Maria Muster) /Rect [10 360 200 380] " + empty +
               " /MK << /BG [0.9] /BC [0 0 1] >> >>"},
      {11, "<< " + widget +
               "/FT /Tx /T (lines) /Ff 4096 /V (first line\\rsecond line) /DA (/Helv 10 Tf 0 0 1 rg) "
               "/Rect [10 300 200 350] " +
               empty + " >>"},
      {12, "<< " + widget + "/FT /Tx /T (secret) /Ff 8192 /V (hidden words) /Rect [10 270 200 290] >>"},
      // A parent field holds the value of its one widget.
      {13, "<< /FT /Tx /T (parent) /V (inherited value) /Q 1 /Kids [18 0 R] >>"},
      {18, "<< " + widget + "/Parent 13 0 R /Rect [10 240 200 260] " + empty + " >>"},
      {14, "<< " + widget +
               "/FT /Ch /T (drop) /Ff 131072 /Opt [[(p) (Potatoes)] [(s) (Salad)]] /V (s) "
               "/Rect [10 210 200 230] " +
               empty + " >>"},
      {15, "<< " + widget + "/FT /Ch /T (list) /Opt [(five) (six) (seven)] /V (six) /Rect [10 120 200 200] " +
               empty + " >>"},
      // A check box checked by its value that has no drawing of any state.
      {16, "<< " + widget + "/FT /Btn /T (check) /V /Yes /Rect [10 90 20 100] >>"},
      // The form filler changed the value and left the drawing of the old one.
      {17, "<< " + widget + "/FT /Tx /T (drawn) /V (NEW VALUE) /Rect [10 60 200 80] /AP << /N 21 0 R >> >>"},
      {19, "<< " + widget +
               "/FT /Tx /T (greek) /V <FEFF03A903BC03AD03B303B1002004160443043A> "
               "/Rect [10 30 200 50] /AP << /N 21 0 R >> >>"},
      // A radio group whose value chose the second button; the drawing still shows the first.
      {40, "<< /FT /Btn /Ff 49152 /T (radio) /V /b /Kids [41 0 R 42 0 R] >>"},
      {41, "<< " + widget + "/Parent 40 0 R /Rect [210 10 220 20] /AS /a " + withState("a") + " >>"},
      {42, "<< " + widget + "/Parent 40 0 R /Rect [230 10 240 20] /AS /Off " + withState("b") + " >>"},
      // A check box cleared by its value that still shows its mark.
      {43, "<< " + widget + "/FT /Btn /T (cleared) /V /Off /AS /Yes /Rect [250 10 260 20] " +
               withState("Yes") + " >>"},
      {44, "<< " + widget + "/FT /Btn /Ff 65536 /T (push) /Rect [270 10 290 20] >>"},
      // A drawing that only paints an empty form shows nothing of the value.
      {47, "<< " + widget + "/FT /Tx /T (nested) /V (via form) /Rect [210 60 390 80] /AP << /N 24 0 R >> >>"},
      {24,
       "<< /Subtype /Form /BBox [0 0 190 20] /Resources << /XObject << /E 25 0 R >> >> /Length 17 "
       ">>\nstream\n/Tx BMC /E Do EMC\nendstream"},
      {25, FieldStream("")},
      // U+0378 is assigned to no character: no installed face has a glyph for it.
      {45,
       "<< " + widget + "/FT /Tx /T (unassigned) /V <FEFF0378> /Rect [300 10 390 20] /AP << /N 21 0 R >> >>"},
      {20, FieldStream("/Tx BMC EMC")},
      {21, FieldStream("BT /Helv 9 Tf 2 2 Td (OLD VALUE) Tj ET")},
      {22, FieldStream("")},
      {23, FieldStream("BT /Helv 9 Tf 1 1 Td (MARK) Tj ET")},
      {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
      {31, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"},
  };
  WriteBytes(dir / "form.pdf", BuildPdfFromObjects(objects));
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument((dir / "form.pdf").string())) << document.LastError();
  TPdfObjectManager& objectManager = document.PdfObjectManager();
  const auto object = [&](int32_t id) { return DictionaryOf(objectManager.GetObjectByID(id, 0)); };

  // Found alike without drawing anything.
  const auto named = [&](const std::vector<TUndrawnField>& fields) {
    std::vector<std::pair<int32_t, bool>> found;
    for (const TUndrawnField& field : fields)
      found.emplace_back(field.Widget->ObjectID(), field.ValueNotDrawable);
    return found;
  };
  const std::vector<std::pair<int32_t, bool>> left = {{44, false}, {45, true}};
  EXPECT_EQ(named(document.AcroFormHandler().UndrawableFields()), left);
  EXPECT_FALSE(object(16)->ContainsKey("AP"));
  EXPECT_EQ(named(document.AcroFormHandler().RebuildAppearances()), left);

  std::string state;
  for (const auto& [id, shown] :
       {std::pair{41, "Off"}, std::pair{42, "b"}, std::pair{43, "Off"}, std::pair{16, "Yes"}}) {
    ASSERT_TRUE(object(id)->LookupName("AS", state)) << id;
    EXPECT_EQ(state, shown) << id;
  }
  TPdfDictionary* appearance = nullptr;
  TPdfDictionary* checkStates = nullptr;
  TPdfStream* mark = nullptr;
  ASSERT_TRUE(object(16)->LookupDictionary("AP", appearance));
  ASSERT_TRUE(appearance->LookupDictionary("N", checkStates));
  ASSERT_TRUE(checkStates->LookupStream("Yes", mark));
  const std::vector<uint8_t>& drawn = mark->DecodedStream().Bytes();
  EXPECT_NE(std::string(drawn.begin(), drawn.end()).find("/ZaDb"), std::string::npos);

  TPdfDictionary* form = nullptr;
  ASSERT_TRUE(document.Catalog().LookupDictionary("AcroForm", form));
  form->DeleteKey("NeedAppearances");
  form->SetModified(true);
  document.Catalog().SetModified(true);
  document.SaveToFile((dir / "out.pdf").string(), {});
  document.CloseDocument();

  const std::string text = ProgramOutput({"pdftotext", "-q", (dir / "out.pdf").string(), "-"});
  for (const char* shown :
       {"Maria Muster", "first line", "second line", "inherited value", "Salad", "five", "six", "seven",
        "NEW VALUE", "via form", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1", "\xd0\x96\xd1\x83\xd0\xba"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in:\n" << text;
  for (const char* hidden : {"hidden words", "Potatoes"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in:\n" << text;
  const auto count = [&](const std::string& what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++found;
    return found;
  };
  // The mark of the one chosen radio button (the first button and the cleared check box showed it
  // before); the value no face can show keeps the drawing it had, every other stale drawing is gone.
  EXPECT_EQ(count("MARK"), 1u) << text;
  EXPECT_EQ(count("OLD VALUE"), 1u) << text;

  // The Greek and Cyrillic are drawn in a face that carries its program.
  std::istringstream lines(ProgramOutput({"pdffonts", (dir / "out.pdf").string()}));
  int type0 = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find("CID TrueType") != std::string::npos) {
      ++type0;
      EXPECT_NE(line.find(" yes yes yes "), std::string::npos) << line;  // embedded, subset, ToUnicode
    }
  EXPECT_EQ(type0, 1);
}

// Each search for a face with the characters of a value reads font files: a form has at most a bound
// of them, and the fields beyond it are left, named like those no face can show.
TEST(FieldAppearance, SearchesForFacesAreBounded) {
  const TFieldFontsInstalled fonts;
  for (const int unassigned : {2, 16}) {
    SCOPED_TRACE(unassigned);
    std::vector<std::pair<int32_t, std::string>> objects = {{2, "<< /Type /Pages /Kids [] /Count 0 >>"}};
    std::string fields;
    // Code points U+05C8 and on, and U+0378 and on, that name no character.
    const std::vector<std::string> codes = {"05C8", "05C9", "05CA", "05CB", "05CC", "05CD", "05CE", "05CF",
                                            "0378", "0379", "0380", "0381", "0382", "0383", "038B", "038D"};
    for (int i = 0; i <= unassigned; ++i) {
      const std::string value = i < unassigned ? "<FEFF" + codes[size_t(i)] + ">" : "<FEFF03A9>";
      objects.push_back(
          {10 + i, "<< /FT /Tx /T (f" + IntToStr(i) + ") /V " + value + " /Rect [0 0 90 20] >>"});
      fields += IntToStr(10 + i) + " 0 R ";
    }
    objects.push_back({1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields +
                              "] /NeedAppearances true /DA (/Helv 0 Tf 0 g) >> >>"});
    TScratchDir dir;
    WriteBytes(dir / "form.pdf", BuildPdfFromObjects(objects));
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument((dir / "form.pdf").string())) << document.LastError();
    const std::vector<TUndrawnField> left = document.AcroFormHandler().UndrawableFields();
    // With two, the omega is drawn; with sixteen the searches are spent before it.
    ASSERT_EQ(left.size(), size_t(unassigned == 2 ? 2 : unassigned + 1));
    for (const TUndrawnField& field : left)
      EXPECT_TRUE(field.ValueNotDrawable);
  }
}

// A value of 8 MB, in a field of several lines and in one of a single line of automatic size: only
// what shows in the box is drawn (the first lines of the first, the first words of the second at the
// smallest automatic size), so the drawings stay a few hundred bytes and drawing them costs little
// memory beyond the document's own. Drawn whole, the two took hundreds of megabytes.
TEST(FieldAppearance, DrawingGrowsWithTheBoxNotWithTheValue) {
  std::string lines, words;
  for (int i = 0; words.size() < (size_t(8) << 20); ++i) {
    const std::string word = "word" + IntToStr(i) + " ";
    words += word;
    lines += word + (i % 8 == 7 ? "\\r" : "");
  }
  TScratchDir dir;
  const std::string widget = "/Type /Annot /Subtype /Widget /P 3 0 R /F 4 /FT /Tx ";
  WriteBytes(
      dir / "long.pdf",
      BuildPdfFromObjects(
          {{1,
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 11 0 R] /NeedAppearances true "
            "/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 30 0 R >> >> >> >>"},
           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] /Annots [10 0 R 11 0 R] >>"},
           {10, "<< " + widget + "/T (lines) /Ff 4096 /DA (/Helv 10 Tf 0 g) /Rect [10 300 210 400] /V (" +
                    lines + ") >>"},
           {11, "<< " + widget + "/T (words) /Rect [10 200 210 220] /V (" + words + ") >>"},
           {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}}));
  // The document with its fields' values read: what drawing them may cost comes on top.
  const auto open = [&](TPdfDocument& document) {
    if (!document.OpenDocument((dir / "long.pdf").string())) throw std::runtime_error(document.LastError());
    for (const int32_t number : {10, 11}) {
      const TPdfDictionary* field = DictionaryOf(document.PdfObjectManager().GetObjectByID(number, 0));
      if (!field || !field->LookupAndResolve("V")) throw std::runtime_error("no value");
    }
  };
  const int64_t opened = PeakMemoryGrowthKb([&] {
    TPdfDocument document;
    open(document);
  });
  const int64_t drawn = PeakMemoryGrowthKb([&] {
    TPdfDocument document;
    open(document);
    if (!document.AcroFormHandler().RebuildAppearances().empty()) throw std::runtime_error("not drawn");
  });
  ASSERT_GE(opened, 0);
  ASSERT_GE(drawn, 0);
  // Drawn whole, the two took 1.7 GB more under the sanitizer, and drawings of 8 and 11 MB.
  EXPECT_LT(drawn - opened, 48 << 10) << opened << " KB opened, " << drawn << " KB drawn";

  TPdfDocument document;
  open(document);
  ASSERT_TRUE(document.AcroFormHandler().RebuildAppearances().empty());
  for (const auto& [number, first] : {std::pair{10, "(word0 word1 "}, std::pair{11, "(word0 word1 "}}) {
    SCOPED_TRACE(number);
    TPdfDictionary* field = DictionaryOf(document.PdfObjectManager().GetObjectByID(number, 0));
    TPdfDictionary* appearance = nullptr;
    TPdfStream* normal = nullptr;
    ASSERT_TRUE(field && field->LookupDictionary("AP", appearance) && appearance->LookupStream("N", normal));
    const std::string content = BytesText(normal->DecodedStream().Bytes());
    EXPECT_NE(content.find(first), std::string::npos) << content.substr(0, 400);
    EXPECT_LT(content.size(), size_t(4) << 10);
  }
}
