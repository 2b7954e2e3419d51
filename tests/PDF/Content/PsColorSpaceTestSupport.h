// Helpers shared by the colour-space tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/PdfParseSupport.h"

// [/ICCBased s] where s holds the profile bytes and /N n.
inline std::unique_ptr<TPdfArray> IccArray(std::string_view bytes, int n) {
  TPdfStream stream;
  stream.Dictionary()->AddInteger("N", n);
  stream.PdfStream().WriteBuffer(bytes.data(), int64_t(bytes.size()));
  auto array = std::make_unique<TPdfArray>();
  array->AddName("ICCBased");
  array->Add(stream.Clone());
  return array;
}

// The colour space a PDF object in text makes (no resources).
inline std::unique_ptr<TPsCustomColorSpace> ColorSpaceFromText(const std::string& text) {
  auto object = ParsePdfObject(text);
  return CreateColorSpace(object.get());
}

// Resolves every reference to the one object it holds.
class TOneObjectResolver : public IPdfObjectResolver {
 public:
  explicit TOneObjectResolver(std::unique_ptr<TPdfBaseObject> object) : object_(std::move(object)) {}
  TPdfObjectHandle LoadIndirectObject(const TPdfReference&, TLoadContext, TObject*) override {
    return TPdfObjectHandle::Borrow(object_.get());
  }

 private:
  std::unique_ptr<TPdfBaseObject> object_;
};
