// Image inputs of the engine: one page per selected picture of a file. JPEG files are passed through
// undecoded where they can be (JpegPassThrough.h), also when their words are recognised (the recognition
// gets the decoded picture, the page keeps the file's data) and when they are too large to be decoded for
// that (the page is left without text, and named); every other picture is decoded and stored by
// its colours: black-and-white as 1-bit data (JBIG2 with the optional encoder, else Flate), gray as 8-bit
// gray, colour as 8-bit RGB (JPEG again when the source was a damaged JPEG file), CMYK as its four inks,
// with a soft mask when some pixel is not opaque.
//
// The Exif orientation of a decoded picture is applied to the bitmap, so that the page, the picture
// and the words the OCR handler finds on it are upright whether or not the file was passed through; on a
// passed-through page turned by its /Rotate, the words are laid over the picture turned with it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/Codec/Bitmap32ImageConv.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Libraries/Codec/RasterFormats/Jpeg.h"
#include "Libraries/Codec/RasterFormats/Png.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/ImagePage.h"
#include "Libraries/PDF/Engine/ImagePagePipeline.h"
#include "Libraries/PDF/Engine/Jbig2Encoder.h"
#include "Libraries/PDF/Engine/JpegPassThrough.h"
#include "Libraries/PDF/Engine/ParallelDeflate.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Engine/StreamedJoin.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Platform/SystemUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMergeStatusImageNo = "Bild Nr.%d \"%s\" wird zusammengeführt..";

bool BeginsWithJpegMarker(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::OpenRead);
  uint8_t head[2] = {};
  return file.Read(head, 2) == 2 && head[0] == 0xFF && head[1] == 0xD8;
}

// Flate-encodes bytes as the stream's content (pictures are large: on several cores).
void StoreFlate(TPdfStream& stream, std::span<const uint8_t> bytes) {
  stream.Dictionary()->AddName("Filter", "FlateDecode");
  const std::vector<uint8_t> encoded = DeflateInParallel(bytes);
  stream.PdfStream().WriteBuffer(encoded.data(), int64_t(encoded.size()));
}

// Stores the pixel data of a PNG file (PngPixelStream) as they are: the file's own compression serves,
// and nothing is compressed again. Samples of 8 bits of so many components, unless said otherwise.
void StorePngData(TPdfStream& stream, std::span<const uint8_t> data, int32_t colors, int32_t width,
                  int32_t bits = 8) {
  TPdfDictionary& dictionary = *stream.Dictionary();
  dictionary.AddName("Filter", "FlateDecode");
  TPdfDictionary& parameters = *dictionary.AddDictionary("DecodeParms");
  parameters.AddInteger("Predictor", 15);
  parameters.AddInteger("Colors", colors);
  parameters.AddInteger("BitsPerComponent", bits);
  parameters.AddInteger("Columns", width);
  stream.PdfStream().WriteBuffer(data.data(), int64_t(data.size()));
}

// The same, when a reader decodes the file's data to the same pixels as the bitmap's colour class gives.
bool StorePngPixels(TPdfStream& stream, const std::string& fileName, TRasterFormat& format,
                    const TBitmap32& bitmap, bool rgb) {
  if (!dynamic_cast<TPNGRasterFormat*>(&format) ||
      format.Orientation() != TRasterImageOrientation::rioNotSpecified)
    return false;
  const std::vector<uint8_t> data = PngPixelStream(fileName, rgb, bitmap.Width(), bitmap.Height());
  if (data.empty()) return false;
  StorePngData(stream, data, rgb ? 3 : 1, bitmap.Width());
  return true;
}

// Pixel data of a picture, filled completely by its maker and so never cleared first.
struct TPixelBytes {
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;
  explicit TPixelBytes(size_t size) : Data(new uint8_t[size]), Size(size) {}
  operator std::span<const uint8_t>() const { return {Data.get(), Size}; }
};

// The magnitude of a filtered byte taken as a signed number: the measure by which PNG writers pick the
// filter of a row.
inline unsigned Magnitude(uint8_t v) {
  return v < 128 ? v : 256u - v;
}

