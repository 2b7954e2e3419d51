/*
 * Turns the base font name of a document into a face name plus bold and italic flags.
 * FindSubstituteFont flattens the whole name, style words included, and looks it up among the
 * installed families, then in a fixed table whose rows carry the styles. FindInstalledFamily first
 * splits the name into family and style words, looks up the family alone and reads the flags from
 * the words. Both draw on ScreenFontMap, a locked cache of installed families, and on
 * SubstitutionTable, which is built once and then only read. Keys in both are spelled without
 * blanks and hyphens, so a name must be stripped the same way before it is compared.
 */
#include "Libraries/Font/FindFont.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

#include "Common/TextEncoding.h"

namespace {

// A row of the literal tables below. It holds bare pointers, which is fine for string literals but
// not for keys computed at run time; those go straight into a TRow. Styles is a bit set, so 3
// means bold and italic together.
struct TSubstitute {
  const char* Key;
  const char* Face;
  int Styles;  // 1 bold, 2 italic
};

// A name made of bytes taken one per character, as UTF-8 of those code points.
std::string FromBytes(std::initializer_list<int> bytes, const char* tail = "") {
  // A byte from 0x80 up takes two bytes in the result: 0xCB is the code point U+00CB and is
  // written as C3 8B. The tail is appended as it is, so it has to be valid UTF-8 already.
  std::string text;
  for (int byte : bytes)
    AppendUtf8(text, char32_t(byte));
  return text + tail;
}

// Like FromBytes, but each byte first goes through CodePageToChar, so the two give different keys
// for a byte whose code page character is not the code point of the same number.
std::string FromCodePage(std::initializer_list<int> bytes, const char* tail = "") {
  std::string text;
  for (int byte : bytes)
    AppendUtf8(text, CodePageToChar(uint8_t(byte)));
  return text + tail;
}

// A row that owns its text, needed because some keys are put together while the table is built.
struct TRow {
  std::string Key;
  std::string Face;
  int Styles;
};

// The rows are built on the first call; initialization of a function's static is thread safe, so
// no lock is needed, and the reference stays good until the program ends. Both searches walk the
// rows from the top and stop at the first match, so a new row with a key that is already there
// would have no effect.
const std::vector<TRow>& SubstitutionTable() {
  static const std::vector<TRow> rows = [] {
    // Keys are whole names with the style words joined on, which is why a family has a separate
    // row for each style: Helvetica-BoldOblique arrives as HelveticaBoldOblique and finds Arial
    // with 3. A key with a blank, comma or hyphen in it could not be found by FindSubstituteFont,
    // which removes these from the name.
    static const TSubstitute plain[] = {{"Arial", "Arial", 0},
                                        {"ArialMT", "Arial", 0},
                                        {"Helvetica", "Arial", 0},
                                        {"HelveticaCondensed", "Arial", 0},
                                        {"ArialBlack", "Arial Black", 0},
                                        {"BookmanOldStyle", "Bookman Old Style", 0},
                                        {"Courier", "Courier New", 0},
                                        {"CourierNewpsmt", "Courier New", 0},
                                        {"CourierNewps", "Courier New", 0},
                                        {"CourierNewmt", "Courier New", 0},
                                        {"Segoe", "Segoe UI", 0},
                                        {"timesroman", "Times New Roman", 0},
                                        {"TimesNewRomanPSMT", "Times New Roman", 0},
                                        {"TimesNewRomanPS", "Times New Roman", 0},
                                        {"ZapfDingbats", "Arial Unicode MS", 0},
                                        {"ArialUnicodeMS", "Arial Unicode MS", 0},
                                        {"KozMinProRegular", "Arial Unicode MS", 0},
                                        {"heiseiminw3", "Arial Unicode MS", 0},
                                        {"mkaimedium", "Arial Unicode MS", 0},
                                        {"ArialBlackBold", "Arial Black", 1},
                                        {"ArialBold", "Arial", 1},
                                        {"ArialBoldMT", "Arial", 1},
                                        {"HelveticaBold", "Arial", 1},
                                        {"HelveticaCondensedBold", "Arial", 1},
                                        {"ArialNarrowBold", "Arial Narrow", 1},
                                        {"HelveticaNarrowBold", "Arial Narrow", 1},
                                        {"BookmanOldStyleBold", "Bookman Old Style", 1},
                                        {"CourierBold", "Courier New", 1},
                                        {"PalatinoBold", "Palatino Linotype", 1},
                                        {"SegoeBold", "Segoe UI", 1},
                                        {"TimesBold", "Times New Roman", 1},
                                        {"TimesNewRomanBold", "Times New Roman", 1},
                                        {"TimesNewRomanPSBold", "Times New Roman", 1},
                                        {"TimesNewRomanPSBoldMT", "Times New Roman", 1},
                                        {"TahomaBold", "Tahoma", 1},
                                        {"VerdanaBold", "Verdana", 1},
                                        {"AvantGardeBookOblique", "AvantGarde-Book", 2},
                                        {"CourierOblique", "Courier New", 2},
                                        {"HelveticaOblique", "Arial", 2},
                                        {"HelveticaCondensedOblique", "Arial", 2},
                                        {"HelveticaNarrowOblique", "Arial Narrow", 2},
                                        {"ZapfChanceryMediumItalic", "Arial Narrow", 2},
                                        {"PalatinoItalic", "Palatino Linotype", 2},
                                        {"TimesItalic", "Times New Roman", 2},
                                        {"TimesNewRomanPSItalic", "Times New Roman", 2},
                                        {"SegoeItalic", "Segoe UI", 2},
                                        {"TahomaItalic", "Tahoma", 2},
                                        {"VerdanaItalic", "Verdana", 2},
                                        {"HelveticaBoldOblique", "Arial", 3},
                                        {"TimesBoldItalic", "Times New Roman", 3},
                                        {"TimesNewRomanPSBoldItalic", "Times New Roman", 3},
                                        {"CourierBoldOblique", "Courier New", 3},
                                        {"HelveticaNarrowBoldOblique", "Arial Narrow", 3},
                                        {"PalatinoBoldItalic", "Palatino Linotype", 3},
                                        {"HelveticaCondensedBoldObl", "Helvetica Narrow", 3},
                                        {"SegoeBoldItalic", "Segoe UI", 3},
                                        {"TahomaBoldItalic", "Tahoma", 3},
                                        {"VerdanaBoldItalic", "Verdana", 3},
                                        {"ryuminlight", "MS Mincho", 0},
                                        {"ryuminmedium", "MS Mincho", 0},
                                        {"gothicbbbmedium", "MS Mincho", 0},
                                        {"msmincyo", "MS Mincho", 0},
                                        {"mspmincyo", "MS PMincho", 0}};
    std::vector<TRow> table;
    for (const auto& row : plain)
      table.push_back({row.Key, row.Face, row.Styles});
    // The Shift_JIS bytes of the MS Mincho name, read one byte per character.
    const std::initializer_list<int> mincho = {0x82, 0x6C, 0x82, 0x72, 0x96, 0xBE, 0x92, 0xA9};
    // The same name is entered in two spellings, since its bytes may have been turned into text
    // through the code page or taken directly as code points. The initializer list only refers to
    // its array, which lives as long as the variable mincho, so passing it four times is fine.
    table.push_back({FromCodePage(mincho), "KozMinPr6N-Regular", 0});
    table.push_back({FromBytes(mincho), "KozMinPr6N-Regular", 0});
    table.push_back({"KozMinProVIRegular", "KozMinPr6N-Regular", 0});
    // The bold form again needs both spellings, here with the tail joined on without a separator,
    // as the stripped name has it.
    table.push_back({FromCodePage(mincho, "Bold"), "KozMinPr6N-Regular", 1});
    table.push_back({FromBytes(mincho, "Bold"), "KozMinPr6N-Regular", 1});
    static const TSubstitute east[] = {{"KozGoProMedium", "KozGoPr6N-Medium", 0},
                                       {"heiseikakugow5", "MS Gothic", 0},
                                       {"MSGothic", "MS Gothic", 0},
                                       {"MSMincyoBold", "MS Mincho", 1},
                                       {"MSMincyoItalic", "MS Mincho", 2},
                                       {"MSMincyoBoldItalic", "MS Mincho", 3},
                                       {"MSPMincyoBold", "MS PMincho", 1},
                                       {"MSPMincyoItalic", "MS PMincho", 2},
                                       {"MSPMincyoBoldItalic", "MS PMincho", 3},
                                       {"MSGothicBold", "MS Gothic", 1},
                                       {"MSGothicItalic", "MS Gothic", 2},
                                       {"MSGothicBoldItalic", "MS Gothic", 3},
                                       {"MSPGothicBold", "MS PGothic", 1},
                                       {"MSPGothicItalic", "MS PGothic", 2},
                                       {"MSPGothicBoldItalic", "MS PGothic", 3},
                                       {"mheimedium", "MingLiu", 0},
                                       {"msunglight", "MingLiu", 0},
                                       {"msungmedium", "MingLiu", 0},
                                       {"mheimediumbold", "MingLiu", 1},
                                       {"msunglightbold", "MingLiu", 1},
                                       {"stsonglight", "SimSun", 0},
                                       {"AdobeSongStdLight", "SimSun", 0}};
    for (const auto& row : east)
      table.push_back({row.Key, row.Face, row.Styles});
    // GBK names read one byte per character.
    for (const std::string& key :
         {FromBytes({0xCB, 0xCE, 0xCC, 0xE5}), FromBytes({0xBF, 0xAC, 0xCC, 0xE5}, "_GB2312"),
          FromBytes({0xBC, 0xD0, 0xB7, 0xA2, 0xC5, 0xE9}), FromBytes({0xBA, 0xDA, 0xCC, 0xE5}),
          FromBytes({0xB7, 0xBD, 0xD5, 0xFD, 0xC1, 0xA5, 0xB6, 0xFE, 0xBC, 0xF2, 0xCC, 0xE5}),
          FromBytes({0xB7, 0xBD, 0xD5, 0xFD, 0xC1, 0xA5, 0xB1, 0xE4, 0xBC, 0xF2, 0xCC, 0xE5}),
          FromBytes({0xB7, 0xBD, 0xD5, 0xFD, 0xD0, 0xA1, 0xB1, 0xEA, 0xCB, 0xCE, 0xBC, 0xF2, 0xCC, 0xE5}),
          FromBytes({0xB7, 0xBD, 0xD5, 0xFD, 0xBF, 0xAC, 0xCC, 0xE5}, "_GBK"),
          FromBytes({0xB7, 0xBD, 0xD5, 0xFD, 0xCA, 0xE9, 0xCB, 0xCE}, "_GBK"),
          FromBytes({0xB7, 0xBD, 0xD5, 0xFD, 0xBA, 0xDA, 0xCC, 0xE5}, "_GBK"),
          std::string("stfangsonglight")})
      table.push_back({key, "SimSun", 0});
    static const TSubstitute rest[] = {{"stheitiregular", "SimHei", 0},
                                       {"stkaitiregular", "SimHei", 0},
                                       {"hysmyeongjomedium", "Batang", 0},
                                       {"hyrgoThicmedium", "Gulim", 0},
                                       {"hygoThicmedium", "Dotum", 0},
                                       {"comicsansms", "Comic Sans MS", 0},
                                       {"comicsansmsbold", "Comic Sans MS", 1},
                                       {"comicsansmsitalic", "Comic Sans MS", 2},
                                       {"comicsansmsbolditalic", "Comic Sans MS", 3},
                                       {"ocrb10bt", "OCR-B-10 BT", 0},
                                       {"ocrb10ef", "OCR-B-10 EF", 0}};
    for (const auto& row : rest)
      table.push_back({row.Key, row.Face, row.Styles});
    return table;
  }();
  return rows;
}

// The installed families keyed by their names without blanks and "-". Made once per font platform: a
// map made before the platform of the installed fonts was set up would otherwise know no family.
std::vector<std::pair<std::string, std::string>> ScreenFontMap() {
  // The lock, the platform pointer and the map belong together: the pointer tells which platform
  // the map was read from, and both are touched only under the lock.
  static std::mutex lock;
  static const TFontPlatform* madeFor = nullptr;
  static std::vector<std::pair<std::string, std::string>> map;
  std::lock_guard guard(lock);
  TFontPlatform& platform = GetFontPlatform();
  // Compares addresses, so another platform object causes a new reading, while families installed
  // later under the same platform are not noticed.
  if (madeFor != &platform) {
    map.clear();
    for (const std::string& family : platform.ScreenFonts()) {
      // The key is for comparing and the untouched family name is what callers get back: "Courier
      // New" is stored as CourierNew with "Courier New".
      std::string key = family;
      std::erase_if(key, [](char c) { return c == ' ' || c == '-'; });
      map.push_back({key, family});
    }
    // Set only after the map is filled, so that a first reading that throws is tried again by the
    // next call.
    madeFor = &platform;
  }
  // Returns a copy, made while the lock is still held. Callers can then walk it without the lock
  // even if another thread rebuilds the map, at the price of copying the list for each lookup.
  return map;
}

}  // namespace

