// The native build has no dialog manager: the Twincle dialog is always
// cancelled, so Setup writes nothing.
#include "filters/twincle/twincle_filter.h"

namespace velune {

bool RunTwincleDialog(void*) { return false; }

}  // namespace velune
