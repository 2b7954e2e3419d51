/*
 * Checks the writing of cross-reference data from the smallest piece up: single table lines and
 * binary fields, then one section, then a list of sections, then whole files. The section tests
 * fill a TPdfXRefSection with entries, save it to a memory stream, compare the raw bytes or the
 * dictionary, and in several cases load the result again with the section reader to compare entry
 * values. BuildFile plays the part of a complete save: it numbers the objects, writes them so that
 * each entry learns its offset, and writes the cross-reference data last because its rows need
 * those offsets. The finished files go to qpdf as an independent reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Libraries/PDF/File/ObjectStream.h"
#include "Libraries/PDF/File/XRefRead.h"
#include "Libraries/PDF/File/XRefWrite.h"
#include "Libraries/PDF/File/XRefWriteFormat.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/TestSupport.h"

TEST(XRefWriteTest, TableLinesAreTwentyBytes) {
  // Ten digits, a space, five digits, a space, the kind letter and a two-byte line end make 20
  // bytes. Readers find entry n of a table by multiplying, so no line may be longer or shorter.
  EXPECT_EQ(FormatXRefTableLine(3, 65535, false), "0000000003 65535 f\r\n");
  EXPECT_EQ(FormatXRefTableLine(15, 0, true), "0000000015 00000 n\r\n");
  // Offsets past 4 GiB still fit the ten digits.
  EXPECT_EQ(FormatXRefTableLine(9'999'999'999, 99'999, true), "9999999999 99999 n\r\n");
  // German digit grouping would turn 1234567 into 1.234.567, so the numbers must be formatted
  // without regard to the locale.
  TScopedLocale german("de_DE.UTF-8");
  EXPECT_EQ(FormatXRefTableLine(1234567, 1, true).size(), 20u);
}

// A value that needs more digits would shift every later line and break the table: refused.
TEST(XRefWriteTest, TableLineRefusesWhatDoesNotFit) {
  // The first value past the limit: 10'000'000'000 has eleven digits, while 9'999'999'999 in the
  // test above still fits.
  EXPECT_THROW(FormatXRefTableLine(10'000'000'000, 0, true), EPdfXRefWriteError);
  EXPECT_THROW(FormatXRefTableLine(-1, 0, true), EPdfXRefWriteError);
  // Six digits for a field of five; 99'999 is the largest generation a line can hold.
  EXPECT_THROW(FormatXRefTableLine(0, 100'000, false), EPdfXRefWriteError);
  EXPECT_THROW(FormatXRefTableLine(0, -1, false), EPdfXRefWriteError);
}

TEST(XRefWriteTest, RunsOfConsecutiveNumbers) {
  struct Case {
    std::vector<int32_t> ids;
    std::vector<std::pair<int32_t, int32_t>> runs;
  };
  // The last case ends at the largest int32_t, where the number after the run no longer fits the
  // type, so the end of a run must not depend on computing it.
  const Case cases[] = {
      {{}, {}},
      {{0, 1, 2, 3, 7}, {{0, 4}, {7, 1}}},
      {{1, 2, 3, 10, 11}, {{1, 3}, {10, 2}}},
      {{5, 5, 6}, {{5, 1}, {5, 2}}},  // a repeated number starts a new run
      {{2147483646, 2147483647}, {{2147483646, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int32_t, int32_t>> runs;
    for (const TXRefRun& run : CollectXRefRuns(c.ids))
      runs.emplace_back(run.FirstObjectID, run.Count);
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(XRefWriteTest, FieldWidthsAndBigEndianFields) {
  // The pairs sit on both sides of the byte borders: 255 takes one byte and 256 two, 65535 two and
  // 65536 three. Zero still takes one byte, not none.
  const std::pair<uint64_t, int> widths[] = {
      {0, 1},        {255, 1},      {256, 2},        {65535, 2},         {65536, 3}, {70000, 3},
      {16777215, 3}, {16777216, 4}, {4294967295, 4}, {4294967296ull, 5}, {~0ull, 8}};
  for (const auto& [value, width] : widths)
    EXPECT_EQ(XRefFieldWidth(value), width) << value;

  std::vector<uint8_t> row;
  AppendXRefField(row, 0x0102030405ull, 5);
  AppendXRefField(row, 65535, 1);  // too wide for its field: keeps the low byte
  EXPECT_EQ(row, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xFF}));
}

// ---- sections ----

namespace {

std::string Text(const TMemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// What offset and index mean depends on the type. An uncompressed entry holds its file position, a
// compressed one the number of its object stream and the index in it, a free one the next free
// number. The entry takes ownership of object.
std::unique_ptr<TXRef> Entry(int32_t id, int32_t generation, int64_t offset, TXRefType type,
                             int32_t index = 0, std::unique_ptr<TPdfBaseObject> object = nullptr) {
  return std::make_unique<TXRef>(id, generation, offset, type, index, std::move(object));
}

// A plain copy of an entry's fields. The defaulted comparison lets whole vectors go into one
// EXPECT_EQ, and the output operator below makes a mismatch readable.
struct TEntryValues {
  int32_t Id;
  int32_t Generation;
  int64_t Offset;
  TXRefType Type;
  int32_t Index;
  bool operator==(const TEntryValues&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TEntryValues& e) {
  return out << "{" << e.Id << " " << e.Generation << " " << e.Offset << " type " << int(e.Type) << " index "
             << e.Index << "}";
}

// The entries as a reader sees them: a free entry's offset (the next free number) is not part of a
// cross-reference stream row.
std::vector<TEntryValues> Values(TPdfXRefSection& section, bool freeOffsets = true) {
  // The values keep the order of the section's list, so comparing two sections also compares the
  // order of their entries.
  std::vector<TEntryValues> values;
  for (const auto& entry : section.Entries())
    values.push_back({entry->ObjectID(), entry->GenerationID(),
                      entry->RefType() == xtFree && !freeOffsets ? 0 : entry->Offset(), entry->RefType(),
                      entry->ObjectIndex()});
  return values;
}

// Reads back the section that starts at position with the section reader.
std::unique_ptr<TPdfXRefSection> ReadBack(TMemoryStream& stream, int64_t position,
                                          std::unique_ptr<TPdfDictionary>& trailer) {
  // The loader reads from the current position, hence the seek before it. The dictionary comes
  // back through trailer, which the caller owns, and the section through the return value.
  auto section = std::make_unique<TPdfXRefSection>(nullptr, nullptr);
  stream.SetPosition(position);
  section->LoadFromStream(stream, trailer);
  return section;
}

// The indirect object at position, parsed alone.
std::unique_ptr<TPdfBaseObject> ObjectAt(TMemoryStream& stream, int64_t position, int32_t id) {
  stream.SetPosition(position);
  TPdfTokenizer tokenizer(&stream);
  bool valid = false;
  auto object = tokenizer.LoadCurrentIndirectObject(id, 0, valid, lcNormal, nullptr);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. Callers therefore check the returned pointer themselves.
  EXPECT_TRUE(valid);
  return object;
}

int64_t StartXRefValue(const std::string& text) {
  // Searches from the end, since a file with several sections has one startxref for each and the
  // last one counts. The word and its line feed are 10 characters; the number ends at the next
  // line feed. Without the keyword the result is -1.
  const size_t at = text.rfind("startxref\n");
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + 10));
}

// The entry a section needs for the cross-reference stream that will hold the section itself. Its
// offset stays 0 until the save knows where the stream begins.
std::unique_ptr<TXRef> XRefStreamEntry(int32_t id) {
  auto stream = std::make_unique<TPdfXRefStream>();
  stream->FilterList().Add(sfFlate);
  return Entry(id, 0, 0, xtUncompressed, 0, std::move(stream));
}

// A handler that nothing may use: the writers of cross-reference data write unencrypted.
class TUnusableHandler : public IPdfSecurityHandler {
 public:
  std::string EncryptString(std::string_view bytes, int32_t, int32_t) override { return Used(bytes); }
  std::string DecryptString(std::string_view bytes, int32_t, int32_t) override { return Used(bytes); }
  void EncryptStream(TMemoryStream&, int32_t, int32_t, const std::string&) override { Used({}); }
  void DecryptStream(TMemoryStream&, int32_t, int32_t, const std::string&) override { Used({}); }

 private:
  // Marks the running test as failed but returns the bytes unchanged, so the save goes on and the
  // later checks still report. The stream methods drop the result and leave their stream as it
  // was.
  static std::string Used(std::string_view bytes) {
    ADD_FAILURE() << "cross-reference data went through the security handler";
    return std::string(bytes);
  }
};

}  // namespace

TEST(XRefWriteTest, ClassicSection) {
  TPdfXRefSection section(nullptr, nullptr);
  // In list order 7, 3, 0, 2, 1: the writer sorts them.
  section.AddXRefEntry(Entry(7, 0, 200, xtUncompressed));
  // The free list: object 0 points to 3, the next free number, and the 0 here leads back to object
  // 0 and closes the list.
  section.AddXRefEntry(Entry(3, 1, 0, xtFree));
  section.AddXRefEntry(Entry(0, 65535, 3, xtFree));
  section.AddXRefEntry(Entry(2, 0, 100, xtUncompressed));
  section.AddXRefEntry(Entry(1, 0, 15, xtUncompressed));
  section.Trailer()->AddName("Type", "XRef");  // left over from a stream: never in a table's trailer
  // A /Prev left from an earlier save. The position 0 passed to the save must remove it, not let
  // 77 through.
  section.Trailer()->AddInteger("Prev", 77);
  // With the handler below in the context, any attempt to encrypt this string fails the test.
  section.Trailer()->AddString("Text", "never encrypted");

  TMemoryStream out;
  out.WriteString("%PDF-1.4\n");
  TUnusableHandler handler;
  TPdfSaveContext context;
  context.SecurityHandler = &handler;
  // The last three arguments say whether the objects are written ahead of the table, where the
  // previous section starts, and the /Size. Here that is no objects, no previous section, and 7 +
  // 1 = 8.
  section.SaveToStream(out, context, false, 0, 8);
  const std::string text = Text(out);
  // The table starts right behind the nine bytes of the header line.
  EXPECT_EQ(section.StartXRefProsition(), 9);
  // Sorted, the numbers are 0, 1, 2, 3 and 7. That makes two subsections: "0 4" for four entries
  // from 0, and "7 1" for the single entry 7.
  const std::string table =
      "%PDF-1.4\nxref\n0 4\r\n0000000003 65535 f\r\n0000000015 00000 n\r\n0000000100 00000 n\r\n"
      "0000000000 00001 f\r\n7 1\r\n0000000200 00000 n\r\ntrailer\n<<";
  EXPECT_EQ(text.substr(0, table.size()), table);
  const std::string end = ">>\nstartxref\n9\n%%EOF";
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  EXPECT_EQ(text.find("/Prev"), std::string::npos);  // LastXRefPosition 0: no /Prev
  // The search is case-sensitive, so the keywords xref and startxref do not match; a hit would be
  // the leftover /Type value.
  EXPECT_EQ(text.find("XRef"), std::string::npos);

  std::unique_ptr<TPdfDictionary> trailer;
  auto back = ReadBack(out, 9, trailer);
  // The file holds the rows in ascending order, so this equality also needs the section's own list
  // to be in that order after the save.
  EXPECT_EQ(Values(*back), Values(section));
  ASSERT_TRUE(trailer);
  int32_t size = 0;
  EXPECT_TRUE(trailer->LookupInteger("Size", size));
  EXPECT_EQ(size, 8);
}

TEST(XRefWriteTest, PrevOfClassicSection) {
  // The second position is larger than an int32_t can hold and must still come out with all its
  // digits.
  for (const int64_t prev : {int64_t(1234), int64_t(5'000'000'000)}) {
    TPdfXRefSection section(nullptr, nullptr);
    section.AddXRefEntry(Entry(0, 65535, 0, xtFree));
    TMemoryStream out;
    TPdfSaveContext context;
    section.SaveToStream(out, context, false, prev, 1);
    EXPECT_NE(Text(out).find("/Prev " + std::to_string(prev)), std::string::npos) << Text(out);
  }
}

// A table line holds ten digits: a section that needs more is refused before any of it is written.
TEST(XRefWriteTest, ClassicSectionRefusesOffsetsPastTenDigits) {
  TPdfXRefSection section(nullptr, nullptr);
  // This entry fits and comes first in the table. If each line were checked just before it is
  // written, the table's beginning would already be in the output when entry 1 is refused.
  section.AddXRefEntry(Entry(0, 65535, 0, xtFree));
  section.AddXRefEntry(Entry(1, 0, 10'000'000'000, xtUncompressed));
  TMemoryStream out;
  out.WriteString("%PDF-1.4\n");
  TPdfSaveContext context;
  EXPECT_THROW(section.SaveToStream(out, context, false, 0, 2), EPdfXRefWriteError);
  EXPECT_EQ(Text(out), "%PDF-1.4\n");
}

TEST(XRefWriteTest, CompressedEntryInTableIsAnAssertion) {
  TPdfXRefSection section(nullptr, nullptr);
  // A table line can say only n or f; it has no form for an object that lies in an object stream.
  section.AddXRefEntry(Entry(1, 0, 5, xtCompressed));
  TMemoryStream out;
  TPdfSaveContext context;
  EXPECT_THROW(section.SaveToStream(out, context, false, 0, 2), EAssertionFailed);
}

TEST(XRefWriteTest, CrossReferenceStreams) {
  struct Case {
    const char* name;
    std::vector<TEntryValues> entries;  // besides the stream's own entry, which is the highest number
    int32_t trailerSize;
    // Bytes for the three fields of a row: the type, then offset or stream number, then generation
    // or index. For example 70000 lies between 65536 and 16777215, so its field takes three bytes.
    std::vector<int32_t> widths;
    // Pairs of first number and count, with the stream's own entry included. In the first case 0,
    // 1, 2, 3, 5 plus the stream 6 give 0 4 and 5 2.
    std::vector<int32_t> index;
    // The last two cases differ only in the trailer size, 499 against 500, and hold two rows each.
    // The size passed in therefore decides about the predictor, not the number of rows.
    bool predictor;
  };
  const Case cases[] = {
      {"small values",
       {{0, 65535, 0, xtFree, 0},
        {1, 0, 15, xtUncompressed, 0},
        {2, 0, 5, xtCompressed, 0},
        {3, 0, 5, xtCompressed, 1},
        {5, 0, 100, xtUncompressed, 0}},
       7,
       {1, 1, 1},
       {0, 4, 5, 2},
       false},
      {"offset 70000", {{1, 0, 70000, xtUncompressed, 0}}, 3, {1, 3, 1}, {1, 2}, false},
      {"object stream 300", {{1, 0, 300, xtCompressed, 4}}, 301, {1, 2, 1}, {1, 2}, false},
      {"object index 300", {{1, 0, 5, xtCompressed, 300}}, 3, {1, 1, 2}, {1, 2}, false},
      {"generation 300 of a free entry", {{1, 300, 0, xtFree, 0}}, 3, {1, 1, 2}, {1, 2}, false},
      {"offset past 4 GiB", {{1, 0, 5'000'000'000, xtUncompressed, 0}}, 3, {1, 5, 1}, {1, 2}, false},
      {"runs",
       {{1, 0, 9, xtUncompressed, 0},
        {2, 0, 9, xtUncompressed, 0},
        {3, 0, 9, xtUncompressed, 0},
        {10, 0, 9, xtUncompressed, 0}},
       12,
       {1, 1, 1},
       {1, 3, 10, 2},
       false},
      {"size 499", {{1, 0, 9, xtUncompressed, 0}}, 499, {1, 1, 1}, {1, 2}, false},
      {"size 500", {{1, 0, 9, xtUncompressed, 0}}, 500, {1, 1, 1}, {1, 2}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPdfXRefSection section(nullptr, nullptr);
    int32_t streamId = 0;
    for (const TEntryValues& e : c.entries) {
      section.AddXRefEntry(Entry(e.Id, e.Generation, e.Offset, e.Type, e.Index));
      streamId = std::max(streamId, e.Id + 1);
    }
    if (std::string(c.name) == "runs") streamId = 11;
    section.AddXRefEntry(XRefStreamEntry(streamId));
    // Taken before the save sorts the list: the entry stays where it is in memory while its place
    // in the list may change.
    TXRef* streamEntry = section.Entries().back().get();

    TMemoryStream out;
    out.WriteString("%PDF-1.5\n");
    TUnusableHandler handler;  // a cross-reference stream is never encrypted
    TPdfSaveContext context;
    context.SecurityHandler = &handler;
    section.SaveXRefStreamToStream(out, context, false, 0, c.trailerSize, streamEntry);
    // The save has replaced the 0 by the stream's start, so the row that describes the stream
    // itself is right as well.
    EXPECT_EQ(streamEntry->Offset(), 9);
    EXPECT_EQ(section.StartXRefProsition(), 9);
    EXPECT_EQ(StartXRefValue(Text(out)), 9);

    auto object = ObjectAt(out, 9, streamId);
    // The type must be settled here, because the cast below does not check it.
    ASSERT_TRUE(object && object->ObjectType() == otStream);
    TPdfDictionary& dictionary = *static_cast<TPdfStream&>(*object).Dictionary();
    TPdfArray* array = nullptr;
    std::vector<int32_t> widths, index;
    ASSERT_TRUE(dictionary.LookupArray("W", array));
    for (int32_t i = 0; i < array->Count(); ++i)
      widths.push_back(static_cast<TPdfNumber*>(array->Items(i))->AsInteger());
    ASSERT_TRUE(dictionary.LookupArray("Index", array));
    for (int32_t i = 0; i < array->Count(); ++i)
      index.push_back(static_cast<TPdfNumber*>(array->Items(i))->AsInteger());
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(dictionary.Type_(), "XRef");
    TPdfDictionary* parameters = nullptr;
    // The lookup's result doubles as the test for the key: it must be there exactly in the cases
    // with a predictor.
    EXPECT_EQ(dictionary.LookupDictionary("DecodeParms", parameters), c.predictor);
    if (c.predictor) {
      int32_t predictor = 0, columns = 0;
      EXPECT_TRUE(parameters->LookupInteger("Predictor", predictor));
      EXPECT_TRUE(parameters->LookupInteger("Columns", columns));
      EXPECT_EQ(predictor, 12);
      // A predicted row is as long as the three fields together, here 1 + 1 + 1 = 3 bytes. A wrong
      // value would shift the rows for every reader.
      EXPECT_EQ(columns, c.widths[0] + c.widths[1] + c.widths[2]);
    }

    std::unique_ptr<TPdfDictionary> trailer;
    auto back = ReadBack(out, 9, trailer);
    EXPECT_EQ(Values(*back), Values(section, false));
    ASSERT_TRUE(trailer);
    int32_t size = 0;
    EXPECT_TRUE(trailer->LookupInteger("Size", size));
    EXPECT_EQ(size, c.trailerSize);
  }
}

// Object 0's generation 65535 does not widen a one-byte field: it is written as 255, which readers
// take back as 65535.
TEST(XRefWriteTest, FreeListHeadInOneByteField) {
  TPdfXRefSection section(nullptr, nullptr);
  section.AddXRefEntry(Entry(0, 65535, 0, xtFree));
  section.AddXRefEntry(XRefStreamEntry(1));
  auto id = std::make_unique<TPdfArray>();
  id->Add(TPdfString::CreateFromByteString("ab"));
  id->Add(TPdfString::CreateFromByteString("cd"));
  section.Trailer()->Add("ID", std::move(id));
  TMemoryStream out;
  TPdfSaveContext context;
  section.SaveXRefStreamToStream(out, context, false, 1234, 2, section.Entries().back().get());
  auto object = ObjectAt(out, 0, 1);
  ASSERT_TRUE(object);
  auto& stream = static_cast<TPdfStream&>(*object);
  stream.DecodeStream(true);
  // Two rows of three bytes: type 0, next free number 0 and 255 for object 0, then type 1, offset
  // 0 and generation 0 for the stream, which starts at 0 because nothing was written before it.
  EXPECT_EQ(stream.DecodedData().Bytes(), (std::vector<uint8_t>{0, 0, 255, 1, 0, 0}));
  int32_t prev = 0;
  EXPECT_TRUE(stream.Dictionary()->LookupInteger("Prev", prev));
  EXPECT_EQ(prev, 1234);
  EXPECT_NE(Text(out).find("<6162>"), std::string::npos);  // the identifier is written in hexadecimal
  EXPECT_NE(Text(out).find("<6364>"), std::string::npos);
}

TEST(XRefWriteTest, CrossReferenceStreamEntryMustHoldOne) {
  TPdfXRefSection section(nullptr, nullptr);
  // An entry with an object of the wrong kind; the second call below passes no entry at all. Both
  // must be refused.
  section.AddXRefEntry(Entry(1, 0, 0, xtUncompressed, 0, std::make_unique<TPdfDictionary>()));
  TMemoryStream out;
  TPdfSaveContext context;
  EXPECT_THROW(section.SaveXRefStreamToStream(out, context, false, 0, 2, section.Entries().back().get()),
               EAssertionFailed);
  EXPECT_THROW(section.SaveXRefStreamToStream(out, context, false, 0, 2, nullptr), EAssertionFailed);
}

TEST(XRefWriteTest, TableListWritesOldestFirst) {
  TPdfXRefTableList list(nullptr, nullptr);
  // Index 0 is the newest section.
  const std::vector<std::vector<int32_t>> numbers = {{9}, {2}, {0, 1, 5}};
  // Add puts each new section at the end of the list, so the sections are created from the newest
  // to the oldest.
  for (const auto& ids : numbers) {
    TPdfXRefSection* section = list.Add();
    for (const int32_t id : ids)
      section->AddXRefEntry(id == 0
                                ? Entry(0, 65535, 0, xtFree)
                                : Entry(id, 0, 0, xtUncompressed, 0, TPdfNumber::CreateAsInteger(id * 10)));
  }
  std::vector<std::string> statuses;
  list.Progress()->SetOnStatusDetail([&](TObject*, const std::string& text) { statuses.push_back(text); });
  TMemoryStream out;
  TPdfSaveContext context;
  list.SaveToStream(out, context);
  // All entries of the three sections count, the free one included: 1 + 1 + 3 = 5.
  EXPECT_EQ(context.NumXrefEntries, 5);
  EXPECT_EQ(context.CurrentXrefEntry, 5);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Dokument erzeugen: Objektliste wird gespeichert...");

  const int64_t oldest = list.GetItems(2)->StartXRefProsition();
  const int64_t middle = list.GetItems(1)->StartXRefProsition();
  const int64_t newest = list.GetItems(0)->StartXRefProsition();
  EXPECT_LT(oldest, middle);
  EXPECT_LT(middle, newest);
  EXPECT_EQ(StartXRefValue(Text(out)), newest);
  const struct {
    int64_t position;
    int64_t prev;
    int32_t size;
  } expected[] = {{oldest, 0, 6}, {middle, oldest, 6}, {newest, middle, 10}};
  // /Size covers the highest number so far, not just the section's own. The middle section holds
  // only object 2 but keeps 6 because of object 5 in the older one; the newest reaches 9 + 1 = 10.
  for (const auto& e : expected) {
    std::unique_ptr<TPdfDictionary> trailer;
    ReadBack(out, e.position, trailer);
    ASSERT_TRUE(trailer);
    int32_t size = 0, prev = 0;
    EXPECT_TRUE(trailer->LookupInteger("Size", size));
    EXPECT_EQ(size, e.size);
    // The oldest section has no /Prev: the lookup must return false, and prev keeps its 0.
    EXPECT_EQ(trailer->LookupInteger("Prev", prev), e.prev != 0);
    EXPECT_EQ(prev, e.prev);
  }
  // The objects went in with their sections, and each entry got the offset of its object.
  const TXRef& five = *list.GetItems(2)->Entries().back();
  auto object = ObjectAt(out, five.Offset(), 5);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->AsString(), "50");
}

TEST(XRefWriteTest, CancelledSaveWritesNoTable) {
  TPdfXRefSection section(nullptr, nullptr);
  section.AddXRefEntry(Entry(1, 0, 0, xtUncompressed, 0, TPdfNumber::CreateAsInteger(1)));
  section.AddXRefEntry(Entry(2, 0, 0, xtUncompressed, 0, TPdfNumber::CreateAsInteger(2)));
  section.Progress()->SetOnProgressDetail(
      [&](TObject*, int32_t, bool&) { section.Progress()->SetAbortFlag(); });
  TMemoryStream out;
  TPdfSaveContext context;
  // A save through the list sets this total, as the test above shows. Here the section is saved
  // alone, so the test provides it.
  context.NumXrefEntries = 2;
  section.SaveToStream(out, context, true, 0, 3);
  // The abort flag is raised from inside the progress callback. The object already written stays
  // complete, while object 2, the table and the trailer are left out.
  EXPECT_EQ(Text(out), "1 0 obj\n1\nendobj\n");
}

// ---- whole files ----

namespace {

std::unique_ptr<TPdfReference> Ref(int32_t id) {
  return TPdfReference::CreateReference(id, 0, nullptr);
}

std::unique_ptr<TPdfArray> Numbers(std::initializer_list<int32_t> values) {
  auto array = std::make_unique<TPdfArray>();
  for (const int32_t value : values)
    array->AddInteger(value);
  return array;
}

// The objects of a one-page file: 1 catalog, 2 page tree, 3 page, 4 content stream, 5 font.
std::vector<std::unique_ptr<TPdfBaseObject>> PageObjects() {
  // The references below use fixed numbers, so the object at position i must be number i + 1,
  // which is what BuildFile assigns. Reordering the push_back calls would break the links between
  // them.
  std::vector<std::unique_ptr<TPdfBaseObject>> objects;
  auto catalog = std::make_unique<TPdfDictionary>();
  catalog->AddName("Type", "Catalog");
  catalog->Add("Pages", Ref(2));
  objects.push_back(std::move(catalog));
  auto pages = std::make_unique<TPdfDictionary>();
  pages->AddName("Type", "Pages");
  auto kids = std::make_unique<TPdfArray>();
  kids->Add(Ref(3));
  pages->Add("Kids", std::move(kids));
  pages->AddInteger("Count", 1);
  objects.push_back(std::move(pages));
  auto page = std::make_unique<TPdfDictionary>();
  page->AddName("Type", "Page");
  page->Add("Parent", Ref(2));
  page->Add("MediaBox", Numbers({0, 0, 612, 792}));
  page->Add("Contents", Ref(4));
  page->AddDictionary("Resources")->AddDictionary("Font")->Add("F1", Ref(5));
  objects.push_back(std::move(page));
  auto content = std::make_unique<TPdfStream>();
  // The text goes in as decoded data and is marked as such; the filter added below says in which
  // form the file is to hold it.
  content->DecodedData().WriteString("BT /F1 24 Tf 72 720 Td (Hello) Tj ET\n");
  content->SetDecoded();
  content->FilterList().Add(sfFlate);
  objects.push_back(std::move(content));
  auto font = std::make_unique<TPdfDictionary>();
  font->AddName("Type", "Font");
  font->AddName("Subtype", "Type1");
  // One of the standard fonts of PDF, so the file needs no embedded font program.
  font->AddName("BaseFont", "Helvetica");
  objects.push_back(std::move(font));
  return objects;
}

// A whole file: the page objects plus `fillers` numbers. Classic: one table. With streams: the page tree
// node, the font and the fillers go into object streams of at most 100 objects, as a save does, and
// the section is a cross-reference stream.
std::string BuildFile(bool streams, int32_t fillers = 0) {
  TPdfXRefSection section(nullptr, nullptr);
  section.AddXRefEntry(Entry(0, 65535, 0, xtFree));
  // Always the next unused number. After the page objects and fillers it is 6 + fillers, which is
  // also the /Size of the classic file.
  int32_t id = 1;
  for (auto& object : PageObjects())
    section.AddXRefEntry(Entry(id++, 0, 0, xtUncompressed, 0, std::move(object)));
  for (int32_t i = 0; i < fillers; ++i)
    section.AddXRefEntry(Entry(id++, 0, 0, xtUncompressed, 0, TPdfNumber::CreateAsInteger(i)));
  section.Trailer()->Add("Root", Ref(1));
  // A fixed identifier, because the last test builds files twice and expects identical bytes.
  const std::vector<uint8_t> fileId(16, 0xAB);
  section.Trailer()->AddID(fileId);

  TMemoryStream out;
  // The comment line with four bytes above 127 marks the file as binary for programs that guess
  // the type from its start.
  out.WriteString("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
  TPdfSaveContext context;
  if (!streams) {
    section.SaveToStream(out, context, true, 0, id);
    return Text(out);
  }
  // Which entries go into object streams.
  std::vector<TXRef*> compressed;
  // The catalog and the page stay outside as plain objects. The content stream 4 has to, since an
  // object stream cannot contain streams.
  for (const auto& entry : section.Entries())
    if (entry->ObjectID() == 2 || entry->ObjectID() == 5 || entry->ObjectID() > 5)
      compressed.push_back(entry.get());
  std::vector<TXRef*> objectStreams;
  // Starts a new object stream at every hundredth object. Adding its entry lengthens the section's
  // list, which is why the loop runs over the pointers collected beforehand and not over that
  // list.
  for (size_t i = 0; i < compressed.size(); ++i) {
    if (i % 100 == 0) {
      auto objectStream = std::make_unique<TPdfObjectStream>();
      objectStream->FilterList().Add(sfFlate);
      section.AddXRefEntry(Entry(id++, 0, 0, xtUncompressed, 0, std::move(objectStream)));
      objectStreams.push_back(section.Entries().back().get());
    }
    compressed[i]->SetRefType(xtCompressed);
    // For a compressed entry this is no file position but the number of the object stream.
    compressed[i]->SetOffset(objectStreams.back()->ObjectID());
  }
  // The first pass writes the plain objects and fills the object streams. Those can be written
  // only in the second pass, once their contents are complete.
  for (const auto& entry : section.Entries()) {
    if (entry->RefType() == xtUncompressed && entry->DirectObject()->ObjectType() != otStream) {
      entry->SetOffset(out.Position());
      SaveXRefToStream(*entry, out, context);
    } else if (entry->RefType() == xtCompressed) {
      // The search cannot come up empty, as each compressed entry got its number from a stream in
      // this same vector.
      TXRef* streamEntry = *std::find_if(objectStreams.begin(), objectStreams.end(),
                                         [&](TXRef* s) { return s->ObjectID() == entry->Offset(); });
      // The order of these calls gives the index in the stream: without fillers, object 2 comes
      // first with index 0 and object 5 follows with index 1.
      static_cast<TPdfObjectStream*>(streamEntry->DirectObject())->WriteObject(*entry, context);
    }
  }
  for (const auto& entry : section.Entries()) {  // streams: the content stream and the object streams
    if (entry->RefType() != xtUncompressed || entry->DirectObject()->ObjectType() != otStream) continue;
    entry->SetOffset(out.Position());
    SaveXRefToStream(*entry, out, context);
  }
  // Added only now, because the loop above would otherwise have written it as an ordinary stream.
  // It has the highest number, so the size is id + 1.
  section.AddXRefEntry(XRefStreamEntry(id));
  section.SaveXRefStreamToStream(out, context, false, 0, id + 1, section.Entries().back().get());
  return Text(out);
}

void ExpectQpdfAccepts(const TScratchDir& scratch, const std::string& name, const std::string& file) {
  const auto path = scratch / name;
  WriteBytes(path, file);
  std::string report;
  EXPECT_EQ(RunProgram({"qpdf", "--check", path.string()}, &report), 0) << report;
  EXPECT_NE(report.find("No syntax or stream encoding errors found"), std::string::npos) << report;
  // qpdf can rebuild a damaged cross-reference table and still open the file, reporting that as a
  // warning, so a warning counts as a failure here.
  EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
}

}  // namespace

TEST(XRefWriteTest, WholeFilesPassQpdfCheck) {
  KV_REQUIRE_PROGRAMS("qpdf");
  TScratchDir scratch;
  const std::string classic = BuildFile(false);
  const std::string streams = BuildFile(true);
  // Objects 2 and 5 and the 620 fillers make 622 compressed objects, hence seven streams of at
  // most 100.
  const std::string large = BuildFile(true, 620);  // over 500 entries: predicted rows, seven object streams
  ExpectQpdfAccepts(scratch, "classic.pdf", classic);
  ExpectQpdfAccepts(scratch, "streams.pdf", streams);
  ExpectQpdfAccepts(scratch, "large.pdf", large);

  std::string xref;
  ASSERT_EQ(RunProgram({"qpdf", "--show-xref", (scratch / "streams.pdf").string()}, &xref), 0) << xref;
  // The page objects take the numbers 1 to 5, so the single object stream gets 6.
  EXPECT_NE(xref.find("2/0: compressed; stream = 6, index = 0"), std::string::npos) << xref;
  EXPECT_NE(xref.find("5/0: compressed; stream = 6, index = 1"), std::string::npos) << xref;
  ASSERT_EQ(RunProgram({"qpdf", "--show-xref", (scratch / "large.pdf").string()}, &xref), 0) << xref;
  // The objects end at 625 and the seven streams take 626 to 632. Object 625 is the last of the
  // 622 compressed ones, at position 621 from zero, which is stream 6 from zero (632) and index
  // 21.
  EXPECT_NE(xref.find("625/0: compressed; stream = 632, index = 21"), std::string::npos) << xref;

  // The same objects give the same bytes.
  EXPECT_EQ(BuildFile(false), classic);
  EXPECT_EQ(BuildFile(true, 620), large);
}
