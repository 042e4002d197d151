// Both passes of a fast renderer in bands of rows on a worker team, with the
// progress reports in the order of the plain renderer's.
#pragma once

#include <cstdint>

#include "framework/worker_team.h"

namespace velune {

// Both passes of a renderer, in bands of rows. A band's second pass may rely on
// its own rows having had their first pass, and on BetweenPasses having run
// (which may use the team for work of its own).
class BandedPasses {
 public:
  virtual ~BandedPasses() = default;
  virtual void FirstPass(int32_t rowBegin, int32_t rowEnd) = 0;
  virtual void BetweenPasses(WorkerTeam& team) = 0;
  virtual void SecondPass(int32_t rowBegin, int32_t rowEnd) = 0;
};

// Runs the first pass over all rows, then BetweenPasses, then the second
// pass, in bands on the team. report(position) is called on the calling
// thread once per row and pass, positions 0 .. height - 1 for the first pass
// and height .. 2 × height - 1 for the second, in this order, and only while
// no helper is working: a report may even start another run.
void RunBanded(int32_t height, WorkerTeam& team, BandedPasses& passes, IndexTask report);

}  // namespace velune
