#include "Libraries/PDF/Document/PageCopy.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/WorkTally.h"
#include "Libraries/PDF/Content/ContentPrefix.h"
#include "Libraries/PDF/Document/Annotations/AcroFormHandler.h"
#include "Libraries/PDF/Document/Annotations/FieldAppearance.h"
#include "Libraries/PDF/Document/Catalog/PdfDestinations.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/JoinCarriedKeys.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Outline and field levels deeper than this are left alone or out: the depth is the file's to choose.
// The outline's root is level 0, so its items keep the levels a join follows (JoinCarriedKeys.h).
constexpr int kMaxOutlineDepth = join_keys::kMaxOutlineLevels;
bool BeyondOutlineDepth(int depth) {
  return depth > kMaxOutlineDepth;
}

// The object a reference names, or nullptr when a damaged file's object cannot be parsed: such an
// object is left out of a copy like a missing one, and everything else still comes along.
const TPdfBaseObject* LoadedOrNull(const TPdfBaseObject* item) {
  try {
    return item ? item->AsObject() : nullptr;
  } catch (const EPdfObjectLoadError&) {
    return nullptr;
  }
}

// A copied content stream that lost the end of its data (its body cut off by the end of its file, or its
// data turned bad) keeps its whole operations (ContentPrefix.h), so that no reader meets an operation cut
// in two.
void KeepWholeOperations(TPdfBaseObject* object) {
  auto* stream = dynamic_cast<TPdfStream*>(object);
  if (!stream || !stream->LostEnd()) return;
  try {
    TMemoryStream& decoded = stream->DecodedStream();
    if (!stream->IsDecoded()) return;  // a filter the library does not decode: nothing to read
    decoded.Bytes() = WholeContentPrefix(decoded.View());
    decoded.SetPosition(0);
  } catch (const Exception&) {
    stream->DecodedData().Clear();
    stream->SetDecoded();
  }
  stream->SetBodyCut(false);
  stream->SetDataBroken(false);
  stream->SetModified(true);
}

// /SigFlags: the document holds signature fields. The other flag asks for saves that keep signatures
// valid, which a copy never does.
constexpr int32_t kSignaturesExist = 1;

// Values of two documents looked at by AlikeValues before they count as different.
constexpr int64_t kMaxAlikeVisits = 10000;

// ---- Keeping pages that were not taken out of a copy ----

// A node of the page tree above the pages. Nothing a copy takes refers to one but by mistake (a widget
// that names the page tree as the field above it): copied, it would stand in the target as a second page
// tree, which readers take for one, so it is cut like a page not taken.
bool IsPageTreeNode(const TPdfBaseObject* object) {
  if (dynamic_cast<const TPdfObjPageAttributes*>(object)) return false;
  if (dynamic_cast<const TPdfDictPageNode*>(object)) return true;
  std::string type;
  return object && object->ObjectType() == otDictionary &&
         static_cast<const TPdfDictionary*>(object)->LookupName("Type", type) && type == "Pages";
}

// What a copy through the map leaves out of the source: the pages not in the map, and the annotations
// that pages list, none of them taken. What is a page or an annotation of one is read once per source
// (the page tree keeps it), and whether it was taken is asked of the map when a copy meets it, so a copy
// costs what it copies, not what the source holds: a join of many pages stays linear.
class TUntakenParts {
 public:
  TUntakenParts(TPdfDocument& source, const TPdfObjectIdMap& map)
      : references_(source.Pages().PageReferences()), map_(map) {}
  TUntakenParts(const TUntakenParts&) = delete;
  TUntakenParts& operator=(const TUntakenParts&) = delete;

  // A source page that is not taken.
  bool IsUntakenPage(int32_t objectId) const {
    return references_.Pages.count(objectId) && !map_.count(objectId);
  }

  // An annotation that pages list, none of them taken. An annotation that stands for the null object
  // is met again and again (it is never copied): its verdict is kept.
  bool IsUntakenAnnotation(int32_t objectId) {
    const auto first = references_.AnnotationPage.find(objectId);
    if (first == references_.AnnotationPage.end() || !IsUntakenPage(first->second)) return false;
    const auto known = untakenAnnotations_.find(objectId);
    if (known != untakenAnnotations_.end()) return known->second;
    const auto [begin, end] = references_.MoreAnnotationPages.equal_range(objectId);
    const bool untaken =
        std::all_of(begin, end, [&](const auto& other) { return IsUntakenPage(other.second); });
    untakenAnnotations_.emplace(objectId, untaken);
    return untaken;
  }

 private:
  const TPdfPageTree::TPageReferences& references_;
  const TPdfObjectIdMap& map_;
  std::unordered_map<int32_t, bool> untakenAnnotations_;
};

// The source pages that are not in the map, and the annotations shown only on them (TUntakenParts),
// stand for one null object of the target while a copy runs: the copy refers to it instead of following
// them, and what refers to it is cut from the copy afterwards.
class TUntakenPages {
 public:
  TUntakenPages(TPdfDocument& source, TPdfDocument& target, TPdfObjectIdMap& map)
      : parts_(source, map), target_(target), map_(map) {}
  TUntakenPages(const TUntakenPages&) = delete;
  TUntakenPages& operator=(const TUntakenPages&) = delete;

  TPdfDocument& Target() const { return target_; }

  // The arrays of the copies that lost items to the cut (a field's /Kids whose widgets were not taken).
  const std::unordered_set<const TPdfArray*>& ShrunkArrays() const { return shrunk_; }

  bool IsUntakenPage(int32_t objectId) const { return parts_.IsUntakenPage(objectId); }

  // The copy of object, with what leads to pages not taken cut from it (see Cut). Signature values are
  // cut the same way: the bytes they sign are not the copy's, so a copied value could only fail.
  std::unique_ptr<TPdfBaseObject> Copy(const TPdfBaseObject* object) {
    std::vector<int32_t> added;
    bool cut = false;
    TCopyHooks hooks;
    hooks.Added = &added;
    hooks.StandIn = [&](const TPdfReference& source) {
      const int32_t sourceId = source.ObjectID();
      if (!parts_.IsUntakenPage(sourceId) && !parts_.IsUntakenAnnotation(sourceId) &&
          !IsSignatureValue(LoadedOrNull(&source)) && !IsPageTreeNode(LoadedOrNull(&source)))
        return 0;
      cut = true;
      return Sentinel();
    };
    std::unique_ptr<TPdfBaseObject> copy = CopyObjects(object, target_.PdfObjectManager(), map_, hooks);
    if (cut) Cut(copy.get(), std::unordered_set<int32_t>(added.begin(), added.end()));
    // Forms and tiling patterns (they have a /BBox) are content too.
    for (const int32_t number : added) {
      TPdfBaseObject* made = target_.PdfObjectManager().GetObjectByID(number, 0);
      const auto* stream = dynamic_cast<const TPdfStream*>(made);
      if (stream && stream->LostEnd() && stream->Dictionary() && stream->Dictionary()->ContainsKey("BBox"))
        KeepWholeOperations(made);
    }
    return copy;
  }

 private:
  int32_t Sentinel() {
    if (sentinel_ == 0)
      sentinel_ = target_.PdfObjectManager().AddObjectRef(std::make_unique<TPdfNull>())->ObjectID();
    return sentinel_;
  }

  // Removes what points to the null object from the copied graph below root: entries of dictionaries,
  // items of arrays, and whole destinations (/Dest, /D) whose page it stands for. Only objects this copy
  // added are entered (added): what earlier copies made was cut then, and pages of the target are not
  // among them, so the walk stays within what was copied.
  void Cut(TPdfBaseObject* root, const std::unordered_set<int32_t>& added) {
    if (sentinel_ == 0 || !root) return;
    std::unordered_set<const TPdfBaseObject*> visited;
    std::vector<TPdfBaseObject*> stack{root};
    while (!stack.empty()) {
      TPdfBaseObject* object = stack.back();
      stack.pop_back();
      TallyWork(1);
      if (!object || !visited.insert(object).second) continue;
      switch (object->ObjectType()) {
        case otReference:
          if (object->ObjectID() != sentinel_ && added.count(object->ObjectID()))
            if (TPdfBaseObject* target = object->AsObject();
                target && !dynamic_cast<TPdfDictPageNode*>(target))
              stack.push_back(target);
          break;
        case otDictionary: {
          auto* dictionary = static_cast<TPdfDictionary*>(object);
          std::vector<std::string> dead;
          for (const TPdfDictionary::TEntry& entry : dictionary->Entries()) {
            const bool destination = entry.Key == "Dest" || entry.Key == "D";
            if (IsSentinel(entry.Value.get()) || (destination && IsDeadDestination(entry.Value.get())))
              dead.push_back(entry.Key);
            else
              stack.push_back(entry.Value.get());
          }
          for (const std::string& key : dead)
            dictionary->DeleteKey(key);
          if (!dead.empty()) dictionary->SetModified(true);
          break;
        }
        case otArray: {
          auto* array = static_cast<TPdfArray*>(object);
          for (int32_t i = array->Count(); i-- > 0;) {
            if (IsSentinel(array->Items(i))) {
              array->Delete(i);
              array->SetModified(true);
              shrunk_.insert(array);
            } else {
              stack.push_back(array->Items(i));
            }
          }
          break;
        }
        case otStream:
          stack.push_back(static_cast<TPdfStream*>(object)->Dictionary());
          break;
        default:
          break;
      }
    }
  }

