// The threaded frame of the fast renderers: the team runs every task once,
// the host's callback may start another run of the same filter, and a
// destination that is also the source is left to the plain renderer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/twincle/twincle_filter.h"
#include "framework/parallel.h"
#include "framework/worker_team.h"
#include "framework/zeroed_vector.h"

namespace velune {
namespace {

TEST(WorkerTeam, RunsEveryTaskOnceForAnyCountAndTeamSize) {
  for (int32_t threads : {1, 2, 3, 8}) {
    WorkerTeam team(threads);
    for (int32_t count : {0, 1, 2, 7, 100}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
      for (int round = 0; round < 3; ++round) team.Run(count, [&](int32_t i) { ++hits[static_cast<size_t>(i)]; });
      for (int32_t i = 0; i < count; ++i) EXPECT_EQ(hits[static_cast<size_t>(i)].load(), 3) << threads << " " << count;
    }
  }
}

// The first helper starts the others while the caller works: a run shared
// out while they come up still runs every task once, a team dropped while
// they are starting (or before any run) joins every one it started, and a
// team that starts them only once the work shows itself (tasks slow enough
// to pass kHelpersPayAfterNanos at the first) ends with its helpers started.
TEST(WorkerTeam, HelpersStartedDuringARunOrDroppedWhileStartingAreAllJoined) {
  for (int round = 0; round < 20; ++round) {
    WorkerTeam dropped(15);  // destroyed at once, its helpers maybe still starting
    WorkerTeam early(15);
    std::vector<std::atomic<int>> hits(50);
    early.Run(50, [&](int32_t i) { ++hits[static_cast<size_t>(i)]; });
    for (const auto& hit : hits) EXPECT_EQ(hit.load(), 1);
    EXPECT_EQ(early.size(), 15);
  }
  WorkerTeam late(4, HelperStart::kWhenWorthIt);
  EXPECT_EQ(late.helpers(), 0);
  std::vector<std::atomic<int>> hits(8);
  late.Run(8, [&](int32_t i) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(kHelpersPayAfterNanos / 2));
    ++hits[static_cast<size_t>(i)];
  });
  for (const auto& hit : hits) EXPECT_EQ(hit.load(), 1);
  EXPECT_GE(late.helpers(), 1);  // the first started by the caller; the others by it
  late.Dismiss();
  late.Run(3, [&](int32_t i) { ++hits[static_cast<size_t>(i)]; });  // alone after Dismiss
  EXPECT_EQ(hits[0].load() + hits[1].load() + hits[2].load(), 6);
}

// A zeroed buffer holds zeros however its memory was used before: taken
// again over written memory, smaller and larger (the allocator may hand back
// the same block), and after its pages are touched on the team.
TEST(ZeroedVector, HoldsZerosAfterReuseAndTouch) {
  WorkerTeam team(4);
  ZeroedVector<uint32_t> v;
  for (size_t n : {size_t{3}, size_t{1} << 20, size_t{1000}, (size_t{3} << 20) + 5, size_t{0}}) {
    AssignZeroed(v, n);
    ASSERT_EQ(v.size(), n);
    TouchPages(v, team);
    size_t nonZero = 0;
    for (uint32_t x : v) nonZero += x != 0 ? 1 : 0;
    EXPECT_EQ(nonZero, 0u) << n;
    for (uint32_t& x : v) x = 0xdeadbeef;  // the next round's block may be this one
  }
}

