#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Libraries/PDF/File/XRefRepair.h"
#include "PDF/File/XRefReadTestSupport.h"
#include "support/PlainStream.h"

namespace {

std::vector<std::pair<int32_t, int64_t>> Headers(const std::string& text) {
  TMemoryStream stream(text);
  std::vector<std::pair<int32_t, int64_t>> result;
  for (const TObjectPosition& p : ScanObjectHeaders(stream))
    result.emplace_back(p.ObjID, p.Offset);
  return result;
}

// The numbers the scanner takes from the text, fed whole and fed a byte at a time.
std::vector<int32_t> ReferencedIn(const std::string& text, int32_t from = 1) {
  TReferenceNumberScanner whole(from);
  whole.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  std::vector<int32_t> numbers = whole.Finish();
  TReferenceNumberScanner bytes(from);
  for (const char c : text)
    bytes.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&c), 1));
  EXPECT_EQ(bytes.Finish(), numbers) << text;
  return numbers;
}

struct TRepairRun {
  bool Ok = false;
  std::vector<std::tuple<int32_t, int32_t, int64_t>> Entries;
  std::unique_ptr<TPdfDictionary> Trailer;
};

TRepairRun Repair(const std::string& text, TXRefRepairCache* cache = nullptr, int64_t startPosition = 0,
                  int cancelAtCall = -1) {
  TMemoryStream stream(text);
  TPdfXRefTableRepair repair;
  repair.SetStream(&stream);
  repair.SetCache(cache);
  repair.SetStartPosition(startPosition);
  int calls = 0;
  if (cancelAtCall >= 0)
    repair.OnRepairProgress = [&](TObject*, int32_t, bool& cancel) { cancel = calls++ == cancelAtCall; };
  TRepairRun run;
  run.Ok = repair.Repair();
  for (const auto& e : repair.ObjectList())
    run.Entries.emplace_back(e->ObjectID(), e->GenerationID(), e->Offset());
  run.Trailer = repair.TakeTrailer();
  return run;
}

// Long enough to be repairable: a comment line pads the start.
const std::string kPad = "%PDF-1.4\n%" + std::string(48, '-') + "\n";

TEST(XRefRepairScan, LineEndsHeadersAndEndobjOnTheSameLine) {
  for (const std::string eol : {"\r\n", "\n\r", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(eol));
    const std::string first = "1 0 obj" + eol + "<<>>" + eol + "endobj" + eol;
    EXPECT_EQ(Headers(first + "2 0 obj" + eol + "5" + eol + "endobj" + eol),
              (std::vector<std::pair<int32_t, int64_t>>{{1, 0}, {2, int64_t(first.size())}}));
  }
  // After "endobj" and one byte, a header on the same line has its own offset.
  EXPECT_EQ(Headers("1 0 obj 5 endobj 22 0 obj 6 endobj\n"),
            (std::vector<std::pair<int32_t, int64_t>>{{1, 0}, {22, 17}}));
  // Not at the start of its line, or with a generation that is no number: not taken.
  EXPECT_TRUE(Headers("  1 0 obj\nx 2 0 obj\n3 x obj\n4 0 0 obj\n5 70000 obj\n").empty());
  // A NUL or a tab parts number and generation as a space does.
  EXPECT_EQ(Headers(std::string("3\0"
                                "0 obj\n4\t0 obj\n",
                                16)),
            (std::vector<std::pair<int32_t, int64_t>>{{3, 0}, {4, 8}}));
}

TEST(XRefRepairScan, NoLineIsHeldWhole) {
  // A long binary-like line holding " obj" far from its start must not be taken for a header.
  std::string text = "12 " + std::string(100000, 'a') + " obj\n7 0 obj\n";
  EXPECT_EQ(Headers(text), (std::vector<std::pair<int32_t, int64_t>>{{7, int64_t(text.size()) - 8}}));
}

