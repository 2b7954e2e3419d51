// The OS/2 and Windows metrics table.
#pragma once

#include <array>
#include <cstdint>

#include "Libraries/Font/TTFTables.h"

// The values run from 0 to 5 in order; they are ordinals, not bits of the file's embedding field.
enum TEmbeddingRights : uint8_t {
  erInstallableEmbedding,
  erRestrictedLicenseEmbedding,
  erPreviewAndPrintEmbedding,
  erEditableEmbedding,
  erNoSubsetting,
  erBitmapEmbeddingOnly
};

// The fields are public because the font object's ValidateTables computes many of them from glyf,
// cmap and head before a save.
class TttOS_2 : public TttCustomTable {
 public:
  TttOS_2() : TttCustomTable(SfntTag("OS/2")) {}

  uint16_t Version = 0;
  // Held wider than the 16 bits of the file, so that negating or summing a metric does not wrap.
  int32_t XAvgCharWidth = 0, usWeightClass = 0, usWidthClass = 0;
  TEmbeddingRights EmbeddingRights = erInstallableEmbedding;
  // ValidateTables takes 0 in the subscript and superscript sizes and the strikeout fields as
  // unset, and fills it from the em size.
  int32_t ySubscriptXSize = 0, ySubscriptYSize = 0, ySubscriptXOffset = 0, ySubscriptYOffset = 0,
          ySuperscriptXSize = 0, ySuperscriptYSize = 0, ySuperscriptXOffset = 0, ySuperscriptYOffset = 0,
          yStrikeoutSize = 0, yStrikeoutPosition = 0, sFamilyClass = 0;
  std::array<uint8_t, 10> Panose{};
  // Together 128 bits: bit 51 is bit 19 of ulUnicodeRange2.
  uint32_t ulUnicodeRange1 = 0, ulUnicodeRange2 = 0, ulUnicodeRange3 = 0, ulUnicodeRange4 = 0;
  std::array<uint8_t, 4> achVendID{};
  int32_t fsSelection = 0, usFirstCharIndex = 0, usLastCharIndex = 0, sTypoAscender = 0, sTypoDescender = 0,
          sTypoLineGap = 0, usWinAscent = 0, usWinDescent = 0;
  uint32_t ulCodePageRange1 = 0, ulCodePageRange2 = 0;
  int32_t sxHeight = 0, sCapHeight = 0, usDefaultChar = 0, usBreakChar = 0, usMaxContext = 0;
  // Version 5 and later: the optical size range.
  int32_t usLowerOpticalPointSize = 0, usUpperOpticalPointSize = 0;

 protected:
  void DoInitialize(TOTFOutlineType) override;
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;
  // The cast holds because Assign has compared the typeids first.
  void DoAssign(const TttCustomTable& source) override { *this = static_cast<const TttOS_2&>(source); }
  TttOS_2& operator=(const TttOS_2&) = default;
};
