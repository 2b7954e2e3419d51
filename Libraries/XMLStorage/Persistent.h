// Objects with declared persistent properties: the registry the settings store walks.
//
// C++ cannot enumerate the members of a class, so each persistent class declares its properties once,
// by name, in a property list built on first use (a function-local static, so thread-safe and built
// once per class). The kind of each property follows from the C++ type of its field or getter:
//
//   bool -> Boolean, integers up to 32 bits -> integer, int64_t -> 64-bit integer, char16_t -> character,
//   float/double -> floating point, std::string (UTF-8) -> string, std::u16string -> wide string,
//   TVariant -> variant, an enum -> enumeration, TSet<E> -> set (both with a TEnumTypeInfo naming the
//   values), and a nested TPersistent held by value, by pointer or by unique_ptr -> object.
//
//   const TPropList& TMyOptions::Properties() const {
//     static const TPropList list = TPropListBuilder<TMyOptions>(TMyBase::Properties())
//                                       .Property("Mode", &TMyOptions::Mode, MyModeType)
//                                       .Property("Title", &TMyOptions::GetTitle, &TMyOptions::SetTitle)
//                                       .Property("Output", &TMyOptions::Output)
//                                       .Build();
//     return list;
//   }
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Common/EnumSet.h"
#include "Common/Exceptions.h"
#include "Common/Object.h"

class TPropList;

// The root of every object whose properties the settings store saves and restores.
class TPersistent : public TObject {
 public:
  // The declared properties, those of the base classes included; none here.
  virtual const TPropList& Properties() const;

  // Copies the state of an object of the same class; an object of another class is ignored.
  void Assign(const TPersistent& source) { DoAssign(source); }

 protected:
  virtual void DoAssign(const TPersistent& /*source*/) {}
};

enum class TPropKind {
  tkInteger,
  tkChar,
  tkEnumeration,
  tkBoolean,
  tkFloat,
  tkString,
  tkWideString,
  tkSet,
  tkObject,
  tkVariant,
  tkInt64,
};

// The value names of an enumeration, lowest value (ordinal 0) first.
class TEnumTypeInfo {
 public:
  TEnumTypeInfo(std::initializer_list<std::string_view> names);
  int Count() const { return int(names_.size()); }
  // The name of an ordinal; empty when the ordinal has none.
  const std::string& Name(int64_t ordinal) const;
  // The ordinal of a name compared ignoring ASCII case; -1 when no value has that name.
  int Find(std::string_view name) const;

 private:
  std::vector<std::string> names_;
};

// A dynamic value; unassigned is std::monostate.
using TVariant = std::variant<std::monostate, bool, int64_t, double, std::string>;

// One declared property. Only the accessors of its kind are set: the ordinal pair for integers,
// characters, enumerations, Booleans, sets (the bits as uint64_t) and 64-bit integers, and one pair each for
// the other kinds. Objects are held by their owner and have no setter.
struct TPropInfo {
  std::string Name;
  TPropKind Kind = TPropKind::tkInteger;
  const TEnumTypeInfo* EnumType = nullptr;  // enumerations and sets

  std::function<int64_t(const TPersistent&)> GetOrd;
  std::function<void(TPersistent&, int64_t)> SetOrd;
  std::function<double(const TPersistent&)> GetFloat;
  std::function<void(TPersistent&, double)> SetFloat;
  std::function<std::string(const TPersistent&)> GetStr;
  std::function<void(TPersistent&, const std::string&)> SetStr;
  std::function<std::u16string(const TPersistent&)> GetWideStr;
  std::function<void(TPersistent&, const std::u16string&)> SetWideStr;
  std::function<TVariant(const TPersistent&)> GetVariant;
  std::function<void(TPersistent&, const TVariant&)> SetVariant;
  std::function<TPersistent*(TPersistent&)> GetObject;  // may return none
};

// The properties of a class in the order the store handles them: names sorted ascending, compared byte
// by byte with the ASCII letters folded to upper case.
class TPropList {
 public:
  TPropList() = default;
  explicit TPropList(std::vector<TPropInfo> properties);

