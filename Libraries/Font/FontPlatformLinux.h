// The font platform over fontconfig (installed fonts, font files, collections, in-process
// registration) and FreeType (character widths).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Common/TempFileManager.h"
#include "Libraries/Font/FontPlatform.h"

struct _FcConfig;

// Where fontconfig finds an installed face.
struct TInstalledFace {
  std::filesystem::path File;
  int32_t Index = 0;  // the member of a collection
  bool Collection = false;
};

class TFontPlatformLinux : public TFontPlatform {
 public:
  // The fontconfig configuration to use; nullptr is the process's current one.
  explicit TFontPlatformLinux(_FcConfig* config = nullptr);
  ~TFontPlatformLinux() override;

  TFontMetrics GetFontMetrics(const std::string& fontName, TFontStyles fontStyles) override;
  bool GetCharacterWidths(const std::string& fontName, TFontStyles fontStyles, int32_t firstChar,
                          int32_t lastChar, std::vector<int32_t>& widths) override;
  std::unique_ptr<TStream> LoadFontFromSystem(const std::string& fontName, TFontStyles fontStyles) override;
  const std::vector<std::string>& ScreenFonts() override;
  int32_t GetFontIndexInTTC(const std::string& fontName, TFontStyles fontStyles) override;
  bool GetFontUrls(const std::string& fontName, TFontStyles fontStyles,
                   std::vector<std::string>& urls) override;
  std::unique_ptr<TStream> LoadTTCFontFromSystem(const std::string& fontName,
                                                 TFontStyles fontStyles) override;
  std::unique_ptr<TStream> LoadFontTableFromSystem(const std::string& fontName, TFontStyles fontStyles,
                                                   uint32_t tableTag) override;
  std::string GetFontFolder() override;
  bool RegisterFont(const std::string& uri, TFontScope scope) override;
  uintptr_t RegisterFontFromMemory(const TMemoryStream& stream) override;
  bool UnRegisterFont(const std::string& uri, TFontScope scope) override;
  bool UnRegisterFontFromMemory(uintptr_t handle) override;
  bool GetAscentDescentEM(const std::string& fontName, TFontStyles fontStyles, double& ascent,
                          double& descent, int32_t& unitsEM) override;
  bool IsTrueTypeFont(const std::string& fontName) override;
  bool IsOpenTypeFont(const std::string& fontName) override;
  std::vector<std::string> FamiliesWithCharacters(const std::string& family, const std::u32string& characters,
                                                  size_t limit) override;

  std::unique_ptr<TStream> LoadType1FontFromSystem(const std::string& fontName,
                                                   TFontStyles fontStyles) override;

  // The installed face of that family and styles; false when no installed family has the name.
  bool FindFace(const std::string& fontName, TFontStyles fontStyles, TInstalledFace& face);
  // The installed Type 1 face of that family (or PostScript name) closest to the styles; false when the
  // family has no Type 1 program.
  bool FindType1Face(const std::string& fontName, TFontStyles fontStyles, TInstalledFace& face);

 private:
  std::vector<uint8_t> ReadFace(const TInstalledFace& face);
  void ReloadApplicationFonts();

  std::recursive_mutex lock_;
  _FcConfig* config_;
  std::vector<std::string> screenFonts_;
  bool screenFontsRead_ = false;
  std::vector<uint8_t> arialCache_;
  std::vector<std::filesystem::path> registered_;
  std::map<uintptr_t, std::filesystem::path> memoryFonts_;
  TTempFileManager temporaryFiles_;
  uintptr_t nextHandle_ = 1;
};

// Whether a font file, by fontconfig's format name or else by its extension (.pfb, .pfa, .t1), holds a
// Type 1 program.
bool IsType1FontFile(const std::string& fontFormat, const std::filesystem::path& file);

// The metrics of a font program that has no sfnt tables (a Type 1 program), as FreeType reads them;
// raises EFontPlatformError when FreeType cannot read the program.
TFontMetrics FreeTypeFontMetrics(std::span<const uint8_t> program);

// Cuts member index of a collection out as a font of its own: the member's directory with every
// table moved behind it, each 4-byte aligned. Empty when the data holds no such member.
std::vector<uint8_t> ExtractCollectionMember(std::span<const uint8_t> collection, uint32_t index);

// The process-wide platform over the installed fonts, installed as the font platform of the PDF
// library by UseSystemFontPlatform (at start-up).
// A string property of a fontconfig pattern (its n-th value), empty when the pattern has none.
std::string FontconfigString(struct _FcPattern* pattern, const char* object, int n = 0);

TFontPlatformLinux& SystemFontPlatform();
void UseSystemFontPlatform();
