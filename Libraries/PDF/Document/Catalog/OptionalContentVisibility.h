// What optional content hides when a document is opened: the groups its default configuration switches
// off, and whether a value of /OC (a group, or a membership dictionary over groups with /P or a
// visibility expression /VE) leaves the content it marks shown.
//
// Both walk only what the file hands them; a membership dictionary is evaluated within a budget of
// objects looked at, and whatever cannot be read or is spelled in a way not known here is answered
// "unknown", which a caller that must not show hidden content counts as hidden.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "Libraries/PDF/Objects/PdfObjects.h"

// The object numbers of the groups of /OCProperties that its default configuration hides (/BaseState
// /OFF, or listed in /OFF).
std::unordered_set<int32_t> HiddenOptionalContentGroups(const TPdfDictionary& ocProperties);

enum class TOcVisibility : uint8_t { ocvShown, ocvHidden, ocvUnknown };

// Whether content marked with the value is shown: a group (by its object number) is hidden when it is
// among hiddenGroups; a membership dictionary is shown as its /VE says (/And, /Or, /Not over groups and
// nested expressions), else as its /P says of its /OCGs (/AnyOn when absent; no groups: no effect). A
// value that is neither (a null, a missing object) marks nothing. budget counts the objects looked at;
// once spent the answer is unknown.
TOcVisibility OptionalContentVisibility(const TPdfBaseObject* value,
                                        const std::unordered_set<int32_t>& hiddenGroups, int64_t& budget);

// Whether the dictionary is a membership dictionary (/Type /OCMD).
bool IsOptionalContentMembership(const TPdfDictionary& dictionary);
