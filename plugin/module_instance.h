// The module's own instance handle, set when the module is attached to the
// host process. The settings dialogs load their templates through it.
#pragma once

#include <windows.h>

namespace velune {

extern HINSTANCE moduleInstance;

}  // namespace velune
