#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "Common/Numbers.h"
#include "Common/WorkTally.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Nodes that a rebuild gives at most this many kids; a node with more than kMaxBalancedKids counts as
// unbalanced.
constexpr int32_t kRebuildKids = 10;
constexpr int32_t kMaxBalancedKids = 20;

// A page met again on another path gets a copy of its own; past this many copies (a node that names
// one page hundreds of thousands of times) further repeats are dropped.
constexpr int32_t kMaxRepeatCopies = 100000;
// What the copies may bring along in all: a copy holds the page's direct objects anew and lists every
// annotation of the page, and each entry goes wherever the page goes (a join writes it again for every
// copy). A page of 500 annotations named 20,000 times would otherwise bring ten million of them.
constexpr int64_t kMaxRepeatWeight = 1000000;
// Pages that the linearization parameters of a file cut short claim and that cannot be found stand in
// as empty pages, at most this many and one for every kHeldBytesPerClaimedPage bytes the file still
// holds, so that parameters of a few bytes cannot make a document of millions of pages.
constexpr int64_t kMinClaimedStandIns = 256;
constexpr int64_t kHeldBytesPerClaimedPage = 8;
// /Parent chains followed upwards for inherited values of a page found outside the tree.
constexpr int32_t kMaxParentSteps = 1000;

// The page entries a node passes down, in the order of TInherited; bit i of a page's note stands for
// kInheritedKeys[i].
constexpr const char* kInheritedKeys[] = {"Resources", "MediaBox", "CropBox"};

// Whether the dictionary has a usable value of kInheritedKeys[bit]: resources a dictionary, boxes four
// numbers enclosing an area (an own box without one gives way to the inherited box).
bool HasInheritable(const TPdfDictionary& dictionary, size_t bit) {
  if (bit != 0) return HasBoxWithArea(dictionary, kInheritedKeys[bit]);
  const TPdfBaseObject* value = dictionary.LookupAndResolve(kInheritedKeys[bit]);
  return value && value->ObjectType() == otDictionary;
}

uint64_t ReferenceKey(int32_t objectId, int32_t generationId) {
  return uint64_t(uint32_t(objectId)) << 32 | uint32_t(generationId);
}

// The /Type of a tree dictionary: its name, else "Pages" with /Kids and "Page" without.
std::string TreeKind(const TPdfDictionary& dictionary) {
  std::string kind;
  if (dictionary.LookupName("Type", kind)) return kind;
  TPdfArray* kids = nullptr;
  return dictionary.LookupArray("Kids", kids) ? "Pages" : "Page";
}

// The sub-dictionaries of /Resources that are dropped when empty, with the resource object's operation
// that forgets them.
struct TEmptyResourceKey {
  const char* Key;
  void (TPdfObjResourceDictionary::*Remove)();
};
constexpr TEmptyResourceKey kEmptyResourceKeys[] = {
    {"Font", &TPdfObjResourceDictionary::RemoveFontDict},
    {"XObject", &TPdfObjResourceDictionary::RemoveXObjectDict},
    {"Shading", &TPdfObjResourceDictionary::RemoveShadingDict},
    {"Pattern", &TPdfObjResourceDictionary::RemovePatternDict},
    {"ExtGState", &TPdfObjResourceDictionary::RemoveExtGraphicsStateDict},
    {"ColorSpace", &TPdfObjResourceDictionary::RemoveColorSpaceDict},
};

// The objects a copy of the page holds of its own (its direct objects; a reference counts as one), and
// the annotations a list it refers to names: what each further copy of it costs.
int64_t RepeatWeight(const TPdfDictionary& page) {
  int64_t weight = 0;
  std::vector<const TPdfBaseObject*> stack{&page};
  while (!stack.empty()) {
    const TPdfBaseObject* object = stack.back();
    stack.pop_back();
    ++weight;
    if (object->ObjectType() == otDictionary) {
      for (const TPdfDictionary::TEntry& entry : static_cast<const TPdfDictionary*>(object)->Entries())
        if (entry.Value) stack.push_back(entry.Value.get());
    } else if (object->ObjectType() == otArray) {
      for (const auto& item : static_cast<const TPdfArray*>(object)->ItemList())
        stack.push_back(item.get());
    }
  }
  const TPdfBaseObject* annots = page.Lookup("Annots");
  if (annots && annots->ObjectType() == otReference) {
    TPdfArray* list = nullptr;
    try {
      if (page.LookupArray("Annots", list)) weight += list->Count();
    } catch (const EPdfObjectLoadError&) {
    }
  }
  return weight;
}

}  // namespace

TPdfPageTree::TPdfPageTree(TPdfObjectManager* objectManager, TFontManagerPtr fontManager, TObject* document)
    : objectManager_(objectManager),
      fontManager_(std::move(fontManager)),
      document_(document),
      progress_(std::make_shared<TPdfProgressObject>()) {}

TPdfPageTree::~TPdfPageTree() = default;

void TPdfPageTree::Clear() {
  pageList_.clear();
  writtenIds_.clear();
  writtenCount_ = 0;
  appendPath_.clear();
  ListChanged();
  initialized_ = false;
  rootNode_ = nullptr;
}

TPdfDictionary* TPdfPageTree::Catalog() {
  if (catalogProvider_) return catalogProvider_();
  return objectManager_ ? objectManager_->GetRootObject() : nullptr;
}

std::unique_ptr<TPdfReference> TPdfPageTree::ReferenceTo(const TPdfBaseObject& object) const {
  return TPdfReference::CreateReference(object.ObjectID(), object.GenerationID(), objectManager_);
}

std::unique_ptr<TPdfObjPageAttributes> TPdfPageTree::NewPage() const {
  auto page = std::make_unique<TPdfObjPageAttributes>(objectManager_, fontManager_);
  page->SetProgress(progress_);
  return page;
}

template <class T>
T* TPdfPageTree::Typify(TPdfDictionary* generic, int32_t objectId, int32_t generationId,
                        std::unique_ptr<T> typed) {
  // Only the table's own object may be replaced: anything else would leave the typed object freed
  // and the list pointing at it.
  if (objectId <= 0 || objectManager_->GetObjectByID(objectId, generationId) != generic) return nullptr;
  typed->Assign(*generic, true);
  typed->SetModified(generic->Modified());
  T* kept = typed.get();
  objectManager_->ReplaceDirectObject(generic, std::move(typed));
  // generic is freed from here on.
  return objectManager_->GetObjectByID(objectId, generationId) == kept ? kept : nullptr;
}

// ---- Root and walk ----

