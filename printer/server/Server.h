// The printer server: a table of objects reached over D-Bus (see printer/Protocol.h), print jobs that
// announce themselves to every advised client and really convert documents.
#pragma once

#include <gio/gio.h>

#include <filesystem>

// Owns the bus name and serves until the bus connection closes. Returns the exit code.
int RunPrinterServer(const std::filesystem::path& configFile);
// The submit command: hands the document to the running server (starting none) as a user's print
// job and prints the PDF's path. Returns the exit code.
int SubmitPrintJob(const std::filesystem::path& document);
