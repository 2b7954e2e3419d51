// Starting the monitor with the desktop: an XDG autostart entry "vendrelwatch.desktop". The entry for
// all users (in the first folder of $XDG_CONFIG_DIRS) is tried first; when it exists nothing more is
// done. When it cannot be written, the user's own entry ($XDG_CONFIG_HOME/autostart) is written instead,
// anew at every start, so that it carries the current program path.
#pragma once

#include <string>

inline constexpr char kAutostartFileName[] = "vendrelwatch.desktop";

// The text of the entry that starts the program; raises an Exception for a path the Exec key cannot
// hold (a line break).
std::string AutostartEntry(const std::string& title, const std::string& programPath);

// Writes the entry where it belongs (see above); returns the file written, empty when the entry for all
// users existed already. Raises an Exception when neither can be written.
std::string RegisterAutostart(const std::string& title, const std::string& programPath);