TPdfDictPageNode* TPdfPageTree::RootNode() {
  if (rootNode_) return rootNode_;
  if (!objectManager_) return nullptr;
  TPdfBaseObject* root = objectManager_->GetPageTreeRoot();
  if (!root || root->ObjectType() != otDictionary) return nullptr;
  auto* dictionary = static_cast<TPdfDictionary*>(root);
  std::string kind;
  if (!dictionary->LookupName("Type", kind)) kind = "Pages";
  const TPdfReference* pages = objectManager_->GetPagesReference();
  const int32_t objectId = pages ? pages->ObjectID() : 0;
  const int32_t generationId = pages ? pages->GenerationID() : 0;
  if (kind == "Page") {
    auto* page = dynamic_cast<TPdfObjPageAttributes*>(dictionary);
    rootNode_ = page ? page : Typify(dictionary, objectId, generationId, NewPage());
  } else {
    auto* node = dynamic_cast<TPdfDictPageNode*>(dictionary);
    if (node && !dynamic_cast<TPdfObjPageAttributes*>(node))
      rootNode_ = node;
    else
      rootNode_ = Typify(dictionary, objectId, generationId, std::make_unique<TPdfDictPageNode>());
  }
  // References hold no cached target in this object model: once the table holds the typed object,
  // every reference to the root resolves to it.
  return rootNode_;
}

void TPdfPageTree::InitPageTree() {
  if (initialized_) return;
  try {
    Walk();
  } catch (const Exception& error) {
    throw Exception("Fehler bei Seiteninitialisierung: " + error.Message());
  }
  initialized_ = true;
}

void TPdfPageTree::PreparePage(TPdfObjPageAttributes& page) {
  page.SetProgress(progress_);
  page.SetPdfDocument(document_);
  page.OnOpenPageAction = [this](TObject* sender, TPdfDictionary* action) {
    if (OnPageAction) OnPageAction(sender, action);
  };
  page.OnClosePageAction = page.OnOpenPageAction;
}

void TPdfPageTree::Walk() {
  pageList_.clear();
  ListChanged();
  // The pages an earlier walk left out stay left out as long as the tree it cut is the table's: a root
  // still typed is that tree. A root read afresh (another document, objects read again) is walked
  // from scratch.
  const TPdfBaseObject* tableRoot = objectManager_ ? objectManager_->GetPageTreeRoot() : nullptr;
  if (!dynamic_cast<const TPdfDictPageNode*>(tableRoot)) pagesLeftOut_ = 0;
  TWalkState state;
  // A shared budget counts what the other trees made; this tree's last walk is given back first.
  if (repeatBudget_) {
    repeatBudget_->Copies -= repeatDrawn_.Copies;
    repeatBudget_->Weight -= repeatDrawn_.Weight;
    state.Copies = repeatBudget_->Copies;
    state.Weight = repeatBudget_->Weight;
  }
  const TPageRepeatBudget before{state.Copies, state.Weight};
  TStream* source = objectManager_ ? objectManager_->GetStream() : nullptr;
  state.ClaimsLeft =
      std::max(kMinClaimedStandIns, (source ? source->GetSize() : 0) / kHeldBytesPerClaimedPage);
  if (TPdfDictPageNode* root = RootNode()) {
    std::vector<TWalkFrame> stack;
    const TPdfReference* pages = objectManager_->GetPagesReference();
    const uint64_t rootKey = pages ? ReferenceKey(pages->ObjectID(), pages->GenerationID()) : 0;
    if (rootKey) state.Reached.insert(rootKey);
    // The root's kind was decided when it was typed.
    VisitKid(root, dynamic_cast<TPdfObjPageAttributes*>(root) != nullptr, root->ObjectID(),
             root->GenerationID(), rootKey, nullptr, TInherited{}, state, stack);
    while (!stack.empty())
      WalkStep(state, stack);
    for (TPdfArray* kids : state.Shortened)
      kids->DeleteIf([&](const TPdfBaseObject& item) { return state.Placeholders.count(&item) > 0; });
  }
  // A tree of nothing but stand-ins is no better than none: the page objects of the file are then
  // taken when there are any.
  const bool onlyStandIns = std::all_of(pageList_.begin(), pageList_.end(),
                                        [](const TPdfObjPageAttributes* page) { return page->IsStandIn(); });
  if (onlyStandIns && TreeMayHoldPages(state)) {
    std::vector<TPdfObjPageAttributes*> standIns;
    standIns.swap(pageList_);
    CollectLoosePages(state);
    if (pageList_.empty()) pageList_.swap(standIns);
  } else {
    StandInForLinearizedClaim(state);
  }
  if (repeatBudget_) {
    repeatDrawn_ = {state.Copies - before.Copies, state.Weight - before.Weight};
    repeatBudget_->Copies = state.Copies;
    repeatBudget_->Weight = state.Weight;
  }
  if (state.StandIns) SizeStandIns();
}

void TPdfPageTree::WalkStep(TWalkState& state, std::vector<TWalkFrame>& stack) {
  TWalkFrame& frame = stack.back();
  if (!frame.Kids || frame.Index >= frame.Kids->Count()) {
    StandInForCount(frame, state, stack);
    state.Ancestors.erase(stack.back().Key);
    stack.pop_back();
    return;
  }
  TPdfBaseObject* item = frame.Kids->Items(frame.Index);
  TPdfDictPageNode* parent = frame.Node;
  const TInherited inherited = frame.Inherited;
  if (item->ObjectType() == otReference) {
    const auto* reference = static_cast<const TPdfReference*>(item);
    const int32_t objectId = reference->ObjectID();
    const int32_t generationId = reference->GenerationID();
    const uint64_t key = ReferenceKey(objectId, generationId);
    TPdfBaseObject* target = nullptr;
    try {
      target = reference->AsObject();
    } catch (const EPdfObjectLoadError&) {
      target = nullptr;
    }
    if (!target || target->ObjectType() != otDictionary) {
      // A kid whose object is missing or cannot be read: an empty page keeps its place, so the pages
      // after it keep their numbers and the loss is seen.
      StandIn(frame, state, stack);
      return;
    }
    if (state.Ancestors.count(key)) {
      // A node that holds itself, directly or further down: the loop is cut here.
      RemoveKid(frame, state);
      return;
    }
    if (!state.Reached.insert(key).second) {
      // A page met before on another path: this place gets a copy of its own, so every place in the
      // tree shows its page, and the pages can be changed and written apart. A node met again is
      // damage and is not expanded again: a tree whose nodes each name the next twice would otherwise
      // double at every level.
      if (TreeKind(*static_cast<TPdfDictionary*>(target)) == "Pages") {
        RemoveKid(frame, state);
        return;
      }
      auto* original = static_cast<TPdfDictionary*>(target);
      auto weight = state.Weights.find(original);
      if (weight == state.Weights.end())
        weight = state.Weights.emplace(original, RepeatWeight(*original)).first;
      if (state.Copies >= kMaxRepeatCopies || state.Weight + weight->second > kMaxRepeatWeight) {
        ++pagesLeftOut_;
        RemoveKid(frame, state);
        return;
      }
      ++state.Copies;
      state.Weight += weight->second;
      std::unique_ptr<TPdfBaseObject> copy = original->Clone();
      auto& dictionary = static_cast<TPdfDictionary&>(*copy);
      // What the first place passed down is not this place's to keep.
      if (const auto added = state.InheritedKeys.find(original); added != state.InheritedKeys.end())
        for (size_t bit = 0; bit < std::size(kInheritedKeys); ++bit)
          if (added->second & (1u << bit)) dictionary.DeleteKey(kInheritedKeys[bit]);
      if (parent->ObjectID() > 0) dictionary.Add("Parent", ReferenceTo(*parent));
      ReplaceKid(frame, objectManager_->AddObjectRef(std::move(copy)), state, stack);
      return;
    }
    ++frame.Index;
    VisitKid(static_cast<TPdfDictionary*>(target), TreeKind(*static_cast<TPdfDictionary*>(target)) != "Pages",
             objectId, generationId, key, parent, inherited, state, stack);
    return;
  }
  if (item->ObjectType() == otDictionary && TreeKind(*static_cast<TPdfDictionary*>(item)) == "Page") {
    // A page written directly into /Kids becomes an indirect object in the same place.
    ReplaceKid(frame, objectManager_->AddObjectRef(static_cast<TPdfDictionary*>(item)->Clone()), state,
               stack);
    return;
  }
  ++frame.Index;
}

