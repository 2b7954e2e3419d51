// Parsing PDF objects from text in tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfSaveContext.h"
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
