// Command-line switches: "/NAME value" or "-NAME value", names compared without regard to ASCII case.
//
// The arguments are the running program's own (read from /proc/self/cmdline, the program at index 0)
// unless a list is passed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The running program's arguments, the program itself first.
const std::vector<std::string>& ProgramArguments();

// The argument after the first argument (1 to count - 1) that equals Name without its first character,
// whatever that character is; Name loses one leading "-" or "/" first. Empty when no argument
// matches or the match is the last argument.
std::string GetCmdLineSwitchValue(std::string_view Name);
std::string GetCmdLineSwitchValue(std::string_view Name, const std::vector<std::string>& args);

// Some argument is "-" or "/" followed by Name.
bool HasCmdLineSwitch(std::string_view Name);
bool HasCmdLineSwitch(std::string_view Name, const std::vector<std::string>& args);

// The refusal of a word that no switch of the program is spelt as, in both programs.
inline constexpr const char* kCmdUnknownSwitch = "Unbekannter Schalter \"%s\"";
