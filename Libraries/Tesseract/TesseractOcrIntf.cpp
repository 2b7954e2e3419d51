/*
 * Turns a picture into text by driving Tesseract through function pointers bound at run time. An
 * instance is configured while inactive, SetActive creates the engine, a picture comes in as a
 * bitmap, packed rows or a file name, and Recognize packs it and hands it over. The text getters
 * start Recognize themselves when recognized_ is false, then copy and free the library's strings.
 * A changed picture or rectangle goes through DropResults, so a later getter recognises afresh.
 * The pointer table is shared by all instances, while an engine handle belongs to one.
 */
#include "Libraries/Tesseract/TesseractOcrIntf.h"

#include <tesseract/capi.h>

#include <algorithm>
#include <cfenv>

#include "Common/DynamicLibrary.h"
#include "Common/Stream.h"
#include "Common/TextEncoding.h"
#include "Libraries/Codec/IncrementalWindowsBitmap.h"
#include "Platform/SystemUtils.h"

namespace {

// The entry points the component uses, bound once on the first recognition: the library (with its
// language models, OpenMP and image libraries some ten megabytes of mappings) is loaded only by runs
// that recognise text.
struct TOcrEntryPoints {
  TessBaseAPI* (*New)() = nullptr;
  void (*Delete)(TessBaseAPI*) = nullptr;
  int (*Init)(TessBaseAPI*, const char*, const char*, TessOcrEngineMode) = nullptr;
  void (*End)(TessBaseAPI*) = nullptr;
  void (*Clear)(TessBaseAPI*) = nullptr;
  void (*DeleteString)(const char*) = nullptr;
  const char* (*Version)() = nullptr;
  void (*SetImage)(TessBaseAPI*, const unsigned char*, int, int, int, int) = nullptr;
  void (*SetRectangle)(TessBaseAPI*, int, int, int, int) = nullptr;
  void (*SetPageSegMode)(TessBaseAPI*, TessPageSegMode) = nullptr;
  void (*SetSourceResolution)(TessBaseAPI*, int) = nullptr;
  int (*SetVariable)(TessBaseAPI*, const char*, const char*) = nullptr;
  int (*Recognize)(TessBaseAPI*, ETEXT_DESC*) = nullptr;
  char* (*GetUTF8Text)(TessBaseAPI*) = nullptr;
  char* (*GetHOCRText)(TessBaseAPI*, int) = nullptr;
  char* (*GetUNLVText)(TessBaseAPI*) = nullptr;
  int (*MeanTextConf)(TessBaseAPI*) = nullptr;
  // The picture library's version texts, freed with its own release function; reached through the
  // recognition library, which loads it.
  char* (*LeptonicaVersion)() = nullptr;
  int (*SetMsgSeverity)(int) = nullptr;
  char* (*ImagelibVersions)() = nullptr;
  void (*DeleteLibraryString)(void*) = nullptr;
  ETEXT_DESC* (*MonitorCreate)() = nullptr;
  void (*MonitorDelete)(ETEXT_DESC*) = nullptr;
  void (*MonitorSetCancelFunc)(ETEXT_DESC*, TessCancelFunc) = nullptr;
  void (*MonitorSetCancelThis)(ETEXT_DESC*, void*) = nullptr;
  int (*MonitorGetProgress)(ETEXT_DESC*) = nullptr;
  // The library's OpenMP runtime, reached through it; absent in a build without OpenMP.
  void (*OmpSetDynamic)(int) = nullptr;
  void (*OmpSetNumThreads)(int) = nullptr;
  int (*OmpGetNumProcs)() = nullptr;
  // True only when the entry points recognition needs were all bound; the OpenMP and picture
  // library pointers can still be null then.
  bool Loaded = false;
};

const TOcrEntryPoints& LoadedEntryPoints() {
  // The static initialiser runs once even when several threads arrive together. A failed load is
  // kept as well, so a library installed later is noticed only by a new process.
  static const TOcrEntryPoints table = [] {
    TOcrEntryPoints t;
    std::string reason;  // the component reports its own error
    void* library = OpenLibraryOnFirstUse(kOcrLibraryName, "OCR", reason);
    if (!library) return t;
    // The chain stops at the first missing symbol and leaves Loaded false, so EntryPoints never
    // hands out a table with a gap in this group.
    t.Loaded = BindSymbol(library, "TessBaseAPICreate", t.New) &&
               BindSymbol(library, "TessBaseAPIDelete", t.Delete) &&
               BindSymbol(library, "TessBaseAPIInit2", t.Init) &&
               BindSymbol(library, "TessBaseAPIEnd", t.End) &&
               BindSymbol(library, "TessBaseAPIClear", t.Clear) &&
               BindSymbol(library, "TessDeleteText", t.DeleteString) &&
               BindSymbol(library, "TessVersion", t.Version) &&
               BindSymbol(library, "TessBaseAPISetImage", t.SetImage) &&
               BindSymbol(library, "TessBaseAPISetRectangle", t.SetRectangle) &&
               BindSymbol(library, "TessBaseAPISetPageSegMode", t.SetPageSegMode) &&
               BindSymbol(library, "TessBaseAPISetSourceResolution", t.SetSourceResolution) &&
               BindSymbol(library, "TessBaseAPISetVariable", t.SetVariable) &&
               BindSymbol(library, "TessBaseAPIRecognize", t.Recognize) &&
               BindSymbol(library, "TessBaseAPIGetUTF8Text", t.GetUTF8Text) &&
               BindSymbol(library, "TessBaseAPIGetHOCRText", t.GetHOCRText) &&
               BindSymbol(library, "TessBaseAPIGetUNLVText", t.GetUNLVText) &&
               BindSymbol(library, "TessBaseAPIMeanTextConf", t.MeanTextConf) &&
               BindSymbol(library, "TessMonitorCreate", t.MonitorCreate) &&
               BindSymbol(library, "TessMonitorDelete", t.MonitorDelete) &&
               BindSymbol(library, "TessMonitorSetCancelFunc", t.MonitorSetCancelFunc) &&
               BindSymbol(library, "TessMonitorSetCancelThis", t.MonitorSetCancelThis) &&
               BindSymbol(library, "TessMonitorGetProgress", t.MonitorGetProgress);
    if (!t.Loaded) return t;
    // A null OmpSetDynamic stands for the whole group being absent; it is the one pointer
    // ShareLibraryThreads tests before using all three.
    if (!BindSymbol(library, "omp_set_dynamic", t.OmpSetDynamic) ||
        !BindSymbol(library, "omp_set_num_threads", t.OmpSetNumThreads) ||
        !BindSymbol(library, "omp_get_num_procs", t.OmpGetNumProcs))
      t.OmpSetDynamic = nullptr;
    // The picture library's messages stay unshown (its severity "none").
    constexpr int kLeptonicaSeverityNone = 6;
    if (BindSymbol(library, "setMsgSeverity", t.SetMsgSeverity)) t.SetMsgSeverity(kLeptonicaSeverityNone);
    // The version texts can only be released with lept_free, so if one of the three is missing
    // both version functions are switched off and LibraryText answers with an empty string.
    if (!BindSymbol(library, "getLeptonicaVersion", t.LeptonicaVersion) ||
        !BindSymbol(library, "getImagelibVersions", t.ImagelibVersions) ||
        !BindSymbol(library, "lept_free", t.DeleteLibraryString))
      t.LeptonicaVersion = t.ImagelibVersions = nullptr;
    return t;
  }();
  return table;
}

// The bound library; raises the component's error when it cannot be loaded.
const TOcrEntryPoints& EntryPoints() {
  const TOcrEntryPoints& table = LoadedEntryPoints();
  if (!table.Loaded) throw EOcrError(kOcrCannotInitialise);
  return table;
}

TessBaseAPI* Api(void* handle) {
  return static_cast<TessBaseAPI*>(handle);
}

// What the callers' engine modes mean today: the legacy recogniser, the newer recogniser (the cube
// engine's place is taken by the LSTM one), both, or the data's default.
TessOcrEngineMode MapEngineMode(TOcrEngineMode mode) {
  switch (mode) {
    case emTesseractOnly:
      return tesseract::OEM_TESSERACT_ONLY;
    case emCubeOnly:
      return tesseract::OEM_LSTM_ONLY;
    case emCombined:
      return tesseract::OEM_TESSERACT_LSTM_COMBINED;
    case emDefault:
      break;
  }
  // Reached for emDefault and for a number outside the enumeration.
  return tesseract::OEM_DEFAULT;
}

// The gray value the binding hands the library: trunc((76 r + 150 g + 29 b) / 255), at most 255.
uint8_t OcrGray(TColor32 c) {
  // The weights add up to 255, so white gives 65025 / 255 = 255 and pure green gives 38250 / 255 =
  // 150.
  const unsigned v = (76u * RedComponent(c) + 150u * GreenComponent(c) + 29u * BlueComponent(c)) / 255u;
  return uint8_t(v > 255 ? 255 : v);
}

// Floating-point traps off while the library works; the previous environment comes back after.
class TFloatingPointGuard {
 public:
  // feholdexcept saves the environment, clears the exception flags and stops trapping; restoring
  // it with fesetenv also discards flags the library raised meanwhile.
  TFloatingPointGuard() { std::feholdexcept(&saved_); }
  ~TFloatingPointGuard() { std::fesetenv(&saved_); }

