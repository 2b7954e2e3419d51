/*
 * Reads a Type 2 charstring into a list of operator nodes and can write such a list back as bytes.
 * Parse sends numbers to the operand stack and operators to Operator, which checks them against
 * the parse state and moves the stack into a node. A subroutine call parses recursively into a
 * list of its own, while the stack, the state, the hint count and the byte count carry on across
 * the call. RepairCharstring joins the two halves: it loads, and re-encodes when the load dropped
 * something.
 */
#include "Libraries/Font/Type2Charstring.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Common/Exceptions.h"
#include "Libraries/Font/CffDict.h"
#include "Libraries/Font/CffIndex.h"

namespace {

// Two-byte operators are 12 * 256 plus their second byte: 12 35 becomes 3107, and its low byte
// gives back 35 when Encode writes it.
enum : uint16_t {
  opHstem = 1,
  opVstem = 3,
  opVmoveto = 4,
  opRlineto = 5,
  opHlineto = 6,
  opVlineto = 7,
  opRrcurveto = 8,
  opCallsubr = 10,
  opReturn = 11,
  opEndchar = 14,
  opHstemhm = 18,
  opHintmask = 19,
  opCntrmask = 20,
  opRmoveto = 21,
  opHmoveto = 22,
  opVstemhm = 23,
  opRcurveline = 24,
  opRlinecurve = 25,
  opVvcurveto = 26,
  opHhcurveto = 27,
  opCallgsubr = 29,
  opVhcurveto = 30,
  opHvcurveto = 31,
  opDotsection = 3072,
  opHflex = 3072 + 34,
  opFlex = 3072 + 35,
  opHflex1 = 3072 + 36,
  opFlex1 = 3072 + 37,
};

bool IsStem(uint16_t op) {
  return op == opHstem || op == opVstem || op == opHstemhm || op == opVstemhm;
}

bool IsCurveFamily(uint16_t op) {
  return op == opVvcurveto || op == opHhcurveto || op == opVhcurveto || op == opHvcurveto;
}

// Operand counts of the path operators (the width already taken away).
bool PathCountOk(uint16_t op, int32_t n) {
  switch (op) {
    case opRlineto:
      return n >= 2 && n % 2 == 0;
    case opHlineto:
    case opVlineto:
      return n >= 1;
    case opRrcurveto:
      return n >= 6 && n % 6 == 0;
    case opRcurveline:
      // Curves of six operands followed by one line of two: 8, 14, 20 and so on.
      return n >= 8 && (n - 2) % 6 == 0;
    case opRlinecurve:
      // Lines of two operands followed by one curve of six, so any even count from 8 up fits.
      return n >= 8 && n % 2 == 0;
    case opHflex:
      return n == 7;
    case opFlex:
      return n == 13;
    case opHflex1:
      return n == 9;
    case opFlex1:
      return n == 11;
    default:
      // Four operands a curve, plus at most one extra for the whole operator. The odd one is taken
      // off before the test: 4, 5, 8 and 9 pass, while 6 and 7 both leave 6 and fail.
      return IsCurveFamily(op) && n >= 4 && (n - (n & 1)) % 4 == 0;
  }
}

// The moveto operators are left out on purpose: they may start a path and may carry the width, so
// Operator handles them in a case of their own.
bool IsPathOperator(uint16_t op) {
  return op == opRlineto || op == opHlineto || op == opVlineto || op == opRrcurveto || op == opRcurveline ||
         op == opRlinecurve || IsCurveFamily(op) || op == opHflex || op == opFlex || op == opHflex1 ||
         op == opFlex1;
}

// Tries the short form first; a value it does not take becomes 28 and two bytes, high byte first.
// The caller must keep the value within 16 bits, as the assertion demands.
void WriteInteger(std::vector<uint8_t>& out, int32_t v) {
  TSfntWriter writer(out);
  if (CffWriteShortInteger(writer, v)) return;
  KV_ASSERT(v >= -32768 && v <= 32767);
  writer.U8(28);
  writer.I16(v);
}

void WriteNumber(std::vector<uint8_t>& out, const TType2Node& arg) {
  if (arg.IsIntVal) {
    WriteInteger(out, arg.IntValue());
    return;
  }
  // 16.16 fixed point, high byte first: 0.5 becomes 32768 and is written 255 0 0 128 0. A value
  // that Number read from this form comes back bit for bit, since a double holds it exactly.
  const uint32_t fixed = uint32_t(int32_t(std::lround(arg.Value * 65536.0)));
  out.push_back(255);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(uint8_t(fixed >> shift));
}

}  // namespace

