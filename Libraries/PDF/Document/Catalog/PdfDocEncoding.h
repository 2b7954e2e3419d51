// PDFDocEncoding, the single-byte encoding of PDF text strings that carry no byte-order mark, and the
// reading of outline titles and optional-content group names through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Libraries/PDF/Objects/PdfUtils.h"

// PDFDocEncoding bytes to UTF-8.
std::string PdfDocEncodingToUtf8(std::string_view bytes);
// A title-like text string to UTF-8: UTF-16 when it has at least 3 bytes and starts with FE FF or FF FE,
// else PDFDocEncoding (so the two bytes FE FF alone read as two characters).
std::string PdfTitleStringToUtf8(std::string_view bytes);