  const std::vector<TPropInfo>& Items() const { return items_; }
  // The first property, in sorted order, whose name equals name ignoring ASCII case.
  const TPropInfo* Find(std::string_view name) const;

  // The store's name order: negative, zero or positive.
  static int CompareNames(std::string_view a, std::string_view b);

 private:
  std::vector<TPropInfo> items_;
};

namespace persistent_detail {

// A set type: its members as bits (ordinal n is bit n) and back. TSet is one; any set type of the
// same shape works.
template <class V>
concept SetLike = requires(const V set, uint64_t bits) {
  { set.Bits() } -> std::convertible_to<uint64_t>;
  { V::FromBits(bits) } -> std::same_as<V>;
};

// A nested object as its owner holds it: by value, by pointer or by unique_ptr.
template <class V>
struct ObjectHolder : std::false_type {};
template <class X>
requires std::derived_from<X, TPersistent>
struct ObjectHolder<X*> : std::true_type {
  static TPersistent* Get(X* held) { return held; }
};
template <class X>
requires std::derived_from<X, TPersistent>
struct ObjectHolder<std::unique_ptr<X>> : std::true_type {
  static TPersistent* Get(const std::unique_ptr<X>& held) { return held.get(); }
};
template <class X>
requires std::derived_from<X, TPersistent>
struct ObjectHolder<X> : std::true_type {
  static TPersistent* Get(X& held) { return &held; }
};

}  // namespace persistent_detail

// Builds the property list of class T, starting from the list of its base class.
template <class T>
requires std::derived_from<T, TPersistent>
class TPropListBuilder {
 public:
  TPropListBuilder() = default;
  explicit TPropListBuilder(const TPropList& inherited) : items_(inherited.Items()) {}

  // A field of the object (a value, or a nested object).
  template <class V>
  requires(!std::is_function_v<V>) TPropListBuilder& Property(std::string name, V T::*field,
                                                              const TEnumTypeInfo* enumType = nullptr) {
    if constexpr (persistent_detail::ObjectHolder<V>::value) {
      return AddObject(std::move(name),
                       [field](T& object) { return persistent_detail::ObjectHolder<V>::Get(object.*field); });
    } else {
      return AddValue<V>(
          std::move(name), [field](const T& object) -> V { return object.*field; },
          [field](T& object, V value) { object.*field = std::move(value); }, enumType);
    }
  }
  template <class V>
  requires(!std::is_function_v<V>) TPropListBuilder& Property(std::string name, V T::*field,
                                                              const TEnumTypeInfo& enumType) {
    return Property(std::move(name), field, &enumType);
  }

  // A getter and a setter: member functions or callables taking the object.
  template <class G, class S>
  requires std::invocable<G, const T&> &&(!std::same_as<std::decay_t<S>, TEnumTypeInfo>)
      TPropListBuilder& Property(std::string name, G getter, S setter,
                                 const TEnumTypeInfo* enumType = nullptr) {
    using V = std::decay_t<std::invoke_result_t<G, const T&>>;
    return AddValue<V>(
        std::move(name), [getter](const T& object) -> V { return std::invoke(getter, object); },
        [setter](T& object, V value) { std::invoke(setter, object, std::move(value)); }, enumType);
  }
  template <class G, class S>
  requires std::invocable<G, const T&> TPropListBuilder& Property(std::string name, G getter, S setter,
                                                                  const TEnumTypeInfo& enumType) {
    return Property(std::move(name), getter, setter, &enumType);
  }

  // A nested object reached through a getter (a member function or a callable taking the object).
  template <class G>
  requires std::is_member_function_pointer_v<G> ||
      (!std::is_member_pointer_v<G> && std::invocable<G, T&>)TPropListBuilder& Object(std::string name,
                                                                                      G getter) {
    return AddObject(std::move(name),
                     [getter](T& object) -> TPersistent* { return std::invoke(getter, object); });
  }

  // Sorts the list; raises an assertion error when two names are equal ignoring case.
  TPropList Build() { return TPropList(std::move(items_)); }

 private:
  template <class F>
  TPropListBuilder& AddObject(std::string name, F get) {
    TPropInfo& info = Add(std::move(name), TPropKind::tkObject);
    info.GetObject = [get](TPersistent& object) -> TPersistent* { return get(static_cast<T&>(object)); };
    return *this;
  }