int32_t TType2Node::IntValue() const {
  if (NodeType != ntArgument) return 0;
  return int32_t(std::trunc(Value));
}

// RepairOptions and WorkBudget are the caller's settings and survive this call.
void TType2Charstring::Clear() {
  ops_.Clear();
  width_ = 0;
  state_ = cs_width;
  bias_ = gbias_ = 0;
  numHints_ = 0;
  defaultWidth_ = nominalWidth_ = 0;
  localSubrs_ = globalSubrs_ = nullptr;
  stack_.clear();
  subrNesting_ = 0;
  parsed_ = 0;
  hasWidthEntry_ = needsRepair_ = false;
  widthOperand_ = 0;
}

bool TType2Charstring::LoadFromStream(std::span<const uint8_t> charstring, int32_t defaultWidth,
                                      int32_t nominalWidth, const TStreamArray* localSubrs,
                                      const TStreamArray* globalSubrs) {
  if (!localSubrs || !globalSubrs) return false;
  defaultWidth_ = defaultWidth;
  nominalWidth_ = nominalWidth;
  localSubrs_ = localSubrs;
  globalSubrs_ = globalSubrs;
  width_ = defaultWidth;
  numHints_ = 0;
  bias_ = CffSubrBias(localSubrs->Count());
  gbias_ = CffSubrBias(globalSubrs->Count());
  state_ = cs_width;
  subrNesting_ = 0;
  parsed_ = 0;
  hasWidthEntry_ = needsRepair_ = false;
  if (charstring.size() > kMaxCharstringSize || localSubrs->Count() > kMaxSubrs ||
      globalSubrs->Count() > kMaxSubrs)
    return false;
  stack_.clear();
  const bool parsed = Parse(charstring, ops_);
  stack_.clear();
  // Parsing to the end is not enough: a charstring that stops without endchar, in itself or in a
  // subroutine it calls, is refused.
  return parsed && state_ == cs_endchar;
}

bool TType2Charstring::Push(std::unique_ptr<TType2Node> node) {
  if (int32_t(stack_.size()) >= kMaxStack) return false;
  stack_.push_back(std::move(node));
  return true;
}

bool TType2Charstring::Parse(std::span<const uint8_t> data, TType2OpList& target) {
  // This holds for subroutines as well: calling an empty one fails the whole load.
  if (data.empty()) return false;
  // parsed_ cannot exceed WorkBudget here because each addition passes this test first, so the
  // unsigned subtraction does not wrap. A subroutine's bytes count again at each call.
  if (data.size() > WorkBudget - parsed_) return false;
  parsed_ += data.size();
  size_t pos = 0;
  while (pos < data.size()) {
    const uint8_t b = data[pos++];
    if (b >= 32 || b == 28) {
      if (!Number(data, pos, b)) return false;
      continue;
    }
    uint16_t op = b;
    if (b == 12) {
      if (pos >= data.size()) return false;
      op = uint16_t(3072 + data[pos++]);
    }
    if (!Operator(op, data, pos, target)) return false;
  }
  return true;
}

bool TType2Charstring::Number(std::span<const uint8_t> data, size_t& pos, uint8_t b0) {
  // Bytes that follow the first one: two after 28, four after 255, one after 247 to 254, none
  // after 32 to 246.
  const size_t extra = b0 == 28 ? 2 : b0 == 255 ? 4 : b0 >= 247 ? 1 : 0;
  // The number's bytes must be there and one more byte must follow them.
  if (pos + extra >= data.size()) return false;
  auto node = std::make_unique<TType2Node>();
  if (b0 <= 246 && b0 != 28) {
    // One byte covers -107 to 107; byte 139 is 0.
    node->Value = int32_t(b0) - 139;
  } else if (b0 >= 247 && b0 <= 250) {
    // Two bytes cover 108 to 1131: 247 0 is 108, and 250 255 is 768 + 255 + 108 = 1131.
    node->Value = (int32_t(b0) - 247) * 256 + data[pos] + 108;
  } else if (b0 >= 251 && b0 <= 254) {
    // The mirror image, -108 to -1131: 251 0 is -108.
    node->Value = -(int32_t(b0) - 251) * 256 - data[pos] - 108;
  } else if (b0 == 28) {
    // The cast to int16_t brings the sign back: 28 255 254 is 0xFFFE, which is -2.
    node->Value = int16_t(uint16_t(data[pos] << 8 | data[pos + 1]));
  } else {
    // Put together unsigned so that a high first byte does not overflow a signed shift. 0 1 128 0
    // gives 98304, and divided by 65536 that is 1.5.
    const int32_t fixed = int32_t(uint32_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 |
                                  uint32_t(data[pos + 2]) << 8 | data[pos + 3]);
    node->Value = fixed / 65536.0;
    node->IsIntVal = false;
  }
  pos += extra;
  return Push(std::move(node));
}

