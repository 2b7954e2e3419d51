// Helpers of the save, table-walk and copy tests: small PDF files built from object bodies with a
// correct cross-reference table, documents built through the object model, and the outside checkers.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

namespace savetest {

// A file of the given objects (number -> body), in number order, with a classic table and the trailer
// entries given.
inline std::string BuildPdf(const std::map<int32_t, std::string>& objects,
                            const std::string& trailer = "/Root 1 0 R", const std::string& version = "1.4") {
  return BuildPdfFromObjects({objects.begin(), objects.end()}, trailer,
                             "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n");
}

// A stream body with its /Length.
inline std::string StreamBody(const std::string& data, const std::string& extra = "") {
  return "<< /Length " + IntToStr(int64_t(data.size())) + (extra.empty() ? "" : " " + extra) +
         " >>\nstream\n" + data + "\nendstream";
}

inline std::unique_ptr<TPdfObjectManagerImpl> OpenFile(const std::filesystem::path& file) {
  auto manager = std::make_unique<TPdfObjectManagerImpl>();
  if (!manager->OpenDocument(file.string(), false)) return nullptr;
  return manager;
}

// Writes the bytes and opens them.
inline std::unique_ptr<TPdfObjectManagerImpl> OpenBytes(const TScratchDir& dir, const std::string& name,
                                                        const std::string& bytes) {
  WriteBytes(dir / name, bytes);
  return OpenFile(dir / name);
}

// A document of pageCount pages made through the object model, each with a content stream that draws
// its page number; compressed with Flate when asked.
inline std::unique_ptr<TPdfObjectManagerImpl> MakeDocument(int32_t pageCount, bool flate = true) {
  auto manager = std::make_unique<TPdfObjectManagerImpl>();
  manager->NewDocument();
  auto* pages = static_cast<TPdfDictionary*>(manager->GetPageTreeRoot());
  TPdfArray* kids = nullptr;
  pages->LookupArray("Kids", kids);
  auto font = std::make_unique<TPdfDictionary>();
  font->AddName("Type", "Font");
  font->AddName("Subtype", "Type1");
  font->AddName("BaseFont", "Helvetica");
  const std::unique_ptr<TPdfReference> fontRef = manager->AddObjectRef(std::move(font));
  for (int32_t i = 1; i <= pageCount; ++i) {
    auto content = std::make_unique<TPdfStream>();
    content->DecodedData().WriteString("BT /F1 24 Tf 72 700 Td (Page " + IntToStr(i) +
                                       ") Tj ET 0 0 1 rg 72 72 " + IntToStr(10 + i % 400) + " 50 re f\n");
    content->SetDecoded();
    if (flate) content->FilterList().Add(sfFlate);
    auto page = std::make_unique<TPdfDictionary>();
    page->AddName("Type", "Page");
    page->AddReferenceCopy("Parent", *manager->GetPagesReference());
    page->AddRect("MediaBox", TPdfRect{0, 0, 300, 400});
    page->Add("Contents", manager->AddObjectRef(std::move(content)));
    TPdfDictionary* fonts = page->AddDictionary("Resources")->AddDictionary("Font");
    fonts->AddReferenceCopy("F1", *fontRef);
    kids->Add(manager->AddObjectRef(std::move(page)));
  }
  pages->AddInteger("Count", pageCount);
  return manager;
}

// Saves a full copy into a file.
inline bool SaveTo(TPdfObjectManager& manager, const std::filesystem::path& file, bool objectStreams = false,
                   bool xrefStream = false) {
  TPdfSaveContext context;
  context.CompressToObjectStream = objectStreams;
  context.CompressXRef = xrefStream;
  TFileStream stream(file, TFileMode::Create);
  return manager.SaveDocument(stream, context);
}

// "qpdf --check" (with a password when given): 0 means clean, 3 warnings, 2 errors.
inline int QpdfCheck(const std::filesystem::path& file, std::string* out = nullptr,
                     const std::string& password = "") {
  std::vector<std::string> argv{"qpdf", "--check"};
  if (!password.empty()) argv.push_back("--password=" + password);
  argv.push_back(file.string());
  return RunProgram(argv, out);
}

#define KV_REQUIRE_PROGRAM(name)                            \
  do {                                                      \
    if (!ProgramAvailable(name)) KV_SKIP_MISSING() << name; \
  } while (0)

}  // namespace savetest
