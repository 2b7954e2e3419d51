// The graphics state of a content-stream interpreter: transformation, clipping, colour, text, line
// and transparency parameters, and the stack of states saved by q.
//
// The state owns the default DeviceGray colour spaces it starts with and the states it saved; the
// current colour spaces, the font, the functions and the patterns it refers to belong to the resource
// cache or the font service.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Common/Object.h"
#include "Libraries/PDF/Content/ColorRenderer.h"
#include "Libraries/PDF/Content/PdfFunction.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Content/PsPattern.h"
#include "Libraries/PDF/Fonts/FontItem.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

// Mostly a plain record: the setters store what they are given, without checks, and do not adjust
// related fields. The colours are the exception, as they are computed by the current colour space
// at the moment they are set, so the space has to be set before the colour. The matrices, the font
// and the clip box have no setter here; derived classes change them through the protected members.
class TPsGraphicStateBase : public TObject {
 public:
  // The initial state of a page: identity matrices, no clipping, DeviceGray black for fill and
  // stroke, line width 1, miter limit 10, full opacity, normal blending, 100 % horizontal scaling.
  TPsGraphicStateBase();
  // Virtual, because the stack holds saved states by base pointer and destroys derived ones
  // through it.
  ~TPsGraphicStateBase() override;
  // A copied fillColorSpace_ could point at the default space owned by the other state and dangle
  // once that is gone. Code that saves a state therefore has to build a new object and transfer
  // the values.
  TPsGraphicStateBase(const TPsGraphicStateBase&) = delete;
  TPsGraphicStateBase& operator=(const TPsGraphicStateBase&) = delete;

  // The saved states, innermost last; the stack owns them.
  void PushState(std::unique_ptr<TPsGraphicStateBase> state);
  // The innermost saved state, handed back to the caller; nullptr when none is saved.
  std::unique_ptr<TPsGraphicStateBase> PopState();
  // Counts the stack of this object only, not stacks that the saved states may hold themselves.
  size_t SavedStateCount() const { return graphicStack_.size(); }

  const TCTM& CTM() const { return ctm_; }
  const TCTM& UserCTM() const { return userCtm_; }
  TPdfClipMode ClipMode() const { return clipMode_; }
  void SetClipMode(TPdfClipMode value) { clipMode_ = value; }

  // The current colour spaces; nullptr goes back to the state's own DeviceGray space.
  TPsCustomColorSpace* FillColorSpace() const { return fillColorSpace_; }
  // Leaves fillColor_ alone: the colour made by the earlier space stays until SetFillColor is
  // called. The space is borrowed and must live as long as it is current.
  void SetFillColorSpace(TPsCustomColorSpace* space) {
    fillColorSpace_ = space ? space : defaultFillColorSpace_.get();
  }
  TPsCustomColorSpace* StrokeColorSpace() const { return strokeColorSpace_; }
  void SetStrokeColorSpace(TPsCustomColorSpace* space) {
    // The fallback keeps the pointer from becoming null, which SetStrokeColor relies on.
    strokeColorSpace_ = space ? space : defaultStrokeColorSpace_.get();
  }
  // Kept apart from the space pointer: setting one does not update the other, so a caller that
  // changes the space sets both.
  int32_t FillColorSpaceResourceID() const { return fillColorSpaceResourceId_; }
  void SetFillColorSpaceResourceID(int32_t value) { fillColorSpaceResourceId_ = value; }
  int32_t StrokeColorSpaceResourceID() const { return strokeColorSpaceResourceId_; }
  void SetStrokeColorSpaceResourceID(int32_t value) { strokeColorSpaceResourceId_ = value; }
  // The colour the current space makes of the operands (component bytes, as many as the space has).
  const TPsColor& FillColor() const { return fillColor_; }
  // Needs no null test, as the constructor and SetFillColorSpace both leave a space in place. The
  // result is stored, so a later change of space does not convert it.
  void SetFillColor(std::span<const uint8_t> components) {
    fillColor_ = fillColorSpace_->GetColor(components);
  }
  const TPsColor& StrokeColor() const { return strokeColor_; }
  void SetStrokeColor(std::span<const uint8_t> components) {
    strokeColor_ = strokeColorSpace_->GetColor(components);
  }

