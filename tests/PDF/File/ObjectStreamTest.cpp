#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/File/ObjectStream.h"
#include "Libraries/PDF/File/XRefEntries.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/TestSupport.h"

namespace {

std::vector<std::pair<int32_t, int64_t>> Pairs(const std::vector<TObjectIDOffsetPair>& header) {
  std::vector<std::pair<int32_t, int64_t>> pairs;
  for (const auto& pair : header)
    pairs.emplace_back(pair.ObjectID, pair.Offset);
  return pairs;
}

}  // namespace

TEST(ObjectStreamTest, HeaderPairs) {
  // Objects at 15, 27 and 40 of 50 bytes of data.
  const std::string data = "10 0 11 12 12 25" + std::string(34, ' ');
  struct Case {
    const char* name;
    std::string data;
    int64_t count;
    int64_t first;
    int32_t own;
    std::vector<std::pair<int32_t, int64_t>> pairs;
  };
  const Case cases[] = {
      {"plain", data, 3, 15, 99, {{10, 15}, {11, 27}, {12, 40}}},
      {"N below the pairs present", data, 2, 15, 99, {{10, 15}, {11, 27}}},
      {"N above the pairs present", data, 1000, 15, 99, {{10, 15}, {11, 27}, {12, 40}}},
      {"N 0", data, 0, 15, 99, {}},
      {"First past the data", data, 3, 50, 99, {}},
      {"First negative", data, 3, -5, 99, {}},
      {"offset past the data", "10 0 11 99 12 25" + std::string(34, ' '), 3, 15, 99, {{10, 15}, {12, 40}}},
      {"offsets not increasing",
       "10 0 11 25 12 12" + std::string(34, ' '),
       3,
       15,
       99,
       {{10, 15}, {11, 40}, {12, 27}}},
      {"stream holds itself", data, 3, 15, 11, {{10, 15}, {12, 40}}},
      {"object number 0", "0 0 11 12 12 25" + std::string(35, ' '), 3, 15, 99, {{11, 27}, {12, 40}}},
      {"garbage ends the header", "10 0 x 12 12 25" + std::string(35, ' '), 3, 15, 99, {{10, 15}}},
      {"negative number ends it", "10 0 -11 12 12 25" + std::string(33, ' '), 3, 15, 99, {{10, 15}}},
      {"comment and line ends", "10 0%c\r\n11 12\n" + std::string(36, ' '), 2, 14, 99, {{10, 14}, {11, 26}}},
      {"First inside the last pair", data, 3, 13, 99, {{10, 13}, {11, 25}, {12, 38}}},
      {"First before the last pair", data, 3, 11, 99, {{10, 11}, {11, 23}}},
      {"huge offset", "10 0 11 99999999999999999999" + std::string(30, ' '), 2, 28, 99, {{10, 28}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pairs(ReadObjectStreamHeader(TextBytes(c.data), c.count, c.first, c.own)), c.pairs);
  }
  // Damage is what was dropped or out of order; a count above the pairs present is not.
  for (const auto& [name, data, first, damaged] :
       std::vector<std::tuple<const char*, std::string, int64_t, bool>>{
           {"plain", data, 15, false},
           {"out of order", "10 0 11 25 12 12" + std::string(34, ' '), 15, true},
           {"offset past the data", "10 0 11 99 12 25" + std::string(34, ' '), 15, true},
           {"object number 0", "0 0 11 12 12 25" + std::string(35, ' '), 15, true}}) {
    SCOPED_TRACE(name);
    bool flagged = !damaged;
    ReadObjectStreamHeader(TextBytes(data), 1000, first, 99, &flagged);
    EXPECT_EQ(flagged, damaged);
  }
}

TEST(ObjectStreamTest, HeaderCountLimit) {
  const std::string data = "1 0 2 1 ";
  EXPECT_THROW(ReadObjectStreamHeader(TextBytes(data), 1000001, 8, 99), EPdfObjectStreamError);
  try {
    ReadObjectStreamHeader(TextBytes(data), 1000001, 8, 99);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Too many objects in an object stream");
  }
  // The largest count allowed allocates only what the header bytes can hold.
  EXPECT_EQ(ReadObjectStreamHeader(TextBytes(data + "<<>> 42 "), 1000000, 8, 99).size(), 2u);
}

// A stream whose objects lead back to a stream already being loaded is refused, not followed forever.
TEST(ObjectStreamTest, LoadGuardStopsLoops) {
  TObjectStreamLoadGuard outer(5);
  ASSERT_TRUE(outer.Entered());
  {
    TObjectStreamLoadGuard inner(6);
    ASSERT_TRUE(inner.Entered());
    TObjectStreamLoadGuard backToOuter(5);
    EXPECT_FALSE(backToOuter.Entered());
    TObjectStreamLoadGuard self(6);
    EXPECT_FALSE(self.Entered());
  }
  TObjectStreamLoadGuard afterInnerLeft(6);
  EXPECT_TRUE(afterInnerLeft.Entered());

  std::vector<std::unique_ptr<TObjectStreamLoadGuard>> chain;
  for (int32_t n = 100; n < 100 + kMaxObjectStreamNesting; ++n)
    chain.push_back(std::make_unique<TObjectStreamLoadGuard>(n));
  EXPECT_FALSE(chain.back()->Entered());  // two guards above were already entered
}

// ---- the stream class ----

namespace {

std::string StreamText(const TMemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// The parser makes our stream classes while a test runs, and plain streams again afterwards.
class TTypedStreams {
 public:
  TTypedStreams() { RegisterTypedFileStreams(); }
  ~TTypedStreams() { SetTypedStreamFactory(nullptr); }
};

// The object that the bytes hold (an indirect object when id is given).
std::unique_ptr<TPdfBaseObject> Parse(TMemoryStream& stream, int64_t position = 0, int32_t id = -1) {
  TTypedStreams typed;
  stream.SetPosition(position);
  TPdfTokenizer tokenizer(&stream);
  if (id < 0) return tokenizer.LoadCurrentObject();
  bool valid = false;
  auto object = tokenizer.LoadCurrentIndirectObject(id, 0, valid, lcNormal, nullptr);
  EXPECT_TRUE(valid);
  return object;
}

std::unique_ptr<TPdfObjectStream> AsObjectStream(std::unique_ptr<TPdfBaseObject> object) {
  auto* stream = dynamic_cast<TPdfObjectStream*>(object.get());
  if (!stream) return nullptr;
  object.release();
  return std::unique_ptr<TPdfObjectStream>(stream);
}

// An object stream as a file holds it: dictionary entries, then the data unfiltered.
std::unique_ptr<TPdfObjectStream> StreamOf(const std::string& entries, const std::string& data) {
  TMemoryStream bytes("<< /Type /ObjStm " + entries + " /Length " + std::to_string(data.size()) +
                      " >>\nstream\n" + data + "\nendstream\n");
  return AsObjectStream(Parse(bytes));
}

std::string ObjectText(TPdfObjectStream& stream, int32_t id) {
  auto object = stream.ReadObject(id, 0);
  return object ? object->AsString() : "none";
}

// The text form of the object that source holds, parsed alone.
std::string Expected(const std::string& source) {
  TMemoryStream bytes(source);
  return Parse(bytes)->AsString();
}

// Encrypts visibly.
class TObjectStreamMarkingHandler : public IPdfSecurityHandler {
 public:
  std::string EncryptString(std::string_view bytes, int32_t, int32_t) override {
    return "ENC" + std::string(bytes);
  }
  std::string DecryptString(std::string_view bytes, int32_t, int32_t) override { return std::string(bytes); }
  void EncryptStream(TMemoryStream& data, int32_t, int32_t, const std::string&) override {
    data.Bytes().insert(data.Bytes().begin(), {'E', 'N', 'C'});
  }
  void DecryptStream(TMemoryStream& data, int32_t, int32_t, const std::string&) override {
    if (StreamText(data).rfind("ENC", 0) == 0)
      data.Bytes().erase(data.Bytes().begin(), data.Bytes().begin() + 3);
  }
};

class TMapResolver : public IPdfObjectResolver {
 public:
  TPdfObjectHandle LoadIndirectObject(const TPdfReference& reference, TLoadContext, TObject*) override {
    const auto found = objects.find(reference.ObjectID());
    return found == objects.end() ? TPdfObjectHandle() : TPdfObjectHandle::Borrow(found->second);
  }
  std::map<int32_t, TPdfBaseObject*> objects;
};

}  // namespace

TEST(ObjectStreamTest, ReadsObjectsByNumber) {
  // Objects at 16, 28 and 41 of the decoded data.
  const std::string data = "10 0 11 12 12 25<</A 1>>    (eleven)     [1 2 0 R]";
  auto stream = StreamOf("/N 3 /First 16", data);
  ASSERT_TRUE(stream);
  stream->InitObjects();
  ASSERT_EQ(stream->ObjectOffsets().size(), 3u);
  EXPECT_EQ(stream->ObjectOffsets()[1].Offset, 28);
  EXPECT_EQ(ObjectText(*stream, 10), Expected("<</A 1>>"));
  EXPECT_EQ(ObjectText(*stream, 11), Expected("(eleven)"));
  EXPECT_EQ(ObjectText(*stream, 12), Expected("[1 2 0 R]"));
  EXPECT_EQ(ObjectText(*stream, 13), "none");
  EXPECT_THROW(stream->ReadObject(11, 1), EAssertionFailed);
}

// A damaged header yields the objects that can still be read; one broken object does not take its
// neighbours with it.
TEST(ObjectStreamTest, DamagedHeaderAndObjects) {
  const std::string header = "5 0 6 9 7 999 8 4 9 15 ";
  const std::string objects = "<</A 1>> (six) [9]";
  for (const char* n : {"/N 5", "/N 1000"}) {
    auto stream = StreamOf(std::string(n) + " /First " + std::to_string(header.size()), header + objects);
    ASSERT_TRUE(stream);
    EXPECT_EQ(ObjectText(*stream, 5), Expected("<</A 1>>"));
    EXPECT_EQ(ObjectText(*stream, 6), Expected("(six)"));
    EXPECT_EQ(ObjectText(*stream, 7), "none");         // offset past the data
    EXPECT_EQ(ObjectText(*stream, 8), Expected("1"));  // read where its own (wrong) offset points
    EXPECT_EQ(ObjectText(*stream, 9), Expected("[9]"));
  }
  auto broken = StreamOf("/N 2 /First 8", "1 0 2 9 <</A (x> (two)");
  ASSERT_TRUE(broken);
  EXPECT_EQ(ObjectText(*broken, 2), Expected("(two)"));
}

// Some writers list the pairs out of offset order: every object is still read at its own offset and
// ends where the object at the next higher offset begins; the damage is reported once.
TEST(ObjectStreamTest, PairsOutOfOffsetOrderAreReadAtTheirOwnOffsets) {
  const std::string objects = "<</A 1>> (six) [9] 42";  // at 0, 9, 15 and 19 after /First
  const std::string header = "9 15 6 9 5 0 7 19 ";
  auto stream = StreamOf("/N 4 /First " + std::to_string(header.size()), header + objects);
  ASSERT_TRUE(stream);
  stream->InitObjects();
  EXPECT_TRUE(stream->TakeHeaderDamage());
  EXPECT_FALSE(stream->TakeHeaderDamage());
  EXPECT_EQ(ObjectText(*stream, 5), Expected("<</A 1>>"));
  EXPECT_EQ(ObjectText(*stream, 6), Expected("(six)"));
  EXPECT_EQ(ObjectText(*stream, 9), Expected("[9]"));
  EXPECT_EQ(ObjectText(*stream, 7), Expected("42"));

  // An object that its slice cuts short (a wrong offset of a later pair) is read up to the end.
  auto cut = StreamOf("/N 2 /First 8", "1 0 2 4 [1 2 3]");
  ASSERT_TRUE(cut);
  EXPECT_EQ(ObjectText(*cut, 1), Expected("[1 2 3]"));

  auto ordered = StreamOf("/N 2 /First 8", "1 0 2 4 (a) (b)");
  ASSERT_TRUE(ordered);
  ordered->InitObjects();
  EXPECT_FALSE(ordered->TakeHeaderDamage());
}

TEST(ObjectStreamTest, CountLimitsAndUndecodableData) {
  // /N 0: nothing is decoded, so data that cannot be decoded do no harm.
  auto empty = StreamOf("/N 0 /First 4 /Filter /ASCIIHexDecode", "zzzz");
  ASSERT_TRUE(empty);
  empty->InitObjects();
  EXPECT_TRUE(empty->ObjectOffsets().empty());
  EXPECT_FALSE(empty->IsDecoded());
  EXPECT_EQ(empty->LastError(), "");

  auto tooMany = StreamOf("/N 1000001 /First 4", "1 0 5");
  ASSERT_TRUE(tooMany);
  EXPECT_THROW(tooMany->InitObjects(), EPdfObjectStreamError);

  auto undecodable = StreamOf("/N 1 /First 4 /Filter /ASCIIHexDecode", "zzzz");
  ASSERT_TRUE(undecodable);
  EXPECT_NO_THROW(undecodable->InitObjects());
  EXPECT_TRUE(undecodable->ObjectOffsets().empty());
  EXPECT_EQ(undecodable->LastError().rfind("error decompressing object stream: ", 0), 0u)
      << undecodable->LastError();
  EXPECT_EQ(ObjectText(*undecodable, 1), "none");
}

TEST(ObjectStreamTest, WrittenObjectsReadBack) {
  const int counts[] = {3, 101};
  for (const int count : counts) {
    SCOPED_TRACE(count);
    TPdfObjectStream stream;
    stream.FilterList().Add(sfFlate);
    std::vector<std::unique_ptr<TXRef>> entries;
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<TPdfBaseObject> object;
      if (i == 0) {
        auto dictionary = std::make_unique<TPdfDictionary>();
        dictionary->AddString("S", "text");
        object = std::move(dictionary);
      } else {
        object = TPdfNumber::CreateAsInteger(i == 1 ? 5 : 7 + i);
      }
      entries.push_back(std::make_unique<TXRef>(20 + i, 0, 9, xtCompressed, 0, std::move(object)));
    }
    TObjectStreamMarkingHandler handler;
    TPdfSaveContext context;
    context.SecurityHandler = &handler;
    for (auto& entry : entries)
      stream.WriteObject(*entry, context);
    EXPECT_EQ(entries.back()->ObjectIndex(), count - 1);
    int32_t n = 0;
    EXPECT_TRUE(stream.Dictionary()->LookupInteger("N", n));
    EXPECT_EQ(n, count);

    stream.SetID(9, 0);
    TMemoryStream out;
    stream.SaveToStream(out, context);
    // The objects are not encrypted one by one; the stream is, as a whole.
    EXPECT_NE(StreamText(out).find("stream\nENC"), std::string::npos);

    // Saved again, the stream writes what it holds (the objects are not lost with the buffer).
    TPdfSaveContext plain;
    TMemoryStream clear;
    stream.SaveToStream(clear, plain);
    auto back = AsObjectStream(Parse(clear));
    ASSERT_TRUE(back);
    back->SetID(9, 0);
    back->DecodeStream(false);
    const std::string decoded = StreamText(back->DecodedData());
    int32_t first = 0;
    EXPECT_TRUE(back->Dictionary()->LookupInteger("First", first));
    ASSERT_GT(first, 2);
    EXPECT_EQ(decoded.substr(size_t(first) - 2, 2), "\r\n");
    EXPECT_EQ(decoded.substr(0, 11), "20 0 21 13 ");  // "<</S (text)>>" and its separator
    EXPECT_EQ(ObjectText(*back, 20), Expected("<</S (text)>>"));
    EXPECT_EQ(ObjectText(*back, 21), Expected("5"));
    EXPECT_EQ(ObjectText(*back, 19 + count), std::to_string(6 + count));
    back->InitObjects();
    EXPECT_EQ(back->ObjectOffsets().size(), size_t(count));
    // A stream that was read and then written keeps its objects readable.
    TMemoryStream again;
    back->SaveToStream(again, plain);
    EXPECT_EQ(ObjectText(*back, 21), Expected("5"));
    EXPECT_EQ(StreamText(again), StreamText(clear));
  }
}

namespace {

// An object stream whose data are Flate-compressed, as a file holds it. header lists the objects in
// order ("number offset" pairs counted from /First).
std::unique_ptr<TPdfObjectStream> CompressedStreamOf(
    const std::vector<std::pair<int32_t, std::string>>& objects, const std::string& trailing) {
  std::string header, body;
  for (const auto& [number, text] : objects) {
    header += std::to_string(number) + " " + std::to_string(body.size()) + " ";
    body += text;
  }
  const std::vector<uint8_t> data = FlateEncode(TextBytes(header + body + trailing));
  TMemoryStream bytes("<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
                      std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
                      std::to_string(data.size()) + " >>\nstream\n" + std::string(data.begin(), data.end()) +
                      "\nendstream\n");
  return AsObjectStream(Parse(bytes));
}

}  // namespace

// Four kilobytes that expand to megabytes of blanks and garbage between and after the objects: only
// the objects are kept, and they read as they stand.
TEST(ObjectStreamTest, BlanksAndGarbageAroundTheObjectsAreNotKept) {
  const std::string blanks(2 << 20, ' ');
  std::string garbage;
  for (int i = 0; i < 300000; ++i)
    garbage += "xx ";
  auto stream = CompressedStreamOf({{10, "<</A 1 /B (x    y)>>" + blanks},
                                    {11, "[1 2 0 R]" + garbage},
                                    {12, "7 0 R " + garbage},
                                    {13, "(end)"}},
                                   blanks);
  ASSERT_TRUE(stream);
  EXPECT_LT(stream->Length(), 8000);
  stream->InitObjects();
  EXPECT_EQ(stream->LastError(), "");
  EXPECT_LT(stream->KeptSize(), 100u);
  EXPECT_FALSE(stream->IsDecoded());
  EXPECT_EQ(stream->DecodedData().GetSize(), 0);
  EXPECT_FALSE(stream->TakeHeaderDamage());
  EXPECT_EQ(ObjectText(*stream, 10), Expected("<</A 1 /B (x    y)>>"));
  EXPECT_EQ(ObjectText(*stream, 11), Expected("[1 2 0 R]"));
  EXPECT_EQ(ObjectText(*stream, 12), Expected("7 0 R"));
  EXPECT_EQ(ObjectText(*stream, 13), Expected("(end)"));
}

// An object of millions of numbers behind a few kilobytes is refused as it is read: as objects they
// would cost a hundred times their text. An object as large as the stored bytes allow reads, and so
// do the objects beside the refused one.
TEST(ObjectStreamTest, ObjectsHoldNoMoreItemsThanTheStoredBytesAllow) {
  std::string millions = "[";
  for (int i = 0; i < 3000000; ++i)
    millions += "0 ";
  millions += "]";
  std::string allowed = "[";
  for (int64_t i = 0; i < kObjectStreamMinItems; ++i)
    allowed += "1 ";
  allowed += "]";
  auto stream = CompressedStreamOf({{10, millions}, {11, "[1 2 3]"}, {12, allowed}}, "");
  ASSERT_TRUE(stream);
  ASSERT_LT(kObjectStreamItemsPerByte * stream->Length(), 3000000);
  EXPECT_THROW(stream->ReadObject(10, 0), EPdfParserError);
  EXPECT_EQ(ObjectText(*stream, 11), Expected("[1 2 3]"));
  const std::unique_ptr<TPdfBaseObject> large = stream->ReadObject(12, 0);
  ASSERT_TRUE(large && large->ObjectType() == otArray);
  EXPECT_EQ(static_cast<TPdfArray&>(*large).Count(), kObjectStreamMinItems);
}

// What is kept of large data reads as the data themselves: strings keep their blanks, comments and
// blanks between tokens go, an integer keeps what makes it a reference, objects that touch stay apart.
TEST(ObjectStreamTest, KeptObjectsReadAsTheWholeData) {
  const std::vector<std::pair<int32_t, std::string>> objects = {
      {1, "<< /S (a   \\) (b)  c\n\n d) /H <41  42\n 43> /N /Na#20me /Arr [ 1  [ 2 ]  << /K null >> ] >>"},
      {2, "% a comment\n   (after a comment)   % another\n"},
      {3, "5   0\n\nR"},
      {4, "42"},
      {5, "<</X 1>>"},
      {6, "  true  "},
      {7, "-3.5"},
      {8, "[/A/B/C]"},
      {9, "(nested (parentheses) \\( and an escape)"},
      {10, "<>"},
      {11, "[<< >>[]]"},
  };
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large);
    // A megabyte of blanks after the objects: far more than their compression makes likely.
    auto stream = CompressedStreamOf(objects, large ? std::string(1 << 20, ' ') : "");
    ASSERT_TRUE(stream);
    stream->InitObjects();
    if (large) {
      EXPECT_LT(stream->KeptSize(), 250u);
    }
    for (const auto& [number, text] : objects)
      EXPECT_EQ(ObjectText(*stream, number), Expected(text)) << number;
  }
}

