// Both renderers on random small pictures, rectangles and settings.
//
// The filter's own run (Render, the path the module takes) is compared byte
// for byte with the plain reference passes run row by row. Around the
// rectangle the buffers hold canary pixels that nothing may change, and
// inside it every pixel must be the first pass's value or brighter, with
// alpha either the first pass's or 255.
//
// With flag 8 the run goes through the one render call with the controls
// outside the settings record (threshold, knee, tint, star, effect-only, one per highlight),
// plain against fast.
//
// Input: picture size and rectangle, settings, the fast renderer's method
// and layout, drawing colour, a palette of eight colours and one palette byte
// per pixel, then with flag 8 the new controls (the star's angle near an
// axis or a diagonal last).
#include <vector>

#include "filters/params/filter_params.h"
#include "framework/light.h"
#include "fuzz/fuzz_common.h"
#include "tests/native/render_fixture.h"

using namespace velune;
using velune::fixture::Canvas;
using velune::fuzz::Input;

namespace {

Pixel32 FirstPass(Pixel32 p, bool scaleAlpha) { return scaleAlpha ? TwincleFirstPassPixel(p) : FlareCopyPixel(p); }

void CheckResult(const Canvas& pic, const std::vector<Pixel32>& reference, bool scaleAlpha) {
  VL_CHECK(pic.destination().size() == reference.size());
  for (int32_t y = 0; y < pic.rows(); ++y)
    for (int32_t x = 0; x < pic.pitch(); ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(pic.pitch()) + static_cast<size_t>(x);
      const Pixel32 got = pic.destination()[at];
      VL_CHECK(got == reference[at]);
      if (!pic.InRect(y, x)) {
        VL_CHECK(got == fixture::kCanary);
        continue;
      }
      const Pixel32 base = FirstPass(pic.source()[at], scaleAlpha);
      VL_CHECK(got.b >= base.b && got.g >= base.g && got.r >= base.r);
      VL_CHECK(got.a == base.a || got.a == 255);
    }
}

// The plain passes into a copy of the destination, then the filter's own
// run with the given options, compared.
template <typename Settings>
void RunBoth(Canvas& pic, const Settings& settings, const DrawColor& drawColor, const RenderOptions& options,
             bool scaleAlpha) {
  ExecuteParams params = pic.Params();
  std::vector<Pixel32> reference(pic.destination());
  RenderTarget refTarget = ReadTarget(params);
  refTarget.destination = reference.data();
  fixture::ReferencePasses(refTarget, settings, drawColor);
  typename fixture::FilterFor<Settings>::Type filter;
  VL_CHECK(filter.Render(&params, settings, options) == 0);
  CheckResult(pic, reference, scaleAlpha);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const bool twincle = (flags & 1) != 0;

  fixture::Layout layout;
  layout.width = in.Range(0, 24);
  layout.height = in.Range(0, 24);
  layout.left = in.Range(0, 3);
  layout.top = in.Range(0, 3);
  layout.rightMargin = in.Range(0, 3);
  layout.bottomMargin = in.Range(0, 3);
  Canvas pic(layout, fixture::kOpaqueBlack);
  if ((flags & 2) != 0) {  // an empty or inverted rectangle: nothing may change
    pic.rect().right = layout.left - in.Range(0, 3);
  }
  if ((flags & 4) != 0) {
    pic.rect().bottom = layout.top - in.Range(0, 3);
  }

  const int32_t range = fuzz::InterestingSetting(in, -3, 40);
  const int32_t value = fuzz::InterestingSetting(in, -3, 400);
  const int32_t replace = (in.Byte() & 3) == 0 ? kDrawColorOnly : kWholeImage;
  const int32_t hoko = fuzz::InterestingSetting(in, -1, 4);
  // The fast renderer's way and layout: bands of 1 to 7 rows and windows of
  // a few rows put band, chunk and window edges inside the picture.
  const uint8_t way = in.Byte();
  RenderOptions options;
  const FastMethod methods[] = {FastMethod::kAuto, FastMethod::kSpread, FastMethod::kGather, FastMethod::kSums};
  options.method = methods[way & 3];
  options.bandRows = (way >> 2) & 7;
  options.windowRows = (way >> 5) * 3;

  Pixel32 palette[8];
  for (Pixel32& p : palette) {
    p = Pixel32{in.Byte(), in.Byte(), in.Byte(), in.Byte()};
    const uint8_t alphaKind = in.Byte() & 3;
    if (alphaKind == 0) p.a = 255;
    if (alphaKind == 1) p.a = 0;
  }
  palette[0] = Pixel32{0, 0, 0, 255};  // most pixels dark, so that sources are few
  const Pixel32 colour = palette[1 + in.Byte() % 7];
  const DrawColor drawColor{{colour.b, colour.g, colour.r, in.Byte()}};

  int64_t sources = 0;
  for (int32_t i = 0; i < layout.height; ++i)
    for (int32_t j = 0; j < layout.width; ++j) {
      const uint8_t b = in.Byte();
      const Pixel32 p = palette[(b & 0x80) != 0 ? b & 7 : 0];
      pic.in(i, j) = p;
      if (IsLightSource(p, replace, drawColor)) ++sources;
    }

  // The reference Twincle takes every one of its Range + 1 steps: keep a
  // case within a few million steps so that the fuzzer stays quick.
  if (twincle && range > 0 && sources * (static_cast<int64_t>(range) + 1) > 4000000) return 0;

  if ((flags & 8) != 0) {
    // The controls outside the settings record, through the one render call.
    FilterParams params = SettingsDefaults(twincle ? FilterKind::kTwincle : FilterKind::kFlare);
    params.range = range;
    params.value = value;
    params.source = replace;
    params.pattern = hoko;
    params.drawColor = drawColor;
    params.threshold = in.Byte();
    params.softness = in.Byte();
    params.lightColor = in.Byte() % 3;
    params.tint = DrawColor{{in.Byte(), in.Byte(), in.Byte(), 0}};
    params.arms = twincle ? in.Range(0, 16) : 0;
    params.angle = static_cast<double>(static_cast<int8_t>(in.Byte())) * 2.83;
    const uint8_t output = in.Byte();
    params.effectOnly = (output & 1) != 0;
    params.onePerHighlight = (output & 2) != 0;
    // Star arms near an axis or a diagonal, steep and shallow, from either
    // side: a multiple of 45 degrees and a nudge (0 keeps the angle above).
    const uint8_t nearAxis = in.Byte();
    if (nearAxis != 0) {
      static constexpr double kNudges[] = {1e-7, -1e-7, 0.01, -0.01, 0.3,  -0.3, 1.1,  -1.1,
                                           3.0,  -3.0,  7.3,  -7.3,  26.56505117707799, 18.43494882292201, 0.5, 0.0};
      params.angle = 45.0 * ((nearAxis & 15) - 8) + kNudges[nearAxis >> 4];
    }
    RenderOptions plain;
    plain.reference = true;
    RenderFilter(pic.View(), pic.rect(), params, plain);
    const std::vector<Pixel32> reference = pic.destination();
    pic.ResetDestination();
    RenderFilter(pic.View(), pic.rect(), params, options);
    VL_CHECK(pic.destination() == reference);
    VL_CHECK(pic.OutsideWritten() == 0);
    return 0;
  }

  SetNativeHostDrawColor(&drawColor);
  if (twincle)
    RunBoth(pic, TwincleSettings{range, value, replace, hoko}, drawColor, options, true);
  else
    RunBoth(pic, FlareSettings{range, value, replace}, drawColor, options, false);
  return 0;
}
