/*
 * Finds or creates the sub-dictionaries of a /Resources dictionary and puts images and fonts into
 * them as indirect objects. New objects pass through Register, which gives ownership to the object
 * manager and returns a reference that the caller stores under a key. AddImage and the font
 * methods write into the sub-dictionary they find, even one shared with other pages, so a caller
 * that must leave such a one alone calls CreateNewXObjectDict or CreateNewFontDict first. The copy
 * made there is remembered by a flag per key, which RemoveDict clears again.
 */
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"

#include <cmath>
#include <unordered_set>
#include <vector>

#include "Libraries/Font/FontPlatform.h"
#include "Libraries/PDF/Content/PdfImageData.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Form XObjects nest at most this deep in the search for an image name; deeper ones are not looked at.
constexpr size_t kMaxFormDepth = 64;
// A simple font has at most this many character codes.
constexpr int32_t kMaxSimpleFontCodes = 256;

// The first /XObject dictionary of a form XObject below xobjects (depth first, in the dictionaries'
// order) that holds name; nullptr when none does. Forms that refer to each other are visited once.
TPdfDictionary* FindNestedXObjects(TPdfDictionary& xobjects, const std::string& name) {
  // One open dictionary of the search and the index of its next entry. An explicit stack replaces
  // recursion, so a deeply nested file cannot exhaust the call stack.
  struct TFrame {
    TPdfDictionary* Dictionary;
    size_t Next;
  };
  std::vector<TFrame> stack{{&xobjects, 0}};
  // The top dictionary counts as seen from the start, so a form that refers back to it is not
  // searched again. It is not tested for the name either: AddImage does that before it calls.
  std::unordered_set<const TPdfDictionary*> seen{&xobjects};
  while (!stack.empty()) {
    TPdfDictionary* dictionary = stack.back().Dictionary;
    // Index and pointer are copied out and Next is advanced before the push_back below, which may
    // move the frames in memory.
    const size_t index = stack.back().Next++;
    if (index >= dictionary->Entries().size()) {
      stack.pop_back();
      continue;
    }
    TPdfBaseObject* object = dictionary->Entries()[index].Value->AsObject();
    if (!object || object->ObjectType() != otStream) continue;
    TPdfDictionary* resources = nullptr;
    TPdfDictionary* nested = nullptr;
    // The insertion into seen stands last, so it happens only when the form really has an /XObject
    // dictionary, and nested is valid whenever the loop goes on.
    if (!static_cast<TPdfStream*>(object)->Dictionary()->LookupDictionary("Resources", resources) ||
        !resources->LookupDictionary("XObject", nested) || !seen.insert(nested).second)
      continue;
    // Tested on discovery, before later siblings: with Fm0 and Im1 at the top and Im5 inside Fm0,
    // a search for Im5 ends at Fm0 and never reaches Im1.
    if (nested->ContainsKey(name)) return nested;
    if (stack.size() < kMaxFormDepth) stack.push_back({nested, 0});
  }
  return nullptr;
}

// Rounding to the nearest integer, halves to the even one.
int32_t RoundEven(double value) {
  // The clamp keeps the result inside int32_t, since converting a larger double would be
  // undefined. In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  return int32_t(std::nearbyint(std::clamp(value, -1e9, 1e9)));
}

std::string WithoutBlanks(std::string_view text) {
  std::string result;
  for (const char ch : text)
    if (ch != ' ') result += ch;
  return result;
}

}  // namespace

// Members are initialized in the order of their declaration: fonts_ takes its copy of fontManager
// before the last initializer moves the pointer away, so fonts_ must stay declared ahead of
// fontManager_.
TPdfObjResourceDictionary::TPdfObjResourceDictionary(TPdfObjectManager* objectManager,
                                                     TFontManagerPtr fontManager)
    : fonts_(std::make_unique<TPdfFonts>(objectManager, fontManager)),
      objectManager_(objectManager),
      fontManager_(std::move(fontManager)) {
  Initialize();
}

TPdfObjResourceDictionary::~TPdfObjResourceDictionary() = default;

std::unique_ptr<TPdfBaseObject> TPdfObjResourceDictionary::DoGetClassInstance() const {
  return std::make_unique<TPdfObjResourceDictionary>(objectManager_, fontManager_);
}

// The source may be a plain dictionary, as when a page loads its /Resources; then only the entries
// are taken and Fonts() reads the rows later. The own-copy flags are not carried over, so a fresh
// copy makes its own /Font again at the first CreateNewFontDict.
void TPdfObjResourceDictionary::DoAssign(const TPdfBaseObject& source) {
  TPdfDictionary::DoAssign(source);
  if (const auto* resources = dynamic_cast<const TPdfObjResourceDictionary*>(&source))
    fonts_->Assign(resources->fonts_.get());
}

