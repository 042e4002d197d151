#include "framework/parallel.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velune {

namespace {

// Bands per thread and chunk that share the work evenly.
constexpr int64_t kBandsPerThread = 8;
// The rows of a band: at least enough to keep its set-up (the cost estimate,
// the sources reaching it) small beside its work, at most what keeps a
// band's rows in the cache.
constexpr int64_t kMinBandRows = 4;
constexpr int64_t kMaxBandRows = 64;
// Reports wait for a group of bands to finish, so that no helper is at work
// while the host's callback runs, and every thread then waits for the
// group's slowest band (on a loaded machine, often one whose thread the
// system has set aside). A group therefore lasts a time, not a count of
// bands: once it has run this long, the bands not yet started wait for the
// next group, and the rows of the finished bands in front are reported. The
// host sees progress about 30 times a second, and a pass shorter than that
// waits only once.
constexpr int64_t kGroupNanos = 30'000'000;

int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The first row of each band of rows [begin, end), and end. Bands of
// bandRows rows, save that where the passes leave the size to the run
// (taper), the last ones shrink down to kMinBandRows: once fewer rows
// remain than two bands for every thread, a band takes a share of what
// remains, so that the threads run out of work at about the same time, not
// one band apart. Only the last bands shrink: a band's set-up (visiting the
// sources within reach of its rows) weighs more the fewer rows it has.
void BandStarts(int64_t begin, int64_t end, int64_t bandRows, int64_t threads, bool taper, std::vector<int64_t>* starts) {
  starts->clear();
  for (int64_t row = begin; row < end;) {
    starts->push_back(row);
    const int64_t left = end - row;
    row += taper ? std::clamp(left / (2 * threads), std::min(kMinBandRows, bandRows), bandRows) : bandRows;
  }
  starts->push_back(end);
}

}  // namespace

int32_t ChooseBandRows(int64_t chunkRows, int32_t threads) {
  return static_cast<int32_t>(std::clamp<int64_t>(chunkRows / (static_cast<int64_t>(threads) * kBandsPerThread),
                                                  kMinBandRows, kMaxBandRows));
}

namespace {

// RunBanded, with reports when report is given; without, each pass's bands
// run in one go, no thread waiting for another until the pass ends.
void RunBandedPasses(int32_t height, WorkerTeam& team, BandedPasses& passes, const IndexTask* report) {
  if (height <= 0) {
    passes.BetweenPasses(team);
    return;
  }
  const int64_t h = height;
  const auto bandRowsFor = [&](int64_t chunkRows) {
    return passes.BandRows() > 0 ? std::min<int64_t>(passes.BandRows(), h) : ChooseBandRows(chunkRows, team.size());
  };
  const bool taper = passes.BandRows() <= 0 && team.size() > 1;
  // The current rows' bands, as BandStarts gives them.
  std::vector<int64_t> starts;
  // Band n of the current rows, in the pass.
  const auto runBand = [&](int64_t n, int pass) {
    const int64_t rowBegin = starts[static_cast<size_t>(n)];
    const int64_t rowEnd = starts[static_cast<size_t>(n) + 1];
    if (pass == 0)
      passes.FirstPass(static_cast<int32_t>(rowBegin), static_cast<int32_t>(rowEnd));
    else
      passes.SecondPass(static_cast<int32_t>(rowBegin), static_cast<int32_t>(rowEnd));
  };
  // The bands of the current rows not run yet, in order, and which of them
  // the last group ran.
  std::vector<int32_t> waiting;
  std::vector<uint8_t> ran;

  // Runs the bands of rows [begin, end) in groups, reporting the rows of
  // the finished bands in front after each group.
  const auto runBands = [&](int64_t begin, int64_t end, int64_t bandRows, int pass) {
    BandStarts(begin, end, bandRows, team.size(), taper, &starts);
    const int64_t bands = static_cast<int64_t>(starts.size()) - 1;
    if (report == nullptr) {
      team.Run(static_cast<int32_t>(bands), [&](int32_t n) { runBand(n, pass); });
      return;
    }
    waiting.resize(static_cast<size_t>(bands));
    for (int64_t n = 0; n < bands; ++n) waiting[static_cast<size_t>(n)] = static_cast<int32_t>(n);
    int64_t reported = begin;
    while (!waiting.empty()) {
      ran.assign(waiting.size(), 0);
      const int64_t deadline = detail::SteadyNanos() + kGroupNanos;
      const auto band = [&](int32_t k) {
        // The first band waiting always runs, so that every group reports.
        if (k > 0 && detail::SteadyNanos() > deadline) return;
        runBand(waiting[static_cast<size_t>(k)], pass);
        ran[static_cast<size_t>(k)] = 1;
      };
      team.Run(static_cast<int32_t>(waiting.size()), band);
      size_t front = 0;
      while (front < waiting.size() && ran[front] != 0) ++front;
      const int64_t rowEnd = front < waiting.size() ? starts[static_cast<size_t>(waiting[front])] : end;
      for (; reported < rowEnd; ++reported) (*report)(Wrap(pass * h + reported));
      size_t kept = 0;
      for (size_t k = front; k < waiting.size(); ++k)
        if (ran[k] == 0) waiting[kept++] = waiting[k];
      waiting.resize(kept);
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

}  // namespace

void RunBanded(int32_t height, WorkerTeam& team, BandedPasses& passes, IndexTask report) {
  RunBandedPasses(height, team, passes, &report);
}

void RunBanded(int32_t height, WorkerTeam& team, BandedPasses& passes) {
  RunBandedPasses(height, team, passes, nullptr);
}

}  // namespace velune
