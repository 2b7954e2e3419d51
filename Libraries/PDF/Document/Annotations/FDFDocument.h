// The object model of an FDF file (Forms Data Format): an FDF catalog with address-book entries,
// time-stamp servers, directory settings, field values and annotations, and an FDF document owning
// that catalog and its object manager.
//
// The collections are in-memory data only: what an FDF file holds is the object manager's table,
// reached through the catalog's /FDF dictionary. The document keeps a typed copy of the catalog, as a
// PDF document does, and hands it back to the object manager when it is saved.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Common/EnumSet.h"
#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfObjectManager;

enum TFDFTrustState : uint8_t {
  tsSigning,
  tsAuthenticDocuments,
  tsDynamicContent,
  tsJavaScript,
  tsIdentity,
  tsAnchor
};
using TFDFTrustStates = TSet<TFDFTrustState>;
enum TAcrobatProcessingOption : uint8_t { poDoNotDelete, poDelete, poPrompt };

struct TPPKSenderInfo {
  std::string Name;
  std::string EMail;
};

// One address-book entry. Certificates are held in their DER encoding.
struct TPPKAddressEntry {
  explicit TPPKAddressEntry(TPdfObjectManager* objectManager) : PdfObjectManager(objectManager) {}
  int32_t ID = 0;
  std::string Contact;
  std::string CommonName;
  std::string Organization;
  std::vector<uint8_t> CMS;
  std::vector<std::vector<uint8_t>> Certificates;
  TFDFTrustStates Trust;
  TPdfObjectManager* PdfObjectManager;  // not owned
};

class TPPKAddressEntries {
 public:
  explicit TPPKAddressEntries(TPdfObjectManager* objectManager) : objectManager_(objectManager) {}
  TPPKAddressEntry& Add();
  // EArgumentOutOfRangeException outside 0..Count-1.
  TPPKAddressEntry& Items(int32_t index) const;
  int32_t Count() const { return int32_t(list_.size()); }
  void Clear() { list_.clear(); }
  // Address entries are not copied: an FDF catalog assigned from another keeps its own.
  void Assign(const TPPKAddressEntries&) {}
  TPPKSenderInfo& SenderInfo() { return senderInfo_; }
  const TPPKSenderInfo& SenderInfo() const { return senderInfo_; }

 private:
  std::vector<std::unique_ptr<TPPKAddressEntry>> list_;
  TPPKSenderInfo senderInfo_;
  TPdfObjectManager* objectManager_;
};

struct TFDFDirSetting {
  std::string FriendlyName;
  int32_t Port = 0;
  std::string IPAddress;
  void Assign(const TFDFDirSetting& source) { *this = source; }
};

struct TFDFTimeStamp {
  std::string Name;
  std::string URL;
  bool AuthRequired = false;
  std::string UserID;
  std::string Password;
  void Assign(const TFDFTimeStamp& source) { *this = source; }
};

// A field name with its value. The value is either borrowed or, with OwnsValue, freed with the field.
class TFDFField {
 public:
  TFDFField() = default;
  TFDFField(const TFDFField&) = delete;
  TFDFField& operator=(const TFDFField&) = delete;

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(std::string name) { fieldName_ = std::move(name); }
  TPdfBaseObject* FieldValue() const { return value_; }
  bool OwnsValue() const { return ownedValue_ != nullptr; }
  // Borrowed: the caller keeps the value alive while the field refers to it.
  void SetFieldValue(TPdfBaseObject* value);
  // Owned by the field.
  void SetFieldValue(std::unique_ptr<TPdfBaseObject> value);
  // Takes the name and a copy of the value (owned), so that the copy outlives the source.
  void Assign(const TFDFField& source);

 private:
  std::string fieldName_;
  TPdfBaseObject* value_ = nullptr;
  std::unique_ptr<TPdfBaseObject> ownedValue_;
};

class TFDFAnnotation {
 public:
  TFDFAnnotation() = default;
  TFDFAnnotation(const TFDFAnnotation&) = delete;
  TFDFAnnotation& operator=(const TFDFAnnotation&) = delete;

  TPdfAnnotationType AnnotType = atUnknown;
  int32_t PageIndex = -1;
  std::array<float, 4> Rect{};
  std::string IconName;
  TMemoryStream& AppearanceStream() { return appearanceStream_; }
  const TMemoryStream& AppearanceStream() const { return appearanceStream_; }
  // Copies every value and the bytes of the appearance stream.
  void Assign(const TFDFAnnotation& source);

 private:
  TMemoryStream appearanceStream_;
};

