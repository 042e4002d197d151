// What the settings dialogs of the filters share, for the Windows build only:
// the modal run from the module's own template, the light-source buttons and
// the two number fields every dialog has, and the edit boxes read by the
// dialog manager's rule.
#pragma once

#include <windows.h>

#include <cstdint>

namespace velune {

// Runs the dialog of the module's template id, owned by parentWindow; true
// when it ended with 1 (the user confirmed).
bool RunSettingsDialog(int templateId, void* parentWindow, DLGPROC procedure);

// The edit box's text, read as an unsigned number by the dialog manager's rule
// and kept as the 32 bits of a signed field.
int32_t ReadEditField(HWND dialog, int id);

// The controls of the fields every settings record has: the light-source mode
// (two radio buttons) and the Range and Value edit boxes.
struct LightFieldIds {
  int wholeImage;
  int drawColorOnly;
  int range;
  int value;
};

// Shows Range and Value as signed numbers and checks the button of Replace
// (whole image for 1, drawing colour only for anything else).
void ShowLightFields(HWND dialog, const LightFieldIds& ids, int32_t range, int32_t value, int32_t replace);

// A click on one of the light-source buttons sets Replace at once (1 for the
// whole image, 0 for the drawing colour only); true when command was one of them.
bool LightFieldCommand(const LightFieldIds& ids, int command, int32_t* replace);

// Reads the fields back when the user confirms: Replace from the whole-image
// button, then Range and Value from their edit boxes.
void ReadLightFields(HWND dialog, const LightFieldIds& ids, int32_t* range, int32_t* value, int32_t* replace);

// The dialog procedure every settings dialog follows, over a Form that
// supplies:
//   kFields              the light-source buttons and the Range and Value boxes
//   kOk, kCancel         the ids of its OK and cancel buttons
//   kInitResult          what WM_INITDIALOG answers (TRUE: the dialog manager
//                        gives the focus to the first control that takes it)
//   Show(window)         fills the controls from the settings record
//   Read(window)         reads them back into it when the user confirms
// A click on a light-source button sets Replace at once; OK reads the fields
// and ends the dialog with 1; the cancel button, Escape and the caption's
// close button (both IDCANCEL) end it with 2.
template <typename Form>
INT_PTR CALLBACK SettingsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    Form::Show(window);
    return Form::kInitResult;
  }
  if (message != WM_COMMAND) return FALSE;
  const int command = LOWORD(wParam);
  if (LightFieldCommand(Form::kFields, command, &Form::Record().Replace)) return TRUE;
  if (command == Form::kOk) {
    Form::Read(window);
    EndDialog(window, 1);
    return TRUE;
  }
  if (command == Form::kCancel || command == IDCANCEL) {
    EndDialog(window, 2);
    return TRUE;
  }
  return FALSE;
}

}  // namespace velune