void TPdfPageTree::StandIn(TWalkFrame& frame, TWalkState& state, std::vector<TWalkFrame>& stack) {
  frame.LostKid = true;
  // Stand-ins are new objects like the copies of repeated pages, and share their budget.
  if (state.Copies >= kMaxRepeatCopies || state.Weight >= kMaxRepeatWeight) {
    ++pagesLeftOut_;
    RemoveKid(frame, state);
    return;
  }
  ReplaceKid(frame, NewStandIn(frame.Node, state), state, stack);
}

std::unique_ptr<TPdfReference> TPdfPageTree::NewStandIn(TPdfDictPageNode* parent, TWalkState& state) {
  ++state.Copies;
  ++state.Weight;
  std::unique_ptr<TPdfObjPageAttributes> page = NewPage();
  page->AddName("Type", "Page");
  if (parent && parent->ObjectID() > 0) page->Add("Parent", ReferenceTo(*parent));
  page->SetStandIn();
  state.StandIns = true;
  // The table never gives a new object the number of one the file refers to: a lost page's number
  // stays lost, and nothing that referred to it reaches the stand-in.
  return objectManager_->AddObjectRef(std::move(page));
}

void TPdfPageTree::StandInForCount(const TWalkFrame& frame, TWalkState& state,
                                   std::vector<TWalkFrame>& stack) {
  TPdfDictPageNode* node = frame.Node;
  int32_t count = 0;
  if (!node || dynamic_cast<TPdfObjPageAttributes*>(node) || !node->LookupInteger("Count", count)) return;
  // A sound node's count is no reason to make pages: only one that lost kids is believed.
  const bool cut =
      node->ObjectID() > 0 && objectManager_->ListingOf(node->ObjectID(), node->GenerationID()) ==
                                  TPdfObjectManager::TListing::lsPartly;
  if (!cut && !frame.LostKid) return;
  const int64_t found = int64_t(pageList_.size() - frame.FirstPage);
  if (int64_t(count) <= found) return;
  AppendClaimedStandIns(int64_t(count) - found, node, frame.Inherited, state, stack);
}

void TPdfPageTree::StandInForLinearizedClaim(TWalkState& state) {
  const TPdfObjectManager::TClaimedPages& claim = objectManager_->ClaimedPages();
  if (claim.PageCount <= int64_t(pageList_.size()) || pageList_.empty()) return;
  // A whole file's parameters that say more than its tree are a writer's error, not pages lost.
  if (!objectManager_->IsRepaired() && objectManager_->Repairs().Empty()) return;
  TPdfDictPageNode* root = RootNode();
  if (root && dynamic_cast<TPdfObjPageAttributes*>(root)) root = nullptr;
  std::vector<TWalkFrame> stack;
  AppendClaimedStandIns(int64_t(claim.PageCount) - int64_t(pageList_.size()), root, TInherited{}, state,
                        stack);
}

void TPdfPageTree::AppendClaimedStandIns(int64_t count, TPdfDictPageNode* parent, const TInherited& inherited,
                                         TWalkState& state, std::vector<TWalkFrame>& stack) {
  TPdfArray* kids = nullptr;
  if (parent && !parent->LookupArray("Kids", kids)) {
    parent->Add("Kids", std::make_unique<TPdfArray>());
    parent->LookupArray("Kids", kids);
  }
  for (int64_t i = 0; i < count; ++i) {
    if (state.ClaimsLeft <= 0 || state.Copies >= kMaxRepeatCopies || state.Weight >= kMaxRepeatWeight) {
      pagesLeftOut_ += int32_t(std::min<int64_t>(count - i, INT32_MAX - pagesLeftOut_));
      break;
    }
    --state.ClaimsLeft;
    std::unique_ptr<TPdfReference> reference = NewStandIn(parent, state);
    auto* page = static_cast<TPdfDictionary*>(reference->AsObject());
    const int32_t objectId = reference->ObjectID();
    const int32_t generationId = reference->GenerationID();
    if (kids) {
      kids->Add(std::move(reference));
      kids->SetModified(true);
      parent->SetModified(true);
    }
    VisitKid(page, true, objectId, generationId, ReferenceKey(objectId, generationId), parent, inherited,
             state, stack);
  }
  objectManager_->SetRepaired();
}

void TPdfPageTree::SizeStandIns() {
  // A stand-in that inherits no box takes the box of the nearest readable page before it, else after.
  const auto readableBox = [](const TPdfObjPageAttributes* page) {
    return page && !page->IsStandIn() && HasBoxWithArea(*page, "MediaBox") ? page->Lookup("MediaBox")
                                                                           : nullptr;
  };
  std::vector<const TPdfBaseObject*> before(pageList_.size(), nullptr);
  const TPdfBaseObject* last = nullptr;
  for (size_t i = 0; i < pageList_.size(); ++i) {
    if (const TPdfBaseObject* box = readableBox(pageList_[i])) last = box;
    before[i] = last;
  }
  const TPdfBaseObject* next = nullptr;
  for (size_t i = pageList_.size(); i-- > 0;) {
    TPdfObjPageAttributes* page = pageList_[i];
    if (const TPdfBaseObject* box = readableBox(page)) next = box;
    if (!page || !page->IsStandIn() || HasBoxWithArea(*page, "MediaBox")) continue;
    const TPdfBaseObject* box = before[i] ? before[i] : next;
    if (box) page->Add("MediaBox", box->Clone());
  }
}

