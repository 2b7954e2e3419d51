/*
 * Checks the file helpers against real files: recognising PDF, Office and OLE files, 64-bit sizes,
 * folder listings and name masks. The tests that need files write them into a TScratchDir of their
 * own, call the helper with the full path and compare the result. The listing tests share a
 * fixture that builds the same small tree before each of them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "Platform/SystemUtils.h"
#include "support/TestSupport.h"

namespace {

std::string Path(const TScratchDir& dir, const std::string& name) {
  return (dir / name).string();
}

TEST(FileKinds, PdfSignatureTable) {
  TScratchDir dir;
  // The at249 and at250 rows pin the search limit: "%PDF-1." has 7 characters, so after 249 bytes
  // it ends at byte 256 and counts, after 250 it ends at 257 and does not. The zeros row gives its
  // length, 2 + 8 = 10, because a plain literal would end at the first NUL.
  struct TCase {
    const char* name;
    std::string bytes;
    bool pdf;
  } cases[] = {
      {"plain.pdf", "%PDF-1.7\n", true},
      {"preamble100.bin", std::string(100, 'x') + "%PDF-1.4", true},
      {"at249.bin", std::string(249, 'x') + "%PDF-1.", true},  // the signature ends at byte 256
      {"at250.bin", std::string(250, 'x') + "%PDF-1.", false},
      {"at300.bin", std::string(300, 'x') + "%PDF-1.4", false},
      {"pdf2.pdf", "%PDF-2.0", true},
      {"ps.ps", "%!PS-Adobe-3.0", true},
      {"cso.bin", "%CSO-1.0", true},
      {"lower.pdf", "%pdf-1.4", false},
      {"bare.pdf", "%PDF-", false},
      {"zeros.bin", std::string("\0\0%PDF-1.3", 10), true},  // bytes are characters, NUL included
      {"empty.pdf", "", false},
  };
  for (const auto& c : cases) {
    WriteBytes(dir / c.name, c.bytes);
    EXPECT_EQ(IsPdfFile(Path(dir, c.name)), c.pdf) << c.name;
  }
  // A path that cannot be read as a file gives false, not an exception.
  EXPECT_FALSE(IsPdfFile(Path(dir, "missing.pdf")));
  EXPECT_FALSE(IsPdfFile(dir.Path().string()));  // a folder
}

TEST(FileKinds, OfficeOpenXmlTable) {
  TScratchDir dir;
  // The r of "rest" ends the hex escape; a following digit or a letter from a to f would be taken
  // into it.
  const std::string zip("PK\x03\x04rest", 8);
  // Name and content must both fit: archive.zip and old.doc have the right bytes but the wrong
  // extension, text.docx the reverse, and short.docx stops after three signature bytes. The
  // extension's case does not matter.
  struct TCase {
    const char* name;
    std::string bytes;
    bool office;
  } cases[] = {
      {"report.DOCX", zip, true},    {"sheet.xlsb", zip, true},       {"print.xps", zip, true},
      {"show.PpSm", zip, true},      {"archive.zip", zip, false},     {"noext", zip, false},
      {"text.docx", "plain", false}, {"short.docx", "PK\x03", false}, {"old.doc", zip, false},
  };
  for (const auto& c : cases) {
    WriteBytes(dir / c.name, c.bytes);
    EXPECT_EQ(IsOfficeOpenXmlFile(Path(dir, c.name)), c.office) << c.name;
  }
  EXPECT_FALSE(IsOfficeOpenXmlFile(Path(dir, "missing.docx")));
}

TEST(FileKinds, OleStorage) {
  TScratchDir dir;
  const std::string signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // 8 + 504 gives 512 bytes. The next file has the same signature but only 108 bytes and is
  // refused, so the signature alone is not enough.
  WriteBytes(dir / "doc.doc", signature + std::string(504, '\0'));
  WriteBytes(dir / "short.doc", signature + std::string(100, '\0'));
  WriteBytes(dir / "other.doc", std::string(512, 'x'));
  EXPECT_TRUE(IsOleStorageFile(Path(dir, "doc.doc")));
  EXPECT_FALSE(IsOleStorageFile(Path(dir, "short.doc")));
  EXPECT_FALSE(IsOleStorageFile(Path(dir, "other.doc")));
  EXPECT_FALSE(IsOleStorageFile(Path(dir, "missing.doc")));
}

TEST(FileKinds, OfficeXmlTable) {
  TScratchDir dir;
  const std::string pi = "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Word.Document\"?>\n";
  // Three things must hold: the .xml extension in either case, the mso-application instruction
  // outside the root element, and well-formed XML. The broken row starts with a good instruction
  // and still fails, so the content after it counts too.
  struct TCase {
    const char* name;
    std::string bytes;
    bool office;
  } cases[] = {
      {"word.xml", pi + "<w:wordDocument xmlns:w=\"urn:x\"/>", true},
      {"upper.XML", pi + "<root/>", true},
      {"plain.xml", "<?xml version=\"1.0\"?><root/>", false},
      {"nested.xml", "<root><?mso-application progid=\"Excel.Sheet\"?></root>", false},  // not top level
      {"broken.xml", pi + "<root><unclosed></root>", false},
      {"word.txt", pi + "<root/>", false},
  };
  for (const auto& c : cases) {
    WriteBytes(dir / c.name, c.bytes);
    EXPECT_EQ(IsOfficeXmlFile(Path(dir, c.name)), c.office) << c.name;
  }
}

TEST(FileKinds, FileSize64BeyondFourGiB) {
  TScratchDir dir;
  // The temporary stream below closes at the end of its statement, so the byte is written before
  // truncate extends the file.
  const auto big = dir / "big.bin";
  { std::ofstream(big).put('x'); }
  // The cast comes before the shift because 5 << 30 does not fit a 32-bit int. A size cut to 32
  // bits would come out as 1 GiB + 3, so the test would notice it.
  const int64_t size = (int64_t(5) << 30) + 3;
  ASSERT_EQ(::truncate(big.c_str(), size), 0);  // sparse: takes no disk space
  EXPECT_EQ(GetFileSize64(big.string()), size);
  EXPECT_EQ(GetFileSize64((dir / "b?g.*").string()), size);  // the first matching entry
  // A missing file and a folder both give 0, the same as an empty file would.
  EXPECT_EQ(GetFileSize64((dir / "missing.bin").string()), 0);
  EXPECT_EQ(GetFileSize64(dir.Path().string()), 0);
}

// Each test gets a fresh fixture object and so its own tree; changes made by one test do not reach
// the next.
class FolderListing : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"a.old", "b.OLD", "c.txt", ".hidden.old", "sub/d.old", "sub/e.ttf", "x.old/f.old"}) {
      std::filesystem::create_directories((dir_ / name).parent_path());
      WriteBytes(dir_ / name, "x");
    }
    // A folder named like an old file, to show that listings hold files only.
    std::filesystem::create_directories(dir_ / "c.old");
    // The link leads back to the top folder, so a recursive search that followed it would go round
    // in circles.
    std::filesystem::create_directory_symlink(dir_.Path(), dir_ / "sub/loop");
  }
  std::string P(const std::string& name) { return (dir_ / name).string(); }
  TScratchDir dir_;
};

// Without recursion the list is emptied first, so the stale entry goes. b.OLD is missing because
// the suffix must be lower case, and .hidden.old is passed over here, though the recursive search
// finds it.
TEST_F(FolderListing, FindOldFilesWithoutRecurse) {
  std::vector<std::string> list{"stale entry"};
  FindOldFiles(dir_.Path().string(), list, "*", false);
  EXPECT_EQ(list, std::vector<std::string>{P("a.old")});
}

// With recursion the results are added to what the list holds, hence the clear before the second
// search. The slash at the end of the folder must not be doubled in the paths found.
TEST_F(FolderListing, FindOldFilesRecurseKeepsListAndSearchesMatchingFolders) {
  std::vector<std::string> list{"kept"};
  FindOldFiles(dir_.Path().string() + "/", list, "*", true);
  EXPECT_EQ(list, (std::vector<std::string>{"kept", P(".hidden.old"), P("a.old"), P("sub/d.old"),
                                            P("x.old/f.old")}));
  list.clear();
  FindOldFiles(dir_.Path().string(), list, "*.old", true);  // "sub" does not match the mask
  EXPECT_EQ(list, (std::vector<std::string>{P(".hidden.old"), P("a.old"), P("x.old/f.old")}));
}

// The first call empties the list, the recursive second one appends to it. Unlike in FindOldFiles,
// the mask does not limit the folders entered: sub/e.ttf is found although "sub" does not match
// "*.TTF".
TEST_F(FolderListing, ListFolderFilesLeavesOutOldFilesAndFolders) {
  std::vector<std::string> list{"stale entry"};
  ListFolderFiles(dir_.Path().string(), list, "*", false);
  EXPECT_EQ(list, (std::vector<std::string>{P("b.OLD"), P("c.txt")}));
  ListFolderFiles(dir_.Path().string(), list, "*.TTF", true);  // masks ignore case; the loop is not followed
  EXPECT_EQ(list, (std::vector<std::string>{P("b.OLD"), P("c.txt"), P("sub/e.ttf")}));
}

// A star may stand for nothing, a question mark needs exactly one character, and square brackets
// are plain characters. "*.*" also takes names without a dot, and an empty mask takes "file".
TEST(FileKinds, MaskTable) {
  struct TCase {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"a.ttf", "*.ttf", true},
      {"A.TTF", "*.ttf", true},
      {"a.ttf.old", "*.ttf", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"noext", "*.*", true},
      {"x[1].pdf", "x[1]*", true},
      {"aaa", "*a*a*a", true},
      {"aa", "*a*a*a", false},
      {"", "*", true},
      {"file", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

}  // namespace
