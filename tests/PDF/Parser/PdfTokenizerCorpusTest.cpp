// Every uncompressed object of every corpus file that qpdf can read must tokenize to the values that
// qpdf's JSON shows. The objects are located by the offsets of qpdf's cross-reference listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/TestSupport.h"

namespace {

// Just enough JSON for qpdf's output.
struct TJson {
  // Kind starts as Null and the reader relies on that: for the word "null" it only moves on. It
  // also decides which of the fields below carries the value; the others keep their defaults.
  enum TKind { Null, Bool, Number, String, Array, Object } Kind = Null;
  bool BoolValue = false;
  double NumberValue = 0;
  std::string Text;
  std::vector<TJson> Items;
  std::map<std::string, TJson> Members;

  // Looks at this level only. A missing key and a value that is no object both give nullptr, since
  // Members is then empty. The pointer leads into this value and is good only as long as it lives.
  const TJson* Find(const std::string& key) const {
    const auto it = Members.find(key);
    return it == Members.end() ? nullptr : &it->second;
  }
};

// Recursive descent over a view, so the text must outlive the reader, while the values it returns
// own their strings. Read leaves pos_ just past the value it took; white space behind it is left
// to the caller.
class TJsonReader {
 public:
  explicit TJsonReader(std::string_view text) : text_(text) {}
  TJson Read() {
    Skip();
    TJson value;
    const char c = Peek();
    if (c == '{') {
      value.Kind = TJson::Object;
      ++pos_;
      // The comma operator skips white space before every look at the brace, which covers "{ }"
      // and the gap after a comma. If the text ends here, Peek gives NUL and ReadString throws, so
      // the loop cannot run on.
      while (Skip(), Peek() != '}') {
        Skip();
        std::string key = ReadString();
        Skip();
        Expect(':');
        // Read recurses for the value. A repeated key keeps its last value.
        value.Members[key] = Read();
        Skip();
        if (Peek() == ',') ++pos_;
      }
      ++pos_;
    } else if (c == '[') {
      value.Kind = TJson::Array;
      ++pos_;
      // Ends as the object loop does: at the end of the text the nested Read finds no number and
      // throws.
      while (Skip(), Peek() != ']') {
        value.Items.push_back(Read());
        Skip();
        if (Peek() == ',') ++pos_;
      }
      ++pos_;
    } else if (c == '"') {
      value.Kind = TJson::String;
      value.Text = ReadString();
    } else if (text_.substr(pos_, 4) == "true" || text_.substr(pos_, 5) == "false") {
      value.Kind = TJson::Bool;
      value.BoolValue = c == 't';
      pos_ += value.BoolValue ? 4 : 5;
    } else if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
    } else {
      // Whatever began none of the other kinds is tried as a number: "-1.5e3," is taken up to the
      // comma. When not one character fits, which includes the end of the text, pos_ has not moved
      // and the throw below reports it.
      const size_t start = pos_;
      while (pos_ < text_.size() &&
             std::string_view("+-.0123456789eE").find(text_[pos_]) != std::string_view::npos)
        ++pos_;
      value.Kind = TJson::Number;
      value.NumberValue = ParseReal(text_.substr(start, pos_ - start)).value_or(0);
      if (pos_ == start) throw std::runtime_error("bad JSON at " + std::to_string(pos_));
    }
    return value;
  }

 private:
  // NUL stands for the end of the text. It equals no bracket, quote or comma, so callers can
  // compare without a bounds check of their own.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void Skip() {
    while (pos_ < text_.size() && std::isspace(uint8_t(text_[pos_])))
      ++pos_;
  }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error("bad JSON at " + std::to_string(pos_));
    ++pos_;
  }
  unsigned Hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i)
      value = value * 16 + unsigned(HexDigitValue(uint8_t(text_[pos_++])));
    return value;
  }
  // Returns the text between the quotes with the escapes resolved. Bytes outside escapes are
  // copied unchanged, so UTF-8 in the JSON stays UTF-8.
  std::string ReadString() {
    Expect('"');
    std::string out;
    while (Peek() != '"') {
      char c = text_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      c = text_[pos_++];
      switch (c) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t ch = Hex4();
          if (ch >= 0xD800 && ch < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            ch = 0x10000 + ((ch - 0xD800) << 10) + (Hex4() - 0xDC00);
          }
          AppendUtf8(out, ch);
          break;
        }
        default:
          // An escaped quote, backslash or slash stands for itself.
          out += c;
          break;
      }
    }
    ++pos_;
    return out;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// PDFDocEncoding where it differs from Latin-1.