void TPdfPageTree::RemoveKid(TWalkFrame& frame, TWalkState& state) {
  state.Cut = true;
  // A placeholder takes the kid's place now, and leaves /Kids when the walk ends: taking each kid out
  // at once moved every kid after it, which made a node of many repeats cost their square.
  auto placeholder = std::make_unique<TPdfNull>();
  state.Placeholders.insert(placeholder.get());
  if (state.ShortenedSet.insert(frame.Kids).second) state.Shortened.push_back(frame.Kids);
  frame.Kids->Replace(frame.Index++, std::move(placeholder));
  frame.Kids->SetModified(true);
  frame.Node->SetModified(true);
  objectManager_->SetRepaired();
}

void TPdfPageTree::ReplaceKid(TWalkFrame& frame, std::unique_ptr<TPdfReference> reference, TWalkState& state,
                              std::vector<TWalkFrame>& stack) {
  const int32_t objectId = reference->ObjectID();
  const int32_t generationId = reference->GenerationID();
  const uint64_t key = ReferenceKey(objectId, generationId);
  state.Reached.insert(key);
  TPdfBaseObject* object = reference->AsObject();
  frame.Kids->Replace(frame.Index++, std::move(reference));
  frame.Kids->SetModified(true);
  frame.Node->SetModified(true);
  objectManager_->SetRepaired();
  TPdfDictPageNode* parent = frame.Node;
  const TInherited inherited = frame.Inherited;
  // frame may move when a node is pushed: nothing of it is used from here on.
  if (object && object->ObjectType() == otDictionary)
    VisitKid(static_cast<TPdfDictionary*>(object), TreeKind(*static_cast<TPdfDictionary*>(object)) != "Pages",
             objectId, generationId, key, parent, inherited, state, stack);
}

void TPdfPageTree::VisitKid(TPdfDictionary* kid, bool isPage, int32_t objectId, int32_t generationId,
                            uint64_t key, TPdfDictPageNode* parent, const TInherited& inherited,
                            TWalkState& state, std::vector<TWalkFrame>& stack) {
  if (isPage) {
    auto* page = dynamic_cast<TPdfObjPageAttributes*>(kid);
    if (!page) page = Typify(kid, objectId, generationId, NewPage());
    if (!page) return;
    page->SetParent(parent);
    // What the nodes pass down is copied as it stands: a reference stays a reference, so pages that
    // inherit shared resources keep sharing them. The keys given are noted: a copy made for another
    // place in the tree takes what is passed down there instead.
    const TPdfBaseObject* passed[] = {inherited.Resources, inherited.MediaBox, inherited.CropBox};
    uint8_t added = 0;
    for (size_t bit = 0; bit < std::size(kInheritedKeys); ++bit) {
      if (!passed[bit]) continue;
      if (HasInheritable(*page, bit)) continue;
      page->Add(kInheritedKeys[bit], passed[bit]->Clone());
      added |= uint8_t(1u << bit);
    }
    if (added) state.InheritedKeys[page] = added;
    int32_t rotate = 0;
    page->SetCurrentRotation(page->LookupInteger("Rotate", rotate) ? rotate : inherited.Rotate);
    PreparePage(*page);
    pageList_.push_back(page);
    return;
  }
  auto* node = dynamic_cast<TPdfDictPageNode*>(kid);
  if (!node || dynamic_cast<TPdfObjPageAttributes*>(node))
    node = Typify(kid, objectId, generationId, std::make_unique<TPdfDictPageNode>());
  if (!node) return;
  TInherited passed = inherited;
  TPdfDictionary* resources = nullptr;
  if (node->LookupDictionary("Resources", resources)) passed.Resources = node->Lookup("Resources");
  if (HasInheritable(*node, 1)) passed.MediaBox = node->Lookup("MediaBox");
  if (HasInheritable(*node, 2)) passed.CropBox = node->Lookup("CropBox");
  int32_t rotate = 0;
  if (node->LookupInteger("Rotate", rotate)) passed.Rotate = rotate;
  node->SetCurrentRotation(passed.Rotate);
  node->SetParent(parent);
  node->SetProgress(progress_);
  TPdfArray* kids = nullptr;
  node->LookupArray("Kids", kids);
  if (key) state.Ancestors.insert(key);
  stack.push_back({node, kids, 0, passed, key, pageList_.size(), false});
}

bool TPdfPageTree::TreeMayHoldPages(const TWalkState& state) {
  // A well-formed empty tree (a new document, a file without pages) is what it says.
  if (state.Cut) return true;
  TPdfDictPageNode* root = RootNode();
  if (!root) return true;
  // A root the file's catalog does not name stands in for one that is missing.
  TPdfDictionary* catalog = objectManager_->GetRootObject();
  TPdfReference* named = nullptr;
  if (!catalog || !catalog->LookupReference("Pages", named) || named->ObjectID() != root->ObjectID())
    return true;
  // A root without /Kids (the stand-in for a missing one among them) is not a tree.
  TPdfArray* kids = nullptr;
  int32_t count = 0;
  return !root->LookupArray("Kids", kids) || kids->Count() > 0 ||
         (root->LookupInteger("Count", count) && count != 0);
}

void TPdfPageTree::CollectLoosePages(TWalkState& state) {
  // Each object is looked at in a copy of its own that goes again at once, so the scan holds one object
  // of the file at a time; only the pages stay in the table.
  const TPdfObjectManager::TClaimedPages& claim = objectManager_->ClaimedPages();
  for (const auto& [objectId, generationId] : objectManager_->GetObjectsInFileOrder()) {
    const std::unique_ptr<TPdfReference> reference =
        TPdfReference::CreateReference(objectId, generationId, objectManager_);
    TPdfObjectHandle probe;
    try {
      probe = objectManager_->LoadIndirectObject(*reference, lcTempObject, nullptr);
    } catch (const Exception&) {
      continue;
    }
    if (!probe || probe->ObjectType() != otDictionary) continue;
    const auto& dictionary = static_cast<const TPdfDictionary&>(*probe.Get());
    std::string type;
    TPdfArray* kids = nullptr;
    if (!dictionary.LookupName("Type", type) || type != "Page" || dictionary.LookupArray("Kids", kids))
      continue;
    TPdfBaseObject* object = objectManager_->GetObjectByID(objectId, generationId);
    if (!object || object->ObjectType() != otDictionary) continue;
    auto* page = dynamic_cast<TPdfObjPageAttributes*>(object);
    if (!page) page = Typify(static_cast<TPdfDictionary*>(object), objectId, generationId, NewPage());
    if (!page) continue;
    InheritAlongParents(*page);
    PreparePage(*page);
    // A linearized file holds its pages in their order, but names its first page apart: it may stand
    // after objects of other pages, and is the first page all the same.
    if (claim.PageCount > 0 && objectId == claim.FirstPageObjectNumber)
      pageList_.insert(pageList_.begin(), page);
    else
      pageList_.push_back(page);
  }
  if (pageList_.empty()) return;
  objectManager_->SetRepaired();
  // The pages a linearized file claims beyond those found lay where the file was cut, after the others:
  // each is an empty page in its place, so that the pages keep their numbers and the loss is seen.
  const int64_t claimed = std::min<int64_t>(
      claim.PageCount,
      int64_t(pageList_.size()) + std::max(kMinClaimedStandIns, claim.FileSize / kHeldBytesPerClaimedPage));
  for (int64_t i = int64_t(pageList_.size()); i < claimed; ++i) {
    if (state.Copies >= kMaxRepeatCopies || state.Weight >= kMaxRepeatWeight) {
      pagesLeftOut_ += int32_t(claimed - i);
      break;
    }
    std::unique_ptr<TPdfReference> reference = NewStandIn(nullptr, state);
    auto* page = static_cast<TPdfObjPageAttributes*>(reference->AsObject());
    PreparePage(*page);
    pageList_.push_back(page);
  }
  // A tree of their own, so that pages can be inserted and the document saved as usual.
  RebuildPageTree();
}

