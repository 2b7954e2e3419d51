// Stream objects and their filter chain: lazy decoding, chain order in both directions, parameters,
// crypt filters, predictors, and the rule that a failed decode never loses the stream's data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <sstream>

#include "Libraries/PDF/Filters/StreamUtils.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/StreamBodySource.h"
#include "Libraries/PDF/Objects/ZeroRun.h"
#include "support/HostileInputs.h"
#include "support/PdfParseSupport.h"
#include "support/TestSupport.h"

namespace {

using B = std::vector<uint8_t>;

B Bytes(std::string_view text) {
  return B(text.begin(), text.end());
}

std::string Text(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The text of one dictionary entry as the writer puts it; empty when absent.
std::string Entry(const TPdfStream& stream, const char* key) {
  TPdfBaseObject* value = stream.Dictionary()->Lookup(key);
  return value ? WrittenPdf(*value) : std::string();
}

std::unique_ptr<TPdfArray> Names(std::initializer_list<const char*> names) {
  auto array = std::make_unique<TPdfArray>();
  for (const char* name : names)
    array->AddName(name);
  return array;
}

// A stream as the parser makes it: the dictionary, then the raw bytes.
std::unique_ptr<TPdfStream> RawStream(std::unique_ptr<TPdfBaseObject> filter, std::span<const uint8_t> raw,
                                      std::unique_ptr<TPdfBaseObject> decodeParms = nullptr) {
  auto stream = std::make_unique<TPdfStream>();
  auto dictionary = std::make_unique<TPdfDictionary>();
  dictionary->AddInteger("Length", int32_t(raw.size()));
  if (filter) dictionary->Add("Filter", std::move(filter));
  if (decodeParms) dictionary->Add("DecodeParms", std::move(decodeParms));
  stream->SetDictionary(std::move(dictionary));
  stream->PdfStream().WriteBuffer(raw);
  return stream;
}

std::unique_ptr<TPdfDictionary> Params(std::initializer_list<std::pair<const char*, int32_t>> entries) {
  auto params = std::make_unique<TPdfDictionary>();
  for (const auto& [key, value] : entries)
    params->AddInteger(key, value);
  return params;
}

B Fixture(const std::string& name) {
  return ReadBytes(std::string(KV_FIXTURE_DIR) + "/filters/" + name);
}

// A handler that marks what it encrypts with the crypt filter's name and the object number, and
// scrambles the bytes, so data decrypted with the wrong filter or object show.
class TFakeHandler : public IPdfSecurityHandler {
 public:
  bool encryptMetadata = true;
  std::vector<std::string> log;

  static B Encrypt(std::span<const uint8_t> data, int32_t objectId, const std::string& filter) {
    if (filter == "Identity") return B(data.begin(), data.end());
    B out = Bytes("[" + std::to_string(objectId) + filter + "]");
    for (uint8_t b : data)
      out.push_back(b ^ 0x5A);
    return out;
  }

  std::string EncryptString(std::string_view bytes, int32_t, int32_t) override { return std::string(bytes); }
  std::string DecryptString(std::string_view bytes, int32_t, int32_t) override { return std::string(bytes); }
  void EncryptStream(TMemoryStream& data, int32_t objectId, int32_t, const std::string& filter) override {
    log.push_back("E" + std::to_string(objectId) + ":" + filter);
    data.Bytes() = Encrypt(data.View(), objectId, filter);
  }
  void DecryptStream(TMemoryStream& data, int32_t objectId, int32_t, const std::string& filter) override {
    log.push_back("D" + std::to_string(objectId) + ":" + filter);
    if (filter == "Identity") return;
    const B mark = Bytes("[" + std::to_string(objectId) + filter + "]");
    B& bytes = data.Bytes();
    if (bytes.size() < mark.size() || !std::equal(mark.begin(), mark.end(), bytes.begin()))
      throw Exception("decrypted with the wrong key");
    bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(mark.size()));
    for (uint8_t& b : bytes)
      b ^= 0x5A;
  }
  bool EncryptMetadata() const override { return encryptMetadata; }
};

}  // namespace

TEST(PdfStreamFilterTest, NamesAreReadInEveryFormAndWrittenInFull) {
  struct Case {
    const char* read;
    TStreamFilter filter;
    const char* written;
  };
  const Case cases[] = {
      {"ASCIIHexDecode", sfASCIIHex, "ASCIIHexDecode"},
      {"AHx", sfASCIIHex, "ASCIIHexDecode"},
      {"asciihexdecode", sfASCIIHex, "ASCIIHexDecode"},
      {"A85", sfASCII85, "ASCII85Decode"},
      {"RL", sfRunLength, "RunLengthDecode"},
      {"LZW", sfLZW, "LZWDecode"},
      {"lzwdecode", sfLZW, "LZWDecode"},
      {"Fl", sfFlate, "FlateDecode"},
      {"FL", sfFlate, "FlateDecode"},
      {"CCF", sfCCITTFax, "CCITTFaxDecode"},
      {"DCT", sfDCT, "DCTDecode"},
      {"JBIG2Decode", sfJBig2, "JBIG2Decode"},
      {"JPXDecode", sfJPeg2000, "JPXDecode"},
      {"Crypt", sfCrypt, "Crypt"},
      // Unknown names are kept as read, so the stream is written back with its own filter.
      {"JPX", sfUnknown, "JPX"},
      {"BrotliDecode", sfUnknown, "BrotliDecode"},
  };
  for (const Case& c : cases) {
    TPdfStreamFilter filter;
    filter.SetFilterName(c.read);
    EXPECT_EQ(filter.FilterType(), c.filter) << c.read;
    EXPECT_EQ(filter.FilterName(), c.written) << c.read;
  }
}

