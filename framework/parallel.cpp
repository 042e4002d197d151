#include "framework/parallel.h"

#include <algorithm>
#include <cstdint>

namespace velune {

namespace {

// Bands per thread and chunk that share the work evenly.
constexpr int64_t kBandsPerThread = 8;
// The rows of a band: at least enough to keep its set-up (the cost estimate,
// the sources reaching it) small beside its work, at most what keeps a
// band's rows in the cache.
constexpr int64_t kMinBandRows = 4;
constexpr int64_t kMaxBandRows = 64;
// Reports wait for a group of this many bands per thread to finish, so that
// no helper is at work while the host's callback runs.
constexpr int64_t kGroupBandsPerThread = 4;

int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

int32_t ChooseBandRows(int64_t chunkRows, int32_t threads) {
  return static_cast<int32_t>(std::clamp<int64_t>(chunkRows / (static_cast<int64_t>(threads) * kBandsPerThread),
                                                  kMinBandRows, kMaxBandRows));
}

void RunBanded(int32_t height, WorkerTeam& team, BandedPasses& passes, IndexTask report) {
  if (height <= 0) {
    passes.BetweenPasses(team);
    return;
  }
  const int64_t h = height;
  const int64_t threads = team.size();
  const auto bandRowsFor = [&](int64_t chunkRows) {
    return passes.BandRows() > 0 ? std::min<int64_t>(passes.BandRows(), h) : ChooseBandRows(chunkRows, team.size());
  };
  const int64_t group = threads * kGroupBandsPerThread;

  // Runs the bands of rows [begin, end) in groups, reporting each group's
  // rows.
  const auto runBands = [&](int64_t begin, int64_t end, int64_t bandRows, int pass) {
    const int64_t bands = (end - begin + bandRows - 1) / bandRows;
    for (int64_t first = 0; first < bands; first += group) {
      const int64_t last = std::min(bands, first + group);
      const auto band = [&](int32_t n) {
        const int64_t rowBegin = begin + (first + n) * bandRows;
        const int64_t rowEnd = std::min(end, rowBegin + bandRows);
        if (pass == 0)
          passes.FirstPass(static_cast<int32_t>(rowBegin), static_cast<int32_t>(rowEnd));
        else
          passes.SecondPass(static_cast<int32_t>(rowBegin), static_cast<int32_t>(rowEnd));
      };
      team.Run(static_cast<int32_t>(last - first), band);
      const int64_t rowEnd = std::min(end, begin + last * bandRows);
      for (int64_t i = begin + first * bandRows; i < rowEnd; ++i) report(Wrap(pass * h + i));
    }
  };

  runBands(0, h, bandRowsFor(h), 0);
  passes.BetweenPasses(team);
  // The chunks as they are after BetweenPasses, in whole bands where one fits
  // (a chunk smaller than the passes allow still fits their window).
  int64_t chunkRows = std::clamp<int64_t>(passes.ChunkRows(), 1, h);
  const int64_t bandRows = bandRowsFor(chunkRows);
  if (chunkRows < h && chunkRows > bandRows) chunkRows -= chunkRows % bandRows;
  for (int64_t begin = 0; begin < h; begin += chunkRows) {
    const int64_t end = std::min(h, begin + chunkRows);
    passes.PrepareChunk(static_cast<int32_t>(begin), static_cast<int32_t>(end), team);
    runBands(begin, end, bandRows, 1);
  }
}

}  // namespace velune
