// Font programs of installed faces written into a document: the simple fonts of a document that carry
// no program get the program of the installed face that stands in for them (whole or reduced to the
// codes the font can show), and new text outside the single-byte encodings gets a Type 0 font (two-byte
// glyph-index codes, Identity-H) with a ToUnicode map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TPdfObjectManager;
class TPdfReference;
class TPdfDictionary;
class TPdfStream;
class TPdfBaseObject;
class TCMap;

// A new stream holding the bytes Flate-encoded.
std::unique_ptr<TPdfStream> FlateStream(const std::vector<uint8_t>& bytes);

// Why a font was left without a program (the reason of TFontEmbedReport and of the embedding
// functions below).
inline constexpr const char* kFontEmbedNoName = "Schrift ohne Namen";
inline constexpr const char* kFontEmbedSymbol = "Symbolschrift";
inline constexpr const char* kFontEmbedNoFace = "keine installierte Schrift dieses Namens";
inline constexpr const char* kFontEmbedUnreadable = "installierte Schrift nicht lesbar";
inline constexpr const char* kFontEmbedNoTrueType = "installierte Schrift ohne TrueType-Umrisse";
inline constexpr const char* kFontEmbedLicence = "Lizenz der Schrift verbietet das Einbetten";
inline constexpr const char* kFontEmbedNoUnicode = "installierte Schrift ohne Unicode-Zuordnung";
inline constexpr const char* kFontEmbedNoType1 = "keine installierte Type-1-Schrift dieses Namens";
inline constexpr const char* kFontEmbedComposite = "zusammengesetzte Schrift ohne Programm";
inline constexpr const char* kFontEmbedKind = "Schrift einer Art, die nicht eingebettet wird";

// What EmbedDocumentFonts did: the base-font names embedded, and the ones left as they were with the
// reason.
struct TFontEmbedReport {
  std::vector<std::string> Embedded;
  std::vector<std::pair<std::string, std::string>> Skipped;
};

// Walks the page tree (resources inherited, form XObjects followed) and embeds the installed face of
// every /Type1 or /TrueType font without a program; the font becomes a TrueType font. With subset
// only the glyphs of the codes the font's widths (or its encoding) cover are kept, and the base-font
// name carries the subset tag, which then advances. Symbol fonts, faces with CFF outlines and faces
// whose licence forbids embedding stay as they are.
TFontEmbedReport EmbedDocumentFonts(TPdfObjectManager& objectManager, bool subset, std::string& subsetTag);

// Embeds one simple font dictionary (the same rules); false with the reason when it stays unchanged.
bool EmbedSimpleFont(TPdfObjectManager& objectManager, TPdfDictionary& font, bool subset,
                     std::string& subsetTag, std::string& reason);

// Whether the font dictionary carries its program: a descriptor with /FontFile, /FontFile2 or /FontFile3
// (of the descendant font for a Type 0 font); a Type 3 font draws its glyphs itself and always does.
bool HasFontProgram(const TPdfDictionary& font);

// The programs EmbedFontProgram wrote into a document, so that all fonts of one installed face share one
// program stream (a document may hold a font dictionary of its own for each page); kept with the
// document's font service. An entry whose stream is no longer the document's object is written anew.
struct TEmbeddedPrograms {
  struct TType1Program {
    int32_t ObjectId = 0;
    int32_t GenerationId = 0;
    const TPdfBaseObject* Stream = nullptr;
    std::vector<int32_t> FontBBox;
    double ItalicAngle = 0;
    bool FixedPitch = false;
    double StemV = 0;
    bool StandardEncoding = true;  // the program's own encoding is the standard one
  };
  std::map<std::string, TType1Program> Type1;  // by standard font name, or by the program's name
};

// Gives a font that shows text in a file meant to keep its look the program of the installed face that
// stands in for it. A standard Type 1 font gets the installed Type 1 program of its metric-compatible
// face (the font stays a Type 1 font with its encoding; a missing descriptor and missing widths are
// added from the standard metrics); any other simple font the TrueType face, as EmbedSimpleFont with
// subset. True when the font carries a program afterwards (one it had counts, and so does a Type 3
// font); false with the reason when none could be found or embedded. `added` tells whether a program
// was written.
bool EmbedFontProgram(TPdfObjectManager& objectManager, TPdfDictionary& font, std::string& subsetTag,
                      TEmbeddedPrograms& written, std::string& reason, bool& added);

// A Type 0 font of an installed TrueType face for a set of characters.
struct TType0FontSubset {
  std::unique_ptr<TPdfReference> FontRef;
  // The glyph index of every character the face has; characters it lacks are left out.
  std::map<char32_t, uint16_t> Glyphs;
  // The advance width of each of those glyphs, in thousandths of the font size.
  std::map<uint16_t, int32_t> Widths;
  std::string BaseFont;
};

// Writes the font, its CID font (/CIDToGIDMap /Identity), descriptor (with a program, the /CIDSet of the
// CIDs it holds), widths, program (when embed, reduced to the characters when subset and the licence
// allows it) and ToUnicode map as objects of the document. False when the face cannot be loaded, has no
// TrueType outlines or has none of the characters.
bool CreateType0TrueTypeFont(TPdfObjectManager& objectManager, const std::string& faceName, bool bold,
                             bool italic, const std::u32string& characters, bool embed, bool subset,
                             std::string& subsetTag, TType0FontSubset& result);

// The CIDs a /CIDSet names at most: those a two-byte code can reach.
inline constexpr size_t kMaxCidSetCids = 65536;

// The /CIDSet of the CIDs a CID font's embedded program holds, as its bits (CID c is bit 7 - c mod 8 of
// byte c div 8): for a TrueType program (/FontFile2) CID 0 and each CID whose glyph, through the font's
// /CIDToGIDMap (the identity without one), has an outline; for a CFF program (/FontFile3) CID 0 and the
// CIDs of its charset (glyph n stands for CID n in a program that is not CID-keyed). False when the
// program or the map cannot be read.
bool ProgramCidSet(TPdfDictionary& cidFont, std::vector<uint8_t>& bits);

// Gives a CID font the /CIDSet of ProgramCidSet (one it has is replaced). False, with nothing changed,
// when the program or the map cannot be read.
bool AddCidSet(TPdfObjectManager& objectManager, TPdfDictionary& cidFont);

// The name of an installed face that CreateType0TrueTypeFont can write with a glyph for every one of
// the characters: the face that stands in for `baseFont` when it has them all, else the closest
// installed family that has them; empty when no installed face has them all.
std::string InstalledFaceWithCharacters(const std::string& baseFont, const std::u32string& characters);

// The most frequent width when it occurs more than ten times (the smaller of equally frequent ones),
// else 1000.
int32_t DefaultCIDWidth(const std::vector<int32_t>& widths);

// The six-letter subset tag after `tag`: the rightmost letter below Z goes up by one and the letters to
// its right become A; ZZZZZZ stays.
std::string NextSubsetTag(std::string tag);

// The name without a leading subset tag of six capitals and "+" (a name that is only a tag stays).
std::string WithoutSubsetTag(const std::string& name);

// A complete CMap program around the map's code spaces and ranges: a ToUnicode map (bfrange blocks)
// or a CID map of the Identity collection (cidrange blocks).
std::vector<uint8_t> ToUnicodeProgram(TCMap& map);
std::vector<uint8_t> CMapProgram(TCMap& map, bool toUnicode);

// A font file registered with (or removed from) the installed fonts of this process through the font
// platform; `privately` chooses the process scope over the global one.
bool RegisterFontFile(const std::string& fileName, bool privately);
bool UnRegisterFontFile(const std::string& fileName, bool privately);
