// The operator objects of a content stream: one object per operator, holding its operands in typed
// fields and writing itself back as content text.
//
// Operands reach an object as the texts the content parser formed (PostScriptParser.h): a number or a
// name as written, a literal string with its parentheses, a hex string with its angle brackets, a whole
// dictionary, and the brackets of an array as separate items. An object takes its operands from the
// end of that list, so operands it does not want stay there for the parser to notice.
//
// Numbers are read and written without the locale. Writing keeps the value: the shortest plain
// decimal text that reads back as the same double (no exponent), limited to +-2147483647.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Libraries/PDF/Objects/FasterStringList.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStreamFilter.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

class TPdfObjectManager;

enum TPostScriptCommand : uint8_t {
  psNone,
  psDash_,
  psGraphicState,
  psFlat,
  psLineJoin,
  psLineCap,
  psMiterLimit,
  psRenderingIntent,
  psLineWidth,
  psGraphicStateSave,
  psGraphicStateRestore,
  psTransformMatrix,
  psGrayFill,
  psGrayStroke,
  psCmykColorFill,
  psCmykColorStroke,
  psRgbColorFill,
  psRgbColorStroke,
  psColorSpaceStroking,
  psColorSpaceNonStroking,
  psColorNonStroking,
  psColorStroking,
  psColorNonStrokingICC,
  psColorStrokingICC,
  psCharacterSpacing,
  psFontNameSize,
  psTextLeading,
  psTextRendering,
  psTextRise,
  psWordSpacing,
  psHorizontalScaling,
  psText,
  psTextExt,
  psTextNextLine,
  psTextSpacing,
  psNextLine,
  psNextLineLeading,
  psTextMatrix,
  psLineFeed,
  psCurveFromTo,
  psClosePath,
  psLineTo,
  psMoveTo,
  psRectangle,
  psCurveTo,
  psCurveFrom,
  psFill,
  psFillObsolete,
  psFillEvenOdd,
  psNewPath,
  psCloseStroke,
  psStroke,
  psCloseFillStroke,
  psCloseFillEvenOddStroke,
  psFillStroke,
  psFillEvenOddStroke,
  psClip,
  psClipEvenOdd,
  psSmoothShading,
  psInvokeXObject,
  psInlineObject,
  psBeginImage,
  psImageData,
  psEndImage,
  psBeginText,
  psEndText,
  psBeginCompatibilitySection,
  psEndCompatibilitySection,
  psCharWidthType3,
  psSetCacheDeviceType3,
  psMarkedContentBegin,
  psMarkedContentPropsBegin,
  psMarkedContentEnd,
  psMarkedContentPoint,
  psMarkedContentPointProps
};

struct TPsPoint {
  double X = 0;
  double Y = 0;
};

struct TPsRect {
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
};

// An operand that cannot be read as a number (too long, beyond the range of a double).
class EPsOperandError : public Exception {
 public:
  using Exception::Exception;
};

// Removes and returns the last operand; empty when there is none.
std::string PopOperand(TFasterStringList& stack);
// The value of a numeric operand: unparsable text reads 0, a doubled minus ("--5") is read from its
// second minus, and the value is limited to the range of a single-precision float.
double ParseOperandNumber(std::string_view text);
// The value written in plain decimal form, the shortest text that reads back as the same value (no
// exponent, no trailing zeros); beyond +-2147483646 the text is +-2147483647, below 1e-30 it is 0.
// decimals is the operator's customary precision, kept for callers; the value is never cut to it.
std::string FormatOperandNumber(double value, int decimals);
// "#xx" escapes of a name decoded (an escape that is not one stays as it is).
std::string UnescapeName(std::string_view name);
// The bytes of a string operand: a hex string with its brackets, or the body of a literal string.
std::string DecodeHexOperand(std::string_view text);
std::string DecodeLiteralOperand(std::string_view body);
// The text without the bytes up to and including space at either end.
std::string TrimOperand(std::string_view text);
// The operator text of a command ("re" for psRectangle); empty for commands without one.
std::string_view OperatorText(TPostScriptCommand command);