 private:
  std::fenv_t saved_;
};

// Travels through the library as an untyped pointer to CancelTest. It lives on the stack of
// TOcr::Recognize, so it is valid only during the library's recognition call.
struct TMonitorContext {
  TOcr* ocr;
  ETEXT_DESC* monitor;
};

bool CancelTest(void* context, int words) {
  auto* ctx = static_cast<TMonitorContext*>(context);
  // Starts as false, so a handler that leaves the argument alone lets the recognition go on.
  bool cancel = false;
  try {
    ctx->ocr->OnProgress(ctx->ocr, cancel, EntryPoints().MonitorGetProgress(ctx->monitor), words);
  } catch (...) {
    cancel = true;  // no exception crosses the library
  }
  return cancel;
}

// A version text of the picture library; empty when it gives none.
std::string LibraryText(char* (*entry)()) {
  const auto& api = EntryPoints();
  // A missing library has already raised in EntryPoints above; a null entry only means that the
  // version functions were not bound.
  if (!entry) return {};
  try {
    char* text = entry();
    if (!text) return {};
    std::string result(text);
    api.DeleteLibraryString(text);
    return result;
  } catch (...) {
    return {};
  }
}

std::string ComponentName() {
  return "TOcr";
}

}  // namespace

TOcr::TOcr() = default;

