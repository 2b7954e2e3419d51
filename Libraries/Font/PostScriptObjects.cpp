/*
 * Builds and compares the tagged values the font-program interpreter works on, and keeps its
 * dictionaries searchable. A factory sets the type tag and the fields that tag uses, and the VM
 * accessors check the tag before casting the shared pointer. An array value is a window over a VM
 * array, so Get and Put through different copies reach the same elements. In a dictionary,
 * entries_ holds the pairs and the per-type indexes hold positions in it. Replacing a key must run
 * Unindex, overwrite, then Index, or the indexes and entries_ drift apart.
 */
#include "Libraries/Font/PostScriptObjects.h"

#include <cmath>

#include "Common/WorkTally.h"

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
  o.name_ = std::make_shared<const std::string>(std::move(text));
  o.executable_ = executable;
  return o;
}

const std::string& TPLObject::NameValue() const {
  // Gives values without a name text something lasting to refer to, since the result is a
  // reference.
  static const std::string empty;
  return name_ ? *name_ : empty;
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
  // The window takes the array's length at this moment, so vm must not be null and elements added
  // to the VM array later stay outside this value.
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

// Access belongs to each copy of a value except for dictionaries; a dictionary value without a VM
// object reads as unlimited.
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
      // 0.5 equals 0.5000005 but not 0.500002. A NaN or two equal infinities give a NaN
      // difference, so such values do not even equal themselves.
      return std::fabs(real_ - other.real_) < 0.000001;
    case pltName:
      // Copies of one name share the text pointer, so the characters are compared only when the
      // pointers differ.
      return name_ == other.name_ || NameValue() == other.NameValue();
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

// The new window is relative to the current one and is not checked here: from first 2 and count 5,
// Interval(1, 3) gives first 3 and count 3. Get and Put do the checking.
TPLObject TPLObject::Interval(int32_t first, int32_t count) const {
  TPLObject o = *this;
  o.first_ = first_ + first;
  o.count_ = count;
  return o;
}

TPLResult TPLObject::Get(int32_t index, TPLObject& value) const {
  const TPLObjectVMArray* a = VMArray();
  if (!a) return plrError;
  // Two limits apply: the window's own count, and the size of the VM array, which a window made by
  // Interval may exceed.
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

namespace {

// Keys within this distance of a real key equal it.
constexpr double kRealKeyTolerance = 0.000001;

}  // namespace

// Returns the position in entries_ of the key that IsEqual would match, or -1. A change to what
// IsEqual accepts has to be repeated here and in Index.
int32_t TPLObjectVMDictionary::Find(const TPLObject& key) const {
  TallyWork(1);
  auto in = [](const auto& index, const auto& k) {
    const auto it = index.find(k);
    return it == index.end() ? -1 : it->second;
  };
  switch (key.ObjectType()) {
    case pltName:
      return in(names_, std::string_view(key.NameValue()));
    case pltInteger:
      return in(integers_, key.IntValue());
    case pltBoolean:
      return booleans_[key.BoolValue() ? 1 : 0];
    case pltNull:
      return null_;
    case pltString:
    case pltDictionary:
      return in(identities_, key.VMString() ? static_cast<const TPLVMObject*>(key.VMString())
                                            : static_cast<const TPLVMObject*>(key.VMDictionary()));
    case pltNumber: {
      // Equality within a tolerance is not transitive: of the keys in the window, the first entry wins.
      const double x = key.RealValue();
      // Such a key equals nothing under IsEqual and Index leaves it out; a NaN would also break
      // the ordering of the map.
      if (!std::isfinite(x)) return -1;
      int32_t first = -1;
      for (auto it = reals_.lower_bound(x - kRealKeyTolerance);
           it != reals_.end() && it->first <= x + kRealKeyTolerance; ++it) {
        TallyWork(1);
        // The window includes both its ends while IsEqual is strict, so IsEqual has the last word.
        // The map runs by value, hence the search for the lowest position: with 1.0 at position 0
        // and 1.0000015 at position 1, looking up 1.0000008 matches both and gives 0.
        if (entries_[size_t(it->second)].Key.IsEqual(key) && (first < 0 || it->second < first))
          first = it->second;
      }
      return first;
    }
    default:
      return -1;  // arrays, operators, files and marks equal nothing
  }
}

// Pass the key stored in entries_, not the caller's: names_ keeps a view of its text. Growth of
// entries_ moves the shared pointers, not the texts, so the views stay valid.
void TPLObjectVMDictionary::Index(const TPLObject& key, int32_t at) {
  switch (key.ObjectType()) {
    case pltName:
      names_[std::string_view(key.NameValue())] = at;
      break;
    case pltInteger:
      integers_[key.IntValue()] = at;
      break;
    case pltBoolean:
      booleans_[key.BoolValue() ? 1 : 0] = at;
      break;
    case pltNull:
      null_ = at;
      break;
    case pltString:
      identities_[key.VMString()] = at;
      break;
    case pltDictionary:
      identities_[key.VMDictionary()] = at;
      break;
    case pltNumber:
      if (std::isfinite(key.RealValue())) reals_.emplace(key.RealValue(), at);
      break;
    default:
      break;
  }
}

// Must run while the old key is still in its entry. Assigning through an equal name would leave
// the old view as the map's key, and a real may be replaced by a slightly different number, which
// would leave the old one findable.
void TPLObjectVMDictionary::Unindex(const TPLObject& key, int32_t at) {
  if (key.ObjectType() == pltName) {
    names_.erase(std::string_view(key.NameValue()));
  } else if (key.ObjectType() == pltNumber) {
    // Two entries can come to hold the same real: with 1.0 and 1.0000015 at positions 0 and 1,
    // adding 1.0000008 and then 1.0000015 rewrites position 0 both times. The position therefore
    // tells which node to remove.
    const auto [from, to] = reals_.equal_range(key.RealValue());
    for (auto it = from; it != to; ++it)
      if (it->second == at) {
        reals_.erase(it);
        break;
      }
  }
  // The other kinds are indexed by a value an equal key shares: Index overwrites them.
}

void TPLObjectVMDictionary::Add(const TPLObject& key, TPLObject value) {
  const int32_t at = Find(key);
  if (at >= 0) {
    // The new key takes the old one's place; the index must not keep a view of the old key's text.
    Unindex(entries_[size_t(at)].Key, at);
    entries_[size_t(at)].Key = key;
    entries_[size_t(at)].Value = std::move(value);
    Index(entries_[size_t(at)].Key, at);
    return;
  }
  entries_.push_back({key, std::move(value)});
  Index(entries_.back().Key, int32_t(entries_.size()) - 1);
}

// The pointer leads into entries_, so a later Add that appends can invalidate it, and one that
// replaces the key changes the value behind it.
const TPLObject* TPLObjectVMDictionary::Lookup(const TPLObject& key) const {
  const int32_t at = Find(key);
  return at < 0 ? nullptr : &entries_[size_t(at)].Value;
}
