/*
 * Maps the entries of a PDF catalog to typed values and back. DoAssign copies the entries and then
 * initializes the catalog, and DoInitialize hands over to InitializeSubObjects, which reads the
 * outline, names, page labels, extensions and collection from the new entries. Viewer preferences,
 * mark information and the security store hold only a pointer to the catalog and look their
 * dictionary up on each call, so they need no re-reading. Optional content, output intents,
 * metadata and the security store are made on first use. Setters write straight into the
 * dictionaries and mark the catalog modified.
 */
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"

#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/Objects/PdfFactories.h"

namespace {

// Has the signature that SetCatalogFactory expects; the object manager argument is not needed to
// make an empty catalog.
std::unique_ptr<TPdfDictionary> MakeCatalog(TPdfObjectManager*) {
  return std::make_unique<TPdfCatalog>();
}

// The dictionary under key (a reference followed); a new direct one when there is none.
TPdfDictionary* DictionaryOrNew(TPdfDictionary& parent, std::string_view key) {
  TPdfDictionary* dictionary = nullptr;
  if (parent.LookupDictionary(key, dictionary)) return dictionary;
  return parent.AddDictionary(key);
}

// Number is compared with the low byte of a language identifier, so 0x0407 and 0x0807 both meet
// the row with 7.
struct TLanguageRow {
  const char* Code;
  uint16_t Number;
};
// Searched from the top; "pt" stands twice.
constexpr TLanguageRow kLanguages[] = {{"de", 7},  {"en", 9},  {"fr", 12}, {"it", 16}, {"nl", 19}, {"es", 10},
                                       {"dk", 6},  {"pt", 22}, {"fi", 11}, {"gr", 8},  {"id", 15}, {"ko", 18},
                                       {"nb", 20}, {"pl", 21}, {"pt", 22}, {"ru", 25}, {"sv", 29}};

// One row serves both directions: ValueOfName goes from the PDF name to the enum value,
// NameOfValue back.
struct TNamedValue {
  const char* Name;
  uint8_t Value;
};
// plNotSpecified has no row on purpose of the lookup: NameOfValue then gives nullptr, which
// SetPageLayout turns into deleting the key.
constexpr TNamedValue kPageLayouts[] = {
    {"SinglePage", plSinglePage},         {"OneColumn", plOneColumn},     {"TwoColumnLeft", plTwoColumnLeft},
    {"TwoColumnRight", plTwoColumnRight}, {"TwoPageLeft", plTwoPageLeft}, {"TwoPageRight", plTwoPageRight}};
constexpr TNamedValue kPageModes[] = {{"UseNone", pmUseNone},     {"UseOutlines", pmUseOutlines},
                                      {"UseThumbs", pmUseThumbs}, {"FullScreen", pmFullScreen},
                                      {"UseOC", pmUseOC},         {"UseAttachments", pmUseAttachments}};

// The value of a name compared without regard to case; fallback for an absent or unknown name.
template <size_t N>
uint8_t ValueOfName(const TPdfDictionary& dictionary, std::string_view key, const TNamedValue (&table)[N],
                    uint8_t fallback) {
  // An entry that is not a name takes the same way out as a missing one, so callers cannot tell an
  // invalid entry from none.
  std::string name;
  if (!dictionary.LookupName(key, name)) return fallback;
  for (const TNamedValue& row : table)
    if (SameTextAscii(name, row.Name)) return row.Value;
  return fallback;
}

// Gives nullptr for a value without a row; both callers test for that before they use the name.
template <size_t N>
const char* NameOfValue(uint8_t value, const TNamedValue (&table)[N]) {
  for (const TNamedValue& row : table)
    if (row.Value == value) return row.Name;
  return nullptr;
}

}  // namespace

void RegisterCatalogClasses() {
  SetCatalogFactory(&MakeCatalog);
}

// ---- TPdfViewerPreferences ----

