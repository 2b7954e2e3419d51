// The clean-up before a full save: article threads, outline items, named destinations and form fonts
// that point at pages no longer in the page tree, or that nothing uses.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Libraries/PDF/File/CopyObjects.h"
#include "Libraries/PDF/File/TableWalk.h"
#include "Libraries/PDF/Objects/PdfFactories.h"

namespace {

// Follows a reference to its target first, so an array written directly and one held by reference
// look the same to callers. A missing target or another type gives null.
TPdfArray* AsArray(TPdfBaseObject* object) {
  TPdfBaseObject* target = ResolvedObject(object);
  return target && target->ObjectType() == otArray ? static_cast<TPdfArray*>(target) : nullptr;
}

const TPdfString* AsString(TPdfBaseObject* object) {
  TPdfBaseObject* target = ResolvedObject(object);
  return target && target->ObjectType() == otString ? static_cast<const TPdfString*>(target) : nullptr;
}

// Does not follow the reference, unlike AsArray and AsString: callers need its object and
// generation numbers. An object written in place gives null.
TPdfReference* AsReference(TPdfBaseObject* object) {
  return object && object->ObjectType() == otReference ? static_cast<TPdfReference*>(object) : nullptr;
}

// A reference by its numbers, to be written back into other objects.
struct TRef {
  int32_t ObjectID = 0;
  int32_t GenerationID = 0;
  IPdfObjectResolver* Resolver = nullptr;

  static TRef Of(const TPdfReference& reference) {
    return {reference.ObjectID(), reference.GenerationID(), reference.Resolver()};
  }
  // Makes a new reference on each call, because every dictionary entry owns its value and the same
  // item may be named by several neighbours.
  std::unique_ptr<TPdfReference> Make() const {
    return TPdfReference::CreateReference(ObjectID, GenerationID, Resolver);
  }
  // Resolves through a temporary reference. Callers keep the returned pointer after that temporary
  // is gone and compare it in the visited set, so repeated lookups of one object must yield the
  // same lasting dictionary.
  TPdfDictionary* Dictionary() const {
    const TPdfReference reference(ObjectID, GenerationID, Resolver);
    return DictionaryOf(const_cast<TPdfReference*>(&reference));
  }
};

// Objects already walked, by identity; emptied before each walk so that every walk stops at cycles.
using TVisited = std::unordered_set<const TPdfBaseObject*>;

// Serves one save: Run gathers the page set, then each cleaning step edits the objects below the
// root in place. The steps share the page set and one visited set, which each walk clears before
// it starts.
class TSaveCleanup {
 public:
  TSaveCleanup(TPdfDictionary& root, const std::vector<int32_t>* writtenPages) : root_(root) {
    visited_.reserve(32768);
    // The list may be null. Its pages enter the set with generation 0 and add to those found in
    // the page tree, so a destination is kept if either source knows its page.
    if (writtenPages)
      for (const int32_t number : *writtenPages)
        pages_.Insert(number, 0);
  }

  // CollectPages has to come first, since the thread, outline and destination steps judge pages by
  // the set it completes. With an empty set they would treat each page reference as dangling.
  void Run() {
    CollectPages();
    CleanThreads();
    CleanOutline();
    CleanNamedDestinations();
    CleanFormFonts();
  }

 private:
  // Compares numbers without loading the page. Only a reference can match, so a page given as a
  // dictionary in place, or as a page index, counts as outside the set.
  bool InPageSet(TPdfBaseObject* object) const {
    const TPdfReference* reference = AsReference(object);
    return reference && pages_.Contains(reference->ObjectID(), reference->GenerationID());
  }

  // ---- Page set ----

  void CollectPages() {
    // Walks the tree with an explicit stack, so a deeply nested tree cannot exhaust the call
    // stack. Repeated nodes are skipped when popped.
    visited_.clear();
    std::vector<TPdfDictionary*> stack;
    if (TPdfDictionary* pages = DictionaryOf(root_.Lookup("Pages"))) stack.push_back(pages);
    while (!stack.empty()) {
      TPdfDictionary* node = stack.back();
      stack.pop_back();
      if (!visited_.insert(node).second) continue;
      std::string kind = node->Type_();
      // A node without a type is judged by its shape: with /Kids it is an inner node, otherwise a
      // page.
      if (kind.empty()) kind = node->ContainsKey("Kids") ? "Pages" : "Page";
      if (kind == "Page") {
        pages_.Insert(node->ObjectID(), node->GenerationID());
        continue;
      }
      if (TPdfArray* kids = AsArray(node->Lookup("Kids")))
        for (int32_t i = kids->Count() - 1; i >= 0; --i)
          if (TPdfDictionary* kid = DictionaryOf(kids->Items(i))) stack.push_back(kid);
    }
  }

