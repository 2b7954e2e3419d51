// A page as a typed dictionary: its boxes, rotation and user unit read and normalised, its content (one
// stream, or an array of streams joined into one) as a content object, its resources as a resource
// object, an empty page with a white thumbnail, and signature fields placed on it.
//
// Content and resources are made only when first asked for, so a document of thousands of pages costs
// nothing for the pages nobody looks into. The content object works on a copy of the page's streams:
// the streams in the object table are never decoded in place, and a save rewrites /Contents only when a
// caller changed the content (see PdfObjContentStream.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/PDF/Document/Pages/PdfObjPageNode.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

class TPdfObjectManager;
class TPdfObjContentStream;
class TPdfObjResourceDictionary;
class TPdfFonts;
class TPdfObjPageAttributes;

// A page's open or close action is to run: the sender and the action dictionary.
using TPageActionEvent = std::function<void(TObject* sender, TPdfDictionary* action)>;

// A signature field to place on a page; the signature collection implements it.
class IPdfPageSignature {
 public:
  virtual ~IPdfPageSignature() = default;
  // The page the field stands on; nullptr detaches it.
  virtual void SetPage(TPdfObjPageAttributes* page) = 0;
  // Writes the field into its new annotation dictionary.
  virtual void SaveToDictionary(TPdfDictionary& fieldDict, TPdfDictionary& catalog) = 0;
};

// The text of a new GUID without braces (8-4-4-4-12 hexadecimal digits), for annotation names.
std::string NewAnnotationName();

// Whether the dictionary's box under the key is four numbers that enclose an area. A box without one
// ([0 0 0 0], a line) gives way to the box a page inherits, as readers show the page.
bool HasBoxWithArea(const TPdfDictionary& dictionary, std::string_view key);

class TPdfObjPageAttributes : public TPdfDictPageNode {
 public:
  // Indexed properties of a page.
  enum : int32_t {
    kPageParent = 1,
    kResources = 2,
    kMediaBox = 3,
    kCropBox = 4,
    kBleedBox = 5,
    kTrimBox = 6,
    kArtBox = 7,
    kContents = 8,
    kRotate = 9,
    kThumb = 10,
    kBeads = 11,
    kDuration = 12,
    kTransition = 13,
    kAnnots = 14,
    kAdditionalActions = 15,
    kPieceInfo = 16,
    kLastModified = 17,
    kStructParents = 18,
    kID = 19,
    kPrefZoom = 20,
    kSeparationInfo = 21,
    kGroup = 22
  };

  // The smallest and largest side of a page made here (InitEmptyPage), in user space units; the largest
  // is also where reading a media box cuts a side.
  static constexpr double kMinPageSide = 13;
  static constexpr double kMaxPageSide = 14400;

