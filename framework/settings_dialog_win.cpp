#include "framework/settings_dialog_win.h"

#include <commctrl.h>

#include <vector>

#include "framework/edit_number.h"
#include "framework/module_handle.h"

namespace velune {

namespace {

// The dialogs' up-down controls need their window class before a dialog is
// created, and the Flare dialog does not ask for it itself. The
// common-controls library registers its classes when it is attached to the
// process; importing InitCommonControls makes it a load-time dependency of the
// module, so it is attached before the module is. The call itself, made once
// during the module's static initialisation, asks for nothing more than that.
struct CommonControlsAtLoad {
  CommonControlsAtLoad() { InitCommonControls(); }
};
const CommonControlsAtLoad commonControlsAtLoad;

}  // namespace

bool RunSettingsDialog(int templateId, void* parentWindow, DLGPROC procedure) {
  const INT_PTR result = DialogBoxParamA(static_cast<HINSTANCE>(ModuleHandle()), MAKEINTRESOURCEA(templateId),
                                         static_cast<HWND>(parentWindow), procedure, 0);
  return result == 1;
}

int32_t ReadEditField(HWND dialog, int id) {
  HWND edit = GetDlgItem(dialog, id);
  const int length = edit != nullptr ? GetWindowTextLengthA(edit) : 0;
  std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  GetDlgItemTextA(dialog, id, text.data(), static_cast<int>(text.size()));
  return EditTextToField(text.data());
}

void ShowLightFields(HWND dialog, const LightFieldIds& ids, int32_t range, int32_t value, int32_t replace) {
  SetDlgItemInt(dialog, ids.range, static_cast<UINT>(range), TRUE);
  SetDlgItemInt(dialog, ids.value, static_cast<UINT>(value), TRUE);
  SendDlgItemMessageA(dialog, ids.wholeImage, BM_SETCHECK, replace == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
  SendDlgItemMessageA(dialog, ids.drawColorOnly, BM_SETCHECK, replace == 1 ? BST_UNCHECKED : BST_CHECKED, 0);
}

bool LightFieldCommand(const LightFieldIds& ids, int command, int32_t* replace) {
  if (command == ids.wholeImage) *replace = 1;
  else if (command == ids.drawColorOnly) *replace = 0;
  else return false;
  return true;
}

void ReadLightFields(HWND dialog, const LightFieldIds& ids, int32_t* range, int32_t* value, int32_t* replace) {
  *replace = SendDlgItemMessageA(dialog, ids.wholeImage, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
  *range = ReadEditField(dialog, ids.range);
  *value = ReadEditField(dialog, ids.value);
}

}  // namespace velune
