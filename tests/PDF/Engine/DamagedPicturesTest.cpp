// Damaged and unusual pictures in a join: a refusal names its cause after the engine's own text, and a
// picture the JPEG library decodes despite damage is joined as it decodes it, with a warning naming the
// file, whichever way the join takes it (passed through, decoded for OCR, turned by its orientation).
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "Common/TextFormat.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Platform/GnuGetText.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"
#include "tests/support/JpegDamage.h"
#include "tests/support/TiffBytes.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace damaged_pictures_test {

#define KV_REQUIRE_PICTURE_TOOLS()                                       \
  do {                                                                   \
    KV_REQUIRE_JOINING();                                                \
    for (const char* tool : {"convert", "cjpeg", "exiftool", "tiffset"}) \
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;            \
  } while (false)

void MakeWith(const std::vector<std::string>& argv) {
  ASSERT_EQ(RunProgram(argv), 0) << argv.front() << " " << argv.back();
}

std::string FileBytes(const fs::path& file) {
  return ReadFileText(file);
}

// A TIFF of 30 x 20 pixels of floating-point samples of 32 bits (ImageMagick writes them, and ends with
// status 1 over a tag libtiff does not know for them); tiffinfo tells that the file holds them.
void MakeFloatTiff(const fs::path& file, int seed) {
  RunProgram({"convert", "-seed", std::to_string(seed), "-size", "30x20", "plasma:", "-define",
              "quantum:format=floating-point", "-depth", "32", "-compress", "None", file.string()});
  std::string info;
  ASSERT_EQ(RunProgram({"tiffinfo", file.string()}, &info), 0);
  EXPECT_NE(info.find("Sample Format: IEEE floating point"), std::string::npos) << info;
}