  // ---- Article threads ----

  void CleanThreads() {
    TPdfArray* threads = AsArray(root_.Lookup("Threads"));
    if (!threads) return;
    // The first pass only relinks or empties threads and leaves the array alone. The second pass
    // removes those left without a usable /F, and the /Threads key goes once the array is empty.
    for (int32_t i = 0; i < threads->Count(); ++i) {
      TPdfBaseObject* item = threads->Items(i);
      if (TPdfDictionary* thread = DictionaryOf(item)) {
        const TPdfReference* reference = AsReference(item);
        CleanThread(*thread, reference ? std::optional<TRef>(TRef::Of(*reference)) : std::nullopt);
      }
    }
    // Runs backwards because a deletion shifts only the items after it, which have been tested
    // already. Items that are no dictionary stay.
    for (int32_t i = threads->Count() - 1; i >= 0; --i) {
      TPdfDictionary* thread = DictionaryOf(threads->Items(i));
      if (thread && !DictionaryOf(thread->Lookup("F"))) threads->Delete(i);
    }
    if (threads->Count() == 0) root_.DeleteKey("Threads");
  }

  // Reads the bead chain into a list, drops beads whose /P is outside the page set, then rewrites
  // the links of the rest as a closed ring. Working on copied numbers matters, because the
  // rewriting replaces the very reference objects that the chain was read from.
  void CleanThread(TPdfDictionary& thread, const std::optional<TRef>& threadRef) {
    const TPdfReference* first = AsReference(thread.Lookup("F"));
    // Nothing is changed here when /F is no reference or leads to no dictionary; CleanThreads then
    // decides whether the thread stays.
    if (!first || !DictionaryOf(thread.Lookup("F"))) return;
    visited_.clear();
    std::vector<TRef> beads{TRef::Of(*first)};
    visited_.insert(beads.front().Dictionary());
    for (;;) {
      TPdfDictionary* bead = beads.back().Dictionary();
      const TPdfReference* next = bead ? AsReference(bead->Lookup("N")) : nullptr;
      TPdfDictionary* nextBead = next ? DictionaryOf(const_cast<TPdfReference*>(next)) : nullptr;
      // The chain is normally a ring, so meeting a known bead, usually the first, is the regular
      // end. A broken /N ends it as well.
      if (!nextBead || !visited_.insert(nextBead).second) break;
      beads.push_back(TRef::Of(*next));
    }
    for (size_t i = beads.size(); i-- > 0;) {
      TPdfDictionary* bead = beads[i].Dictionary();
      if (bead && !InPageSet(bead->Lookup("P"))) beads.erase(beads.begin() + ptrdiff_t(i));
    }
    thread.SetModified(true);
    if (beads.empty()) {
      // Removing /F is the signal to CleanThreads that this thread has no beads left and can be
      // deleted.
      thread.DeleteKey("F");
      return;
    }
    thread.Add("F", beads.front().Make());
    for (size_t i = 0; i < beads.size(); ++i) {
      TPdfDictionary* bead = beads[i].Dictionary();
      if (!bead) continue;
      // The ends wrap around. If B is dropped from A, B, C, the list is A, C: A gets C as both /V
      // and /N, and C gets A for both. A single remaining bead points to itself.
      bead->Add("V", beads[i == 0 ? beads.size() - 1 : i - 1].Make());
      bead->Add("N", beads[i + 1 == beads.size() ? 0 : i + 1].Make());
      // Only the first bead carries /T. The old first bead may have been dropped, so the entry is
      // set anew here and removed from the others; a thread stored directly in the array has no
      // reference to give, so then no bead keeps one.
      if (i == 0 && threadRef)
        bead->Add("T", threadRef->Make());
      else
        bead->DeleteKey("T");
      bead->SetModified(true);
    }
  }

  // ---- Destinations ----

