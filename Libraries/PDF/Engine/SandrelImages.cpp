// Image inputs of the engine: one page per selected picture of a file. JPEG files are passed through
// undecoded where they can be (JpegPassThrough.h); every other picture is decoded and stored by its
// colours: black-and-white as 1-bit data (JBIG2 with the optional encoder, else Flate), gray as 8-bit
// gray, colour as 8-bit RGB (JPEG again when the source was a JPEG file), with a soft mask when some
// pixel is not opaque.
//
// The Exif orientation of a decoded picture is applied to the bitmap, so that the page, the picture
// and the words the OCR handler finds on it are upright whether or not the file was passed through.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>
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
// and nothing is compressed again.
void StorePngData(TPdfStream& stream, std::span<const uint8_t> data, bool rgb, int32_t width) {
  TPdfDictionary& dictionary = *stream.Dictionary();
  dictionary.AddName("Filter", "FlateDecode");
  TPdfDictionary& parameters = *dictionary.AddDictionary("DecodeParms");
  parameters.AddInteger("Predictor", 15);
  parameters.AddInteger("Colors", rgb ? 3 : 1);
  parameters.AddInteger("BitsPerComponent", 8);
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
  StorePngData(stream, data, rgb, bitmap.Width());
  return true;
}

// Pixel data of a picture, filled completely by its maker and so never cleared first.
struct TPixelBytes {
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;
  explicit TPixelBytes(size_t size) : Data(new uint8_t[size]), Size(size) {}
  operator std::span<const uint8_t>() const { return {Data.get(), Size}; }
};

// One byte per pixel, rows from the top: the value pick gives.
template <class TPick>
TPixelBytes BytePerPixel(const TBitmap32& bitmap, TPick pick) {
  TPixelBytes bytes(bitmap.PixelCount());
  const TColor32* pixel = bitmap.Bits();
  for (size_t i = 0; i < bytes.Size; ++i)
    bytes.Data[i] = pick(pixel[i]);
  return bytes;
}

TPixelBytes RgbBytes(const TBitmap32& bitmap) {
  TPixelBytes bytes(bitmap.PixelCount() * 3);
  const TColor32* pixel = bitmap.Bits();
  uint8_t* out = bytes.Data.get();
  for (size_t i = 0; i < bytes.Size; i += 3, ++pixel) {
    out[i] = RedComponent(*pixel);
    out[i + 1] = GreenComponent(*pixel);
    out[i + 2] = BlueComponent(*pixel);
  }
  return bytes;
}

// 1-bit rows from the top, the first pixel in the highest bit; 1 is white (red 128 or more).
std::vector<uint8_t> BilevelBytes(const TBitmap32& bitmap) {
  const size_t bytesPerRow = (size_t(bitmap.Width()) + 7) / 8;
  std::vector<uint8_t> bytes(bytesPerRow * size_t(bitmap.Height()), 0);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const TColor32* row = bitmap.ScanLine(y);
    uint8_t* out = bytes.data() + size_t(y) * bytesPerRow;
    for (int x = 0; x < bitmap.Width(); ++x)
      if (RedComponent(row[x]) >= 128) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return bytes;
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

}  // namespace

void TSandrel::PageDone() {
  if (FStreamedJoin) FStreamedJoin->WritePages(FDocument->PageCount() - 1, 1);
}

bool TSandrel::AppendImages(const std::string& fileName, const std::string& pageRange) {
  TRasterFormatClass formatClass = FindRasterFormatByContent(fileName);
  if (!formatClass) formatClass = FindRasterFormatByExtension(fileName);
  if (!formatClass) return false;
  const std::unique_ptr<TRasterFormat> format = formatClass.Create();
  format->OnProgress = [this](TObject*, int position, int total) { DoProgress(position, total); };
  TRasterImageProperties properties;
  std::string cause;
  if (!formatClass.GetImageProperties(fileName, 1, properties, &cause) || properties.Pages < 0)
    throw EMergerException(RasterLoadErrorText(fileName, cause));

  const int32_t count = properties.Pages;
  const TPageSelection selection = ParsePageRange(pageRange, count);
  const bool passThrough = !FImageOCR && BeginsWithJpegMarker(fileName);
  for (int32_t k = 0; k < count; ++k) {
    if (FCancelFlag) return false;
    if (!IsPageSelected(k, selection)) continue;
    if (count > 1) {
      DoStatus(FormatMessageText(kMergeStatusImageNo, {IntToStr(int64_t(k) + 1), ExtractFileName(fileName)}));
      DoProgress(k, count);
    }
    if (passThrough) {
      // Its data were checked ahead when the pipeline holds it.
      const std::unique_ptr<TDecodedPicture> checked =
          FImagePipeline ? FImagePipeline->Take(fileName, k) : nullptr;
      if (AppendJpegPage(*FDocument, fileName, checked && checked->DataChecked && checked->DataSound)) {
        PageDone();
        continue;
      }
    }
    if (!AppendDecodedImage(*format, fileName, k)) return false;
    PageDone();
  }
  AppendKeyword(ExtractFileName(fileName));
  DoProgress(0, 0);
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
    std::error_code error;
    if (ExtractFileName(fileName).starts_with('.') || !fs::is_regular_file(fileName, error) ||
        MergeInputKind(fileName) != TMergeInputKind::mikPicture)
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
    if (!ocr || FCancelFlag) return;
    const TImagePageSize size =
        ImagePageSize(picture.Bitmap.Width(), picture.Bitmap.Height(), picture.DpiX, picture.DpiY);
    picture.StepResult =
        OnImageOcr(this, picture.Bitmap, float(size.Width), float(size.Height), picture.Words);
    picture.StepDone = true;
  };
  return std::make_unique<TImagePagePipeline>(inputFiles.Count(), threads, resolve, recognise);
}