class TPSObjectWrapper : public TObject {
 public:
  explicit TPSObjectWrapper(TPostScriptCommand command) : command_(command) {}
  TPSObjectWrapper(const TPSObjectWrapper&) = delete;
  TPSObjectWrapper& operator=(const TPSObjectWrapper&) = delete;

  TPostScriptCommand PostScriptType() const { return command_; }
  void ReadFromStack(TFasterStringList& stack) { DoReadFromStack(stack); }
  // The operator written back as content text, without a line end.
  std::string AsString() const { return GetAsString(); }
  // The operands did not fit the operator (a string where a name belongs, operands left over): written
  // back, the content would not read as the same. The parser reports such content as damaged.
  bool Malformed() const { return malformed_; }

 protected:
  virtual void DoReadFromStack(TFasterStringList& stack) { (void)stack; }
  virtual std::string GetAsString() const = 0;
  void SetMalformed() { malformed_ = true; }

 private:
  TPostScriptCommand command_;
  bool malformed_ = false;
};

class TPSObjectList {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  // The object at index; EArgumentOutOfRangeException outside the list.
  TPSObjectWrapper& Items(int32_t index) const;
  const std::vector<std::unique_ptr<TPSObjectWrapper>>& List() const { return items_; }
  void Add(std::unique_ptr<TPSObjectWrapper> item) { items_.push_back(std::move(item)); }
  void ClearList() { items_.clear(); }
  void Clear() {
    items_.clear();
    hasError_ = false;
    keepOriginal_ = false;
  }
  // The content is faulty: operands were left over at its end, an operator lacks its operands or
  // cannot read them, a string or inline image does not end, or it nests too deep.
  bool HasError() const { return hasError_; }
  // Sets the error; an erroneous content is also kept as it stands.
  void SetHasError(bool value) {
    hasError_ = value;
    if (value) keepOriginal_ = true;
  }
  // The content must not be written back from the list: it is faulty, or valid but written back it
  // could read otherwise (operands that "BT" discards, an operator word run into a name, an inline
  // image whose end would move).
  bool KeepOriginal() const { return keepOriginal_; }
  void SetKeepOriginal() { keepOriginal_ = true; }

 private:
  std::vector<std::unique_ptr<TPSObjectWrapper>> items_;
  bool hasError_ = false;
  bool keepOriginal_ = false;
};

// ---- operators without operands ----

class TPSNoOperand : public TPSObjectWrapper {
 public:
  using TPSObjectWrapper::TPSObjectWrapper;

 protected:
  std::string GetAsString() const override { return std::string(OperatorText(PostScriptType())); }
};

template <TPostScriptCommand C>
class TPSSimpleOperator : public TPSNoOperand {
 public:
  TPSSimpleOperator() : TPSNoOperand(C) {}
};

using TPSCloseSubPath = TPSSimpleOperator<psClosePath>;
using TPSStrokePathClose = TPSSimpleOperator<psCloseStroke>;
using TPSClosepathFillStroke = TPSSimpleOperator<psCloseFillStroke>;
using TPSCloseFillEvenOddStroke = TPSSimpleOperator<psCloseFillEvenOddStroke>;
using TPSSetClipPath = TPSSimpleOperator<psClip>;
using TPSSetClipPathEvenOdd = TPSSimpleOperator<psClipEvenOdd>;
using TPSFill = TPSSimpleOperator<psFill>;
using TPSFillObsolete = TPSSimpleOperator<psFillObsolete>;
using TPSFillEvenOdd = TPSSimpleOperator<psFillEvenOdd>;
using TPSFillStroke = TPSSimpleOperator<psFillStroke>;
using TPSEOFillStrokeEvenOdd = TPSSimpleOperator<psFillEvenOddStroke>;
using TPSStrokePath = TPSSimpleOperator<psStroke>;
using TPSEndPathNoFillAndStroke = TPSSimpleOperator<psNewPath>;
using TPSGraphicStateSave = TPSSimpleOperator<psGraphicStateSave>;
using TPSGraphicStateRestore = TPSSimpleOperator<psGraphicStateRestore>;
using TPSEndText = TPSSimpleOperator<psEndText>;
using TPSTextNewLine = TPSSimpleOperator<psLineFeed>;
using TPSBeginCompatibilitySection = TPSSimpleOperator<psBeginCompatibilitySection>;
using TPSEndCompatibilitySection = TPSSimpleOperator<psEndCompatibilitySection>;
using TPSMarkedContentEnd = TPSSimpleOperator<psMarkedContentEnd>;

