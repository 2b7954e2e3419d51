// The system's text for an error number (what strerror says), in the language the programs speak, so
// that a cause stands in the same language as the message around it.
#pragma once

#include <string>
#include <string_view>

// The C library's text for the error in the language set below; before any is set, in the language of
// the environment.
std::string SystemErrorText(int error);
// The language of the programs' texts ("de", "en", ...): the C library's own catalogue of that language
// gives the texts, where its locale is installed; English is the library's own. Where it is not, and
// for "", the environment's language gives them.
void SetSystemErrorLanguage(std::string_view code);
