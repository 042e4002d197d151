// A filter's fast renderer as the banded passes see it: one class for every
// filter, over the filter's plan (its tables, window and ways of working a
// band: a FastRun, fast_run.h). The plan is the filter's own type, complete
// only in the filter's files, so the renderer is instantiated there once
// (template class FastPasses<FlareFastPlan>) and declared extern beside the
// filter's name for it:
//
//   struct FlareFastPlan;
//   using FlareFastPasses = FastPasses<FlareFastPlan, FlareSettings>;
//   extern template class FastPasses<FlareFastPlan, FlareSettings>;
//
// Beside the plan, in the filter's files, stand the functions of its passes
// (found by the plan's type): StartPlan (the constructor's work: the tables
// of the run and its window; throws std::bad_alloc when memory is short),
// PlanFirstPass, PlanBetweenPasses, PlanPrepareChunk and PlanSecondPass.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/fast_run.h"
#include "framework/parallel.h"
#include "framework/render_frame.h"
#include "framework/render_options.h"

namespace velune {

template <typename PlanType, typename Settings>
class FastPasses final : public BandedPasses {
 public:
  using Plan = PlanType;

  FastPasses(const RenderTarget& target, const Settings& settings, const DrawColor& drawColor,
             const RenderOptions& options = {});
  ~FastPasses() override;

  void FirstPass(int32_t rowBegin, int32_t rowEnd) override;
  void BetweenPasses(WorkerTeam& team) override;
  void PrepareChunk(int32_t rowBegin, int32_t rowEnd, WorkerTeam& team) override;
  void SecondPass(int32_t rowBegin, int32_t rowEnd) override;
  int32_t ChunkRows() const override;
  int32_t BandRows() const override;

 private:
  std::unique_ptr<Plan> plan_;
};

// The members, instantiated where the plan is complete.

template <typename P, typename S>
FastPasses<P, S>::FastPasses(const RenderTarget& target, const S& settings, const DrawColor& drawColor,
                             const RenderOptions& options)
    : plan_(new P) {
  StartPlan(*plan_, target, settings, drawColor, options);
}

template <typename P, typename S>
FastPasses<P, S>::~FastPasses() = default;

template <typename P, typename S>
void FastPasses<P, S>::FirstPass(int32_t rowBegin, int32_t rowEnd) {
  PlanFirstPass(*plan_, rowBegin, rowEnd);
}

template <typename P, typename S>
void FastPasses<P, S>::BetweenPasses(WorkerTeam& team) {
  PlanBetweenPasses(*plan_, team);
}

template <typename P, typename S>
void FastPasses<P, S>::PrepareChunk(int32_t rowBegin, int32_t rowEnd, WorkerTeam& team) {
  PlanPrepareChunk(*plan_, rowBegin, rowEnd, team);
}

template <typename P, typename S>
void FastPasses<P, S>::SecondPass(int32_t rowBegin, int32_t rowEnd) {
  PlanSecondPass(*plan_, rowBegin, rowEnd);
}

// Without a window the second pass is one chunk of every row.
template <typename P, typename S>
int32_t FastPasses<P, S>::ChunkRows() const {
  const FastRun& run = *plan_;
  return run.windowRows == 0 ? run.h : static_cast<int32_t>(run.chunkRows);
}

template <typename P, typename S>
int32_t FastPasses<P, S>::BandRows() const {
  const FastRun& run = *plan_;
  return run.requestedBandRows;
}

}  // namespace velune
