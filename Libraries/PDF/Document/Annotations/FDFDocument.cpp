/*
 * Implements copying for the FDF collections and catalog, and loading and saving for the document.
 * The object manager holds the file's objects; TakeCatalog copies its root into the typed catalog
 * after construction and after each load, and SaveToStream hands that copy back before writing.
 * Catalog edits therefore reach the output only through a save, and a load discards them, whether
 * it succeeds or fails.
 */
#include "Libraries/PDF/Document/Annotations/FDFDocument.h"

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace fs = std::filesystem;

// ---- Items and collections ----

TPPKAddressEntry& TPPKAddressEntries::Add() {
  // Entries are allocated one by one, so a returned reference stays valid while the list grows.
  return *list_.emplace_back(std::make_unique<TPPKAddressEntry>(objectManager_));
}

TPPKAddressEntry& TPPKAddressEntries::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return *list_[size_t(index)];
}

void TFDFField::SetFieldValue(TPdfBaseObject* value) {
  // Passing the value the field already owns must not reach the reset, which would free it and
  // leave value_ dangling.
  if (value == value_) return;
  ownedValue_.reset();
  value_ = value;
}

void TFDFField::SetFieldValue(std::unique_ptr<TPdfBaseObject> value) {
  ownedValue_ = std::move(value);
  value_ = ownedValue_.get();
}

void TFDFField::Assign(const TFDFField& source) {
  if (&source == this) return;
  fieldName_ = source.fieldName_;
  // Both branches give a unique_ptr, so this picks the owning overload; a source without a value
  // clears this one.
  SetFieldValue(source.value_ ? source.value_->Clone() : nullptr);
}

void TFDFAnnotation::Assign(const TFDFAnnotation& source) {
  // Without this test, self-assignment would clear the appearance bytes before they are copied.
  if (&source == this) return;
  AnnotType = source.AnnotType;
  PageIndex = source.PageIndex;
  Rect = source.Rect;
  IconName = source.IconName;
  appearanceStream_.Clear();
  appearanceStream_.WriteBuffer(source.appearanceStream_.View());
  // Writing leaves the position at the end; readers of the copy start at the first byte.
  appearanceStream_.SetPosition(0);
}

// ---- TFDFCatalog ----

TFDFCatalog::TFDFCatalog(TPdfObjectManager* objectManager)
    : addressEntries_(objectManager),
      timeStamps_(objectManager),
      dirSettings_(objectManager),
      fields_(objectManager),
      annotations_(objectManager),
      objectManager_(objectManager) {
  // Virtual calls reach this class's DoInitialize only once its own constructor runs, not from the
  // base constructor.
  Initialize();
}

TFDFCatalog::~TFDFCatalog() = default;

void TFDFCatalog::DoInitialize(TPdfDictType& dictType) {
  dictType = dtFDFCataolg;
  fileName_.clear();
  addressEntries_.Clear();
  timeStamps_.Clear();
  dirSettings_.Clear();
  fields_.Clear();
  annotations_.Clear();
  fileId_.clear();
}

// A new indexed entry needs both an enum value and a case here; an unknown index gives an empty
// key.
std::string TFDFCatalog::GetPropertyKey(int32_t index) const {
  switch (index) {
    case kVersion:
      return "Version";
    case kFDF:
      return "FDF";
    case kSig:
      return "Sig";
    default:
      return {};
  }
}

std::unique_ptr<TPdfBaseObject> TFDFCatalog::DoGetClassInstance() const {
  return std::make_unique<TFDFCatalog>(objectManager_);
}

void TFDFCatalog::DoAssign(const TPdfBaseObject& source) {
  TPdfDictionary::DoAssign(source);
  const auto* catalog = dynamic_cast<const TFDFCatalog*>(&source);
  // A plain dictionary as source stops here, with its entries copied and the collections left as
  // they were.
  if (!catalog || catalog == this) return;
  fileName_ = catalog->fileName_;
  fileId_ = catalog->fileId_;
  timeStamps_.Assign(catalog->timeStamps_);
  dirSettings_.Assign(catalog->dirSettings_);
  fields_.Assign(catalog->fields_);
  annotations_.Assign(catalog->annotations_);
}

// ---- TFDFDocument ----

TFDFDocument::TFDFDocument() : objectManager_(CreatePdfObjectManager()) {
  progress_ = objectManager_->Progress();
  objectManager_->NewFDFDocument();
  catalog_ = std::make_unique<TFDFCatalog>(objectManager_.get());
  TakeCatalog();
}

TFDFDocument::~TFDFDocument() {
  try {
    // The catalog keeps a raw pointer to the manager, so it goes first; by member order alone the
    // manager would be destroyed before it.
    catalog_.reset();
    objectManager_->CloseDocument();
    objectManager_.reset();
  } catch (const Exception&) {
    // Destroying a manager whose close failed would close it again from its destructor and could
    // raise there; it is given up instead.
    (void)objectManager_.release();
  }
}

void TFDFDocument::SetProgress(std::shared_ptr<IPdfProgress> progress) {
  progress_ = std::move(progress);
  objectManager_->SetProgress(progress_);
}

void TFDFDocument::TakeCatalog() {
  // Assigning from a plain root dictionary does not touch the collections, so they are emptied
  // here, or data from the previous document would remain.
  catalog_->Initialize();
  catalog_->Assign(*objectManager_->GetRootObject(), false);
  objectManager_->GetPdfVersion(majorVersion_, minorVersion_);
}

bool TFDFDocument::LoadFromStream(std::unique_ptr<TStream> stream) {
  bool opened = false;
  try {
    opened = objectManager_->OpenDocument(std::move(stream), {}, nullptr);
  } catch (const Exception&) {
    opened = false;
  }
  // TakeCatalog dereferences the root object, so a failed open needs a new document in place
  // first.
  if (!opened) objectManager_->NewFDFDocument();
  TakeCatalog();
  return opened;
}

bool TFDFDocument::LoadFromFile(const fs::path& fileName) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(fileName, TFileMode::OpenRead);
  } catch (const Exception&) {
    // A file that cannot be opened also replaces the current document by an empty one, just as a
    // failed parse does.
    objectManager_->NewFDFDocument();
    TakeCatalog();
    return false;
  }
  return LoadFromStream(std::move(file));
}

void TFDFDocument::SaveToStream(TStream& stream) {
  objectManager_->SetCatalog(*catalog_);
  TPdfSaveContext context;
  objectManager_->SaveFDFDocument(stream, context);
}

void TFDFDocument::SaveToFile(const fs::path& fileName) {
  WriteFileAtomically(fileName, [&](TStream& file) {
    SaveToStream(file);
    // Reached only when SaveToStream has not thrown; failures travel as exceptions.
    return true;
  });
}
