// Access to a CFF font's glyph set by position, the predefined charsets, the supplemental codes, and
// the DICT writers by entry number, written and read back by us and by fontTools.
#include <gtest/gtest.h>

#include <filesystem>

#include "Font/CffTestSupport.h"
#include "Libraries/Font/CffFont.h"
#include "support/TestSupport.h"

using namespace cfftest;

namespace {

namespace fs = std::filesystem;

// Glyphs of the given SIDs, each with a one-byte charstring of its position.
void AddGlyphs(TCffCharsetList& list, std::initializer_list<uint16_t> sids) {
  for (const uint16_t sid : sids) {
    TCffCharSetEntry& glyph = list.Add();
    glyph.SID = sid;
    // The count is taken after Add, so the byte is the position counted from one: the glyph at
    // index 0 holds 1 and the glyph at index 2 holds 3.
    glyph.Charstring().WriteBuffer(std::vector<uint8_t>{uint8_t(list.Count())});
  }
}

}  // namespace

TEST(CffAccessTest, GlyphsByPositionAndTheirSupplementalCodes) {
  TCffCharsetList list;
  AddGlyphs(list, {0, 5, 9});
  // The index hands out the entries of the list itself. The check below compares addresses, so a
  // copy with equal content would fail it.
  TCffCharStringsIndex charstrings(list);
  EXPECT_EQ(&charstrings.CharSet(1), &list.Entry(1));
  EXPECT_EQ(charstrings.Items(2).View()[0], 3);
  // Three glyphs take the positions 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(charstrings.CharSet(3), Exception);

  // This view also works on the list it is given: the name set through it is read back from the
  // list, and the SID set through it is the one the supplemental codes use further down.
  TCffCharSetData data(list);
  EXPECT_EQ(data.CharSetName(1), "dollar") << "the standard string of SID 5";
  data.SetCharSetName(2, "custom");
  EXPECT_EQ(list.Entry(2).Charname(), "custom");
  // Glyph 2 goes from SID 9 to 400. This has to come before the supplemental codes, two of which
  // are added under 400.
  data.SetCharsetSID(2, 400);
  EXPECT_EQ(data.CharsetSID(2), 400);
  EXPECT_EQ(RaisedBy([&] { data.SetCharsetSID(3, 1); }), "Charset SID out of range: 3");
  EXPECT_EQ(RaisedBy([&] { data.SetCharsetSID(-1, 1); }), "Charset SID out of range: -1");

  // Supplemental codes are counted over the glyphs in order.
  list.AddSupplementalCharCode(5, 200);
  // Two codes under one SID take two running numbers: 0 belongs to glyph 1, while 1 and 2 both
  // belong to glyph 2.
  list.AddSupplementalCharCode(400, 201);
  list.AddSupplementalCharCode(400, 202);
  ASSERT_EQ(list.GetNumberOfSupplementalEncodings(), 3);
  const std::tuple<int32_t, int32_t, int32_t> expected[] = {{0, 5, 200}, {1, 400, 201}, {2, 400, 202}};
  for (const auto& [i, wantSid, wantCode] : expected) {
    // Neither -1 is an expected value, so a call that leaves its outputs untouched cannot match.
    int32_t sid = -1, code = -1;
    list.GetSupplementalCode(i, sid, code);
    EXPECT_EQ(sid, wantSid) << i;
    EXPECT_EQ(code, wantCode) << i;
  }
  int32_t sid = 0, code = 0;
  EXPECT_THROW(list.GetSupplementalCode(3, sid, code), Exception);
  EXPECT_THROW(list.GetSupplementalCode(-1, sid, code), Exception);
}

TEST(CffAccessTest, PredefinedCharsetsAndSortingByTheSetsOwnFlag) {
  // Charsets 0, 1 and 2 are the predefined ISOAdobe, Expert and ExpertSubset, which differ from
  // the third glyph on. 7 is none of them, and every glyph then gets 65535, glyph 0 included.
  const struct {
    int32_t charset;
    std::vector<uint16_t> sids;
  } cases[] = {
      {0, {0, 1, 2, 3}}, {1, {0, 1, 229, 230}}, {2, {0, 1, 231, 232}}, {7, {65535, 65535, 65535, 65535}}};
  for (const auto& c : cases) {
    TCffCharsetList list;
    for (int i = 0; i < 4; ++i)
      list.Add();
    // The view is a temporary, but the SIDs land in the list, which outlives it.
    TCffCharSetData(list).LoadDefaultCharSet(c.charset, 4);
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_EQ(list.Entry(i).SID, c.sids[size_t(i)]) << c.charset << " glyph " << i;
  }
  // A count beyond the glyphs stops at the last glyph.
  TCffCharsetList two;
  two.Add();
  two.Add();
  TCffCharSetData(two).LoadDefaultCharSet(0, 10);
  EXPECT_EQ(two.Entry(1).SID, 1);

  for (const bool cid : {false, true}) {
    TCffCharSet set;
    set.IsCidFont = cid;
    // The SIDs are added out of order so that position 1 shows the outcome: 20 in the name-keyed
    // set, and 30, as added, in the CID-keyed one.
    for (const int32_t sid : {0, 30, 20}) {
      TMemoryStream charstring = Charstring({14});
      set.Add(sid, charstring);
    }
    set.Sort(!cid);  // the argument is not what decides
    EXPECT_EQ(set.SID(1), cid ? 30 : 20) << cid;
  }
}