// A stream that lists itself: the pair is damage and is dropped; the other objects read as qpdf reads
// them.
TEST(ObjectStreamTest, StreamContainingItself) {
  KV_REQUIRE_CORPUS();
  TMemoryStream file(ReadBytes(CorpusDir() / "pdf" / "object-stream-self-ref.pdf"));
  auto stream = AsObjectStream(Parse(file, 15, 1));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->ObjectID(), 1);
  stream->InitObjects();
  EXPECT_EQ(stream->ObjectOffsets().size(), 5u);
  EXPECT_EQ(stream->ReadObject(1, 0), nullptr);
  auto catalog = stream->ReadObject(2, 0);
  ASSERT_TRUE(catalog && catalog->ObjectType() == otDictionary);
  EXPECT_EQ(static_cast<TPdfDictionary&>(*catalog).Type_(), "Catalog");
}

TEST(ObjectStreamTest, ExtendsChainStopsAtLoops) {
  TMapResolver resolver;
  TPdfObjectStream a, b, c;
  resolver.objects = {{1, &a}, {2, &b}, {3, &c}};
  a.Dictionary()->Add("Extends", TPdfReference::CreateReference(2, 0, &resolver));
  b.Dictionary()->Add("Extends", TPdfReference::CreateReference(3, 0, &resolver));
  c.Dictionary()->Add("Extends", TPdfReference::CreateReference(1, 0, &resolver));  // back to a
  EXPECT_EQ(a.Extends(), &b);
  EXPECT_EQ(a.ExtendsChain(), (std::vector<TPdfObjectStream*>{&b, &c}));
  EXPECT_EQ(b.ExtendsChain(), (std::vector<TPdfObjectStream*>{&c, &a}));

  TPdfObjectStream self;
  resolver.objects[5] = &self;
  self.Dictionary()->Add("Extends", TPdfReference::CreateReference(5, 0, &resolver));
  EXPECT_EQ(self.Extends(), nullptr);
  EXPECT_TRUE(self.ExtendsChain().empty());
  self.Dictionary()->AddInteger("Extends", 4);  // not a stream at all
  EXPECT_EQ(self.Extends(), nullptr);
}