// The numbers are those of the enum in the header, which the typed accessors pass on; an index
// outside 1 to 8 gives an empty key.
std::string TPdfObjResourceDictionary::GetPropertyKey(int32_t index) const {
  switch (index) {
    case kExtGState:
      return "ExtGState";
    case kColorSpace:
      return "ColorSpace";
    case kPattern:
      return "Pattern";
    case kShading:
      return "Shading";
    case kXObject:
      return "XObject";
    case kFont:
      return "Font";
    case kProcSet:
      return "ProcSet";
    case kProperties:
      return "Properties";
    default:
      return {};
  }
}

// Asking is not free of effects: when the key is missing or holds no dictionary, one is added and
// the resources count as modified, so the page will write them back. Font() is the variant that
// only looks.
TPdfDictionary* TPdfObjResourceDictionary::SubDictionary(std::string_view key) {
  TPdfDictionary* dictionary = nullptr;
  if (LookupDictionary(key, dictionary)) return dictionary;
  SetModified(true);
  return AddDictionary(key);
}

TPdfDictionary* TPdfObjResourceDictionary::XObject() {
  return SubDictionary("XObject");
}

TPdfArray* TPdfObjResourceDictionary::ProcSet() {
  TPdfArray* procSet = nullptr;
  if (LookupArray("ProcSet", procSet)) return procSet;
  SetModified(true);
  return Add("ProcSet", std::make_unique<TPdfArray>());
}

TPdfDictionary* TPdfObjResourceDictionary::Font() const {
  TPdfDictionary* fonts = nullptr;
  return LookupDictionary("Font", fonts) ? fonts : nullptr;
}

// The list is refreshed at each call, so row indexes kept from an earlier call may no longer fit.
TPdfFonts& TPdfObjResourceDictionary::Fonts() {
  fonts_->Initialize(this);
  return *fonts_;
}

// After the call the object belongs to the table, so callers go on with the returned pointer. An
// earlier content of reference is replaced, which lets one variable serve several registrations in
// a row.
TPdfBaseObject* TPdfObjResourceDictionary::Register(std::unique_ptr<TPdfBaseObject> object,
                                                    std::unique_ptr<TPdfReference>& reference) {
  KV_ASSERT_MSG(objectManager_ != nullptr, "resource dictionary without object manager");
  reference = objectManager_->AddObjectRef(std::move(object));
  return reference->AsObject();
}

TPdfDictionary* TPdfObjResourceDictionary::CreateOwnDict(std::string_view key, bool& flag) {
  TPdfDictionary* current = nullptr;
  LookupDictionary(key, current);
  // The flag alone is not enough: if the entry has vanished since the copy was made, a new
  // dictionary is built.
  if (flag && current) return current;
  if (!current && key == "XObject") current = XObject();
  auto own = std::make_unique<TPdfDictionary>();
  // The copy has to be complete before Add puts the new reference under the key, because a direct
  // dictionary there may not survive being replaced.
  if (current) own->Assign(*current, false);
  std::unique_ptr<TPdfReference> reference;
  auto* kept = static_cast<TPdfDictionary*>(Register(std::move(own), reference));
  Add(key, std::move(reference));
  flag = true;
  SetModified(true);
  return kept;
}

TPdfDictionary* TPdfObjResourceDictionary::CreateNewFontDict() {
  return CreateOwnDict("Font", newFontDictInitialized_);
}

TPdfDictionary* TPdfObjResourceDictionary::CreateNewXObjectDict() {
  return CreateOwnDict("XObject", newXObjectDictInitialized_);
}

// With the flag cleared, the next CreateNewFontDict or CreateNewXObjectDict builds a new
// dictionary instead of returning the earlier one.
void TPdfObjResourceDictionary::RemoveDict(std::string_view key, bool& flag) {
  flag = false;
  DeleteKey(key);
}

void TPdfObjResourceDictionary::RemoveFontDict() {
  RemoveDict("Font", newFontDictInitialized_);
}
void TPdfObjResourceDictionary::RemoveXObjectDict() {
  RemoveDict("XObject", newXObjectDictInitialized_);
}
void TPdfObjResourceDictionary::RemoveShadingDict() {
  RemoveDict("Shading", newShadingDictInitialized_);
}
void TPdfObjResourceDictionary::RemovePatternDict() {
  RemoveDict("Pattern", newPatternDictInitialized_);
}
void TPdfObjResourceDictionary::RemoveExtGraphicsStateDict() {
  RemoveDict("ExtGState", newExtGraphicStateDictInitialized_);
}
void TPdfObjResourceDictionary::RemoveColorSpaceDict() {
  RemoveDict("ColorSpace", newColorSpaceDictInitialized_);
}