TEST(PdfStreamFilterTest, ListOperationsAndDictionaryEntries) {
  TPdfStreamFilterList list;
  EXPECT_FALSE(list.FilterChanged());
  EXPECT_EQ(list.GetFilterNamesAsObject(nullptr), nullptr);
  EXPECT_EQ(list.GetFilterParmsAsObject(nullptr), nullptr);

  list.Add(sfFlate);
  list.Add(sfFlate);  // the typed Add ensures a filter, it does not stack it
  EXPECT_EQ(list.Count(), 1);
  EXPECT_TRUE(list.FilterChanged());
  EXPECT_EQ(WrittenPdf(*list.GetFilterNamesAsObject(nullptr)), "/FlateDecode ");
  EXPECT_THROW(list.GetFilter(1), EArgumentOutOfRangeException);
  EXPECT_THROW(list.GetFilter(-1), EArgumentOutOfRangeException);

  TPdfStreamFilter& lzw = list.Add();
  lzw.SetFilterName("LZW");
  lzw.SetDecodeParams(Params({{"EarlyChange", 0}, {"Predictor", 12}}).get());
  list.Add().SetFilterName("AHx");
  list.GetFilter(2).SetDecodeParams(Params({{"Ignored", 1}}).get());  // ASCIIHex takes no parameters
  EXPECT_TRUE(list.HasFilter("LZWDecode"));
  EXPECT_FALSE(list.HasFilter("LZW"));  // by the written name, exactly
  EXPECT_EQ(WrittenPdf(*list.GetFilterNamesAsObject(nullptr)), "[/FlateDecode /LZWDecode /ASCIIHexDecode ]");
  EXPECT_EQ(WrittenPdf(*list.GetFilterParmsAsObject(nullptr)), "[null <</EarlyChange 0/Predictor 12>> null]");

  list.SetFilterChanged(false);
  EXPECT_TRUE(list.ReplaceLzwFilter());
  EXPECT_TRUE(list.FilterChanged());
  EXPECT_EQ(list.GetFilter(1).FilterType(), sfFlate);
  EXPECT_EQ(WrittenPdf(list.GetFilter(1).DecodeParams()), "<</Predictor 12>>");
  EXPECT_FALSE(list.ReplaceLzwFilter());

  // With a crypt filter: /Crypt first; its parameters only when they name a filter.
  TPdfStreamFilterList single;
  single.Add(sfFlate);
  TPdfStreamFilter crypt(sfCrypt);
  EXPECT_EQ(WrittenPdf(*single.GetFilterNamesAsObject(&crypt)), "[/Crypt /FlateDecode ]");
  EXPECT_EQ(single.GetFilterParmsAsObject(&crypt), nullptr);
  crypt.DecodeParams().AddName("Name", "StdCF");
  EXPECT_EQ(WrittenPdf(*single.GetFilterParmsAsObject(&crypt)), "[<</Name/StdCF>> null]");
  TPdfStreamFilterList empty;
  EXPECT_EQ(WrittenPdf(*empty.GetFilterNamesAsObject(&crypt)), "[/Crypt ]");
  EXPECT_EQ(WrittenPdf(*empty.GetFilterParmsAsObject(&crypt)),
            "<</Name/StdCF>>");  // an array of one collapses

  TPdfStreamFilterList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_TRUE(copy.FilterChanged());
  EXPECT_NE(&copy.GetFilter(1).DecodeParams(), &list.GetFilter(1).DecodeParams());
}

TEST(PdfStreamTest, UntouchedStreamIsWrittenBackByteIdentical) {
  // Deliberately not what our encoder would produce: a stored block, so re-encoding would show.
  const B content = Bytes("0 0 m 10 10 l S\n");
  B raw = {0x78, 0x01, 0x01, uint8_t(content.size()), 0x00, uint8_t(~content.size()), 0xFF};
  raw.insert(raw.end(), content.begin(), content.end());
  const uint32_t adler = uint32_t(adler32(adler32(0, nullptr, 0), content.data(), uInt(content.size())));
  for (int shift : {24, 16, 8, 0})
    raw.push_back(uint8_t(adler >> shift));

  auto stream = RawStream(std::make_unique<TPdfName>("Fl"), raw, Params({{"Predictor", 1}}));
  stream->Dictionary()->AddInteger("Length", 999);
  const std::string written = WrittenPdf(*stream);
  EXPECT_EQ(written, "<</Length " + std::to_string(raw.size()) +
                         "/Filter/FlateDecode/DecodeParms<</Predictor 1>>>>\nstream\n" + Text(raw) +
                         "\nendstream");
  EXPECT_FALSE(stream->IsDecoded());

  // The same stream still decodes to its content afterwards; data of an unknown filter pass as they are.
  EXPECT_EQ(stream->DecodedStreamAsByteArray(), content);
  auto unknown = RawStream(std::make_unique<TPdfName>("BrotliDecode"), raw, Params({{"Quality", 5}}));
  EXPECT_EQ(WrittenPdf(*unknown), "<</Length " + std::to_string(raw.size()) +
                                      "/Filter/BrotliDecode/DecodeParms<</Quality 5>>>>\nstream\n" +
                                      Text(raw) + "\nendstream");
}

TEST(PdfStreamTest, TheBufferOutOfUseGivesItsMemoryBack) {
  // Only one of the two buffers is the content at a time; the other must not keep its old room.
  const B content(100000, 'x');
  auto stream = RawStream(std::make_unique<TPdfName>("FlateDecode"), FlateEncode(content));
  EXPECT_EQ(stream->DecodedStream().Bytes(), content);
  EXPECT_EQ(stream->PdfStream().Bytes().capacity(), 0u) << "raw bytes after decoding";
  stream->EncodeStream();
  EXPECT_FALSE(stream->IsDecoded());
  EXPECT_EQ(stream->DecodedData().Bytes().capacity(), 0u) << "decoded bytes after encoding";
  EXPECT_EQ(stream->DecodedStreamAsByteArray(), content);
}

