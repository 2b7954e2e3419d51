/*
 * Turns a Type 1 glyph program into a tree of commands with their operands, in which subroutine
 * bodies and accent components stay nested. ParseCharstring clears the state and runs ReadInto;
 * that stacks numbers and sends operators to DoCommand, which recurses through DoCallSubr and
 * DoSeac. An error clears isValid_ for the rest of the parse but reading goes on where it can, so
 * the tree may hold commands marked invalid. The hint sets and charWidthOperand_ point into
 * commands owned by the tree and must not outlive it. Byte count and call depth carry over into
 * the nested levels.
 */
#include "Libraries/Font/Type1CharstringParser.h"

#include <cmath>

#include "Common/Exceptions.h"

namespace {

// Counts subroutine calls within one parser; DoCallSubr lets them through at levels 0 to 10.
// depth_ also counts components and is handed on to their parsers.
constexpr int32_t kMaxSubrLevel = 10;
// Subroutines and accented-character components together; a component that names itself ends here.

TType1Cmd CommandOf(uint16_t op) {
  // Escaped operators arrive as 12 * 256 + x, so 12 7 is 3079.
  switch (op) {
    case 1:
      return t1cmdHStem;
    case 3:
      return t1cmdVStem;
    case 4:
      return t1cmdVMoveTo;
    case 5:
      return t1CmdRLineTo;
    case 6:
      return t1cmdHLineTo;
    case 7:
      return t1cmdVLineTo;
    case 8:
      return t1cmdRRCurveTo;
    case 9:
      return t1cmdClosePath;
    case 10:
      return t1cmdCallSubr;
    case 11:
      return t1cmdReturn;
    case 13:
      return t1cmdHsbw;
    case 14:
      return t1cmdEndChar;
    case 15:
      return t1cmdReserved;
    case 21:
      return t1cmdRMoveTo;
    case 22:
      return t1CmdHMoveTo;
    case 30:
      return t1cmdVHCurveto;
    case 31:
      return t1cmdHVCurveTo;
    case 3072 + 0:
      return t1cmdDotsection;
    case 3072 + 1:
      return t1cmdVStem3;
    case 3072 + 2:
      return t1cmdHStem3;
    case 3072 + 6:
      return t1cmdSeac;
    case 3072 + 7:
      return t1cmdSbw;
    case 3072 + 12:
      return t1cmdDiv;
    case 3072 + 16:
      return t1cmdCallOtherSubr;
    case 3072 + 17:
      return t1cmdPop;
    case 3072 + 33:
      return t1cmdSetCurrentPoint;
    default:
      return t1cmdUnknown;
  }
}

bool IsLineOrCurve(TType1Cmd c) {
  return c == t1CmdRLineTo || c == t1cmdHLineTo || c == t1cmdVLineTo || c == t1cmdRRCurveTo ||
         c == t1cmdVHCurveto || c == t1cmdHVCurveTo;
}

bool IsStem(TType1Cmd c) {
  return c == t1cmdHStem || c == t1cmdVStem || c == t1cmdHStem3 || c == t1cmdVStem3;
}

}  // namespace

int32_t TType1Operand::AsInteger() const {
  RaiseAssertion("Assertion fehlgeschlagen");
}

// Keeps the div whole, so that a user of the operand can still get at both numbers.
TType1ArithmeticResult::TType1ArithmeticResult(std::unique_ptr<TType1Command> command)
    : TType1Operand(t1optypeArithmeticResult), command_(std::move(command)) {}

// Operand 0 is the dividend here. The quotient is rounded, halves to the even side by default: 5 /
// 2 gives 2, 7 / 2 gives 4. A zero divisor gives 0.
int32_t TType1ArithmeticResult::AsInteger() const {
  KV_ASSERT(command_->CommandType == t1cmdDiv);
  if (command_->OperandCount() != 2) return 0;
  const double divisor = command_->GetIntOperand(1);
  if (divisor == 0) return 0;
  const double q = std::nearbyint(double(command_->GetIntOperand(0)) / divisor);
  // Converting a double outside the int32_t range is undefined, so a quotient such as -2147483648
  // / -1 becomes 0.
  return (q > -2147483648.0 && q < 2147483648.0) ? int32_t(q) : 0;
}

