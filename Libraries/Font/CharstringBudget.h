// The work that reading the glyph programs of one font may cost. Every charstring reader counts the
// bytes it reads, through subroutine calls and accent components included, against a budget of its
// own; the loops over all glyphs of a font share a second budget, a multiple of the font's program
// bytes, so that calls which multiply (each subroutine calling the next many times) end early in
// every glyph and cannot add up over thousands of glyphs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Libraries/Font/ArrayTypes.h"

// Bytes one charstring may read through all its calls. A real glyph flattened to its outline takes a
// few KB; each byte read may become a node of the parsed tree, so this also bounds the memory of one
// glyph to some tens of MB.
inline constexpr size_t kCharstringWorkBudget = size_t(256) << 10;

class TFontWorkBudget {
 public:
  // Real fonts read each glyph with its subroutines a few times over; the floor keeps tiny fonts of a
  // few glyphs clear of the bound.
  static constexpr size_t kFloor = size_t(512) << 10;
  static constexpr size_t kPerProgramByte = 64;

  explicit TFontWorkBudget(size_t programBytes) : left_(kFloor + kPerProgramByte * programBytes) {}

  bool Exhausted() const { return left_ == 0; }
  // The budget for the next charstring: its own bound, or what the font has left.
  size_t ForNextCharstring() const { return std::min(kCharstringWorkBudget, left_); }
  void Spend(size_t bytes) { left_ -= std::min(bytes, left_); }

 private:
  size_t left_;
};

inline size_t StreamBytes(const TStreamArray& streams) {
  size_t total = 0;
  for (int32_t i = 0; i < streams.Count(); ++i)
    total += size_t(streams.GetItem(i).GetSize());
  return total;
}
