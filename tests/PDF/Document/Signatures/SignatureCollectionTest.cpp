/*
 * Tests how a signature collection finds the signature fields of a PDF, adds new ones and gets
 * them into the file on a save. A test typically writes a small PDF into a scratch directory,
 * opens it and works on the collection that the document hands out. Where a saved file is read
 * back, a second document does it, so the result comes from the written bytes and not from objects
 * still in memory. For an outside opinion qpdf checks the structure, pdfsig lists and validates
 * signatures, and OpenSSL verifies the signed bytes. A new item's placement is checked and carried
 * out by the save, not by Add.
 */
#include "Libraries/PDF/Document/Signatures/SignatureCollection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Objects/PdfSaveContext.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Libraries/PDF/Progress/PdfProgress.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The field names pdfsig lists, in its order.
std::vector<std::string> PdfsigFieldNames(const std::string& report) {
  std::vector<std::string> names;
  // The capture stops at the line break, so a name with blanks in it is kept whole. The regex has
  // to be a named object: sregex_iterator keeps a pointer to it, and a temporary would be gone
  // before the loop moves on.
  const std::regex line("Signature Field Name: ([^\\n]*)");
  for (auto it = std::sregex_iterator(report.begin(), report.end(), line); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

// Collects the titles in item order, so that one comparison with a list checks names, order and
// count together.
std::vector<std::string> Titles(const TSignatureCollection& signatures) {
  std::vector<std::string> titles;
  for (int32_t i = 0; i < signatures.Count(); ++i)
    titles.push_back(signatures.Items(i).Title());
  return titles;
}

// Fields of every kind the reader tells apart, on two pages and in the form only:
//   5 Author  (page 1 and /Fields)  a certifying signature: DocMDP /P 1 and FieldMDP, SHA1 digests
//   6 Rights  (page 1)              usage rights, /Reference without /TransformMethod on its first entry
//   7 Empty   (page 2)              no /V
//   8 Stamp   (/Fields only)        a document time stamp
//   9 a text field and 10 a link: not signatures
std::string FieldsPdf() {
  // Object 5 is named both in page 1's /Annots and in /Fields, which is how the tests see that it
  // is listed once. Objects 6 and 7 are missing from /Fields and can be found through their pages
  // alone, while 8 can be found through the form alone. Tests rely on the resulting order and on
  // these object numbers, so a change here reaches several of them.
  return BuildPdfFromObjects({
      {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 8 0 R 9 0 R] /SigFlags 3 >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R 6 0 R 10 0 R] >>"},
      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [7 0 R 9 0 R] >>"},
      {5, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Author) /Rect [10.4 20.6 110 70] /F 4 /V 11 0 R >>"},
      {6, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Rights) /Rect [0 0 0 0] /F 1 /V 12 0 R >>"},
      {7, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Empty) /Rect [0 0 50 50] /F 24 >>"},
      {8, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Stamp) /Rect [0 0 0 0] /V 13 0 R >>"},
      {9, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Text) /Rect [0 0 50 20] >>"},
      {10, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>"},
      {11,
       "<< /Type /Sig /Name (Anna Autor) /Reason (Freigabe) /Location (Bonn) /ContactInfo (anna@example.org) "
       "/M (D:20260301101500Z) /Reference [ << /Type /SigRef /TransformMethod /DocMDP /DigestMethod /sha1 "
       "/DigestLocation [100 20] /DigestValue <0102> /TransformParams << /Type /TransformParams /P 1 /V /1.2 "
       ">> >> "
       "<< /Type /SigRef /TransformMethod /FieldMDP /DigestLocation [1 2 3] /TransformParams << /Action "
       "/Include "
       "/Fields [(Author) (Other)] >> >> ] >>"},
      {12,
       "<< /Type /Sig /Reference [ << /Type /SigRef /TransformParams << /P 3 >> >> "
       "<< /Type /SigRef /TransformMethod /UR /DigestMethod /MD5 >> ] >>"},
      {13, "<< /Type /DocTimeStamp /SubFilter /ETSI.RFC3161 >>"},
  });
}

// Gives each test its own scratch directory and one document to open. The members are destroyed in
// reverse order, so the document goes before the directory that holds its file; keep scratch_
// declared first.
class SignatureTest : public ::testing::Test {
 protected:
  // Hands back the full path, so a call can be nested directly in Open.
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path file = scratch_ / name;
    WriteBytes(file, bytes);
    return file;
  }
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
  // open the test therefore runs on, with LastError in the report. The reference is to the
  // fixture's single document, so a second call opens into the same object.
  TPdfDocument& Open(const fs::path& file) {
    EXPECT_TRUE(document_.OpenDocument(file.string())) << document_.LastError();
    return document_;
  }
  // qpdf finds nothing wrong, also not a widget outside the form.
  static void ExpectQpdfClean(const fs::path& file) {
    // Without qpdf or sh the check is passed over in silence, and the rest of the calling test
    // still counts.
    if (!MachineHasPrograms({"qpdf", "sh"})) return;
    std::string report;
    // The path travels as "$0" instead of being pasted into the command, so the shell does not
    // interpret blanks or quotes in it. The second run sends stderr into the report first and then
    // drops stdout, which leaves the warnings without the JSON. qpdf also exits with a nonzero
    // status for mere warnings, so the comparison with 0 catches those as well.
    EXPECT_EQ(RunProgram({"sh", "-c", "qpdf --check \"$0\" 2>&1 && qpdf --json \"$0\" 2>&1 >/dev/null",
                          file.string()},
                         &report),
              0)
        << report;
  }

  // Also used directly by tests for files that a save or an outside program creates.
  TScratchDir scratch_;
  TPdfDocument document_;
};

// Reads the four signature fields of FieldsPdf and compares each with its dictionary. The text
// field and the link must not show up, although both sit on a page like the real ones. Later
// checks use fixed indexes, which is why the count and order are asserted first.
TEST_F(SignatureTest, ReadsEveryKindOfSignatureField) {
  TPdfDocument& document = Open(Write("fields.pdf", FieldsPdf()));
  TSignatureCollection& signatures = document.Signatures();
  ASSERT_TRUE(signatures.Initialized());
  // Pages first, then the form: a widget on a page and in /Fields is one item, with its page.
  ASSERT_EQ(Titles(signatures), (std::vector<std::string>{"Author", "Rights", "Empty", "Stamp"}));
  // Fields read from the file do not count as new, whether they hold a signature or not.
  EXPECT_EQ(signatures.NewSignaturesCount(), 0);
  EXPECT_TRUE(signatures.HasDocMDPSignature());
  EXPECT_TRUE(signatures.HasDocTimeStampSignature());
  EXPECT_TRUE(signatures.HasEmptySignature());

  const TSignatureItem& author = signatures.Items(0);
  EXPECT_FALSE(author.IsNew());
  EXPECT_FALSE(author.IsEmpty());
  EXPECT_EQ(author.PageNumber(), 1);
  // The annotation's ID is its object number in the file, here 5.
  EXPECT_EQ(author.AnnotID(), 5);
  EXPECT_EQ(author.SignaturType(), stMDP);
  EXPECT_EQ(author.Signername(), "Anna Autor");
  EXPECT_EQ(author.SigningReason(), "Freigabe");
  EXPECT_EQ(author.SigningLocation(), "Bonn");
  EXPECT_EQ(author.ContactInfo(), "anna@example.org");
  EXPECT_EQ(author.SigningTimeUTC(), PdfDateToDateTime("D:20260301101500Z"));
  // Whole numbers come from rounding /Rect [10.4 20.6 110 70]. The corner 10.4, 20.6 becomes 10,
  // 21. The width is 110 - 10.4 = 99.6, so 100, and the height is 70 - 20.6 = 49.4, so 49. Taking
  // the height from the rounded corner would give 49 too, but the width would still be 110 - 10 =
  // 100, so these numbers do not tell the two ways apart.
  EXPECT_EQ(author.XOffset(), 10);
  EXPECT_EQ(author.YOffset(), 21);
  EXPECT_EQ(author.Width(), 100);
  EXPECT_EQ(author.Height(), 49);
  EXPECT_EQ(author.Visibility(), svPage);
  // Comes from /P 1 in the transform parameters of the DocMDP reference.
  EXPECT_EQ(author.DocMdpAccessPermission(), docMdpApNoChanges);

  // SigRefList is called here on an item bound to a const reference, hence the cast; the list is
  // read and not changed.
  auto& refs = const_cast<TSignatureItem&>(author).SigRefList();
  ASSERT_EQ(refs.Count(), 2);
  EXPECT_EQ(refs.Items(0).DigestMethod(), htSHA1);
  EXPECT_EQ(refs.Items(0).DigestOffset(), 100);
  EXPECT_EQ(refs.Items(0).DigestSize(), 20);
  // The length is given explicitly because the value is raw bytes decoded from the hex string
  // <0102>, not text.
  EXPECT_EQ(refs.Items(0).DigestValue(), std::string("\x01\x02", 2));
  EXPECT_EQ(refs.Items(1).TransformMethod(), tmFieldMDP);
  EXPECT_EQ(refs.Items(1).Action(), faInclude);
  EXPECT_EQ(refs.Items(1).Fields(), (std::vector<std::string>{"Author", "Other"}));
  EXPECT_EQ(refs.Items(1).DigestSize(), 0) << "a location of three numbers is no location";

  // The rectangle of Rights has no area and its /F is 1, and it reads as invisible even though the
  // widget is listed on page 1.
  const TSignatureItem& rights = signatures.Items(1);
  EXPECT_EQ(rights.Visibility(), svInvisible);
  auto& rightsRefs = const_cast<TSignatureItem&>(rights).SigRefList();
  ASSERT_EQ(rightsRefs.Count(), 2);
  EXPECT_EQ(rightsRefs.Items(0).TransformMethod(), tmDocMDP) << "no /TransformMethod reads as DocMDP";
  // The permission is still taken from /P 3, so a missing /TransformMethod does not cost the entry
  // its parameters.
  EXPECT_EQ(rightsRefs.Items(0).DocMDPAccessPermission(), docMdpApAnnotations);
  EXPECT_EQ(rightsRefs.Items(1).TransformMethod(), tmUsageRights);

  const TSignatureItem& empty = signatures.Items(2);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.PageNumber(), 2);
  // /F 24 is 8 + 16, the NoZoom and NoRotate bits of a PDF annotation, so both flags have to come
  // out of one number.
  EXPECT_TRUE(empty.NoRotate);
  EXPECT_TRUE(empty.NoZoom);

  const TSignatureItem& stamp = signatures.Items(3);
  // A field that is reached through /Fields and sits on no page has the page number -1; real pages
  // count from 1.
  EXPECT_EQ(stamp.PageNumber(), -1);
  EXPECT_EQ(stamp.SignaturType(), stDocTimeStamp);

  // Read items are the file's: no setter changes them.
  try {
    signatures.Items(0).SetSigningReason("x");
    FAIL() << "a read item was changed";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), kSigExistingReadOnly);
  }
  // The setter has to refuse before it stores anything, so the old reason must still be there
  // after the exception.
  EXPECT_EQ(signatures.Items(0).SigningReason(), "Freigabe");
}

