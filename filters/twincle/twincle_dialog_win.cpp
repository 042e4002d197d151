// The Twincle settings dialog "光条" (template 101): the light-source mode,
// the streak pattern and the length and strength of the streaks, edited in
// TwincleFilter::settings; Setup saves them to the settings file when the user
// confirms.
#include <windows.h>
#include <commctrl.h>

#include "filters/twincle/twincle_filter.h"
#include "framework/settings_dialog_win.h"
#include "framework/texts.h"
#include "resources/dialog_ids.h"

namespace velune {

namespace {

void AddPattern(HWND window, const char* item) {
  SendDlgItemMessageA(window, IDC_TW_PATTERN, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
}

struct TwincleForm {
  static constexpr LightFieldIds kFields{IDC_TW_WHOLE_IMAGE, IDC_TW_DRAW_COLOR_ONLY, IDC_TW_RANGE, IDC_TW_VALUE};
  static constexpr int kOk = IDOK;
  static constexpr int kCancel = IDCANCEL;
  static constexpr INT_PTR kInitResult = TRUE;  // the first control that takes the focus, OK, gets it
  static TwincleSettings& Record() { return TwincleFilter::settings; }

  static void Show(HWND window) {
    TwincleSettings& s = Record();
    InitCommonControls();
    // The list sorts its items: they show as クロス, サニークロス,
    // スノークロス, 斜めクロス, and the selection index is the pattern.
    AddPattern(window, texts::kPatternCross);
    AddPattern(window, texts::kPatternDiagonalCross);
    AddPattern(window, texts::kPatternSnowCross);
    AddPattern(window, texts::kPatternSunnyCross);
    // An index outside the list leaves it without a selection.
    SendDlgItemMessageA(window, IDC_TW_PATTERN, CB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(s.Hoko)), 0);
    ShowLightFields(window, kFields, s.Range, s.Value, s.Replace);
  }

  static void Read(HWND window) {
    TwincleSettings& s = Record();
    ReadLightFields(window, kFields, &s.Range, &s.Value, &s.Replace);
    s.Hoko = static_cast<int32_t>(SendDlgItemMessageA(window, IDC_TW_PATTERN, CB_GETCURSEL, 0, 0));
  }
};

}  // namespace

bool RunTwincleDialog(void* parentWindow) {
  return RunSettingsDialog(IDD_TWINCLE, parentWindow, SettingsDialogProc<TwincleForm>);
}

}  // namespace velune
