#include "filters/twincle/twincle_filter.h"

#include "filters/twincle/twincle_render.h"
#include "framework/bounded_copy.h"
#include "framework/texts.h"

namespace velune {

TwincleSettings TwincleFilter::settings = kTwincleDefaults;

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

int32_t TwincleFilter::Render(const ExecuteParams* params, const TwincleSettings& with, const RenderOptions& options) {
  HostProgress progress(*this, *params);
  RenderTwincle(HostView(*params), *params->rect, with, drawColor, options, &progress);
  return progress.result();
}

const char* TwincleFilter::SettingsPath() {
  static char path[kMaxPath];
  return PlatformSettingsPath(path);
}

void TwincleFilter::LoadSettings() { LoadTwincleSettings(PlatformProfile(), &TwincleFilter::SettingsPath, &settings); }

void TwincleFilter::SaveSettings() { SaveTwincleSettings(PlatformProfile(), &TwincleFilter::SettingsPath, settings); }

}  // namespace velune