// Values set by entry number are checked three times: in the fields right away, in a font loaded
// from the saved bytes, and by fontTools on the same bytes in a file.
TEST(CffAccessTest, DictWritersByEntryNumberReadBackByFontTools) {
  TCffFont cff;
  BuildNameKeyed(cff);
  TCffTopDictData& top = cff.FontDict(0);
  const std::pair<int32_t, std::string> texts[] = {
      {tdeVersion, "2.5"},        {tdeNotice, "Notice text"},       {tdeCopyright, "(c) Korvalen"},
      {tdeFullname, "Test Bold"}, {tdeFamilyname, "Testfam"},       {tdeWeight, "Bold"},
      {tdeBaseFontname, "Base"},  {tdePostscript, "/FSType 0 def"}, {tdeCidFontName, "CIDName"},
      {tdeXUID, "\x01\x02"}};
  for (const auto& [index, text] : texts)
    top.SetStringProperty(index, text);
  const std::pair<int32_t, int32_t> numbers[] = {
      {tdeItalicAngle, -9},   {tdeUnderlinePosition, -150}, {tdeUnderlineThickness, 70}, {tdePaintType, 0},
      {tdeCharstringType, 2}, {tdeUniqueID, 4711},          {tdeStrokeWidth, 0}};
  for (const auto& [index, value] : numbers)
    top.SetIntegerProperty(index, value);
  top.SetBooleanProperty(tdeIsFixesPitch, true);
  EXPECT_EQ(top.Notice, "Notice text");
  EXPECT_EQ(top.BaseFontName, "Base");
  EXPECT_EQ(top.CidFontName, "CIDName");
  EXPECT_EQ(top.XUID, "\x01\x02");
  EXPECT_EQ(top.UniqueID, 4711);

  TCffPrivateDictData& priv = top.PrivateDict();
  // The private entries are given as plain numbers. The checks further down show where some of
  // them land: 0 in BlueValues, 5 in BlueShift, 7 in StdHW and 11 in ForceBold.
  priv.SetRealProperty(4, 0.05);
  priv.SetRealProperty(7, 66);
  priv.SetIntegerProperty(5, 9);
  priv.SetIntegerProperty(17, 450);
  priv.SetIntegerProperty(18, 20);
  priv.SetBooleanProperty(11, true);
  TCffDelta blues;
  // A DICT stores a delta array as differences from the value before, here -15, 15, 720, 15, so
  // reading has to add them up again to get these values back.
  blues.LoadFromValues({-15, 0, 720, 735});
  priv.SetDeltaProperty(0, blues);
  // The mask has bit n set for entry n. The seven entries written above must be in it and no
  // others, so an entry left at its default does not count as assigned.
  EXPECT_EQ(priv.AssignedEntries(),
            (1u << 0) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 11) | (1u << 17) | (1u << 18));

  // Numbers outside each writer's list are refused with the entry number.
  const std::pair<std::function<void()>, std::string> refused[] = {
      {[&] { top.SetStringProperty(7, "x"); }, "unbekannter top dict Eintrag 7"},
      {[&] { top.SetIntegerProperty(0, 1); }, "unbekannter top dict Eintrag 0"},
      {[&] { top.SetIntegerProperty(33, 1); }, "unbekannter top dict Eintrag 33"},
      {[&] { top.SetBooleanProperty(-1, true); }, "unbekannter top dict Eintrag -1"},
      {[&] { priv.SetRealProperty(5, 1); }, "unbekannter private dict Eintrag 5"},
      {[&] { priv.SetIntegerProperty(16, 1); }, "unbekannter private dict Eintrag 16"},
      {[&] { priv.SetBooleanProperty(0, true); }, "unbekannter private dict Eintrag 0"},
      {[&] { priv.SetDeltaProperty(1, blues); }, "unbekannter private dict Eintrag 1"}};
  // Each writer has its own list of numbers: private entry 5 is refused as a real though it was
  // accepted as an integer, and entry 0 is refused as a boolean though it was accepted as a delta.
  for (const auto& [action, text] : refused)
    EXPECT_EQ(RaisedBy(action), text);
  // The refused SetRealProperty(5, 1) would have left 1 here in place of the 9 set before.
  EXPECT_EQ(priv.BlueShift, 9) << "a refused call changes nothing";

  const std::vector<uint8_t> bytes = cff.SaveToBytes();
  TCffFont read;
  ASSERT_TRUE(read.LoadFromBytes(bytes));
  TCffTopDictData& back = read.FontDict(0);
  EXPECT_EQ(back.Notice, "Notice text");
  EXPECT_EQ(back.Weight, "Bold");
  EXPECT_EQ(back.Postscript, "/FSType 0 def");
  EXPECT_TRUE(back.IsFixedPitch);
  EXPECT_EQ(back.UnderLineThickness, 70);
  EXPECT_EQ(back.PrivateDict().StdHW, 66);
  EXPECT_TRUE(back.PrivateDict().ForceBold);
  EXPECT_EQ(back.PrivateDict().BlueValues.Values(), blues.Values());

  // The checks up to here need no python; without it the test ends early and still counts what it
  // has checked.
  if (!MachineHasFile("/usr/bin/python3")) return;
  TScratchDir dir;
  const fs::path file = dir / "writers.cff";
  WriteBytes(file, std::string(bytes.begin(), bytes.end()));
  const std::string description = Describe(read);
  WriteBytes(dir / "ours.txt", description);
  std::string out;
  // The script takes its files in threes: a program, the program as saved, and our description.
  // There is only one program here, so it stands in both places.
  RunProgram({"/usr/bin/python3", "-c", kDescribeWithFontTools, file.string(), file.string(),
              (dir / "ours.txt").string()},
             &out);
  EXPECT_EQ(out, "ok\n") << description;
}
