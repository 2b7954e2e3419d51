// Stream bodies left in their input file: a join copies them from the input to the output without
// holding them, reads them into memory only for whoever asks for the bytes, and refuses an input that
// changed meanwhile instead of copying bytes of another file.
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/StreamBodySource.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

// Incompressible bytes: a body no layer can make smaller.
std::string NoiseBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes)
    byte = char(random() & 0xFF);
  return bytes;
}

// One page showing a gray picture of side x side pixels whose samples are the body given, and a small
// content stream (read into memory with its object).
std::string PicturePdf(const std::string& samples, int side) {
  const std::string content = "q 100 0 0 100 0 0 cm /Im1 Do Q";
  return BuildPdfFromObjects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im1 4 0 R >> >> "
       "/Contents 5 0 R >>"},
      {4, "<< /Type /XObject /Subtype /Image /Width " + IntToStr(side) + " /Height " + IntToStr(side) +
              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " + IntToStr(int64_t(samples.size())) +
              " >>\nstream\n" + samples + "\nendstream"},
      {5, "<< /Length " + IntToStr(int64_t(content.size())) + " >>\nstream\n" + content + "\nendstream"},
  });
}

// The samples of each picture of a file in page order: pdfimages names their objects, qpdf decodes them.
std::vector<std::string> PictureSamples(const fs::path& file) {
  std::string list;
  if (RunProgram({"pdfimages", "-list", file.string()}, &list) != 0) return {"pdfimages failed"};
  std::istringstream lines(list);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  std::vector<std::string> samples;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    std::string bytes;
    if (RunProgram({"qpdf", "--show-object=" + field, "--filtered-stream-data", file.string()}, &bytes) != 0)
      bytes = "qpdf failed";
    samples.push_back(std::move(bytes));
  }
  return samples;
}

// Object number of the document, as its table keeps it.
TPdfStream* StreamObject(TPdfDocument& document, int32_t number) {
  const TPdfReference reference(number, 0, &document.PdfObjectManager());
  TPdfBaseObject* object = reference.Resolve(lcNormal).Get();
  return object && object->ObjectType() == otStream ? static_cast<TPdfStream*>(object) : nullptr;
}

TPdfStream& PictureStream(TPdfDocument& document) {
  TPdfStream* stream = StreamObject(document, 4);
  if (!stream) throw Exception("no picture stream");
  return *stream;
}

}  // namespace

// A join of inputs whose pictures are larger than what the join may hold: each body goes from its
// file to the output unchanged, and the join's peak memory stays far below one picture.
TEST(StreamBodyInFileTest, AJoinCopiesBodiesWithoutHoldingThem) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdfimages", "qpdf");
  TScratchDir dir;
  constexpr int kSide = 4096;  // 16 MiB of samples per picture
  TDocumentList list;
  std::vector<std::string> samples;
  for (uint32_t i = 0; i < 2; ++i) {
    samples.push_back(NoiseBytes(size_t(kSide) * kSide, i + 1));
    const fs::path input = dir / ("in" + IntToStr(int64_t(i)) + ".pdf");
    WriteBytes(input, PicturePdf(samples.back(), kSide));
    list.Add(input.string());
  }
  bool joined = false;
  const int64_t growthKiB = PeakMemoryGrowthKiB([&] {
    TSandrel engine;
    joined = engine.MergeFiles(list, (dir / "out.pdf").string(), true);
  });
  ASSERT_TRUE(joined);
  if (growthKiB >= 0) {
    EXPECT_LT(growthKiB, 8 * 1024) << "the join held a picture in memory";
  }
  std::string report;
  EXPECT_TRUE(QpdfCheckPasses(dir / "out.pdf", &report)) << report;
  // Both pictures, byte for byte and in order.
  EXPECT_TRUE(PictureSamples(dir / "out.pdf") == samples);
}

