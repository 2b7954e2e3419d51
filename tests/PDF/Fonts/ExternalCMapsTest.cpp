// The named CMap store: folders, subfolders, the archive, generated CMaps, plain names only.
#include <gtest/gtest.h>

#include <filesystem>

#include "Libraries/PDF/Fonts/CMap.h"
#include "Libraries/PDF/Fonts/ExternalCMaps.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Looks up CMaps by name in a store of its own and checks which source answers: the generated
// texts, the given folder with its subfolders, the system folder or the archive. Text turns a
// result into a string so that hits and misses compare alike. The first test lays out the files,
// points the store at them and then changes them, because names are registered when the folder is
// set while texts are loaded on the first request. The second test parses the generated texts to
// show that they are valid CMaps.
std::string Text(TPdfStream* stream) {
  if (!stream) return "<none>";
  const auto& bytes = stream->DecodedData().Bytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST(ExternalCMaps, FoldersArchiveAndGeneratedCMaps) {
  TScratchDir scratch;
  const fs::path folder = scratch / "CMap";
  fs::create_directories(folder / "Adobe-GB1");
  WriteBytes(folder / "Adobe-GB1" / "UniGB-UCS2-H", "gb");
  WriteBytes(folder / "UniGB-UCS2-V.txt", "with extension");
  // Must lose against the generated text of the same name, which the lookup of identity-h shows.
  WriteBytes(folder / "Identity-H", "not this one");
  WriteBytes(folder / "Mixed-Case-H", "mixed");
  // Lies beside the folder, where ../Outside would find it if names were taken as paths.
  WriteBytes(scratch / "Outside", "outside");
  const fs::path system = scratch / "system";
  fs::create_directories(system / "sub");
  WriteBytes(system / "sub" / "SystemOnly", "system");
  // Has the same name as the file in Adobe-GB1 but other content, so the answer shows which folder
  // comes first.
  WriteBytes(system / "UniGB-UCS2-H", "system copy");
  const fs::path archive = scratch / "CMAPs.zip";
  std::string out;
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                        "import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "  z.writestr('ZipOnly', 'zipped')\n"
                        "  z.writestr('EmptyInZip', '')\n",
                        archive.string()},
                       &out),
            0);

  TPdfExternalCMaps store;
  store.SetSystemDirectory(system);
  store.SetArchivePath(archive);
  // Comes last, so that the system folder and the archive are already known when names are
  // registered.
  store.SetCMapDirectory(folder);
  EXPECT_EQ(Text(store.GetCMapByName("UniGB-UCS2-H")), "gb");  // the program's folder first
  EXPECT_EQ(Text(store.GetCMapByName("unigb-ucs2-h")), "gb");
  // The extension is part of the file name, so UniGB-UCS2-V.txt does not answer for UniGB-UCS2-V.
  EXPECT_EQ(Text(store.GetCMapByName("UniGB-UCS2-V")), "<none>");
  EXPECT_EQ(Text(store.GetCMapByName("mixed-case-h")), "mixed");
  EXPECT_EQ(Text(store.GetCMapByName("SystemOnly")), "system");
  EXPECT_EQ(Text(store.GetCMapByName("ZipOnly")), "zipped");
  // An empty entry counts as missing: the store gives null, where an empty stream would read as
  // "".
  EXPECT_EQ(Text(store.GetCMapByName("EmptyInZip")), "<none>");
  EXPECT_EQ(Text(store.GetCMapByName("NotThere")), "<none>");
  EXPECT_EQ(Text(store.GetCMapByName("identity-h")), TPdfExternalCMaps::IdentityHText());
  EXPECT_EQ(Text(store.GetCMapByName("Adobe-Identity-UCS2")), TPdfExternalCMaps::AdobeIdentityUcs2Text());
  // Names with path parts are never looked up.
  for (const char* name : {"../Outside", "Adobe-GB1/UniGB-UCS2-H", "..", "/etc/passwd", "a\\b", ""})
    EXPECT_EQ(store.GetCMapByName(name), nullptr) << name;

  // A loaded text stays until the folder is set again; a vanished file is searched again each time.
  TPdfStream* first = store.GetCMapByName("Mixed-Case-H");
  // The same pointer comes back, so the text was not loaded a second time.
  EXPECT_EQ(store.GetCMapByName("Mixed-Case-H"), first);
  WriteBytes(folder / "Mixed-Case-H", "changed");
  EXPECT_EQ(Text(store.GetCMapByName("Mixed-Case-H")), "mixed");
  WriteBytes(folder / "Later", "later");
  EXPECT_EQ(store.GetCMapByName("Later"), nullptr);  // not registered yet
  store.SetCMapDirectory(folder);
  // Setting even the same folder again drops the loaded texts, so the new content shows.
  EXPECT_EQ(Text(store.GetCMapByName("Mixed-Case-H")), "changed");
  fs::remove(folder / "Later");
  // Later is registered by now but was never loaded, so the removed file is noticed at the lookup.
  EXPECT_EQ(store.GetCMapByName("Later"), nullptr);
  WriteBytes(folder / "Later", "back");
  // The name stayed registered through the miss, so the file is found again without setting the
  // folder.
  EXPECT_EQ(Text(store.GetCMapByName("Later")), "back");

  // A missing folder and a damaged archive register nothing and raise nothing.
  WriteBytes(archive, "PK\x03\x04 not really");
  // Setting the folder also reads the archive anew, so ZipOnly, served before, is gone after the
  // damage.
  store.SetCMapDirectory(scratch / "missing");
  EXPECT_EQ(Text(store.GetCMapByName("SystemOnly")), "system");
  EXPECT_EQ(store.GetCMapByName("ZipOnly"), nullptr);
}

TEST(ExternalCMaps, GeneratedTextsParse) {
  const std::string identity = TPdfExternalCMaps::IdentityHText();
  EXPECT_NE(identity.find("100 begincidrange\r\n<0000> <00FF> 0\r\n"), std::string::npos);
  // The hundredth range closes the first block: 0x63 is 99, and 99 * 256 = 25344.
  EXPECT_NE(identity.find("<6300> <63FF> 25344\r\nendcidrange\r\n"), std::string::npos);
  // 256 ranges in blocks of 100 leave 56 for the third, which starts at 0xC8 = 200, with 200 * 256
  // = 51200.
  EXPECT_NE(identity.find("56 begincidrange\r\n<C800> <C8FF> 51200\r\n"), std::string::npos);
  EXPECT_TRUE(identity.ends_with("%%EndResource\r\n%%EOF\r\n"));
  TCMap cmap;
  TMemoryStream stream(identity);
  TCMapParser::ParseCMapStream(stream, cmap);
  // 256 ranges of 256 codes, with neither gap nor overlap.
  EXPECT_EQ(cmap.NumDefinedCharCodes(), 65536);
  EXPECT_EQ(cmap.GetUniCode(0xFFFF), 0xFFFF);

  TCMap ucs2;
  TMemoryStream ucs2Stream(TPdfExternalCMaps::AdobeIdentityUcs2Text());
  TCMapParser::ParseCMapStream(ucs2Stream, ucs2);
  // This text declares only how long codes are and maps none of them.
  EXPECT_EQ(ucs2.CodeRanges().Count(), 0);
  ASSERT_EQ(ucs2.CodeSpaceRanges().Count(), 1);
  EXPECT_EQ(ucs2.CodeSpaceRanges().Item(0).NumCodeBytes, 2);
}

}  // namespace