  bool IsSentinel(const TPdfBaseObject* value) const {
    return value && value->ObjectType() == otReference && value->ObjectID() == sentinel_;
  }
  // A destination array naming the null object as its page.
  bool IsDeadDestination(const TPdfBaseObject* value) const {
    if (!value || value->ObjectType() != otArray) return false;
    const auto* array = static_cast<const TPdfArray*>(value);
    return array->Count() > 0 && IsSentinel(array->Items(0));
  }

  TUntakenParts parts_;
  TPdfDocument& target_;
  TPdfObjectIdMap& map_;
  int32_t sentinel_ = 0;
  std::unordered_set<const TPdfArray*> shrunk_;
};

// The explicit destination behind a destination value of the source (an array, or a name its named
// destinations resolve); nullptr when there is none or it cannot be read.
const TPdfArray* SourceDestination(TPdfDocument& source, const TPdfBaseObject* destination) {
  try {
    return destination ? ResolveExplicitDestination(source.Catalog(), destination) : nullptr;
  } catch (const EPdfObjectLoadError&) {
    return nullptr;
  }
}

// A link annotation whose destination (/Dest, or the /D of a GoTo action, either also by name) is a
// page not taken.
bool LeadsToUntakenPage(TPdfDocument& source, const TPdfBaseObject* item, const TUntakenPages& untaken) {
  const TPdfBaseObject* annotation = LoadedOrNull(item);
  if (!annotation || annotation->ObjectType() != otDictionary) return false;
  const auto* dictionary = static_cast<const TPdfDictionary*>(annotation);
  std::string subtype;
  if (!dictionary->LookupName("Subtype", subtype) || subtype != "Link") return false;
  const TPdfArray* array = SourceDestination(source, DestinationValue(*dictionary));
  if (!array) return false;
  return array->Count() > 0 && array->Items(0)->ObjectType() == otReference &&
         untaken.IsUntakenPage(array->Items(0)->ObjectID());
}

// Drops the fields that were left without widgets (all of them on pages not taken): those whose kids the
// copy cut (shrunk), or this pruning, down to none. A field whose /Kids was empty in the source holds
// its value all the same (its widget may name it as its parent without being listed) and stays. Each
// field's kids are pruned once: a field that /Kids names again (a field listing itself, fields shared by
// several parents) is only looked at again, so the work grows with the fields, not with the paths to
// them.
void PruneEmptyFields(TPdfArray& fields, int depth, std::unordered_set<const TPdfDictionary*>& pruned,
                      std::unordered_set<const TPdfArray*>& shrunk) {
  for (int32_t i = fields.Count(); i-- > 0;) {
    TPdfDictionary* field = nullptr;
    TPdfArray* kids = nullptr;
    // A field whose /Kids is this very array has pruned it already below.
    if (i >= fields.Count() || !fields.GetDictionaryValue(i, field) || !field->LookupArray("Kids", kids))
      continue;
    if (depth < kMaxOutlineDepth && pruned.insert(field).second)
      PruneEmptyFields(*kids, depth + 1, pruned, shrunk);
    if (kids->Count() == 0 && shrunk.count(kids)) {
      fields.Delete(i);
      fields.SetModified(true);
      shrunk.insert(&fields);
    }
  }
}

void PruneEmptyFields(TPdfArray& fields, const TUntakenPages& untaken) {
  std::unordered_set<const TPdfDictionary*> pruned;
  std::unordered_set<const TPdfArray*> shrunk = untaken.ShrunkArrays();
  PruneEmptyFields(fields, 0, pruned, shrunk);
}

// ---- Forms ----

// The dictionary under key in parent, a new direct one when there is none.
TPdfDictionary& FormSubDictionary(TPdfDictionary& parent, std::string_view key) {
  TPdfDictionary* found = nullptr;
  if (parent.LookupDictionary(key, found)) return *found;
  parent.SetModified(true);
  return *parent.AddDictionary(key);
}

// Adds the partial names (/T) of the fields in the array, from the item first on, to names.
void AddTopLevelFieldNames(const TPdfArray& fields, int32_t first, std::unordered_set<std::string>& names) {
  for (int32_t i = first; i < fields.Count(); ++i) {
    TPdfDictionary* field = nullptr;
    std::string name;
    if (fields.GetDictionaryValue(i, field) && field->LookupUnicodeString("T", name)) names.insert(name);
  }
}

std::unordered_set<std::string> TopLevelFieldNames(const TPdfArray& fields) {
  std::unordered_set<std::string> names;
  AddTopLevelFieldNames(fields, 0, names);
  return names;
}

// The names of the joined form's top-level fields: read once, as far as the form's fields went the
// last time, so that joining many forms reads each field once (the fields only grow at their end).
const std::unordered_set<std::string>& JoinedFieldNames(TPdfAcroFormHandler& handler,
                                                        const TPdfArray& fields) {
  TPdfAcroFormHandler::TJoinedFieldNames& known = handler.JoinedFieldNames();
  if (fields.Count() < known.Read) known = {};
  AddTopLevelFieldNames(fields, known.Read, known.Names);
  known.Read = fields.Count();
  return known.Names;
}

// A form that asks readers to draw its fields would have them draw the fields of every input: each
// input whose form asks (its drawings are stale) gets its fields drawn anew in the file instead, and
// only where that cannot be done does the joined form keep asking. True when every field was drawn.
bool RedrawStaleFields(TPdfDocument& target, const TPdfArray& fields, const TPdfDictionary* resources,
                       std::string_view defaultAppearance) {
  return RebuildFieldAppearances(target.PdfObjectManager(), target.PdfFontManager().get(), fields, resources,
                                 defaultAppearance)
      .empty();
}

