/*
 * Reads an image stream's dictionary into checked fields when the object is built, and decodes the
 * samples on request. ReadDictionary works in a fixed order: filter chain, size, mask flag, bits
 * and colour space come first, because the size limit, the decode ranges and the masks are worked
 * out from them. ReadSamples sends the bytes through DecodedData, which undoes the general
 * filters, then through at most one image codec, and except for JPEG 2000 fits the result to
 * RowBytes times the height. ReadSamples8 turns that into one byte per component. Fail adds the
 * object number to the message.
 */
#include "Libraries/PDF/Content/PdfImage.h"

#include <algorithm>

#include "Common/Numbers.h"
#include "Libraries/Codec/JPegEx.h"
#include "Libraries/Codec/Jpeg2000Codec.h"
#include "Libraries/PDF/Content/CcittFax.h"
#include "Libraries/PDF/Filters/StreamUtils.h"

namespace {

// Null passes through, so the result of an optional lookup can be handed in without a test.
TPdfBaseObject* Resolved(TPdfBaseObject* object) {
  return object ? object->AsObject() : nullptr;
}

bool IsNumber(TPdfBaseObject* object) {
  return object && object->ObjectType() == otNumber;
}

// The numbers of an array; empty when any item is no number.
std::vector<double> NumbersOf(TPdfArray& array) {
  std::vector<double> values;
  values.reserve(size_t(array.Count()));
  for (int32_t i = 0; i < array.Count(); ++i) {
    TPdfBaseObject* item = Resolved(array.Items(i));
    // One bad item voids the whole list: dropping it alone would shift the low/high pairs behind
    // it.
    if (!IsNumber(item)) return {};
    values.push_back(static_cast<TPdfNumber*>(item)->AsSingle());
  }
  return values;
}

}  // namespace

TPdfImage::TPdfImage(TPdfStream& stream, const TAddColorSpaceResourceCB& resolver,
                     const TPsCmsProfile* outputProfile)
    : stream_(&stream) {
  // Whatever goes wrong while the dictionary is read (a reference that cannot be followed, a nesting
  // too deep) is reported as a fault of this image.
  try {
    ReadDictionary(resolver, outputProfile);
  } catch (const EPdfImageError&) {
    // Already worded by Fail; the handler below would put the object prefix in front a second
    // time.
    throw;
  } catch (const Exception& error) {
    Fail(error.Message());
  }
}