  double CharacterSpacing() const { return charSpace_; }
  void SetCharacterSpacing(double value) { charSpace_ = value; }
  double WordSpacing() const { return wordSpace_; }
  void SetWordSpacing(double value) { wordSpace_ = value; }
  // A factor; set as the percentage of the Tz operator.
  double HorizScaling() const { return horizScaling_; }
  // Getter and setter use different units: 50 is stored as 0.5. Code that copies a state must pass
  // HorizScaling() * 100, since passing 0.5 back would store 0.005.
  void SetHorizScaling(double percent) { horizScaling_ = percent * 0.01; }
  double TextLeading() const { return leading_; }
  void SetTextLeading(double value) { leading_ = value; }
  const TFontItemPtr& Font() const { return font_; }
  double FontSize() const { return fontSize_; }
  // Independent of font_; a change of size does not touch the font item.
  void SetFontSize(double value) { fontSize_ = value; }
  int32_t TextRender() const { return textRender_; }
  void SetTextRender(int32_t value) { textRender_ = value; }
  double TextRise() const { return textRise_; }
  void SetTextRise(double value) { textRise_ = value; }
  bool TextKnockout() const { return textKnockout_; }
  void SetTextKnockout(bool value) { textKnockout_ = value; }

  double LineWidth() const { return lineWidth_; }
  void SetLineWidth(double value) { lineWidth_ = value; }
  TPdfLineCapStyle LineCapStyle() const { return lineCapStyle_; }
  void SetLineCapStyle(TPdfLineCapStyle value) { lineCapStyle_ = value; }
  TPdfLineJoinStyle LineJoinStyle() const { return lineJoinStyle_; }
  void SetLineJoinStyle(TPdfLineJoinStyle value) { lineJoinStyle_ = value; }
  double MiterLimit() const { return miterLimit_; }
  void SetMiterLimit(double value) { miterLimit_ = value; }
  const TDash& LineDash() const { return lineDash_; }
  // The pattern is copied, so the caller's span may go away afterwards. An empty span clears the
  // pattern, which in PDF means a solid line. With pattern 3 2 and phase 1 the line starts with 2
  // units of dash, then a gap of 2.
  void SetLineDash(std::span<const float> pattern, float phase) {
    lineDash_.Pattern.assign(pattern.begin(), pattern.end());
    lineDash_.Phase = phase;
  }

  TPsRenderingIntent RenderingIntent() const { return renderingIntent_; }
  void SetRenderingIntent(TPsRenderingIntent value) { renderingIntent_ = value; }
  bool AutoStrokeAdjustment() const { return autoStrokeAdjustment_; }
  void SetAutoStrokeAdjustment(bool value) { autoStrokeAdjustment_ = value; }
  TPdfBlendMode BlendMode() const { return blendMode_; }
  void SetBlendMode(TPdfBlendMode value) { blendMode_ = value; }
  int32_t SoftmaskResourceID() const { return softmaskResourceId_; }
  void SetSoftmaskResourceID(int32_t value) { softmaskResourceId_ = value; }
  double ConstantAlphaFill() const { return constantAlphaFill_; }
  void SetConstantAlphaFill(double value) { constantAlphaFill_ = value; }
  double ConstantAlphaStroke() const { return constantAlphaStroke_; }
  void SetConstantAlphaStroke(double value) { constantAlphaStroke_ = value; }
  // Another name for the constant alpha, with no value of its own: after SetConstantAlphaFill(0.5)
  // both getters give 0.5.
  double FillOpacity() const { return constantAlphaFill_; }
  double StrokeOpacity() const { return constantAlphaStroke_; }
  bool AlphaIsShape() const { return alphaIsShape_; }
  void SetAlphaIsShape(bool value) { alphaIsShape_ = value; }
  bool FillOverprint() const { return fillOverprint_; }
  void SetFillOverprint(bool value) { fillOverprint_ = value; }
  bool StrokeOverprint() const { return strokeOverprint_; }
  void SetStrokeOverprint(bool value) { strokeOverprint_ = value; }
  int32_t OverPrintMode() const { return overPrintMode_; }
  void SetOverPrintMode(int32_t value) { overPrintMode_ = value; }

