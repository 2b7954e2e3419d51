#include "Common/WriteBehindStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Common/Exceptions.h"
#include "support/TestSupport.h"

namespace {

std::vector<uint8_t> WriteBehindPattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i)
    bytes[i] = uint8_t((i * 131 + seed) % 251);
  return bytes;
}

}  // namespace

// Many small writes, copies of several sizes file to file between them, a rewrite at the start (as
// the header of a save is rewritten) and a read in the middle: the file holds exactly what a plain
// file stream would, whatever the thread did when.
TEST(WriteBehindStream, WritesCopiesAndRewritesLandInOrder) {
  TScratchDir dir;
  const std::vector<uint8_t> source = WriteBehindPattern(1400 * 1024, 7);
  WriteBytes(dir / "source.bin", std::string(source.begin(), source.end()));
  const int fd = ::open((dir / "source.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> model;
  {
    TFileStream file(dir / "target.bin", TFileMode::Create);
    TWriteBehindStream stream(file);
    stream.WriteString("%HEAD-0.0\n");
    model.insert(model.end(), {'%', 'H', 'E', 'A', 'D', '-', '0', '.', '0', '\n'});
    // Enough rounds that the queue fills and the writer waits for the thread.
    for (int round = 0; round < 150; ++round) {
      const std::string text = "object " + std::to_string(round) + "\n";
      stream.WriteString(text);
      model.insert(model.end(), text.begin(), text.end());
      const int64_t offset = (round * 7919) % 1000000;
      const int64_t count = 16384 + (round * 104729) % 300000;
      ASSERT_EQ(stream.CopyFromDescriptor(fd, offset, count), count);
      model.insert(model.end(), source.begin() + offset, source.begin() + offset + count);
      EXPECT_EQ(stream.Position(), int64_t(model.size()));
      EXPECT_EQ(stream.GetSize(), int64_t(model.size()));
      if (round == 50) {
        // A write longer than a block goes on over the next blocks.
        stream.WriteBuffer(source.data() + 3, 700 * 1024);
        model.insert(model.end(), source.begin() + 3, source.begin() + 3 + 700 * 1024);
      }
      if (round == 100) {
        // Reading waits for what was written before.
        stream.SetPosition(10);
        std::vector<uint8_t> back(9);
        ASSERT_EQ(stream.Read(back.data(), 9), 9);
        EXPECT_EQ(std::string(back.begin(), back.end()), "object 0\n");
        stream.Seek(0, TSeekOrigin::End);
      }
    }
    stream.Seek(0, TSeekOrigin::Beginning);
    stream.WriteString("%HEAD-1.7\n");
    std::copy_n("%HEAD-1.7\n", 10, model.begin());
    EXPECT_EQ(stream.Seek(0, TSeekOrigin::End), int64_t(model.size()));
    stream.WriteString("%%END\n");
    model.insert(model.end(), {'%', '%', 'E', 'N', 'D', '\n'});
    stream.Flush();
  }
  // The descriptor may be closed while copies wait: the stream has its own.
  ::close(fd);
  const std::vector<uint8_t> written = ReadBytes(dir / "target.bin");
  ASSERT_EQ(written.size(), model.size());
  EXPECT_TRUE(written == model);
}

// An error of the thread is raised by a later call, at the latest by Flush, and by every call after
// it; nothing is reported as written that was not.
// The file is synced on the way, every few dozen megabytes, beside the writing: what is written lands
// whole, and a sync that fails is the writer's error (the system reports it once, to the first sync).
TEST(WriteBehindStream, SyncsOnTheWayLeaveTheBytesWholeAndReportTheirFailure) {
  TScratchDir dir;
  std::string chunk(1024 * 1024, '\0');
  for (size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = char('a' + i % 23);
  constexpr int kChunks = 70;  // past two syncs
  {
    TFileStream file(dir / "big.bin", TFileMode::Create);
    TWriteBehindStream stream(file);
    for (int i = 0; i < kChunks; ++i) {
      chunk[0] = char('A' + i % 26);
      stream.WriteString(chunk);
    }
    stream.Flush();
  }
  const std::string written = ReadFileText(dir / "big.bin");
  ASSERT_EQ(written.size(), size_t(kChunks) * chunk.size());
  for (int i = 0; i < kChunks; ++i) {
    chunk[0] = char('A' + i % 26);
    ASSERT_EQ(written.compare(size_t(i) * chunk.size(), chunk.size(), chunk), 0) << "chunk " << i;
  }
  // /dev/null takes every byte and refuses every sync.
  TFileStream null("/dev/null", TFileMode::OpenReadWrite);
  TWriteBehindStream stream(null);
  try {
    // A later write or the flush at the latest.
    for (int i = 0; i < kChunks; ++i)
      stream.WriteString(chunk);
    stream.Flush();
    ADD_FAILURE() << "a failed sync passed";
  } catch (const EWriteError& error) {
    EXPECT_NE(std::string(error.what()).find("/dev/null"), std::string::npos) << error.what();
  }
}

TEST(WriteBehindStream, ErrorsOfTheThreadReachTheWriter) {
  TScratchDir dir;
  // A full disk.
  if (::access("/dev/full", W_OK) == 0) {
    TFileStream file("/dev/full", TFileMode::OpenReadWrite);
    TWriteBehindStream stream(file);
    stream.WriteString("some bytes");
    EXPECT_THROW(stream.Flush(), EWriteError);
    EXPECT_THROW(
        {
          for (int i = 0; i < 100000; ++i)
            stream.WriteString("more bytes, the error stays");
          stream.Flush();
        },
        EWriteError);
  }
  // A source found shorter than said: named in the error.
  WriteBytes(dir / "short.bin", std::string(1000, 's'));
  const int fd = ::open((dir / "short.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TFileStream file(dir / "target.bin", TFileMode::Create);
  {
    TWriteBehindStream stream(file);
    stream.WriteString("start");
    stream.CopyFromDescriptor(fd, 500, 5000);
    try {
      stream.Flush();
      ADD_FAILURE() << "a copy past the end of its source passed";
    } catch (const EReadError& error) {
      EXPECT_NE(std::string(error.what()).find("short.bin"), std::string::npos) << error.what();
    }
    EXPECT_THROW(stream.WriteString("after"), EReadError);
  }
  // A file given up takes nothing more, and the stream ends without waiting for what was queued.
  {
    TFileStream given(dir / "given-up.bin", TFileMode::Create);
    TWriteBehindStream stream(given);
    stream.WriteString("start");
    for (int i = 0; i < 8; ++i)
      stream.CopyFromDescriptor(fd, 0, 1000);
    stream.Discard();
    EXPECT_TRUE(stream.Failed());
    EXPECT_THROW(stream.WriteString("after"), EWriteError);
    EXPECT_THROW(stream.Flush(), EWriteError);
  }
  ::close(fd);
}