// Takes the bottom operand, the first one written, off the stack, so the caller must have found
// one too many. With a nominal width of 500, an operand of 120 makes the width 620.
void TType2Charstring::TakeWidth() {
  // A fixed-point width rounds to the nearest unit (halves up), as renderers measure it.
  // nominalWidthX comes from the font's DICT and may be anything: the sum is clamped to 32 bits.
  const TType2Node& operand = *stack_.front();
  const double width = operand.IsIntVal ? double(operand.IntValue()) + nominalWidth_
                                        : std::floor(operand.Value + nominalWidth_ + 0.5);
  width_ = int32_t(std::clamp(width, double(INT32_MIN), double(INT32_MAX)));
  // The operand is kept as read, apart from the rounded width, so that Encode can write back the
  // same number, fraction included.
  widthOperand_ = operand.Value;
  hasWidthEntry_ = true;
  if (RepairOptions.Contains(t2cro_Width) && width_ == defaultWidth_) needsRepair_ = true;
  stack_.erase(stack_.begin());
}

// Moves the whole stack into the node, bottom operand first, and leaves the stack empty. Operand
// counts therefore have to be checked before this call.
std::unique_ptr<TType2Node> TType2Charstring::MakeOp(uint16_t op, TType2OpKind kind) {
  auto node = std::make_unique<TType2Node>();
  node->NodeType = ntOperator;
  node->Operator = op;
  node->Kind = kind;
  for (auto& arg : stack_)
    node->Args.push_back(std::move(arg));
  stack_.clear();
  return node;
}

bool TType2Charstring::CallSubr(bool global, TType2OpList& target) {
  const TStreamArray& subrs = global ? *globalSubrs_ : *localSubrs_;
  // The number on top of the stack is stored less the bias: with a bias of 107, operand -107 calls
  // subroutine 0. The caller has made sure that the stack is not empty.
  const int64_t index = int64_t(stack_.back()->IntValue()) + (global ? gbias_ : bias_);
  stack_.pop_back();
  if (index < 0 || index >= subrs.Count()) return false;
  // Ten calls may be open at once; the eleventh fails. The counter is not put back on failure,
  // because a failure ends the whole load and the next load resets it.
  if (++subrNesting_ > kMaxSubrNesting) return false;
  auto list = std::make_unique<TType2OpList>();
  if (!Parse(subrs.GetItem(int32_t(index)).View(), *list)) return false;
  --subrNesting_;
  // The operands left on the stack belong to the operators after the call, not to the call.
  auto node = std::make_unique<TType2Node>();
  node->NodeType = ntOperator;
  node->Operator = global ? opCallgsubr : opCallsubr;
  node->Kind = global ? okSubr : okPlain;
  node->Subr = std::move(list);
  node->SubrNum = int32_t(index);
  target.AddOp(std::move(node));
  return true;
}

