// The Flare settings dialog "透過光" (template 103): the light-source mode and
// the size and strength of the glow, edited in FlareSettings and saved to the
// settings file when the user confirms.
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "filters/flare/flare_filter.h"
#include "framework/edit_number.h"
#include "plugin/module_instance.h"
#include "resources/dialog_ids.h"

namespace velune {

namespace {

// The dialog's up-down controls need their window class before the dialog is
// created, and this dialog does not ask for it itself. The common-controls
// library registers its classes when it is attached to the process; importing
// InitCommonControls makes it a load-time dependency of the module, so it is
// attached before the module is. The call itself, made once during the
// module's static initialisation, asks for nothing more than that.
struct CommonControlsAtLoad {
  CommonControlsAtLoad() { InitCommonControls(); }
};
const CommonControlsAtLoad commonControlsAtLoad;

// The edit box's text, read as an unsigned number by the dialog manager's rule
// and kept as the 32 bits of a signed field.
int32_t ReadEditField(HWND dialog, int id) {
  HWND edit = GetDlgItem(dialog, id);
  const int length = edit != nullptr ? GetWindowTextLengthA(edit) : 0;
  std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  GetDlgItemTextA(dialog, id, text.data(), static_cast<int>(text.size()));
  return EditTextToField(text.data());
}

}  // namespace

INT_PTR CALLBACK FlareDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  FlareSettings& s = FlareFilter::settings;
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemInt(window, IDC_FL_RANGE, static_cast<UINT>(s.Range), TRUE);
      SetDlgItemInt(window, IDC_FL_VALUE, static_cast<UINT>(s.Value), TRUE);
      SendDlgItemMessageA(window, IDC_FL_WHOLE_IMAGE, BM_SETCHECK, s.Replace == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
      SendDlgItemMessageA(window, IDC_FL_DRAW_COLOR_ONLY, BM_SETCHECK, s.Replace == 1 ? BST_UNCHECKED : BST_CHECKED,
                          0);
      return FALSE;  // no initial focus set on the procedure's behalf
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_FL_WHOLE_IMAGE:
          s.Replace = 1;
          return TRUE;
        case IDC_FL_DRAW_COLOR_ONLY:
          s.Replace = 0;
          return TRUE;
        case IDC_FL_OK:
          s.Replace = SendDlgItemMessageA(window, IDC_FL_WHOLE_IMAGE, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
          s.Range = ReadEditField(window, IDC_FL_RANGE);
          s.Value = ReadEditField(window, IDC_FL_VALUE);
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

int32_t FlareFilter::Setup(const SetupParams* params) {
  LoadSettings();
  const INT_PTR result = DialogBoxParamA(moduleInstance, MAKEINTRESOURCEA(IDD_FLARE),
                                         static_cast<HWND>(params->parentWindow), FlareDialogProc, 0);
  if (result != 1) return 0;
  SaveSettings();
  return 1;
}

}  // namespace velune
