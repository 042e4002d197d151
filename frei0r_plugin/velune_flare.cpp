// The Flare filter's frei0r description.
#include "frei0r_plugin/frei0r_filter.h"

namespace velune::frei0r {

const FilterDescription kThisFilter{
    FilterKind::kFlare, "velune_flare",
    "Flare: every light source adds a soft glow of its own colour to the pixels around it",
    "Glow radius: round(range x 100) pixels (default 0.1, 10 pixels)",
    "Glow strength: round(value x 100) (default 0.1, strength 10)"};

}  // namespace velune::frei0r
