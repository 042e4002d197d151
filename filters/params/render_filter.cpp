// The one render call of every host: the settings record's render, by filter,
// and the new controls around it.
//
// The light is a sum of non-negative amounts, each added with saturation, so
// where the light comes from and what it lands on can be two pictures: the
// sources are read from an emission picture (each pixel's emitted light,
// EmittedLight), the first pass copies the picture itself, or nothing for
// effect-only. Where every source emits itself the fast renderer reads the
// picture itself instead, the threshold in its source test. With every new
// control neutral the render is the settings record's, untouched.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filters/params/filter_params.h"
#include "filters/params/deep_render.h"
#include "filters/params/highlights.h"
#include "framework/buffer_checks.h"
#include "framework/light.h"
#include "framework/render_frame.h"
#include "framework/patches.h"
#include "framework/worker_team.h"
#include "framework/zeroed_vector.h"

namespace velune {

double KneeWeight(int32_t brightness, int32_t threshold, int32_t softness) {
  if (brightness <= threshold) return 0.0;
  if (threshold <= 0 || softness <= 0 || brightness >= threshold + softness) return 1.0;
  const double x = static_cast<double>(brightness - threshold) / static_cast<double>(softness);
  return x * x * (3.0 - 2.0 * x);
}

Pixel32 EmittedLight(Pixel32 p, int32_t threshold, int32_t softness, int32_t lightColor, const DrawColor& tint) {
  const int32_t v = Brightness(p);
  const double weight = KneeWeight(v, threshold, softness);
  if (weight <= 0.0) return Pixel32{0, 0, 0, 0};
  const uint8_t own[3] = {p.b, p.g, p.r};  // the pixel's bytes 0, 1, 2, as tint's
  uint8_t out[3];
  for (int c = 0; c < 3; ++c) {
    const double tinted = static_cast<double>(tint.bytes[c]) * v / 255.0;
    double colour = own[c];
    if (lightColor == kTintColor) colour = tinted;
    else if (lightColor == kTintedColor) colour = (own[c] + tinted) / 2.0;
    out[c] = static_cast<uint8_t>(std::min(255.0, std::floor(colour * weight + 0.5)));
  }
  return Pixel32{out[0], out[1], out[2], 255};
}

namespace {

bool NeedsEmission(const FilterParams& p) {
  return p.threshold > 0 || p.lightColor != kOwnColor;
}

#if defined(__SSE2__)
// Whether one of four pixels from p on is brighter than threshold.
inline bool AnyAbove(const Pixel32* p, int32_t threshold) {
  const __m128i v = BrightestOfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return _mm_movemask_epi8(_mm_cmpgt_epi32(v, _mm_set1_epi32(threshold))) != 0;
}
#endif

// Keeps one source per highlight: of every patch of emitting pixels of the
// source that touch (the eight neighbours), the one whose light is the
// brightest, the first in row order among equals, alone emits; its light
// (light(p)) is written to emission, which is left dark elsewhere. The rows
// are searched for runs of emitting pixels on the team (BestOfEachPatch);
// pixels at or below the threshold, the most of the picture, are passed over
// (with SSE2 four at a time).
template <typename Emits, typename Light>
void KeepOnePerHighlight(const RenderTarget& target, const Pixel32* source, int32_t threshold, const Emits& emits,
                         const Light& light, Pixel32* emission, WorkerTeam& team) {
  const int32_t w = target.width;
  BestOfEachPatch(
      w, target.height, team,
      [&](int32_t i, const auto& emit) {
        const Pixel32* row = source + target.Index(i, 0);
        for (int32_t j = 0; j < w;) {
#if defined(__SSE2__)
          if (j + 4 <= w && !AnyAbove(row + j, threshold)) {
            j += 4;
            continue;
          }
#endif
          if (!emits(row[j])) {
            ++j;
            continue;
          }
          int32_t end = j + 1;
          while (end < w && emits(row[end])) ++end;
          emit(j, end);
          j = end;
        }
      },
      [&](int32_t i, int32_t j) { return static_cast<uint32_t>(Brightness(light(source[target.Index(i, j)]))); },
      [&](int32_t i, int32_t j) { emission[target.Index(i, j)] = light(source[target.Index(i, j)]); });
}

// Whether a light source of the rectangle lies in the knee, above the
// threshold and below full light (threshold < brightness < fullFrom), where
// it emits less than itself. Rows on the team, each stopping once one has
// found one; with SSE2 four pixels at a time.
bool AnySourceInKnee(const RenderTarget& target, int32_t threshold, int32_t fullFrom, WorkerTeam& team) {
  std::atomic<bool> found{false};
  team.Run(target.height, [&](int32_t i) {
    if (found.load(std::memory_order_relaxed)) return;
    const Pixel32* row = target.source + target.Index(i, 0);
    int32_t j = 0;
    bool any = false;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(threshold), high = _mm_set1_epi32(fullFrom);
    __m128i hits = _mm_setzero_si128();
    for (; j + 4 <= target.width; j += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
      const __m128i v = BrightestOfFour(p);
      const __m128i opaque = _mm_cmpeq_epi32(_mm_srli_epi32(p, 24), _mm_setzero_si128());  // alpha 0
      hits = _mm_or_si128(hits, _mm_andnot_si128(opaque, _mm_and_si128(_mm_cmpgt_epi32(v, low),
                                                                         _mm_cmplt_epi32(v, high))));
    }
    any = _mm_movemask_epi8(hits) != 0;
#endif
    for (; j < target.width && !any; ++j) {
      const Pixel32 p = row[j];
      const int32_t v = Brightness(p);
      any = p.a != 0 && v > threshold && v < fullFrom;
    }
    if (any) found.store(true, std::memory_order_relaxed);
  });
  return found.load();
}

// Whether every light source under the threshold emits itself (its own
// colour, in full) and the fast renderer can take them from the picture
// itself: no emission picture, the threshold in the renderer's source test.
// A source of the drawing colour has that colour's brightness; one of the
// whole picture is looked for in the knee.
bool SourcesEmitThemselves(const RenderTarget& target, const FilterParams& params, const DrawColor& drawColor,
                           const RenderOptions& options, WorkerTeam& team) {
  if (options.reference || params.threshold <= 0 || params.lightColor != kOwnColor || params.onePerHighlight ||
      !DescriptorOf(params.kind).readsSourcesAbove(params) || BuffersOverlap(target))
    return false;
  if (params.softness <= 0) return true;
  const int32_t fullFrom = params.threshold + params.softness;
  if (params.source != kWholeImage) {
    const int32_t v = Brightness(Pixel32{drawColor.bytes[0], drawColor.bytes[1], drawColor.bytes[2], 255});
    return v <= params.threshold || v >= fullFrom;
  }
  return !AnySourceInKnee(target, params.threshold, fullFrom, team);
}

// The filter's own render call with the settings-record part of params.
void RenderSettings(const ImageView& image, const FilterRect& rect, const FilterParams& params,
                    const DrawColor& drawColor, const RenderOptions& options, ProgressSink* progress) {
  DescriptorOf(params.kind).render(image, rect, params, drawColor, options, progress);
}

}  // namespace

void RenderFilter(const ImageView& image, const FilterRect& rect, const FilterParams& params,
                  const RenderOptions& options, ProgressSink* progress) {
  if (!IsEightBitRgba(image)) {
    RenderDeep(image, rect, params, options, progress);
    return;
  }
  if (NewControlsNeutral(params)) {
    RenderSettings(image, rect, params, params.drawColor, options, progress);
    return;
  }
  const RenderTarget target = MakeTarget(image, rect);
  if (target.width <= 0 || target.height <= 0) {
    RenderSettings(image, rect, params, params.drawColor, options, progress);
    return;
  }
  // The pictures the render reads beside the host's: as many rows as reach
  // the rectangle's last, in the view's layout.
  const uint64_t rows = static_cast<uint64_t>(int64_t{target.top} + target.height);
  const size_t pixels = BufferCount(rows, static_cast<uint64_t>(image.pitch), sizeof(Pixel32));
  ImageView view = image;
  FilterParams run = params;
  ZeroedVector<Pixel32> nothing(params.effectOnly ? pixels : 0);
  if (params.effectOnly) view.base = nothing.data();
  const DrawColor drawColor = InViewOrder(params.drawColor, image.order);
  // The run's threads for the passes over the picture before the render's
  // own, started only once one has shown itself long enough for them.
  WorkerTeam team(options.reference ? 1 : ResolveThreadCount(options.threads), HelperStart::kWhenWorthIt);
  if (SourcesEmitThemselves(MakeTarget(view, rect), params, drawColor, options, team)) {
    RenderOptions direct = options;
    direct.sourceAbove = params.threshold;
    ImageView itself = view;
    itself.base = params.effectOnly ? nothing.data() : image.source;  // as beside an emission picture
    try {
      RenderSettings(itself, rect, run, params.drawColor, direct, progress);
      return;
    } catch (const FastRendererUnavailable&) {
      // Without the fast renderer's memory: the emission picture, as below.
    }
  }
  const bool needsEmission = NeedsEmission(params);
  ZeroedVector<Pixel32> emission(needsEmission ? pixels : 0);
  if (needsEmission) {
    const DrawColor tint = InViewOrder(params.tint, image.order);
    const auto* source = static_cast<const Pixel32*>(image.source);
    // Only the pixels that emit are written: one at or below the threshold,
    // the most of a photograph, stays dark without the knee's arithmetic
    // (with SSE2 four at a time), and one in full light of its own colour is
    // itself, both as EmittedLight gives them.
    const bool ownColor = params.lightColor == kOwnColor;
    const int32_t fullFrom = params.threshold <= 0 || params.softness <= 0 ? params.threshold + 1
                                                                            : params.threshold + params.softness;
    const auto emits = [&](Pixel32 p) {
      return Brightness(p) > params.threshold && IsLightSource(p, params.source, drawColor);
    };
    const auto light = [&](Pixel32 p) {
      return ownColor && Brightness(p) >= fullFrom
                 ? Pixel32{p.b, p.g, p.r, 255}
                 : EmittedLight(p, params.threshold, params.softness, params.lightColor, tint);
    };
    if (params.onePerHighlight && params.threshold > 0) {
      KeepOnePerHighlight(target, source, params.threshold, emits, light, emission.data(), team);
    } else {
      // Row by row on the run's threads: every row's emission is its own.
      team.Run(target.height, [&](int32_t i) {
        Pixel32* out = emission.data() + target.Index(i, 0);
        const Pixel32* in = source + target.Index(i, 0);
        for (int32_t j = 0; j < target.width; ++j) {
#if defined(__SSE2__)
          if (j + 4 <= target.width && !AnyAbove(in + j, params.threshold)) {
            j += 3;
            continue;
          }
#endif
          if (emits(in[j])) out[j] = light(in[j]);
        }
      });
    }
    view.source = emission.data();
    view.base = params.effectOnly ? nothing.data() : image.source;
    run.source = kWholeImage;
  }
  std::vector<Pixel32> sources;
  if (params.effectOnly && !needsEmission && BuffersOverlap(MakeTarget(image, rect))) {
    // The first pass clears the destination: the sources are kept apart first.
    const auto* source = static_cast<const Pixel32*>(image.source);
    sources.assign(source, source + pixels);
    view.source = sources.data();
  }
  RenderSettings(view, rect, run, params.drawColor, options, progress);
}

}  // namespace velune