// Works on references without a document. A fresh reference answers with the permission to fill in
// form fields, while a list that holds no DocMDP reference has no permission to give and raises.
TEST_F(SignatureTest, ReferencesOfNewItemsAndTheirErrors) {
  TSignatureReference reference;
  EXPECT_EQ(reference.DocMDPAccessPermission(), docMdpApFillFormfields);
  TSignatureReferenceList list;
  EXPECT_THROW(list.DocMdpAccessPermission(), Exception);
  try {
    list.SetDocMdpAccessPermission(docMdpApNoChanges);
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), kSigRefNoDocMdp);
  }
  TPdfDictionary bad;
  bad.AddName("TransformMethod", "DocMDP");
  bad.AddDictionary("TransformParams")->AddInteger("P", 7);
  // The load stands outside the try block, so it has to accept /P 7 without an exception. The
  // range is checked when the permission is asked for, and a caller must be ready for the error
  // there.
  reference.LoadFromDictionary(bad);
  try {
    reference.DocMDPAccessPermission();
    FAIL() << "permission 7 was accepted";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), kSigRefInvalidPermission);
  }
}

// Builds a second collection by hand on the document's own /AcroForm and destroys it again.
// Destroying the collection must leave the form's dictionary and its /Fields array alone, because
// they belong to the file and are still needed.
TEST_F(SignatureTest, FreeingACollectionKeepsTheFieldsOfTheFile) {
  TPdfDocument& document = Open(Write("fields.pdf", FieldsPdf()));
  TPdfDictionary* acroForm = nullptr;
  ASSERT_TRUE(document.Catalog().LookupDictionary("AcroForm", acroForm));
  {
    // The inner block ends this collection's life before the form is looked at again. A collection
    // made this way starts unread, so Initialize has to come before Count.
    TSignatureCollection signatures(&document.PdfObjectManager(), acroForm, document.PdfFontManager());
    signatures.Initialize(document);
    ASSERT_EQ(signatures.Count(), 4);
  }
  TPdfArray* fields = nullptr;
  ASSERT_TRUE(acroForm->LookupArray("Fields", fields));
  // The three entries are objects 5, 8 and 9. The collection counted 4 because it adds the
  // page-only fields 6 and 7 and leaves out the text field 9, so the two numbers are not meant to
  // agree.
  EXPECT_EQ(fields->Count(), 3);
}

