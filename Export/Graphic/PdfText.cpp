#include "Export/Graphic/PdfText.h"

#include <atomic>
#include <cmath>
#include <numbers>

#include "Common/Exceptions.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

namespace {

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
  horizScaling_ = transform.HorizontalScaling() * std::abs(state.HorizScaling);
  KV_ASSERT_MSG(state.Font != nullptr, "FontInfo.UpdateFont: param AFontItem is nil");
  font_ = state.Font;
  const double a = std::abs(font_->GetAscender()), d = std::abs(font_->GetDescender());
  if (std::abs(a + d) > 0.1) ascentDescentFactor_ = a / (a + d);
  fontStyles_ = font_->GetFontStyles();
  winFontName_ = font_->GetWinFontName();
  isFixedPitch_ = font_->GetIsFixedPitch();
  minSpaceWidth_ = std::abs(font_->GetAvgWidth() * horizScaling_ * 0.3);
  maxSpaceWidth_ = std::abs(font_->GetAvgWidth() * horizScaling_ * 2.0);
  boldCharDiff_ = std::abs(fontSize) * 0.06 * std::abs(state.HorizScaling);
}

const std::string& TPdfFontInfo::WinFontName() const {
  KV_ASSERT(!winFontName_.empty());
  return winFontName_;
}

void TPdfTextRotationInfo::SetLineID(int32_t id) {
  KV_ASSERT(lineId_ == -1);
  lineId_ = id;
}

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
  extStateId_ = state.ExtStateId;
  isExtStateEminent_ = state.IsExtStateEminent;
  transform_ = transform;
  if (transform_.TransformType == ttComplexTransform && transform_.ScaleY != 0)
    for (int i = 0; i < 4; ++i)
      transform_.Matrix[size_t(i)] /= transform_.ScaleY;
  charSpacing_ = 0;
  wordCount_ = 1;
  markedContent_ = markedContent;
  groupRegion_ = groupRegion;
}

std::string TPdfText::UnicodeText() const {
  if (!runProperties_) {
    const TFontItemPtr& font = fontInfo_.Font();
    return font ? font->MappedCodeStringToUnicodeString(text_, {umoReplaceNonUnicodeLigatures}) : text_;
  }
  std::string result;
  for (const auto& run : *runProperties_) {
    if (run.FirstChar < 0 || run.Length() <= 0 || size_t(run.FirstChar) >= text_.size()) continue;
    const std::string part = text_.substr(size_t(run.FirstChar), size_t(run.Length()));
    result += run.FontItem
                  ? run.FontItem->MappedCodeStringToUnicodeString(part, {umoReplaceNonUnicodeLigatures})
                  : part;
  }
  return result;
}

TPdfRect TPdfText::DoGetDimRect() {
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
  const double w = realWidth_, h = bounds_.Height;
  const double s = std::sin(theta * std::numbers::pi / 180), c = std::cos(theta * std::numbers::pi / 180);
  const double boxW = std::abs(c * w) + std::abs(s * h), boxH = std::abs(s * w) + std::abs(c * h);
  double left, top;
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
  auto copy = std::make_unique<TPdfText>(*this);
  // Deep copies of the optional parts, so that the clone owns its own.
  if (runProperties_)
    copy->runProperties_ = std::make_shared<std::vector<TPdfTextRunProperties>>(*runProperties_);
  if (rotationInfo_) copy->rotationInfo_ = std::make_shared<TPdfTextRotationInfo>(*rotationInfo_);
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
  item->fontInfo_.Initialize(state, fontSize, transform);
  item->Initialize(text, state, bounds, baseLine, fontSize, realWidth, zOrder, markedContent, groupRegion,
                   transform);
  TPdfText* result = item.get();
  Add(std::move(item));
  return result;
}

void TPdfTextList::SetPageRotation(int32_t degrees) {
  TCustomGraphicList::SetPageRotation(degrees);
  gPageRotation = degrees;
}

std::unique_ptr<TCustomGraphic> TPdfTextList::DoClone() const {
  auto copy = std::make_unique<TPdfTextList>();
  copy->defaultFontItem_ = defaultFontItem_;
  copy->mainTextRotation_ = mainTextRotation_;
  copy->useCharSpacing_ = useCharSpacing_;
  CloneItemsInto(*copy);
  return copy;
}
