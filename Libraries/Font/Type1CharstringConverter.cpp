/*
 * Walks the parser's command tree and writes the equivalent Type 2 bytes. ConvertCharstring resets
 * the per-glyph state, collects the stems, writes width, stems and first hint mask in the order
 * Type 2 demands, then lets ConvertCommands recurse through path commands, subroutine bodies and
 * accented characters. type2State_ records the stage reached and makes misplaced operators fail.
 * firstMoveOffset_ holds a displacement that the next path move absorbs, and currentPoint_ follows
 * the pen so that an accent can be placed from where the base ended. activeHintsetIndex_ has to
 * advance in step with the parser's hint sets.
 */
#include "Libraries/Font/Type1CharstringConverter.h"

#include <algorithm>
#include <cmath>

#include "Common/Exceptions.h"

namespace {

// One bit per set in the 64-bit BelongsToHintSets.
constexpr int32_t kMaxHintSets = 64;
// The Type 2 limit on stem hints in a glyph.
constexpr int32_t kMaxStems = 96;

bool InZone(float low, float high, int32_t value) {
  return low <= float(value) && float(value) <= high;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Stem lists

void TType2StemList::AddStem(bool horizontal, int32_t position, int32_t width, int32_t hintSetIndex,
                             TType1Point offset, bool lookUnshifted) {
  (void)lookUnshifted;
  // Type 1 counts stems from the sidebearing point, Type 2 from the glyph origin: a vstem at 30
  // with sidebearing 50 is stored at 80.
  const int32_t shifted = position + (horizontal ? offset.y : offset.x);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.Position == shifted && e.Width == width; });
  if (it == entries_.end()) {
    entries_.push_back({shifted, width, 0});
    it = entries_.end() - 1;
  }
  // A stem that recurs in several sets is one entry with several bits. Shifting by 64 or more
  // would be undefined; both callers reject such an index.
  it->BelongsToHintSets |= uint64_t(1) << hintSetIndex;
}

void TType2StemList::AddStemCommand(const TType1Command& command, int32_t hintSetIndex, TType1Point offset) {
  if (hintSetIndex < 0 || hintSetIndex >= kMaxHintSets) return;
  if (command.CommandType != t1cmdHStem && command.CommandType != t1cmdVStem) return;
  if (command.OperandCount() != 2) return;
  AddStem(command.CommandType == t1cmdHStem, command.GetIntOperand(0), command.GetIntOperand(1), hintSetIndex,
          offset, true);
}

void TType2StemList::AddStem3Command(const TType1Command& command, int32_t hintSetIndex, TType1Point offset) {
  if (hintSetIndex < 0 || hintSetIndex >= kMaxHintSets) return;
  if (command.CommandType != t1cmdHStem3 && command.CommandType != t1cmdVStem3) return;
  if (command.OperandCount() != 6) return;
  for (int32_t k = 0; k < 6; k += 2)
    AddStem(command.CommandType == t1cmdHStem3, command.GetIntOperand(k), command.GetIntOperand(k + 1),
            hintSetIndex, offset, false);
}

// Has to run after the last stem is added and before a mask is built, since the place in the list
// decides the mask bit. Stems at the same position keep the order they were added in.
void TType2StemList::SortAscending() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.Position < b.Position; });
}

