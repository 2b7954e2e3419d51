// The updater, which lies outside the programs: found through its App Paths registration or by asking
// the user where it is, and started with its argument vector. The windows' "Updates suchen" starts it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/shared/Prompts.h"

// The product identifier the updater is given.
inline constexpr const char* kProductId = "KorvalenSandrel";

inline constexpr const char* kUpdaterExe = "Mendrake.exe";

// The updater's argument vector (without the program itself).
std::vector<std::string> UpdaterArguments(int32_t languageId, const std::string& runningProgram);

// Finds the updater through its App Paths registration, or asks where it is (through the prompts,
// registering what was found); empty when it is not found and the search was declined or cancelled.
// Only an absolute path is accepted, and never one that begins with "-".
std::string FindUpdater(IPrompts& prompts);

// Starts the updater detached with its argument vector; raises with the system's text when it cannot
// be started. False when it was not found (nothing else happens then).
bool StartUpdater(IPrompts& prompts, int32_t languageId, const std::string& runningProgram);
