/*
 * Recognises the words of one page picture and converts them to page records, and separately
 * downloads a file over HTTP. Recognition runs through a local text list: the engine adapter fills
 * it, then each item is copied into the caller's vector with its Y axis flipped. The download
 * streams into an atomically written file and counts only if it arrived whole.
 */
#include "Export/OCR/ImageOcrPage.h"

#include <atomic>

#include "Common/AtomicFile.h"
#include "Export/OCR/ImageOcrPrepare.h"
#include "Libraries/Codec/RasterFormatError.h"
#include "Libraries/PDF/File/DocumentSourceHttp.h"
#include "Libraries/PDF/Fonts/FontManager.h"

bool RecognizeImagePage(const TBitmap32& image, float pageWidth, float pageHeight,
                        const TImageOcrPageOptions& options, std::vector<TMergerOcrChar>& words) {
  words.clear();
  // The recognition's memory is announced first: a join recognising pictures side by side runs fewer at
  // once where they would need more than its budget (ImagePagePipeline.h).
  const int dpiX = options.DpiX > 0 ? options.DpiX : PictureDpi(image.Width(), pageWidth);
  const int dpiY = options.DpiY > 0 ? options.DpiY : PictureDpi(image.Height(), pageHeight);
  // Must come before any engine work, and uses the same resolutions and target resolution the
  // recognition gets below, so that the reserved amount matches the enlargement that will really
  // happen.
  ReserveRasterWork(RecognitionWorkingBytes(image.Width(), image.Height(), dpiX, dpiY, kRecognitionDpi));
  TPdfTextList textList;
  const std::shared_ptr<IFontManager> fonts = options.FontManager ? options.FontManager : CreateFontManager();
  textList.SetDefaultFontItem(fonts->CreateStandardFontItem("DefaultFontRes", "Arial"));
  TImageOcrTesseract3 ocr;
  ocr.OnStatus = options.OnStatus;
  ocr.OnError = options.OnError;
  ocr.OnProgress = options.OnProgress;
  ocr.SetLanguage(options.Language);
  ocr.SetPictureResolution(dpiX, dpiY);
  ocr.UpsamplingDPI = kRecognitionDpi;
  ocr.SetTextList(&textList);
  ocr.OnInstallOcrLanguageRequest = options.OnInstallOcrLanguageRequest;
  ocr.OnOcrLanguageDownload = options.OnOcrLanguageDownload;
  ocr.LanguageServer = options.LanguageServer;
  bool languageFailed = false;
  if (!ocr.Execute(image, {0, 0, pageWidth, pageHeight}, languageFailed)) {
    // A false result has several causes; only a language failure with a message becomes an
    // exception, the rest return false with words still empty.
    if (languageFailed && !ocr.LanguageFailure().empty()) throw EImageOcrSkipped(ocr.LanguageFailure());
    return false;
  }
  words.reserve(size_t(textList.Count()));
  for (int32_t i = 0; i < textList.Count(); ++i) {
    TMergerOcrChar word;
    if (const auto* text = dynamic_cast<const TPdfText*>(textList.Item(i))) {
      word.Position.X = float(text->BaseLine().X);
      // Baselines are measured from the top of the page, the records from its bottom: on a page
      // 842 high, a baseline at 100 becomes 742.
      word.Position.Y = float(pageHeight - text->BaseLine().Y);
      word.Text = text->Text();
      word.FontSize = float(text->FontSize());
      word.Width = float(text->RealWidth());
    } else {
      // An item of another kind still yields a record, empty but for its size, so words keeps one
      // entry per list item.
      word.FontSize = 10;
    }
    words.push_back(std::move(word));
  }
  return true;
}

bool DownloadUrlToFile(const std::vector<std::string>& urls, const std::string& fileName,
                       const TDownloadProgress& progress) {
  if (urls.size() != 1) return false;
  THttpStream http;
  std::atomic<bool> failed{false};  // set on the download thread
  bool cancel = false, written = false;
  http.OnError = [&failed](TObject*, const std::string&) { failed = true; };
  http.Open(urls.front());
  if (failed || http.GetSize() < 0) return false;
  try {
    written = WriteFileAtomically(fileName, [&](TStream& out) {
      std::vector<uint8_t> buffer(1 << 16);
      for (;;) {
        // Called before each read, so also once after the last block; a cancel set then still
        // discards the complete download.
        if (progress) progress(out.GetSize(), http.GetSize(), cancel);
        if (cancel) return false;  // the temporary file goes, nothing is written
        const int64_t n = http.Read(buffer.data(), int64_t(buffer.size()));
        if (n <= 0) break;
        out.WriteBuffer(buffer.data(), n);
      }
      // The loop ends alike on the end of data and on a failed read; comparing the sizes tells a
      // full transfer from a broken one.
      return !failed && out.GetSize() == http.GetSize();
    });
  } catch (const Exception&) {
    return false;
  }
  return written && !failed && !cancel;
}
