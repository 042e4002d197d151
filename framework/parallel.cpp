#include "framework/parallel.h"

#include <algorithm>
#include <cstdint>

namespace velune {

void RunBanded(int32_t height, WorkerTeam& team, BandedPasses& passes, IndexTask report) {
  if (height <= 0) {
    passes.BetweenPasses(team);
    return;
  }
  const int64_t h = height;
  const int64_t threads = team.size();
  // Bands small enough to share the work evenly, large enough to keep the
  // per-band set-up negligible.
  const int64_t bandRows = std::clamp<int64_t>(h / (threads * 8), 4, 64);
  const int64_t bands = (h + bandRows - 1) / bandRows;
  // Reports wait for a group of bands to finish, so that no helper is at work
  // while the host's callback runs.
  const int64_t group = threads * 4;

  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t first = 0; first < bands; first += group) {
      const int64_t last = std::min(bands, first + group);
      const auto band = [&](int32_t n) {
        const int64_t begin = (first + n) * bandRows;
        const int64_t end = std::min(h, begin + bandRows);
        if (pass == 0)
          passes.FirstPass(static_cast<int32_t>(begin), static_cast<int32_t>(end));
        else
          passes.SecondPass(static_cast<int32_t>(begin), static_cast<int32_t>(end));
      };
      team.Run(static_cast<int32_t>(last - first), band);
      const int64_t rowEnd = std::min(h, last * bandRows);
      for (int64_t i = first * bandRows; i < rowEnd; ++i)
        report(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(pass * h + i))));
    }
    if (pass == 0) passes.BetweenPasses(team);
  }
}

}  // namespace velune