// One row of 8-bit samples behind the PNG filter that leaves the smallest sum of magnitudes: its tag,
// then the filtered bytes. previous is the row above (zeros for the first), channels its bytes a pixel.
void FilterRow(const uint8_t* row, const uint8_t* previous, size_t length, size_t channels, uint8_t* out) {
  uint64_t cost[5] = {};
  for (size_t i = 0; i < length; ++i) {
    const uint8_t x = row[i], a = i >= channels ? row[i - channels] : 0, b = previous[i],
                  c = i >= channels ? previous[i - channels] : 0;
    cost[0] += Magnitude(x);
    cost[1] += Magnitude(uint8_t(x - a));
    cost[2] += Magnitude(uint8_t(x - b));
    cost[3] += Magnitude(uint8_t(x - (unsigned(a) + b) / 2));
    cost[4] += Magnitude(uint8_t(x - PaethPredictor(a, b, c)));
  }
  const int type = int(std::min_element(std::begin(cost), std::end(cost)) - std::begin(cost));
  *out++ = uint8_t(type);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t a = i >= channels ? row[i - channels] : 0, b = previous[i],
                  c = i >= channels ? previous[i - channels] : 0;
    const uint8_t prediction = type == 1   ? a
                               : type == 2 ? b
                               : type == 3 ? uint8_t((unsigned(a) + b) / 2)
                               : type == 4 ? PaethPredictor(a, b, c)
                                           : 0;
    out[i] = uint8_t(row[i] - prediction);
  }
}

// The samples of a picture as rows behind their PNG filters (/Predictor 15 with /Colors channels): what
// deflate packs far tighter than the samples as they stand. samples(y, out) writes the bytes of row y.
// The rows are filtered on a few threads, each block from the row above its first.
template <class TSamples>
TPixelBytes FilteredRows(int width, int height, size_t channels, TSamples samples) {
  const size_t length = size_t(width) * channels;
  TPixelBytes out((length + 1) * size_t(height));
  constexpr int kRowsAtOnce = 64;
  const int blocks = (height + kRowsAtOnce - 1) / kRowsAtOnce;
  std::atomic<int> next{0};
  auto work = [&] {
    std::vector<uint8_t> previous(length), current(length);
    for (int block = next++; block < blocks; block = next++) {
      const int first = block * kRowsAtOnce, last = std::min(height, first + kRowsAtOnce);
      if (first == 0)
        std::fill(previous.begin(), previous.end(), uint8_t(0));
      else
        samples(first - 1, previous.data());
      for (int y = first; y < last; ++y) {
        samples(y, current.data());
        FilterRow(current.data(), previous.data(), length, channels,
                  out.Data.get() + size_t(y) * (length + 1));
        std::swap(previous, current);
      }
    }
  };
  RunOnFewThreads(size_t(blocks), work);
  return out;
}

// Red, green and blue of each pixel, filtered.
TPixelBytes FilteredRgb(const TBitmap32& bitmap) {
  return FilteredRows(bitmap.Width(), bitmap.Height(), 3, [&bitmap](int y, uint8_t* out) {
    const TColor32* pixel = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, out += 3) {
      out[0] = RedComponent(pixel[x]);
      out[1] = GreenComponent(pixel[x]);
      out[2] = BlueComponent(pixel[x]);
    }
  });
}

// One byte a pixel, the value pick gives, filtered.
template <class TPick>
TPixelBytes FilteredBytes(const TBitmap32& bitmap, TPick pick) {
  return FilteredRows(bitmap.Width(), bitmap.Height(), 1, [&bitmap, pick](int y, uint8_t* out) {
    const TColor32* pixel = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x)
      out[x] = pick(pixel[x]);
  });
}

// Flate-encodes filtered rows (FilteredRows) of samples of so many components as the stream's content,
// with the parameters that undo the filters: as a PNG file's rows are stored.
void StoreFiltered(TPdfStream& stream, const TPixelBytes& rows, int32_t colors, int32_t width) {
  StorePngData(stream, DeflateInParallel(rows), colors, width);
}

