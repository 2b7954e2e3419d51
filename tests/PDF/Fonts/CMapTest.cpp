// CMaps: the parser (ToUnicode streams, CMap programs, usecmap through the named store), lookups,
// reversing, merging and the writers; every CMap of poppler-data; hostile CMaps.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "Libraries/PDF/Fonts/CMap.h"
#include "Libraries/PDF/Fonts/ExternalCMaps.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Feeds CMap texts to the parser and checks the resulting TCMap code by code, entry by entry or as
// written text. Parse fills a map from a string, Wrap puts the usual program frame around a body,
// and Written turns a map back into text, so a test can go full circle. Other tests build maps
// straight from AddCodeSpaceRange and AddCodeRange. The CMapStore tests share the process-wide
// store, whose folder SetUp remembers and TearDown restores. There the files must be written
// before Use is called, because the store registers names when its folder is set.
const fs::path kPopplerCMaps = "/usr/share/poppler/cMap";

// Lets ECMapError pass to the caller while cmap keeps what was read before it, which
// MalformedBlocks checks. The tests of loops and repeated use pass the name of the CMap being
// read, so that a usecmap leading back to it can be recognised.
void Parse(std::string_view text, TCMap& cmap, std::string_view name = "") {
  TMemoryStream stream(text);
  TCMapParser parser(&stream);
  parser.ParseToCMap1(name, cmap);
}