TEST(PdfStreamTest, ChainOrderHoldsInBothDirections) {
  const B content = Bytes("BT /F1 12 Tf (chain) Tj ET");
  // [/Fl /AHx]: Flate is undone first, so it was applied last.
  auto stream = RawStream(Names({"Fl", "AHx"}), FlateEncode(ASCIIHexEncode(content)));
  EXPECT_EQ(stream->DecodedStream().Bytes(), content);
  EXPECT_EQ(stream->Length(), 0);  // the raw bytes are stale once decoded
  stream->DecodedStream().WriteString(" % edited");
  const B edited = stream->DecodedStream().Bytes();
  WrittenPdf(*stream);
  EXPECT_EQ(Entry(*stream, "Filter"), "[/FlateDecode /ASCIIHexDecode ]");
  EXPECT_EQ(stream->PdfStream().Bytes(), FlateEncode(ASCIIHexEncode(edited)));
  EXPECT_FALSE(stream->IsDecoded());

  // A filter named twice is two stages: both are undone, and both are applied again.
  auto twice = RawStream(Names({"FlateDecode", "FlateDecode"}), FlateEncode(FlateEncode(content)));
  EXPECT_EQ(twice->FilterList().Count(), 2);
  EXPECT_EQ(twice->DecodedStream().Bytes(), content);
  WrittenPdf(*twice);
  EXPECT_EQ(Entry(*twice, "Filter"), "[/FlateDecode /FlateDecode ]");
  EXPECT_EQ(FlateDecode(FlateDecode(twice->PdfStream().View())), content);

  // An independent reader agrees with what we wrote.
  if (!MachineHasPrograms({"qpdf"})) return;
  TScratchDir dir;
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<</Type/Catalog/Pages 2 0 R>>");
  object("<</Type/Pages/Kids[3 0 R]/Count 1>>");
  object("<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]/Contents 4 0 R>>");
  object(WrittenPdf(*stream));
  const size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    const std::string number = std::to_string(offset);
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  WriteBytes(dir / "chain.pdf", pdf);
  std::string decoded;
  ASSERT_EQ(RunProgram({"qpdf", "--show-object=4", "--filtered-stream-data", (dir / "chain.pdf").string()},
                       &decoded),
            0);
  EXPECT_EQ(decoded, Text(edited));
}

TEST(PdfStreamTest, DecodeParmsFollowTheFilterPositions) {
  auto parms = std::make_unique<TPdfArray>();
  parms->Add(std::make_unique<TPdfNull>());
  parms->Add(Params({{"Predictor", 12}, {"Columns", 5}}));
  parms->AddInteger(7);  // not a dictionary: no parameters
  auto stream = RawStream(Names({"AHx", "Fl", "DCT", "Fl"}), Bytes("x"));
  stream->Dictionary()->Add("DP", std::move(parms));  // the abbreviated key of inline images
  TPdfStreamFilterList& chain = stream->FilterList();
  ASSERT_EQ(chain.Count(), 4);
  EXPECT_EQ(chain.GetFilter(0).DecodeParams().Count(), 0);
  EXPECT_EQ(WrittenPdf(chain.GetFilter(1).DecodeParams()), "<</Predictor 12/Columns 5>>");
  EXPECT_EQ(chain.GetFilter(2).DecodeParams().Count(), 0);
  EXPECT_EQ(chain.GetFilter(3).DecodeParams().Count(), 0);  // beyond the array
  EXPECT_EQ(WrittenPdf(*chain.GetFilterParmsAsObject(nullptr)),
            "[null <</Predictor 12/Columns 5>> null null]");

  // An empty array (as some writers put for a DCT image) means no parameters at all.
  auto dct =
      RawStream(std::make_unique<TPdfName>("DCTDecode"), Bytes("\xFF\xD8"), std::make_unique<TPdfArray>());
  WrittenPdf(*dct);
  EXPECT_EQ(Entry(*dct, "DecodeParms"), "");
  EXPECT_EQ(Entry(*dct, "Filter"), "/DCTDecode ");
}

TEST(PdfStreamTest, FailedDecodeKeepsTheRawBytes) {
  // One filter: the error reaches the caller, and the stream stays as it was read.
  const B badHex = Bytes("41 zz 42>");
  auto single = RawStream(std::make_unique<TPdfName>("AHx"), badHex);
  EXPECT_THROW(single->DecodedStream(), Exception);
  EXPECT_THROW(single->DecodeStream(false), Exception);
  EXPECT_FALSE(single->IsDecoded());
  EXPECT_EQ(single->PdfStream().Bytes(), badHex);
  EXPECT_EQ(WrittenPdf(*single), "<</Length 9/Filter/ASCIIHexDecode>>\nstream\n41 zz 42>\nendstream");

  // Inside a chain: nothing is raised, the error is kept, readers get what the first stage produced,
  // and the stream is still written from its raw bytes.
  const B raw = FlateEncode(Bytes("a~>"));  // a single ASCII85 digit cannot be decoded
  auto chain = RawStream(Names({"FlateDecode", "ASCII85Decode"}), raw);
  EXPECT_EQ(Text(chain->DecodedStream().View()), "a~>");
  EXPECT_EQ(chain->LastError().rfind("Fehler beim Dekomprimieren eines Streams (", 0), 0u)
      << chain->LastError();
  EXPECT_FALSE(chain->IsDecoded());
  EXPECT_EQ(chain->PdfStream().Bytes(), raw);
  WrittenPdf(*chain);
  EXPECT_EQ(chain->PdfStream().Bytes(), raw);
  EXPECT_EQ(Entry(*chain, "Filter"), "[/FlateDecode /ASCII85Decode ]");

  // A caller who changed the chain of such a stream cannot have its content re-encoded: the raw bytes
  // and the chain they were encoded with stay.
  chain->FilterList().Clear();
  WrittenPdf(*chain);
  EXPECT_EQ(chain->PdfStream().Bytes(), raw);
  EXPECT_EQ(Entry(*chain, "Filter"), "[/FlateDecode /ASCII85Decode ]");
}

TEST(PdfStreamTest, FiltersWeCannotDecodePassThrough) {
  const B jpeg = Bytes("\xFF\xD8\xFF\xE0 jpeg bytes \xFF\xD9");
  auto dct = RawStream(std::make_unique<TPdfName>("DCTDecode"), jpeg);
  EXPECT_EQ(dct->DecodedStream().Bytes(), jpeg);
  WrittenPdf(*dct);
  EXPECT_EQ(dct->PdfStream().Bytes(), jpeg);

  // Flate around an image codec: Flate is undone, the image data stay.
  auto wrapped = RawStream(Names({"Fl", "DCT"}), FlateEncode(jpeg));
  EXPECT_EQ(wrapped->DecodedStream().Bytes(), jpeg);
  WrittenPdf(*wrapped);
  EXPECT_EQ(FlateDecode(wrapped->PdfStream().View()), jpeg);

  // Behind a filter we cannot undo, the later stages are not applied to data they cannot read.
  const B raw = Bytes("opaque data of an unknown codec");
  auto behind = RawStream(Names({"BrotliDecode", "FlateDecode"}), raw);
  EXPECT_EQ(behind->DecodedStream().Bytes(), raw);
  EXPECT_TRUE(behind->LastError().empty());
  WrittenPdf(*behind);
  EXPECT_EQ(behind->PdfStream().Bytes(), raw);
  EXPECT_EQ(Entry(*behind, "Filter"), "[/BrotliDecode /FlateDecode ]");
}