// The fields of a later input join the form the target has: each top-level field is copied through the
// map (so its widgets are the ones its pages get) and appended to /Fields. A field whose name the form
// holds already would otherwise become one field with it, sharing one value across both inputs: it is
// renamed to the first of "name_2", "name_3", ... that neither form uses. Fields that take their
// default appearance from their own form get that text, and the fonts of that form's resources join
// the joined form's where it has none of their names.
bool MergeFormFields(TPdfDictionary& targetForm, const TPdfDictionary& sourceForm, TUntakenPages& untaken,
                     TRenamedFields* renamedFields) {
  TPdfArray* sourceFields = nullptr;
  if (!sourceForm.LookupArray("Fields", sourceFields) || sourceFields->Count() == 0) return false;
  std::unique_ptr<TPdfBaseObject> copy = untaken.Copy(sourceFields);
  if (!copy || copy->ObjectType() != otArray) return false;
  auto& copied = static_cast<TPdfArray&>(*copy);
  PruneEmptyFields(copied, untaken);
  if (copied.Count() == 0) return false;

  TPdfArray* fields = nullptr;
  if (!targetForm.LookupArray("Fields", fields))
    fields = targetForm.Add("Fields", std::make_unique<TPdfArray>());
  bool needAppearances = false;
  std::string targetDA;
  targetForm.LookupString("DA", targetDA);
  // The form's own fields (the first input's: later inputs' fields were drawn as they joined) are drawn
  // when the first other form joins, and only then: a flag that stays after that stays for good.
  TPdfAcroFormHandler& handler = untaken.Target().AcroFormHandler();
  if (!handler.FormJoined() && targetForm.LookupBoolean("NeedAppearances", needAppearances) &&
      needAppearances) {
    TPdfDictionary* resources = nullptr;
    targetForm.LookupDictionary("DR", resources);
    if (RedrawStaleFields(untaken.Target(), *fields, resources, targetDA))
      targetForm.DeleteKey("NeedAppearances");
  }
  handler.SetFormJoined();
  const std::unordered_set<std::string>& present = JoinedFieldNames(handler, *fields);
  const std::unordered_set<std::string> incoming = TopLevelFieldNames(copied);
  // A name met twice in the input is one field there and stays one here: it is renamed the same way.
  std::unordered_map<std::string, std::string> renamed;
  std::unordered_set<std::string> chosen;
  std::string sourceDA;
  const bool hasSourceDA = sourceForm.LookupString("DA", sourceDA);
  // The alignment is passed down like the default appearance.
  int32_t sourceQ = 0, targetQ = 0;
  sourceForm.LookupInteger("Q", sourceQ);
  targetForm.LookupInteger("Q", targetQ);
  for (int32_t i = 0; i < copied.Count(); ++i) {
    TPdfDictionary* field = nullptr;
    if (copied.GetDictionaryValue(i, field)) {
      std::string name;
      if (field->LookupUnicodeString("T", name) && present.contains(name)) {
        auto [entry, added] = renamed.try_emplace(name);
        for (int32_t n = 2; added && entry->second.empty(); ++n) {
          std::string candidate = name + "_" + std::to_string(n);
          if (!present.contains(candidate) && !incoming.contains(candidate) && !chosen.contains(candidate))
            entry->second = std::move(candidate);
        }
        if (added && renamedFields) renamedFields->emplace_back(name, entry->second);
        chosen.insert(entry->second);
        field->AddUnicodeString("T", entry->second);
      }
      if (hasSourceDA && sourceDA != targetDA && !field->ContainsKey("DA")) field->AddString("DA", sourceDA);
      if (sourceQ != targetQ && !field->ContainsKey("Q")) field->AddInteger("Q", sourceQ);
      field->SetModified(true);
    }
    fields->Add(copied.Items(i)->Clone());
  }
  fields->SetModified(true);

  // Fonts, colour spaces and every other kind of resource of the source's form join the joined form's
  // where it has none of their names.
  TPdfDictionary* sourceResources = nullptr;
  if (sourceForm.LookupDictionary("DR", sourceResources))
    for (const TPdfDictionary::TEntry& kind : sourceResources->Entries()) {
      const TPdfBaseObject* sourceKind = LoadedOrNull(kind.Value.get());
      if (!sourceKind || sourceKind->ObjectType() != otDictionary) continue;
      TPdfDictionary& resources = FormSubDictionary(FormSubDictionary(targetForm, "DR"), kind.Key);
      for (const TPdfDictionary::TEntry& entry : static_cast<const TPdfDictionary*>(sourceKind)->Entries())
        if (!resources.ContainsKey(entry.Key)) {
          resources.Add(entry.Key, untaken.Copy(entry.Value.get()));
          resources.SetModified(true);
        }
    }
  // No signature comes along (their values are cut): the flag that asks for saves that keep them does not.
  int32_t sourceFlags = 0, targetFlags = 0;
  if (sourceForm.LookupInteger("SigFlags", sourceFlags) && (sourceFlags & kSignaturesExist) != 0) {
    targetForm.LookupInteger("SigFlags", targetFlags);
    if ((targetFlags & kSignaturesExist) == 0)
      targetForm.AddInteger("SigFlags", targetFlags | kSignaturesExist);
  }
  if (sourceForm.LookupBoolean("NeedAppearances", needAppearances) && needAppearances) {
    // The fields are drawn with the fonts their own form names, whatever the joined form calls them.
    std::unique_ptr<TPdfBaseObject> resources;
    if (sourceResources) resources = untaken.Copy(sourceResources);
    if (!RedrawStaleFields(untaken.Target(), copied, DictionaryOf(resources.get()), sourceDA))
      targetForm.AddBoolean("NeedAppearances", true);
  }
  targetForm.SetModified(true);
  return true;
}

// The entries of a later input's form besides its fields, resources, default appearance, alignment and
// flags (MergeFormFields): the calculation order joins the joined form's (its fields are the copies the
// pages got); an entry the joined form lacks is taken as it is; one it holds otherwise is named through
// leaveOut, as is the XFA form, which is never carried.
void MergeFormEntries(TPdfDictionary& targetForm, const TPdfDictionary& sourceForm, TUntakenPages& untaken,
                      const std::function<void(const std::string&)>& leaveOut) {
  static constexpr std::string_view kMergedApart[] = {"Fields",          "DR", "DA", "Q", "SigFlags",
                                                      "NeedAppearances", "XFA"};
  for (const TPdfDictionary::TEntry& entry : sourceForm.Entries()) {
    if (std::find(std::begin(kMergedApart), std::end(kMergedApart), entry.Key) != std::end(kMergedApart))
      continue;
    if (entry.Key == "CO") {
      std::unique_ptr<TPdfBaseObject> order = untaken.Copy(entry.Value.get());
      if (!order || order->ObjectType() != otArray) continue;
      TPdfArray* into = nullptr;
      if (!targetForm.LookupArray("CO", into)) into = targetForm.Add("CO", std::make_unique<TPdfArray>());
      for (const auto& item : static_cast<TPdfArray&>(*order).ItemList())
        into->Add(item->Clone());
      into->SetModified(true);
    } else if (!targetForm.ContainsKey(entry.Key)) {
      targetForm.Add(entry.Key, untaken.Copy(entry.Value.get()));
    } else if (!AlikeValues(targetForm.Lookup(entry.Key), entry.Value.get())) {
      leaveOut(entry.Key);
      continue;
    }
    targetForm.SetModified(true);
  }
}

// ---- Target page ----

// The source's boxes as they stand (numbers behind references taken over): a small page keeps its
// size, and a damaged box stays damaged, so readers show the copy as they show the source. Only a
// missing media box is written out, with the size it reads as.
void CopyBoxes(const TPdfObjPageAttributes& source, TPdfObjPageAttributes& target) {
  for (const char* key : {"MediaBox", "CropBox", "ArtBox", "BleedBox", "TrimBox"}) {
    const TPdfBaseObject* box = source.LookupAndResolve(key);
    if (!box || box->ObjectType() != otArray) {
      target.DeleteKey(key);
      continue;
    }
    auto copy = std::make_unique<TPdfArray>();
    for (const auto& item : static_cast<const TPdfArray*>(box)->ItemList()) {
      const TPdfBaseObject* value = item->ObjectType() == otReference ? LoadedOrNull(item.get()) : item.get();
      if (value && value->ObjectType() == otNumber)
        copy->Add(static_cast<const TPdfNumber*>(value)->Clone());
      else
        copy->Add(std::make_unique<TPdfNull>());
    }
    target.Add(key, std::move(copy));
  }
  if (!target.ContainsKey("MediaBox")) target.SetMediaBox(source.MediaBox());
}

