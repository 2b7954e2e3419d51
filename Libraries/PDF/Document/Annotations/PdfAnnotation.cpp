/*
 * Decides which C++ class a PDF annotation dictionary becomes and reads typed values out of its
 * entries. A source dictionary comes in through the registered factory hook, its subtype and, for
 * widgets, its field type select a class, and the new object then takes over the entries. Most
 * getters look their entry up anew at each call and fall back to an empty or default value. The
 * signature field does more: it finds its signature through the parent fields and keeps the
 * appearance object it builds.
 */
#include "Libraries/PDF/Document/Annotations/PdfAnnotation.h"

#include <algorithm>
#include <vector>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Document/Annotations/PPKAppearance.h"

namespace {

// Field hierarchies of real forms are a few levels deep; a longer /Parent chain is damage.
constexpr int kMaxFieldDepth = 64;

// An entry read through one of the dictionary's typed lookups: the lookup's empty value when the entry
// is missing or of another kind.
template <class T>
T EntryOf(const TPdfDictionary& dictionary, std::string_view key,
          bool (TPdfDictionary::*lookup)(std::string_view, T&) const) {
  // The value starts as zero, false, null or empty, and the lookup's success is dropped. A caller
  // therefore cannot tell a missing /Ff from one that holds 0; a getter that needs the difference
  // calls the lookup itself, as IconName does.
  T value{};
  (dictionary.*lookup)(key, value);
  return value;
}

// The classes the factory and the clone step choose from.
enum class TAnnotationClass : uint8_t {
  // Stands for the annotations without a class of their own, and is what the choice falls back to.
  Custom,
  Text,
  Link,
  ThreeD,
  Screen,
  RichMedia,
  CustomField,
  ButtonField,
  TextField,
  ChoiceField,
  SignatureField,
  ThreeDField
};

std::unique_ptr<TPdfCustomAnnotationDictionary> MakeAnnotation(TAnnotationClass kind,
                                                               TPdfObjectManager* manager,
                                                               const TFontManagerPtr& fonts) {
  // There is no default label, so a compiler that checks switches over enums can point out a class
  // added to the enum but not here. Custom leaves the switch for the general object made at the
  // end.
  switch (kind) {
    case TAnnotationClass::Text:
      return std::make_unique<TPdfTextAnnotationDictionary>(manager, fonts);
    case TAnnotationClass::Link:
      return std::make_unique<TPdfLinkAnnotationDictionary>(manager, fonts);
    case TAnnotationClass::ThreeD:
      return std::make_unique<TPdf3DAnnotationDictionary>(manager, fonts);
    case TAnnotationClass::Screen:
      return std::make_unique<TPdfScreenAnnotationDictionary>(manager, fonts);
    case TAnnotationClass::RichMedia:
      return std::make_unique<TPdfRichMediaAnnotationDictionary>(manager, fonts);
    case TAnnotationClass::CustomField:
      return std::make_unique<TPdfCustomFieldDictionary>(manager, fonts);
    case TAnnotationClass::ButtonField:
      return std::make_unique<TPdfButtonFieldDictionary>(manager, fonts);
    case TAnnotationClass::TextField:
      return std::make_unique<TPdfTextFieldDictionary>(manager, fonts);
    case TAnnotationClass::ChoiceField:
      return std::make_unique<TPdfChoiceFieldDictionary>(manager, fonts);
    case TAnnotationClass::SignatureField:
      return std::make_unique<TPdfSignatureFieldDictionary>(manager, fonts);
    case TAnnotationClass::ThreeDField:
      return std::make_unique<TPdf3DFieldDictionary>(manager, fonts);
    case TAnnotationClass::Custom:
      break;
  }
  return std::make_unique<TPdfCustomAnnotationDictionary>(manager, fonts);
}

// /Subtype when it is a name, else /SubType (a misspelling some writers use).
std::string SubtypeName(const TPdfDictionary& annotation) {
  std::string name;
  if (!annotation.LookupName("Subtype", name)) annotation.LookupName("SubType", name);
  return name;
}

// One row ties the /FT name to both the type reported by FieldType and the class that is made, so
// a new field type is added in one place and the two stay in step.
struct TFieldTypeName {
  const char* Name;
  TPdfWidgetFieldType Type;
  TAnnotationClass Class;
};
constexpr TFieldTypeName kFieldTypes[] = {
    {"Btn", ftButton, TAnnotationClass::ButtonField}, {"Tx", ftText, TAnnotationClass::TextField},
    {"Ch", ftChoice, TAnnotationClass::ChoiceField},  {"Sig", ftSignature, TAnnotationClass::SignatureField},
    {"3D", ft3D, TAnnotationClass::ThreeDField},
};

// The result points into the constant table and stays valid for the whole run. A name that is not
// listed gives null, which the callers turn into their own fallback.
const TFieldTypeName* FindFieldType(std::string_view name) {
  for (const TFieldTypeName& entry : kFieldTypes)
    if (SameTextAscii(name, entry.Name)) return &entry;
  return nullptr;
}

// A widget with a missing or unknown field type still becomes a field object, so the getters
// shared by all fields work on it.
TAnnotationClass FieldClass(std::string_view fieldTypeName) {
  const TFieldTypeName* entry = FindFieldType(fieldTypeName);
  return entry ? entry->Class : TAnnotationClass::CustomField;
}

// The field type of a widget: its own /FT, else that of the nearest ancestor that has one (/FT is
// inherited down the field hierarchy). Stops at a loop or past kMaxFieldDepth levels.
std::string InheritedFieldType(const TPdfDictionary& widget) {
  std::vector<const TPdfDictionary*> seen;
  const TPdfDictionary* field = &widget;
  std::string name;
  // The list of visited dictionaries serves twice: finding the field in it reveals a loop in the
  // /Parent chain, and its length is the depth reached. Without these checks a chain that returns
  // to itself would never end.
  while (field && int(seen.size()) < kMaxFieldDepth &&
         std::find(seen.begin(), seen.end(), field) == seen.end()) {
    // An /FT that is not a name does not stop the climb. A widget without one whose parent holds
    // /Tx gives "Tx".
    if (field->LookupName("FT", name)) return name;
    seen.push_back(field);
    TPdfDictionary* parent = nullptr;
    // A missing /Parent, or one that is not a dictionary, sets the field to null and ends the
    // loop.
    field = field->LookupDictionary("Parent", parent) ? parent : nullptr;
  }
  return {};
}

// The source is needed for widgets alone, whose class depends on the field type; the other
// subtypes are settled by name. Text and FreeText share a class, and a subtype not in the table,
// such as Highlight, becomes a custom annotation.
TAnnotationClass ClassForSubtype(const std::string& subtype, const TPdfDictionary& source) {
  struct TSubtypeClass {
    const char* Name;
    TAnnotationClass Class;
  };
  static constexpr TSubtypeClass kSubtypes[] = {
      {"Text", TAnnotationClass::Text},     {"FreeText", TAnnotationClass::Text},
      {"Link", TAnnotationClass::Link},     {"3D", TAnnotationClass::ThreeD},
      {"Screen", TAnnotationClass::Screen}, {"RichMedia", TAnnotationClass::RichMedia},
  };
  for (const TSubtypeClass& entry : kSubtypes)
    if (SameTextAscii(subtype, entry.Name)) return entry.Class;
  if (SameTextAscii(subtype, "Widget")) return FieldClass(InheritedFieldType(source));
  return TAnnotationClass::Custom;
}

// Adapts CreateAnnotationDictionary to the signature of the hook, whose result is a plain
// dictionary.
std::unique_ptr<TPdfDictionary> AnnotationFactoryHook(const TPdfDictionary& source,
                                                      TPdfObjectManager* manager,
                                                      const TFontManagerPtr& fonts) {
  return CreateAnnotationDictionary(source, manager, fonts);
}

void AnnotationProgressHook(TPdfDictionary& annotation, const std::shared_ptr<IPdfProgress>& progress) {
  // The hook may be handed any dictionary; one that is not an annotation object is passed over.
  if (auto* typed = dynamic_cast<TPdfCustomAnnotationDictionary*>(&annotation)) typed->SetProgress(progress);
}

}  // namespace

