// The Twincle settings dialog "光条" (template 101): the light-source mode,
// the streak pattern and the length and strength of the streaks, edited in
// TwincleSettings and saved to the settings file when the user confirms.
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "filters/twincle/twincle_filter.h"
#include "framework/edit_number.h"
#include "framework/texts.h"
#include "plugin/module_instance.h"
#include "resources/dialog_ids.h"

namespace velune {

namespace {

// The edit box's text, read as an unsigned number by the dialog manager's rule
// and kept as the 32 bits of a signed field.
int32_t ReadEditField(HWND dialog, int id) {
  HWND edit = GetDlgItem(dialog, id);
  const int length = edit != nullptr ? GetWindowTextLengthA(edit) : 0;
  std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  GetDlgItemTextA(dialog, id, text.data(), static_cast<int>(text.size()));
  return EditTextToField(text.data());
}

void AddPattern(HWND window, const char* item) {
  SendDlgItemMessageA(window, IDC_TW_PATTERN, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
}

}  // namespace

INT_PTR CALLBACK TwincleDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  TwincleSettings& s = TwincleFilter::settings;
  switch (message) {
    case WM_INITDIALOG:
      InitCommonControls();
      SetDlgItemInt(window, IDC_TW_RANGE, static_cast<UINT>(s.Range), TRUE);
      SetDlgItemInt(window, IDC_TW_VALUE, static_cast<UINT>(s.Value), TRUE);
      // The list sorts its items: they show as クロス, サニークロス,
      // スノークロス, 斜めクロス, and the selection index is the pattern.
      AddPattern(window, texts::kPatternCross);
      AddPattern(window, texts::kPatternDiagonalCross);
      AddPattern(window, texts::kPatternSnowCross);
      AddPattern(window, texts::kPatternSunnyCross);
      // An index outside the list leaves it without a selection.
      SendDlgItemMessageA(window, IDC_TW_PATTERN, CB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(s.Hoko)), 0);
      SendDlgItemMessageA(window, IDC_TW_WHOLE_IMAGE, BM_SETCHECK, s.Replace == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
      SendDlgItemMessageA(window, IDC_TW_DRAW_COLOR_ONLY, BM_SETCHECK, s.Replace == 1 ? BST_UNCHECKED : BST_CHECKED,
                          0);
      return TRUE;  // the first control that takes the focus, OK, gets it
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          s.Replace = SendDlgItemMessageA(window, IDC_TW_WHOLE_IMAGE, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
          s.Range = ReadEditField(window, IDC_TW_RANGE);
          s.Value = ReadEditField(window, IDC_TW_VALUE);
          s.Hoko = static_cast<int32_t>(SendDlgItemMessageA(window, IDC_TW_PATTERN, CB_GETCURSEL, 0, 0));
          EndDialog(window, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(window, 2);
          return TRUE;
        case IDC_TW_WHOLE_IMAGE:
          s.Replace = 1;
          return TRUE;
        case IDC_TW_DRAW_COLOR_ONLY:
          s.Replace = 0;
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

int32_t TwincleFilter::Setup(const SetupParams* params) {
  LoadSettings();
  const INT_PTR result = DialogBoxParamA(moduleInstance, MAKEINTRESOURCEA(IDD_TWINCLE),
                                         static_cast<HWND>(params->parentWindow), TwincleDialogProc, 0);
  if (result != 1) return 0;
  SaveSettings();
  return 1;
}

}  // namespace velune