// The body stays in the file through a copy; whoever asks for the bytes gets them (and from then on
// the stream holds them), the decoded data included.
TEST(StreamBodyInFileTest, BytesAreReadWhenAskedFor) {
  TScratchDir dir;
  const std::string samples = NoiseBytes(181 * 181, 7);  // above the size left in the file
  WriteBytes(dir / "in.pdf", PicturePdf(samples, 181));
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument((dir / "in.pdf").string(), true)) << document.LastError();
  TPdfStream& stream = PictureStream(document);
  EXPECT_TRUE(stream.RawBodyInFile());
  EXPECT_EQ(stream.Length(), int64_t(samples.size()));

  const std::unique_ptr<TPdfStream> copy = stream.Clone();
  EXPECT_TRUE(copy->RawBodyInFile());
  EXPECT_TRUE(copy->IsEqual(stream));
  EXPECT_EQ(copy->DecodedStreamAsString(), samples);
  EXPECT_FALSE(copy->RawBodyInFile());

  EXPECT_TRUE(stream.RawBodyInFile());  // the copy's read left the original alone
  const auto& raw = stream.PdfStream().Bytes();
  EXPECT_EQ(std::string(raw.begin(), raw.end()), samples);
  EXPECT_FALSE(stream.RawBodyInFile());

  // Small bodies come with their object.
  TPdfStream* content = StreamObject(document, 5);
  ASSERT_NE(content, nullptr);
  EXPECT_FALSE(content->RawBodyInFile());
}

// An input replaced or rewritten after it was opened: its bodies never come from the new file. One
// rewritten in place is refused with the file's name; of one replaced (another file renamed over it)
// the bodies are read from the file opened, exactly as they were, or refused by name.
TEST(StreamBodyInFileTest, AChangedInputIsRefusedByName) {
  TScratchDir dir;
  const std::string samples = NoiseBytes(181 * 181, 3);
  const std::string pdf = PicturePdf(samples, 181);
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "rewritten in place");
    const fs::path input = dir / (replaced ? "replaced.pdf" : "rewritten.pdf");
    WriteBytes(input, pdf);
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument(input.string(), true)) << document.LastError();
    std::unique_ptr<TPdfStream> copy = PictureStream(document).Clone();
    ASSERT_TRUE(copy->RawBodyInFile());
    document.CloseDocument();
    std::string other = pdf;
    other[other.find("stream\n") + 10] ^= 0x55;
    if (replaced) {
      WriteBytes(dir / "new.pdf", other);
      fs::rename(dir / "new.pdf", input);
    } else {
      WriteBytes(input, other + "%");  // another size, so the change shows whatever the clock
    }
    try {
      const std::vector<uint8_t>& bytes = copy->PdfStream().Bytes();
      EXPECT_TRUE(replaced) << "no error";
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), samples) << "not the bytes parsed";
    } catch (const EReadError& error) {
      EXPECT_NE(error.Message().find(input.string()), std::string::npos) << error.Message();
    }
  }
}

// Each input of a join is opened once: the look at its first bytes, the reading of its objects and
// the copying of its bodies all go through one descriptor (the system tells every open of a file in
// the folder watched). A large input, read in blocks, and pictures on threads of their own change
// nothing there.
TEST(StreamBodyInFileTest, AJoinOpensEachInputOnce) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdfimages", "qpdf");
  TScratchDir dir;
  fs::create_directory(dir / "in");
  TDocumentList list;
  std::vector<std::string> samples;
  for (uint32_t i = 0; i < 9; ++i) {
    const int side = i == 4 ? 800 : 181;  // 625 KiB, read in blocks
    samples.push_back(NoiseBytes(size_t(side) * size_t(side), i + 1));
    const fs::path input = dir / "in" / ("in" + IntToStr(int64_t(i)) + ".pdf");
    WriteBytes(input, PicturePdf(samples.back(), side));
    list.Add(input.string());
  }
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (dir / "in").c_str(), IN_OPEN), 0);
  TSandrel engine;
  engine.SetImageThreads(0);
  const bool joined = engine.MergeFiles(list, (dir / "out.pdf").string(), true);
  std::map<std::string, int> opens;
  alignas(inotify_event) char events[64 * 1024];
  for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) ++opens[event->name];
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  ::close(watch);
  ASSERT_TRUE(joined);
  EXPECT_EQ(opens.size(), 9u) << testing::PrintToString(opens);
  for (const auto& [name, count] : opens)
    EXPECT_EQ(count, 1) << name;
  EXPECT_TRUE(PictureSamples(dir / "out.pdf") == samples);
}

