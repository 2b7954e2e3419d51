/*
 * Finds switches and their values in a list of arguments. The forms without a list pass on the
 * process's own arguments, which are split at the first call and kept until the program ends.
 */
#include "Platform/CommandLine.h"

#include <fstream>
#include <iterator>

#include "Common/TextEncoding.h"

namespace {

bool IsSwitchChar(char c) {
  return c == '-' || c == '/';
}

std::vector<std::string> ReadOwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  size_t start = 0;
  // A zero byte ends each argument, so "a\0\0b\0" gives "a", an empty argument and "b". Without
  // readable data the list stays empty.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace

const std::vector<std::string>& ProgramArguments() {
  static const std::vector<std::string> args = ReadOwnArguments();
  return args;
}

std::string GetCmdLineSwitchValue(std::string_view Name) {
  return GetCmdLineSwitchValue(Name, ProgramArguments());
}

std::string GetCmdLineSwitchValue(std::string_view Name, const std::vector<std::string>& args) {
  if (!Name.empty() && IsSwitchChar(Name.front())) Name.remove_prefix(1);
  // Written as i + 1 because size() - 1 would wrap around for an empty list.
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    const std::string_view arg = args[i];
    // substr(1) throws on an empty argument, so that test comes first.
    if (!arg.empty() && SameTextAscii(arg.substr(1), Name)) return args[i + 1];
  }
  return {};
}

bool HasCmdLineSwitch(std::string_view Name) {
  return HasCmdLineSwitch(Name, ProgramArguments());
}

bool HasCmdLineSwitch(std::string_view Name, const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.empty() && IsSwitchChar(arg.front()) && SameTextAscii(arg.substr(1), Name)) return true;
  }
  return false;
}
