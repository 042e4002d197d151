// The native build has no dialog manager: the Flare dialog is always
// cancelled, so Setup writes nothing.
#include "filters/flare/flare_filter.h"

namespace velune {

bool RunFlareDialog(void*) { return false; }

}  // namespace velune
