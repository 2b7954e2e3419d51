// PDF functions: sampled (type 0), exponential (2), stitching (3), PostScript calculator (4) and the
// identity function, built once from their dictionary or stream and evaluated on byte vectors.
//
// An input byte b stands for the real value b / 255; every output is returned as one byte (each type
// converts back by its own rule). The factory CreatePdfFunction raises only for an object that is no
// function at all; a function whose data are bad is still returned, with isOk False, and callers use
// only functions that are OK.
//
// Hostile input: functions nest (stitching) at most kMaxFunctionNesting deep, which also ends a
// stitching function that refers to itself; a sampled function's table is checked against its data
// before anything is allocated; a calculator program nests its blocks at most kMaxCalculatorNesting
// deep and its operand stack holds at most kMaxCalculatorStack elements.
//
// One function built from a PDF object, with everything it builds inside it (or every function built
// while a TPdfFunctionBudgetScope is open), counts every function it makes (subfunctions listed by reference
// many times over are built each time they are listed) against kMaxFunctionsBuilt, and the sample tables and
// calculator programs it holds against kMaxFunctionBytes; a calculator program may be at most
// kMaxCalculatorProgram bytes and kMaxCalculatorCode records long. Past any of these the factory raises
// EPdfFunctionLimit: a refusal reaches the caller, while a function whose data are merely bad comes back with
// isOk False and the reason in LastError.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

inline constexpr int kMaxFunctionNesting = 16;
inline constexpr int kMaxCalculatorNesting = 100;
inline constexpr int kMaxCalculatorStack = 1000;
inline constexpr int64_t kMaxFunctionsBuilt = 4096;
inline constexpr int64_t kMaxFunctionBytes = int64_t(64) << 20;
inline constexpr size_t kMaxCalculatorProgram = size_t(1) << 20;
inline constexpr int32_t kMaxCalculatorCode = 65536;

// Opens a budget of kMaxFunctionsBuilt functions and kMaxFunctionBytes for the functions built on this
// thread while it lives, unless one is open already (which then goes on counting). Every function built
// from outside opens one; a reader of a whole document opens one around its reading, so that the
// functions of all its colour spaces together cost no more than one function may.
class TPdfFunctionBudgetScope {
 public:
  TPdfFunctionBudgetScope();
  ~TPdfFunctionBudgetScope();
  TPdfFunctionBudgetScope(const TPdfFunctionBudgetScope&) = delete;
  TPdfFunctionBudgetScope& operator=(const TPdfFunctionBudgetScope&) = delete;

  int64_t FunctionsLeft = kMaxFunctionsBuilt;
  int64_t BytesLeft = kMaxFunctionBytes;
};
// A sampled function may have fewer data than samples (the rest read 0) only up to this many samples.
inline constexpr int64_t kMaxUnbackedSamples = 65536;

enum TPdfFunctionType : uint8_t { ftIdentity, ftSampled, ftExponential, ftStitching, ftPostScript };

// Whether two numbers of functions or colour spaces count as equal (within a thousandth).
bool NearValue(double a, double b);

class EPdfFunctionError : public Exception {
 public:
  using Exception::Exception;
};

// A function refused for what it would cost, not for bad data.
class EPdfFunctionLimit : public EPdfFunctionError {
 public:
  using EPdfFunctionError::EPdfFunctionError;
};

using TFunctionPair = std::pair<double, double>;  // minimum, maximum

class TPdfCustomFunction : public TObject {
 public:
  explicit TPdfCustomFunction(TPdfFunctionType type) : functionType_(type) {}
  TPdfCustomFunction(const TPdfCustomFunction&) = delete;
  TPdfCustomFunction& operator=(const TPdfCustomFunction&) = delete;

  TPdfFunctionType FunctionType() const { return functionType_; }
  int32_t InputSize() const { return FM; }
  int32_t OutputSize() const { return FN; }
  bool isOk() const { return FIsOK; }
  // Why the function is not OK (empty when it is).
  const std::string& LastError() const { return FLastError; }
  bool HasRange() const { return FHasRange; }
  const TFunctionPair& Domain(int index) const { return FDomain[size_t(index)]; }
  const TFunctionPair& Range(int index) const { return FRange[size_t(index)]; }

