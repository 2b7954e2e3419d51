/*
 * Decides which text code stands for each glyph of a PDF font, and answers lookups between
 * character codes, text codes and widths from that. Callers first fill the charset, widths and
 * CMaps; InitEncoding then runs TBuilder once, which gives charset entries their MappedCharcode
 * (the text code, or key) and indexes them by character code. The reverse table, from key to
 * entry, is built from those results on the first lookup that needs it, so assignments have to be
 * finished by then. A CID font whose charset is empty has no entries to ask, and its lookups go
 * straight to the CMaps and CID width lists. Throughout, -1 means that there is no value.
 */
#include "Libraries/PDF/Fonts/PdfEncoding.h"

#include <algorithm>
#include <cmath>

#include <unordered_map>

#include "Common/Exceptions.h"
#include "Libraries/Font/FindFont.h"
#include "Libraries/Font/FontUtils.h"
#include "Libraries/Font/SystemFonts.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/ExternalCMaps.h"
#include "Libraries/PDF/Fonts/FontManagerIntf.h"
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

// An empty name yields -1 without asking the mapper, so callers can pass the name of an unassigned
// code as it is.
int32_t NameUnicode(std::string_view name) {
  if (name.empty()) return -1;
  return GlobalNameUnicodeMapper().GetUnicode(name);
}

// Parses a CMap stream from its start; a malformed block keeps what was read before it.
std::unique_ptr<TCMap> ParseCMap(TStream& stream) {
  auto cmap = std::make_unique<TCMap>();
  stream.SetPosition(0);
  try {
    TCMapParser::ParseCMapStream(stream, *cmap);
  } catch (const ECMapError&) {
  }
  // Sorting also runs after a parse error, so the entries read up to that point are put in order
  // like those of a complete map.
  cmap->Sort();
  return cmap;
}

// Works on a copy, so the source keeps its own direction. The copy is sorted again because its
// entries now have the former values as their keys.
std::unique_ptr<TCMap> Reversed(const TCMap& source) {
  auto reverse = std::make_unique<TCMap>();
  reverse->Assign(source);
  reverse->ReverseMapping();
  reverse->Sort();
  return reverse;
}

// Null means either that the name was refused or that there is no such CMap. Callers keep the map
// they already have in that case. The looked-up stream is only read here, not deleted.
std::unique_ptr<TCMap> NamedCMap(std::string_view name) {
  if (!IsPlainCMapName(name)) return nullptr;
  TPdfStream* stream = GlobalExternalCMaps().GetCMapByName(name);
  if (!stream) return nullptr;
  return ParseCMap(stream->DecodedStream());
}

// Covers the Hebrew and Arabic blocks and their presentation forms. The Hebrew letter U+05D0 is
// inside the first range, while the Latin ligature U+FB01 lies below the second and is not
// right-to-left.
bool IsRightToLeft(int32_t value) {
  return (value >= 0x0590 && value <= 0x08FF) || (value >= 0xFB1D && value <= 0xFDFF) ||
         (value >= 0xFE70 && value <= 0xFEFF);
}

// Whether a value may serve as a mapped code: no control character, optionally no right-to-left
// character, and a Unicode range text code accepts (with wordRanges, also none of the scripts that
// word processors lay out on their own).
bool IsUsableMappedCode(int32_t value, bool rejectRightToLeft, bool wordRanges) {
  // Keys are later matched against single 16-bit units of a string, so a value above 0xFFFF could
  // not be found again.
  if (value < 0 || value > 0xFFFF) return false;
  if (rejectRightToLeft && IsRightToLeft(value)) return false;
  return IsUsableUnicode(value, wordRanges);
}

// The stricter test for keys the builder hands out by itself in RemainingCodes. Keys claimed from
// names or a ToUnicode map may be right-to-left, but a made-up one may not, and 0xB6 and 0xB7 are
// kept out too.
bool IsFreeMappedCode(int32_t value, bool wordRanges) {
  return IsUsableMappedCode(value, true, wordRanges) && value != 0xB6 && value != 0xB7;
}

// Which of two entries claiming the same key keeps it; the loser's mapped code becomes -1.
TPdfCharsetEntry* PreferEntry(TPdfCharsetEntry* a, TPdfCharsetEntry* b, int32_t key) {
  // The tests run from strongest evidence to weakest: recognised shape, the name "space" for key
  // 0x20, stored Unicode, the value of the glyph name, then font file codes. The name tests read
  // MappedCharcode, so both entries must already carry the contested key.
  auto decide = [&]() -> TPdfCharsetEntry* {
    if (a->OcrCode == key) return a;
    if (b->OcrCode == key) return b;
    if (key == 0x20) {
      if (a->Charname == "space") return a;
      if (b->Charname == "space") return b;
    }
    if (a->UniCode != b->UniCode) {
      if (a->UniCode == key) return a;
      if (b->UniCode == key) return b;
    }
    if (a->Charname != b->Charname) {
      // For key 0x2D, an entry named "hyphen" beats one named "minus", because only the first
      // name's Unicode value equals the key.
      const int32_t ua = NameUnicode(a->Charname);
      const int32_t ub = NameUnicode(b->Charname);
      if (ua == ub) {
        if (a->Charcode() == a->MappedCharcode) return a;
        if (b->Charcode() == b->MappedCharcode) return b;
      } else {
        if (ua == a->MappedCharcode) return a;
        if (ub == b->MappedCharcode) return b;
      }
    }
    if (a->FirstFontfileCharcode() == key) return a;
    if (b->FirstFontfileCharcode() == key) return b;
    // The lower font file code wins. On a tie b wins, which is the present holder when the call
    // comes from Claim.
    return a->FirstFontfileCharcode() < b->FirstFontfileCharcode() ? a : b;
  };
  TPdfCharsetEntry* winner = decide();
  (winner == a ? b : a)->MappedCharcode = -1;
  return winner;
}

// Claims a key in the table for the entry; a holder keeps it unless the rule prefers the newcomer.
void Claim(TCharsetHashTable& table, TPdfCharsetEntry* entry, int32_t key,
           TPdfCharsetEntry* (*prefer)(TPdfCharsetEntry*, TPdfCharsetEntry*, int32_t) = PreferEntry) {
  // The key is stored before the comparison because PreferEntry reads it from both entries. If the
  // newcomer loses, the preference function sets it back to -1, and RemainingCodes can find
  // another key for it.
  entry->MappedCharcode = key;
  TPdfCharsetEntry* holder = table.LookupEntry(key);
  if (!holder) {
    table.AddEntry(key, entry);
    return;
  }
  if (prefer(entry, holder, key) == entry) {
    // The old record goes first, so the key leads to one entry only.
    table.RemoveEntry(key);
    table.AddEntry(key, entry);
  }
}

// Codes take the holder's side when only one of them has codes.
TPdfCharsetEntry* PreferEntryWithCodes(TPdfCharsetEntry* a, TPdfCharsetEntry* b, int32_t key) {
  // A glyph that some character code of the document reaches outranks one that none reaches,
  // whatever their names say. PreferEntry decides only when both or neither have codes.
  const bool aCodes = !a->CharcodeList().empty();
  const bool bCodes = !b->CharcodeList().empty();
  if (aCodes != bCodes) {
    TPdfCharsetEntry* winner = aCodes ? a : b;
    (winner == a ? b : a)->MappedCharcode = -1;
    return winner;
  }
  return PreferEntry(a, b, key);
}

}  // namespace

// The steps of InitEncoding, with the work arrays of one run.
class TPdfEncoding::TBuilder {
 public:
  explicit TBuilder(TPdfEncoding& enc)
      : e_(enc), wordRanges_(enc.fontManager_ && enc.fontManager_->GetCheckMsWordUnicodeRanges()) {
    // Zero is a valid code, so the arrays start at -1 to tell an unset slot from one that holds 0.
    unicodes_.fill(-1);
    mappedCodes_.fill(-1);
  }

