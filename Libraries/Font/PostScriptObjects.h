// The objects of the font-program interpreter: small values (integers, reals, booleans, names, null,
// marks, operators) and values that refer to shared VM objects (strings, arrays, dictionaries, files).
// A value is copied freely; copies of a composite value share its VM object, which lives until the
// interpreter that made it is cleared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/Stream.h"

enum TPLObjectType : uint8_t {
  pltUnknown,
  pltInteger,
  pltNumber,
  pltBoolean,
  pltName,
  pltString,
  pltArray,
  pltDictionary,
  pltMark,
  pltProcedureMark,
  pltPackedArray,
  pltFile,
  pltNull,
  pltOperator
};

enum TPLAccessType : uint8_t { plaUnlimited, plaReadOnly, plaExecuteOnly, plaNoAccess };

enum TPLResult : uint8_t {
  plrSuccess,
  plrError,
  plrLimitCheck,
  plrRangeCheck,
  plrTypeCheck,
  plrInvalidAccess,
  plrStackUnderFlow,
  plrDictStackUnderFlow,
  plrUndefined,
  plrUnmatchedmark,
  plrUndefinedResult,
  plrInvalidFont
};

class TPsInterpreter;
using TBuiltInFunction = TPLResult (TPsInterpreter::*)();

class TPLVMObject {
 public:
  virtual ~TPLVMObject() = default;
};

class TPLObjectVMString;
class TPLObjectVMArray;
class TPLObjectVMDictionary;
class TPLObjectVMFile;

class TPLObject {
 public:
  TPLObject() = default;
  static TPLObject Integer(int32_t value);
  static TPLObject Number(double value);
  static TPLObject Boolean(bool value);
  static TPLObject Name(std::string text, bool executable = false);
  static TPLObject Null() { return TPLObject(); }
  static TPLObject Mark();
  static TPLObject ProcedureMark();
  static TPLObject Operator(TBuiltInFunction function);
  static TPLObject String(TPLObjectVMString* vm);
  static TPLObject Array(TPLObjectVMArray* vm);
  static TPLObject Dictionary(TPLObjectVMDictionary* vm);
  static TPLObject File(TPLObjectVMFile* vm);

  TPLObjectType ObjectType() const { return type_; }
  bool IsExecutable() const { return executable_; }
  void SetExecutable(bool value) { executable_ = value; }
  // A dictionary keeps its access on its VM object, so every copy sees a change.
  TPLAccessType AccessType() const;
  void SetAccessType(TPLAccessType access);

  // Strings by identity, arrays, operators and files never, integers and reals never with each other,
  // reals within 0.000001.
  bool IsEqual(const TPLObject& other) const;
  bool IsNumber() const { return type_ == pltInteger || type_ == pltNumber; }
  double AsDouble() const { return type_ == pltInteger ? double(int_) : real_; }

  int32_t IntValue() const { return int_; }
  double RealValue() const { return real_; }
  bool BoolValue() const { return int_ != 0; }
  void SetBool(bool value) { int_ = value ? 1 : 0; }
  // The text of a name; copies of a name share it, so copying a long name costs nothing.
  const std::string& NameValue() const;
  TBuiltInFunction Function() const { return function_; }

  TPLObjectVMString* VMString() const;
  TPLObjectVMArray* VMArray() const;
  TPLObjectVMDictionary* VMDictionary() const;
  TPLObjectVMFile* VMFile() const;
  // The bytes of a string as text, one character per byte.
  std::string AsString() const;

  // Arrays: an interval of the VM array.
  int32_t FirstIndex() const { return first_; }
  int32_t Count() const { return count_; }
  TPLObject Interval(int32_t first, int32_t count) const;
  TPLResult Get(int32_t index, TPLObject& value) const;
  TPLResult Put(int32_t index, TPLObject value) const;

 private:
  TPLObjectType type_ = pltNull;
  TPLAccessType access_ = plaUnlimited;
  bool executable_ = false;
  int32_t int_ = 0;
  int32_t first_ = 0;
  int32_t count_ = 0;
  double real_ = 0;
  std::shared_ptr<const std::string> name_;
  TPLVMObject* vm_ = nullptr;
  TBuiltInFunction function_ = nullptr;
};

class TPLObjectVMString : public TPLVMObject {
 public:
  explicit TPLObjectVMString(std::vector<uint8_t> bytes) : FString(std::move(bytes)) {}
  std::vector<uint8_t> FString;
};

class TPLObjectVMArray : public TPLVMObject {
 public:
  explicit TPLObjectVMArray(int32_t length) : FValue(size_t(std::max(length, 0))) {}
  std::vector<TPLObject> FValue;
};

// Entries in insertion order. Every key that can equal another (names, integers, reals, booleans,
// null, strings and dictionaries) is indexed, so a lookup costs the same in a dictionary of a million
// entries as in one of ten; keys that never equal anything (arrays, operators, files, marks) are only
// appended.
class TPLObjectVMDictionary : public TPLVMObject {
 public:
  struct Entry {
    TPLObject Key;
    TPLObject Value;
  };
  // Replaces the key and value of an equal key in place, else appends.
  void Add(const TPLObject& key, TPLObject value);
  const TPLObject* Lookup(const TPLObject& key) const;
  int32_t Count() const { return int32_t(entries_.size()); }
  const Entry& GetEntry(int32_t i) const { return entries_.at(size_t(i)); }

  TPLAccessType FAccessType = plaUnlimited;

 private:
  int32_t Find(const TPLObject& key) const;
  void Index(const TPLObject& key, int32_t at);
  void Unindex(const TPLObject& key, int32_t at);
  std::vector<Entry> entries_;
  // The views point into the name texts the keys of entries_ hold.
  std::unordered_map<std::string_view, int32_t> names_;
  std::unordered_map<int32_t, int32_t> integers_;
  // Reals equal within a millionth: a lookup looks at the keys in that window and takes the first.
  std::multimap<double, int32_t> reals_;
  std::unordered_map<const TPLVMObject*, int32_t> identities_;  // strings and dictionaries
  int32_t booleans_[2] = {-1, -1};
  int32_t null_ = -1;
};

class TPLObjectVMFile : public TPLVMObject {
 public:
  explicit TPLObjectVMFile(TStream* stream) : FStream(stream) {}
  TStream* FStream;  // not owned
  int64_t FClosedPosition = 0;
};
