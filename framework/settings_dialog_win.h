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

}  // namespace velune
