// A set over an enumeration of at most 64 values, ordinal n being bit n: the one set type of the
// project (permissions, save options, font styles...).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

// A set over an enumeration of at most 64 values, ordinal n being bit n.
template <class E>
requires std::is_enum_v<E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members) {
    for (E member : members)
      Include(member);
  }
  static constexpr TSet FromBits(uint64_t bits) {
    TSet set;
    set.bits_ = bits;
    return set;
  }
  constexpr uint64_t Bits() const { return bits_; }
  constexpr bool Contains(E member) const { return (bits_ & Bit(member)) != 0; }
  constexpr void Include(E member) { bits_ |= Bit(member); }
  constexpr void Exclude(E member) { bits_ &= ~Bit(member); }
  constexpr bool Empty() const { return bits_ == 0; }
  bool operator==(const TSet&) const = default;
  // Union, intersection and difference.
  friend constexpr TSet operator|(TSet a, TSet b) { return FromBits(a.bits_ | b.bits_); }
  friend constexpr TSet operator&(TSet a, TSet b) { return FromBits(a.bits_ & b.bits_); }
  friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.bits_ & ~b.bits_); }

 private:
  static constexpr uint64_t Bit(E member) { return uint64_t(1) << unsigned(member); }
  uint64_t bits_ = 0;
};
