// The joining program's texts of a document, a PDF document or a folder that the desktop's opener
// (apps/shared/Opener.h) could not open.
#pragma once

#include <string>

#include "Platform/SystemPlatform.h"
#include "apps/shared/Opener.h"

// The message of a failed "open" of a document: the file's name, then the system's text.
std::string OpenErrorMessage(const std::string& fileName, TOpenURIError error);
// The message of a document of a list that could not be opened: its name, then the system's text.
std::string DocumentOpenErrorMessage(const std::string& fileName, TOpenURIError error);
// The message of a folder that could not be shown: the folder, then the system's text.
std::string FolderOpenErrorMessage(const std::string& folder, TOpenURIError error);
