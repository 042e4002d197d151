// The base of every filter: identity texts, the progress run, the host's
// drawing colour, and the frame that every Execute run follows.
#pragma once

#include <cstdint>

#include "framework/host_types.h"

namespace velune {

// The rectangle of one run as read once from the host's FilterRect, with the
// buffers it applies to. Width and height are computed in wrapping 32-bit
// arithmetic, as the host's own; a rectangle with a width or height of 0 or
// less has no pixels.
struct RenderTarget {
  const Pixel32* source;
  Pixel32* destination;
  int32_t pitch;
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;

  // Buffer index of the pixel at row i, column j of the rectangle.
  ptrdiff_t Index(int32_t i, int32_t j) const {
    return (static_cast<ptrdiff_t>(top) + i) * pitch + (static_cast<ptrdiff_t>(left) + j);
  }
};

RenderTarget ReadTarget(const ExecuteParams& params);

// The per-row work of a filter's two passes, called by the Execute frame.
class RowPasses {
 public:
  virtual ~RowPasses() = default;
  virtual void FirstPassRow(int32_t i) = 0;
  virtual void SecondPassRow(int32_t i) = 0;
};

class BandedPasses;

class FilterBase {
 public:
  FilterBase();
  FilterBase(const FilterBase&) = delete;
  FilterBase& operator=(const FilterBase&) = delete;

  // Slot 0, 1 and 2 of the virtual table, in this order.
  virtual ~FilterBase();
  virtual int32_t Execute(const ExecuteParams* params) = 0;
  virtual int32_t Setup(const SetupParams* params);

  char name[127];
  char kind[127];
  int32_t progressMax;
  int32_t progressActive;
  DrawColor drawColor;

  // The colour used when the host gives none: opaque white, so that in
  // draw-colour mode only pure white pixels glow.
  static constexpr DrawColor kFallbackDrawColor{{255, 255, 255, 0}};

 protected:
  // Asks the host executable for its drawing colour (once, from a constructor).
  void QueryDrawColor();

  void BeginProgress(const ExecuteParams* params, int32_t height);
  void ReportProgress(const ExecuteParams* params, int32_t position);
  int32_t EndProgress(const ExecuteParams* params);

  // Steps 3 to 7 of a run: open the progress run, both row loops with one
  // report per row and pass, close the run and return its result.
  int32_t RunPasses(const ExecuteParams* params, const RenderTarget& target, RowPasses& passes);
  // The same frame with the fast passes in bands on a team of threads when
  // fast is given (threads as RenderOptions::threads), else with the plain ones.
  int32_t RunPasses(const ExecuteParams* params, const RenderTarget& target, RowPasses& plain,
                    BandedPasses* fast, int32_t threads);
};

// The host's side of the drawing-colour query: true and the colour's four bytes
// when the host executable answered, false when it could not be asked. The
// Windows build asks the host executable's PBF_QueryClientInfo; the native
// build answers with what SetNativeHostDrawColor last set, if anything.
bool QueryHostDrawColor(DrawColor* color);
void SetNativeHostDrawColor(const DrawColor* color);

}  // namespace velune
