// TCustomImageOcr: the engine-neutral half of the OCR of an image page. A subclass recognises the words
// of a bitmap and reports each with its box in bitmap pixels (AddTextInfo), and where it can, with its
// place on its text line; Execute turns them into text elements of a TPdfTextList in page units: box,
// baseline, font size, the box's width as the width to stretch to, one text state and the rotation the
// picture was turned by.
//
// Every word of a text line gets the line's one font size and one baseline: sizes fitted word by word
// and baselines placed from each word's own ink made the words of a line jump by a point or more, so
// that readers no longer put them together into lines and phrases.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/MessageDialogTypes.h"
#include "Common/Object.h"
#include "Export/Graphic/PdfText.h"
#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/PDF/Objects/PdfTypes.h"
#include "Libraries/Tesseract/TesseractUtils.h"

class IPdfProgress;

// Sender; message; title; dialog type; buttons. Returns the dialog result.
using TKVGenericRequestEvent =
    std::function<int(TObject* sender, const std::string& message, const std::string& title, TMsgDlgType type,
                      TMsgDlgButtons buttons)>;
using TOcrStatusEvent = std::function<void(TObject* sender, const std::string& text)>;
using TOcrPercentEvent = std::function<void(TObject* sender, int percent, bool& abort)>;
using TIntegerEvent = std::function<void(TObject* sender, int32_t& value)>;

inline constexpr const char* kOcrExecuteError = "Fehler beim Ausführen der OCR-Texterkennung: '%s'";
inline constexpr const char* kOcrQuality = "OCR-Erkennungsqualität: %d Prozent";

// A word box in bitmap pixels.
struct TFloatRect {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Where a word sits on its text line, as the engine measured it (bitmap pixels, later page units): the
// left end of the word's part of the line's baseline, that part's length, the line's number (words of
// one line share it; -1: the engine gave no line) and the line's font size (0: unknown).
struct TOcrWordBaseline {
  double X = 0, Y = 0, Length = 0;
  int32_t Line = -1;
  double LineFontSize = 0;
};

// One word while it is processed: Bounds holds Left, Top, Width and Height once in page units.
struct TTextInfo {
  std::string Text;
  std::string FontName;
  TFontStyles FontStyles;
  double FontSize = 0;
  TBounds Bounds;
  double HorzScaling = 1;
  int32_t ZOrder = 0;
  TOcrWordBaseline Baseline;
};

class TCustomImageOcr : public TObject {
 public:
  TCustomImageOcr();
  ~TCustomImageOcr() override;
  TCustomImageOcr(const TCustomImageOcr&) = delete;
  TCustomImageOcr& operator=(const TCustomImageOcr&) = delete;

  // destination: Left, Top, Right, Bottom in page units (Y from the top). True when words were added.
  bool Execute(const TBitmap32& bitmap, const TPdfRect& destination, bool& ocrLangFail);

  int32_t Language() const { return language_; }
  void SetLanguage(int32_t value) { language_ = value; }
  // The picture's resolution in dots per inch; 0 (the default): its pixels over the destination's size.
  void SetPictureResolution(int32_t x, int32_t y) {
    pictureDpiX_ = x;
    pictureDpiY_ = y;
  }
  int32_t PictureDpiX() const { return pictureDpiX_; }
  int32_t PictureDpiY() const { return pictureDpiY_; }
  bool AutoRotate() const { return autoRotate_; }
  void SetAutoRotate(bool value) { autoRotate_ = value; }
  double RatioX() const { return ratioX_; }
  double RatioY() const { return ratioY_; }
  bool Abort() const { return abort_; }
  TPdfTextList* TextList() const { return textList_; }
  void SetTextList(TPdfTextList* value) { textList_ = value; }
  int32_t OCRConfidence() const { return ocrConfidence_; }
  void SetSideRotation(int32_t degrees) { sideRotation_ = degrees; }
  int32_t SideRotation() const { return sideRotation_; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> value) { progress_ = std::move(value); }
  // The words of the last run in page units, before they were handed to the text list (for tests).
  const std::vector<TTextInfo>& TextInfos() const { return textInfos_; }

  TOcrStatusEvent OnStatus;
  TOcrStatusEvent OnError;
  TOcrPercentEvent OnProgress;
  TIntegerEvent OnGetZOrder;
  TKVGenericRequestEvent OnInstallOcrLanguageRequest;
  TKVGenericDownloadFileEvent OnOcrLanguageDownload;

 protected:
  virtual bool DoExecute(const TBitmap32& bitmap, bool& hasRotatedImages, bool& ocrLangFail) = 0;

  void AddTextInfo(const std::string& text, const TFloatRect& bounds, TFontStyles styles, double fontSize,
                   const std::string& fontName, const TOcrWordBaseline& baseline = {});
  void DoStatus(const std::string& text);
  void DoError(const std::string& text);
  // False means stop.
  bool DoOcrProgress();
  void SetOCRConfidence(int32_t value) { ocrConfidence_ = value; }
  int32_t LanguageOrDefault();

 private:
  void ComputeBounds();
  // Groups the words into lines (the engine's lines, else words whose tops and bottoms agree), gives
  // every word of a line the line's mean top and height and one font size: the engine's, else the
  // median word height of the line.
  void AlignLines();
  void FillTextList();

  TPdfTextList* textList_ = nullptr;
  int32_t language_ = 0;
  int32_t pictureDpiX_ = 0, pictureDpiY_ = 0;
  bool autoRotate_ = true;
  std::atomic<bool> abort_{false};
  double offsetX_ = 0, offsetY_ = 0, ratioX_ = 1, ratioY_ = 1;
  std::vector<TTextInfo> textInfos_;
  bool hasRotatedOCRImages_ = false;
  int32_t ocrProgressPos_ = 0;
  int32_t zOrder_ = 0;
  std::shared_ptr<IPdfProgress> progress_;
  int32_t sideRotation_ = 0;
  int32_t ocrConfidence_ = 0;
};

// The ascent ratio the baseline is placed with; an unknown font name raises an assertion failure.
double OcrAscentRatio(const std::string& fontName);