TEST(PdfStreamTest, LzwIsDecodedWithItsEarlyChangeAndWrittenAsFlate) {
  const B expected = Fixture("lzw.bin");
  auto stream =
      RawStream(std::make_unique<TPdfName>("LZW"), Fixture("lzw-ec0.lzw"), Params({{"EarlyChange", 0}}));
  EXPECT_EQ(stream->DecodedStream().Bytes(), expected);
  WrittenPdf(*stream);
  EXPECT_EQ(Entry(*stream, "Filter"), "/FlateDecode ");
  EXPECT_EQ(Entry(*stream, "DecodeParms"), "");
  EXPECT_EQ(FlateDecode(stream->PdfStream().View()), expected);

  auto earlyChange = RawStream(std::make_unique<TPdfName>("LZWDecode"), Fixture("lzw-ec1.lzw"));
  EXPECT_EQ(earlyChange->DecodedStreamAsByteArray(), expected);
}

TEST(PdfStreamTest, PredictorsAreUndoneOnlyWhenAsked) {
  // Two rows of five bytes with the PNG Up predictor, as a cross-reference stream holds them.
  const B rows = {1, 0, 10, 0, 1, 1, 0, 12, 0, 2};
  const B predicted = {2, 1, 0, 10, 0, 1, 2, 0, 0, 2, 0, 1};
  auto xref = RawStream(std::make_unique<TPdfName>("FlateDecode"), FlateEncode(predicted),
                        Params({{"Predictor", 12}, {"Columns", 5}}));
  xref->DecodeStream(true);
  EXPECT_EQ(xref->DecodedData().Bytes(), rows);
  EXPECT_EQ(Entry(*xref, "DecodeParms"), "");  // the dictionary now describes the decoded rows
  WrittenPdf(*xref);
  EXPECT_EQ(Entry(*xref, "DecodeParms"), "");
  EXPECT_EQ(FlateDecode(xref->PdfStream().View()), rows);

  auto image = RawStream(std::make_unique<TPdfName>("FlateDecode"), FlateEncode(predicted),
                         Params({{"Predictor", 12}, {"Columns", 5}}));
  EXPECT_EQ(image->DecodedStream().Bytes(), predicted);
  WrittenPdf(*image);
  EXPECT_EQ(Entry(*image, "DecodeParms"), "<</Predictor 12/Columns 5>>");
  EXPECT_EQ(FlateDecode(image->PdfStream().View()), predicted);

  // The static form undoes a predictor between two streams.
  TMemoryStream in(predicted);
  TMemoryStream out;
  TPdfStream::PredictorDecode(in, out, *Params({{"Predictor", 12}, {"Columns", 5}}));
  EXPECT_EQ(out.Bytes(), rows);
}

TEST(PdfStreamTest, AddPredictor) {
  const B rows = {1, 0, 10, 0, 1, 1, 0, 12, 0, 2};
  TPdfStream stream;
  stream.FilterList().Add(sfFlate);
  stream.DecodedData().WriteBuffer(rows);
  stream.SetDecoded();
  stream.AddPredictor(5, 12);
  EXPECT_EQ(stream.DecodedData().Bytes(), (B{2, 1, 0, 10, 0, 1, 2, 0, 0, 2, 0, 1}));
  EXPECT_EQ(WrittenPdf(stream.FilterList().GetFilter(0).DecodeParams()), "<</Predictor 12/Columns 5>>");
  WrittenPdf(stream);
  EXPECT_EQ(Entry(stream, "DecodeParms"), "<</Predictor 12/Columns 5>>");
  TMemoryStream unpredicted;
  TMemoryStream raw(FlateDecode(stream.PdfStream().View()));
  TPdfStream::PredictorDecode(raw, unpredicted, *Params({{"Predictor", 12}, {"Columns", 5}}));
  EXPECT_EQ(unpredicted.Bytes(), rows);

  TPdfStream ragged;
  ragged.FilterList().Add(sfFlate);
  ragged.DecodedData().WriteBuffer(B(11, 1));
  ragged.SetDecoded();
  EXPECT_THROW(ragged.AddPredictor(5, 12), EAssertionFailed);
  EXPECT_THROW(ragged.AddPredictor(11, 10), EAssertionFailed);
  TPdfStream plain;
  plain.DecodedData().WriteBuffer(rows);
  plain.SetDecoded();
  EXPECT_THROW(plain.AddPredictor(5, 12), EAssertionFailed);
}

TEST(PdfStreamTest, ChangingTheChainOfAStreamNeverDecoded) {
  // The raw bytes are decoded with the chain they were written with, then encoded with the new one.
  const B content = Bytes("q 1 0 0 1 0 0 cm Q");
  auto stream = RawStream(std::make_unique<TPdfName>("Fl"), FlateEncode(content));
  stream->FilterList().Clear();
  EXPECT_EQ(WrittenPdf(*stream), "<</Length 18>>\nstream\nq 1 0 0 1 0 0 cm Q\nendstream");

  auto plain = RawStream(nullptr, content);
  plain->FilterList().Add(sfFlate);
  WrittenPdf(*plain);
  EXPECT_EQ(Entry(*plain, "Filter"), "/FlateDecode ");
  EXPECT_EQ(FlateDecode(plain->PdfStream().View()), content);

  // Encoding a caller's source replaces the content, whatever state the stream was in.
  TMemoryStream source(Bytes("new content"));
  stream->EncodeStream(source);
  EXPECT_EQ(stream->DecodedStreamAsString(), "new content");
}

