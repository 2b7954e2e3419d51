/*
 * Checks TPdfLinearization on parameter dictionaries: a hand-made one altered case by case, one
 * for a stream that merely reports a huge size, and those of real files, compared with qpdf's
 * report. A source provider supplies the stream whose size /L has to match, while the dictionary
 * goes to Parse directly. The page count and first-page object number are read only after Parse,
 * since that call fills them in, partly even when it fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Libraries/PDF/File/Linearization.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/TestSupport.h"

namespace {

// The content is blank because Parse gets its dictionary separately; only the length matters here.
class TSizedSource : public IPdfSourceStreamProvider {
 public:
  explicit TSizedSource(size_t size) : stream_(std::string(size, ' ')) {}
  TStream* GetStream() override { return &stream_; }

 private:
  TMemoryStream stream_;
};

class TNoSource : public IPdfSourceStreamProvider {
 public:
  TStream* GetStream() override { return nullptr; }
};

// Taking text lets a case state a real such as 3.5 or an integer beyond the 32-bit range.
std::unique_ptr<TPdfNumber> Number(const char* text) {
  return TPdfNumber::CreateAsString(text);
}

// /L 1000 /N 3 /O 7 /E 500 /H [600 80], with the changes of a case applied.
std::unique_ptr<TPdfDictionary> Parameters() {
  auto dictionary = std::make_unique<TPdfDictionary>();
  dictionary->AddInteger("Linearized", 1);
  dictionary->AddInteger("L", 1000);
  dictionary->AddInteger("N", 3);
  dictionary->AddInteger("O", 7);
  dictionary->AddInteger("E", 500);
  auto hints = std::make_unique<TPdfArray>();
  hints->AddInteger(600);
  hints->AddInteger(80);
  // The dictionary takes ownership of the array here, so both elements are added before the move.
  dictionary->Add("H", std::move(hints));
  return dictionary;
}

}  // namespace

TEST(LinearizationTest, ParsesAndRejects) {
  // The expected numbers show how far a rejected Parse got. A bad /H or a missing /E still leaves
  // 3 and 7 readable, a missing /O leaves 3 and 0, and a wrong /L or unusable /N leaves the
  // defaults -1 and 0.
  struct Case {
    const char* name;
    void (*change)(TPdfDictionary&);
    bool result;
    int32_t pageCount;
    int32_t firstPage;
  };
  const Case cases[] = {
      {"valid", [](TPdfDictionary&) {}, true, 3, 7},
      {"L is not the size", [](TPdfDictionary& d) { d.AddInteger("L", 999); }, false, -1, 0},
      {"no L", [](TPdfDictionary& d) { d.DeleteKey("L"); }, true, 3, 7},
      {"H of three elements",
       [](TPdfDictionary& d) {
         // h points at the array inside the dictionary, so the addition changes the case's own /H
         // to [600 80 1]. Only two or four elements are accepted.
         TPdfArray* h;
         d.LookupArray("H", h);
         h->AddInteger(1);
       },
       false, 3, 7},
      {"H of four elements",
       [](TPdfDictionary& d) {
         TPdfArray* h;
         d.LookupArray("H", h);
         h->AddInteger(1);
         h->AddInteger(2);
       },
       true, 3, 7},
      {"H not an array", [](TPdfDictionary& d) { d.AddInteger("H", 600); }, false, 3, 7},
      {"no E", [](TPdfDictionary& d) { d.DeleteKey("E"); }, false, 3, 7},
      {"O missing", [](TPdfDictionary& d) { d.DeleteKey("O"); }, false, 3, 0},
      {"N a name", [](TPdfDictionary& d) { d.AddName("N", "three"); }, false, -1, 0},
      {"N a real", [](TPdfDictionary& d) { d.Add("N", Number("3.5")); }, false, -1, 0},
      {"N negative", [](TPdfDictionary& d) { d.AddInteger("N", -2); }, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size equals the /L of Parameters(). Source, parser and dictionary are built anew for
    // each case, so no change carries over to the next.
    TSizedSource source(1000);
    TPdfLinearization linearization(&source);
    auto dictionary = Parameters();
    c.change(*dictionary);
    EXPECT_EQ(linearization.Parse(*dictionary), c.result);
    EXPECT_EQ(linearization.PageCount(), c.pageCount);
    EXPECT_EQ(linearization.FirstPageObjectNumber(), c.firstPage);
  }
}

// A file past 2 GiB states an /L that a 32-bit read would clamp; it must still match the size.
TEST(LinearizationTest, LengthBeyond32Bits) {
  // Being both provider and stream, the object can report 5,000,000,123 bytes without holding
  // them.
  class TLargeSource : public IPdfSourceStreamProvider, public TMemoryStream {
   public:
    TStream* GetStream() override { return this; }
    int64_t GetSize() override { return 5'000'000'123; }
  } source;
  TPdfLinearization linearization(&source);
  auto dictionary = Parameters();
  dictionary->Add("L", Number("5000000123"));
  EXPECT_TRUE(linearization.Parse(*dictionary));
  // This is the largest signed 32-bit value, which a clamped read of the real size would also
  // give. It must be refused, even though the same object has just accepted the right length.
  dictionary->Add("L", Number("2147483647"));
  EXPECT_FALSE(linearization.Parse(*dictionary));
}

TEST(LinearizationTest, MissingSourceIsAnAssertion) {
  auto dictionary = Parameters();
  TNoSource noSource;
  // Construction stays outside EXPECT_THROW: the assertion has to come from Parse, both for a
  // provider without a stream and for no provider at all.
  TPdfLinearization withoutStream(&noSource);
  EXPECT_THROW(withoutStream.Parse(*dictionary), EAssertionFailed);
  TPdfLinearization withoutManager(nullptr);
  EXPECT_THROW(withoutManager.Parse(*dictionary), EAssertionFailed);
}

namespace {

// The file from its header signature on: offsets and /L count from there.
class TFromHeader : public IPdfSourceStreamProvider {
 public:
  explicit TFromHeader(const std::vector<uint8_t>& file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()),
                                std::min<size_t>(file.size(), 1024));
    const size_t header = text.find("%PDF-");
    // If the signature is not within the first 1024 bytes, the file is kept whole. With 300 bytes
    // of junk, byte 300 becomes offset 0.
    stream_.WriteBuffer(std::span(file).subspan(header == std::string_view::npos ? 0 : header));
  }
  TStream* GetStream() override { return &stream_; }
  TMemoryStream& Stream() { return stream_; }

 private:
  TMemoryStream stream_;
};

// Reads the number after the first "label: ", or gives -1 if the label is absent. For "npages: 30"
// it skips 6 + 2 characters, and stoll stops at the first character after the digits.
int64_t ValueAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label + ": ");
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + label.size() + 2));
}

}  // namespace

// The parameters of real linearized files, read as the opening of a document finds them (the first
// indirect object after the header), equal what qpdf reads.
TEST(LinearizationTest, CorpusFiles) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf");
  // The password is for qpdf alone. PDF encryption covers strings and streams, not the numbers
  // read here.
  const std::pair<const char*, const char*> files[] = {{"lin1.pdf", ""},
                                                       {"lin5.pdf", ""},
                                                       {"badlin1.pdf", ""},
                                                       {"digitally-signed.pdf", ""},
                                                       {"leading-junk.pdf", ""},
                                                       {"enc-R2,V1,U=view,O=master.pdf", "view"},
                                                       {"enc-R3,V2,U=view,O=master.pdf", "view"},
                                                       {"enc-XI-R6,V5,U=view,O=master.pdf", "view"}};
  for (const auto& [name, password] : files) {
    SCOPED_TRACE(name);
    const auto path = CorpusDir() / "pdf" / name;
    std::string report;
    // qpdf exits with 2 on errors but 3 on mere warnings, and a report with warnings is still
    // usable.
    ASSERT_NE(
        RunProgram({"qpdf", std::string("--password=") + password, "--show-linearization", path.string()},
                   &report),
        2)
        << report;
    TFromHeader source(ReadBytes(path));
    // Skips the eight characters of a header such as "%PDF-1.4", so the search starts behind it.
    source.Stream().SetPosition(8);
    TPdfTokenizer tokenizer(&source.Stream());
    int32_t id = 0, generation = 0;
    int64_t position = 0;
    auto object = tokenizer.FindNextIndirectObject(id, generation, position);
    // This must stop the test on failure, because the static_cast below relies on the object being
    // a dictionary.
    ASSERT_TRUE(object && object->ObjectType() == otDictionary);
    const auto& dictionary = static_cast<const TPdfDictionary&>(*object);
    int32_t linearized = 0;
    EXPECT_TRUE(dictionary.LookupInteger("Linearized", linearized));
    EXPECT_EQ(linearized, 1);

    TPdfLinearization linearization(&source);
    EXPECT_TRUE(linearization.Parse(dictionary));
    // The size is that of the stream cut at the header, so leading junk does not count towards it.
    EXPECT_EQ(source.Stream().GetSize(), ValueAfter(report, "file_size"));
    EXPECT_EQ(linearization.PageCount(), ValueAfter(report, "npages"));
    EXPECT_EQ(linearization.FirstPageObjectNumber(), ValueAfter(report, "first_page_object"));
  }
}