// A 64 x 48 JPEG that cjpeg writes with the options.
fs::path MakeJpeg(const TScratchDir& dir, const std::string& name, std::vector<std::string> options = {}) {
  const fs::path ppm = dir / "plasma.ppm";
  if (!fs::exists(ppm)) MakeWith({"convert", "-seed", "5", "-size", "64x48", "plasma:", ppm.string()});
  std::vector<std::string> argv = {"cjpeg"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-outfile", (dir / name).string(), ppm.string()});
  MakeWith(argv);
  return dir / name;
}

struct TRun {
  bool written = false;
  std::vector<std::string> errors, warnings;
};

TRun Join(const std::vector<fs::path>& inputs, const fs::path& output, bool ocr = false,
          unsigned threads = 1) {
  TDocumentList list;
  for (const fs::path& input : inputs)
    list.Add(input.string());
  TSandrel engine;
  engine.SetImageThreads(threads);
  TRun run;
  engine.OnError = [&](TObject*, const std::string& text) { run.errors.push_back(text); };
  engine.OnWarning = [&](TObject*, const std::string& text) { run.warnings.push_back(text); };
  if (ocr) {
    engine.SetImageOCR(true);
    engine.OnImageOcr = [](TObject*, TBitmap32&, float, float, TOcrResolution, std::vector<TMergerOcrChar>&) {
      return false;
    };
  }
  try {
    run.written = engine.MergeFiles(list, output.string(), false);
  } catch (const std::exception& error) {
    run.errors.push_back(error.what());
  }
  return run;
}

// Joins files, which are written without an error, into so many pages.
TRun JoinFiles(const std::vector<fs::path>& files, const fs::path& out, int pages) {
  const TRun run = Join(files, out);
  EXPECT_TRUE(run.written);
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  EXPECT_EQ(PageCountOf(out), pages);
  return run;
}

TRun JoinOne(const fs::path& file, const fs::path& out, int pages) {
  return JoinFiles({file}, out, pages);
}

// The run gave one warning: that the file is damaged and was read as far as possible, and what.
void ExpectOneDamageWarning(const TRun& run, const fs::path& file, const char* what) {
  ASSERT_EQ(run.warnings.size(), 1u) << (run.warnings.empty() ? "" : run.warnings.front());
  EXPECT_EQ(run.warnings[0].rfind(FormatMessageText(kMergeImageDamaged, {file.string(), ""}), 0), 0u)
      << run.warnings[0];
  EXPECT_NE(run.warnings[0].find(what), std::string::npos) << run.warnings[0];
}

TEST(DamagedPicturesTest, RefusalsNameTheirCause) {
  KV_REQUIRE_PICTURE_TOOLS();
  TScratchDir dir;
  MakeWith({"convert", "-size", "64x64", "plasma:", "-compress", "LZW", (dir / "whole.tif").string()});
  const std::string tiff = FileBytes(dir / "whole.tif");
  // The directory of a file ImageMagick writes lies behind the pixels: cut, the file has none.
  WriteBytes(dir / "cut.tif", tiff.substr(0, 200));
  WriteBytes(dir / "empty.gif", std::string("GIF89a\x02\0\x02\0\0\0\0\x3B", 14));
  WriteBytes(dir / "bad.psd", std::string("8BPS\0\1\0\0\0\0\0\0\0\3", 14) + std::string(40, '\x7F'));
  WriteBytes(dir / "odd.bmp",
             "BM" + std::string(12, '\0') + std::string("\x14\0\0\0", 4) + std::string(40, '\1'));
  WriteBytes(dir / "broken.jpg", "\xFF\xD8\xFF\xE0" + std::string(80, 'x'));
  // 8 bits a pixel, the pixel data right behind the header: no room for the colour table.
  WriteBytes(dir / "no-palette.bmp", std::string("BM\x3E\0\0\0\0\0\0\0\x36\0\0\0"
                                                 "\x28\0\0\0\x04\0\0\0\x02\0\0\0\x01\0\x08\0",
                                                 30) +
                                         std::string(24, '\0') + "\x01\x02\x03\x04\x05\x06\x07\x08");
  struct TCase {
    const char* file;
    const char* cause;
  };
  const std::vector<TCase> cases = {
      {"cut.tif", "keine Bildseite liegt innerhalb der Datei"},
      {"empty.gif", "fehlerhafte GIF-Daten"},
      {"bad.psd", "Photoshop"},
      {"odd.bmp", "unbekannte Größe 20 des Bitmap-Kopfes"},
      {"broken.jpg", "kein Bildkopf"},
      {"no-palette.bmp", "die Bitmap von 8 Bit je Pixel hat keine Farbtabelle"},
  };
  std::vector<fs::path> inputs;
  for (const TCase& c : cases)
    inputs.push_back(dir / c.file);
  inputs.push_back(dir / "whole.tif");
  const TRun run = Join(inputs, dir / "out.pdf");
  EXPECT_TRUE(run.written);
  ASSERT_EQ(run.errors.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    const std::string head = FormatMessageText(kMergeImageNotLoaded, {(dir / cases[i].file).string()}) + " ";
    EXPECT_EQ(run.errors[i].substr(0, head.size()), head) << run.errors[i];
    EXPECT_NE(run.errors[i].find(cases[i].cause, head.size()), std::string::npos) << run.errors[i];
  }
  EXPECT_EQ(PageCountOf(dir / "out.pdf"), 1);
}

// A JPEG the library refuses (12-bit samples) is named with the library's cause on one line, which the
// catalogue translates whole inside the join's message (it stayed German after a line break before).
TEST(DamagedPicturesTest, AJpegRefusalIsOneLineTheCatalogueTranslates) {
  KV_REQUIRE_PICTURE_TOOLS();
  KV_REQUIRE_PROGRAMS("msgfmt");
  TScratchDir dir;
  std::string bytes = FileBytes(MakeJpeg(dir, "plain.jpg"));
  bytes[bytes.find("\xFF\xC0") + 4] = 12;  // the frame's sample precision
  WriteBytes(dir / "twelve.jpg", bytes);
  const TRun run = Join({dir / "twelve.jpg", dir / "plain.jpg"}, dir / "out.pdf");
  EXPECT_TRUE(run.written);
  ASSERT_EQ(run.errors.size(), 1u);
  const std::string& error = run.errors[0];
  EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << error;
  ASSERT_EQ(RunProgram({"msgfmt", "-o", (dir / "Tallowin.en").string(),
                        (TestSourceDir().parent_path() / "apps/joiner/Language/Tallowin.en.po").string()}),
            0);
  ASSERT_TRUE(BindTextDomainFile(dir / "Tallowin.en", "en"));
  const std::string english = TranslateFilledText(error);
  BindTextDomainFile({}, "de");
  const std::string head =
      "The image \"" + (dir / "twelve.jpg").string() +
      "\" could not be loaded. JPEG error: a precision of 12 bits is not supported (error "
      "code: ";
  EXPECT_EQ(english.substr(0, head.size()), head) << english;
  EXPECT_EQ(english.find_first_not_of("0123456789", head.size()), english.size() - 1) << english;
  EXPECT_EQ(english.back(), ')') << english;
}

// A JPEG cut in half, or damaged inside its picture data, is joined as the JPEG library decodes it, with
// one warning naming the file and what was lost, whichever way the join takes it (passed through,
// decoded for OCR, turned by its Exif orientation). What the library only notes loses nothing: a file
// without its end marker, an unknown JFIF version or Adobe transform is passed through as it stands
// (re-encoded and called damaged before), with OCR too (decoded for it, re-encoded before); junk after a
// segment (also junk holding FF 00, refused for want of a frame header before) and a short APP13 segment
// are passed through without the bytes between segments, without a word (decoded and re-encoded at a loss
// before), and junk between the scans of a progressive file as it stands (called damage and re-encoded
// before). Bytes flipped inside the picture data, where the decoder loses step with them and leaves bytes
// over before the end marker, are damage (joined in silence before); so are arithmetic-coded data cut at
// 60 % (joined in silence, 40 % of the rows garbage) and arithmetic codes that do not decode.
TEST(DamagedPicturesTest, DamagedJpegGetsOneVerdictOnEveryPath) {
  KV_REQUIRE_PICTURE_TOOLS();
  TScratchDir dir;
  MakeJpeg(dir, "plain.jpg");
  MakeJpeg(dir, "restarts.jpg", {"-restart", "1"});
  MakeJpeg(dir, "progressive.jpg", {"-progressive"});
  MakeJpeg(dir, "arithmetic.jpg", {"-arithmetic"});
  MakeWith({"cp", (dir / "plain.jpg").string(), (dir / "turned.jpg").string()});
  MakeWith({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", (dir / "turned.jpg").string()});
  struct TCase {
    std::string name;
    const char* source;
    std::function<std::string(const std::string&)> damage;
    bool ocr;
    const char* warning;  // nullptr: none
    const char* size;
    bool passed = false;  // passed through as it stands
  };
  auto noEnd = [](const std::string& b) { return b.substr(0, b.size() - 2); };
  // Cut in the middle of its picture data.
  auto half = [](const std::string& b) {
    const size_t scan = b.find("\xFF\xDA");
    return b.substr(0, scan + (b.size() - scan) / 2);
  };
  auto afterJfif = [](const std::string& b, const std::string& segment) {
    const size_t jfifEnd = 4 + (size_t(uint8_t(b[4])) << 8 | uint8_t(b[5]));
    return b.substr(0, jfifEnd) + segment + b.substr(jfifEnd);
  };
  auto junk = [&](const std::string& b) { return afterJfif(b, "junk"); };
  auto stuffedJunk = [&](const std::string& b) { return afterJfif(b, std::string("ju\xFF\x00nk", 6)); };
  // Junk after the table segment that follows the first scan of a progressive file.
  auto betweenScans = [](const std::string& b) {
    const size_t table = b.find("\xFF\xC4", b.find("\xFF\xDA"));
    if (table == std::string::npos) return std::string();
    const size_t end = table + 2 + (size_t(uint8_t(b[table + 2])) << 8 | uint8_t(b[table + 3]));
    return b.substr(0, end) + "junk" + b.substr(end);
  };
  auto cut60 = [](const std::string& b) { return b.substr(0, b.size() * 3 / 5); };
  const std::string badArithmetic =
      FileBytes(TestSourceDir() / "fixtures" / "pictures" / "bad-arithmetic-code.jpg");
  auto badArithmeticCodes = [&](const std::string&) { return badArithmetic; };
  auto shortApp13 = [&](const std::string& b) {
    return afterJfif(b, std::string("\xFF\xED\x00\x04"
                                    "8BIM",
                                    8));
  };
  // An Adobe segment of an unknown colour transform in place of the JFIF header (which would decide).
  auto adobe = [](const std::string& b) {
    const size_t jfifEnd = 4 + (size_t(uint8_t(b[4])) << 8 | uint8_t(b[5]));
    return b.substr(0, 2) +
           std::string(
               "\xFF\xEE\x00\x0E"
               "Adobe\x00\x64\x00\x00\x00\x00\x07",
               16) +
           b.substr(jfifEnd);
  };
  auto jfif2 = [](const std::string& b) {
    std::string out = b;
    out[11] = 2, out[12] = 1;  // the version after "JFIF\0"
    return out;
  };
  // Whole files damaged inside their picture data, where a walk of the segments sees nothing wrong:
  // stuffed bytes of all ones, which no code of a Huffman table matches, and a restart marker out of
  // sequence.
  auto badCodes = [](const std::string& b) {
    const size_t scan = b.find("\xFF\xDA");
    const size_t data = scan + 2 + (size_t(uint8_t(b[scan + 2])) << 8 | uint8_t(b[scan + 3]));
    std::string out = b;
    out.replace(data + (b.size() - 2 - data) / 2, 8, std::string("\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 8));
    return out;
  };
  auto badRestart = [](const std::string& b) {
    std::string out = b;
    out[out.find("\xFF\xD1", out.find("\xFF\xDA")) + 1] = '\xD5';
    return out;
  };
  auto flipped = [&](const std::string& b) { return FlipWhereTheDecoderLosesStep(b, dir / "try.jpg"); };
  const std::vector<TCase> cases = {
      {"half-passed.jpg", "plain.jpg", half, false, "die JPEG-Datei endet vorzeitig", "64 x 48"},
      {"half-ocr.jpg", "plain.jpg", half, true, "die JPEG-Datei endet vorzeitig", "64 x 48"},
      {"half-turned.jpg", "turned.jpg", half, false, "die JPEG-Datei endet vorzeitig", "48 x 64"},
      {"half-progressive.jpg", "progressive.jpg", half, false, "die JPEG-Datei endet vorzeitig", "64 x 48"},
      {"bad-codes-passed.jpg", "plain.jpg", badCodes, false, "ungültiger Huffman-Code", "64 x 48"},
      {"bad-codes-ocr.jpg", "plain.jpg", badCodes, true, "ungültiger Huffman-Code", "64 x 48"},
      {"bad-codes-turned.jpg", "turned.jpg", badCodes, false, "ungültiger Huffman-Code", "48 x 64"},
      {"bad-codes-progressive.jpg", "progressive.jpg", badCodes, false, "ungültiger Huffman-Code", "64 x 48"},
      {"bad-restart.jpg", "restarts.jpg", badRestart, false, "eine Neustartmarke fehlt", "64 x 48"},
      {"flipped-passed.jpg", "plain.jpg", flipped, false, "überzählige Bytes vor einer Marke", "64 x 48"},
      {"flipped-ocr.jpg", "plain.jpg", flipped, true, "überzählige Bytes vor einer Marke", "64 x 48"},
      {"arithmetic-cut.jpg", "arithmetic.jpg", cut60, false, "die JPEG-Datei endet vorzeitig", "64 x 48"},
      {"arithmetic-cut-ocr.jpg", "arithmetic.jpg", cut60, true, "die JPEG-Datei endet vorzeitig", "64 x 48"},
      {"bad-arithmetic-code.jpg", "arithmetic.jpg", badArithmeticCodes, false,
       "beschädigte JPEG-Daten: ungültiger arithmetischer Code", "64 x 48"},
      {"no-end-passed.jpg", "plain.jpg", noEnd, false, nullptr, "64 x 48", true},
      {"no-end-ocr.jpg", "plain.jpg", noEnd, true, nullptr, "64 x 48", true},
      {"no-end-progressive.jpg", "progressive.jpg", noEnd, false, nullptr, "64 x 48", true},
      {"jfif-2.01.jpg", "plain.jpg", jfif2, false, nullptr, "64 x 48", true},
      {"jfif-2.01-ocr.jpg", "plain.jpg", jfif2, true, nullptr, "64 x 48", true},
      {"adobe-7.jpg", "plain.jpg", adobe, false, nullptr, "64 x 48", true},
      // Bytes out of place before the first scan: passed through without them (a reader of the page
      // might not step over them), without a word.
      {"junk.jpg", "plain.jpg", junk, false, nullptr, "64 x 48", true},
      {"stuffed-junk.jpg", "plain.jpg", stuffedJunk, false, nullptr, "64 x 48", true},
      {"stuffed-junk-ocr.jpg", "plain.jpg", stuffedJunk, true, nullptr, "64 x 48", true},
      {"short-app13.jpg", "plain.jpg", shortApp13, false, nullptr, "64 x 48", true},
      // Between the scans the bytes stand in the scan data a reader steps over: passed through as they are.
      {"between-scans.jpg", "progressive.jpg", betweenScans, false, nullptr, "64 x 48", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    const std::string bytes = c.damage(FileBytes(dir / c.source));
    ASSERT_FALSE(bytes.empty()) << "no damage of the kind made";
    WriteBytes(file, bytes);
    const fs::path out = dir / (c.name + ".pdf");
    const TRun run = Join({file}, out, c.ocr);
    EXPECT_TRUE(run.written);
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    EXPECT_EQ(PageCountOf(out), 1);
    EXPECT_NE(PdfInfoField(out, "Page size:").find(c.size), std::string::npos)
        << PdfInfoField(out, "Page size:");
    if (c.warning) {
      ExpectOneDamageWarning(run, file, c.warning);
      continue;
    }
    EXPECT_TRUE(run.warnings.empty()) << run.warnings.front();
    // Passed through: the file's picture data stand in the output as they are.
    EXPECT_EQ(ReadFileText(out).find(bytes.substr(bytes.find("\xFF\xDA"))) != std::string::npos, c.passed);
  }
  // What stood between the segments is not in the output: the sound file is, whole.
  for (const char* name : {"junk.jpg.pdf", "stuffed-junk.jpg.pdf", "short-app13.jpg.pdf"})
    EXPECT_NE(ReadFileText(dir / name).find(FileBytes(dir / "plain.jpg")), std::string::npos) << name;
  // djpeg reads the sound ones whole: their pixels are those of the file they were made from.
  for (const auto& [name, source] :
       {std::pair{"stuffed-junk.jpg", "plain.jpg"}, std::pair{"between-scans.jpg", "progressive.jpg"}}) {
    std::string damaged, sound;
    EXPECT_EQ(RunProgram({"djpeg", "-pnm", (dir / name).string()}, &damaged), 2) << name;  // its warning
    EXPECT_EQ(RunProgram({"djpeg", "-pnm", (dir / source).string()}, &sound), 0);
    EXPECT_TRUE(!sound.empty() && damaged == sound) << name;
  }
  // Sound files are passed through without a word.
  for (const char* name : {"plain.jpg", "restarts.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(name);
    const TRun sound = Join({dir / name}, dir / "sound.pdf");
    EXPECT_TRUE(sound.written);
    EXPECT_TRUE(sound.warnings.empty());
    const std::string file = FileBytes(dir / name);
    EXPECT_NE(ReadFileText(dir / "sound.pdf").find(file.substr(file.find("\xFF\xDA"))), std::string::npos);
  }
}

// A progressive JPEG is checked whatever its size, in bounded memory (one whose coefficients would take
// more than 256 MB was passed through unchecked before, also when cut in half): a header of 30000 x 30000
// pixels over the data of a small picture is refused as a decompression bomb, as its baseline twin is
// (passed through before); one whose check would take more work than allowed is passed through with a
// warning that names it unchecked and why. So by the join itself and on picture threads.
TEST(DamagedPicturesTest, ProgressiveJpegsAreCheckedOrNamedUnchecked) {
  KV_REQUIRE_PICTURE_TOOLS();
  TScratchDir dir;
  const auto huge = [&](const char* source, const char* frame, const char* name) {
    std::string bytes =
        FileBytes(MakeJpeg(dir, source,
                           std::string(source) == "p.jpg" ? std::vector<std::string>{"-progressive"}
                                                          : std::vector<std::string>{}));
    const size_t at = bytes.find(frame);
    for (const size_t field : {at + 5, at + 7}) {
      bytes[field] = char(30000 >> 8);
      bytes[field + 1] = char(30000 & 0xFF);
    }
    WriteBytes(dir / name, bytes);
    return dir / name;
  };
  const fs::path progressive = huge("p.jpg", "\xFF\xC2", "huge-progressive.jpg"),
                 baseline = huge("b.jpg", "\xFF\xC0", "huge-baseline.jpg");
  const std::string refined = RefinedOverAndOver(dir.Path(), 10);
  ASSERT_FALSE(refined.empty());
  WriteBytes(dir / "unchecked.jpg", refined);
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    for (const fs::path& bomb : {progressive, baseline}) {
      const TRun run = Join({bomb}, dir / "bomb.pdf", false, threads);
      EXPECT_FALSE(run.written);
      ASSERT_FALSE(run.errors.empty());
      EXPECT_NE(run.errors.front().find(bomb.string()), std::string::npos) << run.errors.front();
      EXPECT_NE(run.errors.front().find("Dekompressionsbombe"), std::string::npos) << run.errors.front();
    }
    const TRun run = Join({dir / "unchecked.jpg"}, dir / "unchecked.pdf", false, threads);
    EXPECT_TRUE(run.written);
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    EXPECT_EQ(PageCountOf(dir / "unchecked.pdf"), 1);
    EXPECT_EQ(run.warnings,
              std::vector<std::string>{FormatMessageText(
                  kMergeImageUnchecked, {(dir / "unchecked.jpg").string(),
                                         "die Bilddaten haben zu viele Durchgänge für eine Prüfung"})});
    EXPECT_NE(ReadFileText(dir / "unchecked.pdf").find(refined.substr(refined.find("\xFF\xDA"))),
              std::string::npos);
  }
}

// With pictures on several threads, the picture data of the JPEG files to be passed through are checked
// there, ahead of the join: the verdicts are those of the join on its own.
TEST(DamagedPicturesTest, JpegDataCheckedAheadGiveTheSameVerdicts) {
  KV_REQUIRE_PICTURE_TOOLS();
  TScratchDir dir;
  std::string damaged = FileBytes(MakeJpeg(dir, "sound.jpg"));
  damaged.replace(damaged.size() - 40, 8, std::string("\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 8));
  std::vector<fs::path> inputs;
  for (int i = 0; i < 12; ++i) {
    inputs.push_back(dir / ("picture" + std::to_string(i) + ".jpg"));
    WriteBytes(inputs.back(), i % 4 == 1 ? damaged : FileBytes(dir / "sound.jpg"));
  }
  const TRun run = Join(inputs, dir / "out.pdf", false, 4);
  EXPECT_TRUE(run.written);
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  EXPECT_EQ(PageCountOf(dir / "out.pdf"), 12);
  std::vector<std::string> named;
  for (const std::string& warning : run.warnings)
    for (int i : {1, 5, 9})
      if (warning.rfind(FormatMessageText(kMergeImageDamaged, {inputs[size_t(i)].string(), ""}), 0) == 0)
        named.push_back(inputs[size_t(i)].string());
  EXPECT_EQ(named.size(), run.warnings.size()) << run.warnings.front();
  for (int i : {1, 5, 9})
    EXPECT_NE(std::find(named.begin(), named.end(), inputs[size_t(i)].string()), named.end()) << i;
  // The sound ones are passed through: their picture data stand in the output nine times.
  const std::string sound = FileBytes(dir / "sound.jpg"), out = ReadFileText(dir / "out.pdf");
  const std::string data = sound.substr(sound.find("\xFF\xDA"));
  size_t count = 0;
  for (size_t at = out.find(data); at != std::string::npos; at = out.find(data, at + 1))
    ++count;
  EXPECT_EQ(count, 9u);
}

// Damaged pictures other readers read are joined as far as they can be read, with a warning that names
// the file and what was lost: a GIF and a JPEG 2000 file whose data end early, a fax page with a bad code
// word, a multi-page scan cut after two of its pages, run-length bitmap data that end early; a run-length
// bitmap stored from the top is read whole, without a word.
TEST(DamagedPicturesTest, WhatCanBeReadIsJoinedWithAWarning) {
  KV_REQUIRE_PICTURE_TOOLS();
  KV_REQUIRE_PROGRAMS("tiffcp", "opj_compress");
  TScratchDir dir;
  MakeWith(
      {"convert", "-seed", "4", "-size", "100x80", "plasma:", "-colors", "64", (dir / "whole.gif").string()});
  const std::string gif = FileBytes(dir / "whole.gif");
  WriteBytes(dir / "half.gif", gif.substr(0, gif.size() / 2));
  MakeWith({"convert", "-seed", "4", "-size", "100x80", "plasma:", "-depth", "8", (dir / "p.png").string()});
  MakeWith({"opj_compress", "-i", (dir / "p.png").string(), "-o", (dir / "whole.jp2").string()});
  const std::string jp2 = FileBytes(dir / "whole.jp2");
  WriteBytes(dir / "cut.jp2", jp2.substr(0, jp2.size() * 2 / 3));
  std::vector<std::string> text = {"convert", "-size", "300x200",    "xc:white",
                                   "-fill",   "black", "-pointsize", "16"};
  for (int line = 1; line <= 8; ++line)
    text.insert(text.end(),
                {"-annotate", "+10+" + std::to_string(line * 22), "Line " + std::to_string(line)});
  text.insert(text.end(), {"-monochrome", "-compress", "Group4", (dir / "fax.tif").string()});
  MakeWith(text);
  // The strip follows the header: zeros in its middle make no code of the fax coding.
  std::string fax = FileBytes(dir / "fax.tif");
  const size_t middle = 8 + (fax.size() - 8) / 3;
  for (size_t i = middle; i < middle + 8; ++i)
    fax[i] = '\0';
  WriteBytes(dir / "bad-code.tif", fax);
  MakeWith({"tiffcp", (dir / "fax.tif").string(), (dir / "fax.tif").string(), (dir / "fax.tif").string(),
            (dir / "three.tif").string()});
  const std::string three = FileBytes(dir / "three.tif");
  WriteBytes(dir / "interrupted.tif", three.substr(0, three.size() * 2 / 3 + 50));
  MakeWith({"convert", "-size", "40x30", "gradient:red-blue", "-colors", "16", "-compress", "RLE",
            "BMP3:" + (dir / "rle.bmp").string()});
  const std::string rle = FileBytes(dir / "rle.bmp");
  WriteBytes(dir / "cut-rle.bmp", rle.substr(0, rle.size() - 40));
  // The same rows from the top: height negative, rows in the other order.
  std::string topDown = rle;
  const int32_t height = -30;
  std::memcpy(&topDown[22], &height, 4);
  {
    const size_t start = size_t(uint8_t(rle[10])) | size_t(uint8_t(rle[11])) << 8;
    const bool four = rle[28] == 4;
    std::vector<std::string> lines;
    std::string line;
    for (size_t at = start; at + 1 < rle.size(); at += 2) {
      if (rle[at] == 0 && rle[at + 1] == 1) {  // end of picture: the last row may lack its end of line
        if (!line.empty()) lines.push_back(line + std::string(2, '\0'));
        break;
      }
      line += rle.substr(at, 2);
      if (rle[at] == 0 && rle[at + 1] == 0) lines.push_back(line), line.clear();
      if (rle[at] == 0 && uint8_t(rle[at + 1]) > 2) {  // an absolute group: its bytes, padded to 16 bits
        const size_t count = uint8_t(rle[at + 1]), bytes = four ? (count + 1) / 2 : count;
        line += rle.substr(at + 2, (bytes + 1) & ~size_t(1));
        at += (bytes + 1) & ~size_t(1);
      }
    }
    ASSERT_EQ(lines.size(), 30u);
    std::string rows;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      rows += *it;
    topDown = topDown.substr(0, start) + rows + std::string("\0\1", 2);
  }
  WriteBytes(dir / "top-down.bmp", topDown);
  struct TCase {
    const char* file;
    int pages;
    const char* warning;  // nullptr: none
  };
  const std::vector<TCase> cases = {
      {"half.gif", 1, "die Bilddaten enden nach"},
      {"cut.jp2", 1, "die JPEG-2000-Daten enden vorzeitig"},
      {"bad-code.tif", 1, "die Bilddaten der Bildseite 1 sind beschädigt"},
      {"interrupted.tif", 2, "2 Bildseiten gelesen, danach ist die Datei abgeschnitten oder beschädigt"},
      {"cut-rle.bmp", 1, "die lauflängenkodierten Bilddaten enden"},
      {"top-down.bmp", 1, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = dir / c.file, out = dir / (std::string(c.file) + ".pdf");
    const TRun run = JoinOne(file, out, c.pages);
    if (!c.warning) {
      EXPECT_TRUE(run.warnings.empty()) << run.warnings.front();
      continue;
    }
    ExpectOneDamageWarning(run, file, c.warning);
  }
  // The bitmap stored from the top is the one stored from the bottom.
  const TRun bottomUp = Join({dir / "rle.bmp"}, dir / "bottom-up.pdf");
  ASSERT_TRUE(bottomUp.written);
  std::string a, b;
  RunProgram({"pdftoppm", "-r", "72", (dir / "bottom-up.pdf").string()}, &a);
  RunProgram({"pdftoppm", "-r", "72", (dir / "top-down.bmp.pdf").string()}, &b);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

// The rows of a picture as ImageMagick decodes them (8-bit RGB): frame index of the file.
std::vector<std::string> RgbRows(const std::string& source) {
  std::string size, pixels;
  if (RunProgram({"identify", "-format", "%w %h", source}, &size) != 0) return {};
  const size_t blank = size.find(' ');
  if (blank == std::string::npos) return {};
  const size_t width = size_t(std::stoi(size.substr(0, blank))),
               height = size_t(std::stoi(size.substr(blank)));
  if (RunProgram({"convert", source, "-alpha", "off", "-depth", "8", "rgb:-"}, &pixels) != 0 ||
      pixels.size() != width * height * 3)
    return {};
  std::vector<std::string> rows;
  for (size_t y = 0; y < height; ++y)
    rows.push_back(pixels.substr(y * width * 3, width * 3));
  return rows;
}

// How many rows from the top of the picture on a page of a PDF equal those of the source picture.
int SameTopRows(const fs::path& pdf, int page, const std::string& source, const fs::path& dir) {
  const std::string prefix = (dir / ("page" + std::to_string(page))).string();
  if (RunProgram({"pdfimages", "-png", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(),
                  prefix}) != 0)
    return -1;
  const std::vector<std::string> joined = RgbRows(prefix + "-000.png"), sound = RgbRows(source);
  int same = 0;
  while (size_t(same) < joined.size() && size_t(same) < sound.size() &&
         joined[size_t(same)] == sound[size_t(same)])
    ++same;
  return same;
}

// A run-length bitmap of 40 x 30 pixels of 16 colours (made in dir as "rle.bmp") whose first run goes 3
// pixels past the end of its row: a run of the whole row and 3 more in place of the row's codes.
std::string OverrunningRunLengthBitmap(const TScratchDir& dir) {
  MakeWith({"convert", "-size", "40x30", "gradient:red-blue", "-colors", "16", "-compress", "RLE",
            "BMP3:" + (dir / "rle.bmp").string()});
  const std::string rle = FileBytes(dir / "rle.bmp");
  const size_t start = size_t(uint8_t(rle[10])) | size_t(uint8_t(rle[11])) << 8;
  const size_t end = rle.find(std::string("\0\0", 2), start);
  return rle.substr(0, start) + std::string("\x2B", 1) + rle[start + 1] + rle.substr(end);
}

// A TIFF page of 8-bit gray, min-is-black, in strips of the compression as they are given.
std::string GrayTiffOfStrips(uint32_t width, uint32_t height, uint32_t compression, uint32_t rowsPerStrip,
                             const std::vector<std::string>& strips) {
  return PageOfBlobs({{256, 3, 1, width},
                      {257, 3, 1, height},
                      {258, 3, 1, 8},
                      {259, 3, 1, compression},
                      {262, 3, 1, 1},
                      {277, 3, 1, 1},
                      {278, 3, 1, rowsPerStrip}},
                     strips);
}

// Damage of every picture kind, made here, joined: the pages it keeps, the rows of the picture on the
// page that are the sound picture's, and the one warning that names what was lost; sound files that
// draw a notice of their library get no warning. A loop in a TIFF directory chain, in classic, 64-bit
// and fax (Group 3 and 4) files, was joined in silence; a JPEG strip taller than the page needs was
// called damaged; a cut interlaced PNG, a cut PNG of less than 4 KB of data and a GIF of 13-bit codes
// were refused; a run past the end of a row of a run-length bitmap was cut off without a word. A TIFF page
// of palette entries, read as them, keeps its rows and its warning as a page read into a bitmap does.
TEST(DamagedPicturesTest, EachKindKeepsWhatItsDataHold) {
  KV_REQUIRE_PICTURE_TOOLS();
  KV_REQUIRE_PROGRAMS("tiffcp", "pdfimages");
  TScratchDir dir;
  auto made = [&](const std::string& name) { return (dir / name).string(); };
  // Five pages of lines of text in colour, and the same in black and white.
  std::vector<std::string> colour = {"tiffcp", "-c", "lzw", "-r", "8"}, fax = {"tiffcp"};
  for (int page = 0; page < 5; ++page) {
    const std::string name = made("p" + std::to_string(page) + ".tif");
    MakeWith({"convert", "-seed", std::to_string(page + 1), "-size", "90x60", "plasma:white-lightblue",
              "-fill", "black", "-pointsize", "12", "-annotate", "+6+20", "Page " + std::to_string(page + 1),
              "-depth", "8", "-alpha", "off", name});
    MakeWith(
        {"convert", name, "-monochrome", "-compress", "Group4", made("m" + std::to_string(page) + ".tif")});
    colour.push_back(name);
    fax.push_back(made("m" + std::to_string(page) + ".tif"));
  }
  colour.push_back(made("five.tif"));
  fax.push_back(made("five-g4.tif"));
  MakeWith(colour);
  MakeWith(fax);
  MakeWith({"tiffcp", "-8", made("five.tif"), made("five-big.tif")});
  MakeWith({"tiffcp", "-c", "g3", made("five-g4.tif"), made("five-g3.tif")});
  for (const char* name : {"five.tif", "five-big.tif", "five-g4.tif", "five-g3.tif"})
    WriteBytes(dir / ("loop-" + std::string(name)), WithTiffLink(FileBytes(dir / name), 2, 0));
  // Page 2 with codes beyond LZW's table in the middle of its data.
  {
    std::string five = FileBytes(dir / "five.tif");
    const TTiffChain chain = TiffChainOf(five);
    const size_t at = size_t(chain.Links[0] + chain.Directories[1]) / 2;
    std::fill(five.begin() + long(at), five.begin() + long(at + 8), '\xFF');
    WriteBytes(dir / "damaged-page.tif", five);
  }
  // A palette page (read as its entries, not as a bitmap) with the same damage in its fourth strip of 8
  // rows.
  MakeWith({"convert", made("p0.tif"), "-colors", "64", "-depth", "8", "-type", "Palette", "-compress", "LZW",
            "-define", "tiff:rows-per-strip=8", made("palette.tif")});
  {
    uint64_t at = 0;
    {
      const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(made("palette.tif").c_str(), "r"), TIFFClose);
      ASSERT_TRUE(tif);
      uint16_t photometric = 0;
      uint64_t *offsets = nullptr, *counts = nullptr;
      ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) &&
                  photometric == PHOTOMETRIC_PALETTE && TIFFNumberOfStrips(tif.get()) == 8 &&
                  TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets) &&
                  TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts));
      at = offsets[3] + counts[3] / 2;
    }
    std::string palette = FileBytes(dir / "palette.tif");
    std::fill(palette.begin() + long(at), palette.begin() + long(at + 8), '\xFF');
    WriteBytes(dir / "damaged-palette.tif", palette);
  }
  // A JPEG page whose last strip holds the strip's full height: 16 rows for the 8 the page has left.
  MakeWith({"convert", "-seed", "3", "-size", "32x24", "plasma:", "-colorspace", "Gray", "-depth", "8",
            made("g.pgm")});
  MakeWith({"convert", made("g.pgm"), "-crop", "32x16+0+0", "+repage", made("top.pgm")});
  MakeWith({"convert", made("g.pgm"), "-crop", "32x8+0+16", "+repage", "-background", "white", "-extent",
            "32x16", made("bottom.pgm")});
  for (const char* name : {"top", "bottom"})
    MakeWith({"cjpeg", "-grayscale", "-outfile", made(std::string(name) + ".jpg"),
              made(std::string(name) + ".pgm")});
  WriteBytes(dir / "tall-strip.tif",
             GrayTiffOfStrips(32, 24, 7, 16, {FileBytes(dir / "top.jpg"), FileBytes(dir / "bottom.jpg")}));
  // PNG: an interlaced picture cut at 60 % of its data, a small one (its data under 4 KB) cut in half.
  MakeWith(
      {"convert", "-seed", "3", "-size", "96x80", "plasma:", "-interlace", "PNG", "PNG24:" + made("i.png")});
  MakeWith({"convert", "-size", "64x64", "gradient:white-navy", "PNG24:" + made("small.png")});
  auto cutInData = [&](const std::string& name, double keep) {
    const std::string png = FileBytes(dir / name);
    const size_t idat = png.find("IDAT");
    const size_t length = size_t(uint8_t(png[idat - 2])) << 8 | uint8_t(png[idat - 1]);
    WriteBytes(dir / ("cut-" + name), png.substr(0, idat + 4 + size_t(double(length) * keep)));
  };
  cutInData("i.png", 0.6);
  cutInData("small.png", 0.5);
  // GIF: 100 x 100 pixels at a minimum code size of 12 (13-bit codes, each a colour), and a GIF cut in half.
  {
    std::string gif = "GIF89a" + std::string("\x64\x00\x64\x00\xF7\x00\x00", 7);
    for (int i = 0; i < 256; ++i)
      gif += {char(i), char(255 - i), char(i * 7)};
    gif += std::string(",\0\0\0\0\x64\0\x64\0\0\x0C", 11);
    std::string data;
    uint32_t bits = 0;
    int held = 0;
    std::vector<int> codes = {4096};
    for (int n = 0; n < 100 * 100; ++n)
      codes.push_back((n % 100 + n / 100 * 3) % 256);
    codes.push_back(4097);
    for (const int code : codes) {
      bits |= uint32_t(code) << held;
      for (held += 13; held >= 8; held -= 8, bits >>= 8)
        data += char(bits & 0xFF);
    }
    if (held) data += char(bits);
    for (size_t i = 0; i < data.size(); i += 255)
      gif += char(std::min<size_t>(255, data.size() - i)) + data.substr(i, 255);
    WriteBytes(dir / "wide.gif", gif + std::string("\0;", 2));
    MakeWith({"convert", "-seed", "4", "-size", "100x80", "plasma:", "-colors", "64", made("whole.gif")});
    const std::string whole = FileBytes(dir / "whole.gif");
    WriteBytes(dir / "half.gif", whole.substr(0, whole.size() / 2));
  }
  // BMP: a run-length picture whose first run goes 3 pixels past the end of its row.
  WriteBytes(dir / "overrun.bmp", OverrunningRunLengthBitmap(dir));
  const int all = 1000;  // every row of the picture
  struct TCase {
    const char* file;
    int pages;
    int page;            // the page whose rows are compared, with the source's frame given here
    std::string source;  // the sound picture ("file[frame]"); empty: no comparison
    int leastRows, mostRows;
    const char* warning;  // nullptr: none
  };
  const std::vector<TCase> cases = {
      {"loop-five.tif", 3, 3, made("five.tif") + "[2]", all, all,
       "die Verzeichniskette führt nach Bildseite 3 zurück zu Bildseite 1"},
      {"loop-five-big.tif", 3, 3, made("five.tif") + "[2]", all, all,
       "die Verzeichniskette führt nach Bildseite 3 zurück zu Bildseite 1"},
      {"loop-five-g4.tif", 3, 3, made("five-g4.tif") + "[2]", all, all,
       "die Verzeichniskette führt nach Bildseite 3 zurück zu Bildseite 1"},
      {"loop-five-g3.tif", 3, 3, made("five-g4.tif") + "[2]", all, all,
       "die Verzeichniskette führt nach Bildseite 3 zurück zu Bildseite 1"},
      {"damaged-page.tif", 5, 2, made("five.tif") + "[1]", 8, 59,
       "die Bilddaten der Bildseite 2 sind beschädigt"},
      {"damaged-palette.tif", 1, 1, made("palette.tif"), 24, 31,
       "die Bilddaten der Bildseite 1 sind beschädigt"},
      {"tall-strip.tif", 1, 1, made("tall-strip.tif"), all, all, nullptr},
      {"cut-i.png", 1, 0, "", 0, 0, "die Bilddaten enden im Durchgang"},
      {"cut-small.png", 1, 1, made("small.png"), 1, 63, "die Bilddaten enden nach"},
      {"wide.gif", 1, 1, made("wide.gif"), all, all, nullptr},
      {"half.gif", 1, 1, made("whole.gif"), 1, 79, "die Bilddaten enden nach"},
      {"overrun.bmp", 1, 1, made("rle.bmp"), 1, all, "reichen 1-mal über das Ende einer Zeile hinaus"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = dir / c.file, out = dir / (std::string(c.file) + ".pdf");
    const TRun run = JoinOne(file, out, c.pages);
    if (c.page) {
      const int same = SameTopRows(out, c.page, c.source, dir.Path());
      const int height = int(RgbRows(c.source).size());
      EXPECT_GE(same, std::min(c.leastRows, height));
      EXPECT_LE(same, std::min(c.mostRows, height));
    }
    if (!c.warning) {
      EXPECT_TRUE(run.warnings.empty()) << run.warnings.front();
      continue;
    }
    ExpectOneDamageWarning(run, file, c.warning);
  }
}

// The LZW data of a GIF picture of 8-bit indexes, each index a code of its own (the table grows as a
// decoder grows it, and is cleared before it is full), in sub-blocks; at pixel bad, a code the table does
// not hold yet.
std::string GifLzwBlocks(const std::vector<uint8_t>& indexes, size_t bad = SIZE_MAX) {
  std::string data;
  uint32_t bits = 0;
  int held = 0, width = 9, next = 258;
  bool first = true;
  auto put = [&](int code) {
    bits |= uint32_t(code) << held;
    for (held += width; held >= 8; held -= 8, bits >>= 8)
      data += char(bits & 0xFF);
  };
  put(256);
  for (size_t i = 0; i < indexes.size(); ++i) {
    put(i == bad ? next + 3 : indexes[i]);
    if (first) {
      first = false;
    } else if (++next == 1 << width && width < 12) {
      ++width;
    }
    if (next >= 4000) {
      put(256);
      width = 9, next = 258, first = true;
    }
  }
  put(257);
  if (held) data += char(bits);
  std::string blocks;
  for (size_t i = 0; i < data.size(); i += 255)
    blocks += char(std::min<size_t>(255, data.size() - i)) + data.substr(i, 255);
  return blocks + std::string("\0", 1);
}

// A GIF of width x height pixels of 64 colours, its indexes a pattern; bad as GifLzwBlocks takes it.
std::string PatternGif(int width, int height, size_t bad = SIZE_MAX) {
  std::string gif = "GIF89a";
  gif += {char(width), char(width >> 8), char(height), char(height >> 8), '\xF7', '\0', '\0'};
  for (int i = 0; i < 256; ++i)
    gif += {char(i * 4), char(255 - i * 4), char(i * 16)};
  gif += {',', 0, 0, 0, 0, char(width), char(width >> 8), char(height), char(height >> 8), 0, 8};
  std::vector<uint8_t> indexes;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      indexes.push_back(uint8_t((x * 3 + y * 7) % 64));
  return gif + GifLzwBlocks(indexes, bad) + ";";
}

// A Windows bitmap file holding a picture file as its pixel data (compression 4 for a JPEG file, 5 for a
// PNG file; depth 0), as printers take them.
std::string BitmapHolding(const std::string& picture, uint32_t compression, int width, int height) {
  std::string bmp;
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      bmp += char(value >> (8 * i));
  };
  bmp += "BM";
  put(uint32_t(54 + picture.size()), 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(uint32_t(width), 4);
  put(uint32_t(height), 4);
  put(1, 2);
  put(0, 2);
  put(compression, 4);
  put(uint32_t(picture.size()), 4);
  return bmp + std::string(16, '\0') + picture;  // no resolution, no colour table
}

// A Windows bitmap file stored from the top: its rows in the other order, its height negative.
std::string TopDownBitmap(std::string bmp) {
  auto le32 = [&](size_t at) {
    return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
           uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
  };
  const size_t offset = le32(10), width = le32(18), height = le32(22), bits = uint8_t(bmp[28]);
  const size_t stride = (width * bits + 31) / 32 * 4;
  std::string rows;
  for (size_t y = height; y-- > 0;)
    rows += bmp.substr(offset + y * stride, stride);
  const int32_t negative = -int32_t(height);
  std::memcpy(&bmp[22], &negative, 4);
  return bmp.substr(0, offset) + rows;
}

// Damage the reader saw nothing of, or refused whole, is read as far as the data hold and named in one
// warning: a Deflate TIFF strip with bytes changed in a stored block (only its check value shows it;
// joined in silence before), a JPEG TIFF strip with bytes flipped where its decoder loses step with them
// (also in a last strip taller than the page needs: joined in silence before), a GIF with a code its LZW
// table does not hold yet (decoded into wrong rows in silence before), an uncompressed bitmap cut short in
// its pixel data (refused whole before), in colour and of palette entries; a run-length bitmap both
// overrunning a row and cut short gives one warning naming both; a palette bitmap declaring 256 colours
// with room for 16 (its other entries painted black in silence before). The sound files give every row
// and no warning.
TEST(DamagedPicturesTest, DamageTheReaderMissedIsNamedOnce) {
  KV_REQUIRE_PICTURE_TOOLS();
  KV_REQUIRE_PROGRAMS("pdfimages");
  TScratchDir dir;
  auto made = [&](const std::string& name) { return (dir / name).string(); };
  // Deflate data in stored blocks: a changed byte still inflates, only the check value at the end differs.
  MakeWith({"convert", "-seed", "3", "-size", "64x48", "plasma:", "-colorspace", "Gray", "-depth", "8",
            made("g.pgm")});
  const std::string pgm = FileBytes(dir / "g.pgm");
  const std::string samples = pgm.substr(pgm.size() - 64 * 48);
  auto deflateTiff = [&](std::string rows) {
    std::string packed(compressBound(uLong(rows.size())), '\0');
    uLongf size = uLongf(packed.size());
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                        reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()), 0),
              Z_OK);
    packed.resize(size);
    return GrayTiffOfStrips(64, 48, 8, 48, {packed});
  };
  WriteBytes(dir / "deflate.tif", deflateTiff(samples));
  {
    std::string flipped = FileBytes(dir / "deflate.tif");
    // The strip's data follow the header: two bytes of zlib header, five of the stored block's head.
    for (size_t i = 8 + 7 + 30 * 64; i < 8 + 7 + 30 * 64 + 8; ++i)
      flipped[i] = char(~flipped[i]);
    WriteBytes(dir / "flipped-deflate.tif", flipped);
  }
  // A JPEG page with bytes flipped in its strip where the decoder loses step with them (joined in silence
  // before).
  MakeWith({"convert", "-seed", "3", "-size", "64x48", "plasma:", "-depth", "8", "-compress", "JPEG",
            made("jpeg.tif")});
  {
    std::string tiff = FileBytes(dir / "jpeg.tif"), tables;
    uint64_t offset = 0, count = 0;
    {
      const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(made("jpeg.tif").c_str(), "r"), TIFFClose);
      ASSERT_TRUE(tif);
      uint64_t *offsets = nullptr, *counts = nullptr;
      uint32_t tablesSize = 0;
      void* tablesData = nullptr;
      ASSERT_TRUE(TIFFNumberOfStrips(tif.get()) == 1 &&
                  TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets) &&
                  TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) &&
                  TIFFGetField(tif.get(), TIFFTAG_JPEGTABLES, &tablesSize, &tablesData));
      offset = offsets[0], count = counts[0];
      tables.assign(static_cast<const char*>(tablesData), tablesSize);
    }
    const std::string strip =
        FlipWhereTheDecoderLosesStep(tiff.substr(offset, count), dir / "try.jpg", tables);
    ASSERT_FALSE(strip.empty()) << "no flip djpeg reads out of step";
    WriteBytes(dir / "flipped-jpeg.tif", tiff.replace(offset, count, strip));
  }
  // The same in the last strip of a JPEG page where that strip holds more rows than the page has left
  // (libtiff reads only the rows it needs, and its codec never reaches the bytes left over).
  MakeWith({"convert", made("g.pgm"), "-crop", "64x32+0+0", "+repage", made("top.pgm")});
  MakeWith({"convert", made("g.pgm"), "-crop", "64x32+0+16", "+repage", made("bottom.pgm")});
  for (const char* name : {"top", "bottom"})
    MakeWith({"cjpeg", "-grayscale", "-outfile", made(std::string(name) + ".jpg"),
              made(std::string(name) + ".pgm")});
  {
    const std::string bottom = FlipWhereTheDecoderLosesStep(FileBytes(dir / "bottom.jpg"), dir / "try.jpg");
    ASSERT_FALSE(bottom.empty()) << "no flip djpeg reads out of step";
    WriteBytes(dir / "tall-strip.tif", GrayTiffOfStrips(64, 48, 7, 32, {FileBytes(dir / "top.jpg"), bottom}));
  }
  WriteBytes(dir / "pattern.gif", PatternGif(100, 80));
  WriteBytes(dir / "bad-code.gif", PatternGif(100, 80, 16 * 100 + 50));
  // Bitmaps stored from the top, cut in their 19th row.
  MakeWith(
      {"convert", "-seed", "5", "-size", "40x30", "plasma:", "-type", "TrueColor", "BMP3:" + made("c.bmp")});
  MakeWith({"convert", "-seed", "5", "-size", "40x30", "plasma:", "-colors", "40", "-type", "Palette",
            "-compress", "None", "BMP3:" + made("p.bmp")});
  for (const char* name : {"c", "p"}) {
    const std::string bmp = TopDownBitmap(FileBytes(dir / (std::string(name) + ".bmp")));
    WriteBytes(dir / (std::string(name) + "-top.bmp"), bmp);
    const size_t offset = size_t(uint8_t(bmp[10])) | size_t(uint8_t(bmp[11])) << 8;
    const size_t stride = (bmp.size() - offset) / 30;
    WriteBytes(dir / (std::string(name) + "-cut.bmp"), bmp.substr(0, offset + 18 * stride + stride / 2));
  }
  // A run-length bitmap whose first run goes past its row, cut before its last rows.
  {
    const std::string rle = OverrunningRunLengthBitmap(dir);
    WriteBytes(dir / "overrun-cut.bmp", rle.substr(0, rle.size() - 40));
  }
  // The palette bitmap declaring 256 colours with room for its first 16 before the pixel data; and, as an
  // ImageMagick reads it, the same with its entries from the 17th on black.
  {
    const std::string bmp = FileBytes(dir / "p.bmp");
    const size_t offset = size_t(uint8_t(bmp[10])) | size_t(uint8_t(bmp[11])) << 8, table = 14 + 40;
    ASSERT_GT(offset, table + 16 * 4);
    std::string cut = bmp.substr(0, table + 16 * 4) + bmp.substr(offset);
    cut[10] = char(table + 16 * 4), cut[11] = 0;
    std::fill(cut.begin() + 46, cut.begin() + 50, '\0');  // the colours used: all 256
    WriteBytes(dir / "short-table.bmp", cut);
    std::string black = bmp;
    std::fill(black.begin() + long(table + 16 * 4), black.begin() + long(offset), '\0');
    WriteBytes(dir / "black-beyond.bmp", black);
  }
  const int all = 1000;
  struct TCase {
    const char* file;
    std::string source;   // the sound picture
    int rows;             // the rows from the top that are the sound picture's
    const char* warning;  // nullptr: none
  };
  const std::vector<TCase> cases = {
      {"deflate.tif", made("deflate.tif"), all, nullptr},
      {"flipped-deflate.tif", made("deflate.tif"), 30, "die Bilddaten der Bildseite 1 sind beschädigt"},
      {"jpeg.tif", made("jpeg.tif"), all, nullptr},
      {"flipped-jpeg.tif", "", 0, "die Bilddaten der Bildseite 1 sind beschädigt"},
      {"tall-strip.tif", "", 0, "die Bilddaten der Bildseite 1 sind beschädigt"},
      {"pattern.gif", made("pattern.gif"), all, nullptr},
      {"bad-code.gif", made("pattern.gif"), 16,
       "die Bilddaten enthalten nach 16 von 80 Zeilen einen ungültigen LZW-Code"},
      {"c-top.bmp", made("c.bmp"), all, nullptr},
      {"c-cut.bmp", made("c.bmp"), 18, "die Datei endet in den Bilddaten: 18 von 30 Zeilen gelesen"},
      {"p-top.bmp", made("p.bmp"), all, nullptr},
      {"p-cut.bmp", made("p.bmp"), 18, "die Datei endet in den Bilddaten: 18 von 30 Zeilen gelesen"},
      {"short-table.bmp", made("black-beyond.bmp"), all,
       "Pixel verweisen auf Farben hinter den 16 Einträgen der Farbtabelle (angegeben sind 256) und wurden "
       "schwarz gemalt"},
      {"overrun-cut.bmp", "", 0,
       "reichen 1-mal über das Ende einer Zeile hinaus (zuerst in Zeile 30); was darüber hinausgeht, wurde "
       "verworfen; die lauflängenkodierten Bilddaten enden vor dem Ende des Bildes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = dir / c.file, out = dir / (std::string(c.file) + ".pdf");
    const TRun run = JoinOne(file, out, 1);
    if (!c.source.empty()) {
      const int height = int(RgbRows(c.source).size());
      ASSERT_GT(height, 0);
      EXPECT_EQ(SameTopRows(out, 1, c.source, dir.Path()), std::min(c.rows, height));
    }
    if (!c.warning) {
      EXPECT_TRUE(run.warnings.empty()) << run.warnings.front();
      continue;
    }
    ExpectOneDamageWarning(run, file, c.warning);
  }
}

// A TIFF page in a form the reader lacks (a compression without its codec, floating-point samples, samples
// of 12 bits), or whose data lie outside the file, is no page read up to its damage (a missing codec's
// came out black): it is left out, and named with its cause, while the file's other pages and the inputs
// around it are joined (the samples stopped the whole join before; the pages after one whose strips lie
// past the end of the file were lost as if the file ended there); a file with no other page is refused
// with the cause (a file of one page whose strips lie past its end holds no page within it). Pages left out
// for different causes are named each with its own (all took the first one's before), one page in the
// singular.
TEST(DamagedPicturesTest, PagesInAFormTheReaderLacksAreLeftOutNamed) {
  KV_REQUIRE_PICTURE_TOOLS();
  for (const char* tool : {"tiffcp", "tiffinfo", "pdfimages"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  TScratchDir dir;
  auto made = [&](const std::string& name) { return (dir / name).string(); };
  for (int page = 0; page < 3; ++page)
    MakeWith({"convert", "-seed", std::to_string(page + 1), "-size", "30x20", "plasma:", "-depth", "8",
              "-compress", "LZW", made("p" + std::to_string(page) + ".tif")});
  MakeFloatTiff(dir / "float.tif", 4);
  MakeWith({"convert", "-seed", "5", "-size", "30x20", "plasma:", "-depth", "12", "-compress", "None",
            made("twelve.tif")});
  {
    std::string info;
    ASSERT_EQ(RunProgram({"tiffinfo", made("twelve.tif")}, &info), 0);
    EXPECT_NE(info.find("Bits/Sample: 12"), std::string::npos) << info;
  }
  MakeWith({"tiffcp", made("p0.tif"), made("p1.tif"), made("p2.tif"), made("three.tif")});
  MakeWith({"tiffcp", made("p0.tif"), made("float.tif"), made("p2.tif"), made("middle-float.tif")});
  MakeWith({"tiffcp", made("p0.tif"), made("twelve.tif"), made("p2.tif"), made("middle-12.tif")});
  // The compression tag of the directory of a page set to 34712 (JPEG 2000, which the library lacks).
  auto withCompression = [](std::string file, size_t page) {
    const TTiffChain chain = TiffChainOf(file);
    const size_t directory = size_t(chain.Directories.at(page));
    const size_t entries = size_t(uint8_t(file[directory])) | size_t(uint8_t(file[directory + 1])) << 8;
    for (size_t entry = directory + 2; entry < directory + 2 + 12 * entries; entry += 12)
      if (uint8_t(file[entry]) == 3 && uint8_t(file[entry + 1]) == 1) {  // tag 259
        file[entry + 8] = char(34712 & 0xFF);
        file[entry + 9] = char(34712 >> 8);
      }
    return file;
  };
  WriteBytes(dir / "middle-codec.tif", withCompression(FileBytes(dir / "three.tif"), 1));
  WriteBytes(dir / "only-codec.tif", withCompression(FileBytes(dir / "p0.tif"), 0));
  // The strip offsets of a page pointed past the end of the file.
  auto withStripsPastTheEnd = [](std::string file, size_t page) {
    const TTiffChain chain = TiffChainOf(file);
    const size_t directory = size_t(chain.Directories.at(page));
    const size_t entries = size_t(uint8_t(file[directory])) | size_t(uint8_t(file[directory + 1])) << 8;
    const uint32_t past = uint32_t(file.size()) + 4096;
    for (size_t entry = directory + 2; entry < directory + 2 + 12 * entries; entry += 12)
      if (uint8_t(file[entry]) == 17 && uint8_t(file[entry + 1]) == 1)  // tag 273
        for (int i = 0; i < 4; ++i)
          file[entry + 8 + size_t(i)] = char(past >> (8 * i));
    return file;
  };
  WriteBytes(dir / "middle-outside.tif", withStripsPastTheEnd(FileBytes(dir / "three.tif"), 1));
  WriteBytes(dir / "only-outside.tif", withStripsPastTheEnd(FileBytes(dir / "p0.tif"), 0));
  // The pictures around the file.
  MakeJpeg(dir, "before.jpg");
  MakeWith({"convert", "-seed", "6", "-size", "24x16", "plasma:", "-depth", "8", made("after.png")});
  struct TCase {
    const char* middle;  // its page 2 is left out
    const char* only;    // a file of that page alone
    const char* cause;
    const char* onlyCause = nullptr;  // the refusal of the file of that page alone, when not "Bildseite 1: "
  };
  const std::vector<TCase> cases = {
      {"middle-codec.tif", "only-codec.tif", "die Kompression 34712 wird nicht unterstützt"},
      {"middle-float.tif", "float.tif", "Gleitkomma-Abtastwerte von 32 Bit werden nicht unterstützt"},
      {"middle-12.tif", "twelve.tif", "Abtastwerte von 12 Bit werden nicht unterstützt"},
      {"middle-outside.tif", "only-outside.tif", "die Bilddaten liegen außerhalb der Datei",
       "keine Bildseite liegt innerhalb der Datei"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.middle);
    // The same whether the join decodes the pages itself or on picture threads ahead of it.
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      const fs::path out = dir / (std::string(c.middle) + ".pdf");
      const TRun run = Join({dir / "before.jpg", dir / c.middle, dir / "after.png"}, out, false, threads);
      EXPECT_TRUE(run.written);
      EXPECT_TRUE(run.errors.empty()) << run.errors.front();
      ASSERT_EQ(run.warnings.size(), 1u);
      EXPECT_EQ(run.warnings[0], FormatMessageText(kMergeImagePageLeftOut, {made(c.middle), "2", c.cause}));
      ASSERT_EQ(PageCountOf(out), 4);
      EXPECT_EQ(SameTopRows(out, 1, made("before.jpg"), dir.Path()), 48);
      EXPECT_EQ(SameTopRows(out, 2, made("p0.tif"), dir.Path()), 20);
      EXPECT_EQ(SameTopRows(out, 3, made("p2.tif"), dir.Path()), 20);
      EXPECT_EQ(SameTopRows(out, 4, made("after.png"), dir.Path()), 16);
    }
    const TRun only = Join({dir / c.only}, dir / "only.pdf");
    ASSERT_EQ(only.errors.size(), 2u);  // the file, then that the join has no pages
    EXPECT_NE(only.errors[0].find(made(c.only)), std::string::npos) << only.errors[0];
    EXPECT_NE(
        only.errors[0].find(c.onlyCause ? std::string(c.onlyCause) : std::string("Bildseite 1: ") + c.cause),
        std::string::npos)
        << only.errors[0];
    EXPECT_TRUE(only.warnings.empty());
  }
  // tiffcp reads the page after the one whose strips lie past the end, and so does the join.
  MakeWith({"tiffcp", made("middle-outside.tif") + ",2", made("after-outside.tif")});
  EXPECT_EQ(SameTopRows(dir / "middle-outside.tif.pdf", 3, made("after-outside.tif"), dir.Path()), 20);
  // Two causes in one file, each named with its own pages; two pages of one cause in the plural.
  MakeWith({"tiffcp", made("p0.tif"), made("float.tif"), made("p1.tif"), made("twelve.tif"), made("p2.tif"),
            made("float.tif"), made("mixed.tif")});
  const TRun mixed = Join({dir / "mixed.tif"}, dir / "mixed.pdf");
  EXPECT_TRUE(mixed.written);
  EXPECT_EQ(
      mixed.warnings,
      (std::vector<std::string>{
          FormatMessageText(
              kMergeImagePagesLeftOut,
              {made("mixed.tif"), "2, 6", "Gleitkomma-Abtastwerte von 32 Bit werden nicht unterstützt"}),
          FormatMessageText(kMergeImagePageLeftOut,
                            {made("mixed.tif"), "4", "Abtastwerte von 12 Bit werden nicht unterstützt"})}));
  ASSERT_EQ(PageCountOf(dir / "mixed.pdf"), 3);
  for (int page = 1; page <= 3; ++page)
    EXPECT_EQ(SameTopRows(dir / "mixed.pdf", page, made("p" + std::to_string(page - 1) + ".tif"), dir.Path()),
              20);
}

// In an English run the causes of a TIFF page left out, and of a TIFF file refused, are said in English:
// the reader's text nested in the join's message is translated with it, on one line (it kept a line
// break, and stayed German, before); one page left out is said in the singular ("image pages 2 were
// left out" before), two in the plural; and a damaged arithmetic code is named (the warning had no text).
TEST(DamagedPicturesTest, TiffCausesAreSaidInEnglishOnOneLine) {
  KV_REQUIRE_PICTURE_TOOLS();
  for (const char* tool : {"tiffcp", "tiffinfo", "msgfmt"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  TScratchDir dir;
  auto made = [&](const std::string& name) { return (dir / name).string(); };
  MakeWith({"convert", "-size", "30x20", "plasma:", "-depth", "8", "-compress", "LZW", made("p.tif")});
  MakeFloatTiff(dir / "float.tif", 1);
  MakeWith({"tiffcp", made("p.tif"), made("float.tif"), made("two.tif")});
  MakeWith({"tiffcp", made("p.tif"), made("float.tif"), made("float.tif"), made("three.tif")});
  WriteBytes(dir / "cut.tif", FileBytes(dir / "p.tif").substr(0, 8));  // no directory left
  WriteBytes(dir / "bad-code.jpg",
             FileBytes(TestSourceDir() / "fixtures" / "pictures" / "bad-arithmetic-code.jpg"));
  const TRun leftOut = Join({dir / "two.tif"}, dir / "two.pdf");
  const TRun twoLeftOut = Join({dir / "three.tif"}, dir / "three.pdf");
  const TRun refused = Join({dir / "cut.tif"}, dir / "cut.pdf");
  const TRun badCode = Join({dir / "bad-code.jpg"}, dir / "bad-code.pdf");
  ASSERT_EQ(leftOut.warnings.size(), 1u);
  ASSERT_EQ(twoLeftOut.warnings.size(), 1u);
  ASSERT_FALSE(refused.errors.empty());
  ASSERT_EQ(badCode.warnings.size(), 1u);
  MakeWith({"msgfmt", "-o", made("Tallowin.en"),
            (TestSourceDir().parent_path() / "apps/joiner/Language/Tallowin.en.po").string()});
  ASSERT_TRUE(BindTextDomainFile(dir / "Tallowin.en", "en"));
  const std::string english = TranslateFilledText(leftOut.warnings[0]);
  const std::string twoEnglish = TranslateFilledText(twoLeftOut.warnings[0]);
  const std::string refusal = TranslateFilledText(refused.errors[0]);
  const std::string badCodeEnglish = TranslateFilledText(badCode.warnings[0]);
  BindTextDomainFile({}, "de");
  EXPECT_EQ(english,
            "The image \"" + made("two.tif") +
                "\": image page 2 was left out: floating-point samples of 32 bits are not supported");
  EXPECT_EQ(twoEnglish,
            "The image \"" + made("three.tif") +
                "\": image pages 2-3 were left out: floating-point samples of 32 bits are not supported");
  EXPECT_NE(badCodeEnglish.find("damaged JPEG data: bad arithmetic code"), std::string::npos)
      << badCodeEnglish;
  EXPECT_EQ(badCodeEnglish.find("beschädigt"), std::string::npos) << badCodeEnglish;
  EXPECT_EQ(refusal.find_first_of("\r\n"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("Error loading the TIFF image: no image page lies inside the file (TIFF)"),
            std::string::npos)
      << refusal;
  for (const char* german : {"Fehler", "Bild ", "konnte", "Datei"})
    EXPECT_EQ(refusal.find(german), std::string::npos) << refusal;
}

// Sound pictures of every kind, joined together, give no warning, and each page shows the very pixels
// ImageMagick reads from its file (a passed-through JPEG decodes to them as well); an SVG drawing, whose
// renderings differ, only gives no warning. Arithmetic-coded JPEG files (refused before) are decoded and
// stored as decoded; a JPEG with bytes between its header segments (re-encoded at a loss before) is
// passed through without them, so that the page holds the file as its writer made it. Packed DIBs and
// bitmaps holding a PNG or JPEG file among them (refused before, as "not a Windows bitmap file" and "a
// bitmap depth of 0 bits").
TEST(DamagedPicturesTest, SoundPicturesOfEveryKindGiveNoWarningAndTheirPixels) {
  KV_REQUIRE_PICTURE_TOOLS();
  for (const char* tool : {"tiffcp", "pdfimages", "opj_compress"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  TScratchDir dir;
  auto made = [&](const std::string& name) { return (dir / name).string(); };
  const std::vector<std::string> plasma = {"-seed", "7", "-size", "40x30", "plasma:", "-depth", "8"};
  struct TKind {
    std::string file;
    std::vector<std::string> options;  // ImageMagick's, before the file name
  };
  const std::vector<TKind> kinds = {
      {"rgb.png", {}},
      {"gray.png", {"-colorspace", "Gray", "-define", "png:color-type=0"}},
      {"one-bit.png", {"-monochrome", "-define", "png:bit-depth=1"}},
      {"palette.png", {"-colors", "16", "-define", "png:color-type=3"}},
      {"interlaced.png", {"-interlace", "PNG"}},
      {"plain.gif", {"-colors", "64"}},
      {"interlaced.gif", {"-colors", "32", "-interlace", "GIF"}},
      {"colour.bmp", {"-type", "TrueColor"}},
      {"palette8.bmp", {"-colors", "40", "-type", "Palette", "-compress", "None"}},
      {"palette4.bmp", {"-colors", "12", "-type", "Palette", "-compress", "None"}},
      {"one-bit.bmp", {"-monochrome", "-compress", "None"}},
      {"rle8.bmp", {"-colors", "40", "-type", "Palette", "-compress", "RLE"}},
      {"rle4.bmp", {"-colors", "12", "-type", "Palette", "-compress", "RLE"}},
      {"none.tif", {"-compress", "None"}},
      {"lzw.tif", {"-compress", "LZW"}},
      {"zip.tif", {"-compress", "Zip"}},
      {"packbits.tif", {"-compress", "RLE"}},
      {"group4.tif", {"-monochrome", "-compress", "Group4"}},
      {"group3.tif", {"-monochrome", "-compress", "Fax"}},
      // Colours of 8 bits (ImageMagick writes a colour map of 16-bit values of its own otherwise).
      {"palette.tif", {"-colors", "16", "-depth", "8", "-type", "Palette", "-compress", "LZW"}},
      {"tiled.tif", {"-define", "tiff:tile-geometry=16x16", "-compress", "Zip"}},
      {"gray.tif", {"-colorspace", "Gray", "-compress", "LZW"}},
      {"plain.jpg", {"-quality", "90"}},
      {"progressive.jpg", {"-quality", "90", "-interlace", "JPEG"}},
      {"picture.psd", {}},
      {"icon.ico", {"-alpha", "off", "-resize", "32x32!"}},
  };
  std::vector<fs::path> inputs;
  std::vector<std::string> sources;  // the picture of each page
  for (const TKind& kind : kinds) {
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), plasma.begin(), plasma.end());
    argv.insert(argv.end(), kind.options.begin(), kind.options.end());
    argv.push_back((kind.file.ends_with(".bmp") ? "BMP3:" : "") + made(kind.file));
    MakeWith(argv);
    inputs.push_back(dir / kind.file);
    sources.push_back(made(kind.file) + (kind.file.ends_with(".psd") ? "[0]" : ""));
  }
  {
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), plasma.begin(), plasma.end());
    argv.push_back(made("plasma.ppm"));
    MakeWith(argv);
  }
  MakeWith({"cjpeg", "-arithmetic", "-outfile", made("arithmetic.jpg"), made("plasma.ppm")});
  MakeWith({"cjpeg", "-arithmetic", "-progressive", "-outfile", made("arithmetic-progressive.jpg"),
            made("plasma.ppm")});
  MakeWith({"cjpeg", "-outfile", made("clean.jpg"), made("plasma.ppm")});
  const std::string clean = FileBytes(dir / "clean.jpg");
  WriteBytes(dir / "junk.jpg",
             clean.substr(0, clean.find("\xFF\xDB")) + "abc" + clean.substr(clean.find("\xFF\xDB")));
  for (const char* name : {"arithmetic.jpg", "arithmetic-progressive.jpg", "junk.jpg"}) {
    inputs.push_back(dir / name);
    sources.push_back(made(std::string(name) == "junk.jpg" ? "clean.jpg" : name));
  }
  MakeWith({"convert", "-seed", "8", "-size", "64x48", "plasma:", "-depth", "8", made("p.png")});
  MakeWith({"opj_compress", "-i", made("p.png"), "-o", made("picture.jp2")});
  inputs.push_back(dir / "picture.jp2");
  sources.push_back(made("picture.jp2"));
  MakeWith({"tiffcp", "-c", "lzw", made("lzw.tif"), made("zip.tif"), made("palette.tif"), made("pages.tif")});
  inputs.push_back(dir / "pages.tif");
  for (const char* page : {"[0]", "[1]", "[2]"})
    sources.push_back(made("pages.tif") + page);
  // Packed DIBs (one without an extension: known by its content), and bitmaps holding a PNG or JPEG file.
  MakeWith({"convert", "-seed", "7", "-size", "40x30", "plasma:", "-depth", "8", "-type", "TrueColor",
            "DIB:" + made("clip24")});
  MakeWith({"convert", "-seed", "7", "-size", "40x30", "plasma:", "-depth", "8", "-colors", "40", "-type",
            "Palette", "-compress", "None", "DIB:" + made("clip8.dib")});
  WriteBytes(dir / "png-inside.bmp", BitmapHolding(FileBytes(dir / "rgb.png"), 5, 40, 30));
  WriteBytes(dir / "jpeg-inside.bmp", BitmapHolding(FileBytes(dir / "plain.jpg"), 4, 40, 30));
  for (const auto& [file, source] :
       {std::pair{"clip24", "DIB:" + made("clip24")}, std::pair{"clip8.dib", "DIB:" + made("clip8.dib")},
        std::pair{"png-inside.bmp", made("rgb.png")}, std::pair{"jpeg-inside.bmp", made("plain.jpg")}}) {
    inputs.push_back(dir / file);
    sources.push_back(source);
  }
  WriteBytes(dir / "drawing.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\"><rect x=\"5\" y=\"5\" "
             "width=\"20\" height=\"10\" fill=\"navy\"/></svg>");
  inputs.push_back(dir / "drawing.svg");
  const TRun run = JoinFiles(inputs, dir / "out.pdf", int(sources.size()) + 1);
  EXPECT_TRUE(run.warnings.empty()) << run.warnings.front();
  for (size_t page = 0; page < sources.size(); ++page) {
    SCOPED_TRACE(sources[page]);
    const int height = int(RgbRows(sources[page]).size());
    ASSERT_GT(height, 0);
    EXPECT_EQ(SameTopRows(dir / "out.pdf", int(page) + 1, sources[page], dir.Path()), height);
  }
  EXPECT_NE(ReadFileText(dir / "out.pdf").find(clean), std::string::npos);
}

// A TIFF page stored turned comes out upright: its page takes the turned size.
TEST(DamagedPicturesTest, TurnedTiffPagesAreUpright) {
  KV_REQUIRE_PICTURE_TOOLS();
  TScratchDir dir;
  const fs::path file = dir / "turned.tif";
  MakeWith({"convert", "-size", "30x20", "plasma:", file.string()});
  MakeWith({"tiffset", "-s", "274", "6", file.string()});
  const TRun run = Join({file}, dir / "out.pdf");
  EXPECT_TRUE(run.written);
  EXPECT_NE(PdfInfoField(dir / "out.pdf", "Page size:").find("20 x 30"), std::string::npos)
      << PdfInfoField(dir / "out.pdf", "Page size:");
}

// A JPEG that refines the same coefficients thousands of times, from a few bytes a scan, is read up to a
// hundred passes over its blocks wherever the JPEG library decodes it (for OCR, inside a Windows bitmap;
// by the join itself and on picture threads): its page is the picture of the scans read, with one warning
// that names the file as damaged and how many scans were read. The library read every scan before, block
// by block.
TEST(DamagedPicturesTest, AJpegRefinedOverAndOverIsReadUpToItsBound) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  const std::string jpeg = JpegOfRepeatedScans(true, 3000);
  WriteBytes(dir / "refined.jpg", jpeg);
  WriteBytes(dir / "refined.bmp", BitmapHolding(jpeg, 4, 512, 512));
  const std::string read = "die Bilddaten haben zu viele Durchgänge; nur die ersten 100 wurden gelesen";
  for (const unsigned threads : {1u, 3u})
    for (const auto& [file, ocr] :
         std::vector<std::pair<fs::path, bool>>{{dir / "refined.jpg", true}, {dir / "refined.bmp", false}}) {
      SCOPED_TRACE(file.filename().string() + " on " + std::to_string(threads) + " threads");
      const TRun run = Join({file}, dir / "out.pdf", ocr, threads);
      EXPECT_TRUE(run.written);
      EXPECT_TRUE(run.errors.empty()) << run.errors.front();
      EXPECT_EQ(PageCountOf(dir / "out.pdf"), 1);
      EXPECT_EQ(run.warnings,
                std::vector<std::string>{FormatMessageText(kMergeImageDamaged, {file.string(), read})});
    }
  // The catalogue says it whole in English.
  if (!MachineHasPrograms({"msgfmt"})) return;
  ASSERT_EQ(RunProgram({"msgfmt", "-o", (dir / "Tallowin.en").string(),
                        (TestSourceDir().parent_path() / "apps/joiner/Language/Tallowin.en.po").string()}),
            0);
  ASSERT_TRUE(BindTextDomainFile(dir / "Tallowin.en", "en"));
  const std::string english =
      TranslateFilledText(FormatMessageText(kMergeImageDamaged, {(dir / "refined.jpg").string(), read}));
  BindTextDomainFile({}, "de");
  EXPECT_EQ(english,
            "Picture \"" + (dir / "refined.jpg").string() +
                "\" is damaged and was read as far as possible: the picture data have too many scans; "
                "only the first 100 were read");
}

}  // namespace damaged_pictures_test
