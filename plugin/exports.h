// The five functions the module exports, as the types a host calls them by:
// the host programs, the Windows tests and the timing tool load the module and
// look these up by name. exports.cpp defines the functions with exactly these
// types.
#pragma once

#include <cstdint>

#include "framework/host_types.h"

namespace velune {

// PB_GetPluginInfo: the module's notice, cut to length bytes.
using GetPluginInfoFn = int16_t(VL_STDCALL*)(char* buffer, uint32_t length);
// PBF_FilterCount.
using FilterCountFn = int32_t(VL_STDCALL*)();
// PBF_GetName: the filter's kind and name, each cut to its length.
using GetNameFn = void(VL_STDCALL*)(int32_t index, char* kind, uint32_t kindLength, char* name,
                                    uint32_t nameLength);
// PBF_Execute: the filter index, then the host's arguments 2 to 11 (see ExecuteParams).
using ExecuteFn = int32_t(VL_STDCALL*)(int32_t index, uintptr_t hostValue1, const Pixel32* source,
                                       Pixel32* destination, uintptr_t hostValue4, const FilterRect* rect,
                                       uintptr_t hostValue6, int32_t pitch, uintptr_t hostValue8,
                                       ProgressProc progress, uintptr_t userData);
// PBF_Setup: the filter index, the parent window, three values of the host's.
using SetupFn = int32_t(VL_STDCALL*)(int32_t index, void* parentWindow, uintptr_t hostValue2,
                                     uintptr_t hostValue3, uintptr_t hostValue4);

// An address the system's export lookup returned, as the export's type.
template <typename Fn, typename Address>
Fn ExportAs(Address address) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

}  // namespace velune
