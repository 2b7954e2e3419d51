/*
 * Turns signature fields into items and back. Initialize walks the page annotations and then the
 * AcroForm field list, and Offer makes an item of each signature widget it meets. New items come
 * from Add, reach the save through SaveSignatures, and write their widget, appearance, signature
 * dictionary and references in SaveToDictionary. An item remembers the widgets it placed until the
 * save is settled: CommitSave leaves them to the document, while TakeBackSave, or the item's
 * destruction, takes their references out again. Items point back to their collection for the
 * object manager, the fonts and the AcroForm, so the collection has to outlive them.
 */
#include "Libraries/PDF/Document/Signatures/SignatureCollection.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/Annotations/PdfAnnotation.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Document/Signatures/PdfSignature.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

// Flag bits of an annotation.
constexpr int32_t kFlagInvisible = 1;
constexpr int32_t kFlagNoZoom = 8;
constexpr int32_t kFlagNoRotate = 16;
// The sum of bit 4 (print) and bit 128 (locked). SaveToDictionary adds the other flags with plus,
// which works because none of those bits is contained in 132: an invisible field that must not
// rotate gets 132 + 1 + 16 = 149.
constexpr int32_t kFlagPrintLocked = 132;

// Orders both pairs of corners, so Top holds the smaller y and Bottom the larger one. In PDF
// coordinates, where y grows upwards, Top is then the lower edge, which the callers that write or
// draw the rectangle have to allow for.
TRect NormalisedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return TRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// The rectangle (x1, y1, x2, y2) as drawn on a page turned by angle, in the page's default user space:
// W and H are the width and height of the unturned page. Any other angle than a multiple of 90 leaves
// the rectangle as it is.
TRect RotateRect(const TRect& r, int32_t angle, int32_t W, int32_t H) {
  // Brings the angle into 0 to 359 first, so that -90 is handled as 270 and 450 as 90.
  while (angle < 0)
    angle += 360;
  while (angle >= 360)
    angle -= 360;
  const int32_t x1 = r.Left, y1 = r.Top, x2 = r.Right, y2 = r.Bottom;
  switch (angle) {
    case 90:
      // A quarter turn swaps the sides. With W = 595, a box of x 663 to 813 and y 494 to 566
      // becomes x 29 to 101 and y 663 to 813: 150 x 72 as seen, 72 x 150 in the unturned page.
      return NormalisedRect(W - y1, x2, W - y2, x1);
    case 180:
      return NormalisedRect(W - x2, H - y2, W - x1, H - y1);
    case 270:
      return NormalisedRect(y2, H - x1, y1, H - x2);
    default:
      return NormalisedRect(x1, y1, x2, y2);
  }
}

// The local date-time with its offset from UTC, "dd.mm.yyyy hh:mm:ss +hh:mm".
std::string LocalDateTimeText(TPdfDateTime utc) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(utc);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  // The sign is printed separately, so hours and minutes are taken from the absolute offset;
  // otherwise both parts of a western zone would carry a minus. An offset of -12600 seconds is 210
  // minutes and gives "-03:30".
  const long minutes = std::labs(offset) / 60;
  char zone[32];
  std::snprintf(zone, sizeof zone, " %c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return std::string(text) + zone;
}

// The lines of a signer name: parts before a line feed always, the rest only when not empty; each part
// trimmed of surrounding white space.
void AddSignerLines(const std::string& name, std::vector<std::string>& lines) {
  // A blank line inside the name survives as an empty line, while an empty remainder is dropped:
  // "A\n\n B " gives "A", "" and "B", and "A\n" gives just "A".
  size_t start = 0;
  for (size_t feed = name.find('\n'); feed != std::string::npos; feed = name.find('\n', start)) {
    lines.push_back(TrimBlanks(name.substr(start, feed - start)));
    start = feed + 1;
  }
  const std::string rest = TrimBlanks(name.substr(start));
  if (!rest.empty()) lines.push_back(rest);
}

std::unique_ptr<TPdfString> TextString(const std::string& text) {
  auto string = std::make_unique<TPdfString>();
  string->SetTextAsUnicode(text);
  return string;
}

// The object must already be an indirect one, since the object manager fills the new reference
// from it.
std::unique_ptr<TPdfReference> ReferenceTo(TPdfObjectManager& objectManager, const TPdfBaseObject& object) {
  auto reference = std::make_unique<TPdfReference>(&objectManager);
  objectManager.GetReferenceForIndirectObject(object, *reference);
  return reference;
}

}  // namespace

// ---- Signature references ----

TPdfDocMdpAccessPermission TSignatureReference::DocMDPAccessPermission() const {
  // permission_ holds the raw /P number, which LoadFromDictionary takes over unchecked. A file
  // with a number outside 1 to 3 therefore loads, and the exception comes when the permission is
  // asked for.
  switch (permission_) {
    case 1:
      return docMdpApNoChanges;
    case 2:
      return docMdpApFillFormfields;
    case 3:
      return docMdpApAnnotations;
    default:
      throw Exception(kSigRefInvalidPermission);
  }
}

