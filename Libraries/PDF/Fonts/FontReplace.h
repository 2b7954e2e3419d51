// Embedded subset fonts replaced by installed faces. A font that embeds only some glyphs cannot show
// others; when an installed face holds the same glyphs (compared outline by outline for TrueType,
// charstring by charstring for Type 1), a Type 0 font that names the installed face takes the subset
// font's place in the loaded list and in the cache. The replacement carries no program of its own.
//
// Font programs come from documents and are hostile: they are read through the font library, every
// glyph index is checked against the tables that exist, and any failure leaves the font as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Libraries/PDF/Fonts/FontCache.h"

class TPdfFontManager;
class TPdfDictBaseFont;
class TPdfDictFontType0;

// The embedded TrueType program of a simple TrueType font or of a Type 0 font with a CIDFontType2
// descendant, matched against the installed TrueType faces. On success `replacement` holds the new
// font object (nullptr when the progress asked to stop), and `keepOldItem` tells that a matched glyph
// has no character code in the installed face, so the old item must stay beside the new one.
// The candidates' progress is reported inside progressMin..progressMax.
bool CanReplaceTrueTypeEmbeddedFont(TPdfFontManager& manager, TPdfDictBaseFont& font,
                                    std::unique_ptr<TPdfDictFontType0>& replacement, bool& keepOldItem,
                                    int32_t progressMin = 0, int32_t progressMax = 100);

// The embedded Type 1 program of a Type 1 font matched against the installed Type 1 faces.
bool CanReplaceType1EmbeddedFont(TPdfFontManager& manager, TPdfDictBaseFont& font,
                                 std::unique_ptr<TPdfDictFontType0>& replacement);

// Tries every embedded subset font of the list once; a replaced font's item takes its place in the
// list. Fonts without replacement are marked so that later calls do not try them again.
void ReplaceSubsetFonts(TPdfFontManager& manager, std::vector<TCachedFontItemPtr>& loaded);
