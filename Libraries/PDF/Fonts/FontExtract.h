// The embedded font programs of a document written to files in the font service's install folder
// (TrueType and OpenType programs repaired into installable fonts first, bare CFF programs wrapped into
// OpenType) and registered for this process, so that drawing and text layout find the document's own
// faces.
//
// Files are written only into the install folder, through a temporary file there; a program whose
// repair fails stops with the font's name in the error.
#pragma once

#include <string>
#include <vector>

#include "Libraries/PDF/Fonts/FontCache.h"

class TFontData;
class TPdfFontManager;
class TPdfDictBaseFont;
class TStream;

// The extraction step of a resource load over its distinct fonts: every font not yet installed gets
// its program written (and registered as the settings ask) and its encoding told the installed face.
void ExtractAndInstallFonts(TPdfFontManager& manager, const std::vector<TCachedFontItemPtr>& distinct);

// Writes the program of one font; the file written or found, empty when none (a Type 3 font, a font
// registered already, extraction switched off, a program registered from memory).
std::string ExtractFontProgram(TPdfFontManager& manager, TPdfDictBaseFont& font, TStream& program);

// The description the repair rebuilds names, cmap and metrics from.
void FillRepairFontData(TPdfDictBaseFont& font, TFontData& data);
