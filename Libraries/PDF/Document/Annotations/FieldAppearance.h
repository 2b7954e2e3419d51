// Appearances for form fields whose widgets show nothing of their value. An editor that leaves the
// drawing of its fields to the reader writes an empty appearance (or none) and sets /NeedAppearances in
// the form; a reader that honours the flag draws every field of the form anew. A file that must look
// the same in every reader, or a form joined with others whose fields are drawn already, needs the
// drawing in the file instead: text fields and choice fields get a normal appearance that shows their
// value (list boxes their options, the chosen ones marked) in the font their default appearance names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfObjectManager;

// Whether the widget's normal appearance is missing or shows no text (an empty marked-content pair,
// a background at most): a reader shows nothing of the field's value without drawing it itself.
bool FieldAppearanceShowsNothing(const TPdfDictionary& widget);

// Gives the widget of a text or choice field (its own entries, else those of its parent fields) a
// normal appearance that shows the field's value, registered with the object manager. The font of the
// default appearance is looked up in the widget's and the fields' /DR, then in `resources` (the
// form's), and `defaultAppearance` (the form's /DA) stands in for a field without one. False for other
// kinds of field (buttons, signatures) and for a widget without a box.
bool BuildFieldAppearance(TPdfObjectManager& objectManager, TPdfDictionary& widget,
                          const TPdfDictionary* resources, std::string_view defaultAppearance);

// Every widget of the fields (kids followed, each field once, at most a bound of them) whose
// appearance shows nothing gets one where BuildFieldAppearance can make it. The number of widgets left
// without any normal appearance.
int32_t BuildMissingFieldAppearances(TPdfObjectManager& objectManager, const TPdfArray& fields,
                                     const TPdfDictionary* resources, std::string_view defaultAppearance);