  // Reads the m inputs from in and writes the n outputs to out; missing input bytes read 0 and
  // outputs beyond out are not written. Does not look at isOk.
  void Transform(std::span<const uint8_t> in, std::span<uint8_t> out) { DoTransform(in, out); }
  std::unique_ptr<TPdfCustomFunction> Copy() const { return DoCopy(); }
  bool IsEqual(const TPdfCustomFunction& other) const { return DoIsEqual(other); }
  // Reads the function's dictionary; functionObj is the stream of a stream function, else nullptr.
  // depth is the nesting of this function inside others. Raises on bad data.
  virtual void Initialize(TPdfBaseObject* functionObj, TPdfDictionary& dict, int depth = 0);

 protected:
  virtual void DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) = 0;
  virtual std::unique_ptr<TPdfCustomFunction> DoCopy() const = 0;
  virtual bool DoIsEqual(const TPdfCustomFunction& other) const;
  // The part of copying and comparing that every type shares.
  void CopyBaseTo(TPdfCustomFunction& target) const;
  bool BaseIsEqual(const TPdfCustomFunction& other) const;
  static uint8_t Input(std::span<const uint8_t> in, int index) {
    return size_t(index) < in.size() ? in[size_t(index)] : 0;
  }
  static void Output(std::span<uint8_t> out, int index, uint8_t value) {
    if (size_t(index) < out.size()) out[size_t(index)] = value;
  }

  TPdfFunctionType functionType_;
  int32_t FM = 0;
  int32_t FN = 0;
  bool FIsOK = false;
  std::array<TFunctionPair, 8> FDomain{};
  std::array<TFunctionPair, 8> FRange{};
  bool FHasRange = false;
  std::string FLastError;

  friend std::unique_ptr<TPdfCustomFunction> CreatePdfFunction(TPdfBaseObject* functionObj, int depth);
};

// The function of a dictionary, a stream or the name /Identity; nullptr for nullptr. Raises
// EPdfFunctionError for anything else, a missing or indirect /FunctionType and unsupported types.
std::unique_ptr<TPdfCustomFunction> CreatePdfFunction(TPdfBaseObject* functionObj, int depth = 0);

// Rounding to the nearest integer, an exact half to the even neighbour, and the integer's low byte.
uint8_t RoundToByte(double value);

class TPdfIdentityFunction : public TPdfCustomFunction {
 public:
  TPdfIdentityFunction();

 protected:
  void DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) override;
  std::unique_ptr<TPdfCustomFunction> DoCopy() const override;
  bool DoIsEqual(const TPdfCustomFunction& other) const override { return BaseIsEqual(other); }
};

class TPdfExponentialFunction : public TPdfCustomFunction {
 public:
  TPdfExponentialFunction() : TPdfCustomFunction(ftExponential) {}
  void Initialize(TPdfBaseObject* functionObj, TPdfDictionary& dict, int depth = 0) override;

 protected:
  void DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) override;
  std::unique_ptr<TPdfCustomFunction> DoCopy() const override;
  bool DoIsEqual(const TPdfCustomFunction& other) const override;

 private:
  std::array<double, 8> FC0{};
  std::array<double, 8> FC1{};
  double FE = 1;
};

class TPdfStitchingFunction : public TPdfCustomFunction {
 public:
  TPdfStitchingFunction() : TPdfCustomFunction(ftStitching) {}
  void Initialize(TPdfBaseObject* functionObj, TPdfDictionary& dict, int depth = 0) override;
  int32_t SubfunctionCount() const { return FK; }

 protected:
  void DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) override;
  std::unique_ptr<TPdfCustomFunction> DoCopy() const override;
  bool DoIsEqual(const TPdfCustomFunction& other) const override;

 private:
  int32_t FK = 0;
  // One entry per element of /Functions: a subfunction that could not be built keeps its place as
  // nullptr, so every subdomain keeps its own function.
  std::vector<std::unique_ptr<TPdfCustomFunction>> FFunctionList;
  std::vector<double> FBounds;
  std::vector<double> FEncode;
  std::vector<double> FScale;
};

enum TSampledFunctionOrder : uint8_t { sfoLinear, sfoCubicSpline };

class TPdfSampledFunction : public TPdfCustomFunction {
 public:
  TPdfSampledFunction() : TPdfCustomFunction(ftSampled) {}
  void Initialize(TPdfBaseObject* functionObj, TPdfDictionary& dict, int depth = 0) override;
  int64_t SampleCount() const { return FSampleCount; }
  // Sample i scaled to 0..1.
  double Sample(int64_t i) const;

