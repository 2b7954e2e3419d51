// A tally of the work that code whose cost an input decides has done on this thread.
//
// Loops that walk, search, copy or move what a file holds add their steps to the tally (TallyWork: an
// item walked or moved, a byte searched or copied), so that a caller can see that the work stays within
// a multiple of the input's size without measuring time, which depends on everything else the machine
// does. Nothing is kept while no tally is open on the thread; tallies nest, and each open one receives
// every step added while it is open.
#pragma once

#include <cstdint>

class TWorkTally {
 public:
  TWorkTally();
  ~TWorkTally();
  TWorkTally(const TWorkTally&) = delete;
  TWorkTally& operator=(const TWorkTally&) = delete;

  // The steps added on this thread since the tally was opened.
  int64_t Steps() const { return steps_; }

 private:
  friend void TallyWork(int64_t steps);
  int64_t steps_ = 0;
  TWorkTally* outer_;
};

// Adds steps to the tallies open on this thread (none: nothing happens).
void TallyWork(int64_t steps);