TOcr::~TOcr() {
  try {
    // SetActive asks for the entry points before it looks at the state, so it can raise even for
    // an instance that was never active, and an exception leaving a destructor would end the
    // program.
    SetActive(false);
  } catch (...) {
  }
}

// Asking for the state loads the library, so the answer is loaded or not available, never
// ocrLibraryNotLoaded.
TOcrLibraryLoadState TOcr::LoadState() {
  return LoadedEntryPoints().Loaded ? ocrLibraryLoaded : ocrLibraryNotAvailable;
}

std::string TOcr::Version() {
  // This text belongs to the library and is not freed, unlike the results that pass through
  // TakeText.
  const char* text = EntryPoints().Version();
  return text ? text : "";
}

std::string TOcr::LeptonicaVersion() {
  return LibraryText(EntryPoints().LeptonicaVersion);
}

std::string TOcr::ImagelibVersions() {
  return LibraryText(EntryPoints().ImagelibVersions);
}

void TOcr::ShareLibraryThreads(int recognitions) {
  const TOcrEntryPoints& api = LoadedEntryPoints();
  // Uses the table without raising, so a missing library or runtime makes this call do nothing.
  if (!api.OmpSetDynamic) return;
  api.OmpSetDynamic(1);
  // With 16 processors and 3 recognitions each gets 5 threads; with 4 processors and 8
  // recognitions the division gives 0 and the outer max makes it 1. The inner max keeps a count of
  // 0 from dividing by zero. OpenMP applies the setting to parallel regions started from the
  // calling thread.
  api.OmpSetNumThreads(std::max(1, api.OmpGetNumProcs() / std::max(1, recognitions)));
}

