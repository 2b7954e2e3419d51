// The font platform: the process-wide access to the installed fonts (metrics, character widths, the
// font program bytes and single tables, font files, registration and the list of installed names).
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

// Who sees a registered font: every process, this process only, or the user's session.
enum TFontScope : uint8_t { fsGlobal, fsPrivate, fsUser };

class TFontPlatform {
 public:
  virtual ~TFontPlatform() = default;

  // The metrics of the installed font in font units (fomEMSquare is the units per em); raises
  // EFontPlatformError when they cannot be read.
  virtual TFontMetrics GetFontMetrics(const std::string& fontName, TFontStyles fontStyles) = 0;
  // One advance width per character code from firstChar to lastChar into widths (resized to fit), in
  // thousandths of the em. False when the font cannot be measured; widths then keep what they held.
  virtual bool GetCharacterWidths(const std::string& fontName, TFontStyles fontStyles, int32_t firstChar,
                                  int32_t lastChar, std::vector<int32_t>& widths) = 0;
  // The installed font's program bytes at position 0 (a collection member cut out as a font of its
  // own), or nullptr when the font cannot be read.
  virtual std::unique_ptr<TStream> LoadFontFromSystem(const std::string& fontName,
                                                      TFontStyles fontStyles) = 0;
  // The names of the installed screen fonts.
  virtual const std::vector<std::string>& ScreenFonts() = 0;
  // The installed face's Type 1 program (plain or in PFB segments) at position 0, or nullptr when the
  // face has none. A family may be installed in several formats; this asks for the Type 1 one. The
  // base hands out LoadFontFromSystem's program, which the caller must check to be Type 1.
  virtual std::unique_ptr<TStream> LoadType1FontFromSystem(const std::string& fontName,
                                                           TFontStyles fontStyles) {
    return LoadFontFromSystem(fontName, fontStyles);
  }

  virtual int32_t ScreenPixelsPerInch() { return 96; }
  // The index of the font in its collection file, -1 when it is no collection member.
  virtual int32_t GetFontIndexInTTC(const std::string&, TFontStyles) { return -1; }
  // Adds the paths of the font's files; true when one was added.
  virtual bool GetFontUrls(const std::string&, TFontStyles, std::vector<std::string>&) { return false; }
  virtual std::unique_ptr<TStream> LoadTTCFontFromSystem(const std::string&, TFontStyles) { return nullptr; }
  // One table of the font (tag as a big-endian number), or nullptr.
  virtual std::unique_ptr<TStream> LoadFontTableFromSystem(const std::string&, TFontStyles, uint32_t) {
    return nullptr;
  }
  virtual std::string GetFontFolder() { return {}; }
  virtual bool RegisterFont(const std::string&, TFontScope) { return false; }
  // A handle for UnRegisterFontFromMemory, 0 when nothing was registered.
  virtual uintptr_t RegisterFontFromMemory(const TMemoryStream&) { return 0; }
  virtual bool UnRegisterFont(const std::string&, TFontScope) { return false; }
  virtual bool UnRegisterFontFromMemory(uintptr_t) { return false; }
  // Windows ascent and descent in thousandths of the em, and the units per em.
  virtual bool GetAscentDescentEM(const std::string&, TFontStyles, double&, double&, int32_t&) {
    return false;
  }
  virtual bool IsTrueTypeFont(const std::string&) { return false; }
  virtual bool IsOpenTypeFont(const std::string&) { return false; }
  // The installed families with TrueType outlines that have a glyph for every one of the characters,
  // those closest to `family` first, at most `limit`; empty when none has them all.
  virtual std::vector<std::string> FamiliesWithCharacters(const std::string& family,
                                                          const std::u32string& characters, size_t limit) {
    return {};
  }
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
