#include "filters/twincle/twincle_reference.h"

#include <algorithm>

#include "framework/light.h"

namespace velune {

namespace {

// The diagonal arms take the steps below Range × this constant, truncated. It
// is not the double nearest to the square root of one half; the two differ
// for a few large ranges, the first being 27720.
constexpr double kDiagonalFactor = 0.707106782373095;

// Amounts of 255 or more saturate a channel whatever it held, so they are
// handed to AddLight as 255, which gives the same pixel.
uint32_t Clamp255(int64_t amount) { return amount >= 255 ? 255u : static_cast<uint32_t>(amount); }

void Light(const RenderTarget& target, int64_t row, int64_t column, int64_t red, int64_t green, int64_t blue) {
  Pixel32& p = target.destination[static_cast<ptrdiff_t>(row) * target.pitch + static_cast<ptrdiff_t>(column)];
  p = AddLight(p, Clamp255(red), Clamp255(green), Clamp255(blue));
}

}  // namespace

int64_t TwincleStartAmount(uint8_t channel, int32_t value) {
  const int64_t amount = static_cast<int64_t>(channel) * value / 40;
  return amount < 1 ? 1 : amount;
}

int32_t TwincleDiagonalLimit(int32_t range) {
  return static_cast<int32_t>(static_cast<double>(range) * kDiagonalFactor);
}

void TwincleFirstPassRow(const RenderTarget& target, int32_t i) {
  for (int32_t j = 0; j < target.width; ++j) {
    const ptrdiff_t at = target.Index(i, j);
    const Pixel32 p = target.source[at];
    Pixel32 out = p;
    if (p.a == 0) {
      out = Pixel32{0, 0, 0, 0};
    } else if (p.a != 255) {
      out.b = static_cast<uint8_t>(p.b * p.a / 255);
      out.g = static_cast<uint8_t>(p.g * p.a / 255);
      out.r = static_cast<uint8_t>(p.r * p.a / 255);
    }
    target.destination[at] = out;
  }
}

void TwincleSecondPassRow(const RenderTarget& target, const TwincleSettings& settings,
                          const DrawColor& drawColor, int32_t i) {
  for (int32_t j = 0; j < target.width; ++j) {
    const Pixel32 p = target.source[target.Index(i, j)];
    if (!IsLightSource(p, settings.Replace, drawColor)) continue;
    CastStreaks(target, settings, p, target.left + j, target.top + i, j, i);
  }
}

void CastStreaks(const RenderTarget& target, const TwincleSettings& settings, Pixel32 source, int32_t sx,
                 int32_t sy, int32_t rx, int32_t ry) {
  const int64_t w = target.width;
  const int64_t h = target.height;
  const int64_t range = settings.Range;
  const int32_t hoko = settings.Hoko;

  int64_t red = TwincleStartAmount(source.r, settings.Value);
  int64_t green = TwincleStartAmount(source.g, settings.Value);
  int64_t blue = TwincleStartAmount(source.b, settings.Value);
  const int64_t decrement = std::max<int64_t>(1, range / 255);
  const int64_t diagonalLimit = TwincleDiagonalLimit(settings.Range);

  const bool diagonal = hoko == kSunnyCross || hoko == kDiagonalCross;
  const bool vertical = hoko != kDiagonalCross;
  const bool horizontal = hoko == kCross || hoko == kSunnyCross;

  for (int64_t k = 0; k <= range; ++k) {
    red = std::max<int64_t>(1, red - decrement);
    green = std::max<int64_t>(1, green - decrement);
    blue = std::max<int64_t>(1, blue - decrement);

    const bool left = rx - k > 0;
    const bool right = rx + k < w - 1;
    const bool up = ry - k > 0;
    const bool down = ry + k < h - 1;
    if (diagonal && k < diagonalLimit) {
      if (left && up) Light(target, sy - k, sx - k, red, green, blue);
      if (right && up) Light(target, sy - k, sx + k, red, green, blue);
      if (left && down) Light(target, sy + k, sx - k, red, green, blue);
      if (right && down) Light(target, sy + k, sx + k, red, green, blue);
    }
    if (vertical) {
      if (up) Light(target, sy - k, sx, red, green, blue);
      if (down) Light(target, sy + k, sx, red, green, blue);
    }
    if (horizontal) {
      if (left) Light(target, sy, sx - k, red, green, blue);
      if (right) Light(target, sy, sx + k, red, green, blue);
    }
  }

  if (hoko == kSnowCross) AddObliqueArms(target, settings, sx, sy, rx, ry, red, green, blue);
}

void AddObliqueArms(const RenderTarget& target, const TwincleSettings& settings, int32_t sx, int32_t sy,
                    int32_t rx, int32_t ry, int64_t red, int64_t green, int64_t blue) {
  const int64_t w = target.width;
  const int64_t h = target.height;
  const double limit = static_cast<double>(settings.Range) * kObliqueStepFactor;
  const double amounts[3] = {static_cast<double>(red), static_cast<double>(green), static_cast<double>(blue)};

  for (double s = 0.0; s < limit; s += 1.0) {
    const int64_t d = static_cast<int64_t>(s);
    const double t = s * kObliqueRowsPerColumn;
    const int64_t r = static_cast<int64_t>(t);
    const double f = t - static_cast<double>(r);

    int64_t far[3];
    int64_t near[3];
    for (int c = 0; c < 3; ++c) {
      far[c] = static_cast<int64_t>(f * amounts[c] + 4.0);
      near[c] = static_cast<int64_t>((1.0 - f) * amounts[c] + 4.0);
    }

    const bool left = rx - d > 0;
    const bool right = rx + d < w - 1;
    const bool up = ry - r > 0;
    const bool down = ry + r < h - 1;
    if (left && up) {
      Light(target, sy - r - 1, sx - d, far[0], far[1], far[2]);
      Light(target, sy - r, sx - d, near[0], near[1], near[2]);
    }
    if (right && up) {
      Light(target, sy - r - 1, sx + d, far[0], far[1], far[2]);
      Light(target, sy - r, sx + d, near[0], near[1], near[2]);
    }
    if (left && down) {
      Light(target, sy + r + 1, sx - d, far[0], far[1], far[2]);
      Light(target, sy + r, sx - d, near[0], near[1], near[2]);
    }
    if (right && down) {
      Light(target, sy + r + 1, sx + d, far[0], far[1], far[2]);
      Light(target, sy + r, sx + d, near[0], near[1], near[2]);
    }
  }
}

}  // namespace velune