void TSignatureReference::SetDocMDPAccessPermission(TPdfDocMdpAccessPermission value) {
  if (value > docMdpApAnnotations) throw Exception(kSigRefInvalidPermission);
  // Stored as the /P number, one above the enum value, so that it can be written as it stands and
  // the getter maps 1 to 3 back.
  permission_ = int32_t(value) + 1;
}

void TSignatureReference::LoadFromDictionary(const TPdfDictionary& dictionary) {
  // Kept as a plain pointer, so the dictionary has to live as long as this reference uses it.
  dictionary_ = &dictionary;
  std::string name;
  // An absent or unknown name leaves the transform method at the value it had; the parts below
  // that depend on the method follow that value.
  if (dictionary.LookupName("TransformMethod", name)) {
    if (SameTextAscii(name, "DocMDP"))
      transformMethod_ = tmDocMDP;
    else if (SameTextAscii(name, "FieldMDP"))
      transformMethod_ = tmFieldMDP;
    else if (SameTextAscii(name, "UR"))
      transformMethod_ = tmUsageRights;
    else if (SameTextAscii(name, "Identity"))
      transformMethod_ = tmIdentity;
  }
  digestMethod_ = dictionary.LookupName("DigestMethod", name) && SameTextAscii(name, "SHA1") ? htSHA1 : htMD5;
  data_ = dictionary.Lookup("Data");
  std::string bytes;
  if (dictionary.LookupByteString("DigestValue", bytes)) digestValue_ = bytes;
  // The location is taken over when it is an array of exactly two numbers, offset and size. With
  // anything else both fields keep their earlier values, so a half-read pair cannot arise.
  if (transformMethod_ == tmDocMDP || transformMethod_ == tmFieldMDP) {
    TPdfArray* location = nullptr;
    if (dictionary.LookupArray("DigestLocation", location) && location->Count() == 2) {
      TPdfBaseObject* offset = location->Items(0)->AsObject();
      TPdfBaseObject* size = location->Items(1)->AsObject();
      if (offset && size && offset->ObjectType() == otNumber && size->ObjectType() == otNumber) {
        digestOffset_ = static_cast<TPdfNumber*>(offset)->AsInteger();
        digestSize_ = static_cast<TPdfNumber*>(size)->AsInteger();
      }
    }
  }
  TPdfDictionary* params = nullptr;
  if (!dictionary.LookupDictionary("TransformParams", params)) return;
  if (transformMethod_ == tmDocMDP) {
    int32_t p = 0;
    if (params->LookupInteger("P", p)) permission_ = p;
    if (params->LookupName("V", name)) v_ = name;
  } else if (transformMethod_ == tmFieldMDP) {
    if (params->LookupName("Action", name)) {
      if (SameTextAscii(name, "All"))
        action_ = faAll;
      else if (SameTextAscii(name, "Include"))
        action_ = faInclude;
      else if (SameTextAscii(name, "Exclude"))
        action_ = faExclude;
    }
    // Cleared even when /Fields is missing, so names from an earlier load or save do not remain.
    // Entries that are not strings are skipped.
    fields_.clear();
    TPdfArray* fields = nullptr;
    if (params->LookupArray("Fields", fields))
      for (int32_t i = 0; i < fields->Count(); ++i) {
        TPdfBaseObject* field = fields->Items(i)->AsObject();
        if (field && field->ObjectType() == otString)
          fields_.push_back(static_cast<TPdfString*>(field)->TextAsUnicode());
      }
  }
}

// Fills the /SigRef dictionary that TPdfDictSignatureRef later writes. For a new item that writer
// replaces the values of DigestLocation and DigestValue by fixed-width room, so the zeros and the
// empty string added here mainly serve to make the two keys present.
void TSignatureReference::SaveToDictionary(TSignatureItem& item, TPdfDictionary& sigRef,
                                           TPdfObjectManager& objectManager) {
  sigRef.AddName("Type", "SigRef");
  auto params = std::make_unique<TPdfDictionary>();
  params->AddName("Type", "TransformParams");
  params->AddName("V", "1.2");
  auto location = std::make_unique<TPdfArray>();
  location->AddInteger(0);
  location->AddInteger(0);
  sigRef.Add("DigestLocation", std::move(location));
  sigRef.AddByteString("DigestValue", std::span<const uint8_t>());
  // Also decides how much room the writer reserves for the digest: 42 characters for SHA1, 34 for
  // MD5.
  sigRef.AddName("DigestMethod", digestMethod_ == htSHA1 ? "SHA1" : "MD5");
  switch (transformMethod_) {
    case tmDocMDP:
      sigRef.AddName("TransformMethod", "DocMDP");
      params->AddInteger("P", permission_);
      break;
    case tmUsageRights:
      sigRef.AddName("TransformMethod", "UR");
      break;
    case tmFieldMDP: {
      sigRef.AddName("TransformMethod", "FieldMDP");
      if (item.IsNew()) {
        // The reference of a new item covers the item's own field. The list is set anew at each
        // save, because the title may have changed since the last one.
        fields_ = {item.Title()};
        action_ = faInclude;
      }
      static constexpr const char* kActions[] = {"All", "Include", "Exclude"};
      // The enum value is the index into kActions, so the order of the names has to match the
      // order of the enum.
      params->AddName("Action", kActions[action_]);
      // With the action All no field list is written, since it applies without naming fields.
      if (action_ != faAll) {
        auto fields = std::make_unique<TPdfArray>();
        for (const std::string& field : fields_)
          fields->Add(TextString(field));
        params->Add("Fields", std::move(fields));
      }
      break;
    }
    case tmIdentity:
      sigRef.AddName("TransformMethod", "Identity");
      break;
  }
  // FieldMDP parameters become an indirect object of their own and are referred to; those of the
  // other methods are written inside the /SigRef dictionary.
  if (transformMethod_ == tmFieldMDP)
    sigRef.Add("TransformParams", objectManager.AddObjectRef(std::move(params)));
  else
    sigRef.Add("TransformParams", std::move(params));
  // /Data points at the document's root object. The reference is cloned because the object manager
  // keeps its own; without a root the entry is left out.
  if (TPdfReference* root = objectManager.GetRootReference()) sigRef.Add("Data", root->Clone());
  dictionary_ = &sigRef;
}