// A document without signature fields still counts as initialized; it merely has an empty list.
// Add then names each new item with the lowest number that is free.
TEST_F(SignatureTest, EmptyDocumentAndUniqueNames) {
  TPdfDocument& document = Open(Write("pages.pdf", BuildPagesPdf(1)));
  TSignatureCollection& signatures = document.Signatures();
  EXPECT_TRUE(signatures.Initialized());
  EXPECT_EQ(signatures.Count(), 0);
  EXPECT_FALSE(signatures.HasEmptySignature());
  EXPECT_EQ(signatures.Add().Title(), "Signature1");
  EXPECT_EQ(signatures.Add().Title(), "Signature2");
  // Renaming the first item frees Signature1 and takes number 3, since names are compared without
  // regard to case. The next Add gets Signature1 again. The one after it finds 1 and 2 in use and
  // 3 blocked by signature3, and so gets Signature4.
  signatures.Items(0).SetTitle("signature3");
  EXPECT_EQ(signatures.Add().Title(), "Signature1");
  EXPECT_EQ(signatures.Add().Title(), "Signature4");
}

// Items, read or new, carry the document's password handler; what no signing step fills stays empty.
TEST_F(SignatureTest, ItemsHoldThePasswordHandlerAndEmptyValidationValues) {
  TPdfDocument& document = Open(Write("fields.pdf", FieldsPdf()));
  TSignatureCollection& signatures = document.Signatures();
  TSignatureItem& item = signatures.Add();
  // One item read from the file and one just added go through the same checks, so both ways of
  // making an item have to set the same starting values.
  for (const TSignatureItem* each : {&signatures.Items(0), &item}) {
    EXPECT_EQ(each->PasswordHandler(), &document.PasswordHandler());
    EXPECT_EQ(each->LastValidationTime(), kNullDateTime);
    EXPECT_TRUE(each->AllowedChanges().Empty());
    EXPECT_FALSE(each->Validated());
    EXPECT_EQ(each->SigningCertificate(), "");
    EXPECT_EQ(each->CertificateCount(), 0);
    EXPECT_FALSE(each->ShowSubjectCommonName);
  }
  // The usage-rights parameters are made once, on the first request.
  TSignatureReference& rights = signatures.Items(1).SigRefList().Items(1);
  // Compares addresses, not contents: two calls have to give the same object, or changes made
  // through one reference would be lost to the next caller.
  EXPECT_EQ(&rights.URProperties(), &rights.URProperties());
}

