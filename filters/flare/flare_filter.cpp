#include "filters/flare/flare_filter.h"

#include <exception>
#include <memory>

#include "filters/flare/flare_fast.h"
#include "filters/flare/flare_reference.h"
#include "framework/bounded_copy.h"
#include "framework/texts.h"

namespace velune {

FlareSettings FlareFilter::settings = kFlareDefaults;

namespace {

class FlarePasses final : public RowPasses {
 public:
  FlarePasses(const RenderTarget& target, const FlareSettings& settings, const DrawColor& drawColor)
      : target_(target), settings_(settings), drawColor_(drawColor) {}
  void FirstPassRow(int32_t i) override { FlareCopyRow(target_, i); }
  void SecondPassRow(int32_t i) override { FlareGlowRow(target_, settings_, drawColor_, i); }

 private:
  const RenderTarget target_;
  const FlareSettings settings_;
  const DrawColor drawColor_;
};

}  // namespace

FlareFilter::FlareFilter() {
  QueryDrawColor();
  BoundedCopy(kind, texts::kCameraKind, 127);
  BoundedCopy(name, texts::kFlareName, 127);
}

FlareFilter::~FlareFilter() = default;

int32_t FlareFilter::Execute(const ExecuteParams* params) {
  LoadSettings();
  return Render(params, settings);
}

int32_t FlareFilter::Render(const ExecuteParams* params, const FlareSettings& with) {
  return Render(params, with, DefaultRenderOptions());
}

int32_t FlareFilter::Render(const ExecuteParams* params, const FlareSettings& with, const RenderOptions& options) {
  const RenderTarget target = ReadTarget(*params);
  FlarePasses plain(target, with, drawColor);
  // Everything the fast run needs is allocated before the first host call;
  // without the memory the run falls back to the plain renderer.
  std::unique_ptr<FlareFastPasses> fast;
  if (!options.reference && !BuffersOverlap(target)) {
    try {
      fast = std::make_unique<FlareFastPasses>(target, with, drawColor, options.method);
    } catch (const std::exception&) {  // std::bad_alloc, or a length beyond what a vector can hold
      fast.reset();
    }
  }
  return RunPasses(params, target, plain, fast.get(), options.threads);
}

const char* FlareFilter::SettingsPath() {
  static char path[kMaxPath];
  return PlatformSettingsPath(path);
}

void FlareFilter::LoadSettings() { LoadFlareSettings(PlatformProfile(), &FlareFilter::SettingsPath, &settings); }

void FlareFilter::SaveSettings() { SaveFlareSettings(PlatformProfile(), &FlareFilter::SettingsPath, settings); }

}  // namespace velune
