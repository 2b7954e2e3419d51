#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Libraries/PDF/File/XRefRead.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "PDF/File/XRefReadTestSupport.h"

namespace {

struct TExpected {
  int32_t Id;
  int32_t Gen;
  int64_t Offset;
  TXRefType Type;
  int32_t Index = 0;
};

void ExpectEntries(const std::vector<TXRefRecord>& records, const std::vector<TExpected>& expected) {
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].ObjectID, expected[i].Id);
    EXPECT_EQ(records[i].GenerationID, expected[i].Gen);
    EXPECT_EQ(records[i].Offset, expected[i].Offset);
    EXPECT_EQ(records[i].RefType, expected[i].Type);
    EXPECT_EQ(records[i].ObjectIndex, expected[i].Index);
  }
}

void ExpectEntries(const TPdfXRefSection& section, const std::vector<TExpected>& expected) {
  std::vector<TXRefRecord> records;
  for (int32_t i = 0; i < section.Count(); ++i) {
    const TXRef& e = *section.GetXRefEntry(i);
    records.push_back({e.ObjectID(), e.GenerationID(), e.Offset(), e.RefType(), e.ObjectIndex()});
  }
  ExpectEntries(records, expected);
}

// ---- classic subsections ----

TEST(XRefReadClassic, EveryLineEndOfTwentyOrNineteenBytes) {
  for (const std::string eol : {"\r\n", " \n", " \r", "\n"}) {
    SCOPED_TRACE(testing::PrintToString(eol));
    TMemoryStream stream("0 3\n" + TMiniPdf::Line(0, 65535, 'f') + eol + TMiniPdf::Line(17, 0, 'n') + eol +
                         TMiniPdf::Line(81, 2, 'n') + eol + "trailer");
    std::vector<TXRefRecord> records;
    ASSERT_TRUE(ReadClassicSubsection(stream, records));
    ExpectEntries(records, {{0, 65535, 0, xtFree}, {1, 0, 17, xtUncompressed}, {2, 2, 81, xtUncompressed}});
    EXPECT_EQ(stream.Position() + 7, stream.GetSize());  // at "trailer"
  }
}

// Writers give fields of other widths and other blanks between them; each entry is read by its
// fields, and what follows the table stays where it is.
TEST(XRefReadClassic, EntriesOfOtherWidthsAndSeparators) {
  for (const std::string& entry :
       {std::string("17 0 n\n"), std::string("0000000017 0 n\r\n"), std::string("17 00000 n\r\n"),
        std::string("0000000017\t00000\tn\r\n"), std::string("0000000017  00000  n \n"),
        std::string(" 000000017 00000 n\r\n"), std::string("0000000017 00000 n\r\r\n")}) {
    SCOPED_TRACE(testing::PrintToString(entry));
    TMemoryStream stream("3 2\n" + entry + entry + "trailer");
    std::vector<TXRefRecord> records;
    ASSERT_TRUE(ReadClassicSubsection(stream, records));
    ExpectEntries(records, {{3, 0, 17, xtUncompressed}, {4, 0, 17, xtUncompressed}});
    EXPECT_EQ(stream.Position() + 7, stream.GetSize());
  }
}

// A long table is read through a window of the file: entries that straddle its end, and odd ones
// among the usual, read as all others do (generations above 65535 as 65535).
TEST(XRefReadClassic, ALongTableAcrossTheReadWindow) {
  std::string table = "0 600\n";
  std::vector<TExpected> expected;
  for (int32_t i = 0; i < 600; ++i) {
    const int64_t offset = int64_t(i) * 7919;
    const char kind = i % 2 ? 'n' : 'N';
    table += i % 97 == 5 ? std::to_string(offset) + "\t0 " + kind + "\n"
                         : TMiniPdf::Line(offset, i == 300 ? 99999 : 0, kind) + "\r\n";
    expected.push_back({i, i == 300 ? 65535 : 0, offset, xtUncompressed});
  }
  TMemoryStream stream(table + "trailer");
  std::vector<TXRefRecord> records;
  ASSERT_TRUE(ReadClassicSubsection(stream, records));
  ExpectEntries(records, expected);
  EXPECT_EQ(stream.Position() + 7, stream.GetSize());
}

