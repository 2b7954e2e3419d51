/*
 * Builds the text elements of the graphic model and answers questions about their place, angle and
 * runs. TPdfTextList::AddText makes an element in two steps, first its font information from the
 * text state and transform, then the text with its own copies of state values, and only then puts
 * it in the list. Boxes and rotation information are worked out on request from the element's
 * angle plus a page rotation that the whole process shares, so the list's rotation has to be set
 * before they are asked for. Copying goes through hand-written member lists, where a new field
 * must be added to be carried over.
 */
#include "Export/Graphic/PdfText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "Common/Exceptions.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

namespace {

// Written by TPdfTextList::SetPageRotation and by assignment from another text list; read by
// UpdateRotationInfo and DoGetDimRect. It belongs to no single list, so the last list to set it
// decides for all texts.
std::atomic<int32_t> gPageRotation{0};

double Degrees(double radians) {
  return radians * 180.0 / std::numbers::pi;
}

double SkewAngle(double skew) {
  return skew > -std::numbers::pi / 2 && skew < std::numbers::pi / 2 ? Degrees(std::atan(skew)) : 0;
}

}  // namespace

int32_t CurrentTextPageRotation() {
  return gPageRotation;
}

// Horizontal stretch relative to the vertical scale: ScaleX 12 with ScaleY 10 gives 1.2. A scale
// within 0.001 of zero gives 1, which avoids dividing by almost nothing. The result is negative
// when just one scale is, so callers that need a width take the absolute value.
double TPdfTransformParams::HorizontalScaling() const {
  if (std::abs(ScaleX) <= 0.001 || std::abs(ScaleY) <= 0.001) return 1;
  return ScaleX / ScaleY;
}

bool TPdfTransformParams::IsSkewed() const {
  return std::abs(SkewX) > 0.0001 || std::abs(SkewY) > 0.0001;
}

double TPdfTransformParams::SkewAngleX() const {
  return SkewAngle(SkewX);
}

double TPdfTransformParams::SkewAngleY() const {
  return SkewAngle(SkewY);
}

// Also run by the constructor. It leaves Font empty, so a state needs a font before it reaches
// TPdfFontInfo::Initialize.
void TTextState::Initialize() {
  Font.reset();
  FontColor = FontOutlineColor = TPostscriptColor::None();
  OutlineWidth = FillOpacity = StrokeOpacity = HorizScaling = 1.0;
  WordSpacing = 0;
  TextRender = 0;
  ExtStateId = -1;
  IsExtStateEminent = false;
  SoftmaskResourceID = -1;
}

void TPdfFontInfo::Initialize(const TTextState& state, double fontSize,
                              const TPdfTransformParams& transform) {
  angle_ = transform.Rotation;
  color_ = state.FontColor;
  outlineColor_ = state.FontOutlineColor;
  outlineWidth_ = float(state.OutlineWidth);
  fillOpacity_ = state.FillOpacity;
  strokeOpacity_ = state.StrokeOpacity;
  // The stretch of the transform and that of the text state multiply: 1.2 and 0.5 give 0.6.
  horizScaling_ = transform.HorizontalScaling() * std::abs(state.HorizScaling);
  // Must stay ahead of the calls through font_ below, which would otherwise dereference a null
  // font.
  KV_ASSERT_MSG(state.Font != nullptr, "FontInfo.UpdateFont: param AFontItem is nil");
  font_ = state.Font;
  // Absolute values let a descender be given as negative or positive: 800 and -200 give 800 / 1000
  // = 0.8. When both are close to zero the factor keeps its earlier value, 0 in a new object.
  const double a = std::abs(font_->GetAscender()), d = std::abs(font_->GetDescender());
  if (std::abs(a + d) > 0.1) ascentDescentFactor_ = a / (a + d);
  fontStyles_ = font_->GetFontStyles();
  winFontName_ = font_->GetWinFontName();
  isFixedPitch_ = font_->GetIsFixedPitch();
  // Bounds for the width of a space, as 0.3 and 2 times the stretched average character width: an
  // average of 500 at scaling 1 gives 150 and 1000.
  minSpaceWidth_ = std::abs(font_->GetAvgWidth() * horizScaling_ * 0.3);
  maxSpaceWidth_ = std::abs(font_->GetAvgWidth() * horizScaling_ * 2.0);
  boldCharDiff_ = std::abs(fontSize) * 0.06 * std::abs(state.HorizScaling);
}

