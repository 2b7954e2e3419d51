// Text elements of the graphic model: one TPdfText per run of text (a recognised word here) with its
// font information, transformation and bounds, and TPdfTextList, the list the OCR adapter fills.
#pragma once

#include "Export/Graphic/PdfGraphics.h"
#include "Libraries/PDF/Fonts/FontItem.h"

class IPdfProgress;

enum TTransformParamsType : uint8_t { ttSimpleTransform, ttComplexTransform, ttNoTransform };
enum TBulletType : uint8_t {
  btNone,
  btStrictNone,
  btUnnumbered,
  btNumbered,
  btUpperRoman,
  btLowerRoman,
  btUpperLetter,
  btLowerLetter
};
// How the words of a list are joined: characters into words or words into runs, straight or turned.
enum TTextMerge : uint8_t { tmCharsToWord, tmCharsToWordRotated, tmWordToWords, tmWordToWordsRotated };
enum TAttributeKind : uint8_t { akUnderline, akStrikeout, akHighlight };
enum TPdfTextAttributeEnd : uint8_t { aeUnderline, aeStrikeOut, aeHighlight };
using TPdfTextAttributeEnds = TSet<TPdfTextAttributeEnd>;
// The text-markup annotation an attribute of a text comes from.
enum TGraphicAnnotationType : uint8_t {
  gatNone,
  gatLink,
  gatHighlight,
  gatUnderline,
  gatSquiggly,
  gatStrikeOut
};

class TPdfTransformParams {
 public:
  double Rotation = 0;
  double ScaleX = 1, ScaleY = 1;
  bool FlipY = false, FlipX = false;
  double SkewX = 0, SkewY = 0;
  TTransformParamsType TransformType = ttSimpleTransform;
  TCTM Matrix = {1, 0, 0, 1, 0, 0};

  double TranslateX() const { return Matrix[4]; }
  double TranslateY() const { return Matrix[5]; }
  double HorizontalScaling() const;
  bool IsSkewed() const;
  double SkewAngleX() const;
  double SkewAngleY() const;
  void Assign(const TPdfTransformParams& source) { *this = source; }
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
  const TPostscriptColor& OutlineColor() const { return outlineColor_; }
  float OutlineWidth() const { return outlineWidth_; }
  double FillOpacity() const { return fillOpacity_; }
  double StrokeOpacity() const { return strokeOpacity_; }
  void Assign(const TPdfFontInfo& source) { *this = source; }

 private:
  friend class TPdfText;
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

// Underline, strike-out and highlight of a text, and the annotation they come from.
struct TPdfTextAttributes {
  double UnderlineOffset = 0, UnderlineWidth = 0;
  TPostscriptColor UnderlineColor;
  bool UnderlineWave = false;
  double StrikeOutOffset = 0, StrikeOutWidth = 0;
  TPostscriptColor HighlightColor;
  TObject* Annotation = nullptr;  // not owned
  TGraphicAnnotationType AnnotationType = gatNone;
};

// The properties of one run of characters of a text (0-based, inclusive).
struct TPdfTextRunProperties {
  int32_t FirstChar = -1, LastChar = -1;
  float CharacterSpacing = 0;
  bool IsWordSpacing = false;
  std::string WinFontname;
  TFontItemPtr FontItem;
  float FontSize = 0;
  TFontStyles FontStyles;
  TPostscriptColor Color, OutlineColor;
  float OutlineWidth = 0;
  int32_t RenderMode = 0;
  float HorizScaling = 1;
  std::unique_ptr<TPdfTextAttributes> Attributes;
  TPdfTextAttributeEnds AttributeEnds;
  double BaseLineOffset = 0;
  int32_t ExtendedStateId = -1;
  bool IsExtStateEminent = false;
  TMarkedContent* MarkedContent = nullptr;

  TPdfTextRunProperties() = default;
  TPdfTextRunProperties(const TPdfTextRunProperties& other) { *this = other; }
  TPdfTextRunProperties& operator=(const TPdfTextRunProperties& other);
  int32_t Length() const { return LastChar - FirstChar + 1; }
  double SpaceCharWidth() const { return FontItem ? FontItem->GetSpaceCharWidth() : 0; }
  int32_t FontID() const { return FontItem ? FontItem->GetFontID() : -1; }
  double WordSpacing() const { return IsWordSpacing ? CharacterSpacing : 0; }
};

// The runs of a text, owned.
using TPdfTextRunPropertiesList = std::vector<TPdfTextRunProperties>;

class TPdfTextRotationInfo {
 public:
  int32_t Angle = 0;  // degrees, 0..359
  int64_t Offset = 0;
  double UnrotatedLeft = 0;
  int32_t ZOrder = -1;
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
  // From another text a deep copy (font information, transformation, and copies of the runs,
  // rotation information and attributes it has); from another element its own values only.
  void Assign(const TCustomGraphic& source) override;

