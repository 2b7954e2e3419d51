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

// Appends the source's bookmarks after the target's own; True when bookmarks were appended. A bookmark's
// destination (an array, a named destination or a GoTo action) is written as an explicit destination on
// the copied page. A bookmark whose page is not in the map loses its destination and is kept only when
// bookmarks below it are kept.
bool AppendOutline(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs);

// Takes over the source's form when the target has none yet; otherwise the source's fields join the
// target's form (a field whose name the form holds already is renamed "name_2", "name_3", ..., so the
// two keep their own values). True when the form or fields were taken.
bool AppendAcroForm(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs);
