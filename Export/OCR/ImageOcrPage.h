// The OCR of one image page as a join asks for it: the words of the picture, recognised with the
// Tesseract adapter, as records in page points from the lower left corner (the left end of each word's
// baseline), ready for the page's invisible text layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Export/OCR/ImageOcrTesseract3.h"
#include "Libraries/PDF/Engine/Sandrel.h"

struct TImageOcrPageOptions {
  int32_t Language = 0;
  // The picture's resolution in dots per inch, as the join gives it (OcrResolution); 0: the page's, its
  // pixels over the page size.
  int32_t DpiX = 0, DpiY = 0;
  std::string LanguageServer;
  TOcrStatusEvent OnStatus;
  TOcrStatusEvent OnError;
  TOcrPercentEvent OnProgress;
  // Unassigned: a missing language is never downloaded (batch runs).
  TKVGenericRequestEvent OnInstallOcrLanguageRequest;
  TKVGenericDownloadFileEvent OnOcrLanguageDownload;
  // The font service of the document the words go into; unassigned: a service of the call's own.
  std::shared_ptr<IFontManager> FontManager;
};

// The resolution pictures are enlarged to for recognition.
inline constexpr int kRecognitionDpi = 300;

// False when nothing was recognised (no text, an error or a cancel); words is emptied first. Raises what
// the memory budget of a join raises when the picture is no longer wanted (ReserveRasterWork). A language
// that is not installed and was not fetched raises EImageOcrSkipped naming it: the run reports the pages
// left without text.
bool RecognizeImagePage(const TBitmap32& image, float pageWidth, float pageHeight,
                        const TImageOcrPageOptions& options, std::vector<TMergerOcrChar>& words);

// Downloads the address into the file with the library's http(s) reader; the download handler of a run
// that may fetch language packs. A cancelled download writes nothing and gives false.
// Bytes fetched so far and the whole size (0 when unknown); set cancel to stop the download.
using TDownloadProgress = std::function<void(int64_t position, int64_t total, bool& cancel)>;
bool DownloadUrlToFile(const std::vector<std::string>& urls, const std::string& fileName,
                       const TDownloadProgress& progress = {});
