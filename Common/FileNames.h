// File names that come from documents: what may be stored or written under them.
#pragma once

#include <string>
#include <string_view>

// A name given for a file (an attachment's, a path) as a plain file name: its last component after
// "/" or "\", without control characters (C0, DEL, C1); empty when nothing, ".", or ".." is left.
// Invalid UTF-8 bytes become U+FFFD.
std::string PlainFileName(std::string_view name);