void TPdfPageTree::InheritAlongParents(TPdfObjPageAttributes& page) {
  bool missing[std::size(kInheritedKeys)];
  for (size_t bit = 0; bit < std::size(kInheritedKeys); ++bit)
    missing[bit] = !HasInheritable(page, bit);
  int32_t rotate = 0;
  bool rotateMissing = !page.LookupInteger("Rotate", rotate);
  std::unordered_set<const TPdfBaseObject*> seen{&page};
  TPdfBaseObject* up = page.LookupAndResolve("Parent");
  for (int32_t depth = 0;
       up && up->ObjectType() == otDictionary && depth < kMaxParentSteps && seen.insert(up).second; ++depth) {
    auto* node = static_cast<TPdfDictionary*>(up);
    for (size_t bit = 0; bit < std::size(kInheritedKeys); ++bit) {
      if (!missing[bit] || !HasInheritable(*node, bit)) continue;
      page.Add(kInheritedKeys[bit], node->Lookup(kInheritedKeys[bit])->Clone());
      missing[bit] = false;
    }
    if (rotateMissing && node->LookupInteger("Rotate", rotate)) rotateMissing = false;
    up = node->LookupAndResolve("Parent");
  }
  page.SetCurrentRotation(rotateMissing ? 0 : rotate);
  page.SetParent(nullptr);
}

// ---- The list ----

void TPdfPageTree::ListChanged() {
  pageIndex_.clear();
  pageReferences_.reset();
}

const TPdfPageTree::TPageReferences& TPdfPageTree::PageReferences() {
  InitPageTree();
  if (pageReferences_) return *pageReferences_;
  auto references = std::make_unique<TPageReferences>();
  TallyWork(int64_t(pageList_.size()));
  for (size_t i = 0; i < pageList_.size(); ++i) {
    const TPdfObjPageAttributes* page = pageList_[i];
    if (!page) {
      references->Pages.insert(writtenIds_[i]);
      continue;
    }
    references->Pages.insert(page->ObjectID());
    TPdfArray* annots = nullptr;
    if (!page->LookupArray("Annots", annots)) continue;
    TallyWork(annots->Count());
    std::unordered_set<int32_t> lastListed;
    for (const auto& item : annots->ItemList()) {
      if (item->ObjectType() != otReference || item->ObjectID() <= 0) continue;
      // A page that lists an annotation twice is noted once for it.
      const auto [first, added] = references->AnnotationPage.try_emplace(item->ObjectID(), page->ObjectID());
      if (!added && first->second != page->ObjectID() && lastListed.insert(item->ObjectID()).second)
        references->MoreAnnotationPages.emplace(item->ObjectID(), page->ObjectID());
    }
  }
  pageReferences_ = std::move(references);
  return *pageReferences_;
}

int32_t TPdfPageTree::PageCount() {
  InitPageTree();
  return int32_t(pageList_.size());
}

TPdfObjPageAttributes* TPdfPageTree::GetPageAttributes(int32_t index) const {
  if (index < 0 || index >= int32_t(pageList_.size()))
    throw Exception("Ungültige Seitenreferenzierung (Seite " + IntToStr(int64_t(index) + 1) +
                    "). Das Dokument enthält " + IntToStr(int64_t(pageList_.size())) + " Seiten.");
  TPdfObjPageAttributes* page = pageList_[size_t(index)];
  return page ? page : ReloadWrittenPage(size_t(index));
}

TPdfObjPageAttributes* TPdfPageTree::ReloadWrittenPage(size_t index) const {
  auto& self = const_cast<TPdfPageTree&>(*this);
  const int32_t objectId = writtenIds_[index];
  TPdfBaseObject* object = objectManager_ ? objectManager_->GetObjectByID(objectId, 0) : nullptr;
  auto* page = dynamic_cast<TPdfObjPageAttributes*>(object);
  if (!page && object && object->ObjectType() == otDictionary)
    page = self.Typify(static_cast<TPdfDictionary*>(object), objectId, 0, NewPage());
  if (!page)
    throw Exception("Seite " + IntToStr(int64_t(index) + 1) +
                    " ist bereits in die Datei geschrieben und kann noch nicht gelesen werden.");
  self.PreparePage(*page);
  TPdfReference* up = nullptr;
  if (page->LookupReference("Parent", up)) page->SetParent(dynamic_cast<TPdfDictPageNode*>(up->AsObject()));
  pageList_[index] = page;
  --writtenCount_;
  return page;
}

void TPdfPageTree::LoadWrittenPages() {
  for (size_t i = 0; writtenCount_ > 0 && i < pageList_.size(); ++i)
    if (!pageList_[i]) ReloadWrittenPage(i);
}

int32_t TPdfPageTree::FindPage(const TPdfBaseObject* object) {
  if (!object) return -1;
  if (object->ObjectType() == otNumber) {
    const double value = static_cast<const TPdfNumber*>(object)->AsSingle();
    const int32_t number = static_cast<const TPdfNumber*>(object)->AsInteger();
    return value >= 0 && number >= 0 && number < int32_t(pageList_.size()) ? number : -1;
  }
  if (object->ObjectType() == otReference) object = object->AsObject();
  if (!object) return -1;
  // Destinations ask for their pages one by one: the index keeps that linear for large documents.
  if (pageIndex_.size() != pageList_.size() - size_t(writtenCount_)) {
    pageIndex_.clear();
    for (size_t i = 0; i < pageList_.size(); ++i)
      if (pageList_[i]) pageIndex_.emplace(pageList_[i], int32_t(i));
  }
  const auto found = pageIndex_.find(object);
  return found == pageIndex_.end() ? -1 : found->second;
}

