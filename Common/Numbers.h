// Numbers to text and back without the locale: a German desktop must not change a single output byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::string IntToStr(int64_t value);

// A real in plain decimal notation (never an exponent), with at most maxDecimals decimals, trailing
// zeros and a trailing "." removed, "." as separator; -0 is written as 0.
std::string FormatReal(double value, int maxDecimals);

// Parse a whole text as a number; nothing on failure or overflow. Leading "+" is accepted.
std::optional<int64_t> ParseInt(std::string_view text);
std::optional<double> ParseReal(std::string_view text);
