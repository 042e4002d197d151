/*
 * Copies a row, then lets each light source in a source row add its glow disc to the destination.
 * A glow reaches rows above and below its own, so all rows must be copied before the first glow,
 * or a later copy would erase light. Sources are tested in the source picture, so added glow
 * creates none.
 */
#include "filters/flare/flare_reference.h"

#include <algorithm>

#include "framework/light.h"

namespace velune {

float FlareChannelAmount(int32_t value, uint8_t channel) {
  const int64_t amount = static_cast<int64_t>(value) * channel / 80;
  const float real = static_cast<float>(amount);
  // With Value 10, channel 255 gives 2550 / 80 = 31, while channel 0 is raised to 1 and so still
  // adds 1 in ring 0.
  return real <= 1.0f ? 1.0f : real;
}

void FlareCopyRow(const RenderTarget& target, int32_t i) {
  for (int32_t j = 0; j < target.width; ++j) {
    const ptrdiff_t at = target.Index(i, j);
    target.destination[at] = FlareCopyPixel(target.Base()[at]);
  }
}

void FlareGlowRow(const RenderTarget& target, const FlareSettings& settings, const DrawColor& drawColor,
                  int32_t i) {
  const int64_t range = settings.Range;
  if (range <= 0) return;  // every glow box is empty
  for (int32_t j = 0; j < target.width; ++j) {
    const Pixel32 p = target.source[target.Index(i, j)];
    if (!IsLightSource(p, settings.Replace, drawColor)) continue;

    const float red = FlareChannelAmount(settings.Value, p.r);
    const float green = FlareChannelAmount(settings.Value, p.g);
    const float blue = FlareChannelAmount(settings.Value, p.b);

    // The box, cut at the rectangle's edges.
    const int64_t rowBegin = std::max<int64_t>(0, i + FlareBoxLow(range));
    const int64_t rowEnd = std::min<int64_t>(target.height, i + FlareBoxHigh(range) + 1);
    const int64_t colBegin = std::max<int64_t>(0, j + FlareBoxLow(range));
    const int64_t colEnd = std::min<int64_t>(target.width, j + FlareBoxHigh(range) + 1);

    for (int64_t k = rowBegin; k < rowEnd; ++k) {
      for (int64_t l = colBegin; l < colEnd; ++l) {
        const int64_t s = (k - i) * (k - i) + (l - j) * (l - j);
        // Range 2 ends the disc at 6: offset (-2, -2) has s = 8 and is skipped; (-2, -1) has s =
        // 5, ring 2 and weight 0.
        if (s >= FlareDiscEnd(range)) continue;
        const double weight = FlareRingWeight(range, FlareRing(s, range));
        const ptrdiff_t at = target.Index(static_cast<int32_t>(k), static_cast<int32_t>(l));
        // Each source's amount is truncated before adding; summing reals first would change the
        // bytes.
        target.destination[at] = AddLight(target.destination[at], FlareWeightedAmount(weight, red),
                                          FlareWeightedAmount(weight, green), FlareWeightedAmount(weight, blue));
      }
    }
  }
}

}  // namespace velune