  // The destination that a name stands for in the /Dests tree: an array, or a dictionary's /D array.
  TPdfArray* LookupNamedDestination(const std::string& name) const {
    if (!dests_) return nullptr;
    // Uses a set of its own because this lookup runs in the middle of the outline walk, which
    // still needs the contents of visited_.
    TVisited seen;
    std::vector<TPdfDictionary*> stack{dests_};
    bool isRoot = true;
    while (!stack.empty()) {
      TPdfDictionary* node = stack.back();
      stack.pop_back();
      if (!seen.insert(node).second) continue;
      // The root is searched whatever its /Limits say; below it, a node whose range excludes the
      // name is skipped with its whole subtree.
      if (!isRoot && OutsideLimits(*node, name)) continue;
      isRoot = false;
      if (TPdfArray* names = AsArray(node->Lookup("Names")); names && names->Count() % 2 == 0) {
        for (int32_t i = 0; i + 1 < names->Count(); i += 2) {
          const TPdfString* key = AsString(names->Items(i));
          // The pairs are scanned one by one, so their order does not matter. A matching key
          // without a usable destination does not end the search.
          if (!key || key->TextAsByteString() != name) continue;
          if (TPdfArray* destination = DestinationArray(names->Items(i + 1))) return destination;
        }
      }
      if (TPdfArray* kids = AsArray(node->Lookup("Kids")))
        for (int32_t i = kids->Count() - 1; i >= 0; --i)
          if (TPdfDictionary* kid = DictionaryOf(kids->Items(i))) stack.push_back(kid);
    }
    return nullptr;
  }

  // Both limits are inclusive and compared byte by byte: with limits "b" and "m", the names "a"
  // and "n" are outside, "b" and "m" inside. Missing or malformed limits exclude nothing, so the
  // node is searched.
  static bool OutsideLimits(const TPdfDictionary& node, const std::string& name) {
    TPdfArray* limits = AsArray(node.Lookup("Limits"));
    if (!limits || limits->Count() < 2) return false;
    const TPdfString* low = AsString(limits->Items(0));
    const TPdfString* high = AsString(limits->Items(1));
    if (!low || !high) return false;
    return name < low->TextAsByteString() || name > high->TextAsByteString();
  }

  // An array, or the /D array of a dictionary.
  static TPdfArray* DestinationArray(TPdfBaseObject* value) {
    if (TPdfArray* array = AsArray(value)) return array;
    if (TPdfDictionary* dictionary = DictionaryOf(value)) return AsArray(dictionary->Lookup("D"));
    return nullptr;
  }

  bool PointsIntoPageSet(const TPdfArray* destination) const {
    return destination && destination->Count() > 0 && InPageSet(destination->Items(0));
  }

  // A /Dest value, or the /D of a GoTo action: an array, a name or a named destination.
  bool ValidDestination(TPdfBaseObject* value) const {
    TPdfBaseObject* target = ResolvedObject(value);
    if (!target) return false;
    switch (target->ObjectType()) {
      case otArray:
        return PointsIntoPageSet(static_cast<TPdfArray*>(target));
      case otName:
        // A name is accepted without being looked up; only strings are searched for in the /Dests
        // tree.
        return true;
      case otString:
        return PointsIntoPageSet(
            LookupNamedDestination(static_cast<TPdfString*>(target)->TextAsByteString()));
      default:
        return false;
    }
  }

  // /Dest takes precedence over the action. An item with neither is valid, as is one whose action
  // is not GoTo or whose GoTo target is neither an array nor a string; such items are never
  // removed for their target.
  bool ValidItemDestination(const TPdfDictionary& item) const {
    if (TPdfBaseObject* destination = item.Lookup("Dest")) return ValidDestination(destination);
    TPdfDictionary* action = DictionaryOf(item.Lookup("A"));
    if (!action) return true;
    std::string type;
    if (!action->LookupName("S", type) || type != "GoTo") return true;
    TPdfBaseObject* destination = ResolvedObject(action->Lookup("D"));
    if (!destination || (destination->ObjectType() != otArray && destination->ObjectType() != otString))
      return true;
    return ValidDestination(destination);
  }

  // ---- Outline ----

  // One level of outline items being cleaned; its children levels are cleaned first.
  struct TLevel {
    std::vector<TRef> Items;
    size_t NextChild = 0;
    TPdfDictionary* Owner = nullptr;  // the item (or the outline root) whose children these are
    // The number of items shown when the owner is open: this level plus the positive counts of its
    // items.
    int32_t Total = 0;
  };