// The flag picks the form of the targets: bfrange blocks with UTF-16 in hex, or cidrange blocks
// with decimal numbers. Code 3 mapped to 0x20 ends in <0020> in the first and in 32 in the second.
std::string Written(TCMap& cmap, bool unicode) {
  TMemoryStream out;
  if (unicode)
    cmap.SaveToUnicodeToStream(out);
  else
    cmap.SaveToStream(out);
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

// The parser does not insist on this frame: MalformedBlocks and the long text test hand it bare
// blocks.
std::string Wrap(std::string_view body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n" + std::string(body) +
         "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

TEST(CMap, CodeSpaceRanges) {
  TCMap cmap;
  Parse(Wrap("1 begincodespacerange <00> <80> endcodespacerange"), cmap);
  ASSERT_EQ(cmap.CodeSpaceRanges().Count(), 1);
  // The second argument is a position counted from 1, so 1 means the first byte of the text.
  EXPECT_EQ(cmap.GetNumCharCodeBytes("\x41", 1), 1);
  EXPECT_EQ(cmap.GetNumCharCodeBytes("\x80", 1), 1);
  EXPECT_EQ(cmap.GetNumCharCodeBytes("\x90\x01", 1), 2);  // outside: two bytes when one follows
  // Both bytes are taken, high byte first: 0x90 * 256 + 0x01 = 0x9001.
  EXPECT_EQ(cmap.GetCharCode("\x90\x01", 1), 0x9001);
  // 0x90 lies outside <00> to <80> and no second byte follows, so no code can be formed and the
  // answer is -1.
  EXPECT_EQ(cmap.GetNumCharCodeBytes("\x90", 1), -1);
  // Position 2 is past the end of a one-byte text; that gives 0, distinct from the -1 of an
  // unusable byte.
  EXPECT_EQ(cmap.GetNumCharCodeBytes("\x41", 2), 0);

  TCMap twoByte;  // the byte count comes from the end bound's value: <0000> <00FF> is one byte
  twoByte.AddCodeSpaceRange(0x0000, 0x00FF);
  twoByte.AddCodeSpaceRange(0x8140, 0x9FFC);
  EXPECT_EQ(twoByte.CodeSpaceRanges().Item(0).NumCodeBytes, 1);
  EXPECT_EQ(twoByte.CodeSpaceRanges().Item(1).NumCodeBytes, 2);
  // The high byte of 0x8140. Two-byte ranges are matched on the first byte of the text, here 0x81
  // to 0x9F.
  EXPECT_EQ(twoByte.CodeSpaceRanges().Item(1).StartCodeHighByte, 0x81);
  // The first range's high bytes are 0x00..0xFF, so it holds every first byte.
  EXPECT_EQ(twoByte.GetNumCharCodeBytes("\x85\x40", 1), 1);
  // Only the first byte belongs to the code, so 0x40 is left for the next one.
  EXPECT_EQ(twoByte.GetCharCode("\x85\x40", 1), 0x85);
  TCMap shiftJis;
  shiftJis.AddCodeSpaceRange(0x00, 0x80);
  shiftJis.AddCodeSpaceRange(0x8140, 0x9FFC);
  // 0x85 is above the one-byte end 0x80 and within the high bytes 0x81 to 0x9F, so the second
  // range takes it with its follower.
  EXPECT_EQ(shiftJis.GetNumCharCodeBytes("\x85\x40", 1), 2);
  EXPECT_EQ(shiftJis.GetCharCode("\x85\x40", 1), 0x8540);
  // 0x41 fits the one-byte range, so the 0x40 behind it is not drawn into the code.
  EXPECT_EQ(shiftJis.GetCharCode("\x41\x40", 1), 0x41);
}

TEST(CMap, CharAndRangeBlocks) {
  TCMap cmap;
  // One text mixes bf and cid blocks, since both kinds fill the same list of code ranges. The
  // destinations cover a single unit, several units, a surrogate pair, an array, a running range
  // and a string.
  Parse(Wrap("1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
             "4 beginbfchar <0003> <00660069> <0004> <0041> <0005> <FFFD> <0006> <D835DC00> endbfchar\n"
             "3 beginbfrange <0010> <0012> [<0041> <0042> <0043>] <0020> <0025> <0061>\n"
             "<0030> <0031> <0041004200430044004500> endbfrange\n"
             "1 begincidrange <0100> <01FF> 500 endcidrange\n"
             "2 begincidchar <0300> 7 <0301> (x) endcidchar"),
        cmap);
  // -1 says that the code has no single value; its text of two units is then found through
  // GetLigature.
  EXPECT_EQ(cmap.GetUniCode(3), -1);
  EXPECT_EQ(cmap.GetLigature(3), u"fi");
  EXPECT_EQ(cmap.GetUniCode(4), 0x41);
  EXPECT_EQ(cmap.GetUniCode(5), 5);  // U+FFFD stands for the code itself
  // A surrogate pair is kept as a text of two units and not folded into one code point.
  EXPECT_EQ(cmap.GetLigature(6), u"\xD835\xDC00");
  for (int code = 0x10; code <= 0x12; ++code)
    EXPECT_EQ(cmap.GetUniCode(code), 0x41 + code - 0x10);
  // Targets run along with the codes: 0x25 is 5 past 0x20, so 0x61 + 5 = 0x66.
  EXPECT_EQ(cmap.GetUniCode(0x25), 0x66);
  EXPECT_EQ(cmap.GetUniCode(0x30), -1);  // a range to 5 or more bytes adds nothing
  // 0x180 is 0x80 past the start of the range at 0x100, so its CID is 500 + 128 = 628.
  EXPECT_EQ(cmap.GetUniCode(0x180), 500 + 0x80);
  EXPECT_EQ(cmap.GetUniCode(0x300), 7);
  // A string as the destination counts by its character: (x) gives 0x78.
  EXPECT_EQ(cmap.GetUniCode(0x301), 'x');
  EXPECT_EQ(cmap.GetUniCode(0x7000), -1);
  // This overload takes a code instead of a text and answers with the byte length its entry was
  // written with; a code that no range holds, such as 0x7000, counts as one byte.
  EXPECT_EQ(cmap.GetNumCharCodeBytes(0x180), 2);
  EXPECT_EQ(cmap.GetNumCharCodeBytes(0x7000), 1);
  // Four bfchar entries, three codes from the array, six for 0x20 to 0x25, 256 for 0x100 to 0x1FF
  // and two cidchars make 271. The range at 0x30 adds none.
  EXPECT_EQ(cmap.NumDefinedCharCodes(), 4 + 3 + 6 + 256 + 2);
  // The argument is an index into the defined codes in ascending order: 3, 4, 5, 6, 0x10 and so
  // on. Index 4 therefore gives 0x10, and 1000 is past the 271 codes and gives -1.
  EXPECT_EQ(cmap.GetCharacterCode(0), 3);
  EXPECT_EQ(cmap.GetCharacterCode(4), 0x10);
  EXPECT_EQ(cmap.GetCharacterCode(1000), -1);
  const std::vector<int32_t> array = cmap.FillMappingToArray();
  // The array reaches from 0 to the highest defined code, 0x301, so it has 0x302 places. Gaps such
  // as 0x13 hold -1.
  ASSERT_EQ(array.size(), 0x302u);
  EXPECT_EQ(array[0x11], 0x42);
  EXPECT_EQ(array[0x13], -1);
}

TEST(CMap, RangesToTextsGiveEachCodeItsText) {
  // XeTeX writes ranges to surrogate pairs: each code reads as the pair advanced by its place, across a
  // low surrogate's end too; a range to text names 256 codes at most, however wide it claims to be.
  TCMap cmap;
  Parse(Wrap("1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
             "3 beginbfrange <0001> <0003> <D835DC00> <0010> <0011> <D835DFFF> <0020> <0021> <00660066> "
             "endbfrange"),
        cmap);
  // Codes of a range to a text have no single value, even in the middle of the range.
  EXPECT_EQ(cmap.GetUniCode(2), -1);
  EXPECT_EQ(cmap.GetLigature(1), u"\U0001D400");
  // Code 3 is two places into the range, so the low surrogate goes from DC00 to DC02.
  EXPECT_EQ(cmap.GetLigature(3), u"\U0001D402");
  // One step past D835 DFFF carries into the high surrogate and gives D836 DC00, which is U+1D800.
  EXPECT_EQ(cmap.GetLigature(0x11), u"\U0001D800");
  // Outside surrogate pairs it is the last unit that advances: "ff" plus one place reads "fg".
  EXPECT_EQ(cmap.GetLigature(0x21), u"fg");
  TCMap wide;
  Parse(Wrap("1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
             "1 beginbfrange <0000> <FFFF> <D835DC00> endbfrange"),
        wide);
  // Each code has its own text and so needs its own entry. Without the limit this one line would
  // make 65536 of them.
  EXPECT_EQ(wide.CodeRanges().Count(), 256);
  EXPECT_EQ(wide.GetLigature(255), u"\U0001D4FF");
  EXPECT_EQ(wide.GetLigature(256), u"");
}

TEST(CMap, WritingModeAndUtf16Text) {
  TCMap vertical;
  Parse(Wrap("/WMode 1 def 1 begincodespacerange <0000> <FFFF> endcodespacerange"), vertical);
  EXPECT_EQ(vertical.WritingMode(), wmVertical);

  const std::string narrow = Wrap("1 beginbfchar <01> <0042> endbfchar");
  std::string wide;
  // A zero byte behind each character makes the text UTF-16 with the low byte first and no byte
  // order mark, so the parser has to notice the width by itself.
  for (const char ch : narrow) {
    wide += ch;
    wide += '\0';
  }
  TCMap fromWide;
  Parse(wide, fromWide);
  EXPECT_EQ(fromWide.GetUniCode(1), 0x42);
  // Exactly one entry shows that the zero bytes added nothing beside the mapping.
  EXPECT_EQ(fromWide.CodeRanges().Count(), 1);
}

TEST(CMap, MalformedBlocks) {
  // text, error; what was read before the error stays in the CMap.
  const std::pair<const char*, const char*> cases[] = {
      {"1 beginbfchar <01> <0041> <02>", "invalid unicode CMAP-block"},
      {"1 beginbfchar <01> <0041>", "error parsing CMAP"},
      {"1 beginbfchar <01> endbfchar", "invalid unicode CMAP-block"},
      {"1 beginbfrange <01> endbfrange", "invalid unicode CMAP-range"},
      {"1 beginbfrange <01> <02> endbfrange", "invalid unicode CMAP-range"},
      {"1 beginbfrange <01> <02> <0041>", "error parsing CMAP"},
      {"1 begincodespacerange <00> endcodespacerange", "invalid CMAP codespace range"},
      // Damage that the parser once took for its own fault: an empty destination array, and code
      // spaces of its own after usecmap (the used CMap's stand).
      {"1 beginbfrange <01> <02> [] endbfrange", "invalid unicode CMAP-range"},
      {"/Unknown-H usecmap 1 begincodespacerange <00> <FF> endcodespacerange",
       "invalid CMAP codespace range"},
  };
  for (const auto& [text, message] : cases) {
    TCMap cmap;
    try {
      // The texts go in without Wrap, so that where a block breaks off is also where the input
      // ends.
      Parse(text, cmap);
      ADD_FAILURE() << text;
    } catch (const ECMapError& error) {
      EXPECT_STREQ(error.what(), message) << text;
    }
  }
  TCMap partial;
  // <03> has no destination. The two complete pairs before it must be in the map already when the
  // error is thrown.
  EXPECT_THROW(Parse("2 beginbfchar <01> <0041> <02> <0042> <03>", partial), ECMapError);
  EXPECT_EQ(partial.CodeRanges().Count(), 2);
  // Garbage, stray brackets and an empty text are no error.
  for (const char* text :
       {"", "x", "] >> ] garbage ((( ", "<01> <02> beginnothing", "1 begincodespacerange"}) {
    TCMap cmap;
    // A code space block that breaks off right after its keyword is tolerated, unlike a bfchar
    // block whose text ends before endbfchar.
    EXPECT_NO_THROW(Parse(text, cmap)) << text;
  }
}

TEST(CMap, HostileRangesStayRanges) {
  // A range of 2^32 codes is one entry through every operation; nothing expands it.
  TCMap cmap;
  Parse(Wrap("1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange\n"
             "2 begincidrange <00000000> <7FFFFFFF> 0 <80000000> <FFFFFFFF> 5 endcidrange"),
        cmap);
  TCMap longText;
  // Four hex digits make one UTF-16 unit, so the first text has 1000 units and the second 256,
  // exactly the longest that is kept.
  Parse("1 beginbfchar <01> <" + std::string(4000, '4') + "> <02> <" + std::string(1024, '4') + "> endbfchar",
        longText);
  EXPECT_EQ(longText.GetLigature(1), u"");  // a destination text longer than we keep is not taken
  EXPECT_EQ(longText.GetLigature(2).size(), kMaxCMapTextUnits);
  EXPECT_EQ(cmap.CodeSpaceRanges().Item(0).NumCodeBytes, 4);
  EXPECT_EQ(cmap.GetUniCode(0x12345678), 0x12345678);
  // The count has to be 64 bits wide: the two ranges together hold 2^32 codes, more than an
  // int32_t can express.
  EXPECT_GT(cmap.NumDefinedCharCodes(), int64_t(1) << 31);
  // The array would need a place for each code up to the highest, so its size is capped at 0x10000
  // whatever the ranges claim.
  EXPECT_LE(cmap.FillMappingToArray().size(), 0x10000u);
  cmap.Optimize();
  TCMap reversed;
  // The reversal works in place, so it is done on a copy; cmap is still needed in its own
  // direction for the merge and the writer.
  reversed.Assign(cmap);
  reversed.ReverseMapping();
  EXPECT_LE(reversed.CodeRanges().Count(), 3);
  EXPECT_EQ(reversed.GetUniCode(0x1234), 0x1234);
  TCMap merged;
  // Stands in the map before the merge and collides with code 5 of the huge range, which would
  // give 5.
  merged.AddCodeRange(5, 5, 4, 77);
  merged.MergeCMap(cmap);
  // Merged entries have to be in code order again before the lookups below.
  merged.Sort();
  EXPECT_EQ(merged.GetUniCode(5), 77);
  EXPECT_EQ(merged.GetUniCode(6), 6);
  // The entry for 5 cuts the lower range in two, 0 to 4 and 6 to 0x7FFFFFFF. With the entry itself
  // and the upper range that makes four at most.
  EXPECT_LE(merged.CodeRanges().Count(), 4);
  // A writer that listed codes one by one would run to gigabytes here.
  EXPECT_LT(Written(cmap, true).size(), 1000u);
}

TEST(CMap, ReverseMappingAndOptimize) {
  TCMap cmap;
  cmap.AddCodeRange(1, 1, 2, 0x41);
  cmap.AddCodeRange(2, 2, 2, 0x42);
  cmap.AddCodeRange(3, 3, 2, 0x41);  // a second code of U+0041: the first stays
  cmap.AddCodeRange(4, 4, 2, -1, u"fi");
  cmap.AddCodeRange(10, 12, 2, 0x50);
  cmap.AddCodeRange(13, 13, 2, 0x53);
  // Neighbours join only when codes and targets both run on. 1 to 0x41 and 2 to 0x42 do, but 3
  // goes back to 0x41, and the text at 4 stays alone, which leaves 1-2, 3, 4 and 10-13.
  cmap.Optimize();
  EXPECT_EQ(cmap.CodeRanges().Count(), 4);  // 1-2 joined, 10-13 joined
  EXPECT_EQ(cmap.CodeRanges().Item(0).EndCode, 2);
  EXPECT_EQ(cmap.CodeRanges().Item(3).StartCode, 10);
  EXPECT_EQ(cmap.CodeRanges().Item(3).EndCode, 13);
  cmap.ReverseMapping();
  EXPECT_EQ(cmap.GetUniCode(0x41), 1);
  EXPECT_EQ(cmap.GetUniCode(0x42), 2);
  // 0x52 is two past 0x50, so the reversed range gives 10 + 2 = 12.
  EXPECT_EQ(cmap.GetUniCode(0x52), 12);
  EXPECT_EQ(cmap.GetUniCode(0x53), 13);
  // -1 marks the entry with the text "fi"; it must not turn into a code when targets become codes.
  EXPECT_EQ(cmap.GetUniCode(-1), -1);
  EXPECT_EQ(cmap.CodeRanges().Count(), 2);  // 0x41-0x42 -> 1-2, 0x50-0x53 -> 10-13

  TCMap dupes;  // duplicated entries for one code survive sorting
  dupes.AddCodeRange(7, 7, 1, 0x61);
  dupes.AddCodeRange(7, 7, 1, 0x62);
  dupes.Sort();
  EXPECT_EQ(dupes.CodeRanges().Count(), 2);
  // Both entries start at 7, and which of them the lookup meets first is left open; the test only
  // asks that it is one of the two.
  const int32_t found = dupes.GetUniCode(7);
  EXPECT_TRUE(found == 0x61 || found == 0x62);
}

TEST(CMap, Writers) {
  TCMap cmap;
  cmap.AddCodeSpaceRange(0x0000, 0xFFFF);
  cmap.AddCodeRange(3, 3, 2, 0x20);
  // The whole output is compared, line ends included. The width of the codes follows the byte
  // count of the entry, four digits for two bytes.
  EXPECT_EQ(Written(cmap, true),
            "begincmap\r\n1 begincodespacerange\r\n<0000> <FFFF>\r\nendcodespacerange\r\n1 beginbfrange\r\n"
            "<0003> <0003> <0020>\r\nendbfrange\r\nendcmap\r\n");
  EXPECT_EQ(Written(cmap, false),
            "begincmap\r\n1 begincodespacerange\r\n<0000> <FFFF>\r\nendcodespacerange\r\n1 begincidrange\r\n"
            "<0003> <0003> 32\r\nendcidrange\r\nendcmap\r\n");

  TCMap empty;
  // A map without entries still gets a block, with the count 0.
  empty.AddCodeSpaceRange(0x00, 0xFF);
  EXPECT_EQ(Written(empty, false),
            "begincmap\r\n1 begincodespacerange\r\n<00> <FF>\r\nendcodespacerange\r\n0 begincidrange\r\n"
            "endcidrange\r\nendcmap\r\n");

  TCMap ligature;
  ligature.AddCodeRange(9, 9, 1, -1, u"fi");
  // The text goes out as UTF-16 hex, 0066 for f and 0069 for i, while the one-byte code takes two
  // digits.
  EXPECT_NE(Written(ligature, true).find("<09> <09> <00660069>\r\n"), std::string::npos);

  // A block holds at most 100 entries. The counts 100 and 200 show that no empty block follows a
  // full one, and 101 that a single leftover entry gets its own.
  for (const auto& [count, blocks] : std::vector<std::pair<int, std::string>>{
           {250, "100 100 50 "}, {100, "100 "}, {200, "100 100 "}, {101, "100 1 "}}) {
    TCMap many;
    // Only even codes are used, so no two entries are neighbours that could be written as one
    // range.
    for (int i = 0; i < count; ++i)
      many.AddCodeRange(i * 2, i * 2, 2, i);
    const std::string text = Written(many, false);
    std::string seen;
    // Collects the count in front of each keyword: the characters between the last line break and
    // the blank before begincidrange.
    for (size_t at = text.find(" begincidrange"); at != std::string::npos;
         at = text.find(" begincidrange", at + 1))
      seen += text.substr(text.rfind('\n', at) + 1, at - text.rfind('\n', at) - 1) + " ";
    EXPECT_EQ(seen, blocks) << count;
  }
}

TEST(CMap, ToUnicodeRoundTrips) {
  // The fixed seed gives the same maps in every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    TCMap original;
    const bool twoBytes = round % 2 == 0;
    original.AddCodeSpaceRange(0, twoBytes ? 0xFFFF : 0xFF);
    int32_t code = 0;
    const int32_t limit = twoBytes ? 0xFFFF : 0xFF;
    while (true) {
      code += 1 + int32_t(random() % 40);
      const int32_t length = 1 + int32_t(random() % 5);
      // Stops before a range could pass the last code of the chosen width, 0xFF or 0xFFFF.
      if (code + length > limit) break;
      // About a quarter of the entries carry a text. Rounds divisible by three use a surrogate
      // pair, the others the three units of "ffi".
      if (random() % 4 == 0)
        original.AddCodeRange(code, code, twoBytes ? 2 : 1, -1, round % 3 ? u"ffi" : u"\xD83D\xDE00");
      else
        original.AddCodeRange(code, code + length - 1, twoBytes ? 2 : 1, int32_t(random() % 0xD000));
      // The next start is at least one code further on, so two entries never touch and cannot be
      // joined. Targets start below 0xD000 and run four further at most, which keeps them clear of
      // surrogates and of U+FFFD.
      code += length;
    }
    original.Optimize();
    // The order matters: the second pass removes the texts from original itself, so the Unicode
    // pass has to come first.
    for (const bool unicode : {true, false}) {
      if (!unicode) {  // a CID CMap has no texts
        auto& items = original.CodeRanges().Items();
        std::erase_if(items, [](const TCodeRangeEntry& e) { return !e.MapLigature.empty(); });
      }
      const std::string text = Written(original, unicode);
      TCMap parsed;
      Parse(text, parsed);
      // Both maps are optimized, so they can be compared entry by entry.
      parsed.Optimize();
      ASSERT_EQ(parsed.CodeRanges().Count(), original.CodeRanges().Count());
      for (int32_t i = 0; i < original.CodeRanges().Count(); ++i) {
        const TCodeRangeEntry& a = original.CodeRanges().Item(i);
        const TCodeRangeEntry& b = parsed.CodeRanges().Item(i);
        EXPECT_EQ(a.StartCode, b.StartCode);
        EXPECT_EQ(a.EndCode, b.EndCode);
        EXPECT_EQ(a.NumEncodingBytes, b.NumEncodingBytes);
        EXPECT_EQ(a.MapCode, b.MapCode);
        EXPECT_EQ(a.MapLigature, b.MapLigature);
      }
      // Writing the parsed map again must give the same bytes, which also covers the code spaces
      // that the loop above does not compare.
      EXPECT_EQ(Written(parsed, unicode), text);
    }
  }
}

// A store over a scratch folder, so that usecmap finds the CMaps a test writes.
class CMapStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = &GlobalExternalCMaps();
    previous_ = store_->CMapDirectory();
  }
  // The store outlives the test, so leaving the scratch folder set would send later tests to files
  // that are gone.
  void TearDown() override { store_->SetCMapDirectory(previous_); }
  void Use(const fs::path& folder) { store_->SetCMapDirectory(folder); }

  TScratchDir scratch_;
  TPdfExternalCMaps* store_ = nullptr;
  fs::path previous_;
};

