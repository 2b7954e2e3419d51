// Carrying pages, the outline and the interactive form of one open document into another. Every object
// goes through the object manager's CopyObjects, and one map of source to target object numbers is
// shared by all calls for one source document, so that a page, a bookmark and a form field that refer to
// the same object end up referring to the same copy.
//
// Calling order for one source document:
//   1. for every page to be taken, a target page at its place (the target's page tree InsertPage) and
//      the pair (source page number, target page number) in the map;
//   2. AppendOutline and AppendAcroForm, which keep only bookmarks and form fields of pages in the map
//      (a bookmark whose page was not taken stays, without a destination, while bookmarks below it stay);
//   3. CopyPageTo for each page, which finds its target page in the map and fills it.
// CopyPageTo also works without step 1 and inserts the page itself; references to pages that are not in
// the map at that moment are then treated as references to pages not taken.
//
// Pages that were not taken are never pulled in: CopyObjects follows every reference, so an annotation's
// /P, a link's destination or a widget's field (whose /Kids hold the widgets of other pages, and those
// their /P and the page tree above it) would otherwise copy the whole source document into one split
// page. While a page's objects are copied, the pages not taken and the annotations that only they show
// stand for one null object in the target; what pointed to them is cut afterwards (dictionary entries
// removed, array items dropped, destinations removed whole), and link annotations that lead to a page
// not taken are left out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Libraries/PDF/File/CopyObjects.h"

class TPdfDocument;
class TPdfObjPageAttributes;

// A new empty page of the size at the 0-based index.
TPdfObjPageAttributes* InsertPage(TPdfDocument& document, int32_t pageNumber, int32_t width, int32_t height);

// Copies the page of source (boxes, rotation, resources, annotations, content, thumbnail) into target
// at the 0-based index, or into the target page the map names for it. Returns the target page.
TPdfObjPageAttributes* CopyPageTo(TPdfDocument& source, TPdfObjPageAttributes& sourcePage,
                                  TPdfDocument& target, int32_t targetPageIndex,
                                  TPdfObjectIdMap& visitedRefs);

// A copy of an object of source for target through the map, the way a page's objects are copied: what
// leads to pages not taken (in the map) is cut from it, and objects copied before are shared.
std::unique_ptr<TPdfBaseObject> CopyForTarget(TPdfDocument& source, TPdfDocument& target,
                                              TPdfObjectIdMap& visitedRefs, const TPdfBaseObject* object);

// The explicit destination, on its copied page, that a destination value of source stands for (an array,
// a name its named destinations resolve, or a dictionary holding /D); nullptr when it leads to no page in
// the map.
std::unique_ptr<TPdfArray> CopiedExplicitDestination(TPdfDocument& source, TPdfDocument& target,
                                                     TPdfObjectIdMap& visitedRefs,
                                                     const TPdfBaseObject* value);

// The outline items (their references in the source) to visit below each item (by its object number).
using TOutlinePlan = std::unordered_map<int32_t, std::vector<const TPdfBaseObject*>>;

// The outline of a source read once for many parts of it: which items lead to which page, so that the
// outline of each part is found by visiting its own items and those above them, not the whole outline
// again (a burst of a long book would otherwise cost its pages times its items). The source must stay
// open and unchanged while the index is used.
class TOutlineIndex {
 public:
  explicit TOutlineIndex(TPdfDocument& source);
  // The items a part holding the map's pages keeps: those that lead to one of them, those of which
  // nothing leads to a page (titles alone, web links, ...), and the items above them; items receives
  // their number.
  TOutlinePlan PlanFor(const TPdfObjectIdMap& map, int64_t& items) const;
  int64_t Size() const { return int64_t(items_.size()); }
  // Items lie below the levels a copy follows: no part holds them.
  bool TooDeep() const { return tooDeep_; }

 private:
  struct TItem {
    const TPdfBaseObject* Ref;
    int32_t Parent;  // index of the item above; -1 for the root
    bool NamesPage;  // the item or one below it leads to a page of the source
  };
  void Add(TPdfDocument& source, const TPdfBaseObject* sourceRef, int32_t parent, int depth,
           std::unordered_set<int32_t>& visited);
  std::vector<TItem> items_;                          // in outline order, the root first
  std::unordered_multimap<int32_t, int32_t> byPage_;  // source page object number -> item
  std::vector<int32_t> everywhere_;
  bool tooDeep_ = false;
};

// Appends the source's bookmarks after the target's own, each with its title, style and the bookmarks
// below it; True when bookmarks were appended. A bookmark's destination (an array, a named destination or
// a GoTo action) is written as an explicit destination on the copied page; its actions are carried as
// join_keys::kCarriedOutlineActions says, and notCarried receives the kinds cut from bookmarks
// ("/Outlines/A/JavaScript"), and join_keys::kOutlineDepthPart when bookmarks lie below the levels it
// follows. A bookmark whose page is not in the map loses its destination and is kept
// only when bookmarks below it are kept; so is one without a page of its own whose bookmarks below lead
// to pages not in the map. Every other bookmark is kept, a title alone too.
// With a plan, only the items it names below each item are visited (see TOutlineIndex); visits grows by
// the number of items looked at.
bool AppendOutline(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                   const TOutlinePlan* plan = nullptr, int64_t* visits = nullptr,
                   std::vector<std::string>* notCarried = nullptr);

// The source page a destination value of the source leads to (an array naming a page object or a page
// number, a name its named destinations resolve, a dictionary holding /D); nullptr when none.
const TPdfObjPageAttributes* DestinationPage(TPdfDocument& source, const TPdfBaseObject* value);

// Takes over the source's form when the target has none yet; otherwise the source's fields join the
// target's form (a field whose name the form holds already is renamed "name_2", "name_3", ..., so the
// two keep their own values) with their resources, default appearance, alignment and calculation
// order, and the form's other entries where the target's has none of them. An XFA form is never taken,
// nor the flag that asks for saves keeping signatures (no signature value is copied). notCarried receives
// what was not carried as "/AcroForm/" and the key: the XFA form, and entries the target's form holds
// with another value; renamed receives each field renamed, as its name and its new name. True when the
// form or fields were taken.
using TRenamedFields = std::vector<std::pair<std::string, std::string>>;
bool AppendAcroForm(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                    std::vector<std::string>* notCarried = nullptr, TRenamedFields* renamed = nullptr);

// Whether the object is the value of a signed signature field (/Type /Sig or /DocTimeStamp, or a
// dictionary holding /ByteRange and /Contents). Copies never carry one: the bytes it signs are the
// source file's, so a copied value could only fail its check; the fields that held one are copied
// without their value (/V) and keep their appearance.
bool IsSignatureValue(const TPdfBaseObject* object);

// The full names of the source's form fields that hold a signature value, in the order of the field
// tree; with taken, only those of them that a copy through that map carries (a widget of theirs is not
// shown on pages not taken alone).
std::vector<std::string> SignedFieldNames(TPdfDocument& source, const TPdfObjectIdMap* taken = nullptr);

// Whether two values, of the same or of two documents, are alike: the same numbers, booleans, names
// and strings, arrays and dictionaries of alike values, references followed. Streams, and values too
// large to compare within a bound, count as different.
bool AlikeValues(const TPdfBaseObject* first, const TPdfBaseObject* second);

// The number of entries of the source's field tree (/Fields and every /Kids array, each once): what a
// copy of its form walks.
int64_t FormFieldCount(TPdfDocument& source);
