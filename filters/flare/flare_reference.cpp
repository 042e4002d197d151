#include "filters/flare/flare_reference.h"

#include <algorithm>

#include "framework/light.h"

namespace velune {

namespace {

// W × amount in double precision, truncated toward zero. Anything of 255 or
// more saturates a channel whatever it held, so it is handed on as 255.
uint32_t WeightedAmount(double weight, float amount) {
  const double product = weight * static_cast<double>(amount);
  return product >= 255.0 ? 255u : static_cast<uint32_t>(product);
}

}  // namespace

float FlareChannelAmount(int32_t value, uint8_t channel) {
  const int64_t amount = static_cast<int64_t>(value) * channel / 80;
  const float real = static_cast<float>(amount);
  return real <= 1.0f ? 1.0f : real;
}

void FlareCopyRow(const RenderTarget& target, int32_t i) {
  for (int32_t j = 0; j < target.width; ++j) {
    const ptrdiff_t at = target.Index(i, j);
    const Pixel32 p = target.source[at];
    target.destination[at] = p.a == 0 ? Pixel32{0, 0, 0, 0} : p;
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

    // The box: lower bounds inclusive, upper bounds exclusive, cut at the
    // rectangle's edges.
    const int64_t rowBegin = std::max<int64_t>(0, i - range);
    const int64_t rowEnd = std::min<int64_t>(target.height, i + range);
    const int64_t colBegin = std::max<int64_t>(0, j - range);
    const int64_t colEnd = std::min<int64_t>(target.width, j + range);

    for (int64_t k = rowBegin; k < rowEnd; ++k) {
      for (int64_t l = colBegin; l < colEnd; ++l) {
        const int64_t s = (k - i) * (k - i) + (l - j) * (l - j);
        const int64_t ring = s / range;
        if (ring > range) continue;
        const double weight = static_cast<double>(range - ring) / static_cast<double>(range);
        const ptrdiff_t at = target.Index(static_cast<int32_t>(k), static_cast<int32_t>(l));
        target.destination[at] = AddLight(target.destination[at], WeightedAmount(weight, red),
                                          WeightedAmount(weight, green), WeightedAmount(weight, blue));
      }
    }
  }
}

}  // namespace velune