// Bands slow enough that a pass takes several groups: every band runs once,
// after what it may rely on, and every row is reported once, in order, while
// no band is running.
struct SlowPasses : BandedPasses {
  static constexpr int32_t kH = 90, kChunk = 40;
  std::atomic<int> busy{0};
  std::vector<std::atomic<int>> firstRuns = std::vector<std::atomic<int>>(kH);
  std::vector<std::atomic<int>> secondRuns = std::vector<std::atomic<int>>(kH);
  std::atomic<int> faults{0};
  bool between = false;
  int32_t preparedEnd = 0;
  void Band(int32_t begin, int32_t end, std::vector<std::atomic<int>>& runs) {
    ++busy;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int32_t i = begin; i < end; ++i) ++runs[static_cast<size_t>(i)];
    --busy;
  }
  void FirstPass(int32_t begin, int32_t end) override {
    if (between) ++faults;
    Band(begin, end, firstRuns);
  }
  void BetweenPasses(WorkerTeam&) override {
    for (const auto& n : firstRuns)
      if (n != 1) ++faults;
    between = true;
  }
  void PrepareChunk(int32_t, int32_t end, WorkerTeam&) override { preparedEnd = end; }
  void SecondPass(int32_t begin, int32_t end) override {
    if (!between || end > preparedEnd) ++faults;
    Band(begin, end, secondRuns);
  }
  int32_t ChunkRows() const override { return kChunk; }
  int32_t BandRows() const override { return 3; }
};

TEST(RunBanded, SlowBandsInSeveralGroupsReportEveryRowOnceInOrderWhileNoBandRuns) {
  for (int32_t threads : {1, 4}) {
    WorkerTeam team(threads);
    SlowPasses passes;
    std::vector<int32_t> reports;
    int busyAtReport = 0;
    RunBanded(SlowPasses::kH, team, passes, [&](int32_t position) {
      busyAtReport += passes.busy;
      reports.push_back(position);
    });
    EXPECT_EQ(passes.faults, 0) << threads;
    EXPECT_EQ(busyAtReport, 0) << threads;
    for (int32_t i = 0; i < SlowPasses::kH; ++i)
      EXPECT_TRUE(passes.firstRuns[static_cast<size_t>(i)] == 1 && passes.secondRuns[static_cast<size_t>(i)] == 1)
          << threads << " row " << i;
    ASSERT_EQ(reports.size(), static_cast<size_t>(2 * SlowPasses::kH)) << threads;
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i], static_cast<int32_t>(i)) << threads;
  }
}

// Without reports every pass's bands are shared out at once: still each
// band once, after what it may rely on.
TEST(RunBanded, WithoutReportsEveryBandRunsOnceAfterWhatItReliesOn) {
  for (int32_t threads : {1, 4}) {
    WorkerTeam team(threads);
    SlowPasses passes;
    RunBanded(SlowPasses::kH, team, passes);
    EXPECT_EQ(passes.faults, 0) << threads;
    for (int32_t i = 0; i < SlowPasses::kH; ++i)
      EXPECT_TRUE(passes.firstRuns[static_cast<size_t>(i)] == 1 && passes.secondRuns[static_cast<size_t>(i)] == 1)
          << threads << " row " << i;
  }
}

// A picture with lights of every kind on black, in a buffer wider than the
// rectangle.
struct Scene {
  static constexpr int32_t kW = 40, kH = 30, kPitch = 45;
  std::vector<Pixel32> source = std::vector<Pixel32>(static_cast<size_t>(kPitch) * (kH + 2), Pixel32{0, 0, 0, 255});
  std::vector<Pixel32> destination = source;
  FilterRect rect{2, 1, 2 + kW, 1 + kH};
  Scene() {
    for (size_t n = 0; n < source.size(); n += 7)
      source[n] = Pixel32{static_cast<uint8_t>(n), static_cast<uint8_t>(n * 3), 200, static_cast<uint8_t>(n * 5)};
  }
  ExecuteParams Params(Pixel32* dst, ProgressProc progress, uintptr_t user) const {
    ExecuteParams p{};
    p.source = source.data();
    p.destination = dst;
    p.rect = &rect;
    p.pitch = kPitch;
    p.progress = progress;
    p.userData = user;
    return p;
  }
};

// The callback of the outer run starts a run of the same filter once, on the
// same buffers, while the outer run is in its first pass; the nested run
// reports against the outer run's maximum and closes it.
struct NestedLog {
  FlareFilter* flare = nullptr;
  TwincleFilter* twincle = nullptr;
  RenderOptions options;
  Scene* scene = nullptr;
  std::vector<int32_t> calls;
  int nestedResult = -1;
  bool nested = false;
};

