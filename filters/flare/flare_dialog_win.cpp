// The Flare settings dialog "透過光" (template 103): the light-source mode and
// the size and strength of the glow, edited in FlareFilter::settings; Setup
// saves them to the settings file when the user confirms.
#include <windows.h>

#include "filters/flare/flare_filter.h"
#include "framework/settings_dialog_win.h"
#include "resources/dialog_ids.h"

namespace velune {

namespace {

constexpr LightFieldIds kFields{IDC_FL_WHOLE_IMAGE, IDC_FL_DRAW_COLOR_ONLY, IDC_FL_RANGE, IDC_FL_VALUE};

INT_PTR CALLBACK FlareDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  FlareSettings& s = FlareFilter::settings;
  switch (message) {
    case WM_INITDIALOG:
      ShowLightFields(window, kFields, s.Range, s.Value, s.Replace);
      return FALSE;  // no initial focus set on the procedure's behalf
    case WM_COMMAND:
      if (LightFieldCommand(kFields, LOWORD(wParam), &s.Replace)) return TRUE;
      switch (LOWORD(wParam)) {
        case IDC_FL_OK:
          ReadLightFields(window, kFields, &s.Range, &s.Value, &s.Replace);
          EndDialog(window, 1);
          return TRUE;
        case IDC_FL_CANCEL:
        // Escape and the caption's close button send IDCANCEL: they end the
        // dialog as the cancel button does.
        case IDCANCEL:
          EndDialog(window, 2);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

bool RunFlareDialog(void* parentWindow) { return RunSettingsDialog(IDD_FLARE, parentWindow, FlareDialogProc); }

}  // namespace velune