void TOcr::SetActive(bool value) {
  const auto& api = EntryPoints();
  if (value == Active()) return;
  if (!value) {
    // Must run while handle_ is still set, because DropResults calls the library's Clear only on
    // an active instance.
    DropResults();
    api.End(Api(handle_));
    api.Delete(Api(handle_));
    handle_ = nullptr;
    return;
  }
  TessBaseAPI* handle = api.New();
  if (!handle) throw EOcrError(kOcrCannotInitialise);
  // The engine's remarks go nowhere (the setting is the library's, for every instance).
  api.SetVariable(handle, "debug_file", "/dev/null");
  std::string tessdata;
  // A data path "/opt/ocr" becomes "/opt/ocr/tessdata/". An empty path stays empty and is passed
  // as null below, which leaves the choice of folder to the library.
  if (!dataPath_.empty()) {
    tessdata = dataPath_;
    if (tessdata.back() != '/') tessdata += '/';
    tessdata += "tessdata/";  // the library wants the data folder itself, callers name its parent
  }
  const int result =
      api.Init(handle, tessdata.empty() ? nullptr : tessdata.c_str(),
               languageCode_.empty() ? nullptr : languageCode_.c_str(), MapEngineMode(engineMode_));
  // handle_ is assigned only after a successful Init, so the local handle has to be freed here.
  // The instance stays inactive and can be activated again with other settings.
  if (result != 0) {
    api.End(handle);
    api.Delete(handle);
    throw EOcrError(kOcrCannotInitialise);
  }
  handle_ = handle;
}

void TOcr::CheckInactive() const {
  if (Active())
    throw EOcrError("Cannot perform this operation on an active " + ComponentName() + " component");
}

void TOcr::CheckActive() const {
  if (!Active())
    throw EOcrError("Cannot perform this operation on an inactive " + ComponentName() + " component");
}

void TOcr::SetDataPath(const std::string& value) {
  // Path, language and engine mode are read only when SetActive initialises the engine, so a
  // change on an active instance would not reach it; all three setters therefore refuse.
  CheckInactive();
  dataPath_ = value;
}

void TOcr::SetLanguageCode(const std::string& value) {
  CheckInactive();
  languageCode_ = value;
}

void TOcr::SetEngineMode(TOcrEngineMode value) {
  CheckInactive();
  engineMode_ = value;
}

void TOcr::SetImage(const TBitmap32& bitmap) {
  // Recognize looks at the file name first, then at bilevel_, then at image_, so a bilevel picture
  // left here would hide the new image. The file name is not touched and has to be empty for the
  // image to be used.
  bilevel_ = TBilevelPicture();
  image_.Assign(bitmap);
  SetPictureRect(0, 0, image_.Width(), image_.Height());
  // SetPictureRect returns early when the new picture has the same size as the old one, so the
  // results must be dropped here as well.
  DropResults();
}

void TOcr::SetImage(TBitmap32&& bitmap) {
  bilevel_ = TBilevelPicture();
  image_ = std::move(bitmap);
  SetPictureRect(0, 0, image_.Width(), image_.Height());
  DropResults();
}

void TOcr::SetImage(TBilevelPicture&& picture) {
  image_.SetSize(0, 0);
  bilevel_ = std::move(picture);
  SetPictureRect(0, 0, bilevel_.Width, bilevel_.Height);
  DropResults();
}

void TOcr::SetPictureFileName(const std::string& value) {
  // The same name keeps picture and results, so a file rewritten under its old name is read again
  // only by the next Recognize.
  if (value == pictureFileName_) return;
  pictureFileName_ = value;
  image_.SetSize(0, 0);
  bilevel_ = TBilevelPicture();
  DropResults();
}

