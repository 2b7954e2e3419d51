/*
 * Turns the words recognised in a bitmap into text elements placed in a destination rectangle.
 * Execute derives the scale and offset, runs DoExecute, and takes the words gathered in textInfos_
 * through ComputeBounds, AlignLines and FillTextList. That order matters: the words are scaled
 * first, lines are then evened out, and the list is filled from the evened boxes and font sizes.
 * Messages and progress go to an assigned handler, or else to the progress object.
 */
#include "Export/OCR/CustomImageOcr.h"

#include <algorithm>
#include <cmath>

#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Progress/PdfProgress.h"
#include "Platform/SystemPlatform.h"

// Share of the font size that FillTextList places above the baseline. It is asked for every word,
// even one with a measured baseline, so any other font name raises an assertion failure.
double OcrAscentRatio(const std::string& fontName) {
  const std::string name = TrimBlanks(fontName);
  if (SameTextAscii(name, "Arial")) return 0.8103146853146853;
  if (SameTextAscii(name, "Times New Roman")) return 0.8046737213403881;
  if (SameTextAscii(name, "Courier New")) return 0.7349137931034483;
  if (SameTextAscii(name, "Helvetica")) return 0.7762162162162162;
  RaiseAssertion("unknown OCR font: " + name);
}

TCustomImageOcr::TCustomImageOcr() : progress_(std::make_shared<TPdfProgressObject>()) {}

TCustomImageOcr::~TCustomImageOcr() = default;

// 0 stands for not chosen; the language found from the user interface is kept for later calls.
int32_t TCustomImageOcr::LanguageOrDefault() {
  if (language_ == 0) language_ = OcrLanguageFromUiLanguage(GetSystemPlatform().GetUserUILanguage());
  return language_;
}

bool TCustomImageOcr::Execute(const TBitmap32& bitmap, const TPdfRect& destination, bool& ocrLangFail) {
  ocrConfidence_ = 0;
  if (bitmap.Empty()) return false;
  offsetX_ = destination.Left;
  offsetY_ = destination.Top;
  // Destination units per pixel: a rectangle 300 wide over 1200 pixels gives 0.25.
  ratioX_ = (destination.Right - destination.Left) / bitmap.Width();
  ratioY_ = (destination.Bottom - destination.Top) / bitmap.Height();
  // The products are the destination's width and height again, so this turns away rectangles under
  // 10 units and also inverted ones, whose size is negative.
  if (bitmap.Width() * ratioX_ < 10 || bitmap.Height() * ratioY_ < 10) return false;
  textInfos_.clear();
  hasRotatedOCRImages_ = false;
  zOrder_ = 0;
  bool result = false;
  // An Exception from the engine becomes an error message and a false result. The steps after
  // recognition are outside the try, so their assertion failures reach the caller.
  try {
    result = DoExecute(bitmap, hasRotatedOCRImages_, ocrLangFail);
  } catch (const Exception& e) {
    DoError(FormatMessageText(kOcrExecuteError, {e.Message()}));
    result = false;
  }
  if (result) {
    ComputeBounds();
    AlignLines();
    FillTextList();
  }
  if (ocrConfidence_ > 0) DoStatus(FormatMessageText(kOcrQuality, {std::to_string(ocrConfidence_)}));
  return result;
}

