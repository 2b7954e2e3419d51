// The ToUnicode CMaps of the corpus files: each parses, and every character it maps to is one that
// pdftotext extracts from the same file (the subset fonts of these files hold only glyphs they use).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Fonts/CMap.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A plain search of the raw bytes, done before any program is started. A file whose only
// /ToUnicode keys sit inside compressed object streams is therefore not examined.
bool ContainsToUnicode(const fs::path& file) {
  const std::vector<uint8_t> bytes = ReadBytes(file);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.find("/ToUnicode") != std::string_view::npos;
}

TEST(CMapCorpus, ToUnicodeMapsAgreeWithPdftotext) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "pdftotext", "/usr/bin/python3");
  int checkedMaps = 0;
  for (const auto& entry : fs::directory_iterator(CorpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf" || !ContainsToUnicode(entry.path())) continue;
    const std::string file = entry.path().string();
    std::string numbers;
    // The script prints the object number of each /ToUnicode reference, so "12 0 R" gives 12. It
    // accepts two layouts of qpdf's JSON, with the objects under 'objects' or in the second
    // element of 'qpdf'. Fonts that share a CMap list it once each.
    RunProgram(
        {"/usr/bin/python3", "-c",
         "import json, subprocess, sys\n"
         "d = json.loads(subprocess.run(['qpdf', '--json', sys.argv[1]], capture_output=True).stdout)\n"
         "objects = d.get('objects') or d['qpdf'][1]\n"
         "for v in objects.values():\n"
         "  v = v.get('value', v) if isinstance(v, dict) else v\n"
         "  if isinstance(v, dict) and isinstance(v.get('/ToUnicode'), str):\n"
         "    print(v['/ToUnicode'].split()[0])\n",
         file},
        &numbers);
    std::string extracted;
    RunProgram({"pdftotext", "-q", file, "-"}, &extracted);
    const std::u16string extractedUnits = Utf8ToUtf16(extracted);
    std::istringstream list(numbers);
    std::string number;
    while (list >> number) {
      std::string data;
      ASSERT_EQ(RunProgram({"qpdf", "--show-object=" + number, "--filtered-stream-data", file}, &data), 0);
      TCMap cmap;
      TMemoryStream stream(data);
      ASSERT_NO_THROW(TCMapParser::ParseCMapStream(stream, cmap)) << file << " " << number;
      ASSERT_GT(cmap.NumDefinedCharCodes(), 0) << file << " " << number;
      for (int64_t i = 0; i < cmap.NumDefinedCharCodes(); ++i) {
        const int32_t code = cmap.GetCharacterCode(i);
        // A code that stands for several characters has its text here; an empty result means a
        // single character, fetched with GetUniCode.
        std::u16string text = cmap.GetLigature(code);
        if (text.empty()) text = std::u16string(1, char16_t(cmap.GetUniCode(code)));
        for (const char16_t unit : text) {
          // Spaces are left out because pdftotext derives spacing from the layout, so a mapped
          // space need not appear in its output.
          if (unit != u' ') {
            EXPECT_NE(extractedUnits.find(unit), std::u16string::npos)
                << file << " object " << number << " code " << code << " U+" << std::hex << int(unit);
          }
        }
      }
      ++checkedMaps;
    }
  }
  // A lower bound lets the corpus grow, yet fails if the script lists nothing and the loops check
  // no map.
  EXPECT_GE(checkedMaps, 6);
}

}  // namespace