void TOcr::SetPictureRect(int left, int top, int width, int height) {
  // An unchanged rectangle keeps the existing results, which spares a second recognition.
  if (left == pictureLeft_ && top == pictureTop_ && width == pictureWidth_ && height == pictureHeight_)
    return;
  pictureLeft_ = left;
  pictureTop_ = top;
  pictureWidth_ = width;
  pictureHeight_ = height;
  DropResults();
}

void TOcr::DropResults() {
  // Clear frees the engine's picture and results but keeps the language data loaded. pictureData_
  // is emptied only when there were results, and Recognize relies on that after it has filled the
  // buffer.
  if (recognized_ && Active()) {
    pictureData_.clear();
    EntryPoints().Clear(Api(handle_));
  }
  recognized_ = false;
}

std::vector<uint8_t> TOcr::GrayData(const TBitmap32& bitmap) {
  // One byte a pixel without padding between rows, which is why Recognize passes the width as the
  // bytes per line.
  std::vector<uint8_t> data(bitmap.PixelCount());
  const TColor32* p = bitmap.Bits();
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = OcrGray(p[i]);
  return data;
}

std::vector<uint8_t> TOcr::MonochromeData(const TBitmap32& bitmap) {
  // Rows are rounded up to whole bytes: a width of 10 takes 2 bytes. Pixel 9 then lands in byte 9
  // >> 3 = 1 under the mask 0x80 >> 1 = 0x40. Red alone decides, with 128 still black and 129
  // white.
  const size_t rowBytes = (size_t(bitmap.Width()) + 7) / 8;
  std::vector<uint8_t> data(rowBytes * size_t(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    const TColor32* row = bitmap.ScanLine(y);
    uint8_t* out = data.data() + size_t(y) * rowBytes;
    for (int x = 0; x < bitmap.Width(); ++x)
      if (RedComponent(row[x]) > 128) out[x >> 3] |= uint8_t(0x80u >> (x & 7));
  }
  return data;
}

bool TOcr::FileData(const std::string& fileName, std::vector<uint8_t>& data, int& width, int& height,
                    bool& monochrome) {
  // Declared before the reader that works on it, so it is destroyed after the reader.
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(fileName, TFileMode::OpenRead);
  } catch (const std::exception&) {
    return false;
  }
  TIncrementalWindowsBitmap reader;
  if (!reader.InitializeRead(file.get(), TIncrementalWindowsBitmapRowOrder::roTopDown)) return false;
  width = reader.BitmapWidth();
  height = reader.BitmapHeight();
  // The file's own bit depth chooses the packing; useMonochromeData_ has no say here.
  monochrome = reader.BitCount() == 1;
  const size_t rowBytes = monochrome ? (size_t(width) + 7) / 8 : size_t(width);
  // Zero filling matters for 1-bit data, because the loop only sets bits for white pixels and
  // never clears any.
  data.assign(rowBytes * size_t(height), 0);
  std::vector<TColor32> row{};
  row.resize(size_t(width));
  for (int y = 0; y < height; ++y) {
    // By now the size and part of the data have been changed, so a caller must ignore all outputs
    // when the result is false.
    if (!reader.Read(row.data(), width)) return false;
    uint8_t* out = data.data() + size_t(y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      if (!monochrome)
        out[x] = OcrGray(row[size_t(x)]);
      else if (RedComponent(row[size_t(x)]) > 128)
        out[x >> 3] |= uint8_t(0x80u >> (x & 7));
    }
  }
  reader.FinalizeRead(true);
  return true;
}

