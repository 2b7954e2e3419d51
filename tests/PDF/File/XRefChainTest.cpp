/*
 * Builds small PDF files in memory, some whole and some damaged on purpose, and checks the
 * entries, revisions and repair flag that the cross-reference chain reader gets from them. Files
 * grow by appending: BaseFile gives a catalog, pages and a table, AppendUpdate adds a later
 * revision, and LastTable and ReplaceStartXRef read or change the closing offset. TChainRun ties
 * the bytes, a resolver, the entry table and the update list together, and its Read must run
 * before Marker or Reader is used. A /Marker number in the trailers tells the revisions apart once
 * they are in the list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Libraries/PDF/File/XRefChain.h"
#include "PDF/File/XRefReadTestSupport.h"

namespace {

// One document read through the chain reader, with a resolver so that the catalog check is real.
struct TChainRun {
  // The resolver and the table need each other: the table takes the resolver's address when it is
  // built, so the resolver can learn of the table only afterwards, through SetTable.
  explicit TChainRun(std::string text) : Stream(std::move(text)), Resolver(Stream, 0), Table(&Resolver) {
    Resolver.SetTable(&Table);
  }
  // For a source that is not a plain string. Resolver is bound to *Owned, which works because the
  // parameter has already been moved into the member by then; the pointer must not be null.
  TChainRun(std::unique_ptr<TStream> stream, int64_t startPosition)
      : Owned(std::move(stream)), Resolver(*Owned, startPosition), Table(&Resolver) {
    Resolver.SetTable(&Table);
  }
  TStream& Source() { return Owned ? *Owned : Stream; }
  // Builds a new reader on every call but does not clear Table and Updates, so use one TChainRun
  // for each file. Exceptions of the reader pass through to the test.
  bool Read() {
    Reader = std::make_unique<TPdfXRefChainReader>(Source(), nullptr, nullptr, nullptr);
    Reader->SetResolver(&Resolver);
    Reader->SetStartPosition(FindPdfHeaderPosition(Source()));
    return Reader->ReadXRefChain(Table, Updates);
  }
  // Index 0 is the new, still unsaved revision and index 1 the newest one in the file. The -1
  // start value differs from every marker used here, and at() raises when the chain gave fewer
  // revisions than expected.
  int32_t Marker(size_t update) const {
    int32_t value = -1;
    Updates.at(update)->LookupInteger("Marker", value);
    return value;
  }

  // The order of these members matters: Stream and Owned come before Resolver, which is bound to
  // one of them, and Resolver before Table. Destruction runs backwards, so Reader goes before the
  // source it reads.
  TMemoryStream Stream;
  std::unique_ptr<TStream> Owned;
  TTestFileResolver Resolver;
  TXRefEntries Table;
  TPdfUpdateList Updates;
  std::unique_ptr<TPdfXRefChainReader> Reader;
};

// Pages must stay object 2, since the catalog names it by number. The files here reuse both
// bodies, so a second copy of an object differs from the first by its offset alone.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [] /Count 0 >>";

// Objects 1 (catalog) and 2 (pages) and a table for them.
TMiniPdf BaseFile(const std::string& trailerExtra = "") {
  TMiniPdf pdf;
  pdf.Object(1, kCatalog);
  pdf.Object(2, kPages);
  // Rows are numbered from the first argument, so these are objects 0, 1 and 2, and /Size is one
  // above the highest. OffsetOf needs the objects to be written already.
  pdf.Table(0, {{0, 'f'}, {pdf.OffsetOf(1), 'n'}, {pdf.OffsetOf(2), 'n'}},
            "<< /Size 3 /Root 1 0 R /Marker 1 " + trailerExtra + ">>");
  return pdf;
}

// An update that changes object 2 and chains to prev.
int64_t AppendUpdate(TMiniPdf& pdf, int64_t prev, int32_t marker, const std::string& prevText = "") {
  // The object goes in first, because OffsetOf gives the place of the latest copy written. The
  // result is the offset of the new table, which the caller hands in as prev for the next update.
  pdf.Object(2, kPages);
  return pdf.Table(2, {{pdf.OffsetOf(2), 'n'}},
                   "<< /Size 3 /Root 1 0 R /Prev " + (prevText.empty() ? std::to_string(prev) : prevText) +
                       " /Marker " + std::to_string(marker) + " >>");
}

int64_t LastTable(const TMiniPdf& pdf) {
  // The last keyword belongs to the newest revision. The keyword and its newline take 10
  // characters, and stoll stops at the line end after the digits.
  const size_t at = pdf.Text.rfind("startxref\n");
  return std::stoll(pdf.Text.substr(at + 10));
}

std::string ReplaceStartXRef(std::string text, const std::string& value) {
  // Only the text between the keyword line and the next newline is exchanged, so the offsets of
  // all objects and tables before it stay valid. An empty value leaves an empty line.
  const size_t at = text.rfind("startxref\n") + 10;
  return text.replace(at, text.find('\n', at) - at, value);
}

TEST(XRefChainStart, FindStartXRefAndItsFallbacks) {
  TMiniPdf pdf = BaseFile();
  const int64_t first = LastTable(pdf);
  const int64_t second = AppendUpdate(pdf, first, 2);
  struct TCase {
    std::string Text;
    int32_t Index;
    int64_t Expected;
    bool Repaired;
  };
  // The replacement has the same 9 characters, so no offset moves, and it does not contain the
  // keyword, so the loop ends. It also takes away the "xref" inside the keyword, leaving only the
  // real tables to be found.
  std::string noStartXRef = pdf.Text;
  for (size_t at; (at = noStartXRef.find("startxref")) != std::string::npos;)
    noStartXRef.replace(at, 9, "startxxxx");
  for (const TCase& c : std::vector<TCase>{
           {pdf.Text, 0, second, false},
           {pdf.Text, 1, first, false},
           {ReplaceStartXRef(pdf.Text, "99999999"), 0, second, true},  // past the end
           {ReplaceStartXRef(pdf.Text, ""), 0, second, true},          // no value
           {noStartXRef, 0, second, true},                             // no keyword at all
           {"%PDF-1.4\nnothing here\n", 0, -1, false},
       }) {
    SCOPED_TRACE(c.Text.substr(c.Text.size() > 40 ? c.Text.size() - 40 : 0));
    TMemoryStream stream(c.Text);
    // Any place other than the start or the end will do: the search has to put the stream back
    // where it was, as the last check of the loop asks.
    stream.SetPosition(5);
    bool repaired = false;
    EXPECT_EQ(FindStartXRef(stream, c.Index, 0, repaired), c.Expected);
    EXPECT_EQ(repaired, c.Repaired);
    EXPECT_EQ(stream.Position(), 5);
  }
}

TEST(XRefChain, OneTable) {
  TChainRun run(BaseFile().Text);
  ASSERT_TRUE(run.Read());
  EXPECT_FALSE(run.Reader->IsRepaired());
  ASSERT_EQ(run.Updates.size(), 2u);  // the revision read and the new one
  EXPECT_EQ(run.Marker(1), 1);
  const TXRef* pages = run.Table.FindEntry(2, 0);
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->UpdateNumber(), 1);
}

TEST(XRefChain, IncrementalUpdatesBecomeRevisions) {
  TMiniPdf pdf = BaseFile();
  int64_t prev = LastTable(pdf);
  prev = AppendUpdate(pdf, prev, 2);
  AppendUpdate(pdf, prev, 3);
  TChainRun run(pdf.Text);
  ASSERT_TRUE(run.Read());
  EXPECT_FALSE(run.Reader->IsRepaired());
  ASSERT_EQ(run.Updates.size(), 4u);
  EXPECT_EQ(run.Marker(1), 3);  // the newest file trailer after the new revision
  EXPECT_EQ(run.Marker(3), 1);
  const TXRef* pages = run.Table.FindEntry(2, 0);
  ASSERT_TRUE(pages);
  // Update numbers run against the list index: the oldest revision is number 1 and sits last in
  // Updates, while the newest of the three is number 3 and sits at index 1.
  EXPECT_EQ(pages->UpdateNumber(), 3);
  EXPECT_EQ(pages->Offset(), pdf.OffsetOf(2));
  ASSERT_TRUE(pages->PrevVersion());
  EXPECT_EQ(pages->PrevVersion()->UpdateNumber(), 2);
}

TEST(XRefChain, BrokenPrevLinksEndTheChainWithoutRaising) {
  const TMiniPdf base = BaseFile();
  struct TCase {
    std::string Name;
    std::string Prev;  // the /Prev of the newest section ("SELF" for its own offset)
  };
  for (const TCase& c :
       std::vector<TCase>{{"self", "SELF"}, {"past the end", "99999999"}, {"garbage", "3"}}) {
    SCOPED_TRACE(c.Name);
    TMiniPdf pdf = base;
    pdf.Object(2, kPages);
    const std::string table = "xref\n2 1\n" + TMiniPdf::Line(pdf.OffsetOf(2), 0, 'n') + "\r\n";
    // The table is appended right at the current end, so its offset is known before its text
    // exists. That lets the "self" case name its own section in /Prev.
    const auto position = int64_t(pdf.Text.size());
    const std::string prev = c.Prev == "SELF" ? std::to_string(position) : c.Prev;
    pdf.Text += table + "trailer\n<< /Size 3 /Root 1 0 R /Marker 2 /Prev " + prev + " >>\nstartxref\n" +
                std::to_string(position) + "\n%%EOF\n";
    TChainRun run(pdf.Text);
    ASSERT_NO_THROW(run.Read());
    EXPECT_EQ(run.Marker(1), 2);
    // Object 1 of the older revision is still there: read from its table or found by a scan.
    ASSERT_TRUE(run.Table.FindEntry(1, 0));
    EXPECT_EQ(run.Table.FindEntry(1, 0)->Offset(), pdf.OffsetOf(1));
    EXPECT_EQ(run.Table.FindEntry(2, 0)->Offset(), pdf.OffsetOf(2));
    EXPECT_TRUE(run.Reader->IsRepaired());
  }
}

TEST(XRefChain, PrevLoopStops) {
  // Two updates that name each other: read once each, then the chain ends.
  TMiniPdf pdf = BaseFile();
  pdf.Object(2, kPages);
  const auto a = int64_t(pdf.Text.size());
  const std::string entry = "xref\n2 1\n" + TMiniPdf::Line(pdf.OffsetOf(2), 0, 'n') + "\r\n";
  const std::string tail = " >>\n";
  // Table A names B, which is written after it; fix B's offset once known.
  std::string aText = entry + "trailer\n<< /Size 3 /Root 1 0 R /Prev BBBBBBBBBB" + tail;
  // B's offset follows from A's length, so the placeholder in A must already have its final width.
  // The value is then written with exactly 10 digits, zeros in front, and neither section moves.
  const auto b = a + int64_t(aText.size());
  std::string bText = entry + "trailer\n<< /Size 3 /Root 1 0 R /Marker 9 /Prev " + std::to_string(a) + tail;
  char bValue[16];
  std::snprintf(bValue, sizeof bValue, "%010lld", static_cast<long long>(b));
  aText.replace(aText.find("BBBBBBBBBB"), 10, bValue);
  pdf.Text += aText + bText + "startxref\n" + std::to_string(b) + "\n%%EOF\n";
  TChainRun run(pdf.Text);
  ASSERT_NO_THROW(run.Read());
  EXPECT_TRUE(run.Reader->IsRepaired());
  EXPECT_EQ(run.Marker(1), 9);
}

// A file cut short while an update was appended: its whole objects are the newest revision, the one
// cut in the middle is not, and neither is anything before the last table.
TEST(XRefChain, AnUpdateWhoseTableWasCutOffIsTheNewestRevision) {
  TMiniPdf pdf = BaseFile();
  // Taken now, because OffsetOf(2) will give the later copies once they are appended.
  const int64_t oldPages = pdf.OffsetOf(2);
  pdf.Object(2, "<< /Type /Pages /Kids [] /Count 0 /Newer 1 >>");
  // Two whole copies of object 2 follow the last table; the one further back in the file has to
  // win.
  pdf.Object(2, "<< /Type /Pages /Kids [] /Count 0 /Newest 1 >>");
  const int64_t newPages = pdf.OffsetOf(2);
  const int64_t added = pdf.Object(5, "[1 2 3]");
  pdf.Object(1, kCatalog);
  pdf.Text.resize(pdf.Text.size() - 10);  // the catalog's "endobj" cut off
  TChainRun run(pdf.Text);
  ASSERT_TRUE(run.Read());
  EXPECT_TRUE(run.Reader->IsRepaired());
  ASSERT_TRUE(run.Table.FindCurrentEntryByObjectID(2));
  EXPECT_EQ(run.Table.FindCurrentEntryByObjectID(2)->Offset(), newPages);
  ASSERT_TRUE(run.Table.FindCurrentEntryByObjectID(5));
  EXPECT_EQ(run.Table.FindCurrentEntryByObjectID(5)->Offset(), added);
  ASSERT_TRUE(run.Table.FindCurrentEntryByObjectID(1));
  // OffsetOf(1) would give the cut copy, so the expected offset is taken from the first object
  // written, the catalog of the base file.
  EXPECT_EQ(run.Table.FindCurrentEntryByObjectID(1)->Offset(), pdf.Offsets.front().second);

  // A file that ends with its table takes nothing more.
  TChainRun whole(BaseFile().Text);
  ASSERT_TRUE(whole.Read());
  EXPECT_FALSE(whole.Reader->IsRepaired());
  EXPECT_EQ(whole.Table.FindCurrentEntryByObjectID(2)->Offset(), oldPages);
}

TEST(XRefChain, UpdateWithADamagedTrailerKeepsTheObjects) {
  TMiniPdf pdf = BaseFile();
  pdf.Object(2, kPages);
  // G is not a hex digit, so the trailer is damaged while the table row before it is whole. There
  // is no /Prev either, so object 1 cannot be reached through a link and has to be found in
  // another way.
  pdf.Table(2, {{pdf.OffsetOf(2), 'n'}}, "<< /Size 3 /Root 1 0 R /Junk <" + std::string(300, 'G') + "> >>");
  TChainRun run(pdf.Text);
  ASSERT_NO_THROW(run.Read());
  EXPECT_TRUE(run.Reader->IsRepaired());
  ASSERT_TRUE(run.Table.FindEntry(1, 0));
  EXPECT_EQ(run.Table.FindEntry(1, 0)->Offset(), pdf.OffsetOf(1));
  EXPECT_GE(run.Updates.size(), 2u);
}

TEST(XRefChain, StartXRefPastTheEndUsesTheLastTable) {
  TChainRun run(ReplaceStartXRef(BaseFile().Text, "123456789"));
  ASSERT_TRUE(run.Read());
  EXPECT_TRUE(run.Reader->IsRepaired());
  EXPECT_TRUE(run.Table.FindEntry(2, 0));
}

TEST(XRefChain, StartXRefZeroRebuildsByScanning) {
  // Unlike a value past the end, 0 lies inside the file, but the header stands there and not a
  // table.
  TChainRun run(ReplaceStartXRef(BaseFile().Text, "0"));
  ASSERT_TRUE(run.Read());
  EXPECT_TRUE(run.Reader->IsRepaired());
  EXPECT_TRUE(run.Table.FindEntry(1, 0));
  EXPECT_TRUE(run.Table.FindEntry(2, 0));
}

TEST(XRefChain, NewestRevisionWithoutCatalogIsDropped) {
  TMiniPdf pdf = BaseFile();
  pdf.Object(3, "<< /Type /NoCatalog >>");
  // Object 3 exists and is a dictionary, but its /Type is not Catalog, so the check must load the
  // object; a look at the trailer alone would accept this revision.
  pdf.Table(3, {{pdf.OffsetOf(3), 'n'}},
            "<< /Size 4 /Root 3 0 R /Prev " + std::to_string(LastTable(pdf)) + " /Marker 2 >>");
  TChainRun run(pdf.Text);
  ASSERT_TRUE(run.Read());
  EXPECT_EQ(run.Updates.size(), 2u);
  EXPECT_EQ(run.Marker(1), 1);
  EXPECT_TRUE(run.Table.FindEntry(3, 0));  // the dropped revision's entries stay
}

TEST(XRefChain, EmptyAndUnreadableFiles) {
  // The messages are compared word for word, so a change of their text has to be made here too.
  // The second file has a header but not a single object to rebuild from.
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"%", "Datei ist leer"},
           {"%PDF-1.4\n" + std::string(100, 'x'), "Datei ist beschädigt und kann nicht repariert werden"}}) {
    TChainRun run(text);
    try {
      run.Read();
      ADD_FAILURE() << "no error for " << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

TEST(XRefChain, OffsetsCountFromTheHeaderSignature) {
  const std::string junk = "leading junk\n\n";
  TChainRun run(junk + BaseFile().Text);
  ASSERT_TRUE(run.Read());
  EXPECT_FALSE(run.Reader->IsRepaired());
  // The junk is 14 bytes long and the table's offsets are not corrected for it. The entry keeps
  // the offset as written, counted from the header, and this does not count as a repair.
  EXPECT_EQ(run.Table.FindEntry(1, 0)->Offset(), BaseFile().OffsetOf(1));
  EXPECT_EQ(run.Marker(1), 1);  // the catalog was found through the relative offsets
}

TEST(XRefChain, HybridFileTableWinsAndStreamFillsIn) {
  // Object 3 lives in object stream 4 (named by the stream only), object 2 is named by both.
  TMiniPdf pdf;
  pdf.Object(1, kCatalog);
  pdf.Object(2, kPages);
  const int64_t streamOffset = int64_t(pdf.Text.size());
  // With /W [1 2 1] a row takes 4 bytes, and /Index [2 2] numbers the two rows 2 and 3. The second
  // row, 2 0 4 0, reads as type 2, stream number 4, index 0.
  const std::vector<uint8_t> rows = {1, 0, 99, 0, 2, 0, 4, 0};  // 2: offset 99 (loses), 3: in stream 4
  pdf.Text += "5 0 obj\n<< /Type /XRef /Size 4 /W [1 2 1] /Index [2 2] /Length 8 >>\nstream\n" +
              std::string(rows.begin(), rows.end()) + "\nendstream\nendobj\n";
  // The table lists object 3 as free, yet the stream's entry for it must show through. The
  // /XRefStm offset was taken before the stream was appended.
  pdf.Table(0, {{0, 'f'}, {pdf.OffsetOf(1), 'n'}, {pdf.OffsetOf(2), 'n'}, {0, 'f'}},
            "<< /Size 4 /Root 1 0 R /XRefStm " + std::to_string(streamOffset) + " >>");
  TChainRun run(pdf.Text);
  ASSERT_TRUE(run.Read());
  EXPECT_EQ(run.Table.FindEntry(2, 0)->Offset(), pdf.OffsetOf(2));
  const TXRef* compressed = run.Table.FindCurrentEntryByObjectID(3);
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->RefType(), xtCompressed);
  // For a compressed entry, Offset holds the number of the object stream and not a file position.
  EXPECT_EQ(compressed->Offset(), 4);
}

// Numbers far beyond the objects a table lists are kept as the near ones, and a number listed twice
// in one table is the first entry's, however far it is.
TEST(XRefChain, FarObjectNumbersAndNumbersListedTwice) {
  TMiniPdf pdf;
  pdf.Object(1, kCatalog);
  pdf.Object(2, kPages);
  // Two billion still fits a signed 32-bit number, and so does the /Size one above it.
  const int64_t far = pdf.Object(2000000000, "(far)");
  const auto start = int64_t(pdf.Text.size());
  // Written by hand to get repeated subsections: 2000000000 comes first with its real offset and
  // then with 9, and object 2 comes again with offset 7. Taking a later row would give these wrong
  // offsets.
  pdf.Text += "xref\n0 3\n" + TMiniPdf::Line(0, 65535, 'f') + "\r\n" + TMiniPdf::Line(pdf.OffsetOf(1), 0, 'n') +
              "\r\n" + TMiniPdf::Line(pdf.OffsetOf(2), 0, 'n') + "\r\n2000000000 1\n" +
              TMiniPdf::Line(far, 0, 'n') + "\r\n2000000000 1\n" + TMiniPdf::Line(9, 0, 'n') + "\r\n2 1\n" +
              TMiniPdf::Line(7, 0, 'n') + "\r\ntrailer\n<< /Size 2000000001 /Root 1 0 R >>\nstartxref\n" +
              std::to_string(start) + "\n%%EOF\n";
  TChainRun run(pdf.Text);
  ASSERT_TRUE(run.Read());
  const TXRef* farEntry = run.Table.FindEntry(2000000000, 0);
  ASSERT_TRUE(farEntry);
  EXPECT_EQ(farEntry->Offset(), far);
  EXPECT_EQ(run.Table.FindEntry(2, 0)->Offset(), pdf.OffsetOf(2));
  EXPECT_EQ(run.Table.FindEntry(1, 0)->Offset(), pdf.OffsetOf(1));
}

TEST(XRefChain, FilesBeyondFourGiB) {
  // A sparse 5 GiB source: a catalog at its start and one object, the table and the trailer at its end.
  class TSparseStream : public TStream {
   public:
    TSparseStream(std::string head, std::string tail, int64_t size)
        : head_(std::move(head)), tail_(std::move(tail)), size_(size) {}
    int64_t Read(void* buffer, int64_t count) override {
      // Cut to what is left of the source; at or past the end this gives 0 and never a negative
      // count.
      const int64_t n = std::max<int64_t>(0, std::min(count, size_ - position_));
      auto* out = static_cast<uint8_t*>(buffer);
      for (int64_t i = 0; i < n; ++i) {
        const int64_t at = position_ + i;
        const int64_t tailStart = size_ - int64_t(tail_.size());
        // Bytes are made up on demand: head, then spaces, then tail, so the 5 GiB are never held
        // in memory.
        out[i] = at < int64_t(head_.size()) ? uint8_t(head_[size_t(at)])
                 : at >= tailStart          ? uint8_t(tail_[size_t(at - tailStart)])
                                            : uint8_t(' ');
      }
      position_ += n;
      return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
      const int64_t base = origin == TSeekOrigin::Beginning ? 0
                           : origin == TSeekOrigin::Current ? position_
                                                            : size_;
      // A target before the start fails and leaves the position alone; one past the end is
      // allowed, and Read then returns 0.
      if (base + offset < 0) return -1;
      position_ = base + offset;
      return position_;
    }
    int64_t GetSize() override { return size_; }

   private:
    std::string head_, tail_;
    int64_t size_;
    int64_t position_ = 0;
  };

  // The cast comes before the shift, as 5 << 30 does not fit a 32-bit int. The result, 5368709120,
  // is above 4294967296 and still fits the 10 digits of a table row.
  const int64_t size = int64_t(5) << 30;
  const std::string head = "%PDF-1.4\n1 0 obj\n" + kCatalog + "\nendobj\n";
  const std::string pages = "2 0 obj\n" + kPages + "\nendobj\n";
  // Object 1 is at 9, right after the 9 bytes of "%PDF-1.4" and its newline. The X and Y runs hold
  // the place of values that depend on the length of this very text.
  std::string tail = pages + "xref\n0 3\n" + TMiniPdf::Line(0, 65535, 'f') + "\r\n" +
                     TMiniPdf::Line(9, 0, 'n') + "\r\n" + "XXXXXXXXXXXXXXXXXXXX" +
                     "trailer\n<< /Size 3 /Root 1 0 R /Marker 5 >>\nstartxref\n" + "YYYYYYYYYY\n%%EOF\n";
  const int64_t tailStart = size - int64_t(tail.size());
  // A row with its line end is 20 bytes, the same as the placeholder, so tailStart stays true.
  // Object 2 opens the tail and therefore lies at tailStart itself, with the table right behind
  // it.
  tail.replace(tail.find("XXXXXXXXXXXXXXXXXXXX"), 20, TMiniPdf::Line(tailStart, 0, 'n') + "\r\n");
  char startXRef[16];
  std::snprintf(startXRef, sizeof startXRef, "%010lld",
                static_cast<long long>(tailStart + int64_t(pages.size())));
  tail.replace(tail.find("YYYYYYYYYY"), 10, startXRef);
  TChainRun run(std::make_unique<TSparseStream>(head, tail, size), 0);
  ASSERT_TRUE(run.Read());
  EXPECT_FALSE(run.Reader->IsRepaired());
  ASSERT_TRUE(run.Table.FindEntry(2, 0));
  EXPECT_EQ(run.Table.FindEntry(2, 0)->Offset(), tailStart);
  EXPECT_EQ(run.Marker(1), 5);  // the catalog was loaded through the 64-bit offsets
}

}  // namespace