TPDFURProperties& TSignatureReference::URProperties() {
  // Created on first use, so references whose usage rights are not asked for carry none.
  if (!urProperties_) urProperties_ = std::make_unique<TPDFURProperties>();
  return *urProperties_;
}

TSignatureReference& TSignatureReferenceList::Add() {
  list_.push_back(std::make_unique<TSignatureReference>());
  return *list_.back();
}

TSignatureReference& TSignatureReferenceList::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return *list_[size_t(index)];
}

// Replaces the present list. Elements that do not resolve to a dictionary are passed over, so an
// index in this list can be lower than the index of the same element in the array.
void TSignatureReferenceList::LoadFromArray(const TPdfArray& array) {
  Clear();
  for (int32_t i = 0; i < array.Count(); ++i) {
    TPdfBaseObject* element = array.Items(i)->AsObject();
    if (element && element->ObjectType() == otDictionary)
      Add().LoadFromDictionary(*static_cast<TPdfDictionary*>(element));
  }
}

void TSignatureReferenceList::SaveToDictionary(TSignatureItem& item, TPdfDictionary& signatureDictionary,
                                               TPdfObjectManager& objectManager) {
  if (list_.empty()) return;
  auto array = std::make_unique<TPdfArray>();
  for (const auto& reference : list_) {
    auto sigRef = std::make_unique<TPdfDictSignatureRef>();
    // Room for a digest is reserved for new items only. The reference of an existing signature
    // goes out as an ordinary dictionary.
    sigRef->SetSignatureItem(&item, item.IsNew());
    reference->SaveToDictionary(item, *sigRef, objectManager);
    array->Add(std::move(sigRef));
  }
  signatureDictionary.Add("Reference", std::move(array));
}

// Returns the first match, or null when the list has no reference with that method; the DocMDP
// accessors below turn that null into an exception.
TSignatureReference* TSignatureReferenceList::GetItemByTransformMethod(TPdfTransformMethod method) const {
  for (const auto& reference : list_)
    if (reference->TransformMethod() == method) return reference.get();
  return nullptr;
}

TPdfDocMdpAccessPermission TSignatureReferenceList::DocMdpAccessPermission() const {
  const TSignatureReference* reference = GetItemByTransformMethod(tmDocMDP);
  if (!reference) throw Exception(kSigRefNoDocMdp);
  return reference->DocMDPAccessPermission();
}

void TSignatureReferenceList::SetDocMdpAccessPermission(TPdfDocMdpAccessPermission value) {
  TSignatureReference* reference = GetItemByTransformMethod(tmDocMDP);
  if (!reference) throw Exception(kSigRefNoDocMdp);
  reference->SetDocMDPAccessPermission(value);
}

void TSignatureReferenceList::SetObjectDigestHashAlgorithm(TPdfHashAlgorithm value) {
  for (const auto& reference : list_)
    reference->SetDigestMethod(value);
}

// ---- Items ----

TSignatureItem::TSignatureItem(TSignatureCollection* collection)
    : collection_(collection), progress_(std::make_shared<TPdfProgressObject>()) {
  // The item is not in the collection's list yet at this point, so its own title cannot collide
  // with itself. collection_ must be set before, which the initialiser list does.
  title_ = GetUniqueSignatureName();
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The current time in whole seconds is the default for /M. Setting a time through
  // SetSigningTimeUTC also makes it part of the visible text.
  signingTime_ = TPdfDateTime(now.time_since_epoch());
  appearance_.SetProgress(progress_);
}

TSignatureItem::~TSignatureItem() {
  // An item destroyed with its field still placed takes the references to it out of the document,
  // which would otherwise point at a field without an item. Exceptions are swallowed because one
  // leaving a destructor ends the program.
  try {
    RemoveFromDocument(collection_ ? collection_->AcroForm() : nullptr);
  } catch (...) {
  }
}

void TSignatureItem::CheckNew() const {
  // Fields read from the file are described by what the file holds, so the setters that call this
  // refuse to change them.
  if (!isNew_) throw Exception(kSigExistingReadOnly);
}

// Generates setters that check first and assign afterwards, so a refused call leaves the field
// unchanged.
#define KV_SIGNATURE_SETTER(Name, field, Type) \
  void TSignatureItem::Set##Name(Type value) { \
    CheckNew();                                \
    field = value;                             \
  }
