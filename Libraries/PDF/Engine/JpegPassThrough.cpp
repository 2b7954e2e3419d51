#include "Libraries/PDF/Engine/JpegPassThrough.h"

#include <lcms2.h>

#include <cstring>
#include <memory>

#include "Common/Stream.h"
#include "Libraries/Codec/ExifXmp.h"
#include "Libraries/Codec/JPegEx.h"
#include "Libraries/Codec/RasterFormats/Jpeg.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Engine/ImagePage.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

constexpr uint8_t kEOI = 0xD9, kSOS = 0xDA;

uint16_t Big16(std::span<const uint8_t> data, size_t at) {
  return uint16_t(data[at] << 8 | data[at + 1]);
}

// What the segments say about passing a file through.
struct TJpegLayout {
  int Precision = 0;
  int Width = 0;
  int Height = 0;
  int Components = 0;
  bool Decodable = true;  // only frames and codings every reader handles
  bool Scan = false;
  bool Adobe = false;     // an Adobe APP14 segment: four components are stored inverted
  bool Complete = false;  // the file ends with its EOI marker
};

TJpegLayout ReadLayout(std::span<const uint8_t> file, bool& readable) {
  TJpegLayout layout;
  readable = WalkJpegSegments(file, [&](const TJpegSegment& segment) {
    const uint8_t marker = segment.Marker;
    if (IsJpegFrameMarker(marker)) {
      if (marker > 0xC2) layout.Decodable = false;
      if (segment.Data.size() < 6) return true;
      layout.Precision = segment.Data[0];
      layout.Height = Big16(segment.Data, 1);
      layout.Width = Big16(segment.Data, 3);
      layout.Components = segment.Data[5];
    } else if (marker == 0xDE || marker == 0xDF || marker == 0xCC) {
      layout.Decodable = false;  // hierarchical or arithmetic coding
    } else if (marker == 0xEE) {
      if (segment.Data.size() >= 12 && std::memcmp(segment.Data.data(), "Adobe", 5) == 0) layout.Adobe = true;
    } else if (marker == kSOS) {
      layout.Scan = true;
    } else if (marker == kEOI) {
      layout.Complete = true;
    }
    return true;
  });
  return layout;
}

bool IsMirrored(TRasterImageOrientation orientation) {
  using enum TRasterImageOrientation;
  return orientation == rioFlipHorz || orientation == rioFlipVert || orientation == rioTranspose ||
         orientation == rioTransverse;
}

int32_t PageRotation(TRasterImageOrientation orientation) {
  using enum TRasterImageOrientation;
  switch (orientation) {
    case rioRotate90CCW:
      return 90;
    case rioRotate180:
      return 180;
    case rioRotate270CCW:
      return 270;
    default:
      return 0;
  }
}

// The data of the first APP1 segment holding Exif data ("Exif\0\0" and a TIFF structure), before the
// first scan; empty when there is none.
std::span<const uint8_t> ExifSegment(std::span<const uint8_t> file) {
  std::span<const uint8_t> exif;
  WalkJpegSegments(file, [&](const TJpegSegment& segment) {
    if (segment.Marker == 0xE1 && segment.Data.size() > 6 &&
        std::memcmp(segment.Data.data(), "Exif\0\0", 6) == 0)
      exif = segment.Data;
    return exif.empty() && segment.Marker != kSOS;
  });
  return exif;
}

struct TProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};

}  // namespace

TJpegMarkerSet CopyJpegWithoutSegments(std::span<const uint8_t> source, TStream& target,
                                       TJpegMarkerSet markers) {
  markers.reset(kEOI);
  TJpegMarkerSet met;
  size_t handled = 0;
  bool scanBegun = false;
  WalkJpegSegments(source, [&](const TJpegSegment& segment) {
    const bool leftOut = markers.test(segment.Marker);
    if (leftOut) met.set(segment.Marker);
    if (!scanBegun) {
      // Up to the first scan only the segments are copied: bytes between them, which the JPEG library
      // steps over, are left out too, so that every reader finds one segment after the other.
      if (!leftOut) target.WriteBuffer(source.data() + segment.Offset, int64_t(segment.Size));
      handled = segment.Offset + segment.Size;
      scanBegun = segment.Marker == kSOS;
      return true;
    }
    if (!leftOut) return true;
    if (segment.Offset != handled)
      target.WriteBuffer(source.data() + handled, int64_t(segment.Offset - handled));
    handled = segment.Offset + segment.Size;
    return true;
  });
  if (handled < source.size()) target.WriteBuffer(source.data() + handled, int64_t(source.size() - handled));
  return met;
}

std::vector<uint8_t> ReadICCProfile(std::span<const uint8_t> file) {
  std::vector<std::span<const uint8_t>> chunks;
  WalkJpegSegments(file, [&](const TJpegSegment& segment) {
    if (segment.Marker == 0xE2) chunks.push_back(segment.Data);
    return segment.Marker != kSOS;  // the chunks stand before the first scan
  });
  return AssembleIccProfile(chunks);
}