  // Follows /Next from the first item. The chain ends where /Next leads to no dictionary or to an
  // item visited earlier in this outline, on whichever level that was.
  TLevel CollectLevel(const TPdfReference& firstItem, TPdfDictionary* owner) {
    TLevel level;
    level.Owner = owner;
    level.Items.push_back(TRef::Of(firstItem));
    if (TPdfDictionary* first = level.Items.front().Dictionary()) {
      visited_.insert(first);
      for (TPdfDictionary* item = first;;) {
        const TPdfReference* next = AsReference(item->Lookup("Next"));
        TPdfDictionary* nextItem = next ? DictionaryOf(const_cast<TPdfReference*>(next)) : nullptr;
        if (!nextItem || !visited_.insert(nextItem).second) break;
        level.Items.push_back(TRef::Of(*next));
        item = nextItem;
      }
    }
    return level;
  }

  // Children are recognised only when both /First and /Last are references; otherwise the item is
  // treated as a leaf.
  static const TPdfReference* ChildLevel(const TPdfDictionary& item) {
    const TPdfReference* first = AsReference(item.Lookup("First"));
    return first && AsReference(item.Lookup("Last")) ? first : nullptr;
  }

  // Removes the invalid items of a level whose children are clean, links the rest and counts them.
  void FinishLevel(TLevel& level) {
    for (size_t i = level.Items.size(); i-- > 0;) {
      TPdfDictionary* item = level.Items[i].Dictionary();
      bool keep = item != nullptr;
      if (item && !ValidItemDestination(*item)) {
        int32_t count = 0;
        // By now a cleaned child level has updated /Count, or removed it if no child was left. A
        // count other than zero therefore keeps the item as a heading for its children, without
        // its /Dest, while an invalid item without one is dropped.
        if (item->LookupInteger("Count", count) && count != 0) {
          item->DeleteKey("Dest");
          item->SetModified(true);
        } else {
          keep = false;
        }
      }
      // Items that resolve to no dictionary go too, which is why the loop below can use each item
      // without a null test.
      if (!keep) level.Items.erase(level.Items.begin() + ptrdiff_t(i));
    }
    level.Total = int32_t(level.Items.size());
    for (size_t i = 0; i < level.Items.size(); ++i) {
      TPdfDictionary* item = level.Items[i].Dictionary();
      if (i == 0)
        item->DeleteKey("Prev");
      else
        item->Add("Prev", level.Items[i - 1].Make());
      if (i + 1 == level.Items.size())
        item->DeleteKey("Next");
      else
        item->Add("Next", level.Items[i + 1].Make());
      item->SetModified(true);
      int32_t count = 0;
      // A negative count marks a closed item, whose descendants are hidden and not added. Three
      // items with counts 2, -4 and none give 3 + 2 = 5.
      if (item->LookupInteger("Count", count) && count > 0) level.Total += count;
    }
  }

  // Gives the owner of a finished level its remaining children.
  static void ApplyLevel(TPdfDictionary& owner, const TLevel& level, bool keepClosed) {
    owner.SetModified(true);
    if (level.Items.empty()) {
      owner.DeleteKey("First");
      owner.DeleteKey("Last");
      owner.DeleteKey("Count");
      return;
    }
    int32_t previous = 0;
    // The old sign has to be read before /Count is replaced below. An item closed with -4 that now
    // has a total of 3 gets -3; one without a count becomes open.
    const bool closed = keepClosed && owner.LookupInteger("Count", previous) && previous < 0;
    owner.Add("First", level.Items.front().Make());
    owner.Add("Last", level.Items.back().Make());
    owner.AddInteger("Count", closed ? -level.Total : level.Total);
  }

