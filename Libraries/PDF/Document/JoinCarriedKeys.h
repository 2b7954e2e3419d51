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
// (the join stands for the highest of its inputs), and the document's description (/Metadata), which the
// join replaces by its own as it does the inputs' information dictionaries.
inline constexpr std::string_view kCarriedCatalogKeys[] = {
    "Type",  "Pages", "PageLabels", "Outlines", "AcroForm",   "OCProperties",
    "Names", "Dests", "AF",         "Version",  "Extensions", "Metadata"};

// Document-wide settings: the first input that has one sets it for the join; a later input whose own
// differs from it is named.
inline constexpr std::string_view kSettingCatalogKeys[] = {"Lang", "PageLayout", "PageMode",
                                                           "ViewerPreferences", "URI"};

// /Names entries a join carries; every other tree (scripts, templates, appearances, ...) is named.
inline constexpr std::string_view kCarriedNamesKeys[] = {"EmbeddedFiles", "Dests"};

// Page keys a copied page leaves behind: its actions, its article beads and its place in the structure
// tree (neither of which comes along), and what no page should hold (/Names, /OpenAction). Every other
// key of a page is copied with it.
inline constexpr std::string_view kDroppedPageKeys[] = {"AA", "B", "StructParents", "Names", "OpenAction"};

template <size_t N>
constexpr bool Listed(const std::string_view (&keys)[N], std::string_view key) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

}  // namespace join_keys