int32_t VL_STDCALL NestedProgress(int32_t position, int32_t maximum, uintptr_t user) {
  NestedLog* log = reinterpret_cast<NestedLog*>(user);
  log->calls.push_back(position);
  log->calls.push_back(maximum);
  if (!log->nested && position == 5 && log->calls.size() > 4) {
    log->nested = true;
    const ExecuteParams inner = log->scene->Params(log->scene->destination.data(), &NestedProgress, user);
    if (log->flare != nullptr)
      log->nestedResult = log->flare->Render(&inner, FlareSettings{6, 10, 1}, log->options);
    else
      log->nestedResult = log->twincle->Render(&inner, TwincleSettings{6, 10, 1, kSunnyCross}, log->options);
  }
  return position + 1000;
}

template <typename Filter>
NestedLog RunNested(const RenderOptions& options) {
  Scene scene;
  Filter filter;
  NestedLog log;
  if constexpr (std::is_same_v<Filter, FlareFilter>) log.flare = &filter;
  else log.twincle = &filter;
  log.options = options;
  log.scene = &scene;
  const ExecuteParams outer = scene.Params(scene.destination.data(), &NestedProgress, reinterpret_cast<uintptr_t>(&log));
  int32_t result;
  if constexpr (std::is_same_v<Filter, FlareFilter>) result = filter.Render(&outer, FlareSettings{6, 10, 1}, options);
  else result = filter.Render(&outer, TwincleSettings{6, 10, 1, kSunnyCross}, options);
  EXPECT_EQ(result, 0) << "the nested run closed the progress run";
  EXPECT_EQ(filter.progressActive, 0);
  return log;
}

TEST(FastFrame, NestedRunFromTheCallbackMakesTheSameCallsAsThePlainRenderer) {
  RenderOptions reference;
  reference.reference = true;
  for (int32_t threads : {1, 4}) {
    RenderOptions fast;
    fast.threads = threads;
    const NestedLog flareWant = RunNested<FlareFilter>(reference), flareGot = RunNested<FlareFilter>(fast);
    EXPECT_EQ(flareWant.calls, flareGot.calls);
    EXPECT_EQ(flareWant.nestedResult, flareGot.nestedResult);
    const NestedLog twincleWant = RunNested<TwincleFilter>(reference), twincleGot = RunNested<TwincleFilter>(fast);
    EXPECT_EQ(twincleWant.calls, twincleGot.calls);
    EXPECT_EQ(twincleWant.nestedResult, twincleGot.nestedResult);
  }
}

// One buffer as both source and destination: light read where it is written.
// The fast renderers hand such runs to the plain ones, so the bytes agree.
TEST(FastFrame, SharedSourceAndDestinationGiveThePlainRenderersBytes) {
  RenderOptions reference;
  reference.reference = true;
  RenderOptions fast;
  fast.threads = 4;
  for (int32_t range : {3, 12}) {
    Scene a, b;
    const ExecuteParams pa = a.Params(const_cast<Pixel32*>(a.source.data()), nullptr, 0);
    const ExecuteParams pb = b.Params(const_cast<Pixel32*>(b.source.data()), nullptr, 0);
    FlareFilter flare;
    flare.Render(&pa, FlareSettings{range, 10, 1}, reference);
    flare.Render(&pb, FlareSettings{range, 10, 1}, fast);
    EXPECT_TRUE(a.source == b.source) << "Flare, Range " << range;
    Scene c, d;
    const ExecuteParams pc = c.Params(const_cast<Pixel32*>(c.source.data()), nullptr, 0);
    const ExecuteParams pd = d.Params(const_cast<Pixel32*>(d.source.data()), nullptr, 0);
    TwincleFilter twincle;
    twincle.Render(&pc, TwincleSettings{range, 10, 1, kSnowCross}, reference);
    twincle.Render(&pd, TwincleSettings{range, 10, 1, kSnowCross}, fast);
    EXPECT_TRUE(c.source == d.source) << "Twincle, Range " << range;
  }
}

}  // namespace
}  // namespace velune
