/*
 * Checks the XML form of the settings: the exact bytes written, number and text conversion, the
 * declaration line, what the reader tolerates and how its work grows with the data. SaveToText and
 * LoadFromText pass text through a real file in a scratch folder, so the tests can compare plain
 * strings. Tables of cases hold an input beside its expected result, and a loop runs them.
 * FormatFloatGeneral, XmlEscape and XmlUnescape are also called directly, without a store.
 */
#include "Libraries/XMLStorage/StorageXML.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "Common/Exceptions.h"
#include "Common/WorkTally.h"
#include "XMLStorage/SampleSettings.h"
#include "support/TestSupport.h"

namespace {

// Returns the file's bytes unchanged, line ends included. The file stays in the folder as out.xml,
// where the golden file test hands it to xmllint.
std::string SaveToText(TXmlProperty& store, const TScratchDir& dir) {
  store.SaveToFile(dir / "out.xml");
  return BytesText(ReadBytes(dir / "out.xml"));
}

// Uses another name than SaveToText, so a test can load and save in one folder without overwriting
// its input.
void LoadFromText(TXmlProperty& store, const TScratchDir& dir, const std::string& text) {
  WriteBytes(dir / "in.xml", text);
  store.LoadFromFile(dir / "in.xml");
}

// What a store with default settings writes ahead of the root element. Lines end in CR LF here as
// in the rest of the file.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
    "<!-- created with Korvalen.Storage.XML V2.0 (https://korvalen.example/) -->\r\n";

// Lists Visible before Name, while the expected file has Name first: the output order does not
// follow the order of registration.
class TNameVisible : public TPersistent {
 public:
  std::string Name;
  bool Visible = false;
  const TPropList& Properties() const override {
    static const TPropList list = TPropListBuilder<TNameVisible>()
                                      .Property("Visible", &TNameVisible::Visible)
                                      .Property("Name", &TNameVisible::Name)
                                      .Build();
    return list;
  }
};

TEST(XmlProperty, WritesTheDocumentedBytes) {
  TScratchDir dir;
  TNameVisible settings;
  settings.Name = "a<b";
  settings.Visible = true;
  TXmlProperty store(&settings, "Settings");
  EXPECT_EQ(SaveToText(store, dir), kHead +
                                        "<Settings>\r\n"
                                        "  <Name>a&lt;b</Name>\r\n"
                                        "  <Visible>True</Visible>\r\n"
                                        "</Settings>\r\n");
}

// The golden file holds every property kind; a German locale must not change a byte, and an
// independent XML parser must accept it.
TEST(XmlProperty, GoldenFileOfEveryKind) {
  TScratchDir dir;
  TSampleSettings settings;
  FillSample(settings);
  TXmlProperty store(&settings, "Sample");
  std::string written;
  {
    // German writes a decimal comma, so a conversion that follows the locale would turn -1234.5
    // into -1234,5. The inner block limits the locale to the save.
    TScopedLocale german("de_DE.UTF-8");
    written = SaveToText(store, dir);
  }
  // The fixture depends on both the writer and FillSample, so a change to either must be matched
  // by a new sample.xml.
  EXPECT_EQ(written, BytesText(ReadBytes(std::filesystem::path(KV_FIXTURE_DIR) / "xmlstorage/sample.xml")));

  KV_REQUIRE_PROGRAMS("xmllint");
  // With --noout xmllint prints no document; its exit code 0 says that the file is well-formed.
  EXPECT_EQ(RunProgram({"xmllint", "--noout", (dir / "out.xml").string()}), 0);
}

TEST(XmlProperty, EveryKindRoundTrips) {
  TScratchDir dir;
  TSampleSettings original;
  FillSample(original);
  TXmlProperty(&original, "Sample").SaveToFile(dir / "s.xml");

  TSampleSettings copy;
  // The copy starts with entries of its own. If the lists were not emptied on loading, Lines would
  // have four entries and Items three.
  copy.Options->Lines.Add("stale");
  copy.Items.Add().Caption = "stale";
  TXmlProperty(&copy, "Sample").LoadFromFile(dir / "s.xml");

  EXPECT_EQ(copy.Count, original.Count);
  EXPECT_EQ(copy.Big, original.Big);
  EXPECT_EQ(copy.Letter, original.Letter);
  EXPECT_EQ(copy.Mode, original.Mode);
  EXPECT_EQ(copy.Visible, original.Visible);
  EXPECT_EQ(copy.Ratio, original.Ratio);
  EXPECT_EQ(copy.Name, original.Name);
  EXPECT_EQ(copy.WideName, original.WideName);
  EXPECT_EQ(copy.Rights, original.Rights);
  EXPECT_EQ(copy.Extra, original.Extra);
  EXPECT_EQ(copy.Flags, original.Flags);
  EXPECT_EQ(copy.GetTitle(), original.GetTitle());
  EXPECT_EQ(copy.Options->Enabled, true);
  EXPECT_EQ(copy.Options->Ratio, 0.1);
  EXPECT_EQ(copy.Options->Lines.Strings(), original.Options->Lines.Strings());
  EXPECT_EQ(copy.Tags.Strings(), original.Tags.Strings());
  ASSERT_EQ(copy.Items.Count(), 2);
  EXPECT_EQ(copy.Items.Item(1).Caption, "second");
  EXPECT_EQ(copy.Items.Item(1).Weight, -4);
  // An absent nested object stays absent: loading creates none in its place.
  EXPECT_EQ(copy.Missing, nullptr);

  // Written again, the copy gives the same bytes.
  TXmlProperty(&copy, "Sample").SaveToFile(dir / "copy.xml");
  // Also covers what is not compared above, such as the first item's caption and weight.
  EXPECT_EQ(ReadBytes(dir / "copy.xml"), ReadBytes(dir / "s.xml"));
}

TEST(XmlProperty, FloatGeneralFormat) {
  // Values are rounded to 15 significant digits, so 0.1 + 0.2, really 0.30000000000000004, gives
  // "0.3". Plain notation ends below 1E15 and starts at 0.00001; outside that the exponent form
  // has no plus sign and no padding. Rounding comes before the choice of exponent:
  // 9999999999999999 has 16 digits, rounds up and becomes "1E16", not "10E15". Negative zero loses
  // its sign.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {100.0, "100"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {9999999999999999.0, "1E16"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1E-6"},
      {-1.5e-7, "-1.5E-7"},
      {1e300, "1E300"},
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), "NAN"},
  };
  // The texts must keep their point although the locale in force uses a comma.
  TScopedLocale german("de_DE.UTF-8");
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloatGeneral(c.value), c.text) << c.text;
}