// A black-and-white picture: the file's Group 4 data as they stand where the picture has them, else its
// rows Flate-encoded.
void StoreBilevel(TPdfStream& stream, const TBilevelPicture& picture) {
  TPdfDictionary& dictionary = *stream.Dictionary();
  if (picture.Group4.empty()) {
    StoreFlate(stream, picture.Rows);
    return;
  }
  dictionary.AddName("Filter", "CCITTFaxDecode");
  TPdfDictionary& parameters = *dictionary.AddDictionary("DecodeParms");
  parameters.AddInteger("K", -1);
  parameters.AddInteger("Columns", picture.Width);
  parameters.AddInteger("Rows", picture.Height);
  if (picture.Group4Inverted) {
    auto decode = std::make_unique<TPdfArray>();
    decode->AddInteger(1);
    decode->AddInteger(0);
    dictionary.Add("Decode", std::move(decode));
  }
  stream.PdfStream().WriteBuffer(picture.Group4.data(), int64_t(picture.Group4.size()));
}

// The colour space of a picture of palette entries: /Indexed over gray when every entry is gray, else
// over RGB (under the file's profile where it is one of that model), with one colour for every value a
// pixel can take.
std::unique_ptr<TPdfArray> IndexedColorSpace(const TIndexedPicture& picture, TPdfObjectManager& manager,
                                             std::span<const uint8_t> profile) {
  const bool gray = std::all_of(picture.Palette.begin(), picture.Palette.end(), [](TColor32 c) {
    return RedComponent(c) == GreenComponent(c) && GreenComponent(c) == BlueComponent(c);
  });
  std::vector<uint8_t> lookup;
  for (const TColor32 c : picture.Palette) {
    lookup.push_back(RedComponent(c));
    if (gray) continue;
    lookup.push_back(GreenComponent(c));
    lookup.push_back(BlueComponent(c));
  }
  auto space = std::make_unique<TPdfArray>();
  space->AddName("Indexed");
  bool otherModel = false;
  if (std::unique_ptr<TPdfArray> base = IccBasedColorSpace(manager, gray ? 1 : 3, profile, otherModel))
    space->Add(std::move(base));
  else
    space->AddName(gray ? "DeviceGray" : "DeviceRGB");
  space->AddInteger(int32_t(picture.Palette.size()) - 1);
  space->Add(TPdfString::CreateFromByteArray(lookup));
  return space;
}

// The pixel data of a picture of palette entries: the file's own where a reader decodes them to the same
// entries, else its rows behind their PNG filters (a byte at a time), Flate-encoded.
void StoreIndexed(TPdfStream& stream, const TIndexedPicture& picture, const std::string& fileName,
                  const TRasterFormat& format) {
  const int32_t bits = picture.BitsPerPixel;
  if (dynamic_cast<const TPNGRasterFormat*>(&format) && format.Warnings().empty()) {
    const std::vector<uint8_t> data = PngPixelStream(fileName, 3, bits, picture.Width, picture.Height, true);
    if (!data.empty()) {
      StorePngData(stream, data, 1, picture.Width, bits);
      return;
    }
  }
  const size_t rowBytes = picture.RowBytes();
  StorePngData(stream,
               DeflateInParallel(FilteredRows(int(rowBytes), picture.Height, 1,
                                              [&picture, rowBytes](int y, uint8_t* out) {
                                                std::copy_n(picture.Rows.data() + size_t(y) * rowBytes,
                                                            rowBytes, out);
                                              })),
               1, picture.Width, bits);
}

std::unique_ptr<TPdfStream> NewImageStream(int32_t width, int32_t height) {
  auto image = std::make_unique<TPdfStream>();
  TPdfDictionary& dictionary = *image->Dictionary();
  dictionary.AddName("Type", "XObject");
  dictionary.AddName("Subtype", "Image");
  dictionary.AddName("Name", "Im1");
  dictionary.AddInteger("Width", width);
  dictionary.AddInteger("Height", height);
  return image;
}

// The resolution a picture's words are recognised at.
TOcrResolution OcrResolutionOf(const TDecodedPicture& picture) {
  return OcrResolution(picture.Width, picture.Height, picture.DpiX, picture.DpiY, picture.DpiStated);
}

}  // namespace

void TSandrel::PageDone() {
  if (FStreamedJoin) FStreamedJoin->WritePages(FDocument->PageCount() - 1, 1);
}

