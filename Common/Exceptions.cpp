/*
 * Builds the assertion text from the source path, cut below KV_SOURCE_ROOT when it starts with it,
 * and throws it as EAssertionFailed.
 */
#include "Common/Exceptions.h"

#include <string_view>

#ifndef KV_SOURCE_ROOT
#define KV_SOURCE_ROOT ""
#endif

std::string AssertionText(const std::string& message, const char* file, unsigned line) {
  std::string_view unit = file ? file : "";
  constexpr std::string_view root = KV_SOURCE_ROOT;
  if (!root.empty() && unit.starts_with(root)) unit.remove_prefix(root.size());
  const auto slash = unit.find_last_of('/');
  const auto dot = unit.find_last_of('.');
  // A dot counts only after the last slash: "Common/Numbers.cpp" becomes "Common/Numbers", while
  // "a.b/Makefile" stays whole.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    unit = unit.substr(0, dot);
  return (message.empty() ? std::string("Assertion fehlgeschlagen") : message) + " (" + std::string(unit) +
         ", Zeile " + std::to_string(line) + ")";
}

void RaiseAssertion(const std::string& message, const TSourceLocation& where) {
  throw EAssertionFailed(AssertionText(message, where.file_name(), where.line()));
}
