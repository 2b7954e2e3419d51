/*
 * Builds the optional-content groups of a document and works out which are on or off. Initialize
 * reads the groups first and then applies the default configuration, whose steps build on each
 * other: base state, ON and OFF lists, automatic rules, radio groups. Later changes of zoom or
 * application usage adjust the states already there. The items belong to groups_, while the
 * reference map and the radio groups only point at them, so all are emptied together. Arrays in
 * the configuration name groups by reference, and matching goes by object and generation number.
 */
#include "Libraries/PDF/Document/Catalog/PdfOptionalContent.h"

#include <cmath>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

// Radio groups nest as arrays in arrays; real files use two levels.
constexpr int kMaxRadioGroupDepth = 32;

bool NameIs(const TPdfBaseObject* object, std::string_view name) {
  return object && object->ObjectType() == otName &&
         SameTextAscii(static_cast<const TPdfName*>(object)->Name(), name);
}

const TPdfDictionary* AsDictionary(const TPdfBaseObject* object) {
  return object && object->ObjectType() == otDictionary ? static_cast<const TPdfDictionary*>(object)
                                                        : nullptr;
}

// A reference followed to its target; a direct object as it is.
const TPdfBaseObject* Resolved(const TPdfBaseObject* object) {
  return object ? object->AsObject() : nullptr;
}

// Round to the nearest integer, halves to the even neighbour.
// Values far outside any zoom are clamped first, so the conversion stays defined.
int64_t ClampedRoundHalfEven(double value) {
  // Written as a negation so that NaN, for which each comparison is false, also leaves here
  // instead of reaching the integer conversion.
  if (!(value > -1e15)) return -1000000000000000;
  if (!(value < 1e15)) return 1000000000000000;
  // In the default rounding mode 112.5 gives 112 and 113.5 gives 114.
  return int64_t(std::nearbyint(value));
}

// The state a usage sub-dictionary gives: OFF when its state key is the name OFF.
TOCGState UsageState(const TPdfDictionary& usage, std::string_view kind, std::string_view stateKey,
                     bool& present) {
  // Presence and state are reported apart: a sub-dictionary without the state key counts as
  // present and ON, so the caller can still record that the entry exists.
  TPdfDictionary* sub = nullptr;
  present = usage.LookupDictionary(kind, sub);
  if (!present) return ocgOn;
  std::string state;
  return sub->LookupName(stateKey, state) && SameTextAscii(state, "OFF") ? ocgOff : ocgOn;
}

// The name serves ApplyAutoState three times: as the /Event to match, as the category to accept
// and as the key into the group's /Usage.
const char* EventName(TApplicationUsage usage) {
  switch (usage) {
    case auPrintOC:
      return "Print";
    case auExportOC:
      return "Export";
    default:
      return "View";
  }
}

}  // namespace

// ---- TPdfOptionalContentItem ----

void TPdfOptionalContentItem::SetReference(const TPdfReference* value) {
  // Keeps a copy of its own, so the item does not depend on the array element it was read from.
  reference_ = value ? value->Clone() : nullptr;
}

// View is the default for a missing or unusable /Intent. A lone name other than Design also stays
// View, but the same name inside a one-element array gives ocgUnknown.
void TPdfOptionalContentItem::InitIntent(const TPdfDictionary& group) {
  intent_ = ocgView;
  const TPdfBaseObject* intent = Resolved(group.Lookup("Intent"));
  if (!intent) return;
  if (intent->ObjectType() == otName) {
    if (NameIs(intent, "Design")) intent_ = ocgDesign;
    return;
  }
  if (intent->ObjectType() != otArray) return;
  const auto& array = *static_cast<const TPdfArray*>(intent);
  switch (array.Count()) {
    case 0:
      break;
    case 1: {
      const TPdfBaseObject* item = array.Items(0);
      intent_ = NameIs(item, "Design") ? ocgDesign : NameIs(item, "View") ? ocgView : ocgUnknown;
      break;
    }
    case 2:
      // Both names are required, in either order; Design listed twice is ocgUnknown, as is an
      // array of three or more.
      intent_ = array.IndexOf("Design") >= 0 && array.IndexOf("View") >= 0 ? ocgViewDesign : ocgUnknown;
      break;
    default:
      intent_ = ocgUnknown;
  }
}

