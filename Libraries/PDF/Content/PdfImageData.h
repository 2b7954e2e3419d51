// Raw image data and the image XObject made from them.
#pragma once

#include <cstdint>
#include <string>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfStream.h"

class TPdfResourceManager;

// An image as the library writes it: size, bits per component, colour space, the filter its bytes are
// encoded with (JPEG unless a caller says otherwise) and, optionally, one 8-bit alpha sample per pixel.
class TPdfImageData : public TObject {
 public:
  TPdfImageData() = default;
  TPdfImageData(const TPdfImageData&) = delete;
  TPdfImageData& operator=(const TPdfImageData&) = delete;

  // Becomes a copy of source: its bytes when it keeps its own (resource number -1), else no bytes.
  void Assign(const TPdfImageData& source);

  int32_t Width() const { return width_; }
  void SetWidth(int32_t value) { width_ = value; }
  int32_t Height() const { return height_; }
  void SetHeight(int32_t value) { height_ = value; }
  int32_t BitsPerComponent() const { return bitsPerComponent_; }
  void SetBitsPerComponent(int32_t value) { bitsPerComponent_ = value; }
  // A colour-space name such as "DeviceRGB".
  const std::string& ColorSpace() const { return colorSpace_; }
  void SetColorSpace(std::string value) { colorSpace_ = std::move(value); }
  TStreamFilter Filter() const { return filter_; }
  void SetFilter(TStreamFilter value) { filter_ = value; }

  TMemoryStream& ImageData() { return imageData_; }
  const TMemoryStream& ImageData() const { return imageData_; }
  TMemoryStream& AlphaData() { return alphaData_; }
  const TMemoryStream& AlphaData() const { return alphaData_; }
  // The cache an image may be kept in, and its number there; -1 while the holder keeps its own bytes.
  TPdfResourceManager* PdfResourceManager() const { return resourceManager_; }
  void SetPdfResourceManager(TPdfResourceManager* value) { resourceManager_ = value; }
  int32_t ResourceID() const { return resourceId_; }
  void SetResourceID(int32_t value) { resourceId_ = value; }
  bool HasAlpha() const { return !alphaData_.Bytes().empty(); }
  bool IsEmpty() const { return width_ == 0 || height_ == 0; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bitsPerComponent_ = 8;
  std::string colorSpace_ = "DeviceRGB";
  TStreamFilter filter_ = sfDCT;
  TMemoryStream imageData_;
  TMemoryStream alphaData_;
  TPdfResourceManager* resourceManager_ = nullptr;
  int32_t resourceId_ = -1;
};

// Makes any stream the image XObject of the image (see TPdfObjXObjectDictionary::AssignImage), so an
// image stream read from a file can be replaced in place.
void AssignImageToStream(TPdfStream& stream, const TPdfImageData& image);

// An image XObject stream.
class TPdfObjXObjectDictionary : public TPdfStream {
 public:
  // Makes this stream the image: its filter chain holds the image's filter, its dictionary exactly
  // /Type /XObject, /Subtype /Image, /Width, /Height, /BitsPerComponent and /ColorSpace, its content a
  // copy of the image bytes (passed through unchanged by the filter).
  void AssignImage(const TPdfImageData& image) { AssignImageToStream(*this, image); }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfObjXObjectDictionary>();
  }
};