// ---- corpus ----

namespace {

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const unsigned char ch : bytes) {
    text += digits[ch >> 4];
    text += digits[ch & 15];
  }
  return text;
}

// The object as JSON that the comparison script below understands: names, strings and keys as hex.
void AppendJson(const TPdfBaseObject& object, std::string& out) {
  switch (object.ObjectType()) {
    case otNull:
      out += "null";
      break;
    case otBoolean:
      out += static_cast<const TPdfBoolean&>(object).Value() ? "true" : "false";
      break;
    case otNumber: {
      const auto& number = static_cast<const TPdfNumber&>(object);
      out += number.IsInteger() ? std::to_string(number.AsInteger()) : FormatReal(number.AsSingle(), 6);
      break;
    }
    case otString:
      out += "\"s:" + Hex(static_cast<const TPdfString&>(object).TextAsByteString()) + "\"";
      break;
    case otName:
      out += "\"n:" + Hex(static_cast<const TPdfName&>(object).Name()) + "\"";
      break;
    case otReference:
      out += "\"r:" + std::to_string(object.ObjectID()) + " " + std::to_string(object.GenerationID()) + "\"";
      break;
    case otArray: {
      out += "[";
      const auto& array = static_cast<const TPdfArray&>(object);
      for (int32_t i = 0; i < array.Count(); ++i) {
        if (i > 0) out += ",";
        AppendJson(*array.Items(i), out);
      }
      out += "]";
      break;
    }
    case otDictionary: {
      out += "{";
      bool first = true;
      for (const auto& entry : static_cast<const TPdfDictionary&>(object).Entries()) {
        if (!first) out += ",";
        first = false;
        out += "\"" + Hex(entry.Key) + "\":";
        AppendJson(*entry.Value, out);
      }
      out += "}";
      break;
    }
    default:
      out += "\"kind " + std::to_string(int(object.ObjectType())) + "\"";
  }
}

