/*
 * Turns the host's records into the view and rectangle a render works on, and holds the state of a
 * filter's one progress run. BeginProgress opens the run if there is a callback, ReportProgress
 * passes positions on while it is open, and EndProgress sends the maximum and closes it. Without
 * an open run the last two call nothing, so callers need not test for a callback.
 */
#include "framework/filter_base.h"

#include "framework/bounded_copy.h"
#include "framework/texts.h"

namespace velune {

namespace {
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
}  // namespace

ImageView HostView(const ExecuteParams& params) {
  ImageView view;
  view.source = params.source;
  view.destination = params.destination;
  view.width = params.rect->right;
  view.height = params.rect->bottom;
  view.pitch = params.pitch;
  view.order = ChannelOrder::kBgra;
  return view;
}

RenderTarget ReadTarget(const ExecuteParams& params) { return MakeTarget(HostView(params), *params.rect); }

FilterBase::FilterBase() : name{}, kind{}, progressMax(0), progressActive(0), drawColor{} {
  BoundedCopy(name, texts::kFilterBaseName, 127);
  BoundedCopy(kind, texts::kFilterBaseKind, 127);
}

FilterBase::~FilterBase() = default;

int32_t FilterBase::Setup(const SetupParams*) { return 1; }

void FilterBase::QueryDrawColor() {
  DrawColor color{};
  drawColor = QueryHostDrawColor(&color) ? color : kFallbackDrawColor;
}

void FilterBase::BeginProgress(const ExecuteParams* params, int32_t height) {
  if (progressActive != 0 || params->progress == nullptr) return;
  // Two passes of rows, counted from 0: height 100 gives 199.
  const int32_t last = Wrap(2 * static_cast<int64_t>(height) - 1);
  params->progress(0, last, params->userData);
  progressMax = last;
  progressActive = 1;
}

void FilterBase::ReportProgress(const ExecuteParams* params, int32_t position) {
  // For height 0 the maximum is -1, so no position gets through.
  if (progressActive != 1 || position < 0 || position > progressMax) return;
  params->progress(position, progressMax, params->userData);
}

int32_t FilterBase::EndProgress(const ExecuteParams* params) {
  if (progressActive != 1) return 0;
  const int32_t result = params->progress(progressMax, progressMax, params->userData);
  progressActive = 0;
  return result;
}

}  // namespace velune
