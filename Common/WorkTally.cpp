/*
 * Keeps each thread's open tallies as a linked chain that TallyWork walks; they must close
 * innermost first.
 */
#include "Common/WorkTally.h"

namespace {
thread_local TWorkTally* innermostTally = nullptr;
}  // namespace

TWorkTally::TWorkTally() : outer_(innermostTally) {
  innermostTally = this;
}

TWorkTally::~TWorkTally() {
  innermostTally = outer_;
}

void TallyWork(int64_t steps) {
  for (TWorkTally* tally = innermostTally; tally; tally = tally->outer_)
    tally->steps_ += steps;
}