// Compares our objects (argv[1]) with qpdf's JSON of the file (argv[2]), object by object.
const char* kCompareScript = R"PY(
import json, re, sys
ours = json.load(open(sys.argv[1]))
theirs = {}
for part in json.load(open(sys.argv[2]))["qpdf"][1:]:
    for key, value in part.items():
        if key.startswith("obj:") and "value" in value:
            theirs[key[4:].split(" ")[0]] = value["value"]
def name_bytes(text):
    if text.startswith("n:"): text = text[2:]
    out = b""
    parts = re.split(r"(#[0-9a-fA-F]{2})", text[1:])
    for p in parts:
        out += bytes([int(p[1:], 16)]) if re.fullmatch(r"#[0-9a-fA-F]{2}", p) else p.encode("utf-8")
    return out
def text_of(raw):
    if raw[:2] == b"\xfe\xff": return raw[2:].decode("utf-16-be", "replace")
    if raw[:3] == b"\xef\xbb\xbf": return raw[3:].decode("utf-8", "replace")
    return raw.decode("latin-1")
def same(a, b, path):
    if isinstance(a, dict):
        if not isinstance(b, dict): return fail(path, a, b)
        a = {bytes.fromhex(k): v for k, v in a.items() if v is not None}
        b = {name_bytes(k): v for k, v in b.items() if v is not None}
        if set(a) != set(b): return fail(path, sorted(a), sorted(b))
        return all(same(a[k], b[k], path + "/" + k.decode("latin-1")) for k in a)
    if isinstance(a, list):
        if not isinstance(b, list) or len(a) != len(b): return fail(path, a, b)
        return all(same(x, y, path + "[%d]" % i) for i, (x, y) in enumerate(zip(a, b)))
    if isinstance(a, str) and a.startswith("n:"):
        return bytes.fromhex(a[2:]) == name_bytes(b) if isinstance(b, str) else fail(path, a, b)
    if isinstance(a, str) and a.startswith("r:"):
        return (b == a[2:] + " R") or fail(path, a, b)
    if isinstance(a, str) and a.startswith("s:"):
        raw = bytes.fromhex(a[2:])
        if isinstance(b, str) and b.startswith("b:"): return raw == bytes.fromhex(b[2:]) or fail(path, raw, b)
        if isinstance(b, str) and b.startswith("u:"): return text_of(raw) == b[2:] or fail(path, raw, b)
        return fail(path, a, b)
    if isinstance(a, bool) or a is None: return a == b or fail(path, a, b)
    if isinstance(a, (int, float)):
        return (isinstance(b, (int, float)) and abs(a - b) < 1e-4) or fail(path, a, b)
    return fail(path, a, b)
