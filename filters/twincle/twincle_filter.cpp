#include "filters/twincle/twincle_filter.h"

#include <exception>
#include <memory>

#include "filters/twincle/twincle_fast.h"
#include "filters/twincle/twincle_reference.h"
#include "framework/bounded_copy.h"
#include "framework/texts.h"

namespace velune {

TwincleSettings TwincleFilter::settings = kTwincleDefaults;

namespace {

class TwinclePasses final : public RowPasses {
 public:
  TwinclePasses(const RenderTarget& target, const TwincleSettings& settings, const DrawColor& drawColor)
      : target_(target), settings_(settings), drawColor_(drawColor) {}
  void FirstPassRow(int32_t i) override { TwincleFirstPassRow(target_, i); }
  void SecondPassRow(int32_t i) override { TwincleSecondPassRow(target_, settings_, drawColor_, i); }

 private:
  const RenderTarget target_;
  const TwincleSettings settings_;
  const DrawColor drawColor_;
};

}  // namespace

TwincleFilter::TwincleFilter() {
  QueryDrawColor();
  BoundedCopy(kind, texts::kCameraKind, 127);
  BoundedCopy(name, texts::kTwincleName, 127);
}

TwincleFilter::~TwincleFilter() = default;

int32_t TwincleFilter::Execute(const ExecuteParams* params) {
  LoadSettings();
  return Render(params, settings);
}

int32_t TwincleFilter::Render(const ExecuteParams* params, const TwincleSettings& with) {
  return Render(params, with, DefaultRenderOptions());
}

int32_t TwincleFilter::Render(const ExecuteParams* params, const TwincleSettings& with, const RenderOptions& options) {
  const RenderTarget target = ReadTarget(*params);
  TwinclePasses plain(target, with, drawColor);
  // Everything the fast run needs is allocated before the first host call;
  // without the memory the run falls back to the plain renderer.
  std::unique_ptr<TwincleFastPasses> fast;
  if (!options.reference && !BuffersOverlap(target)) {
    try {
      fast = std::make_unique<TwincleFastPasses>(target, with, drawColor, options.method);
    } catch (const std::exception&) {  // std::bad_alloc, or a length beyond what a vector can hold
      fast.reset();
    }
  }
  return RunPasses(params, target, plain, fast.get(), options.threads);
}

const char* TwincleFilter::SettingsPath() {
  static char path[kMaxPath];
  return PlatformSettingsPath(path);
}

void TwincleFilter::LoadSettings() { LoadTwincleSettings(PlatformProfile(), &TwincleFilter::SettingsPath, &settings); }

void TwincleFilter::SaveSettings() { SaveTwincleSettings(PlatformProfile(), &TwincleFilter::SettingsPath, settings); }

}  // namespace velune