TEST(XRefReadClassic, DamagedSubsectionsAreRefusedBeforeAllocating) {
  const std::string line = TMiniPdf::Line(17, 0, 'n') + "\r\n";
  for (const std::string& text : std::vector<std::string>{
           "0 2\n" + line,                                   // cut short
           "0 99999999999999\n" + line,                      // a count the bytes cannot hold
           "2147483647 2\n" + line + line,                   // numbers beyond 32 bits
           "0 1\n00000",                                     // an entry cut inside
           "0 1\n000x000063 00000 n\r\n",                    // an object at no offset
           "0 2\n" + line + "trailer\n<< /Size 2 >>",        // a count one too high
           "0 1\n0000000017 00000 x\r\n",                    // no kind
           "0 1\n" + std::string(30, '1') + " 00000 n\r\n",  // a field longer than any number
       }) {
    SCOPED_TRACE(text);
    TMemoryStream stream(text);
    std::vector<TXRefRecord> records;
    EXPECT_FALSE(ReadClassicSubsection(stream, records));
    EXPECT_LT(records.capacity(), 100u);
  }
}

TEST(XRefReadClassic, TenDigitOffsetsAndFreeEntriesWithoutNumbers) {
  TMemoryStream stream("4 2\n9999999999 00000 n\r\n00000x0017 00001 f\r\n");
  std::vector<TXRefRecord> records;
  ASSERT_TRUE(ReadClassicSubsection(stream, records));
  ExpectEntries(records, {{4, 0, 9999999999, xtUncompressed}, {5, 1, -1, xtFree}});
}

// ---- cross-reference stream rows ----

