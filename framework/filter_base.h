// The base of every filter: identity texts, the progress run, the host's
// drawing colour, and the frame that every Execute run follows.
#pragma once

#include <cstdint>

#include "framework/host_types.h"
#include "framework/image_view.h"
#include "framework/render_frame.h"

namespace velune {

// The host's buffers as a view, in the host's channel order. The host's
// records carry no picture size: width and height are what the rectangle
// reaches.
ImageView HostView(const ExecuteParams& params);

// The rectangle of one run as read once from the host's FilterRect, with the
// buffers it applies to.
RenderTarget ReadTarget(const ExecuteParams& params);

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

  // The host's progress callback as a render's progress sink: exactly the
  // calls of BeginProgress, ReportProgress and EndProgress; result() is the
  // closing call's result (0 when there was no callback).
  class HostProgress final : public ProgressSink {
   public:
    HostProgress(FilterBase& filter, const ExecuteParams& params) : filter_(filter), params_(params) {}
    void Begin(int32_t height) override { filter_.BeginProgress(&params_, height); }
    void Row(int32_t position) override { filter_.ReportProgress(&params_, position); }
    void End() override { result_ = filter_.EndProgress(&params_); }
    int32_t result() const { return result_; }

   private:
    FilterBase& filter_;
    const ExecuteParams& params_;
    int32_t result_ = 0;
  };
};

// The host's side of the drawing-colour query: true and the colour's four bytes
// when the host executable answered, false when it could not be asked. The
// Windows build asks the host executable's PBF_QueryClientInfo; the native
// build answers with what SetNativeHostDrawColor last set, if anything.
bool QueryHostDrawColor(DrawColor* color);
void SetNativeHostDrawColor(const DrawColor* color);

}  // namespace velune
