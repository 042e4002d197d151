// The Flare filter: every light source adds a soft glow of its own colour to
// the pixels around it.
#pragma once

#include <cstdint>

#include "framework/filter_base.h"
#include "framework/render_options.h"
#include "settings/settings.h"

namespace velune {

class FlareFilter : public FilterBase {
 public:
  FlareFilter();
  ~FlareFilter() override;
  int32_t Execute(const ExecuteParams* params) override;
  int32_t Setup(const SetupParams* params) override;

  // One run with the given settings in place of those of the settings file:
  // Execute without its load, the host's progress callback called as by
  // Execute; returns what Execute would.
  int32_t Render(const ExecuteParams* params, const FlareSettings& with, const RenderOptions& options = {});

  // The settings file's path, rebuilt on every call; null when the host
  // executable's path cannot be had or the file's path would not fit.
  static const char* SettingsPath();
  static void LoadSettings();
  static void SaveSettings();

  // Module-wide, shared by every FlareFilter; reloaded before every use.
  static FlareSettings settings;
};

}  // namespace velune
