// The frei0r filter of velune_twincle.so.
#include "frei0r_plugin/frei0r_filter.h"

const velune::frei0r::FilterKind velune::frei0r::kThisFilter = velune::frei0r::FilterKind::kTwincle;
