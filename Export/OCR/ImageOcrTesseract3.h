// TImageOcrTesseract3: recognition of a bitmap with the Tesseract binding. Makes sure the language data
// is there (asking before any download), prepares the picture, runs the engine on a thread of its own
// while the caller's thread keeps reporting progress and passes a cancel on, reads the hOCR result and
// hands every word with its box on the original picture to AddTextInfo.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Export/OCR/CustomImageOcr.h"
#include "Export/OCR/ImageOcrPrepare.h"

inline constexpr const char* kOcrLanguageQuestion =
    "OCR-Sprachpaket \"%s\" ist nicht installiert.\r\nMöchten Sie das Sprachpaket jetzt herunterladen?";
inline constexpr const char* kOcrLanguageMissingPackage =
    "OCR-Sprachpaket \"%s\" ist nicht installiert.\r\nEs ist im Paket \"%s\" enthalten.";
inline constexpr const char* kOcrLanguageLoading = "OCR-Sprachpaket \"%s\" wird geladen..";
inline constexpr const char* kOcrLanguageLoadFailed = "OCR-Sprachpaket \"%s\" konnte nicht geladen werden.";
// Why a picture was left without text when its language was not there, in one line.
inline constexpr const char* kOcrLanguageNotInstalled =
    "OCR-Sprachpaket \"%s\" ist nicht installiert (es ist im Paket \"%s\" enthalten)";
// A language identifier the language table does not hold (no package can bring it).
inline constexpr const char* kOcrLanguageUnknown = "Die OCR-Sprache %d ist unbekannt";
inline constexpr const char* kOcrRunning = "Texterkennung mit OCR (%s) wird durchgeführt...";
inline constexpr const char* kOcrWaitingForCancel = "Warten auf Abbruch von Tesseract...";
inline constexpr const char* kOcrNoText = "Texterkennung fehlgeschlagen: Es wurde kein Text erkannt";
inline constexpr const char* kOcrProcessing = "Erkannte Texte werden verarbeitet...";
inline constexpr const char* kOcrParseFailed =
    "Texterkennung fehlgeschlagen: Fehler beim Parsen der hOCR-Daten";
inline constexpr const char* kOcrDone = "Texterkennung mit OCR durchgeführt";

struct TRecognitionJob;

struct TTesseract3WordData {
  std::string OcrWord;
  TRect BBox;         // pixels of the prepared picture
  int32_t Line = -1;  // its line in the line list
};

// One text line of the hOCR, in pixels of the prepared picture: its box, its baseline (at x it lies at
// Bottom + BaselineOffset + BaselineSlope * (x - Left)) and its height from the lowest descender to
// the highest ascender (the engine's x_size; 0 when it gave none).
struct TTesseract3LineData {
  TRect BBox;
  bool HasBaseline = false;
  double BaselineSlope = 0, BaselineOffset = 0;
  double Size = 0;
  // The baseline's height at x; the box's bottom without a baseline.
  double BaselineAt(double x) const;
};

// Reads the words of Tesseract's hOCR in the engine's reading order (areas, paragraphs, lines).
// Text lines of every kind (ordinary, header, caption, floating) are read as lines; picture and
// separator areas are passed over. False with the reason on a structure that is not hOCR; a line
// attribute that cannot be read is left out.
bool ParseHocr(const std::string& hocr, std::vector<TTesseract3WordData>& words,
               std::vector<TTesseract3LineData>& lines, std::string& error);
bool ParseHocr(const std::string& hocr, std::vector<TTesseract3WordData>& words, std::string& error);

// The memory the recognition of a picture of width x height pixels at the resolution holds at most,
// besides the picture it is handed: the enlarged copy (TBitmap32ImageOcrPrepare), the black-and-white
// picture at a bit a pixel with its turned copy and the piece the engine reads, and an engine with its
// language data and its working set for that piece.
uint64_t RecognitionWorkingBytes(int width, int height, int ppiX, int ppiY, int upsamplingDpi);

// The engine reads no picture with a side longer than this.
inline constexpr int kMostEngineSide = 32767;
// Pixels two neighbouring pieces of a picture share: more than the tallest line of text at the
// recognition's resolution, so that each word lies whole in the piece that keeps it.
inline constexpr int kOcrPieceOverlap = 512;

// A piece of a prepared picture the engine reads on its own, and the part of it whose words it keeps
// (from Keep to KeepRight and KeepBottom): neighbouring pieces overlap, and each word is kept by the
// piece whose part holds the middle of its box.
struct TOcrPiece {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int KeepLeft = 0, KeepTop = 0, KeepRight = 0, KeepBottom = 0;
};
// The pieces of a prepared picture of width x height pixels, from the top left, row by row: the whole
// picture up to kMostRecognitionPixels with no side above kMostEngineSide (the engine's working set
// grows with the picture it reads), else bands of about kMostRecognitionPixels (and columns no wider than
// kMostEngineSide), each starting at a multiple of 8 pixels across.
std::vector<TOcrPiece> OcrPiecesOf(int width, int height);

class TImageOcrTesseract3 : public TCustomImageOcr {
 public:
  int UpsamplingDPI = 300;
  // Where language packs come from (a setting); empty: no download, the user is told the package.
  std::string LanguageServer;
  // How often the recognition thread is polled.
  int PollMilliseconds = 200;
  // How far the engine has got with the current picture, 0 to 100 (written by the engine's thread).
  int EngineProgress() const;
  // Why the last Execute recognised nothing for want of its language (not installed and not fetched,
  // or the download failed); empty when the language was there.
  const std::string& LanguageFailure() const { return languageFailure_; }

 protected:
  bool DoExecute(const TBitmap32& bitmap, bool& hasRotatedImages, bool& ocrLangFail) override;

 private:
  bool CheckOcrLanguage(bool& ocrLangFail);

  std::shared_ptr<TRecognitionJob> job_;  // while the engine runs
  std::string languageFailure_;
};