// An encrypted document whose password handler has no one to ask stays unread; the collection's own
// request is asked then, again after a wrong answer, and the right answer opens the fields.
TEST_F(SignatureTest, OnGetPasswordOpensAnEncryptedDocumentForItsFields) {
  KV_REQUIRE_PROGRAMS("qpdf");
  const fs::path plain = Write("plain.pdf", FieldsPdf());
  const fs::path locked = scratch_ / "locked.pdf";
  // qpdf takes the user password first, then the owner password and the key length. The test later
  // answers with the user password.
  ASSERT_EQ(
      RunProgram({"qpdf", "--encrypt", "geheim", "eigner", "256", "--", plain.string(), locked.string()}), 0);
  TPdfDocument& document = Open(locked);
  // Opening the file succeeds without a password. It is reading the fields that needs the key, so
  // the failure shows here as a collection that is not initialized. The attempt must not be final,
  // since the same collection is asked again below.
  EXPECT_FALSE(document.Signatures().Initialized());
  std::vector<std::string> answers{"falsch", "geheim"};
  size_t asked = 0;
  TSignatureCollection& signatures = document.Signatures();
  // Plays the user: it gives one answer per call and cancels when the answers run out, so a
  // collection that keeps asking ends the test with a failure instead of looping. The sender has
  // to be the collection, although the password is for the document.
  signatures.OnGetPassword = [&](TObject* sender, std::string& password, bool& cancel) {
    EXPECT_EQ(sender, &signatures);
    if (asked == answers.size()) {
      cancel = true;
      return;
    }
    password = answers[asked++];
  };
  // Asking for the collection again is what starts the new attempt; setting the handler alone
  // reads nothing. Two questions are expected: "falsch" is turned down and "geheim" opens the
  // file.
  ASSERT_TRUE(document.Signatures().Initialized());
  EXPECT_EQ(asked, 2u);
  EXPECT_TRUE(document.IsAuthenticated());
  ASSERT_EQ(Titles(signatures), (std::vector<std::string>{"Author", "Rights", "Empty", "Stamp"}));
  EXPECT_EQ(signatures.Items(0).Signername(), "Anna Autor") << "strings read with the document's key";
  // The stand-in was for that request only: the document's handler has no one to ask again.
  EXPECT_FALSE(document.PasswordHandler().OnPassword);
}

