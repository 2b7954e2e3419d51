// Parsing PDF objects from text in tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfSaveContext.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"

// The first object of the text in PDF syntax.
inline std::unique_ptr<TPdfBaseObject> ParsePdfObject(std::string_view text) {
  TMemoryStream source{text};
  TPdfTokenizer tokenizer(&source);
  return tokenizer.LoadCurrentObject();
}

// The object as the writer puts it into a file.
inline std::string WrittenPdf(TPdfBaseObject& object, const TPdfSaveContext& context) {
  TMemoryStream out;
  object.SaveToStream(out, context);
  return std::string(out.Bytes().begin(), out.Bytes().end());
}
inline std::string WrittenPdf(TPdfBaseObject& object) {
  TPdfSaveContext context;
  return WrittenPdf(object, context);
}

// Numbered objects standing for those of a file: every reference inside an object added (in arrays,
// dictionaries and stream dictionaries) resolves through this set.
class TNumberedObjects : public IPdfObjectResolver {
 public:
  TPdfReference* Add(int32_t number, std::unique_ptr<TPdfBaseObject> object) {
    Bind(*object);
    object->SetID(number, 0);
    objects_[number] = std::move(object);
    references_.push_back(std::make_unique<TPdfReference>(number, 0, this));
    return references_.back().get();
  }
  TPdfReference* Add(int32_t number, std::string_view text) { return Add(number, ParsePdfObject(text)); }
  TPdfObjectHandle LoadIndirectObject(const TPdfReference& reference, TLoadContext, TObject*) override {
    const auto found = objects_.find(reference.ObjectID());
    return TPdfObjectHandle::Borrow(found == objects_.end() ? nullptr : found->second.get());
  }
  // Binds the references inside an object made elsewhere (a direct object of a test) to this set.
  void Bind(TPdfBaseObject& object) {
    switch (object.ObjectType()) {
      case otReference:
        static_cast<TPdfReference&>(object).SetResolver(this);
        break;
      case otArray:
        for (const auto& item : static_cast<TPdfArray&>(object).ItemList())
          Bind(*item);
        break;
      case otDictionary:
        for (const auto& entry : static_cast<TPdfDictionary&>(object).Entries())
          Bind(*entry.Value);
        break;
      case otStream:
        Bind(*static_cast<TPdfStream&>(object).Dictionary());
        break;
      default:
        break;
    }
  }

 private:
  std::map<int32_t, std::unique_ptr<TPdfBaseObject>> objects_;
  std::vector<std::unique_ptr<TPdfReference>> references_;
};
