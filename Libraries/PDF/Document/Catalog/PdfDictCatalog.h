// The typed catalog (the document's /Root dictionary) with its sub-objects: outline, name trees of
// /Names, the page-label number tree, viewer preferences, mark information, extensions, the portable
// collection, the structure tree, optional content, output intents and metadata, and the document
// security store.
//
// The document and the object manager each work on a catalog that is a copy of the file's /Root. Every
// assignment re-reads the sub-objects from the new entries (the sub-objects point into those entries or
// into the object table, so none may outlive the entries it was read from). RegisterCatalogClasses makes
// the object manager create its catalog as this class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Document/Catalog/PdfDictCatalogOutline.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalogTrees.h"
#include "Libraries/PDF/Document/Catalog/PdfOptionalContent.h"
#include "Libraries/PDF/Document/Catalog/PdfStructTree.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

class TPdfCatalog;
class TPdfMetaData;
class TPdfOutputIntents;

// Has the object manager make its working copy of the catalog as a TPdfCatalog. Call once at start-up
// (the document facade does); calling again is harmless.
void RegisterCatalogClasses();

// /ViewerPreferences. Boolean properties read False when the dictionary, the key or a Boolean is
// missing; name properties read empty unless the key holds a name.
class TPdfViewerPreferences {
 public:
  explicit TPdfViewerPreferences(TPdfCatalog* catalog) : catalog_(catalog) {}

  bool HideToolBar() const { return GetBoolean("HideToolbar"); }
  void SetHideToolBar(bool value) { SetBoolean("HideToolbar", value); }
  bool HideMenubar() const { return GetBoolean("HideMenubar"); }
  void SetHideMenubar(bool value) { SetBoolean("HideMenubar", value); }
  bool HideWindowUI() const { return GetBoolean("HideWindowUI"); }
  void SetHideWindowUI(bool value) { SetBoolean("HideWindowUI", value); }
  bool FitWindow() const { return GetBoolean("FitWindow"); }
  void SetFitWindow(bool value) { SetBoolean("FitWindow", value); }
  bool CenterWindow() const { return GetBoolean("CenterWindow"); }
  void SetCenterWindow(bool value) { SetBoolean("CenterWindow", value); }
  bool DisplayDocTitle() const { return GetBoolean("DisplayDocTitle"); }
  void SetDisplayDocTitle(bool value) { SetBoolean("DisplayDocTitle", value); }

  std::string NonFullScreenPageMode() const { return GetName("NonFullScreenPageMode"); }
  void SetNonFullScreenPageMode(std::string_view value) { SetName("NonFullScreenPageMode", value); }
  std::string Direction() const { return GetName("Direction"); }
  void SetDirection(std::string_view value) { SetName("Direction", value); }
  std::string ViewArea() const { return GetName("ViewArea"); }
  void SetViewArea(std::string_view value) { SetName("ViewArea", value); }
  std::string ViewClip() const { return GetName("ViewClip"); }
  void SetViewClip(std::string_view value) { SetName("ViewClip", value); }
  std::string PrintArea() const { return GetName("PrintArea"); }
  void SetPrintArea(std::string_view value) { SetName("PrintArea", value); }
  std::string PrintClip() const { return GetName("PrintClip"); }
  void SetPrintClip(std::string_view value) { SetName("PrintClip", value); }
  std::string PrintScaling() const { return GetName("PrintScaling"); }
  void SetPrintScaling(std::string_view value) { SetName("PrintScaling", value); }
  std::string Duplex() const { return GetName("Duplex"); }
  void SetDuplex(std::string_view value) { SetName("Duplex", value); }
  std::string PickTrayByPDFSize() const { return GetName("PickTrayByPDFSize"); }
  void SetPickTrayByPDFSize(std::string_view value) { SetName("PickTrayByPDFSize", value); }

  // A name entry; writing makes a direct dictionary when there is none, and a missing or different name
  // is written and marks the catalog modified.
  std::string GetName(std::string_view key) const;
  void SetName(std::string_view key, std::string_view value);

  // Writing makes a direct dictionary when there is none; a value that changes marks the dictionary and
  // the catalog modified.
  bool GetBoolean(std::string_view key) const;
  void SetBoolean(std::string_view key, bool value);

 private:
  TPdfDictionary* Dictionary() const;
  TPdfDictionary* MakeDictionary();

  TPdfCatalog* catalog_;
};

// /MarkInfo: Marked, UserProperties, Suspects.
class TPdfMarkInfo {
 public:
  explicit TPdfMarkInfo(TPdfCatalog* catalog) : catalog_(catalog) {}
  bool Marked() const { return Get("Marked"); }
  void SetMarked(bool value) { Set("Marked", value); }
  bool UserProperties() const { return Get("UserProperties"); }
  void SetUserProperties(bool value) { Set("UserProperties", value); }
  bool Suspects() const { return Get("Suspects"); }
  void SetSuspects(bool value) { Set("Suspects", value); }

 private:
  bool Get(std::string_view key) const;
  // Makes a direct /MarkInfo when there is none; a change marks the catalog modified, so it is saved.
  void Set(std::string_view key, bool value);

  TPdfCatalog* catalog_;
};

// /Extensions /ADBE.
class TPdfExtensions {
 public:
  // Base version empty, extension level -1; then /ADBE /BaseVersion and /ExtensionLevel.
  void Initialize(const TPdfDictionary& extensions);
  void Clear();
  const std::string& AdobeBaseVersion() const { return adobeBaseVersion_; }
  int32_t AdobeExtensionLevel() const { return adobeExtensionLevel_; }

