// Carrying the document-wide parts of one open document's catalog into another that its pages join:
// the attachments of /Names /EmbeddedFiles and the optional content of /OCProperties. Both copy through
// the same map as the pages (PageCopy.h), so a group or a file that a page refers to is one object in
// the target, and what leads to pages not taken stays out.
//
// Optional content keeps what every page showed and hid: the target's default configuration names
// every group it holds in /ON or /OFF as the group's source configuration set it, so that a group hidden
// in one input stays hidden whatever the base state of another.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "Libraries/PDF/File/CopyObjects.h"

class TPdfDocument;
class TPdfDictionary;

// Enters the attachments of the source's /EmbeddedFiles name tree into the target's (see
// AddEmbeddedFileEntries for the names). Returns the number of attachments carried.
int32_t AppendEmbeddedFiles(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs);

// Adds the source's optional content groups to the target's /OCProperties (made when it has none):
// /OCGs, the default configuration's /ON, /OFF, /Order, /RBGroups, /AS and /Locked, and the other
// configurations of /Configs. True when groups were carried.
bool AppendOptionalContent(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs);

// The object numbers of the groups of /OCProperties that its default configuration hides (/BaseState
// /OFF, or listed in /OFF).
std::unordered_set<int32_t> HiddenOptionalContentGroups(const TPdfDictionary& ocProperties);

// The 0-based indexes of the pages whose resources or annotations refer to a hidden group (also through
// a membership dictionary or a form): content that would show if the optional content were dropped.
// A document too large to look through whole counts every page not looked at.
std::vector<int32_t> PagesWithHiddenContent(TPdfDocument& document);
