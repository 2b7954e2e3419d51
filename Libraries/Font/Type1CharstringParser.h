// Turns a decrypted Type 1 glyph program into a tree of commands for the Type 2 converter: each command
// with its operands, called subroutines under their call, the components of accented characters, the
// flex and hint-replacement othersubr calls, the sidebearing point, the width operand and the hint sets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/Font/CharstringBudget.h"

// How deep charstring calls (subroutines, seac parts) may nest in the parser and the converter.
inline constexpr int32_t kMaxType1CallDepth = 24;

enum TType1Cmd : uint8_t {
  t1cmdUnknown,
  t1cmdReserved,
  t1cmdHStem,
  t1cmdVStem,
  t1cmdVMoveTo,
  t1CmdRLineTo,
  t1cmdHLineTo,
  t1cmdVLineTo,
  t1cmdRRCurveTo,
  t1cmdClosePath,
  t1cmdCallSubr,
  t1cmdReturn,
  t1cmdHsbw,
  t1cmdEndChar,
  t1cmdRMoveTo,
  t1CmdHMoveTo,
  t1cmdVHCurveto,
  t1cmdHVCurveTo,
  t1cmdDotsection,
  t1cmdVStem3,
  t1cmdHStem3,
  t1cmdSeac,
  t1cmdSbw,
  t1cmdDiv,
  t1cmdCallOtherSubr,
  t1cmdPop,
  t1cmdSetCurrentPoint
};

enum TType1CmdState : uint8_t { t1State_Width, t1State_SubPath, t1State_EndChar };
enum TType1OperandType : uint8_t { t1optypeUnknwon, t1optypeInt, t1optypeArithmeticResult };

struct TType1Point {
  int32_t x = 0;
  int32_t y = 0;
};

class TType1Command;

// A charstring number that starts with byte b (32..255): false when its bytes run past the stream.
bool ReadType1Number(uint8_t b, TStream& stream, int32_t& value);

class TType1Operand {
 public:
  explicit TType1Operand(TType1OperandType type) : OperandType(type) {}
  virtual ~TType1Operand() = default;
  virtual int32_t AsInteger() const;
  TType1OperandType OperandType;
};

class TType1IntOperand : public TType1Operand {
 public:
  explicit TType1IntOperand(int32_t value) : TType1Operand(t1optypeInt), Value(value) {}
  int32_t AsInteger() const override { return Value; }
  int32_t Value;
};

// Stands for the quotient of a div command, which it owns.
class TType1ArithmeticResult : public TType1Operand {
 public:
  explicit TType1ArithmeticResult(std::unique_ptr<TType1Command> command);
  int32_t AsInteger() const override;
  const TType1Command& Command() const { return *command_; }

 private:
  std::unique_ptr<TType1Command> command_;
};

class TType1OperandStack {
 public:
  static constexpr int32_t kSize = 24;
  int32_t Count() const { return int32_t(items_.size()); }
  bool Push(std::unique_ptr<TType1Operand> operand);
  std::unique_ptr<TType1Operand> Pop();
  TType1Operand* Top() const { return items_.empty() ? nullptr : items_.back().get(); }
  TType1Operand* GetOperand(int32_t i) const { return items_.at(size_t(i)).get(); }
  void Clear() { items_.clear(); }
  std::vector<std::unique_ptr<TType1Operand>> TakeAll();

 private:
  std::vector<std::unique_ptr<TType1Operand>> items_;
};

class TType1Commands;

class TType1Command {
 public:
  TType1Command() = default;
  explicit TType1Command(TType1Cmd type) : CommandType(type) {}
  virtual ~TType1Command() = default;

  int32_t OperandCount() const { return int32_t(operands_.size()); }
  TType1Operand* GetOperand(int32_t i) const { return operands_.at(size_t(i)).get(); }
  int32_t GetIntOperand(int32_t i) const { return GetOperand(i)->AsInteger(); }
  void AddOperand(std::unique_ptr<TType1Operand> operand) { operands_.push_back(std::move(operand)); }
  std::unique_ptr<TType1Operand> TakeOperand(int32_t i) { return std::move(operands_.at(size_t(i))); }

  TType1Cmd CommandType = t1cmdUnknown;
  bool IsValid = true;

 private:
  std::vector<std::unique_ptr<TType1Operand>> operands_;
};

