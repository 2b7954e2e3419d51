// The document's form handler: makes sure the catalog has an interactive form dictionary with the
// default appearance and the default resources (Helvetica as /Helv, ZapfDingbats as /ZaDb) that form
// fields need, tells whether the form asks for appearances to be rebuilt, and draws the fields that
// would need it.
//
// The form hangs off the document's working copy of the catalog, which the document's save hands back
// to the object manager; the document gives that copy to the handler (SetCatalog). Without one the
// handler works on the object manager's own catalog.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "Common/Object.h"
#include "Libraries/PDF/Document/Annotations/FieldAppearance.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfDocument;
class TPdfObjectManager;

enum TFormFieldType : uint8_t {
  fftUnknown,
  fftText,
  fftPassword,
  fftRichText,
  fftFileSelect,
  fftButton,
  fftCheckBox,
  fftRadioButton,
  fftRadioGroup,
  fftComboBox,
  fftListBox,
  fftSignature,
  fftBarcode
};

using TPdfAcroFormFieldNameChangedEvent = std::function<void(TObject* sender, TPdfDictionary* fieldDict)>;
using TPdfAcroFormFieldDeleteEvent =
    std::function<void(TObject* sender, int32_t objectId, int32_t generationId)>;

// The form's default appearance when it has none.
inline constexpr const char* kDefaultFormAppearance = "/Helv 0 Tf 0 g";

class TPdfAcroFormHandler : public TObject {
 public:
  TPdfAcroFormHandler() = default;

  // The owning document; not owned.
  TPdfDocument* Document() const { return document_; }
  void SetDocument(TPdfDocument* document) { document_ = document; }
  // The object manager that numbers new objects, and the catalog the form belongs in (nullptr: the
  // manager's own). Neither is owned.
  void SetCatalog(TPdfObjectManager* objectManager, TPdfDictionary* catalog = nullptr);

  // The catalog's /AcroForm dictionary, made when missing, with /Fields, and with /DA and the default
  // resources when it has no /DA yet; every change marks the dictionaries and the document modified.
  // An assertion failure without an object manager.
  TPdfDictionary* AcroFormDictionary();
  // /NeedAppearances of the form (made when missing); False when absent.
  bool NeedAppearances();
  // Draws every field of the catalog's form anew from its value (FieldAppearance.h), and the widgets of
  // `more` its fields do not reach, through the document's font service; no form is made. The widgets
  // left without a drawing of their value.
  std::vector<TUndrawnField> RebuildAppearances(std::span<TPdfDictionary* const> more = {}) {
    return RedrawFields(true, true, more);
  }
  // The widgets RebuildAppearances would leave so, found without changing anything.
  std::vector<TUndrawnField> UndrawableFields(std::span<TPdfDictionary* const> more = {}) {
    return RedrawFields(false, true, more);
  }
  // Draws only the widgets given, with the form's default appearance and resources; the widgets left
  // without a drawing of their value.
  std::vector<TUndrawnField> DrawWidgets(std::span<TPdfDictionary* const> widgets) {
    return RedrawFields(true, false, widgets);
  }
  // Whether the form of another document has joined this one (page copying); from then on the form's
  // stale drawings have been drawn anew where they could be.
  bool FormJoined() const { return formJoined_; }
  void SetFormJoined() { formJoined_ = true; }
  // The names of the form's top-level fields as forms joined it, and how many items of its /Fields they
  // were read from: each join reads only the fields added since the last one.
  struct TJoinedFieldNames {
    std::unordered_set<std::string> Names;
    int32_t Read = 0;
  };
  TJoinedFieldNames& JoinedFieldNames() { return joinedFieldNames_; }

  TPdfAcroFormFieldNameChangedEvent OnFieldNameChanged;
  TPdfAcroFormFieldNameChangedEvent OnFieldValueChanged;
  TPdfAcroFormFieldNameChangedEvent OnFieldAdded;
  TPdfAcroFormFieldDeleteEvent OnFieldDeleted;

 private:
  TPdfDictionary* Catalog() const;
  void AddDefaultResources(TPdfDictionary& form);
  std::vector<TUndrawnField> RedrawFields(bool draw, bool allFields, std::span<TPdfDictionary* const> more);

  TPdfDocument* document_ = nullptr;
  TPdfObjectManager* objectManager_ = nullptr;
  TPdfDictionary* catalog_ = nullptr;
  bool formJoined_ = false;
  TJoinedFieldNames joinedFieldNames_;
};
