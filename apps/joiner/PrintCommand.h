// The command that prints a file of some type: what the desktop names for the file's MIME type.
//
// The type comes from the shared MIME database (name and content). The application is the first one
// installed among the defaults of the "mimeapps.list" files, then among their added associations,
// then among the "mimeinfo.cache" files, searched in the XDG order (user before system). Of its
// desktop entry the "Print" action is taken when it has one, else the entry's own command. The
// command comes back as an argument vector to be started as it is, never through a shell.
#pragma once

#include <string>
#include <vector>

// The command that prints fileName, with the file's full path in place of its field codes (appended when the
// command has none); empty when the desktop names no installed application for the file's type.
std::vector<std::string> FindPrintCommand(const std::string& fileName);

// The arguments of a desktop entry's Exec value: quoted arguments unquoted, %f %F %u %U replaced by
// fileName (appended when none occurs), "%%" a percent sign, the other field codes dropped. Empty when
// the value is not well formed (an open quote).
std::vector<std::string> ExecArguments(const std::string& exec, const std::string& fileName);
