// The message reader on messages written here and on real messages, damaged files included, and the
// embedding of a message's attachments into a PDF.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "Libraries/Msg/MsgAttachments.h"
#include "Libraries/Msg/MsgReader.h"
#include "MsgFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string StreamText(TMsgAttachment& item) {
  const auto& bytes = item.Stream->Bytes();
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> Names(TMsgReader& reader) {
  std::vector<std::string> names;
  for (int i = 0; i < reader.Attachments().Count(); ++i)
    names.push_back(reader.Attachments().Items(i).FileName);
  return names;
}

TEST(MsgReader, ReadsSubjectAndAttachmentsInNumberOrder) {
  std::vector<TMsgEntry> root{MsgText(0x0037, "Hi", std::string("\0\0junk", 6))};
  for (int i = 0; i < 12; ++i)
    root.push_back(MsgAttachment(i, "file" + std::to_string(i) + ".txt", "data " + std::to_string(i)));
  TMsgReader reader;
  reader.OpenBytes(Bytes(MakeMsgFile(root)));
  EXPECT_EQ(reader.Subject(), "Hi");
  ASSERT_EQ(reader.Attachments().Count(), 12);
  for (int i = 0; i < 12; ++i) {
    TMsgAttachment& item = reader.Attachments().Items(i);
    EXPECT_EQ(item.FileName, "file" + std::to_string(i) + ".txt");
    EXPECT_EQ(item.FileExt, ".txt");
    EXPECT_EQ(StreamText(item), "data " + std::to_string(i));
  }
  EXPECT_EQ(MsgAttachmentStorageName(10), "__attach_version1.0_#0000000A");
  EXPECT_EQ(MsgAttachmentStorageName(255), "__attach_version1.0_#000000FF");
}

TEST(MsgReader, SkipsAttachmentsWithoutNameOrDataAndStopsAtAGap) {
  TMsgEntry embeddedMessage = MsgAttachment(3, "inner.msg", "", "", false);
  embeddedMessage.Children.push_back({"__substg1.0_3701000D", "", {MsgText(0x0037, "inner")}, true});
  const std::vector<TMsgEntry> root{
      MsgAttachment(0, "", "short data", "SHORT.TXT"),  // only the short name
      MsgAttachment(1, "", "no name"),                  // neither name
      MsgAttachment(2, "nodata.bin", "", "", false),    // no data stream
      embeddedMessage,                                  // an attached message: a storage, no bytes
      MsgAttachment(4, "last.txt", "last"),
      MsgAttachment(6, "after-gap.txt", "never"),  // number 5 is missing
  };
  TMsgReader reader;
  reader.OpenBytes(Bytes(MakeMsgFile(root)));
  EXPECT_EQ(reader.Subject(), "");
  EXPECT_EQ(Names(reader), (std::vector<std::string>{"SHORT.TXT", "last.txt"}));
  EXPECT_EQ(StreamText(reader.Attachments().Items(0)), "short data");
}

TEST(MsgReader, NamesAreFoundWithoutRegardToCase) {
  TMsgEntry subject = MsgText(0x0037, "lower");
  subject.Name = "__substg1.0_0037001f";
  TMsgReader reader;
  reader.OpenBytes(Bytes(MakeMsgFile({subject})));
  EXPECT_EQ(reader.Subject(), "lower");
}

// Offsets in a compound file with 512-byte sectors.
uint32_t Le32(const std::string& file, size_t at) {
  uint32_t value;
  std::memcpy(&value, file.data() + at, 4);
  return value;
}
void SetLe32(std::string& file, size_t at, uint32_t value) {
  std::memcpy(file.data() + at, &value, 4);
}