TEST_F(CMapStore, UseCMapMergesAndStopsAtLoopsAndDepth) {
  WriteBytes(scratch_ / "Base", Wrap("1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                                     "2 begincidrange <0000> <00FF> 0 <0100> <01FF> 1000 endcidrange"));
  WriteBytes(scratch_ / "Child", Wrap("/Base usecmap 1 begincidchar <0005> 55 endcidchar"));
  // A loop: LoopA uses LoopB uses LoopA.
  WriteBytes(scratch_ / "LoopA", Wrap("/LoopB usecmap 1 begincidchar <0001> 11 endcidchar"));
  WriteBytes(scratch_ / "LoopB", Wrap("/LoopA usecmap 1 begincidchar <0002> 22 endcidchar"));
  WriteBytes(scratch_ / "Self", Wrap("1 begincodespacerange <00> <FF> endcodespacerange /Self usecmap"));
  // A chain longer than the depth limit: Chain0 uses Chain1 ... uses Chain20.
  for (int i = 0; i <= 20; ++i) {
    // The last link names no further CMap, so the chain has an end of its own.
    const std::string body = i < 20 ? "/Chain" + std::to_string(i + 1) + " usecmap" : "";
    WriteBytes(scratch_ / ("Chain" + std::to_string(i)),
               Wrap(body + " 1 begincidchar <" + std::string(i < 16 ? "0" : "") + std::to_string(i) + "> " +
                    std::to_string(i) + " endcidchar"));
  }
  Use(scratch_.Path());

  TCMap child;
  // Gives the same text as the file Child, under the same name, as if the store had handed it out.
  Parse(Wrap("/Base usecmap 1 begincidchar <0005> 55 endcidchar"), child, "Child");
  EXPECT_EQ(child.GetUniCode(5), 55);  // its own mapping wins
  EXPECT_EQ(child.GetUniCode(6), 6);   // the rest comes from the used CMap
  // 0x101 is one past the start of the second range of Base, so 1000 + 1.
  EXPECT_EQ(child.GetUniCode(0x101), 1001);
  EXPECT_EQ(child.CodeSpaceRanges().Count(), 1);  // the used CMap's code spaces
  EXPECT_EQ(child.CodeSpaceRanges().Item(0).NumCodeBytes, 2);

  TCMap loop;
  Parse(Wrap("/LoopB usecmap 1 begincidchar <0001> 11 endcidchar"), loop, "LoopA");
  // LoopB is read once although it points back, so the entries of both CMaps are there and the
  // parse ends.
  EXPECT_EQ(loop.GetUniCode(1), 11);
  EXPECT_EQ(loop.GetUniCode(2), 22);

  TCMap self;
  Parse(Wrap("1 begincodespacerange <00> <FF> endcodespacerange /Self usecmap"), self, "Self");
  // Its own code space neither doubles nor vanishes when a CMap names itself.
  EXPECT_EQ(self.CodeSpaceRanges().Count(), 1);

  TCMap chain;
  Parse(Wrap("/Chain1 usecmap 1 begincidchar <00> 0 endcidchar"), chain, "Chain0");
  EXPECT_EQ(chain.GetUniCode(1), 1);
  // Chain number N is reached after N steps of usecmap, so a link exactly at the limit is still
  // read.
  EXPECT_EQ(chain.GetUniCode(kMaxUseCMapDepth), kMaxUseCMapDepth);
  EXPECT_EQ(chain.GetUniCode(20), -1);  // beyond the depth limit

  TCMap unknown;  // an unknown used CMap: the CMap keeps its own ranges
  Parse(Wrap("1 begincodespacerange <00> <FF> endcodespacerange /NoSuchCMap usecmap "
             "1 begincidchar <07> 70 endcidchar"),
        unknown, "X");
  EXPECT_EQ(unknown.GetUniCode(7), 70);
  // The code space read before usecmap is not kept when the named CMap cannot be found, while the
  // mapping after it is.
  EXPECT_EQ(unknown.CodeSpaceRanges().Count(), 0);
}

TEST_F(CMapStore, UsedCMapsAreReadOncePerNameAndFewInAll) {
  std::string big = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  for (int block = 0; block < 50; ++block) {
    big += "100 begincidrange\n";
    for (int i = 0; i < 100; ++i) {
      char line[40];
      // 5000 ranges of two codes, each starting four after the last, so they cannot join. The last
      // starts at 4 * 4999 = 0x4E1C and ends at 0x4E1D, the code looked up below.
      const int code = 4 * (block * 100 + i);
      std::snprintf(line, sizeof line, "<%04X> <%04X> %d\n", code, code + 1, code);
      big += line;
    }
    big += "endcidrange\n";
  }
  WriteBytes(scratch_ / "Big", Wrap(big));
  for (int i = 0; i < 40; ++i) {
    char line[60];
    // Codes from 0xF000 lie above everything in Big, and each file has its own, so a lookup tells
    // exactly which files were read.
    std::snprintf(line, sizeof line, "1 begincidchar <%04X> %d endcidchar", 0xF000 + i, i);
    WriteBytes(scratch_ / ("Other" + std::to_string(i)), Wrap(line));
  }
  Use(scratch_.Path());

  // The same usecmap a thousand times: each was parsed again into a list sorted again (minutes). Read
  // once, it leaves the budget of named CMaps to the others the CMap uses after it.
  TCMap once;
  Parse(Wrap("/Big usecmap 1 begincidchar <0001> 7 endcidchar"), once, "Mine");
  std::string repeated;
  for (int i = 0; i < 1000; ++i)
    repeated += "/Big usecmap\n";
  TCMap many;
  Parse(Wrap(repeated + "1 begincidchar <0001> 7 endcidchar"), many, "Mine");
  // Equal output shows that the 999 further uses left no trace in the ranges.
  EXPECT_EQ(Written(many, false), Written(once, false));
  EXPECT_EQ(many.GetUniCode(0x4E1D), 0x4E1D);
  EXPECT_EQ(many.GetUniCode(1), 7);
  // The text still begins with the thousand uses of Big, which together take one place of the
  // budget. That leaves room for Other0 to Other(kMaxUsedCMaps - 2).
  for (int i = 0; i < kMaxUsedCMaps; ++i)
    repeated += "/Other" + std::to_string(i) + " usecmap\n";
  TCMap thenOthers;
  Parse(Wrap(repeated), thenOthers, "Mine");
  EXPECT_EQ(thenOthers.GetUniCode(0x4E1D), 0x4E1D);
  EXPECT_EQ(thenOthers.GetUniCode(0xF000 + kMaxUsedCMaps - 2), kMaxUsedCMaps - 2);
  EXPECT_EQ(thenOthers.GetUniCode(0xF000 + kMaxUsedCMaps - 1), -1);

  // Forty different CMaps used: the first kMaxUsedCMaps are read.
  std::string distinct;
  for (int i = 0; i < 40; ++i)
    distinct += "/Other" + std::to_string(i) + " usecmap\n";
  TCMap spread;
  Parse(Wrap(distinct), spread, "Mine");
  // Without Big the whole budget goes to these files, so one more of them is read than above.
  EXPECT_EQ(spread.GetUniCode(0xF000 + kMaxUsedCMaps - 1), kMaxUsedCMaps - 1);
  EXPECT_EQ(spread.GetUniCode(0xF000 + kMaxUsedCMaps), -1);
}

TEST_F(CMapStore, EveryPopplerDataCMapParses) {
  if (!fs::is_directory(kPopplerCMaps)) KV_SKIP_MISSING() << "poppler-data is not installed";
  Use(scratch_.Path());  // the system folder (poppler-data) serves the usecmap references
  int parsed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kPopplerCMaps)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    TCMap cmap;
    std::vector<uint8_t> bytes = ReadBytes(entry.path());
    TMemoryStream stream(std::move(bytes));
    TCMapParser parser(&stream);
    ASSERT_NO_THROW(parser.ParseToCMap1(name, cmap)) << entry.path();
    // Either kind of range will do; the point is that no file parses to an empty map without an
    // error.
    EXPECT_GT(cmap.CodeSpaceRanges().Count() + cmap.CodeRanges().Count(), 0) << entry.path();
    ++parsed;
  }
  // Guards against a folder that exists but holds few files, where the loop would pass having
  // checked almost nothing.
  EXPECT_GT(parsed, 200);

  // Fetches the text by name through the store and not by path, so it also reaches generated texts
  // such as identity-h.
  auto load = [](const char* name, TCMap& cmap) {
    std::vector<uint8_t> text;
    ASSERT_TRUE(GlobalExternalCMaps().GetCMapText(name, text)) << name;
    TMemoryStream stream(std::move(text));
    TCMapParser parser(&stream);
    parser.ParseToCMap1(name, cmap);
  };
  TCMap jis;
  load("UniJIS-UCS2-H", jis);
  EXPECT_EQ(jis.GetUniCode(0x3042), 843);  // HIRAGANA LETTER A
  EXPECT_EQ(jis.GetUniCode(0x3041), 842);
  EXPECT_EQ(jis.CodeSpaceRanges().Item(0).NumCodeBytes, 2);
  TCMap halfWidth;  // uses UniJIS-UCS2-H and puts the Latin letters on other CIDs
  load("UniJIS-UCS2-HW-H", halfWidth);
  EXPECT_EQ(halfWidth.GetUniCode(0x20), 231);
  EXPECT_EQ(halfWidth.GetUniCode(0x3042), 843);
  EXPECT_EQ(halfWidth.CodeSpaceRanges().Count(), jis.CodeSpaceRanges().Count());
  TCMap gb;
  load("UniGB-UCS2-H", gb);
  EXPECT_EQ(gb.GetUniCode(0x4E00), 4162);
  TCMap vertical;
  load("UniJIS-UCS2-V", vertical);
  EXPECT_EQ(vertical.WritingMode(), wmVertical);
  TCMap identity;
  load("identity-h", identity);  // the generated text, whatever the letter case
  EXPECT_EQ(identity.GetUniCode(0xABCD), 0xABCD);
  // One range for each high byte. 0xABCD falls in the one that starts at 0xAB00, 205 places in.
  EXPECT_EQ(identity.CodeRanges().Count(), 256);
}

}  // namespace
