// The installed face and styles that stand in for a PDF base font name.
#pragma once

#include <string>

#include "Libraries/Font/FontPlatform.h"

// False when neither an installed family nor the substitution table knows the name; a CMap name of
// "GBK-EUC-H" then still gives "Arial Unicode MS".
bool FindSubstituteFont(const std::string& baseFontName, const std::string& cmapName, std::string& faceName,
                        TFontStyles& styles);
bool FindSubstituteFont(const std::string& baseFontName, std::string& faceName, TFontStyles& styles);

// The installed family and styles of a PostScript-style name whose family part the substitution
// table does not know: "LiberationSerif-Italic", "DejaVuSansMono,Oblique", "TimesNewRoman,Italic".
// The family is the part before the comma (else before a last hyphen followed by style words only),
// matched without blanks against the installed families as the font configuration names them;
// a family not installed is given with blanks between its words, for a stand-in of the same metrics
// to be found. False when the name has no usable family part.
bool FindInstalledFamily(const std::string& baseFontName, std::string& faceName, TFontStyles& styles);
