// FDF documents: a new one written to a file and read back (checked by qpdf and by the offsets of the
// file itself), and the FDF catalog's copy, clone and clearing of its collections.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Libraries/PDF/Document/Annotations/FDFDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "support/TestSupport.h"

namespace {

// Checks what a reader relies on without our code: every in-use line of the table points at its
// "N G obj" header, startxref points at "xref", and the trailer names the catalog.
constexpr const char* kCheckOffsets = R"PY(
import re, sys
data = open(sys.argv[1], "rb").read()
start = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
assert data[start:start + 4] == b"xref", "startxref"
first, count = map(int, re.match(rb"xref\s+(\d+) (\d+)\s+", data[start:]).groups())
table = data[start:].split(b"\n", 2)[2]
for i in range(count):
    line = table[i * 20:(i + 1) * 20]
    offset, generation, kind = int(line[:10]), int(line[11:16]), line[17:18]
    if kind == b"n":
        header = b"%d %d obj" % (first + i, generation)
        assert data[offset:offset + len(header)] == header, (first + i, offset)
print("ok", count)
)PY";

}  // namespace

TEST(FDFDocumentTest, NewDocumentIsWrittenAndReadBack) {
  TScratchDir dir;
  const auto file = dir / "values.fdf";
  {
    TFDFDocument document;
    EXPECT_EQ(document.MajorVersion(), 1);
    EXPECT_EQ(document.MinorVersion(), 2);
    EXPECT_EQ(document.Catalog().DictType(), dtFDFCataolg);
    TPdfDictionary* fdf = document.Catalog().FDF();
    ASSERT_NE(fdf, nullptr);
    auto fields = std::make_unique<TPdfArray>();
    auto field = std::make_unique<TPdfDictionary>();
    field->AddString("T", "Name");
    field->AddUnicodeString("V", "M\xC3\xBCller \xE2\x82\xAC");
    fields->Add(std::move(field));
    fdf->Add("Fields", std::move(fields));
    fdf->AddString("F", "form.pdf");
    document.SaveToFile(file);
  }
  const std::vector<uint8_t> bytes = ReadBytes(file);
  ASSERT_GT(bytes.size(), 16u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 15), "%FDF-1.2\n%\xE2\xE3\xCF\xD3\n");
  // Only the file itself is left in the folder: the temporary file was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

  TFDFDocument reread;
  ASSERT_TRUE(reread.LoadFromFile(file));
  EXPECT_EQ(reread.MinorVersion(), 2);
  TPdfDictionary* fdf = reread.Catalog().FDF();
  ASSERT_NE(fdf, nullptr);
  TPdfArray* fields = nullptr;
  ASSERT_TRUE(fdf->LookupArray("Fields", fields));
  TPdfDictionary* field = nullptr;
  ASSERT_TRUE(fields->GetDictionaryValue(0, field));
  std::string text;
  field->LookupString("T", text);
  EXPECT_EQ(text, "Name");
  field->LookupUnicodeString("V", text);
  EXPECT_EQ(text, "M\xC3\xBCller \xE2\x82\xAC");
  EXPECT_TRUE(reread.Catalog().ContainsKey("M"));  // the date of the new FDF catalog

  // Written again after reading, the file keeps its content.
  const auto again = dir / "again.fdf";
  reread.SaveToFile(again);
  TFDFDocument third;
  ASSERT_TRUE(third.LoadFromFile(again));
  ASSERT_TRUE(third.Catalog().FDF()->LookupArray("Fields", fields));
  EXPECT_EQ(fields->Count(), 1);

  if (MachineHasPrograms({"python3"})) {
    std::string out;
    EXPECT_EQ(RunProgram({"python3", "-c", kCheckOffsets, file.string()}, &out), 0) << out;
    EXPECT_EQ(out.substr(0, 2), "ok");
  }
  if (MachineHasPrograms({"qpdf"})) {
    // qpdf reads FDF files through their table (it notes only the missing "%PDF-" header).
    std::string out;
    const int code = RunProgram({"qpdf", "--show-object=trailer", file.string()}, &out);
    EXPECT_TRUE(code == 0 || code == 3) << code;
    EXPECT_NE(out.find("/Root"), std::string::npos) << out;
  }
}

TEST(FDFDocumentTest, LoadingWhatIsNoFdfLeavesANewDocument) {
  TScratchDir dir;
  TFDFDocument document;
  EXPECT_FALSE(document.LoadFromFile(dir / "missing.fdf"));
  WriteBytes(dir / "junk.fdf", "this is no FDF file");
  EXPECT_FALSE(document.LoadFromFile(dir / "junk.fdf"));
  EXPECT_NE(document.Catalog().FDF(), nullptr);
  EXPECT_TRUE(document.PdfObjectManager().IsOpen());
}

TEST(FDFDocumentTest, CatalogCopiesCollectionsButNotAddressEntries) {
  TFDFDocument document;
  TFDFCatalog& catalog = document.Catalog();
  catalog.SetFileName("form.pdf");
  catalog.SetFileID({1, 2, 3});
  catalog.AddressEntries().Add().CommonName = "kept apart";
  catalog.TimeStamps().Add().URL = "http://tsa.example";
  catalog.DirSettings().Add().Port = 389;
  TFDFField& field = catalog.Fields().Add();
  field.SetFieldName("a");
  {
    auto value = TPdfString::CreateFromText("one");
    field.SetFieldValue(std::move(value));
  }
  TFDFField& borrowed = catalog.Fields().Add();
  TPdfName name("Yes");
  borrowed.SetFieldValue(&name);
  EXPECT_FALSE(borrowed.OwnsValue());
  TFDFAnnotation& annotation = catalog.Annotations().Add();
  EXPECT_EQ(annotation.PageIndex, -1);
  annotation.PageIndex = 2;
  annotation.AppearanceStream().WriteString("q Q");

  std::unique_ptr<TFDFCatalog> clone = catalog.Clone();
  EXPECT_EQ(clone->FileName(), "form.pdf");
  EXPECT_EQ(clone->FileID(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(clone->AddressEntries().Count(), 0);
  EXPECT_EQ(clone->TimeStamps().Items(0).URL, "http://tsa.example");
  EXPECT_EQ(clone->DirSettings().Items(0).Port, 389);
  ASSERT_EQ(clone->Fields().Count(), 2);
  // Copies own their values, so they outlive the source's.
  EXPECT_TRUE(clone->Fields().Items(1).OwnsValue());
  EXPECT_NE(clone->Fields().Items(1).FieldValue(), &name);
  catalog.Fields().Clear();
  EXPECT_EQ(static_cast<TPdfString*>(clone->Fields().Items(0).FieldValue())->Text(), "one");
  EXPECT_EQ(static_cast<TPdfName*>(clone->Fields().Items(1).FieldValue())->Name(), "Yes");
  EXPECT_EQ(clone->Annotations().Items(0).PageIndex, 2);
  EXPECT_EQ(clone->Annotations().Items(0).AppearanceStream().GetSize(), 3);
  EXPECT_EQ(clone->AsString(), catalog.AsString());
  EXPECT_THROW(clone->Annotations().Items(1), EArgumentOutOfRangeException);
  EXPECT_THROW(clone->AddressEntries().Items(0), EArgumentOutOfRangeException);

  // Initializing empties everything but the entries.
  clone->Initialize();
  EXPECT_EQ(clone->FileName(), "");
  EXPECT_TRUE(clone->FileID().empty());
  EXPECT_EQ(clone->TimeStamps().Count() + clone->DirSettings().Count() + clone->Annotations().Count(), 0);
  EXPECT_NE(clone->FDF(), nullptr);
}
