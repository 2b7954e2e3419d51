/*
 * Finds or builds the interactive form dictionary below a catalog and passes field drawing on to
 * the free functions of FieldAppearance. SetCatalog has to run first, because every path goes
 * through Catalog, which asserts that there is an object manager. AcroFormDictionary adds what is
 * missing and marks each change for the next save, while RedrawFields only looks the form up and
 * so never creates one.
 */
#include "Libraries/PDF/Document/Annotations/AcroFormHandler.h"

#include <memory>
#include <string>

#include "Common/Exceptions.h"
#include "Libraries/PDF/Document/Annotations/FieldAppearance.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"

namespace {

std::unique_ptr<TPdfDictionary> StandardFont(const char* baseFont) {
  auto font = std::make_unique<TPdfDictionary>();
  font->AddName("Type", "Font");
  font->AddName("BaseFont", baseFont);
  font->AddName("Subtype", "Type1");
  return font;
}

// A dictionary changed in place: a direct one makes its holder changed as well, since only indirect
// objects are written on their own.
void MarkChanged(TPdfDictionary& dictionary, TPdfBaseObject& holder) {
  dictionary.SetModified(true);
  if (dictionary.ObjectID() <= 0) holder.SetModified(true);
}

}  // namespace

void TPdfAcroFormHandler::SetCatalog(TPdfObjectManager* objectManager, TPdfDictionary* catalog) {
  objectManager_ = objectManager;
  catalog_ = catalog;
}

TPdfDictionary* TPdfAcroFormHandler::Catalog() const {
  KV_ASSERT_MSG(objectManager_ != nullptr, "TPdfAcroFormHandler: no object manager");
  return catalog_ ? catalog_ : objectManager_->GetRootObject();
}

TPdfDictionary* TPdfAcroFormHandler::AcroFormDictionary() {
  TPdfDictionary* catalog = Catalog();
  TPdfDictionary* form = nullptr;
  if (!catalog->LookupDictionary("AcroForm", form)) {
    std::unique_ptr<TPdfReference> reference =
        objectManager_->AddObjectRef(std::make_unique<TPdfDictionary>());
    // Working on the manager's own catalog (no document): the catalog object in the table must carry
    // the form too, since nothing else hands the working copy back before a save.
    if (!catalog_) {
      TPdfBaseObject* tableCatalog = objectManager_->GetRootReference()->AsObject();
      // When both pointers are the same dictionary, the Add below already covers it. Otherwise the
      // table's catalog gets a copy of the reference, so both catalogs name one form object.
      if (tableCatalog && tableCatalog != catalog && tableCatalog->ObjectType() == otDictionary) {
        static_cast<TPdfDictionary*>(tableCatalog)->AddReferenceCopy("AcroForm", *reference);
        tableCatalog->SetModified(true);
      }
    }
    // Read before the move below, which leaves `reference` empty.
    form = static_cast<TPdfDictionary*>(reference->AsObject());
    KV_ASSERT(form != nullptr);
    catalog->Add("AcroForm", std::move(reference));
    catalog->SetModified(true);
    objectManager_->SetModified();
  }

  TPdfArray* fields = nullptr;
  if (!form->LookupArray("Fields", fields)) {
    form->Add("Fields", std::make_unique<TPdfArray>());
    MarkChanged(*form, *catalog);
    objectManager_->SetModified();
  }

  std::string defaultAppearance;
  if (form->LookupString("DA", defaultAppearance)) return form;
  // The size 0 means automatic: FieldTextSize then fits a single line to its box. A box 14 high
  // gives (14 - 4) / 1.15, about 8.7, and one 20 high gives 13.9, which is capped at 12.
  form->AddString("DA", kDefaultFormAppearance);
  MarkChanged(*form, *catalog);
  objectManager_->SetModified();
  AddDefaultResources(*form);
  return form;
}

// Fills in only the missing levels of /DR, /Font and the two font names; a font already listed as
// /Helv or /ZaDb stays, whatever it describes. Relies on the caller having marked the form as
// changed: a direct /Font marks only /DR, not the form above it.
void TPdfAcroFormHandler::AddDefaultResources(TPdfDictionary& form) {
  TPdfDictionary* resources = nullptr;
  if (!form.LookupDictionary("DR", resources)) {
    resources = form.AddDictionary("DR");
    form.SetModified(true);
  }
  TPdfDictionary* fonts = nullptr;
  if (!resources->LookupDictionary("Font", fonts)) {
    fonts = resources->AddDictionary("Font");
    MarkChanged(*resources, form);
  }
  TPdfDictionary* existing = nullptr;
  if (!fonts->LookupDictionary("Helv", existing)) {
    std::unique_ptr<TPdfDictionary> helvetica = StandardFont("Helvetica");
    // ZapfDingbats below gets no /Encoding, since its symbols are reached through the font's
    // built-in encoding.
    helvetica->AddName("Encoding", "WinAnsiEncoding");
    helvetica->AddInteger("Ascent", 770);
    helvetica->AddInteger("Descent", -230);
    fonts->Add("Helv", objectManager_->AddObjectRef(std::move(helvetica)));
    MarkChanged(*fonts, *resources);
  }
  if (!fonts->LookupDictionary("ZaDb", existing)) {
    fonts->Add("ZaDb", objectManager_->AddObjectRef(StandardFont("ZapfDingbats")));
    MarkChanged(*fonts, *resources);
  }
}

// Not a pure query: on a catalog without a form this adds one and marks the document modified.
bool TPdfAcroFormHandler::NeedAppearances() {
  bool value = false;
  AcroFormDictionary()->LookupBoolean("NeedAppearances", value);
  return value;
}

std::vector<TUndrawnField> TPdfAcroFormHandler::RedrawFields(bool draw, bool allFields,
                                                             std::span<TPdfDictionary* const> more) {
  TPdfDictionary* form = nullptr;
  TPdfArray* fields = nullptr;
  const TPdfArray none;
  Catalog()->LookupDictionary("AcroForm", form);
  if (!allFields || !form || !form->LookupArray("Fields", fields)) fields = nullptr;
  if (!fields && more.empty()) return {};
  TPdfDictionary* resources = nullptr;
  std::string defaultAppearance;
  // Read even when only `more` is drawn, since those widgets fall back on the form's font
  // resources and default appearance.
  if (form) {
    form->LookupDictionary("DR", resources);
    form->LookupString("DA", defaultAppearance);
  }
  const TPdfArray& walked = fields ? *fields : none;
  // The `::` is needed: the member of the same name would otherwise hide the free function.
  if (!draw) return ::UndrawableFields(walked, resources, defaultAppearance, more);
  // Null is allowed here; the drawing code creates its own font manager once a Type 0 font is
  // needed.
  IFontManager* fonts = document_ ? document_->PdfFontManager().get() : nullptr;
  return RebuildFieldAppearances(*objectManager_, fonts, walked, resources, defaultAppearance, more);
}
