// The Flare settings dialog "透過光" (template 103): the light-source mode and
// the size and strength of the glow, edited in FlareFilter::settings; Setup
// saves them to the settings file when the user confirms.
#include <windows.h>

#include "filters/flare/flare_filter.h"
#include "framework/settings_dialog_win.h"
#include "resources/dialog_ids.h"

namespace velune {

namespace {

struct FlareForm {
  static constexpr LightFieldIds kFields{IDC_FL_WHOLE_IMAGE, IDC_FL_DRAW_COLOR_ONLY, IDC_FL_RANGE, IDC_FL_VALUE};
  static constexpr int kOk = IDC_FL_OK;
  static constexpr int kCancel = IDC_FL_CANCEL;
  static constexpr INT_PTR kInitResult = FALSE;  // no initial focus set on the procedure's behalf
  static FlareSettings& Record() { return FlareFilter::settings; }
  static void Show(HWND window) {
    const FlareSettings& s = Record();
    ShowLightFields(window, kFields, s.Range, s.Value, s.Replace);
  }
  static void Read(HWND window) {
    FlareSettings& s = Record();
    ReadLightFields(window, kFields, &s.Range, &s.Value, &s.Replace);
  }
};

}  // namespace

bool RunFlareDialog(void* parentWindow) {
  return RunSettingsDialog(IDD_FLARE, parentWindow, SettingsDialogProc<FlareForm>);
}

}  // namespace velune