// An ordered collection of items that belong to it.
template <class TItem>
class TFDFCollection {
 public:
  explicit TFDFCollection(TPdfObjectManager* objectManager) : objectManager_(objectManager) {}
  TItem& Add() { return *items_.emplace_back(std::make_unique<TItem>()); }
  // EArgumentOutOfRangeException outside 0..Count-1.
  TItem& Items(int32_t index) const {
    if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
    return *items_[size_t(index)];
  }
  int32_t Count() const { return int32_t(items_.size()); }
  void Delete(int32_t index) {
    Items(index);
    items_.erase(items_.begin() + index);
  }
  void Clear() { items_.clear(); }
  // Replaces the items by copies of the source's items.
  void Assign(const TFDFCollection& source) {
    if (&source == this) return;
    std::vector<std::unique_ptr<TItem>> copies;
    copies.reserve(source.items_.size());
    for (const auto& item : source.items_) {
      copies.push_back(std::make_unique<TItem>());
      copies.back()->Assign(*item);
    }
    items_ = std::move(copies);
  }
  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }

 private:
  std::vector<std::unique_ptr<TItem>> items_;
  TPdfObjectManager* objectManager_;
};

using TFDFDirSettings = TFDFCollection<TFDFDirSetting>;
using TFDFTimestamps = TFDFCollection<TFDFTimeStamp>;
using TFDFFields = TFDFCollection<TFDFField>;
using TFDFAnnotations = TFDFCollection<TFDFAnnotation>;

// The catalog (/Root) of an FDF file.
class TFDFCatalog : public TPdfDictionary {
 public:
  explicit TFDFCatalog(TPdfObjectManager* objectManager);
  ~TFDFCatalog() override;
  std::unique_ptr<TFDFCatalog> Clone() const { return CloneAs(*this); }

  // The indexed entries.
  std::string Version() const { return GetNameByIndex(kVersion); }
  void SetVersion(std::string_view value) { SetNameByIndex(kVersion, value); }
  // The /FDF dictionary (a reference followed); nullptr without one.
  TPdfDictionary* FDF() const { return GetDictionaryByIndex(kFDF); }
  TPdfDictionary* Sig() const { return GetDictionaryByIndex(kSig); }

  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string value) { fileName_ = std::move(value); }
  const std::vector<uint8_t>& FileID() const { return fileId_; }
  void SetFileID(std::vector<uint8_t> value) { fileId_ = std::move(value); }
  TPPKAddressEntries& AddressEntries() { return addressEntries_; }
  TFDFDirSettings& DirSettings() { return dirSettings_; }
  TFDFTimestamps& TimeStamps() { return timeStamps_; }
  TFDFFields& Fields() { return fields_; }
  TFDFAnnotations& Annotations() { return annotations_; }
  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }

 protected:
  enum : int32_t { kVersion = 0, kFDF = 1, kSig = 2 };

  // dtFDFCataolg; empties the file name, the file ID and every collection.
  void DoInitialize(TPdfDictType& dictType) override;
  std::string GetPropertyKey(int32_t index) const override;
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  // The dictionary's copy; from another FDF catalog also the file name and ID and the time stamps,
  // directory settings, fields and annotations (the address entries stay).
  void DoAssign(const TPdfBaseObject& source) override;

 private:
  TPPKAddressEntries addressEntries_;
  TFDFTimestamps timeStamps_;
  TFDFDirSettings dirSettings_;
  TFDFFields fields_;
  TFDFAnnotations annotations_;
  TPdfObjectManager* objectManager_;
  std::string fileName_;
  std::vector<uint8_t> fileId_;
};

// An FDF document: a new one at creation (version 1.2, an empty /FDF dictionary), or one read from a
// file or stream.
class TFDFDocument : public TObject {
 public:
  TFDFDocument();
  ~TFDFDocument() override;
  TFDFDocument(const TFDFDocument&) = delete;
  TFDFDocument& operator=(const TFDFDocument&) = delete;

  int32_t MajorVersion() const { return majorVersion_; }
  int32_t MinorVersion() const { return minorVersion_; }
  TFDFCatalog& Catalog() { return *catalog_; }
  TPdfObjectManager& PdfObjectManager() { return *objectManager_; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress);

  // Replaces the document by the one the stream or file holds; False when it cannot be opened (the
  // document is then a new, empty one).
  bool LoadFromStream(std::unique_ptr<TStream> stream);
  bool LoadFromFile(const std::filesystem::path& fileName);
  // Hands the catalog back to the object manager, which writes the FDF file from the stream's start:
  // header, the objects reachable from the trailer, one cross-reference table and the trailer.
  // SaveToFile replaces the target atomically (Common/AtomicFile.h).
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::filesystem::path& fileName);

 private:
  void TakeCatalog();

  int32_t majorVersion_ = 1;
  int32_t minorVersion_ = 2;
  std::unique_ptr<TFDFCatalog> catalog_;
  std::shared_ptr<IPdfProgress> progress_;
  std::unique_ptr<TPdfObjectManager> objectManager_;
};
