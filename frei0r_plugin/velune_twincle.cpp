// The Twincle filter's frei0r description.
#include "frei0r_plugin/frei0r_filter.h"

namespace velune::frei0r {

const FilterDescription kThisFilter{
    FilterKind::kTwincle, "velune_twincle",
    "Twincle: every light source sends out thin fading streaks of its own colour in one of four patterns",
    "Streak length: round(range x 100) pixels (default 0.1, 10 pixels)",
    "Streak strength: round(value x 100) (default 0.1, strength 10)"};

}  // namespace velune::frei0r