TEST(XmlProperty, EscapingAndDecoding) {
  // Bytes that are not UTF-8 (a file name's) are kept: written as the mark U+FDD0 and the byte's number,
  // read back as the byte; the mark of a text itself is written twice; a U+FFFD of the text stays one.
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a&", "a&amp;"},
      {"\"<&>\"", "&quot;&lt;&amp;&gt;&quot;"},
      {"line\r\nbreak\t'", "line\r\nbreak\t'"},
      {"\xc3\xa4\xf0\x9f\x98\x80", "\xc3\xa4\xf0\x9f\x98\x80"},
      {"/home/u/out-caf\xE9", "/home/u/out-caf&#xFDD0;&#xE9;"},
      {"\xc0\xaf<", "&#xFDD0;&#xC0;&#xFDD0;&#xAF;&lt;"},
      {"\xef\xbf\xbd\xff\xc3", "\xef\xbf\xbd&#xFDD0;&#xFF;&#xFDD0;&#xC3;"},
      {"\xe2\x82 \xe2\x82\xac", "&#xFDD0;&#xE2;&#xFDD0;&#x82; \xe2\x82\xac"},
      {"x\xef\xb7\x90\xc3\xa9", "x&#xFDD0;&#xFDD0;\xc3\xa9"},  // the mark, then "é"
      {"\x85\xc3\xa9", "&#xFDD0;&#x85;\xc3\xa9"},
  };
  // Each row is checked in both directions, so escaping must lose nothing. In the row with E2 82
  // before a blank, the sequence breaks off and both bytes are marked one by one; the complete E2
  // 82 AC after it is the euro sign and stays as it is.
  for (const auto& c : cases) {
    EXPECT_EQ(XmlEscape(c.text), c.escaped);
    EXPECT_EQ(XmlUnescape(c.escaped), c.text);
  }
  // A lone "&" is dropped; an entity at the very end still counts; such bytes met unescaped in a file
  // stay as they are. Every character reference gives its character (control characters too), one to
  // no character nothing.
  EXPECT_EQ(XmlUnescape("a&b&c;&quot"), "abc;quot");
  EXPECT_EQ(XmlUnescape("x&lt;"), "x<");
  // A reference needs digits and a closing semicolon. "&#x41;" has both and gives "A"; "&#xe9"
  // runs into the next "&", "&#xZZ;" has no hex digits and the last two have none at all, so each
  // loses only its "&".
  EXPECT_EQ(XmlUnescape("&#x41;&#xe9&#xZZ;&#;&#x;"), "A#xe9#xZZ;#;#x;");
  // The expected text is split because a hex escape takes all hex digits that follow: "\x01B"
  // would be one escape and not two characters.
  EXPECT_EQ(XmlUnescape("A&#x1;B&#x7;"),
            "A\x01"
            "B\x07");
  // The "x" may be upper case and the number decimal. Zero, the surrogate D800 and 110000, one
  // past the last code point, give nothing, and reading goes on with the "z".
  EXPECT_EQ(XmlUnescape("&#9;&#X20AC;&#128512;&#0;&#xD800;&#x110000;z"), "\t\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(XmlUnescape("\xff"
                        "a\xc3"),
            "\xff"
            "a\xc3");
  // Character references from A0 to FF, in every form, are the characters, also beside a byte escaped.
  EXPECT_EQ(XmlUnescape("a&#xA0;b|&#xE4;"), "a\u00A0b|\u00E4");
  // The mark applies to the one reference right after it: 81 becomes a byte, while C3 behind it is
  // again a character.
  EXPECT_EQ(XmlUnescape("&#xe4;&#228;&#xFDD0;&#x81;&#xC3;"), "\u00E4\u00E4\x81\u00C3");
  // The mark before no byte stands for itself, written or referenced.
  EXPECT_EQ(XmlUnescape("&#xFDD0;z&#xFDD0;&#x41;&#xFDD0;"), "\uFDD0z\uFDD0A\uFDD0");
  // The mark counts in its raw UTF-8 form as well. The character after it, U+00E9, then gives the
  // single byte E9.
  EXPECT_EQ(XmlUnescape("\xef\xb7\x90\xc3\xa9"), "\xE9");
  // Earlier versions wrote a byte as "&#xHH;" alone: a value where that form stands for a C1 control
  // character is theirs, and its references from 80 to FF are bytes; elsewhere they cannot be told from
  // characters.
  EXPECT_EQ(XmlUnescape("/home/u/&#x80;-caf&#xE9;"), "/home/u/\x80-caf\xE9");
  // 93 lies in the C1 range and makes this an older value. Even so, only upper-case hex digits are
  // taken as bytes: "&#xe9;" and "&#233;" are not in that form and stay characters, and 41 lies
  // below the range.
  EXPECT_EQ(XmlUnescape("&#x93;&#x41;&#xe9;&#233;"),
            "\x93"
            "A\u00E9\u00E9");
  // No reference here lies between 80 and 9F, so nothing marks the value as an older one and E9 is
  // read as a character.
  EXPECT_EQ(XmlUnescape("/home/u/out-caf&#xE9;"), "/home/u/out-caf\u00E9");
}