// Checks the corner that each preset position gives on a page of 595 by 842 points. The expected
// numbers fit a field of 150 by 72 with a distance of 29 to the page edges, with y counted from
// the bottom as in PDF.
TEST_F(SignatureTest, PositionsOnThePage) {
  TPdfDocument& document =
      Open(Write("pages.pdf", BuildPdfFromObjects({
                                  {1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"},
                              })));
  TSignatureItem& item = document.Signatures().Add();
  // The preset positions depend on the page's size, so the item needs its page before they are
  // asked for.
  item.SetPage(document.Pages().Page(0));
  struct Case {
    TSignaturePosition position;
    int32_t x, y;
  };
  // Centre: (595 - 150) / 2 = 222.5, cut to 222, and (842 - 72) / 2 = 385. At the right edge x is
  // 595 - 150 - 29 = 416, and at the top y is 842 - 72 - 29 = 741. A changed default size or
  // margin shifts these values.
  for (const Case& c : {Case{spCenter, 222, 385}, Case{spTopLeft, 29, 741}, Case{spTopRight, 416, 741},
                        Case{spBottomLeft, 29, 29}, Case{spBottomRight, 416, 29}}) {
    item.SetSignaturePosition(c.position);
    int32_t x = 0, y = 0;
    item.FieldPosition(x, y);
    EXPECT_EQ(x, c.x) << int(c.position);
    EXPECT_EQ(y, c.y) << int(c.position);
  }
  item.SetSignaturePosition(spUserCoords);
  item.SetXOffset(-5);
  // Starts at 1 so that the 0 expected below has to be written by FieldPosition and cannot be left
  // over from here.
  int32_t x = 1, y = 1;
  item.FieldPosition(x, y);
  EXPECT_EQ(x, 0) << "a negative corner becomes 0";
}

// Writes a certifying field that shows nothing on the page and checks the bytes twice: first the
// blanks reserved for digests and byte ranges, which a signing step would fill in later, then the
// whole file through qpdf and a second document.
TEST_F(SignatureTest, InvisibleCertifyingFieldIsWrittenWithPlaceholders) {
  const fs::path file = Write("pages.pdf", BuildPagesPdf(1));
  TPdfDocument& document = Open(file);
  TSignatureItem& item = document.Signatures().Add();
  item.SetSignaturType(stMDP);
  item.SetSigningReason("Prüfung");
  item.SetVisibility(svInvisible);

  // Writing to memory allows positions from the save context to be used directly as indexes into
  // the bytes.
  TMemoryStream output;
  // Collects, during the write, where each placeholder ended up.
  TPdfSaveContext context;
  ASSERT_TRUE(document.WriteDocument(output, context, {}));
  const std::string bytes(output.Bytes().begin(), output.Bytes().end());
  // One placeholder record per reference; each points at its reserved blanks.
  ASSERT_EQ(context.Count(), 2);
  for (int32_t i = 0; i < context.Count(); ++i) {
    const TPdfSignatureData& data = context.Items(i);
    // An MD5 digest has 16 bytes, so 32 hex digits, and the two angle brackets make 34. The length
    // counts the brackets, and DigestPosition points at the opening one.
    EXPECT_EQ(data.DigestLength, 34u) << "MD5";
    // "/DigestValue " has 13 characters with its slash and the blank, so the text right before the
    // position must be exactly this key.
    EXPECT_EQ(bytes.substr(size_t(data.DigestPosition) - 13, 13), "/DigestValue ");
    // Reserved as a digest of zeros as wide as the real one and a blank, so the file stays valid.
    EXPECT_EQ(bytes.substr(size_t(data.DigestPosition), 35), "<" + std::string(32, '0') + "> ");
    // "[0 0]" takes 5 characters and the 26 blanks after it bring the reserved space to 31. Real
    // offsets are longer than the zeros, and without this room filling them in would push all
    // later bytes and spoil the cross-reference offsets.
    EXPECT_EQ(bytes.substr(size_t(data.Byterangeposition), 31), "[0 0]" + std::string(26, ' '));
  }
  // The records keep the order of the references: the certifying one first, then the one that
  // covers the fields.
  EXPECT_EQ(context.Items(0).DigestType, dtDocMDP);
  EXPECT_EQ(context.Items(1).DigestType, dtFieldMDP);
  // 133 is 128 + 4 + 1, the Locked, Print and Invisible bits of a PDF annotation. Together with
  // the empty rectangle and the missing /AP it leaves a reader nothing to draw.
  EXPECT_NE(bytes.find("/F 133"), std::string::npos);
  EXPECT_NE(bytes.find("/Rect[0 0 0 0]"), std::string::npos);
  EXPECT_EQ(bytes.find("/AP"), std::string::npos);
  // No signer name was set, so the item's default text is written; the same text is expected again
  // when the file is read back.
  EXPECT_NE(bytes.find("/Name(Nicht zugewiesen)"), std::string::npos);
  EXPECT_NE(bytes.find("/Type/SigFieldLock"), std::string::npos);
  EXPECT_NE(bytes.find("/Perms"), std::string::npos);
  EXPECT_NE(bytes.find("/Action/Include"), std::string::npos);

  const fs::path saved = scratch_ / "certified.pdf";
  WriteBytes(saved, bytes);
  ExpectQpdfClean(saved);
  // Reads the saved bytes from scratch. The permission was not set either, so the default, filling
  // in form fields, has to survive the way through the file.
  TPdfDocument again;
  ASSERT_TRUE(again.OpenDocument(saved.string())) << again.LastError();
  ASSERT_EQ(again.Signatures().Count(), 1);
  const TSignatureItem& read = again.Signatures().Items(0);
  EXPECT_EQ(read.SignaturType(), stMDP);
  EXPECT_EQ(read.DocMdpAccessPermission(), docMdpApFillFormfields);
  EXPECT_EQ(read.SigningReason(), "Prüfung");
  EXPECT_EQ(read.Signername(), "Nicht zugewiesen");
  EXPECT_EQ(read.Visibility(), svInvisible);
}

// Saves a badly placed field over the very file that is open. The error has to come before the
// file is touched, and the document must stay usable, which the last save proves.
TEST_F(SignatureTest, BadPlacementRaisesBeforeAnythingIsWritten) {
  const fs::path file = Write("pages.pdf", BuildPagesPdf(2));
  const std::string before = ReadFileText(file);
  TPdfDocument& document = Open(file);
  TSignatureItem& item = document.Signatures().Add();
  item.SetVisibility(svPage);
  struct Case {
    int32_t page, width, height;
    const char* pattern;
  };
  // The document has pages 1 and 2, so 0 and 3 fall just outside on either side. The other three
  // cases use the valid page 1, so the rectangle alone is at fault: no width, a negative height,
  // and a width far beyond what is accepted.
  for (const Case& c : {Case{0, 150, 72, kSaveSignatureNoPage}, Case{3, 150, 72, kSaveSignatureNoPage},
                        Case{1, 0, 72, kSaveSignatureBadRect}, Case{1, 150, -4, kSaveSignatureBadRect},
                        Case{1, 20000, 72, kSaveSignatureBadRect}}) {
    // All three values are set in each round, so nothing bad is carried over from the case before.
    item.SetPageNumber(c.page);
    item.SetWidth(c.width);
    item.SetHeight(c.height);
    try {
      document.SaveToFile(file.string(), {});
      FAIL() << "placement accepted: page " << c.page << ", " << c.width << " x " << c.height;
    } catch (const Exception& error) {
      // Compares just the first 40 characters, so whatever the message fills in for the pattern
      // after that point does not matter.
      const std::string head = std::string(c.pattern).substr(0, 40);
      EXPECT_EQ(error.Message().substr(0, 40), head);
    }
    // The save goes to the document's own file, so a failure halfway could lose both the open
    // document and the bytes on disk. Both are checked after each case.
    EXPECT_TRUE(document.IsOpen());
    EXPECT_EQ(ReadFileText(file), before);
  }
  // Put right, the same document saves.
  item.SetPageNumber(2);
  item.SetWidth(150);
  item.SetHeight(72);
  document.SaveToFile(file.string(), {});
  TPdfDocument again;
  ASSERT_TRUE(again.OpenDocument(file.string()));
  ASSERT_EQ(again.Signatures().Count(), 1);
  EXPECT_EQ(again.Signatures().Items(0).PageNumber(), 2);
}

// A hub that lets a save start and then reports a cancel at every later question.
class TCancelDuringSave : public TPdfProgressObject {
 public:
  // The count goes up with each question: the first gives 1 > 1, false, and the save starts; the
  // second gives 2 > 1, true, and so do all later ones.
  bool GetAborted() override { return ++questions_ > 1; }
  // Does nothing, so a reset by the save cannot take the cancel back. The answers depend on the
  // number of questions alone.
  void ResetAbortFlag() override {}

 private:
  int questions_ = 0;
};

// Cancels a save after it has begun and checks that the form and the page are as they were before,
// then saves twice for real. Were the field left in place by the first attempt, the later saves
// would list it more than once.
TEST_F(SignatureTest, ACancelledSaveTakesItsFieldsBackAndASecondSaveDoesNotDoubleThem) {
  const fs::path file = Write("pages.pdf", BuildPagesPdf(1));
  TPdfDocument& document = Open(file);
  TSignatureItem& item = document.Signatures().Add();
  item.SetVisibility(svPage);
  item.SetPageNumber(1);
  const fs::path out = scratch_ / "out.pdf";
  document.SetProgress(std::make_shared<TCancelDuringSave>());
  // A cancel is not reported as an exception: the call returns, no output file is left and the
  // document stays open.
  document.SaveToFile(out.string(), {});
  ASSERT_FALSE(fs::exists(out));
  ASSERT_TRUE(document.IsOpen());
  TPdfDictionary* acroForm = nullptr;
  TPdfArray* fields = nullptr;
  // The form's dictionary being there shows that the save got as far as placing fields before the
  // cancel. The empty /Fields below then means they were taken out again, not that they were never
  // put in.
  ASSERT_TRUE(document.Catalog().LookupDictionary("AcroForm", acroForm)) << "the save placed nothing";
  ASSERT_TRUE(acroForm->LookupArray("Fields", fields));
  EXPECT_EQ(fields->Count(), 0);
  TPdfArray* annots = document.Pages().Page(0)->Annots();
  // A page without an /Annots array is as good as one with an empty array.
  EXPECT_TRUE(!annots || annots->Count() == 0);

  // Without the progress object nothing cancels any more. The two saves in a row also check that
  // an item already placed by the first is not placed again by the second.
  document.SetProgress(nullptr);
  document.SaveToFile(out.string(), {});
  document.SaveToFile(out.string(), {});
  TPdfDocument again;
  ASSERT_TRUE(again.OpenDocument(out.string()));
  EXPECT_EQ(Titles(again.Signatures()), (std::vector<std::string>{"Signature1"}));
  EXPECT_EQ(again.Pages().Page(0)->Annots()->Count(), 1);
  ExpectQpdfClean(out);
}

// ---- Files signed with OpenSSL, checked with pdfsig ----

class SignedFileTest : public SignatureTest {
 protected:
  // Makes a new key and a self-signed certificate for each test. gtest does not run the test body
  // after a fatal failure in SetUp, so the tests can count on both files. The subject's common
  // name, Test Signer, is the signer name that they expect later.
  void SetUp() override {
    for (const char* program : {"openssl", "pdfsig", "python3", "qpdf"})
      if (!ProgramAvailable(program)) KV_SKIP_MISSING() << program;
    key_ = scratch_ / "key.pem";
    cert_ = scratch_ / "cert.pem";
    ASSERT_EQ(RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          key_.string(), "-out", cert_.string(), "-subj", "/CN=Test Signer", "-days", "30"}),
              0);
  }
  // Lets the helper script build a signed PDF, with one signature for each field name. The script
  // gets the output path, the key, the certificate and then the names. The path is returned even
  // if the script fails, so callers confirm the result with pdfsig or by opening it.
  fs::path Signed(const std::string& name, const std::vector<std::string>& fields) {
    const fs::path file = scratch_ / name;
    std::vector<std::string> argv = {"python3",
                                     (TestSourceDir() / "PDF/Document/Signatures/sign_pdf.py").string(),
                                     file.string(), key_.string(), cert_.string()};
    argv.insert(argv.end(), fields.begin(), fields.end());
    EXPECT_EQ(RunProgram(argv), 0);
    return file;
  }
  // Leaves the exit status aside and returns the text; callers judge by what the report says about
  // each signature.
  static std::string Pdfsig(const fs::path& file) {
    std::string report;
    RunProgram({"pdfsig", file.string()}, &report);
    return report;
  }
  static int32_t ValidCount(const std::string& report) {
    int32_t count = 0;
    // Each further search starts one character after the last hit. The phrase cannot overlap
    // itself, so no hit is counted twice.
    for (size_t at = report.find("Signature is Valid."); at != std::string::npos;
         at = report.find("Signature is Valid.", at + 1))
      ++count;
    return count;
  }

  fs::path key_;
  fs::path cert_;
};

