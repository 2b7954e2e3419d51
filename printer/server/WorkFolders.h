// The server's private work folders (a job's, an office instance's) below its temporary folder. Each
// holds a lock for as long as its creator keeps the descriptor open, and the kernel drops the lock
// when the creator ends in any way; so a folder that a killed or crashed server left behind, converted
// documents and all, is told apart from one in use and removed at the next start.
#pragma once

#include <filesystem>
#include <string>

// Creates "<root>/<prefix>XXXXXX" with mode 0700 and locks it. Returns the descriptor that holds the
// lock (closing it releases the lock), -1 with `why` on failure.
int CreateLockedFolder(const std::filesystem::path& root, const std::string& prefix,
                       std::filesystem::path& folder, std::string& why);
// Removes every "<root>/<prefix>*" folder whose lock nobody holds; returns how many went.
int RemoveAbandonedFolders(const std::filesystem::path& root, const std::string& prefix);