// References are "N G R" between delimiters: numbers in names, operators that begin with R, signed or
// real numbers, generations past 65535 and numbers below from or past the largest new number are none.
TEST(XRefRepairScan, ReferencedNumbers) {
  struct TCase {
    std::string Text;
    std::vector<int32_t> Numbers;
  };
  for (const TCase& c : std::vector<TCase>{
           {"<</Kids[3 0 R 12 0 R]/Contents 7 0 R>>", {3, 7, 12}},
           {"7 0 R 7 0 R\n3 1 R", {3, 7}},
           {"/F1 0 R /x12 0 R 1 0 RG 2 0 Rx R3 0 R", {}},
           {"+4 0 R 4.0 0 R 5 0.0 R -6 0 R 8 65536 R 9 65535 R", {9}},
           {"(1 0 R)<2 0 R>%3 0 R\n[4 0 R]{5 0 R}", {1, 2, 3, 4, 5}},
           {"8388607 0 R 8388608 0 R 99999999999999999999 0 R", {8388607}},
           {"0 0 R 6 0 R 30 0 R", {6, 30}},
           {"trailing 5 0 R", {5}},
       }) {
    EXPECT_EQ(ReferencedIn(c.Text), c.Numbers) << c.Text;
  }
  EXPECT_EQ(ReferencedIn("3 0 R 12 0 R 6 0 R", 6), (std::vector<int32_t>{6, 12}));
  // The whole stream, its position kept.
  TMemoryStream stream(std::string("1 0 obj [40 0 R] endobj\n") + std::string(100000, ' ') + "50 0 R");
  stream.SetPosition(3);
  EXPECT_EQ(ScanReferencedNumbers(stream, 2), (std::vector<int32_t>{40, 50}));
  EXPECT_EQ(stream.Position(), 3);
}

TEST(XRefRepair, EntriesAndTheFirstTrailerWithRoot) {
  const std::string one = "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  const std::string two = "2 0 obj\n3\nendobj\n";
  const std::string text = kPad + one + two + "1 0 obj\n<< /Type /Catalog /V 2 >>\nendobj\n" +
                           "trailer\n(no dictionary)\n" + "trailer\n<< /Size 3 >>\n" +
                           "trailer\n<< /Size 3 /Root 1 0 R >>\n" + "trailer\n<< /Size 4 /Root 2 0 R >>\n";
  const auto run = Repair(text);
  ASSERT_TRUE(run.Ok);
  const auto first = int64_t(kPad.size());
  const auto second = first + int64_t(one.size());
  const auto third = second + int64_t(two.size());
  // Both versions of object 1, in file order.
  EXPECT_EQ(run.Entries, (std::vector<std::tuple<int32_t, int32_t, int64_t>>{
                             {1, 0, first}, {2, 0, second}, {1, 0, third}}));
  ASSERT_TRUE(run.Trailer);
  TPdfReference* root = nullptr;
  ASSERT_TRUE(run.Trailer->LookupReference("Root", root));
  EXPECT_EQ(root->ObjectID(), 1);
}

// Without a trailer keyword, the newest cross-reference stream dictionary that names a /Root gives the
// document entries, whether or not its rows can be read; its own entries stay out of the trailer.
TEST(XRefRepair, TrailerFromTheNewestXRefStreamWithRoot) {
  const auto xrefStream = [](int32_t number, const std::string& entries) {
    return std::to_string(number) + " 0 obj\n<< /Type /XRef /W [1 1 1] /Length 3 " + entries +
           " >>\nstream\nabc\nendstream\nendobj\n";
  };
  const std::string text =
      kPad + "1 0 obj\n<< /Pages 5 0 R >>\nendobj\n2 0 obj\n<< /Producer (x) >>\nendobj\n" +
      xrefStream(7, "/Size 8 /Root 2 0 R") +
      xrefStream(8, "/Size 9 /Root 1 0 R /Info 2 0 R /ID [<01> <02>] /Filter /FlateDecode") +
      xrefStream(12, "/Size 13") + "3 0 obj\n<< /Root 2 0 R /Length 0 >>\nstream\n\nendstream\nendobj\n";
  const auto run = Repair(text);
  ASSERT_TRUE(run.Ok);
  ASSERT_TRUE(run.Trailer);
  TPdfReference* reference = nullptr;
  ASSERT_TRUE(run.Trailer->LookupReference("Root", reference));
  EXPECT_EQ(reference->ObjectID(), 1);
  ASSERT_TRUE(run.Trailer->LookupReference("Info", reference));
  EXPECT_EQ(reference->ObjectID(), 2);
  TPdfArray* id = nullptr;
  ASSERT_TRUE(run.Trailer->LookupArray("ID", id));
  EXPECT_EQ(id->Count(), 2);
  int32_t size = 0;
  EXPECT_TRUE(run.Trailer->LookupInteger("Size", size));
  EXPECT_EQ(size, 13);
  for (const char* key : {"Type", "W", "Filter", "Length", "Prev"})
    EXPECT_FALSE(run.Trailer->ContainsKey(key)) << key;

  // A trailer keyword with /Root still comes first.
  const auto withTrailer = Repair(text + "trailer\n<< /Root 2 0 R >>\n");
  ASSERT_TRUE(withTrailer.Trailer);
  ASSERT_TRUE(withTrailer.Trailer->LookupReference("Root", reference));
  EXPECT_EQ(reference->ObjectID(), 2);
}

