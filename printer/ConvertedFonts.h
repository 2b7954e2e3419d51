// Which fonts of the PDF the printer makes of a document its font embedding (none or full) can change,
// and which stay as the office wrote them: one rule for the server, which makes the change on the
// office's PDF, and for its clients, which read the PDF they get back. Each side reads the facts of a
// font dictionary with its own PDF library.
#pragma once

#include <string>

#include "printer/VendrelConfig.h"

// What the rule looks at of a font dictionary (/Type /Font).
struct TConvertedFont {
  std::string Subtype;        // its /Subtype without the slash
  std::string Name;           // its /BaseFont without the slash and without a subset tag
  bool SubsetTagged = false;  // the /BaseFont carries a subset tag
  // The key of the program its descriptor holds ("FontFile", "FontFile2" or "FontFile3"), that of its
  // first descendant for a composite font; empty without a program.
  std::string Program;
};

enum class TConvertedFontKind {
  // Nothing embedded; also a Type 3 font, and the CID font inside a composite font (its composite
  // font stands for it).
  NoProgram,
  // A simple TrueType font with its TrueType program: the embedding drops or replaces the program, and
  // then names the font without its subset tag, where the installed face draws every code alike.
  SimpleTrueType,
  // A font of any other kind with a program: it keeps the office's subset.
  OtherKind,
};

TConvertedFontKind ConvertedFontKind(const TConvertedFont& font);

// Whether a font of the printer's PDF is as the office wrote it after the embedding (none or full) was
// made: every font of another kind; a simple TrueType font that still carries a program under none,
// or still its subset tag under full.
bool KeptAsTheOfficeWroteIt(const TConvertedFont& font, TFontEmbedding embedding);

// What the server says of a font of another kind: its name and kind, and that it keeps its subset.
std::string OtherKindKeptText(const TConvertedFont& font);
