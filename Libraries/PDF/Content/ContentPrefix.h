// What is left whole of a content stream that the end of its file cut off.
//
// A reader of such a stream meets a token cut in two (a string without its ")", an operator without
// its last letters, inline image data without "EI") and, depending on the reader, stops with an error,
// shows nothing of the page, or takes the rest of the file for content. What stands before the cut is
// kept byte for byte up to the end of the last operation whose operands and operator are whole; the
// text objects, marked-content sequences, saved graphics states and compatibility sections it opened
// and did not close are closed after it, so that the kept part reads as a content stream of its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The whole operations at the start of content, followed by the operators that close what they left
// open ("ET", "EMC", "Q", "EX", innermost first). Empty when no operation is whole. The work is linear
// in the size of content.
std::vector<uint8_t> WholeContentPrefix(std::span<const uint8_t> content);
