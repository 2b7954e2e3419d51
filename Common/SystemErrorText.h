// The system's text for an error number (what strerror says), in the language the programs speak, so
// that a cause stands in the language of the message around it: a German run says "Das Dateisystem ist
// nur lesbar" whatever language the environment asks the C library for.
#pragma once

#include <string>
#include <string_view>

// The C library's text for the error in the language set below: its own English one for "en", else the
// texts of a locale of that language (the environment's own when it is of that language, so that its
// country stays, else the language's main one). Where no locale of the language is installed, the
// C library's English text. Before any language is set, the environment's. Leaves errno as it was.
std::string SystemErrorText(int error);
// The language of the programs' texts ("de", "en", ...), set with their catalogue.
void SetSystemErrorLanguage(std::string_view code);
