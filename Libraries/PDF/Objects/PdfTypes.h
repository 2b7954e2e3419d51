// Enumerations, bit sets, small records and event types shared across the PDF library.
//
// The order of every enumeration is part of its meaning: code stores and compares ordinal values, and
// the bit sets below use the ordinal of an element as its bit number.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Common/EnumSet.h"
#include "Common/Exceptions.h"
#include "Common/Object.h"

enum TPdfObjectType : uint8_t {
  otUnknown,
  otBoolean,
  otNumber,
  otString,
  otName,
  otArray,
  otDictionary,
  otStream,
  otNull,
  otIndirectObj,
  otReference
};

enum TPdfStringType : uint8_t { stEncoded, stByteString, stString, stTextString };

enum TStreamFilter : uint8_t {
  sfUnknown,
  sfASCIIHex,
  sfRunLength,
  sfASCII85,
  sfLZW,
  sfCCITTFax,
  sfDCT,
  sfFlate,
  sfJBig2,
  sfJPeg2000,
  sfCrypt
};

enum TPdfPageMode : uint8_t {
  pmUseNone,
  pmUseOutlines,
  pmUseThumbs,
  pmFullScreen,
  pmUseOC,
  pmUseAttachments
};

enum TPdfPageLayout : uint8_t {
  plNotSpecified,
  plSinglePage,
  plOneColumn,
  plTwoColumnLeft,
  plTwoColumnRight,
  plTwoPageLeft,
  plTwoPageRight
};

enum TPdfPaperSize : uint8_t {
  psUnknown,
  psDinA3,
  psDinA4,
  psDinA5,
  psDinB5,
  psLetter,
  psLedger,
  psTabloid,
  psStatement,
  psExecutive,
  psFolio,
  psQuarto,
  ps10x14
};

enum TPdfTrappedInfo : uint8_t { tiNotSpecified, tiTrue, tiFalse, tiUnknown };

enum TPdfDictType : uint8_t {
  dtDictionary,
  dtInfo,
  dtCatalog,
  dtTrailer,
  dtEncrypt,
  dtPageNode,
  dtPageAttribute,
  dtFont,
  dtResource,
  dtSignature,
  dtFDFCataolg
};

enum TPdfAnnotationType : uint8_t {
  atUnknown,
  atTextComment,
  atLink,
  atFreeText,
  atLine,
  atSquare,
  atCircle,
  atPolyLine,
  atPolygon,
  atHighlight,
  atUnderline,
  atSquiggly,
  atStrikeOut,
  atStamp,
  atCaret,
  atInk,
  atPopup,
  atFileAttachment,
  atSoundAnnot,
  atMovieAnnot,
  atWidget,
  atScreen,
  atPrinterMark,
  atTrapNet,
  atWatermark,
  at3D,
  atProjection,
  atRichMedia,
  atRedact
};

// The ordinal is the bit position in the annotation's /F integer.
enum TPdfAnnotationFlag : uint8_t {
  afInvisible,
  afHidden,
  afPrint,
  afNoZoom,
  afNoRotate,
  afNoView,
  afReadOnly,
  afLocked,
  afToggleNoView,
  afLockedContents
};

enum TPdfAppearanceState : uint8_t { asNormal, asRollover, asDown };
enum TPdfHighLightMode : uint8_t { hmNone, hmInvert, hmPush, hmToggle };
enum TPdfBorderStyle : uint8_t { absSolid, absDashed, absBeveled, absInset, absUnderline };
enum TPdfWidgetFieldType : uint8_t { ftUnknown, ftButton, ftText, ftChoice, ftSignature, ft3D };
enum TPdfFieldFlag : uint8_t { ffReadOnly, ffRequired, ffNoExport };
enum TAuthentificationMode : uint8_t { amOpenDocument, amAccessEmbeddedFile };
enum TPdfLineCapStyle : uint8_t { bsButtCap, bsRoundCap, bsSquareCap };
enum TPdfLineJoinStyle : uint8_t { ljMiterJoin, ljRoundJoin, ljBevelJoin };

