// The XMP packet model: conformance levels in the forms real packets use, refusal of packets that are
// no XMP or are built to exhaust us, and writing that keeps what it does not own. The written packet is
// checked with Python's XML parser as an independent reader.
#include <gtest/gtest.h>

#include <chrono>

#include "Libraries/PDF/Document/Info/MetadataXMP.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono;

// Builds XMP packets as text, loads them into TPdfXMPPacket and checks what the model makes of
// them. Packet wraps rdf:Description fragments in the xpacket wrapper, x:xmpmeta and rdf:RDF, and
// Load hands the bytes to TryLoadFromBytes, whose result says whether they were accepted. The
// tests then ask for the conformance level or single properties, or change the packet through
// SetDocumentInfo and SetPDFAMode and examine what SaveToString writes.
std::string Packet(const std::string& descriptions) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
         descriptions + "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

bool Load(TPdfXMPPacket& packet, const std::string& text) {
  return packet.TryLoadFromBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(XmpPacket, ConformanceLevelFromEveryFormOfTheIdentification) {
  const std::string pdfa = "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
  struct TCase {
    std::string description;
    TPdfConformanceLevel expected;
  };
  // Part 1 needs its letter in upper case: "B" gives clPDFA1b, but "b" gives clNotSpecified. Part
  // 2 is recognised without a letter, part 4 not at all. Where a PDF/UA identification stands
  // beside PDF/A part 2, clPDFUA1 is the answer.
  const TCase cases[] = {
      {"<rdf:Description rdf:about=\"\" " + pdfa + " pdfaid:part=\"1\" pdfaid:conformance=\"B\"/>", clPDFA1b},
      {"<rdf:Description rdf:about=\"\" " + pdfa +
           "><pdfaid:part>1</pdfaid:part><pdfaid:conformance>A</pdfaid:conformance></rdf:Description>",
       clPDFA1a},
      // Any prefix bound to the namespace counts; the prefix alone does not.
      {"<rdf:Description rdf:about=\"\" xmlns:id=\"http://www.aiim.org/pdfa/ns/id/\" id:part=\"1\" "
       "id:conformance=\"B\"/>",
       clPDFA1b},
      {"<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://example.com/other/\" pdfaid:part=\"1\" "
       "pdfaid:conformance=\"B\"/>",
       clNotSpecified},
      {"<rdf:Description rdf:about=\"\" " + pdfa + " pdfaid:part=\"1\" pdfaid:conformance=\"b\"/>",
       clNotSpecified},
      {"<rdf:Description rdf:about=\"\" " + pdfa + " pdfaid:part=\"2\"/>", clPdfA2},
      {"<rdf:Description rdf:about=\"\" " + pdfa + " pdfaid:part=\"3\" pdfaid:conformance=\"U\"/>", clPdfA3},
      {"<rdf:Description rdf:about=\"\" " + pdfa + " pdfaid:part=\"4\"/>", clNotSpecified},
      {"<rdf:Description rdf:about=\"\" " + pdfa +
           " pdfaid:part=\"2\"/><rdf:Description rdf:about=\"\" "
           "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">"
           "<pdfuaid:part>1</pdfuaid:part></rdf:Description>",
       clPDFUA1},
      {"<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"/>", clNotSpecified},
  };
  for (const TCase& c : cases) {
    // A fresh packet for each case, so that a level left by the case before cannot satisfy this
    // one.
    TPdfXMPPacket packet;
    ASSERT_TRUE(Load(packet, Packet(c.description))) << c.description;
    EXPECT_EQ(packet.ConformanceLevel(), c.expected) << c.description;
  }
}

TEST(XmpPacket, RefusedPacketsLeaveThePacketAsItWas) {
  TPdfXMPPacket packet;
  // Gives the packet a level other than the default. A refused load that cleared the packet would
  // then show up as clNotSpecified instead of clPDFA1b.
  packet.SetPDFAMode(paPDFA1B);
  std::string deep;
  for (int i = 0; i < 5000; ++i)
    deep += "<a>";
  const std::string refused[] = {
      "",
      "not xml at all",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><nothing/></x:xmpmeta>",  // no rdf:RDF
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><unclosed>",
      Packet("<rdf:Description rdf:about=\"\">" + deep + "</rdf:Description>"),  // not well-formed, and deep
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(Load(packet, text)) << text.substr(0, 60);
    EXPECT_EQ(packet.ConformanceLevel(), clPDFA1b);
  }
  // With the 5000 closing tags added the nesting is well-formed, so this refusal can only be due
  // to the depth, which the unclosed text in the list above does not prove.
  std::string closed;
  for (int i = 0; i < 5000; ++i)
    closed += "</a>";
  EXPECT_FALSE(
      Load(packet, Packet("<rdf:Description rdf:about=\"\">" + deep + closed + "</rdf:Description>")));
  EXPECT_EQ(packet.ConformanceLevel(), clPDFA1b);
}

// Of bytes holding two packets the first is read, and the second is known to have been left.
TEST(XmpPacket, FurtherPacketsAreTold) {
  const std::string title =
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:title>%s</dc:title></rdf:Description>";
  // Splices the text in place of the two characters "%s"; no printf formatting is involved.
  const auto titled = [&](const std::string& text) {
    return Packet(title.substr(0, title.find("%s")) + text + title.substr(title.find("%s") + 2));
  };
  TPdfXMPPacket packet;
  ASSERT_TRUE(Load(packet, titled("First") + "\n" + titled("Second")));
  EXPECT_TRUE(packet.HeldFurtherPackets());
  EXPECT_EQ(packet.GetProperty(kXmpNsDc, "title"), "First");
  // The same object is loaded again: the flag describes the latest load and must not stay set from
  // the one before.
  ASSERT_TRUE(Load(packet, titled("Only")));
  EXPECT_FALSE(packet.HeldFurtherPackets());
}

TEST(XmpPacket, WritingReplacesOurPropertiesAndKeepsTheRest) {
  TPdfXMPPacket packet;
  // The old values come in two forms, the title as an rdf:Alt element and the producer as an
  // attribute of a second description. Replacing has to find both, or the old value would stand
  // beside the new one.
  ASSERT_TRUE(Load(
      packet, Packet("<rdf:Description rdf:about=\"uuid:1\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                     "xmlns:my=\"http://example.com/mine/\" my:keep=\"yes\">"
                     "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:title>"
                     "</rdf:Description>"
                     "<rdf:Description rdf:about=\"uuid:1\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
                     "pdf:Producer=\"old producer\"/>")));
  TPdfDictInfo info;
  info.Clear();
  // The angle brackets and the ampersand must be escaped in the XML, while \x01 is not allowed in
  // XML 1.0 at all and is expected to be dropped.
  info.SetTitle("New <title> & more\x01");
  info.SetAuthor("Anna");
  info.SetProducer("Prod");
  packet.SetDocumentInfo(info);
  packet.SetPDFAMode(paPDFA1A);
  // The second call must replace the identification of the first: the script below expects one
  // part, '1', and one conformance, 'B', with no 'A' left over.
  packet.SetPDFAMode(paPDFA1B);

  EXPECT_EQ(packet.GetProperty(kXmpNsDc, "title"), "New <title> & more");
  EXPECT_EQ(packet.GetProperty(kXmpNsDc, "creator"), "Anna");
  EXPECT_EQ(packet.GetProperty(kXmpNsPdf, "Producer"), "Prod");
  EXPECT_FALSE(packet.HasProperty(kXmpNsPdf, "Keywords"));  // not in the dictionary
  EXPECT_FALSE(packet.HasProperty(kXmpNsBasic, "ModifyDate"));
  EXPECT_EQ(packet.GetProperty("http://example.com/mine/", "keep"), "yes");

  // Read back by an independent parser: one title, one producer, the identification, our rdf:about.
  TScratchDir dir;
  WriteBytes(dir / "packet.xml", packet.SaveToString());
  KV_REQUIRE_PROGRAMS("python3");
  // vals gathers a property from attributes as well as child elements of each rdf:Description, so
  // a duplicate left in the other form would appear as a second list entry.
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "R='{http://www.w3.org/1999/02/22-rdf-syntax-ns#}'\n"
      "t=E.parse(sys.argv[1])\n"
      "def vals(tag):\n"
      "  out=[]\n"
      "  for d in t.iter(R+'Description'):\n"
      "    if tag in d.attrib: out.append(d.attrib[tag])\n"
      "    for e in d.findall(tag): out.append(''.join(e.itertext()).strip())\n"
      "  return out\n"
      "print(vals('{http://purl.org/dc/elements/1.1/}title'))\n"
      "print(vals('{http://ns.adobe.com/pdf/1.3/}Producer'))\n"
      "print(vals('{http://www.aiim.org/pdfa/ns/id/}part'), "
      "vals('{http://www.aiim.org/pdfa/ns/id/}conformance'))\n"
      "print(sorted(set(d.get(R+'about') for d in t.iter(R+'Description'))))\n";
  std::string out;
  ASSERT_EQ(RunProgram({"python3", "-c", script, (dir / "packet.xml").string()}, &out), 0);
  EXPECT_EQ(out, "['New <title> & more']\n['Prod']\n['1'] ['B']\n['uuid:1']\n");
}

TEST(XmpPacket, SavedPacketReadsBackWithItsWrapper) {
  TPdfXMPPacket packet;
  packet.SetPDFAMode(paPDFA1B);
  const std::string text = packet.SaveToString();
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the wrapper, byte order mark included.
  EXPECT_EQ(text.rfind("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>", 0), 0u);
  EXPECT_NE(text.find("<?xpacket end=\"w\"?>"), std::string::npos);
  TPdfXMPPacket again;
  ASSERT_TRUE(Load(again, text));
  EXPECT_EQ(again.ConformanceLevel(), clPDFA1b);
  again.Clear();
  EXPECT_EQ(again.ConformanceLevel(), clNotSpecified);
}

TEST(XmpPacket, DatesAreWrittenInLocalTimeWithTheLocalOffset) {
  // In a POSIX zone string the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs
  // from the last Sunday of March to the last Sunday of October.
  const TScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // The time points are UTC. 23:30:05 on 15 January plus one hour passes midnight and becomes
  // 00:30:05 on the 16th; 12:00 in July plus two hours becomes 14:00.
  const TPdfDateTime winter = sys_days{2020y / January / 15} + 23h + 30min + 5s;
  const TPdfDateTime summer = sys_days{2020y / July / 1} + 12h;
  EXPECT_EQ(FormatXmpDate(winter), "2020-01-16T00:30:05.000+01:00");
  EXPECT_EQ(FormatXmpDate(summer), "2020-07-01T14:00:00.000+02:00");

  TPdfDictInfo info;
  info.Clear();
  info.AddDate("CreationDate", winter);
  // Stored as raw PDF date text with a Z for UTC, unlike the date above, so the conversion has to
  // parse it and still arrive at 14:00 local time.
  info.AddString("ModDate", "D:20200701120000Z");
  TPdfXMPPacket packet;
  packet.SetDocumentInfo(info);
  EXPECT_EQ(packet.GetProperty(kXmpNsBasic, "CreateDate"), "2020-01-16T00:30:05.000+01:00");
  EXPECT_EQ(packet.GetProperty(kXmpNsBasic, "ModifyDate"), "2020-07-01T14:00:00.000+02:00");
  // MetadataDate follows the dictionary's ModDate, not the time of the test run.
  EXPECT_EQ(packet.GetProperty(kXmpNsBasic, "MetadataDate"), "2020-07-01T14:00:00.000+02:00");
}

}  // namespace