bool TType2Charstring::Operator(uint16_t op, std::span<const uint8_t> data, size_t& pos,
                                TType2OpList& target) {
  const int32_t count = int32_t(stack_.size());
  // Only the first operator that clears the stack can carry the width. Calls and returns leave the
  // state alone, so the width may be pushed before a call and taken by an operator inside the
  // subroutine. Five operands before hstem, for example, are a width and two stems.
  if (state_ == cs_width) {
    const bool stemLike = IsStem(op) || op == opHintmask || op == opCntrmask || op == opEndchar;
    if ((stemLike && count % 2 == 1) || (op == opRmoveto && count == 3) ||
        ((op == opHmoveto || op == opVmoveto) && count == 2))
      TakeWidth();
  }
  // Counted again, because TakeWidth may have removed an operand.
  const int32_t n = int32_t(stack_.size());
  TType2OpKind kind = okPlain;
  TCharStringParseState next = state_;
  switch (op) {
    case opHstem:
    case opHstemhm:
    case opVstem:
    case opVstemhm: {
      const bool horizontal = op == opHstem || op == opHstemhm;
      // The comparisons depend on the order in which the parse states are declared. Horizontal
      // stems may follow nothing but horizontal ones; vertical stems may follow either kind but no
      // mask.
      if (state_ >= (horizontal ? cs_vstem : cs_cntrmask) || count < 2 || n % 2) return false;
      numHints_ += n / 2;
      kind = okHint;
      next = op == opHstem ? cs_hstem : op == opHstemhm ? cs_hstemhm : op == opVstem ? cs_vstem : cs_vstemhm;
      break;
    }
    case opHintmask:
    case opCntrmask: {
      // A cntrmask may open the hints itself, its operands being the first stems.
      if (op == opHintmask ? state_ >= cs_endchar : state_ > cs_cntrmask) return false;
      // Operands before a mask are further stems whose operator was left out, which is possible
      // only until the first mask or moveto. Four numbers between hstemhm and hintmask add two
      // stems.
      if (n % 2 || (n > 0 && state_ > cs_vstemhm)) return false;
      numHints_ += n / 2;
      if (numHints_ <= 0) return false;
      auto node = MakeOp(op, okMask);
      // One bit for each stem, rounded up to whole bytes: 8 stems take one byte, 9 take two. pos
      // must move past them here, or Parse would read the mask as operators.
      for (int32_t k = 0; k < (numHints_ + 7) / 8; ++k) {
        if (pos + 1 >= data.size()) return false;
        node->MaskValues.push_back(data[pos++]);
      }
      if (op == opCntrmask)
        state_ = cs_cntrmask;
      else if (state_ != cs_path)
        state_ = cs_hintmask;
      target.AddOp(std::move(node));
      return true;
    }
    case opRmoveto:
    case opHmoveto:
    case opVmoveto:
      if (state_ >= cs_endchar || n != (op == opRmoveto ? 2 : 1)) return false;
      kind = okPath;
      next = cs_path;
      break;
    case opEndchar:
      // Four operands are the form of endchar that builds an accented character from two others.
      if (!(state_ == cs_width || state_ == cs_hstem || state_ == cs_path) || (n != 0 && n != 4))
        return false;
      // Inside a subroutine the charstring cannot be cut back; it stays as it is.
      if (state_ == cs_hstem && RepairOptions.Contains(t2cro_InvalidHstem) && subrNesting_ == 0) {
        // At nesting level 0 the target is ops_ itself, so the stems go and the endchar added
        // below is the one node left. A width already taken is kept outside the list.
        ops_.Clear();
        needsRepair_ = true;
      }
      next = cs_endchar;
      break;
    case opCallsubr:
    case opCallgsubr:
      if (count < 1) return false;
      return CallSubr(op == opCallgsubr, target);
    case opReturn: {
      // The operands left on the stack belong to the caller's next operator.
      auto node = std::make_unique<TType2Node>();
      node->NodeType = ntOperator;
      node->Operator = opReturn;
      target.AddOp(std::move(node));
      return true;
    }
    case opDotsection:
      if (state_ != cs_path || count != 0) return false;
      // A dotsection inside a subroutine is kept: the subroutine serves other glyphs as well, and a
      // charstring that calls subroutines is not re-encoded.
      if (RepairOptions.Contains(t2cro_RemoveDotSection) && subrNesting_ == 0) {
        needsRepair_ = true;
        // No node is added, which is the removal itself; needsRepair_ tells RepairCharstring that
        // the bytes no longer match the list.
        return true;
      }
      break;
    default:
      // Operators without a case, such as the arithmetic ones, end here and fail the load. Path
      // operators need an earlier moveto, which alone sets the path state.
      if (!IsPathOperator(op) || state_ != cs_path || !PathCountOk(op, count)) return false;
      kind = okPath;
      break;
  }
  // The state moves on only once the operator has passed its checks.
  state_ = next;
  target.AddOp(MakeOp(op, kind));
  return true;
}

