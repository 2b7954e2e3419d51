// TOcr: one recognition engine instance of the linked Tesseract library, fed with a TBitmap32 as 8-bit
// gray or packed 1-bit rows, with results as text, hOCR and mean confidence.
//
// The library is loaded by its system name on first use and reached through one table of entry points,
// filled once; it is never looked up in the current folder. Without it LoadState is
// ocrLibraryNotAvailable and activating an instance raises kOcrCannotInitialise. The engine-mode numbers are
// mapped to what the caller means (the old "cube" engine became the LSTM recogniser).
//
// Cancelling: Recognize hands the library a monitor whose cancel test calls OnProgress, so a handler
// that sets Cancel stops the recognition at the next word the library finishes.
//
// The library's own remarks ("Empty page!!", "Invalid resolution", "Image too large") are no messages
// of the program: they go nowhere, not to its standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Libraries/Codec/BilevelPicture.h"
#include "Libraries/Codec/Bitmap32.h"

class EOcrError : public Exception {
 public:
  using Exception::Exception;
};

enum TOcrEngineMode : uint8_t { emTesseractOnly, emCubeOnly, emCombined, emDefault };
enum TOcrPageSegmentation : uint8_t {
  psOSDOnly,
  psAutoOSD,
  psAutoOnly,
  psAuto,
  psSingleColumn,
  psSingleVerticalBlock,
  psSingleBlock,
  psSingleLine,
  psSingleWord,
  psCircleWord,
  psSingleChar
};
enum TOcrLibraryLoadState : uint8_t { ocrLibraryNotLoaded, ocrLibraryNotAvailable, ocrLibraryLoaded };

// Sender; Cancel (set it to stop); progress 0 .. 100; words recognised so far.
using TOcrProgressEvent = std::function<void(TObject* sender, bool& cancel, int progress, int wordCount)>;

inline constexpr const char* kOcrLibraryName = "libtesseract.so.5";
inline constexpr const char* kOcrCannotInitialise = "Tesseract Bibliothek kann nicht initialisiert werden";

class TOcr : public TObject {
 public:
  TOcr();
  ~TOcr() override;
  TOcr(const TOcr&) = delete;
  TOcr& operator=(const TOcr&) = delete;

  // True creates and initialises an instance (raises EOcrError when it cannot), False ends it.
  void SetActive(bool value);
  bool Active() const { return handle_ != nullptr; }
  // The library's engine instance; nullptr while inactive.
  void* Handle() const { return handle_; }

  // The folder that holds the "tessdata" folder. Changing it, the language or the engine mode while
  // active raises EOcrError.
  const std::string& DataPath() const { return dataPath_; }
  void SetDataPath(const std::string& value);
  const std::string& LanguageCode() const { return languageCode_; }
  void SetLanguageCode(const std::string& value);
  TOcrEngineMode EngineMode() const { return engineMode_; }
  void SetEngineMode(TOcrEngineMode value);
  TOcrPageSegmentation PageSegmentation() const { return pageSegmentation_; }
  void SetPageSegmentation(TOcrPageSegmentation value) { pageSegmentation_ = value; }
  // The picture's resolution in dots per inch, told to the library (0: let it estimate).
  int SourceResolution() const { return sourceResolution_; }
  void SetSourceResolution(int value) { sourceResolution_ = value; }
  bool UseMonochromeData() const { return useMonochromeData_; }
  void SetUseMonochromeData(bool value) { useMonochromeData_ = value; }

  // The picture; setting it resets the rectangle to the whole picture and drops the results.
  const TBitmap32& Image() const { return image_; }
  void SetImage(const TBitmap32& bitmap);
  void SetImage(TBitmap32&& bitmap);
  // A black-and-white picture at a bit a pixel in place of Image, whose rows the library gets as they
  // are (1-bit data, whatever UseMonochromeData says); setting it empties Image, resets the rectangle
  // to the whole picture and drops the results. Setting Image drops it.
  void SetImage(TBilevelPicture&& picture);
  // A picture read from a Windows bitmap file (".bmp") instead of Image: setting another name empties
  // Image and drops the results. Recognize raises EAssertionFailed for a name of another kind; a file
  // that cannot be opened or read gives no picture.
  const std::string& PictureFileName() const { return pictureFileName_; }
  void SetPictureFileName(const std::string& value);
  int PictureLeft() const { return pictureLeft_; }
  int PictureTop() const { return pictureTop_; }
  int PictureWidth() const { return pictureWidth_; }
  int PictureHeight() const { return pictureHeight_; }
  void SetPictureRect(int left, int top, int width, int height);

  // Runs the recognition; afterwards Recognized() tells whether results exist.
  void Recognize();
  bool Recognized() const { return recognized_; }
  // Results; each recognises first when there are none yet, and is empty when there still are none.
  std::string Utf8Text();
  std::string Text() { return Utf8Text(); }
  // The text in the UNLV format, as UTF-8.
  std::string UnlvText();
  // hOCR of the page, counted from 1.
  std::string GetHtmlText(int pageNumber);
  int Confidence();

  static std::string Version();
  // The versions of the picture library under the engine and of the image libraries it uses; empty
  // when it cannot tell.
  static std::string LeptonicaVersion();
  static std::string ImagelibVersions();
  static TOcrLibraryLoadState LoadState();
  // The library's parallel teams follow the machine's load: each of the recognitions running side by
  // side gets its share of the processors (nothing without the library or its OpenMP runtime).
  static void ShareLibraryThreads(int recognitions);

  // The packed picture as the library gets it (8-bit gray or 1-bit rows, a set bit being white).
  static std::vector<uint8_t> GrayData(const TBitmap32& bitmap);
  static std::vector<uint8_t> MonochromeData(const TBitmap32& bitmap);
  // The packed picture of a Windows bitmap file (1-bit data for a 1-bit file, else 8-bit gray) with its
  // size; false when the file cannot be opened or read.
  static bool FileData(const std::string& fileName, std::vector<uint8_t>& data, int& width, int& height,
                       bool& monochrome);

  TOcrProgressEvent OnProgress;

 private:
  void CheckInactive() const;
  void CheckActive() const;
  void DropResults();
  std::string TakeText(char* text);

  void* handle_ = nullptr;
  std::string dataPath_;
  std::string languageCode_ = "eng";
  TOcrEngineMode engineMode_ = emDefault;
  TOcrPageSegmentation pageSegmentation_ = psAuto;
  TBitmap32 image_;
  TBilevelPicture bilevel_;
  std::string pictureFileName_;
  std::vector<uint8_t> pictureData_;
  int pictureLeft_ = 0, pictureTop_ = 0, pictureWidth_ = 0, pictureHeight_ = 0;
  bool recognized_ = false;
  bool useMonochromeData_ = false;
  int sourceResolution_ = 0;
};