TEST(PdfStreamTest, CryptFiltersDecryptAndEncrypt) {
  const B content = Bytes("BT (secret) Tj ET");
  TFakeHandler handler;
  auto parms = std::make_unique<TPdfArray>();
  auto named = std::make_unique<TPdfDictionary>();
  named->AddName("Name", "MyCF");
  parms->Add(std::move(named));
  parms->Add(std::make_unique<TPdfNull>());
  const B raw = TFakeHandler::Encrypt(FlateEncode(content), 12, "MyCF");
  auto make = [&] {
    auto stream = RawStream(Names({"Crypt", "FlateDecode"}), raw, parms->Clone());
    stream->SetID(12, 0);
    stream->SetSecurityHandler(&handler);
    return stream;
  };

  // Decoding decrypts with the stream's own crypt filter; the crypt filter is no chain stage.
  auto stream = make();
  EXPECT_EQ(stream->CryptFiltername(), "Crypt");
  EXPECT_EQ(stream->FilterList().Count(), 1);
  EXPECT_EQ(stream->DecodedStream().Bytes(), content);
  EXPECT_EQ(handler.log, std::vector<std::string>{"D12:MyCF"});
  EXPECT_EQ(stream->SecurityHandler(), nullptr);

  // Saved for a handler: encrypted for the object written, with the context's crypt filter named.
  TPdfSaveContext context;
  context.SecurityHandler = &handler;
  context.ObjectID = 30;
  context.StreamFilterName = "StdCF";
  WrittenPdf(*stream, context);
  EXPECT_EQ(Entry(*stream, "Filter"), "[/Crypt /FlateDecode ]");
  EXPECT_EQ(Entry(*stream, "DecodeParms"), "[<</Name/StdCF>> null]");
  EXPECT_EQ(stream->PdfStream().Bytes(), TFakeHandler::Encrypt(FlateEncode(content), 30, "StdCF"));
  EXPECT_EQ(stream->SecurityHandler(), &handler);
  // Written plain afterwards: decrypted with the filter it was encrypted with.
  stream->SetID(30, 0);
  handler.log.clear();
  WrittenPdf(*stream);
  EXPECT_EQ(handler.log, std::vector<std::string>{"D30:StdCF"});
  EXPECT_EQ(FlateDecode(stream->PdfStream().View()), content);
  EXPECT_EQ(Entry(*stream, "Filter"), "/FlateDecode ");

  // An untouched encrypted stream written for the same handler and filter comes out the same.
  auto untouched = make();
  context.ObjectID = 12;
  context.StreamFilterName = "MyCF";
  WrittenPdf(*untouched, context);
  EXPECT_EQ(untouched->PdfStream().Bytes(), raw);

  // A copy keeps the crypt filter that its raw bytes need.
  auto original = make();
  original->InitFilterList();
  auto copy = original->Clone();
  EXPECT_EQ(copy->DecodedStream().Bytes(), content);
}

TEST(PdfStreamTest, DecodedPrefixLeavesTheStreamAsItWas) {
  const B content = Bytes("BT /F1 12 Tf (prefix) Tj ET");
  // [/AHx /Fl]: the hexadecimal stage runs whole, the last (Flate) stage stops at the count.
  auto chain = RawStream(Names({"AHx", "Fl"}), ASCIIHexEncode(FlateEncode(content)));
  EXPECT_EQ(Text(chain->DecodedPrefix(6)), "BT /F1");
  EXPECT_EQ(chain->DecodedPrefix(1000), content);
  EXPECT_FALSE(chain->IsDecoded());
  chain->DecodeStream(false);
  EXPECT_EQ(Text(chain->DecodedPrefix(2)), "BT");

  // An encrypted stream is decrypted on a copy: the handler stays for a later decode.
  TFakeHandler handler;
  auto encrypted = RawStream(std::make_unique<TPdfName>("FlateDecode"),
                             TFakeHandler::Encrypt(FlateEncode(content), 9, ""));
  encrypted->SetID(9, 0);
  encrypted->SetSecurityHandler(&handler);
  handler.log.clear();
  EXPECT_EQ(Text(encrypted->DecodedPrefix(5)), "BT /F");
  EXPECT_EQ(encrypted->SecurityHandler(), &handler);
  EXPECT_EQ(encrypted->DecodedStream().Bytes(), content);

  // A single filter that fails raises, as a decode does.
  auto bad = RawStream(std::make_unique<TPdfName>("AHx"), Bytes("41 zz 42>"));
  EXPECT_THROW(bad->DecodedPrefix(4), Exception);
}

// The look for a run of zeros checks only some bytes of data without one: it must still find the first
// run of the length asked (and only such a run), however the data are split into blocks. Compared with a
// look at every byte over data of zeros runs a little shorter and longer than that, at every place
// relative to the bytes it looks at first, handed over in blocks of random sizes (single bytes too).
TEST(PdfStreamTest, TheLookForZerosFindsTheFirstLongRunInAnySplit) {
  uint32_t seed = 11;
  const auto next = [&seed](uint32_t below) { return (seed = seed * 1103515245 + 12345) / 65536 % below; };
  for (const int64_t minRun : {int64_t(1), int64_t(7), int64_t(512)}) {
    for (int round = 0; round < 300; ++round) {
      B data(size_t(next(6000) + 1));
      for (uint8_t& byte : data)
        byte = next(8) == 0 ? 0 : uint8_t(next(255) + 1);
      for (uint32_t runs = next(5); runs > 0; --runs) {
        const size_t at = next(uint32_t(data.size()));
        const size_t length = size_t(std::max<int64_t>(0, minRun - 2 + int64_t(next(4))));
        std::fill(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(std::min(data.size(), at + length)), 0);
      }
      int64_t expected = -1;
      for (size_t i = 0, run = 0; i < data.size() && expected < 0; ++i) {
        run = data[i] == 0 ? run + 1 : 0;
        if (int64_t(run) == minRun) expected = int64_t(i + 1) - minRun;
      }
      TZeroRun zeros(minRun);
      for (size_t at = 0; at < data.size();) {
        const size_t length = std::min(data.size() - at, size_t(next(3) == 0 ? 1 : next(1500) + 1));
        zeros.Add(std::span<const uint8_t>(data.data() + at, length));
        at += length;
      }
      SCOPED_TRACE("run " + std::to_string(minRun) + ", round " + std::to_string(round));
      ASSERT_EQ(zeros.Found(), expected >= 0);
      if (expected >= 0) ASSERT_EQ(zeros.Start(), expected);
    }
  }
}