// Tries, in this order, three fixed names, the installed families, the substitution table and
// finally the CMap name. The first hit decides, and only a hit in the table can set styles.
bool FindSubstituteFont(const std::string& baseFontName, const std::string& cmapName, std::string& faceName,
                        TFontStyles& styles) {
  // The results are reset before anything else, so a false return leaves an empty face and no
  // styles instead of what the caller passed in.
  faceName.clear();
  styles = {};
  // An empty name ends here, before the CMap is looked at, so the GBK fallback below needs some
  // base font name.
  if (baseFontName.empty()) return false;
  std::string name = baseFontName;
  // Cuts the prefix of an embedded font subset: ABCDEF+ArialMT becomes ArialMT. Everything through
  // the first plus goes, whatever its length.
  if (const size_t plus = name.find('+'); plus != std::string::npos) name.erase(0, plus + 1);
  // Brings the ways of writing a style to one form: "Arial,Bold" and "Arial-Bold" both become
  // ArialBold, which the table maps to Arial with bold.
  std::erase_if(name, [](char c) { return c == ',' || c == ' ' || c == '-'; });
  // These names are settled before the installed families are asked, so Courier gives Courier New
  // even where a family called Courier is installed. The face is not checked against the installed
  // ones.
  if (name == "Arial")
    faceName = "Arial";
  else if (name == "Courier")
    faceName = "Courier New";
  else if (name == "ZapfDingbats")
    faceName = "Arial Unicode MS";
  // The whole stripped name has to equal a family key, so ArialBlack finds an installed "Arial
  // Black", while ArialBold normally finds nothing here and goes on to the table.
  if (faceName.empty())
    for (const auto& [key, family] : ScreenFontMap())
      if (SameTextAscii(key, name)) {
        faceName = family;
        break;
      }
  // Styles stay empty on this path, because the full name was matched as a family and no style
  // word is left over.
  if (!faceName.empty()) return true;
  for (const TRow& row : SubstitutionTable())
    if (SameTextAscii(row.Key, name)) {
      faceName = row.Face;
      // The bits are tested separately so that 3 sets both: Times-BoldItalic is looked up as
      // TimesBoldItalic and gives Times New Roman, bold and italic.
      if (row.Styles & 1) styles.Include(fsBold);
      if (row.Styles & 2) styles.Include(fsItalic);
      return true;
    }
  // Last resort for an unknown name: this CMap marks horizontal Chinese text in GBK encoding, so a
  // face with wide Unicode coverage is chosen. Other CMap names fall through to false.
  if (cmapName == "GBK-EUC-H") {
    faceName = "Arial Unicode MS";
    return true;
  }
  return false;
}