TPdfDictionary* TPdfViewerPreferences::Dictionary() const {
  // The result of the lookup is not needed: the pointer starts as nullptr, and the getters test it
  // before reading.
  TPdfDictionary* preferences = nullptr;
  catalog_->LookupDictionary("ViewerPreferences", preferences);
  return preferences;
}

// Only the setters call this, so reading a preference does not add an empty dictionary to the
// document.
TPdfDictionary* TPdfViewerPreferences::MakeDictionary() {
  return DictionaryOrNew(*catalog_, "ViewerPreferences");
}

bool TPdfViewerPreferences::GetBoolean(std::string_view key) const {
  bool value = false;
  if (const TPdfDictionary* preferences = Dictionary()) preferences->LookupBoolean(key, value);
  return value;
}

void TPdfViewerPreferences::SetBoolean(std::string_view key, bool value) {
  TPdfDictionary* preferences = MakeDictionary();
  bool current = false;
  // Both conditions are needed: a missing key reads as false, yet SetBoolean(key, false) must
  // still write it when it is not there. Leaving early for an equal value keeps an unchanged
  // document unmodified.
  if (preferences->LookupBoolean(key, current) && current == value) return;
  preferences->AddBoolean(key, value);
  // The dictionary may be an object of its own, reached by reference, or a direct part of the
  // catalog, so both are marked.
  preferences->SetModified(true);
  catalog_->SetModified(true);
}

std::string TPdfViewerPreferences::GetName(std::string_view key) const {
  std::string name;
  if (const TPdfDictionary* preferences = Dictionary()) preferences->LookupName(key, name);
  return name;
}

void TPdfViewerPreferences::SetName(std::string_view key, std::string_view value) {
  TPdfDictionary* preferences = MakeDictionary();
  std::string current;
  // The comparison is exact, so a name that differs only in case is written again, unlike the page
  // layout and page mode names, which are matched without regard to case.
  if (preferences->LookupName(key, current) && current == value) return;
  preferences->AddName(key, value);
  catalog_->SetModified(true);
}

// ---- TPdfMarkInfo ----

bool TPdfMarkInfo::Get(std::string_view key) const {
  TPdfDictionary* markInfo = nullptr;
  bool value = false;
  if (catalog_->LookupDictionary("MarkInfo", markInfo)) markInfo->LookupBoolean(key, value);
  return value;
}

void TPdfMarkInfo::Set(std::string_view key, bool value) {
  TPdfDictionary* markInfo = DictionaryOrNew(*catalog_, "MarkInfo");
  bool current = false;
  // As in SetBoolean, a key that is missing is written even when the new value is false.
  if (markInfo->LookupBoolean(key, current) && current == value) return;
  markInfo->AddBoolean(key, value);
  markInfo->SetModified(true);
  catalog_->SetModified(true);
}

// ---- TPdfExtensions, TPdfNavigator, TPdfCollection ----

void TPdfExtensions::Clear() {
  adobeBaseVersion_.clear();
  // After Initialize, -1 means that no extension level was read, which keeps that case apart from
  // a stored 0.
  adobeExtensionLevel_ = -1;
}

void TPdfExtensions::Initialize(const TPdfDictionary& extensions) {
  // Clearing first means that the early return below leaves empty values, not those of an earlier
  // dictionary.
  Clear();
  TPdfDictionary* adobe = nullptr;
  if (!extensions.LookupDictionary("ADBE", adobe)) return;
  adobe->LookupName("BaseVersion", adobeBaseVersion_);
  // Read into a local, so that adobeExtensionLevel_ keeps its -1 unless the lookup succeeds.
  int32_t level = 0;
  if (adobe->LookupInteger("ExtensionLevel", level)) adobeExtensionLevel_ = level;
}

void TPdfNavigator::Clear() {
  name_.clear();
  description_.clear();
  version_.clear();
  names_.clear();
  swf_.clear();
}