const std::string& TPdfFontInfo::WinFontName() const {
  KV_ASSERT(!winFontName_.empty());
  return winFontName_;
}

// -1 means no line yet. Copies of the rotation information carry the ID along, so a copy of a
// numbered text can't be numbered again either.
void TPdfTextRotationInfo::SetLineID(int32_t id) {
  KV_ASSERT(lineId_ == -1);
  lineId_ = id;
}

// Leaves fontInfo_ alone; AddText fills that beforehand from the same state and transform.
void TPdfText::Initialize(const std::string& text, const TTextState& state, const TBounds& bounds,
                          const TPdfPoint& baseLine, double fontSize, double realWidth, int32_t zOrder,
                          TMarkedContent* markedContent, TPdfCustomGroupRegion* groupRegion,
                          const TPdfTransformParams& transform) {
  text_ = text;
  bounds_ = bounds;
  baseLine_ = baseLine;
  realWidth_ = realWidth;
  horzAlign_ = ghaNone;
  anchorPosition_ = -1.0;
  zOrder_ = maxZOrder_ = zOrder;
  fontSize_ = fontSize;
  horizScaling_ = float(transform.HorizontalScaling() * std::abs(state.HorizScaling));
  softmaskResourceID_ = state.SoftmaskResourceID;
  wordSpacing_ = state.WordSpacing;
  textRender_ = state.TextRender;
  extendedGraphicStateID_ = state.ExtStateId;
  isExtStateEminent_ = state.IsExtStateEminent;
  transform_ = transform;
  // Takes the scale out of the four linear entries and leaves the translation in entries 4 and 5
  // as it is: with ScaleY 12, {12, 0, 0, 12, x, y} becomes {1, 0, 0, 1, x, y}.
  if (transform_.TransformType == ttComplexTransform && transform_.ScaleY != 0)
    for (int i = 0; i < 4; ++i)
      transform_.Matrix[size_t(i)] /= transform_.ScaleY;
  charSpacing_ = 0;
  wordCount_ = 1;
  markedContent_ = markedContent;
  groupRegion_ = groupRegion;
}

// Written out because Attributes is a unique_ptr, which has no implicit copy. The copy constructor
// relies on this too, so a field left out here is lost whenever a run list is copied.
TPdfTextRunProperties& TPdfTextRunProperties::operator=(const TPdfTextRunProperties& other) {
  if (&other == this) return *this;
  FirstChar = other.FirstChar;
  LastChar = other.LastChar;
  CharacterSpacing = other.CharacterSpacing;
  IsWordSpacing = other.IsWordSpacing;
  WinFontname = other.WinFontname;
  FontItem = other.FontItem;
  FontSize = other.FontSize;
  FontStyles = other.FontStyles;
  Color = other.Color;
  OutlineColor = other.OutlineColor;
  OutlineWidth = other.OutlineWidth;
  RenderMode = other.RenderMode;
  HorizScaling = other.HorizScaling;
  // The attributes are duplicated, but the Annotation pointer inside them still refers to the same
  // object.
  Attributes = other.Attributes ? std::make_unique<TPdfTextAttributes>(*other.Attributes) : nullptr;
  AttributeEnds = other.AttributeEnds;
  BaseLineOffset = other.BaseLineOffset;
  ExtendedStateId = other.ExtendedStateId;
  IsExtStateEminent = other.IsExtStateEminent;
  MarkedContent = other.MarkedContent;
  return *this;
}

void TPdfText::Assign(const TCustomGraphic& source) {
  if (&source == this) return;
  TCustomGraphic::Assign(source);
  const auto* text = dynamic_cast<const TPdfText*>(&source);
  if (!text) return;
  fontInfo_.Assign(text->fontInfo_);
  bounds_ = text->bounds_;
  baseLine_ = text->baseLine_;
  text_ = text->text_;
  fontSize_ = text->fontSize_;
  anchorPosition_ = text->anchorPosition_;
  realWidth_ = text->realWidth_;
  charSpacing_ = text->charSpacing_;
  wordSpacing_ = text->wordSpacing_;
  wordCount_ = text->wordCount_;
  textRender_ = text->textRender_;
  horizScaling_ = text->horizScaling_;
  bulletType_ = text->bulletType_;
  baseLineOffset_ = text->baseLineOffset_;
  transform_.Assign(text->transform_);
  runProperties_ =
      text->runProperties_ ? std::make_unique<TPdfTextRunPropertiesList>(*text->runProperties_) : nullptr;
  attributes_ = text->attributes_ ? std::make_unique<TPdfTextAttributes>(*text->attributes_) : nullptr;
  attributeEnds_ = text->attributeEnds_;
  rotationInfo_ =
      text->rotationInfo_ ? std::make_unique<TPdfTextRotationInfo>(*text->rotationInfo_) : nullptr;
  softmaskResourceID_ = text->softmaskResourceID_;
  isLineStart_ = text->isLineStart_;
}

