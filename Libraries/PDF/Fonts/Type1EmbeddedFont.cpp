/*
 * Finds, loads, converts and writes the font programs behind a Type 1 font dictionary. A stream
 * goes through LoadEmbeddedFontFile into either the Type 1 program or the CFF font held here, and
 * embeddedFontType_ tells FontMatrix and FontBBox which of the two to read. Conversion goes from
 * program_ to cff_, then through the output stream and back into cff_. type1Source_ remembers
 * which stream program_ came from, so every path that replaces program_ has to reset it first.
 * FindType1ProgramParts supplies the lengths when an installed font is written out.
 */
#include "Libraries/PDF/Fonts/Type1EmbeddedFont.h"

#include <algorithm>
#include <cctype>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Libraries/Font/PostScriptInterpreter.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/Font/Type1ToType2.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

bool IsWhite(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Lower-cased, so callers compare against lower-case literals. A stream without a dictionary, a
// missing entry and an entry that is no name all give an empty string, which matches no subtype.
std::string SubtypeOf(const TPdfStream& stream) {
  const TPdfBaseObject* subtype =
      stream.Dictionary() ? stream.Dictionary()->LookupAndResolve("Subtype") : nullptr;
  const auto* name = dynamic_cast<const TPdfName*>(subtype);
  std::string text = name ? name->Name() : std::string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 may be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

TType1ProgramParts FindType1ProgramParts(const std::vector<uint8_t>& data) {
  TType1ProgramParts parts;
  const int64_t size = int64_t(data.size());
  static const char kEexec[] = "eexec";
  // The search begins at offset 1, or at 0 for empty data so that the start iterator stays inside
  // the range. The end pointer kEexec + 5 leaves out the terminating zero of the literal.
  const auto eexec = std::search(data.begin() + std::min<int64_t>(1, size), data.end(), kEexec, kEexec + 5);
  if (eexec == data.end()) {
    parts.Length1 = size;
    return parts;
  }
  // One line end (CR, LF or CR LF) or one space ends the clear text; a byte after it belongs to the
  // encrypted part whatever its value. A hexadecimal part may be preceded by more white space.
  int64_t start = int64_t(eexec - data.begin()) + 5;
  // With "eexec" at offset 100 start is 105; a CR LF after it moves start to 107, a single space
  // to 106.
  if (start < size && data[size_t(start)] == '\r') {
    ++start;
    if (start < size && data[size_t(start)] == '\n') ++start;
  } else if (start < size && IsWhite(data[size_t(start)])) {
    ++start;
  }
  // The extra white space is skipped only when four hexadecimal digits follow it. Otherwise start
  // stays put, because in a binary part such a byte may be the first encrypted one.
  int64_t hexStart = start;
  while (hexStart < size && IsWhite(data[size_t(hexStart)]))
    ++hexStart;
  if (hexStart + 4 <= size &&
      std::all_of(data.begin() + hexStart, data.begin() + hexStart + 4, IsAsciiHexDigit))
    start = hexStart;
  parts.Length1 = start;

  // The trailer: up to 512 zeros with line ends between them, then cleartomark. Only the trailer is
  // passed over, so an encrypted part that ends in bytes of the same values keeps them.
  static const char kClear[] = "cleartomark";
  // Starts one byte into the encrypted part, limited to size for a program that ends right after
  // the clear text. When the word is not found, end becomes size and the encrypted part runs to
  // the end of the data.
  const auto clear = std::search(data.begin() + std::min(start + 1, size), data.end(), kClear, kClear + 11);
  int64_t end = int64_t(clear - data.begin());
  if (clear != data.end()) {
    int32_t zeros = 0;
    int64_t at = end;
    // Walks backwards from cleartomark. end moves only on a zero, so white space in front of the
    // first trailer zero stays in the encrypted part. With start 107, a line end at 1107 and 512
    // zeros from 1108 on, end is 1108 and Length2 is 1001.
    while (at > start && zeros < 512 && (data[size_t(at - 1)] == '0' || IsWhite(data[size_t(at - 1)]))) {
      if (data[size_t(at - 1)] == '0') {
        ++zeros;
        end = at - 1;
      }
      --at;
    }
    if (zeros == 0) end = int64_t(clear - data.begin());
  }
  parts.Length2 = std::max<int64_t>(end - start, 0);
  return parts;
}

bool TType1EmbeddedFont::LoadEmbeddedFontFile(TPdfFontType program, TPdfBaseObject* fontFile) {
  if (program == ftType1) return LoadType1FontFile(dynamic_cast<TPdfStream*>(fontFile));
  if (program == ftType1C) return LoadFontFile3(fontFile);
  return false;
}

bool TType1EmbeddedFont::LoadType1FontFile(TPdfStream* fontFile) {
  if (!fontFile || !fontFile->Dictionary()) return false;
  TMemoryStream data(fontFile->DecodedStreamAsByteArray());
  // Cleared before the load, so that a failed or throwing read cannot leave ConvertType1FontFile
  // believing that program_ still matches the old stream.
  type1Source_ = nullptr;
  if (!program_.LoadFromStream(data)) return false;
  embeddedFontType_ = ftType1;
  type1Source_ = fontFile;
  return true;
}

bool TType1EmbeddedFont::LoadFontFile3(TPdfBaseObject* fontFile) {
  auto* stream = dynamic_cast<TPdfStream*>(fontFile);
  // An object that is no stream is raised as an assertion, unlike in LoadType1FontFile, which
  // answers false for it.
  if (!stream)
    RaiseAssertion("FontFile obj is no string" + (fontFile ? fontFile->AsString() : std::string()));
  const std::vector<uint8_t> data = stream->DecodedStreamAsByteArray();
  KV_ASSERT_MSG(!data.empty(), "empty fontstream");
  const std::string subtype = SubtypeOf(*stream);
  if (subtype == "type1c" || subtype == "cidfonttype0c") {
    embeddedFontType_ = LoadCffProgram(data) ? ftType1C : ftUnknownFont;
    return embeddedFontType_ == ftType1C;
  }
  if (subtype == "opentype") {
    embeddedFontType_ = ftOpenType;
    // The wrapper is local, so only the outcome of the load is kept; neither program_ nor cff_
    // receives these bytes.
    try {
      TMemoryStream bytes(data);
      TTrueTypeSfntWrapper sfnt;
      sfnt.LoadFromStream(bytes);
      return true;
    } catch (const std::exception&) {
      embeddedFontType_ = ftUnknownFont;
      return false;
    }
  }
  return false;
}

bool TType1EmbeddedFont::LoadCffProgram(std::span<const uint8_t> bytes) {
  try {
    if (cff_.LoadFromBytes(bytes)) return true;
  } catch (const std::exception&) {
  }
  // Reached after a false result as well as after an exception, so a half-read font is never left
  // in cff_. embeddedFontType_ is left to the callers.
  cff_.Clear();
  return false;
}

bool TType1EmbeddedFont::ConvertType1FontFile(TPdfStream* fontFile, TPdfStream* newFontFile) {
  // The same stream is not decoded and parsed twice. After a conversion into a new stream the type
  // is ftType1C, so a further call with this stream loads it again.
  const bool held = embeddedFontType_ == ftType1 && fontFile && fontFile == type1Source_;
  return (held || LoadType1FontFile(fontFile)) && ConvertToCff(newFontFile);
}

bool TType1EmbeddedFont::ConvertToCff(TPdfStream* newFontFile) {
  cff_.Clear();
  // The result is only recorded for IsPdfEmbedable; it does not decide what this method returns.
  isPdfEmbedable_ = ConvertType1ToCff(program_, cff_);
  if (newFontFile) {
    TMemoryStream& decoded = newFontFile->DecodedData();
    decoded.Clear();
    cff_.SaveToStream(decoded);
    newFontFile->SetDecoded();
    // The writer orders the glyphs by SID: read the program back so that glyph indices are its own.
    // Should that fail, the Type 1 program stays what is held.
    if (!LoadCffProgram(decoded.Bytes())) return false;
    embeddedFontType_ = ftType1C;
  }
  return true;
}

bool TType1EmbeddedFont::LoadFromSystem(const std::string& fontName, TFontStyles fontStyles) {
  // program_ is about to hold an installed font. With the old source left in place, converting
  // that earlier stream would take the installed font for its program.
  type1Source_ = nullptr;
  try {
    std::unique_ptr<TStream> data = GetFontPlatform().LoadType1FontFromSystem(fontName, fontStyles);
    if (!data) return false;
    data->SetPosition(0);
    if (!program_.TryLoadFromStream(*data)) return false;
    embeddedFontType_ = ftType1;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TType1EmbeddedFont::SaveToPDFStream(const std::string& fontName, TFontStyles fontStyles,
                                         TPdfStream& stream) {
  type1Source_ = nullptr;
  std::unique_ptr<TStream> source = GetFontPlatform().LoadType1FontFromSystem(fontName, fontStyles);
  if (!source) return false;
  source->SetPosition(0);
  std::vector<uint8_t> data = source->ReadToEnd();
  TMemoryStream loadFrom(data);
  // Parsing comes before any change to the output stream, so a program that cannot be read leaves
  // the stream as it was.
  const bool loaded = program_.LoadFromStream(loadFrom);
  if (!loaded || data.empty()) return loaded;

  // A segmented program is written as the plain program its segments hold.
  if (data[0] == 0x80) {
    std::vector<uint8_t> joined = JoinType1Segments(data);
    // An empty result of the join keeps the bytes as they were read.
    if (!joined.empty()) data = std::move(joined);
  }
  const TType1ProgramParts parts = FindType1ProgramParts(data);
  if (!stream.Dictionary()) stream.SetDictionary(std::make_unique<TPdfDictionary>());
  TMemoryStream& decoded = stream.DecodedData();
  decoded.Clear();
  // The two parts lie one after the other from offset 0, so one write covers both and drops the
  // trailer: 107 and 1001 give 1108 bytes. Length3 is 0 for that reason.
  decoded.WriteBuffer(data.data(), parts.Length1 + parts.Length2);
  stream.SetDecoded();
  stream.FilterList().Add(sfFlate);
  TPdfDictionary* dict = stream.Dictionary();
  dict->Add("Length1", TPdfNumber::CreateAsInteger(int32_t(parts.Length1)));
  dict->Add("Length2", TPdfNumber::CreateAsInteger(int32_t(parts.Length2)));
  dict->Add("Length3", TPdfNumber::CreateAsInteger(0));
  return true;
}

// The result refers into a member, so a later load or conversion can change what the caller sees.
const TRealArray& TType1EmbeddedFont::FontMatrix() const {
  if (embeddedFontType_ == ftType1) return program_.FontMatrix;
  return cff_.FontDict(0).FontMatrix();
}

const TIntArray& TType1EmbeddedFont::FontBBox() const {
  if (embeddedFontType_ == ftType1) return program_.FontBBox;
  return cff_.FontDict(0).FontBBox;
}
