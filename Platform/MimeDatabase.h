// The MIME type table of the system's shared MIME database ("mime/globs2" and "mime/aliases" in the
// user's data folder and the system data folders, the user's first).
#pragma once

#include <string>
#include <string_view>

// The main extension of a MIME type, with its dot (".pdf"); aliases count as their canonical type;
// empty when the database knows none. Case is ignored.
std::string ExtensionForMimeType(std::string_view mimeType);
// The MIME type registered for an extension (".pdf" or "pdf"), empty when none is.
std::string MimeTypeForExtension(std::string_view extension);