def fail(path, a, b):
    print("%s: ours %r, qpdf %r" % (path, a, b))
    return False
# Objects whose damage we read past while qpdf gives up on them: number -> our value.
known = dict(arg.split("=", 1) for arg in sys.argv[3:])
def differs(n):
    if n in known: return ours[n] != known[n]
    return n not in theirs or not same(ours[n], theirs[n], n)
bad = [n for n in ours if differs(n)]
print("objects compared:", len(ours), "differing:", bad)
sys.exit(1 if bad or not ours else 0)
)PY";

struct TXRefLine {
  int32_t Id;
  bool Compressed;
  int64_t OffsetOrStream;
};

// qpdf's view of the cross-reference: "N/G: uncompressed; offset = O" and "N/G: compressed; stream = S, ...".
std::vector<TXRefLine> QpdfXRef(const std::filesystem::path& file) {
  std::string text;
  RunProgram({"qpdf", "--show-xref", file.string()}, &text);
  std::vector<TXRefLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t slash = line.find('/');
    const size_t equals = line.find("= ");
    if (slash == std::string::npos || equals == std::string::npos) continue;
    lines.push_back({std::stoi(line.substr(0, slash)), line.find(": compressed") != std::string::npos,
                     std::stoll(line.substr(equals + 2))});
  }
  return lines;
}

}  // namespace

