/*
 * Checks how PDF objects turn into bytes. Objects are built in memory and compared in two forms:
 * WrittenPdf gives the compact saved bytes, which may be encrypted, and AsString a readable text
 * with its own spacing. A TPdfSaveContext carries the object number, the PDF version and the
 * security handler into a save. The last test assembles a complete file, cross-reference table
 * included, and has qpdf read it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "support/PdfParseSupport.h"
#include "support/TestSupport.h"

namespace {

// Sets the value through SetAsSingle, which makes the number print in the short form, unlike one
// created from text, which keeps its digits.
std::unique_ptr<TPdfNumber> Real(double value) {
  auto number = TPdfNumber::CreateAsSingle(0);
  number->SetAsSingle(value);
  return number;
}

// Marks what it encrypts, so the test sees which numbers and which bytes went through it.
class TMarkingHandler : public IPdfSecurityHandler {
 public:
  // The bytes abc of object 7, generation 1, become E7.1:abc. DecryptString does not remove this
  // mark; strings are encrypted on their way out, while those in memory stay plain.
  std::string EncryptString(std::string_view bytes, int32_t objectId, int32_t generationId) override {
    return "E" + std::to_string(objectId) + "." + std::to_string(generationId) + ":" + std::string(bytes);
  }
  std::string DecryptString(std::string_view bytes, int32_t, int32_t) override { return std::string(bytes); }
  // Puts the mark in front of the data in place, so the buffer grows: object 4 with filter StdCF
  // gets the eight bytes S4StdCF: before its content.
  void EncryptStream(TMemoryStream& data, int32_t objectId, int32_t, const std::string& filter) override {
    const std::string mark = "S" + std::to_string(objectId) + filter + ":";
    data.Bytes().insert(data.Bytes().begin(), mark.begin(), mark.end());
  }
  // Removes one mark, up to and including the first colon, so data encrypted twice would still
  // show one. Data without a colon stays as it is; the filter name must not contain a colon.
  void DecryptStream(TMemoryStream& data, int32_t, int32_t, const std::string&) override {
    const auto colon = std::find(data.Bytes().begin(), data.Bytes().end(), uint8_t(':'));
    if (colon != data.Bytes().end()) data.Bytes().erase(data.Bytes().begin(), colon + 1);
  }
};

}  // namespace

TEST(PdfWriterTest, Numbers) {
  struct Case {
    std::unique_ptr<TPdfNumber> number;
    const char* text;
  };
  // The short form cuts digits: 12345.678901 keeps eight of them as 12345.679, and 1e-7 disappears
  // into 0.0. A whole real such as 1.0 keeps its decimal point, but the two values next to the
  // 32-bit limits come out as plain integers, and infinity, which PDF cannot express, as 0.
  Case cases[] = {
      {TPdfNumber::CreateAsInteger(1), "1"},
      {TPdfNumber::CreateAsInteger(-42), "-42"},
      {TPdfNumber::CreateAsInteger(0), "0"},
      {TPdfNumber::CreateAsString("2147483647"), "2147483647"},
      {TPdfNumber::CreateAsString("-2147483648"), "-2147483648"},
      {TPdfNumber::CreateAsString("5368709120"), "5368709120"},  // an offset past 4 GiB
      {TPdfNumber::CreateAsString("-5368709120"), "-5368709120"},
      {Real(1), "1.0"},
      {Real(0.5), "0.5"},
      {Real(-0.25), "-0.25"},
      {Real(0.1), "0.1"},
      {Real(12345.678901), "12345.679"},
      {Real(1e-7), "0.0"},
      {Real(-1e-7), "0.0"},
      {Real(2147483646.5), "2147483647"},
      {Real(-2147483646.5), "-2147483647"},
      {Real(123456789.5), "123456790.0"},  // never an exponent
      {Real(99999.9999999), "100000.0"},
      // Whole reals of any size in plain decimal, not overflowed.
      {Real(9223372036854775808.0), "9223372036854775808.0"},
      {Real(-9223372036854775808.0), "-9223372036854775808.0"},
      {Real(1e20), "100000000000000000000.0"},
      {Real(-0.0), "0.0"},
      {Real(INFINITY), "0"},
      {TPdfNumber::CreateAsSingle(0.1f), "0.1"},
      // Reals read from a file keep every digit the short form would lose, so a copy shows the same.
      {TPdfNumber::CreateAsString("0.0000125"), "0.0000125"},
      {TPdfNumber::CreateAsString("-12.3456789"), "-12.3456789"},
      {TPdfNumber::CreateAsString("0.50"), "0.5"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.number->AsString(), c.text);
    EXPECT_EQ(WrittenPdf(*c.number), c.text);
  }
  // A value set afterwards is the program's own: the short form again.
  auto changed = TPdfNumber::CreateAsString("0.0000125");
  // The value is the same as before, yet setting it drops the digits kept from the text, so only
  // five decimals remain. A clone, by contrast, keeps them.
  changed->SetAsSingle(0.0000125);
  EXPECT_EQ(changed->AsString(), "0.00001");
  EXPECT_EQ(TPdfNumber::CreateAsString("0.0000125")->Clone()->AsString(), "0.0000125");
}

TEST(PdfWriterTest, NumbersIgnoreTheLocale) {
  // This locale has a decimal comma. A number that followed it would be written as 1,5, which is
  // not a PDF number, and 2.75 would be read only up to the point.
  TScopedLocale german("de_DE.UTF-8");
  if (!german.Active()) KV_SKIP_MISSING() << "de_DE.UTF-8 is not generated";
  EXPECT_EQ(Real(1.5)->AsString(), "1.5");
  EXPECT_EQ(Real(12345.678901)->AsString(), "12345.679");
  EXPECT_EQ(TPdfNumber::CreateAsString("2.75")->AsSingle(), 2.75);
  TPdfArray array;
  array.AddNumber(0.5f);
  array.AddNumber(3.25f);
  EXPECT_EQ(WrittenPdf(array), "[0.5 3.25]");
}

TEST(PdfWriterTest, SimpleKinds) {
  TPdfNull null;
  TPdfBoolean yes(true), no(false);
  TPdfReference reference(12, 0, nullptr);
  EXPECT_EQ(WrittenPdf(null), "null");
  EXPECT_EQ(WrittenPdf(yes), "true");
  EXPECT_EQ(WrittenPdf(no), "false");
  EXPECT_EQ(WrittenPdf(reference), "12 0 R");

  TPdfName name("A B#");
  // The saved name ends with a space that separates it from the next token; the text form has
  // none.
  EXPECT_EQ(WrittenPdf(name), "/A#20B#23 ");
  EXPECT_EQ(name.AsString(), "/A#20B#23");
  // Escaped whatever version is written: a file of 1.1 is read with the escapes too.
  TPdfSaveContext v11;
  v11.MinorPdfVersion = 1;
  EXPECT_EQ(WrittenPdf(name, v11), "/A#20B#23 ");
  TPdfName euro("\xE2\x82\xAC");
  EXPECT_EQ(WrittenPdf(euro), "/#E2#82#AC ");
}

TEST(PdfWriterTest, Strings) {
  auto hex = TPdfString::CreateFromByteArray(std::vector<uint8_t>{0x00, 0xFF});
  EXPECT_EQ(WrittenPdf(*hex), "<00FF>");
  EXPECT_EQ(hex->AsString(), "<00FF>");
  auto literal = TPdfString::CreateFromByteString("a(b)\\c\r");
  EXPECT_EQ(WrittenPdf(*literal), "(a\\(b\\)\\\\c\\r)");
  EXPECT_EQ(literal->AsString(), "(a\\(b\\)\\\\c\\r) ");

  // With a security handler the encrypted bytes are written, keyed by the object being written.
  TMarkingHandler handler;
  TPdfSaveContext context;
  context.SecurityHandler = &handler;
  context.ObjectID = 7;
  context.GenerationID = 1;
  EXPECT_EQ(WrittenPdf(*hex, context), "<45372E313A00FF>");  // "E7.1:" then 00 FF
  // Encryption comes before escaping, so the parentheses and the backslash behind the mark are
  // still escaped. The other way round, an encrypted byte could end the string early.
  EXPECT_EQ(WrittenPdf(*literal, context), "(E7.1:a\\(b\\)\\\\c\\r)");
  EXPECT_EQ(hex->AsString(), "<00FF>");  // the text form is never encrypted
}

TEST(PdfWriterTest, Arrays) {
  TPdfArray array;
  array.AddInteger(1);
  array.AddInteger(2);
  array.AddName("Name");
  array.Add(TPdfString::CreateFromText("a"));
  EXPECT_EQ(WrittenPdf(array), "[1 2/Name (a)]");

  TPdfArray names;
  names.AddName("A");
  names.AddName("B");
  EXPECT_EQ(WrittenPdf(names), "[/A /B ]");
  EXPECT_EQ(names.AsString(), "[/A /B]");
  TPdfArray empty;
  EXPECT_EQ(WrittenPdf(empty), "[]");
  EXPECT_EQ(empty.AsString(), "[]");

  // Integers are written in batches: a long run of them, with other kinds among them (written by
  // themselves) and wide values, comes out item for item as written one at a time.
  TPdfArray mixed;
  std::string expected = "[";
  // Every seventh value is near the lower 32-bit limit and eleven characters wide. After every
  // fiftieth integer a name, a real and a reference interrupt the run, the last time behind the
  // final integer, so the array ends with a reference. The two spaces after /N are the name's own
  // and the separator.
  for (int32_t i = 0; i < 400; ++i) {
    const int32_t value = i % 7 == 3 ? -2147483647 + i : i * 37;
    mixed.AddInteger(value);
    expected += std::to_string(value);
    if (i % 50 == 49) {
      mixed.AddName("N");
      mixed.AddNumber(0.5f);
      mixed.Add(TPdfReference::CreateReference(i, 0, nullptr));
      expected += "/N  0.5 " + std::to_string(i) + " 0 R";  // a name ends with its own space
    }
    if (i < 399) expected += " ";
  }
  expected += "]";
  EXPECT_EQ(WrittenPdf(mixed), expected);

  // The text form breaks lines every 64 characters.
  TPdfArray many;
  for (int i = 0; i < 30; ++i)
    many.AddInteger(1000 + i);
  const std::string text = many.AsString();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
}

TEST(PdfWriterTest, Dictionaries) {
  TPdfDictionary dict;
  dict.AddName("Type", "Page");
  dict.AddInteger("Count", 3);
  dict.Add("Parent", TPdfReference::CreateReference(5, 0, nullptr));
  dict.Add("Key", std::make_unique<TPdfNull>());
  auto kids = std::make_unique<TPdfArray>();
  kids->Add(TPdfReference::CreateReference(1, 0, nullptr));
  dict.Add("Kids", std::move(kids));
  dict.AddString("T", "x");
  dict.AddDictionary("Sub")->AddBoolean("B", false);
  dict.AddName("A B", "C D");
  // Entries keep the order in which they were added. A name used as a value gets no space behind
  // it here, unlike in an array, and a space precedes only values that begin with no delimiter,
  // such as 3 or null.
  EXPECT_EQ(WrittenPdf(dict),
            "<</Type/Page/Count 3/Parent 5 0 R/Key null/Kids[1 0 R]/T(x)/Sub<</B false>>/A#20B/C#20D>>");
  EXPECT_EQ(dict.AsString(),
            "<</Type /Page\n/Count 3\n/Parent 5 0 R\n/Key null\n/Kids [1 0 R]\n/T (x)\n/Sub <</B false\n>>\n"
            "/A#20B /C#20D\n>>");
}

TEST(PdfWriterTest, StreamsAndTheirDictionary) {
  TPdfStream stream;
  // This length does not match the content: the writer counts the bytes itself, so 5 replaces 99,
  // and the entry moves behind the others.
  stream.Dictionary()->AddInteger("Length", 99);
  stream.Dictionary()->AddName("Type", "XObject");
  stream.PdfStream().WriteString("BT ET");
  EXPECT_EQ(WrittenPdf(stream), "<</Type/XObject/Length 5>>\nstream\nBT ET\nendstream");
  EXPECT_EQ(stream.AsString(), "<</Type /XObject\n/Length 5\n>>stream\nBT ETendstream\n");

  // Decoded content of a stream without filters goes out as it is.
  TPdfStream decoded;
  decoded.DecodedData().WriteString("q Q");
  decoded.SetDecoded();
  EXPECT_EQ(WrittenPdf(decoded), "<</Length 3>>\nstream\nq Q\nendstream");

  // Written for a security handler: encrypted for the object being written, and the handler stays.
  TMarkingHandler handler;
  TPdfSaveContext context;
  context.SecurityHandler = &handler;
  context.ObjectID = 4;
  context.StreamFilterName = "StdCF";
  stream.Dictionary()->AddString("S", "t");
  // Length counts the encrypted data, eight bytes of mark plus five of content. The string in the
  // dictionary is encrypted under the same object number, and the Filter and DecodeParms entries
  // belong to this save alone; the plain save below has neither.
  EXPECT_EQ(WrittenPdf(stream, context),
            "<</Type/XObject/S(E4.0:t)/Length 13/Filter[/Crypt ]/DecodeParms<</Name/StdCF>>>>\n"
            "stream\nS4StdCF:BT ET\nendstream");
  EXPECT_EQ(stream.SecurityHandler(), &handler);
  // Written again plain: decrypted first, not encrypted twice.
  EXPECT_EQ(WrittenPdf(stream), "<</Type/XObject/S(t)/Length 5>>\nstream\nBT ET\nendstream");

  auto copy = stream.Clone();
  EXPECT_TRUE(copy->IsEqual(stream));
  // The copy's dictionary must point to the copy; a pointer to the source would dangle once the
  // source is gone.
  EXPECT_EQ(copy->Dictionary()->ParentObject(), copy.get());
  copy->PdfStream().WriteString("!");
  EXPECT_FALSE(copy->IsEqual(stream));
}

TEST(PdfWriterTest, SaveContextCopies) {
  TMarkingHandler handler;
  TPdfSaveContext source;
  source.SecurityHandler = &handler;
  source.ObjectID = 3;
  source.GenerationID = 1;
  source.StreamFilterName = "StdCF";
  source.CompressXRef = true;
  source.MinorPdfVersion = 7;
  source.CurrentXrefEntry = 10;
  auto signature = std::make_unique<TPdfSignatureData>();
  signature->DigestPosition = 1234;
  source.Add(std::move(signature));

  TPdfSaveContext copy;
  copy.Assign(source);
  EXPECT_EQ(copy.SecurityHandler, &handler);
  EXPECT_EQ(copy.ObjectID, 3);
  EXPECT_EQ(copy.StreamFilterName, "StdCF");
  EXPECT_TRUE(copy.CompressXRef);
  EXPECT_EQ(copy.MinorPdfVersion, 2);  // the version and the counters stay the copy's own
  EXPECT_EQ(copy.CurrentXrefEntry, 0);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Items(0).DigestPosition, 1234);
  // The signature data is duplicated, so each context owns its item and a position set in one does
  // not show in the other.
  EXPECT_NE(&copy.Items(0), &source.Items(0));
  EXPECT_THROW(copy.Items(1), EArgumentOutOfRangeException);
}

// A whole file written by the object writer, read by an independent PDF reader: the syntax must be
// valid, and names, numbers and strings must read back as they were meant.
TEST(PdfWriterTest, IndependentReaderAcceptsTheOutput) {
  KV_REQUIRE_PROGRAMS("qpdf");
  std::vector<std::unique_ptr<TPdfBaseObject>> objects;
  auto catalog = std::make_unique<TPdfDictionary>();
  catalog->AddName("Type", "Catalog");
  catalog->Add("Pages", TPdfReference::CreateReference(2, 0, nullptr));
  catalog->AddName("A#B", "\xE2\x82\xAC (x)");
  catalog->Add("Big", Real(9223372036854775808.0));
  catalog->AddUnicodeString("Uni", "\xE2\x82\xAC");
  catalog->AddString("Lit", "a(b)\\");
  auto pages = std::make_unique<TPdfDictionary>();
  pages->AddName("Type", "Pages");
  pages->Add("Kids", std::make_unique<TPdfArray>())->Add(TPdfReference::CreateReference(3, 0, nullptr));
  pages->AddInteger("Count", 1);
  auto page = std::make_unique<TPdfDictionary>();
  page->AddName("Type", "Page");
  page->Add("Parent", TPdfReference::CreateReference(2, 0, nullptr));
  page->AddRect("MediaBox", TPdfRect{0, 0, 595.5, 842});
  page->Add("Contents", TPdfReference::CreateReference(4, 0, nullptr));
  auto content = std::make_unique<TPdfStream>();
  content->PdfStream().WriteString("0 0 m 10 10 l S");
  // The order here fixes the object numbers, index plus one: catalog 1, pages 2, page 3, content
  // 4. The references above rely on them, as does Root in the trailer.
  objects.push_back(std::move(catalog));
  objects.push_back(std::move(pages));
  objects.push_back(std::move(page));
  objects.push_back(std::move(content));

  TMemoryStream file;
  file.WriteString("%PDF-1.7\n");
  std::vector<int64_t> offsets;
  TPdfSaveContext context;
  context.MinorPdfVersion = 7;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The table needs the offset at which the object number starts, so it is taken before that
    // line goes out.
    offsets.push_back(file.Position());
    file.WriteString(std::to_string(i + 1) + " 0 obj\n");
    objects[i]->SaveToStream(file, context);
    file.WriteString("\nendobj\n");
  }
  const int64_t xref = file.Position();
  // Five entries, the free entry 0 and the four objects; another object would change this count
  // and Size in the trailer.
  file.WriteString("xref\n0 5\n0000000000 65535 f \n");
  for (int64_t offset : offsets) {
    char line[24];
    // An entry must be exactly 20 bytes, since readers may seek by index: ten digits, five digits,
    // the letter, three spaces and the newline. The closing zero makes 21, within the buffer.
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
    file.WriteString(line);
  }
  file.WriteString("trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");

  TScratchDir dir;
  file.SaveToFile(dir / "out.pdf");
  std::string output;
  // qpdf returns a status other than 0 for warnings as well as errors.
  EXPECT_EQ(RunProgram({"qpdf", "--check", (dir / "out.pdf").string()}, &output), 0) << output;
  ASSERT_EQ(RunProgram({"qpdf", "--json=2", "--json-key=qpdf", (dir / "out.pdf").string()}, &output), 0);
  // qpdf shows names with their escapes decoded, so this proves that A#23B was read as A#B.
  EXPECT_NE(output.find("\"/A#B\": \"/\xE2\x82\xAC (x)\""), std::string::npos) << output;
  EXPECT_NE(output.find("\"/Big\": 9223372036854775808.0"), std::string::npos) << output;
  EXPECT_NE(output.find("\"/Uni\": \"u:\xE2\x82\xAC\""), std::string::npos) << output;
  // The string has one backslash, which JSON doubles.
  EXPECT_NE(output.find("\"/Lit\": \"u:a(b)\\\\\""), std::string::npos) << output;
  EXPECT_NE(output.find("595.5"), std::string::npos) << output;
}