// Looks at the top-level list alone: a subroutine call, a mask or one of the hm stem operators
// gives false, even if nothing is drawn. An empty list is false too.
bool TType2Charstring::IsSpaceCharacter() const {
  for (int32_t i = 0; i < ops_.Count(); ++i) {
    const TType2Node& node = ops_.GetOperator(i);
    if (node.NodeType != ntOperator) return false;
    if (node.Operator == opHstem || node.Operator == opVstem) continue;
    return node.Operator == opEndchar && node.Args.empty() && i == ops_.Count() - 1;
  }
  return false;
}

bool TType2Charstring::Encode(std::vector<uint8_t>& out) {
  out.clear();
  // With t2cro_Width the width is written only when it differs from the default; without it,
  // exactly when the charstring had one. On a false return out may hold a partial result, so
  // callers have to discard it.
  if (RepairOptions.Contains(t2cro_Width) ? width_ != defaultWidth_ : hasWidthEntry_) {
    if (RepairOptions.Contains(t2cro_Width) || widthOperand_ == std::trunc(widthOperand_)) {
      // The operand as read, unless a width that equals the default is to be dropped; a width the
      // 16-bit operand cannot carry is not re-encoded.
      const int64_t operand =
          RepairOptions.Contains(t2cro_Width) ? int64_t(width_) - nominalWidth_ : int64_t(widthOperand_);
      if (operand < INT16_MIN || operand > INT16_MAX) return false;
      WriteInteger(out, int32_t(operand));
    } else {
      TType2Node operand;
      operand.Value = widthOperand_;
      operand.IsIntVal = false;
      WriteNumber(out, operand);
    }
  }
  int32_t hints = 0;
  for (int32_t i = 0; i < ops_.Count(); ++i) {
    const TType2Node& node = ops_.GetOperator(i);
    KV_ASSERT(node.NodeType == ntOperator);
    const uint16_t op = node.Operator;
    const int32_t n = int32_t(node.Args.size());
    for (const auto& arg : node.Args)
      if (arg->NodeType != ntArgument) return false;
    if (n > kMaxStack) return false;
    if (IsStem(op)) {
      hints += n / 2;
      if (n < 2 || n % 2 || hints > kMaxStemHints) return false;
    } else if (op == opHintmask || op == opCntrmask) {
      hints += n / 2;
      // The mask must have the length that a reader will work out from the stems written so far;
      // otherwise the bytes after it would be misread.
      if (n % 2 || hints > kMaxStemHints || int32_t(node.MaskValues.size()) != (hints + 7) / 8) return false;
    } else if (op == opHmoveto || op == opVmoveto) {
      if (n != 1) return false;
    } else if (op == opRmoveto) {
      if (n != 2) return false;
    } else if (op == opEndchar) {
      if (n != 0 && n != 4) return false;
    } else if (op != opDotsection && !(IsPathOperator(op) && PathCountOk(op, n))) {
      return false;  // subroutine calls, return and anything else
    }
    for (const auto& arg : node.Args)
      WriteNumber(out, *arg);
    if (op >= 3072) out.push_back(12);
    out.push_back(uint8_t(op & 0xFF));
    out.insert(out.end(), node.MaskValues.begin(), node.MaskValues.end());
  }
  return true;
}

// Overwrites RepairOptions and leaves them empty, so options the caller had set are lost.
bool TType2Charstring::RepairCharstring(TMemoryStream& charstring, int32_t defaultWidth, int32_t nominalWidth,
                                        const TStreamArray* localSubrs, const TStreamArray* globalSubrs) {
  RepairOptions = {t2cro_RemoveDotSection};
  const bool loaded = LoadFromStream(charstring.View(), defaultWidth, nominalWidth, localSubrs, globalSubrs);
  // Reset before Encode, which would otherwise consult them; with none set, a width operand is
  // written back as it was read.
  RepairOptions = {};
  if (!loaded) return false;
  if (!needsRepair_) return true;
  std::vector<uint8_t> encoded;
  // Fails when the top level calls a subroutine, since Encode does not write calls. The new bytes
  // go to a separate buffer, so the charstring is still intact at this point.
  if (!Encode(encoded)) return false;
  charstring.Bytes() = std::move(encoded);
  charstring.SetPosition(0);
  return true;
}