bool TSandrel::AppendImages(const std::string& fileName, const std::string& pageRange) {
  TRasterFormatClass formatClass = FindRasterFormatByContent(fileName);
  if (!formatClass) formatClass = FindRasterFormatByExtension(fileName);
  if (!formatClass) return false;
  const std::unique_ptr<TRasterFormat> format = formatClass.Create();
  // A picture's decoding is its share of the file's pictures.
  int32_t picture = 0, pictures = 1;
  format->OnProgress = [this, &picture, &pictures](TObject*, int position, int total) {
    ReportItemProgress(
        (picture + (total > 0 ? std::clamp(double(position) / total, 0.0, 1.0) : 0.0)) / pictures, position,
        total);
  };
  TRasterImageProperties properties;
  std::string cause;
  if (!formatClass.GetImageProperties(fileName, 1, properties, &cause) || properties.Pages < 0)
    throw EMergerException(RasterLoadErrorText(fileName, cause));
  for (const std::string& warning : properties.Warnings)
    DoWarning(FormatMessageText(kMergeImageDamaged, {fileName, warning}));

  const int32_t count = properties.Pages;
  const TPageSelection selection = ParsePageRange(pageRange, count);
  pictures = std::max(count, 1);
  SetJoinItemPages(selection.All ? count : int64_t(selection.Indexes.size()));
  if (FCurrentOutcome) {
    FCurrentOutcome->Available = count;
    FCurrentOutcome->PageRange = pageRange;
  }
  SayPageRange(fileName, pageRange, count);
  // The pages left without text are reported however the file ends.
  FPagesWithoutText.clear();
  struct TReportPagesWithoutText {
    TSandrel& Engine;
    const std::string& FileName;
    ~TReportPagesWithoutText() {
      if (Engine.FPagesWithoutText.empty()) return;
      try {
        Engine.DoWarning(FormatMessageText(
            kMergeImageNoText, {FileName, PageListText(Engine.FPagesWithoutText), Engine.FWithoutTextCause}));
      } catch (const std::exception&) {
      }
      Engine.FPagesWithoutText.clear();
    }
  } reportPagesWithoutText{*this, fileName};
  // A JPEG file whose words are recognised is decoded for that, and passed through where it can be once
  // its data were read whole (AppendDecodedImage).
  const bool passThrough = !(FImageOCR && OnImageOcr) && BeginsWithJpegMarker(fileName);
  // Pages the reader cannot read while it reads the others are left out, and named with their causes once
  // the file is done; a file none of whose pages could be joined fails with the first one's cause.
  const int32_t pagesBefore = FDocument->PageCount();
  struct TLeftOut {
    std::string Cause;
    std::vector<int32_t> Pages;
  };
  std::vector<TLeftOut> leftOut;  // by cause, in the order the causes were met
  std::unordered_map<std::string, size_t> leftOutByCause;
  std::string firstRefusal;
  for (int32_t k = 0; k < count; ++k) {
    if (FCancelFlag) return false;
    if (!IsPageSelected(k, selection)) continue;
    picture = k;
    if (count > 1) {
      DoStatus(FormatMessageText(kMergeStatusImageNo, {IntToStr(int64_t(k) + 1), ExtractFileName(fileName)}));
      ReportItemProgress(double(k) / count, k, count);
    }
    if (passThrough) {
      // Its data were checked ahead when the pipeline holds it.
      const std::unique_ptr<TDecodedPicture> checked =
          FImagePipeline ? FImagePipeline->Take(fileName, k) : nullptr;
      TJpegDataCheck dataCheck = checked ? checked->DataCheck : TJpegDataCheck();
      if (AppendJpegPage(*FDocument, fileName, dataCheck)) {
        if (!dataCheck.Unchecked.empty())
          DoWarning(FormatMessageText(kMergeImageUnchecked, {fileName, dataCheck.Unchecked}));
        PageDone();
        continue;
      }
    }
    try {
      if (!AppendDecodedImage(*format, fileName, k)) return false;
    } catch (const ERasterPageUnreadable& unreadable) {
      if (leftOut.empty()) firstRefusal = unreadable.Message();
      const auto [group, fresh] = leftOutByCause.try_emplace(unreadable.Cause(), leftOut.size());
      if (fresh) leftOut.push_back({unreadable.Cause(), {}});
      leftOut[group->second].Pages.push_back(k);
      continue;
    }
    PageDone();
  }
  if (!leftOut.empty()) {
    if (FDocument->PageCount() == pagesBefore) throw EMergerException(firstRefusal);
    for (const TLeftOut& group : leftOut)
      DoWarning(FormatMessageText(group.Pages.size() == 1 ? kMergeImagePageLeftOut : kMergeImagePagesLeftOut,
                                  {fileName, PageListText(group.Pages), group.Cause}));
  }
  AppendKeyword(ExtractFileName(fileName));
  ReportItemProgress(1, 0, 0);
  return true;
}

