#include "filters/flare/flare_filter.h"

#include "filters/flare/flare_render.h"
#include "framework/bounded_copy.h"
#include "framework/texts.h"

namespace velune {

FlareSettings FlareFilter::settings = kFlareDefaults;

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

int32_t FlareFilter::Render(const ExecuteParams* params, const FlareSettings& with, const RenderOptions& options) {
  HostProgress progress(*this, *params);
  RenderFlare(HostView(*params), *params->rect, with, drawColor, options, &progress);
  return progress.result();
}

const char* FlareFilter::SettingsPath() {
  static char path[kMaxPath];
  return PlatformSettingsPath(path);
}

void FlareFilter::LoadSettings() { LoadFlareSettings(PlatformProfile(), &FlareFilter::SettingsPath, &settings); }

void FlareFilter::SaveSettings() { SaveFlareSettings(PlatformProfile(), &FlareFilter::SettingsPath, settings); }

}  // namespace velune