void TOcr::Recognize() {
  CheckActive();
  // Sets recognized_ to false up front, so each early return below leaves the instance without
  // results.
  DropResults();
  int width = image_.Width(), height = image_.Height();
  bool monochrome = useMonochromeData_;
  if (!pictureFileName_.empty()) {
    if (AsciiLower(ExtractFileExt(pictureFileName_)) != ".bmp")
      throw EAssertionFailed("only bitmap supported at time");
    if (!FileData(pictureFileName_, pictureData_, width, height, monochrome)) {
      pictureData_.clear();
      return;
    }
    // Replaces a rectangle the caller set with the whole picture. recognized_ is already false, so
    // the DropResults inside leaves the freshly filled pictureData_ alone.
    SetPictureRect(0, 0, width, height);
  } else if (!bilevel_.Empty()) {
    // An empty pictureData_ is the sign further down that the rows come from bilevel_.
    pictureData_.clear();
    width = bilevel_.Width;
    height = bilevel_.Height;
    monochrome = true;
  } else {
    if (image_.Empty()) return;
    pictureData_ = useMonochromeData_ ? MonochromeData(image_) : GrayData(image_);
  }
  const auto& api = EntryPoints();
  // Zero bytes per pixel is how Tesseract is told of 1-bit rows. A width of 10 gives 2 bytes per
  // line for them and 10 for gray.
  const int bytesPerPixel = monochrome ? 0 : 1;
  const int bytesPerLine = monochrome ? (width + 7) / 8 : width;
  // Set on each run, because the segmentation mode may be changed while the instance is active.
  api.SetPageSegMode(Api(handle_), TessPageSegMode(pageSegmentation_));
  // A black-and-white picture's rows are handed as they are: the library copies them.
  const uint8_t* data = pictureData_.empty() ? bilevel_.Rows.data() : pictureData_.data();
  // Has to come before the resolution and the rectangle: both apply to the current picture, and a
  // new picture resets the rectangle to its full size.
  api.SetImage(Api(handle_), data, width, height, bytesPerPixel, bytesPerLine);
  if (sourceResolution_ > 0) api.SetSourceResolution(Api(handle_), sourceResolution_);
  api.SetRectangle(Api(handle_), pictureLeft_, pictureTop_, pictureWidth_, pictureHeight_);
  try {
    TFloatingPointGuard guard;
    ETEXT_DESC* monitor = nullptr;
    TMonitorContext context{this, nullptr};
    // Without a handler the monitor stays null and the recognition runs without progress or
    // cancelling.
    if (OnProgress) {
      monitor = api.MonitorCreate();
      context.monitor = monitor;
      api.MonitorSetCancelFunc(monitor, CancelTest);
      api.MonitorSetCancelThis(monitor, &context);
    }
    const int result = api.Recognize(Api(handle_), monitor);
    if (monitor) api.MonitorDelete(monitor);
    // A nonzero result counts as no results; the caller learns of it through Recognized or an
    // empty text, not through an exception.
    recognized_ = result == 0;
  } catch (...) {
    recognized_ = false;
  }
}

std::string TOcr::TakeText(char* text) {
  if (!text) return {};
  // Copied first, because the library's buffer is gone after DeleteString.
  std::string result(text);
  EntryPoints().DeleteString(text);
  return result;
}

std::string TOcr::Utf8Text() {
  CheckActive();
  if (!recognized_) Recognize();
  // Recognize can come back without results, for example with no picture or an unreadable file,
  // hence the second test.
  if (!recognized_) return {};
  return TakeText(EntryPoints().GetUTF8Text(Api(handle_)));
}

std::string TOcr::GetHtmlText(int pageNumber) {
  CheckActive();
  if (!recognized_) Recognize();
  if (!recognized_) return {};
  // The library counts pages from 0, so page 1 is passed as 0.
  return TakeText(EntryPoints().GetHOCRText(Api(handle_), pageNumber - 1));
}

std::string TOcr::UnlvText() {
  CheckActive();
  if (!recognized_) Recognize();
  if (!recognized_) return {};
  // The engine writes this format in Latin-1 ("~" marks a rejected character, "^" a suspect one).
  std::string text;
  // Latin-1 codes equal the Unicode code points. The cast through uint8_t keeps a byte such as
  // 0xE4 at U+00E4, where a signed char would turn it into a huge value.
  for (const char c : TakeText(EntryPoints().GetUNLVText(Api(handle_))))
    AppendUtf8(text, char32_t(uint8_t(c)));
  return text;
}

int TOcr::Confidence() {
  CheckActive();
  // Passes the library's value on directly, without the recognized_ test of the text getters.
  return EntryPoints().MeanTextConf(Api(handle_));
}