// When the stack is full the operand is destroyed and the stack stays unchanged.
bool TType1OperandStack::Push(std::unique_ptr<TType1Operand> operand) {
  if (Count() >= kSize) return false;
  items_.push_back(std::move(operand));
  return true;
}

// Gives null when empty, so the callers here test Count first.
std::unique_ptr<TType1Operand> TType1OperandStack::Pop() {
  if (items_.empty()) return nullptr;
  auto top = std::move(items_.back());
  items_.pop_back();
  return top;
}

std::vector<std::unique_ptr<TType1Operand>> TType1OperandStack::TakeAll() {
  std::vector<std::unique_ptr<TType1Operand>> all = std::move(items_);
  items_.clear();
  return all;
}

TType1CharstringParser::~TType1CharstringParser() = default;

// The callbacks and WorkBudget are settings and survive. Commands, hint sets and charWidthOperand_
// have to be reset together, as the latter two point into the commands.
void TType1CharstringParser::Clear() {
  commands_.Clear();
  operandStack_.Clear();
  psOperandStack_.Clear();
  hintSet_.Clear();
  isValid_ = true;
  sidebearingPoint_ = {};
  charWidth_ = 0;
  subrLevel_ = 0;
  depth_ = 0;
  parsed_ = 0;
  exhausted_ = false;
  parseState_ = t1State_Width;
  activeHints_ = nullptr;
  charWidthOperand_ = nullptr;
  needMoveCommand_ = false;
}

bool TType1CharstringParser::ParseCharstring(TStream& charstring) {
  Clear();
  ReadInto(charstring, commands_);
  return isValid_ && parseState_ == t1State_EndChar && subrLevel_ == 0;
}

// Expects b to be at least 32. 32 to 246 give -107 to 107; 247, 0 is 108 and 250, 255 is 1131;
// 251, 0 is -108 and 254, 255 is -1131. 255 starts a whole 32-bit integer, high byte first. False
// when the stream ends inside a number.
bool ReadType1Number(uint8_t b, TStream& stream, int32_t& value) {
  if (b <= 246) {
    value = b - 139;
  } else if (b <= 254) {
    uint8_t next = 0;
    if (stream.Read(&next, 1) != 1) return false;
    value = b <= 250 ? (b - 247) * 256 + next + 108 : -(b - 251) * 256 - next - 108;
  } else {
    uint8_t v[4];
    if (stream.Read(v, 4) != 4) return false;
    // Assembled unsigned, so that a set top bit does not overflow a signed shift.
    value = int32_t(uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3]);
  }
  return true;
}

bool TType1CharstringParser::ReadNumber(uint8_t b, TStream& stream) {
  int32_t value = 0;
  return ReadType1Number(b, stream, value) && operandStack_.Push(std::make_unique<TType1IntOperand>(value));
}

bool TType1CharstringParser::ReadInto(TStream& stream, TType1Commands& target) {
  target.Clear();
  // Past the budget nothing more is read, at any level: the parse has failed.
  const size_t size = size_t(stream.GetSize());
  if (exhausted_ || size > WorkBudget - parsed_) {
    exhausted_ = true;
    isValid_ = false;
    return false;
  }
  parsed_ += size;
  stream.SetPosition(0);
  uint8_t b = 0;
  while (!exhausted_ && stream.Read(&b, 1) == 1) {
    // Skipped here, because CommandOf would report it as unknown and fail the parse.
    if (b == 28) continue;
    if (b >= 32) {
      if (!ReadNumber(b, stream)) isValid_ = false;
      continue;
    }
    uint16_t op = b;
    if (b == 12) {
      uint8_t escape = 0;
      if (stream.Read(&escape, 1) != 1) {
        isValid_ = false;
        break;
      }
      op = uint16_t(3072 + escape);
    }
    bool stop = false;
    if (!DoCommand(CommandOf(op), target, stop)) isValid_ = false;
    // Set by a return, which ends this stream and goes back to the caller.
    if (stop) break;
  }
  // This is the flag of the whole parse, so a subroutine read after an earlier error reports false
  // as well.
  return isValid_;
}

void TType1CharstringParser::TakeAll(TType1Command& command) {
  for (auto& operand : operandStack_.TakeAll())
    command.AddOperand(std::move(operand));
}