// Returns a copy in both cases, so changing the result doesn't alter the text.
TPdfTextRunPropertiesList TPdfText::FillRunPropertiesList() const {
  if (runProperties_) return *runProperties_;
  TPdfTextRunProperties run;
  run.FirstChar = 0;
  // Inclusive, in bytes of text_: "Hello" gives 0 to 4. An empty text gives -1, hence a length of
  // 0, which UnicodeText skips.
  run.LastChar = int32_t(text_.size()) - 1;
  run.CharacterSpacing = float(charSpacing_);
  // Reads the field directly, because WinFontName() asserts on an empty name.
  run.WinFontname = fontInfo_.winFontName_;
  run.FontItem = fontInfo_.Font();
  run.FontSize = float(fontSize_);
  run.FontStyles = fontInfo_.FontStyles();
  run.Color = fontInfo_.Color();
  run.OutlineColor = fontInfo_.OutlineColor();
  run.OutlineWidth = fontInfo_.OutlineWidth();
  run.RenderMode = textRender_;
  run.HorizScaling = horizScaling_;
  if (attributes_) run.Attributes = std::make_unique<TPdfTextAttributes>(*attributes_);
  run.AttributeEnds = attributeEnds_;
  run.BaseLineOffset = baseLineOffset_;
  run.ExtendedStateId = extendedGraphicStateID_;
  run.IsExtStateEminent = isExtStateEminent_;
  run.MarkedContent = markedContent_;
  TPdfTextRunPropertiesList runs;
  runs.push_back(std::move(run));
  return runs;
}

std::string TPdfText::UnicodeText() const {
  std::string result;
  for (const TPdfTextRunProperties& run : FillRunPropertiesList()) {
    // substr throws when the start lies beyond the text, so such runs are dropped; a run that only
    // ends too late is cut off by substr itself.
    if (run.FirstChar < 0 || run.Length() <= 0 || size_t(run.FirstChar) >= text_.size()) continue;
    const std::string part = text_.substr(size_t(run.FirstChar), size_t(run.Length()));
    result += run.FontItem
                  ? run.FontItem->MappedCodeStringToUnicodeString(part, {umoReplaceNonUnicodeLigatures})
                  : part;
  }
  return result;
}

// Reuses existing rotation information, so a line ID already set survives the update.
TPdfTextRotationInfo& TPdfText::UpdateRotationInfo() {
  if (!rotationInfo_) rotationInfo_ = std::make_unique<TPdfTextRotationInfo>();
  TPdfTextRotationInfo& info = *rotationInfo_;
  const double rounded =
      std::isfinite(fontInfo_.Angle()) ? std::round(std::fmod(fontInfo_.Angle(), 360.0)) : 0;
  // Rounding can bring the remainder back up to 360, so it is reduced again: 359.7 becomes 0, and
  // -90.2 becomes -90 and then 270.
  info.Angle = int32_t(rounded) % 360;
  if (info.Angle < 0) info.Angle += 360;
  const double theta = info.Angle * std::numbers::pi / 180;
  // A text turned upright has no slope to follow: its line is the column it stands in.
  const double offset =
      info.Angle == 90 || info.Angle == 270 ? bounds_.Left : baseLine_.Y + std::tan(theta) * bounds_.Left;
  // Near-vertical slopes make the tangent huge, and converting a double outside the int64_t range
  // is undefined; the limits sit just inside that range.
  info.Offset = std::isfinite(offset) ? int64_t(std::clamp(offset, -9.2e18, 9.2e18)) : 0;
  const double phi = (CurrentTextPageRotation() + info.Angle) * std::numbers::pi / 180;
  // The x coordinate of the baseline start after turning it back by page and text angle together:
  // at 0 degrees it is Left, at 90 it is -baseLine_.Y.
  info.UnrotatedLeft = std::cos(-phi) * bounds_.Left + std::sin(-phi) * baseLine_.Y;
  info.ZOrder = zOrder_;
  return info;
}

