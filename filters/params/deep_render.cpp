// The classic look at a picture's own depth: the 8-bit render's step added
// to the deep samples, the pixels it leaves alone copied bit for bit.
#include "filters/params/deep_render.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/buffer_checks.h"
#include "framework/host_types.h"
#include "framework/worker_team.h"

namespace velune {

namespace {

// One sample type's conversions: to 8 bits, and a step of the 8-bit render
// applied at depth.
template <typename T>
struct Depth;

template <>
struct Depth<uint8_t> {
  static uint8_t Eight(uint8_t v) { return v; }
  // At 8 bits the render's own value is already the answer, so the sample and the step are not
  // needed.
  static uint8_t Step(uint8_t, int32_t, uint8_t to) { return to; }
};

template <>
struct Depth<uint16_t> {
  static uint8_t Eight(uint16_t v) { return EightBitOf(v); }
  // The ends are pinned to the 8-bit result, since the low bits of v could otherwise leave a
  // sample just short of black or white. Between them the step is widened by 257, which is 65535 /
  // 255: v = 30000 with a step of 10 becomes 32570. The sum is taken in int32_t because it can
  // leave the 16-bit range on either side before the clamp.
  static uint16_t Step(uint16_t v, int32_t step, uint8_t to) {
    if (to == 0) return 0;
    if (to == 255) return 65535;
    return static_cast<uint16_t>(std::clamp<int32_t>(int32_t{v} + step * 257, 0, 65535));
  }
};

template <>
struct Depth<float> {
  static uint8_t Eight(float v) { return EightBitOf(v); }
  static float Step(float v, int32_t step, uint8_t to) {
    if (to == 0) return 0.0f;
    if (to == 255) return 1.0f;
    // Only changed samples come here, so a float above 1.0 is brought down to 1.0 when the light
    // touches it and keeps its value when it does not.
    return std::clamp(v + static_cast<float>(step) / 255.0f, 0.0f, 1.0f);
  }
};

// The 8-bit RGBA value of a pixel of channels samples (RGBA, RGB, grey,
// grey + alpha).
template <typename T>
void ToEight(const T* p, int channels, uint8_t* out) {
  if (channels >= 3) {
    for (int c = 0; c < 3; ++c) out[c] = Depth<T>::Eight(p[c]);
    out[3] = channels == 4 ? Depth<T>::Eight(p[3]) : uint8_t{255};
  } else {
    out[0] = out[1] = out[2] = Depth<T>::Eight(p[0]);
    out[3] = channels == 2 ? Depth<T>::Eight(p[1]) : uint8_t{255};
  }
}

template <typename T>
void Render(const ImageView& image, const FilterRect& rect, const FilterParams& params, const RenderOptions& options,
            ProgressSink* progress) {
  const int channels = ChannelCount(image.layout);
  const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int32_t right = std::min(rect.right, image.width), bottom = std::min(rect.bottom, image.height);
  if (right <= left || bottom <= top) return;
  const int32_t w = right - left, h = bottom - top;
  // Byte index into the two packed 8-bit pictures, whose rows are w pixels wide; at below gives
  // the sample index in the caller's picture, whose rows are pitch pixels apart.
  const auto pixel = [&](int32_t y, int32_t x) { return (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4; };
  const size_t count = BufferCount(static_cast<uint64_t>(w), static_cast<uint64_t>(h), 4);
  std::vector<uint8_t> before(count * 4), after(count * 4);
  const auto* source = static_cast<const T*>(image.source);
  auto* destination = static_cast<T*>(image.destination);
  const auto at = [&](int32_t y, int32_t x) {
    return (static_cast<size_t>(y) * static_cast<size_t>(image.pitch) + static_cast<size_t>(x)) *
           static_cast<size_t>(channels);
  };
  // Both passes over the picture on the run's threads, a row a task.
  WorkerTeam team(options.reference ? 1 : ResolveThreadCount(options.threads), HelperStart::kWhenWorthIt);
  // This pass must fill all of before ahead of RenderFilter, which reads neighbouring pixels as
  // well as the one it writes.
  team.Run(h, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) ToEight(source + at(top + y, left + x), channels, &before[pixel(y, x)]);
  });
  // The 8-bit picture holds the clipped rectangle alone, so that rectangle's edges are the
  // picture's edges for the filter.
  const ImageView eight = PackedView(before.data(), after.data(), w, h, ChannelOrder::kRgba);
  RenderFilter(eight, WholePicture(eight), params, options, progress);
  const uint8_t nothing[4] = {0, 0, 0, 0};
  team.Run(h, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = pixel(y, x);
      const T* in = source + at(top + y, left + x);
      T* out = destination + at(top + y, left + x);
      // With effectOnly the render put its light on transparent black, so the step is measured
      // from zero and not from the input's 8-bit value.
      const uint8_t* was = params.effectOnly ? nothing : &before[i];
      const uint8_t* now = &after[i];
      if (std::memcmp(was, now, 4) == 0) {
        // Untouched: every bit of the input (or nothing, for effect-only).
        if (params.effectOnly) std::fill(out, out + channels, T{});
        else if (out != in) std::copy(in, in + channels, out);
        // A copy onto itself is skipped above because std::copy does not allow the destination to
        // start inside the source range.
        continue;
      }
      T base[4] = {};
      if (params.effectOnly) std::fill(base, base + 4, T{});
      else std::copy(in, in + channels, base);
      const auto step = [&](int c) { return int32_t{now[c]} - int32_t{was[c]}; };
      if (channels >= 3) {
        // An unchanged channel must not go through Step: one resting at 0 or 255 would be snapped
        // to exact black or white and lose its deep value.
        for (int c = 0; c < 3; ++c) out[c] = now[c] == was[c] ? base[c] : Depth<T>::Step(base[c], step(c), now[c]);
      } else {
        const int32_t sum = step(0) + step(1) + step(2);
        // Rounds to the nearest whole step, alike for both signs, as integer division drops
        // towards zero: a sum of 5 gives 2, 4 gives 1, -5 gives -2. A sum of 1 gives 0 and leaves
        // the grey as it was.
        const int32_t mean = sum >= 0 ? (sum + 1) / 3 : -((1 - sum) / 3);
        // The rounded mean of the rendered colours only tells Step whether the grey has reached
        // black or white: 255, 255 and 254 give 255, so white.
        const int32_t to = (int32_t{now[0]} + now[1] + now[2] + 1) / 3;
        out[0] = mean == 0 ? base[0] : Depth<T>::Step(base[0], mean, static_cast<uint8_t>(to));
      }
      if (HasAlpha(image.layout)) {
        // Alpha is the last sample of a pixel: index 1 for grey with alpha, 3 for RGBA.
        const int a = channels - 1;
        out[a] = now[3] == was[3] ? base[a] : Depth<T>::Step(base[a], step(3), now[3]);
      }
    }
  });
}

}  // namespace

void RenderDeep(const ImageView& image, const FilterRect& rect, const FilterParams& params,
                const RenderOptions& options, ProgressSink* progress) {
  switch (image.sample) {
    case SampleType::kU8:
      Render<uint8_t>(image, rect, params, options, progress);
      return;
    case SampleType::kU16:
      Render<uint16_t>(image, rect, params, options, progress);
      return;
    case SampleType::kF32:
      Render<float>(image, rect, params, options, progress);
      return;
  }
}

}  // namespace velune
