// The patches of a picture's marked pixels (those that touch, the eight
// neighbours, form one patch) and the best pixel of each, on a worker team:
// the rows in bands, each band's runs of marked pixels joined on its own
// thread, then the bands' edges joined and every patch's best pixel chosen.
// The best is the one of the greatest key, the first in row order among
// equals: an order that does not depend on how the rows were shared out, so
// the result is the same on any number of threads as on one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/worker_team.h"

namespace velune {

namespace patches_detail {

// A run of marked pixels [x0, x1) of row y, the best pixel of the run and
// the run's parent in the union-find of the runs.
struct Run {
  int32_t y;
  int32_t x0;
  int32_t x1;
  int32_t bestX;
  uint32_t bestKey;
  size_t parent;
};

inline size_t Root(std::vector<Run>& runs, size_t n) {
  while (runs[n].parent != n) {
    runs[n].parent = runs[runs[n].parent].parent;
    n = runs[n].parent;
  }
  return n;
}

inline void Join(std::vector<Run>& runs, size_t a, size_t b) {
  a = Root(runs, a);
  b = Root(runs, b);
  if (a == b) return;
  if (a > b) std::swap(a, b);
  runs[b].parent = a;  // the earlier run is the root: any order joins the same sets
}

// Joins the runs of row [first, mid) with those of the next row [mid, end)
// that touch them (8-connected: spans that meet once grown by a pixel).
inline void JoinRows(std::vector<Run>& runs, size_t first, size_t mid, size_t end) {
  size_t b = mid;
  for (size_t a = first; a < mid && b < end; ) {
    if (runs[b].x1 < runs[a].x0) {  // b ends more than a pixel before a starts
      ++b;
      continue;
    }
    if (runs[a].x1 < runs[b].x0) {
      ++a;
      continue;
    }
    Join(runs, a, b);
    if (runs[a].x1 < runs[b].x1) ++a; else ++b;
  }
}

}  // namespace patches_detail

// Calls keep(y, x) once for the best pixel of every patch, on the calling
// thread, the patches in the row order of their first pixels. runsOf(y, emit) calls emit(x0, x1) for each maximal run of
// marked pixels [x0, x1) of row y, left to right; key(y, x) is a marked
// pixel's key. runsOf and key are called from the team's threads at once.
template <typename RunsOf, typename Key, typename Keep>
void BestOfEachPatch(int32_t width, int32_t height, WorkerTeam& team, const RunsOf& runsOf, const Key& key,
                     const Keep& keep) {
  using patches_detail::Run;
  if (width <= 0 || height <= 0) return;
  const int32_t bands = std::min<int32_t>(height, std::max(1, team.size()) * 4);
  std::vector<std::vector<Run>> bandRuns(static_cast<size_t>(bands));
  // Each band's runs, row by row, with the index of each row's first run.
  std::vector<std::vector<size_t>> rowStarts(static_cast<size_t>(bands));
  const auto bandBegin = [&](int32_t n) {
    return static_cast<int32_t>(static_cast<int64_t>(height) * n / bands);
  };
  team.Run(bands, [&](int32_t n) {
    std::vector<Run>& runs = bandRuns[static_cast<size_t>(n)];
    std::vector<size_t>& starts = rowStarts[static_cast<size_t>(n)];
    const int32_t y0 = bandBegin(n), y1 = bandBegin(n + 1);
    for (int32_t y = y0; y < y1; ++y) {
      starts.push_back(runs.size());
      runsOf(y, [&](int32_t x0, int32_t x1) {
        Run run{y, x0, x1, x0, key(y, x0), runs.size()};
        for (int32_t x = x0 + 1; x < x1; ++x) {
          const uint32_t k = key(y, x);
          if (k > run.bestKey) {
            run.bestKey = k;
            run.bestX = x;
          }
        }
        runs.push_back(run);
      });
      if (y > y0) patches_detail::JoinRows(runs, starts[starts.size() - 2], starts.back(), runs.size());
    }
    starts.push_back(runs.size());
  });
  // One list of the runs in row order; a band's parents move with it.
  std::vector<size_t> offset(static_cast<size_t>(bands) + 1, 0);
  for (int32_t n = 0; n < bands; ++n)
    offset[static_cast<size_t>(n) + 1] = offset[static_cast<size_t>(n)] + bandRuns[static_cast<size_t>(n)].size();
  std::vector<Run> runs(offset.back());
  team.Run(bands, [&](int32_t n) {
    const size_t base = offset[static_cast<size_t>(n)];
    size_t i = base;
    for (Run run : bandRuns[static_cast<size_t>(n)]) {
      run.parent += base;
      runs[i++] = run;
    }
    std::vector<Run>().swap(bandRuns[static_cast<size_t>(n)]);
  });
  // The bands' edges: the last row of each band with the first of the next.
  for (int32_t n = 0; n + 1 < bands; ++n) {
    const std::vector<size_t>& above = rowStarts[static_cast<size_t>(n)];
    const std::vector<size_t>& below = rowStarts[static_cast<size_t>(n) + 1];
    const size_t a = offset[static_cast<size_t>(n)];
    const size_t b = offset[static_cast<size_t>(n) + 1];
    patches_detail::JoinRows(runs, a + above[above.size() - 2], a + above.back(), b + below[1]);
  }
  // Each patch's best: its root (its first run) holds the best of its runs,
  // the runs taken in row order so that the first of equal keys stays.
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t root = patches_detail::Root(runs, i);
    if (root == i) continue;
    Run& r = runs[root];
    if (runs[i].bestKey > r.bestKey) {
      r.bestKey = runs[i].bestKey;
      r.bestX = runs[i].bestX;
      r.y = -1 - runs[i].y;  // the best's row, kept apart from the root's own (below)
    }
  }
  for (size_t i = 0; i < runs.size(); ++i)
    if (runs[i].parent == i) keep(runs[i].y < 0 ? -1 - runs[i].y : runs[i].y, runs[i].bestX);
}

}  // namespace velune
