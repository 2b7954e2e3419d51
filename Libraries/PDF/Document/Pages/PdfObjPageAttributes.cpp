/*
 * Reads and writes the entries of a page: boxes, rotation, content, resources and signature
 * fields. Getters repair odd values only in what they return, while setters change the dictionary
 * and mark it modified. Content and resources are loaded on first use into content_ and
 * resources_, working copies that must be dropped whenever the entries behind them are replaced,
 * as DoAssign and InitEmptyPage do. New indirect objects go through Register, which needs an
 * object manager. Signatures are only pointed to, and RemoveSignatures detaches them, at the
 * latest in the destructor.
 */
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "Common/Numbers.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Security/PdfCrypto.h"

namespace {

// The position in the table is the property index that GetPropertyKey receives, so entries must
// not be reordered. Index 0 is a placeholder and is refused there.
constexpr std::string_view kPageKeys[] = {"",          "Parent",         "Resources",     "MediaBox",
                                          "CropBox",   "BleedBox",       "TrimBox",       "ArtBox",
                                          "Contents",  "Rotate",         "Thumb",         "B",
                                          "Dur",       "Trans",          "Annots",        "AA",
                                          "PieceInfo", "LastModified",   "StructParents", "ID",
                                          "PZ",        "SeparationInfo", "Group"};

// A number as written into a box or a user unit: an integer when whole, else a real that keeps its
// fraction (595.28 stays 595.28).
std::unique_ptr<TPdfNumber> ExactNumber(double value) {
  // The bound of 2e9 lies below the largest int32_t, 2147483647, so the conversion cannot
  // overflow. 612.0 is written as 612.
  if (std::abs(value) < 2e9 && value == std::floor(value)) return TPdfNumber::CreateAsInteger(int32_t(value));
  return TPdfNumber::CreateAsString(FormatReal(value, 5));
}

// The four numbers of a box array (references followed); False unless there are exactly four.
bool ReadBoxValues(const TPdfDictionary& page, std::string_view key, double (&values)[4]) {
  // On False the values may be partly filled, for instance when the third item is no number, so
  // callers use them only after True.
  TPdfArray* array = nullptr;
  if (!page.LookupArray(key, array) || array->Count() != 4) return false;
  for (int32_t i = 0; i < 4; ++i) {
    const TPdfBaseObject* item = array->Items(i);
    if (item->ObjectType() == otReference) item = item->AsObject();
    if (!item || item->ObjectType() != otNumber) return false;
    values[i] = static_cast<const TPdfNumber*>(item)->AsSingle();
  }
  return true;
}

// Boxes may name their corners in either order: [612 792 0 0] becomes 0, 0, 612, 792. Top holds
// the smaller y and Bottom() the larger one, although y grows upwards on a PDF page.
TBounds Ordered(const double (&values)[4]) {
  TBounds box{values[0], values[1], values[2], values[3]};
  if (box.Right() < box.Left) std::swap(box.Left, box.Right());
  if (box.Bottom() < box.Top) std::swap(box.Top, box.Bottom());
  return box;
}

// The low edge stays where it is and only the high edge moves, so the origin of the page is kept.
void LimitSide(double low, double& high) {
  if (high - low > TPdfObjPageAttributes::kMaxPageSide) high = low + TPdfObjPageAttributes::kMaxPageSide;
}

// A side for a page made here: tiny or absurd sizes asked for are brought into range.
int32_t CreatedSide(int32_t side) {
  return std::clamp(side, int32_t(TPdfObjPageAttributes::kMinPageSide),
                    int32_t(TPdfObjPageAttributes::kMaxPageSide));
}

double NonTiny(double value) {
  return std::abs(value) < 0.000001 ? 0 : value;
}

}  // namespace