std::unique_ptr<TImagePagePipeline> TSandrel::StartImagePipeline(const TDocumentList& inputFiles) {
  if (FImageThreads == 1) return nullptr;
  const bool ocr = FImageOCR && OnImageOcr;
  unsigned threads = FImageThreads ? FImageThreads : std::max(1u, std::thread::hardware_concurrency());
  if (!ocr) threads = std::min(threads, 4u);
  // The items MergeItem would join as decoded pictures, with the pictures their page ranges select.
  auto resolve = [&inputFiles, ocr](int32_t item, std::string& fileName) {
    TImagePagePipeline::TSource source;
    fileName = inputFiles[item].FileName();
    // A file named .pdf is left to the join's own look at its first bytes, made from the descriptor it
    // reads the file through: looking here would open every PDF of a list once more. A scan saved under
    // such a name is then decoded by the join itself.
    if (SameTextAscii(ExtractFileExt(fileName), ".pdf")) return source;
    std::error_code error;
    if (!fs::is_regular_file(fileName, error) || MergeInputKind(fileName) != TMergeInputKind::mikPicture)
      return source;
    source.CheckOnly = !ocr && BeginsWithJpegMarker(fileName);  // passed through undecoded
    source.BitmapNeeded = ocr;  // a picture only stored needs none where its file's data serve
    source.Format = FindRasterFormatByContent(fileName);
    if (!source.Format) source.Format = FindRasterFormatByExtension(fileName);
    TRasterImageProperties properties;
    if (!source.Format || !source.Format.GetImageProperties(fileName, 1, properties) || properties.Pages < 0)
      return source;
    const TPageSelection selection = ParsePageRange(inputFiles[item].PageRange(), properties.Pages);
    for (int32_t k = 0; k < properties.Pages; ++k)
      if (IsPageSelected(k, selection)) source.Indexes.push_back(k);
    return source;
  };
  auto recognise = [this, ocr](TDecodedPicture& picture) {
    if (!ocr || FCancelFlag || !picture.NoBitmapCause.empty()) return;
    const TImagePageSize size = ImagePageSize(picture.Width, picture.Height, picture.DpiX, picture.DpiY);
    picture.StepResult = OnImageOcr(this, picture.Bitmap, float(size.Width), float(size.Height),
                                    OcrResolutionOf(picture), picture.Words);
    picture.StepDone = true;
  };
  return std::make_unique<TImagePagePipeline>(
      inputFiles.Count(), threads, resolve, recognise,
      ocr ? TImagePagePipeline::kRecognitionBudget : TImagePagePipeline::kDefaultBudget);
}

