// The font platform: the process-wide access to the installed fonts (metrics, character widths, the
// font program bytes and the list of installed names).
//
// The PDF library reaches it through GetFontPlatform only. The font program library installs its own
// platform at start-up with SetFontPlatform; until it does, the null platform answers, which knows no
// installed font: measuring raises EFontPlatformError with a text that says so, the other operations
// report failure. The standard 14 fonts of PDF need none of this and keep working.
//
// Header only, so that the PDF library links without the font library being built.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/EnumSet.h"
#include "Common/Exceptions.h"
#include "Common/Stream.h"

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

// A rectangle of font units.
struct TFontRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

// The metrics of an installed font measured at size 1000; zero where the font says nothing.
struct TFontMetrics {
  int32_t fomEMSquare = 0;
  int32_t fomAscent = 0;
  int32_t fomDescent = 0;
  int32_t fomLineGap = 0;
  int32_t fomMacAscent = 0;
  int32_t fomMacDescent = 0;
  int32_t fomMacLineGap = 0;
  int32_t fomItalicAngle = 0;
  int32_t fomCapEmHeight = 0;
  int32_t fomXHeight = 0;
  TFontRect fomBBox;
  int32_t fomUnderlinePosition = 0;
  int32_t fomUnderlineThickness = 0;
  int32_t fomAvgCharWidth = 0;
  int32_t fomFirstChar = 0;
  int32_t fomLastChar = 0;
};

// An installed font could not be measured or read.
class EFontPlatformError : public Exception {
 public:
  using Exception::Exception;
};

class TFontPlatform {
 public:
  virtual ~TFontPlatform() = default;

  // The metrics of the installed font; raises EFontPlatformError when they cannot be read.
  virtual TFontMetrics GetFontMetrics(const std::string& fontName, TFontStyles fontStyles) = 0;
  // One advance width per character code from firstChar to lastChar into widths (resized to fit).
  // False when the font cannot be measured; widths then keep what they held.
  virtual bool GetCharacterWidths(const std::string& fontName, TFontStyles fontStyles, int32_t firstChar,
                                  int32_t lastChar, std::vector<int32_t>& widths) = 0;
  // The installed font's program bytes, or nullptr when the font cannot be read.
  virtual std::unique_ptr<TStream> LoadFontFromSystem(const std::string& fontName,
                                                      TFontStyles fontStyles) = 0;
  // The names of the installed screen fonts.
  virtual const std::vector<std::string>& ScreenFonts() = 0;
};

// The platform of a system whose installed fonts are not reachable (yet).
class TNullFontPlatform : public TFontPlatform {
 public:
  TFontMetrics GetFontMetrics(const std::string& fontName, TFontStyles) override {
    throw EFontPlatformError(
        "Die Schrift \"" + fontName +
        "\" kann nicht eingebettet werden: installierte Schriften sind nicht verfügbar.");
  }
  bool GetCharacterWidths(const std::string&, TFontStyles, int32_t, int32_t, std::vector<int32_t>&) override {
    return false;
  }
  std::unique_ptr<TStream> LoadFontFromSystem(const std::string&, TFontStyles) override { return nullptr; }
  const std::vector<std::string>& ScreenFonts() override { return noFonts_; }

 private:
  std::vector<std::string> noFonts_;
};

namespace font_platform_detail {
inline std::atomic<TFontPlatform*>& Installed() {
  static std::atomic<TFontPlatform*> platform{nullptr};
  return platform;
}
}  // namespace font_platform_detail

// The process-wide font platform; callers never free it.
inline TFontPlatform& GetFontPlatform() {
  static TNullFontPlatform nullPlatform;
  TFontPlatform* platform = font_platform_detail::Installed().load();
  return platform ? *platform : nullPlatform;
}

// Installs the platform of the font library (it must live until program end); nullptr restores the
// null platform. Meant for start-up and for tests.
inline void SetFontPlatform(TFontPlatform* platform) {
  font_platform_detail::Installed().store(platform);
}