bool TPdfObjResourceDictionary::AddImage(std::string_view resourceName, const TPdfImageData& image) {
  TPdfDictionary* xobjects = XObject();
  TPdfArray* procSet = ProcSet();
  if (procSet->IndexOf("ImageC") < 0) {
    procSet->AddName("ImageC");
    procSet->SetModified(true);
  }
  // "/Im1" and "Im1" both become "Im1"; the test for an empty name comes first because front()
  // needs at least one character.
  const std::string name(!resourceName.empty() && resourceName.front() == '/' ? resourceName.substr(1)
                                                                              : resourceName);
  // A name in this dictionary wins over the same name inside a form. If neither has it, xobjects
  // still points to the top dictionary, and the new image goes there.
  if (!xobjects->ContainsKey(name))
    if (TPdfDictionary* nested = FindNestedXObjects(*xobjects, name)) xobjects = nested;
  if (!xobjects->ContainsKey(name)) {
    std::unique_ptr<TPdfReference> reference;
    Register(std::make_unique<TPdfObjXObjectDictionary>(), reference);
    xobjects->Add(name, std::move(reference));
    xobjects->SetModified(true);
  }
  SetModified(true);
  TPdfBaseObject* target = xobjects->LookupAndResolve(name);
  if (!target || target->ObjectType() != otStream) return false;
  auto& stream = static_cast<TPdfStream&>(*target);
  AssignImageToStream(stream, image);
  // Alpha becomes a gray image of the same width and height with 8 bits per pixel, registered as
  // an object of its own and tied to the image by /SMask.
  if (image.HasAlpha()) {
    auto mask = std::make_unique<TPdfStream>();
    TPdfDictionary& maskDict = *mask->Dictionary();
    maskDict.AddName("Type", "XObject");
    maskDict.AddName("Subtype", "Image");
    maskDict.AddInteger("Width", image.Width());
    maskDict.AddInteger("Height", image.Height());
    maskDict.AddInteger("BitsPerComponent", 8);
    maskDict.AddName("ColorSpace", "DeviceGray");
    mask->FilterList().Add(sfFlate);
    mask->DecodedData().WriteBuffer(image.AlphaData().View());
    // The buffer was filled with plain samples, so the stream is declared decoded before
    // EncodeStream applies the Flate filter listed above.
    mask->SetDecoded();
    mask->EncodeStream();
    std::unique_ptr<TPdfReference> reference;
    Register(std::move(mask), reference);
    stream.Dictionary()->Add("SMask", std::move(reference));
  }
  return true;
}

TPdfDictFontType1* TPdfObjResourceDictionary::AddBase14Font(std::string_view fontName,
                                                            std::string_view resourceName) {
  TPdfDictionary* fonts = SubDictionary("Font");
  if (fonts->ContainsKey(resourceName)) return nullptr;
  auto font = std::make_unique<TPdfDictFontType1>(objectManager_, fontManager_);
  font->AddName("Type", "Font");
  font->AddName("Subtype", "Type1");
  font->AddName("Encoding", "WinAnsiEncoding");
  font->AddName("BaseFont", fontName);
  font->LoadFont(*font);
  std::unique_ptr<TPdfReference> reference;
  Register(std::move(font), reference);
  fonts->Add(resourceName, std::move(reference));
  fonts->SetModified(true);
  SetModified(true);
  // The local pointer was moved into the table, so the font is fetched again by its resource name.
  return dynamic_cast<TPdfDictFontType1*>(fonts->LookupAndResolve(resourceName));
}