void TPdfPageTree::CheckPageNumber(int32_t pageNumber) {
  if (pageNumber < 0 || pageNumber > PageCount())
    throw Exception("Index für Seite ausserhalb des gültigen Bereichs.");
}

TPdfObjPageAttributes* TPdfPageTree::InsertPage(int32_t pageNumber) {
  KV_ASSERT_MSG(objectManager_ != nullptr, "page tree without object manager");
  CheckPageNumber(pageNumber);
  std::unique_ptr<TPdfReference> reference = objectManager_->AddObjectRef(NewPage());
  auto* page = static_cast<TPdfObjPageAttributes*>(reference->AsObject());
  InsertPageObject(pageNumber, page, std::move(reference));
  page->AddName("Type", "Page");
  auto box = std::make_unique<TPdfArray>();
  for (const int32_t value : {0, 0, 595, 842})
    box->AddInteger(value);
  page->Add("MediaBox", std::move(box));
  page->SetModified(true);
  return page;
}

void TPdfPageTree::InsertExistingPage(int32_t pageNumber, TPdfObjPageAttributes* page) {
  KV_ASSERT(page != nullptr && page->ObjectID() > 0);
  CheckPageNumber(pageNumber);
  InsertPageObject(pageNumber, page, ReferenceTo(*page));
}

void TPdfPageTree::InsertPageObject(int32_t pageNumber, TPdfObjPageAttributes* page,
                                    std::unique_ptr<TPdfReference> reference) {
  CheckPageNumber(pageNumber);
  if (AppendsBalanced()) {
    if (size_t(pageNumber) != pageList_.size())
      throw Exception("Seiten können hier nur am Ende eingefügt werden.");
    AppendBalanced(*page, std::move(reference));
    return;
  }
  // A root that is itself a page has no /Kids to take a second page: it becomes a proper tree first.
  if (dynamic_cast<TPdfObjPageAttributes*>(RootNode()) && !pageList_.empty()) RebuildPageTree();
  TPdfDictPageNode* parent = nullptr;
  std::unique_ptr<TPdfReference> parentReference;
  if (pageNumber > 0) {
    TPdfReference* up = nullptr;
    if (GetPageAttributes(pageNumber - 1)->LookupReference("Parent", up)) {
      parent = dynamic_cast<TPdfDictPageNode*>(up->AsObject());
      if (parent && !dynamic_cast<TPdfObjPageAttributes*>(parent))
        parentReference = up->Clone();
      else
        parent = nullptr;
    }
  }
  if (!parent) {
    parent = RootNode();
    if (!parent) throw Exception("Index für Seite ausserhalb des gültigen Bereichs.");
    if (const TPdfReference* pages = objectManager_->GetPagesReference()) parentReference = pages->Clone();
  }
  TPdfArray* kids = nullptr;
  if (!parent->LookupArray("Kids", kids)) kids = parent->Add("Kids", std::make_unique<TPdfArray>());
  parent->SetModified(true);
  kids->SetModified(true);
  int32_t position = 0;
  if (pageNumber > 0) {
    const TPdfObjPageAttributes* previous = GetPageAttributes(pageNumber - 1);
    // From the end: appending is the common case, and a scan from the front made every append cost
    // the length of /Kids (a join of thousands of pages spent half its time here). Kids are unique.
    for (int32_t i = kids->Count() - 1; i >= 0; --i)
      if (kids->Items(i)->AsObject() == previous) {
        position = i + 1;
        break;
      }
  }
  PreparePage(*page);
  page->AddName("Type", "Page");
  if (parentReference) page->Add("Parent", parentReference->Clone());
  page->SetParent(parent);
  page->SetModified(true);
  kids->Insert(position, std::move(reference));
  // Every node up the /Parent chain counts one page more; a chain that loops stops at the first node
  // met again.
  std::unordered_set<const TPdfDictionary*> counted;
  for (TPdfDictionary* node = parent; node && counted.insert(node).second;) {
    int32_t count = 0;
    if (node->LookupInteger("Count", count)) {
      node->AddInteger("Count", count + 1);
      node->SetModified(true);
    }
    TPdfDictionary* up = nullptr;
    node = node->LookupDictionary("Parent", up) ? up : nullptr;
  }
  pageList_.insert(pageList_.begin() + pageNumber, page);
  // The numbers of pages written out stay with their pages.
  if (!writtenIds_.empty()) writtenIds_.insert(writtenIds_.begin() + pageNumber, 0);
  ListChanged();
  objectManager_->SetModified();
}

void TPdfPageTree::RemoveSignatures() {
  // A page written out carries no signature of this session: fields are placed by the save.
  for (TPdfObjPageAttributes* page : pageList_)
    if (page) page->RemoveSignatures();
}

// ---- Balanced appending ----

TPdfDictPageNode* TPdfPageTree::NewNode(TPdfDictPageNode* parent) {
  auto fresh = std::make_unique<TPdfDictPageNode>();
  fresh->AddName("Type", "Pages");
  fresh->Add("Kids", std::make_unique<TPdfArray>());
  fresh->SetProgress(progress_);
  std::unique_ptr<TPdfReference> reference = objectManager_->AddObjectRef(std::move(fresh));
  auto* node = static_cast<TPdfDictPageNode*>(reference->AsObject());
  if (parent) HangNode(*node, *parent);
  return node;
}

void TPdfPageTree::HangNode(TPdfDictPageNode& node, TPdfDictPageNode& parent) {
  TPdfArray* kids = nullptr;
  parent.LookupArray("Kids", kids);
  kids->Add(ReferenceTo(node));
  parent.SetModified(true);
  node.Add("Parent", ReferenceTo(parent));
  node.SetParent(&parent);
}

void TPdfPageTree::BeginBalancedAppend() {
  KV_ASSERT_MSG(objectManager_ != nullptr, "page tree without object manager");
  InitPageTree();
  if (AppendsBalanced()) return;
  LoadWrittenPages();
  // A root that is a page, or a tree that is none, gets a proper root first.
  if (!RootNode() || dynamic_cast<TPdfObjPageAttributes*>(RootNode()) || !CheckTreeIsValid())
    RebuildPageTree();
  TPdfDictPageNode* root = RootNode();
  if (!root) throw Exception("Index für Seite ausserhalb des gültigen Bereichs.");
  // The pages held so far are hung anew, below nodes of the balanced form.
  const std::vector<TPdfObjPageAttributes*> held = std::move(pageList_);
  pageList_.clear();
  ListChanged();
  writtenIds_.clear();
  root->Add("Kids", std::make_unique<TPdfArray>());
  root->AddInteger("Count", 0);
  root->SetModified(true);
  appendPath_ = {root};
  for (TPdfObjPageAttributes* page : held) {
    int32_t ownRotate = 0;
    if (!page->LookupInteger("Rotate", ownRotate) && page->CurrentRotation() % 360 != 0)
      page->AddInteger("Rotate", page->CurrentRotation());
    AppendBalanced(*page, ReferenceTo(*page));
  }
}

