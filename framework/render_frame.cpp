/*
 * Builds the target of a run and drives both passes over it, by the fast renderer if one is given,
 * else row by row. RunPasses owns the fast passes and frees them before it reports the end. The
 * sink sees Begin, then one position per row and pass in rising order, then End; with a null sink
 * the passes run unreported.
 */
#include "framework/render_frame.h"

#include "framework/parallel.h"

namespace velune {

namespace {
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
}  // namespace

RenderTarget MakeTarget(const ImageView& view, const FilterRect& rect) {
  return RenderTarget{static_cast<const Pixel32*>(view.source),
                      static_cast<Pixel32*>(view.destination),
                      view.pitch,
                      rect.left,
                      rect.top,
                      Wrap(static_cast<int64_t>(rect.right) - rect.left),
                      Wrap(static_cast<int64_t>(rect.bottom) - rect.top),
                      static_cast<const Pixel32*>(view.base)};
}

DrawColor InViewOrder(const DrawColor& color, ChannelOrder order) {
  if (order == ChannelOrder::kBgra) return color;
  // Swaps bytes 0 and 2, so {10, 20, 30, 0} becomes {30, 20, 10, 0}; green and the unused byte
  // stay.
  return DrawColor{{color.bytes[2], color.bytes[1], color.bytes[0], color.bytes[3]}};
}

void RunPasses(const RenderTarget& target, RowPasses& plain, std::unique_ptr<BandedPasses> fast, int32_t threads,
               ProgressSink* progress) {
  if (progress != nullptr) progress->Begin(target.height);
  if (fast == nullptr) {
    for (int32_t i = 0; i < target.height; ++i) {
      plain.FirstPassRow(i);
      if (progress != nullptr) progress->Row(i);
    }
    for (int32_t i = 0; i < target.height; ++i) {
      plain.SecondPassRow(i);
      // Positions follow on from the first pass: with height 100, row 0 reports 100.
      if (progress != nullptr) progress->Row(Wrap(static_cast<int64_t>(target.height) + i));
    }
  } else {
    // A positive count asks for the helpers at once; zero or less leaves their start to the team.
    WorkerTeam team(ResolveThreadCount(threads), threads > 0 ? HelperStart::kAtOnce : HelperStart::kWhenWorthIt);
    if (progress != nullptr)
      RunBanded(target.height, team, *fast, [&](int32_t position) { progress->Row(position); });
    else
      RunBanded(target.height, team, *fast);
    // Starting and joining the helpers takes about a millisecond, more on
    // a loaded machine; the run's memory (some of it tens of megabytes of
    // pages to give back) is released meanwhile.
    team.Dismiss();
    fast.reset();
  }
  if (progress != nullptr) progress->End();
}

}  // namespace velune
