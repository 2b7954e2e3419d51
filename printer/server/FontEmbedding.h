// The printer's font embedding for office documents. The office suite embeds every font of its PDF as
// a subset and offers no export option for anything else, so the other two choices are made here, on
// its PDF:
//   none:   the simple TrueType fonts lose their programs and name the installed face; their codes
//           are re-encoded by glyph names (from the font's Unicode map), so a viewer finds the glyphs
//           in the face it substitutes;
//   full:   the subset program is replaced by the whole installed face of the same PostScript name
//           (a plain TrueType file), encoded the same way.
// Re-encoding reaches each glyph through one character, so a font changes only where the installed
// face draws every code of it, glyph by glyph, as the office's program does: not where the office
// shaped glyphs that no character reaches (joined forms, conjuncts), and not with a face of another
// version that lacks glyphs or draws them otherwise (for none, every installed version of the name
// must, as a viewer may take any). Such a font, and one whose face is not installed, keeps the
// program the office wrote. Fonts of other kinds (composite fonts) keep their subsets in both
// (printer/ConvertedFonts.h: the rule, which the clients use to name the fonts kept).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The printer's values (font embedding of the PDF settings): 0 none, 1 subset, 2 full.
enum class TPrinterFontEmbedding { None = 0, Subset = 1, Full = 2 };

// Rewrites the PDF in place (through a temporary file beside it). False with the reason in `why` when
// the file cannot be read or written; a subset request changes nothing. `kept` receives a line for each
// font left as the office wrote it (its name and why).
bool ApplyFontEmbedding(const std::filesystem::path& pdf, TPrinterFontEmbedding embedding, std::string& why,
                        std::vector<std::string>* kept = nullptr);