KV_SIGNATURE_SETTER(Title, title_, const std::string&)
KV_SIGNATURE_SETTER(Visibility, visibility_, TSignatureVisibility)
KV_SIGNATURE_SETTER(XOffset, xOffset_, int32_t)
KV_SIGNATURE_SETTER(YOffset, yOffset_, int32_t)
KV_SIGNATURE_SETTER(Width, width_, int32_t)
KV_SIGNATURE_SETTER(Height, height_, int32_t)
KV_SIGNATURE_SETTER(SignaturePosition, position_, TSignaturePosition)
KV_SIGNATURE_SETTER(GraphicAlignLeft, graphicAlignLeft_, bool)
KV_SIGNATURE_SETTER(BackgroundColor, backgroundColor_, uint32_t)
KV_SIGNATURE_SETTER(Signername, signerName_, const std::string&)
KV_SIGNATURE_SETTER(SigningReason, reason_, const std::string&)
KV_SIGNATURE_SETTER(SigningLocation, location_, const std::string&)
KV_SIGNATURE_SETTER(ContactInfo, contactInfo_, const std::string&)
#undef KV_SIGNATURE_SETTER

void TSignatureItem::SetSigningTimeUTC(TPdfDateTime value) {
  CheckNew();
  signingTime_ = value;
  showSigningTime_ = true;
}

void TSignatureItem::SetFontName(const std::string& value) {
  CheckNew();
  fontName_ = value;
}

void TSignatureItem::SetProgress(std::shared_ptr<IPdfProgress> progress) {
  progress_ = std::move(progress);
  appearance_.SetProgress(progress_);
}

void TSignatureItem::SetSignaturType(TPdfSignaturType value) {
  signaturType_ = value;
  // The old references go with the settings made on them, so a DocMDP permission has to be set
  // after the type, not before.
  references_.Clear();
  switch (value) {
    case stMDP: {
      references_.Add().SetTransformMethod(tmDocMDP);
      TSignatureReference& field = references_.Add();
      field.SetTransformMethod(tmFieldMDP);
      field.SetAction(faInclude);
      break;
    }
    case stUsageRights:
      references_.Add().SetTransformMethod(tmUsageRights);
      break;
    case stObject:
      references_.Add().SetTransformMethod(tmIdentity);
      break;
    default:
      break;
  }
  // Has to come after the switch: it reaches just the references that are in the list at this
  // moment.
  references_.SetObjectDigestHashAlgorithm(htMD5);
}

std::string TSignatureItem::GetUniqueSignatureName() const {
  // Takes the lowest free number, comparing without regard to ASCII case: with "signature1" and
  // "Signature3" present the result is "Signature2". The loop ends because the collection holds a
  // finite number of titles.
  for (int32_t n = 1;; ++n) {
    const std::string name = "Signature" + IntToStr(n);
    bool taken = false;
    if (collection_)
      for (int32_t i = 0; i < collection_->Count() && !taken; ++i)
        taken = &collection_->Items(i) != this && SameTextAscii(collection_->Items(i).Title(), name);
    if (!taken) return name;
  }
}

namespace {

// Deletes the references to any of the objects from the array.
void DeleteReferences(TPdfArray& array, const std::vector<int32_t>& objects) {
  // Runs from the end so that a deletion does not shift elements still to be visited. The elements
  // are not resolved, because it is the reference itself whose object number is compared.
  for (int32_t i = array.Count() - 1; i >= 0; --i) {
    const TPdfBaseObject* element = array.Items(i);
    if (element->ObjectType() == otReference &&
        std::find(objects.begin(), objects.end(), element->ObjectID()) != objects.end()) {
      array.Delete(i);
      // Marks the array as changed, so that the save can tell it differs from its earlier state.
      array.SetModified(true);
    }
  }
}

}  // namespace

// Undoes the placing done by SaveToDictionary: each recorded widget leaves the /Annots of its
// page, and all of them leave the /Fields of the AcroForm. Without an AcroForm, or for a widget
// without a page, the part concerned is skipped.
void TSignatureItem::RemoveFromDocument(TPdfDictionary* acroForm) {
  // Fields read from the file belong to it, and a field whose save completed belongs to the document.
  if (!placed_) return;
  // Reset before the work starts, so a second call, such as the destructor after TakeBackSave,
  // does nothing.
  placed_ = false;
  std::vector<int32_t> objects;
  for (const auto& [page, object] : placedWidgets_) {
    objects.push_back(object);
    TPdfArray* annots = page ? page->Annots() : nullptr;
    if (annots) DeleteReferences(*annots, {object});
  }
  placedWidgets_.clear();
  TPdfArray* fields = nullptr;
  if (acroForm && acroForm->LookupArray("Fields", fields)) DeleteReferences(*fields, objects);
}