  // Picks one sequence of steps by encoding type. Character codes must be attached to entries
  // before CodeIndex, which indexes what it finds in their lists. InstalledFontWidths acts only
  // without subset_ and RemainingCodes only with it, so just one of the two has an effect in a
  // run. A CID font that is not a subset matches no branch and gets no assignment at all.
  void Run(bool isSubSet) {
    e_.initialized_ = true;
    subset_ = isSubSet;
    if (e_.encodingType_ == etType3AsTextEncoding) {
      Type3Arrays();
      Build256Entries();
      InstalledFontWidths();
      RemainingCodes();
      CodeIndex();
      return;
    }
    if (!isSubSet && e_.encodingType_ != etCIDFontEncoding) {
      e_.isStandardFont_ = true;
      StandardArrays();
      Build256Entries();
      InstalledFontWidths();
      RemainingCodes();
      CodeIndex();
      return;
    }
    e_.isStandardFont_ = false;
    if (e_.encodingType_ == etSimpleFontEncoding) {
      if (e_.encodingMapType_ == emtCharName)
        ByNames();
      else
        ByCharset();
      RemainingCodes();
      if (e_.encodingMapType_ == emtCharName)
        NearestPdfWidths();
      else
        MissingFontWidths();
      CodeIndex();
    } else if (e_.encodingType_ == etCIDFontEncoding && isSubSet) {
      CIDAssignment();
      RemainingCodes();
      CodeIndex();
      CIDFontWidths();
    }
  }

 private:
  const std::string& EncName(int32_t code) const { return e_.encodingArray_.GetItem(code); }
  const std::string& BuiltInName(int32_t code) const { return e_.builtInEncoding_.GetItem(code); }
  int32_t ToUnicodeOf(int32_t code) const { return e_.toUnicodeMap_ ? e_.toUnicodeMap_->Lookup(code) : -1; }

  // Fills both arrays for a font that is not embedded as a subset. unicodes_ says what a code
  // means and mappedCodes_ which key stands for it. For Symbol they come from different tables and
  // may differ; for other text fonts they differ where two codes share a value or a code stands
  // for several characters.
  void StandardArrays() {
    const std::string& font = e_.standardFontName_;
    if (font == "Symbol") {
      for (int32_t c = 0; c < 256; ++c) {
        mappedCodes_[size_t(c)] = SymbolCodeFromName(EncName(c));
        int32_t u = NameUnicode(EncName(c));
        // U+2206 is the increment sign; here the Greek capital letter U+0394 is wanted instead.
        if (u == 0x2206) u = 0x394;
        unicodes_[size_t(c)] = u;
      }
    } else if (font == "ZapfDingbats") {
      for (int32_t c = 0; c < 256; ++c)
        unicodes_[size_t(c)] = mappedCodes_[size_t(c)] = ZapfDingbatsUnicodeFromName(EncName(c));
    } else {
      // Two passes: the first gives each code its own Unicode value as key and marks the codes
      // that cannot have it, the second finds other keys for those. It needs the complete seen
      // list, or a substitute could collide with the real value of a later code.
      std::vector<bool> duplicate(256, false);
      std::vector<bool> seen(0x10000, false);
      for (int32_t c = 0; c < 256; ++c) {
        int32_t u = DocumentUnicode(c) != -1 ? DocumentUnicode(c) : NameUnicode(EncName(c));
        // A text of several characters (the document's, or the parts of a ligature name) is the entry's
        // ligature text under a key of its own.
        std::u16string text = DocumentUnicode(c) == -1 ? e_.ToUnicodeText(c) : std::u16string();
        // A name is split into parts only when nothing else gave a value. With "f_i" the text
        // becomes "fi", the entry's Unicode its first character 0x66, and the key is replaced in
        // the second pass.
        if (text.empty() && u == -1 && EncName(c).find('_') != std::string::npos)
          text = GlobalNameUnicodeMapper().TranslateLigature(EncName(c));
        if (text.size() == 1) u = text[0];
        if (text.size() > 1) {
          texts_[size_t(c)] = text;
          unicodes_[size_t(c)] = mappedCodes_[size_t(c)] = text[0];
          duplicate[size_t(c)] = true;
          continue;
        }
        unicodes_[size_t(c)] = mappedCodes_[size_t(c)] = u;
        if (u > 0 && u < 0x10000) {
          // If codes 0x20 and 0xA0 both mean U+0020, the first keeps key 0x20 and the second is
          // marked. Its Unicode value stays U+0020; only its key changes.
          if (seen[size_t(u)]) {
            duplicate[size_t(c)] = true;
            e_.needsUnicodeRemap_ = true;
          }
          seen[size_t(u)] = true;
        }
      }
      int32_t next = 0x20;
      for (int32_t c = 0; c < 256; ++c) {
        if (!duplicate[size_t(c)]) continue;
        // The search only moves upwards, so no substitute is given twice. If 0x21 and 0x22 are
        // taken and 0x23 is free, the first marked code gets 0x23 and the next search starts at
        // 0x24.
        do
          ++next;
        while (next <= 0xFFFF && seen[size_t(next)]);
        mappedCodes_[size_t(c)] = next <= 0xFFFF ? next : -1;
      }
    }
    // For these two fonts the document's values replace only the meaning. The keys stay those
    // derived from the glyph names.
    if (font == "Symbol" || font == "ZapfDingbats")
      for (int32_t c = 0; c < 256; ++c)
        if (DocumentUnicode(c) != -1) unicodes_[size_t(c)] = DocumentUnicode(c);
    // A code that is still without a value ends up as a space in both arrays.
    for (int32_t c = 0; c < 256; ++c) {
      if (unicodes_[size_t(c)] == -1) unicodes_[size_t(c)] = 32;
      if (mappedCodes_[size_t(c)] == -1) mappedCodes_[size_t(c)] = 32;
    }
  }

  // The value the document's ToUnicode gives a code, -1 where it gives none or one beyond 16 bits.
  int32_t DocumentUnicode(int32_t code) const {
    // A ToUnicode value such as 0x1F600 gives -1 here. StandardArrays then asks ToUnicodeText,
    // which returns it as a surrogate pair and so treats it like a text of several characters.
    const int32_t v = ToUnicodeOf(code);
    return v >= 0 && v <= 0xFFFF ? v : -1;
  }

  // The ToUnicode value comes first, then the value of the glyph name, then the code itself from
  // 32 up. Code 0x41 with no map entry and a name the mapper does not know thus becomes 0x41,
  // while a code below 32 stays at -1.
  void Type3Arrays() {
    if (e_.toUnicodeMap_)
      for (int32_t c = 0; c < 256; ++c)
        unicodes_[size_t(c)] = mappedCodes_[size_t(c)] = e_.toUnicodeMap_->Lookup(c);
    for (int32_t c = 0; c < 256; ++c) {
      if (unicodes_[size_t(c)] == -1)
        unicodes_[size_t(c)] = mappedCodes_[size_t(c)] = NameUnicode(EncName(c));
      if (unicodes_[size_t(c)] == -1 && c >= 32) unicodes_[size_t(c)] = mappedCodes_[size_t(c)] = c;
    }
  }

  // Replaces the charset with 256 entries, entry i holding character code i. It must run after the
  // arrays are filled and before anything keeps a pointer to an entry, since Clear drops the old
  // ones.
  void Build256Entries() {
    e_.charset_.Clear();
    for (int32_t c = 0; c < 256; ++c) {
      std::string name = EncName(c);
      if (name == ".notdef") {
        name = "space";
        // Set before UniCode is copied below, so a .notdef code reads as a space whatever value
        // the arrays held for it.
        unicodes_[size_t(c)] = 32;
      }
      TPdfCharsetEntry& entry = e_.charset_.Add();
      entry.Charname = name;
      entry.MappedCharcode = mappedCodes_[size_t(c)];
      entry.UniCode = unicodes_[size_t(c)];
      entry.Ligatures = texts_[size_t(c)];
      entry.FontWidth = e_.widths_.GetItem(c);
      entry.AddCharCode(c);
    }
  }