void TPdfNavigator::Initialize(const TPdfDictionary& navigator) {
  Clear();
  navigator.LookupUnicodeString("Name", name_);
  navigator.LookupUnicodeString("Description", description_);
  navigator.LookupUnicodeString("Version", version_);
  TPdfArray* names = nullptr;
  if (navigator.LookupArray("Names", names))
    for (const auto& element : names->ItemList()) {
      // Elements that are not strings are skipped, so positions in names_ can differ from those in
      // the array: (a) 5 (b) gives two names, with b at index 1.
      const TPdfBaseObject* name = element->AsObject();
      if (name && name->ObjectType() == otString)
        names_.push_back(static_cast<const TPdfString*>(name)->Text());
    }
  navigator.LookupUnicodeString("SWF", swf_);
}

void TPdfCollection::Clear() {
  view_ = cvNoCollection;
  navigator_.Clear();
  dictionary_ = nullptr;
}

void TPdfCollection::Initialize(TPdfDictionary& collection) {
  Clear();
  // Kept as a plain pointer, so the dictionary must outlive this object or Clear must run first;
  // the catalog clears the collection before it reads new entries.
  dictionary_ = &collection;
  std::string view;
  // A missing /View means the details view, the default in PDF. A /View that is present but is no
  // name, or is a name without a row below, leaves cvNoCollection from Clear.
  if (!collection.ContainsKey("View")) {
    view_ = cvDetails;
  } else if (collection.LookupName("View", view)) {
    // These one-letter names are compared exactly: "T" gives cvTile, "t" matches nothing.
    const TNamedValue views[] = {{"D", cvDetails}, {"T", cvTile}, {"H", cvHidden}, {"C", cvCustom}};
    for (const TNamedValue& row : views)
      if (view == row.Name) view_ = TPdfCollectionView(row.Value);
  }
  TPdfDictionary* navigator = nullptr;
  if (collection.LookupDictionary("Navigator", navigator)) navigator_.Initialize(*navigator);
}

// ---- TPdfDocumentSecurityStore ----

TPdfDictionary* TPdfDocumentSecurityStore::Dictionary() const {
  // Looked up anew on each call, so this object stays usable after the catalog's entries have been
  // replaced.
  TPdfDictionary* dss = nullptr;
  catalog_->LookupDictionary("DSS", dss);
  return dss;
}

TPdfArray* TPdfDocumentSecurityStore::Certs() const {
  TPdfArray* certs = nullptr;
  if (const TPdfDictionary* dss = Dictionary()) dss->LookupArray("Certs", certs);
  return certs;
}

// ---- TPdfCatalog ----

TPdfCatalog::TPdfCatalog()
    : outlineTree_(std::make_unique<TPdfOutlineTree>()),
      names_(std::make_unique<TPdfNamesDictionary>()),
      pageLabels_(std::make_unique<TPdfPageLabels>()),
      markInfo_(std::make_unique<TPdfMarkInfo>(this)),
      extensions_(std::make_unique<TPdfExtensions>()),
      viewerPreferences_(std::make_unique<TPdfViewerPreferences>(this)),
      collection_(std::make_unique<TPdfCollection>()),
      structTree_(std::make_unique<TPdfStructTree>()) {
  SetDictType(dtCatalog);
}

TPdfCatalog::~TPdfCatalog() = default;

std::unique_ptr<TPdfBaseObject> TPdfCatalog::DoGetClassInstance() const {
  return std::make_unique<TPdfCatalog>();
}

// The base class must copy the entries first; initializing before that would tie the sub-objects
// to the old ones.
void TPdfCatalog::DoAssign(const TPdfBaseObject& source) {
  TPdfDictionary::DoAssign(source);
  Initialize();
}

void TPdfCatalog::DoInitialize(TPdfDictType& dictType) {
  dictType = dtCatalog;
  InitializeSubObjects();
}