// The hooks take effect once this has run, so it belongs before the first document is read.
void RegisterAnnotationClasses() {
  SetAnnotationFactory(&AnnotationFactoryHook);
  SetAnnotationProgressSetter(&AnnotationProgressHook);
}

TPdfAnnotationType AnnotationSubtype(const TPdfDictionary& annotation) {
  struct TSubtypeType {
    const char* Name;
    TPdfAnnotationType Type;
  };
  static constexpr TSubtypeType kTypes[] = {
      {"Text", atTextComment}, {"FreeText", atFreeText}, {"Link", atLink}, {"3D", at3D}, {"Widget", atWidget},
  };
  // The names are compared in table order, and a subtype that is missing or not listed gives
  // atUnknown.
  const std::string subtype = SubtypeName(annotation);
  for (const TSubtypeType& entry : kTypes)
    if (SameTextAscii(subtype, entry.Name)) return entry.Type;
  return atUnknown;
}

std::unique_ptr<TPdfCustomAnnotationDictionary> CreateAnnotationDictionary(
    const TPdfDictionary& source, TPdfObjectManager* objectManager, const TFontManagerPtr& fontManager) {
  // The class is chosen from the source because the new object has no entries until Assign. An
  // object cannot change its class later, so /Subtype and /FT must be in the source, or /FT in one
  // of its parents, by this time.
  auto annotation = MakeAnnotation(ClassForSubtype(SubtypeName(source), source), objectManager, fontManager);
  annotation->Assign(source, true);
  return annotation;
}

