#include "Common/BufferedStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "Common/Exceptions.h"
#include "support/TestSupport.h"

namespace {

// An inner stream that records every positioning, read and write, over a byte vector.
class TRecordingStream : public TStream {
 public:
  std::vector<uint8_t> data;
  int64_t position = 0;
  int reads = 0, writes = 0, seeks = 0, sizeQueries = 0;
  int64_t writeLimit = -1;  // accept at most this many bytes per write (a full disk)

  int64_t Read(void* buffer, int64_t count) override {
    ++reads;
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(data.size()) - position));
    if (n > 0) std::memcpy(buffer, data.data() + position, size_t(n));
    position += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    ++writes;
    if (writeLimit >= 0) count = std::min(count, writeLimit);
    if (position + count > int64_t(data.size())) data.resize(size_t(position + count));
    std::memcpy(data.data() + position, buffer, size_t(count));
    position += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    ++seeks;
    if (origin == TSeekOrigin::Current) offset += position;
    if (origin == TSeekOrigin::End) offset += int64_t(data.size());
    position = offset;
    return position;
  }
  int64_t GetSize() override {
    ++sizeQueries;
    return int64_t(data.size());
  }
  void SetSize(int64_t size) override {
    data.resize(size_t(size));
    position = size;
  }
};

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i)
    bytes[i] = uint8_t(i * 7 + 3);
  return bytes;
}

TEST(BufferedStream, RefusesInMemoryStream) {
  TMemoryStream memory;
  try {
    TBufferedStream buffered(&memory, false);
    FAIL() << "expected an assertion error";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Buffered stream useless for TMemoryStream"), std::string::npos);
  }
}

TEST(BufferedStream, EmptyInnerStreamReadsNothingAndKeepsWrites) {
  TRecordingStream inner;
  {
    TBufferedStream buffered(&inner, false);
    char byte;
    EXPECT_EQ(buffered.Read(&byte, 1), 0);
    EXPECT_EQ(buffered.Write("0123456789", 10), 10);
    EXPECT_TRUE(inner.data.empty()) << "nothing reaches the inner stream before a flush";
  }
  EXPECT_EQ(std::string(inner.data.begin(), inner.data.end()), "0123456789");
}

TEST(BufferedStream, ReadPastEndFillsTwiceThenStopsAtTheKnownSize) {
  TRecordingStream inner;
  inner.data = Counting(5000);
  TBufferedStream buffered(&inner, false);
  EXPECT_EQ(inner.reads, 1) << "the first block is read at creation";
  std::vector<uint8_t> out(10000);
  EXPECT_EQ(buffered.Read(out.data(), 10000), 5000);
  EXPECT_EQ(inner.reads, 2);  // 4096, then 904; the end is known from the size
  out.resize(5000);
  EXPECT_EQ(out, inner.data);
  uint8_t beyond;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(buffered.Read(&beyond, 1), 0);
  EXPECT_EQ(inner.reads, 2) << "a look past the end asks the inner stream nothing";
}

// Looking past the end keeps the last block: reading the file's last bytes again (as a reader of
// trailers does) needs no new inner read, and a write at the end still lands there.
TEST(BufferedStream, ReadAtEndKeepsTheLastBlock) {
  TRecordingStream inner;
  inner.data = Counting(10000);
  TBufferedStream buffered(&inner, false);
  uint8_t tail[100];
  buffered.Seek(-100, TSeekOrigin::End);
  ASSERT_EQ(buffered.Read(tail, 100), 100);
  const int readsBefore = inner.reads;
  uint8_t beyond;
  EXPECT_EQ(buffered.Read(&beyond, 1), 0);
  buffered.Seek(-100, TSeekOrigin::End);
  uint8_t again[100];
  ASSERT_EQ(buffered.Read(again, 100), 100);
  EXPECT_EQ(inner.reads, readsBefore) << "neither the look past the end nor the return reads again";
  EXPECT_TRUE(std::equal(again, again + 100, inner.data.end() - 100));
  buffered.Seek(0, TSeekOrigin::End);
  ASSERT_EQ(buffered.Write("xy", 2), 2);
  buffered.Flush();
  ASSERT_EQ(inner.data.size(), 10002u);
  EXPECT_EQ(std::string(inner.data.end() - 2, inner.data.end()), "xy");
  EXPECT_TRUE(std::equal(tail, tail + 100, inner.data.end() - 102));
}

