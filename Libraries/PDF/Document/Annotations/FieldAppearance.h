// Appearances of form fields drawn from their values. A form that sets /NeedAppearances declares the
// drawings of its fields stale: a form filler changes the values and leaves the old drawings (or none),
// and a reader that honours the flag draws every field anew. A file that must look the same in every
// reader, or a form joined with others whose fields are drawn already, needs those drawings in the file
// instead: text and choice fields get a normal appearance that shows their value (list boxes their
// options, the chosen ones marked) in the font their default appearance names, and check boxes and
// radio buttons show the state their value selects.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfObjectManager;
class IFontManager;

// A widget whose drawing could not be made from its field's value.
struct TUndrawnField {
  TPdfDictionary* Widget = nullptr;
  // No installed face has a glyph for every character of the value: the widget keeps the drawing it
  // had, which does not show the value. False: the widget has no normal appearance at all and none
  // could be made (a push button or signature field without one, a radio button without states, a
  // field without a box).
  bool ValueNotDrawable = false;
};

// Draws every widget of the fields (kids followed, each field once, at most a bound of them), and the
// widgets of `more` the fields do not reach (found on the pages), from its field's value, whatever its
// drawing showed before. Text is drawn in the font the default appearance names, looked up in the widget's
// and the fields' /DR, then in `resources` (the form's), with `defaultAppearance` (the form's /DA) standing
// in for a field without one; characters that font's single-byte encoding lacks are drawn in a Type 0 font of
// an installed face that has them, written through `fonts` (the document's font service; nullptr: one of its
// own). Check boxes and radio buttons get the /AS their value selects, and a check box without a drawing of
// its checked state gets one (the /MK character in ZapfDingbats). Push buttons and signature fields keep
// their drawings. New objects are registered with the object manager. The widgets left without a drawing of
// their value.
//
// Only what shows in a widget's box is drawn: the lines of a value that fit the box's height, of each the
// characters that fit its width; a single line of automatic size shrinks to fit, but not below a
// size that can be read, and runs out of the box beyond. So the work and the drawing grow with the box,
// not with the value.
std::vector<TUndrawnField> RebuildFieldAppearances(TPdfObjectManager& objectManager, IFontManager* fonts,
                                                   const TPdfArray& fields, const TPdfDictionary* resources,
                                                   std::string_view defaultAppearance,
                                                   std::span<TPdfDictionary* const> more = {});

// The name a widget's field holds under the key (the widget's own, else its nearest parent field's, such
// as /FT); empty when none is a name.
std::string InheritedFieldName(const TPdfDictionary& widget, std::string_view key);
// Whether a widget has a normal appearance: a stream, or a dictionary of appearance states.
bool WidgetHasNormalAppearance(const TPdfDictionary& widget);

// The widgets RebuildFieldAppearances would leave without a drawing of their value, found without
// drawing or changing anything.
std::vector<TUndrawnField> UndrawableFields(const TPdfArray& fields, const TPdfDictionary* resources,
                                            std::string_view defaultAppearance,
                                            std::span<TPdfDictionary* const> more = {});
