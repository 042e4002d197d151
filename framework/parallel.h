// Both passes of a fast renderer in bands of rows on a worker team, with the
// progress reports in the order of the plain renderer's. The second pass runs
// chunk by chunk: before the bands of a chunk, the renderer prepares what
// they read (the window of indexed source rows around the chunk), so that
// its memory follows the chunk, not the picture.
#pragma once

#include <cstdint>

#include "framework/worker_team.h"

namespace velune {

// Both passes of a renderer, in bands of rows. A band's second pass may rely
// on every row having had its first pass, on BetweenPasses having run, and on
// PrepareChunk having run for the chunk that holds the band (both may use the
// team for work of their own).
class BandedPasses {
 public:
  virtual ~BandedPasses() = default;
  virtual void FirstPass(int32_t rowBegin, int32_t rowEnd) = 0;
  virtual void BetweenPasses(WorkerTeam& team) = 0;
  virtual void PrepareChunk(int32_t rowBegin, int32_t rowEnd, WorkerTeam& team) = 0;
  virtual void SecondPass(int32_t rowBegin, int32_t rowEnd) = 0;

  // The most rows of a chunk (at least 1; asked after BetweenPasses), and
  // the rows of a band (0: chosen by RunBanded).
  virtual int32_t ChunkRows() const = 0;
  virtual int32_t BandRows() const = 0;
};

// The rows of a band when the passes leave it to the run: small enough that
// every thread gets several bands of a chunk, large enough to keep the
// per-band set-up negligible.
int32_t ChooseBandRows(int64_t chunkRows, int32_t threads);

// Runs the first pass over all rows, then BetweenPasses, then chunk by chunk
// PrepareChunk and the second pass of the chunk's bands, on the team.
// report(position) is called on the calling thread once per row and pass,
// positions 0 .. height - 1 for the first pass and height .. 2 × height - 1
// for the second, in this order, and only while no helper is working: a
// report may even start another run.
void RunBanded(int32_t height, WorkerTeam& team, BandedPasses& passes, IndexTask report);

// The same without reports: each pass's bands (the second pass's, chunk by
// chunk) are shared out at once, and no thread waits for another before
// the pass, or the chunk, ends.
void RunBanded(int32_t height, WorkerTeam& team, BandedPasses& passes);

}  // namespace velune