// A run of 512 zero bytes in the raw bytes is a block the storage lost, found also where it spans two of
// the blocks a body left in its file is read in; one byte fewer is none. Data that turned bad keep the
// raw bytes before it (which decode to the content's start); encrypted bytes are judged before their
// decryption, and keep the plain bytes before the cipher block ahead of the zeros.
TEST(PdfStreamTest, ABlockOfZerosIsFoundAndTheDataBeforeItKept) {
  B content(150000);
  uint32_t seed = 7;
  for (uint8_t& byte : content)
    byte = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
  const B whole = FlateEncode(content);
  ASSERT_GT(whole.size(), 70000u);
  TScratchDir dir;
  struct TCase {
    size_t At, Zeros;
    bool Found;
  };
  for (const TCase& c : {TCase{65536 - 300, 512, true}, TCase{65536 - 300, 511, false}, TCase{0, 512, true},
                         TCase{whole.size() - 600, 600, true}}) {
    SCOPED_TRACE(std::to_string(c.At) + " " + std::to_string(c.Zeros));
    B raw = whole;
    std::fill_n(raw.begin() + ptrdiff_t(c.At), c.Zeros, uint8_t(0));
    const std::filesystem::path file = dir / "body.bin";
    WriteBytes(file, "pad" + Text(raw) + "pad");
    auto stream = RawStream(std::make_unique<TPdfName>("FlateDecode"), B());
    stream->SetRawBodyInFile(TStreamBodySource::ForFile(file), 3, int64_t(raw.size()));
    EXPECT_EQ(stream->HoldsLostBlock(), c.Found);
    stream->SetDataBroken(true);
    stream->KeepBeforeLostBlock();
    EXPECT_EQ(stream->PdfStream().Bytes().size(), c.Found ? c.At : raw.size());
    if (!c.Found) continue;
    B decoded;
    stream->DecodeInPieces([&decoded](std::span<const uint8_t> piece) {
      decoded.insert(decoded.end(), piece.begin(), piece.end());
      return true;
    });
    EXPECT_EQ(decoded.size() > 0, c.At > 1000);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), content.begin()));
  }

  TFakeHandler handler;
  B sealed = TFakeHandler::Encrypt(whole, 9, "");
  std::fill_n(sealed.begin() + 5000, 600, uint8_t(0));
  auto encrypted = RawStream(std::make_unique<TPdfName>("FlateDecode"), sealed);
  encrypted->SetID(9, 0);
  encrypted->SetSecurityHandler(&handler);
  encrypted->DecryptStream();
  EXPECT_TRUE(encrypted->HoldsLostBlock());
  encrypted->SetDataBroken(true);
  encrypted->KeepBeforeLostBlock();
  EXPECT_EQ(encrypted->PdfStream().Bytes().size(), 5000u / 16 * 16 - 16);
  const B start = encrypted->DecodedStreamAsByteArray();
  EXPECT_GT(start.size(), 0u);
  EXPECT_TRUE(std::equal(start.begin(), start.end(), content.begin()));
}