// ---- TPdfCustomAnnotationDictionary ----

TPdfCustomAnnotationDictionary::TPdfCustomAnnotationDictionary(TPdfObjectManager* objectManager,
                                                               TFontManagerPtr fontManager)
    : TPdfCustomAnnotationDictionary(objectManager, std::move(fontManager), atUnknown) {}

// Derived classes pass their own type through this constructor, as the signature field does with
// atWidget. The object manager is held as a plain pointer and handed on to new instances, so it
// must outlive them all.
TPdfCustomAnnotationDictionary::TPdfCustomAnnotationDictionary(TPdfObjectManager* objectManager,
                                                               TFontManagerPtr fontManager,
                                                               TPdfAnnotationType annotationType)
    : objectManager_(objectManager), fontManager_(std::move(fontManager)), annotationType_(annotationType) {}

TPdfCustomAnnotationDictionary::~TPdfCustomAnnotationDictionary() = default;

// Maps a property index to its dictionary key: kRect gives "Rect" and kLastModified gives "M". An
// index not known here gives an empty string.
std::string TPdfCustomAnnotationDictionary::GetPropertyKey(int32_t index) const {
  switch (index) {
    case kRect:
      return "Rect";
    case kLastModified:
      return "M";
    default:
      return {};
  }
}

// Makes an empty object with the same object manager and fonts, and copies no entries. The class
// follows from what the entries say now, not from the C++ class of this object, so a changed
// /Subtype leads to another class.
std::unique_ptr<TPdfBaseObject> TPdfCustomAnnotationDictionary::DoGetClassInstance() const {
  TAnnotationClass kind = TAnnotationClass::Custom;
  switch (AnnotationSubtype(*this)) {
    case atTextComment:
    case atFreeText:
      kind = TAnnotationClass::Text;
      break;
    case atLink:
      kind = TAnnotationClass::Link;
      break;
    case atWidget:
      kind = FieldClass(EntryOf(*this, "FT", &TPdfDictionary::LookupName));
      break;
    default:
      break;
  }
  return MakeAnnotation(kind, objectManager_, fontManager_);
}

TPdfAnnotationFlags TPdfCustomAnnotationDictionary::Flags() const {
  // The nine lowest bits are kept: an /F of 516, which is 512 + 4, gives 4. The cast to unsigned
  // comes first so that a negative number is masked by its bits as well.
  return TPdfAnnotationFlags::FromBits(uint32_t(EntryOf(*this, "F", &TPdfDictionary::LookupInteger)) &
                                       0x1FFu);
}

TPdfDictionary* TPdfCustomAnnotationDictionary::Appearance() const {
  return EntryOf(*this, "AP", &TPdfDictionary::LookupDictionary);
}

// Gives null both when there is no /AP dictionary and when it lacks the key, so callers need a
// single check.
TPdfBaseObject* TPdfCustomAnnotationDictionary::AppearanceEntry(const char* key) const {
  TPdfDictionary* appearance = Appearance();
  return appearance ? appearance->LookupAndResolve(key) : nullptr;
}

// Empty when there is no /AS, which TPdfAppearance::Initialize takes to mean that no state is
// selected.
std::string TPdfCustomAnnotationDictionary::AppearenceState() const {
  return EntryOf(*this, "AS", &TPdfDictionary::LookupName);
}

