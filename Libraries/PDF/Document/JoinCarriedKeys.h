// What a join does with each key of an input's catalog, of its /Names dictionary and of its pages: the
// rule both join engines follow, so that every key is either carried or named and a key nobody listed
// here is named, not lost. Header only, without code of the library: the processor's module uses it too.
//
// A part not carried is spelled as its key path: "/OpenAction" (catalog), "/Names/JavaScript",
// "/AcroForm/XFA", "/Page/AA" (a key of a page).
//
// Naming is for the user's own PDF files. A PDF the join converts itself (a document of another kind
// printed to PDF) is carried by the same rule, but nothing it leaves is named: its catalog, name trees
// and page keys are what the converter writes of its own accord (an open action, tags, its viewer
// settings), which the user's document never held, and naming them would bury what the user's files
// lose.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>

namespace join_keys {

// Catalog keys a join carries: the pages with their labels, outline, form, layers, attachments and
// associated files, the named destinations (under their names where no earlier input holds them; the
// links and bookmarks that use them lead to their pages explicitly), the version and the extensions
// (the join stands for the highest of its inputs), and the document's description (/Metadata): the first
// input's that has one, brought up to date for the new file as the information dictionary is, without
// the claims of conformance the join cannot stand by; under PDF/A-1 the join writes its own and names it.
//
// What applies to the pages of one input only (its open action, portfolio, structure tree, output
// intents, article threads, ...) is not applied to the whole join: the first input's is dropped and
// named as any later input's is, by both engines.
inline constexpr std::string_view kCarriedCatalogKeys[] = {
    "Type",  "Pages", "PageLabels", "Outlines", "AcroForm",   "OCProperties",
    "Names", "Dests", "AF",         "Version",  "Extensions", "Metadata"};

// Document-wide settings: the first input that has one sets it for the join; a later input whose own
// differs from it is named.
inline constexpr std::string_view kSettingCatalogKeys[] = {"Lang", "PageLayout", "PageMode",
                                                           "ViewerPreferences", "URI"};

// /Names entries a join carries; every other tree (scripts, templates, appearances, ...) is named.
inline constexpr std::string_view kCarriedNamesKeys[] = {"EmbeddedFiles", "Dests"};

// The actions an outline item keeps, with the actions that follow them along /Next: going to a page (made
// explicit on the copied page), to another file, to a web address, and the viewer's named actions
// (next page and the like). An action of any other kind (a script, a program started, ...) is cut from
// the item, with the actions that follow it, and named; the item keeps its title, style and children.
inline constexpr std::string_view kCarriedOutlineActions[] = {"GoTo", "GoToR", "URI", "Named"};
// How an action cut from an outline item is spelled as a part not carried: this and its kind
// ("/Outlines/A/JavaScript"); the actions beyond the length of a chain a copy follows (a bound on what a
// file may ask) are "/Outlines/A/Next".
inline constexpr std::string_view kOutlineActionPart = "/Outlines/A/";
inline constexpr std::string_view kOutlineActionChainPart = "/Outlines/A/Next";
// The actions of one outline item, with those that follow it, a copy follows at most.
inline constexpr int kMaxOutlineItemActions = 256;
// The levels of outline items a copy follows (the top level is the first); the items below them are
// left out and named as this part.
inline constexpr int kMaxOutlineLevels = 256;
inline constexpr std::string_view kOutlineDepthPart = "/Outlines/First";
// The packets of a description (/Metadata) beside its first, which alone is read and carried.
inline constexpr std::string_view kFurtherXmpPacketsPart = "/Metadata/xpacket";
// What a description (/Metadata) states beside what one written afresh from the document information says
// again (a title, author and subject it takes, of one item each): a PDF/A-1 save writes such a one.
inline constexpr std::string_view kXmpPropertiesPart = "/Metadata/properties";

// Page keys a copied page leaves behind: its actions, its article beads and its place in the structure
// tree (neither of which comes along), and what no page should hold (/Names, /OpenAction). Every other
// key of a page is copied with it.
inline constexpr std::string_view kDroppedPageKeys[] = {"AA", "B", "StructParents", "Names", "OpenAction"};

template <size_t N>
constexpr bool Listed(const std::string_view (&keys)[N], std::string_view key) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

}  // namespace join_keys