 private:
  std::string adobeBaseVersion_;
  int32_t adobeExtensionLevel_ = 0;
};

class TPdfNavigator {
 public:
  void Initialize(const TPdfDictionary& navigator);
  void Clear();
  const std::string& Name() const { return name_; }
  const std::string& Description() const { return description_; }
  const std::string& Version() const { return version_; }
  const std::vector<std::string>& Names() const { return names_; }
  const std::string& SWF() const { return swf_; }

 private:
  std::string name_;
  std::string description_;
  std::string version_;
  std::vector<std::string> names_;
  std::string swf_;
};

enum TPdfCollectionView : uint8_t { cvNoCollection, cvDetails, cvTile, cvHidden, cvCustom };

// /Collection (portable collections).
class TPdfCollection {
 public:
  void Initialize(TPdfDictionary& collection);
  void Clear();
  TPdfCollectionView View() const { return view_; }
  TPdfNavigator& Navigator() { return navigator_; }
  // The /Collection dictionary (not owned); nullptr after Clear.
  TPdfDictionary* Dictionary() const { return dictionary_; }

 private:
  TPdfCollectionView view_ = cvNoCollection;
  TPdfNavigator navigator_;
  TPdfDictionary* dictionary_ = nullptr;
};

// /DSS.
class TPdfDocumentSecurityStore {
 public:
  explicit TPdfDocumentSecurityStore(TPdfCatalog* catalog) : catalog_(catalog) {}
  // nullptr when absent.
  TPdfDictionary* Dictionary() const;
  TPdfArray* Certs() const;

 private:
  TPdfCatalog* catalog_;
};

class TPdfCatalog : public TPdfDictionary {
 public:
  // Indexes of the indexed properties, mapped to keys by GetPropertyKey.
  enum : int32_t {
    kPages = 1,
    kPageLabels,
    kNames,
    kDest,
    kViewerPreferences,
    kPageLayout,
    kPageMode,
    kOutlines,
    kThreads,
    kOpenAction,
    kUri,
    kAcroForm,
    kStructTreeRoot,
    kSpiderInfo
  };

  TPdfCatalog();
  ~TPdfCatalog() override;
  std::unique_ptr<TPdfCatalog> Clone() const { return CloneAs(*this); }

  // Run when the document closes: empties the sub-objects (output intents, metadata and the security
  // store stay) and removes all entries.
  void Clear();

  TPdfOutlineTree& Outlines() { return *outlineTree_; }
  TPdfNamesDictionary& Names() { return *names_; }
  TPdfPageLabels& PageLabels() { return *pageLabels_; }
  TPdfMarkInfo& MarkInfo() { return *markInfo_; }
  TPdfViewerPreferences& ViewerPreferences() { return *viewerPreferences_; }
  TPdfStructTree& StructTree() { return *structTree_; }
  TPdfExtensions& Extensions() { return *extensions_; }
  TPdfCollection& Collection() { return *collection_; }

  TPdfPageLayout PageLayout() const;
  // plNotSpecified deletes /PageLayout; marks the catalog modified.
  void SetPageLayout(TPdfPageLayout value);
  TPdfPageMode PageMode() const;
  void SetPageMode(TPdfPageMode value);
  // The primary language number of /Lang (7 de, 9 en, 12 fr ...); 0 when unknown or absent.
  uint16_t LanguageID() const;
  // Writes "xx-xx" for the language of the low 8 bits; an unknown language changes nothing.
  void SetLanguageID(uint16_t value);
  std::string Language() const;
  // Empty (after trimming) deletes /Lang.
  void SetLanguage(std::string_view value);
  // /URI /Base.
  std::string BaseURI() const;
  void SetBaseURI(std::string_view value);

  // The optional content of /OCProperties, for the view usage; made on first use, kept until the
  // catalog is cleared or re-read; nullptr when /OCProperties is no dictionary.
  TPdfOptionalContent* OCProperties();
  TPdfDictionary* AcroForm() const;
  TPdfDictionary* PieceInfo() const;
  TPdfOutputIntents& OutputIntents();
  TPdfMetaData& MetaData();
  TPdfDocumentSecurityStore& DSS();

  void DeleteStructureTree();

  int32_t StructTreePageIndex() const { return structTreePageIndex_; }
  void SetStructTreePageIndex(int32_t value) { structTreePageIndex_ = value; }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  void DoInitialize(TPdfDictType& dictType) override;
  std::string GetPropertyKey(int32_t index) const override;

 private:
  // Re-reads the sub-objects from the entries.
  void InitializeSubObjects();

  std::unique_ptr<TPdfOutlineTree> outlineTree_;
  std::unique_ptr<TPdfNamesDictionary> names_;
  std::unique_ptr<TPdfPageLabels> pageLabels_;
  std::unique_ptr<TPdfMarkInfo> markInfo_;
  std::unique_ptr<TPdfExtensions> extensions_;
  std::unique_ptr<TPdfViewerPreferences> viewerPreferences_;
  std::unique_ptr<TPdfCollection> collection_;
  std::unique_ptr<TPdfStructTree> structTree_;
  std::unique_ptr<TPdfOptionalContent> optionalContent_;
  std::unique_ptr<TPdfOutputIntents> outputIntents_;
  std::unique_ptr<TPdfMetaData> metaData_;
  int32_t structTreePageIndex_ = -1;
  std::unique_ptr<TPdfDocumentSecurityStore> dss_;
};