// Sixteen random bytes as a version 4 UUID in capitals, grouped 8-4-4-4-12. The two masks replace
// only the bits fixed by the format: 0xAB in byte 6 becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
std::string NewAnnotationName() {
  TBytes bytes = RandomBytes(16);
  bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // variant 1
  std::string text;
  // Two hex digits and the terminating zero.
  char digits[3];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

TPdfObjPageAttributes::TPdfObjPageAttributes(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : objectManager_(objectManager), fontManager_(std::move(fontManager)) {
  Initialize();
}

TPdfObjPageAttributes::~TPdfObjPageAttributes() {
  // The signature collection detaches its items from their pages before it frees them.
  RemoveSignatures();
}

std::unique_ptr<TPdfBaseObject> TPdfObjPageAttributes::DoGetClassInstance() const {
  auto copy = std::make_unique<TPdfObjPageAttributes>(objectManager_, fontManager_);
  copy->SetProgress(Progress());
  return copy;
}

void TPdfObjPageAttributes::DoAssign(const TPdfBaseObject& source) {
  TPdfDictPageNode::DoAssign(source);
  // Content and resources belong to the entries just replaced.
  content_.reset();
  resources_.reset();
  // A copy of a page that stands in for a lost one stands in for it too.
  if (const auto* page = dynamic_cast<const TPdfObjPageAttributes*>(&source)) standIn_ = page->standIn_;
}

std::string TPdfObjPageAttributes::GetPropertyKey(int32_t index) const {
  if (index < 1 || index >= int32_t(std::size(kPageKeys))) return {};
  return std::string(kPageKeys[index]);
}

// Content that is already loaded gets the new progress object here; content loaded later takes it
// from the page in InitContent.
void TPdfObjPageAttributes::DoSetProgress(std::shared_ptr<IPdfProgress> progress) {
  TPdfDictPageNode::DoSetProgress(progress);
  if (content_) content_->SetProgress(std::move(progress));
}

TPdfBaseObject* TPdfObjPageAttributes::Register(std::unique_ptr<TPdfBaseObject> object,
                                                std::unique_ptr<TPdfReference>& reference) {
  KV_ASSERT_MSG(objectManager_ != nullptr, "page without object manager");
  reference = objectManager_->AddObjectRef(std::move(object));
  return reference->AsObject();
}

// ---- Boxes, rotation, size ----

bool HasBoxWithArea(const TPdfDictionary& dictionary, std::string_view key) {
  // False for a missing or malformed box, one of zero width or height such as [0 0 0 792], and one
  // whose extent is not finite.
  double values[4];
  if (!ReadBoxValues(dictionary, key, values)) return false;
  const TBounds read = Ordered(values);
  return std::isfinite(read.Right() - read.Left) && std::isfinite(read.Bottom() - read.Top) &&
         read.Right() > read.Left && read.Bottom() > read.Top;
}

TBounds TPdfObjPageAttributes::MediaBox() const {
  TBounds box{0, 0, 612, 792};
  double values[4];
  // A small page keeps its size; a box without area (damaged, such as [0 0 0 0]) gives the default
  // size, as readers show it.
  if (HasBoxWithArea(*this, "MediaBox") && ReadBoxValues(*this, "MediaBox", values)) box = Ordered(values);
  LimitSide(box.Left, box.Right());
  LimitSide(box.Top, box.Bottom());
  return box;
}

void TPdfObjPageAttributes::WriteBox(std::string_view key, const TBounds& box) {
  const double values[4] = {box.Left, box.Top, box.Right(), box.Bottom()};
  // A direct array is rewritten in place; an array shared through a reference is left to the pages
  // that share it and this page gets one of its own.
  TPdfBaseObject* entry = Lookup(key);
  // Lookup does not follow references, unlike LookupAndResolve, so a shared array shows up here as
  // a reference and takes the other branch.
  if (entry && entry->ObjectType() == otArray) {
    auto* array = static_cast<TPdfArray*>(entry);
    array->Clear();
    for (const double value : values)
      array->Add(ExactNumber(value));
  } else {
    auto array = std::make_unique<TPdfArray>();
    for (const double value : values)
      array->Add(ExactNumber(value));
    Add(key, std::move(array));
  }
  SetModified(true);
}

void TPdfObjPageAttributes::SetMediaBox(const TBounds& box) {
  WriteBox("MediaBox", box);
}

TBounds TPdfObjPageAttributes::CropBox() const {
  double values[4] = {0, 0, 0, 0};
  // A missing or malformed /CropBox leaves all four sides at zero, which the test below treats
  // like a written [0 0 0 0]: the media box is returned.
  TBounds crop{};
  if (ReadBoxValues(*this, "CropBox", values)) crop = Ordered(values);
  const TBounds media = MediaBox();
  if (std::abs(crop.Left) < 0.01 && std::abs(crop.Top) < 0.01 && std::abs(crop.Right()) < 0.01 &&
      std::abs(crop.Bottom()) < 0.01)
    return media;
  // Each side is cut to the media box: with media 0, 0, 612, 792 a crop box of -10, 20, 700, 800
  // gives 0, 20, 612, 792.
  if (crop.Left < media.Left) crop.Left = media.Left;
  if (crop.Top < media.Top) crop.Top = media.Top;
  if (crop.Right() > media.Right()) crop.Right() = media.Right();
  if (crop.Bottom() > media.Bottom()) crop.Bottom() = media.Bottom();
  return crop;
}

void TPdfObjPageAttributes::SetCropBox(const TBounds& box) {
  WriteBox("CropBox", box);
}

int32_t TPdfObjPageAttributes::Rotate() const {
  const TPdfBaseObject* own = LookupAndResolve("Rotate");
  int32_t rotate = own && own->ObjectType() == otNumber
                       ? static_cast<const TPdfNumber*>(own)->AsInteger() % 360
                       : CurrentRotation() % 360;
  // The remainder keeps the sign in C++: -90 stays -90 and becomes 270 here, while 450 has already
  // become 90.
  if (rotate < 0) rotate += 360;
  return rotate;
}

void TPdfObjPageAttributes::SetRotate(int32_t value) {
  value %= 360;
  if (value < 0) value += 360;
  // Anything but a quarter turn is written as 0, so 45 does not turn the page.
  if (value != 90 && value != 180 && value != 270) value = 0;
  const TPdfBaseObject* own = LookupAndResolve("Rotate");
  // An own entry is compared as it is written, not reduced: 450 is replaced by 90 although the
  // page shows the same.
  const bool hasOwn = own && own->ObjectType() == otNumber;
  // Without a /Rotate of its own the page shows the inherited rotation: writing 0 must still undo it.
  if (hasOwn ? static_cast<const TPdfNumber*>(own)->AsInteger() == value : Rotate() == value) return;
  Add("Rotate", TPdfNumber::CreateAsInteger(value));
  // The stored thumbnail shows the page in its former rotation.
  DeleteKey("Thumb");
  SetModified(true);
  if (objectManager_) objectManager_->SetModified();
}

void TPdfObjPageAttributes::SetUserUnit(double value) {
  // Written as a negation so that NaN, for which every comparison is false, also ends up as 1.
  if (!(value >= 1)) value = 1;
  if (value > 75000) value = 75000;
  Add("UserUnit", ExactNumber(value));
  SetModified(true);
}

// Gives the width as displayed: a 612 by 792 page turned by 90 degrees is 792 wide. GetPageHeight
// swaps the sides in the same way.
double TPdfObjPageAttributes::GetPageWidth(bool crop) const {
  const TBounds box = crop ? CropBox() : MediaBox();
  const int32_t rotate = Rotate();
  return NonTiny(rotate == 90 || rotate == 270 ? box.Bottom() - box.Top : box.Right() - box.Left);
}

double TPdfObjPageAttributes::GetPageHeight(bool crop) const {
  const TBounds box = crop ? CropBox() : MediaBox();
  const int32_t rotate = Rotate();
  return NonTiny(rotate == 90 || rotate == 270 ? box.Right() - box.Left : box.Bottom() - box.Top);
}

int32_t TPdfObjPageAttributes::AnnotationCount() const {
  const TPdfArray* annots = Annots();
  return annots ? annots->Count() : 0;
}

// ---- Resources and content ----

void TPdfObjPageAttributes::InitResources() {
  if (resources_) return;
  resources_ = std::make_unique<TPdfObjResourceDictionary>(objectManager_, fontManager_);
  TPdfDictionary* resources = nullptr;
  if (LookupDictionary("Resources", resources)) resources_->Assign(*resources, true);
  // Loading is no change. Without this reset, ReleaseUnchangedResources could not tell a
  // dictionary that was merely read from an edited one.
  resources_->SetModified(false);
}

// Pointers obtained from Resources() or Fonts() are invalid after this if nothing was changed;
// edited resources stay.
void TPdfObjPageAttributes::ReleaseUnchangedResources() {
  if (resources_ && !resources_->Modified()) resources_.reset();
}

TPdfObjResourceDictionary* TPdfObjPageAttributes::Resources() {
  InitResources();
  return resources_.get();
}

TPdfFonts& TPdfObjPageAttributes::Fonts() {
  return Resources()->Fonts();
}

void TPdfObjPageAttributes::InitContent(bool) {
  if (content_) return;
  content_ = std::make_unique<TPdfObjContentStream>(objectManager_, fontManager_);
  content_->SetProgress(Progress());
  // LoadContent fills content_, so the object must exist beforehand. After a failure it is dropped
  // again, otherwise the next call would take the half-loaded object for finished content.
  try {
    LoadContent();
  } catch (...) {
    content_.reset();
    throw;
  }
}

void TPdfObjPageAttributes::LoadContent() {
  TPdfBaseObject* source = LookupAndResolve("Contents");
  // A page without content gets an empty stream of its own, so even reading the content of such a
  // page adds an entry and marks it modified.
  if (!source || source->ObjectType() == otNull) {
    auto empty = std::make_unique<TPdfStream>();
    empty->FilterList().Add(sfFlate);
    std::unique_ptr<TPdfReference> reference;
    source = Register(std::move(empty), reference);
    Add("Contents", std::move(reference));
    SetModified(true);
  }
  // The content object works on a copy: the table's streams keep their raw bytes and are never decoded
  // in place, so pages nobody changes cost no memory once their content object is gone.
  if (source->ObjectType() == otStream) {
    content_->Assign(*source, false);
    return;
  }
  // Any other type of object leaves the content object empty.
  if (source->ObjectType() != otArray) return;
  const auto& parts = *static_cast<TPdfArray*>(source);
  std::vector<uint8_t> joined;
  bool damaged = false;
  for (int32_t i = 0; i < parts.Count(); ++i) {
    TPdfBaseObject* item = parts.Items(i)->AsObject();
    if (!item || item->ObjectType() != otStream) continue;
    TPdfObjContentStream part(objectManager_, fontManager_);
    part.Assign(*item, false);
    // A view into the buffer of part, valid only until the end of this round. It stays empty when
    // decoding throws, so nothing is added for that part except perhaps a line break.
    std::span<const uint8_t> data;
    try {
      data = part.Content().View();
    } catch (const Exception&) {
      // One stream that cannot be decoded must not hide the others; the page is then never rewritten.
      damaged = true;
    }
    damaged = damaged || !part.DecodedCleanly();
    joined.insert(joined.end(), data.begin(), data.end());
    // The break keeps the tokens of neighbouring parts apart: "1 0" followed by "0 rg" would
    // otherwise read "1 00 rg".
    if (i + 1 < parts.Count() && (data.empty() || (data.back() != '\n' && data.back() != '\r')))
      joined.push_back('\n');
  }
  TPdfStream collected;
  // Rewritten content is compressed even though the parts were joined here.
  collected.FilterList().Add(sfFlate);
  collected.DecodedData().WriteBuffer(joined);
  collected.SetDecoded();
  content_->Assign(collected, false);
  if (damaged) content_->SetDamaged();
}

TPdfObjContentStream* TPdfObjPageAttributes::Content() {
  InitContent();
  return content_.get();
}

TMemoryStream& TPdfObjPageAttributes::ContentStream() {
  return Content()->Content();
}

// The working copy is emptied and dropped, while /Contents stays as it is; the next Content() call
// loads it from there again.
void TPdfObjPageAttributes::ClearContent() {
  if (!content_) return;
  content_->ClearContent();
  content_.reset();
}

// Counts bytes, not marks: a stream holding a single blank is not empty. The call loads the
// content and so has the effects of LoadContent.
bool TPdfObjPageAttributes::PageEmpty() {
  return ContentStream().GetSize() == 0;
}

void TPdfObjPageAttributes::InitEmptyPage(int32_t width, int32_t height) {
  if (!ContainsKey("Type")) AddName("Type", "Page");
  width = CreatedSide(width);
  height = CreatedSide(height);
  auto box = std::make_unique<TPdfArray>();
  for (const int32_t value : {0, 0, width, height})
    box->AddInteger(value);
  Add("MediaBox", std::move(box));
  // Written although it is 0, because an entry of the page's own takes precedence over an
  // inherited rotation.
  AddInteger("Rotate", 0);

  auto content = std::make_unique<TPdfObjContentStream>(objectManager_, fontManager_);
  content->FilterList().Add(sfFlate);
  std::unique_ptr<TPdfReference> reference;
  Register(std::move(content), reference);
  Add("Contents", std::move(reference));
  // The old working copy has to go first, since InitContent returns at once while content_ exists
  // and would keep showing the former stream.
  ClearContent();
  InitContent();

  auto resources = std::make_unique<TPdfObjResourceDictionary>(objectManager_, fontManager_);
  resources->Add("ProcSet", std::make_unique<TPdfArray>())->AddName("PDF");
  resources->AddDictionary("Font");
  Register(std::move(resources), reference);
  Add("Resources", std::move(reference));
  // The next Resources() call then reads the dictionary just added.
  resources_.reset();

  auto thumb = std::make_unique<TPdfStream>();
  TPdfDictionary& thumbDict = *thumb->Dictionary();
  // A square page counts as upright. Both shapes need the same buffer, 99 * 76 * 3 = 22572 bytes,
  // filled with 0xFF for white.
  const bool landscape = width > height;
  thumbDict.AddInteger("Width", landscape ? 99 : 76);
  thumbDict.AddInteger("Height", landscape ? 76 : 99);
  thumbDict.AddName("ColorSpace", "DeviceRGB");
  thumbDict.AddInteger("BitsPerComponent", 8);
  thumb->DecodedData().WriteBuffer(std::vector<uint8_t>(99 * 76 * 3, 0xFF));
  thumb->SetDecoded();
  thumb->FilterList().Add(sfFlate);
  thumb->EncodeStream();
  Register(std::move(thumb), reference);
  Add("Thumb", std::move(reference));
  SetModified(true);
}

// ---- Signatures ----

void TPdfObjPageAttributes::AddSignature(IPdfPageSignature& signature, TPdfDictionary& catalog) {
  // The form, its /Fields and the page's /Annots are created only where missing. The page keeps a
  // plain pointer to the signature, which must therefore stay alive until RemoveSignatures has
  // run.
  std::unique_ptr<TPdfReference> reference;
  TPdfDictionary* acroForm = nullptr;
  if (!catalog.LookupDictionary("AcroForm", acroForm)) {
    acroForm = static_cast<TPdfDictionary*>(Register(std::make_unique<TPdfDictionary>(), reference));
    catalog.Add("AcroForm", std::move(reference));
    catalog.SetModified(true);
  }
  TPdfArray* fields = nullptr;
  if (!acroForm->LookupArray("Fields", fields)) {
    fields = static_cast<TPdfArray*>(Register(std::make_unique<TPdfArray>(), reference));
    acroForm->Add("Fields", std::move(reference));
    acroForm->SetModified(true);
  }
  if (!acroForm->ContainsKey("SigFlags")) {
    acroForm->AddInteger("SigFlags", 3);
    acroForm->SetModified(true);
  }
  TPdfArray* annots = Annots();
  if (annots) {
    for (int32_t i = 0; i < annots->Count(); ++i) {
      TPdfBaseObject* item = annots->Items(i)->AsObject();
      if (!item || item->ObjectType() != otDictionary) continue;
      auto* annotation = static_cast<TPdfDictionary*>(item);
      std::string name;
      // Annotations that already have a name keep it, so references by name from elsewhere still
      // fit.
      if (annotation->LookupString("NM", name)) continue;
      annotation->AddString("NM", NewAnnotationName());
      annotation->SetModified(true);
    }
  }
  auto fieldDict = std::make_unique<TPdfDictionary>();
  fieldDict->AddString("NM", NewAnnotationName());
  std::unique_ptr<TPdfReference> fieldReference;
  // Registered while still nearly empty, so SaveToDictionary fills the object held by the table,
  // one that references can already point to. The page is set before that, so it is known while
  // saving.
  auto* field = static_cast<TPdfDictionary*>(Register(std::move(fieldDict), fieldReference));
  signature.SetPage(this);
  signature.SaveToDictionary(*field, catalog);
  signatures_.push_back(&signature);
  if (!annots) {
    annots = static_cast<TPdfArray*>(Register(std::make_unique<TPdfArray>(), reference));
    Add("Annots", std::move(reference));
    SetModified(true);
  }
  // Field and annotation are one and the same object, listed in both arrays. The clone must be
  // taken before the original reference is moved into /Annots below.
  fields->Add(fieldReference->Clone());
  fields->SetModified(true);
  // A direct /Fields is written with the form: an update must rewrite the form itself.
  acroForm->SetModified(true);
  annots->Add(std::move(fieldReference));
  annots->SetModified(true);
}

// Only the link between signature objects and page is cut; the entries already written to /Fields
// and /Annots remain.
void TPdfObjPageAttributes::RemoveSignatures() {
  for (IPdfPageSignature* signature : signatures_)
    signature->SetPage(nullptr);
  signatures_.clear();
}
