// The glue between the host and a filter that has a settings record: the
// filter's identity, the module-wide record that the settings dialog edits in
// place, Execute (load the settings, then the render call with the host's
// progress) and Setup (load, show the dialog, save when the user confirms).
// Every filter is this class over what is its own:
//   Settings, kDefaults  the settings record and its value before anything is loaded
//   kName                the filter's name (code page 932)
//   Render               the render call
//   Load, Save           the record in the settings file
//   RunDialog            the settings dialog: true when the user confirmed
#pragma once

#include <cstdint>

#include "framework/bounded_copy.h"
#include "framework/filter_base.h"
#include "framework/render_options.h"
#include "framework/texts.h"
#include "settings/settings.h"

namespace velune {

template <typename Settings>
using RenderCallFn = void (*)(const ImageView& image, const FilterRect& rect, const Settings& settings,
                              const DrawColor& drawColor, const RenderOptions& options, ProgressSink* progress);
template <typename Settings>
using LoadSettingsFn = void (*)(ProfileBackend& backend, SettingsPathFn settingsPath, Settings* out);
template <typename Settings>
using SaveSettingsFn = void (*)(ProfileBackend& backend, SettingsPathFn settingsPath, const Settings& in);
using SettingsDialogFn = bool (*)(void* parentWindow);

template <typename Settings, const Settings& kDefaults, const char* kName, RenderCallFn<Settings> RenderCall,
          LoadSettingsFn<Settings> Load, SaveSettingsFn<Settings> Save, SettingsDialogFn RunDialog>
class SettingsFilter : public FilterBase {
 public:
  SettingsFilter() {
    QueryDrawColor();
    BoundedCopy(kind, texts::kCameraKind, 127);
    BoundedCopy(name, kName, 127);
  }
  ~SettingsFilter() override = default;

  int32_t Execute(const ExecuteParams* params) override {
    LoadSettings();
    return Render(params, settings);
  }

  // Cancelling leaves the settings file as it was.
  int32_t Setup(const SetupParams* params) override {
    LoadSettings();
    if (!RunDialog(params->parentWindow)) return 0;
    SaveSettings();
    return 1;
  }

  // One run with the given settings in place of those of the settings file:
  // Execute without its load, the host's progress callback called as by
  // Execute; returns what Execute would.
  int32_t Render(const ExecuteParams* params, const Settings& with, const RenderOptions& options = {}) {
    HostProgress progress(*this, *params);
    RenderCall(HostView(*params), *params->rect, with, drawColor, options, &progress);
    return progress.result();
  }

  // The settings file's path, rebuilt on every call; null when the host
  // executable's path cannot be had or the file's path would not fit.
  static const char* SettingsPath() {
    static char path[kMaxPath];
    return PlatformSettingsPath(path);
  }
  static void LoadSettings() { Load(PlatformProfile(), &SettingsPath, &settings); }
  static void SaveSettings() { Save(PlatformProfile(), &SettingsPath, settings); }

  // Module-wide, shared by every filter of the kind; reloaded before every use.
  static Settings settings;
};

template <typename Settings, const Settings& kDefaults, const char* kName, RenderCallFn<Settings> RenderCall,
          LoadSettingsFn<Settings> Load, SaveSettingsFn<Settings> Save, SettingsDialogFn RunDialog>
Settings SettingsFilter<Settings, kDefaults, kName, RenderCall, Load, Save, RunDialog>::settings = kDefaults;

}  // namespace velune