  void CleanOutline() {
    TPdfDictionary* outlines = DictionaryOf(root_.Lookup("Outlines"));
    if (!outlines) return;
    const TPdfReference* first = ChildLevel(*outlines);
    if (!first) return;
    visited_.clear();
    TPdfDictionary* names = DictionaryOf(root_.Lookup("Names"));
    // Must be set before any level is finished, because string destinations are looked up there.
    // Without a /Dests tree, each string destination counts as invalid.
    dests_ = names ? DictionaryOf(names->Lookup("Dests")) : nullptr;

    std::vector<TLevel> stack;
    stack.push_back(CollectLevel(*first, outlines));
    // Goes depth first: a level is finished only after the levels below all of its items, since
    // FinishLevel relies on the counts that ApplyLevel has written into those items.
    for (;;) {
      TLevel& level = stack.back();
      if (level.NextChild < level.Items.size()) {
        TPdfDictionary* item = level.Items[level.NextChild++].Dictionary();
        const TPdfReference* child = item ? ChildLevel(*item) : nullptr;
        // The push may move the stack's storage and leave the level reference dangling, so the
        // loop starts over and fetches it again.
        if (child) stack.push_back(CollectLevel(*child, item));
        continue;
      }
      FinishLevel(level);
      if (stack.size() == 1) break;
      TLevel finished = std::move(stack.back());
      stack.pop_back();
      ApplyLevel(*finished.Owner, finished, true);
    }
    const TLevel& top = stack.back();
    // With no item left the whole outline is detached from the root. Otherwise the outline root
    // gets a positive count, as it has no closed state to keep.
    if (top.Items.empty()) {
      root_.DeleteKey("Outlines");
      return;
    }
    outlines->Add("First", top.Items.front().Make());
    outlines->Add("Last", top.Items.back().Make());
    outlines->AddInteger("Count", top.Total);
    outlines->SetModified(true);
  }

  // ---- Named destinations ----

  struct TBounds {
    std::optional<std::string> Low;
    std::optional<std::string> High;
    // Widens the range to cover another one; an absent bound leaves the current value alone.
    void Take(const std::optional<std::string>& low, const std::optional<std::string>& high) {
      if (low && (!Low || *low < *Low)) Low = low;
      if (high && (!High || *high > *High)) High = high;
    }
  };
  struct TNode {
    TPdfDictionary* Dictionary;
    int32_t NextKid = 0;
    int32_t Count = 0;
    TBounds Bounds;
  };

  // The pairs of a /Names array whose destination left the page set are removed; an array of odd
  // length or with a malformed pair stays as it is and gives no bounds.
  void CleanNamesArray(TNode& node) {
    TPdfArray* names = AsArray(node.Dictionary->Lookup("Names"));
    if (!names) return;
    // The whole array is checked before anything is deleted, so a malformed pair near the end
    // cannot leave it half cleaned. The check also makes the string accesses below valid without
    // null tests.
    bool wellFormed = names->Count() % 2 == 0;
    for (int32_t i = 0; wellFormed && i + 1 < names->Count(); i += 2) {
      TPdfBaseObject* value = ResolvedObject(names->Items(i + 1));
      wellFormed = AsString(names->Items(i)) && value &&
                   (value->ObjectType() == otArray || value->ObjectType() == otDictionary);
    }
    if (wellFormed) {
      // Goes backwards by pairs and deletes the value before its key, so the key's index still
      // holds. From a, b, c with b's page gone, the entries at 3 and 2 go, and the bounds become a
      // to c.
      for (int32_t i = names->Count() - 2; i >= 0; i -= 2) {
        if (PointsIntoPageSet(DestinationArray(names->Items(i + 1)))) continue;
        names->Delete(i + 1);
        names->Delete(i);
        names->SetModified(true);
      }
      // The first and last keys serve as bounds, which relies on the array being sorted, as name
      // trees require.
      if (names->Count() > 0)
        node.Bounds.Take(AsString(names->Items(0))->TextAsByteString(),
                         AsString(names->Items(names->Count() - 2))->TextAsByteString());
    }
    // Counts array entries, not pairs, so three pairs give 6. Callers only test for zero; a
    // malformed array adds its entries too, which keeps its node in the tree.
    node.Count += names->Count();
  }

  void FinishNode(TNode& node, bool isRoot) {
    // The root of a name tree carries no /Limits. A node that is empty or lacks a bound keeps what
    // it had; an empty one is removed by its parent.
    if (isRoot || node.Count <= 0 || !node.Bounds.Low || !node.Bounds.High) return;
    auto limits = std::make_unique<TPdfArray>();
    limits->Add(std::make_unique<TPdfString>(*node.Bounds.Low, false, stByteString));
    limits->Add(std::make_unique<TPdfString>(*node.Bounds.High, false, stByteString));
    node.Dictionary->Add("Limits", std::move(limits));
    node.Dictionary->SetModified(true);
  }

