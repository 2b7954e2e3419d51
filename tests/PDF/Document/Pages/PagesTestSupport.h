// Small PDF files built in memory for the page tests: numbered object bodies with their cross-reference
// table computed, opened through the object manager.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "Libraries/PDF/Objects/PdfSaveContext.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "support/PdfBuilder.h"

namespace pages_test {

// A stream object body holding data as they are.
inline std::string StreamBody(std::string_view dictEntries, std::string_view data) {
  return "<< " + std::string(dictEntries) + " /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" +
         std::string(data) + "\nendstream";
}

// A Flate stream object body; keepBytes < 0 keeps all compressed bytes, else only that many (a stream
// cut short, which the Flate decoder salvages silently).
inline std::string FlateStreamBody(std::string_view text, int64_t keepBytes = -1) {
  std::vector<uint8_t> packed =
      FlateEncode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (keepBytes >= 0 && size_t(keepBytes) < packed.size()) packed.resize(size_t(keepBytes));
  return StreamBody("/Filter /FlateDecode", std::string(packed.begin(), packed.end()));
}

// An opened document with its page tree.
struct TOpenedPdf {
  std::unique_ptr<TPdfObjectManager> Manager = CreatePdfObjectManager();
  TPasswordHandler Passwords;
  std::unique_ptr<TPdfPageTree> Tree;
};

inline std::unique_ptr<TOpenedPdf> OpenPdf(const std::string& bytes) {
  auto pdf = std::make_unique<TOpenedPdf>();
  if (!pdf->Manager->OpenDocument(std::make_unique<TMemoryStream>(bytes), {}, &pdf->Passwords))
    return nullptr;
  pdf->Tree = std::make_unique<TPdfPageTree>(pdf->Manager.get(), nullptr);
  return pdf;
}

inline std::unique_ptr<TOpenedPdf> OpenPdfFile(const std::string& fileName) {
  auto pdf = std::make_unique<TOpenedPdf>();
  if (!pdf->Manager->OpenDocument(fileName, {}, &pdf->Passwords, true)) return nullptr;
  pdf->Tree = std::make_unique<TPdfPageTree>(pdf->Manager.get(), nullptr);
  return pdf;
}

inline std::unique_ptr<TOpenedPdf> NewPdf() {
  auto pdf = std::make_unique<TOpenedPdf>();
  pdf->Manager->NewDocument();
  pdf->Tree = std::make_unique<TPdfPageTree>(pdf->Manager.get(), nullptr);
  return pdf;
}

// The bytes of a memory stream as text.
inline std::string Text(const TMemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// Every object of a new document in plain syntax with its cross-reference table: enough for the
// independent tools to read the page tree, fonts and images before the library's own save exists.
inline std::string WritePlainly(TPdfObjectManager& manager) {
  TMemoryStream out;
  out.WriteString("%PDF-1.4\n");
  std::vector<int64_t> offsets{0};
  for (int32_t number = 1;; ++number) {
    TPdfBaseObject* object = manager.GetObjectByID(number, 0);
    if (!object) break;
    offsets.push_back(out.GetSize());
    out.WriteString(IntToStr(number) + " 0 obj\n");
    TPdfSaveContext context;
    context.ObjectID = number;
    object->SaveToStream(out, context);
    out.WriteString("\nendobj\n");
  }
  const int64_t xref = out.GetSize();
  out.WriteString("xref\n0 " + IntToStr(int64_t(offsets.size())) + "\n0000000000 65535 f \n");
  for (size_t i = 1; i < offsets.size(); ++i) {
    char line[32];
    snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offsets[i]));
    out.WriteString(line);
  }
  out.WriteString("trailer\n<< /Size " + IntToStr(int64_t(offsets.size())) + " /Root " +
                  IntToStr(manager.GetRootReference()->ObjectID()) + " 0 R >>\nstartxref\n" + IntToStr(xref) +
                  "\n%%EOF\n");
  return Text(out);
}

}  // namespace pages_test
