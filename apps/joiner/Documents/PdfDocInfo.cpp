#include "apps/joiner/Documents/PdfDocInfo.h"

#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalogTrees.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Document/Signatures/SignatureCollection.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Platform/ErrorMessages.h"

namespace {

// Signed means the document holds signature fields; a form that only sets the flag is not enough.
// Signature fields belong to the form, so a file without one is not read page by page for them.
bool HasSignatures(TPdfDocument& document) {
  return document.Catalog().AcroForm() && document.Signatures().Count() > 0;
}

std::vector<std::string> EmbeddedFileNames(TPdfDocument& document) {
  std::vector<TEmbeddedFileEntry> entries;
  document.Catalog().Names().EmbeddedFiles().GetFiles(entries);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const TEmbeddedFileEntry& entry : entries)
    names.push_back(entry.Filename);
  return names;
}

}  // namespace

void TPdfDocumentInfo::Execute(const std::string& fileName) {
  Probe(fileName);
  if (!OnFinished) return;
  try {
    OnFinished(*this);
  } catch (...) {
    // The probe never raises, its listener's failure included.
  }
}

void TPdfDocumentInfo::Probe(const std::string& fileName) {
  LastError.clear();
  fileName_ = fileName;
  if (OnCancel && OnCancel()) return;
  EmbeddedFiles.clear();
  try {
    TPdfDocument document;
    document.PdfObjectManager().OnRepair = [this](TObject*, bool) {
      LastError = kDocInfoDamaged;
      if (OnRepair) OnRepair(*this);
    };
    if (!document.OpenDocument(fileName, true)) {
      // The reason the file cannot be opened is what the list shows.
      LastError = document.LastError();
      return;
    }
    try {
      const int32_t linearized =
          document.IsLinearized() ? document.PdfObjectManager().LinearizedPageCount() : -1;
      PageCount = linearized >= 0 ? linearized : document.PageCount();
    } catch (...) {
      return;
    }
    IsEncrypted = document.IsEncrypted();
    IsRepaired = document.IsRepaired();
    IsLinearized = document.IsLinearized();
    IsTagged = document.IsTagged();
    try {
      IsSigned = HasSignatures(document);
    } catch (...) {
    }
    try {
      ConformanceLevel = document.ConformanceLevel();
    } catch (...) {
    }
    if (IsRepaired) LastError = kDocInfoRepaired;
    VersionMajor = document.Version().Major();
    VersionMinor = document.Version().Minor();
    ExtensionLevel = document.Version().ExtensionLevel();
    EmbeddedFiles = EmbeddedFileNames(document);
  } catch (...) {
    LastError = GetExceptionMessage(std::current_exception());
  }
}