// Uses pdfsig as the independent measure: the names must match its list in the same order, and the
// other values must match what the script wrote.
TEST_F(SignedFileTest, CollectionReadsWhatPdfsigReports) {
  const fs::path file = Signed("signed.pdf", {"Approval", "Review"});
  const std::string report = Pdfsig(file);
  ASSERT_EQ(ValidCount(report), 2) << report;
  TPdfDocument& document = Open(file);
  TSignatureCollection& signatures = document.Signatures();
  EXPECT_EQ(Titles(signatures), PdfsigFieldNames(report));
  for (int32_t i = 0; i < signatures.Count(); ++i) {
    const TSignatureItem& item = signatures.Items(i);
    EXPECT_EQ(item.Signername(), "Test Signer");
    EXPECT_EQ(item.SigningReason(), "Freigabe " + item.Title());
    EXPECT_EQ(item.SigningTimeUTC(), PdfDateToDateTime("D:20261214120000Z"));
    EXPECT_EQ(item.PageNumber(), 1);
    // The first revision is the unsigned document and each signature adds one. The item at index 0
    // therefore belongs to revision 2 and the item at index 1 to revision 3.
    EXPECT_EQ(item.DocumentRevision(), i + 2) << "each signature came with its own update";
  }
}

// Adds a field to a signed file and saves it in place. A signature covers exact bytes, so the old
// file must remain unchanged at the front of the new one, with the new field in an update behind
// it. The rest of the test verifies the old signature by hand with OpenSSL.
TEST_F(SignedFileTest, NewSignatureOnASignedFileIsAnUpdateThatKeepsTheOldOneValid) {
  const fs::path file = Signed("signed.pdf", {"Approval"});
  const std::string original = ReadFileText(file);
  TPdfDocument& document = Open(file);
  TSignatureItem& item = document.Signatures().Add();
  item.SetVisibility(svPage);
  item.SetPageNumber(1);
  item.SetSignername("Zweite Person");
  document.SaveToFile(file.string(), {});
  const std::string updated = ReadFileText(file);
  ASSERT_GT(updated.size(), original.size());
  EXPECT_EQ(updated.substr(0, original.size()), original) << "the signed revision was rewritten";
  const std::string report = Pdfsig(file);
  // The count stays at 1 because the new field is written without a valid signature, while the
  // list of names already shows it.
  EXPECT_EQ(ValidCount(report), 1) << report;
  EXPECT_EQ(PdfsigFieldNames(report), (std::vector<std::string>{"Approval", "Signature1"}));
  ExpectQpdfClean(file);

  // The first signature's container, taken from the updated file by its /ByteRange, still verifies the
  // bytes it covers.
  std::smatch range;
  // The search finds the first /ByteRange in the file, which belongs to the old signature because
  // the original bytes come first. The matches point into updated, so that string must not change
  // while range is in use.
  ASSERT_TRUE(std::regex_search(updated, range, std::regex("/ByteRange \\[(\\d+) (\\d+) (\\d+) (\\d+)")));
  // The four numbers are start and length of the part before the gap, then start and length of the
  // part after it. The first part begins at 0, so its length is also where the gap starts.
  const size_t gapStart = std::stoul(range[2]), gapEnd = std::stoul(range[3]), tail = std::stoul(range[4]);
  ASSERT_LE(gapEnd + tail, updated.size());
  // The gap holds the hex string with its angle brackets, so one character is dropped at the front
  // and one at the end. With a gap from 1000 to 1010, the 8 digits from 1001 to 1008 remain.
  const std::string hex = updated.substr(gapStart + 1, gapEnd - gapStart - 2);
  std::string der;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    der.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  // The container ends where its outer length says; zeros pad the rest of /Contents.
  ASSERT_GE(der.size(), 4u);
  // In DER a set high bit in the second byte means that the low seven bits give the number of
  // length bytes that follow. For 30 82 05 10 that is 2 bytes with 0x0510 = 1296, so the container
  // takes 2 + 2 + 1296 = 1300 bytes. The casts to uint8_t are needed because char may be signed.
  const size_t octets = (uint8_t(der[1]) & 0x80) ? uint8_t(der[1]) & 0x7F : 0;
  size_t length = octets ? 0 : uint8_t(der[1]);
  for (size_t i = 0; i < octets; ++i)
    length = (length << 8) | uint8_t(der[2 + i]);
  // Checked before the resize, which would otherwise lengthen the string with zeros and hide a
  // wrong length.
  ASSERT_LE(2 + octets + length, der.size());
  der.resize(2 + octets + length);
  WriteBytes(scratch_ / "contents.der", der);
  // The signed content is the two parts joined without the gap, in file order.
  WriteBytes(scratch_ / "signed-part.bin", updated.substr(0, gapStart) + updated.substr(gapEnd, tail));
  EXPECT_EQ(
      RunProgram({"openssl", "asn1parse", "-inform", "DER", "-in", (scratch_ / "contents.der").string()}), 0);
  // The content is handed over separately because the container does not carry it. -binary keeps
  // OpenSSL from converting line ends, which would change the digest. -noverify skips the check of
  // the self-signed certificate's issuer, while the signature itself is still verified.
  EXPECT_EQ(
      RunProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-in",
                  (scratch_ / "contents.der").string(), "-content", (scratch_ / "signed-part.bin").string(),
                  "-out", (scratch_ / "verified.bin").string()}),
      0);
}

