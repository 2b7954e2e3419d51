// Width of a text in a font at a size, measured with the metric-compatible face the system's font
// configuration gives for the name ("Arial" is matched by Liberation Sans on Debian). Safe from any
// thread.
#pragma once

#include <string>

// The advance width in points of the UTF-8 text at the size; an estimate of half the size per
// character when no face can be loaded.
double MeasureTextWidth(const std::string& fontName, const std::string& text, double fontSize);