void TPdfImage::ReadDictionary(const TAddColorSpaceResourceCB& resolver, const TPsCmsProfile* outputProfile) {
  TPdfStream& stream = *stream_;
  const TPdfDictionary* dict = stream.Dictionary();
  if (!dict) Fail("kein Bildwörterbuch");
  std::string subtype;
  // A missing /Subtype is accepted, only a different one is refused.
  if (dict->LookupName("Subtype", subtype) && subtype != "Image") Fail("kein Bild (/" + subtype + ")");

  // The filter that makes the image: the first one the stream cannot undo itself.
  TPdfStreamFilterList& chain = stream.FilterList();
  for (int32_t i = 0; i < chain.Count(); ++i) {
    const TStreamFilter type = chain.GetFilter(i).FilterType();
    if (IsDecodableStreamFilter(type)) continue;
    // The image filter has to close the chain. [Flate, DCT] is accepted with DCT as the image
    // filter; [DCT, Flate] is refused, since Flate would have to run on the codec's output.
    if (i != chain.Count() - 1) Fail("Filter nach dem Bildfilter " + chain.GetFilter(i).FilterName());
    // sfUnknown in imageFilter_ means that no image codec is needed, so an unknown filter must
    // stop here or its data would pass for plain samples.
    if (type == sfUnknown) Fail("unbekannter Filter " + chain.GetFilter(i).FilterName());
    imageFilter_ = type;
  }

  if (!dict->LookupInteger("Width", width_) || width_ <= 0 || width_ > kMaxImageDimension)
    Fail("ungültige Breite");
  if (!dict->LookupInteger("Height", height_) || height_ <= 0 || height_ > kMaxImageDimension)
    Fail("ungültige Höhe");
  bool flag = false;
  // Both halves count: the key has to be present and true.
  imageMask_ = dict->LookupBoolean("ImageMask", flag) && flag;
  // Also /IM, the abbreviation inline images use.
  if (!imageMask_) imageMask_ = dict->LookupBoolean("IM", flag) && flag;

  const bool hasBits = dict->LookupInteger("BitsPerComponent", bitsPerComponent_);
  if (imageMask_) {
    // A mask may leave the bit count out, but may not contradict the one bit per pixel set below.
    if (hasBits && bitsPerComponent_ != 1) Fail("Maske mit " + IntToStr(bitsPerComponent_) + " Bits");
    bitsPerComponent_ = 1;
    components_ = 1;
  } else {
    // Without the key a JPEG gets 8 and JPEG 2000 gets 0, meaning that the code stream decides.
    // Any other image gets -1, which the check of allowed values below turns into an error.
    if (!hasBits) bitsPerComponent_ = imageFilter_ == sfDCT ? 8 : imageFilter_ == sfJPeg2000 ? 0 : -1;
    ReadColorSpace(resolver, outputProfile);
  }
  if (bitsPerComponent_ != 0 && bitsPerComponent_ != 1 && bitsPerComponent_ != 2 && bitsPerComponent_ != 4 &&
      bitsPerComponent_ != 8 && bitsPerComponent_ != 16)
    Fail("ungültige Bits pro Komponente (" + IntToStr(bitsPerComponent_) + ")");
  if (imageFilter_ == sfDCT && bitsPerComponent_ != 8)
    Fail("JPEG-Bild mit " + IntToStr(bitsPerComponent_) + " Bits");
  // The product cannot overflow: 2^18 pixels of 8 components with 16 bits make 2^22 bytes a row,
  // times 2^18 rows is 2^40.
  if (RowBytes() * uint64_t(height_) > kMaxImageBytes) Fail("Bild zu groß");
  // Needs the final component count, bit count and colour space, as ReadMasks needs the component
  // count for its colour-key ranges.
  ReadDecode();
  ReadMasks();
}

void TPdfImage::Fail(const std::string& cause) const {
  // A stream without a positive object number is reported without one.
  if (stream_->ObjectID() <= 0) throw EPdfImageError("Bild: " + cause);
  throw EPdfImageError("Bild (Objekt " + IntToStr(stream_->ObjectID()) + " " +
                       IntToStr(stream_->GenerationID()) + "): " + cause);
}

void TPdfImage::ReadColorSpace(const TAddColorSpaceResourceCB& resolver, const TPsCmsProfile* outputProfile) {
  TPdfDictionary& dict = *stream_->Dictionary();
  TPdfBaseObject* object = dict.Lookup("ColorSpace");
  if (!object) object = dict.Lookup("CS");
  if (!object || Resolved(object)->ObjectType() == otNull) {
    // A JPEG 2000 code stream carries its own colours.
    if (imageFilter_ == sfJPeg2000) return;
    Fail("kein Farbraum");
  }
  try {
    if (resolver) {
      // A space from the resolver is only borrowed; one built here is held by ownedColorSpace_,
      // and colorSpace_ is the pointer used in both cases.
      colorSpace_ = resolver(object);
    } else {
      ownedColorSpace_ = CreateColorSpace(object, outputProfile);
      colorSpace_ = ownedColorSpace_.get();
    }
  } catch (const Exception& error) {
    Fail(error.Message());
  }
  if (!colorSpace_) Fail("kein Farbraum");
  if (colorSpace_->ColorSpaceType() == cstPattern) Fail("Musterfarbraum");
  components_ = colorSpace_->ColorComponents();
  // An Indexed image stores one index per pixel, however many components its colours have.
  if (colorSpace_->ColorSpaceType() == cstIndexed) components_ = 1;
  if (components_ < 1 || components_ > 8) Fail("Farbraum mit " + IntToStr(components_) + " Komponenten");
}

