#include <libexif/exif-data.h>

#include "Codec/CodecTestSupport.h"
#include "Libraries/Codec/ExifXmp.h"

namespace {

// An APP1 payload: "Exif\0\0" and a little-endian TIFF structure whose first directory holds Make
// (ASCII, the bytes given) and Orientation.
std::vector<uint8_t> ExifWithMake(const std::string& make) {
  auto le16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
  auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  const std::string text = make + '\0';
  std::string tiff = "II*" + std::string(1, '\0') + le32(8) + le16(2);
  tiff += le16(0x010F) + le16(2) + le32(uint32_t(text.size())) + le32(8 + 2 + 2 * 12 + 4);
  tiff += le16(0x0112) + le16(3) + le32(1) + le16(6) + le16(0);
  tiff += le32(0) + text;
  const std::string segment = std::string("Exif\0\0", 6) + tiff;
  return std::vector<uint8_t>(segment.begin(), segment.end());
}

std::string ExiftoolReads(const std::string& xmp) {
  TScratchDir dir;
  WriteBytes(dir / "p.xmp", xmp);
  std::string out;
  RunTool({"exiftool", "-args", "-G1", "-n", "-XMP:all", (dir / "p.xmp").string()}, &out);
  return out;
}

// The values go into the packet whatever form it gives the older ones in (elements or attributes),
// 8-bit text becomes UTF-8, and a packet that is no XML is left as it is.
TEST(ExifXmp, ExifValuesReplaceThePacketsOwn) {
  KV_REQUIRE_TOOL("exiftool");
  const std::vector<uint8_t> exif = ExifWithMake("Kamera Gro\xDF");  // Windows-1252
  const std::string fresh = XmpWithExifValues(exif, "");
  const std::string read = ExiftoolReads(fresh);
  EXPECT_NE(read.find("-XMP-tiff:Make=Kamera Gro\xC3\x9F\n"), std::string::npos) << read;
  EXPECT_NE(read.find("-XMP-tiff:Orientation=6\n"), std::string::npos) << read;

  const std::string older =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:t='http://ns.adobe.com/tiff/1.0/' t:Make='Old' t:Model='Kept'/>"
      "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>"
      "<tiff:Orientation>1</tiff:Orientation></rdf:Description>"
      "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  const std::string merged = ExiftoolReads(XmpWithExifValues(exif, older));
  EXPECT_NE(merged.find("-XMP-tiff:Make=Kamera Gro\xC3\x9F\n"), std::string::npos) << merged;
  EXPECT_NE(merged.find("-XMP-tiff:Model=Kept\n"), std::string::npos) << merged;
  EXPECT_NE(merged.find("-XMP-tiff:Orientation=6\n"), std::string::npos) << merged;
  EXPECT_EQ(merged.find("Old"), std::string::npos) << merged;
  EXPECT_EQ(merged.find("Orientation=1"), std::string::npos) << merged;

  EXPECT_EQ(XmpWithExifValues(exif, "<x:xmpmeta><rdf:RDF"), "<x:xmpmeta><rdf:RDF");
  EXPECT_EQ(XmpWithExifValues({}, older), older);
  EXPECT_EQ(XmpWithExifValues(std::vector<uint8_t>{'E', 'x', 'i', 'f', 0, 0, 'I'}, ""), "");
}

}  // namespace