// "BT" discards the operands left over before it (the parser keeps such content as it stands: the
// operands decide how the words around them split into tokens).
class TPSBeginText : public TPSNoOperand {
 public:
  TPSBeginText() : TPSNoOperand(psBeginText) {}

 protected:
  void DoReadFromStack(TFasterStringList& stack) override { stack.Clear(); }
};

// ---- operators with numeric operands ----

// Up to six numbers in operand order, written with a fixed number of decimals.
class TPSNumericOperator : public TPSObjectWrapper {
 public:
  TPSNumericOperator(TPostScriptCommand command, int count, int decimals, std::array<double, 6> initial = {});
  int ValueCount() const { return count_; }
  double Value(int index) const { return values_[size_t(index)]; }
  void SetValue(int index, double value) { values_[size_t(index)] = value; }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;
  std::array<double, 6> values_;

 private:
  int count_;
  int decimals_;
};

class TPSSetLineWidth : public TPSNumericOperator {
 public:
  TPSSetLineWidth() : TPSNumericOperator(psLineWidth, 1, 3, {1}) {}
  double LineWidth() const { return values_[0]; }
};
class TPSMiterLimit : public TPSNumericOperator {
 public:
  TPSMiterLimit() : TPSNumericOperator(psMiterLimit, 1, 2, {10}) {}
  double MiterLimit() const { return values_[0]; }
  // Values below 1 are no miter limit and are ignored.
  void SetMiterLimit(double value) {
    if (value >= 1) values_[0] = value;
  }
};
class TPSSetFlatness : public TPSNumericOperator {
 public:
  TPSSetFlatness() : TPSNumericOperator(psFlat, 1, 2) {}
  double Flatness() const { return values_[0]; }
};
class TPSGrayFill : public TPSNumericOperator {
 public:
  TPSGrayFill() : TPSNumericOperator(psGrayFill, 1, 3) {}
  double Gray() const { return values_[0]; }
};
class TPSSetGrayStroking : public TPSNumericOperator {
 public:
  TPSSetGrayStroking() : TPSNumericOperator(psGrayStroke, 1, 3) {}
  double Gray() const { return values_[0]; }
};
class TPSRgbOperator : public TPSNumericOperator {
 public:
  explicit TPSRgbOperator(TPostScriptCommand command) : TPSNumericOperator(command, 3, 3) {}
  double Red() const { return values_[0]; }
  double Green() const { return values_[1]; }
  double Blue() const { return values_[2]; }
};
class TPSSetRGBNonStroking : public TPSRgbOperator {
 public:
  TPSSetRGBNonStroking() : TPSRgbOperator(psRgbColorFill) {}
};
class TPSSetRGBStroking : public TPSRgbOperator {
 public:
  TPSSetRGBStroking() : TPSRgbOperator(psRgbColorStroke) {}
};
class TPSCmykOperator : public TPSNumericOperator {
 public:
  explicit TPSCmykOperator(TPostScriptCommand command) : TPSNumericOperator(command, 4, 3) {}
  double Cyan() const { return values_[0]; }
  double Magenta() const { return values_[1]; }
  double Yellow() const { return values_[2]; }
  double Black() const { return values_[3]; }
};
class TPSSetCMYKNonStroking : public TPSCmykOperator {
 public:
  TPSSetCMYKNonStroking() : TPSCmykOperator(psCmykColorFill) {}
};
class TPSSetCMYKStroking : public TPSCmykOperator {
 public:
  TPSSetCMYKStroking() : TPSCmykOperator(psCmykColorStroke) {}
};
class TPSCharacterSpacing : public TPSNumericOperator {
 public:
  TPSCharacterSpacing() : TPSNumericOperator(psCharacterSpacing, 1, 5) {}
  double CharacterSpacing() const { return values_[0]; }
};
class TPSTextSetWordSpacing : public TPSNumericOperator {
 public:
  TPSTextSetWordSpacing() : TPSNumericOperator(psWordSpacing, 1, 5) {}
  double WordSpacing() const { return values_[0]; }
};
class TPSTextSetScaling : public TPSNumericOperator {
 public:
  TPSTextSetScaling() : TPSNumericOperator(psHorizontalScaling, 1, 5) {}
  double HorizontalScaling() const { return values_[0]; }
};
class TPSTextSetLeading : public TPSNumericOperator {
 public:
  TPSTextSetLeading() : TPSNumericOperator(psTextLeading, 1, 5) {}
  double TextLeading() const { return values_[0]; }
};
class TPSTextSetRise : public TPSNumericOperator {
 public:
  TPSTextSetRise() : TPSNumericOperator(psTextRise, 1, 5) {}
  double TextRise() const { return values_[0]; }
};
class TPSTextMovePosition : public TPSNumericOperator {
 public:
  TPSTextMovePosition() : TPSNumericOperator(psNextLine, 2, 5) {}
  TPsPoint Offset() const { return {values_[0], values_[1]}; }
  double X() const { return values_[0]; }
  double Y() const { return values_[1]; }
};
class TPSNextLineLeading : public TPSNumericOperator {
 public:
  TPSNextLineLeading() : TPSNumericOperator(psNextLineLeading, 2, 5) {}
  TPsPoint Offset() const { return {values_[0], values_[1]}; }
};
class TPSTextSetMatrix : public TPSNumericOperator {
 public:
  TPSTextSetMatrix() : TPSNumericOperator(psTextMatrix, 6, 5, {1, 0, 0, 1, 0, 0}) {}
  TPsPoint FirstLine() const { return {values_[0], values_[1]}; }
  TPsPoint SecondLine() const { return {values_[2], values_[3]}; }
  TPsPoint Offset() const { return {values_[4], values_[5]}; }
};
class TPSConcatCTM : public TPSNumericOperator {
 public:
  TPSConcatCTM() : TPSNumericOperator(psTransformMatrix, 6, 5) {}
  const std::array<double, 6>& Matrix() const { return values_; }
};
class TPSAppendRectangleToPath : public TPSNumericOperator {
 public:
  TPSAppendRectangleToPath() : TPSNumericOperator(psRectangle, 4, 5) {}
  TPsRect Rectangle() const { return {values_[0], values_[1], values_[2], values_[3]}; }
  // 0 X, 1 Y, 2 Width, 3 Height; other indices read 0 and write nothing.
  double Item(int index) const { return index >= 0 && index < 4 ? values_[size_t(index)] : 0; }
  void SetItem(int index, double value) {
    if (index >= 0 && index < 4) values_[size_t(index)] = value;
  }
};
class TPSCurveToFinal : public TPSNumericOperator {
 public:
  TPSCurveToFinal() : TPSNumericOperator(psCurveFromTo, 6, 5) {}
  TPsPoint BezierPointFrom() const { return {values_[0], values_[1]}; }
  TPsPoint BezierPointTo() const { return {values_[2], values_[3]}; }
  TPsPoint PointTo() const { return {values_[4], values_[5]}; }
};
class TPSCurveToInitial : public TPSNumericOperator {
 public:
  TPSCurveToInitial() : TPSNumericOperator(psCurveTo, 4, 5) {}
  TPsPoint BezierPointTo() const { return {values_[0], values_[1]}; }
  TPsPoint PointTo() const { return {values_[2], values_[3]}; }
};
class TPSCurveFrom : public TPSNumericOperator {
 public:
  TPSCurveFrom() : TPSNumericOperator(psCurveFrom, 4, 5) {}
  TPsPoint BezierPointFrom() const { return {values_[0], values_[1]}; }
  TPsPoint PointTo() const { return {values_[2], values_[3]}; }
};
class TPSSetCharWidthType3 : public TPSNumericOperator {
 public:
  TPSSetCharWidthType3() : TPSNumericOperator(psCharWidthType3, 2, 5) {}
  double WidthX() const { return values_[0]; }
  double WidthY() const { return values_[1]; }
};
class TPSSetGlypWidthType3 : public TPSNumericOperator {
 public:
  TPSSetGlypWidthType3() : TPSNumericOperator(psSetCacheDeviceType3, 6, 5) {}
  double Widthx() const { return values_[0]; }
  double Widthy() const { return values_[1]; }
  double LowerLeftx() const { return values_[2]; }
  double LowerLefty() const { return values_[3]; }
  double UpperRightx() const { return values_[4]; }
  double UpperRighty() const { return values_[5]; }
};