std::vector<uint8_t> Rows(std::initializer_list<int> bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(XRefReadStreamRows, TypesWidthsAndIndexPairs) {
  // /W [1 2 1], /Index [0 2 10 1]: a free head, one object at 0x0110, one in object stream 7 at index 3.
  const auto data = Rows({0, 0, 0, 0, 1, 1, 0x10, 0, 2, 0, 7, 3});
  size_t cursor = 0;
  std::vector<TXRefRecord> records;
  ASSERT_TRUE(ReadXRefStreamRows(data, cursor, {1, 2, 1}, 0, 2, records));
  ASSERT_TRUE(ReadXRefStreamRows(data, cursor, {1, 2, 1}, 10, 1, records));
  ExpectEntries(records, {{0, 65535, 0, xtFree}, {1, 0, 0x110, xtUncompressed}, {10, 0, 7, xtCompressed, 3}});
}

TEST(XRefReadStreamRows, UnknownTypeIsFreeAndMissingTypeFieldMeansOne) {
  std::vector<TXRefRecord> records;
  size_t cursor = 0;
  ASSERT_TRUE(ReadXRefStreamRows(Rows({3, 0, 9, 1, 7, 0, 5, 0}), cursor, {1, 2, 1}, 4, 2, records));
  ExpectEntries(records, {{4, 0, 0, xtFree}, {5, 0, 0, xtFree}});

  records.clear();
  cursor = 0;
  ASSERT_TRUE(ReadXRefStreamRows(Rows({0, 0, 9, 0, 0, 1, 0, 2}), cursor, {0, 3, 1}, 0, 2, records));
  ExpectEntries(records, {{0, 0, 9, xtUncompressed}, {1, 2, 256, xtUncompressed}});
}

TEST(XRefReadStreamRows, OffsetsBeyondFourGiB) {
  std::vector<TXRefRecord> records;
  size_t cursor = 0;
  ASSERT_TRUE(
      ReadXRefStreamRows(Rows({1, 0x01, 0x2A, 0x05, 0xF2, 0x00, 0}), cursor, {1, 5, 1}, 3, 1, records));
  ExpectEntries(records, {{3, 0, 0x012A05F200LL, xtUncompressed}});
}

TEST(XRefReadStreamRows, CountsAndWidthsAreBoundedByTheData) {
  const auto data = Rows({1, 0, 5, 0, 1, 0});  // a row and a half
  struct TCase {
    TWidthArray W;
    int64_t First, Count;
    bool Ok;
    size_t Rows;
  };
  for (const TCase& c : std::vector<TCase>{
           {{1, 2, 1}, 0, 2000000000, true, 2},   // rows that are not there are not made
           {{1, 2, 1}, 0, 0, true, 0},            // no rows
           {{1, 2, 1}, 0, -5, true, 0},           // a negative count reads nothing
           {{0, 0, 0}, 0, 1, false, 0},           // no bytes per row
           {{1, 9, 1}, 0, 1, false, 0},           // a field wider than any offset
           {{1, -1, 1}, 0, 1, false, 0},          // a negative width
           {{1, 2, 1}, 2147483647, 2, false, 0},  // object numbers past 32 bits
           {{1, 2, 1}, -1, 1, false, 0},
       }) {
    SCOPED_TRACE(testing::Message() << c.W[0] << c.W[1] << c.W[2] << " " << c.First << " " << c.Count);
    std::vector<TXRefRecord> records;
    size_t cursor = 0;
    EXPECT_EQ(ReadXRefStreamRows(data, cursor, c.W, c.First, c.Count, records), c.Ok);
    EXPECT_EQ(records.size(), c.Rows);
  }
}

// ---- sections ----

struct TSectionRead {
  std::unique_ptr<TPdfXRefSection> Section;
  std::unique_ptr<TPdfDictionary> Trailer;
};

TSectionRead ReadSectionAt(TStream& stream, int64_t position) {
  TSectionRead result{std::make_unique<TPdfXRefSection>(nullptr, nullptr), nullptr};
  stream.SetPosition(position);
  result.Section->LoadFromStream(stream, result.Trailer);
  return result;
}

TEST(XRefReadSection, ClassicTableWithTrailer) {
  TMiniPdf pdf;
  pdf.Object(1, "<< /Type /Catalog >>");
  const int64_t table =
      pdf.Table(0, {{0, 'f'}, {pdf.OffsetOf(1), 'n'}, {0, 'f'}}, "<< /Type /Trailer /Size 3 /Root 1 0 R >>");
  TMemoryStream stream(pdf.Text);
  auto read = ReadSectionAt(stream, table);
  ExpectEntries(*read.Section,
                {{0, 65535, 0, xtFree}, {1, 0, pdf.OffsetOf(1), xtUncompressed}, {2, 65535, 0, xtFree}});
  ASSERT_TRUE(read.Trailer);
  int32_t size = 0;
  EXPECT_TRUE(read.Trailer->LookupInteger("Size", size));
  EXPECT_EQ(size, 3);
  EXPECT_FALSE(read.Trailer->ContainsKey("Type"));
  EXPECT_FALSE(read.Section->XRefTableRepaired());
}

TEST(XRefReadSection, TwoSubsectionsAndRenumberingOfATableFromOne) {
  const std::string a = TMiniPdf::Line(0, 65535, 'f') + "\r\n";
  const std::string b = TMiniPdf::Line(9, 0, 'n') + "\r\n";
  struct TCase {
    std::string Table;
    std::string Trailer;
    std::vector<int32_t> Ids;
  };
  for (const TCase& c : std::vector<TCase>{
           {"0 1\n" + a + "5 2\n" + b + b, "<< /Size 7 >>", {0, 5, 6}},
           {"1 3\n" + a + b + b, "<< /Size 3 >>", {0, 1, 2}},            // numbered from 1 by mistake
           {"1 3\n" + a + b + b, "<< /Size 3 /Prev 100 >>", {1, 2, 3}},  // an update: kept
       }) {
    SCOPED_TRACE(c.Table);
    TMemoryStream stream("xref\n" + c.Table + "trailer\n" + c.Trailer + "\n");
    auto read = ReadSectionAt(stream, 0);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < read.Section->Count(); ++i)
      ids.push_back(read.Section->GetXRefEntry(i)->ObjectID());
    EXPECT_EQ(ids, c.Ids);
  }
}

std::string XRefStreamObject(int32_t number, const std::string& dictionary,
                             const std::vector<uint8_t>& rows) {
  const std::vector<uint8_t> data = FlateEncode(rows);
  return std::to_string(number) + " 0 obj\n<< /Type /XRef /Filter /FlateDecode /Length " +
         std::to_string(data.size()) + " " + dictionary + " >>\nstream\n" +
         std::string(data.begin(), data.end()) + "\nendstream\nendobj\n";
}

