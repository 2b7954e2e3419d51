// The signature fields of a document. The collection reads every signature field of an open document
// (the widgets of all pages, then the fields of the AcroForm) and gives typed access to each: field name,
// rectangle, flags, signer, reason, location, contact, signing time, kind (plain, certifying with DocMDP,
// usage rights, object, document time stamp) and its signature references.
//
// A new item describes a signature field still to be made; the document's save places it (on no page,
// one page, every page or the last page) and the item writes the widget, its layered appearance, the
// signature dictionary with its references and, for a certifying signature, the field lock and the
// catalog's /Perms. No digest is computed and no signature container is embedded: the reserved room of
// the references is all a later signing step gets.
//
// Fields read from the file belong to the file: freeing the collection (the document does so when it
// closes) never removes them. Only a new item that was placed by a save that did not complete takes its
// field out of the AcroForm again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Object.h"
#include "Libraries/PDF/Content/PdfImageData.h"
#include "Libraries/PDF/Document/Annotations/PPKAppearance.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/SavePipeline.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfTypes.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfDocument;
class TPdfObjectManager;
class TPdfSignatureFieldDictionary;
class TSignatureCollection;
class TSignatureItem;

inline constexpr const char* kSigLoading = "Signaturen werden geladen...";
inline constexpr const char* kSigExistingReadOnly = "Vorhandene Signaturen können nicht verändert werden.";
inline constexpr const char* kSigNotAssigned = "Nicht zugewiesen";
inline constexpr const char* kSigSignedBy = "Digital unterschrieben von";
inline constexpr const char* kSigReason = "Grund";
inline constexpr const char* kSigLocation = "Ort";
inline constexpr const char* kSigDate = "Datum";
inline constexpr const char* kSigRefInvalidPermission = "invalid DocMDP Access Permission";
inline constexpr const char* kSigRefNoDocMdp = "DocMDP transform method does not exists";
inline constexpr const char* kSigBadPlacement = "Signaturfeld kann nicht platziert werden: %s";

// ---- Signature references ----

// The parameters of a usage-rights reference. Nothing of them is read or written yet.
class TPDFURProperties {};

class TSignatureReference {
 public:
  void LoadFromDictionary(const TPdfDictionary& dictionary);
  // Fills a new /SigRef dictionary for the item.
  void SaveToDictionary(TSignatureItem& item, TPdfDictionary& sigRef, TPdfObjectManager& objectManager);

  // The /SigRef dictionary read or last written; not owned.
  const TPdfDictionary* Dictionary() const { return dictionary_; }
  // The /Data value as read (not resolved); not owned.
  const TPdfBaseObject* Data() const { return data_; }
  TPdfTransformMethod TransformMethod() const { return transformMethod_; }
  void SetTransformMethod(TPdfTransformMethod value) { transformMethod_ = value; }
  TPdfHashAlgorithm DigestMethod() const { return digestMethod_; }
  void SetDigestMethod(TPdfHashAlgorithm value) { digestMethod_ = value; }
  const std::string& DigestValue() const { return digestValue_; }
  int32_t DigestOffset() const { return digestOffset_; }
  int32_t DigestSize() const { return digestSize_; }
  const std::string& V() const { return v_; }
  TPDFFieldMDPAction Action() const { return action_; }
  void SetAction(TPDFFieldMDPAction value) { action_ = value; }
  std::vector<std::string>& Fields() { return fields_; }
  // The usage-rights parameters, made on first request.
  TPDFURProperties& URProperties();
  // The stored /P as a permission; a number other than 1, 2 or 3 raises kSigRefInvalidPermission.
  TPdfDocMdpAccessPermission DocMDPAccessPermission() const;
  void SetDocMDPAccessPermission(TPdfDocMdpAccessPermission value);