std::unique_ptr<TPdfArray> IccBasedColorSpace(TPdfObjectManager& manager, int components,
                                              std::span<const uint8_t> profile, bool& otherModel) {
  otherModel = false;
  const char* device = components == 1 ? "DeviceGray" : components == 3 ? "DeviceRGB" : "DeviceCMYK";
  const cmsColorSpaceSignature model = components == 1   ? cmsSigGrayData
                                       : components == 3 ? cmsSigRgbData
                                                         : cmsSigCmykData;
  if (profile.empty() || (components != 1 && components != 3 && components != 4)) return nullptr;
  const std::unique_ptr<void, TProfileCloser> opened(
      cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size())));
  if (!opened) return nullptr;
  const cmsColorSpaceSignature space = cmsGetColorSpace(opened.get());
  if (space != cmsSigGrayData && space != cmsSigRgbData && space != cmsSigCmykData) return nullptr;
  if (space != model) {
    otherModel = true;
    return nullptr;
  }
  auto iccStream = std::make_unique<TPdfStream>();
  iccStream->Dictionary()->AddName("Alternate", device);
  iccStream->Dictionary()->AddInteger("N", components);
  iccStream->FilterList().Add(sfFlate);
  TMemoryStream bytes(std::vector<uint8_t>(profile.begin(), profile.end()));
  iccStream->EncodeStream(bytes);
  auto colorSpace = std::make_unique<TPdfArray>();
  colorSpace->AddName("ICCBased");
  colorSpace->Add(manager.AddObjectRef(std::move(iccStream)));
  return colorSpace;
}

bool SetJpegColorSpace(TPdfStream& image, TPdfObjectManager& manager, int components, bool inverted,
                       std::span<const uint8_t> profile) {
  TPdfDictionary& dictionary = *image.Dictionary();
  const char* device = components == 1   ? "DeviceGray"
                       : components == 3 ? "DeviceRGB"
                       : components == 4 ? "DeviceCMYK"
                                         : nullptr;
  if (!device) return false;
  dictionary.AddName("ColorSpace", device);
  if (components == 4 && inverted) {
    auto decode = std::make_unique<TPdfArray>();
    for (int i = 0; i < 4; ++i) {
      decode->AddInteger(1);
      decode->AddInteger(0);
    }
    dictionary.Add("Decode", std::move(decode));
  }
  bool otherModel = false;
  if (std::unique_ptr<TPdfArray> colorSpace = IccBasedColorSpace(manager, components, profile, otherModel))
    dictionary.Add("ColorSpace", std::move(colorSpace));
  return !otherModel;
}

namespace {

// Whether the JPEG library reads the picture data without losing any; a file it refuses loses them.
TJpegDataCheck CheckPictureData(std::span<const uint8_t> file) {
  TJpegDataCheck check;
  check.Done = true;
  try {
    check.Sound = JpegDataLoss(file).empty();
  } catch (const EJpegUnchecked& unchecked) {
    check.Sound = true;
    check.Unchecked = unchecked.Message();
  } catch (const std::exception&) {
    check.Sound = false;
  }
  return check;
}

}  // namespace

TJpegDataCheck CheckJpegFileData(const std::string& fileName) {
  try {
    return CheckPictureData(ReadFileBytes(fileName));
  } catch (const std::exception&) {
    TJpegDataCheck check;
    check.Done = true;
    return check;
  }
}

TPdfObjPageAttributes* AppendJpegPage(TPdfDocument& document, const std::string& fileName,
                                      TJpegDataCheck& check) {
  try {
    TMemoryStream file;
    file.LoadFromFile(fileName);
    const std::span<const uint8_t> bytes = file.View();
    bool readable = false;
    const TJpegLayout layout = ReadLayout(bytes, readable);
    if (!readable || !layout.Scan || !layout.Decodable || layout.Precision != 8 || layout.Width == 0 ||
        layout.Height == 0)
      return nullptr;
    if (layout.Components != 1 && layout.Components != 3 && layout.Components != 4) return nullptr;
    // A file whose picture data lose rows (cut short, codes that do not decode, markers out of place) is
    // decoded instead, so that it is joined as the JPEG library decodes it and its damage is reported,
    // whichever path it takes: a reader of the page would show whatever its own decoder makes of them.
    // A file that lacks only its end marker loses nothing; it is passed through with the marker added.
    if (!check.Done) check = CheckPictureData(bytes);
    if (!check.Sound) return nullptr;
    TJPEGProperties properties;
    ReadJPEGProperties(bytes, properties);
    if (IsMirrored(properties.Orientation)) return nullptr;

    auto image = std::make_unique<TPdfStream>();
    TPdfDictionary& dictionary = *image->Dictionary();
    dictionary.AddName("Type", "XObject");
    dictionary.AddName("Subtype", "Image");
    dictionary.AddName("Name", "Im1");
    dictionary.AddInteger("Width", layout.Width);
    dictionary.AddInteger("Height", layout.Height);
    dictionary.AddInteger("BitsPerComponent", layout.Precision);
    TPdfObjectManager& manager = document.PdfObjectManager();
    if (!SetJpegColorSpace(*image, manager, layout.Components, layout.Adobe, ReadICCProfile(bytes)))
      return nullptr;
    // The file's XMP packet, carrying the values of its Exif data as well.
    const std::string xmp = XmpWithExifValues(ExifSegment(bytes), properties.XMP);
    if (!xmp.empty()) dictionary.Add("Metadata", AddXmpMetadataStream(manager, xmp));
    // The bytes go straight into the stream as what it holds in the file: they are never decoded here.
    dictionary.AddName("Filter", "DCTDecode");
    TJpegMarkerSet dropped;
    for (int marker = 0xE1; marker <= 0xED; ++marker)
      dropped.set(size_t(marker));
    dropped.set(0xFE);
    CopyJpegWithoutSegments(bytes, image->PdfStream(), dropped);
    static constexpr uint8_t kEndMarker[2] = {0xFF, kEOI};
    if (!layout.Complete) image->PdfStream().WriteBuffer(kEndMarker, 2);

    TPdfObjPageAttributes* page = AppendImagePage(
        document, ImagePageSize(layout.Width, layout.Height, properties.XRes, properties.YRes),
        std::move(image), {});
    page->SetRotate(PageRotation(properties.Orientation));
    return page;
  } catch (const std::exception&) {
    return nullptr;
  }
}