void TPdfPageTree::AppendBalanced(TPdfObjPageAttributes& page, std::unique_ptr<TPdfReference> reference) {
  const auto isFull = [](TPdfDictPageNode* node) {
    TPdfArray* kids = nullptr;
    return node->LookupArray("Kids", kids) && kids->Count() >= kRebuildKids;
  };
  if (appendPath_.size() == 1) appendPath_.push_back(NewNode(appendPath_[0]));
  if (isFull(appendPath_.back())) {
    // The lowest level with room takes a new chain of nodes down to a new leaf node.
    size_t level = appendPath_.size() - 1;
    while (level > 0 && isFull(appendPath_[level - 1]))
      --level;
    if (level == 0) {
      // Every level is full: the root's kids move down into a new node, one level deeper.
      TPdfDictPageNode* root = appendPath_[0];
      TPdfArray* rootKids = nullptr;
      root->LookupArray("Kids", rootKids);
      std::unique_ptr<TPdfArray> kids = rootKids->Clone();
      int32_t count = 0;
      root->LookupInteger("Count", count);
      root->Add("Kids", std::make_unique<TPdfArray>());
      TPdfDictPageNode* moved = NewNode(root);
      moved->Add("Kids", std::move(kids));
      moved->AddInteger("Count", count);
      TPdfArray* movedKids = nullptr;
      moved->LookupArray("Kids", movedKids);
      for (int32_t i = 0; i < movedKids->Count(); ++i)
        if (auto* kid = dynamic_cast<TPdfDictPageNode*>(movedKids->Items(i)->AsObject())) {
          kid->Add("Parent", ReferenceTo(*moved));
          kid->SetParent(moved);
          kid->SetModified(true);
        }
      appendPath_.insert(appendPath_.begin() + 1, moved);
      level = 1;
    }
    for (; level < appendPath_.size(); ++level)
      appendPath_[level] = NewNode(appendPath_[level - 1]);
  }
  TPdfDictPageNode* leaf = appendPath_.back();
  PreparePage(page);
  page.AddName("Type", "Page");
  page.Add("Parent", ReferenceTo(*leaf));
  page.SetParent(leaf);
  page.SetModified(true);
  TPdfArray* kids = nullptr;
  leaf->LookupArray("Kids", kids);
  kids->Add(std::move(reference));
  for (TPdfDictPageNode* node : appendPath_) {
    int32_t count = 0;
    node->LookupInteger("Count", count);
    node->AddInteger("Count", count + 1);
    node->SetModified(true);
  }
  pageList_.push_back(&page);
  writtenIds_.push_back(0);
  ListChanged();
  objectManager_->SetModified();
}

void TPdfPageTree::EndBalancedAppend() {
  appendPath_.clear();
}

void TPdfPageTree::PreparePageWriting(int32_t index) {
  TPdfObjPageAttributes* page = GetPageAttributes(index);
  WriteBackContent(*page);
  WriteBackResources(*page);
}

void TPdfPageTree::PageWritten(int32_t index, int32_t objectId) {
  KV_ASSERT_MSG(AppendsBalanced(), "a page written out of a tree that is not appended balanced");
  TPdfObjPageAttributes*& page = pageList_.at(size_t(index));
  if (!page) return;
  writtenIds_[size_t(index)] = objectId;
  page = nullptr;
  ++writtenCount_;
  ListChanged();
}

// ---- Checks ----

bool TPdfPageTree::CheckTreeIsValid() {
  LoadWrittenPages();
  TPdfDictPageNode* root = RootNode();
  if (!root) return false;
  struct TFrame {
    TPdfDictionary* Node;
    TPdfArray* Kids;
    int32_t Index;
    int64_t Sum;
    int32_t Count;
  };
  std::vector<TFrame> stack;
  std::unordered_set<const TPdfDictionary*> seen;
  // Tests a node: 0 fails, 1 is done with leafCount pages, 2 pushed its kids.
  auto enter = [&](TPdfDictionary* node, int64_t& leafCount) {
    leafCount = 0;
    if (!seen.insert(node).second) return 0;
    std::string type;
    if (!node->LookupName("Type", type)) return 0;
    TPdfArray* array = nullptr;
    if (type == "Page") {
      if (node->LookupArray("Kids", array) || node->LookupArray("Count", array)) return 0;
      leafCount = 1;
      return 1;
    }
    int32_t count = 0;
    if (type != "Pages" || !node->LookupInteger("Count", count)) return 0;
    if (!node->LookupArray("Kids", array)) return 1;
    stack.push_back({node, array, 0, 0, count});
    return 2;
  };
  int64_t total = 0;
  int64_t leaf = 0;
  const int first = enter(root, leaf);
  if (first == 0) return false;
  total = leaf;
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.Index >= frame.Kids->Count()) {
      if (frame.Sum != frame.Count) return false;
      const int64_t done = frame.Sum;
      stack.pop_back();
      if (stack.empty())
        total += done;
      else
        stack.back().Sum += done;
      continue;
    }
    TPdfDictionary* const node = frame.Node;
    auto* kid = dynamic_cast<TPdfDictPageNode*>(frame.Kids->Items(frame.Index++)->AsObject());
    if (!kid) return false;
    TPdfBaseObject* up = kid->LookupAndResolve("Parent");
    if (!dynamic_cast<TPdfDictPageNode*>(up) || up == kid || up != node) return false;
    const int result = enter(kid, leaf);
    if (result == 0) return false;
    if (result == 1) stack.back().Sum += leaf;
  }
  return total == int64_t(pageList_.size());
}

bool TPdfPageTree::CheckTreeIsBalanced() {
  LoadWrittenPages();
  TPdfDictPageNode* root = RootNode();
  if (!root) return false;
  std::vector<TPdfDictionary*> pending{root};
  std::unordered_set<const TPdfDictionary*> seen{root};
  while (!pending.empty()) {
    TPdfDictionary* node = pending.back();
    pending.pop_back();
    std::string type;
    if (!node->LookupName("Type", type)) return false;
    TPdfArray* kids = nullptr;
    if (type != "Pages" || !node->LookupArray("Kids", kids)) continue;
    if (kids->Count() > kMaxBalancedKids) return false;
    for (int32_t i = 0; i < kids->Count(); ++i) {
      auto* kid = dynamic_cast<TPdfDictPageNode*>(kids->Items(i)->AsObject());
      if (!kid || !seen.insert(kid).second) return false;
      pending.push_back(kid);
    }
  }
  return true;
}

// ---- Rebuild ----