// Decoding in pieces gives what a decode gives, a piece at a time whatever the stages, stops when the
// reader has enough, and leaves the stream raw. A stage failing inside a chain hands on nothing and is
// the last error.
TEST(PdfStreamTest, DecodeInPiecesGivesTheDecodedBytes) {
  B content;
  for (int i = 0; i < 300000; ++i)
    content.push_back(uint8_t('a' + (i * 7 + i / 1000) % 26));
  struct TCase {
    const char* Name;
    std::vector<std::string> Filters;
    B Raw;
  };
  const std::vector<TCase> cases = {
      {"Flate", {"Fl"}, FlateEncode(content)},
      {"hexadecimal, then Flate", {"AHx", "Fl"}, ASCIIHexEncode(FlateEncode(content))},
      {"Flate twice", {"Fl", "Fl"}, FlateEncode(FlateEncode(content))},
      {"hexadecimal only", {"AHx"}, ASCIIHexEncode(content)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto filters = std::make_unique<TPdfArray>();
    for (const std::string& name : c.Filters)
      filters->AddName(name);
    auto stream = RawStream(std::move(filters), c.Raw);
    B pieces;
    int32_t count = 0;
    stream->DecodeInPieces([&](std::span<const uint8_t> piece) {
      pieces.insert(pieces.end(), piece.begin(), piece.end());
      ++count;
      return true;
    });
    EXPECT_EQ(pieces, content);
    EXPECT_GT(count, 1);
    EXPECT_FALSE(stream->IsDecoded());
    EXPECT_EQ(stream->DecodedPrefix(70000), B(content.begin(), content.begin() + 70000));
    pieces.clear();
    stream->DecodeInPieces([&](std::span<const uint8_t> piece) {
      pieces.insert(pieces.end(), piece.begin(), piece.end());
      return false;
    });
    EXPECT_LE(pieces.size(), size_t(65536));
    EXPECT_EQ(stream->DecodedStream().Bytes(), content);
  }
  auto bad = RawStream(Names({"AHx", "Fl"}), Bytes("41 zz 42>"));
  bool handed = false;
  bad->DecodeInPieces([&](std::span<const uint8_t>) { return handed = true; });
  EXPECT_FALSE(handed);
  EXPECT_FALSE(bad->LastError().empty());
  EXPECT_TRUE(bad->DecodedPrefix(4).empty());
}

// LZW codes (early change) that repeat one byte: each code the previous string and one byte more until
// the table is full, then the longest string again and again.
B LzwRepeatingCodes(uint8_t byte, int32_t repeats) {
  B out;
  uint32_t bits = 0;
  unsigned count = 0;
  const auto put = [&](unsigned code, unsigned width) {
    bits = (bits << width) | code;
    count += width;
    while (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
    }
  };
  const auto width = [](unsigned nextFree) {
    return nextFree + 1 >= 2048 ? 12u : nextFree + 1 >= 1024 ? 11u : nextFree + 1 >= 512 ? 10u : 9u;
  };
  put(byte, 9);
  for (unsigned code = 258; code < 4096; ++code)
    put(code, width(code));
  for (int32_t i = 0; i < repeats; ++i)
    put(4095, 12);
  if (count > 0) out.push_back(uint8_t(bits << (8 - count)));
  return out;
}

// The first bytes of a chain stop every stage of it, whatever stage comes last: a few kilobytes that
// decode to tens of megabytes cost a few pieces, not the whole content.
TEST(PdfStreamTest, APrefixStopsEveryStageOfTheChain) {
  B runs;  // 128 zeros for every two bytes
  for (int i = 0; i < (1 << 21); ++i)
    runs.insert(runs.end(), {0x81, 0});
  struct TCase {
    const char* Name;
    std::vector<std::string> Filters;
    B Raw;
    B Prefix;
  };
  const std::vector<TCase> cases = {
      {"run-length behind Flate twice", {"Fl", "Fl", "RL"}, FlateEncode(FlateEncode(runs)), B(16, 0)},
      {"hexadecimal behind Flate", {"Fl", "AHx"}, FlateEncode(B(size_t(96) << 20, '3')), B(16, 0x33)},
      {"ASCII85 behind Flate", {"Fl", "A85"}, FlateEncode(B(size_t(24) << 20, 'z')), B(16, 0)},
      {"LZW behind Flate", {"Fl", "LZW"}, FlateEncode(LzwRepeatingCodes('A', 24000)), B(16, 'A')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto filters = std::make_unique<TPdfArray>();
    for (const std::string& name : c.Filters)
      filters->AddName(name);
    auto stream = RawStream(std::move(filters), c.Raw);
    B prefix;
    // A whole decode holds 48 MB and more; the prefix holds a few pieces.
    const int64_t grown = PeakMemoryGrowthKb([&] { prefix = stream->DecodedPrefix(16); });
    EXPECT_GE(grown, 0);
    EXPECT_LT(grown, 16 << 10);
    EXPECT_EQ(stream->DecodedPrefix(16), c.Prefix);
  }
}

// Clear text is decided by the dictionary's /Type, so a stream made by a copy or by the program is
// treated like one the parser made.
TEST(PdfStreamTest, MetadataStaysInClearTextWhenTheHandlerSaysSo) {
  const B xmp = Bytes("<x:xmpmeta/>");
  TFakeHandler handler;
  handler.encryptMetadata = false;
  TPdfSaveContext context;
  context.SecurityHandler = &handler;
  context.ObjectID = 9;

  TPdfStream metadata;
  metadata.Dictionary()->AddName("Type", "Metadata");
  metadata.FilterList().Add(sfFlate);
  metadata.DecodedData().WriteBuffer(xmp);
  metadata.SetDecoded();
  const std::unique_ptr<TPdfStream> copy = metadata.Clone();
  for (TPdfStream* stream : {&metadata, copy.get()}) {
    WrittenPdf(*stream, context);
    EXPECT_EQ(Entry(*stream, "Filter"), "[/Crypt /FlateDecode ]");
    EXPECT_EQ(Entry(*stream, "DecodeParms"), "");
    EXPECT_EQ(FlateDecode(stream->PdfStream().View()), xmp);
    EXPECT_EQ(stream->Clone()->DecodedStream().Bytes(), xmp);
  }

  // Other streams, and metadata of a handler that encrypts them, are encrypted.
  for (const bool encryptMetadata : {false, true}) {
    handler.encryptMetadata = encryptMetadata;
    TPdfStream encrypted;
    if (encryptMetadata) encrypted.Dictionary()->AddName("Type", "Metadata");
    encrypted.DecodedData().WriteBuffer(xmp);
    encrypted.SetDecoded();
    WrittenPdf(encrypted, context);
    EXPECT_EQ(encrypted.PdfStream().Bytes(), TFakeHandler::Encrypt(xmp, 9, ""));
    EXPECT_EQ(Entry(encrypted, "Filter"), "");
  }
}

TEST(PdfStreamTest, EmptyStreamsAndComparison) {
  TPdfStream empty;
  empty.DecodeStream(false);
  EXPECT_FALSE(empty.IsDecoded());
  EXPECT_TRUE(empty.DecodedStream().Bytes().empty());
  EXPECT_TRUE(empty.IsDecoded());

  // Streams compare by their decoded content, and comparing decodes nothing for good.
  const B content = Bytes("0 g 0 0 10 10 re f");
  auto flate = RawStream(std::make_unique<TPdfName>("Fl"), FlateEncode(content));
  auto hex = RawStream(std::make_unique<TPdfName>("AHx"), ASCIIHexEncode(content));
  auto other = RawStream(nullptr, Bytes("1 g"));
  EXPECT_TRUE(flate->IsEqual(*hex));
  EXPECT_FALSE(flate->IsEqual(*other));
  EXPECT_FALSE(flate->IsDecoded());
  EXPECT_FALSE(hex->IsDecoded());
  EXPECT_EQ(flate->PdfStream().Bytes(), FlateEncode(content));
}

TEST(PdfStreamTest, SubclassesExtendTheVirtualOperations) {
  class TCountingStream : public TPdfStream {
   public:
    int encryptions = 0;

   protected:
    void DoEncryptStream(IPdfSecurityHandler* handler, int32_t objectId, int32_t generationId,
                         const std::string& cryptFilterName) override {
      ++encryptions;
      TPdfStream::DoEncryptStream(handler, objectId, generationId, cryptFilterName);
    }
  };
  TCountingStream stream;
  stream.PdfStream().WriteString("x");
  TPdfBaseObject& object = stream;
  EXPECT_EQ(WrittenPdf(object), "<</Length 1>>\nstream\nx\nendstream");
  EXPECT_EQ(stream.encryptions, 1);
}

// Real files written by other tools: the decoded data must be what an independent reader decodes.
// Until the reader of this library exists, qpdf cuts the dictionary and the raw bytes out of the file.
namespace {

// Prints a stream dictionary from qpdf's JSON one token per line: "d N" (then N times "k KEY" and a
// value), "a N", "n NAME", "i INT", "r REAL", "z", "b 0|1", "s HEX"; references become "z".
const char* const kDictionaryScript = R"(
import json, subprocess, sys
data = json.loads(subprocess.run(["qpdf", "--json", "--json-stream-data=none", sys.argv[1]],
                                 capture_output=True).stdout)
objects = {}
for part in data["qpdf"][1:]:
    objects.update(part)
def emit(v):
    if isinstance(v, dict):
        print("d", len(v))
        for key, value in v.items():
            print("k", key[1:]); emit(value)
    elif isinstance(v, list):
        print("a", len(v)); [emit(x) for x in v]
    elif isinstance(v, bool): print("b", int(v))
    elif isinstance(v, int): print("i", v)
    elif isinstance(v, float): print("r", v)
    elif v is None or v.endswith(" R"): print("z")
    elif v.startswith("/"): print("n", v[1:])
    elif v.startswith("b:"): print("s", v[2:])
    else: print("s", v[2:].encode().hex())
emit(objects["obj:%s 0 R" % sys.argv[2]]["stream"]["dict"])
)";

std::unique_ptr<TPdfBaseObject> ReadToken(std::istream& in) {
  std::string kind;
  in >> kind;
  if (kind == "d" || kind == "a") {
    int count = 0;
    in >> count;
    if (kind == "a") {
      auto array = std::make_unique<TPdfArray>();
      for (int i = 0; i < count; ++i)
        array->Add(ReadToken(in));
      return array;
    }
    auto dictionary = std::make_unique<TPdfDictionary>();
    for (int i = 0; i < count; ++i) {
      std::string k, key;
      in >> k >> key;
      dictionary->Add(key, ReadToken(in));
    }
    return dictionary;
  }
  std::string value;
  if (kind != "z") in >> value;
  if (kind == "n") return std::make_unique<TPdfName>(value);
  if (kind == "i") return TPdfNumber::CreateAsInteger(std::stoi(value));
  if (kind == "r") return TPdfNumber::CreateAsString(value);
  if (kind == "b") return std::make_unique<TPdfBoolean>(value == "1");
  if (kind == "s") {
    std::string bytes;
    for (size_t i = 0; i + 1 < value.size(); i += 2)
      bytes.push_back(char(std::stoi(value.substr(i, 2), nullptr, 16)));
    return TPdfString::CreateFromByteString(bytes);
  }
  return std::make_unique<TPdfNull>();
}

struct TCorpusStream {
  std::unique_ptr<TPdfStream> Stream;
  std::string Raw;
  std::string Filtered;
};

TCorpusStream CutStream(const std::string& file, int object) {
  const std::string path = (CorpusDir() / "pdf" / file).string();
  const std::string show = "--show-object=" + std::to_string(object);
  TCorpusStream result;
  std::string dictionary;
  EXPECT_EQ(RunProgram({"python3", "-c", kDictionaryScript, path, std::to_string(object)}, &dictionary), 0);
  RunProgram({"qpdf", show, "--raw-stream-data", path}, &result.Raw);
  RunProgram({"qpdf", show, "--filtered-stream-data", path}, &result.Filtered);
  std::istringstream in(dictionary);
  std::unique_ptr<TPdfBaseObject> parsed = ReadToken(in);
  result.Stream = std::make_unique<TPdfStream>();
  if (parsed && parsed->ObjectType() == otDictionary)
    result.Stream->SetDictionary(
        std::unique_ptr<TPdfDictionary>(static_cast<TPdfDictionary*>(parsed.release())));
  result.Stream->SetID(object, 0);
  result.Stream->PdfStream().WriteString(result.Raw);
  return result;
}

}  // namespace

TEST(PdfStreamCorpusTest, DecodedDataMatchAnIndependentReader) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  struct Case {
    const char* file;
    int object;
    bool imageCodec;  // qpdf decodes JPEG; the stream object passes it through
  };
  const Case cases[] = {
      {"png-filters.pdf", 4, false},          // PNG optimum predictor, 16-bit RGB
      {"png-filters.pdf", 48, false},         // PNG optimum predictor, 4-bit grey
      {"tiff-predictor.pdf", 9, false},       // cross-reference stream with the TIFF predictor
      {"tiff-predictor.pdf", 1, false},       // object stream
      {"filter-abbreviation.pdf", 7, false},  // /Fl
      {"filter-abbreviation.pdf", 8, false},  // /Fl with a PNG predictor
      {"empty-decode-parms.pdf", 6, true},    // DCT with /DecodeParms []
  };
  for (const auto& [file, object, imageCodec] : cases) {
    SCOPED_TRACE(std::string(file) + " " + std::to_string(object));
    TCorpusStream cut = CutStream(file, object);
    ASSERT_FALSE(cut.Raw.empty());
    ASSERT_FALSE(cut.Filtered.empty());
    if (imageCodec) cut.Filtered = cut.Raw;

    // Untouched, the raw bytes go out as they came in.
    auto untouched = cut.Stream->Clone();
    const std::string written = WrittenPdf(*untouched);
    EXPECT_NE(written.find("stream\n" + cut.Raw + "\nendstream"), std::string::npos);

    // Decoded with the predictors undone, as the independent reader does.
    auto decoded = cut.Stream->Clone();
    decoded->DecodeStream(true);
    EXPECT_TRUE(decoded->LastError().empty()) << decoded->LastError();
    EXPECT_TRUE(Text(decoded->DecodedData().View()) == cut.Filtered);

    // Decoded for editing, written, and read back: the same content again.
    cut.Stream->DecodedStream();
    WrittenPdf(*cut.Stream);
    auto reread = cut.Stream->Clone();
    reread->DecodeStream(true);
    EXPECT_TRUE(Text(reread->DecodedData().View()) == cut.Filtered);
  }
}

TEST(PdfStreamCorpusTest, DamagedStreamIsNeverLost) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  // An LZW stream with a bad code: whatever the decoder makes of it, the file's bytes survive a save
  // of the untouched stream, and a decode that fails keeps them.
  TCorpusStream cut = CutStream("damaged-stream.pdf", 5);
  ASSERT_EQ(cut.Raw.size(), 76755u);
  const std::string written = WrittenPdf(*cut.Stream->Clone());
  EXPECT_NE(written.find("stream\n" + cut.Raw + "\nendstream"), std::string::npos);
  try {
    cut.Stream->DecodeStream(false);
  } catch (const Exception&) {
    EXPECT_FALSE(cut.Stream->IsDecoded());
    EXPECT_EQ(Text(cut.Stream->PdfStream().View()), cut.Raw);
    return;
  }
  // The decoder salvaged what it could: it starts with what the independent reader got before the bad code.
  ASSERT_FALSE(cut.Filtered.empty());
  EXPECT_EQ(Text(cut.Stream->DecodedData().View()).substr(0, cut.Filtered.size()), cut.Filtered);
}