char32_t PdfDocChar(uint8_t b) {
  static constexpr char32_t kLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  static constexpr char32_t kHigh[33] = {
      0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
      0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
      0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};
  // The tables are indexed from the start of their range: 0x1F reads kLow[7] and 0xA0 reads
  // kHigh[32], the last entry of each. Every other byte is its own code point.
  if (b >= 0x18 && b <= 0x1F) return kLow[b - 0x18];
  if (b >= 0x80 && b <= 0xA0) return kHigh[b - 0x80];
  return b;
}

// A PDF string as qpdf shows text: UTF-16 or UTF-8 after their byte order marks, else PDFDocEncoding.
std::string StringAsUnicode(std::string_view bytes) {
  // The marks must be tested first, because their bytes would also pass as PDFDocEncoding
  // characters. The UTF-16 text is handed on with its mark, while the UTF-8 mark is cut off here.
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF)
    return PdfTextStringToUnicode(bytes);
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  std::string out;
  for (char c : bytes)
    AppendUtf8(out, PdfDocChar(uint8_t(c)));
  return out;
}

// Two digits for each byte, in lower case because the result is compared as text with qpdf's "b:"
// strings. The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
std::string LowerHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kHex[uint8_t(c) >> 4];
    out += kHex[uint8_t(c) & 15];
  }
  return out;
}

// qpdf writes a name as "/" and its bytes, or, when they are no UTF-8 text, as "n:/" with # escapes.
// A stray "#" (not followed by two hexadecimal digits) becomes a NUL byte in qpdf and stays "#" in ours.
std::string QpdfNameBytes(const std::string& shown) {
  // For "n:/A#42", substr(3) leaves "A#42" to be decoded, and the "/" is put back in front. The
  // other form is taken as it stands.
  std::string bytes =
      shown.rfind("n:", 0) == 0 ? "/" + DecodePdfName(std::string_view(shown).substr(3)) : shown;
  std::replace(bytes.begin(), bytes.end(), '\0', '#');
  return bytes;
}

// Walks one of our objects and its JSON value side by side and stops at the first difference. It
// keeps a reference to the objects map, so the parsed JSON must outlive it.
class TComparer {
 public:
  TComparer(bool encrypted, const TJson& objects) : encrypted_(encrypted), objects_(objects) {}

  // qpdf resolves a reference to an object that is missing (or null) to null and leaves such entries out.
  bool IsNullForQpdf(const TPdfBaseObject& value) const {
    if (value.ObjectType() == otNull) return true;
    if (value.ObjectType() != otReference) return false;
    const TJson* target =
        objects_.Find("obj:" + IntToStr(value.ObjectID()) + " " + IntToStr(value.GenerationID()) + " R");
    // A stream has "stream" in place of "value", so targetValue is nullptr while target is not,
    // and the reference counts as not null. Only one step is followed.
    const TJson* targetValue = target ? target->Find("value") : nullptr;
    return !target || (targetValue && targetValue->Kind == TJson::Null);
  }

