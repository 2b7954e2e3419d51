// Owning arrays of reals, integers, strings and streams, shared by the font program readers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Stream.h"

// An array of plain values; growing fills new elements with the value type's zero.
template <class T>
class TValueArray {
 public:
  TValueArray() = default;
  explicit TValueArray(int32_t count) { SetCount(count); }

  int32_t Count() const { return int32_t(items_.size()); }
  void SetCount(int32_t count) { items_.resize(size_t(std::max(count, 0))); }
  void Clear() { items_.clear(); }
  const T& GetItem(int32_t i) const { return items_.at(size_t(i)); }
  void SetItem(int32_t i, T value) { items_.at(size_t(i)) = std::move(value); }
  void Assign(const TValueArray& other) { items_ = other.items_; }
  void Assign(const std::vector<T>& values) { items_ = values; }
  const std::vector<T>& Items() const { return items_; }

 protected:
  std::vector<T> items_;
};

class TRealArray : public TValueArray<double> {
 public:
  using TValueArray::TValueArray;
  bool AllZero() const {
    return std::all_of(items_.begin(), items_.end(), [](double v) { return v == 0.0; });
  }
};

class TIntArray : public TValueArray<int32_t> {
 public:
  using TValueArray::TValueArray;
  void Reset() { std::fill(items_.begin(), items_.end(), 0); }
  bool AllZero() const {
    return std::all_of(items_.begin(), items_.end(), [](int32_t v) { return v == 0; });
  }
};

class TStringArray : public TValueArray<std::string> {
 public:
  using TValueArray::TValueArray;
};

// Owns its streams; setting the count frees the old streams and fills every slot with a new empty
// in-memory stream, which callers fill in place.
class TStreamArray {
 public:
  int32_t Count() const { return int32_t(streams_.size()); }
  void SetCount(int32_t count) {
    Clear();
    for (int32_t i = 0; i < count; ++i)
      streams_.push_back(std::make_unique<TMemoryStream>());
  }
  void Clear() { streams_.clear(); }
  TMemoryStream& GetItem(int32_t i) const { return *streams_.at(size_t(i)); }

 private:
  std::vector<std::unique_ptr<TMemoryStream>> streams_;
};