  // Measures the system face that would stand in for this font. If it fits the PDF widths, the
  // entries take over its widths. If some glyph is too wide, the entries keep the PDF widths and
  // adjustedFontWidths_ lets the text be scaled instead. When no usable face loads, the PDF widths
  // from Build256Entries remain.
  void InstalledFontWidths() {
    if (subset_) return;
    std::string face;
    TFontStyles styles;
    if (!FindSubstituteFont(e_.baseFontname_, face, styles)) {
      face = GetFallbackFontName(e_.isFixedPitch_);
      styles = {};
    }
    TTrueTypeSfntWrapper font;
    font.LoadGlyphs = false;
    try {
      if (!font.LoadFromSystem(face, styles)) return;
    } catch (const Exception&) {
      return;
    }
    // Platform 3, encoding 1 is the Windows Unicode table, so the lookup below uses UniCode and
    // not MappedCharcode, which may be a substitute key.
    const TCustomCMapItem* cmap = font.CMap().FindCmap(3, 1);
    const int32_t unitsPerEm = font.Header().UnitsPerEm;
    if (!cmap || unitsPerEm <= 0) return;
    std::array<int32_t, 256> installed{};
    for (int32_t i = 0; i < e_.charset_.Count(); ++i) {
      TPdfCharsetEntry& entry = e_.charset_.GetCharsetItem(i);
      if (entry.MappedCharcode == -1 || entry.UniCode < 0) continue;
      const int32_t glyph = cmap->CharacterCodeToGlyphIndex(entry.UniCode);
      const int32_t c = entry.Charcode();
      if (glyph <= 0 || c < 1 || c > 255) continue;
      // Converts font units to thousandths of an em and rounds to the nearest: 1139 units at 2048
      // per em give 556.15, stored as 556.
      const int32_t width =
          int32_t(std::trunc(font.Hmtx().GetMetric(glyph).advanceWidth * 1000.0 / unitsPerEm + 0.5));
      installed[size_t(c)] = width;
      e_.adjustedFontWidths_[size_t(c)] = width;
      const int32_t pdfWidth = e_.widths_.GetItem(c);
      // One unit of excess is tolerated, so 555 against 554 passes and 556 against 554 sets the
      // flag. A PDF width of 0 is not compared.
      if (pdfWidth != 0 && width - pdfWidth > 1) e_.differentPdfAndFontCharWidth_ = true;
    }
    if (e_.differentPdfAndFontCharWidth_) return;
    for (int32_t i = 0; i < e_.charset_.Count(); ++i) {
      TPdfCharsetEntry& entry = e_.charset_.GetCharsetItem(i);
      const int32_t c = entry.Charcode();
      if (c >= 1 && c <= 255) entry.FontWidth = installed[size_t(c)];
    }
  }

  // The Unicode value of code c for an entry whose value so far is u.
  int32_t CodeUnicode(int32_t c, int32_t u) const {
    // The sources are tried in order: ToUnicode, the names of the dictionary and the font program,
    // StandardEncoding, and finally a full stop. When names from the encoding may not be used, a
    // code that the dictionary does name skips the name step and goes on to StandardEncoding.
    int32_t v = ToUnicodeOf(c);
    int32_t nameValue = -1;
    if (e_.canUseUnicodesFromEncoding_ && v == -1 && c >= 0 && c < 256) {
      nameValue = v = NameUnicode(EncName(c));
      if (v == -1) nameValue = v = NameUnicode(BuiltInName(c));
    } else if (v == -1 && c >= 0 && c < 256 && EncName(c).empty()) {
      // A code the dictionary names nothing for is the program's own: its encoding comes before
      // StandardEncoding.
      nameValue = v = NameUnicode(BuiltInName(c));
    }
    if (v == -1 && c >= 0 && c < 256) {
      std::string_view name = StandardEncodingTable[size_t(c)] ? StandardEncodingTable[size_t(c)] : "";
      // StandardEncoding has quoteright at 0x27; as plain text that code should give the straight
      // apostrophe U+0027.
      if (name == "quoteright") name = "quotesingle";
      nameValue = v = NameUnicode(name);
      if (v == -1) v = 0x2E;
    }
    if (v > 0xFFFF) v = -1;
    if (u == -1 || u == v) return v;
    // Settles a conflict between the entry's value u and the new v: agreeing with a name counts 2,
    // equalling the code counts 1, and a tie goes to v. For c = 0x41, u = 0x41 and a ToUnicode
    // value 0x391, u scores 1 and v 0, so u stays. For c = 0x80, u = 0x2022 and v = 0x20AC, both
    // score 0 and v is taken.
    auto score = [&](int32_t x) { return (x == nameValue ? 2 : 0) + (x == c ? 1 : 0); };
    return score(u) > score(v) ? u : v;
  }

  // Joins character codes to glyphs by glyph name. Each code offers one name, a glyph collects
  // every code that offers its own name, and the best-ranked of these codes decides the glyph's
  // key.
  void ByNames() {
    struct TCandidate {
      std::string Name;
      int32_t Priority;
      int32_t Code;
    };
    std::vector<TCandidate> candidates;
    candidates.reserve(256);
    for (int32_t c = 0; c < 256; ++c) {
      if (!EncName(c).empty())
        candidates.push_back({EncName(c), 2, c});
      else if (!BuiltInName(c).empty())
        candidates.push_back({BuiltInName(c), 1, c});
      else
        candidates.push_back({".notdef", 0, c});
    }
    // The stable sort keeps codes in ascending order within a priority, so the deciding code is
    // predictable. If the dictionary names 0x41 "A" and only the font program names 0xC1 "A", the
    // glyph gets both codes and 0x41 decides.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TCandidate& a, const TCandidate& b) { return a.Priority > b.Priority; });
    std::unordered_multimap<std::string, const TCandidate*> byName;
    // The map stores pointers into candidates, so that vector must not grow from here on.
    for (const TCandidate& candidate : candidates)
      byName.emplace(candidate.Name, &candidate);
    for (int32_t i = 0; i < e_.charset_.Count(); ++i) {
      TPdfCharsetEntry& entry = e_.charset_.GetCharsetItem(i);
      int32_t key = -1;
      bool first = true;
      // In candidate order: the multimap keeps no order, so walk the sorted list for names that match.
      if (byName.contains(entry.Charname)) {
        for (const TCandidate& candidate : candidates) {
          if (candidate.Name != entry.Charname) continue;
          const int32_t value =
              e_.ocrMode_ && entry.OcrCode != -1 ? entry.OcrCode : CodeUnicode(candidate.Code, entry.UniCode);
          if (entry.UniCode == -1) entry.UniCode = value;
          entry.AddCharCode(candidate.Code);
          if (first) key = value;
          first = false;
        }
      }
      // Key 0x20 is reserved for real spaces. A glyph whose value comes out as 0x20 keeps it only
      // if it is marked or named as a space, or if the document's ToUnicode maps one of its codes
      // to it. Otherwise it gives up the key and RemainingCodes looks for another.
      if (key == 0x20 &&
          std::ranges::any_of(entry.CharcodeList(), [&](int32_t c) { return DocumentUnicode(c) == 0x20; }))
        entry.IsSpaceChar = true;
      if (key == 0x20 && !entry.IsSpaceChar) key = -1;
      if (entry.IsSpaceChar) key = 0x20;
      if (entry.Charname == "space") {
        entry.IsSpaceChar = true;
        key = 0x20;
      }
      if (key == -1 || !IsUsableMappedCode(key, false, wordRanges_)) continue;
      Claim(run_, &entry, key);
    }
  }