 private:
  const TPdfDictionary* dictionary_ = nullptr;
  int32_t permission_ = 2;
  std::vector<std::string> fields_;
  TPdfTransformMethod transformMethod_ = tmDocMDP;
  TPdfHashAlgorithm digestMethod_ = htMD5;
  const TPdfBaseObject* data_ = nullptr;
  std::string digestValue_;
  int32_t digestOffset_ = 0;
  int32_t digestSize_ = 0;
  std::string v_ = "1.2";
  TPDFFieldMDPAction action_ = faAll;
  std::unique_ptr<TPDFURProperties> urProperties_;
};

class TSignatureReferenceList {
 public:
  TSignatureReference& Add();
  void Clear() { list_.clear(); }
  int32_t Count() const { return int32_t(list_.size()); }
  // Range-checked.
  TSignatureReference& Items(int32_t index) const;
  // One reference per element that resolves to a dictionary, in array order (the list is cleared first).
  void LoadFromArray(const TPdfArray& array);
  // /Reference of the signature dictionary: a direct array of new /SigRef dictionaries; nothing when
  // the list is empty.
  void SaveToDictionary(TSignatureItem& item, TPdfDictionary& signatureDictionary,
                        TPdfObjectManager& objectManager);
  bool HasDocMDP() const { return GetItemByTransformMethod(tmDocMDP) != nullptr; }
  TSignatureReference* GetItemByTransformMethod(TPdfTransformMethod method) const;
  // Of the DocMDP reference; kSigRefNoDocMdp without one.
  TPdfDocMdpAccessPermission DocMdpAccessPermission() const;
  void SetDocMdpAccessPermission(TPdfDocMdpAccessPermission value);
  void SetObjectDigestHashAlgorithm(TPdfHashAlgorithm value);

 private:
  std::vector<std::unique_ptr<TSignatureReference>> list_;
};

// ---- Items ----

class TSignatureItem : public TObject, public IPdfPageSignature {
 public:
  explicit TSignatureItem(TSignatureCollection* collection);
  ~TSignatureItem() override;
  TSignatureItem(const TSignatureItem&) = delete;
  TSignatureItem& operator=(const TSignatureItem&) = delete;

  // Reads a widget of a signature field (the item becomes an existing one).
  void LoadFromDictionary(std::unique_ptr<TPdfSignatureFieldDictionary> annotation,
                          const TPdfDictionary& annotationInFile);
  // Writes the field into its new widget dictionary (IPdfPageSignature).
  void SaveToDictionary(TPdfDictionary& annotation, TPdfDictionary& catalog) override;
  void SetPage(TPdfObjPageAttributes* page) override { page_ = page; }
  TPdfObjPageAttributes* Page() const { return page_; }

  bool IsNew() const { return isNew_; }
  // True when the item has no signature dictionary (an empty field, or a new item).
  bool IsEmpty() const { return !hasSignatureDictionary_; }
  // The revision (update number, from 1) of the signature dictionary; 0 when there is none.
  int32_t DocumentRevision() const { return documentRevision_; }
  int32_t AnnotID() const { return annotId_; }
  // The signature dictionary of a read item; nullptr without one. Not owned.
  const TPdfDictionary* SignatureDictionary() const { return signatureDictionary_; }

  TPdfSignaturType SignaturType() const { return signaturType_; }
  // Stores the type and rebuilds the references (DocMDP + FieldMDP for stMDP, UR for stUsageRights,
  // Identity for stObject, none otherwise).
  void SetSignaturType(TPdfSignaturType value);
  TPdfDocMdpAccessPermission DocMdpAccessPermission() const { return references_.DocMdpAccessPermission(); }
  void SetDocMdpAccessPermission(TPdfDocMdpAccessPermission value) {
    references_.SetDocMdpAccessPermission(value);
  }
  void SetObjectDigestHashAlgorithm(TPdfHashAlgorithm value) {
    references_.SetObjectDigestHashAlgorithm(value);
  }
  TSignatureReferenceList& SigRefList() { return references_; }

