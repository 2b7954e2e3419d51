// Copies between tables of one class, the name table's named texts, and the sfnt font's table lists,
// checked on a real font written back and read by fontTools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Font/SfntTestSupport.h"
#include "Libraries/Font/TTFsfnt.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The stream is a local that ends with this function, so the font must hold whatever it needs once
// LoadFromStream returns.
std::unique_ptr<TTrueTypeSfntWrapper> LoadCutFont() {
  TMemoryStream stream(ReadBytes(DejaVuCutFixture()));
  auto font = std::make_unique<TTrueTypeSfntWrapper>();
  font->LoadFromStream(stream);
  return font;
}

// The copy writes the same bytes as its source.
template <class TTable>
void ExpectSameTableAfterAssign(TTable& source, TTable& copy) {
  // Both tables come in by non-const reference because SaveToBytes may adjust fields: a head whose
  // UnitsPerEm is 8 holds 16 after saving.
  copy.Assign(source);
  EXPECT_EQ(copy.SaveToBytes(), source.SaveToBytes()) << source.TableName();
}

}  // namespace

TEST(TableAssignTest, TablesCopyTheirOwnFieldsAndRefuseOtherClasses) {
  TttHead head;
  head.Initialize(otfTrueType);
  head.UnitsPerEm = 1000;
  head.MacStyles = {msBold};
  head.XMax = 900;
  // These four fields are not part of the 54 bytes a head saves, so the byte comparison cannot see
  // them; they are checked one by one after the copy.
  head.CheckSum = 0x1234;
  head.Offset = 96;
  head.Length = 54;
  head.TableIndex = 3;
  TttHhea hhea;
  hhea.Ascender = 800;
  hhea.NumberOfHMetrics = 7;
  TttOS_2 os2;
  os2.Version = 4;
  os2.usWeightClass = 700;
  os2.Panose[2] = 8;
  os2.achVendID = {'K', 'V', 'T', 'S'};
  os2.sCapHeight = 650;
  TttHead headCopy;
  ExpectSameTableAfterAssign(head, headCopy);
  EXPECT_EQ(headCopy.CheckSum, 0x1234u);
  EXPECT_EQ(headCopy.Offset, 96u);
  EXPECT_EQ(headCopy.Length, 54);
  EXPECT_EQ(headCopy.TableIndex, 3);
  TttHhea hheaCopy;
  ExpectSameTableAfterAssign(hhea, hheaCopy);
  TttOS_2 os2Copy;
  ExpectSameTableAfterAssign(os2, os2Copy);

  // maxp: the maxima come only from a version 1.0 table.
  TttMaxp full;
  full.Initialize(otfTrueType);
  full.NumGlyphs = 12;
  full.MaxPoints = 40;
  TttMaxp target;
  ExpectSameTableAfterAssign(full, target);
  TttMaxp cff;
  cff.Initialize(otfPostscript);
  cff.NumGlyphs = 5;
  // The target still holds 12 glyphs and 40 points from the version 1.0 copy. Assigning the
  // version 0.5 table replaces Version and NumGlyphs but leaves MaxPoints at 40.
  target.Assign(cff);
  EXPECT_EQ(target.Version, 0x00005000u);
  EXPECT_EQ(target.NumGlyphs, 5);
  EXPECT_EQ(target.MaxPoints, 40);

  // The copy of a raw table replaces the bytes: copying twice does not double them.
  TttUnknownTable raw(SfntTag("DSIG"));
  raw.Data() = {1, 2, 3};
  TttUnknownTable rawCopy(SfntTag("kern"));
  // A different tag and a stray byte beforehand show that Assign takes over the tag as well as the
  // bytes, with nothing of the old content left.
  rawCopy.Data() = {9};
  rawCopy.Assign(raw);
  rawCopy.Assign(raw);
  EXPECT_EQ(rawCopy.Data(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(rawCopy.TableName(), "DSIG");
  // Self-assignment must keep the three bytes; an Assign that emptied its own data before copying
  // would lose its source too.
  rawCopy.Assign(rawCopy);
  EXPECT_EQ(rawCopy.Data().size(), 3u);

  // Assign accepts a table of another class at compile time, so the mismatch has to be caught at
  // run time, by an ESfntError.
  EXPECT_THROW(headCopy.Assign(hhea), ESfntError);
  TttCFF cffTable;
  EXPECT_THROW(cffTable.Assign(raw), ESfntError) << "a raw table is no CFF table";
}

TEST(TableAssignTest, NameTableCopiesEntriesAndKeepsItsSelection) {
  TttName source;
  source.SelectPlatformAndEncoding(3, 1);
  source.SetFamilyName("Probe");
  source.AddName(ntSampleText, "Zwölf Boxkämpfer");
  TttName target;
  target.SelectPlatformAndEncoding(1, 0);
  target.SetFamilyName("Old");
  // Assign replaces the entries, so "Old" goes and the count is 2, not 3. The selection is not
  // copied: target still looks under 1, 0, where the entries filed under 3, 1 are not found, and
  // FamilyName returns an empty text.
  target.Assign(source);
  EXPECT_EQ(target.Count(), 2);
  EXPECT_EQ(target.FamilyName(), "") << "the Macintosh selection stays";
  target.SelectPlatformAndEncoding(3, 1);
  EXPECT_EQ(target.SampleText(), "Zwölf Boxkämpfer");
  // The copies are the target's own.
  source.SetFamilyName("Changed");
  EXPECT_EQ(target.FamilyName(), "Probe");

  TttNameList list;
  list.Assign(source.NameList());
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetNameEntry(0).NameValue, "Changed");
  EXPECT_THROW(list.GetNameEntry(2), Exception);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);

  // Without a selection there is no platform to file a text under, and both ways of adding one
  // assert.
  TttName unselected;
  EXPECT_THROW(unselected.AddName(ntDesigner, "x"), EAssertionFailed);
  EXPECT_THROW(unselected.SetDesigner("x"), EAssertionFailed);
}