  // An empty text when the object shows as the JSON value, else where and how they differ.
  std::string Compare(const TPdfBaseObject* object, const TJson& json, const std::string& path) const {
    // The kind is printed as its number in TJson::TKind: 0 is Null, 3 is String, 5 is Object.
    const auto differ = [&](const std::string& ours) {
      return path + ": ours " + ours + ", qpdf kind " + std::to_string(int(json.Kind)) + " " + json.Text;
    };
    // No object at all and a null object are treated alike: both match JSON null and nothing else.
    if (!object || object->ObjectType() == otNull) return json.Kind == TJson::Null ? "" : differ("null");
    switch (object->ObjectType()) {
      case otBoolean:
        return json.Kind == TJson::Bool && json.BoolValue == static_cast<const TPdfBoolean*>(object)->Value()
                   ? ""
                   : differ("boolean");
      case otNumber: {
        const double value = static_cast<const TPdfNumber*>(object)->AsSingle();
        // The tolerance is relative above 1 and absolute below: 612.5 may be off by about 6e-7,
        // 0.001 by 1e-9.
        const bool same = json.Kind == TJson::Number &&
                          std::abs(value - json.NumberValue) <= 1e-9 * std::max(1.0, std::abs(value));
        return same ? "" : differ("number " + FormatReal(value, 6));
      }
      case otName: {
        // Our names are held without the leading "/", which qpdf shows.
        const std::string ours = "/" + static_cast<const TPdfName*>(object)->Name();
        return json.Kind == TJson::String && QpdfNameBytes(json.Text) == ours ? "" : differ("name " + ours);
      }
      case otReference: {
        // Only the numbers are compared. The target is not followed, so objects that refer to each
        // other cannot cause endless recursion.
        const std::string ours = IntToStr(object->ObjectID()) + " " + IntToStr(object->GenerationID()) + " R";
        return json.Kind == TJson::String && json.Text == ours ? "" : differ("reference " + ours);
      }
      case otString: {
        const std::string& bytes = static_cast<const TPdfString*>(object)->TextAsByteString();
        if (json.Kind != TJson::String) return differ("string");
        if (encrypted_) return "";  // qpdf shows strings decrypted; without the key ours are not
        // qpdf marks a string as "b:" with hexadecimal bytes or "u:" with Unicode text. Names and
        // references are JSON strings too but carry neither mark, so they end in the difference
        // below.
        if (json.Text.rfind("b:", 0) == 0)
          return json.Text.substr(2) == LowerHex(bytes) ? "" : differ("b:" + LowerHex(bytes));
        if (json.Text.rfind("u:", 0) == 0)
          return json.Text.substr(2) == StringAsUnicode(bytes) ? "" : differ("u:" + StringAsUnicode(bytes));
        return differ("string");
      }
      case otArray: {
        const auto items = static_cast<const TPdfArray*>(object)->ItemList();
        // The sizes must agree before the loop, which indexes both lists with the same i.
        if (json.Kind != TJson::Array || json.Items.size() != items.size())
          return differ("array of " + std::to_string(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
          if (std::string d = Compare(items[i].get(), json.Items[i], path + "[" + std::to_string(i) + "]");
              !d.empty())
            return d;
        return "";
      }
      case otDictionary: {
        if (json.Kind != TJson::Object) return differ("dictionary");
        // The loop finds keys of ours that qpdf lacks; the count finds the reverse. With /A and a
        // /B that refers to a missing object against qpdf's /A alone, /B is skipped and 1 equals
        // 1. Had qpdf also shown /C, 1 against 2 would differ.
        size_t count = 0;
        for (const auto& entry : static_cast<const TPdfDictionary*>(object)->Entries()) {
          // Find cannot be used here, as qpdf's spelling of each key has to be converted before it
          // matches ours.
          const auto it = std::find_if(json.Members.begin(), json.Members.end(), [&](const auto& member) {
            return QpdfNameBytes(member.first) == "/" + entry.Key;
          });
          // An entry is skipped only when qpdf leaves it out. A null that qpdf does show is
          // compared like any other value.
          if (it == json.Members.end() && IsNullForQpdf(*entry.Value)) continue;
          ++count;
          if (it == json.Members.end()) return differ("key /" + entry.Key + " that qpdf does not show");
          if (std::string d = Compare(entry.Value.get(), it->second, path + "/" + entry.Key); !d.empty())
            return d;
        }
        return count == json.Members.size() ? "" : differ("dictionary of " + std::to_string(count) + " keys");
      }
      // Streams end up here as well; the test passes their dictionary to Compare instead.
      default:
        return differ("kind " + std::to_string(int(object->ObjectType())));
    }
  }

 private:
  bool encrypted_;
  const TJson& objects_;
};

struct TXRefEntry {
  int32_t Number;
  int32_t Generation;
  int64_t Offset;
};

// Picks the fields out of lines such as "12/0: uncompressed; offset = 345". Objects inside object
// streams have no file offset of their own, so their lines are passed over.
std::vector<TXRefEntry> UncompressedEntries(const std::filesystem::path& file) {
  std::string listing;
  RunProgram({"qpdf", "--show-xref", file.string()}, &listing);
  std::vector<TXRefEntry> entries;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    // A last line without a line feed is still read; start then moves past the end and stops the
    // loop.
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    const size_t slash = line.find('/'), colon = line.find(':'), offset = line.find("offset = ");
    if (line.find("uncompressed") == std::string::npos || slash == std::string::npos ||
        colon == std::string::npos || offset == std::string::npos)
      continue;
    // In "12/0:" the slash is at 2 and the colon at 4, so the generation is the 4 - 2 - 1 = 1
    // character from 3 on. The 9 is the length of "offset = ".
    entries.push_back({int32_t(ParseInt(line.substr(0, slash)).value_or(-1)),
                       int32_t(ParseInt(line.substr(slash + 1, colon - slash - 1)).value_or(-1)),
                       ParseInt(line.substr(offset + 9)).value_or(-1)});
  }
  return entries;
}

// For each file the JSON gives the expected values and the listing the offsets to read at.
// Differences are collected instead of asserted one by one, so a single run shows them all.
TEST(PdfTokenizerCorpusTest, ObjectsMatchQpdf) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf");
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(CorpusDir() / "pdf"))
    // fuzz-16214.pdf: its cross-reference streams are damaged, and qpdf's listing gives the offsets of
    // other versions of the objects than those its JSON shows.
    if (item.path().extension() == ".pdf" && item.path().filename() != "fuzz-16214.pdf")
      files.push_back(item.path());
  // A directory iterator promises no order; sorting keeps the report the same from run to run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  int filesCompared = 0, objectsCompared = 0;
  std::vector<std::string> differences;
  for (const auto& file : files) {
    std::string json;
    const int rc = RunProgram({"qpdf", "--json", "--json-key=qpdf", file.string()}, &json);
    // qpdf exits with 3 when it only had warnings, and its output is still usable.
    if (rc != 0 && rc != 3) continue;  // qpdf cannot read it either
    const TJson root = TJsonReader(json).Read();
    const TJson* qpdf = root.Find("qpdf");
    // The second item of the "qpdf" array maps keys such as "obj:12 0 R" to the objects; the size
    // check guards the index below.
    if (!qpdf || qpdf->Items.size() < 2) continue;
    const TJson& objects = qpdf->Items[1];
    // qpdf answers this question through its exit code, where 0 means encrypted.
    const bool encrypted = RunProgram({"qpdf", "--is-encrypted", file.string()}) == 0;
    const TComparer comparer(encrypted, objects);
    ++filesCompared;

    TMemoryStream stream(ReadBytes(file));
    // One tokenizer serves all objects of the file, with the stream repositioned before each load,
    // so what it keeps from one object must not disturb the next.
    TPdfTokenizer tokenizer(&stream);
    for (const TXRefEntry& entry : UncompressedEntries(file)) {
      const std::string key = "obj:" + IntToStr(entry.Number) + " " + IntToStr(entry.Generation) + " R";
      const TJson* shown = objects.Find(key);
      if (!shown) continue;
      const std::string where = file.filename().string() + " " + key;
      stream.SetPosition(entry.Offset);
      // Not checked afterwards: an object that was not found arrives as nullptr, which Compare
      // accepts only where qpdf shows null.
      bool valid = false;
      std::unique_ptr<TPdfBaseObject> object;
      try {
        object =
            tokenizer.LoadCurrentIndirectObject(entry.Number, entry.Generation, valid, lcNormal, nullptr);
      } catch (const Exception& error) {
        // A failed load is a difference like any other, but it does not count as a compared
        // object.
        differences.push_back(where + ": " + error.Message());
        continue;
      }
      ++objectsCompared;
      std::string difference;
      // qpdf shows an object under "value" or, for a stream, under "stream". The type is checked
      // first in both branches, which also makes the cast to TPdfStream valid. Of a stream only
      // the dictionary is compared, not the body.
      if (const TJson* value = shown->Find("value")) {
        difference = object && object->ObjectType() == otStream
                         ? "a stream where qpdf shows a value"
                         : comparer.Compare(object.get(), *value, where);
      } else if (const TJson* streamJson = shown->Find("stream"); streamJson && streamJson->Find("dict")) {
        difference = !object || object->ObjectType() != otStream
                         ? "no stream where qpdf shows one"
                         : comparer.Compare(static_cast<TPdfStream&>(*object).Dictionary(),
                                            *streamJson->Find("dict"), where);
      }
      if (!difference.empty()) differences.push_back(where + ": " + difference);
    }
  }
  // The loops above skip quietly whatever they cannot use. Without these floors, a change in
  // qpdf's output that left nothing to compare would let the test pass.
  EXPECT_GT(filesCompared, 80);
  EXPECT_GT(objectsCompared, 1000);
  std::string report;
  for (const auto& d : differences)
    report += d + "\n";
  EXPECT_TRUE(differences.empty()) << differences.size() << " objects differ:\n" << report;
}

}  // namespace