TEST(XRefRepair, Failures) {
  const std::string objects = kPad + "1 0 obj\n<< >>\nendobj\n";
  EXPECT_FALSE(Repair(std::string(49, ' ') + "1 0 obj").Ok);              // too short
  EXPECT_FALSE(Repair(objects).Ok);                                       // no trailer keyword
  EXPECT_FALSE(Repair(objects + "trailer\n<< /Size 2 >>\n").Ok);          // no trailer with /Root
  EXPECT_FALSE(Repair(kPad + "trailer\n<< /Root 1 0 R >>\n" + kPad).Ok);  // no object
  const auto cancelled = Repair(objects + "2 0 obj\n1\nendobj\ntrailer\n<< /Root 1 0 R >>\n", nullptr, 0, 2);
  EXPECT_FALSE(cancelled.Ok);
  EXPECT_TRUE(cancelled.Entries.empty());
}

// A trailer whose /Root a bit error made into a number names no catalog: the file's catalog does.
TEST(XRefRepair, ATrailerWhoseRootIsNoReferenceGivesWayToTheCatalog) {
  const auto run =
      Repair(kPad + "1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Size 2 /Root 1\"0 R >>\n");
  ASSERT_TRUE(run.Ok);
  ASSERT_TRUE(run.Trailer);
  TPdfReference* root = nullptr;
  ASSERT_TRUE(run.Trailer->LookupReference("Root", root));
  EXPECT_EQ(root->ObjectID(), 1);
}

TEST(XRefRepair, OffsetsCountFromTheHeaderAndJunkIsSkipped) {
  const std::string junk = "junk 9 0 obj\n9 0 obj\n";  // a header inside the junk is no object of the file
  const std::string text = junk + kPad + "1 0 obj\n<< >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
  const auto run = Repair(text, nullptr, int64_t(junk.size()));
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(run.Entries, (std::vector<std::tuple<int32_t, int32_t, int64_t>>{{1, 0, int64_t(kPad.size())}}));
}

TEST(XRefRepair, OneScanPerSourceHoweverOftenItRuns) {
  const std::string text = kPad + "1 0 obj\n<< >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
  TXRefRepairCache cache;
  for (int i = 0; i < 5; ++i) {
    const auto run = Repair(text, &cache);
    ASSERT_TRUE(run.Ok);
    EXPECT_EQ(run.Entries.size(), 1u);
    EXPECT_TRUE(run.Trailer);
  }
  EXPECT_EQ(cache.ScanCount(), 1);
}

// Trailer candidates whose strings are never closed: each runs to the end of the data, and twenty
// thousand of them still cost a bounded number of passes over it (the search for the next candidate
// reads a small block each time), not one each.
TEST(XRefRepair, CandidatesLeftOpenCostAFewPassesOverTheData) {
  std::string text = kPad + "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  for (int i = 0; i < 20000; ++i)
    text += "trailer\n<< /A (\n";
  TPlainStream stream(text + "\ntrailer\n<< /Root 1 0 R >>\n");
  TPdfXRefTableRepair repair;
  repair.SetStream(&stream);
  ASSERT_TRUE(repair.Repair());
  ASSERT_TRUE(repair.Trailer());
  EXPECT_TRUE(repair.Trailer()->ContainsKey("Root"));
  EXPECT_LT(stream.bytesRead, 100 * stream.GetSize());
}

}  // namespace
