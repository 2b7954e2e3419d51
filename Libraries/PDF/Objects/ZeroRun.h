// Finds the first run of at least a given number of zero bytes in data handed over a block at a time,
// and where it begins.
//
// Every run of minRun zeros or more covers a multiple of minRun (counted from the data's start), so only
// the bytes at those places are looked at first; only where one of them is zero is the run around it
// measured. Data without such runs (compressed data, with a zero byte every few hundred bytes) then cost
// one look in minRun bytes instead of one at every zero. The run the last block ended with is carried
// into the next, so a run split between two blocks (or many small ones) is found as one.
#pragma once

#include <cstdint>
#include <span>

class TZeroRun {
 public:
  explicit TZeroRun(int64_t minRun) : minRun_(minRun > 0 ? minRun : 1) {}

  void Add(std::span<const uint8_t> block) {
    const uint8_t* const data = block.data();
    const auto size = int64_t(block.size());
    const int64_t base = added_;
    added_ += size;
    if (Found() || size == 0) return;
    int64_t at = 0;
    // The run the block before ended with goes on.
    if (runEnd_ == base && runEnd_ > runStart_) {
      while (at < size && data[at] == 0)
        ++at;
      runEnd_ = base + at;
      if (Found() || at == size) return;
    }
    // data[at] is not zero here (or at is 0): a run met from now on begins at or after at.
    for (int64_t probe = (base + at + minRun_ - 1) / minRun_ * minRun_ - base; probe < size;) {
      if (data[probe] != 0) {
        probe += minRun_;
        continue;
      }
      int64_t start = probe;
      while (start > at && data[start - 1] == 0)
        --start;
      int64_t end = probe + 1;
      while (end < size && data[end] == 0)
        ++end;
      runStart_ = base + start;
      runEnd_ = base + end;
      if (Found()) return;
      probe = (base + end + minRun_ - 1) / minRun_ * minRun_ - base;
    }
    // The zeros the block ends with (fewer than minRun, or a look would have met them) may go on.
    if (runEnd_ == added_) return;
    int64_t tail = size;
    while (tail > at && data[tail - 1] == 0)
      --tail;
    if (tail < size) {
      runStart_ = base + tail;
      runEnd_ = added_;
    }
  }

  bool Found() const { return runEnd_ - runStart_ >= minRun_; }
  // Where the run found begins in the data.
  int64_t Start() const { return runStart_; }

 private:
  const int64_t minRun_;
  int64_t added_ = 0;     // bytes added so far
  int64_t runStart_ = 0;  // the last run of zeros measured: where it begins and where it ends
  int64_t runEnd_ = 0;
};