std::string TPdfCatalog::GetPropertyKey(int32_t index) const {
  // The order must follow the enum in the header, which starts at 1: kPageLayout is 6 and picks
  // kKeys[5], "PageLayout". An index outside the enum gives an empty key.
  static constexpr const char* kKeys[] = {
      "Pages",    "PageLabels", "Names",      "Dest", "ViewerPreferences", "PageLayout",     "PageMode",
      "Outlines", "Threads",    "OpenAction", "Uri",  "AcroForm",          "StructTreeRoot", "SpiderInfo"};
  if (index < kPages || index > kSpiderInfo) return {};
  return kKeys[index - kPages];
}

void TPdfCatalog::InitializeSubObjects() {
  // Everything that points into the entries goes first: the entries it was read from are gone.
  outlineTree_->Clear();
  names_->Clear();
  pageLabels_->Clear();
  collection_->Clear();
  // Not rebuilt here: the next OCProperties call makes it from the new entries.
  optionalContent_.reset();
  // Each part is read on its own: a damaged outline must not cost the document its page labels, nor
  // make the document unopenable.
  auto guarded = [](auto&& read) {
    // Nothing is rolled back: a part that throws halfway keeps what it had read until then, and
    // the next part still runs. The lookups stand inside the guarded calls too, since loading a
    // referenced object can throw.
    try {
      read();
    } catch (const Exception&) {
    }
  };
  // Lookup may find nothing; the tree tests for a dictionary itself and then stays without a root
  // node.
  guarded([&] { outlineTree_->Initialize(Lookup("Outlines")); });
  guarded([&] {
    TPdfDictionary* names = nullptr;
    if (LookupDictionary("Names", names)) names_->Initialize(names);
  });
  // A /Dests dictionary directly in the catalog is the older PDF form of named destinations. It
  // goes into the same names_ object as the /Names trees, under its own guard, so that damage in
  // one does not stop the other from being read.
  guarded([&] {
    TPdfDictionary* dests = nullptr;
    if (LookupDictionary("Dests", dests)) names_->InitializeDestsDirect(dests);
  });
  guarded([&] {
    TPdfDictionary* pageLabels = nullptr;
    if (LookupDictionary("PageLabels", pageLabels)) pageLabels_->Initialize(pageLabels);
  });
  guarded([&] {
    TPdfDictionary* extensions = nullptr;
    if (LookupDictionary("Extensions", extensions)) extensions_->Initialize(*extensions);
  });
  guarded([&] {
    TPdfDictionary* collection = nullptr;
    if (LookupDictionary("Collection", collection)) collection_->Initialize(*collection);
  });
}

void TPdfCatalog::Clear() {
  // The sub-objects are emptied while the entries still exist, because they hold pointers into
  // them; the base class removes the entries last.
  names_->Clear();
  pageLabels_->Clear();
  outlineTree_->Clear();
  extensions_->Clear();
  collection_->Clear();
  structTree_->Clear();
  optionalContent_.reset();
  structTreePageIndex_ = -1;
  TPdfDictionary::Clear();
}

TPdfPageLayout TPdfCatalog::PageLayout() const {
  return TPdfPageLayout(ValueOfName(*this, "PageLayout", kPageLayouts, plNotSpecified));
}

void TPdfCatalog::SetPageLayout(TPdfPageLayout value) {
  // A value without a row, plNotSpecified among them, removes the key, so PageLayout then reads
  // plNotSpecified again.
  if (const char* name = NameOfValue(value, kPageLayouts))
    AddName("PageLayout", name);
  else
    DeleteKey("PageLayout");
  SetModified(true);
}

TPdfPageMode TPdfCatalog::PageMode() const {
  return TPdfPageMode(ValueOfName(*this, "PageMode", kPageModes, pmUseNone));
}

void TPdfCatalog::SetPageMode(TPdfPageMode value) {
  const char* name = NameOfValue(value, kPageModes);
  // Unlike the page layout, an unlisted mode is written out as "UseNone" and the key stays;
  // PageMode reads a missing key as pmUseNone as well.
  AddName("PageMode", name ? name : "UseNone");
  SetModified(true);
}

