// Texts on the bus. A D-Bus string must be UTF-8, while a file name is bytes that a user's disk may
// hold in any encoding: a text that is valid UTF-8 travels as a string ("s"), any other as its bytes
// ("ay"), and the receiver takes either back as the same bytes.
#pragma once

#include <optional>
#include <string>

typedef struct _GVariant GVariant;

// A new floating variant for the text.
GVariant* TextVariant(const std::string& text);
// A new floating byte array ("ay") of the text, whatever it holds.
GVariant* BytesVariant(const std::string& text);
// The bytes of a string or byte-array variant; nothing for another type or a byte array with a NUL.
std::optional<std::string> VariantText(GVariant* value);