  // Joins codes to glyphs through the codes of the font file's own cmap, with the glyph name as
  // second choice, then derives each key from the glyph's first character code. Spaces are held
  // back and compared with one another at the end.
  void ByCharset() {
    std::unordered_map<int32_t, TPdfCharsetEntry*> byFontFileCode;
    std::unordered_map<std::string, TPdfCharsetEntry*> byName;
    for (int32_t i = 0; i < e_.charset_.Count(); ++i) {
      TPdfCharsetEntry& entry = e_.charset_.GetCharsetItem(i);
      // For a repeated font file code the last entry wins, while emplace below keeps the first
      // entry for a repeated name.
      for (const int32_t code : entry.FontFileCharcodes())
        byFontFileCode[code] = &entry;
      byName.emplace(entry.Charname, &entry);
    }
    auto byCode = [&](int32_t code) -> TPdfCharsetEntry* {
      auto it = byFontFileCode.find(code);
      return it == byFontFileCode.end() ? nullptr : it->second;
    };
    // A name has to be translated into the kind of code the chosen cmap uses: "eacute" is looked
    // up as U+00E9 in a 3,1 table and as 0x8E in a Mac Roman 1,0 table. A symbol font skips the
    // names and uses the character code directly.
    if (!e_.isSymbolFontEncoding_) {
      for (int32_t c = 0; c < 256; ++c) {
        const std::string& name = EncName(c);
        TPdfCharsetEntry* entry = nullptr;
        if (e_.ttCmap_ == cmt_3_1) {
          const int32_t u = NameUnicode(name);
          if (u != -1) entry = byCode(u);
        } else if (e_.ttCmap_ == cmt_1_0) {
          const int32_t mac = MacOSRomanCodeFromName(name);
          if (mac != -1) entry = byCode(mac);
        }
        if (!entry && !name.empty()) {
          auto it = byName.find(name);
          if (it != byName.end()) entry = it->second;
        }
        if (entry) entry->AddCharCode(c);
      }
    } else if (e_.ttCmap_ == cmt_3_0 || e_.ttCmap_ == cmt_1_0) {
      for (int32_t c = 0; c < 256; ++c)
        if (TPdfCharsetEntry* entry = byCode(c)) entry->AddCharCode(c);
    }
    for (int32_t c = 0; c < 256; ++c) {
      const int32_t v = ToUnicodeOf(c);
      unicodes_[size_t(c)] = v != -1 ? v : NameUnicode(EncName(c));
    }
    TPdfCharsetEntry* spaceWinner = nullptr;
    int32_t bestScore = 0;
    for (int32_t i = 0; i < e_.charset_.Count(); ++i) {
      TPdfCharsetEntry& entry = e_.charset_.GetCharsetItem(i);
      int32_t key;
      const int32_t first = entry.Charcode();
      if (e_.ocrMode_ && entry.OcrCode != -1)
        key = entry.OcrCode;
      else if (first >= 0 && first < 256)
        key = unicodes_[size_t(first)];
      else
        key = NameUnicode(entry.Charname);
      // Stored before the space test below, so a glyph that loses key 0x20 still remembers the
      // meaning it was given.
      entry.UniCode = key;
      // What the document calls a space is one, whatever its glyph draws.
      if (key == 0x20 && first >= 0 && first < 256 && DocumentUnicode(first) == 0x20)
        entry.IsSpaceChar = true;
      if (key == 0x20 && !entry.IsSpaceChar) key = -1;
      if (entry.IsSpaceChar) {
        // A font can have several space glyphs, but only one may hold 0x20. Being reachable, and
        // above all through code 32, weighs most. A glyph with index 3, value 0x20, font file code
        // 32, character code 32 and the name "space" reaches 2+1+1+2+2+1 = 9. Among equals the
        // first stays.
        int32_t score = entry.GlyphIndex == 3 ? 2 : 1;
        if (key == 0x20) ++score;
        if (entry.FirstFontfileCharcode() == 32) ++score;
        if (!entry.CharcodeList().empty()) score += 2;
        if (std::ranges::find(entry.CharcodeList(), 32) != entry.CharcodeList().end()) score += 2;
        if (entry.Charname == "space") ++score;
        if (score > bestScore) {
          bestScore = score;
          spaceWinner = &entry;
        }
        continue;
      }
      if (key == -1 || !IsUsableMappedCode(key, false, wordRanges_)) continue;
      Claim(run_, &entry, key, PreferEntryWithCodes);
    }
    if (spaceWinner) {
      // Holds because the loop takes key 0x20 away from glyphs that are not spaces and sends the
      // spaces past Claim.
      KV_ASSERT(run_.LookupEntry(0x20) == nullptr);
      spaceWinner->MappedCharcode = 0x20;
      run_.AddEntry(0x20, spaceWinner);
    }
  }

  // For a CID font the font file code is the CID, and it also becomes the entry's character code,
  // so the index is keyed by CID. Keys come from recognised shapes or ToUnicode only; glyphs
  // without either are left to RemainingCodes.
  void CIDAssignment() {
    TPdfCharsetEntry* spaceWinner = nullptr;
    int32_t bestScore = 0;
    for (int32_t i = 0; i < e_.charset_.Count(); ++i) {
      TPdfCharsetEntry& entry = e_.charset_.GetCharsetItem(i);
      const int32_t cid = entry.FirstFontfileCharcode();
      if (cid != -1) entry.AddCharCode(cid);
      int32_t key = -1;
      if (e_.ocrMode_ && entry.OcrCode != -1) {
        key = entry.OcrCode;
        entry.UniCode = key;
      } else if (e_.toUnicodeMap_) {
        key = e_.toUnicodeMap_->Lookup(cid);
        entry.UniCode = key;
        if (key == 0x20) entry.IsSpaceChar = true;
      }
      // UniCode keeps the full value, but one beyond 16 bits cannot be a key, so the entry has to
      // get a substitute.
      if (std::abs(key) > 0xFFFF) key = -1;
      // Affects only recognised shapes, because a ToUnicode value of 0x20 has just marked the
      // entry as a space.
      if (key == 0x20 && !entry.IsSpaceChar) key = -1;
      if (entry.IsSpaceChar) {
        // Glyph 3 with a ToUnicode space scores 2+2 = 4 and beats a glyph that has only the name
        // "space", with 1+1 = 2.
        int32_t score = entry.GlyphIndex == 3 ? 2 : 1;
        if (key == 0x20) score += 2;
        if (entry.Charname == "space") ++score;
        if (score > bestScore) {
          bestScore = score;
          spaceWinner = &entry;
        }
        continue;
      }
      if (key == -1 || !IsUsableMappedCode(key, false, wordRanges_)) continue;
      Claim(run_, &entry, key);
    }
    if (spaceWinner) {
      if (TPdfCharsetEntry* holder = run_.LookupEntry(0x20)) holder->MappedCharcode = -1;
      run_.RemoveEntry(0x20);
      spaceWinner->MappedCharcode = 0x20;
      run_.AddEntry(0x20, spaceWinner);
    }
  }

