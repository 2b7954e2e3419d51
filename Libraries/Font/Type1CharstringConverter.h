// Translates one decrypted Type 1 glyph program into a Type 2 charstring: all stem hints of all hint
// sets gathered into one sorted table, the width and the stems first, hint replacement as hint masks,
// subroutines and accented characters flattened into one outline, flex as the flex operator, the
// sidebearing point folded into the first move. The output calls no subroutines and expects a
// nominal width of 0.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Libraries/Font/ArrayTypes.h"
#include "Libraries/Font/Type1CharstringParser.h"

enum TType2ConvertState : uint8_t { t2cvWidth, t2cvHstem, t2cvVStem, t2cvSubpath, t2cvEndchar };

class TType2StemList {
 public:
  struct Entry {
    int32_t Position = 0;
    int32_t Width = 0;
    uint64_t BelongsToHintSets = 0;
  };
  void Clear() { entries_.clear(); }
  int32_t Count() const { return int32_t(entries_.size()); }
  const Entry& GetStem(int32_t i) const { return entries_.at(size_t(i)); }
  // Records the stems of an hstem/vstem (or hstem3/vstem3) command for a hint set; the offset is the
  // sidebearing point in force when the set began.
  void AddStemCommand(const TType1Command& command, int32_t hintSetIndex, TType1Point offset);
  void AddStem3Command(const TType1Command& command, int32_t hintSetIndex, TType1Point offset);
  void SortAscending();
  // Sets bit bitStart - k for each stem k of the set (bit 0 is the lowest bit of the last byte).
  bool GetHintmask(int32_t hintSetIndex, int32_t bitStart, std::vector<uint8_t>& mask) const;

 private:
  void AddStem(bool horizontal, int32_t position, int32_t width, int32_t hintSetIndex, TType1Point offset,
               bool lookUnshifted);
  std::vector<Entry> entries_;
};

class TType1CharstringConverter {
 public:
  explicit TType1CharstringConverter(TType1CharstringParser& parser) : parser_(parser) {}

  // The Private dictionary's zones, set once per font (for ghost stems).
  TRealArray BlueValues;
  TRealArray OtherBlues;

  // Appends the Type 2 program of a decrypted Type 1 program to type2Charstring. False when the
  // program cannot be converted; the output is then a bare endchar in most cases.
  bool ConvertCharstring(TStream& type1Charstring, TMemoryStream& type2Charstring);

 private:
  bool GatherStems();
  void WriteWidth();
  bool WriteStems();
  bool WriteHintmask();
  bool ConvertCommands(const TType1Commands& commands);
  bool ConvertCommand(const TType1Command& command);
  bool ConvertMove(const TType1Command& command);
  bool ConvertOtherSubr(const TType1CallOtherSubrCommand& command);
  bool ConvertSeac(const TType1SeacCommand& command);
  bool PathAllowed(const TType1Command& command, int32_t operands) const;
  void ApplyGhostStem(int32_t& position, int32_t& width) const;
  void WriteNumber(int32_t value);
  void WriteOperand(const TType1Operand& operand);
  void WriteOp(uint8_t op);
  void WriteEscape(uint8_t op);
  void MovedTo();

  TType1CharstringParser& parser_;
  TMemoryStream* out_ = nullptr;
  TType1Point sidebearingPoint_;
  bool needsHintChanging_ = false;
  int32_t activeHintsetIndex_ = 0;
  TType2StemList hStemList_, vStemList_;
  bool needMoveTo_ = true;
  bool hasWidthOperand_ = false;
  bool writeEndChar_ = true;
  TType1Point firstMoveOffset_;
  TType1Point currentPoint_;
  TType2ConvertState type2State_ = t2cvWidth;
  TType1Point flexBezier_[7];
  int32_t flexBezierIndex_ = -1;
  int32_t depth_ = 0;
};
