// How one render runs: which renderer, on how many threads. Every caller
// passes its own options; there is no module-wide setting.
#pragma once

#include <cstdint>
#include <exception>

namespace velune {

// How a fast renderer works a band of rows: chosen per band by an estimate of
// the cost (kAuto), or forced, so that tests can prove each way on its own.
// kSums: Twincle's sums along the arms where they can serve the run (as
// kAuto where they cannot, and for Flare).
enum class FastMethod { kAuto, kSpread, kGather, kSums };

struct RenderOptions {
  // The plain per-source renderers instead of the fast ones.
  bool reference = false;
  // 0 or less: every core the system reports, the helpers started only once
  // the run has shown that it is long enough to pay for them. A positive
  // count: that many threads from the start.
  int32_t threads = 0;
  FastMethod method = FastMethod::kAuto;
  // The fast renderers' layout, for tests that put band and window edges
  // where they want them: the rows of a band (0: chosen by the run), and the
  // rows of the window of source rows indexed at once (0: as many as the
  // memory cap allows; never fewer than one band row and its Range rows
  // above and below need).
  int32_t bandRows = 0;
  int32_t windowRows = 0;
  // Only pixels whose brightest channel is above this are light sources,
  // beside the source setting's own test; -1 leaves that test alone. The
  // fast renderers alone know it: a render that asks for it and cannot run
  // its fast renderer throws FastRendererUnavailable before it writes.
  int32_t sourceAbove = -1;
};

struct FastRendererUnavailable : std::exception {
  const char* what() const noexcept override { return "the fast renderer cannot run this render"; }
};

}  // namespace velune