// Popping reverses the order and the second loop restores it: 10 20 30 with n = 2 gives operands
// 20, 30. The caller makes sure that n operands are there.
void TType1CharstringParser::TakeTop(TType1Command& command, int32_t n) {
  std::vector<std::unique_ptr<TType1Operand>> top;
  for (int32_t i = 0; i < n; ++i)
    top.push_back(operandStack_.Pop());
  for (auto it = top.rbegin(); it != top.rend(); ++it)
    command.AddOperand(std::move(*it));
}

// The first stem opens the first hint set. The set stores the bare pointer; the target list owns
// the command.
void TType1CharstringParser::RecordStem(TType1Command* command) {
  if (!activeHints_) {
    activeHints_ = hintSet_.HintsChanged();
    activeHints_->Offset = sidebearingPoint_;
  }
  activeHints_->AddCmd(command);
}

bool TType1CharstringParser::DoCommand(TType1Cmd cmd, TType1Commands& target, bool& stop) {
  switch (cmd) {
    case t1cmdCallSubr:
      return DoCallSubr(target);
    case t1cmdCallOtherSubr:
      return DoCallOtherSubr(target);
    case t1cmdSeac:
      return DoSeac(target);
    case t1cmdReturn:
      target.AddCmd(std::make_unique<TType1Command>(cmd));
      stop = true;
      return true;
    case t1cmdDiv: {
      if (operandStack_.Count() < 2) {
        operandStack_.Clear();
        return false;
      }
      auto command = std::make_unique<TType1Command>(cmd);
      TakeTop(*command, 2);
      // The quotient goes back as one operand and no command is recorded. Two operands were just
      // taken, so there is room.
      operandStack_.Push(std::make_unique<TType1ArithmeticResult>(std::move(command)));
      return true;
    }
    case t1cmdPop: {
      auto command = std::make_unique<TType1Command>(cmd);
      const bool ok = psOperandStack_.Count() > 0;
      // Fetches a result that DoCallOtherSubr left behind.
      if (ok) operandStack_.Push(psOperandStack_.Pop());
      command->IsValid = ok;
      target.AddCmd(std::move(command));
      return ok;
    }
    default:
      break;
  }

  auto command = std::make_unique<TType1Command>(cmd);
  const int32_t n = operandStack_.Count();
  // Holds from hsbw or sbw until endchar.
  const bool inPath = parseState_ == t1State_SubPath;
  bool valid = true;
  switch (cmd) {
    case t1cmdUnknown:
      valid = false;
      break;
    case t1cmdReserved:
      break;
    case t1cmdHStem:
    case t1cmdVStem:
      valid = n == 2;
      break;
    case t1cmdHStem3:
    case t1cmdVStem3:
      valid = n == 6;
      break;
    case t1cmdHsbw:
      valid = n == 2;
      break;
    case t1cmdSbw:
      valid = n == 4;
      break;
    case t1cmdRMoveTo:
      valid = inPath && n == 2;
      break;
    case t1cmdVMoveTo:
    case t1CmdHMoveTo:
      valid = inPath && n == 1;
      break;
    case t1CmdRLineTo:
      valid = inPath && n == 2;
      break;
    case t1cmdHLineTo:
    case t1cmdVLineTo:
      valid = inPath && n == 1;
      break;
    case t1cmdRRCurveTo:
      valid = inPath && n == 6;
      break;
    case t1cmdVHCurveto:
    case t1cmdHVCurveTo:
      valid = inPath && n == 4;
      break;
    case t1cmdClosePath:
    case t1cmdDotsection:
      valid = inPath && n == 0;
      break;
    case t1cmdEndChar:
      valid = n == 0;
      break;
    case t1cmdSetCurrentPoint:
      valid = n == 2;
      break;
    default:
      break;
  }
  // These two take no operands. Leftovers make the command invalid and are dropped, so that the
  // next command does not inherit them.
  if (cmd == t1cmdClosePath || cmd == t1cmdDotsection)
    operandStack_.Clear();
  else
    TakeAll(*command);
  command->IsValid = valid;

  if (cmd == t1cmdHsbw || cmd == t1cmdSbw) {
    parseState_ = t1State_SubPath;
    if (valid) {
      sidebearingPoint_ = {command->GetIntOperand(0), cmd == t1cmdSbw ? command->GetIntOperand(1) : 0};
      // Kept beside the integer so that a quotient can be written out exactly. The pointer stays
      // good because the command moves into the tree without changing its address.
      charWidthOperand_ = command->GetOperand(cmd == t1cmdSbw ? 2 : 1);
      charWidth_ = charWidthOperand_->AsInteger();
      needMoveCommand_ = true;
    }
  } else if (cmd == t1cmdRMoveTo || cmd == t1cmdVMoveTo || cmd == t1CmdHMoveTo) {
    needMoveCommand_ = false;
  } else if (cmd == t1cmdEndChar) {
    parseState_ = t1State_EndChar;
  }

  if (needMoveCommand_ && IsLineOrCurve(cmd)) {
    // A path that starts without a move starts at the sidebearing point.
    auto move = std::make_unique<TType1Command>(t1CmdHMoveTo);
    // A distance of 0 is enough, since the converter adds the sidebearing to the first move.
    move->AddOperand(std::make_unique<TType1IntOperand>(0));
    target.AddCmd(std::move(move));
    needMoveCommand_ = false;
  }
  // Has to come before the line below, which leaves command empty.
  if (IsStem(cmd)) RecordStem(command.get());
  target.AddCmd(std::move(command));
  return valid;
}