  // The setters below raise kSigExistingReadOnly for an item read from the file.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& value);
  TSignatureVisibility Visibility() const { return visibility_; }
  void SetVisibility(TSignatureVisibility value);
  int32_t XOffset() const { return xOffset_; }
  void SetXOffset(int32_t value);
  int32_t YOffset() const { return yOffset_; }
  void SetYOffset(int32_t value);
  int32_t Width() const { return width_; }
  void SetWidth(int32_t value);
  int32_t Height() const { return height_; }
  void SetHeight(int32_t value);
  TSignaturePosition SignaturePosition() const { return position_; }
  void SetSignaturePosition(TSignaturePosition value);
  bool GraphicAlignLeft() const { return graphicAlignLeft_; }
  void SetGraphicAlignLeft(bool value);
  uint32_t BackgroundColor() const { return backgroundColor_; }
  void SetBackgroundColor(uint32_t value);
  const std::string& Signername() const { return signerName_; }
  void SetSignername(const std::string& value);
  const std::string& SigningReason() const { return reason_; }
  void SetSigningReason(const std::string& value);
  const std::string& SigningLocation() const { return location_; }
  void SetSigningLocation(const std::string& value);
  const std::string& ContactInfo() const { return contactInfo_; }
  void SetContactInfo(const std::string& value);
  // kNullDateTime when unknown.
  TPdfDateTime SigningTimeUTC() const { return signingTime_; }
  // Also shows the time in the appearance text.
  void SetSigningTimeUTC(TPdfDateTime value);
  const std::string& FontName() const { return fontName_; }
  void SetFontName(const std::string& value);
  // 1-based page of the field; -1 for a field found only through the AcroForm. Stored without a check:
  // the save checks it before anything is written.
  int32_t PageNumber() const { return pageNumber_; }
  void SetPageNumber(int32_t value) { pageNumber_ = value; }

  // Held for a signing step; nothing here reads them.
  std::string HashAlgorithmOID;
  bool ShowSubjectCommonName = false;
  // Nothing validates a signature or reads its certificates: these keep their empty values.
  TPdfDateTime LastValidationTime() const { return lastValidationTime_; }
  TSignatureAllowedChanges AllowedChanges() const { return allowedChanges_; }
  bool Validated() const { return validated_; }
  std::string SigningCertificate() const { return {}; }
  int32_t CertificateCount() const { return 0; }
  // The document's password handler; not owned.
  void SetPasswordHandler(TPasswordHandler* value) { passwordHandler_ = value; }
  TPasswordHandler* PasswordHandler() const { return passwordHandler_; }

  bool NoRotate = false;
  bool NoZoom = false;
  bool SetBorder = false;
  uint32_t BorderColor = 0xC0C0C0;
  double BorderWidth = 0.5;
  std::string PostscriptLogo;
  double PostscriptProportions = 0;
  std::vector<std::string> CustomText;
  TPdfImageData& ImageData() { return imageData_; }
  TPdfAppearance& Appearance() { return appearance_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress);

  // The first free "Signature%d" of the collection (compared ignoring case).
  std::string GetUniqueSignatureName() const;
  // Takes the fields a save placed and did not complete out of the AcroForm's /Fields and the pages'
  // /Annots; nothing for a read item or a field whose save completed.
  void RemoveFromDocument(TPdfDictionary* acroForm);
  // The save that placed the item completed: its field is part of the document from now on.
  void MarkSaved() { placed_ = false; }

  // Where a new field stands (lower-left corner), by SignaturePosition on the item's page.
  void FieldPosition(int32_t& x, int32_t& y) const;

 private:
  friend class TSignatureCollection;
  void CheckNew() const;
  void SaveAppearance(TPdfDictionary& appearanceDictionary, const TRect& fieldBox, const TRect& rotatedBox,
                      int32_t rotate);

