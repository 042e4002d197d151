// The Flare renderer as the plain algorithm: a copy pass and a glow pass, row
// by row. It is the reference that faster renderers are proven equal to.
#pragma once

#include <cstdint>

#include "framework/filter_base.h"
#include "settings/settings.h"

namespace velune {

// The light amount of one channel of a source: Value × v / 80 with the
// quotient truncated, as a single-precision real of at least 1. The product is
// formed in 64 bits, so that every Value gives a defined amount that grows
// with Value.
float FlareChannelAmount(int32_t value, uint8_t channel);

// Copy pass, row i: source to destination, fully transparent pixels cleared.
void FlareCopyRow(const RenderTarget& target, int32_t i);

// Glow pass, row i: every light source of source row i adds its glow disc.
void FlareGlowRow(const RenderTarget& target, const FlareSettings& settings, const DrawColor& drawColor,
                  int32_t i);

}  // namespace velune
