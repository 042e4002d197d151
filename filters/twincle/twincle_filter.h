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

struct TwincleGlue {
  using Settings = TwincleSettings;
  static constexpr Settings kDefaults = kTwincleDefaults;
  static constexpr const char* kName = texts::kTwincleName;
  static constexpr auto& Render = RenderTwincle;
  static constexpr auto& Load = LoadTwincleSettings;
  static constexpr auto& Save = SaveTwincleSettings;
  static constexpr auto& RunDialog = RunTwincleDialog;
};

using TwincleFilter = SettingsFilter<TwincleGlue>;
extern template class SettingsFilter<TwincleGlue>;

}  // namespace velune
