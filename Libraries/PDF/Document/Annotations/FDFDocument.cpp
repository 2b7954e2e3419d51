#include "Libraries/PDF/Document/Annotations/FDFDocument.h"

#include <algorithm>
#include <random>
#include <unordered_set>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/File/XRefWriteFormat.h"
#include "Libraries/PDF/Objects/KV_Utils.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace fs = std::filesystem;

namespace {

struct TObjectKey {
  int32_t ObjectID;
  int32_t GenerationID;
};

uint64_t PackKey(int32_t objectId, int32_t generationId) {
  return uint64_t(uint32_t(objectId)) << 32 | uint32_t(generationId);
}

// The indirect objects reachable from the catalog, sorted by number. Walked with explicit work lists,
// so that neither deep nesting nor reference loops of a read file can recurse or repeat.
std::vector<TObjectKey> ReachableObjects(TPdfObjectManager& manager, const TPdfReference& root) {
  std::vector<TObjectKey> found;
  std::unordered_set<uint64_t> seen;
  std::vector<TObjectKey> pending{{root.ObjectID(), root.GenerationID()}};
  seen.insert(PackKey(root.ObjectID(), root.GenerationID()));
  while (!pending.empty()) {
    const TObjectKey key = pending.back();
    pending.pop_back();
    TPdfBaseObject* object = manager.GetObjectByID(key.ObjectID, key.GenerationID);
    if (!object) continue;
    found.push_back(key);
    std::vector<const TPdfBaseObject*> values{object};
    while (!values.empty()) {
      const TPdfBaseObject* value = values.back();
      values.pop_back();
      switch (value->ObjectType()) {
        case otReference:
          if (value->ObjectID() > 0 && seen.insert(PackKey(value->ObjectID(), value->GenerationID())).second)
            pending.push_back({value->ObjectID(), value->GenerationID()});
          break;
        case otArray:
          for (const auto& item : static_cast<const TPdfArray*>(value)->ItemList())
            if (item) values.push_back(item.get());
          break;
        case otDictionary:
          for (const auto& entry : static_cast<const TPdfDictionary*>(value)->Entries())
            if (entry.Value) values.push_back(entry.Value.get());
          break;
        case otStream:
          if (const TPdfDictionary* dictionary = static_cast<const TPdfStream*>(value)->Dictionary())
            values.push_back(dictionary);
          break;
        default:
          break;
      }
    }
  }
  std::sort(found.begin(), found.end(),
            [](const TObjectKey& a, const TObjectKey& b) { return a.ObjectID < b.ObjectID; });
  return found;
}

// A whole FDF file: header, objects, one classic cross-reference table whose free entries form the
// free list, trailer.
void WriteFdfFile(TPdfObjectManager& manager, TStream& stream) {
  int32_t major = 1;
  int32_t minor = 2;
  manager.GetPdfVersion(major, minor);
  const int64_t start = stream.Position();
  stream.WriteString("%FDF-" + IntToStr(major) + "." + IntToStr(minor) + "\n");
  stream.WriteString("%\xE2\xE3\xCF\xD3\n");

  const TPdfReference& root = *manager.GetRootReference();
  KV_ASSERT_MSG(root.ObjectID() > 0, "FDF: no catalog");
  const std::vector<TObjectKey> objects = ReachableObjects(manager, root);

  TPdfSaveContext context;
  context.MinorPdfVersion = minor;
  std::vector<std::pair<int64_t, int32_t>> lines(size_t(objects.back().ObjectID) + 1, {-1, 0});
  for (const TObjectKey& key : objects) {
    lines[size_t(key.ObjectID)] = {stream.Position() - start, key.GenerationID};
    stream.WriteString(IntToStr(key.ObjectID) + " " + IntToStr(key.GenerationID) + " obj\n");
    context.ObjectID = key.ObjectID;
    context.GenerationID = key.GenerationID;
    manager.GetObjectByID(key.ObjectID, key.GenerationID)->SaveToStream(stream, context);
    stream.WriteString("\nendobj\n");
  }

  const int64_t xrefPosition = stream.Position() - start;
  std::string table = "xref\n0 " + IntToStr(int64_t(lines.size())) + "\n";
  // Each free entry names the next free number; the last names 0, and entry 0 heads the list.
  int32_t nextFree = 0;
  std::vector<int64_t> freeLinks(lines.size(), 0);
  for (size_t number = lines.size(); number-- > 0;) {
    if (number != 0 && lines[number].first >= 0) continue;
    freeLinks[number] = nextFree;
    nextFree = int32_t(number);
  }
  for (size_t number = 0; number < lines.size(); ++number) {
    const bool inUse = number != 0 && lines[number].first >= 0;
    table += inUse ? FormatXRefTableLine(lines[number].first, lines[number].second, true)
                   : FormatXRefTableLine(freeLinks[number], number == 0 ? 65535 : 0, false);
  }
  stream.WriteString(table);

  TPdfDictionary trailer;
  trailer.AddInteger("Size", int32_t(lines.size()));
  trailer.AddReferenceCopy("Root", root);
  const std::vector<uint8_t> fileId = manager.GetFileID();
  if (!fileId.empty()) {
    auto ids = std::make_unique<TPdfArray>();
    ids->AddByteString(fileId);
    ids->AddByteString(fileId);
    trailer.Add("ID", std::move(ids));
  }
  stream.WriteString("trailer\n");
  trailer.SaveToStream(stream, context);
  stream.WriteString("\nstartxref\n" + IntToStr(xrefPosition) + "\n%%EOF\n");
}

std::string RandomSuffix() {
  std::random_device random;
  return BinToHexAnsi(std::string{char(random()), char(random()), char(random()), char(random())});
}

}  // namespace