// "m" and "l": two coordinates, taken only when both are there.
class TPSPointOperator : public TPSObjectWrapper {
 public:
  explicit TPSPointOperator(TPostScriptCommand command) : TPSObjectWrapper(command) {}
  double X = 0;
  double Y = 0;
  TPsPoint Point() const { return {X, Y}; }
  void SetPoint(TPsPoint point) {
    X = point.X;
    Y = point.Y;
  }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;
};
class TPSMoveTo : public TPSPointOperator {
 public:
  TPSMoveTo() : TPSPointOperator(psMoveTo) {}
};
class TPSLineTo : public TPSPointOperator {
 public:
  TPSLineTo() : TPSPointOperator(psLineTo) {}
  TPsPoint EndingPoint() const { return Point(); }
};

class TPSTextSetFont : public TPSObjectWrapper {
 public:
  TPSTextSetFont() : TPSObjectWrapper(psFontNameSize) {}
  // The font resource name as written, "/" included.
  const std::string& FontName() const { return name_; }
  double FontSize() const { return size_; }
  void SetFontName(std::string value) { name_ = std::move(value); }
  void SetFontSize(double value) { size_ = value; }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;

 private:
  std::string name_;
  double size_ = 0;
};

// ---- operators with integer operands ----

class TPSSetLineCapStyle : public TPSObjectWrapper {
 public:
  TPSSetLineCapStyle() : TPSObjectWrapper(psLineCap) {}
  uint8_t LineCap() const { return value_; }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;

