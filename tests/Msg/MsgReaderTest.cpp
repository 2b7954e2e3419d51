// The message reader on messages written here and on real messages, damaged files included, and the
// embedding of a message's attachments into a PDF.
#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>

#include "Libraries/Msg/CompoundDirectory.h"
#include "Libraries/Msg/CompoundWriter.h"
#include "Libraries/Msg/MsgAttachments.h"
#include "Libraries/Msg/MsgReader.h"
#include "Libraries/PDF/Document/PdfDocument.h"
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

TEST(MsgReader, SkipsAttachmentsWithoutNameOrDataAndReadsPastAGap) {
  const std::vector<TMsgEntry> root{
      MsgAttachment(0, "", "short data", "SHORT.TXT"),  // only the short name
      MsgAttachment(1, "", "no name"),                  // neither name
      MsgAttachment(2, "nodata.bin", "", "", false),    // no data stream
      MsgAttachment(4, "last.txt", "last"),
      MsgAttachment(6, "after-gap.txt", "kept"),  // number 5 is missing
  };
  TMsgReader reader;
  reader.OpenBytes(Bytes(MakeMsgFile(root)));
  EXPECT_EQ(reader.Subject(), "");
  EXPECT_EQ(Names(reader), (std::vector<std::string>{"SHORT.TXT", "last.txt", "after-gap.txt"}));
  EXPECT_TRUE(reader.Unread().empty());
  EXPECT_EQ(StreamText(reader.Attachments().Items(0)), "short data");
}

