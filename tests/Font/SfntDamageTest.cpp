// Damaged and unusual sfnt files: clean errors, shortened or dropped tables, and the shape of what
// the writer produces.
#include <gtest/gtest.h>

#include <filesystem>

#include "Font/SfntTestSupport.h"
#include "Libraries/Font/TTFsfnt.h"
#include "support/TestSupport.h"

namespace {

std::vector<uint8_t> FixtureBytes() {
  return ReadBytes(DejaVuCutFixture());
}

// Only the library's Exception is turned into text. Anything else passes through, which is how the
// truncation test notices a foreign error. An empty result means the load succeeded.
std::string Load(const std::vector<uint8_t>& bytes, TTrueTypeSfntWrapper& font) {
  TMemoryStream stream{std::vector<uint8_t>(bytes)};
  try {
    font.LoadFromStream(stream);
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// A collection header over copies of the same font.
std::vector<uint8_t> Collection(const std::vector<uint8_t>& font, uint32_t count,
                                uint32_t version = 0x00010000) {
  std::vector<uint8_t> bytes;
  TSfntWriter writer(bytes);
  writer.U32(SfntTag("ttcf"));
  writer.U32(version);
  writer.U32(count);
  // Every entry gets this same offset, so all members share the single copy of the font that
  // follows the header. With count 3 it starts at 12 + 4 * 3 = 24.
  const uint32_t start = 12 + 4 * count;
  for (uint32_t i = 0; i < count; ++i)
    writer.U32(start);
  // Table offsets of the member are absolute, so they move by the header's size.
  std::vector<uint8_t> member = font;
  TSfntReader reader(member);
  reader.Seek(4);
  const uint16_t tables = reader.U16();
  TSfntWriter patch(member);
  for (uint16_t i = 0; i < tables; ++i) {
    // A table record is 16 bytes (tag, checksum, offset, length) after a 12-byte header, so the
    // offset sits 8 bytes in. For i = 1 that is byte 36.
    reader.Seek(12 + 16 * i + 8);
    patch.PutU32(12 + 16 * i + 8, reader.U32() + start);
  }
  writer.Bytes(member);
  return bytes;
}

}  // namespace

TEST(SfntDamageTest, WrittenFontsAreAlignedSortedAndChecksummed) {
  TTrueTypeSfntWrapper font;
  ASSERT_EQ(Load(FixtureBytes(), font), "");
  const auto bytes = SaveSfnt(font);
  TSfntReader reader(bytes);
  reader.Seek(4);
  const uint16_t tables = reader.U16();
  EXPECT_EQ(reader.U16(), font.SearchRange());
  uint32_t lastTag = 0;
  for (uint16_t i = 0; i < tables; ++i) {
    reader.Seek(12 + 16 * i);
    // Declarators are evaluated from left to right, so the four reads follow the order of the
    // fields in the record.
    const uint32_t tag = reader.U32(), checksum = reader.U32(), offset = reader.U32(), length = reader.U32();
    // Strictly greater rules out duplicate tags as well as wrong order.
    EXPECT_GT(tag, lastTag);
    lastTag = tag;
    EXPECT_EQ(offset % 4, 0u);
    ASSERT_LE(offset + length, bytes.size());
    // Checksums add up 32-bit words, so the copy includes the padding: a length of 5 gives 8
    // bytes.
    std::vector<uint8_t> table(bytes.begin() + offset, bytes.begin() + offset + (length + 3) / 4 * 4);
    // Bytes 8 to 11 of head hold the checksum adjustment, which depends on the finished file and
    // therefore counts as zero in the table's own checksum.
    if (tag == SfntTag("head")) std::fill(table.begin() + 8, table.begin() + 12, 0);
    EXPECT_EQ(SfntChecksum(table), checksum) << SfntTagName(tag);
  }
  // Here the adjustment stays in place, since it is what brings the sum of the whole file to this
  // constant.
  EXPECT_EQ(SfntChecksum(bytes), 0xB1B0AFBAu);
  // Read again, it writes the same bytes.
  TTrueTypeSfntWrapper again;
  ASSERT_EQ(Load(bytes, again), "");
  EXPECT_EQ(SaveSfnt(again), bytes);
}

TEST(SfntDamageTest, BrokenHeadersFailWithTheirTexts) {
  struct TCase {
    std::vector<uint8_t> bytes;
    uint32_t index;
    const char* error;
  };
  std::vector<uint8_t> version = FixtureBytes();
  // The version becomes 0x00020000, which the error text shows in decimal as 131072.
  version[1] = 2;
  std::vector<uint8_t> noTables = FixtureBytes();
  noTables[4] = noTables[5] = 0;
  std::vector<uint8_t> truncatedDirectory = FixtureBytes();
  // 40 bytes hold the header, one whole record and 12 bytes of the second, so the directory breaks
  // off inside a record.
  truncatedDirectory.resize(40);
  // Three members have the indexes 0 to 2, so 3 is the first one out of range. Version 0x0100 is
  // the 256 in the last text.
  const TCase cases[] = {
      {version, 0, "Ungültiges TrueType-Format (SFNT-Version: 131072)"},
      {noTables, 0, "Ungültiges TrueType-Format"},
      {truncatedDirectory, 0, "Ungültiges TrueType-Format"},
      {Collection(FixtureBytes(), 3), 3, "Invalid font index in TrueType collection: 3"},
      {Collection(FixtureBytes(), 3, 0x0100), 0, "TrueType collection has invalid version: 256"},
  };
  for (const TCase& c : cases) {
    TTrueTypeSfntWrapper font;
    font.FontIndex = c.index;
    EXPECT_EQ(Load(c.bytes, font), c.error);
  }
  TTrueTypeSfntWrapper member;
  member.FontIndex = 2;
  EXPECT_EQ(Load(Collection(FixtureBytes(), 3), member), "");
  EXPECT_EQ(member.FontCount(), 3u);
  TTrueTypeSfntWrapper plain;
  ASSERT_EQ(Load(FixtureBytes(), plain), "");
  EXPECT_EQ(member.Maxp().NumGlyphs, plain.Maxp().NumGlyphs);
  // Equal output shows that the member was read through its shifted offsets and that nothing of
  // the collection header is written back.
  EXPECT_EQ(SaveSfnt(member), SaveSfnt(plain));
  TTrueTypeSfntWrapper empty;
  // With no members even index 0 is out of range, yet this loads without an error and leaves a
  // font with no tables.
  EXPECT_EQ(Load(Collection(FixtureBytes(), 0), empty), "");
  EXPECT_EQ(empty.TableCount(), 0);
}

TEST(SfntDamageTest, TablesPastTheEndAreShortenedOrDropped) {
  const std::vector<uint8_t> good = FixtureBytes();
  TSfntReader reader(good);
  reader.Seek(4);
  const uint16_t tables = reader.U16();
  // Point the post record past the end and let the table written last run over it.
  std::vector<uint8_t> bytes = good;
  TSfntWriter patch(bytes);
  uint32_t lastOffset = 0;
  size_t lastRecord = 0;
  for (uint16_t i = 0; i < tables; ++i) {
    reader.Seek(12 + 16 * i);
    const uint32_t tag = reader.U32();
    reader.U32();
    const uint32_t offset = reader.U32();
    // Only the copy is patched. The reader still walks the good bytes, so the search for the last
    // table below compares original offsets.
    if (tag == SfntTag("post")) patch.PutU32(12 + 16 * i + 8, uint32_t(good.size() + 10));
    if (offset > lastOffset) {
      lastOffset = offset;
      lastRecord = 12 + 16 * i;
    }
  }
  // The length is 12 bytes into the record. The offset stays valid, so there is data left to which
  // the table can be shortened.
  patch.PutU32(lastRecord + 12, 0x7FFFFFF0);
  TTrueTypeSfntWrapper font;
  ASSERT_EQ(Load(bytes, font), "");
  // Without its post table the font has a new font's one (version 1.0), never a version 0.
  EXPECT_EQ(font.Post().Version, 0x00010000u);
  EXPECT_FALSE(font.FindUnknownTable(SfntTag("post")));
  EXPECT_EQ(font.GetTable(font.TableCount() - 1).TableTag(), SfntTag("gasp"));
  TMemoryStream stream{std::vector<uint8_t>(bytes)};
  EXPECT_TRUE(IsSfntFontStream(stream));
}

TEST(SfntDamageTest, TruncatedFontsLoadWhatIsThereOrFailCleanly) {
  // Every cut either fails with the library's own error or loads, writes and reads again without any
  // other kind of error escaping.
  const std::vector<uint8_t> good = FixtureBytes();
  int loaded = 0;
  // A step of 7 shares no factor with 4, so the cuts fall on every remainder of a 4-byte word.
  // Size 0 covers the empty file.
  for (size_t size = 0; size < good.size(); size += 7) {
    EXPECT_NO_THROW({
      TTrueTypeSfntWrapper font;
      if (Load(std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(size)), font).empty()) {
        ++loaded;
        TTrueTypeSfntWrapper again;
        // The second load's text is ignored because a library error is acceptable here. SaveSfnt
        // runs outside the try block in Load, so whatever it throws fails the test.
        Load(SaveSfnt(font), again);
      }
    }) << size;
  }
  // Without this the test would also pass if every cut were refused.
  EXPECT_GT(loaded, 0);
}

TEST(SfntDamageTest, StreamSniffing) {
  std::vector<uint8_t> many = FixtureBytes();
  many[4] = 0;
  many[5] = 101;
  // 12 + 16 * 101 + 4 = 1632 bytes leave room for all 101 records, so the file is not too short
  // for its directory.
  many.resize(12 + 16 * 101 + 4, 0);
  struct TCase {
    std::vector<uint8_t> bytes;
    bool sfnt;
  };
  const TCase cases[] = {{FixtureBytes(), true},
                         {Collection(FixtureBytes(), 2), true},
                         {many, false},
                         {{'%', 'P', 'D', 'F'}, false},
                         {{0, 1}, false}};
  for (const TCase& c : cases) {
    TMemoryStream stream{std::vector<uint8_t>(c.bytes)};
    EXPECT_EQ(IsSfntFontStream(stream), c.sfnt) << c.bytes.size();
  }
}