TPdfDictFontTrueType* TPdfObjResourceDictionary::EmbeddOpenTypeFont(std::string_view fontName,
                                                                    std::string_view resourceName) {
  // Cleared before the name is checked: a nullptr with an empty LastError means that the name was
  // taken, one with a text that the font failed.
  lastError_.clear();
  TPdfDictionary* fonts = SubDictionary("Font");
  if (fonts->ContainsKey(resourceName)) return nullptr;
  const std::string name(fontName);
  // Everything is measured and read before anything is registered, so a font that fails leaves no
  // orphan objects behind.
  try {
    TFontPlatform& platform = GetFontPlatform();
    const TFontMetrics metrics = platform.GetFontMetrics(name, {});
    if (metrics.fomEMSquare <= 0)
      throw EFontPlatformError("Die Schrift \"" + name + "\" hat keine gültigen Metriken.");
    const double em = metrics.fomEMSquare;
    // Font units become thousandths of the em: with an em of 2048 an ascent of 1854 gives 905.27,
    // written as 905. An em of zero or less was refused above, so the division is sound.
    auto scaled = [em](int32_t value) { return RoundEven(value / em * 1000); };

    auto font = std::make_unique<TPdfDictFontTrueType>(objectManager_, fontManager_);
    font->AddName("Type", "Font");
    font->AddName("Subtype", "TrueType");
    font->AddName("Encoding", "WinAnsiEncoding");
    auto descriptor = std::make_unique<TPdfDictionary>();
    descriptor->AddName("Type", "FontDescriptor");
    descriptor->AddName("FontName", "KVABCD+" + WithoutBlanks(name));
    descriptor->AddInteger("Ascent", scaled(metrics.fomAscent));
    descriptor->AddInteger("Descent", -scaled(metrics.fomDescent));
    descriptor->AddInteger("Flags", 32);
    auto box = std::make_unique<TPdfArray>();
    // The platform gives Top as the highest y; the font box is lower left, then upper right.
    const TFontRect& bbox = metrics.fomBBox;
    for (const int32_t value :
         {bbox.Left, std::min(bbox.Top, bbox.Bottom), bbox.Right, std::max(bbox.Top, bbox.Bottom)})
      box->AddInteger(scaled(value));
    descriptor->Add("FontBBox", std::move(box));
    descriptor->AddInteger("CapHeight", scaled(metrics.fomCapEmHeight));
    descriptor->AddInteger("ItalicAngle", metrics.fomItalicAngle);
    descriptor->AddInteger("StemV", 0);
    font->AddName("BaseFont", name);
    font->AddInteger("FirstChar", metrics.fomFirstChar);
    font->AddInteger("LastChar", metrics.fomLastChar);
    font->AddInteger("MissingWidth", scaled(metrics.fomAvgCharWidth));

    std::unique_ptr<TPdfArray> widthArray;
    // Computed in 64 bits so that extreme codes cannot overflow. Codes 32 to 255 give 224 widths;
    // a last code below the first gives zero or less, and the font then gets no /Widths.
    const int64_t codeCount = int64_t(metrics.fomLastChar) - metrics.fomFirstChar + 1;
    if (codeCount > 0) {
      if (metrics.fomFirstChar < 0 || codeCount > kMaxSimpleFontCodes)
        throw EFontPlatformError("Die Schrift \"" + name + "\" meldet ungültige Zeichencodes.");
      std::vector<int32_t> widths(size_t(codeCount), 0);
      platform.GetCharacterWidths(name, {}, metrics.fomFirstChar, metrics.fomLastChar, widths);
      widthArray = std::make_unique<TPdfArray>();
      for (const int32_t width : widths)
        widthArray->AddInteger(width);
    }
    std::unique_ptr<TPdfStream> program;
    // When the platform returns no stream, the font is still built, just without /FontFile3.
    if (std::unique_ptr<TStream> bytes = platform.LoadFontFromSystem(name, {})) {
      program = std::make_unique<TPdfStream>();
      program->Dictionary()->AddName("Subtype", "OpenType");
      program->FilterList().Add(sfFlate);
      bytes->SetPosition(0);
      program->DecodedData().WriteBuffer(bytes->ReadToEnd());
      program->SetDecoded();
      program->EncodeStream();
    }

    // Objects are registered from the inside out: each parent needs the references of its
    // children, and after its own Register call the local pointer to it is empty.
    std::unique_ptr<TPdfReference> reference;
    if (widthArray) {
      Register(std::move(widthArray), reference);
      font->Add("Widths", std::move(reference));
    }
    if (program) {
      Register(std::move(program), reference);
      descriptor->Add("FontFile3", std::move(reference));
    }
    Register(std::move(descriptor), reference);
    font->Add("FontDescriptor", std::move(reference));
    auto* kept = static_cast<TPdfDictFontTrueType*>(Register(std::move(font), reference));
    fonts->Add(resourceName, std::move(reference));
    fonts->SetModified(true);
    SetModified(true);
    // Loaded last, when the widths, the descriptor and the program can be reached through the
    // font's entries.
    kept->LoadFont(*kept);
    return kept;
  } catch (const Exception& error) {
    lastError_ = error.Message();
    return nullptr;
  }
}
