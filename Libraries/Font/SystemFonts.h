// The installed font families, listed once per process through fontconfig, and the searches for an
// installed family that can stand in for a font of a PDF file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Libraries/Font/FontPlatform.h"

struct _FcConfig;
struct FT_LibraryRec_;
struct TSystemFamilyFace;

enum TSystemFontType : uint8_t {
  sftUnknown,
  sftTrueType,
  sftTrueTypeOpenType,
  sftPostscriptOpenType,
  sftType1
};

class TSystemFont {
 public:
  const std::string& Name() const { return name_; }
  const std::string& PostscriptName() const { return postscriptName_; }
  TSystemFontType FontType() const { return fontType_; }
  bool SymbolFont() const { return symbolFont_; }
  int32_t Ascender() const { return ascent_; }
  int32_t Descender() const { return descent_; }
  int32_t ItalicAngle() const { return italicAngle_; }
  int32_t CapHeight() const { return capHeight_; }
  const std::array<uint8_t, 10>& Panose() const { return panose_; }
  int32_t HHeaAscent() const { return hheaAscent_; }
  int32_t HHeaDescent() const { return hheaDescent_; }
  int32_t UnitsPerEm() const { return unitsPerEm_; }
  TFontStyles AvailableStyles() const { return availableStyles_; }
  // Whether one of the family's faces is installed as a Type 1 program (the family may come in other
  // formats as well, and the face that speaks for it may be one of those).
  bool HasType1Program() const { return hasType1Program_; }

 private:
  friend class TSystemFonts;
  std::string name_;
  std::string postscriptName_;
  TSystemFontType fontType_ = sftUnknown;
  bool symbolFont_ = false;
  int32_t ascent_ = 0, descent_ = 0, italicAngle_ = 0, capHeight_ = 0;
  std::array<uint8_t, 10> panose_{};
  int32_t hheaAscent_ = 0, hheaDescent_ = 0, unitsPerEm_ = 0;
  TFontStyles availableStyles_;
  bool hasType1Program_ = false;
};

class TSystemFonts {
 public:
  // The families fontconfig lists under that configuration (nullptr: the process's current one).
  explicit TSystemFonts(_FcConfig* config = nullptr);

  void Fill();
  // Appends a family under these names, described from its installed faces (with no installed face
  // the description stays empty). The reference holds until the list changes.
  const TSystemFont& Add(const std::string& familyName, const std::string& postscriptName);
  void Clear() { fonts_.clear(); }
  // Every family name with its font, in list order; what the list held before is dropped.
  void AssignTo(std::vector<std::pair<std::string, const TSystemFont*>>& names) const;
  int32_t Count() const { return int32_t(fonts_.size()); }
  const TSystemFont& GetFont(int32_t index) const;
  std::vector<std::string> Names() const;

  // The installed TrueType families ranked for the candidate names (normalised in place), highest
  // score first; hhea values equal to the given ones add to the score.
  void FindTrueTypeFonts(std::vector<std::string>& nameList, int32_t hheaAscender, int32_t hheaDescender,
                         int32_t unitsPerEm, std::vector<const TSystemFont*>& fontList) const;
  // The families of that name (or PostScript name) that have a Type 1 program, in list order.
  void FindType1Fonts(const std::string& name, std::vector<const TSystemFont*>& fontList) const;
  bool IsOpenTypeFont(const std::string& name) const;

 private:
  // Type, styles and metrics of one family from its plainest face.
  static void Describe(TSystemFont& font, const TSystemFamilyFace& face, FT_LibraryRec_* library);

  _FcConfig* config_;
  std::vector<TSystemFont> fonts_;
};

// A base font name without a subset tag of six capitals and without blanks, "-", "+" and ",".
std::string NormalizeFontName(const std::string& name);

// The process-wide list, filled on first use.
const TSystemFonts& GetSystemFonts();
