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

using FlareFilter = SettingsFilter<FlareSettings, kFlareDefaults, texts::kFlareName, RenderFlare, LoadFlareSettings,
                                  SaveFlareSettings, RunFlareDialog>;

}  // namespace velune
