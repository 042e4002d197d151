// The Twincle filter: every light source sends out thin streaks of its own
// colour that fade along their length, in one of four patterns.
#pragma once

#include <cstdint>

#include "filters/twincle/twincle_render.h"
#include "framework/settings_filter.h"
#include "framework/texts.h"
#include "settings/settings.h"

namespace velune {

// The settings dialog "光条" (twincle_dialog_win.cpp; the native build has
// none and answers false): edits TwincleFilter::settings, true when the user
// confirmed.
bool RunTwincleDialog(void* parentWindow);

using TwincleFilter = SettingsFilter<TwincleSettings, kTwincleDefaults, texts::kTwincleName, RenderTwincle,
                                    LoadTwincleSettings, SaveTwincleSettings, RunTwincleDialog>;

}  // namespace velune