bool TSandrel::AppendDecodedImage(TRasterFormat& format, const std::string& fileName, int32_t index) {
  const bool ocr = FImageOCR && OnImageOcr;
  std::unique_ptr<TDecodedPicture> picture = FImagePipeline ? FImagePipeline->Take(fileName, index) : nullptr;
  if (picture) {
    if (picture->DecodeError) std::rethrow_exception(picture->DecodeError);
  } else {
    picture = std::make_unique<TDecodedPicture>();
    DecodePicture(format, fileName, index, *picture, ocr);
  }
  if (FCancelFlag) return false;
  TBitmap32& bitmap = picture->Bitmap;
  TRasterFormat& decoder = picture->Format ? *picture->Format : format;
  // The size of the page as it is shown, which the words are found on.
  const TImagePageSize size = ImagePageSize(picture->Width, picture->Height, picture->DpiX, picture->DpiY);
  // A JPEG file decoded for its words alone, read whole, keeps its own data on its page where they can be
  // passed through, as without recognition.
  TPdfObjPageAttributes* page = nullptr;
  if (picture->BitmapRefusal) {  // too large to be decoded: passed through, or refused as it was
    page = AppendJpegPage(*FDocument, fileName, picture->DataCheck);
    if (!page) std::rethrow_exception(picture->BitmapRefusal);
    if (!picture->DataCheck.Unchecked.empty())
      DoWarning(FormatMessageText(kMergeImageUnchecked, {fileName, picture->DataCheck.Unchecked}));
  } else if (ocr && decoder.Warnings().empty() && dynamic_cast<TJPEGRasterFormat*>(&decoder)) {
    TJpegDataCheck decodedWhole;
    decodedWhole.Done = decodedWhole.Sound = true;
    page = AppendJpegPage(*FDocument, fileName, decodedWhole);
  }
  if (!page) {
    // One warning for the picture, naming all it lost.
    if (!decoder.Warnings().empty()) {
      std::string lost;
      for (const std::string& warning : decoder.Warnings())
        lost += (lost.empty() ? "" : "; ") + warning;
      DoWarning(FormatMessageText(kMergeImageDamaged, {fileName, lost}));
    }
    const char* procSet = nullptr;
    std::unique_ptr<TPdfStream> image = MakeImageXObject(*picture, decoder, fileName, procSet);
    page = AppendImagePage(*FDocument, size, std::move(image), {"PDF", procSet});
  }

  if (ocr) {
    try {
      if (!picture->NoBitmapCause.empty()) throw EImageOcrSkipped(picture->NoBitmapCause);
      if (picture->StepError) std::rethrow_exception(picture->StepError);
      if (!picture->StepDone)
        picture->StepResult = OnImageOcr(this, bitmap, float(size.Width), float(size.Height),
                                         OcrResolutionOf(*picture), picture->Words);
    } catch (const EImageOcrSkipped& skipped) {
      picture->StepResult = false;
      FPagesWithoutText.push_back(index);
      FWithoutTextCause = skipped.Message();
    }
    if (picture->StepResult) {
      if (FCancelFlag) return false;
      AddOcrTextLayer(*page, picture->Words);
    }
  }
  if (FImagePipeline) FImagePipeline->Recycle(std::move(bitmap));
  return true;
}

