// The content-stream parser: the bytes of a content stream become a list of operations, one object per
// operator with its operands as PDF objects, in content order.
//
// The parser is tolerant: damage it can step over (an unknown operator outside a compatibility section,
// a wrong number of operands, an unterminated string, array or dictionary, a stray closing bracket, an
// inline image without its end marker) is noted in the list's HasError and parsing goes on. Nothing is
// allocated by a count read from the data; containers nest at most kMaxPdfNesting deep, deeper ones are
// dropped as damage. The lexer keeps its own explicit container stack, so no input makes it recurse.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfObjectManager;

// The content operators.
enum TPostScriptCommand : uint8_t {
  psUnknownOperator,
  // graphics state
  psLineWidth,        // w
  psLineCap,          // J
  psLineJoin,         // j
  psMiterLimit,       // M
  psDash,             // d
  psRenderingIntent,  // ri
  psFlatness,         // i
  psGraphicState,     // gs
  psSaveState,        // q
  psRestoreState,     // Q
  psConcatMatrix,     // cm
  // path construction and painting
  psMoveTo,                  // m
  psLineTo,                  // l
  psCurveTo,                 // c
  psCurveToV,                // v
  psCurveToY,                // y
  psClosePath,               // h
  psRectangle,               // re
  psStroke,                  // S
  psCloseStroke,             // s
  psFill,                    // f
  psFillObsolete,            // F
  psFillEvenOdd,             // f*
  psFillStroke,              // B
  psFillStrokeEvenOdd,       // B*
  psCloseFillStroke,         // b
  psCloseFillStrokeEvenOdd,  // b*
  psEndPath,                 // n
  psClip,                    // W
  psClipEvenOdd,             // W*
  // text
  psBeginText,                // BT
  psEndText,                  // ET
  psCharSpacing,              // Tc
  psWordSpacing,              // Tw
  psHorizontalScaling,        // Tz
  psLeading,                  // TL
  psFontName,                 // Tf
  psTextRenderMode,           // Tr
  psTextRise,                 // Ts
  psTextMove,                 // Td
  psTextMoveLeading,          // TD
  psTextMatrix,               // Tm
  psNextLine,                 // T*
  psShowText,                 // Tj
  psShowTextArray,            // TJ
  psNextLineShowText,         // '
  psNextLineSpacingShowText,  // "
  psGlyphWidth,               // d0
  psGlyphWidthBBox,           // d1
  // colour
  psColorSpaceStroking,     // CS
  psColorSpaceNonStroking,  // cs
  psColorStroking,          // SC
  psColorStrokingN,         // SCN
  psColorNonStroking,       // sc
  psColorNonStrokingN,      // scn
  psGrayStroking,           // G
  psGrayNonStroking,        // g
  psRGBStroking,            // RG
  psRGBNonStroking,         // rg
  psCMYKStroking,           // K
  psCMYKNonStroking,        // k
  // shading, images, XObjects
  psShading,        // sh
  psImageData,      // BI ... ID ... EI
  psInvokeXObject,  // Do
  // marked content and compatibility
  psMarkedContentPoint,       // MP
  psMarkedContentPointProps,  // DP
  psBeginMarkedContent,       // BMC
  psBeginMarkedContentProps,  // BDC
  psEndMarkedContent,         // EMC
  psBeginCompatibility,       // BX
  psEndCompatibility          // EX
};

// One operation: the operator and its operands.
class TPSObjectWrapper : public TObject {
 public:
  TPSObjectWrapper(TPostScriptCommand type, std::string op);
  ~TPSObjectWrapper() override;
  TPSObjectWrapper(const TPSObjectWrapper&) = delete;
  TPSObjectWrapper& operator=(const TPSObjectWrapper&) = delete;

  TPostScriptCommand PostScriptType() const { return type_; }
  // The operator as written ("Tf", "BI" for an inline image).
  const std::string& Operator() const { return operator_; }

  int32_t OperandCount() const { return int32_t(operands_.size()); }
  // The operand at index; nullptr outside the operands.
  TPdfBaseObject* Operand(int32_t index) const;
  // The operand in PDF syntax (a name with its "/"); empty outside the operands.
  std::string OperandAsText(int32_t index) const;
  // The operand's name without "/"; empty when it is no name.
  std::string OperandName(int32_t index) const;
  // The operand as a number; False (value 0) when it is no number.
  bool OperandNumber(int32_t index, double& value) const;
  // The two coordinates of a moveto or lineto.
  double X() const;
  double Y() const;

  void AddOperand(std::unique_ptr<TPdfBaseObject> operand);

 private:
  TPostScriptCommand type_;
  std::string operator_;
  std::vector<std::unique_ptr<TPdfBaseObject>> operands_;
};

// A "Tf" operation.
class TPSTextSetFont : public TPSObjectWrapper {
 public:
  TPSTextSetFont() : TPSObjectWrapper(psFontName, "Tf") {}
  // The font resource name without "/".
  std::string FontName() const { return OperandName(0); }
  double FontSize() const;
};

// An inline image: its dictionary (keys as written, abbreviations included) and its data.
class TPSInLineImage : public TPSObjectWrapper {
 public:
  TPSInLineImage();
  TPdfDictionary& Dictionary() { return dictionary_; }
  const TPdfDictionary& Dictionary() const { return dictionary_; }
  std::vector<uint8_t>& Data() { return data_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  // Whether LZW is among the filters (/F or /Filter, abbreviated or not).
  bool HasLzwFilter() const;
  // The colour space's name (/CS or /ColorSpace; the base name of an array), abbreviations expanded:
  // G, RGB, CMYK and I become DeviceGray, DeviceRGB, DeviceCMYK and Indexed. Empty without one.
  std::string ColorSpaceName() const;

 private:
  TPdfDictionary dictionary_;
  std::vector<uint8_t> data_;
};

class TPSObjectList {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  // The operation at index; EArgumentOutOfRangeException outside the list.
  TPSObjectWrapper& Items(int32_t index) const;
  const std::vector<std::unique_ptr<TPSObjectWrapper>>& List() const { return items_; }
  void Add(std::unique_ptr<TPSObjectWrapper> item) { items_.push_back(std::move(item)); }
  void Clear();

  // Parsing met damage that it stepped over.
  bool HasError() const { return hasError_; }
  void SetHasError(bool value) { hasError_ = value; }

 private:
  std::vector<std::unique_ptr<TPSObjectWrapper>> items_;
  bool hasError_ = false;
};

class TPostScriptParser : public TObject {
 public:
  TPostScriptParser(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);

  void SetProgress(std::shared_ptr<IPdfProgress> progress) { progress_ = std::move(progress); }
  // Clears the list and parses the whole stream from its start.
  void LoadFromStream(TStream& stream);
  void LoadFromBytes(std::span<const uint8_t> bytes);

  TPSObjectList& ObjectList() { return objectList_; }

 private:
  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  std::shared_ptr<IPdfProgress> progress_;
  TPSObjectList objectList_;
};

// The font resource names selected by the "Tf" operations of a default-appearance string, for the
// object layer's hook (SetDefaultAppearanceParser).
std::vector<std::string> ContentDefaultAppearanceFontNames(std::string_view defaultAppearance);
// Makes this parser the object layer's reader of default-appearance strings; the document calls it at
// start-up.
void RegisterContentParser();