void TPdfImage::ReadDecode() {
  // A count of 0, left to the JPEG 2000 code stream, is treated as one component, so decode_ has
  // at least one pair.
  const int32_t count = std::max(components_, 1);
  TPdfArray* array = nullptr;
  TPdfDictionary& dict = *stream_->Dictionary();
  // The array must have exactly two entries per component, 6 for three components. Another length,
  // or an item that is no number, leads to the default below.
  if ((dict.LookupArray("Decode", array) || dict.LookupArray("D", array)) && array->Count() == 2 * count) {
    decode_ = NumbersOf(*array);
    if (!decode_.empty()) return;
  }
  // The default maps the samples onto the component range; an Indexed image reads its indexes as
  // they stand.
  const bool indexed = colorSpace_ && colorSpace_->ColorSpaceType() == cstIndexed;
  // With 4 bits an Indexed image gets the range 0 to 15, any other image 0 to 1.
  const double high = indexed && bitsPerComponent_ > 0 ? double((1 << bitsPerComponent_) - 1) : 1.0;
  decode_.clear();
  for (int32_t i = 0; i < count; ++i) {
    decode_.push_back(0);
    decode_.push_back(high);
  }
}

void TPdfImage::ReadMasks() {
  TPdfDictionary& dict = *stream_->Dictionary();
  if (imageMask_) return;  // a mask has no mask of its own
  TPdfStream* soft = nullptr;
  // A stream that names itself as its mask is ignored here and for /Mask below, so following the
  // masks cannot lead straight back to this image.
  if (dict.LookupStream("SMask", soft) && soft != stream_) softMask_ = soft;
  TPdfBaseObject* mask = Resolved(dict.Lookup("Mask"));
  if (!mask) return;
  if (mask->ObjectType() == otStream) {
    if (mask != stream_) maskImage_ = static_cast<TPdfStream*>(mask);
  } else if (mask->ObjectType() == otArray) {
    const std::vector<double> ranges = NumbersOf(*static_cast<TPdfArray*>(mask));
    // Ranges are kept only when there is a full pair for each component; otherwise colorKeyMask_
    // stays empty and the image has no colour key.
    if (components_ > 0 && ranges.size() == size_t(2 * components_))
      for (double value : ranges)
        colorKeyMask_.push_back(int32_t(std::clamp(value, -1.0, 65536.0)));
  }
}

// Rounds up to whole bytes: 10 pixels of one 1-bit component give (10 + 7) / 8 = 2. The result is
// 0 while the component or bit count is left to the code stream.
uint64_t TPdfImage::RowBytes() const {
  return (uint64_t(width_) * uint64_t(std::max(components_, 0)) * uint64_t(std::max(bitsPerComponent_, 0)) +
          7) /
         8;
}

std::vector<uint8_t> TPdfImage::DecodedData() const {
  // A stream somebody already decoded holds its content in the decoded buffer, predicted data still
  // predicted; any other stream is decoded on a copy, so that this one stays as it was read.
  if (stream_->IsDecoded()) {
    std::vector<uint8_t> bytes = stream_->DecodedData().Bytes();
    TPdfStreamFilterList& chain = stream_->FilterList();
    // Searched from the end, passing over the image filter, up to the last decodable filter; only
    // that one's predictor is undone.
    for (int32_t i = chain.Count() - 1; i >= 0; --i) {
      const TPdfStreamFilter& entry = chain.GetFilter(i);
      if (!IsDecodableStreamFilter(entry.FilterType())) continue;
      if (entry.DecodeParams().ContainsKey("Predictor")) {
        TMemoryStream input(std::move(bytes));
        TMemoryStream output;
        TPdfStream::PredictorDecode(input, output, entry.DecodeParams());
        bytes = output.TakeBytes();
      }
      break;
    }
    return bytes;
  }
  std::unique_ptr<TPdfStream> copy = stream_->Clone();
  copy->DecodeStream(true);
  // The decoder can also leave its failure in LastError without raising, so both ways have to end
  // in an error.
  if (!copy->LastError().empty()) Fail(copy->LastError());
  return copy->DecodedData().TakeBytes();
}