enum TPsRenderingIntent : uint8_t {
  riUnknown,
  riAbsoluteColorimetric,
  riRelativeColorimetric,
  riSaturation,
  riPerceptual
};

enum TPdfClipMode : uint8_t { pcmNone, pcmWinding, pcmEvenOdd };

enum TPdfBlendMode : uint8_t {
  bmNormal,
  bmCompatible,
  bmMultiply,
  bmScreen,
  bmOverlay,
  bmDarken,
  bmLighten,
  bmColorDodge,
  bmColorBurn,
  bmHardLight,
  bmSoftLight,
  bmDifference,
  bmExclusion,
  bmHue,
  bmSaturation,
  bmColor,
  bmLuminosity
};

enum TPdfConformanceLevel : uint8_t {
  clNotSpecified,
  clUnknown,
  clPDFA1a,
  clPDFA1b,
  clPdfA2,
  clPdfA3,
  clPDFX1A2001,
  clPDFX32002,
  clPDFE1,
  clPDFUA1
};

enum TPdfAMode : uint8_t { paPDFA1A, paPDFA1B };

enum TPdfUserAccessPrivilege : uint8_t {
  uaPrintDocument,
  uaModifyDocument,
  uaCopyContent,
  uaModifyAnnots,
  uaFillFormFields,
  uaExtractTextGraphic,
  uaAssembleDoc,
  uaPrintHighQuality,
  uaOwnerAccessOnly
};

enum TPdfCryptAlgorithm : uint8_t { cmIdentity, cmRC4, cmAES, cmAESV3 };

enum TEncryptionMethod : uint8_t {
  emNoEncryption,
  emDocCompatible,
  emRC4_40,
  emRC4_128,
  emAES_128,
  emAES_256
};

enum TPdfHashAlgorithm : uint8_t { htSHA1, htMD5 };
enum TPdfTransformMethod : uint8_t { tmDocMDP, tmUsageRights, tmFieldMDP, tmIdentity };
enum TPDFFieldMDPAction : uint8_t { faAll, faInclude, faExclude };
enum TPdfDocMdpAccessPermission : uint8_t { docMdpApNoChanges, docMdpApFillFormfields, docMdpApAnnotations };
enum TSignatureHandlerType : uint8_t { shtNone, shtX509, sht_Pkcs7, sht_DocTimeStamp };
enum TSignatureHandlerSubtype : uint8_t { shsNone, shsDetached, shSHA1 };

enum TPdfSignaturType : uint8_t { stDocument, stMDP, stUsageRights, stObject, stDocTimeStamp, stUnknown };

enum TSignatureValidateResult : uint8_t {
  vrInvalidByteRange,
  vrDocMDPNotValid,
  vrFieldMDPNotValid,
  vrInvalidUsageRights,
  vrInvalidIdentity,
  vrInvalidTimeStamp,
  vrNoSigningCertificate,
  vrEmptySignature,
  vrUnknownPdfSignatureIntegrity
};

enum TSignatureAllowedChange : uint8_t { sacFillInForms, sacComment };

enum TSignaturePosition : uint8_t {
  spUserCoords,
  spTopLeft,
  spTopRight,
  spBottomLeft,
  spBottomRight,
  spCenter
};

enum TPdfFontEncodingType : uint8_t {
  feUnknownEncoding,
  feMacRomanEncoding,
  feMacExpertEncoding,
  feStandardEncoding,
  feExpertEncoding,
  feWinAnsiEncoding,
  feSymbolEncoding,
  feZapfDingbatsEncoding,
  feEncodingArray,
  feUnicode
};

enum TRenderType3Option : uint8_t { roRenderAsGlyph, roRenderAsText };
enum TSetFieldnameResult : uint8_t { sfrOk, sfrInvalidField, sfrInvalidName, sfrNameNotUnique };