// Fills this item's states and adds to usageEntries, which all groups share: a flag there says
// that at least one group has such an entry.
void TPdfOptionalContentItem::InitUsage(const TPdfDictionary& usage, TOCGItemUsageEntries& usageEntries) {
  bool present = false;
  usage_.ViewState = UsageState(usage, "View", "ViewState", present);
  if (present) usageEntries.Include(ueOCView);
  usage_.PrintState = UsageState(usage, "Print", "PrintState", present);
  if (present) usageEntries.Include(ueOCPrint);
  usage_.ExportState = UsageState(usage, "Export", "ExportState", present);
  if (present) usageEntries.Include(ueOCExport);
  usage_.ZoomState = UsageState(usage, "Zoom", "Min", present);
  if (present) {
    // The shared flag lets SetCurrentZoom skip its scan altogether, and hasZoomUsageEntry_ lets it
    // pass over single groups.
    usageEntries.Include(ueOCZoom);
    hasZoomUsageEntry_ = true;
  }

  usage_.PaginationType = ocpNone;
  TPdfDictionary* pageElement = nullptr;
  std::string subtype;
  if (!usage.LookupDictionary("PageElement", pageElement) || !pageElement->LookupName("Subtype", subtype))
    return;
  // Short and long spellings lead to the same type; a subtype not listed keeps ocpNone from above.
  const std::pair<const char*, TOCPaginationType> kinds[] = {{"HF", ocpHeaderFooter},
                                                             {"Header", ocpHeaderFooter},
                                                             {"Footer", ocpHeaderFooter},
                                                             {"FG", ocpForeground},
                                                             {"Foreground", ocpForeground},
                                                             {"BG", ocpBackground},
                                                             {"Background", ocpBackground},
                                                             {"L", ocpLogo},
                                                             {"Logo", ocpLogo}};
  for (const auto& [name, type] : kinds)
    if (SameTextAscii(subtype, name)) {
      usage_.PaginationType = type;
      break;
    }
}

// ---- TOCGRadioGroup ----

TOCGRadioGroup* TOCGRadioGroup::AddGroup() {
  // The nested group is allocated on its own, so the returned pointer stays valid when entries_
  // grows. This group owns it.
  auto& entry = entries_.emplace_back(std::make_unique<TOCGRadioGroup>());
  return std::get<std::unique_ptr<TOCGRadioGroup>>(entry).get();
}

// ---- TPdfOptionalContent ----

TPdfOptionalContent::TPdfOptionalContent() = default;

TPdfOptionalContent::~TPdfOptionalContent() {
  Clear();
}

void TPdfOptionalContent::Clear() {
  TPdfDictionary::Clear();
  ocProperties_ = nullptr;
  radioGroup_.Clear();
  groupsByReference_.clear();
  groups_.clear();
  // Without this reset the flags of the previous properties would carry over, as InitUsage only
  // adds to them.
  usageEntries_ = {};
}

TPdfOptionalContentItem* TPdfOptionalContent::OCG(int32_t index) const {
  if (index < 0 || index >= OCGCount()) throw EArgumentOutOfRangeException();
  return groups_[size_t(index)].get();
}

TPdfOptionalContentItem* TPdfOptionalContent::FindOCGByReference(const TPdfReference* reference) const {
  if (!reference) return nullptr;
  // Goes by the numbers and not by the pointer, so different reference objects to the same group
  // find the same item.
  const auto it = groupsByReference_.find({reference->ObjectID(), reference->GenerationID()});
  return it == groupsByReference_.end() ? nullptr : it->second;
}

TPdfOptionalContentItem* TPdfOptionalContent::FindGroup(const TPdfBaseObject* element) const {
  // Only references can match: a group dictionary written directly into an array has no numbers to
  // look up.
  if (!element || element->ObjectType() != otReference) return nullptr;
  return FindOCGByReference(static_cast<const TPdfReference*>(element));
}

