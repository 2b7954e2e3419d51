/*
 * Reads the page count, version and state flags of one PDF into the object's fields. A failure to
 * open ends up as text in LastError rather than as an exception, and optional details that cannot
 * be read do not stop the rest.
 */
#include "apps/joiner/PdfDocInfo.h"

#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Platform/ErrorMessages.h"

namespace {

bool HasSignatures(const TPdfDocument& document) {
  const TPdfDictionary* form = document.Catalog().AcroForm();
  int32_t flags = 0;
  // Tests the lowest bit, SignaturesExist: 3 counts as signed, 2 (append only) does not.
  return form && form->LookupInteger("SigFlags", flags) && (flags & 1) != 0;
}

}  // namespace

void TPdfDocumentInfo::Execute(const std::string& fileName) {
  LastError.clear();
  fileName_ = fileName;
  if (OnCancel && OnCancel()) return;
  try {
    TPdfDocument document;
    // Set before opening, so that a repair made while the file is opened is reported too.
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
      // -1 stands for no usable count: a linearized file giving 12 is taken at 12, a negative
      // value falls back to PageCount().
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
    // The document did open, so this replaces the kDocInfoDamaged text that OnRepair may have
    // left.
    if (IsRepaired) LastError = kDocInfoRepaired;
    VersionMajor = document.Version().Major();
    VersionMinor = document.Version().Minor();
    ExtensionLevel = document.Version().ExtensionLevel();
  } catch (...) {
    LastError = GetExceptionMessage(std::current_exception());
  }
}
