// The user's folders after the XDG base directory and user directory rules.
//
// Each answer is read from the environment at the time of the call, so a program (or a test) that
// changes XDG_CONFIG_HOME, XDG_DATA_HOME or HOME sees the change at once. Relative values of the XDG
// variables are invalid by those rules and ignored. Folders come without a trailing delimiter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// $HOME, else the home folder of the user's account; empty when neither is known.
std::string HomeDir();
// $XDG_CONFIG_HOME, else ~/.config.
std::string UserConfigDir();
// $XDG_DATA_HOME, else ~/.local/share.
std::string UserDataDir();
// $XDG_STATE_HOME, else ~/.local/state.
std::string UserStateDir();
// $XDG_CONFIG_DIRS, else /etc/xdg.
std::vector<std::string> SystemConfigDirs();
// $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
std::vector<std::string> SystemDataDirs();
// A folder of user-dirs.dirs in the user's config folder ("DOCUMENTS", "DESKTOP", ...), with $HOME
// expanded; empty when it is not set there.
std::string UserDir(std::string_view kind);

// path with exactly one trailing "/" (an empty path stays empty).
std::string IncludeTrailingPathDelimiter(std::string path);