// The result is a reference to a member that is filled again at each call, so a reference kept
// from earlier shows the newer values. Without a /BS dictionary the member is returned as it
// stands.
const TPdfAnnotationBorderStyle& TPdfCustomAnnotationDictionary::BorderStyle() {
  TPdfDictionary* style = nullptr;
  if (!LookupDictionary("BS", style)) return borderStyle_;
  // A /BS without a readable width means a line of 1, whatever width an earlier read left in the
  // member.
  if (!style->LookupReal("W", borderStyle_.lineWidth_)) borderStyle_.lineWidth_ = 1.0;
  std::string name;
  style->LookupName("S", name);
  // The style letters are matched exactly; S, an unknown letter and a missing /S all give a solid
  // line.
  borderStyle_.borderStyle_ = name == "D"   ? absDashed
                              : name == "B" ? absBeveled
                              : name == "I" ? absInset
                              : name == "U" ? absUnderline
                                            : absSolid;
  return borderStyle_;
}

const std::shared_ptr<IPdfProgress>& TPdfCustomAnnotationDictionary::Progress() const {
  // The progress object is made on first use, so an annotation that is never asked for it, or was
  // given one by SetProgress, does not create its own.
  if (!progress_) progress_ = std::make_shared<TPdfProgressObject>();
  return progress_;
}

TPdfHighLightMode TPdfCustomAnnotationDictionary::ReadHighlighting() const {
  const TPdfBaseObject* value = LookupAndResolve("H");
  // A missing /H means invert, the default the PDF format sets, while an /H that is there but not
  // understood means no highlighting.
  if (!value) return hmInvert;
  if (value->ObjectType() == otName) {
    const std::string& name = static_cast<const TPdfName*>(value)->Name();
    // Outline (O) has no mode of its own; it inverts the border, the nearest of the modes.
    if (name == "I" || name == "O") return hmInvert;
    if (name == "P") return hmPush;
    if (name == "T") return hmToggle;
    return hmNone;
  }
  if (value->ObjectType() == otNumber) {
    // A number is taken as the mode itself. The mask keeps the low byte, so 257 reads as 1 and the
    // cast below never sees a negative value; a number past the last mode falls through to none.
    const int32_t mode = static_cast<const TPdfNumber*>(value)->AsInteger() & 0xFF;
    if (mode <= hmToggle) return TPdfHighLightMode(mode);
  }
  return hmNone;
}

// ---- Text and link annotations ----

std::string TPdfTextAnnotationDictionary::Contents() const {
  return EntryOf(*this, "Contents", &TPdfDictionary::LookupUnicodeString);
}

bool TPdfTextAnnotationDictionary::Open() const {
  return EntryOf(*this, "Open", &TPdfDictionary::LookupBoolean);
}

std::string TPdfTextAnnotationDictionary::IconName() const {
  std::string name;
  // A comment without a /Name gets the icon the PDF format names as the default, rather than an
  // empty name.
  return LookupName("Name", name) ? name : "Note";
}

std::string TPdfLinkAnnotationDictionary::Link() const {
  // /Dest takes precedence over /A: once the key exists the action is not looked at, even if the
  // destination resolves to nothing and the result is empty.
  if (ContainsKey("Dest")) {
    const TPdfBaseObject* destination = LookupAndResolve("Dest");
    return destination ? destination->AsString() : std::string();
  }
  TPdfDictionary* action = nullptr;
  std::string uri;
  // Just actions that carry a /URI give a link. For others, such as a jump within the document,
  // the result stays empty.
  if (LookupDictionary("A", action)) action->LookupString("URI", uri);
  return uri;
}

// ---- Form fields ----

TPdfWidgetFieldType TPdfCustomFieldDictionary::FieldType() const {
  const TFieldTypeName* entry = FindFieldType(EntryOf(*this, "FT", &TPdfDictionary::LookupName));
  return entry ? entry->Type : ftUnknown;
}

std::string TPdfCustomFieldDictionary::PartialFieldName() const {
  return EntryOf(*this, "T", &TPdfDictionary::LookupUnicodeString);
}

std::string TPdfCustomFieldDictionary::MappingName() const {
  return EntryOf(*this, "TM", &TPdfDictionary::LookupUnicodeString);
}