TEST(XRefReadSection, CrossReferenceStreamWithIndexAndPredictor) {
  // Predictor 12 (PNG Up) over rows of 4 bytes: each row gets a filter-type byte 2 and differences.
  const std::vector<uint8_t> plain = {0, 0, 0, 0, 1, 0, 15, 0, 2, 0, 7, 3};
  std::vector<uint8_t> predicted;
  std::vector<uint8_t> previous(4, 0);
  for (size_t row = 0; row < plain.size(); row += 4) {
    predicted.push_back(2);
    for (size_t i = 0; i < 4; ++i)
      predicted.push_back(uint8_t(plain[row + i] - previous[i]));
    previous.assign(plain.begin() + long(row), plain.begin() + long(row) + 4);
  }
  TMemoryStream stream("%PDF-1.5\n" + XRefStreamObject(7,
                                                       "/Size 11 /W [1 2 1] /Index [0 2 10 1] /Root 1 0 R "
                                                       "/DecodeParms << /Predictor 12 /Columns 4 >>",
                                                       predicted));
  auto read = ReadSectionAt(stream, 9);
  ExpectEntries(*read.Section,
                {{0, 65535, 0, xtFree}, {1, 0, 15, xtUncompressed}, {10, 0, 7, xtCompressed, 3}});
  ASSERT_TRUE(read.Trailer);
  EXPECT_TRUE(read.Trailer->ContainsKey("Root"));
  EXPECT_EQ(read.Trailer->Type_(), "XRef");  // the stream kind of a chain is told by it
}

TEST(XRefReadSection, CrossReferenceStreamsThatAreNotReadable) {
  // Without /Size, with two widths, with a real number in /Index: nothing (or what came before).
  for (const std::string dictionary :
       {"/W [1 2 1]", "/Size 2 /W [1 2]", "/Size 2 /W [1 2 1] /Index [0 1 1.5 1]"}) {
    SCOPED_TRACE(dictionary);
    TMemoryStream stream(XRefStreamObject(3, dictionary, {1, 0, 9, 0, 1, 0, 9, 0}));
    TPdfXRefSection section(nullptr, nullptr);
    std::unique_ptr<TPdfDictionary> trailer;
    stream.SetPosition(8);  // after "3 0 obj"
    EXPECT_FALSE(section.ReadXRefStream(stream, trailer));
    EXPECT_LE(section.Count(), 1);
  }
}

// Rows that come in many pieces and blocks of predicted rows read as they would whole.
TEST(XRefReadSection, LongPredictedCrossReferenceStream) {
  // /W [1 3 2]: 20,000 objects at growing offsets, predictor 12 (PNG Up) over rows of 6 bytes.
  constexpr int32_t kRows = 20000;
  std::vector<uint8_t> plain;
  std::vector<TExpected> expected;
  plain.resize(6, 0);
  expected.push_back({0, 65535, 0, xtFree});
  for (int32_t i = 1; i < kRows; ++i) {
    const int64_t offset = 100 + int64_t(i) * 37;
    plain.insert(plain.end(),
                 {1, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), 0, uint8_t(i % 3)});
    expected.push_back({i, i % 3, offset, xtUncompressed});
  }
  const std::vector<uint8_t> predicted = PredictorEncode(plain, {12, 1, 8, 6});
  TMemoryStream stream("%PDF-1.5\n" + XRefStreamObject(kRows,
                                                       "/Size 20001 /W [1 3 2] /Index [0 20000] "
                                                       "/DecodeParms << /Predictor 12 /Columns 6 >>",
                                                       predicted));
  auto read = ReadSectionAt(stream, 9);
  ASSERT_TRUE(read.Trailer);
  ExpectEntries(*read.Section, expected);
}