 private:
  uint8_t value_ = 0;
};
class TPSSetLineJoinStyle : public TPSObjectWrapper {
 public:
  TPSSetLineJoinStyle() : TPSObjectWrapper(psLineJoin) {}
  uint8_t LineJoin() const { return value_; }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;

 private:
  uint8_t value_ = 0;
};
class TPSTextSetRenderingMode : public TPSObjectWrapper {
 public:
  TPSTextSetRenderingMode() : TPSObjectWrapper(psTextRendering) {}
  int32_t TextRendering() const { return value_; }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;

 private:
  int32_t value_ = 0;
};

// ---- operators with one operand kept as text ----

class TPSNameOperator : public TPSObjectWrapper {
 public:
  using TPSObjectWrapper::TPSObjectWrapper;
  // The operand as written ("/GS1").
  const std::string& Name() const { return name_; }
  void SetName(std::string value) { name_ = std::move(value); }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override { name_ = PopOperand(stack); }
  std::string GetAsString() const override;
  std::string name_;
};
class TPSSetColorSpace : public TPSNameOperator {
 public:
  // psColorSpaceStroking ("CS") or psColorSpaceNonStroking ("cs").
  explicit TPSSetColorSpace(TPostScriptCommand command) : TPSNameOperator(command) {}
  TPostScriptCommand ColorSpaceType() const { return PostScriptType(); }
};
class TPSSetGraphicStateParam : public TPSNameOperator {
 public:
  TPSSetGraphicStateParam() : TPSNameOperator(psGraphicState) {}
};
class TPSSetColorRenderingIntent : public TPSNameOperator {
 public:
  TPSSetColorRenderingIntent() : TPSNameOperator(psRenderingIntent) {}
  const std::string& Intent() const { return name_; }
};
class TPSInlineObject : public TPSNameOperator {
 public:
  TPSInlineObject() : TPSNameOperator(psInlineObject) {}
  const std::string& InlineObject() const { return name_; }
};
// "sh": the name without its "/".
class TPSPaintFill : public TPSNameOperator {
 public:
  TPSPaintFill() : TPSNameOperator(psSmoothShading) {}

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override { return "/" + name_ + " sh"; }
};
// "Do": the name trimmed and with its "#xx" escapes decoded, "/" kept.
class TPSInvokeXObject : public TPSObjectWrapper {
 public:
  TPSInvokeXObject() : TPSObjectWrapper(psInvokeXObject) {}
  const std::string& XObject() const { return xobject_; }
  void SetXObject(std::string value) {
    xobject_ = std::move(value);
    written_.clear();
  }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  // A name read from the content is written as it was: a stray "#" in it (no escape) means different
  // things to different readers, and the resource dictionary keeps the name as written too.
  std::string GetAsString() const override {
    return (written_.empty() ? EncodePdfName(xobject_) : written_) + " Do";
  }