// Replaces everything read before; properties that lead to no dictionary leave the object empty.
// The source dictionary must stay alive as long as this object uses it, because later zoom and
// usage changes read it again.
void TPdfOptionalContent::Initialize(const TPdfBaseObject* properties, TApplicationUsage applicationUsage) {
  Clear();
  const TPdfDictionary* dictionary = AsDictionary(Resolved(properties));
  if (dictionary) {
    // The groups point into the document's dictionary; the copy is what this object shows as entries.
    ocProperties_ = const_cast<TPdfDictionary*>(dictionary);
    TPdfDictionary::DoAssign(*dictionary);
    ReadGroups();
    ApplyDefaultConfiguration(applicationUsage);
  }
  // Comes last, so that filling the entries from the file does not count as a modification.
  SetModified(false);
}

void TPdfOptionalContent::ReadGroups() {
  TPdfArray* ocgs = nullptr;
  if (!ocProperties_->LookupArray("OCGs", ocgs)) return;
  for (const auto& element : ocgs->ItemList()) {
    const TPdfDictionary* group = AsDictionary(Resolved(element.get()));
    // Skipped elements take no place in groups_, so an OCG index can differ from the position in
    // the /OCGs array.
    if (!group) continue;
    auto item = std::make_unique<TPdfOptionalContentItem>();
    std::string name;
    group->LookupByteString("Name", name);
    item->SetName(PdfTextStringToUnicode(name));
    if (element->ObjectType() == otReference) {
      const auto* reference = static_cast<const TPdfReference*>(element.get());
      item->SetReference(reference);
      // try_emplace keeps the first item when a reference is listed twice; the later item is still
      // added to groups_ but is not found by reference.
      groupsByReference_.try_emplace({reference->ObjectID(), reference->GenerationID()}, item.get());
    }
    // ON holds unless the default configuration says otherwise, also when there is no
    // configuration at all.
    item->SetState(ocgOn);
    item->InitIntent(*group);
    TPdfDictionary* usage = nullptr;
    if (group->LookupDictionary("Usage", usage)) item->InitUsage(*usage, usageEntries_);
    groups_.push_back(std::move(item));
  }
}

TPdfDictionary* TPdfOptionalContent::DefaultConfiguration() const {
  TPdfDictionary* configuration = nullptr;
  if (ocProperties_) ocProperties_->LookupDictionary("D", configuration);
  return configuration;
}

void TPdfOptionalContent::ApplyDefaultConfiguration(TApplicationUsage usage) {
  applicationUsage_ = usage;
  const TPdfDictionary* configuration = DefaultConfiguration();
  if (!configuration) return;

  std::string baseState;
  // Any value but ON and OFF leaves the states set by ReadGroups.
  if (configuration->LookupName("BaseState", baseState)) {
    const bool on = SameTextAscii(baseState, "ON");
    if (on || SameTextAscii(baseState, "OFF"))
      for (const auto& group : groups_)
        group->SetState(on ? ocgOn : ocgOff);
  }
  // ON is applied before OFF, so a group in both lists ends up off.
  for (const auto& [key, state] : {std::pair{"ON", ocgOn}, std::pair{"OFF", ocgOff}}) {
    TPdfArray* list = nullptr;
    if (!configuration->LookupArray(key, list)) continue;
    for (const auto& element : list->ItemList())
      if (TPdfOptionalContentItem* group = FindGroup(element.get())) group->SetState(state);
  }
  // Has to follow the lists, because it starts from the states they leave.
  ApplyAutoState(usage);
  TPdfArray* radioGroups = nullptr;
  if (configuration->LookupArray("RBGroups", radioGroups)) ReadRadioGroup(*radioGroups, radioGroup_, 0);
}

