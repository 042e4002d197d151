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
  static void Render(const ImageView& image, const FilterRect& rect, const Settings& settings,
                     const DrawColor& drawColor, const RenderOptions& options, ProgressSink* progress) {
    RenderFlare(image, rect, settings, drawColor, options, progress);
  }
  static void Load(ProfileBackend& backend, SettingsPathFn path, Settings* out) {
    LoadFlareSettings(backend, path, out);
  }
  static void Save(ProfileBackend& backend, SettingsPathFn path, const Settings& in) {
    SaveFlareSettings(backend, path, in);
  }
  static bool RunDialog(void* parentWindow) { return RunFlareDialog(parentWindow); }
};

using FlareFilter = SettingsFilter<FlareGlue>;
extern template class SettingsFilter<FlareGlue>;

}  // namespace velune
