/*
 * Reads and writes the OS/2 table of a font as a plain sequence of fields. DoLoad and DoSave walk
 * the same order and stop at the same version steps, so a field added to one must be added at the
 * same place in the other. Version decides how far both go, and DoInitialize sets it for a new
 * table.
 */
#include "Libraries/Font/TTFOS2.h"

// Version 2 makes DoSave write up to usMaxContext, so the fields that versions 1 and 2 add are
// zeroed here.
void TttOS_2::DoInitialize(TOTFOutlineType) {
  Version = 2;
  ulCodePageRange1 = ulCodePageRange2 = 0;
  sxHeight = sCapHeight = usDefaultChar = usBreakChar = usMaxContext = 0;
}

void TttOS_2::DoLoad(TSfntReader& reader) {
  Version = reader.U16();
  XAvgCharWidth = reader.I16();
  usWeightClass = reader.U16();
  usWidthClass = reader.U16();
  const uint16_t fsType = reader.U16();
  // The bits are tested from the most to the least permissive, so the first match wins: 0x000C
  // gives editable embedding, not preview and print.
  if (fsType & 0x0008)
    EmbeddingRights = erEditableEmbedding;
  else if (fsType & 0x0004)
    EmbeddingRights = erPreviewAndPrintEmbedding;
  else if (fsType & 0x0002)
    EmbeddingRights = erRestrictedLicenseEmbedding;
  else
    EmbeddingRights = erInstallableEmbedding;
  // The no-subsetting bit replaces the right found above unless that is the restricted one: 0x0108
  // gives erNoSubsetting, 0x0102 stays restricted.
  if (EmbeddingRights != erRestrictedLicenseEmbedding && (fsType & 0x0100)) EmbeddingRights = erNoSubsetting;
  // The list order is the file order. I16 reads signed values, so the bytes FF FF become -1.
  for (int32_t* field : {&ySubscriptXSize, &ySubscriptYSize, &ySubscriptXOffset, &ySubscriptYOffset,
                         &ySuperscriptXSize, &ySuperscriptYSize, &ySuperscriptXOffset, &ySuperscriptYOffset,
                         &yStrikeoutSize, &yStrikeoutPosition, &sFamilyClass})
    *field = reader.I16();
  for (uint8_t& byte : Panose)
    byte = reader.U8();
  for (uint32_t* field : {&ulUnicodeRange1, &ulUnicodeRange2, &ulUnicodeRange3, &ulUnicodeRange4})
    *field = reader.U32();
  for (uint8_t& byte : achVendID)
    byte = reader.U8();
  fsSelection = reader.U16();
  usFirstCharIndex = reader.U16();
  usLastCharIndex = reader.U16();
  sTypoAscender = reader.I16();
  sTypoDescender = reader.I16();
  sTypoLineGap = reader.I16();
  usWinAscent = reader.U16();
  usWinDescent = reader.U16();
  // When the table ends early by its version, the later fields keep the values they had before
  // loading.
  if (Version < 1) return;
  ulCodePageRange1 = reader.U32();
  ulCodePageRange2 = reader.U32();
  if (Version < 2) return;
  sxHeight = reader.I16();
  sCapHeight = reader.I16();
  usDefaultChar = reader.U16();
  usBreakChar = reader.U16();
  usMaxContext = reader.U16();
  // Versions 3 and 4 have the same layout as 2 and end here.
  if (Version < 5) return;
  usLowerOpticalPointSize = reader.U16();
  usUpperOpticalPointSize = reader.U16();
}

void TttOS_2::DoSave(TSfntWriter& writer) {
  // Indexed by the numeric value of EmbeddingRights, so the order must follow that enum.
  static constexpr uint16_t kFsType[] = {0, 0x0002, 0x0004, 0x0008, 0x0100, 0x0200};
  writer.U16(Version);
  // Unsigned fields go through I16 as well, since only the 16-bit pattern matters: 65535 and -1
  // are both FFFF.
  for (int32_t value :
       {XAvgCharWidth, usWeightClass, usWidthClass, int32_t(kFsType[EmbeddingRights]), ySubscriptXSize,
        ySubscriptYSize, ySubscriptXOffset, ySubscriptYOffset, ySuperscriptXSize, ySuperscriptYSize,
        ySuperscriptXOffset, ySuperscriptYOffset, yStrikeoutSize, yStrikeoutPosition, sFamilyClass})
    writer.I16(value);
  writer.Bytes(Panose);
  for (uint32_t value : {ulUnicodeRange1, ulUnicodeRange2, ulUnicodeRange3, ulUnicodeRange4})
    writer.U32(value);
  writer.Bytes(achVendID);
  for (int32_t value : {fsSelection, usFirstCharIndex, usLastCharIndex, sTypoAscender, sTypoDescender,
                        sTypoLineGap, usWinAscent, usWinDescent})
    writer.I16(value);
  // Version alone sets the length: 78 bytes for 0, 86 for 1, 96 for 2 to 4 and 100 from 5 on.
  if (Version < 1) return;
  writer.U32(ulCodePageRange1);
  writer.U32(ulCodePageRange2);
  if (Version < 2) return;
  for (int32_t value : {sxHeight, sCapHeight, usDefaultChar, usBreakChar, usMaxContext})
    writer.I16(value);
  if (Version < 5) return;
  writer.U16(uint32_t(usLowerOpticalPointSize));
  writer.U16(uint32_t(usUpperOpticalPointSize));
}