// Applies the /AS rules for the usage. A rule needs a matching /Event, a /Category array and an
// /OCGs array; without one of them it is passed over.
void TPdfOptionalContent::ApplyAutoState(TApplicationUsage usage) {
  const TPdfDictionary* configuration = DefaultConfiguration();
  TPdfArray* rules = nullptr;
  if (!configuration || !configuration->LookupArray("AS", rules)) return;
  const std::string event = EventName(usage);
  for (const auto& element : rules->ItemList()) {
    const TPdfDictionary* rule = AsDictionary(Resolved(element.get()));
    std::string ruleEvent;
    TPdfArray* categories = nullptr;
    TPdfArray* ocgs = nullptr;
    if (!rule || !rule->LookupName("Event", ruleEvent) || ruleEvent != event ||
        !rule->LookupArray("Category", categories) || !rule->LookupArray("OCGs", ocgs))
      continue;
    for (const auto& ocg : ocgs->ItemList()) {
      TPdfOptionalContentItem* group = FindGroup(ocg.get());
      // The item does not keep its dictionary, so /Usage is reached again through the reference.
      const TPdfDictionary* groupDictionary = group ? AsDictionary(Resolved(ocg.get())) : nullptr;
      TPdfDictionary* groupUsage = nullptr;
      if (!groupDictionary || !groupDictionary->LookupDictionary("Usage", groupUsage)) continue;
      // A group that is OFF is left alone, so these rules can turn a group off but not on: one
      // from the /OFF list stays off even if its usage says ON. The loop also ends as soon as a
      // category turns the group off.
      for (int32_t i = 0; i < categories->Count() && group->State() != ocgOff; ++i) {
        std::string category;
        TPdfDictionary* sub = nullptr;
        if (!categories->GetNameValue(i, category) || category != event ||
            !groupUsage->LookupDictionary(category, sub))
          continue;
        const TOCItemUsage& states = group->Usage();
        group->SetState(usage == auPrintOC    ? states.PrintState
                        : usage == auExportOC ? states.ExportState
                                              : states.ViewState);
      }
    }
  }
}

// Mirrors the nesting of the array: [[a b] [c d]] gives two nested groups of two items each.
// Elements that match no known group are dropped, and arrays below the depth limit are ignored,
// which bounds the recursion.
void TPdfOptionalContent::ReadRadioGroup(const TPdfArray& array, TOCGRadioGroup& group, int depth) {
  for (const auto& element : array.ItemList()) {
    if (element->ObjectType() == otArray) {
      if (depth < kMaxRadioGroupDepth)
        ReadRadioGroup(*static_cast<const TPdfArray*>(element.get()), *group.AddGroup(), depth + 1);
    } else if (TPdfOptionalContentItem* item = FindGroup(element.get())) {
      group.Add(item);
    }
  }
}

void TPdfOptionalContent::SetCurrentZoom(int32_t value) {
  if (value == currentZoom_) return;
  // Stored before the checks below, so the value is remembered even when no group depends on zoom.
  currentZoom_ = value;
  TPdfArray* ocgs = nullptr;
  if (!usageEntries_.Contains(ueOCZoom) || !ocProperties_ || !ocProperties_->LookupArray("OCGs", ocgs))
    return;
  bool changed = false;
  for (const auto& element : ocgs->ItemList()) {
    TPdfOptionalContentItem* group = FindGroup(element.get());
    const TPdfDictionary* groupDictionary = group ? AsDictionary(Resolved(element.get())) : nullptr;
    if (!groupDictionary || !group->HasZoomUsageEntry()) continue;
    TPdfDictionary* usage = nullptr;
    TPdfDictionary* zoom = nullptr;
    if (!groupDictionary->LookupDictionary("Usage", usage) || !usage->LookupDictionary("Zoom", zoom))
      continue;
    double limit = 0;
    // A reference into the item: the result is stored in its usage too, and if no limit is found
    // the earlier zoom state is the one compared below.
    TOCGState& zoomState = group->Usage().ZoomState;
    // Limits are factors and the zoom is a percentage. A lower limit of 0.75 becomes 75: zoom 74
    // turns the group off, 75 leaves it on.
    if (zoom->LookupReal("min", limit))
      zoomState = value < ClampedRoundHalfEven(limit * 100) ? ocgOff : ocgOn;
    else if (zoom->LookupReal("max", limit))
      zoomState = ClampedRoundHalfEven(limit * 100) < value ? ocgOff : ocgOn;
    if (zoomState != group->State()) {
      group->SetState(zoomState);
      changed = true;
    }
  }
  // Called once after the loop, so the handler sees all groups in their final state, and not at
  // all when no state changed.
  if (changed && OnStateChanged) OnStateChanged(this);
}

void TPdfOptionalContent::SetApplicationUsage(TApplicationUsage value) {
  if (value == applicationUsage_) return;
  applicationUsage_ = value;
  // Works on the current states; the base state and the ON and OFF lists are not applied again
  // here.
  ApplyAutoState(value);
}