  const std::string& Text() const { return text_; }
  // The text as Unicode, run by run through each run's font item.
  std::string UnicodeText() const;
  // The runs of the text: its own list when it has one, else one run over the whole text filled from
  // the text and its font information.
  TPdfTextRunPropertiesList FillRunPropertiesList() const;
  const TPdfFontInfo& FontInfo() const { return fontInfo_; }
  const TBounds& Bounds() const { return bounds_; }
  const TPdfPoint& BaseLine() const { return baseLine_; }
  double FontSize() const { return fontSize_; }
  double RealWidth() const { return realWidth_; }
  double AnchorPosition() const { return anchorPosition_; }
  void SetAnchorPosition(double value) { anchorPosition_ = value; }
  double CharSpacing() const { return charSpacing_; }
  double WordSpacing() const { return wordSpacing_; }
  float HorizScaling() const { return horizScaling_; }
  int32_t TextRender() const { return textRender_; }
  int32_t WordCount() const { return wordCount_; }
  TBulletType BulletType() const { return bulletType_ == btStrictNone ? btNone : bulletType_; }
  double BaseLineOffset() const { return baseLineOffset_; }
  const TPdfTransformParams& TransformParams() const { return transform_; }
  TPdfTextRunPropertiesList* RunProperties() const { return runProperties_.get(); }
  // Takes the runs (nullptr: none).
  void SetRunProperties(std::unique_ptr<TPdfTextRunPropertiesList> runs) { runProperties_ = std::move(runs); }
  TPdfTextAttributes* Attributes() const { return attributes_.get(); }
  void SetAttributes(std::unique_ptr<TPdfTextAttributes> attributes) { attributes_ = std::move(attributes); }
  TPdfTextAttributeEnds AttributeEnds() const { return attributeEnds_; }
  TPdfTextRotationInfo* RotationInfo() const { return rotationInfo_.get(); }
  // Computes the rotation information from the angle of the font information, the bounds, the
  // baseline and the current page rotation, and keeps it.
  TPdfTextRotationInfo& UpdateRotationInfo();
  int32_t SoftmaskResourceID() const { return softmaskResourceID_; }
  bool IsLineStart() const { return isLineStart_; }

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
  double baseLineOffset_ = 0;
  TPdfTransformParams transform_;
  std::unique_ptr<TPdfTextRunPropertiesList> runProperties_;
  std::unique_ptr<TPdfTextAttributes> attributes_;
  TPdfTextAttributeEnds attributeEnds_;
  std::unique_ptr<TPdfTextRotationInfo> rotationInfo_;
  int32_t softmaskResourceID_ = -1;
  bool isLineStart_ = false;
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
  // Shares the source's elements and, from another text list, takes its page rotation as the current
  // one.
  void Assign(const TCustomGraphic& source) override;

  const TFontItemPtr& DefaultFontItem() const { return defaultFontItem_; }
  void SetDefaultFontItem(TFontItemPtr item) { defaultFontItem_ = std::move(item); }
  void SetConcatEqualFont(bool value) { concatEqualFont_ = value; }
  int32_t MainTextRotation() const { return mainTextRotation_; }
  const TPdfRect& FirstItemRect() const { return firstItemRect_; }
  TTextMerge ConcatMerge() const { return concatMerge_; }
  bool UseCharSpacing() const { return useCharSpacing_; }
  void SetUseCharSpacing(bool value) { useCharSpacing_ = value; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress) { progress_ = std::move(progress); }

 protected:
  std::unique_ptr<TCustomGraphic> DoClone() const override;

 private:
  bool useCharSpacing_ = false;
  TFontItemPtr defaultFontItem_;
  bool concatEqualFont_ = false;
  int32_t mainTextRotation_ = 0;
  std::shared_ptr<IPdfProgress> progress_;
  TPdfRect firstItemRect_;
  TTextMerge concatMerge_ = tmCharsToWord;
};

// The page rotation the text bounds are computed for (process-wide, degrees).
int32_t CurrentTextPageRotation();
