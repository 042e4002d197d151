// The five functions the host calls. Each looks its filter up by index and
// forwards to it. An index outside 0..count-1, or a slot whose filter could
// not be created, is served without touching any filter: PBF_GetName writes
// empty texts (its lengths in NUL bytes), PBF_Execute and PBF_Setup return 0.
#include <cstdint>
#include <type_traits>

#include "framework/bounded_copy.h"
#include "framework/host_types.h"
#include "plugin/exports.h"
#include "plugin/module.h"

using velune::BoundedCopy;
using velune::ExecuteParams;
using velune::FilterBase;
using velune::filterRegistry;
using velune::FilterRect;
using velune::Pixel32;
using velune::ProgressProc;
using velune::SetupParams;

extern "C" {

int16_t VL_STDCALL PB_GetPluginInfo(char* buffer, uint32_t length) {
  BoundedCopy(buffer, filterRegistry.notice, length);
  return 1;
}

int32_t VL_STDCALL PBF_FilterCount() { return filterRegistry.filterCount; }

void VL_STDCALL PBF_GetName(int32_t index, char* kind, uint32_t kindLength, char* name, uint32_t nameLength) {
  const FilterBase* filter = filterRegistry.Filter(index);
  BoundedCopy(kind, filter != nullptr ? filter->kind : "", kindLength);
  BoundedCopy(name, filter != nullptr ? filter->name : "", nameLength);
}

int32_t VL_STDCALL PBF_Execute(int32_t index, uintptr_t hostValue1, const Pixel32* source, Pixel32* destination,
                               uintptr_t hostValue4, const FilterRect* rect, uintptr_t hostValue6, int32_t pitch,
                               uintptr_t hostValue8, ProgressProc progress, uintptr_t userData) {
  FilterBase* filter = filterRegistry.Filter(index);
  if (filter == nullptr) return 0;
  // The host passes the callback before its value; the record keeps them the
  // other way round.
  const ExecuteParams params{hostValue1, source, destination, hostValue4, rect,
                             hostValue6, pitch,  hostValue8,  userData,   progress};
  return filter->Execute(&params);
}

int32_t VL_STDCALL PBF_Setup(int32_t index, void* parentWindow, uintptr_t hostValue2, uintptr_t hostValue3,
                             uintptr_t hostValue4) {
  FilterBase* filter = filterRegistry.Filter(index);
  if (filter == nullptr) return 0;
  const SetupParams params{parentWindow, hostValue2, hostValue3, hostValue4};
  return filter->Setup(&params);
}

}  // extern "C"

// The definitions are the types the hosts call them by.
static_assert(std::is_same_v<decltype(&PB_GetPluginInfo), velune::GetPluginInfoFn>);
static_assert(std::is_same_v<decltype(&PBF_FilterCount), velune::FilterCountFn>);
static_assert(std::is_same_v<decltype(&PBF_GetName), velune::GetNameFn>);
static_assert(std::is_same_v<decltype(&PBF_Execute), velune::ExecuteFn>);
static_assert(std::is_same_v<decltype(&PBF_Setup), velune::SetupFn>);
