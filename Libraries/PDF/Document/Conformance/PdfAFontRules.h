// The PDF/A-1 rules of fonts, judged on the font dictionaries as the file holds them and on their
// embedded programs as the font library reads them: the entries every font dictionary must have, the
// CMap and CID font of a composite font, the kind of program embedded and whether it can be read, a
// glyph in the program for every code visible text shows, widths that agree with the program's, the
// glyph sets a subset names (/CharSet, /CIDSet), the encodings of TrueType fonts, and the widths of
// Type 3 glyphs against their d0 and d1.
//
// What cannot be judged is a finding too: a program or CMap that does not read, widths that cannot be
// read, a glyph procedure without its width.
//
// Hostile input: the codes shown are noted as sets (one bit per code of a simple font, one entry per CID
// of a composite font), so text shown again and again costs nothing more; a program that many fonts
// share is read once, with the font library's own bounds, and a glyph's width is read from the first
// operators of its charstring only. Programs, CMaps and maps are decoded without being kept in the
// document, and all of them together decode to at most kDecodedBase bytes and kDecodedPerStoredByte for
// each byte the file stores them in: what lies beyond is not read, which is a finding.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"

class TContentParseCache;
class TPdfObjectManager;
class TPdfStream;

class TPdfAFontRules {
 public:
  // A rule the font breaks (an error code of PdfConformance.h), with the repair where there is one.
  struct TFinding {
    int32_t Code;
    std::function<bool()> Repair;
  };

  // The glyph procedures of Type 3 fonts are read through the cache the content walks share.
  explicit TPdfAFontRules(TContentParseCache& cache);
  ~TPdfAFontRules();

  // Notes the bytes visible text shows in the font.
  void NoteShown(TPdfDictionary& font, std::string_view bytes);
  // The rules the font breaks, its program and the codes noted for it judged too; repairs register what
  // they make with the object manager.
  std::vector<TFinding> Judge(TPdfObjectManager& objectManager, TPdfDictionary& font);
  // The name a finding on the font gives it: its /BaseFont, or a Type 3 font's /Name.
  static std::string FontName(const TPdfDictionary& font);

  static constexpr int64_t kDecodedBase = int64_t(64) << 20;
  static constexpr int64_t kDecodedPerStoredByte = 32;

 private:
  struct TShownCodes;
  struct TLoaded;
  TShownCodes& Shown(TPdfDictionary& font);
  // The decoded bytes of a stream, charged to the budget; false when it does not decode or the budget
  // (or the largest program there may be) ends before its end.
  bool Decode(TPdfStream& stream, std::vector<uint8_t>& bytes);
  // The program of a font file stream under its descriptor key, read once.
  TLoaded& LoadProgram(TPdfStream& file, const std::string& key);
  // The CIDs a CID font's program holds, as /CIDSet bits, read once for each program and map; nullptr
  // when they cannot be read.
  const std::vector<uint8_t>* ProgramCids(TPdfDictionary& cidFont, const TPdfStream* program);

  TContentParseCache& cache_;
  std::unordered_map<const TPdfDictionary*, std::unique_ptr<TShownCodes>> shown_;
  std::map<std::pair<const TPdfStream*, std::string>, std::unique_ptr<TLoaded>> programs_;
  std::map<std::pair<const TPdfStream*, const TPdfBaseObject*>, std::unique_ptr<std::vector<uint8_t>>>
      cidSets_;
  std::unordered_set<const TPdfStream*> budgeted_;
  int64_t budget_ = kDecodedBase;
};