TEST(MsgReader, DamagedFilesRaiseNamingTheFile) {
  // A subject large enough to live in regular sectors, so its chain runs through the FAT.
  const std::string good =
      MakeMsgFile({MsgText(0x0037, std::string(3000, 'x')), MsgAttachment(0, "a.txt", "a")});
  ASSERT_EQ(Le32(good, 0x1E) & 0xFFFF, 9u);  // 512-byte sectors
  const uint32_t fatSector = Le32(good, 0x4C);
  const uint32_t dirSector = Le32(good, 0x30);

  std::string cycle = good;  // the directory chain points back at its own first sector
  SetLe32(cycle, 512 + size_t(fatSector) * 512 + size_t(dirSector) * 4, dirSector);

  std::string huge = good;  // the subject's directory entry claims 2 GiB
  const std::string name16 = std::string("_\0_\0s\0u\0b\0s\0t\0g\0", 16);
  const size_t entry = huge.find(name16, 512);
  ASSERT_NE(entry, std::string::npos);
  SetLe32(huge, entry + 0x78, 0x7FFFFFF0);

  std::string badSector = good;  // the first FAT sector lies far beyond the end of the file
  SetLe32(badSector, 0x4C, 0x00FFFFF0);

  const std::vector<std::pair<const char*, std::string>> cases{
      {"not a compound file", "From: someone\r\n\r\nplain text"},
      {"empty", ""},
      {"truncated", good.substr(0, 700)},
      {"directory chain in a cycle", cycle},
      {"stream larger than the file", huge},
      {"FAT sector outside the file", badSector},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    TMsgReader reader;
    try {
      reader.OpenBytes(Bytes(bytes), "damaged.msg");
      // The damaged part is refused or cut at the cycle; what is intact may still be read, and
      // nothing else.
      EXPECT_TRUE(reader.Subject().empty() || reader.Subject() == std::string(3000, 'x'));
    } catch (const EMsgReadError& error) {
      EXPECT_NE(std::string(error.what()).find("damaged.msg"), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(TMsgReader().OpenBytes(Bytes(cases[0].second)), EMsgReadError);
  TScratchDir dir;
  EXPECT_THROW(TMsgReader().Open((dir / "missing.msg").string()), EMsgReadError);
}

// Twenty attachments whose data entries all name the one sector chain of attachment 0: a file of a
// few KB that claims many times its size. The streams read from one message stay within twice the
// file's size, so such a message is refused; sound ones of the same shape read.
TEST(MsgReader, StreamsSharingTheirSectorsCannotMultiplyTheFile) {
  std::vector<TMsgEntry> root{MsgText(0x0037, "shared")};
  root.push_back(MsgAttachment(0, "big.bin", std::string(8192, 'A')));
  for (int i = 1; i <= 20; ++i)
    root.push_back(MsgAttachment(i, "small" + std::to_string(i) + ".bin", "x"));
  const std::string sound = MakeMsgFile(root);
  TMsgReader reader;
  reader.OpenBytes(Bytes(sound));
  ASSERT_EQ(reader.Attachments().Count(), 21);

  // Every data entry (128-byte directory entries, named in UTF-16) takes attachment 0's chain.
  std::string name16;
  for (char c : std::string("__substg1.0_37010102"))
    name16 += {c, '\0'};
  std::string shared = sound;
  std::vector<size_t> entries;
  for (size_t at = 512; at + 128 <= shared.size(); at += 128)
    if (shared.compare(at, name16.size(), name16) == 0) entries.push_back(at);
  ASSERT_EQ(entries.size(), 21u);
  const auto big = std::find_if(entries.begin(), entries.end(),
                                [&](size_t at) { return Le32(shared, at + 0x78) == 8192; });
  ASSERT_NE(big, entries.end());
  for (const size_t at : entries) {
    SetLe32(shared, at + 0x74, Le32(shared, *big + 0x74));
    SetLe32(shared, at + 0x78, 8192);
  }
  ASSERT_GT(21 * 8192, int(3 * shared.size()));
  TMsgReader hostile;
  try {
    hostile.OpenBytes(Bytes(shared), "shared.msg");
    ADD_FAILURE() << "read " << hostile.Attachments().Count() << " attachments";
  } catch (const EMsgReadError& error) {
    EXPECT_NE(std::string(error.what()).find("shared.msg"), std::string::npos) << error.what();
  }
}

TEST(MsgReader, RealMessages) {
  KV_REQUIRE_CORPUS();
  const fs::path folder = CorpusDir() / "msg";
  struct TCase {
    const char* file;
    const char* subject;
    std::vector<std::string> attachments;
  };
  const std::vector<TCase> cases{
      {"Simple.msg", "Simple", {}},
      {"attachmentFiles.msg", "attachmentFiles", {"jpg.jpg", "png.png", "tif.tif"}},
      {"attachmentsOrder.msg", "Attachments order", {"A.docx", "B.docx", "C.docx", "D.docx"}},
      {"attachAndInline.msg", "Attach and inline", {"attach.png", "image001.png"}},
      // The attached message is a storage, not data: only the picture beside it is listed.
      {"msgInMsg.msg", "I have attachments!", {"green.png"}},
      // Its allocation table spans several sectors; its one attachment is a message.
      {"longerFat.msg", "Has Has 64KB bin.msg", {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.file);
    TMsgReader reader;
    reader.Open((folder / test.file).string());
    EXPECT_EQ(reader.Subject(), test.subject);
    EXPECT_EQ(Names(reader), test.attachments);
    EXPECT_FALSE(reader.TextProperty(msg_property::Body).empty());
  }
  // The pictures come out whole: each starts with its format's signature.
  TMsgReader reader;
  reader.Open((folder / "attachmentFiles.msg").string());
  ASSERT_EQ(reader.Attachments().Count(), 3);
  EXPECT_EQ(StreamText(reader.Attachments().Items(0)).substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(StreamText(reader.Attachments().Items(1)).substr(1, 3), "PNG");
  // An 8-bit property is read as Windows-1252 where there is no Unicode form.
  reader.Open((folder / "nonUnicodeMail.msg").string());
  EXPECT_EQ(reader.Subject(), "");
  EXPECT_FALSE(reader.TextProperty(msg_property::Subject).empty());
}

fs::path ExamplePdf() {
  return fs::path(KV_FIXTURE_DIR).parent_path().parent_path() / "examples" / "first.pdf";
}

std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(RunProgram(argv, &out), 0) << argv[0];
  return out;
}

TEST(EmbedMsgAttachments, EmbedsEveryAttachmentAndLeavesThePdfAloneOtherwise) {
  TScratchDir dir;
  const fs::path pdf = dir / "mail.pdf";
  fs::copy_file(ExamplePdf(), pdf);
  const auto original = ReadBytes(pdf);

  // Nothing to embed, or no message at all: the PDF stays byte for byte as it was.
  WriteBytes(dir / "none.msg", MakeMsgFile({MsgText(0x0037, "no attachments")}));
  WriteBytes(dir / "text.msg", "not a compound file");
  for (const char* message : {"none.msg", "text.msg", "missing.msg"}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(EmbedMsgAttachments((dir / message).string(), pdf.string()), 0);
    EXPECT_EQ(ReadBytes(pdf), original);
  }
  // A PDF that cannot be opened: nothing embedded, nothing written.
  WriteBytes(dir / "two.msg", MakeMsgFile({MsgAttachment(0, "notes.txt", "first attachment"),
                                           MsgAttachment(1, "", "x", "B.BIN")}));
  WriteBytes(dir / "broken.pdf", "%PDF-1.4 nothing else");
  EXPECT_EQ(EmbedMsgAttachments((dir / "two.msg").string(), (dir / "broken.pdf").string()), 0);

  EXPECT_EQ(EmbedMsgAttachments((dir / "two.msg").string(), pdf.string()), 2);
  const std::string list = Output({"pdfdetach", "-list", pdf.string()});
  EXPECT_NE(list.find("2 embedded files"), std::string::npos) << list;
  EXPECT_NE(list.find("notes.txt"), std::string::npos) << list;
  EXPECT_NE(list.find("B.BIN"), std::string::npos) << list;
  Output({"pdfdetach", "-save", "1", "-o", (dir / "out.txt").string(), pdf.string()});
  const auto saved = ReadBytes(dir / "out.txt");
  EXPECT_EQ(std::string(saved.begin(), saved.end()), "first attachment");
  EXPECT_EQ(RunProgram({"qpdf", "--check", pdf.string()}), 0);
}

// The names a message gives its attachments are no paths: the joined PDF carries plain file names, and
// a reader that saves every attachment writes inside the folder it is given, under those names.
TEST(EmbedMsgAttachments, AttachmentNamesBecomePlainFileNames) {
  if (!ProgramAvailable("pdfdetach")) GTEST_SKIP() << "pdfdetach is not installed";
  TScratchDir dir;
  const fs::path pdf = dir / "mail.pdf";
  fs::copy_file(ExamplePdf(), pdf);
  const std::vector<std::string> given = {"..",        "C:\\Windows\\evil.txt", "two\nlines.txt", "a;b.txt",
                                          "$(id).txt", "../../../outside.txt"};
  std::vector<TMsgEntry> root;
  for (size_t i = 0; i < given.size(); ++i)
    root.push_back(MsgAttachment(int(i), given[i], "data " + std::to_string(i)));
  WriteBytes(dir / "hostile.msg", MakeMsgFile(root));
  ASSERT_EQ(EmbedMsgAttachments((dir / "hostile.msg").string(), pdf.string()), int32_t(given.size()));
  const fs::path saved = dir / "saved";
  fs::create_directory(saved);
  ASSERT_EQ(RunProgram({"pdfdetach", "-saveall", "-o", saved.string(), pdf.string()}), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
    if (entry.path() != pdf && entry.path().filename() != "hostile.msg" && entry.path() != saved)
      names.push_back(fs::relative(entry.path(), dir.Path()).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"saved/$(id).txt", "saved/Anhang", "saved/a;b.txt",
                                             "saved/evil.txt", "saved/outside.txt", "saved/twolines.txt"}));
}

}  // namespace
