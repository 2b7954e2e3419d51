#include "Export/OCR/CustomImageOcr.h"

#include <algorithm>
#include <cmath>

#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Export/OCR/OcrTextMeasure.h"
#include "Libraries/PDF/Progress/PdfProgress.h"
#include "Platform/SystemPlatform.h"

double OcrAscentRatio(const std::string& fontName) {
  const std::string name = TrimBlanks(fontName);
  if (SameTextAscii(name, "Arial")) return 0.8103146853146853;
  if (SameTextAscii(name, "Times New Roman")) return 0.8046737213403881;
  if (SameTextAscii(name, "Courier New")) return 0.7349137931034483;
  if (SameTextAscii(name, "Helvetica")) return 0.7762162162162162;
  RaiseAssertion("unknown OCR font: " + name);
}

double FitOcrFontSize(const std::string& fontName, const std::string& text, double boxWidth,
                      double boxHeight) {
  // The width grows linearly with the size, so one measurement serves every size.
  const double widthAtOne = MeasureTextWidth(fontName, text, 1.0);
  for (int size = 4; size <= 72; ++size)
    if (widthAtOne * size > boxWidth || size >= boxHeight) return size - 1;
  return 72;
}

TCustomImageOcr::TCustomImageOcr() : progress_(std::make_shared<TPdfProgressObject>()) {}

TCustomImageOcr::~TCustomImageOcr() = default;

int32_t TCustomImageOcr::LanguageOrDefault() {
  if (language_ == 0) language_ = OcrLanguageFromUiLanguage(GetSystemPlatform().GetUserUILanguage());
  return language_;
}

bool TCustomImageOcr::Execute(const TBitmap32& bitmap, const TPdfRect& destination, bool& ocrLangFail) {
  ocrConfidence_ = 0;
  if (bitmap.Empty()) return false;
  offsetX_ = destination.Left;
  offsetY_ = destination.Top;
  ratioX_ = (destination.Right - destination.Left) / bitmap.Width();
  ratioY_ = (destination.Bottom - destination.Top) / bitmap.Height();
  if (bitmap.Width() * ratioX_ < 10 || bitmap.Height() * ratioY_ < 10) return false;
  textInfos_.clear();
  hasRotatedOCRImages_ = false;
  zOrder_ = 0;
  bool result = false;
  try {
    result = DoExecute(bitmap, hasRotatedOCRImages_, ocrLangFail);
  } catch (const Exception& e) {
    DoError(FormatMessageText(kOcrExecuteError, {e.Message()}));
    result = false;
  }
  if (result) {
    ComputeBoundsAndFontSize();
    AlignLines();
    FillTextList();
  }
  if (ocrConfidence_ > 0) DoStatus(FormatMessageText(kOcrQuality, {std::to_string(ocrConfidence_)}));
  return result;
}

void TCustomImageOcr::AddTextInfo(const std::string& text, const TFloatRect& bounds, TFontStyles styles,
                                  double fontSize, const std::string& fontName) {
  TTextInfo info;
  info.Text = text;
  info.FontName = fontName;
  info.FontStyles = styles;
  info.FontSize = fontSize == 0 ? 10 : fontSize;
  info.Bounds = {bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
  info.HorzScaling = 1;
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

void TCustomImageOcr::ComputeBoundsAndFontSize() {
  for (TTextInfo& info : textInfos_) {
    const double left = info.Bounds.Left, top = info.Bounds.Top;
    const double right = info.Bounds.Right(), bottom = info.Bounds.Bottom();
    info.Bounds = {left * ratioX_ + offsetX_, top * ratioY_ + offsetY_, (right - left) * ratioX_,
                   (bottom - top) * ratioY_};
    info.FontSize *= ratioY_;
    // Fitted on this thread: the measurement needs no window system.
    info.FontSize = FitOcrFontSize(info.FontName, info.Text, info.Bounds.Width, info.Bounds.Height);
  }
}

void TCustomImageOcr::AlignLines() {
  std::vector<bool> placed(textInfos_.size(), false);
  for (size_t i = 0; i < textInfos_.size(); ++i) {
    if (placed[i]) continue;
    placed[i] = true;
    const double t0 = textInfos_[i].Bounds.Top, b0 = t0 + textInfos_[i].Bounds.Height;
    std::vector<size_t> group{i};
    for (size_t j = i + 1; j < textInfos_.size(); ++j) {
      if (placed[j]) continue;
      const TTextInfo& w = textInfos_[j];
      if (std::abs(w.Bounds.Top - t0) <= 0.5 * w.FontSize &&
          std::abs(w.Bounds.Top + w.Bounds.Height - b0) <= 0.8 * w.FontSize) {
        placed[j] = true;
        group.push_back(j);
      }
    }
    double top = 0, bottom = 0;
    for (const size_t k : group) {
      top += textInfos_[k].Bounds.Top;
      bottom += textInfos_[k].Bounds.Top + textInfos_[k].Bounds.Height;
    }
    top /= double(group.size());
    bottom /= double(group.size());
    for (const size_t k : group) {
      textInfos_[k].Bounds.Top = top;
      textInfos_[k].Bounds.Height = bottom - top;
    }
  }
}

void TCustomImageOcr::FillTextList() {
  KV_ASSERT_MSG(textList_ != nullptr, "TextList must be assigned");
  const int32_t rotation = sideRotation_ != 0 ? 360 - sideRotation_ : (hasRotatedOCRImages_ ? 90 : 0);
  TTextState state;
  state.Font = textList_->DefaultFontItem();
  state.FontColor = TPostscriptColor::FromColor(0);
  state.FontOutlineColor = TPostscriptColor::None();
  TPdfTransformParams transform;
  transform.TransformType = ttSimpleTransform;
  transform.Rotation = rotation;
  for (const TTextInfo& info : textInfos_) {
    const double a = OcrAscentRatio(info.FontName);
    const TPdfPoint baseLine{
        info.Bounds.Left, info.Bounds.Top + a * (info.FontSize + (info.Bounds.Height - info.FontSize) / 2)};
    textList_->AddText(info.Text, state, info.Bounds, baseLine, info.FontSize, info.Bounds.Width, info.ZOrder,
                       nullptr, nullptr, transform);
  }
}