// Saves an unchanged signed file under another name. The copy may grow, but it must begin with the
// original bytes, or the signature would no longer match.
TEST_F(SignedFileTest, SavingASignedFileElsewhereKeepsItsSignedBytes) {
  const fs::path file = Signed("signed.pdf", {"Approval"});
  const std::string original = ReadFileText(file);
  TPdfDocument& document = Open(file);
  const fs::path copy = scratch_ / "copy.pdf";
  document.SaveToFile(copy.string(), {});
  const std::string saved = ReadFileText(copy);
  ASSERT_GE(saved.size(), original.size());
  EXPECT_EQ(saved.substr(0, original.size()), original);
  EXPECT_EQ(ValidCount(Pdfsig(copy)), 1);
  ExpectQpdfClean(copy);
}

// Reads a signed file from the corpus. Where pdfsig is installed its list of names decides;
// without it the test still requires at least one signature that is neither empty nor new.
TEST(SignatureCorpus, ListsTheSignaturesOfTheSignedFile) {
  KV_REQUIRE_CORPUS();
  const fs::path file = CorpusDir() / "pdf" / "digitally-signed.pdf";
  if (!fs::exists(file)) KV_SKIP_MISSING() << "no signed file in the corpus";
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument(file.string(), true)) << document.LastError();
  TSignatureCollection& signatures = document.Signatures();
  if (MachineHasPrograms({"pdfsig"})) {
    std::string report;
    RunProgram({"pdfsig", file.string()}, &report);
    EXPECT_EQ(Titles(signatures), PdfsigFieldNames(report));
  }
  ASSERT_GE(signatures.Count(), 1);
  EXPECT_FALSE(signatures.Items(0).IsEmpty());
  EXPECT_FALSE(signatures.Items(0).IsNew());
}