  // The ID and the function pointer below are separate fields; neither setter looks up or clears
  // the other.
  int32_t BlackGenerationFunctionResourceID() const { return blackGenerationFunctionResourceId_; }
  void SetBlackGenerationFunctionResourceID(int32_t value) { blackGenerationFunctionResourceId_ = value; }
  TPdfCustomFunction* BlackGenerationFunction() const { return blackGenerationFunction_; }
  void SetBlackGenerationFunction(TPdfCustomFunction* value) { blackGenerationFunction_ = value; }
  int32_t UnderColorRemovalResourceID() const { return underColorRemovalResourceId_; }
  void SetUnderColorRemovalResourceID(int32_t value) { underColorRemovalResourceId_ = value; }
  int32_t TransferFunctionResourceID() const { return transferFunctionResourceId_; }
  void SetTransferFunctionResourceID(int32_t value) { transferFunctionResourceId_ = value; }
  int32_t HalftoneResourceID() const { return halftoneResourceId_; }
  void SetHalftoneResourceID(int32_t value) { halftoneResourceId_ = value; }
  double FlatnessTolerance() const { return flatnessTolerance_; }
  void SetFlatnessTolerance(double value) { flatnessTolerance_ = value; }
  double SmoothnessTolerance() const { return smoothnessTolerance_; }
  void SetSmoothnessTolerance(double value) { smoothnessTolerance_ = value; }
  TPsCustomPattern* FillPattern() const { return fillPattern_; }
  // Borrowed, and independent of the fill colour and its space: setting a colour does not reset
  // the pattern.
  void SetFillPattern(TPsCustomPattern* value) { fillPattern_ = value; }
  TPsCustomPattern* StrokePattern() const { return strokePattern_; }
  void SetStrokePattern(TPsCustomPattern* value) { strokePattern_ = value; }
  int32_t ExtendedGraphicStateID() const { return extendedGraphicStateId_; }
  void SetExtendedGraphicStateID(int32_t value) { extendedGraphicStateId_ = value; }

  // Borrowed from the document.
  TPdfTransferFunctions TransferFuncs{};

 protected:
  // In the PDF order a b c d e f, so the last two numbers are the translation.
  TCTM ctm_{1, 0, 0, 1, 0, 0};
  TCTM userCtm_{1, 0, 0, 1, 0, 0};
  TFontItemPtr font_;
  // Has no accessor in this class, so only derived classes can read or set it.
  TBounds clipBBox_;

 private:
  // Each state has its own stack, so destroying a state also destroys the states still saved in
  // it.
  std::vector<std::unique_ptr<TPsGraphicStateBase>> graphicStack_;
  TPdfClipMode clipMode_ = pcmNone;
  // The two default spaces must stay declared above the current spaces and colours: members are
  // initialised in declaration order, and the constructor reads these to fill those.
  std::unique_ptr<TPsCustomColorSpace> defaultFillColorSpace_;
  std::unique_ptr<TPsCustomColorSpace> defaultStrokeColorSpace_;
  // Points either at the default space owned above or at a borrowed one, so it must not be
  // deleted. The constructor's initialiser replaces the nullptr given here.
  TPsCustomColorSpace* fillColorSpace_ = nullptr;
  TPsCustomColorSpace* strokeColorSpace_ = nullptr;
  // -1 stands for no resource, as in the other ID fields of this class.
  int32_t strokeColorSpaceResourceId_ = -1;
  int32_t fillColorSpaceResourceId_ = -1;
  TPsColor fillColor_{};
  TPsColor strokeColor_{};
  double charSpace_ = 0;
  double wordSpace_ = 0;
  // The factor itself, not a percentage: 1 corresponds to 100 in the Tz operator.
  double horizScaling_ = 1;
  double leading_ = 0;
  double fontSize_ = 0;
  int32_t textRender_ = 0;
  double textRise_ = 0;
  bool textKnockout_ = true;
  double lineWidth_ = 1;
  TPdfLineCapStyle lineCapStyle_ = bsButtCap;
  TPdfLineJoinStyle lineJoinStyle_ = ljMiterJoin;
  // The largest ratio of miter length to line width, which is 1 / sin(angle / 2). At 10, joins
  // sharper than about 11.5 degrees are bevelled.
  double miterLimit_ = 10;
  TDash lineDash_;
  TPsRenderingIntent renderingIntent_ = riRelativeColorimetric;
  bool autoStrokeAdjustment_ = false;
  TPdfBlendMode blendMode_ = bmNormal;
  int32_t softmaskResourceId_ = -1;
  // 1 is opaque and 0 fully transparent; fill and stroke are kept apart, so setting one leaves the
  // other.
  double constantAlphaFill_ = 1;
  double constantAlphaStroke_ = 1;
  bool alphaIsShape_ = false;
  bool fillOverprint_ = false;
  bool strokeOverprint_ = false;
  int32_t overPrintMode_ = 0;
  int32_t blackGenerationFunctionResourceId_ = -1;
  TPdfCustomFunction* blackGenerationFunction_ = nullptr;
  int32_t underColorRemovalResourceId_ = -1;
  int32_t transferFunctionResourceId_ = -1;
  int32_t halftoneResourceId_ = -1;
  double flatnessTolerance_ = 1;
  double smoothnessTolerance_ = 0;
  // nullptr while no pattern is set; like the function pointer above, not released by the state.
  TPsCustomPattern* fillPattern_ = nullptr;
  TPsCustomPattern* strokePattern_ = nullptr;
  int32_t extendedGraphicStateId_ = -1;
};
