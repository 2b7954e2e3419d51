// The enumerations of the joining program's settings and command line, with the value names the
// settings file stores.
//
// Scoped enumerations: the engine declares split modes of its own with the same value names.
#pragma once

#include <cstdint>

#include "Libraries/PDF/Objects/PdfTypes.h"
#include "Libraries/XMLStorage/Persistent.h"

enum class TMergeSplitMode : uint8_t { msmMerge, msmSplit };
enum class TMergeEngine : uint8_t { meNative, meBrisco };
enum class TMergeErrorMode : uint8_t { emIgnore, emRaise };
enum class TMergeAction : uint8_t { maNone, maOpenFile, maOpenFolder, maEMail, maPlaySound, maClose };
enum class TSplitMode : uint8_t { smBurst, smAtPage, smAfterNPages, smEven, smOdd, smEvenOdd };
enum class TSplitAction : uint8_t { saNone, saOpenDocuments, saOpenFolder, saEMail, saPlaySound, saClose };
enum class TPdfVersionLevel : uint8_t { vlPreserve, vlForcePDF14, vlForcePDF15, vlForcePDF16, vlForcePDF17 };

// Font embedding of documents converted through the virtual printer, as the command line asks for it.
enum class TMergeFontEmbedding : uint8_t { mfeDoNotChange, mfeSubset, mfeNone, mfeFull };

inline const TEnumTypeInfo MergeSplitModeType{"msmMerge", "msmSplit"};
inline const TEnumTypeInfo MergeEngineType{"meNative", "meBrisco"};
inline const TEnumTypeInfo MergeErrorModeType{"emIgnore", "emRaise"};
inline const TEnumTypeInfo MergeActionType{"maNone",  "maOpenFile",  "maOpenFolder",
                                           "maEMail", "maPlaySound", "maClose"};
inline const TEnumTypeInfo SplitModeType{"smBurst", "smAtPage", "smAfterNPages",
                                         "smEven",  "smOdd",    "smEvenOdd"};
inline const TEnumTypeInfo SplitActionType{"saNone",  "saOpenDocuments", "saOpenFolder",
                                           "saEMail", "saPlaySound",     "saClose"};
inline const TEnumTypeInfo PdfVersionLevelType{"vlPreserve", "vlForcePDF14", "vlForcePDF15", "vlForcePDF16",
                                               "vlForcePDF17"};

// The PDF library's enumerations as the settings file names them.
inline const TEnumTypeInfo PdfUserAccessPrivilegeType{
    "uaPrintDocument",      "uaModifyDocument", "uaCopyContent",      "uaModifyAnnots",   "uaFillFormFields",
    "uaExtractTextGraphic", "uaAssembleDoc",    "uaPrintHighQuality", "uaOwnerAccessOnly"};
inline const TEnumTypeInfo PdfCryptAlgorithmType{"cmIdentity", "cmRC4", "cmAES", "cmAESV3"};
inline const TEnumTypeInfo EncryptionMethodType{"emNoEncryption", "emDocCompatible", "emRC4_40",
                                                "emRC4_128",      "emAES_128",       "emAES_256"};
