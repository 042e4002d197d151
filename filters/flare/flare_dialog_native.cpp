// The native build has no dialog manager: setting the filter up is always
// cancelled, and nothing is written.
#include "filters/flare/flare_filter.h"

namespace velune {

int32_t FlareFilter::Setup(const SetupParams*) { return 0; }

}  // namespace velune
