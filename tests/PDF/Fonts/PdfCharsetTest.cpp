// The glyph list of the encoding model and its hash tables.
#include <gtest/gtest.h>

#include "Libraries/PDF/Fonts/PdfCharset.h"

namespace {

TEST(PdfCharset, EntriesKeepTheirCodes) {
  TPdfCharset charset;
  TPdfCharsetEntry& entry = charset.Add();
  EXPECT_EQ(entry.Charcode(), -1);
  EXPECT_EQ(entry.FirstFontfileCharcode(), -1);
  EXPECT_EQ(entry.GlyphIndex, -1);
  EXPECT_TRUE(entry.HasContours);
  entry.AddCharCode(65);
  entry.AddCharCode(66);
  entry.AddCharCode(65);  // no repeats
  entry.AddFontFileCharcode(7);
  entry.AddFontFileCharcode(7);  // repeats kept
  EXPECT_EQ(entry.CharcodeList(), (std::vector<int32_t>{65, 66}));
  EXPECT_EQ(entry.FontFileCharcodes(), (std::vector<int32_t>{7, 7}));
  EXPECT_EQ(entry.Charcode(), 65);
  entry.Clear();
  EXPECT_TRUE(entry.CharcodeList().empty());
  EXPECT_TRUE(entry.FontFileCharcodes().empty());
  charset.Add().Charname = "A";
  EXPECT_EQ(charset.Count(), 2);
  EXPECT_EQ(charset.GetCharsetItem(1).Charname, "A");
}

TEST(PdfCharset, HashTableBucketsAndHiding) {
  TPdfCharset charset;
  TPdfCharsetEntry& a = charset.Add();
  TPdfCharsetEntry& b = charset.Add();
  TPdfCharsetEntry& c = charset.Add();
  TCharsetHashTable table;
  table.AddEntry(-1, &a);  // never stored
  EXPECT_EQ(table.LookupEntry(-1), nullptr);
  table.AddEntry(5, &a);
  table.AddEntry(5 + 2048, &b);  // same bucket, another key
  EXPECT_EQ(table.LookupEntry(5), &a);
  EXPECT_EQ(table.LookupEntry(5 + 2048), &b);
  EXPECT_EQ(table.LookupEntry(5 + 4096), nullptr);
  table.AddEntry(5, &c);  // the newest hides the older
  EXPECT_EQ(table.LookupEntry(5), &c);
  table.RemoveEntry(5);
  EXPECT_EQ(table.LookupEntry(5), &a);
  table.RemoveEntry(5);
  EXPECT_EQ(table.LookupEntry(5), nullptr);
  EXPECT_EQ(table.LookupEntry(5 + 2048), &b);
  table.AddEntry(-2048, &a);  // negative keys have a bucket too
  EXPECT_EQ(table.LookupEntry(-2048), &a);
  table.Clear();
  EXPECT_EQ(table.LookupEntry(5 + 2048), nullptr);
}

TEST(PdfCharset, UsedMappings) {
  TUsedMappingHashTable used;
  int32_t code = 0, bytes = 0, pdfWidth = 0, fontWidth = 0;
  EXPECT_FALSE(used.LookupCharcode(0x41, code, bytes, pdfWidth, fontWidth));
  EXPECT_EQ(code, -1);
  EXPECT_EQ(bytes, 1);
  used.AddEntry(-1, 3, 1, 500, 500);
  EXPECT_EQ(used.Lookup(-1), nullptr);
  used.AddEntry(0x41, 3, 2, 500, 510);
  EXPECT_TRUE(used.Lookup(0x41)->IsUniqueMapping);
  used.AddEntry(0x41, 3, 2, 600, 610);  // the same code updates the widths only
  EXPECT_TRUE(used.LookupCharcode(0x41, code, bytes, pdfWidth, fontWidth));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(bytes, 2);
  EXPECT_EQ(pdfWidth, 600);
  EXPECT_EQ(fontWidth, 610);
  used.AddEntry(0x41 + 2048, 8, 1, 1, 1);  // same bucket
  used.AddEntry(0x41, 9, 1, 700, 700);     // another code: the newest wins, not unique
  EXPECT_EQ(used.Lookup(0x41)->CharCode, 9);
  EXPECT_FALSE(used.Lookup(0x41)->IsUniqueMapping);

  TUsedMappingHashTable copy;
  copy.AddEntry(0x42, 1, 1, 1, 1);
  copy.Assign(used);  // every mapping of the bucket, not only the last one
  EXPECT_EQ(copy.Lookup(0x42), nullptr);
  EXPECT_EQ(copy.Lookup(0x41)->CharCode, 9);
  EXPECT_EQ(copy.Lookup(0x41 + 2048)->CharCode, 8);
  copy.Clear();
  EXPECT_EQ(copy.Lookup(0x41), nullptr);
}

TEST(PdfCharset, NoContourGlyphs) {
  TNoContourGlyphList list;
  EXPECT_EQ(list.GetMappedCode(250, 250), -1);
  list.SetMappedCode(250, 250, 7);  // nothing to set
  list.Add({250, 300, -1});
  list.Add({250, 300, 9});
  EXPECT_EQ(list.GetMappedCode(300, 250), -1);  // first with these widths
  list.SetMappedCode(300, 250, 5);
  EXPECT_EQ(list.GetMappedCode(300, 250), 5);
  EXPECT_EQ(list.GetMappedCode(250, 300), -1);
}

}  // namespace