// Page entries that the copy writes itself or leaves out: the tree links (also the /Kids and /Count a
// damaged page carries as if it were a node, which would pull the source's tree into the copy), the boxes,
// rotation, resources, annotations, content and thumbnail it copies on their own, the page's actions and
// names (a page joined into another document runs none of them), and its links into the source's article
// threads and structure tree, which do not come along.
bool IsPageKeyCopiedApart(const std::string& key) {
  static constexpr std::string_view kKeys[] = {
      "Type",     "Parent",  "Kids",       "Count",     "MediaBox",     "CropBox",  "ArtBox",
      "BleedBox", "TrimBox", "Rotate",     "Resources", "Annots",       "Contents", "Thumb",
      "AA",       "Names",   "OpenAction", "B",         "StructParents"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

TPdfObjPageAttributes* TargetPage(TPdfDocument& target, const TPdfObjPageAttributes& sourcePage,
                                  int32_t index, TPdfObjectIdMap& map) {
  TPdfObjectManager& objectManager = target.PdfObjectManager();
  const auto mapped = map.find(sourcePage.ObjectID());
  if (mapped == map.end()) {
    TPdfObjPageAttributes* page = target.Pages().InsertPage(index);
    map[sourcePage.ObjectID()] = page->ObjectID();
    return page;
  }
  TPdfBaseObject* object = objectManager.GetObjectByID(mapped->second, 0);
  if (auto* page = dynamic_cast<TPdfObjPageAttributes*>(object)) return page;
  std::string type;
  if (!object || object->ObjectType() != otDictionary ||
      !static_cast<TPdfDictionary*>(object)->LookupName("Type", type) || type != "Page")
    RaiseAssertion("");
  auto page = std::make_unique<TPdfObjPageAttributes>(&objectManager, target.PdfFontManager());
  TPdfObjPageAttributes* raw = page.get();
  page->Initialize();
  page->AddName("Type", "Page");
  objectManager.AddObjectRef(std::move(page));
  target.Pages().InsertExistingPage(index, raw);
  return raw;
}

// ---- Outline ----

std::unique_ptr<TPdfReference> ReferenceTo(TPdfObjectManager& objectManager, int32_t objectId) {
  return TPdfReference::CreateReference(objectId, 0, &objectManager);
}

struct TOutlineCopy {
  TPdfDocument& Source;
  TPdfDocument& Target;
  TPdfObjectIdMap& Map;
  std::unordered_set<int32_t> Visited;
  const TOutlinePlan* Plan = nullptr;              // the items to visit below each item; nullptr: all of them
  int64_t Visits = 0;                              // items looked at
  std::vector<std::string>* NotCarried = nullptr;  // the kinds of actions cut from items, as parts
  // The copies of the indirect actions met so far, by their source object number: the target object
  // number (0: nothing carried) and the kinds cut from them. Items that share an action share its copy.
  struct TCopiedAction {
    int32_t Id = 0;
    std::vector<std::string> Cut;
  };
  std::unordered_map<int32_t, TCopiedAction> Actions{};
};

// The source page the item leads to (by a page object or a page number); nullptr when none.
const TPdfObjPageAttributes* ItemPage(TPdfDocument& source, const TPdfArray& destination) {
  const TPdfBaseObject* page = destination.Items(0);
  if (page->ObjectType() == otReference) page = LoadedOrNull(page);
  if (page && page->ObjectType() == otNumber) {
    // A page given by its number (0-based), as some writers do for local destinations too.
    const int32_t index = source.Pages().FindPage(page);
    page = index >= 0 ? source.Pages().Page(index) : nullptr;
  }
  return dynamic_cast<const TPdfObjPageAttributes*>(page);
}

// The explicit destination, on the copied page, of a destination value of the source (an array, or a
// name its named destinations resolve) whose page was taken; nullptr otherwise.
std::unique_ptr<TPdfArray> CopiedDestinationOf(TOutlineCopy& copy, const TPdfBaseObject* value) {
  const TPdfArray* destination = SourceDestination(copy.Source, value);
  if (!destination || destination->Count() == 0) return nullptr;
  const TPdfObjPageAttributes* page = ItemPage(copy.Source, *destination);
  if (!page) return nullptr;
  const auto mapped = copy.Map.find(page->ObjectID());
  if (mapped == copy.Map.end()) return nullptr;
  TPdfObjectManager& objectManager = copy.Target.PdfObjectManager();
  auto result = std::make_unique<TPdfArray>();
  result->Add(ReferenceTo(objectManager, mapped->second));
  for (int32_t i = 1; i < destination->Count(); ++i)
    result->Add(CopyObjects(destination->Items(i), objectManager, copy.Map));
  return result;
}

// The item's destination made explicit on the copied page, whose page was taken; nullptr when it
// leads elsewhere.
std::unique_ptr<TPdfArray> CopiedDestination(TOutlineCopy& copy, const TPdfDictionary& item) {
  return CopiedDestinationOf(copy, DestinationValue(item));
}

// Actions looked at along the /Next chains of one annotation.
constexpr size_t kMaxNamedActionChain = 4096;

// The go-to actions of a copied annotation that name their destination are given it explicitly: /A, each
// action of /AA, and every action that follows them along /Next (one dictionary or an array of them),
// walked in the source and in its copy side by side.
void MakeActionDestinationsExplicit(TOutlineCopy& copy, const TPdfDictionary& source,
                                    TPdfDictionary& target) {
  std::vector<std::pair<const TPdfDictionary*, TPdfDictionary*>> pending;
  std::unordered_set<const TPdfDictionary*> seen;
  const auto follow = [&](const TPdfBaseObject* from, const TPdfBaseObject* to) {
    const TPdfBaseObject* action = LoadedOrNull(from);
    TPdfDictionary* copied = DictionaryOf(to);
    if (action && action->ObjectType() == otDictionary && copied)
      pending.emplace_back(static_cast<const TPdfDictionary*>(action), copied);
  };
  const auto followLists = [&](const TPdfBaseObject* from, const TPdfBaseObject* to) {
    const TPdfBaseObject* list = LoadedOrNull(from);
    const TPdfBaseObject* copiedList = to ? to->AsObject() : nullptr;
    if (!list || !copiedList) return;
    if (list->ObjectType() == otDictionary) {
      follow(from, to);
    } else if (list->ObjectType() == otArray && copiedList->ObjectType() == otArray) {
      const auto& items = *static_cast<const TPdfArray*>(list);
      const auto& copiedItems = *static_cast<const TPdfArray*>(copiedList);
      if (items.Count() != copiedItems.Count()) return;
      for (int32_t i = 0; i < items.Count(); ++i)
        follow(items.Items(i), copiedItems.Items(i));
    }
  };
  follow(source.Lookup("A"), target.Lookup("A"));
  const TPdfBaseObject* additional = LoadedOrNull(source.Lookup("AA"));
  if (TPdfDictionary* copiedAdditional = DictionaryOf(target.Lookup("AA"));
      additional && additional->ObjectType() == otDictionary && copiedAdditional)
    for (const TPdfDictionary::TEntry& entry : static_cast<const TPdfDictionary*>(additional)->Entries())
      follow(entry.Value.get(), copiedAdditional->Lookup(entry.Key));
  while (!pending.empty() && seen.size() < kMaxNamedActionChain) {
    const auto [action, copied] = pending.back();
    pending.pop_back();
    if (!seen.insert(action).second) continue;
    std::string kind;
    const TPdfBaseObject* value = LoadedOrNull(action->Lookup("D"));
    if (action->LookupName("S", kind) && kind == "GoTo" && value && value->ObjectType() != otArray)
      if (std::unique_ptr<TPdfArray> explicitDestination = CopiedDestinationOf(copy, action->Lookup("D"))) {
        copied->Add("D", std::move(explicitDestination));
        copied->SetModified(true);
      }
    followLists(action->Lookup("Next"), copied->Lookup("Next"));
  }
}

// Links and go-to actions of the copied annotations that name their destination lead, in the joined
// file, to the page the name stands for in the source: the source's named destinations do not come
// along, and names of several inputs could clash. kept are the source's annotations, copied what the
// copy made of them (in the same order unless the copy cut some; direct annotations are matched only
// then). A name the source cannot resolve stays as it is, as dead as it was.
void MakeNamedDestinationsExplicit(TOutlineCopy& copy, const TPdfArray& kept, TPdfArray& copied) {
  TPdfObjectManager& objectManager = copy.Target.PdfObjectManager();
  for (int32_t i = 0; i < kept.Count(); ++i) {
    const TPdfBaseObject* item = kept.Items(i);
    const TPdfBaseObject* annotation = LoadedOrNull(item);
    if (!annotation || annotation->ObjectType() != otDictionary) continue;
    const auto& source = *static_cast<const TPdfDictionary*>(annotation);
    TPdfBaseObject* target = nullptr;
    if (item->ObjectType() == otReference) {
      const auto mapped = copy.Map.find(item->ObjectID());
      if (mapped != copy.Map.end()) target = objectManager.GetObjectByID(mapped->second, 0);
    } else if (copied.Count() == kept.Count()) {
      target = copied.Items(i);
    }
    if (!target || target->ObjectType() != otDictionary) continue;
    auto& dictionary = static_cast<TPdfDictionary&>(*target);
    const TPdfBaseObject* value = LoadedOrNull(source.Lookup("Dest"));
    if (value && value->ObjectType() != otArray && dictionary.ContainsKey("Dest"))
      if (std::unique_ptr<TPdfArray> explicitDestination = CopiedDestinationOf(copy, source.Lookup("Dest"))) {
        dictionary.Add("Dest", std::move(explicitDestination));
        dictionary.SetModified(true);
      }
    MakeActionDestinationsExplicit(copy, source, dictionary);
  }
}

// Notes a part of the outline not carried, once.
void NoteCutOutlinePart(std::vector<std::string>& cut, std::string_view part) {
  if (std::find(cut.begin(), cut.end(), part) == cut.end()) cut.emplace_back(part);
}

// Notes a kind of action cut from an outline item, once, as the part "/Outlines/A/" and the kind.
void NoteCutOutlineAction(std::vector<std::string>& cut, const std::string& kind) {
  NoteCutOutlinePart(cut, std::string(join_keys::kOutlineActionPart) + kind);
}

std::unique_ptr<TPdfBaseObject> CopiedOutlineAction(TOutlineCopy& copy, const TPdfBaseObject* value,
                                                    std::unordered_set<const TPdfBaseObject*>& seen,
                                                    int32_t& budget, std::vector<std::string>& cut);

// The copy of one action of CopiedOutlineAction, with those that follow it.
std::unique_ptr<TPdfDictionary> CopiedActionChain(TOutlineCopy& copy, const TPdfDictionary& action,
                                                  std::unordered_set<const TPdfBaseObject*>& seen,
                                                  int32_t& budget, std::vector<std::string>& cut) {
  std::string kind;
  if (!action.LookupName("S", kind)) return nullptr;
  if (!join_keys::Listed(join_keys::kCarriedOutlineActions, kind)) {
    NoteCutOutlineAction(cut, kind);
    return nullptr;
  }
  auto result = std::make_unique<TPdfDictionary>();
  for (const TPdfDictionary::TEntry& entry : action.Entries()) {
    if (entry.Key == "Next" || (kind == "GoTo" && entry.Key == "D")) continue;
    result->Add(entry.Key, CopyForTarget(copy.Source, copy.Target, copy.Map, entry.Value.get()));
  }
  if (kind == "GoTo") {
    std::unique_ptr<TPdfArray> destination = CopiedDestinationOf(copy, action.Lookup("D"));
    if (!destination) return nullptr;
    result->Add("D", std::move(destination));
  }
  const TPdfBaseObject* next = LoadedOrNull(action.Lookup("Next"));
  if (next && next->ObjectType() == otArray) {
    auto list = std::make_unique<TPdfArray>();
    for (const auto& item : static_cast<const TPdfArray*>(next)->ItemList())
      if (std::unique_ptr<TPdfBaseObject> following =
              CopiedOutlineAction(copy, item.get(), seen, budget, cut))
        list->Add(std::move(following));
    if (list->Count() > 0) result->Add("Next", std::move(list));
  } else if (std::unique_ptr<TPdfBaseObject> following =
                 CopiedOutlineAction(copy, action.Lookup("Next"), seen, budget, cut)) {
    result->Add("Next", std::move(following));
  }
  return result;
}

// A copy of an outline item's action for the target, with the actions that follow it along /Next (one
// dictionary or an array of them): the kinds the join carries (join_keys::kCarriedOutlineActions), a
// GoTo with its destination made explicit on the copied page. An action of another kind goes, with the
// actions that follow it, and its kind is noted in cut; a GoTo whose page was not taken goes with them
// unnoted (the page was left out). An action met before on the chain ends it there; budget counts the
// actions looked at. An indirect action is copied once for all items (a reference to its copy), so that
// items sharing a long chain cost it once. nullptr when nothing is carried.
std::unique_ptr<TPdfBaseObject> CopiedOutlineAction(TOutlineCopy& copy, const TPdfBaseObject* value,
                                                    std::unordered_set<const TPdfBaseObject*>& seen,
                                                    int32_t& budget, std::vector<std::string>& cut) {
  TPdfObjectManager& objectManager = copy.Target.PdfObjectManager();
  const bool indirect = value && value->ObjectType() == otReference;
  if (indirect)
    if (const auto known = copy.Actions.find(value->ObjectID()); known != copy.Actions.end()) {
      for (const std::string& part : known->second.Cut)
        if (std::find(cut.begin(), cut.end(), part) == cut.end()) cut.push_back(part);
      return known->second.Id != 0 ? ReferenceTo(objectManager, known->second.Id) : nullptr;
    }
  const TPdfBaseObject* resolved = LoadedOrNull(value);
  if (!resolved || resolved->ObjectType() != otDictionary || !seen.insert(resolved).second) return nullptr;
  if (--budget < 0) {
    NoteCutOutlinePart(cut, join_keys::kOutlineActionChainPart);
    return nullptr;
  }
  std::vector<std::string> own;
  std::unique_ptr<TPdfDictionary> result =
      CopiedActionChain(copy, *static_cast<const TPdfDictionary*>(resolved), seen, budget, own);
  for (const std::string& part : own)
    if (std::find(cut.begin(), cut.end(), part) == cut.end()) cut.push_back(part);
  if (!indirect) return result;
  TOutlineCopy::TCopiedAction& entry = copy.Actions[value->ObjectID()];
  entry.Cut = std::move(own);
  if (!result) return nullptr;
  std::unique_ptr<TPdfReference> reference = objectManager.AddObjectRef(std::move(result));
  entry.Id = reference->ObjectID();
  return reference;
}

// What the item leads to in the target: its destination made explicit on the copied page, or its action
// (GoTo with the actions that follow it, a web link, another file, a named action), as far as it is
// carried (CopiedOutlineAction); cut receives the kinds of actions cut from it. namesPage tells whether
// the item leads to a page of the source, taken or not.
void CopyItemTarget(TOutlineCopy& copy, const TPdfDictionary& source, TPdfDictionary& item,
                    std::vector<std::string>& cut, bool& namesPage) {
  namesPage = DestinationPage(copy.Source, DestinationValue(source)) != nullptr;
  const TPdfBaseObject* action = LoadedOrNull(source.Lookup("A"));
  const auto* actionDictionary =
      action && action->ObjectType() == otDictionary ? static_cast<const TPdfDictionary*>(action) : nullptr;
  std::string kind;
  // A go-to action with nothing after it is written as the destination it stands for.
  const bool plainGoTo = actionDictionary && actionDictionary->LookupName("S", kind) && kind == "GoTo" &&
                         !actionDictionary->ContainsKey("Next");
  if (source.ContainsKey("Dest") || plainGoTo) {
    if (std::unique_ptr<TPdfArray> destination = CopiedDestination(copy, source))
      item.Add("Dest", std::move(destination));
    return;
  }
  if (!actionDictionary) return;
  std::unordered_set<const TPdfBaseObject*> seen;
  int32_t budget = join_keys::kMaxOutlineItemActions;
  if (std::unique_ptr<TPdfBaseObject> copied =
          CopiedOutlineAction(copy, source.Lookup("A"), seen, budget, cut))
    item.Add("A", std::move(copied));
}

// Copies the node (a reference in the source) and its children; newNode receives the copy's reference,
// count the number of visible items below it, and namesPage whether the item or one below it leads to a
// page of the source (taken or not).
bool CopyOutlineNode(TOutlineCopy& copy, const TPdfBaseObject* sourceRef, const TPdfReference* parent,
                     std::unique_ptr<TPdfReference>& newNode, int32_t& count, bool& namesPage, int depth) {
  count = 0;
  namesPage = false;
  if (!sourceRef || sourceRef->ObjectType() != otReference) return false;
  // An item met before (a loop) is no item left out.
  if (BeyondOutlineDepth(depth)) {
    if (copy.NotCarried && !copy.Visited.count(sourceRef->ObjectID()))
      NoteCutOutlinePart(*copy.NotCarried, join_keys::kOutlineDepthPart);
    return false;
  }
  const int32_t sourceId = sourceRef->ObjectID();
  ++copy.Visits;
  if (!copy.Visited.insert(sourceId).second) return false;
  const TPdfBaseObject* node = LoadedOrNull(sourceRef);
  if (!node || node->ObjectType() != otDictionary) return false;
  const auto& source = *static_cast<const TPdfDictionary*>(node);
  TPdfObjectManager& objectManager = copy.Target.PdfObjectManager();

  // An item whose page was not taken keeps its place without a destination while items below it are
  // kept, and so does an item without a page of its own whose items below lead to pages not taken; every
  // other item is kept, with what it leads to as far as that is carried (a title alone, a web link,
  // another file, a named action).
  bool withoutTarget = false;
  std::vector<std::string> cut;
  TPdfDictionary* item = nullptr;
  if (const auto mapped = copy.Map.find(sourceId); mapped != copy.Map.end()) {
    TPdfBaseObject* existing = objectManager.GetObjectByID(mapped->second, 0);
    if (!existing || existing->ObjectType() != otDictionary) return false;
    item = static_cast<TPdfDictionary*>(existing);
    newNode = ReferenceTo(objectManager, mapped->second);
  } else {
    auto made = std::make_unique<TPdfDictionary>();
    if (parent) {
      std::string title;
      if (source.LookupUnicodeString("Title", title)) made->AddUnicodeString("Title", title);
      int32_t flags = 0;
      if (source.LookupInteger("F", flags)) made->AddInteger("F", flags);
      if (const TPdfBaseObject* color = source.Lookup("C"))
        made->Add("C", CopyObjects(color, objectManager, copy.Map));
      CopyItemTarget(copy, source, *made, cut, namesPage);
    }
    withoutTarget = parent && !made->ContainsKey("Dest") && !made->ContainsKey("A");
    item = made.get();
    newNode = objectManager.AddObjectRef(std::move(made));
    copy.Map[sourceId] = newNode->ObjectID();
  }

  std::unique_ptr<TPdfReference> first;
  std::unique_ptr<TPdfReference> last;
  TPdfDictionary* previous = nullptr;
  // False when the chain of children ends here.
  const auto addChild = [&](const TPdfBaseObject* child) {
    std::unique_ptr<TPdfReference> childRef;
    int32_t childCount = 0;
    bool childNamesPage = false;
    const bool copiedChild =
        CopyOutlineNode(copy, child, newNode.get(), childRef, childCount, childNamesPage, depth + 1);
    namesPage = namesPage || childNamesPage;
    if (!copiedChild) return true;
    TPdfBaseObject* copied = childRef->AsObject();
    if (!copied || copied->ObjectType() != otDictionary) return false;
    auto* copiedItem = static_cast<TPdfDictionary*>(copied);
    if (previous) {
      previous->Add("Next", childRef->Clone());
      copiedItem->Add("Prev", last->Clone());
    } else {
      copiedItem->DeleteKey("Prev");
      first = childRef->Clone();
    }
    copiedItem->DeleteKey("Next");
    last = childRef->Clone();
    previous = copiedItem;
    count += 1 + (childCount > 0 ? childCount : 0);
    return true;
  };
  if (copy.Plan) {
    if (const auto planned = copy.Plan->find(sourceId); planned != copy.Plan->end())
      for (const TPdfBaseObject* child : planned->second)
        if (!addChild(child)) break;
  } else {
    // A sibling met before (a /Next back into the chain, or to itself) ends the chain: whatever follows
    // it was walked from there.
    for (const TPdfBaseObject* child = source.Lookup("First");
         child && child->ObjectType() == otReference && !copy.Visited.count(child->ObjectID());) {
      const TPdfBaseObject* childNode = LoadedOrNull(child);
      if (!childNode || childNode->ObjectType() != otDictionary) break;
      const TPdfBaseObject* next = static_cast<const TPdfDictionary*>(childNode)->Lookup("Next");
      if (!addChild(child)) break;
      child = next;
    }
  }
  if (first) {
    item->Add("First", std::move(first));
    item->Add("Last", std::move(last));
  } else if (withoutTarget && namesPage) {
    copy.Map.erase(sourceId);
    objectManager.RemoveIndirectObject(*newNode);
    newNode.reset();
    return false;
  }
  if (copy.NotCarried)
    for (std::string& part : cut)
      if (std::find(copy.NotCarried->begin(), copy.NotCarried->end(), part) == copy.NotCarried->end())
        copy.NotCarried->push_back(std::move(part));
  int32_t sourceCount = 0;
  if (source.LookupInteger("Count", sourceCount) && sourceCount < 0) count = -count;
  if (parent) item->Add("Parent", parent->Clone());
  if (count != 0) item->AddInteger("Count", count);
  item->SetModified(true);
  return true;
}

}  // namespace

TPdfObjPageAttributes* InsertPage(TPdfDocument& document, int32_t pageNumber, int32_t width, int32_t height) {
  TPdfObjPageAttributes* page = document.Pages().InsertPage(pageNumber);
  page->InitEmptyPage(width, height);
  return page;
}

TPdfObjPageAttributes* CopyPageTo(TPdfDocument& source, TPdfObjPageAttributes& sourcePage,
                                  TPdfDocument& target, int32_t targetPageIndex,
                                  TPdfObjectIdMap& visitedRefs) {
  TPdfObjPageAttributes* page = TargetPage(target, sourcePage, targetPageIndex, visitedRefs);
  TUntakenPages untaken(source, target, visitedRefs);

  // A copied page takes everything from its source: no content, resources or thumbnail of its own are
  // made (they were built, compressed and dropped again for every page of a join).
  if (!page->ContainsKey("Type")) page->AddName("Type", "Page");
  if (!sourcePage.Lookup("Resources")) {
    page->Add("Resources", std::make_unique<TPdfDictionary>());
    page->InitResources();
  }
  CopyBoxes(sourcePage, *page);
  page->SetRotate(sourcePage.Rotate());

  if (const TPdfBaseObject* resources = sourcePage.Lookup("Resources")) {
    page->Add("Resources", untaken.Copy(resources));
    page->InitResources();
  }
  TPdfArray* annots = nullptr;
  if (sourcePage.LookupArray("Annots", annots)) {
    TPdfArray kept;
    for (const auto& item : annots->ItemList())
      if (!LeadsToUntakenPage(source, item.get(), untaken)) kept.Add(item->Clone());
    std::unique_ptr<TPdfBaseObject> copied = untaken.Copy(&kept);
    if (copied && copied->ObjectType() == otArray) {
      TOutlineCopy copy{source, target, visitedRefs, {}};
      MakeNamedDestinationsExplicit(copy, kept, static_cast<TPdfArray&>(*copied));
    }
    page->Add("Annots", std::move(copied));
  }
  if (const TPdfBaseObject* contents = sourcePage.Lookup("Contents")) {
    // Content that is no stream (a string a damaged file left in its place) shows nothing in any
    // reader and makes the copy invalid: it stays behind, as do such items of an array of contents.
    const TPdfBaseObject* resolved = LoadedOrNull(contents);
    const auto isStream = [](const TPdfBaseObject* item) { return item && item->ObjectType() == otStream; };
    std::unique_ptr<TPdfBaseObject> copy;
    if (isStream(resolved)) {
      copy = untaken.Copy(contents);
    } else if (resolved && resolved->ObjectType() == otArray) {
      const auto* parts = static_cast<const TPdfArray*>(resolved);
      TPdfArray streams;
      for (const auto& item : parts->ItemList())
        if (isStream(LoadedOrNull(item.get()))) streams.Add(item->Clone());
      if (streams.Count() == parts->Count())
        copy = untaken.Copy(contents);
      else if (streams.Count() > 0)
        copy = untaken.Copy(&streams);
    }
    page->ClearContent();
    if (copy) {
      // The copies are the target's, in memory.
      TPdfBaseObject* copied = copy->AsObject();
      if (copied && copied->ObjectType() == otArray)
        for (const auto& item : static_cast<TPdfArray*>(copied)->ItemList())
          KeepWholeOperations(item->AsObject());
      else
        KeepWholeOperations(copied);
      page->Add("Contents", std::move(copy));
    }
  }
  if (const TPdfBaseObject* thumb = sourcePage.Lookup("Thumb")) page->Add("Thumb", untaken.Copy(thumb));
  // Everything else the page says of itself comes along as it stands: its transparency group, user
  // unit, separation and metadata entries change how it shows.
  for (const TPdfDictionary::TEntry& entry : sourcePage.Entries())
    if (!IsPageKeyCopiedApart(entry.Key)) page->Add(entry.Key, untaken.Copy(entry.Value.get()));
  for (const char* key : {"AA", "Names", "OpenAction"})
    page->DeleteKey(key);
  page->SetModified(true);
  return page;
}

std::unique_ptr<TPdfBaseObject> CopyForTarget(TPdfDocument& source, TPdfDocument& target,
                                              TPdfObjectIdMap& visitedRefs, const TPdfBaseObject* object) {
  TUntakenPages untaken(source, target, visitedRefs);
  return untaken.Copy(object);
}

std::unique_ptr<TPdfArray> CopiedExplicitDestination(TPdfDocument& source, TPdfDocument& target,
                                                     TPdfObjectIdMap& visitedRefs,
                                                     const TPdfBaseObject* value) {
  TOutlineCopy copy{source, target, visitedRefs, {}};
  return CopiedDestinationOf(copy, value);
}

const TPdfObjPageAttributes* DestinationPage(TPdfDocument& source, const TPdfBaseObject* value) {
  const TPdfArray* destination = SourceDestination(source, value);
  return destination && destination->Count() > 0 ? ItemPage(source, *destination) : nullptr;
}

TOutlineIndex::TOutlineIndex(TPdfDocument& source) {
  std::unordered_set<int32_t> visited;
  Add(source, source.Catalog().Lookup("Outlines"), -1, 0, visited);
  // An item of which nothing leads to a page (a title, a web link, another file, ...) goes with every
  // part, as it would stay in a join of any of its pages; items come after the item above them.
  for (size_t i = items_.size(); i-- > 1;)
    if (items_[i].NamesPage) items_[size_t(items_[i].Parent)].NamesPage = true;
  for (size_t i = 1; i < items_.size(); ++i)
    if (!items_[i].NamesPage) everywhere_.push_back(int32_t(i));
}

// Walks the items as CopyOutlineNode does (the same items end a chain or a level), numbering them in
// outline order.
void TOutlineIndex::Add(TPdfDocument& source, const TPdfBaseObject* sourceRef, int32_t parent, int depth,
                        std::unordered_set<int32_t>& visited) {
  if (!sourceRef || sourceRef->ObjectType() != otReference) return;
  if (BeyondOutlineDepth(depth)) {
    tooDeep_ = tooDeep_ || !visited.count(sourceRef->ObjectID());
    return;
  }
  if (!visited.insert(sourceRef->ObjectID()).second) return;
  const TPdfBaseObject* node = LoadedOrNull(sourceRef);
  if (!node || node->ObjectType() != otDictionary) return;
  const auto& item = *static_cast<const TPdfDictionary*>(node);
  const auto self = int32_t(items_.size());
  items_.push_back({sourceRef, parent, false});
  if (parent >= 0)
    if (const TPdfObjPageAttributes* page = DestinationPage(source, DestinationValue(item))) {
      byPage_.emplace(page->ObjectID(), self);
      items_.back().NamesPage = true;
    }
  for (const TPdfBaseObject* child = item.Lookup("First");
       child && child->ObjectType() == otReference && !visited.count(child->ObjectID());) {
    const TPdfBaseObject* childNode = LoadedOrNull(child);
    if (!childNode || childNode->ObjectType() != otDictionary) break;
    const TPdfBaseObject* next = static_cast<const TPdfDictionary*>(childNode)->Lookup("Next");
    Add(source, child, self, depth + 1, visited);
    child = next;
  }
}

TOutlinePlan TOutlineIndex::PlanFor(const TPdfObjectIdMap& map, int64_t& items) const {
  std::unordered_set<int32_t> marked;
  std::vector<int32_t> kept;
  // An item and those above it; the walk up ends at one marked before, so each is marked once.
  const auto mark = [&](int32_t i) {
    for (; i >= 0 && marked.insert(i).second; i = items_[size_t(i)].Parent)
      kept.push_back(i);
  };
  for (const auto& [sourceId, targetId] : map) {
    const auto [begin, end] = byPage_.equal_range(sourceId);
    for (auto it = begin; it != end; ++it)
      mark(it->second);
  }
  for (const int32_t i : everywhere_)
    mark(i);
  items = int64_t(kept.size());
  std::sort(kept.begin(), kept.end());
  TOutlinePlan plan;
  for (const int32_t i : kept)
    if (const int32_t parent = items_[size_t(i)].Parent; parent >= 0)
      plan[items_[size_t(parent)].Ref->ObjectID()].push_back(items_[size_t(i)].Ref);
  return plan;
}

bool AppendOutline(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                   const TOutlinePlan* plan, int64_t* visits, std::vector<std::string>* notCarried) {
  if (plan && plan->empty()) return false;
  const TPdfBaseObject* sourceRoot = source.Catalog().Lookup("Outlines");
  TPdfDictionary* sourceOutlines = nullptr;
  TPdfReference* first = nullptr;
  // The items are walked from /First: a root without /Last (readers follow /First too) keeps them all.
  if (!sourceRoot || sourceRoot->ObjectType() != otReference ||
      !source.Catalog().LookupDictionary("Outlines", sourceOutlines) ||
      !sourceOutlines->LookupReference("First", first))
    return false;

  TOutlineCopy copy{source, target, visitedRefs, {}, plan, 0, notCarried};
  std::unique_ptr<TPdfReference> copiedRoot;
  int32_t count = 0;
  bool namesPage = false;
  const bool rootCopied = CopyOutlineNode(copy, sourceRoot, nullptr, copiedRoot, count, namesPage, 0);
  if (visits) *visits += copy.Visits;
  if (!rootCopied) return false;
  TPdfBaseObject* copiedObject = copiedRoot->AsObject();
  if (!copiedObject || copiedObject->ObjectType() != otDictionary) return false;
  auto* copied = static_cast<TPdfDictionary*>(copiedObject);
  TPdfReference* newFirst = nullptr;
  TPdfReference* newLast = nullptr;
  TPdfDictionary* firstItem = nullptr;
  if (!copied->LookupReference("First", newFirst) || !copied->LookupReference("Last", newLast) ||
      !copied->LookupDictionary("First", firstItem))
    return false;

  TPdfObjectManager& objectManager = target.PdfObjectManager();
  TPdfCatalog& catalog = target.Catalog();
  std::unique_ptr<TPdfReference> rootRef;
  TPdfDictionary* root = nullptr;
  if (catalog.LookupDictionary("Outlines", root)) {
    TPdfReference* existing = nullptr;
    if (!catalog.LookupReference("Outlines", existing)) return false;
    rootRef = existing->Clone();
  } else {
    auto fresh = std::make_unique<TPdfDictionary>();
    fresh->AddName("Type", "Outlines");
    root = fresh.get();
    rootRef = objectManager.AddObjectRef(std::move(fresh));
  }

  TPdfReference* oldLast = nullptr;
  TPdfDictionary* oldLastItem = nullptr;
  if (root->LookupReference("Last", oldLast) && root->LookupDictionary("Last", oldLastItem)) {
    oldLastItem->Add("Next", newFirst->Clone());
    firstItem->Add("Prev", oldLast->Clone());
    oldLastItem->SetModified(true);
  }
  // Every top-level item of the copy hangs under the target's root; the walk ends at an item met before.
  std::unordered_set<const TPdfBaseObject*> seen;
  for (TPdfDictionary* item = firstItem; item && seen.insert(item).second;) {
    item->Add("Parent", rootRef->Clone());
    TPdfDictionary* next = nullptr;
    item = item->LookupDictionary("Next", next) ? next : nullptr;
  }
  if (!root->ContainsKey("First")) root->Add("First", newFirst->Clone());
  root->Add("Last", newLast->Clone());
  // The root's count of visible items grows by what was appended.
  int32_t rootCount = 0;
  root->LookupInteger("Count", rootCount);
  if (count > 0) root->AddInteger("Count", (rootCount > 0 ? rootCount : 0) + count);
  root->SetModified(true);
  TPdfReference* outlines = nullptr;
  if (!catalog.LookupReference("Outlines", outlines)) catalog.Add("Outlines", std::move(rootRef));
  catalog.SetModified(true);
  return true;
}

int64_t FormFieldCount(TPdfDocument& source) {
  TPdfDictionary* form = nullptr;
  TPdfArray* fields = nullptr;
  if (!source.Catalog().LookupDictionary("AcroForm", form) || !form->LookupArray("Fields", fields)) return 0;
  std::unordered_set<const TPdfArray*> walked{fields};
  std::vector<const TPdfArray*> stack{fields};
  int64_t count = 0;
  while (!stack.empty()) {
    const TPdfArray* array = stack.back();
    stack.pop_back();
    count += array->Count();
    for (int32_t i = 0; i < array->Count(); ++i) {
      TPdfDictionary* field = nullptr;
      TPdfArray* kids = nullptr;
      if (LoadedOrNull(array->Items(i)) && array->GetDictionaryValue(i, field) &&
          field->LookupArray("Kids", kids) && walked.insert(kids).second)
        stack.push_back(kids);
    }
  }
  return count;
}

// The calculation order lists fields of the form: a field the copy did not take (its widgets all on
// pages left out) goes from it, and so does the order once none is left. The fields are walked once
// each, as the form's /Fields and /Kids reach them.
void PruneCalculationOrder(TPdfDictionary& form) {
  TPdfArray* order = nullptr;
  if (!form.LookupArray("CO", order)) return;
  std::unordered_set<const TPdfDictionary*> present;
  TPdfArray* fields = nullptr;
  if (form.LookupArray("Fields", fields)) {
    std::unordered_set<const TPdfArray*> walked{fields};
    std::vector<TPdfArray*> stack{fields};
    while (!stack.empty()) {
      TPdfArray* array = stack.back();
      stack.pop_back();
      for (int32_t i = 0; i < array->Count(); ++i) {
        TPdfDictionary* field = nullptr;
        TPdfArray* kids = nullptr;
        if (!array->GetDictionaryValue(i, field)) continue;
        present.insert(field);
        if (field->LookupArray("Kids", kids) && walked.insert(kids).second) stack.push_back(kids);
      }
    }
  }
  const int32_t listed = order->Count();
  for (int32_t i = listed; i-- > 0;)
    if (TPdfDictionary* field = nullptr; !order->GetDictionaryValue(i, field) || !present.contains(field))
      order->Delete(i);
  if (order->Count() == listed) return;
  order->SetModified(true);
  if (order->Count() == 0) form.DeleteKey("CO");
  form.SetModified(true);
}

bool AppendAcroForm(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                    std::vector<std::string>* notCarried, TRenamedFields* renamed) {
  TPdfDictionary* sourceForm = nullptr;
  TPdfDictionary* targetForm = nullptr;
  if (!source.Catalog().LookupDictionary("AcroForm", sourceForm)) return false;
  const auto leaveOut = [notCarried](const std::string& key) {
    if (notCarried) notCarried->push_back("/AcroForm/" + key);
  };
  // An XFA form describes the pages of its own document: a reader that knows XFA would show it in
  // place of the joined pages.
  if (sourceForm->ContainsKey("XFA")) leaveOut("XFA");
  TUntakenPages untaken(source, target, visitedRefs);
  if (target.Catalog().LookupDictionary("AcroForm", targetForm)) {
    const bool merged = MergeFormFields(*targetForm, *sourceForm, untaken, renamed);
    MergeFormEntries(*targetForm, *sourceForm, untaken, leaveOut);
    PruneCalculationOrder(*targetForm);
    return merged;
  }
  std::unique_ptr<TPdfBaseObject> copy = untaken.Copy(sourceForm);
  if (!copy || copy->ObjectType() != otDictionary) return false;
  auto& form = static_cast<TPdfDictionary&>(*copy);
  form.DeleteKey("XFA");
  int32_t flags = 0;
  if (form.LookupInteger("SigFlags", flags) && (flags & ~kSignaturesExist) != 0)
    form.AddInteger("SigFlags", flags & kSignaturesExist);
  TPdfArray* fields = nullptr;
  if (form.LookupArray("Fields", fields)) PruneEmptyFields(*fields, untaken);
  PruneCalculationOrder(form);
  TPdfCatalog& catalog = target.Catalog();
  catalog.Add("AcroForm", target.PdfObjectManager().AddObjectRef(std::move(copy)));
  catalog.SetModified(true);
  return true;
}

bool IsSignatureValue(const TPdfBaseObject* object) {
  if (!object || object->ObjectType() != otDictionary) return false;
  const auto& dictionary = *static_cast<const TPdfDictionary*>(object);
  std::string type;
  if (dictionary.LookupName("Type", type) && (type == "Sig" || type == "DocTimeStamp")) return true;
  return dictionary.ContainsKey("ByteRange") && dictionary.ContainsKey("Contents");
}

std::vector<std::string> SignedFieldNames(TPdfDocument& source, const TPdfObjectIdMap* taken) {
  std::vector<std::string> names;
  TPdfDictionary* form = nullptr;
  TPdfArray* fields = nullptr;
  if (!source.Catalog().LookupDictionary("AcroForm", form) || !form->LookupArray("Fields", fields))
    return names;
  std::optional<TUntakenParts> untaken;
  if (taken) untaken.emplace(source, *taken);
  // A field goes with a copy through the map when one of its widgets does: the field itself when it has
  // no kids, else a kid (a direct one cannot be told apart and counts as going).
  const auto copied = [&](const TPdfDictionary& field, const TPdfBaseObject* reference) {
    if (!untaken) return true;
    const auto goes = [&](const TPdfBaseObject* widget) {
      return widget->ObjectType() != otReference || !untaken->IsUntakenAnnotation(widget->ObjectID());
    };
    TPdfArray* kids = nullptr;
    if (!LoadedOrNull(field.Lookup("Kids")) || !field.LookupArray("Kids", kids)) return goes(reference);
    for (int32_t i = 0; i < kids->Count(); ++i)
      if (goes(kids->Items(i))) return true;
    return false;
  };
  // Every field once, with the name of the field above it; each array of kids is walked once.
  std::unordered_set<const TPdfArray*> walked{fields};
  std::unordered_set<const TPdfBaseObject*> seen;
  std::vector<std::pair<const TPdfArray*, std::string>> stack{{fields, {}}};
  while (!stack.empty()) {
    const auto [array, parent] = stack.back();
    stack.pop_back();
    for (int32_t i = 0; i < array->Count(); ++i) {
      const TPdfBaseObject* object = LoadedOrNull(array->Items(i));
      if (!object || object->ObjectType() != otDictionary || !seen.insert(object).second) continue;
      const auto& field = *static_cast<const TPdfDictionary*>(object);
      std::string partial;
      std::string name = parent;
      if (field.LookupUnicodeString("T", partial)) name = name.empty() ? partial : name + "." + partial;
      if (IsSignatureValue(LoadedOrNull(field.Lookup("V"))) && copied(field, array->Items(i)))
        names.push_back(name);
      TPdfArray* kids = nullptr;
      if (LoadedOrNull(field.Lookup("Kids")) && field.LookupArray("Kids", kids) && walked.insert(kids).second)
        stack.emplace_back(kids, name);
    }
  }
  return names;
}

bool AlikeValues(const TPdfBaseObject* first, const TPdfBaseObject* second) {
  int64_t budget = kMaxAlikeVisits;
  std::set<std::pair<const TPdfBaseObject*, const TPdfBaseObject*>> compared;
  std::vector<std::pair<const TPdfBaseObject*, const TPdfBaseObject*>> pending{{first, second}};
  const auto value = [](const TPdfBaseObject* item) -> const TPdfBaseObject* {
    const TPdfBaseObject* resolved = LoadedOrNull(item);
    return resolved && resolved->ObjectType() != otNull ? resolved : nullptr;
  };
  while (!pending.empty()) {
    if (--budget < 0) return false;
    const TPdfBaseObject* a = value(pending.back().first);
    const TPdfBaseObject* b = value(pending.back().second);
    pending.pop_back();
    if (!a || !b) {
      if (a != b) return false;
      continue;
    }
    if (a->ObjectType() != b->ObjectType()) return false;
    if (!compared.emplace(a, b).second) continue;
    switch (a->ObjectType()) {
      case otBoolean:
        if (static_cast<const TPdfBoolean*>(a)->Value() != static_cast<const TPdfBoolean*>(b)->Value())
          return false;
        break;
      case otNumber:
        if (static_cast<const TPdfNumber*>(a)->AsSingle() != static_cast<const TPdfNumber*>(b)->AsSingle())
          return false;
        break;
      case otName:
        if (static_cast<const TPdfName*>(a)->Name() != static_cast<const TPdfName*>(b)->Name()) return false;
        break;
      case otString:
        if (static_cast<const TPdfString*>(a)->TextAsByteString() !=
            static_cast<const TPdfString*>(b)->TextAsByteString())
          return false;
        break;
      case otArray: {
        const auto& x = *static_cast<const TPdfArray*>(a);
        const auto& y = *static_cast<const TPdfArray*>(b);
        if (x.Count() != y.Count()) return false;
        for (int32_t i = 0; i < x.Count(); ++i)
          pending.emplace_back(x.Items(i), y.Items(i));
        break;
      }
      case otDictionary: {
        const auto& x = *static_cast<const TPdfDictionary*>(a);
        const auto& y = *static_cast<const TPdfDictionary*>(b);
        if (x.Count() != y.Count()) return false;
        for (const TPdfDictionary::TEntry& entry : x.Entries()) {
          if (!y.ContainsKey(entry.Key)) return false;
          pending.emplace_back(entry.Value.get(), y.Lookup(entry.Key));
        }
        break;
      }
      default:
        // Streams and what else there is are not compared: such values count as different.
        return false;
    }
  }
  return true;
}
