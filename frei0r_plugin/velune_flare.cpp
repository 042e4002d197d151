// The frei0r filter of velune_flare.so.
#include "frei0r_plugin/frei0r_filter.h"

const velune::frei0r::FilterKind velune::frei0r::kThisFilter = velune::frei0r::FilterKind::kFlare;
