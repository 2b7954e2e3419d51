// Small PDF files written from object bodies and opened with the object manager, with the catalog
// classes registered for the test's lifetime; and the outside view of corpus files through qpdf.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

// The objects' bodies by number, written with a cross-reference table; object 1 is the catalog and gets
// its /Type when the body lacks one (the object manager accepts no catalog without it).
inline std::string BuildPdf(const std::map<int32_t, std::string>& objects) {
  std::vector<std::pair<int32_t, std::string>> ordered;
  for (auto [number, body] : objects) {
    if (number == 1 && body.find("/Type") == std::string::npos && body.rfind("<<", 0) == 0)
      body.insert(2, " /Type /Catalog");
    ordered.emplace_back(number, std::move(body));
  }
  return BuildPdfFromObjects(ordered);
}

// Registers the catalog classes, as the document facade does once per process; the registration stays
// (undoing it would also undo the facade's, which registers only once).
class CatalogTestBase : public ::testing::Test {
 protected:
  void SetUp() override { RegisterCatalogClasses(); }

  // Opens the bytes; the manager's working catalog is a TPdfCatalog.
  TPdfCatalog& Open(const std::string& bytes) {
    manager_ = CreatePdfObjectManager();
    EXPECT_TRUE(manager_->OpenDocument(std::make_unique<TMemoryStream>(bytes), {}, &passwords_));
    return Catalog();
  }
  TPdfCatalog& Open(const std::map<int32_t, std::string>& objects) { return Open(BuildPdf(objects)); }
  TPdfCatalog& OpenCorpus(const std::string& name) {
    manager_ = CreatePdfObjectManager();
    EXPECT_TRUE(manager_->OpenDocument((CorpusDir() / "pdf" / name).string(), {}, &passwords_, true)) << name;
    manager_->Authenticate(amOpenDocument);
    return Catalog();
  }
  TPdfCatalog& Catalog() {
    auto* catalog = dynamic_cast<TPdfCatalog*>(manager_->GetRootObject());
    if (!catalog) throw std::runtime_error("the working catalog is not a TPdfCatalog");
    return *catalog;
  }
  TPdfDictionary* Object(int32_t number) {
    return dynamic_cast<TPdfDictionary*>(manager_->GetObjectByID(number, 0));
  }

  std::unique_ptr<TPdfObjectManager> manager_;
  TPasswordHandler passwords_;
};

// Skips the test when the independent tools of the comparison are missing.
#define KV_REQUIRE_QPDF_AND_PYTHON()        \
  do {                                      \
    KV_REQUIRE_PROGRAMS("qpdf", "python3"); \
  } while (0)

// Runs a python3 script over qpdf's JSON of the file and returns its standard output; empty when qpdf or
// python3 is missing or fails.
inline std::string QpdfJsonQuery(const std::filesystem::path& file, const std::string& key,
                                 const std::string& script) {
  std::string json;
  if (!ProgramAvailable("qpdf") || !ProgramAvailable("python3")) return {};
  if (RunProgram({"qpdf", "--json", "--json-key=" + key, file.string()}, &json) != 0) return {};
  TScratchDir scratch;
  WriteBytes(scratch / "in.json", json);
  std::string out;
  if (RunProgram({"python3", "-c", "import json,sys\nd=json.load(open(sys.argv[1]))\n" + script,
                  (scratch / "in.json").string()},
                 &out) != 0)
    return {};
  return out;
}