// The objects our object stream reader takes out of real files are the ones qpdf reads.
TEST(ObjectStreamTest, CorpusObjectsEqualQpdf) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  TScratchDir scratch;
  const char* files[] = {"big-ostream.pdf",
                         "compress-objstm-xref.pdf",
                         "digitally-signed.pdf",
                         "eof-reading-token.pdf",
                         "eof-terminates-literal.pdf",
                         "filter-abbreviation.pdf",
                         "good17.pdf",
                         "good18.pdf",
                         "hybrid-xref.pdf",
                         "many-nulls.pdf",
                         "object-stream-self-ref.pdf",
                         "object-stream.pdf",
                         "tiff-predictor.pdf",
                         "tokens.pdf"};
  // An unterminated literal string at the end of the data: the parser keeps what the string holds,
  // qpdf reads null.
  const std::map<std::string, std::string> readPastDamage = {
      {"eof-reading-token.pdf", "13=s:706f7461746f2e"}};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const auto path = CorpusDir() / "pdf" / name;
    TMemoryStream file(ReadBytes(path));
    const std::vector<TXRefLine> xref = QpdfXRef(path);
    std::map<int32_t, std::unique_ptr<TPdfObjectStream>> streams;
    std::string json = "{";
    size_t compared = 0;
    for (const TXRefLine& line : xref) {
      if (!line.Compressed) continue;
      auto& stream = streams[int32_t(line.OffsetOrStream)];
      if (!stream) {
        const auto location = std::find_if(xref.begin(), xref.end(), [&](const TXRefLine& l) {
          return !l.Compressed && l.Id == line.OffsetOrStream;
        });
        ASSERT_NE(location, xref.end());
        stream = AsObjectStream(Parse(file, location->OffsetOrStream, location->Id));
        ASSERT_TRUE(stream) << "object stream " << line.OffsetOrStream;
        stream->InitObjects();
        EXPECT_EQ(stream->LastError(), "");
      }
      auto object = stream->ReadObject(line.Id, 0);
      ASSERT_TRUE(object) << "object " << line.Id;
      json += std::string(compared++ ? "," : "") + "\"" + std::to_string(line.Id) + "\":";
      AppendJson(*object, json);
    }
    json += "}";
    EXPECT_GT(compared, 0u);
    const auto ours = scratch / "ours.json";
    const auto theirs = scratch / "qpdf.json";
    WriteBytes(ours, json);
    std::string qpdfJson;
    RunProgram({"qpdf", "--json=2", "--json-key=qpdf", path.string()}, &qpdfJson);
    WriteBytes(theirs, qpdfJson);
    std::vector<std::string> argv = {"python3", "-c", kCompareScript, ours.string(), theirs.string()};
    if (readPastDamage.count(name)) argv.push_back(readPastDamage.at(name));
    std::string report;
    EXPECT_EQ(RunProgram(argv, &report), 0) << report;
  }
}