// Objects read in any order cost one inner read per stretch of file they span, not one per object: a
// walk back from the end (a reader of the objects near a file's end, reading from each in blocks of half
// the cache) finds the next ones in the block read last. Going back past a long stretch left unread (a
// stream body) costs one read, and writes between the reads still land where they belong.
TEST(BufferedStream, ReadingBackwardsReadsEachBlockOnce) {
  constexpr int32_t kBlock = 16 * 1024;
  constexpr int64_t kSize = 1 << 20;
  constexpr int64_t kReaderBlock = kBlock / 2;
  struct TCase {
    const char* name;
    int64_t end;   // where the walk starts
    int64_t step;  // how far each object lies before the last one
    int64_t gap;   // every tenth step, this much more (a body)
    int maxReads;  // besides the one at creation
  };
  for (const TCase& test : {TCase{"objects of 600 bytes", kSize, 600, 0, int(3 * kSize / kBlock)},
                            TCase{"objects past bodies", kSize, 600, 100000, 12},
                            TCase{"one byte back at a time", kBlock / 2 + 600, 1, 0, 0}}) {
    SCOPED_TRACE(test.name);
    TRecordingStream inner;
    inner.data = Counting(size_t(kSize));
    TBufferedStream buffered(&inner, false, kBlock);
    const int readsBefore = inner.reads;
    std::vector<uint8_t> object(static_cast<size_t>(kReaderBlock));
    int64_t count = 0;
    for (int64_t at = test.end - 600; at >= 0; at -= test.step + (++count % 10 == 0 ? test.gap : 0)) {
      buffered.SetPosition(at);
      const int64_t want = std::min<int64_t>(kReaderBlock, kSize - at);
      ASSERT_EQ(buffered.Read(object.data(), want), want) << at;
      ASSERT_TRUE(std::equal(object.begin(), object.begin() + want, inner.data.begin() + at)) << at;
    }
    EXPECT_LE(inner.reads - readsBefore, test.maxReads) << count << " objects read";
    // A write after the walk lands at its place, and the bytes around it read back as they were.
    buffered.SetPosition(kBlock + 5);
    ASSERT_EQ(buffered.Write("xy", 2), 2);
    buffered.SetPosition(kBlock);
    uint8_t around[10];
    ASSERT_EQ(buffered.Read(around, 10), 10);
    EXPECT_EQ(std::string(around + 5, around + 7), "xy");
    EXPECT_TRUE(std::equal(around, around + 5, Counting(size_t(kBlock + 5)).begin() + kBlock));
    buffered.Flush();
    EXPECT_EQ(std::string(inner.data.begin() + kBlock + 5, inner.data.begin() + kBlock + 7), "xy");
  }
}

// A reader going back and forth between two places (a page object and its resources, far apart in
// the file) and a little back from each (an object just before the one read) finds both in the two
// blocks held: one inner read for each place, not one for each object. A write drops the block held
// before, whose bytes it may change.
TEST(BufferedStream, ReadingBackAndForthKeepsTwoBlocks) {
  constexpr int32_t kBlock = 16 * 1024;
  TRecordingStream inner;
  inner.data = Counting(1 << 20);
  TBufferedStream buffered(&inner, false, kBlock);
  const int readsBefore = inner.reads;
  uint8_t object[600];
  const auto readAt = [&](int64_t at) {
    buffered.SetPosition(at);
    ASSERT_EQ(buffered.Read(object, sizeof object), int64_t(sizeof object)) << at;
    ASSERT_TRUE(std::equal(object, object + sizeof object, inner.data.begin() + at)) << at;
  };
  for (int64_t k = 0; k < 100; ++k) {
    readAt(600000 + k * 60);
    readAt(600000 + k * 60 - 18);
    readAt(300000 + k * 60);
  }
  EXPECT_LE(inner.reads - readsBefore, 2);
  // Held: the block at 600000, and before it the one around 300000, into which this writes.
  readAt(600000);
  buffered.SetPosition(300000);
  ASSERT_EQ(buffered.Write("xy", 2), 2);
  readAt(299990);  // compared with the inner stream, which has the write by now
  EXPECT_EQ(std::string(object + 10, object + 12), "xy");
}