std::vector<uint8_t> TPdfImage::DecodeJpeg(const std::vector<uint8_t>& jpeg) const {
  // -1 tells the decoder that the dictionary has no /ColorTransform.
  int32_t colorTransform = -1;
  if (TPdfStreamFilter* dct = stream_->FilterList().GetFilterByType(sfDCT))
    if (!dct->DecodeParams().LookupInteger("ColorTransform", colorTransform)) colorTransform = -1;
  TJpegSamples result;
  try {
    // Size and component count go along so that the decoder can hold the JPEG against the
    // dictionary; a result not marked as decoded is refused below with the values it reports.
    result = DecodeJpegSamples(jpeg, colorTransform, width_, height_, components_);
  } catch (const EJPEG& error) {
    Fail("JPEG-Daten: " + error.Message());
  }
  if (!result.Decoded)
    Fail("JPEG-Daten von " + IntToStr(result.Width) + " x " + IntToStr(result.Height) + " mit " +
         IntToStr(result.Components) + " Komponenten");
  // Returning a member of a local object would copy it; the move hands the buffer over.
  return std::move(result.Samples);
}

std::vector<uint8_t> TPdfImage::DecodeFax(const std::vector<uint8_t>& fax) const {
  TCcittFaxParams params;
  if (TPdfStreamFilter* filter = stream_->FilterList().GetFilterByType(sfCCITTFax)) {
    const TPdfDictionary& decodeParams = filter->DecodeParams();
    decodeParams.LookupInteger("K", params.K);
    decodeParams.LookupInteger("Columns", params.Columns);
    decodeParams.LookupInteger("Rows", params.Rows);
    decodeParams.LookupBoolean("EncodedByteAlign", params.EncodedByteAlign);
    decodeParams.LookupBoolean("EndOfLine", params.EndOfLine);
    decodeParams.LookupBoolean("EndOfBlock", params.EndOfBlock);
    decodeParams.LookupBoolean("BlackIs1", params.BlackIs1);
  }
  if (bitsPerComponent_ != 1 || components_ != 1) Fail("CCITT-Bild mit mehr als einem Bit pro Pixel");
  // /Columns comes from the filter parameters and was not covered by the checks on /Width, so it
  // gets its own limits before it sizes any rows.
  if (params.Columns <= 0 || params.Columns > kMaxImageDimension ||
      (uint64_t(params.Columns) + 7) / 8 * uint64_t(height_) > kMaxImageBytes)
    Fail("ungültige CCITT-Spaltenzahl (" + IntToStr(params.Columns) + ")");
  // No more rows than the image has; rows that are missing are left to the padding in ReadSamples.
  if (params.Rows > height_) params.Rows = height_;
  std::vector<uint8_t> decoded;
  std::string error;
  if (!DecodeCcittFax(fax, params, height_, decoded, error)) Fail(error);
  if (params.Columns == width_) return decoded;
  // Rows of another width than the image's are cut or padded with black (0) to the image's rows.
  const size_t faxRowBytes = (size_t(params.Columns) + 7) / 8;
  const size_t rowBytes = size_t(RowBytes());
  // Whole rows only, so the copy below never reads past the decoded data.
  const size_t rows = decoded.size() / faxRowBytes;
  std::vector<uint8_t> samples(rowBytes * rows, 0);
  for (size_t row = 0; row < rows; ++row)
    std::copy_n(decoded.begin() + std::ptrdiff_t(row * faxRowBytes), std::min(faxRowBytes, rowBytes),
                samples.begin() + std::ptrdiff_t(row * rowBytes));
  // Clears the bits behind the last pixel, which may hold pixels of a wider fax row. For a width
  // of 10 the rest is 2, the mask 0xC0, and the last byte keeps its two top bits.
  if (const int32_t rest = width_ % 8; rest != 0)
    for (size_t row = 0; row < rows; ++row)
      samples[row * rowBytes + rowBytes - 1] &= uint8_t(0xFF << (8 - rest));
  return samples;
}

