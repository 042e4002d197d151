// The native build has no dialog manager: setting the filter up is always
// cancelled, and nothing is written.
#include "filters/twincle/twincle_filter.h"

namespace velune {

int32_t TwincleFilter::Setup(const SetupParams*) { return 0; }

}  // namespace velune