bool TSandrel::AppendDecodedImage(TRasterFormat& format, const std::string& fileName, int32_t index) {
  std::unique_ptr<TDecodedPicture> picture = FImagePipeline ? FImagePipeline->Take(fileName, index) : nullptr;
  if (picture) {
    if (picture->DecodeError) std::rethrow_exception(picture->DecodeError);
  } else {
    picture = std::make_unique<TDecodedPicture>();
    DecodePicture(format, fileName, index, *picture, FImageOCR && OnImageOcr);
  }
  if (FCancelFlag) return false;
  TBitmap32& bitmap = picture->Bitmap;
  TRasterFormat& decoder = picture->Format ? *picture->Format : format;
  for (const std::string& warning : decoder.Warnings())
    DoWarning(FormatMessageText(kMergeImageDamaged, {fileName, warning}));
  const TImagePageSize size = ImagePageSize(picture->Width, picture->Height, picture->DpiX, picture->DpiY);

  const char* procSet = nullptr;
  std::unique_ptr<TPdfStream> image = MakeImageXObject(*picture, decoder, fileName, procSet);
  TPdfObjPageAttributes* page = AppendImagePage(*FDocument, size, std::move(image), {"PDF", procSet});

  if (FImageOCR && OnImageOcr) {
    if (picture->StepError) std::rethrow_exception(picture->StepError);
    if (!picture->StepDone)
      picture->StepResult = OnImageOcr(this, bitmap, float(size.Width), float(size.Height), picture->Words);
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
    StorePngData(*image, picture.StoredPixels, rgb, picture.Width);
    return true;
  };
  dictionary.AddBoolean("Interpolate", true);
  TPdfObjectManager& manager = FDocument->PdfObjectManager();
  if (!format.XMP().empty()) dictionary.Add("Metadata", AddXmpMetadataStream(manager, format.XMP()));

  if (colorClass == bccColor) {
    procSet = "ImageC";
    dictionary.AddInteger("BitsPerComponent", 8);
    dictionary.AddName("ColorSpace", "DeviceRGB");
    if (dynamic_cast<TJPEGRasterFormat*>(&format)) {
      TMemoryStream jpeg;
      format.SaveImageToStream(jpeg, bitmap);
      image->FilterList().Add(sfDCT);
      image->EncodeStream(jpeg);
    } else if (!storedAsInFile(true)) {
      StoreFlate(*image, RgbBytes(bitmap));
    }
  } else if (colorClass == bccGray) {
    procSet = "ImageB";
    dictionary.AddInteger("BitsPerComponent", 8);
    dictionary.AddName("ColorSpace", "DeviceGray");
    if (!storedAsInFile(false)) StoreFlate(*image, BytePerPixel(bitmap, RedComponent));
  } else {
    procSet = "ImageB";
    dictionary.AddInteger("BitsPerComponent", 1);
    dictionary.AddName("ColorSpace", "DeviceGray");
    std::vector<uint8_t> jbig2;
    bool encoded = false;
    try {
      encoded = FJBIG2Compression && JBig2Encode(bitmap, jbig2);
    } catch (const std::exception&) {
      encoded = false;
    }
    if (encoded) {
      image->FilterList().Add(sfJBig2);
      TMemoryStream data(std::move(jbig2));
      image->EncodeStream(data);
    } else {
      StoreFlate(*image, BilevelBytes(bitmap));
    }
  }

  if (transparent) {
    std::unique_ptr<TPdfStream> mask = NewImageStream(picture.Width, picture.Height);
    mask->Dictionary()->AddInteger("BitsPerComponent", 8);
    mask->Dictionary()->AddName("ColorSpace", "DeviceGray");
    StoreFlate(*mask, BytePerPixel(bitmap, AlphaComponent));
    dictionary.Add("SMask", manager.AddObjectRef(std::move(mask)));
  }
  return image;
}
