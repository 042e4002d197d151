// The Flare filter: every light source adds a soft glow of its own colour to
// the pixels around it.
#pragma once

#include <cstdint>

#include "framework/filter_base.h"
#include "framework/parallel.h"
#include "settings/settings.h"

namespace velune {

class FlareFilter : public FilterBase {
 public:
  FlareFilter();
  ~FlareFilter() override;
  int32_t Execute(const ExecuteParams* params) override;
  int32_t Setup(const SetupParams* params) override;

  // One run with the given settings in place of those of the settings file:
  // the frame of Execute without its load. Without options the run uses
  // DefaultRenderOptions(): the fast renderer on every core.
  int32_t Render(const ExecuteParams* params, const FlareSettings& with);
  int32_t Render(const ExecuteParams* params, const FlareSettings& with, const RenderOptions& options);

  // The settings file's path, rebuilt on every call; null when the host
  // executable's path cannot be had or the file's path would not fit.
  static const char* SettingsPath();
  static void LoadSettings();
  static void SaveSettings();

  // Module-wide, shared by every FlareFilter; reloaded before every use.
  static FlareSettings settings;
};

}  // namespace velune
