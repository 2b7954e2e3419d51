#include "Libraries/Font/PostScriptObjects.h"

#include <cmath>

TPLObject TPLObject::Integer(int32_t value) {
  TPLObject o;
  o.type_ = pltInteger;
  o.int_ = value;
  return o;
}

TPLObject TPLObject::Number(double value) {
  TPLObject o;
  o.type_ = pltNumber;
  o.real_ = value;
  return o;
}

TPLObject TPLObject::Boolean(bool value) {
  TPLObject o;
  o.type_ = pltBoolean;
  o.int_ = value ? 1 : 0;
  return o;
}

TPLObject TPLObject::Name(std::string text, bool executable) {
  TPLObject o;
  o.type_ = pltName;
  o.name_ = std::move(text);
  o.executable_ = executable;
  return o;
}

TPLObject TPLObject::Mark() {
  TPLObject o;
  o.type_ = pltMark;
  return o;
}

TPLObject TPLObject::ProcedureMark() {
  TPLObject o;
  o.type_ = pltProcedureMark;
  return o;
}

TPLObject TPLObject::Operator(TBuiltInFunction function) {
  TPLObject o;
  o.type_ = pltOperator;
  o.function_ = function;
  o.executable_ = true;
  return o;
}

TPLObject TPLObject::String(TPLObjectVMString* vm) {
  TPLObject o;
  o.type_ = pltString;
  o.vm_ = vm;
  return o;
}

TPLObject TPLObject::Array(TPLObjectVMArray* vm) {
  TPLObject o;
  o.type_ = pltArray;
  o.vm_ = vm;
  o.count_ = int32_t(vm->FValue.size());
  return o;
}

TPLObject TPLObject::Dictionary(TPLObjectVMDictionary* vm) {
  TPLObject o;
  o.type_ = pltDictionary;
  o.vm_ = vm;
  return o;
}

TPLObject TPLObject::File(TPLObjectVMFile* vm) {
  TPLObject o;
  o.type_ = pltFile;
  o.vm_ = vm;
  return o;
}

TPLAccessType TPLObject::AccessType() const {
  if (type_ == pltDictionary) return vm_ ? VMDictionary()->FAccessType : plaUnlimited;
  return access_;
}

void TPLObject::SetAccessType(TPLAccessType access) {
  if (type_ == pltDictionary) {
    if (vm_) VMDictionary()->FAccessType = access;
    return;
  }
  access_ = access;
}

bool TPLObject::IsEqual(const TPLObject& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case pltInteger:
    case pltBoolean:
      return int_ == other.int_;
    case pltNumber:
      return std::fabs(real_ - other.real_) < 0.000001;
    case pltName:
      return name_ == other.name_;
    case pltString:
    case pltDictionary:
      return vm_ == other.vm_;
    case pltNull:
      return true;
    default:
      return false;
  }
}

TPLObjectVMString* TPLObject::VMString() const {
  return type_ == pltString ? static_cast<TPLObjectVMString*>(vm_) : nullptr;
}
TPLObjectVMArray* TPLObject::VMArray() const {
  return type_ == pltArray ? static_cast<TPLObjectVMArray*>(vm_) : nullptr;
}
TPLObjectVMDictionary* TPLObject::VMDictionary() const {
  return type_ == pltDictionary ? static_cast<TPLObjectVMDictionary*>(vm_) : nullptr;
}
TPLObjectVMFile* TPLObject::VMFile() const {
  return type_ == pltFile ? static_cast<TPLObjectVMFile*>(vm_) : nullptr;
}

std::string TPLObject::AsString() const {
  const TPLObjectVMString* s = VMString();
  return s ? std::string(s->FString.begin(), s->FString.end()) : std::string();
}

TPLObject TPLObject::Interval(int32_t first, int32_t count) const {
  TPLObject o = *this;
  o.first_ = first_ + first;
  o.count_ = count;
  return o;
}

TPLResult TPLObject::Get(int32_t index, TPLObject& value) const {
  const TPLObjectVMArray* a = VMArray();
  if (!a) return plrError;
  if (index < 0 || index >= count_ || size_t(first_ + index) >= a->FValue.size()) return plrRangeCheck;
  value = a->FValue[size_t(first_ + index)];
  return plrSuccess;
}

TPLResult TPLObject::Put(int32_t index, TPLObject value) const {
  TPLObjectVMArray* a = VMArray();
  if (!a) return plrError;
  if (index < 0 || index >= count_ || size_t(first_ + index) >= a->FValue.size()) return plrRangeCheck;
  a->FValue[size_t(first_ + index)] = std::move(value);
  return plrSuccess;
}

int32_t TPLObjectVMDictionary::Find(const TPLObject& key) const {
  if (key.ObjectType() == pltName) {
    const auto it = nameIndex_.find(key.NameValue());
    return it == nameIndex_.end() ? -1 : it->second;
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].Key.IsEqual(key)) return int32_t(i);
  return -1;
}

void TPLObjectVMDictionary::Add(const TPLObject& key, TPLObject value) {
  const int32_t at = Find(key);
  if (at >= 0) {
    entries_[size_t(at)].Key = key;
    entries_[size_t(at)].Value = std::move(value);
    return;
  }
  if (key.ObjectType() == pltName) nameIndex_.emplace(key.NameValue(), int32_t(entries_.size()));
  entries_.push_back({key, std::move(value)});
}

const TPLObject* TPLObjectVMDictionary::Lookup(const TPLObject& key) const {
  const int32_t at = Find(key);
  return at < 0 ? nullptr : &entries_[size_t(at)].Value;
}