// A read of at least a block bypasses the buffer: one inner read, after pending writes went out.
TEST(BufferedStream, LargeReadTakesOneInnerReadAndSeesPendingWrites) {
  TRecordingStream inner;
  inner.data = Counting(20000);
  std::vector<uint8_t> model = inner.data;
  TBufferedStream buffered(&inner, false);
  buffered.SetPosition(10000);
  buffered.Write("ab", 2);
  model[10000] = 'a';
  model[10001] = 'b';
  buffered.SetPosition(0);
  const int readsBefore = inner.reads;
  std::vector<uint8_t> out(12000);
  ASSERT_EQ(buffered.Read(out.data(), 12000), 12000);
  EXPECT_EQ(inner.reads, readsBefore + 1);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), model.begin()));
  // The buffer still serves small reads of what it holds.
  uint8_t byte = 0;
  buffered.SetPosition(10001);
  ASSERT_EQ(buffered.Read(&byte, 1), 1);
  EXPECT_EQ(byte, 'b');
}

TEST(BufferedStream, LongWriteReachesInnerStreamInBlocks) {
  TRecordingStream inner;
  const auto bytes = Counting(5000);
  TBufferedStream buffered(&inner, false);
  buffered.Write(bytes.data(), 5000);
  EXPECT_EQ(inner.data.size(), 4096u) << "the fill for byte 4097 flushed the first block";
  buffered.Flush();
  EXPECT_EQ(inner.data, bytes);
}

TEST(BufferedStream, SeekRespectsUnflushedSizeAndRefusesNegative) {
  TRecordingStream inner;
  inner.data = Counting(100);
  TBufferedStream buffered(&inner, false);
  buffered.Seek(0, TSeekOrigin::End);
  buffered.Write("abcdefghij", 10);
  EXPECT_EQ(buffered.Seek(0, TSeekOrigin::End), 110);
  EXPECT_EQ(buffered.Seek(100, TSeekOrigin::End), 110) << "cannot be positioned beyond the end";
  buffered.Seek(20, TSeekOrigin::Beginning);
  EXPECT_EQ(buffered.Seek(-1, TSeekOrigin::Beginning), -1);
  EXPECT_EQ(buffered.Position(), 20);
}

TEST(BufferedStream, SizeIsAskedOnceUntilFlush) {
  TRecordingStream inner;
  inner.data = Counting(300);
  TBufferedStream buffered(&inner, false);
  for (int i = 0; i < 5; ++i)
    buffered.Seek(0, TSeekOrigin::End);
  EXPECT_EQ(inner.sizeQueries, 1);
}

TEST(BufferedStream, ShrinkDropsCachedBytesBeyondNewEnd) {
  TRecordingStream inner;
  TBufferedStream buffered(&inner, false);
  const auto bytes = Counting(200);
  buffered.Write(bytes.data(), 200);
  buffered.SetSize(50);
  buffered.Flush();
  EXPECT_EQ(inner.data.size(), 50u);
  EXPECT_TRUE(std::equal(inner.data.begin(), inner.data.end(), bytes.begin()));
  EXPECT_EQ(buffered.Position(), 50);
}

TEST(BufferedStream, WriteIntoRegionGrownBySetSizeKeepsItsZeros) {
  // The cache holds the last 500 bytes of the file after a block that read other data before it;
  // the file then grows and a byte is written 500 bytes past the cached data.
  TRecordingStream inner;
  inner.data = Counting(5000);
  TBufferedStream buffered(&inner, false);
  std::vector<uint8_t> back(500);
  buffered.SetPosition(4500);
  ASSERT_EQ(buffered.Read(back.data(), 500), 500);
  buffered.SetSize(8000);
  buffered.SetPosition(5500);
  buffered.Write("x", 1);
  buffered.Flush();
  ASSERT_EQ(inner.data.size(), 8000u);
  const auto expected = Counting(5000);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), inner.data.begin()));
  EXPECT_TRUE(
      std::all_of(inner.data.begin() + 5000, inner.data.begin() + 5500, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(inner.data[5500], 'x');
}

TEST(BufferedStream, ShortInnerWriteRaisesInsteadOfReportingSuccess) {
  TRecordingStream inner;
  inner.writeLimit = 3;
  TBufferedStream buffered(&inner, false);
  buffered.Write("0123456789", 10);
  EXPECT_THROW(buffered.Flush(), EWriteError);
}

TEST(BufferedStream, FullDiskOnRealFileRaises) {
  if (!std::filesystem::exists("/dev/full")) KV_SKIP_MISSING() << "no /dev/full";
  auto* file = new TFileStream("/dev/full", TFileMode::OpenReadWrite);
  TBufferedStream buffered(file, true);
  buffered.Write("data", 4);
  EXPECT_THROW(buffered.Flush(), EWriteError);
}

TEST(BufferedStream, MixedReadWriteOverFileMatchesMemoryModel) {
  TScratchDir dir;
  const auto name = dir / "mixed.bin";
  std::vector<uint8_t> model = Counting(9000);
  WriteBytes(name, std::string(model.begin(), model.end()));
  {
    TBufferedStream buffered(new TFileStream(name, TFileMode::OpenReadWrite), true);
    // Overwrite across a block boundary, read back across another, append at the end.
    buffered.SetPosition(4000);
    const std::string patch(200, 'x');
    buffered.Write(patch.data(), 200);
    std::fill(model.begin() + 4000, model.begin() + 4200, 'x');
    buffered.SetPosition(3990);
    std::vector<uint8_t> back(300);
    ASSERT_EQ(buffered.Read(back.data(), 300), 300);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), model.begin() + 3990));
    buffered.Seek(0, TSeekOrigin::End);
    buffered.Write("tail", 4);
    model.insert(model.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(buffered.GetSize(), 9004);
    buffered.Flush();
  }
  EXPECT_EQ(ReadBytes(name), model);
}