 private:
  std::string xobject_;
  std::string written_;
};

// ---- operators with operand lists ----

class TPSSetDash : public TPSObjectWrapper {
 public:
  TPSSetDash() : TPSObjectWrapper(psDash_) {}
  // The dash values as written, in order.
  TFasterStringList& DashGap() { return dashGap_; }
  const TFasterStringList& DashGap() const { return dashGap_; }
  int32_t Count() const { return dashGap_.Count(); }
  double Phase() const { return phase_; }
  void SetPhase(double value) { phase_ = value; }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;

 private:
  TFasterStringList dashGap_;
  double phase_ = 1;
};

// "sc"/"SC" and "scn"/"SCN": the operands counted by the parser since the previous operator, as written.
class TPSSetCIEBasedColor : public TPSObjectWrapper {
 public:
  TPSSetCIEBasedColor(TPostScriptCommand command, int32_t argumentCount)
      : TPSObjectWrapper(command), argumentCount_(argumentCount) {}
  TFasterStringList& Arguments() { return arguments_; }
  const TFasterStringList& Arguments() const { return arguments_; }
  TPostScriptCommand ColorSpaceType() const { return PostScriptType(); }
  int32_t ArgumentCount() const { return argumentCount_; }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;
  void CheckArguments();
  TFasterStringList arguments_;
  int32_t argumentCount_;
};
// Also splits a number run into a name ("0.5/P0") into its two operands.
class TPSSetICCBasedColor : public TPSSetCIEBasedColor {
 public:
  using TPSSetCIEBasedColor::TPSSetCIEBasedColor;

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
};

// ---- text showing ----

class TPSTextShowPosition : public TPSObjectWrapper {
 public:
  TPSTextShowPosition() : TPSObjectWrapper(psText) {}
  explicit TPSTextShowPosition(TPostScriptCommand command) : TPSObjectWrapper(command) {}
  // The bytes of the string.
  const std::string& Text() const { return text_; }
  void SetText(std::string value) { text_ = std::move(value); }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;
  std::string text_;
};
class TPSTextNextLine : public TPSTextShowPosition {
 public:
  TPSTextNextLine() : TPSTextShowPosition(psTextNextLine) {}
};
class TPSTextNextLineShowSpacing : public TPSObjectWrapper {
 public:
  TPSTextNextLineShowSpacing() : TPSObjectWrapper(psTextSpacing) {}
  double WordSpacing() const { return wordSpacing_; }
  double CharacterSpacing() const { return characterSpacing_; }
  const std::string& Text() const { return text_; }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;

 private:
  double wordSpacing_ = 0;
  double characterSpacing_ = 0;
  std::string text_;
};

struct TPSTextItem {
  std::string Text;
  double GlyphOffset = 0;
};

class TPSTextExt : public TPSObjectWrapper {
 public:
  TPSTextExt() : TPSObjectWrapper(psTextExt) {}
  const std::vector<TPSTextItem>& Items() const { return list_; }
  std::vector<TPSTextItem>& Items() { return list_; }
  void Clear() { list_.clear(); }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;

 private:
  std::vector<TPSTextItem> list_;
};

// ---- marked content ----

