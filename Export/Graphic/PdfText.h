// Text elements of the graphic model: one TPdfText per run of text (a recognised word here) with its
// font information, transformation and bounds, and TPdfTextList, the list the OCR adapter fills.
#pragma once

#include "Export/Graphic/PdfGraphics.h"
#include "Libraries/PDF/Fonts/FontItem.h"

class IPdfProgress;

enum TTransformType : uint8_t { ttSimpleTransform, ttComplexTransform };
enum TBulletType : uint8_t { btNone, btStrictNone, btBullet, btNumber };

class TPdfTransformParams {
 public:
  double Rotation = 0;
  double ScaleX = 1, ScaleY = 1;
  bool FlipY = false, FlipX = false;
  double SkewX = 0, SkewY = 0;
  TTransformType TransformType = ttSimpleTransform;
  TCTM Matrix = {1, 0, 0, 1, 0, 0};

  double TranslateX() const { return Matrix[4]; }
  double TranslateY() const { return Matrix[5]; }
  double HorizontalScaling() const;
  bool IsSkewed() const;
  double SkewAngleX() const;
  double SkewAngleY() const;
};

class TTextState {
 public:
  TTextState() { Initialize(); }
  void Initialize();

  TFontItemPtr Font;
  TPostscriptColor FontColor, FontOutlineColor;
  double OutlineWidth = 1, FillOpacity = 1, StrokeOpacity = 1, HorizScaling = 1, WordSpacing = 0;
  int32_t TextRender = 0;
  int32_t ExtStateId = -1;
  bool IsExtStateEminent = false;
  int32_t SoftmaskResourceID = -1;
  bool UseOrginalFontName() const { return true; }
  const std::string& DefaultFont() const { return defaultFont_; }

 private:
  std::string defaultFont_ = "Arial";
};

class TPdfFontInfo {
 public:
  // Raises an assertion failure for a text state without a font item.
  void Initialize(const TTextState& state, double fontSize, const TPdfTransformParams& transform);

  std::string FontName() const { return font_ ? font_->GetBasefontname() : "Arial"; }
  const std::string& WinFontName() const;
  bool IsSubSet() const { return font_ && font_->GetIsSubset(); }
  const TFontItemPtr& Font() const { return font_; }
  const TPostscriptColor& Color() const { return color_; }
  double Angle() const { return angle_; }
  double HorizScaling() const { return horizScaling_; }
  double AscentDescentFactor() const { return ascentDescentFactor_; }
  double MinSpaceWidth() const { return minSpaceWidth_; }
  double MaxSpaceWidth() const { return maxSpaceWidth_; }
  double BoldCharDiff() const { return boldCharDiff_; }
  TFontStyles FontStyles() const { return fontStyles_; }
  bool IsFixedPitch() const { return isFixedPitch_; }

 private:
  TFontItemPtr font_;
  TPostscriptColor color_, outlineColor_;
  float outlineWidth_ = 1;
  double fillOpacity_ = 1, strokeOpacity_ = 1;
  double minSpaceWidth_ = 0, maxSpaceWidth_ = 0, boldCharDiff_ = 0;
  TFontStyles fontStyles_;
  bool isFixedPitch_ = false;
  double angle_ = 0, horizScaling_ = 1, ascentDescentFactor_ = 0;
  std::string winFontName_;
};

// The properties of one run of characters of a text (0-based, inclusive).
struct TPdfTextRunProperties {
  int32_t FirstChar = -1, LastChar = -1;
  TFontItemPtr FontItem;
  float FontSize = 0;
  int32_t Length() const { return LastChar - FirstChar + 1; }
};

class TPdfTextRotationInfo {
 public:
  int32_t Angle = 0;
  int64_t Offset = 0;
  double UnrotatedLeft = 0;
  int32_t LineID() const { return lineId_; }
  // Once only: a second call raises an assertion failure.
  void SetLineID(int32_t id);

 private:
  int32_t lineId_ = -1;
};

class TPdfText : public TCustomGraphic {
 public:
  TPdfText() : TCustomGraphic(gtText) {}
  void Initialize(const std::string& text, const TTextState& state, const TBounds& bounds,
                  const TPdfPoint& baseLine, double fontSize, double realWidth, int32_t zOrder,
                  TMarkedContent* markedContent, TPdfCustomGroupRegion* groupRegion,
                  const TPdfTransformParams& transform);

  const std::string& Text() const { return text_; }
  // The text as Unicode, run by run through each run's font item.
  std::string UnicodeText() const;
  const TPdfFontInfo& FontInfo() const { return fontInfo_; }
  const TBounds& Bounds() const { return bounds_; }
  const TPdfPoint& BaseLine() const { return baseLine_; }
  double FontSize() const { return fontSize_; }
  double RealWidth() const { return realWidth_; }
  double AnchorPosition() const { return anchorPosition_; }
  void SetAnchorPosition(double value) { anchorPosition_ = value; }
  float HorizScaling() const { return horizScaling_; }
  int32_t TextRender() const { return textRender_; }
  int32_t WordCount() const { return wordCount_; }
  TBulletType BulletType() const { return bulletType_ == btStrictNone ? btNone : bulletType_; }
  const TPdfTransformParams& TransformParams() const { return transform_; }
  std::vector<TPdfTextRunProperties>* RunProperties() const { return runProperties_.get(); }
  TPdfTextRotationInfo* RotationInfo() const { return rotationInfo_.get(); }

 protected:
  TPdfRect DoGetDimRect() override;
  std::unique_ptr<TCustomGraphic> DoClone() const override;

 private:
  friend class TPdfTextList;
  TPdfFontInfo fontInfo_;
  TBounds bounds_;
  TPdfPoint baseLine_;
  std::string text_;
  double fontSize_ = 0, anchorPosition_ = -1, realWidth_ = 0, charSpacing_ = 0, wordSpacing_ = 0;
  int32_t wordCount_ = 1, textRender_ = 0;
  float horizScaling_ = 1;
  TBulletType bulletType_ = btNone;
  TPdfTransformParams transform_;
  std::shared_ptr<std::vector<TPdfTextRunProperties>> runProperties_;
  std::shared_ptr<TPdfTextRotationInfo> rotationInfo_;
  int32_t softmaskResourceID_ = -1, extStateId_ = -1;
  bool isExtStateEminent_ = false;
};

class TPdfTextList : public TCustomGraphicList {
 public:
  TPdfTextList();
  ~TPdfTextList() override;

  TPdfText* AddText(const std::string& text, const TTextState& state, const TBounds& bounds,
                    const TPdfPoint& baseLine, double fontSize, double realWidth, int32_t zOrder,
                    TMarkedContent* markedContent, TPdfCustomGroupRegion* groupRegion,
                    const TPdfTransformParams& transform);
  void SetPageRotation(int32_t degrees) override;

  const TFontItemPtr& DefaultFontItem() const { return defaultFontItem_; }
  void SetDefaultFontItem(TFontItemPtr item) { defaultFontItem_ = std::move(item); }
  int32_t MainTextRotation() const { return mainTextRotation_; }
  bool UseCharSpacing() const { return useCharSpacing_; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }

 protected:
  std::unique_ptr<TCustomGraphic> DoClone() const override;

 private:
  TFontItemPtr defaultFontItem_;
  int32_t mainTextRotation_ = 0;
  bool useCharSpacing_ = false;
  std::shared_ptr<IPdfProgress> progress_;
};

// The page rotation the text bounds are computed for (process-wide, degrees).
int32_t CurrentTextPageRotation();