void TCustomImageOcr::AddTextInfo(const std::string& text, const TFloatRect& bounds, TFontStyles styles,
                                  double fontSize, const std::string& fontName,
                                  const TOcrWordBaseline& baseline) {
  TTextInfo info;
  info.Text = text;
  info.FontName = fontName;
  info.FontStyles = styles;
  // The fallback of 10 is in bitmap units, as ComputeBounds scales it afterwards.
  info.FontSize = fontSize == 0 ? 10 : fontSize;
  info.Bounds = {bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
  info.HorzScaling = 1;
  info.Baseline = baseline;
  if (OnGetZOrder) {
    OnGetZOrder(this, info.ZOrder);
  } else {
    info.ZOrder = zOrder_++;
  }
  textInfos_.push_back(std::move(info));
}

void TCustomImageOcr::DoStatus(const std::string& text) {
  if (OnStatus)
    OnStatus(this, text);
  else
    progress_->RaiseStatusDetailEvent(text);
}

void TCustomImageOcr::DoError(const std::string& text) {
  if (OnError)
    OnError(this, text);
  else
    progress_->RaiseErrorEvent(text);
}

// Counts calls rather than work done: the position runs up to 100 and starts again at 0. False
// means that an abort was requested.
bool TCustomImageOcr::DoOcrProgress() {
  ocrProgressPos_ = ocrProgressPos_ >= 100 ? 0 : ocrProgressPos_ + 1;
  if (OnProgress) {
    bool abort = abort_;
    OnProgress(this, ocrProgressPos_, abort);
    abort_ = abort;
  } else {
    progress_->RaiseProgressDetailEvent(ocrProgressPos_);
    abort_ = progress_->GetAborted();
  }
  return !abort_;
}

// Positions take ratio and offset, lengths the ratio alone: with ratio 0.25 and offset 50, a
// baseline X of 400 becomes 150 and a length of 200 becomes 50. It overwrites its input, so it may
// run only once per recognition.
void TCustomImageOcr::ComputeBounds() {
  for (TTextInfo& info : textInfos_) {
    const double left = info.Bounds.Left, top = info.Bounds.Top;
    const double right = info.Bounds.Right(), bottom = info.Bounds.Bottom();
    info.Bounds = {left * ratioX_ + offsetX_, top * ratioY_ + offsetY_, (right - left) * ratioX_,
                   (bottom - top) * ratioY_};
    info.FontSize *= ratioY_;
    TOcrWordBaseline& base = info.Baseline;
    base.X = base.X * ratioX_ + offsetX_;
    base.Y = base.Y * ratioY_ + offsetY_;
    base.Length *= ratioX_;
    base.LineFontSize *= ratioY_;
  }
}

void TCustomImageOcr::AlignLines() {
  std::vector<bool> placed(textInfos_.size(), false);
  for (size_t i = 0; i < textInfos_.size(); ++i) {
    if (placed[i]) continue;
    placed[i] = true;
    const TTextInfo& first = textInfos_[i];
    const double t0 = first.Bounds.Top, b0 = t0 + first.Bounds.Height;
    std::vector<size_t> group{i};
    for (size_t j = i + 1; j < textInfos_.size(); ++j) {
      if (placed[j]) continue;
      // Words are compared with the first of the group, not the latest, so a slanting row can't
      // drift into the next line. Against a top of 100 and height 20, a box of equal height at 108
      // joins (8 is within 10 and 16), one at 112 doesn't.
      const TTextInfo& w = textInfos_[j];
      // The engine's lines as it gave them; words without one by their boxes, the box height
      // standing for the font size.
      const bool sameLine = first.Baseline.Line >= 0
                                ? w.Baseline.Line == first.Baseline.Line
                                : w.Baseline.Line < 0 &&
                                      std::abs(w.Bounds.Top - t0) <= 0.5 * w.Bounds.Height &&
                                      std::abs(w.Bounds.Top + w.Bounds.Height - b0) <= 0.8 * w.Bounds.Height;
      if (sameLine) {
        placed[j] = true;
        group.push_back(j);
      }
    }
    double top = 0, bottom = 0;
    std::vector<double> heights;
    for (const size_t k : group) {
      top += textInfos_[k].Bounds.Top;
      bottom += textInfos_[k].Bounds.Top + textInfos_[k].Bounds.Height;
      heights.push_back(textInfos_[k].Bounds.Height);
    }
    top /= double(group.size());
    bottom /= double(group.size());
    // The median keeps a single tall box from setting the size of the line; of two heights, 10 and
    // 12, it picks 12.
    std::nth_element(heights.begin(), heights.begin() + ptrdiff_t(heights.size() / 2), heights.end());
    const double size =
        first.Baseline.LineFontSize > 0 ? first.Baseline.LineFontSize : heights[heights.size() / 2];
    for (const size_t k : group) {
      textInfos_[k].Bounds.Top = top;
      textInfos_[k].Bounds.Height = bottom - top;
      textInfos_[k].FontSize = size;
    }
  }
}

void TCustomImageOcr::FillTextList() {
  KV_ASSERT_MSG(textList_ != nullptr, "TextList must be assigned");
  // A side rotation is undone by its complement, 90 giving 270; it takes precedence over the
  // engine's own finding of rotated images.
  const int32_t rotation = sideRotation_ != 0 ? 360 - sideRotation_ : (hasRotatedOCRImages_ ? 90 : 0);
  TTextState state;
  // The list needs a default font item by now, since AddText asserts without one.
  state.Font = textList_->DefaultFontItem();
  state.FontColor = TPostscriptColor::FromColor(0);
  state.FontOutlineColor = TPostscriptColor::None();
  TPdfTransformParams transform;
  transform.TransformType = ttSimpleTransform;
  transform.Rotation = rotation;
  for (const TTextInfo& info : textInfos_) {
    const double a = OcrAscentRatio(info.FontName);
    // The engine's baseline where it gave one; else one placed in the line's common box.
    const bool measured = info.Baseline.Line >= 0;
    // Half the height left over by the font goes above it: top 100, height 20, size 16 and ratio
    // 0.8 give 100 + 0.8 * (16 + 2) = 114.4.
    const TPdfPoint baseLine =
        measured
            ? TPdfPoint{info.Baseline.X, info.Baseline.Y}
            : TPdfPoint{info.Bounds.Left,
                        info.Bounds.Top + a * (info.FontSize + (info.Bounds.Height - info.FontSize) / 2)};
    // The length passed here becomes the text's real width, from which the box of turned text is
    // computed.
    textList_->AddText(info.Text, state, info.Bounds, baseLine, info.FontSize,
                       measured ? info.Baseline.Length : info.Bounds.Width, info.ZOrder, nullptr, nullptr,
                       transform);
  }
}
