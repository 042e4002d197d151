// The controls of a run as a Filters.ini file gives them, for the hosts that
// read a user's settings file (velune-fx --settings, the Python package).
#pragma once

#include <cstddef>

#include "filters/params/filter_params.h"

namespace velune {

// The filter's section of the bytes of a Filters.ini file (null for none),
// read by the settings loader's rules: the record's fields as the file gives
// them (their defaults where it is silent) and every new control neutral,
// as the plug-in renders with them.
FilterParams ParamsFromSettingsBytes(FilterKind kind, const char* bytes, size_t size);

}  // namespace velune