TEST(TableAssignTest, NamedTextsAndTableListsSurviveAWriteReadByFontTools) {
  if (!fs::exists("/usr/bin/python3")) KV_SKIP_MISSING() << "python3 missing";
  auto font = LoadCutFont();
  TttName& name = font->Names();
  name.SelectPlatformAndEncoding(3, 1);
  using TSetter = void (TttName::*)(const std::string&);
  using TGetter = std::string (TttName::*)();
  const struct {
    int id;
    TSetter set;
    TGetter get;
  } named[] = {{0, &TttName::SetCopyRight, &TttName::CopyRight},
               {1, &TttName::SetFamilyName, &TttName::FamilyName},
               {2, &TttName::SetSubFamilyName, &TttName::SubFamilyName},
               {3, &TttName::SetIdentifier, &TttName::Identifier},
               {4, &TttName::SetFullFontName, &TttName::FullFontName},
               {5, &TttName::SetVersion, &TttName::Version},
               {6, &TttName::SetPostscriptName, &TttName::PostscriptName},
               {7, &TttName::SetTrademark, &TttName::Trademark},
               {8, &TttName::SetManufacturer, &TttName::Manufacturer},
               {9, &TttName::SetDesigner, &TttName::Designer},
               {10, &TttName::SetDescription, &TttName::Description},
               {13, &TttName::SetLicenseDescription, &TttName::LicenseDescription},
               {19, &TttName::SetSampleText, &TttName::SampleText}};
  // Built in the order of the array, which is also the order of the name IDs in the script below;
  // a change to one needs the same change in the other.
  std::string expected;
  for (const auto& entry : named) {
    const std::string text = "Text" + std::to_string(entry.id);
    (name.*entry.set)(text);
    EXPECT_EQ((name.*entry.get)(), text) << entry.id;
    EXPECT_EQ(name.GetByIndex(entry.id), text) << "the text sits under its name ID";
    expected += std::to_string(entry.id) + "=" + text + ";";
  }

  // Dropping the unknown tables takes them off the list of tables to write as well.
  const int32_t listed = font->TableCount();
  // Counted before the clearing, while FindUnknownTable can still tell which listed tables are
  // unknown ones.
  int32_t unknown = 0;
  for (int32_t i = 0; i < listed; ++i)
    if (font->FindUnknownTable(font->GetTable(i).TableTag())) ++unknown;
  // With none unknown, the count after clearing would match even if ClearUnknownTableList did
  // nothing.
  ASSERT_GT(unknown, 0) << "the fixture has tables the library does not model";
  font->ClearUnknownTableList();
  EXPECT_EQ(font->TableCount(), listed - unknown);

  TScratchDir dir;
  const fs::path file = dir / "named.ttf";
  const std::vector<uint8_t> bytes = SaveSfnt(*font);
  WriteBytes(file, std::string(bytes.begin(), bytes.end()));
  // checkChecksums=2 makes fontTools raise on a wrong checksum, so the program then ends with a
  // non-zero code. GlyphOrder is an entry fontTools adds to keys() itself, not a table in the
  // file, and is taken out with the ten known tags.
  const char* script = R"(
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1], checkChecksums=2)
known = {'head', 'hhea', 'maxp', 'OS/2', 'hmtx', 'cmap', 'loca', 'glyf', 'name', 'post'}
names = font['name']
got = ''.join('%d=%s;' % (i, names.getName(i, 3, 1, 0x409).toUnicode())
              for i in (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 19))
print('tables ' + ','.join(sorted(set(font.keys()) - known - {'GlyphOrder'})))
print(got)
)";
  std::string out;
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", script, file.string()}, &out), 0) << out;
  EXPECT_EQ(out, "tables \n" + expected + "\n");

  // An empty table list writes nothing at all.
  font->ClearTableList();
  EXPECT_EQ(font->TableCount(), 0);
  EXPECT_TRUE(SaveSfnt(*font).empty());
}

// A font given a CFF program keeps a copy of its own: what the caller changes afterwards does not reach
// it, and the written font holds the program as given under its tag, as fontTools reads the table back.
TEST(TableAssignTest, CffSetterTakesACopy) {
  KV_REQUIRE_PROGRAMS("python3");
  TttCFF program;
  program.Data() = {1, 0, 4, 1};
  // Length is set by hand next to Data. Both are changed after SetCFF, so a font that shared the
  // table would not write the same four bytes.
  program.Length = 4;
  TTrueTypeSfntWrapper font;
  font.Initialize(otfPostscript);
  font.SetCFF(program);
  program.Data().push_back(0);
  program.Length = 5;
  TScratchDir dir;
  const std::vector<uint8_t> bytes = SaveSfnt(font);
  WriteBytes(dir / "cff.otf", std::string(bytes.begin(), bytes.end()));
  std::string out;
  // Going through the reader yields the raw table bytes, since these four are too few to parse as
  // a CFF program. The tag needs its trailing space, tags being four characters long.
  ASSERT_EQ(RunProgram({"python3", "-c",
                        "import sys\nfrom fontTools.ttLib import TTFont\n"
                        "print(TTFont(sys.argv[1], lazy=True).reader['CFF '].hex())",
                        (dir / "cff.otf").string()},
                       &out),
            0);
  EXPECT_EQ(out, "01000401\n");
}