// A few kilobytes of compressed rows that would make hundreds of thousands of entries: a file holds no
// more objects than it has bytes, so the table takes no more rows than that (or the floor), all
// cross-reference streams of the file together, and says that it was damaged.
TEST(XRefReadChain, RowsOfCompressedStreamsAreBoundedByTheFile) {
  struct TCase {
    const char* Name;
    size_t Padding;                // bytes of a comment that make the file larger
    std::vector<int32_t> Streams;  // the rows of each stream, the newest first (a /Prev chain)
    int64_t Rows;                  // rows taken, versions of older revisions included
    int32_t Entries;               // entries of the table
    bool Damaged;
  };
  constexpr int32_t kFloor = int32_t(TXRefRowBudget::kMinRows);
  for (const TCase& c : std::vector<TCase>{
           {"one stream", 0, {500000}, kFloor, kFloor, true},
           {"a chain of streams shares the budget", 0, {50000, 50000}, kFloor, 50000, true},
           {"a larger file holds more", 100000, {80000}, 80000, 80000, false},
           {"a sound stream", 0, {1000}, 1000, 1000, false},
       }) {
    SCOPED_TRACE(c.Name);
    // /W [1 4 2]: rows of 7 bytes, all free; each stream numbers its rows from 0 (/Size), so the chain
    // names the same objects again.
    std::string file = "%PDF-1.5\n%" + std::string(c.Padding, 'x') + "\n";
    int64_t previous = -1;
    for (size_t i = c.Streams.size(); i-- > 0;) {
      const int64_t at = int64_t(file.size());
      const std::string prev = previous < 0 ? "" : " /Prev " + std::to_string(previous);
      file += XRefStreamObject(int32_t(i) + 1,
                               "/Size " + std::to_string(c.Streams[i]) + " /W [1 4 2] /Root 1 0 R" + prev,
                               std::vector<uint8_t>(size_t(c.Streams[i]) * 7, 0));
      previous = at;
    }
    file += "startxref\n" + std::to_string(previous) + "\n%%EOF\n";
    if (c.Padding == 0) {
      EXPECT_LT(file.size(), 4096u);
    }
    TMemoryStream stream(file);
    TXRefEntries table(nullptr);
    TPdfUpdateList updates;
    TPdfXRefChainReader reader(stream, nullptr, nullptr, nullptr);
    bool damaged = false;
    reader.OnRepair = [&](TObject*, bool repaired) { damaged = damaged || repaired; };
    reader.IsUsableTrailer = [](const TPdfDictTrailer&) { return true; };
    reader.ReadXRefChain(table, updates);
    int64_t versions = 0;
    table.ForEachEntry([&](const TXRef& entry) {
      for (const TXRef* version = &entry; version; version = version->PrevVersion())
        ++versions;
    });
    EXPECT_EQ(versions, c.Rows);
    EXPECT_EQ(table.GetEntryCount(), c.Entries);
    EXPECT_EQ(damaged, c.Damaged);
  }
}

TEST(XRefReadSection, GarbageAtThePositionIsRepairedOrRaisesTheDamageError) {
  TMiniPdf pdf;
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  pdf.Text += "trailer\n<< /Size 3 /Root 1 0 R >>\n";
  TMemoryStream stream(pdf.Text);
  // Letters and no "xref" before the first digit: rebuilt by scanning.
  auto read = ReadSectionAt(stream, 0);
  EXPECT_TRUE(read.Section->XRefTableRepaired());
  ExpectEntries(*read.Section,
                {{1, 0, pdf.OffsetOf(1), xtUncompressed}, {2, 0, pdf.OffsetOf(2), xtUncompressed}});
  ASSERT_TRUE(read.Trailer);
  EXPECT_TRUE(read.Trailer->ContainsKey("Root"));

  TMemoryStream nothing(std::string(200, 'x'));
  try {
    ReadSectionAt(nothing, 10);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Datei ist beschädigt und kann nicht repariert werden");
  }
}

TEST(XRefReadSection, TruncatedTableAndBareTrailerAreRepaired) {
  TMiniPdf pdf;
  pdf.Object(1, "<< /Type /Catalog >>");
  const int64_t table = int64_t(pdf.Text.size());
  pdf.Text += "xref\n0 5\n" + TMiniPdf::Line(0, 65535, 'f') + "\r\n" + TMiniPdf::Line(9, 0, 'n') + "\r\n";
  const int64_t trailer = int64_t(pdf.Text.size());
  pdf.Text += "trailer\n<< /Size 2 /Root 1 0 R >>\n";
  TMemoryStream stream(pdf.Text);
  for (const int64_t position : {table, trailer}) {
    auto read = ReadSectionAt(stream, position);
    EXPECT_TRUE(read.Section->XRefTableRepaired());
    ExpectEntries(*read.Section, {{1, 0, pdf.OffsetOf(1), xtUncompressed}});
  }
}

}  // namespace
