// The small PostScript interpreter that runs Type 1 font programs far enough for the font dictionary
// they define to be read back. Font programs are untrusted: stack depths, procedure nesting, memory and
// the total work are bounded, and running past a bound ends the run with plrLimitCheck. Work counts
// what each step costs, not only that it ran: an element copied or created is a step of its own, and
// bytes read, hashed, compared or decrypted count one step per kBytesPerStep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Font/PostScriptObjects.h"
#include "Libraries/Font/PostScriptScanner.h"

// The bounds of one interpreter.
struct TPsLimits {
  int32_t MaxOperandStack = 65536;
  int32_t MaxDictionaryStack = 64;
  int32_t MaxExecutionDepth = 64;     // procedures and files running inside each other
  int32_t MaxProcedureNesting = 256;  // braces inside braces while a procedure is read
  int64_t MaxOperations = 5000000;    // steps: objects evaluated, tokens read, loop rounds, elements
                                      // copied and bytes worked on, together
  int64_t MaxVMBytes = 32 << 20;      // strings, arrays, dictionary entries and decrypted sections
};

class TPsInterpreter {
 public:
  explicit TPsInterpreter(TPsLimits limits = {});
  ~TPsInterpreter();
  TPsInterpreter(const TPsInterpreter&) = delete;
  TPsInterpreter& operator=(const TPsInterpreter&) = delete;

  // Runs a program from the stream's current position. The operand stack is emptied at the end; what
  // it held is handed to operandsLeft when given.
  TPLResult Execute(TStream& stream, std::vector<TPLObject>* operandsLeft = nullptr);
  void Clear();

  int32_t FontCount() const;
  std::string GetFontname(int32_t i) const;
  bool SelectFontDictionary(const std::string& fontName);
  bool SelectDictionary(const std::string& dictName);
  bool UnselectDictionary();

  bool GetNameValue(const std::string& name, std::string& value, const std::string& defaultValue);
  bool GetStringValue(const std::string& name, std::string& value, const std::string& defaultValue);
  bool GetIntegerValue(const std::string& name, int32_t& value, int32_t defaultValue);
  bool GetNumberValue(const std::string& name, double& value, double defaultValue);
  bool GetBoolValue(const std::string& name, bool& value, bool defaultValue);
  bool LoadNumberArray(const std::string& name, std::vector<double>& values);
  bool LoadIntegerArray(const std::string& name, std::vector<int32_t>& values);
  bool LoadNameArray(const std::string& name, std::vector<std::string>& values);
  bool LoadStringArray(const std::string& name, std::vector<std::vector<uint8_t>>& values);
  bool LoadNameStringDictionary(const std::string& name, std::vector<std::string>& names,
                                std::vector<std::vector<uint8_t>>& values);

  int64_t OperationCount() const { return operations_; }
  static constexpr int64_t kBytesPerStep = 64;

 private:
  // VM objects
  TPLObjectVMString* NewVMString(std::vector<uint8_t> bytes);
  TPLObjectVMArray* NewVMArray(int32_t length);
  TPLObjectVMDictionary* NewVMDictionary();
  TPLObjectVMFile* NewVMFile(TStream* stream);
  bool ChargeVM(int64_t bytes);

  // running
  TPLResult Step() { return Spend(1); }
  TPLResult Spend(int64_t steps);
  TPLResult SpendBytes(int64_t bytes);
  bool OverBudget() const { return operations_ > limits_.MaxOperations; }
  TPLResult Push(TPLObject obj);
  bool Pop(TPLObject& obj);
  TPLResult EvaluateObject(const TPLObject& obj);
  TPLResult CallObject(const TPLObject& obj);
  TPLResult ExecuteName(const TPLObject& name);
  TPLResult RunProcedure(const TPLObject& proc);
  TPLResult RunFile(const TPLObject& file);
  TPLResult HandleToken(int32_t token, std::vector<std::vector<TPLObject>>& procedures);
  // Through the dictionary stack from the top; every dictionary searched is a step, and the key's
  // text counts once per dictionary searched.
  const TPLObject* LookupName(const TPLObject& key, TPLObject* foundIn = nullptr);
  // One lookup or store of key in one dictionary.
  TPLResult SpendKey(const TPLObject& key) { return SpendBytes(int64_t(KeyBytes(key))); }
  static size_t KeyBytes(const TPLObject& key) {
    return key.ObjectType() == pltName ? key.NameValue().size() : 0;
  }
  bool ReadValue(const std::string& name, TPLObject& value, size_t* depthBefore = nullptr);
  TPLResult Bind(const TPLObject& proc, int32_t depth);
  TPLResult RunEexec(TStream& source);
  void FillSystemDict();
  void AddOperator(const char* name, TBuiltInFunction function);

  // operators
  TPLResult OpIdiv();
  TPLResult OpMod();
  TPLResult OpNot();
  TPLResult OpOr();
  TPLResult OpDup();
  TPLResult OpIndex();
  TPLResult OpExch();
  TPLResult OpPop();
  TPLResult OpMark();
  TPLResult OpClearToMark();
  TPLResult OpCount();
  TPLResult OpExec();
  TPLResult OpFor();
  TPLResult OpIf();
  TPLResult OpIfElse();
  TPLResult OpEq();
  TPLResult OpNe();
  TPLResult OpReadOnly();
  TPLResult OpExecuteOnly();
  TPLResult OpNoAccess();
  TPLResult OpCvx();
  TPLResult OpType();
  TPLResult OpString();
  TPLResult OpReadString();
  TPLResult OpArray();
  TPLResult OpArrayEnd();
  TPLResult OpPut();
  TPLResult OpGet();
  TPLResult OpGetInterval();
  TPLResult OpPutInterval();
  TPLResult OpDict();
  TPLResult OpBegin();
  TPLResult OpEnd();
  TPLResult OpDef();
  TPLResult OpKnown();
  TPLResult OpWhere();
  TPLResult OpLoad();
  TPLResult OpCurrentDict();
  TPLResult OpCurrentFile();
  TPLResult OpCloseFile();
  TPLResult OpBind();
  TPLResult OpMatrix();
  TPLResult OpEexec();
  TPLResult OpDefineFont();
  TPLResult OpFindFont();
  TPLResult OpStandardEncoding();
  TPLResult PopCount(int32_t& n);
  TPLResult PopIntPair(int32_t& a, int32_t& b);

  TPsLimits limits_;
  TPsScanner scanner_;
  std::vector<std::unique_ptr<TPLVMObject>> vmObjects_;
  int64_t vmBytes_ = 0;
  int64_t operations_ = 0;
  int64_t bytesWorked_ = 0;  // below kBytesPerStep, not yet counted as a step
  int32_t depth_ = 0;
  std::vector<TPLObject> operands_;
  std::vector<TPLObject> dictionaries_;
  std::vector<TPLObject> execution_;
  TPLObject systemDict_, globalDict_, userDict_, fontResources_;
  bool binaryHeader_ = false;
};

// The decryption of Type 1 sections and charstrings (key 55665 for eexec, 4330 for charstrings).
std::vector<uint8_t> Type1Decrypt(const std::vector<uint8_t>& cipher, uint16_t key);

// The segments of a segmented (PFB) program joined into the plain program; empty when the data is not
// a well-formed segmented program.
std::vector<uint8_t> JoinType1Segments(const std::vector<uint8_t>& data);

// The standard encoding of the PostScript language: the glyph name of a code 0..255, ".notdef" where
// none is assigned and for codes outside the range.
const std::string& StandardEncodingName(int32_t code);
