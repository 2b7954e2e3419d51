// One decrypted Type 1 glyph program read into a list of operators, following subroutine calls and the
// components of accented characters: gives the advance width, whether the glyph draws nothing, and
// whether the program is well formed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Libraries/Font/ArrayTypes.h"
#include "Libraries/Font/CharstringBudget.h"

class TType1CharstringException : public Exception {
 public:
  using Exception::Exception;
};

class TType1Node {
 public:
  virtual ~TType1Node() = default;
  virtual int32_t IntValue() const;
};

class TType1Arg : public TType1Node {
 public:
  explicit TType1Arg(double value) : Value(value) {}
  int32_t IntValue() const override { return int32_t(Value); }
  double Value;
};

class TType1OpList : public TType1Node {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  TType1Node* GetOperator(int32_t i) const { return items_.at(size_t(i)).get(); }
  void AddOp(std::unique_ptr<TType1Node> node) { items_.push_back(std::move(node)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TType1Node>> items_;
};

class TType1Op : public TType1Node {
 public:
  explicit TType1Op(uint16_t op) : MyOperator(op) {}
  // Only a div has a value: argument 1 divided by argument 0.
  int32_t IntValue() const override;
  int32_t ArgCount() const { return int32_t(args_.size()); }
  TType1Node* GetArgument(int32_t i) const { return args_.at(size_t(i)).get(); }
  void AddArg(std::unique_ptr<TType1Node> node) { args_.push_back(std::move(node)); }
  void Clear() { args_.clear(); }

  uint16_t MyOperator;  // escaped operators 12 x are 3072 + x

 private:
  std::vector<std::unique_ptr<TType1Node>> args_;
};

class TType1ArgumentStack {
 public:
  static constexpr int32_t kSize = 24;
  int32_t Count() const { return int32_t(items_.size()); }
  void Push(std::unique_ptr<TType1Node> node);
  std::unique_ptr<TType1Node> Pop();
  // 1-based from the bottom.
  TType1Node* GetItem(int32_t i) const;
  std::unique_ptr<TType1Node> Take(int32_t i);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TType1Node>> items_;
};

class TType1Charstring {
 public:
  void Clear();
  // Reads the charstring from its start; charstrings and charnames are all glyphs of the font (for the
  // components of accented characters), subrs the decrypted subroutines.
  void LoadFromStream(TStream& charStream, const std::vector<const TMemoryStream*>& type1Charstrings,
                      const std::vector<std::string>& type1Charnames, const TStreamArray& subrs);
  bool IsSpaceCharacter() const;

  int32_t Width() const { return width_; }
  bool IsValid() const { return isValid_; }
  const TType1OpList& Operators() const { return opList_; }
  // Bytes the last load read, through subroutines and components; a load that would read more than
  // WorkBudget is invalid.
  size_t ParsedBytes() const { return parsed_; }

  size_t WorkBudget = kCharstringWorkBudget;

 private:
  bool Read(TStream& stream, TType1OpList& target, TType1ArgumentStack& stack);
  bool DoOperator(uint16_t op, TStream& stream, TType1OpList& target, TType1ArgumentStack& stack);
  bool Take(uint16_t op, int32_t n, TType1OpList& target, TType1ArgumentStack& stack);
  bool ReadComponent(int32_t index, TType1OpList& target);

  TType1OpList opList_;
  int32_t nestedCallCount_ = 0;
  size_t parsed_ = 0;
  std::vector<std::unique_ptr<TType1Node>> psOperandStack_;
  int32_t width_ = 0;
  bool isValid_ = false;
  const std::vector<const TMemoryStream*>* charstrings_ = nullptr;
  const std::vector<std::string>* charnames_ = nullptr;
  const TStreamArray* subrs_ = nullptr;
};