std::vector<uint8_t> TPdfImage::DecodeJpx(const std::vector<uint8_t>& jpx) const {
  // The bitmap yields red, green and blue, so only gray, RGB or an undecided count (0, read as
  // RGB) can be served.
  if (components_ != 0 && components_ != 1 && components_ != 3)
    Fail("JPEG-2000-Bild mit " + IntToStr(components_) + " Farbkomponenten");
  TBitmap32 bitmap;
  DecodeJpeg2000(jpx, bitmap);
  if (bitmap.Width() != width_ || bitmap.Height() != height_)
    Fail("JPEG-2000-Daten von " + IntToStr(bitmap.Width()) + " x " + IntToStr(bitmap.Height()));
  const size_t components = components_ == 1 ? 1 : 3;
  std::vector<uint8_t> samples(bitmap.PixelCount() * components);
  uint8_t* target = samples.data();
  for (size_t i = 0; i < bitmap.PixelCount(); ++i) {
    const TColor32 pixel = bitmap.Bits()[i];
    *target++ = RedComponent(pixel);
    // One component takes the red value alone as its gray sample.
    if (components == 1) continue;
    *target++ = GreenComponent(pixel);
    *target++ = BlueComponent(pixel);
  }
  return samples;
}

std::vector<uint8_t> TPdfImage::ReadSamples() const {
  if (imageFilter_ != sfUnknown && imageFilter_ != sfDCT && imageFilter_ != sfCCITTFax &&
      imageFilter_ != sfJPeg2000)
    Fail("Bildfilter " + StreamFilterName(imageFilter_) + " wird nicht gelesen");
  std::vector<uint8_t> bytes;
  try {
    bytes = DecodedData();
    if (imageFilter_ == sfDCT) bytes = DecodeJpeg(bytes);
    if (imageFilter_ == sfCCITTFax) bytes = DecodeFax(bytes);
    // Sizes and component counts are those of the code stream, checked against the dictionary.
    if (imageFilter_ == sfJPeg2000) return DecodeJpx(bytes);
  } catch (const EPdfImageError&) {
    throw;
  } catch (const Exception& error) {
    Fail(error.Message());
  }
  const uint64_t needed = RowBytes() * uint64_t(height_);
  if (bytes.size() < needed) {
    // Tested before the buffer grows. An image needing 30000 bytes with 29000 present gets 1000
    // zero bytes.
    if (needed - bytes.size() > kMaxMissingImageBytes) Fail("Bilddaten unvollständig");
    bytes.resize(size_t(needed), 0);
  }
  // Surplus bytes behind the last row are cut off.
  bytes.resize(size_t(needed));
  return bytes;
}

std::vector<uint8_t> TPdfImage::ReadSamples8() const {
  const std::vector<uint8_t> packed = ReadSamples();
  const int32_t bits = bitsPerComponent_;
  // These already have one byte per component.
  if (bits == 8 || imageFilter_ == sfJPeg2000) return packed;
  const size_t perRow = size_t(width_) * size_t(components_);
  const size_t rowBytes = size_t(RowBytes());
  std::vector<uint8_t> samples(perRow * size_t(height_));
  const uint32_t maxValue = (1u << std::min(bits, 8)) - 1;
  for (size_t y = 0; y < size_t(height_); ++y) {
    const uint8_t* row = packed.data() + y * rowBytes;
    uint8_t* target = samples.data() + y * perRow;
    for (size_t i = 0; i < perRow; ++i) {
      if (bits == 16) {
        // The high byte comes first in a big-endian value.
        target[i] = row[2 * i];
        continue;
      }
      // Values of 1, 2 or 4 bits never cross a byte. With 4 bits, i = 3 gives bit 12: byte 1,
      // shift 0, the low half; a value of 9 there becomes 9 * 255 / 15 = 153.
      const size_t bit = i * size_t(bits);
      const uint32_t value = (row[bit / 8] >> (8 - bits - bit % 8)) & maxValue;
      target[i] = uint8_t(value * 255 / maxValue);
    }
  }
  return samples;
}