void TPdfPageTree::RebuildPageTree() {
  if (pageList_.empty()) return;
  LoadWrittenPages();
  appendPath_.clear();
  KV_ASSERT_MSG(objectManager_ != nullptr, "page tree without object manager");
  const size_t count = pageList_.size();
  size_t depth = 1;
  for (size_t capacity = kRebuildKids; capacity < count; capacity *= kRebuildKids)
    ++depth;
  std::vector<TPdfDictPageNode*> current(depth, nullptr);

  // The current node of a level, or a new one hung below the level above.
  std::function<TPdfDictPageNode*(size_t)> nodeOfLevel = [&](size_t level) -> TPdfDictPageNode* {
    TPdfDictPageNode* node = current[level];
    TPdfArray* kids = nullptr;
    if (node && node->LookupArray("Kids", kids) && kids->Count() < kRebuildKids) return node;
    // Made before its parent, so the numbers follow the order of the levels.
    node = NewNode(nullptr);
    if (level > 0) HangNode(*node, *nodeOfLevel(level - 1));
    current[level] = node;
    return node;
  };
  TPdfDictPageNode* root = nullptr;
  for (TPdfObjPageAttributes* page : pageList_) {
    // The old nodes no longer pass their rotation down.
    int32_t ownRotate = 0;
    if (!page->LookupInteger("Rotate", ownRotate) && page->CurrentRotation() % 360 != 0)
      page->AddInteger("Rotate", page->CurrentRotation());
    page->AddName("Type", "Page");
    TPdfDictPageNode* node = nodeOfLevel(depth - 1);
    if (!root) root = current[0];
    page->SetModified(true);
    TPdfArray* kids = nullptr;
    node->LookupArray("Kids", kids);
    kids->Add(ReferenceTo(*page));
    page->Add("Parent", ReferenceTo(*node));
    page->SetParent(node);
  }
  // Counting from the root down; the depth is at most a handful of levels.
  std::function<int32_t(TPdfDictPageNode&)> countPages = [&](TPdfDictPageNode& node) -> int32_t {
    std::string type;
    node.LookupName("Type", type);
    if (type == "Page") return 1;
    KV_ASSERT_MSG(type == "Pages", "unexpected /Type in the rebuilt page tree");
    int32_t pages = 0;
    TPdfArray* kids = nullptr;
    if (node.LookupArray("Kids", kids))
      for (int32_t i = 0; i < kids->Count(); ++i)
        if (auto* kid = dynamic_cast<TPdfDictPageNode*>(kids->Items(i)->AsObject()))
          pages += countPages(*kid);
    node.AddInteger("Count", pages);
    return pages;
  };
  countPages(*root);

  TPdfDictionary* catalog = Catalog();
  KV_ASSERT_MSG(catalog != nullptr, "page tree without catalog");
  catalog->DeleteKey("Pages");
  catalog->Add("Pages", ReferenceTo(*root));
  catalog->SetModified(true);
  objectManager_->SetCatalog(*catalog);
  rootNode_ = nullptr;
  ListChanged();
  RootNode();
  KV_ASSERT_MSG(CheckTreeIsValid(), "the rebuilt page tree is not valid");
}

// ---- Before a save ----

void TPdfPageTree::Add_NM_Enties() {
  LoadWrittenPages();
  for (TPdfObjPageAttributes* page : pageList_) {
    TPdfArray* annots = page->Annots();
    if (!annots) continue;
    const bool several = annots->Count() > 1;
    for (int32_t i = 0; i < annots->Count(); ++i) {
      TPdfBaseObject* item = annots->Items(i)->AsObject();
      if (!item || item->ObjectType() != otDictionary) continue;
      auto* annotation = static_cast<TPdfDictionary*>(item);
      std::string name;
      if (several && !annotation->LookupString("NM", name)) {
        annotation->AddString("NM", NewAnnotationName());
        annotation->SetModified(true);
      }
      if (!annotation->ContainsKey("Rect")) {
        annotation->AddRect("Rect", TPdfRect{});
        annotation->SetModified(true);
      }
    }
  }
}

void TPdfPageTree::WriteBackContent(TPdfObjPageAttributes& page) {
  // Only content somebody changed is written, and only when it decoded completely: a damaged stream
  // stays as the file has it rather than being replaced by what could be salvaged of it.
  if (!page.HasContentObject()) return;
  TPdfObjContentStream& content = *page.Content();
  if (!content.ContentChanged() || !content.DecodedCleanly()) return;
  TPdfBaseObject* contents = page.LookupAndResolve("Contents");
  if (!contents || (contents->ObjectType() != otStream && contents->ObjectType() != otArray)) return;
  // Always a stream of the page's own: /Contents may be shared with other pages, which keep theirs.
  auto stream = std::make_unique<TPdfStream>();
  stream->FilterList().Assign(content.FilterList());
  stream->FilterList().ReplaceLzwFilter();
  stream->DecodedData().WriteBuffer(content.Content().View());
  stream->SetDecoded();
  stream->EncodeStream();
  page.Add("Contents", objectManager_->AddObjectRef(std::move(stream)));
  page.SetModified(true);
}

void TPdfPageTree::WriteBackResources(TPdfObjPageAttributes& page) {
  if (!page.HasResourceObject()) return;
  TPdfObjResourceDictionary& resources = *page.Resources();
  if (!resources.Modified()) return;
  page.DeleteKey("Resources");
  auto copy = std::make_unique<TPdfDictionary>();
  copy->Assign(resources, false);
  for (const TEmptyResourceKey& key : kEmptyResourceKeys) {
    TPdfDictionary* sub = nullptr;
    if (copy->LookupDictionary(key.Key, sub) && sub->Count() == 0) {
      copy->DeleteKey(key.Key);
      (resources.*key.Remove)();
    }
  }
  copy->SetModified(true);
  page.Add("Resources", std::move(copy));
  page.SetModified(true);
}

void TPdfPageTree::PrepareWriting() {
  const int32_t count = int32_t(pageList_.size());
  auto percent = [count](int32_t i) { return count > 0 ? int32_t(std::lround(double(i) / count * 100)) : 0; };
  progress_->RaiseStatusDetailEvent("Neue Inhalte werden eingebunden...");
  progress_->RaiseProgressDetailEvent(0);
  for (int32_t i = 0; i < count; ++i) {
    progress_->RaiseProgressDetailEvent(percent(i));
    // A page written out had this done before it left.
    if (pageList_[size_t(i)]) WriteBackContent(*pageList_[size_t(i)]);
  }
  progress_->RaiseStatusDetailEvent("Alte Inhalte werden entfernt...");
  progress_->RaiseProgressDetailEvent(0);
  for (int32_t i = 0; i < count; ++i) {
    progress_->RaiseProgressDetailEvent(percent(i));
    if (pageList_[size_t(i)]) WriteBackResources(*pageList_[size_t(i)]);
  }
  progress_->RaiseProgressDetailEvent(0);
}
