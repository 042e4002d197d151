// The Twincle filter's glue, instantiated once for the module.
#include "filters/twincle/twincle_filter.h"

namespace velune {

template class SettingsFilter<TwincleGlue>;

}  // namespace velune
