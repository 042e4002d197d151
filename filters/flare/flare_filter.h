// The Flare filter: every light source adds a soft glow of its own colour to
// the pixels around it.
#pragma once

#include <cstdint>

#include "filters/flare/flare_render.h"
#include "framework/settings_filter.h"
#include "framework/texts.h"
#include "settings/settings.h"

namespace velune {

// The settings dialog "透過光" (flare_dialog_win.cpp; the native build has
// none and answers false): edits FlareFilter::settings, true when the user
// confirmed.
bool RunFlareDialog(void* parentWindow);

struct FlareGlue {
  using Settings = FlareSettings;
  static constexpr Settings kDefaults = kFlareDefaults;
  static constexpr const char* kName = texts::kFlareName;
  static constexpr auto& Render = RenderFlare;
  static constexpr auto& Load = LoadFlareSettings;
  static constexpr auto& Save = SaveFlareSettings;
  static constexpr auto& RunDialog = RunFlareDialog;
};

using FlareFilter = SettingsFilter<FlareGlue>;
extern template class SettingsFilter<FlareGlue>;

}  // namespace velune