// All bits as stored, for callers that need the flags particular to one field type, which lie
// above the three kept by FieldFlags.
int32_t TPdfCustomFieldDictionary::FieldFlagBits() const {
  return EntryOf(*this, "Ff", &TPdfDictionary::LookupInteger);
}

TPdfFieldFlags TPdfCustomFieldDictionary::FieldFlags() const {
  // The three lowest bits are common to all field types: read-only, required and no export. A
  // multiline, required text field has /Ff 4096 + 2 = 4098, which gives 2 here.
  return TPdfFieldFlags::FromBits(uint32_t(FieldFlagBits()) & 0x7u);
}

TFieldAlignment TPdfCustomFieldDictionary::Alignment() const {
  const int32_t quadding = EntryOf(*this, "Q", &TPdfDictionary::LookupInteger);
  // A missing /Q reads as 0 and, like any number other than 1 and 2, aligns to the left.
  return quadding == 1 ? taCenter : quadding == 2 ? taRightJustify : taLeftJustify;
}

std::string TPdfCustomFieldDictionary::DefaultAppearance() const {
  return EntryOf(*this, "DA", &TPdfDictionary::LookupString);
}

std::string TPdfTextFieldDictionary::FieldValue() const {
  return EntryOf(*this, "V", &TPdfDictionary::LookupUnicodeString);
}

int32_t TPdfTextFieldDictionary::MaxLen() const {
  // 0 is returned for a missing /MaxLen as well as for a stored 0.
  return EntryOf(*this, "MaxLen", &TPdfDictionary::LookupInteger);
}

std::string TPdfChoiceFieldDictionary::DefaultValue() const {
  // Reads /V, the key that holds the field's current choice. A list with several choices stores an
  // array there, which is not text and gives an empty result.
  return EntryOf(*this, "V", &TPdfDictionary::LookupUnicodeString);
}

// ---- Signature fields ----

TPdfSignatureFieldDictionary::TPdfSignatureFieldDictionary(TPdfObjectManager* objectManager,
                                                           TFontManagerPtr fontManager)
    : TPdfCustomFieldDictionary(objectManager, std::move(fontManager), atWidget) {}

// Defined here, where the include of PPKAppearance.h makes TPdfAppearance a complete type, as
// destroying appearance_ requires.
TPdfSignatureFieldDictionary::~TPdfSignatureFieldDictionary() = default;

// Looks for the signature in the field's own /V, then in its parents', as a field's value may sit
// above its widget. The climb has the same guards against loops and depth as InheritedFieldType.
// Null means that no field on the way holds a dictionary as its value, as in a field not yet
// signed.
TPdfDictionary* TPdfSignatureFieldDictionary::SignatureDictionary() const {
  std::vector<const TPdfDictionary*> seen;
  const TPdfDictionary* field = this;
  while (field && int(seen.size()) < kMaxFieldDepth &&
         std::find(seen.begin(), seen.end(), field) == seen.end()) {
    TPdfObjectHandle value = field->LookupAndResolve("V", lcSignatureDict);
    if (value && value->ObjectType() == otDictionary) {
      auto* dictionary = static_cast<TPdfDictionary*>(value.Get());
      // The handle may own the object it found, which would then die with it at the end of this
      // pass, so ownership moves to ownedSignature_ and the returned pointer stays usable. A later
      // call may replace the held object, so do not keep the pointer across calls.
      if (value.IsOwned()) ownedSignature_ = value.TakeOwnership();
      return dictionary;
    }
    // A /V of another kind does not end the search; the climb goes on to the parent.
    seen.push_back(field);
    TPdfDictionary* parent = nullptr;
    field = field->LookupDictionary("Parent", parent) ? parent : nullptr;
  }
  return nullptr;
}

TPdfAppearance* TPdfSignatureFieldDictionary::Appearance() {
  // The appearance is built once and kept, with the content added to it. A later change to /AP or
  // /AS is therefore not picked up by this object.
  if (appearance_) return appearance_.get();
  appearance_ = std::make_unique<TPdfAppearance>();
  appearance_->SetProgress(Progress());
  // The qualified call reaches the base class's getter for the /AP dictionary, which the method of
  // the same name here hides. Without an /AP the appearance stays empty, ready for a new drawing.
  if (const TPdfDictionary* dictionary = TPdfCustomAnnotationDictionary::Appearance())
    appearance_->Initialize(*dictionary, AppearenceState());
  return appearance_.get();
}