// Takes ownership of the typed annotation, while the object number comes from the dictionary in
// the file. From here on the item counts as existing, and the setters guarded by CheckNew refuse
// changes.
void TSignatureItem::LoadFromDictionary(std::unique_ptr<TPdfSignatureFieldDictionary> annotation,
                                        const TPdfDictionary& annotationInFile) {
  annotation_ = std::move(annotation);
  TPdfSignatureFieldDictionary& widget = *annotation_;
  annotId_ = annotationInFile.ObjectID();
  isNew_ = false;
  signatureDictionary_ = widget.SignatureDictionary();
  hasSignatureDictionary_ = signatureDictionary_ != nullptr;

  TPdfRect rect;
  if (widget.LookupRect("Rect", rect)) {
    xOffset_ = int32_t(std::lround(rect.Left));
    yOffset_ = int32_t(std::lround(rect.Top));
    // Each edge is rounded by itself and the size is the difference, so the right edge stays where
    // it rounds to: left 10.4 and right 160.6 give offset 10 and width 161 - 10 = 151, not the 150
    // of the rounded width.
    width_ = int32_t(std::lround(rect.Right)) - xOffset_;
    height_ = int32_t(std::lround(rect.Bottom)) - yOffset_;
  } else {
    xOffset_ = yOffset_ = 0;
    width_ = height_ = 72;
  }
  TPdfDictionary* ap = nullptr;
  if (widget.LookupDictionary("AP", ap)) appearance_.Initialize(*ap, widget.AppearenceState());
  // A widget that is a kid of its field carries no name: the field above it does.
  std::string title;
  if (!widget.LookupUnicodeString("T", title)) {
    TPdfDictionary* parent = nullptr;
    if (widget.LookupDictionary("Parent", parent)) parent->LookupUnicodeString("T", title);
  }
  title_ = title;
  int32_t flags = 0;
  if (widget.LookupInteger("F", flags)) {
    // The flags tell visible from invisible, not how many pages show the field, so any field
    // without the invisible bit counts as one on a page.
    visibility_ = (flags & kFlagInvisible) ? svInvisible : svPage;
    NoRotate = (flags & kFlagNoRotate) != 0;
    NoZoom = (flags & kFlagNoZoom) != 0;
  }
  // A field without a signature dictionary is an empty one; the entries read below exist only in a
  // signature.
  if (!signatureDictionary_) return;
  const TPdfDictionary& signature = *signatureDictionary_;
  signature.LookupUnicodeString("Name", signerName_);
  signature.LookupUnicodeString("Reason", reason_);
  signature.LookupUnicodeString("Location", location_);
  signature.LookupUnicodeString("ContactInfo", contactInfo_);
  // Drops the construction time set by the constructor, so a signature without /M does not appear
  // to have been signed now.
  signingTime_ = kNullDateTime;
  std::string date;
  if (signature.LookupByteString("M", date)) signingTime_ = PdfDateToDateTime(date);
  TPdfArray* references = nullptr;
  if (signature.LookupArray("Reference", references)) {
    references_.LoadFromArray(*references);
    if (references_.HasDocMDP()) signaturType_ = stMDP;
  }
  std::string type, subFilter;
  // Both names must match, including case. The check comes last and so overrides the type a DocMDP
  // reference gave above.
  if (signature.LookupName("Type", type) && type == "DocTimeStamp" &&
      signature.LookupName("SubFilter", subFilter) && subFilter == "ETSI.RFC3161")
    signaturType_ = stDocTimeStamp;
  if (collection_ && collection_->PdfObjectManager())
    documentRevision_ = collection_->PdfObjectManager()->GetDocumentRevision(signatureDictionary_);
}

// Gives the lower-left corner in the coordinates of the page as it is viewed, after its rotation;
// SaveToDictionary then turns the box into the unturned page's space. Without a page the result is
// 0, 0.
void TSignatureItem::FieldPosition(int32_t& x, int32_t& y) const {
  x = y = 0;
  if (!page_) return;
  const TBounds box = page_->CropBox();
  int32_t left = int32_t(box.Left), bottom = int32_t(box.Top);
  int32_t right = int32_t(box.Right()), top = int32_t(box.Bottom());
  const int32_t rotate = page_->Rotate();
  // A page turned by a quarter is seen with its sides exchanged: 595 x 842 is treated as 842 wide
  // and 595 high.
  if (rotate == 90 || rotate == 270) std::swap(right, top);
  // A twentieth of the shorter side, in whole units: 595 gives 29. A 150 x 72 field at the top
  // right of that turned page then starts at x = 842 - 150 - 29 = 663 and y = 595 - 72 - 29 = 494.
  const int32_t margin =
      int32_t(std::lround(std::min(page_->GetPageWidth(true), page_->GetPageHeight(true)))) / 20;
  switch (position_) {
    case spUserCoords:
      x = xOffset_;
      y = yOffset_;
      break;
    case spTopLeft:
      x = left + margin;
      y = top - height_ - margin;
      break;
    case spTopRight:
      x = right - width_ - margin;
      y = top - height_ - margin;
      break;
    case spBottomLeft:
      x = left + margin;
      y = bottom + margin;
      break;
    case spBottomRight:
      x = right - width_ - margin;
      y = bottom + margin;
      break;
    case spCenter:
      x = left + (right - left - width_) / 2;
      y = bottom + (top - bottom - height_) / 2;
      break;
  }
  // A field larger than the room, or a negative user offset, would give a corner below zero; it is
  // moved to the edge instead.
  x = std::max(x, 0);
  y = std::max(y, 0);
}

