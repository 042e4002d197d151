// The Twincle filter: every light source sends out thin streaks of its own
// colour that fade along their length, in one of four patterns.
#pragma once

#include <cstdint>

#include "framework/filter_base.h"
#include "framework/render_options.h"
#include "settings/settings.h"

namespace velune {

class TwincleFilter : public FilterBase {
 public:
  TwincleFilter();
  ~TwincleFilter() override;
  int32_t Execute(const ExecuteParams* params) override;
  int32_t Setup(const SetupParams* params) override;

  // One run with the given settings in place of those of the settings file:
  // Execute without its load, the host's progress callback called as by
  // Execute; returns what Execute would.
  int32_t Render(const ExecuteParams* params, const TwincleSettings& with, const RenderOptions& options = {});

  // The settings file's path, rebuilt on every call; null when the host
  // executable's path cannot be had or the file's path would not fit.
  static const char* SettingsPath();
  static void LoadSettings();
  static void SaveSettings();

  // Module-wide, shared by every TwincleFilter; reloaded before every use.
  static TwincleSettings settings;
};

}  // namespace velune