// The same search for callers that have no CMap name to give.
bool FindSubstituteFont(const std::string& baseFontName, std::string& faceName, TFontStyles& styles) {
  return FindSubstituteFont(baseFontName, "", faceName, styles);
}

// Returns true whenever a family name could be worked out, even one that is neither installed nor
// in the table; faceName is then the name from the document with blanks put back. It returns false
// only for a hyphen tail that is not all style words or for an empty family, and the results are
// then empty.
bool FindInstalledFamily(const std::string& baseFontName, std::string& faceName, TFontStyles& styles) {
  faceName.clear();
  styles = {};
  std::string name = baseFontName;
  if (const size_t plus = name.find('+'); plus != std::string::npos) name.erase(0, plus + 1);
  // The style after a comma, else after the last hyphen when it is made of style words only.
  std::string family = name, style;
  // A comma takes precedence over a hyphen, and what follows it is not checked: "Courier-New,Bold"
  // gives the family Courier-New, and an unknown word after the comma simply sets no style.
  if (const size_t comma = name.find(','); comma != std::string::npos) {
    family = name.substr(0, comma);
    style = name.substr(comma + 1);
  } else if (const size_t hyphen = name.rfind('-'); hyphen != std::string::npos) {
    // Lowercased because the word list below is in lower case and find compares exactly.
    std::string words = name.substr(hyphen + 1);
    std::transform(words.begin(), words.end(), words.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Style words are erased from a copy until none is found, while words itself stays whole for
    // the flags. For Arial-BoldMT, "boldmt" shrinks to "mt" and then to nothing, so the tail is
    // accepted; "boldcond" leaves "cond".
    std::string rest = words;
    for (const char* word : {"bold", "italic", "oblique", "regular", "roman", "book", "normal", "mt", "ps"})
      for (size_t at; (at = rest.find(word)) != std::string::npos;)
        rest.erase(at, std::char_traits<char>::length(word));
    // A remainder means the tail may be part of the family name or a style the flags cannot
    // express, so the name is refused instead of losing that part.
    if (!rest.empty()) return false;
    family = name.substr(0, hyphen);
    style = words;
  }
  // Gives the family the same form as the keys of ScreenFontMap. It must come after the split,
  // which needs the hyphen.
  std::erase_if(family, [](char c) { return c == ' ' || c == '-'; });
  // Catches names with nothing before the separator, such as ",Bold". The styles have not been set
  // yet, so they are still empty here.
  if (family.empty()) return false;
  for (const auto& [key, installed] : ScreenFontMap())
    if (SameTextAscii(key, family)) {
      faceName = installed;
      break;
    }
  // Only rows without styles count, as the flags here come from the document's own style words;
  // matching a bold row would drop its bold. Helvetica-Bold is looked up as Helvetica, gives
  // Arial, and gets bold further down.
  if (faceName.empty())
    for (const TRow& row : SubstitutionTable())
      if (row.Styles == 0 && SameTextAscii(row.Key, family)) {
        faceName = row.Face;
        break;
      }
  // A family known by its blanks only ("TimesNewRoman"): its words are the capitals' starts.
  if (faceName.empty())
    for (size_t i = 0; i < family.size(); ++i) {
      // A blank goes in only between a small letter and a capital, so TimesNewRoman becomes "Times
      // New Roman" while MSGothic stays in one piece. The casts are needed because the character
      // functions are undefined for negative char values, which UTF-8 bytes can be.
      if (i > 0 && std::isupper(static_cast<unsigned char>(family[i])) &&
          std::islower(static_cast<unsigned char>(family[i - 1])))
        faceName += ' ';
      faceName += family[i];
    }
  // A style taken from after a comma still has its original case; one from a hyphen is already in
  // lower case and does not change.
  std::transform(style.begin(), style.end(), style.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  // Searching inside the text lets joined words count: "bolditalic" sets both flags, and "boldmt"
  // sets bold alone. Oblique is treated as italic, since there is no separate flag for it here.
  if (style.find("bold") != std::string::npos) styles.Include(fsBold);
  if (style.find("italic") != std::string::npos || style.find("oblique") != std::string::npos)
    styles.Include(fsItalic);
  return true;
}