  TPdfObjPageAttributes(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfObjPageAttributes() override;

  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  const TFontManagerPtr& PdfFontManager() const { return fontManager_; }
  TObject* PdfDocument() const { return document_; }
  void SetPdfDocument(TObject* document) { document_ = document; }

  // ---- Boxes, rotation, size ----

  // /MediaBox normalised (corners ordered, sides at most kMaxPageSide); 0 0 612 792 without a usable
  // one or for a box without area.
  TBounds MediaBox() const;
  // Writes the four values as they are (fractions kept) and marks the page modified.
  void SetMediaBox(const TBounds& box);
  // /CropBox cut to the media box; the media box when there is none or it is all zero.
  TBounds CropBox() const;
  void SetCropBox(const TBounds& box);
  TPdfRect BleedBox() const { return GetRectByIndex(kBleedBox); }
  void SetBleedBox(const TPdfRect& value) { SetRectByIndex(kBleedBox, value); }
  TPdfRect TrimBox() const { return GetRectByIndex(kTrimBox); }
  void SetTrimBox(const TPdfRect& value) { SetRectByIndex(kTrimBox, value); }
  TPdfRect ArtBox() const { return GetRectByIndex(kArtBox); }
  void SetArtBox(const TPdfRect& value) { SetRectByIndex(kArtBox, value); }
  // The own /Rotate modulo 360, else the rotation passed down; 0 .. 359.
  int32_t Rotate() const;
  // Normalised to 0, 90, 180 or 270 (anything else becomes 0); written only when it changes what the
  // page shows.
  void SetRotate(int32_t value);
  TPdfPaperSize PaperSize() const { return psUnknown; }
  void SetPaperSize(TPdfPaperSize) {}
  // Limited to 1 .. 75000.
  void SetUserUnit(double value);
  double GetPageWidth(bool crop) const;
  double GetPageHeight(bool crop) const;

  // ---- Other entries ----

  TPdfArray* Beads() const { return GetArrayByIndex(kBeads); }
  int32_t Duration() const { return GetIntegerByIndex(kDuration); }
  void SetDuration(int32_t value) { SetIntegerByIndex(kDuration, value); }
  TPdfDictionary* Transition() const { return GetDictionaryByIndex(kTransition); }
  TPdfArray* Annots() const { return GetArrayByIndex(kAnnots); }
  TPdfDictionary* AdditionalActions() const { return GetDictionaryByIndex(kAdditionalActions); }
  TPdfDictionary* PieceInfo() const { return GetDictionaryByIndex(kPieceInfo); }
  TPdfDateTime LastModified() const { return GetDateByIndex(kLastModified); }
  void SetLastModified(TPdfDateTime value) { SetDateByIndex(kLastModified, value); }
  int32_t StructParents() const { return GetIntegerByIndex(kStructParents); }
  void SetStructParents(int32_t value) { SetIntegerByIndex(kStructParents, value); }
  std::string ID() const { return GetStringByIndex(kID); }
  int32_t PrefZoom() const { return GetIntegerByIndex(kPrefZoom); }
  TPdfDictionary* SeperationInfo() const { return GetDictionaryByIndex(kSeparationInfo); }
  TPdfDictionary* Group() const { return GetDictionaryByIndex(kGroup); }
  int32_t AnnotationCount() const;

  // ---- Resources and content ----

  void InitResources();
  TPdfObjResourceDictionary* Resources();
  bool HasResourceObject() const { return resources_ != nullptr; }
  // Drops the resource object when it holds no change of its own (it is made again from /Resources on
  // first use): a page kept in memory only for its place in the tree then holds just its dictionary.
  void ReleaseUnchangedResources();
  TPdfFonts& Fonts();

  // Loads the content object once. An array of streams is always joined; the argument is kept for
  // callers and changes nothing.
  void InitContent(bool concatenateArrays = true);
  TPdfObjContentStream* Content();
  // The content object's decoded data.
  TMemoryStream& ContentStream();
  bool HasContentObject() const { return content_ != nullptr; }
  // Frees the content object; the next access loads it anew from /Contents.
  void ClearContent();
  bool PageEmpty();
  // Makes this an empty page of the size (each side brought into kMinPageSide .. kMaxPageSide) with a
  // white thumbnail.
  void InitEmptyPage(int32_t width, int32_t height);

  // ---- Signatures and events ----

  void AddSignature(IPdfPageSignature& signature, TPdfDictionary& catalog);
  void RemoveSignatures();
  int32_t SignatureCount() const { return int32_t(signatures_.size()); }

  TPageActionEvent OnOpenPageAction;
  TPageActionEvent OnClosePageAction;

  // An empty page that the page tree put in the place of a page whose object cannot be read, so that
  // the pages after it keep their numbers; whoever takes it over says so. A copy of it is one too.
  bool IsStandIn() const { return standIn_; }
  void SetStandIn() { standIn_ = true; }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  void DoInitialize(TPdfDictType& dictType) override { dictType = dtPageAttribute; }
  std::string GetPropertyKey(int32_t index) const override;
  void DoSetProgress(std::shared_ptr<IPdfProgress> progress) override;

 private:
  // Fills the content object from /Contents.
  void LoadContent();
  void WriteBox(std::string_view key, const TBounds& box);
  TPdfBaseObject* Register(std::unique_ptr<TPdfBaseObject> object, std::unique_ptr<TPdfReference>& reference);

  std::unique_ptr<TPdfObjContentStream> content_;
  std::unique_ptr<TPdfObjResourceDictionary> resources_;
  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  TObject* document_ = nullptr;
  std::vector<IPdfPageSignature*> signatures_;
  bool standIn_ = false;
};