  // Gives keys to the glyphs of a subset that still have none, from meaningful to arbitrary: the
  // value of the name, the character code, a value from the position, then the next free number.
  // Each pass looks only at entries still at -1 and takes only keys missing from the table, so
  // earlier choices stand.
  void RemainingCodes() {
    if (!subset_) return;
    TCharsetHashTable& t = run_;
    TPdfCharset& cs = e_.charset_;
    for (int32_t i = 0; i < cs.Count(); ++i) {
      TPdfCharsetEntry& entry = cs.GetCharsetItem(i);
      if (entry.MappedCharcode != -1 && t.LookupEntry(entry.MappedCharcode) == nullptr)
        t.AddEntry(entry.MappedCharcode, &entry);
    }
    // Without a space so far, the first unassigned glyph that has a width but draws nothing takes
    // that role.
    if (!t.LookupEntry(0x20)) {
      for (int32_t i = 0; i < cs.Count(); ++i) {
        TPdfCharsetEntry& entry = cs.GetCharsetItem(i);
        if (!entry.HasContours && entry.MappedCharcode == -1 && entry.FontWidth > 0) {
          entry.MappedCharcode = 0x20;
          if (entry.UniCode == -1) entry.UniCode = 0x20;
          break;
        }
      }
    }
    auto tryKey = [&](TPdfCharsetEntry& entry, int32_t value) {
      if (value == -1 || t.LookupEntry(value) || !IsFreeMappedCode(value, wordRanges_)) return false;
      entry.MappedCharcode = value;
      t.AddEntry(value, &entry);
      return true;
    };
    for (int32_t i = 0; i < cs.Count(); ++i) {
      TPdfCharsetEntry& entry = cs.GetCharsetItem(i);
      if (entry.MappedCharcode != -1) continue;
      const int32_t u = NameUnicode(entry.Charname);
      if (u == -1 || (u == 0x20 && !entry.IsSpaceChar)) continue;
      if (entry.UniCode == -1) entry.UniCode = u;
      tryKey(entry, u);
    }
    const bool simple = e_.encodingType_ != etCIDFontEncoding;
    if (simple) {
      for (int32_t i = 0; i < cs.Count(); ++i) {
        TPdfCharsetEntry& entry = cs.GetCharsetItem(i);
        if (entry.MappedCharcode == -1) tryKey(entry, entry.Charcode());
      }
      // Derives a key from the position, so entry 4 tries 37. If that is taken or unsuitable, the
      // counter below provides one.
      for (int32_t i = 0; i < cs.Count(); ++i) {
        TPdfCharsetEntry& entry = cs.GetCharsetItem(i);
        if (entry.MappedCharcode == -1) tryKey(entry, 33 + i);
      }
    }
    // The counter need not be advanced after an assignment, because the key is then in the table
    // and the next search steps over it. A symbol font starts at 256, above the single-byte codes.
    int32_t counter = e_.isSymbolFontEncoding_ ? 256 : 33;
    for (int32_t i = 0; i < cs.Count(); ++i) {
      TPdfCharsetEntry& entry = cs.GetCharsetItem(i);
      if (entry.MappedCharcode != -1) continue;
      // An empty glyph beyond the first 256 entries is left without a key.
      if (!entry.HasContours && i >= 256) continue;
      while (counter <= 0xFFFF && (!IsFreeMappedCode(counter, wordRanges_) || t.LookupEntry(counter)))
        ++counter;
      if (counter > 0xFFFF) break;
      entry.MappedCharcode = counter;
      // InitReverseMapping leaves out entries that have no contours and are not spaces. Without
      // this flag the key just given could not be looked up.
      entry.HasContours = true;
      t.AddEntry(counter, &entry);
    }
    const TNameUnicodeMapper& mapper = GlobalNameUnicodeMapper();
    for (int32_t i = 0; i < cs.Count(); ++i) {
      TPdfCharsetEntry& entry = cs.GetCharsetItem(i);
      // A name made of parts takes precedence; the ToUnicode text is used only when the name gave
      // none.
      if (entry.Charname.find('_') != std::string::npos)
        entry.Ligatures = mapper.TranslateLigature(entry.Charname);
      if (entry.Ligatures.empty() && e_.toUnicodeMap_ && entry.Charcode() != -1)
        entry.Ligatures = e_.toUnicodeMap_->GetLigature(entry.Charcode());
    }
  }

  // A glyph reached by several codes can have several PDF widths, and the entry takes the one
  // closest to the font program's. With a program width of 500 and PDF widths 480 and 530, the
  // distances are 20 and 30, so 480 is stored. Widths of zero or less are ignored, and an entry
  // with no other keeps its own.
  void NearestPdfWidths() {
    for (int32_t i = 0; i < e_.charset_.Count(); ++i) {
      TPdfCharsetEntry& entry = e_.charset_.GetCharsetItem(i);
      int32_t best = -1;
      int64_t bestDistance = 0;
      for (const int32_t c : entry.CharcodeList()) {
        const int32_t width = e_.GetPdfCharacterWidth(c);
        if (width <= 0) continue;
        const int64_t distance = std::abs(int64_t(width) - entry.FontWidth);
        if (best == -1 || distance < bestDistance) {
          best = width;
          bestDistance = distance;
        }
      }
      if (best != -1) entry.FontWidth = best;
    }
  }

  // Widths from the font program stay; only entries whose width is zero or negative are filled
  // from the PDF's list.
  void MissingFontWidths() {
    for (int32_t i = 0; i < e_.charset_.Count(); ++i) {
      TPdfCharsetEntry& entry = e_.charset_.GetCharsetItem(i);
      const int32_t c = entry.FirstFontfileCharcode();
      if (entry.FontWidth <= 0 && c >= 0 && c < 256) entry.FontWidth = e_.widths_.GetItem(c);
    }
  }

  void CIDFontWidths() {
    for (int32_t i = 0; i < e_.charset_.Count(); ++i) {
      TPdfCharsetEntry& entry = e_.charset_.GetCharsetItem(i);
      if (entry.Charcode() == -1) continue;
      // With a Unicode mapping a width known from the font program is kept. In the other cases the
      // PDF's width for the CID replaces it.
      if (e_.encodingMapType_ == emtUnicode && entry.FontWidth > 0) continue;
      entry.FontWidth = e_.pdfCIDWidths_.GetCharWidth(entry.Charcode());
    }
  }

  // Runs after all codes are attached, since GetUnicode and GetFontCharacterWidth can find an
  // entry only through this index. For a CID font the keys are CIDs.
  void CodeIndex() {
    for (int32_t i = 0; i < e_.charset_.Count(); ++i) {
      TPdfCharsetEntry& entry = e_.charset_.GetCharsetItem(i);
      for (const int32_t code : entry.CharcodeList())
        e_.charcodeHashtable_.AddEntry(code, &entry);
    }
  }

  TPdfEncoding& e_;
  // The font service's choice, read once per build.
  bool wordRanges_;
  bool subset_ = false;
  std::array<int32_t, 256> unicodes_;
  std::array<int32_t, 256> mappedCodes_;
  std::array<std::u16string, 256> texts_;
  // Keys taken during this run, pointing into the charset. It ends with the builder;
  // InitReverseMapping makes the lasting table from the MappedCharcode values.
  TCharsetHashTable run_;
};