class TType1Commands {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  TType1Command* GetItem(int32_t i) const { return items_.at(size_t(i)).get(); }
  void AddCmd(std::unique_ptr<TType1Command> command) { items_.push_back(std::move(command)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TType1Command>> items_;
};

class TType1SubrCommand : public TType1Command {
 public:
  TType1SubrCommand() : TType1Command(t1cmdCallSubr) {}
  TType1Commands Commands;
};

class TType1SeacCommand : public TType1Command {
 public:
  TType1SeacCommand() : TType1Command(t1cmdSeac) {}
  int32_t asb = 0, adx = 0, ady = 0, BaseCharcode = 0, AccentCharcode = 0;
  TType1Commands BaseCharCommands, AccentCharCommands;
  int32_t BaseCharacterHintSetCount = 0, AccentCharacterHintSetCount = 0;
};

class TType1CallOtherSubrCommand : public TType1Command {
 public:
  TType1CallOtherSubrCommand() : TType1Command(t1cmdCallOtherSubr) {}
  int32_t OtherSubrNum = -1;
  bool HasActiveHints = false;
};

// The stems in force between two hint replacements; the commands belong to the command tree.
class TType1HintCommands {
 public:
  TType1Point Offset;
  int32_t Count() const { return int32_t(hints_.size()); }
  TType1Command* GetItem(int32_t i) const { return hints_.at(size_t(i)); }
  void AddCmd(TType1Command* command) { hints_.push_back(command); }
  void Clear() { hints_.clear(); }

 private:
  std::vector<TType1Command*> hints_;
};

class TType1HintSet {
 public:
  int32_t Count() const { return int32_t(hints_.size()); }
  TType1HintCommands* GetItem(int32_t i) const { return hints_.at(size_t(i)).get(); }
  void Clear() { hints_.clear(); }
  TType1HintCommands* HintsChanged() {
    return hints_.emplace_back(std::make_unique<TType1HintCommands>()).get();
  }

 private:
  std::vector<std::unique_ptr<TType1HintCommands>> hints_;
};

class TType1CharstringParser {
 public:
  // Hands out the decrypted subroutine of an index, or the decrypted glyph program of a standard
  // encoding code; false (or no stream) when there is none.
  using TGetSubrEvent =
      std::function<bool(TType1CharstringParser& sender, int32_t subrIndex, TStream*& subrProc)>;
  using TGetCharEvent =
      std::function<bool(TType1CharstringParser& sender, int32_t charcode, TStream*& charstring)>;

  TType1CharstringParser() = default;
  ~TType1CharstringParser();

  void Clear();
  bool ParseCharstring(TStream& charstring);

  const TType1Commands& Commands() const { return commands_; }
  int32_t CommandCount() const { return commands_.Count(); }
  int32_t Width() const { return charWidth_; }
  const TType1Operand* CharWidthOperand() const { return charWidthOperand_; }
  TType1Point SidebearingPoint() const { return sidebearingPoint_; }
  const TType1HintSet& HintSet() const { return hintSet_; }
  bool IsValid() const { return isValid_; }
  // Bytes the last parse read, through subroutines and components; a parse that would read more
  // than WorkBudget is invalid.
  size_t ParsedBytes() const { return parsed_; }

  size_t WorkBudget = kCharstringWorkBudget;
  TGetSubrEvent OnGetSubr;
  TGetCharEvent OnGetChar;

 private:
  bool ReadInto(TStream& stream, TType1Commands& target);
  bool ReadNumber(uint8_t b, TStream& stream);
  bool DoCommand(TType1Cmd cmd, TType1Commands& target, bool& stop);
  void TakeAll(TType1Command& command);
  void TakeTop(TType1Command& command, int32_t n);
  bool DoCallSubr(TType1Commands& target);
  bool DoCallOtherSubr(TType1Commands& target);
  bool DoSeac(TType1Commands& target);
  void RecordStem(TType1Command* command);

  TType1OperandStack operandStack_;
  TType1OperandStack psOperandStack_;
  TType1Commands commands_;
  TType1CmdState parseState_ = t1State_Width;
  int32_t charWidth_ = 0;
  TType1Operand* charWidthOperand_ = nullptr;
  std::unique_ptr<TType1Operand> ownedWidthOperand_;  // the width taken over from a seac's base
  bool isValid_ = true;
  int32_t subrLevel_ = 0;
  int32_t depth_ = 0;  // subroutines and seac components inside each other
  size_t parsed_ = 0;
  bool exhausted_ = false;  // the budget refused a stream
  TType1Point sidebearingPoint_;
  bool needMoveCommand_ = false;
  TType1HintCommands* activeHints_ = nullptr;
  TType1HintSet hintSet_;
};
