// The system's text for an error number (what strerror says), in the language the programs speak where
// the system's own language differs, so that a cause stands in the language of the message around it.
#pragma once

#include <string>
#include <string_view>

// The C library's text for the error: its own English one while the programs speak English (set below),
// whatever language the environment asks the library for; otherwise the environment's.
std::string SystemErrorText(int error);
// The language of the programs' texts ("de", "en", ...), set with their catalogue.
void SetSystemErrorLanguage(std::string_view code);