// An attached message (a storage where the data would be) becomes a message file of its own, named as
// the attachment (or its message) is: subject, body, its own attachment and a nested message come
// along, with the map of named properties of the message that holds it, and its properties' header
// grows to that of a message file. One without any name is named as not embedded.
TEST(MsgReader, AttachedMessagesBecomeMessageFiles) {
  TMsgEntry nested{"__attach_version1.0_#00000000", "", {MsgText(0x3001, "Deepest")}, true};
  nested.Children.push_back({"__substg1.0_3701000D", "", {MsgText(0x0037, "deepest subject")}, true});
  const std::string properties(24, 'h');
  TMsgEntry inner{"__substg1.0_3701000D",
                  "",
                  {MsgText(0x0037, "inner subject"),
                   MsgText(0x1000, std::string(2600, 'w')),
                   {"__properties_version1.0", properties + std::string(16, 'p'), {}, false},
                   MsgAttachment(1, "photo.png", "picture bytes"),
                   nested},
                  true};
  TMsgEntry byDisplayName{"__attach_version1.0_#00000000", "", {MsgText(0x3001, "Forwarded: Plans")}, true};
  byDisplayName.Children.push_back(inner);
  TMsgEntry bySubject{"__attach_version1.0_#00000001", "", {}, true};
  bySubject.Children.push_back({"__substg1.0_3701000D", "", {MsgText(0x0037, "Only a subject")}, true});
  TMsgEntry nameless{"__attach_version1.0_#00000002", "", {}, true};
  nameless.Children.push_back({"__substg1.0_3701000D", "", {MsgText(0x1000, "no subject")}, true});
  TMsgEntry namedMsg = MsgAttachment(3, "saved.MSG", "", "", false);
  namedMsg.Children.push_back({"__substg1.0_3701000D", "", {MsgText(0x0037, "named")}, true});
  const TMsgEntry names{"__nameid_version1.0", "", {{"__substg1.0_00020102", "GUIDS", {}, false}}, true};
  TMsgReader reader;
  reader.OpenBytes(Bytes(MakeMsgFile({MsgText(0x0037, "outer"), names, byDisplayName, bySubject, nameless,
                                      namedMsg, MsgAttachment(4, "after.txt", "after")})),
                   "outer.msg");
  EXPECT_EQ(Names(reader), (std::vector<std::string>{"Forwarded: Plans.msg", "Only a subject.msg",
                                                     "saved.MSG", "after.txt"}));
  EXPECT_EQ(reader.Unread(),
            std::vector<std::string>{
                "\"outer.msg\": attachment 2: the attached message has no name and is not embedded"});
  EXPECT_EQ(reader.Attachments().Items(0).FileExt, ".msg");

  // The file written for the attached message reads as the message it is.
  TMsgAttachment& attached = reader.Attachments().Items(0);
  const std::vector<uint8_t> file = attached.Stream->Bytes();
  TMsgReader again;
  again.OpenBytes(file, "attached.msg");
  EXPECT_TRUE(again.Unread().empty()) << again.Unread().front();
  EXPECT_EQ(again.Subject(), "inner subject");
  EXPECT_EQ(again.TextProperty(msg_property::Body), std::string(2600, 'w'));
  EXPECT_EQ(Names(again), (std::vector<std::string>{"Deepest.msg", "photo.png"}));
  EXPECT_EQ(StreamText(again.Attachments().Items(1)), "picture bytes");
  TMsgReader deepest;
  deepest.OpenBytes(again.Attachments().Items(0).Stream->Bytes(), "deepest.msg");
  EXPECT_EQ(deepest.Subject(), "deepest subject");
  // The map of named properties and the longer header of a message's own properties.
  const TCompoundFile compound(file.size(), [&](uint64_t offset, size_t length, uint8_t* out) {
    if (offset + length > file.size()) return false;
    std::copy_n(file.begin() + ptrdiff_t(offset), length, out);
    return true;
  });
  const TCompoundDirectory& directory = compound.Directory();
  const int64_t map = directory.Child(0, "__nameid_version1.0");
  ASSERT_GE(map, 0);
  EXPECT_EQ(BytesText(compound.ReadStream(uint32_t(directory.Child(uint32_t(map), "__substg1.0_00020102")))),
            "GUIDS");
  EXPECT_EQ(BytesText(compound.ReadStream(uint32_t(directory.Child(0, "__properties_version1.0")))),
            properties + std::string(8, '\0') + std::string(16, 'p'));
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
// few KB that claims many times its size. No part of the file is read for two streams: attachment 0
// is kept, the twenty others are named, and the message's own texts are read.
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
  hostile.OpenBytes(Bytes(shared), "shared.msg");
  EXPECT_EQ(hostile.Subject(), "shared");
  ASSERT_EQ(Names(hostile), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(StreamText(hostile.Attachments().Items(0)), std::string(8192, 'A'));
  ASSERT_EQ(hostile.Unread().size(), 20u);
  EXPECT_EQ(
      hostile.Unread()[0],
      "\"shared.msg\": attachment 1: the data could not be read: stream \"__substg1.0_37010102\" lies in "
      "the sectors of stream \"__substg1.0_37010102\"");
}

// Damage in one place costs what lies there: a cut in the small streams' container keeps every small
// stream before the cut (subject and body) and names those past it; an attachment whose data starts
// where the body's does is named, and the body, read first, is kept whole, with the other attachments.
TEST(MsgReader, DamageCostsOnlyTheStreamsItTouches) {
  const std::string body(5000, 'b');
  const std::string good = MakeMsgFile({MsgText(0x0037, "Report"), MsgText(0x1000, "Body text"),
                                        MsgAttachment(0, "later.bin", std::string(3000, 'l'))});
  TMsgReader cut;
  cut.OpenBytes(Bytes(WithSmallContainerCut(good)), "cut.msg");
  EXPECT_EQ(cut.Subject(), "Report");
  EXPECT_EQ(cut.TextProperty(msg_property::Body), "Body text");
  EXPECT_EQ(cut.Attachments().Count(), 0);
  std::string lines;
  for (const std::string& line : cut.Unread())
    lines += line + "\n";
  EXPECT_NE(lines.find(
                "\"cut.msg\": attachment 0: the data could not be read: stream \"__substg1.0_37010102\": it "
                "lies past where the small streams' container is cut: its sector chain ends before its size"),
            std::string::npos)
      << lines;

  const std::string sharing =
      WithSharedStart(MakeMsgFile({MsgText(0x0037, "Report"), MsgAttachment(0, "first.txt", "first"),
                                   MsgAttachment(1, "big.bin", std::string(5000, 'x')), MsgText(0x1000, body),
                                   MsgAttachment(2, "last.txt", "last")}),
                      "__substg1.0_37010102", 5000, "__substg1.0_1000001F");
  TMsgReader reader;
  reader.OpenBytes(Bytes(sharing), "sharing.msg");
  EXPECT_EQ(reader.Subject(), "Report");
  EXPECT_EQ(reader.TextProperty(msg_property::Body), body);
  EXPECT_EQ(Names(reader), (std::vector<std::string>{"first.txt", "last.txt"}));
  EXPECT_EQ(reader.Unread(),
            std::vector<std::string>{
                "\"sharing.msg\": attachment 1: the data could not be read: stream "
                "\"__substg1.0_37010102\" lies in the sectors of stream \"__substg1.0_1000001F\""});
}

// Attached messages are written as files of their own, each with a copy of the message's map of named
// properties: a small message of many attached messages and a large map stops at twice its size and
// names the rest.
TEST(MsgReader, AttachedMessagesTogetherStayWithinTwiceTheFile) {
  std::vector<TMsgEntry> root{
      MsgText(0x0037, "many"),
      {"__nameid_version1.0", "", {{"__substg1.0_00030102", std::string(20000, 'n'), {}, false}}, true}};
  for (int i = 0; i < 40; ++i) {
    TMsgEntry attachment = MsgAttachment(i, "m" + std::to_string(i) + ".msg", "", "", false);
    attachment.Children.push_back({"__substg1.0_3701000D", "", {MsgText(0x0037, "x")}, true});
    root.push_back(attachment);
  }
  const std::string file = MakeMsgFile(root);
  TMsgReader reader;
  reader.OpenBytes(Bytes(file), "many.msg");
  ASSERT_GT(reader.Attachments().Count(), 0);
  ASSERT_LT(reader.Attachments().Count(), 40);
  size_t written = 0;
  for (int i = 0; i < reader.Attachments().Count(); ++i)
    written += reader.Attachments().Items(i).Stream->Bytes().size();
  EXPECT_LE(written, 2 * file.size());
  EXPECT_EQ(reader.Unread().size(), size_t(40 - reader.Attachments().Count()));
  EXPECT_NE(
      reader.Unread().back().find("is not embedded: the attached messages together would take more than 2 "
                                  "times the file's size"),
      std::string::npos)
      << reader.Unread().back();
}

// A directory of more entries than a message holds is refused with its cause: a root of 50,000
// streams chained sibling to sibling, and a balanced one. Long chains within the bound read, in one
// pass whatever their shape.
TEST(MsgReader, DirectoriesTooLargeAreRefusedWithTheirCause) {
  std::vector<TRawDirEntry> balanced{{"Root Entry", 5}};
  const uint32_t count = kCompoundMaxEntries + 100;
  for (uint32_t i = 1; i <= count; ++i)
    balanced.push_back({"e" + std::to_string(i), 2});
  balanced[0].Child = BalancedTree(balanced, 1, count);
  for (const std::string& file : {MakeSiblingChainMsg(50000), MakeRawCompoundFile(balanced)}) {
    try {
      TMsgReader().OpenBytes(Bytes(file), "large.msg");
      ADD_FAILURE() << "read";
    } catch (const EMsgReadError& error) {
      EXPECT_NE(std::string(error.what()).find("large.msg"), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("more than 32768 entries"), std::string::npos) << error.what();
    }
  }
  TMsgReader reader;
  reader.OpenBytes(Bytes(MakeSiblingChainMsg(kCompoundMaxEntries - 1)));
  EXPECT_TRUE(reader.Unread().empty());
  // A writer's own message with a large storage, which it chains sibling to sibling, reads whole.
  std::vector<TMsgEntry> many{MsgText(0x0037, "many")};
  for (uint32_t i = 0; i < 3000; ++i)
    many.push_back({"stream" + std::to_string(i), "x", {}, false});
  reader.OpenBytes(Bytes(MakeMsgFile(many)));
  EXPECT_EQ(reader.Subject(), "many");
  EXPECT_TRUE(reader.Unread().empty());
}

// A root whose children end in a second root entry (type 5) heading a chain of 50,000 siblings: the
// entry heads nothing that is read, so the chain costs nothing, and what it cuts off is named.
TEST(MsgReader, MisplacedRootEntryHeadsNothing) {
  TMsgReader reader;
  reader.OpenBytes(Bytes(MakeMisplacedRootChainMsg()), "zz.msg");
  EXPECT_EQ(reader.Subject(), "");
  std::string lines;
  for (const std::string& line : reader.Unread())
    lines += line + "\n";
  EXPECT_NE(lines.find("misplaced directory entry"), std::string::npos) << lines;
  EXPECT_NE(lines.find("no link reaches: \"e3\""), std::string::npos) << lines;
}

// A balanced message of some 30,000 streams and 1,001 empty attachment storages, about 4 MB: every
// lookup goes through the one map of names, so the reader takes one pass over it (a lookup that walks
// the children by index would take the better part of an hour; the test's time limit is the guard).
TEST(MsgReader, ManyEntriesAreLookedUpByName) {
  const std::string file = MakeBalancedManyEntriesMsg();
  ASSERT_GT(file.size(), 4000000u);
  TMsgReader reader;
  reader.OpenBytes(Bytes(file), "balanced.msg");
  EXPECT_EQ(reader.Attachments().Count(), 0);  // storages without names or data
  EXPECT_TRUE(reader.Unread().empty()) << reader.Unread().front();
  EXPECT_EQ(reader.TextProperty(msg_property::Body), "");
}

// The directory entries of a compound file with 512-byte sectors and one allocation-table sector:
// the offset of each, in entry order.
std::vector<size_t> DirectoryEntryOffsets(const std::string& file) {
  std::vector<size_t> offsets;
  const size_t fat = 512 + size_t(Le32(file, 0x4C)) * 512;
  for (uint32_t s = Le32(file, 0x30); s < 0xFFFFFFFA && offsets.size() < 4096; s = Le32(file, fat + 4 * s))
    for (size_t i = 0; i < 4; ++i)
      offsets.push_back(512 + size_t(s) * 512 + 128 * i);
  return offsets;
}

size_t DirectoryEntryNumber(const std::string& file, const std::string& name) {
  std::string name16;
  for (char c : name)
    name16 += {c, '\0'};
  const std::vector<size_t> offsets = DirectoryEntryOffsets(file);
  for (size_t i = 0; i < offsets.size(); ++i)
    if (file.compare(offsets[i], name16.size() + 2, name16 + std::string(2, '\0')) == 0) return i;
  return SIZE_MAX;
}

// Damage that costs a directory some entries: each such message still opens, and the reader says what
// of it could not be read, naming the message; what can be reached is read.
TEST(MsgReader, DamagedDirectoriesSayWhatCouldNotBeRead) {
  const std::string good =
      MakeMsgFile({MsgText(0x0037, "Report"), MsgText(0x0C1A, "Ann"), MsgText(0x1000, "Body text"),
                   MsgAttachment(0, "a.txt", "first"), MsgAttachment(1, "b.txt", "second")});
  {
    TMsgReader reader;
    reader.OpenBytes(Bytes(good), "good.msg");
    EXPECT_TRUE(reader.Unread().empty());
    EXPECT_EQ(reader.TextProperty(msg_property::Body), "Body text");
    EXPECT_TRUE(reader.Unread().empty());
    EXPECT_EQ(reader.Attachments().Count(), 2);
  }
  const std::vector<size_t> offsets = DirectoryEntryOffsets(good);
  const size_t body = DirectoryEntryNumber(good, "__substg1.0_1000001F");
  const size_t subject = DirectoryEntryNumber(good, "__substg1.0_0037001F");
  ASSERT_LT(body, offsets.size());
  ASSERT_LT(subject, offsets.size());
  ASSERT_GE(offsets.size(), 8u) << "the directory spans several sectors";

  std::string huge = good;  // the body claims 200 MB
  SetLe32(huge, offsets[body] + 0x78, 200u << 20);
  std::string selfSibling = good;  // the subject is its own right sibling
  SetLe32(selfSibling, offsets[subject] + 0x48, uint32_t(subject));
  const std::string sectorLoop = WithDirectorySectorLoop(good);

  struct TCase {
    const char* label;
    std::string file;
    std::vector<std::string> said;  // texts that some line holds
  };
  const std::vector<TCase> cases{
      {"body claims 200 MB",
       huge,
       {"__substg1.0_1000001F\" claims 209715200 bytes", "the body could not be read"}},
      // What the subject linked to is cut off: named as reached by no link.
      {"sibling loop",
       selfSibling,
       {"entry " + std::to_string(subject) + " is linked twice", "no link reaches"}},
      // The entries past the loop cannot be read at all: the link into them is named.
      {"directory sector loop",
       sectorLoop,
       {"the directory's sector chain loops", "past the end of the readable"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TMsgReader reader;
    reader.OpenBytes(Bytes(c.file), "damaged.msg");
    const std::string body = reader.TextProperty(msg_property::Body);
    std::string lines;
    for (const std::string& line : reader.Unread()) {
      EXPECT_EQ(line.rfind("\"damaged.msg\": ", 0), 0u) << line;
      lines += line + "\n";
    }
    for (const std::string& text : c.said)
      EXPECT_NE(lines.find(text), std::string::npos) << lines;
    // A property left out is named, as not read or as cut off; what can be reached is read.
    const auto named = [&](const char* label, const char* stream) {
      return lines.find(std::string(label) + " could not be read") != std::string::npos ||
             lines.find(stream) != std::string::npos || lines.find("past the end") != std::string::npos;
    };
    if (reader.Subject().empty()) {
      EXPECT_TRUE(named("the subject", "__substg1.0_0037001F")) << lines;
    }
    if (body.empty()) {
      EXPECT_TRUE(named("the body", "__substg1.0_1000001F")) << lines;
    }
    if (reader.TextProperty(msg_property::SenderName).empty()) {
      EXPECT_TRUE(named("the sender's name", "__substg1.0_0C1A001F")) << lines;
    }
    if (reader.Attachments().Count() < 2) {
      EXPECT_TRUE(named("attachment 0", "__attach_version1.0_#") ||
                  named("attachment 1", "__attach_version1.0_#"))
          << lines;
    }
  }
}

// An attachment whose data cannot be read (its sector chain loops or is cut, in the regular sectors or
// in the small ones) is named; subject, body and the other attachments are kept.
TEST(MsgReader, DamagedAttachmentCostsOnlyItself) {
  const std::string good = MakeMsgFile(
      {MsgText(0x0037, "Report"), MsgText(0x1000, "Body text"), MsgAttachment(0, "a.txt", "first"),
       MsgAttachment(1, "b.bin", std::string(5000, 'b')), MsgAttachment(2, "c.txt", std::string(200, 'c'))});
  const std::string loop = WithDamagedStreamChain(good, 5000), cut = WithDamagedStreamChain(good, 5000, true),
                    smallLoop = WithDamagedStreamChain(good, 200);
  struct TCase {
    const char* label;
    std::string file;
    std::vector<std::string> names;
    std::string said;
  };
  const std::vector<TCase> cases{
      {"loop",
       loop,
       {"a.txt", "c.txt"},
       "attachment 1: the data could not be read: stream \"__substg1.0_37010102\": its sector chain loops"},
      {"cut",
       cut,
       {"a.txt", "c.txt"},
       "attachment 1: the data could not be read: stream \"__substg1.0_37010102\": its sector chain ends "
       "before its size"},
      {"small loop",
       smallLoop,
       {"a.txt", "b.bin"},
       "attachment 2: the data could not be read: stream \"__substg1.0_37010102\": its sector chain loops"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TMsgReader reader;
    reader.OpenBytes(Bytes(c.file), "hurt.msg");
    EXPECT_EQ(reader.Subject(), "Report");
    EXPECT_EQ(reader.TextProperty(msg_property::Body), "Body text");
    EXPECT_EQ(Names(reader), c.names);
    EXPECT_EQ(reader.Unread(), std::vector<std::string>{"\"hurt.msg\": " + c.said});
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
      // The attached message becomes a message file, named as the attachment is shown.
      {"msgInMsg.msg",
       "I have attachments!",
       {"Microsoft Outlook \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 "
        "\xE3\x83\xA1\xE3\x83\x83\xE3\x82\xBB\xE3\x83\xBC\xE3\x82\xB8.msg",
        "green.png"}},
      // Its allocation table spans several sectors; its one attachment is a message.
      {"longerFat.msg", "Has Has 64KB bin.msg", {"Has 64KB.bin.msg"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.file);
    TMsgReader reader;
    reader.Open((folder / test.file).string());
    EXPECT_EQ(reader.Subject(), test.subject);
    EXPECT_EQ(Names(reader), test.attachments);
    EXPECT_FALSE(reader.TextProperty(msg_property::Body).empty());
    EXPECT_TRUE(reader.Unread().empty()) << reader.Unread().front();
    // An attached message reads as a message of its own, with its body and attachments.
    for (int i = 0; i < reader.Attachments().Count(); ++i) {
      TMsgAttachment& item = reader.Attachments().Items(i);
      if (item.FileExt != ".msg") continue;
      TMsgReader attached;
      attached.OpenBytes(item.Stream->Bytes(), item.FileName);
      EXPECT_FALSE(attached.Subject().empty());
      EXPECT_FALSE(attached.TextProperty(msg_property::Body).empty());
      EXPECT_TRUE(attached.Unread().empty()) << attached.Unread().front();
    }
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

// The bytes of the stream at the path (storages, then the stream) as libgsf's reader finds them; empty
// when it does not find it.
std::string GsfStreamText(const std::vector<uint8_t>& file, const std::vector<std::string>& path) {
  gsf_init();
  GsfInput* memory = gsf_input_memory_new(file.data(), gsf_off_t(file.size()), FALSE);
  GsfInfile* infile = gsf_infile_msole_new(memory, nullptr);
  g_object_unref(memory);
  if (!infile) return {};
  GsfInput* current = GSF_INPUT(infile);
  for (const std::string& name : path) {
    GsfInput* child =
        GSF_IS_INFILE(current) ? gsf_infile_child_by_name(GSF_INFILE(current), name.c_str()) : nullptr;
    g_object_unref(current);
    if (!child) return {};
    current = child;
  }
  std::string text(size_t(gsf_input_size(current)), '\0');
  if (!text.empty()) gsf_input_read(current, text.size(), reinterpret_cast<guint8*>(text.data()));
  g_object_unref(current);
  return text;
}

// A compound file written here reads back in our reader and in libgsf's: small streams in the container,
// large ones in sectors of their own, an allocation table longer than the header lists (a stream of
// 8 MB), storages inside storages and many children of one storage in name order.
TEST(CompoundWriter, WrittenFilesReadBackInEveryReader) {
  std::vector<TCompoundNode> nodes(1);
  nodes[0].Storage = true;
  const std::string large(8 << 20, 'L');
  nodes.push_back({"large", false, {large.begin(), large.end()}, 0});
  nodes.push_back({"box", true, {}, 0});
  for (int i = 0; i < 40; ++i) {
    const std::string text = "small " + std::to_string(i);
    nodes.push_back({"s" + std::to_string(i), false, {text.begin(), text.end()}, 2});
  }
  nodes.push_back({"inner", true, {}, 2});
  nodes.push_back({"Deep", false, {'d'}, uint32_t(nodes.size() - 1)});
  const std::vector<uint8_t> file = WriteCompoundFile(nodes);
  EXPECT_GT(Le32(std::string(file.begin(), file.begin() + 512), 0x2C), 109u);  // FAT sectors past the header
  EXPECT_EQ(GsfStreamText(file, {"large"}), large);
  EXPECT_EQ(GsfStreamText(file, {"box", "s17"}), "small 17");
  EXPECT_EQ(GsfStreamText(file, {"box", "inner", "Deep"}), "d");
  const TCompoundFile compound(file.size(), [&](uint64_t offset, size_t length, uint8_t* out) {
    if (offset + length > file.size()) return false;
    std::copy_n(file.begin() + ptrdiff_t(offset), length, out);
    return true;
  });
  const TCompoundDirectory& directory = compound.Directory();
  EXPECT_TRUE(directory.Damage.empty());
  const int64_t box = directory.Child(0, "BOX");
  ASSERT_GE(box, 0);
  EXPECT_EQ(directory.Entries[size_t(box)].Children.size(), 41u);
  EXPECT_EQ(BytesText(compound.ReadStream(uint32_t(directory.Child(uint32_t(box), "s39")))), "small 39");
  EXPECT_EQ(compound.ReadStream(uint32_t(directory.Child(0, "large"))).size(), large.size());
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

// The embedding into a joined PDF hands on what of a damaged message could not be read, and why a
// message cannot be read at all.
TEST(EmbedMsgAttachments, SaysWhatOfADamagedMessageCouldNotBeRead) {
  TScratchDir dir;
  WriteBytes(dir / "loop.msg",
             WithDirectorySectorLoop(
                 MakeMsgFile({MsgText(0x0037, "Report"), MsgText(0x1000, "Body text"),
                              MsgAttachment(0, "a.txt", "first"), MsgAttachment(1, "b.txt", "second")})));
  WriteBytes(dir / "deep.msg", MakeSiblingChainMsg(50000));
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument(ExamplePdf().string()));
  std::vector<std::string> unread;
  EmbedMsgAttachmentsInto((dir / "loop.msg").string(), document, &unread);
  ASSERT_FALSE(unread.empty());
  EXPECT_NE(unread[0].find("loop.msg\": the directory's sector chain loops"), std::string::npos) << unread[0];
  EXPECT_EQ(EmbedMsgAttachmentsInto((dir / "deep.msg").string(), document, &unread), 0);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_NE(unread[0].find("deep.msg\" is not a readable message file: the directory holds more than"),
            std::string::npos)
      << unread[0];
  MsgAttachmentNames((dir / "loop.msg").string(), &unread);
  EXPECT_FALSE(unread.empty());
}

// The names a message gives its attachments are no paths: the joined PDF carries plain file names, and
// a reader that saves every attachment writes inside the folder it is given, under those names.
TEST(EmbedMsgAttachments, AttachmentNamesBecomePlainFileNames) {
  KV_REQUIRE_PROGRAMS("pdfdetach");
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