// New fields on the corpus's signed file go out in an update that also rewrites the form, so the form
// reaches them: qpdf finds no widget outside it, and a reader that walks /Fields (ours, reading the
// invisible field, which is on no page) finds both.
TEST(SignatureCorpus, FieldsAddedToTheSignedFileJoinItsFormInTheUpdate) {
  KV_REQUIRE_CORPUS();
  for (const char* program : {"qpdf", "python3", "sh"})
    if (!ProgramAvailable(program)) KV_SKIP_MISSING() << program;
  TScratchDir scratch;
  const fs::path file = scratch / "signed.pdf";
  fs::copy_file(CorpusDir() / "pdf" / "digitally-signed.pdf", file);
  // copy_file passes the source's permissions on, so a write-protected corpus file would give a
  // copy that the save could not replace.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  const std::string original = ReadFileText(file);
  {
    // The document lives in this block alone, so it is destroyed before the file is read back and
    // given to other programs.
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument(file.string())) << document.LastError();
    ASSERT_EQ(Titles(document.Signatures()), std::vector<std::string>{"Signature2"});
    // Signature2 is taken by the file, so this field becomes Signature1 and the next Add gives
    // Signature3. That order is expected in both lists below.
    TSignatureItem& visible = document.Signatures().Add();
    visible.SetVisibility(svPage);
    visible.SetPageNumber(1);
    document.Signatures().Add();
    document.SaveToFile(file.string(), {});
  }
  const std::string updated = ReadFileText(file);
  ASSERT_GT(updated.size(), original.size());
  EXPECT_EQ(updated.substr(0, original.size()), original) << "the signed revision was rewritten";

  std::string warnings;
  // Keeps stderr and drops the JSON, so an empty string means that qpdf had no warning to give.
  RunProgram({"sh", "-c", "qpdf --json \"$0\" 2>&1 >/dev/null", file.string()}, &warnings);
  EXPECT_EQ(warnings, "");
  // The script looks objects up in qpdf's JSON. Its get function follows references, so "5 0 R"
  // leads to the value stored under "obj:5 0 R", and it repeats this until a direct value is
  // reached. The [2:] cuts off the "u:" that qpdf puts before text strings, and print adds the
  // line break expected below.
  std::string names;
  // The names in the form's /Fields, read by qpdf.
  RunProgram({"python3", "-c",
              "import json,subprocess,sys\n"
              "r=subprocess.run(['qpdf','--json','--json-key=qpdf',sys.argv[1]],capture_output=True)\n"
              "o=json.loads(r.stdout)['qpdf'][1]\n"
              "def get(v):\n"
              "  while isinstance(v,str) and v.endswith(' R'): v=o['obj:'+v]['value']\n"
              "  return v\n"
              "form=get(get(o['trailer']['value']['/Root'])['/AcroForm'])\n"
              "print(' '.join(get(f)['/T'][2:] for f in get(form['/Fields'])))",
              file.string()},
             &names);
  EXPECT_EQ(names, "Signature2 Signature1 Signature3\n");
  // The second opinion comes from the reader itself, which can find the invisible field through
  // the form alone.
  TPdfDocument reread;
  ASSERT_TRUE(reread.OpenDocument(file.string())) << reread.LastError();
  EXPECT_EQ(Titles(reread.Signatures()),
            (std::vector<std::string>{"Signature2", "Signature1", "Signature3"}));
}

}  // namespace
