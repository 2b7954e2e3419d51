// The installed face and styles that stand in for a PDF base font name.
#pragma once

#include <string>

#include "Libraries/Font/FontPlatform.h"

// False when neither an installed family nor the substitution table knows the name; a CMap name of
// "GBK-EUC-H" then still gives "Arial Unicode MS".
bool FindSubstituteFont(const std::string& baseFontName, const std::string& cmapName, std::string& faceName,
                        TFontStyles& styles);
bool FindSubstituteFont(const std::string& baseFontName, std::string& faceName, TFontStyles& styles);
