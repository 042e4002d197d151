// The module-wide registry and its population at load.
#pragma once

#include "plugin/filter_registry.h"

namespace velune {

extern FilterRegistry filterRegistry;

// Puts the module's notice in place and registers TwincleFilter (index 0)
// and FlareFilter (index 1).
void RegisterFilters();

}  // namespace velune