bool TType1CharstringParser::DoCallSubr(TType1Commands& target) {
  auto command = std::make_unique<TType1SubrCommand>();
  if (subrLevel_ > kMaxSubrLevel || !OnGetSubr || depth_ >= kMaxType1CallDepth) {
    command->IsValid = false;
    operandStack_.Clear();
    target.AddCmd(std::move(command));
    return false;
  }
  bool valid = operandStack_.Count() > 0;
  // Takes just the subroutine number; operands below it stay for the body.
  if (valid) TakeTop(*command, 1);
  // A number given as a quotient, or one for which OnGetSubr supplies no stream, leaves the call
  // valid with an empty body.
  if (valid && command->GetOperand(0)->OperandType == t1optypeInt) {
    TStream* subr = nullptr;
    if (OnGetSubr(*this, command->GetIntOperand(0), subr) && subr) {
      ++subrLevel_;
      ++depth_;
      // The body gets a list of its own but shares the operand stack, path state and hints with
      // its caller.
      const bool ok = ReadInto(*subr, command->Commands);
      --depth_;
      --subrLevel_;
      valid = ok;
    }
  }
  command->IsValid = valid;
  target.AddCmd(std::move(command));
  return valid;
}

bool TType1CharstringParser::DoCallOtherSubr(TType1Commands& target) {
  auto command = std::make_unique<TType1CallOtherSubrCommand>();
  bool valid = operandStack_.Count() >= 2;
  if (valid) {
    // On top lies the OtherSubr number, below it the argument count.
    const int32_t number = operandStack_.Pop()->AsInteger();
    const int32_t n = operandStack_.Pop()->AsInteger();
    command->OtherSubrNum = number;
    switch (number) {
      case 0: {
        KV_ASSERT(n == 3);
        valid = operandStack_.Count() >= 3;
        if (valid) {
          // Popped and pushed back as plain integers, because both values are used twice: as
          // operands of the command and as results.
          const int32_t y = operandStack_.Pop()->AsInteger();
          const int32_t x = operandStack_.Pop()->AsInteger();
          operandStack_.Push(std::make_unique<TType1IntOperand>(x));
          operandStack_.Push(std::make_unique<TType1IntOperand>(y));
          TakeTop(*command, 3);
          // y goes first, so that two pops bring x and then y, leaving x y for a setcurrentpoint.
          psOperandStack_.Push(std::make_unique<TType1IntOperand>(y));
          psOperandStack_.Push(std::make_unique<TType1IntOperand>(x));
        }
        break;
      }
      case 1:
      case 2:
        valid = n == 0;
        break;
      case 3:
        KV_ASSERT(n == 1);
        valid = operandStack_.Count() >= 1;
        if (valid) {
          TakeTop(*command, 1);
          // Hands the subroutine number back for the pop and callsubr that follow.
          psOperandStack_.Push(std::make_unique<TType1IntOperand>(command->GetIntOperand(0)));
          // A set still without stems is used further instead of starting another. HasActiveHints
          // tells the converter to step on just when a new set began.
          if (activeHints_ && activeHints_->Count() > 0) {
            command->HasActiveHints = true;
            activeHints_ = hintSet_.HintsChanged();
            activeHints_->Offset = sidebearingPoint_;
          }
        }
        break;
      default:
        valid = false;
        break;
    }
  }
  command->IsValid = valid;
  target.AddCmd(std::move(command));
  return valid;
}

