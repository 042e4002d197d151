// The Flare filter's glue, instantiated once for the module.
#include "filters/flare/flare_filter.h"

namespace velune {

template class SettingsFilter<FlareGlue>;

}  // namespace velune