TPdfRect TPdfText::DoGetDimRect() {
  // A box already computed is returned as it stands, without another look at the rotation.
  if (!IsZero(dimRect_)) return dimRect_;
  double theta = CurrentTextPageRotation() + fontInfo_.Angle();
  while (theta < 0)
    theta += 360;
  while (theta >= 360)
    theta -= 360;
  if (theta == 0) {
    dimRect_ = {bounds_.Left, bounds_.Top, bounds_.Left + bounds_.Width, bounds_.Top + bounds_.Height};
    return dimRect_;
  }
  // Turned text is measured by realWidth_, upright text above by the width of its bounds.
  const double w = realWidth_, h = bounds_.Height;
  const double s = std::sin(theta * std::numbers::pi / 180), c = std::cos(theta * std::numbers::pi / 180);
  const double boxW = std::abs(c * w) + std::abs(s * h), boxH = std::abs(s * w) + std::abs(c * h);
  double left, top;
  // The text turns about its (Left, Top) corner with y growing downwards, and each quadrant puts
  // the box on another side of that corner. With width 100 and height 10 at 90 degrees, the box is
  // 10 wide and 100 high and reaches from Top - 100 to Top.
  if (theta <= 90) {
    left = bounds_.Left;
    top = bounds_.Top - std::abs(s * w);
  } else if (theta <= 180) {
    left = bounds_.Left - std::abs(c * w);
    top = bounds_.Top - boxH;
  } else if (theta <= 270) {
    left = bounds_.Left - boxW;
    top = bounds_.Top - std::abs(c * h);
  } else {
    left = bounds_.Left - std::abs(s * h);
    top = bounds_.Top;
  }
  dimRect_ = {left, top, left + boxW, top + boxH};
  return dimRect_;
}

std::unique_ptr<TCustomGraphic> TPdfText::DoClone() const {
  auto copy = std::make_unique<TPdfText>();
  copy->Assign(*this);
  return copy;
}

TPdfTextList::TPdfTextList() : progress_(std::make_shared<TPdfProgressObject>()) {}

TPdfTextList::~TPdfTextList() {
  defaultFontItem_.reset();
  Clear();
}

TPdfText* TPdfTextList::AddText(const std::string& text, const TTextState& state, const TBounds& bounds,
                                const TPdfPoint& baseLine, double fontSize, double realWidth, int32_t zOrder,
                                TMarkedContent* markedContent, TPdfCustomGroupRegion* groupRegion,
                                const TPdfTransformParams& transform) {
  auto item = std::make_unique<TPdfText>();
  // Raises for a state without a font, at which point the list is still unchanged.
  item->fontInfo_.Initialize(state, fontSize, transform);
  item->Initialize(text, state, bounds, baseLine, fontSize, realWidth, zOrder, markedContent, groupRegion,
                   transform);
  // Fetched before the move empties item; the caller gets a pointer it must not delete.
  TPdfText* result = item.get();
  Add(std::move(item));
  return result;
}

void TPdfTextList::SetPageRotation(int32_t degrees) {
  TCustomGraphicList::SetPageRotation(degrees);
  gPageRotation = degrees;
}

void TPdfTextList::Assign(const TCustomGraphic& source) {
  TCustomGraphicList::Assign(source);
  if (dynamic_cast<const TPdfTextList*>(&source)) gPageRotation = pageRotation_;
}

// Copies the settings itself instead of calling Assign, which shares the elements. The progress
// object isn't passed on: the copy keeps the one its constructor made.
std::unique_ptr<TCustomGraphic> TPdfTextList::DoClone() const {
  auto copy = std::make_unique<TPdfTextList>();
  copy->defaultFontItem_ = defaultFontItem_;
  copy->concatEqualFont_ = concatEqualFont_;
  copy->mainTextRotation_ = mainTextRotation_;
  copy->useCharSpacing_ = useCharSpacing_;
  copy->firstItemRect_ = firstItemRect_;
  copy->concatMerge_ = concatMerge_;
  CloneItemsInto(*copy);
  return copy;
}