bool TType1CharstringParser::DoSeac(TType1Commands& target) {
  auto command = std::make_unique<TType1SeacCommand>();
  // Evaluated before TakeAll empties the stack.
  const bool shapeOk = operandStack_.Count() == 5 && OnGetChar;
  TakeAll(*command);
  bool valid = shapeOk && depth_ < kMaxType1CallDepth;
  if (valid) {
    command->asb = command->GetIntOperand(0);
    command->adx = command->GetIntOperand(1);
    command->ady = command->GetIntOperand(2);
    command->BaseCharcode = command->GetIntOperand(3);
    command->AccentCharcode = command->GetIntOperand(4);
    TStream* base = nullptr;
    TStream* accent = nullptr;
    valid = OnGetChar(*this, command->BaseCharcode, base) && base &&
            OnGetChar(*this, command->AccentCharcode, accent) && accent;
    if (valid) {
      // Separate parsers keep the components' stacks, path state and hints apart from this one's.
      TType1CharstringParser baseParser, accentParser;
      baseParser.OnGetSubr = accentParser.OnGetSubr = OnGetSubr;
      baseParser.OnGetChar = accentParser.OnGetChar = OnGetChar;
      baseParser.depth_ = accentParser.depth_ = depth_ + 1;
      // The components read on this charstring's budget.
      baseParser.WorkBudget = accentParser.WorkBudget = WorkBudget;
      // The count runs on through both: 100 bytes so far and a base of 300 make the accent start
      // at 400, and the total comes back here.
      baseParser.parsed_ = parsed_;
      const bool baseRead = baseParser.ReadInto(*base, command->BaseCharCommands);
      accentParser.parsed_ = baseParser.parsed_;
      accentParser.exhausted_ = baseParser.exhausted_;
      const bool accentRead = accentParser.ReadInto(*accent, command->AccentCharCommands);
      parsed_ = accentParser.parsed_;
      exhausted_ = accentParser.exhausted_;
      // A width is required of the base alone; its width and sidebearing replace the composite's.
      valid = baseRead && accentRead && baseParser.charWidthOperand_;
      if (valid) {
        // Points into BaseCharCommands, which belongs to command and so outlives baseParser. The
        // same holds for the stems passed on below.
        charWidthOperand_ = baseParser.charWidthOperand_;
        charWidth_ = charWidthOperand_->AsInteger();
        sidebearingPoint_ = baseParser.sidebearingPoint_;
        valid = baseParser.isValid_ && accentParser.isValid_;
        command->BaseCharacterHintSetCount = baseParser.hintSet_.Count();
        // The base's sets go first and the accent's after them, the order in which ConvertSeac
        // steps through them.
        for (int32_t i = 0; i < baseParser.hintSet_.Count(); ++i) {
          const TType1HintCommands* from = baseParser.hintSet_.GetItem(i);
          TType1HintCommands* to = hintSet_.HintsChanged();
          to->Offset = from->Offset;
          for (int32_t k = 0; k < from->Count(); ++k)
            to->AddCmd(from->GetItem(k));
        }
        command->AccentCharacterHintSetCount = accentParser.hintSet_.Count();
        for (int32_t i = 0; i < accentParser.hintSet_.Count(); ++i) {
          const TType1HintCommands* from = accentParser.hintSet_.GetItem(i);
          TType1HintCommands* to = hintSet_.HintsChanged();
          // Puts the accent's stems where its outline goes: own sidebearing 30, adx 200, base
          // sidebearing 40 and asb 30 give 240.
          to->Offset = {from->Offset.x + command->adx + sidebearingPoint_.x - command->asb,
                        from->Offset.y + command->ady};
          for (int32_t k = 0; k < from->Count(); ++k)
            to->AddCmd(from->GetItem(k));
        }
        // An accented character ends the glyph, so no endchar has to follow.
        if (valid) parseState_ = t1State_EndChar;
      }
    }
  }
  operandStack_.Clear();
  command->IsValid = valid;
  target.AddCmd(std::move(command));
  return valid;
}