  // Cleans the tree bottom up: a node's own pairs when it is pushed, its kids next, and its /Kids
  // array and /Limits once all kids have been counted. The root stays even if nothing is left
  // below it.
  void CleanNamedDestinations() {
    TPdfDictionary* names = DictionaryOf(root_.Lookup("Names"));
    TPdfDictionary* dests = names ? DictionaryOf(names->Lookup("Dests")) : nullptr;
    if (!dests) return;
    visited_.clear();
    visited_.insert(dests);
    std::vector<TNode> stack{TNode{dests, 0, 0, {}}};
    CleanNamesArray(stack.back());
    for (;;) {
      TNode& node = stack.back();
      TPdfArray* kids = AsArray(node.Dictionary->Lookup("Kids"));
      if (kids && node.NextKid < kids->Count()) {
        TPdfDictionary* kid = DictionaryOf(kids->Items(node.NextKid++));
        // A kid met before (a cycle) counts as empty and is dropped with the others.
        if (kid && visited_.insert(kid).second) {
          stack.push_back(TNode{kid, 0, 0, {}});
          CleanNamesArray(stack.back());
        }
        continue;
      }
      if (kids) {
        // The kids are clean: the empty ones and the items that are no dictionary go.
        for (int32_t i = kids->Count() - 1; i >= 0; --i) {
          TPdfDictionary* kid = DictionaryOf(kids->Items(i));
          // An ancestor still on the stack has no entry yet, so a link back to it is removed. A
          // kid shared by two parents was counted on its first visit and stays under both.
          const auto counted = kid ? kidCounts_.find(kid) : kidCounts_.end();
          if (counted == kidCounts_.end() || counted->second.first == 0) {
            kids->Delete(i);
            kids->SetModified(true);
            continue;
          }
          node.Count += counted->second.first;
          node.Bounds.Take(counted->second.second.Low, counted->second.second.High);
        }
      }
      const bool isRoot = stack.size() == 1;
      FinishNode(node, isRoot);
      if (isRoot) break;
      // Stored before the pop, which destroys the node; the parent reads it when it filters its
      // kids.
      kidCounts_[node.Dictionary] = {node.Count, node.Bounds};
      stack.pop_back();
    }
  }

  // ---- Form fonts ----

  void CleanFormFonts() {
    TPdfDictionary* form = DictionaryOf(root_.Lookup("AcroForm"));
    TPdfDictionary* resources = form ? DictionaryOf(form->Lookup("DR")) : nullptr;
    TPdfDictionary* fonts = resources ? DictionaryOf(resources->Lookup("Font")) : nullptr;
    if (!fonts || fonts->Count() == 0) return;

    std::unordered_set<std::string> used;
    visited_.clear();
    std::vector<TPdfDictionary*> stack;
    if (TPdfArray* fields = AsArray(form->Lookup("Fields")))
      for (int32_t i = fields->Count() - 1; i >= 0; --i)
        if (TPdfDictionary* field = DictionaryOf(fields->Items(i))) stack.push_back(field);
    while (!stack.empty()) {
      TPdfDictionary* field = stack.back();
      stack.pop_back();
      if (!visited_.insert(field).second) continue;
      if (const TPdfString* appearance = AsString(field->Lookup("DA")))
        for (std::string& name : DefaultAppearanceFontNames(appearance->TextAsByteString()))
          used.insert(name.starts_with("/") ? name.substr(1) : std::move(name));
      if (TPdfArray* kids = AsArray(field->Lookup("Kids")))
        for (int32_t i = kids->Count() - 1; i >= 0; --i)
          if (TPdfDictionary* kid = DictionaryOf(kids->Items(i))) stack.push_back(kid);
    }

    std::vector<std::string> unused;
    for (const auto& entry : fonts->Entries())
      if (entry.Key.starts_with("KV_") && !used.count(entry.Key)) unused.push_back(entry.Key);
    for (const std::string& key : unused)
      fonts->DeleteKey(key);
    if (!unused.empty()) fonts->SetModified(true);
  }

  TPdfDictionary& root_;
  TObjectKeySet pages_;
  TVisited visited_;
  TPdfDictionary* dests_ = nullptr;
  // Entry count and key range of each finished node, through which a kid's result reaches its
  // parents.
  std::unordered_map<const TPdfDictionary*, std::pair<int32_t, TBounds>> kidCounts_;
};

}  // namespace

// The trailer is const, but the objects it leads to are changed in place, so this has to run
// before they are written. Without a /Root dictionary nothing happens; a null page list leaves the
// page tree as the only source of valid pages.
void CleanupBeforeSave(const TPdfDictionary& trailer, const std::vector<int32_t>* writtenPages) {
  TPdfDictionary* root = DictionaryOf(trailer.Lookup("Root"));
  if (!root) return;
  TSaveCleanup(*root, writtenPages).Run();
}