// Fills a widget that already has its object number, and must be called on an item with a
// collection. Each call adds one entry to placedWidgets_, so an item placed on several pages can
// be taken back from each of them.
void TSignatureItem::SaveToDictionary(TPdfDictionary& annotation, TPdfDictionary& catalog) {
  TPdfObjectManager& objectManager = *collection_->PdfObjectManager();
  // Recorded before anything is written, so a save that throws halfway can still be taken back.
  placed_ = true;
  placedWidgets_.emplace_back(page_, annotation.ObjectID());
  const bool visible = visibility_ != svInvisible;
  int32_t flags = kFlagPrintLocked;
  if (!visible) flags += kFlagInvisible;
  if (NoZoom) flags += kFlagNoZoom;
  if (NoRotate) flags += kFlagNoRotate;

  const int32_t rotate = page_ ? page_->Rotate() : 0;
  TRect fieldBox;
  TRect rotated;
  if (visible) {
    int32_t x = 0, y = 0;
    FieldPosition(x, y);
    fieldBox = NormalisedRect(x, y, x + width_, y + height_);
    int32_t pageWidth = 0, pageHeight = 0;
    if (page_) {
      const TBounds box = page_->CropBox();
      // The limits of the unturned page, which RotateRect needs; FieldPosition worked with the
      // exchanged ones.
      pageWidth = int32_t(std::lround(box.Right()));
      pageHeight = int32_t(std::lround(box.Bottom()));
    }
    rotated = RotateRect(fieldBox, rotate, pageWidth, pageHeight);
  }

  annotation.AddName("Type", "Annot");
  annotation.AddName("Subtype", "Widget");
  annotation.AddName("FT", "Sig");
  annotation.AddInteger("Ff", 0);
  annotation.Add("T", TextString(title_));
  // The normalised box has the smaller y in Top. The two are exchanged here so that Top carries
  // the upper edge in PDF's upward coordinates.
  annotation.AddRect("Rect", TRect{rotated.Left, rotated.Bottom, rotated.Right, rotated.Top});
  TPdfDictionary* mk = annotation.AddDictionary("MK");
  if (rotate != 0) mk->AddInteger("R", rotate);
  annotation.AddString("DA", "/Helv 0 Tf 0 g");
  if (page_) annotation.Add("P", ReferenceTo(objectManager, *page_));
  annotation.AddInteger("F", flags);
  if (visible) {
    TPdfDictionary* ap = annotation.AddDictionary("AP");
    SaveAppearance(*ap, fieldBox, rotated, rotate);
  }

  auto signature = std::make_unique<TPdfSignature>(this);
  // The object manager takes over the dictionary in the next line, so the plain pointer is kept to
  // add the entries afterwards.
  TPdfSignature* dictionary = signature.get();
  std::unique_ptr<TPdfReference> signatureReference = objectManager.AddObjectRef(std::move(signature));
  if (signingTime_ != kNullDateTime) dictionary->AddDate("M", signingTime_);
  if (signerName_.empty()) signerName_ = kSigNotAssigned;
  dictionary->AddUnicodeString("Name", signerName_);
  if (!reason_.empty()) dictionary->AddUnicodeString("Reason", reason_);
  if (!location_.empty()) dictionary->AddUnicodeString("Location", location_);
  if (!contactInfo_.empty()) dictionary->AddUnicodeString("ContactInfo", contactInfo_);
  references_.SaveToDictionary(*this, *dictionary, objectManager);
  // /Perms gets a clone because the original reference is moved into /V in the next statement;
  // both name the same signature dictionary.
  if (signaturType_ == stMDP) catalog.AddDictionary("Perms")->Add("DocMDP", signatureReference->Clone());
  annotation.Add("V", std::move(signatureReference));

  if (signaturType_ == stMDP) {
    // Locks the signature's own field by its title, the same name the FieldMDP reference of a new
    // item lists.
    auto lock = std::make_unique<TPdfDictionary>();
    lock->AddName("Type", "SigFieldLock");
    lock->AddName("Action", "Include");
    auto fields = std::make_unique<TPdfArray>();
    fields->Add(TextString(title_));
    lock->Add("Fields", std::move(fields));
    annotation.Add("Lock", objectManager.AddObjectRef(std::move(lock)));
    // The catalog received the /Perms entry above and has to be marked, or an incremental update
    // could leave it out.
    catalog.SetModified(true);
  }
  annotation.SetModified(true);
}