TPdfEncoding::TPdfEncoding(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : objectManager_(objectManager), fontManager_(std::move(fontManager)) {
  for (size_t c = 0; c < 256; ++c) {
    const char* name = StandardEncodingTable[c];
    standardFontUnicodes_[c] = !name || std::string_view(name) == ".notdef" ? -1 : NameUnicode(name);
  }
}

TPdfEncoding::~TPdfEncoding() = default;

// Besides the entry, this records the name in builtInEncoding_ for codes 0 to 255, which ByNames
// uses where the dictionary names nothing. It therefore has to happen before InitEncoding.
void TPdfEncoding::AddCffCharsetEntry(const std::string& charname, const std::vector<int32_t>& charcodes,
                                      int32_t glyphIndex, int32_t width, bool isSpaceChar) {
  TPdfCharsetEntry& entry = charset_.Add();
  entry.Charname = charname;
  entry.GlyphIndex = glyphIndex;
  for (const int32_t code : charcodes) {
    entry.AddFontFileCharcode(code);
    if (code >= 0 && code < 256) builtInEncoding_.SetItem(code, charname);
  }
  entry.FontWidth = width;
  entry.IsSpaceChar = isSpaceChar;
}

void TPdfEncoding::AddTrueTypeCharsetEntry(const std::string& charname, const std::vector<int32_t>& charcodes,
                                           int32_t glyphIndex, bool hasContours, double width,
                                           bool isSpaceChar) {
  TPdfCharsetEntry& entry = charset_.Add();
  // An unnamed glyph gets a name from its index, such as "Char_17", so that unnamed glyphs are not
  // confused in lookups by name.
  entry.Charname = charname.empty() ? "Char_" + std::to_string(glyphIndex) : charname;
  for (const int32_t code : charcodes)
    entry.AddFontFileCharcode(code);
  entry.GlyphIndex = glyphIndex;
  entry.HasContours = hasContours;
  entry.IsSpaceChar = isSpaceChar;
  // Rounds up, so 499.2 becomes 500, and limits the size first, because converting a double
  // outside the range of int32_t is undefined behaviour.
  const double up = std::ceil(width);
  entry.FontWidth = up > 1e9 ? 1000000000 : up < -1e9 ? -1000000000 : int32_t(up);
}

// Makes the font a CID font even when there is no stream. Without a CMap, lookups take the
// character code itself as the CID.
void TPdfEncoding::SetCMap(TStream* cmapStream) {
  encodingType_ = etCIDFontEncoding;
  if (!cmapStream) return;
  cmap_ = ParseCMap(*cmapStream);
  writingMode_ = cmap_->WritingMode();
  reverseCmap_ = Reversed(*cmap_);
}

// An embedded ToUnicode map is keyed by character code, whereas the named map of SetToUnicodeMap
// is keyed by CID. The flag records which one GetUnicode has to pass. Both directions are replaced
// together here.
bool TPdfEncoding::ReadToUnicodeCMap(TStream* unicodeMap) {
  toUnicodeMapsCharcode_ = true;
  if (!unicodeMap) return false;
  toUnicodeMap_ = ParseCMap(*unicodeMap);
  reverseToUnicodeMap_ = Reversed(*toUnicodeMap_);
  return true;
}

void TPdfEncoding::SetToUnicodeMap(std::string_view unicodeMapName) {
  toUnicodeMapsCharcode_ = false;
  if (std::unique_ptr<TCMap> cmap = NamedCMap(unicodeMapName)) toUnicodeMap_ = std::move(cmap);
}

// The named map is read from code to Unicode and turned round here. SetToUnicodeMap does not do
// this itself, so the reverse direction needs this separate call.
void TPdfEncoding::SetReverseUnicodeMap(std::string_view unicodeMapName) {
  if (std::unique_ptr<TCMap> cmap = NamedCMap(unicodeMapName)) reverseToUnicodeMap_ = Reversed(*cmap);
}

// The first non-empty list stays and later calls are ignored, unlike the two setters for the
// font's own widths, which replace what was there.
void TPdfEncoding::SetPdfCIDCharacterWidths(const TCIDWidths& widths) {
  if (pdfCIDWidths_.Count() != 0) return;
  pdfCIDWidths_.Assign(widths);
  pdfCIDWidths_.SortByEntry();
}

void TPdfEncoding::SetFontCIDCharacterWidths(const TCIDWidths& widths) {
  fontCIDWidths_.Assign(widths);
  fontCIDWidths_.SortByEntry();
}

void TPdfEncoding::SetFontAdjustCIDCharacterWidths(const TCIDWidths& widths) {
  fontAdjustCIDWidths_.Assign(widths);
  fontAdjustCIDWidths_.SortByEntry();
}

// If the face is of another kind or cannot be loaded, installedFont_ stays as it was. While it is
// null, GetTextWidth reports failure.
void TPdfEncoding::SetInstalledFont(const std::string& fontName, TFontStyles fontStyles) {
  if (!GetFontPlatform().IsTrueTypeFont(fontName) && !GetFontPlatform().IsOpenTypeFont(fontName)) return;
  auto font = std::make_unique<TTrueTypeSfntWrapper>();
  font->LoadGlyphs = false;
  try {
    if (font->LoadFromSystem(fontName, fontStyles)) installedFont_ = std::move(font);
  } catch (const Exception&) {
  }
}

// Only the first call builds anything, and later ones are ignored even with another isSubSet. The
// charset, widths, CMaps and recognised codes must be in place before it.
void TPdfEncoding::InitEncoding(bool isSubSet) {
  if (initialized_) return;
  TBuilder(*this).Run(isSubSet);
}

// Builds the table from key to entry once, on demand. Calling a reverse lookup before InitEncoding
// would fix the table too early, and a MappedCharcode changed afterwards is not picked up. If two
// entries share a key, the first is kept.
void TPdfEncoding::InitReverseMapping() {
  if (reverseMappingInitialized_) return;
  reverseMappingInitialized_ = true;
  for (int32_t i = 0; i < charset_.Count(); ++i) {
    TPdfCharsetEntry& entry = charset_.GetCharsetItem(i);
    if (!entry.HasContours && !entry.IsSpaceChar) continue;
    if (entry.MappedCharcode != -1 && !unicodeHashtable_.LookupEntry(entry.MappedCharcode))
      unicodeHashtable_.AddEntry(entry.MappedCharcode, &entry);
  }
  // Symbol fonts often place their glyphs at 0xF000 plus the code. An entry at 0xF041 is then also
  // found under 0x41, unless another entry already holds that key.
  if (isSymbolFontEncoding_)
    for (int32_t key = 0xF020; key <= 0xF0FF; ++key)
      if (TPdfCharsetEntry* entry = unicodeHashtable_.LookupEntry(key);
          entry && !unicodeHashtable_.LookupEntry(key & 0xFF))
        unicodeHashtable_.AddEntry(key & 0xFF, entry);
}

void TPdfEncoding::InitOcrDataList(TFontOcrDataList& list, bool useCID) {
  for (int32_t i = 0; i < charset_.Count(); ++i) {
    const TPdfCharsetEntry& entry = charset_.GetCharsetItem(i);
    // Empty glyphs are listed only among the first 20 entries. The index i is passed along because
    // SetFontOcrUnicodes uses it to find the entry again.
    if (!entry.HasContours && i >= 20) continue;
    const int32_t cid = useCID && entry.FirstFontfileCharcode() != -1 ? entry.FirstFontfileCharcode() : i;
    list.Add(i, cid, entry.HasContours);
  }
}

// Has to run before InitEncoding, which prefers OcrCode when it assigns keys. First the results
// are copied to the entries, then conflicts are resolved so that no two entries keep the same
// code.
void TPdfEncoding::SetFontOcrUnicodes(const TFontOcrDataList& list) {
  ocrMode_ = true;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TFontOcrCharacterListItem& item = list.GetItem(i);
    const int32_t index = item.GlyphIndex();
    if (index < 0 || index >= charset_.Count() || item.CharacterOcrData.OcrCode1 == -1) continue;
    TPdfCharsetEntry& entry = charset_.GetCharsetItem(index);
    entry.OcrData = item.CharacterOcrData;
    entry.OcrCode = item.CharacterOcrData.OcrCode1;
    entry.OcrPropapbility = item.CharacterOcrData.OcrPropability1;
  }
  std::unordered_map<int32_t, TPdfCharsetEntry*> holders;
  for (int32_t i = 0; i < charset_.Count(); ++i) {
    TPdfCharsetEntry* entry = &charset_.GetCharsetItem(i);
    // Each round either places the entry or moves one entry to its second choice, which it has once.
    while (entry && entry->OcrCode != -1) {
      auto [it, inserted] = holders.try_emplace(entry->OcrCode, entry);
      if (inserted) break;
      TPdfCharsetEntry* holder = it->second;
      TPdfCharsetEntry* loser = entry;
      // If two glyphs are both read as "l" with scores 90 and 70, the second moves to its own
      // second choice and is compared again with whoever holds that. On equal scores the newcomer
      // takes the code. After losing twice, an entry has OcrCode -1 and leaves the loop.
      if (entry->OcrData.OcrPropability1 >= holder->OcrData.OcrPropability1) {
        it->second = entry;
        loser = holder;
      }
      loser->OcrData.OcrCode1 = loser->OcrData.OcrCode2;
      loser->OcrData.OcrPropability1 = loser->OcrData.OcrPropability2;
      loser->OcrData.OcrCode2 = -1;
      loser->OcrData.OcrPropability2 = 0;
      loser->OcrCode = loser->OcrData.OcrCode1;
      entry = loser;
    }
  }
}

int32_t TPdfEncoding::GetCID(int32_t charcode) const {
  if (isCidKeyed_ || !cmap_) return charcode;
  return cmap_->Lookup(charcode);
}