std::unique_ptr<TPdfStream> TSandrel::MakeImageXObject(const TDecodedPicture& picture, TRasterFormat& format,
                                                       const std::string& fileName, const char*& procSet) {
  const TBitmap32& bitmap = picture.Bitmap;
  const TBitmapColorClass colorClass = picture.ColorClass;
  const bool transparent = picture.Transparent;

  std::unique_ptr<TPdfStream> image = NewImageStream(picture.Width, picture.Height);
  TPdfDictionary& dictionary = *image->Dictionary();
  // The pixel data of the file serve where they decode to the pixels of the picture's colour class.
  auto storedAsInFile = [&](bool rgb) {
    if (picture.StoredPixels.empty())
      return !transparent && StorePngPixels(*image, fileName, format, bitmap, rgb);
    StorePngData(*image, picture.StoredPixels, rgb ? 3 : 1, picture.Width);
    return true;
  };
  dictionary.AddBoolean("Interpolate", true);
  TPdfObjectManager& manager = FDocument->PdfObjectManager();
  if (!format.XMP().empty()) dictionary.Add("Metadata", AddXmpMetadataStream(manager, format.XMP()));

  if (!picture.Indexed.Empty()) {
    procSet = "ImageI";
    dictionary.AddInteger("BitsPerComponent", picture.Indexed.BitsPerPixel);
    dictionary.Add("ColorSpace", IndexedColorSpace(picture.Indexed, manager, format.IccProfile()));
    StoreIndexed(*image, picture.Indexed, fileName, format);
  } else if (!picture.Cmyk.Empty()) {
    // The inks as the file stores them, under the file's profile where it is one of CMYK: what a reader
    // shows of the file passed through.
    procSet = "ImageC";
    dictionary.AddInteger("BitsPerComponent", 8);
    const TCmykPicture& cmyk = picture.Cmyk;
    if (!SetJpegColorSpace(*image, manager, 4, cmyk.Inverted, cmyk.Profile))
      SetJpegColorSpace(*image, manager, 4, cmyk.Inverted, {});
    StoreFiltered(*image,
                  FilteredRows(picture.Width, picture.Height, 4,
                               [&samples = cmyk.Samples](int y, uint8_t* out) {
                                 std::memcpy(out, samples.ScanLine(y), size_t(samples.Width()) * 4);
                               }),
                  4, picture.Width);
  } else if (colorClass == bccColor) {
    procSet = "ImageC";
    dictionary.AddInteger("BitsPerComponent", 8);
    // The colours as the file gives them: under its profile where it has one of RGB.
    SetJpegColorSpace(*image, manager, 3, false, format.IccProfile());
    // A damaged JPEG file is written again as JPEG: what its decoder made of it is no file's data. A
    // sound one is never re-encoded at a loss, recognised or not: its pixels are stored as decoded (it
    // is here because a reader of the page could not take its data).
    if (dynamic_cast<TJPEGRasterFormat*>(&format) && !format.Warnings().empty()) {
      TMemoryStream jpeg;
      format.SaveImageToStream(jpeg, bitmap);
      image->FilterList().Add(sfDCT);
      image->EncodeStream(jpeg);
    } else if (!storedAsInFile(true)) {
      StoreFiltered(*image, FilteredRgb(bitmap), 3, picture.Width);
    }
  } else if (colorClass == bccGray) {
    procSet = "ImageB";
    dictionary.AddInteger("BitsPerComponent", 8);
    SetJpegColorSpace(*image, manager, 1, false, format.IccProfile());
    if (!picture.Gray.empty())  // read at 8 bits a pixel, without a bitmap
      StoreFiltered(*image,
                    FilteredRows(picture.Width, picture.Height, 1,
                                 [&picture](int y, uint8_t* out) {
                                   const size_t width = size_t(picture.Width);
                                   std::copy_n(picture.Gray.data() + size_t(y) * width, width, out);
                                 }),
                    1, picture.Width);
    else if (!storedAsInFile(false))
      StoreFiltered(*image, FilteredBytes(bitmap, RedComponent), 1, picture.Width);
  } else {
    procSet = "ImageB";
    dictionary.AddInteger("BitsPerComponent", 1);
    dictionary.AddName("ColorSpace", "DeviceGray");
    // A picture read at one bit a pixel has no bitmap.
    const TBilevelPicture fromBitmap = picture.Bilevel.Empty() ? BilevelPictureOf(bitmap) : TBilevelPicture();
    const TBilevelPicture& bilevel = picture.Bilevel.Empty() ? fromBitmap : picture.Bilevel;
    std::vector<uint8_t> jbig2;
    bool encoded = false;
    try {
      encoded = FJBIG2Compression && JBig2Encode(bilevel, jbig2);
    } catch (const std::exception&) {
      encoded = false;
    }
    if (encoded) {
      image->FilterList().Add(sfJBig2);
      TMemoryStream data(std::move(jbig2));
      image->EncodeStream(data);
    } else {
      StoreBilevel(*image, bilevel);
    }
  }

  if (transparent) {
    std::unique_ptr<TPdfStream> mask = NewImageStream(picture.Width, picture.Height);
    mask->Dictionary()->AddInteger("BitsPerComponent", 8);
    mask->Dictionary()->AddName("ColorSpace", "DeviceGray");
    if (!picture.Indexed.Empty())  // the alpha of each pixel's entry
      StoreFiltered(*mask,
                    FilteredRows(picture.Width, picture.Height, 1,
                                 [&indexed = picture.Indexed](int y, uint8_t* out) {
                                   for (int x = 0; x < indexed.Width; ++x)
                                     out[x] = AlphaComponent(indexed.Palette[indexed.Index(x, y)]);
                                 }),
                    1, picture.Width);
    else
      StoreFiltered(*mask, FilteredBytes(bitmap, AlphaComponent), 1, picture.Width);
    dictionary.Add("SMask", manager.AddObjectRef(std::move(mask)));
  }
  return image;
}