  template <class V, class G, class S>
  TPropListBuilder& AddValue(std::string name, G get, S set, const TEnumTypeInfo* enumType) {
    auto self = [](const TPersistent& object) -> const T& { return static_cast<const T&>(object); };
    auto mut = [](TPersistent& object) -> T& { return static_cast<T&>(object); };
    if constexpr (std::is_same_v<V, std::string>) {
      TPropInfo& info = Add(std::move(name), TPropKind::tkString);
      info.GetStr = [=](const TPersistent& o) { return get(self(o)); };
      info.SetStr = [=](TPersistent& o, const std::string& v) { set(mut(o), v); };
    } else if constexpr (std::is_same_v<V, std::u16string>) {
      TPropInfo& info = Add(std::move(name), TPropKind::tkWideString);
      info.GetWideStr = [=](const TPersistent& o) { return get(self(o)); };
      info.SetWideStr = [=](TPersistent& o, const std::u16string& v) { set(mut(o), v); };
    } else if constexpr (std::is_same_v<V, TVariant>) {
      TPropInfo& info = Add(std::move(name), TPropKind::tkVariant);
      info.GetVariant = [=](const TPersistent& o) { return get(self(o)); };
      info.SetVariant = [=](TPersistent& o, const TVariant& v) { set(mut(o), v); };
    } else if constexpr (std::is_floating_point_v<V>) {
      TPropInfo& info = Add(std::move(name), TPropKind::tkFloat);
      info.GetFloat = [=](const TPersistent& o) { return double(get(self(o))); };
      info.SetFloat = [=](TPersistent& o, double v) { set(mut(o), V(v)); };
    } else if constexpr (persistent_detail::SetLike<V>) {
      KV_ASSERT_MSG(enumType && enumType->Count() <= 64, "Set property without value names: " + name);
      TPropInfo& info = Add(std::move(name), TPropKind::tkSet, enumType);
      info.GetOrd = [=](const TPersistent& o) { return int64_t(uint64_t(get(self(o)).Bits())); };
      info.SetOrd = [=](TPersistent& o, int64_t v) { set(mut(o), V::FromBits(uint64_t(v))); };
    } else if constexpr (std::is_enum_v<V>) {
      KV_ASSERT_MSG(enumType, "Enumeration property without value names: " + name);
      TPropInfo& info = Add(std::move(name), TPropKind::tkEnumeration, enumType);
      info.GetOrd = [=](const TPersistent& o) { return int64_t(get(self(o))); };
      info.SetOrd = [=](TPersistent& o, int64_t v) { set(mut(o), V(v)); };
    } else if constexpr (std::is_integral_v<V>) {
      static_assert(!std::is_same_v<V, char>, "a character property is a char16_t");
      constexpr TPropKind kind = std::is_same_v<V, bool>       ? TPropKind::tkBoolean
                                 : std::is_same_v<V, char16_t> ? TPropKind::tkChar
                                 : sizeof(V) == 8              ? TPropKind::tkInt64
                                                               : TPropKind::tkInteger;
      TPropInfo& info = Add(std::move(name), kind);
      // A 32-bit unsigned value travels as its signed bit pattern, so it survives the integer reader.
      if constexpr (kind == TPropKind::tkInteger)
        info.GetOrd = [=](const TPersistent& o) { return int64_t(int32_t(get(self(o)))); };
      else
        info.GetOrd = [=](const TPersistent& o) { return int64_t(get(self(o))); };
      info.SetOrd = [=](TPersistent& o, int64_t v) { set(mut(o), V(v)); };
    } else {
      static_assert(sizeof(V) == 0, "this type cannot be a persistent property");
    }
    return *this;
  }

  TPropInfo& Add(std::string name, TPropKind kind, const TEnumTypeInfo* enumType = nullptr) {
    TPropInfo& info = items_.emplace_back();
    info.Name = std::move(name);
    info.Kind = kind;
    info.EnumType = enumType;
    return info;
  }

  std::vector<TPropInfo> items_;
};