void TSignatureItem::SaveAppearance(TPdfDictionary& appearanceDictionary, const TRect& fieldBox,
                                    const TRect& rotatedBox, int32_t rotate) {
  TPdfObjectManager& objectManager = *collection_->PdfObjectManager();
  auto normal = std::make_unique<TPdfStream>();
  normal->FilterList().Add(sfFlate);
  // The stream is handed over before it has content; the pointer is used at the end, when the
  // appearance is written into it.
  TPdfStream* stream = normal.get();
  appearanceDictionary.Add("N", objectManager.AddObjectRef(std::move(normal)));

  const int32_t W = width_;
  const int32_t H = height_;
  // Here Top is the upper edge, y growing upwards, unlike in NormalisedRect. The inner box keeps
  // two units from each side.
  const TRect inner{2, H - 2, W - 2, 2};
  TRect graphicHalf = inner;
  TRect textHalf = inner;
  const bool hasImage = !imageData_.IsEmpty();
  if (hasImage) {
    // The field is split in the middle with a gap of two units: a width of 150 gives x 2 to 74 and
    // 76 to 148. Without an image the text has the whole inner box.
    const TRect left{2, H - 2, W / 2 - 1, 2};
    const TRect right{W / 2 + 1, H - 2, W - 2, 2};
    graphicHalf = graphicAlignLeft_ ? left : right;
    textHalf = graphicAlignLeft_ ? right : left;
  }
  // Any one of the three is enough to set the background, so its colour may be kNoSignatureColor
  // when just a border or a logo is wanted.
  if (backgroundColor_ != kNoSignatureColor || SetBorder || !PostscriptLogo.empty()) {
    appearance_.SetBackground(0, inner, backgroundColor_);
    if (SetBorder) {
      appearance_.SetBorder(0, TRect{1, H - 1, W - 1, 1});
      appearance_.SetBorderColor(0, BorderColor);
      appearance_.SetBorderWidth(0, BorderWidth);
    }
    if (!PostscriptLogo.empty())
      appearance_.AddPostscript(0, PostscriptLogo, textHalf, PostscriptProportions);
  }
  if (hasImage) appearance_.AddImage(2, &imageData_, graphicHalf);

  // The text is built in reading order: heading and signer, reason, location, date, then the
  // custom lines. Empty parts add no line, and with no line at all no text is added.
  std::vector<std::string> lines;
  if (!signerName_.empty()) {
    lines.push_back(kSigSignedBy);
    AddSignerLines(signerName_, lines);
  }
  if (!reason_.empty()) lines.push_back(std::string(kSigReason) + ": " + reason_);
  if (!location_.empty()) lines.push_back(std::string(kSigLocation) + ": " + location_);
  if (showSigningTime_ && signingTime_ != kNullDateTime)
    lines.push_back(std::string(kSigDate) + ": " + LocalDateTimeText(signingTime_));
  lines.insert(lines.end(), CustomText.begin(), CustomText.end());
  if (fontName_.empty()) fontName_ = "Helvetica";
  if (!lines.empty()) appearance_.AddText(4, lines, textHalf, fontName_);

  // Gets both boxes and the rotation: the field as viewed, in which the parts above were laid out,
  // and its place on the unturned page.
  appearance_.SaveToPdfStream(*stream, fieldBox, rotatedBox, rotate, collection_->PdfFontManager(),
                              &objectManager);
}

// ---- The collection ----

TSignatureCollection::TSignatureCollection(TPdfObjectManager* objectManager, TPdfDictionary* acroForm,
                                           TFontManagerPtr fontManager)
    : objectManager_(objectManager),
      fontManager_(std::move(fontManager)),
      progress_(std::make_shared<TPdfProgressObject>()),
      acroForm_(acroForm) {}

TSignatureCollection::~TSignatureCollection() {
  // Emptied here and not by the member destructors, because each item's destructor asks this
  // collection for the AcroForm, and every member still exists while this body runs.
  items_.clear();
}

void TSignatureCollection::SetProgress(std::shared_ptr<IPdfProgress> progress) {
  progress_ = std::move(progress);
  // Passed on to the present items; later ones receive the current object in Add and Offer.
  for (const auto& item : items_)
    item->SetProgress(progress_);
}

void TSignatureCollection::SetPasswordHandler(TPasswordHandler* value) {
  passwordHandler_ = value;
  for (const auto& item : items_)
    item->SetPasswordHandler(value);
}

TSignatureItem& TSignatureCollection::Add() {
  auto item = std::make_unique<TSignatureItem>(this);
  item->SetProgress(progress_);
  item->SetPasswordHandler(passwordHandler_);
  items_.push_back(std::move(item));
  // The item lives on the heap, so this reference stays valid when the list grows. It ends when
  // the item is removed or Initialize empties the list.
  return *items_.back();
}

TSignatureItem& TSignatureCollection::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return *items_[size_t(index)];
}

void TSignatureCollection::Remove(TSignatureItem& item) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->get() == &item) {
      // Destroys the item, so the caller's reference is dangling afterwards. The loop has to stop
      // here, as the iterator is no longer valid.
      items_.erase(it);
      return;
    }
}

int32_t TSignatureCollection::NewSignaturesCount() const {
  // Counts items created by Add even after a completed save wrote them, unlike the IsNew flag that
  // SaveSignatures hands out.
  return int32_t(std::count_if(items_.begin(), items_.end(), [](const auto& item) { return item->IsNew(); }));
}

bool TSignatureCollection::HasDocMDPSignature() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const auto& item) { return item->SignaturType() == stMDP; });
}

bool TSignatureCollection::HasDocTimeStampSignature() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const auto& item) { return item->SignaturType() == stDocTimeStamp; });
}

bool TSignatureCollection::HasEmptySignature() const {
  return std::any_of(items_.begin(), items_.end(), [](const auto& item) { return item->IsEmpty(); });
}

bool TSignatureCollection::HasSignedFields() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const auto& item) { return !item->IsNew() && !item->IsEmpty(); });
}

