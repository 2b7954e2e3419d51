// Subsetting DejaVu Sans for a page of text (read, subset, write), next to fontTools' pyftsubset on
// the same font and text in a process of its own. Prints the best of three runs of each and the
// ratio (goal: below 1).
//
// Run: build/bench/font_subset_bench [font] [folder]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

#include "Common/TextEncoding.h"
#include "Libraries/Font/TTFsfnt.h"

namespace fs = std::filesystem;

namespace {

// About 3000 characters of running text, German and English with a few signs.
std::string PageOfText() {
  const std::string paragraph =
      "Die Zusammenführung großer Dokumente verlangt Sorgfalt: Überschriften, Fußnoten und Verweise "
      "müssen erhalten bleiben, während Schriften nur mit den tatsächlich benutzten Zeichen eingebettet "
      "werden. The quick brown fox jumps over the lazy dog — 1234567890 (€ 12,50; § 3 Abs. 2). ";
  std::string page;
  while (page.size() < 3000)
    page += paragraph;
  return page;
}

double SubsetOurs(const fs::path& font, const std::string& text, const fs::path& out) {
  const auto start = std::chrono::steady_clock::now();
  TMemoryStream source(ReadFileBytes(font));
  TTrueTypeSfntWrapper wrapper;
  wrapper.LoadFromStream(source);
  TTrueTypeSubsetFontData subset;
  for (size_t pos = 0; pos < text.size();)
    subset.AddUnicode(uint32_t(NextUtf8Char(text, pos)));
  wrapper.CreateSubset(subset);
  TMemoryStream written;
  wrapper.SaveToStream(written);
  written.SaveToFile(out);
  return Seconds(start);
}

// Wall time of one pyftsubset run (the fontTools module as Debian installs it), or a negative number when it
// cannot be run.
double SubsetFontTools(const fs::path& font, const fs::path& textFile, const fs::path& out) {
  std::vector<std::string> args = {"/usr/bin/python3",
                                   "-m",
                                   "fontTools.subset",
                                   font.string(),
                                   "--text-file=" + textFile.string(),
                                   "--output-file=" + out.string()};
  return TimeProgram(std::move(args));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path font =
      argc > 1 ? fs::path(argv[1]) : fs::path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const std::string text = PageOfText();
  const fs::path textFile = folder / "font_subset_bench.txt";
  std::ofstream(textFile, std::ios::binary) << text;
  const fs::path ours = folder / "font_subset_bench_ours.ttf";
  const fs::path theirs = folder / "font_subset_bench_pyftsubset.ttf";
  const double oursSeconds = BestOfThree([&] { return SubsetOurs(font, text, ours); });
  const double theirSeconds = BestOfThree([&] { return SubsetFontTools(font, textFile, theirs); });
  std::printf("font: %s, %zu bytes of text\n", font.c_str(), text.size());
  std::printf("ours:       %.3f s, %ju bytes\n", oursSeconds, uintmax_t(fs::file_size(ours)));
  if (theirSeconds < 0) {
    std::printf("pyftsubset: not available\n");
  } else {
    std::printf("pyftsubset: %.3f s, %ju bytes\n", theirSeconds, uintmax_t(fs::file_size(theirs)));
    std::printf("ratio ours / pyftsubset: %.2f\n", oursSeconds / theirSeconds);
  }
  std::error_code error;
  for (const auto& file : {textFile, ours, theirs})
    fs::remove(file, error);
  return 0;
}
