// A stream over bytes in memory that readers cannot tell from a file: it is no memory stream, so they
// take their block-reading paths. Counts the read calls and the bytes they return.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "Common/Stream.h"

class TPlainStream : public TStream {
 public:
  explicit TPlainStream(std::string bytes) : data_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override {
    ++reads;
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(data_.size()) - position_));
    if (n > 0) std::memcpy(buffer, data_.data() + position_, size_t(n));
    position_ += n;
    bytesRead += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::Beginning ? 0
                         : origin == TSeekOrigin::Current ? position_
                                                          : int64_t(data_.size());
    position_ = base + offset;
    return position_;
  }
  int64_t GetSize() override { return int64_t(data_.size()); }
  int reads = 0;
  int64_t bytesRead = 0;

 private:
  std::string data_;
  int64_t position_ = 0;
};