// Adds to the bits already there, so both lists can share a mask. With 3 horizontal and 7 vertical
// stems it has two bytes, bits 15 to 0: horizontal stem 0 gets bit 15, 0x80 in the first byte, and
// the vertical ones start at bit 12, 0x10 in the same byte.
bool TType2StemList::GetHintmask(int32_t hintSetIndex, int32_t bitStart, std::vector<uint8_t>& mask) const {
  if (mask.empty()) return false;
  const int32_t bits = int32_t(mask.size()) * 8;
  for (int32_t k = 0; k < Count(); ++k) {
    if (!(entries_[size_t(k)].BelongsToHintSets >> hintSetIndex & 1)) continue;
    const int32_t bit = bitStart - k;
    if (bit < 0 || bit >= bits) continue;
    mask[mask.size() - 1 - size_t(bit / 8)] |= uint8_t(1 << (bit % 8));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Output

void TType1CharstringConverter::WriteOp(uint8_t op) {
  out_->WriteBuffer(&op, 1);
}

void TType1CharstringConverter::WriteEscape(uint8_t op) {
  const uint8_t bytes[2] = {12, op};
  out_->WriteBuffer(bytes, 2);
}

// Takes one byte for sizes up to 107, two up to 1131, else five. 1000 becomes 250, 124, because
// 1000 - 108 = 892 = 3 * 256 + 124; -1000 becomes 254, 124.
void TType1CharstringConverter::WriteNumber(int32_t v) {
  KV_ASSERT_MSG(v >= -32768 && v <= 32767, "number out of range");
  if (v >= -107 && v <= 107) {
    WriteOp(uint8_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    const uint8_t b[2] = {uint8_t(247 + (v - 108) / 256), uint8_t((v - 108) % 256)};
    out_->WriteBuffer(b, 2);
  } else if (v >= -1131 && v <= -108) {
    const uint8_t b[2] = {uint8_t(251 + (-v - 108) / 256), uint8_t((-v - 108) % 256)};
    out_->WriteBuffer(b, 2);
  } else {
    // After 255 Type 2 expects 16.16 fixed point, so the integer fills the upper two bytes and the
    // fraction is zero. Hence the 16-bit range asserted above.
    const uint8_t b[5] = {255, uint8_t(uint16_t(v) >> 8), uint8_t(v), 0, 0};
    out_->WriteBuffer(b, 5);
  }
}

void TType1CharstringConverter::WriteOperand(const TType1Operand& operand) {
  WriteNumber(operand.AsInteger());
}

// ---------------------------------------------------------------------------------------------------
// Conversion

bool TType1CharstringConverter::ConvertCharstring(TStream& type1Charstring, TMemoryStream& type2Charstring) {
  // Per-glyph state starts over so that one converter can serve a whole font; the blue zones stay
  // as set.
  out_ = &type2Charstring;
  parser_.Clear();
  sidebearingPoint_ = {};
  hStemList_.Clear();
  vStemList_.Clear();
  needMoveTo_ = true;
  writeEndChar_ = true;
  firstMoveOffset_ = {};
  currentPoint_ = {};
  type2State_ = t2cvWidth;
  flexBezierIndex_ = -1;
  activeHintsetIndex_ = 0;
  hasWidthOperand_ = false;
  depth_ = 0;

  // Nothing has been written yet, so on this exit the output is left as it came in.
  if (!parser_.ParseCharstring(type1Charstring) || !parser_.CharWidthOperand()) return false;
  const int32_t hintSets = parser_.HintSet().Count();
  KV_ASSERT_MSG(hintSets <= kMaxHintSets, "not supported by this implementation");
  sidebearingPoint_ = parser_.SidebearingPoint();
  needsHintChanging_ = hintSets > 1;

  bool ok = GatherStems();
  if (ok) {
    WriteWidth();
    // The width waits on the stack as an extra first argument of the next stem, mask or move.
    // While the flag is set, drawing, subroutine calls and accents are refused. Without hint sets
    // it stays off, so that a call may come before the first move.
    hasWidthOperand_ = hintSets > 0;
    ok = WriteStems() && (!needsHintChanging_ || WriteHintmask()) && ConvertCommands(parser_.Commands());
  }
  if (!ok) {
    // Drops the partial program and leaves an empty glyph.
    type2Charstring.Clear();
    WriteOp(14);
    return false;
  }
  // The walk must have reached the last hint set: with three sets the index has to end at 2. Here
  // the written output is kept although the result is false.
  if (hintSets > 0 && activeHintsetIndex_ != hintSets - 1) return false;
  type2State_ = t2cvEndchar;
  return true;
}

// The set's number in the parser becomes its bit number in the stem entries. Sorting waits until
// both lists are complete.
bool TType1CharstringConverter::GatherStems() {
  const TType1HintSet& sets = parser_.HintSet();
  for (int32_t i = 0; i < sets.Count(); ++i) {
    const TType1HintCommands* set = sets.GetItem(i);
    for (int32_t k = 0; k < set->Count(); ++k) {
      const TType1Command& stem = *set->GetItem(k);
      switch (stem.CommandType) {
        case t1cmdHStem:
          hStemList_.AddStemCommand(stem, i, set->Offset);
          break;
        case t1cmdVStem:
          vStemList_.AddStemCommand(stem, i, set->Offset);
          break;
        case t1cmdHStem3:
          hStemList_.AddStem3Command(stem, i, set->Offset);
          break;
        case t1cmdVStem3:
          vStemList_.AddStem3Command(stem, i, set->Offset);
          break;
        default:
          break;
      }
    }
  }
  hStemList_.SortAscending();
  vStemList_.SortAscending();
  return hStemList_.Count() + vStemList_.Count() <= kMaxStems;
}

void TType1CharstringConverter::WriteWidth() {
  const TType1Operand& width = *parser_.CharWidthOperand();
  // A width given as a quotient keeps its fraction: 1001 2 div goes out as 1001, 2 and the Type 2
  // div, not as 500. Operands beyond 16 bits cannot be written, so the rounded quotient is used
  // instead.
  if (width.OperandType == t1optypeArithmeticResult) {
    const TType1Command& div = static_cast<const TType1ArithmeticResult&>(width).Command();
    const auto fits = [](int32_t v) { return v >= -32768 && v <= 32767; };
    if (div.OperandCount() == 2 && fits(div.GetIntOperand(0)) && fits(div.GetIntOperand(1))) {
      WriteNumber(div.GetIntOperand(0));
      WriteNumber(div.GetIntOperand(1));
      WriteEscape(12);
      return;
    }
  }
  WriteNumber(width.AsInteger());
}

// A stem of width 20 or 21 with an edge in an alignment zone stands for that edge alone; Type 2
// writes it with width -20 for a top edge and -21 for a bottom one. Position 700 and width 20 with
// a top zone 700 to 715 become 720 and -20.
void TType1CharstringConverter::ApplyGhostStem(int32_t& position, int32_t& width) const {
  if (width != 20 && width != 21) return;
  const std::vector<double>& blues = BlueValues.Items();
  const std::vector<double>& others = OtherBlues.Items();
  // Bottom zones are the first pair of BlueValues and the pairs of OtherBlues; the later
  // BlueValues pairs are top zones.
  const auto inBottom = [&](int32_t v) {
    if (blues.size() >= 2 && InZone(float(blues[0]), float(blues[1]), v)) return true;
    for (size_t i = 0; i + 1 < others.size(); i += 2)
      if (InZone(float(others[i]), float(others[i + 1]), v)) return true;
    return false;
  };
  const auto inTop = [&](int32_t v) {
    for (size_t i = 2; i + 1 < blues.size(); i += 2)
      if (InZone(float(blues[i]), float(blues[i + 1]), v)) return true;
    return false;
  };
  const int32_t top = position + width;
  if (inBottom(position) || inBottom(top)) {
    position = top;
    width = -21;
  }
  if (inTop(position) || inTop(position + width)) {
    position = position + width;
    width = -20;
  }
}

bool TType1CharstringConverter::WriteStems() {
  for (int32_t k = 0; k < hStemList_.Count(); ++k) {
    if (type2State_ != t2cvWidth && type2State_ != t2cvHstem) return false;
    int32_t position = hStemList_.GetStem(k).Position, width = hStemList_.GetStem(k).Width;
    ApplyGhostStem(position, width);
    WriteNumber(position);
    WriteNumber(width);
    // The operators 18 and 23 replace 1 and 3 when hint masks follow.
    WriteOp(needsHintChanging_ ? 18 : 1);
    type2State_ = t2cvHstem;
    hasWidthOperand_ = false;
  }
  for (int32_t k = 0; k < vStemList_.Count(); ++k) {
    // By the order of the enum this admits the width, hstem and vstem stages and nothing later.
    if (type2State_ > t2cvVStem) return false;
    WriteNumber(vStemList_.GetStem(k).Position);
    WriteNumber(vStemList_.GetStem(k).Width);
    WriteOp(needsHintChanging_ ? 23 : 3);
    type2State_ = t2cvVStem;
    hasWidthOperand_ = false;
  }
  return true;
}

bool TType1CharstringConverter::WriteHintmask() {
  if (activeHintsetIndex_ >= parser_.HintSet().Count() || !needsHintChanging_) return false;
  const int32_t h = hStemList_.Count(), v = vStemList_.Count();
  if (h + v == 0) return false;
  std::vector<uint8_t> mask(size_t((h + v + 7) / 8), 0);
  // Stem n is bit 7 - n mod 8 of byte n div 8; counted from the highest bit of the first byte.
  const int32_t top = int32_t(mask.size()) * 8 - 1;
  hStemList_.GetHintmask(activeHintsetIndex_, top, mask);
  vStemList_.GetHintmask(activeHintsetIndex_, top - h, mask);
  // No mask length is written; a reader works it out from the number of stems declared, so both
  // have to agree.
  WriteOp(19);
  out_->WriteBuffer(mask.data(), int64_t(mask.size()));
  hasWidthOperand_ = false;
  return true;
}

bool TType1CharstringConverter::ConvertCommands(const TType1Commands& commands) {
  // Bounds the nesting of subroutines and components together. The early exit need not restore
  // depth_, which is reset for the next glyph.
  if (++depth_ > kMaxType1CallDepth) return false;
  bool ok = true;
  for (int32_t i = 0; i < commands.Count() && ok; ++i)
    ok = ConvertCommand(*commands.GetItem(i));
  --depth_;
  return ok;
}

void TType1CharstringConverter::MovedTo() {
  firstMoveOffset_ = {};
  needMoveTo_ = false;
  hasWidthOperand_ = false;
  type2State_ = t2cvSubpath;
}

bool TType1CharstringConverter::ConvertMove(const TType1Command& command) {
  const TType1Cmd cmd = command.CommandType;
  const int32_t need = cmd == t1cmdRMoveTo ? 2 : 1;
  if (!command.IsValid || command.OperandCount() != need || type2State_ >= t2cvEndchar) return false;
  const bool inFlex = flexBezierIndex_ >= 0;
  int32_t dx = 0, dy = 0;
  if (cmd == t1cmdRMoveTo) {
    dx = command.GetIntOperand(0);
    dy = command.GetIntOperand(1);
    // While a flex is open, a move is a point to be stored, not a move to be written.
    if (inFlex) {
      if (flexBezierIndex_ >= 7) return false;
      flexBezier_[flexBezierIndex_++] = {dx, dy};
      currentPoint_.x += dx;
      currentPoint_.y += dy;
      return true;
    }
    // Folds in the sidebearing: after 50 500 hsbw, 0 700 rmoveto is written as 50 700 rmoveto.
    dx += firstMoveOffset_.x;
    dy += firstMoveOffset_.y;
    WriteNumber(dx);
    WriteNumber(dy);
    WriteOp(21);
  } else {
    const bool horizontal = cmd == t1CmdHMoveTo;
    // The pending offset can give a one-axis move a second component: 700 vmoveto with offset 50,
    // 0 turns into 50 700 rmoveto.
    dx = horizontal ? command.GetIntOperand(0) + firstMoveOffset_.x : firstMoveOffset_.x;
    dy = horizontal ? firstMoveOffset_.y : command.GetIntOperand(0) + firstMoveOffset_.y;
    if (inFlex) {
      if (flexBezierIndex_ >= 7) return false;
      flexBezier_[flexBezierIndex_++] = {dx, dy};
    } else if (horizontal && dy == 0) {
      WriteNumber(dx);
      WriteOp(22);
    } else if (!horizontal && dx == 0) {
      WriteNumber(dy);
      WriteOp(4);
    } else {
      WriteNumber(dx);
      WriteNumber(dy);
      WriteOp(21);
    }
  }
  currentPoint_.x += dx;
  currentPoint_.y += dy;
  MovedTo();
  return true;
}

// Type 2 wants a move at the start of a subpath, so one is demanded after a closepath too.
bool TType1CharstringConverter::PathAllowed(const TType1Command& command, int32_t operands) const {
  return command.IsValid && command.OperandCount() == operands && !needMoveTo_ && !hasWidthOperand_ &&
         type2State_ == t2cvSubpath;
}

bool TType1CharstringConverter::ConvertCommand(const TType1Command& command) {
  switch (command.CommandType) {
    case t1cmdHsbw:
    case t1cmdSbw: {
      const bool sbw = command.CommandType == t1cmdSbw;
      if (command.OperandCount() != (sbw ? 4 : 2)) return false;
      sidebearingPoint_ = {command.GetIntOperand(0), sbw ? command.GetIntOperand(1) : 0};
      // Added, not assigned: ConvertSeac may have set an offset for the accent, and the accent's
      // own sidebearing comes on top of it.
      firstMoveOffset_.x += sidebearingPoint_.x;
      firstMoveOffset_.y += sidebearingPoint_.y;
      needMoveTo_ = true;
      return true;
    }
    case t1cmdRMoveTo:
    case t1CmdHMoveTo:
    case t1cmdVMoveTo:
      return ConvertMove(command);
    case t1cmdHLineTo:
    case t1cmdVLineTo: {
      if (!PathAllowed(command, 1)) return false;
      const int32_t d = command.GetIntOperand(0);
      WriteNumber(d);
      WriteOp(command.CommandType == t1cmdHLineTo ? 6 : 7);
      (command.CommandType == t1cmdHLineTo ? currentPoint_.x : currentPoint_.y) += d;
      return true;
    }
    case t1CmdRLineTo:
    case t1cmdRRCurveTo: {
      const bool curve = command.CommandType == t1cmdRRCurveTo;
      const int32_t n = curve ? 6 : 2;
      if (!PathAllowed(command, n)) return false;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t d = command.GetIntOperand(i);
        WriteNumber(d);
        (i % 2 == 0 ? currentPoint_.x : currentPoint_.y) += d;
      }
      WriteOp(curve ? 8 : 5);
      return true;
    }
    case t1cmdHVCurveTo:
    case t1cmdVHCurveto: {
      if (!PathAllowed(command, 4)) return false;
      const bool hv = command.CommandType == t1cmdHVCurveTo;
      const int32_t a = command.GetIntOperand(0), b = command.GetIntOperand(1), c = command.GetIntOperand(2),
                    d = command.GetIntOperand(3);
      for (int32_t v : {a, b, c, d})
        WriteNumber(v);
      WriteOp(hv ? 31 : 30);
      // hv: dx1, (dx2, dy2), dy3; vh: dy1, (dx2, dy2), dx3.
      currentPoint_.x += hv ? a + b : b + d;
      currentPoint_.y += hv ? c + d : a + c;
      return true;
    }
    case t1cmdClosePath:
      // Writes nothing, since a Type 2 subpath closes at the next move or endchar.
      if (!command.IsValid || command.OperandCount() != 0) return false;
      if (type2State_ != t2cvWidth && type2State_ != t2cvSubpath) return false;
      needMoveTo_ = true;
      return true;
    case t1cmdCallSubr:
      if (!command.IsValid || command.OperandCount() < 1 || hasWidthOperand_) return false;
      return ConvertCommands(static_cast<const TType1SubrCommand&>(command).Commands);
    case t1cmdCallOtherSubr:
      if (!command.IsValid || hasWidthOperand_) return false;
      return ConvertOtherSubr(static_cast<const TType1CallOtherSubrCommand&>(command));
    case t1cmdSeac:
      if (!command.IsValid || command.OperandCount() != 5 || hasWidthOperand_) return false;
      return ConvertSeac(static_cast<const TType1SeacCommand&>(command));
    case t1cmdEndChar:
      if (!command.IsValid) return false;
      // Off inside an accented character, where ConvertSeac writes one endchar after both
      // components.
      if (writeEndChar_) {
        if (type2State_ == t2cvEndchar) return false;
        WriteOp(14);
        type2State_ = t2cvEndchar;
      }
      hasWidthOperand_ = false;
      return true;
    // Neither comes out of a successful parse: an unknown operator makes it fail, and a div lives
    // inside an operand.
    case t1cmdUnknown:
    case t1cmdDiv:
      RaiseAssertion("Assertion fehlgeschlagen");
    default:
      // Stems were gathered beforehand; pop, return and the like have no output of their own.
      return true;
  }
}

bool TType1CharstringConverter::ConvertOtherSubr(const TType1CallOtherSubrCommand& command) {
  switch (command.OtherSubrNum) {
    case 3:
      KV_ASSERT(command.OperandCount() == 1);
      // Set when the parser began a new hint set, which keeps the index in step with the sets.
      if (!command.HasActiveHints) return true;
      ++activeHintsetIndex_;
      return WriteHintmask();
    case 1:
      KV_ASSERT(command.OperandCount() == 0);
      if (flexBezierIndex_ >= 0) return false;
      flexBezierIndex_ = 0;
      return true;
    case 2:
      KV_ASSERT(command.OperandCount() == 0);
      return flexBezierIndex_ >= 0;
    case 0: {
      KV_ASSERT(command.OperandCount() == 3);
      // A flex is seven moves: a reference point and six curve points.
      if (flexBezierIndex_ != 7) return false;
      TType1Point points[6];
      for (int32_t i = 0; i < 6; ++i)
        points[i] = flexBezier_[i + 1];
      // The second move starts at the reference point, which Type 2 does not have, so the two are
      // added: 50, 0 and -40, 5 give 10, 5.
      points[0].x += flexBezier_[0].x;
      points[0].y += flexBezier_[0].y;
      for (const TType1Point& p : points) {
        WriteNumber(p.x);
        WriteNumber(p.y);
      }
      WriteNumber(command.GetIntOperand(0));
      WriteEscape(35);
      flexBezierIndex_ = -1;
      return true;
    }
    default:
      RaiseAssertion("Assertion fehlgeschlagen");
  }
}

bool TType1CharstringConverter::ConvertSeac(const TType1SeacCommand& command) {
  // Discards the composite's own sidebearing; the base brings one in its hsbw.
  firstMoveOffset_ = {};
  writeEndChar_ = false;
  if (!ConvertCommands(command.BaseCharCommands)) return false;
  // Steps from the base's last hint set to the accent's first. If just one of them has sets, no
  // step is due.
  if (command.BaseCharacterHintSetCount > 0 && command.AccentCharacterHintSetCount > 0) {
    ++activeHintsetIndex_;
    if (!WriteHintmask()) return false;
  }
  // Leads from the base's last point to the accent's origin; asb is subtracted because the
  // accent's hsbw adds its sidebearing again. With adx 200, sidebearing 40, asb 30 and the base
  // ending at 300 the offset is -90; the accent's 30 makes it -60, which is x = 240.
  firstMoveOffset_ = {command.adx + sidebearingPoint_.x - command.asb - currentPoint_.x,
                      command.ady - currentPoint_.y};
  currentPoint_ = {};
  const bool ok = ConvertCommands(command.AccentCharCommands);
  // Written even if the accent failed; ConvertCharstring then discards the output.
  WriteOp(14);
  type2State_ = t2cvEndchar;
  return ok;
}