// ---- Items and collections ----

TPPKAddressEntry& TPPKAddressEntries::Add() {
  return *list_.emplace_back(std::make_unique<TPPKAddressEntry>(objectManager_));
}

TPPKAddressEntry& TPPKAddressEntries::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return *list_[size_t(index)];
}

void TFDFField::SetFieldValue(TPdfBaseObject* value) {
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
  SetFieldValue(source.value_ ? source.value_->Clone() : nullptr);
}

void TFDFAnnotation::Assign(const TFDFAnnotation& source) {
  if (&source == this) return;
  AnnotType = source.AnnotType;
  PageIndex = source.PageIndex;
  Rect = source.Rect;
  IconName = source.IconName;
  appearanceStream_.Clear();
  appearanceStream_.WriteBuffer(source.appearanceStream_.View());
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
  if (!opened) objectManager_->NewFDFDocument();
  TakeCatalog();
  return opened;
}

bool TFDFDocument::LoadFromFile(const fs::path& fileName) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(fileName, TFileMode::OpenRead);
  } catch (const Exception&) {
    objectManager_->NewFDFDocument();
    TakeCatalog();
    return false;
  }
  return LoadFromStream(std::move(file));
}

void TFDFDocument::SaveToStream(TStream& stream) {
  objectManager_->SetCatalog(*catalog_);
  WriteFdfFile(*objectManager_, stream);
}

void TFDFDocument::SaveToFile(const fs::path& fileName) {
  const fs::path folder = fileName.parent_path().empty() ? fs::path(".") : fileName.parent_path();
  fs::path temp;
  std::unique_ptr<TFileStream> file;
  for (int attempt = 0; !file; ++attempt) {
    temp = folder / ("." + fileName.filename().string() + "." + RandomSuffix() + ".tmp");
    try {
      file = std::make_unique<TFileStream>(temp, TFileMode::CreateNew);
    } catch (const EFCreateError&) {
      if (attempt >= 8) throw;
    }
  }
  std::error_code error;
  try {
    SaveToStream(*file);
    file.reset();
    fs::rename(temp, fileName, error);
    if (error) throw EFCreateError("Cannot create file \"" + fileName.string() + "\". " + error.message());
  } catch (...) {
    file.reset();
    fs::remove(temp, error);
    throw;
  }
}