// However many inputs still have bodies in their files, only so many descriptors are open at once
// (those copied from a reader's descriptor count from the start); a closed one is opened again by name
// when its bodies are read.
TEST(StreamBodyInFileTest, OpenDescriptorsAreLimited) {
  TScratchDir dir;
  std::vector<std::shared_ptr<TStreamBodySource>> sources;
  for (size_t i = 0; i < kMaxOpenBodySources + 6; ++i) {
    const fs::path file = dir / ("f" + IntToStr(int64_t(i)));
    WriteBytes(file, "body " + IntToStr(int64_t(i)));
    if (i % 2 == 0) {
      sources.push_back(TStreamBodySource::ForFile(file));
    } else {
      const TFileStream reader(file, TFileMode::OpenRead);
      sources.push_back(TStreamBodySource::ForDescriptor(reader.Descriptor(), file));
    }
    ASSERT_NE(sources.back(), nullptr);
  }
  EXPECT_LE(size_t(std::count_if(sources.begin(), sources.end(), [](const auto& s) { return s->IsOpen(); })),
            kMaxOpenBodySources);
  const auto read = [](TStreamBodySource& source) {
    std::string text;
    source.Read(0, source.Size(),
                [&](std::span<const uint8_t> block) { text.append(block.begin(), block.end()); });
    return text;
  };
  for (auto& source : sources)
    read(*source);
  const auto open = std::count_if(sources.begin(), sources.end(), [](const auto& s) { return s->IsOpen(); });
  EXPECT_EQ(size_t(open), kMaxOpenBodySources);
  EXPECT_FALSE(sources.front()->IsOpen());
  EXPECT_EQ(read(*sources.front()), "body 0");
  // Past the end of the file the source refuses, by name.
  EXPECT_THROW(sources[1]->Read(2, sources[1]->Size(), [](std::span<const uint8_t>) {}), EReadError);
}

namespace {

// A stream over memory that copies only the first `part` bytes file to file, as a system that stops
// early does; how many it was asked for is recorded.
class TPartlyCopyingStream : public TMemoryStream {
 public:
  explicit TPartlyCopyingStream(int64_t part) : part_(part) {}
  int64_t CopyFromDescriptor(int fd, int64_t offset, int64_t count) override {
    asked += count;
    std::vector<uint8_t> bytes(size_t(std::min(count, part_)));
    if (::pread(fd, bytes.data(), bytes.size(), offset) != ssize_t(bytes.size())) return 0;
    WriteBuffer(bytes);
    return int64_t(bytes.size());
  }
  int64_t asked = 0;

 private:
  int64_t part_;
};

}  // namespace

// A body goes to the output file to file where the output lets the system copy; what the system
// leaves over, or all of it where it copies nothing, follows through memory from the right place.
TEST(StreamBodyInFileTest, CopyToWritesWhatTheSystemLeavesOver) {
  TScratchDir dir;
  const std::string bytes = NoiseBytes(200000, 11);
  WriteBytes(dir / "body", bytes);
  const std::shared_ptr<TStreamBodySource> source = TStreamBodySource::ForFile(dir / "body");
  ASSERT_NE(source, nullptr);
  for (const int64_t part : {int64_t(0), int64_t(1), int64_t(70000), int64_t(150000)}) {
    SCOPED_TRACE(part);
    TPartlyCopyingStream target(part);
    target.WriteString("<");
    source->CopyTo(1234, 150000, target);
    target.WriteString(">");
    EXPECT_EQ(target.asked, 150000);
    const auto& written = target.Bytes();
    EXPECT_EQ(std::string(written.begin(), written.end()), "<" + bytes.substr(1234, 150000) + ">");
  }
  TMemoryStream target;
  EXPECT_THROW(source->CopyTo(100000, 100001, target), EReadError);  // past the end of the file
  EXPECT_EQ(target.GetSize(), 0);
}

// An output that cannot be written (a file size limit here, as a full disk) ends the join with that one
// error, found while the bodies are copied, instead of one error for every input left; no file stays.
TEST(StreamBodyInFileTest, AnOutputThatCannotBeWrittenEndsTheJoin) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  WriteBytes(dir / "in.pdf", PicturePdf(NoiseBytes(1024 * 1024, 11), 1024));
  TDocumentList list;
  for (int i = 0; i < 40; ++i)
    list.Add((dir / "in.pdf").string());
  fs::create_directory(dir / "out");
  std::vector<std::string> errors;
  TSandrel engine;
  engine.OnError = [&](TObject*, const std::string& text) { errors.push_back(text); };
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string raised;
  try {
    engine.MergeFiles(list, (dir / "out" / "out.pdf").string(), false);
  } catch (const std::exception& error) {
    raised = error.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);
  // Named as the output it was written for.
  EXPECT_NE(raised.find("\"" + (dir / "out" / "out.pdf").string() + "\""), std::string::npos) << raised;
  EXPECT_TRUE(errors.empty()) << errors.size() << " errors, the first: " << errors.front();
  EXPECT_TRUE(FolderNames(dir / "out").empty());
}
