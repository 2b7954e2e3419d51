// Starting the monitor with the desktop: an XDG autostart entry "vendrelwatch.desktop" in the user's own
// autostart folder ($XDG_CONFIG_HOME/autostart), whoever runs the program, root included: starting it
// changes nothing for the other users of the machine. An entry for all users (in the first folder of
// $XDG_CONFIG_DIRS), put there by an administrator, is only looked at: while it exists nothing is written.
// The user's entry is written anew whenever it differs, so that it carries the current program path.
#pragma once

#include <string>

inline constexpr char kAutostartFileName[] = "vendrelwatch.desktop";

// The text of the entry that starts the program; raises an Exception for a path the Exec key cannot
// hold (a line break).
std::string AutostartEntry(const std::string& title, const std::string& programPath);

// Writes the user's entry (see above); returns its file, empty when the entry for all users exists.
// Raises an Exception when it cannot be written.
std::string RegisterAutostart(const std::string& title, const std::string& programPath);