// Damaged files with object streams: whatever they hold, reading them raises at most an error.
TEST(ObjectStreamTest, DamagedCorpusFilesDoNotCrash) {
  KV_REQUIRE_CORPUS();
  // bad35.pdf: the stream its entries name is no object stream.
  for (const auto& [name, streams] : {std::pair{"bad35.pdf", 0}, std::pair{"fuzz-16214.pdf", 1}}) {
    SCOPED_TRACE(name);
    TMemoryStream file(ReadBytes(CorpusDir() / "pdf" / name));
    TTypedStreams typed;
    TPdfTokenizer tokenizer(&file);
    int32_t id = 0, generation = 0;
    int64_t position = 0;
    int found = 0;
    while (true) {
      std::unique_ptr<TPdfBaseObject> object;
      try {
        object = tokenizer.FindNextIndirectObject(id, generation, position);
      } catch (const Exception&) {
        continue;
      }
      if (!object) break;
      auto* stream = dynamic_cast<TPdfObjectStream*>(object.get());
      if (!stream) continue;
      ++found;
      try {
        stream->InitObjects();
        for (int32_t n = 0; n < 40; ++n)
          stream->ReadObject(n, 0);
      } catch (const Exception&) {
      }
    }
    EXPECT_GE(found, streams);
  }
}