// Lists no text property, so it can also be saved with an encoding other than UTF-8, which
// TextValuesNeedUtf8 shows to fail for a class with text.
class TCountOnly : public TPersistent {
 public:
  int32_t Count = 7;
  std::string Text;
  const TPropList& Properties() const override {
    static const TPropList list =
        TPropListBuilder<TCountOnly>().Property("Count", &TCountOnly::Count).Build();
    return list;
  }
};

TEST(XmlProperty, DeclarationLine) {
  TScratchDir dir;
  TCountOnly settings;
  const struct {
    TXmlEncodingType encoding;
    bool standAlone;
    const char* line;
  } cases[] = {
      {TXmlEncodingType::etUTF8, true, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"},
      {TXmlEncodingType::etUTF8, false, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"},
      {TXmlEncodingType::etISO88591, true,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\r\n"},
      {TXmlEncodingType::etNone, false, "<?xml version=\"1.0\" ?>\r\n"},
  };
  // A new store for each case keeps the encoding and the standalone flag of one row out of the
  // next.
  for (const auto& c : cases) {
    TXmlProperty store(&settings, "S");
    store.SetEncodingType(c.encoding);
    store.SetStandAlone(c.standAlone);
    EXPECT_TRUE(SaveToText(store, dir).starts_with(c.line)) << c.line;
  }

  // The version read from a file is written back, formatted with one decimal.
  TXmlProperty store(&settings, "S");
  LoadFromText(store, dir, "<?xml version='2' ?><S><Count>1</Count></S>");
  EXPECT_EQ(store.Version(), 2.0);
  // Only the version is taken over from the file. Its declaration named no encoding, yet one is
  // written, because that comes from the store's own setting.
  EXPECT_TRUE(SaveToText(store, dir).starts_with("<?xml version=\"2.0\" encoding"));
}

TEST(XmlProperty, TextValuesNeedUtf8) {
  TScratchDir dir;
  TSampleSettings settings;
  TXmlProperty store(&settings, "S");
  store.SetEncodingType(TXmlEncodingType::etISO88591);
  // Gives the failing save something to lose: the file must still hold "previous" afterwards.
  WriteBytes(dir / "out.xml", "previous");
  try {
    store.SaveToFile(dir / "out.xml");
    FAIL() << "saving text in ISO-8859-1 must fail";
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().starts_with("Assertion fehlgeschlagen (")) << e.Message();
  }
  EXPECT_EQ(BytesText(ReadBytes(dir / "out.xml")), "previous");
}

// What the forgiving reader accepts: each case is a whole file and a check of what was read.
TEST(XmlProperty, TolerantReader) {
  using TCheck = std::function<void(const TSampleSettings&, const TXmlProperty&)>;
  const struct {
    const char* name;
    std::string text;
    TCheck check;
  } cases[] = {
      {"other letter case in property and root names",
       "<sample><NAME>n</NAME><mode>SMSECOND</mode><vIsIbLe>true</vIsIbLe><options><enabled>TRUE</enabled>"
       "</options></sample>",
       [](const TSampleSettings& s, const TXmlProperty&) {
         EXPECT_EQ(s.Name, "n");
         // Ignoring case covers the enumeration's value and, below, the Boolean text, not just the
         // element names.
         EXPECT_EQ(s.Mode, TSampleMode::smSecond);
         EXPECT_TRUE(s.Visible);
         EXPECT_TRUE(s.Options->Enabled);
       }},
      {"String and Item keep their exact case",
       "<Sample><Tags><string>a</string><String>b</String></Tags><Items><item><Weight>1</Weight></item>"
       "<Item><Weight>2</Weight></Item></Items></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) {
         // Unlike property names, the names of list entries must match exactly, so "a" and the
         // item of weight 1 are skipped as unknown elements.
         EXPECT_EQ(s.Tags.Strings(), std::vector<std::string>{"b"});
         ASSERT_EQ(s.Items.Count(), 1);
         EXPECT_EQ(s.Items.Item(0).Weight, 2);
       }},
      {"attributes in a start tag",
       "<Sample version=\"3\"><Name lang=\"de\">x</Name><Count\tunit='1'>5</Count></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) {
         EXPECT_EQ(s.Name, "x");
         // A tab ends the element name as a blank does, and the attribute may stand in single
         // quotes.
         EXPECT_EQ(s.Count, 5);
       }},
      {"an unknown element is skipped with its children",
       "<Sample><Old><Name>wrong</Name><Count>9</Count></Old><Count>4</Count></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) {
         // Name and Count inside the unknown element are also names of the root's properties.
         // Skipping only the tags of Old would store "wrong" and 9.
         EXPECT_EQ(s.Name, "");
         EXPECT_EQ(s.Count, 4);
       }},
      {"a declaration naming ISO-8859-1 is still read as UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Sample><Name>\xc3\xa4</Name></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) { EXPECT_EQ(s.Name, "\xc3\xa4"); }},
      {"the version is read from the declaration", "<?XML Version = '1.1' ?><Sample/>",
       [](const TSampleSettings&, const TXmlProperty& store) { EXPECT_EQ(store.Version(), 1.1); }},
      {"comments, even holding tags and \">\"",
       "<!-- head --><Sample><Count>2</Count><!-- a > <Count>9</Count> --><!----></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) { EXPECT_EQ(s.Count, 2); }},
      {"blanks around numbers and names; text that is no number gives 0",
       "<Sample><Count> 12\r\n</Count><Big>12x</Big><Ratio>1,5</Ratio><Flags>99999999999</Flags>"
       "<Mode> smThird </Mode><Rights> srWrite , srDelete </Rights></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) {
         EXPECT_EQ(s.Count, 12);
         // The whole text must be a number: "12x" gives 0 and not 12.
         EXPECT_EQ(s.Big, 0);
         EXPECT_EQ(s.Ratio, 0.0);
         // 99999999999 is above the uint32_t maximum of 4294967295. It gives 0 and is neither cut
         // to the maximum nor wrapped.
         EXPECT_EQ(s.Flags, 0u);
         EXPECT_EQ(s.Mode, TSampleMode::smThird);
         EXPECT_EQ(s.Rights, (TSet<TSampleRight>{TSampleRight::srWrite, TSampleRight::srDelete}));
       }},
      {"a set without brackets; a Boolean text other than True",
       "<Sample><Rights>srAdmin</Rights><Options><Enabled>yes</Enabled></Options></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) {
         EXPECT_EQ(s.Rights, TSet<TSampleRight>{TSampleRight::srAdmin});
         // "yes" is false without an error, unlike an unknown enumeration name, which raises.
         EXPECT_FALSE(s.Options->Enabled);
       }},
      {"entities in values; a value ending in an entity",
       "<Sample><Name>&lt;a&amp;b&gt;&quot;&amp;</Name><Tags><String>x&amp;</String></Tags></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) {
         // The text is decoded just once, and the entity directly before the end tag is not lost.
         EXPECT_EQ(s.Name, "<a&b>\"&");
         EXPECT_EQ(s.Tags.Strings(), std::vector<std::string>{"x&"});
       }},
      {"no declaration, an empty tag and a self-closing element",
       "<Sample><Options><><Enabled>True</Enabled></Options><Name/><Count>3</Count></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) {
         // The empty tag neither closes Options nor hides the element after it.
         EXPECT_TRUE(s.Options->Enabled);
         EXPECT_EQ(s.Name, "");
         // Shows that the self-closing Name was not left open, which would have swallowed Count.
         EXPECT_EQ(s.Count, 3);
       }},
      {"a missing end tag leaves the reader scanning the rest",
       "<Sample><Lost>1<Count>6</Count><Name>n</Name>",
       [](const TSampleSettings& s, const TXmlProperty&) {
         // Lost has no end tag, so what follows is not taken as its content, and Count is still
         // found as a property of the root. The root's own end tag is missing too.
         EXPECT_EQ(s.Count, 6);
         EXPECT_EQ(s.Name, "n");
       }},
      {"an end tag of another element goes unclaimed", "<Sample></Other><Count>8</Count></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) { EXPECT_EQ(s.Count, 8); }},
      {"character: first character, or 0 when empty",
       "<Sample><Letter>\xe2\x82\xac"
       "x</Letter><WideName>\xf0\x9f\x98\x80</WideName></Sample>",
       [](const TSampleSettings& s, const TXmlProperty&) {
         // The euro sign takes three bytes in UTF-8 but one char16_t; the "x" behind it is
         // dropped.
         EXPECT_EQ(s.Letter, u'\u20ac');
         EXPECT_EQ(s.WideName, u"\U0001F600");
       }},
      {"empty data", "",
       [](const TSampleSettings& s, const TXmlProperty&) {
         // Even without a root element the reset has run: Count was -2147483648 before the load.
         EXPECT_EQ(s.Count, 0);
         EXPECT_FALSE(s.Visible);
       }},
  };
  TScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSampleSettings settings;
    // Filled first, so that a zero or empty result shows the reset at work and not the initial
    // value of a new object.
    FillSample(settings);
    TXmlProperty store(&settings, "Sample");
    // Ends the test when a load throws, since checking a half-read object would only add
    // misleading failures.
    ASSERT_NO_THROW(LoadFromText(store, dir, c.text));
    c.check(settings, store);
  }
}

// Unknown and unclosed elements in bulk: each is searched for its end tag, which must not make the
// read quadratic in the size of the data.
TEST(XmlProperty, SkippingManyUnknownElementsStaysLinear) {
  std::string text = "<Sample>";
  // Every name is different and none is closed, so an answer found for one element cannot serve
  // the next.
  for (int i = 0; i < 200000; ++i)
    text += "<u" + std::to_string(i) + ">";
  text += "<Count>1</Count></Sample>";
  TScratchDir dir;
  TSampleSettings settings;
  TXmlProperty store(&settings, "Sample");
  // Searched through the rest of the data for each element, the work is quadratic in its size.
  TWorkTally searched;
  LoadFromText(store, dir, text);
  // Counts steps and not seconds, so the result does not depend on the machine. The text has about
  // 1.7 million bytes, which allows some 3.4 million steps; a search to the end for each of the
  // 200000 elements would need over a hundred billion.
  EXPECT_LE(searched.Steps(), 2 * int64_t(text.size()));
  // Count stands behind all the unclosed elements, so reading it proves that the reader got
  // through them to the end.
  EXPECT_EQ(settings.Count, 1);
}

}  // namespace