class TPSMarkedContentTag : public TPSObjectWrapper {
 public:
  using TPSObjectWrapper::TPSObjectWrapper;
  const std::string& TagName() const { return tagName_; }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;
  std::string tagName_;
};
class TPSMarkedContentBegin : public TPSMarkedContentTag {
 public:
  TPSMarkedContentBegin() : TPSMarkedContentTag(psMarkedContentBegin) {}
};
class TPSMarkedContentPoint : public TPSMarkedContentTag {
 public:
  TPSMarkedContentPoint() : TPSMarkedContentTag(psMarkedContentPoint) {}
};

// "BDC" and "DP": a tag and a property list (a dictionary, or the name of a properties resource).
class TPSMarkedContentProps : public TPSObjectWrapper {
 public:
  TPSMarkedContentProps(TPostScriptCommand command, TPdfObjectManager* objectManager)
      : TPSObjectWrapper(command), objectManager_(objectManager) {}
  const std::string& TagName() const { return tagName_; }
  void SetTagName(std::string value) { tagName_ = std::move(value); }
  TPdfBaseObject* TagProperties() const { return properties_.get(); }
  void SetTagProperties(std::unique_ptr<TPdfBaseObject> value) { properties_ = std::move(value); }

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;

 private:
  TPdfObjectManager* objectManager_;
  std::string tagName_;
  std::unique_ptr<TPdfBaseObject> properties_;
};
class TPSMarkedContentPropBegin : public TPSMarkedContentProps {
 public:
  explicit TPSMarkedContentPropBegin(TPdfObjectManager* objectManager)
      : TPSMarkedContentProps(psMarkedContentPropsBegin, objectManager) {}
};
class TPSMarkedContentPointProps : public TPSMarkedContentProps {
 public:
  TPSMarkedContentPointProps() : TPSMarkedContentProps(psMarkedContentPointProps, nullptr) {}
};

// The tag under which the parser keeps the comments of a content stream.
inline constexpr const char* kCommentTag = "PSComment";
// A comment kept as a marked-content point: the tag kCommentTag with the text under /Content.
std::unique_ptr<TPSMarkedContentPointProps> MakeCommentObject(std::string text);
// The comment text when the object is such a comment point.
bool IsCommentObject(const TPSObjectWrapper& object, std::string& text);

// ---- inline images ----

using TDecodeArray = std::vector<double>;

class TPSInLineImage : public TPSObjectWrapper {
 public:
  TPSInLineImage(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);

  // Reads the image bytes from the position of the stream's data and returns the position after the
  // "EI" that ends them (the end of the data when none is found; EndFound then tells False).
  size_t LoadImage(std::span<const uint8_t> data, size_t position);

  // The dictionary tokens in content order.
  const TFasterStringList& CommandList() const { return commandList_; }
  const std::string& ImageData() const { return imageData_; }
  TStreamFilters Filters() const { return filters_; }
  const TDecodeArray& DecodeArray() const { return decodeArray_; }
  bool EndFound() const { return endFound_; }

  int32_t Width() const { return IntegerOf("/W", "/Width"); }
  int32_t Height() const { return IntegerOf("/H", "/Height"); }
  int32_t BitsPerComponent() const { return IntegerOf("/BPC", "/BitsPerComponent"); }
  bool IsImageMask() const { return BooleanOf("/IM", "/ImageMask"); }
  bool Interpolate() const { return BooleanOf("/I", "/Interpolate"); }
  // The token after a key of the image's dictionary ("[" for an array); empty without the key.
  std::string ValueOf(std::string_view shortKey, std::string_view longKey) const;
  // "DeviceGray", "DeviceRGB", "DeviceCMYK", "Indexed", a resource name without "/", or empty.
  std::string ColorSpaceName() const;

 protected:
  void DoReadFromStack(TFasterStringList& stack) override;
  std::string GetAsString() const override;

 private:
  int32_t IndexOfKey(std::string_view shortKey, std::string_view longKey) const;
  const std::string& ValueAfter(int32_t index) const;
  int32_t IntegerOf(std::string_view shortKey, std::string_view longKey) const;
  bool BooleanOf(std::string_view shortKey, std::string_view longKey) const;

  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  TFasterStringList commandList_;
  std::string imageData_;
  TStreamFilters filters_;
  mutable std::string colorSpaceName_;
  TDecodeArray decodeArray_;
  bool endFound_ = true;
};