// Unlike GetCID, this tells an unmapped code apart: it returns false and leaves cid equal to the
// character code, where GetCID returns the result of the lookup.
bool TPdfEncoding::MapCharcodeToCID(int32_t charcode, int32_t& cid) const {
  cid = charcode;
  if (!cmap_) return true;
  const int32_t mapped = cmap_->Lookup(charcode);
  if (mapped == -1) return false;
  cid = mapped;
  return true;
}

// strPos counts from 1. For a single-byte font a position outside the string gives code 0, still
// with a length of 1.
int32_t TPdfEncoding::GetCharcode(std::string_view str, int32_t strPos, int32_t& numCharCodeBytes) const {
  if (encodingType_ != etCIDFontEncoding || !cmap_) {
    numCharCodeBytes = 1;
    return strPos >= 1 && size_t(strPos) <= str.size() ? uint8_t(str[size_t(strPos - 1)]) : 0;
  }
  // At least 1 is reported, so a caller stepping through the string by this length always moves
  // on. With strPos 3 and two bytes, the string is cut after byte 4.
  numCharCodeBytes = std::max(cmap_->GetNumCharCodeBytes(str, strPos), 1);
  return cmap_->GetCharCode(str.substr(0, std::min(str.size(), size_t(strPos - 1 + numCharCodeBytes))),
                            strPos);
}

// Returns the entry's key and not its UniCode; MappedCodeStringToUnicodeString turns such keys
// into real text. On failure a simple font still gets cid as a usable value, while the result
// false says that nothing was mapped.
bool TPdfEncoding::GetUnicode(int32_t charcode, int32_t cid, int32_t& unicode) {
  unicode = -1;
  const bool cidWithoutEntries = encodingType_ == etCIDFontEncoding && charset_.Count() == 0;
  if (!cidWithoutEntries) {
    TPdfCharsetEntry* entry = charcodeHashtable_.LookupEntry(cid);
    if (!entry) {
      if (encodingType_ != etCIDFontEncoding) unicode = cid;
      return false;
    }
    unicode = entry->MappedCharcode;
  } else if (toUnicodeMap_) {
    unicode = toUnicodeMap_->Lookup(toUnicodeMapsCharcode_ ? charcode : cid);
    // Several characters, or one beyond 16 bits: a key that stands for the text.
    if (unicode == -1 || unicode > 0xFFFF)
      unicode = TextKey(ToUnicodeText(toUnicodeMapsCharcode_ ? charcode : cid));
  }
  if (unicode != -1) return true;
  if (encodingType_ != etCIDFontEncoding) unicode = cid;
  return false;
}

int32_t TPdfEncoding::GetUnicode(int32_t charcode, int32_t cid) {
  int32_t unicode = -1;
  GetUnicode(charcode, cid, unicode);
  return unicode;
}

std::u16string TPdfEncoding::ToUnicodeText(int32_t key) const {
  if (!toUnicodeMap_) return {};
  if (std::u16string text = toUnicodeMap_->GetLigature(key); !text.empty()) return text;
  const int32_t value = toUnicodeMap_->Lookup(key);
  if (value < 0 || value > 0x10FFFF) return {};
  if (value < 0x10000) return std::u16string(1, char16_t(value));
  // Splits a value beyond 16 bits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
  // gives 0xD83D and 0xDE00.
  return {char16_t(0xD800 + ((value - 0x10000) >> 10)), char16_t(0xDC00 + ((value - 0x10000) & 0x3FF))};
}

// Lets a text of several units travel as one 16-bit key. A single unit is its own key, an empty
// text has none, and a repeated text gets the key it had before. keyTexts_ holds the way back for
// MappedCodeStringToUnicodeString.
int32_t TPdfEncoding::TextKey(const std::u16string& text) {
  if (text.size() <= 1) return text.empty() ? -1 : text[0];
  if (const auto it = textKeys_.find(text); it != textKeys_.end()) return it->second;
  // A private-use value that the ToUnicode map gives no code: the texts the map holds bound how many.
  while (nextTextKey_ <= 0xF8FF &&
         (keyTexts_.contains(nextTextKey_) ||
          (reverseToUnicodeMap_ && reverseToUnicodeMap_->Lookup(nextTextKey_) != -1)))
    ++nextTextKey_;
  // The private-use area ends at 0xF8FF; once it is used up, further texts get no key.
  if (nextTextKey_ > 0xF8FF) return -1;
  textKeys_.emplace(text, nextTextKey_);
  keyTexts_.emplace(nextTextKey_, text);
  return nextTextKey_++;
}

// The argument is compared with MappedCharcode, so for a glyph with a substitute key the real
// Unicode value does not find it.
TPdfCharsetEntry* TPdfEncoding::EntryForUnicode(int32_t unicode) {
  InitReverseMapping();
  return unicodeHashtable_.LookupEntry(unicode);
}

std::string TPdfEncoding::GetCharacterNameForUnicode(int32_t unicode) {
  const TPdfCharsetEntry* entry = EntryForUnicode(unicode);
  return entry ? entry->Charname : std::string();
}

// Finds the character code that writes a given key. A mapping remembered earlier takes precedence,
// so repeated text is encoded the same way. If nothing fits, charcode stays -1 and both widths
// stay 0.
void TPdfEncoding::GetCharacterEncoding(int32_t unicode, int32_t requestedCharWidth, int32_t& charcode,
                                        int32_t& numCharcodeBytes, int32_t& pdfCharWidth,
                                        int32_t& fontCharWidth) {
  InitReverseMapping();
  charcode = -1;
  numCharcodeBytes = 1;
  pdfCharWidth = fontCharWidth = 0;
  if (usedMappingHashTable_.LookupCharcode(unicode, charcode, numCharcodeBytes, pdfCharWidth, fontCharWidth))
    return;
  // Without entries the reverse ToUnicode map supplies the code, or the value itself serves as
  // code if there is no ToUnicode map. The CMap then leads to the CID that the widths are stored
  // under.
  if (encodingType_ == etCIDFontEncoding && charset_.Count() == 0) {
    if (toUnicodeMap_)
      charcode = reverseToUnicodeMap_ ? reverseToUnicodeMap_->Lookup(unicode) : -1;
    else
      charcode = unicode;
    numCharcodeBytes = 1;
    int32_t cid = unicode;
    if (cmap_) {
      cid = charcode == -1 ? -1 : cmap_->Lookup(charcode);
      numCharcodeBytes = charcode == -1 ? 1 : cmap_->GetNumCharCodeBytes(charcode);
    }
    fontCharWidth = GetFontCharacterWidth(cid);
    pdfCharWidth = GetPdfCharacterWidth(cid);
    return;
  }
  // A standard font ignores the requested width and so takes the branch that uses the entry's
  // first code.
  if (isStandardFont_) requestedCharWidth = 0;
  TPdfCharsetEntry* entry = unicodeHashtable_.LookupEntry(unicode);
  if (!entry) return;
  auto report = [&](int32_t code) { return reverseCmap_ ? reverseCmap_->Lookup(code) : code; };
  int32_t chosen = -1;
  if (requestedCharWidth != 0) {
    // A code qualifies only if its width differs by less than 50 units: for a request of 500, 549
    // is accepted and 550 is not. If none qualifies, the character counts as not encodable at that
    // width.
    int32_t bestDistance = 50;
    for (const int32_t c : entry->CharcodeList()) {
      if (GetPdfCharacterWidth(c) <= 0) continue;
      const int32_t distance = std::abs(GetFontCharacterWidth(c) - requestedCharWidth);
      if (distance < bestDistance) {
        chosen = c;
        bestDistance = distance;
      }
    }
    if (chosen != -1) {
      charcode = report(chosen);
      fontCharWidth = GetFontCharacterWidth(chosen);
      pdfCharWidth = GetPdfCharacterWidth(chosen);
    }
  } else if (entry->Charcode() != -1) {
    chosen = entry->Charcode();
    charcode = chosen;
    fontCharWidth = entry->FontWidth;
    pdfCharWidth = GetPdfCharacterWidth(chosen);
  }
  if (encodingType_ == etCIDFontEncoding && cmap_ && charcode != -1)
    numCharcodeBytes = cmap_->GetNumCharCodeBytes(charcode);
}