uint16_t TPdfCatalog::LanguageID() const {
  std::string language;
  if (!LookupString("Lang", language)) return 0;
  // Only the first two characters count, so the region is ignored: " EN-us" is trimmed, cut to
  // "EN" and gives 9. A one-letter value matches no row and gives 0.
  const std::string code = TrimSpaceAndControls(language).substr(0, 2);
  for (const TLanguageRow& row : kLanguages)
    if (SameTextAscii(code, row.Code)) return row.Number;
  return 0;
}

void TPdfCatalog::SetLanguageID(uint16_t value) {
  for (const TLanguageRow& row : kLanguages)
    if (row.Number == (value & 0xFF)) {
      // The code is also used as the region: 0x0407 & 0xFF is 7, which writes "de-de". The region
      // bits of value are lost, so 0x0807 writes the same. The return stops at the first matching
      // row.
      AddString("Lang", std::string(row.Code) + "-" + row.Code);
      SetModified(true);
      return;
    }
}

std::string TPdfCatalog::Language() const {
  std::string language;
  LookupUnicodeString("Lang", language);
  return language;
}

void TPdfCatalog::SetLanguage(std::string_view value) {
  // Trimming serves only the test for blank text; the value is stored as given, and LanguageID
  // trims when it reads.
  if (TrimSpaceAndControls(value).empty())
    DeleteKey("Lang");
  else
    AddUnicodeString("Lang", value);
  SetModified(true);
}

std::string TPdfCatalog::BaseURI() const {
  TPdfDictionary* uri = nullptr;
  std::string base;
  if (LookupDictionary("URI", uri)) uri->LookupUnicodeString("Base", base);
  return base;
}

void TPdfCatalog::SetBaseURI(std::string_view value) {
  // Other entries of an existing /URI dictionary stay as they are; only /Base is set.
  DictionaryOrNew(*this, "URI")->AddUnicodeString("Base", value);
  SetModified(true);
}

TPdfOptionalContent* TPdfCatalog::OCProperties() {
  // A missing dictionary is not remembered, so a later call finds /OCProperties once it has been
  // added. The returned pointer is owned here and ends with the next Clear or re-read.
  if (!optionalContent_) {
    TPdfDictionary* properties = nullptr;
    if (!LookupDictionary("OCProperties", properties)) return nullptr;
    optionalContent_ = std::make_unique<TPdfOptionalContent>();
    optionalContent_->Initialize(properties, auViewOC);
  }
  return optionalContent_.get();
}

TPdfDictionary* TPdfCatalog::AcroForm() const {
  // Gives nullptr when the entry is missing or is no dictionary, so callers must test the result.
  return DictionaryOf(Lookup("AcroForm"));
}

TPdfDictionary* TPdfCatalog::PieceInfo() const {
  return DictionaryOf(Lookup("PieceInfo"));
}

TPdfOutputIntents& TPdfCatalog::OutputIntents() {
  // Made once and not reset by Clear or by a re-read, so the returned reference holds as long as
  // the catalog; the same goes for MetaData and DSS.
  if (!outputIntents_) outputIntents_ = std::make_unique<TPdfOutputIntents>(this);
  return *outputIntents_;
}

TPdfMetaData& TPdfCatalog::MetaData() {
  if (!metaData_) metaData_ = std::make_unique<TPdfMetaData>(this);
  return *metaData_;
}

TPdfDocumentSecurityStore& TPdfCatalog::DSS() {
  if (!dss_) dss_ = std::make_unique<TPdfDocumentSecurityStore>(this);
  return *dss_;
}

void TPdfCatalog::DeleteStructureTree() {
  // Removes just the catalog's entry; the StructTree object and the page index are not touched
  // here.
  DeleteKey("StructTreeRoot");
  SetModified(true);
}