// Describes every item, existing ones included, and leaves it to IsNew which are to be placed. The
// item pointers are not owned, so the result must be used before items are removed.
std::vector<TSaveSignature> TSignatureCollection::SaveSignatures() const {
  std::vector<TSaveSignature> result;
  for (const auto& item : items_) {
    TSaveSignature signature;
    signature.Item = item.get();
    signature.Visibility = item->Visibility();
    signature.PageNumber = item->PageNumber();
    // A new item whose field a completed save wrote is part of the document now: it is not placed again.
    signature.IsNew = item->IsNew() && !item->written_;
    signature.XOffset = item->XOffset();
    signature.YOffset = item->YOffset();
    signature.Width = item->Width();
    signature.Height = item->Height();
    result.push_back(signature);
  }
  return result;
}

// To be called once the written file has taken its place. Clearing placed_ gives the widgets to
// the document, so destroying the item later no longer removes them; written_ keeps the next save
// from placing them again.
void TSignatureCollection::CommitSave() {
  for (const auto& item : items_)
    if (item->placed_) {
      item->placed_ = false;
      item->written_ = true;
      item->placedWidgets_.clear();
    }
}

// The counterpart for a save that did not succeed. written_ stays as it was, so the next
// SaveSignatures reports these items as new again.
void TSignatureCollection::TakeBackSave() {
  for (const auto& item : items_)
    item->RemoveFromDocument(acroForm_);
}

void TSignatureCollection::Initialize(TPdfDocument& document) {
  if (progress_) {
    progress_->RaiseStatusDetailEvent(kSigLoading);
    progress_->RaiseProgressDetailEvent(20);
  }
  // Drops the items held so far, new ones included; references handed out earlier become invalid.
  items_.clear();
  std::vector<const TPdfDictionary*> taken;
  TPdfPageTree& pages = document.Pages();
  TPdfObjPageAttributes* lastPage = nullptr;
  const int32_t count = pages.PageCount();
  for (int32_t i = 0; i < count; ++i) {
    // Multiplied in 64 bits, as i * 100 would overflow 32 bits from about 21.4 million pages on.
    // Page index 3 of 8 reports 37.
    if (progress_ && count > 0) progress_->RaiseProgressDetailEvent(int32_t(int64_t(i) * 100 / count));
    TPdfArray* annots = nullptr;
    TPdfObjPageAttributes* page = nullptr;
    try {
      page = pages.Page(i);
      if (!page) continue;
      // Remembered before the annotations are read, so a page whose /Annots raise an exception
      // still serves as the last page.
      lastPage = page;
      annots = page->Annots();
    } catch (const Exception&) {
      continue;
    }
    if (!annots) continue;
    for (int32_t k = 0; k < annots->Count(); ++k) {
      // Guarded one by one, so a damaged annotation costs itself and not the rest of the page.
      try {
        TPdfBaseObject* element = annots->Items(k)->AsObject();
        if (element && element->ObjectType() == otDictionary)
          Offer(document, *static_cast<TPdfDictionary*>(element), i + 1, page, taken);
      } catch (const Exception&) {
      }
    }
  }
  try {
    TPdfDictionary* acroForm = nullptr;
    TPdfArray* fields = nullptr;
    if (document.Catalog().LookupDictionary("AcroForm", acroForm) && acroForm->LookupArray("Fields", fields))
      for (int32_t k = 0; k < fields->Count(); ++k) {
        TPdfBaseObject* element = fields->Items(k)->AsObject();
        if (element && element->ObjectType() == otDictionary)
          Offer(document, *static_cast<TPdfDictionary*>(element), -1, lastPage, taken);
      }
  } catch (const Exception&) {
  }
  initialized_ = true;
  if (progress_) {
    progress_->RaiseStatusDetailEvent("");
    progress_->RaiseProgressDetailEvent(0);
  }
}

void TSignatureCollection::Offer(TPdfDocument&, TPdfDictionary& annotation, int32_t pageNumber,
                                 TPdfObjPageAttributes* page, std::vector<const TPdfDictionary*>& taken) {
  // Compares addresses, so a widget reached both through its page and through /Fields yields one
  // item, provided both lead to the same object. The pages come first, which gives such an item
  // its real page number.
  if (std::find(taken.begin(), taken.end(), &annotation) != taken.end()) return;
  // A field that is no widget itself, such as a parent with kids, is passed over.
  if (AnnotationSubtype(annotation) != atWidget) return;
  std::unique_ptr<TPdfCustomAnnotationDictionary> typed =
      CreateAnnotationDictionary(annotation, objectManager_, fontManager_);
  auto* field = dynamic_cast<TPdfSignatureFieldDictionary*>(typed.get());
  if (!field) return;
  // Ownership moves to the narrower type after the cast has succeeded; until then typed frees the
  // object on the early return.
  typed.release();
  std::unique_ptr<TPdfSignatureFieldDictionary> owned(field);
  owned->SetProgress(progress_);
  auto item = std::make_unique<TSignatureItem>(this);
  item->SetProgress(progress_);
  item->SetPasswordHandler(passwordHandler_);
  item->LoadFromDictionary(std::move(owned), annotation);
  item->pageNumber_ = pageNumber;
  item->page_ = page;
  items_.push_back(std::move(item));
  // Recorded last, so a dictionary whose loading threw is not counted as taken and can be offered
  // again through /Fields.
  taken.push_back(&annotation);
}