  TSignatureCollection* collection_;
  TPdfSignaturType signaturType_ = stDocument;
  int32_t pageNumber_ = 0;
  bool isNew_ = true;
  bool placed_ = false;   // a save wrote the field and has not completed yet
  bool written_ = false;  // a completed save wrote the field
  std::string title_;
  TSignatureVisibility visibility_ = svInvisible;
  int32_t xOffset_ = 0;
  int32_t yOffset_ = 0;
  int32_t width_ = 150;
  int32_t height_ = 72;
  TPdfImageData imageData_;
  bool graphicAlignLeft_ = true;
  TSignaturePosition position_ = spUserCoords;
  uint32_t backgroundColor_ = kNoSignatureColor;
  bool showSigningTime_ = false;
  std::string signerName_;
  std::string reason_;
  std::string location_;
  std::string contactInfo_;
  TPdfDateTime signingTime_;
  std::string fontName_ = "Helvetica";
  int32_t annotId_ = -1;
  bool hasSignatureDictionary_ = false;
  int32_t documentRevision_ = 0;
  const TPdfDictionary* signatureDictionary_ = nullptr;
  // The typed copy of the widget a read item came from; it keeps the signature dictionary alive.
  std::unique_ptr<TPdfSignatureFieldDictionary> annotation_;
  TSignatureReferenceList references_;
  TPdfAppearance appearance_;
  TPdfObjPageAttributes* page_ = nullptr;
  std::shared_ptr<IPdfProgress> progress_;
  // The widgets the running save placed: their page (nullptr for none) and object number.
  std::vector<std::pair<TPdfObjPageAttributes*, int32_t>> placedWidgets_;
  TPdfDateTime lastValidationTime_ = kNullDateTime;
  TSignatureAllowedChanges allowedChanges_;
  bool validated_ = false;
  TPasswordHandler* passwordHandler_ = nullptr;
};

class TSignatureCollection : public TObject {
 public:
  TSignatureCollection(TPdfObjectManager* objectManager, TPdfDictionary* acroForm,
                       TFontManagerPtr fontManager);
  ~TSignatureCollection();
  TSignatureCollection(const TSignatureCollection&) = delete;
  TSignatureCollection& operator=(const TSignatureCollection&) = delete;

  // Reads every signature field of the document; errors while reading are swallowed, the entries
  // concerned skipped.
  void Initialize(TPdfDocument& document);
  bool Initialized() const { return initialized_; }
  // A new signature field, to be placed by the next save.
  TSignatureItem& Add();
  int32_t Count() const { return int32_t(items_.size()); }
  TSignatureItem& Items(int32_t index) const;
  int32_t NewSignaturesCount() const;
  bool HasDocMDPSignature() const;
  bool HasDocTimeStampSignature() const;
  bool HasEmptySignature() const;
  // Whether an item was read from the file with a signature dictionary (the file is signed).
  bool HasSignedFields() const;
  // Frees a new item (which takes its field out again when a save placed it without completing).
  void Remove(TSignatureItem& item);

  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress);
  void SetAcroForm(TPdfDictionary* acroForm) { acroForm_ = acroForm; }
  // The document's password handler (not owned); every item gets it.
  void SetPasswordHandler(TPasswordHandler* value);
  TPasswordHandler* PasswordHandler() const { return passwordHandler_; }
  // Asked for the password of an encrypted document whose password handler has no one to ask, when the
  // collection is to read the fields; the sender is the collection.
  TPasswordEvent OnGetPassword;
  TPdfDictionary* AcroForm() const { return acroForm_; }
  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  const TFontManagerPtr& PdfFontManager() const { return fontManager_; }

  // What the save needs of the items.
  std::vector<TSaveSignature> SaveSignatures() const;
  // After a save: the placed new items belong to the document.
  void CommitSave();
  // After a save that did not complete: the fields it placed are taken out of the form and the pages.
  void TakeBackSave();

 private:
  void Offer(TPdfDocument& document, TPdfDictionary& annotation, int32_t pageNumber,
             TPdfObjPageAttributes* page, std::vector<const TPdfDictionary*>& taken);

  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  std::shared_ptr<IPdfProgress> progress_;
  TPdfDictionary* acroForm_;
  TPasswordHandler* passwordHandler_ = nullptr;
  bool initialized_ = false;
  std::vector<std::unique_ptr<TSignatureItem>> items_;
};