bool TPdfEncoding::IsCharacterMappedInFont(int32_t unicode) {
  InitReverseMapping();
  if (charset_.Count() == 0) return reverseToUnicodeMap_ && reverseToUnicodeMap_->Lookup(unicode) != -1;
  const TPdfCharsetEntry* entry = unicodeHashtable_.LookupEntry(unicode);
  // A glyph without contours counts as present only if it means a space; otherwise the text would
  // show nothing.
  if (!entry || entry->UniCode == -1 || (!entry->HasContours && entry->UniCode != 0x20)) return false;
  const int32_t first = entry->Charcode();
  if (isStandardFont_ && first >= 0 && first < 256) return widths_.GetItem(first) > 0;
  return true;
}

bool TPdfEncoding::IsCharacterPdfEncoded(int32_t unicode, int32_t charWidth) {
  int32_t charcode, bytes, pdfWidth, fontWidth;
  GetCharacterEncoding(unicode, charWidth, charcode, bytes, pdfWidth, fontWidth);
  // A code whose PDF width is 0 counts as not encoded.
  return charcode != -1 && pdfWidth != 0;
}

// The way back from keys to readable text. An entry's ligature text comes before its UniCode, and
// a unit without an entry may still be a key made by TextKey; anything else is copied unchanged.
std::u16string TPdfEncoding::MappedCodeStringToUnicodeString(std::u16string_view mappedCodeStr,
                                                             TCmapToUnicodeMapOptions mapOptions) {
  InitReverseMapping();
  // True only when this is the sole option set. The single character U+FB01 is then written as
  // "fi"; otherwise it stays one character.
  const bool replaceAll = mapOptions == TCmapToUnicodeMapOptions{umoReplaceAllLigatures};
  std::u16string result;
  result.reserve(mappedCodeStr.size());
  // A text of several characters: nothing with no option, else the text; a single ligature character
  // is spelt out when every ligature is to be replaced.
  auto appendText = [&](const std::u16string& text) {
    if (mapOptions.Empty()) return;
    if (text.size() > 1 || !replaceAll)
      result += text;
    else
      result += TNameUnicodeMapper::GetUnicodeLigature(text[0]);
  };
  for (const char16_t unit : mappedCodeStr) {
    const TPdfCharsetEntry* entry = unicodeHashtable_.LookupEntry(unit);
    if (!entry) {
      const auto text = keyTexts_.find(unit);
      if (text != keyTexts_.end())
        appendText(text->second);
      else
        result += unit;
    } else if (entry->Ligatures.empty()) {
      if (entry->UniCode == -1) {
        result += unit;
      } else if (replaceAll) {
        const std::u16string expansion = TNameUnicodeMapper::GetUnicodeLigature(entry->UniCode);
        result += expansion.empty() ? std::u16string(1, char16_t(entry->UniCode)) : expansion;
      } else {
        result += char16_t(entry->UniCode);
      }
    } else {
      appendText(entry->Ligatures);
    }
  }
  return result;
}

// Attaches a character code to the entry that already holds the key and updates its width; an
// unknown key is ignored. In a CID font an entry cannot change its code, so an existing one must
// be the same. A simple font also updates its PDF width list, keeping both widths equal.
void TPdfEncoding::MapCharcodeToUnicode(int32_t charcode, int32_t unicode, int32_t fontCharWidth) {
  TPdfCharsetEntry* entry = EntryForUnicode(unicode);
  if (!entry) return;
  const bool simple = encodingType_ != etCIDFontEncoding;
  if (entry->CharcodeList().empty())
    entry->AddCharCode(charcode);
  else if (!simple)
    KV_ASSERT(entry->Charcode() == charcode);
  entry->FontWidth = fontCharWidth;
  charcodeHashtable_.AddEntry(charcode, entry);
  if (simple && charcode >= 0 && charcode < 256) widths_.SetItem(charcode, fontCharWidth);
}

void TPdfEncoding::RememberUsedMapping(int32_t charcode, int32_t numCharcodeBytes, int32_t unicode,
                                       int32_t pdfCharWidth, int32_t fontCharWidth) {
  usedMappingHashTable_.AddEntry(unicode, charcode, numCharcodeBytes, pdfCharWidth, fontCharWidth);
}

void TPdfEncoding::CopyUsedMapping(const TPdfEncoding& source) {
  usedMappingHashTable_.Assign(source.usedMappingHashTable_);
}

// For a CID font the argument has to be the CID, since the width list is ordered by it. In a
// simple font a code outside 0 to 255 has width 0.
int32_t TPdfEncoding::GetPdfCharacterWidth(int32_t charcode) const {
  if (encodingType_ == etCIDFontEncoding) return pdfCIDWidths_.GetCharWidth(charcode);
  return charcode >= 0 && charcode < 256 ? widths_.GetItem(charcode) : 0;
}

int32_t TPdfEncoding::GetFontCharacterWidth(int32_t charcode) const {
  if (encodingType_ == etCIDFontEncoding && charset_.Count() == 0)
    return fontCIDWidths_.GetCharWidth(charcode);
  const TPdfCharsetEntry* entry = charcodeHashtable_.LookupEntry(charcode);
  return entry ? entry->FontWidth : 0;
}

int32_t TPdfEncoding::GetAdjustedFontCharacterWidth(int32_t charcode) const {
  KV_ASSERT(differentPdfAndFontCharWidth_);
  return charcode >= 0 && charcode < 256 ? adjustedFontWidths_[size_t(charcode)] : 0;
}

// The factor that fits the installed face into the PDF's width: a PDF width of 500 and an
// installed width of 556 give about 0.9. If either is 0, the glyph is left unscaled.
double TPdfEncoding::GetAdjustedFontCharacterScale(int32_t charcode) const {
  KV_ASSERT(differentPdfAndFontCharWidth_);
  const int32_t pdfWidth = GetPdfCharacterWidth(charcode);
  const int32_t adjusted = GetAdjustedFontCharacterWidth(charcode);
  return pdfWidth != 0 && adjusted != 0 ? double(pdfWidth) / adjusted : 1.0;
}

// Adds up the advances in the installed face: 1139 units at 2048 per em and size 12 add about
// 6.67. It fails at the first character without a glyph, and textWidth then holds only the sum up
// to there, so the result must be checked.
bool TPdfEncoding::GetTextWidth(std::u16string_view text, double fontSize, double& textWidth) const {
  textWidth = 0;
  if (!installedFont_) return false;
  const TCustomCMapItem* cmap = installedFont_->CMap().FindCmap(3, 1);
  if (!cmap) cmap = installedFont_->CMap().FindCmap(3, 0);
  const int32_t unitsPerEm = installedFont_->Header().UnitsPerEm;
  if (!cmap || unitsPerEm == 0 || installedFont_->Hmtx().NumGlyphs() == 0) return false;
  for (const char16_t ch : text) {
    const int32_t glyph = cmap->CharacterCodeToGlyphIndex(ch);
    if (glyph <= 0) return false;
    textWidth += double(installedFont_->Hmtx().GetMetric(glyph).advanceWidth) / unitsPerEm * fontSize;
  }
  return true;
}

// vy and w1y are the font's default vertical metrics and the same for every character; only vx
// depends on the CID.
void TPdfEncoding::GetVerticalDisplacement(int32_t charcode, int32_t& w1y, int32_t& vx, int32_t& vy) const {
  const int32_t cid = cmap_ ? cmap_->Lookup(charcode) : charcode;
  vx = pdfCIDWidths_.GetCharWidth(cid);
  vy = pdfCIDWidths_.DefaultVerticalMetrics.Vector;
  w1y = pdfCIDWidths_.DefaultVerticalMetrics.VerticalDisplacement;
}