// Why an indirect object is being loaded; decides which cached object is used and where the loaded one
// is kept.
enum TLoadContext : uint8_t {
  lcNormal,
  lcSignatureDict,      // /Contents and /DigestValue are not decrypted
  lcObjectDigest,       // loaded for a digest: kept apart from the normal object, streams get no handler
  lcSingleStepResolve,  // a reference is followed one step only
  lcForceReLoad,        // the table's object is parsed again and replaced
  lcTempObject,         // the caller receives an object of its own; nothing is kept
  lcStreamDictionary    // only the dictionary of a stream object is wanted
};

// What a signature digest placeholder covers.
enum TDigestType : uint8_t { dtByteRange, dtDocMDP, dtFieldMDP };

using TStreamFilters = TSet<TStreamFilter>;
using TPdfAnnotationFlags = TSet<TPdfAnnotationFlag>;
using TPdfAppearanceStates = TSet<TPdfAppearanceState>;
using TPdfFieldFlags = TSet<TPdfFieldFlag>;
using TPdfUserAccessPrivileges = TSet<TPdfUserAccessPrivilege>;
using TSignatureValidateResults = TSet<TSignatureValidateResult>;
using TSignatureAllowedChanges = TSet<TSignatureAllowedChange>;
using TRenderType3Options = TSet<TRenderType3Option>;

using TPdfEncryptionKey = std::vector<uint8_t>;

// One range of a signature's /ByteRange, in bytes from the start of the file.
struct TByteRange {
  int64_t Offset = 0;
  int64_t Length = 0;
};
using TByteRanges = std::vector<TByteRange>;

// A PDF rectangle: lower-left corner in Left/Top, upper-right corner in Right/Bottom (in PDF user space
// Top is therefore the lower edge), the order of a PDF rectangle array [llx lly urx ury].
struct TPdfRect {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  friend bool operator==(const TPdfRect&, const TPdfRect&) = default;
};

// The platform's integer rectangle.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

// Left and Top, then either Width and Height or, in the same place, Right and Bottom.
struct TBounds {
  double Left = 0;
  double Top = 0;
  double Width = 0;
  double Height = 0;
  double& Right() { return Width; }
  double& Bottom() { return Height; }
  double Right() const { return Width; }
  double Bottom() const { return Height; }
};

// A transformation matrix [a b c d e f].
using TCTM = std::array<double, 6>;

struct TDash {
  std::vector<float> Pattern;
  float Phase = 0;
};

// A point in time, always UTC; local time appears only in the texts made from it. kNullDateTime stands
// for "no date" (the zero of the date-time type the rest of the system was built around).
using TPdfDateTime = std::chrono::sys_seconds;
// The largest single-precision number: real values of content and functions are clamped to it.
inline constexpr double kMaxSingle = 3.4028234663852886e38;

inline constexpr TPdfDateTime kNullDateTime{
    std::chrono::sys_days{std::chrono::year{1899} / std::chrono::December / 30}};

// Raised by the tokenizer and the object manager when damaged data is met.
using TObjectDamagedEvent = std::function<void(TObject* sender, bool isRepaired)>;

// What the reader of a damaged file met and mended, as the object manager records it for the document.
enum class TPdfRepair : uint8_t {
  prCutShort,       // the file ends inside an object: what followed is lost
  prStartXRef,      // the pointer to the cross-reference data ("startxref") was missing or wrong
  prXRefRebuilt,    // the cross-reference data were rebuilt from the objects found in the file
  prTrailerMade,    // no trailer: one was made from the catalog found in the file
  prUpdateCut,      // objects after the last cross-reference section (an update cut short), taken where whole
  prObjectsMoved,   // objects stood elsewhere than the table says, or under another generation
  prObjectsLost,    // objects the table lists could not be found or read
  prStreamLengths,  // stream lengths or end keywords were wrong
  prOther           // other damage passed over (values out of range, damaged object streams, ...)
};
using TPdfRepairs = TSet<TPdfRepair>;

// An index outside a list.
class EArgumentOutOfRangeException : public Exception {
 public:
  EArgumentOutOfRangeException() : Exception("Argument out of range") {}
  using Exception::Exception;
};

// A list operation that the list refuses, such as a duplicate key.
class EListError : public Exception {
 public:
  using Exception::Exception;
};