 protected:
  void DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) override;
  std::unique_ptr<TPdfCustomFunction> DoCopy() const override;
  bool DoIsEqual(const TPdfCustomFunction& other) const override;

 private:
  std::array<int32_t, 8> FSampleSize{};
  std::array<TFunctionPair, 8> FEncode{};
  std::array<TFunctionPair, 8> FDecode{};
  // The samples stay packed as the stream holds them (a table at one bit per sample is 64 times
  // smaller than its doubles); data short of the table reads 0.
  std::vector<uint8_t> FPacked;
  int64_t FSampleCount = 0;
  double FSampleScale = 0;
  std::vector<double> FBuffer;
  std::array<double, 8> FInputMultipliers{};
  std::array<int64_t, 8> FIndexMultiplier{};
  TSampledFunctionOrder FOrder = sfoLinear;
  int32_t FBitsPerSample = 0;
};

// ---- PostScript calculator ----

enum TPSObjectType : uint8_t { psBool, psInt, psDouble, psOperator, psBlock };

enum TPSOperator : uint8_t {
  psOpNone,
  psOpAbs,
  psOpAdd,
  psOpAnd,
  psOpAtan,
  psOpBitshift,
  psOpCeiling,
  psOpCopy,
  psOpCos,
  psOpCvi,
  psOpCvr,
  psOpDiv,
  psOpDup,
  psOpEq,
  psOpExch,
  psOpExp,
  psOpFalse,
  psOpFloor,
  psOpGe,
  psOpGt,
  psOpIdiv,
  psOpIndex,
  psOpLe,
  psOpLn,
  psOpLog,
  psOpLt,
  psOpMod,
  psOpMul,
  psOpNe,
  psOpNeg,
  psOpNot,
  psOpOr,
  psOpPop,
  psOpRoll,
  psOpRound,
  psOpSin,
  psOpSqrt,
  psOpSub,
  psOpTrue,
  psOpTruncate,
  psOpXor,
  psOpIf,
  psOpIfelse,
  psOpReturn
};

struct TPSObject {
  TPSObjectType PsType = psBool;
  bool BoolValue = false;
  int32_t IntegerValue = 0;
  double DoubleValue = 0;
  TPSOperator PostScriptOperator = psOpNone;
  int32_t Block = 0;
};

class TPSStack {
 public:
  void Clear() { list_.clear(); }
  void PushBool(bool value);
  void PushInt(int32_t value);
  void PushReal(double value);
  bool PopBool();
  int32_t PopInt();
  double PopReal();
  bool TopIsInteger() const;
  bool TopTwoAreInteger() const;
  bool TopIsNumber() const;
  bool TopTwoAreNumbers() const;
  void Copy(int32_t n);
  void Roll(int32_t n, int32_t j);
  void Index_(int32_t n);
  void Exchange();
  void Pop();
  bool Empty() const { return list_.empty(); }
  int32_t Count() const { return int32_t(list_.size()); }
  std::string AsString() const;

 private:
  void Push(const TPSObject& object);
  const TPSObject& Top() const;
  std::vector<TPSObject> list_;
};

class TPdfPostScriptFunction : public TPdfCustomFunction {
 public:
  TPdfPostScriptFunction() : TPdfCustomFunction(ftPostScript) {}
  void Initialize(TPdfBaseObject* functionObj, TPdfDictionary& dict, int depth = 0) override;
  // Parses a program text alone (for tests and tools); raises on a bad program.
  void ParseProgram(std::string program);

  std::string GetNextToken();
  bool ParseCode(int32_t& position, int nesting = 0);
  void Exec(TPSStack& stack, int32_t start, int nesting = 0);

 protected:
  void DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) override;
  std::unique_ptr<TPdfCustomFunction> DoCopy() const override;
  bool DoIsEqual(const TPdfCustomFunction& other) const override;

 private:
  struct TCachedValue {
    std::vector<uint8_t> InValues;
    std::vector<uint8_t> OutValues;
  };
  void Put(int32_t position, const TPSObject& record);
  void Execute(TPSStack& stack, TPSOperator op);

  int32_t FCodeSize = 0;
  std::vector<TPSObject> FCode;
  std::array<TCachedValue, 256> FCachedValues;
  int32_t FCacheIndex = -1;
  std::string FTokenBuffer;
  int32_t FTokenPosition = 1;
};
