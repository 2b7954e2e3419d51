// Appearances of form fields that show nothing: text and choice fields get one that shows their value,
// checked with pdftotext on the file written without /NeedAppearances (so no reader draws them itself).
#include "Libraries/PDF/Document/Annotations/FieldAppearance.h"

#include <gtest/gtest.h>

#include <string>

#include "Common/Numbers.h"
#include "Libraries/PDF/Document/Annotations/AcroFormHandler.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

namespace {

std::string FieldStream(const std::string& data) {
  return "<< /Subtype /Form /BBox [0 0 190 20] /Resources << /Font << /Helv 30 0 R >> >> /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" +
         data + "\nendstream";
}

// The words pdftotext finds in the file, in reading order.
std::string TextOfFile(const std::filesystem::path& file) {
  std::string out;
  RunProgram({"pdftotext", "-q", file.string(), "-"}, &out);
  return out;
}

}  // namespace

// Text fields (one line, several lines, centred, a password, a value inherited from the parent), a
// drop-down list that shows the option for its value, and a list box with its chosen item: each
// widget whose appearance paints nothing gets one; a check box without states is left and counted.
TEST(FieldAppearance, FieldsThatShowNothingGetTheirValueDrawn) {
  if (!ProgramAvailable("pdftotext")) GTEST_SKIP() << "pdftotext is needed";
  const std::string widget = "/Type /Annot /Subtype /Widget /P 3 0 R /F 4 ";
  const std::string empty = "/AP << /N 20 0 R >>";
  TScratchDir dir;
  WriteBytes(
      dir / "form.pdf",
      BuildPdfFromObjects({
          {1,
           "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R "
           "15 0 R 16 0 R 17 0 R] /NeedAppearances true /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv "
           "30 0 R >> >> >> >>"},
          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
          {3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Annots [10 0 R 11 0 R 12 0 R 18 0 R "
           "14 0 R 15 0 R 16 0 R 17 0 R] >>"},
          {10, "<< " + widget + "/FT /Tx /T (name) /V (Maria Muster) /Rect [10 360 200 380] " + empty +
                   " /MK << /BG [0.9] /BC [0 0 1] >> >>"},
          {11, "<< " + widget +
                   "/FT /Tx /T (lines) /Ff 4096 /V (first line\\rsecond line) /DA (/Helv 10 "
                   "Tf 0 0 1 rg) /Rect [10 300 200 350] " +
                   empty + " >>"},
          {12, "<< " + widget + "/FT /Tx /T (secret) /Ff 8192 /V (hidden words) /Rect [10 270 200 290] >>"},
          // A parent field holds the value of its one widget.
          {13, "<< /FT /Tx /T (parent) /V (inherited value) /Q 1 /Kids [18 0 R] >>"},
          {18, "<< " + widget + "/Parent 13 0 R /Rect [10 240 200 260] " + empty + " >>"},
          {14, "<< " + widget +
                   "/FT /Ch /T (drop) /Ff 131072 /Opt [[(p) (Potatoes)] [(s) (Salad)]] /V "
                   "(s) /Rect [10 210 200 230] " +
                   empty + " >>"},
          {15, "<< " + widget +
                   "/FT /Ch /T (list) /Opt [(five) (six) (seven)] /V (six) /Rect [10 120 200 "
                   "200] " +
                   empty + " >>"},
          {16, "<< " + widget + "/FT /Btn /T (check) /V /Yes /Rect [10 90 20 100] >>"},
          // Drawn already: left as it is.
          {17, "<< " + widget +
                   "/FT /Tx /T (drawn) /V (new value) /Rect [10 60 200 80] /AP << /N 21 0 R "
                   ">> >>"},
          {20, FieldStream("/Tx BMC EMC")},
          {21, FieldStream("BT /Helv 9 Tf 2 2 Td (old value) Tj ET")},
          {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
      }));
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument((dir / "form.pdf").string())) << document.LastError();
  EXPECT_EQ(document.AcroFormHandler().BuildMissingAppearances(), 1);  // the check box
  TPdfDictionary* form = nullptr;
  ASSERT_TRUE(document.Catalog().LookupDictionary("AcroForm", form));
  form->DeleteKey("NeedAppearances");
  form->SetModified(true);
  document.Catalog().SetModified(true);
  document.SaveToFile((dir / "out.pdf").string(), {});
  document.CloseDocument();

  const std::string text = TextOfFile(dir / "out.pdf");
  for (const char* shown : {"Maria Muster", "first line", "second line", "inherited value", "Salad", "five",
                            "six", "seven", "old value"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in:\n" << text;
  for (const char* hidden : {"hidden words", "Potatoes", "new value"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in:\n" << text;
}