// Bytes copied file to file land between the writes around them, and the cache never shows what the
// copy overwrote. Where the system cannot copy, the caller writes the rest: the result is the same.
TEST(BufferedStream, FileToFileCopyLandsBetweenWritesAndDropsStaleCache) {
  TScratchDir dir;
  const std::vector<uint8_t> source = Counting(100000);
  WriteBytes(dir / "source.bin", std::string(source.begin(), source.end()));
  WriteBytes(dir / "target.bin", std::string(5000, 'z'));
  const int fd = ::open((dir / "source.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> model(5000, 'z');
  {
    TBufferedStream buffered(new TFileStream(dir / "target.bin", TFileMode::OpenReadWrite), true);
    std::vector<uint8_t> first(10);
    ASSERT_EQ(buffered.Read(first.data(), 10), 10);  // the first block, 'z's, is cached now
    buffered.SetPosition(2);
    buffered.Write("head", 4);
    const int64_t copied = buffered.CopyFromDescriptor(fd, 1000, 70000);
    ASSERT_GE(copied, 0);
    ASSERT_LE(copied, 70000);
    buffered.Write(source.data() + 1000 + copied, 70000 - copied);
    std::copy_n("head", 4, model.begin() + 2);
    model.resize(6);
    model.insert(model.end(), source.begin() + 1000, source.begin() + 71000);
    // Read back at once: the block cached before the copy must not answer.
    buffered.SetPosition(0);
    std::vector<uint8_t> start(5000);
    ASSERT_EQ(buffered.Read(start.data(), 5000), 5000);
    EXPECT_TRUE(std::equal(start.begin(), start.end(), model.begin()));
    buffered.Seek(0, TSeekOrigin::End);
    buffered.Write("tail", 4);
    model.insert(model.end(), {'t', 'a', 'i', 'l'});

    buffered.SetPosition(0);
    std::vector<uint8_t> back(model.size() + 10);
    ASSERT_EQ(buffered.Read(back.data(), int64_t(back.size())), int64_t(model.size()));
    back.resize(model.size());
    EXPECT_TRUE(back == model);
    buffered.Flush();
  }
  ::close(fd);
  EXPECT_EQ(ReadBytes(dir / "target.bin"), model);

  // A stream kept in memory copies nothing itself.
  TMemoryStream memory;
  EXPECT_EQ(memory.CopyFromDescriptor(0, 0, 10), 0);
}

TEST(StreamDecorator, ReplacingStreamRaisesEventsAndFreesOwnedStream) {
  TRecordingStream first, second;
  first.data = Counting(10);
  second.data = Counting(20);
  TBufferedStream buffered(&first, false);
  std::vector<std::string> events;
  buffered.BeforeStreamChange = [&](TObject*) { events.push_back("before"); };
  buffered.AfterStreamChange = [&](TObject*) { events.push_back("after"); };
  buffered.Write("AB", 2);
  buffered.SetStream(&second);
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(first.data[0], 'A') << "the dirty cache was flushed into the old stream first";
  EXPECT_EQ(buffered.GetSize(), 20);
  buffered.SetStream(&second);
  EXPECT_EQ(events.size(), 2u) << "assigning the same stream again does nothing";
}

}  // namespace
