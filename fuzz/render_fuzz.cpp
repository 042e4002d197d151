// Both renderers on random small pictures, rectangles and settings.
//
// The filter's own run (Render, the path the module takes) is compared byte
// for byte with the plain reference passes run row by row. Around the
// rectangle the buffers hold canary pixels that nothing may change, and
// inside it every pixel must be the first pass's value or brighter, with
// alpha either the first pass's or 255.
//
// Input: picture size and rectangle, settings, drawing colour, a palette of
// eight colours and one palette byte per pixel.
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/flare/flare_reference.h"
#include "filters/twincle/twincle_filter.h"
#include "filters/twincle/twincle_reference.h"
#include "framework/light.h"
#include "fuzz/fuzz_common.h"

using namespace velune;
using velune::fuzz::Input;

namespace {

constexpr Pixel32 kCanary{7, 77, 177, 17};
constexpr Pixel32 kOutsideSource{255, 255, 255, 255};

struct Picture {
  int32_t pitch = 0;
  int32_t rows = 0;
  FilterRect rect{};
  std::vector<Pixel32> source;
  std::vector<Pixel32> destination;

  ExecuteParams Params() {
    ExecuteParams p{};
    p.source = source.data();
    p.destination = destination.data();
    p.rect = &rect;
    p.pitch = pitch;
    return p;
  }
  bool Inside(int32_t y, int32_t x) const {
    return y >= rect.top && y < rect.bottom && x >= rect.left && x < rect.right;
  }
};

Pixel32 FirstPass(Pixel32 p, bool scaleAlpha) {
  if (p.a == 0) return Pixel32{0, 0, 0, 0};
  if (!scaleAlpha || p.a == 255) return p;
  return Pixel32{static_cast<uint8_t>(p.b * p.a / 255), static_cast<uint8_t>(p.g * p.a / 255),
                 static_cast<uint8_t>(p.r * p.a / 255), p.a};
}

void CheckResult(const Picture& pic, const std::vector<Pixel32>& reference, bool scaleAlpha) {
  VL_CHECK(pic.destination.size() == reference.size());
  for (int32_t y = 0; y < pic.rows; ++y)
    for (int32_t x = 0; x < pic.pitch; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(pic.pitch) + static_cast<size_t>(x);
      const Pixel32 got = pic.destination[at];
      VL_CHECK(got == reference[at]);
      if (!pic.Inside(y, x)) {
        VL_CHECK(got == kCanary);
        continue;
      }
      const Pixel32 base = FirstPass(pic.source[at], scaleAlpha);
      VL_CHECK(got.b >= base.b && got.g >= base.g && got.r >= base.r);
      VL_CHECK(got.a == base.a || got.a == 255);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const bool twincle = (flags & 1) != 0;

  const int32_t width = in.Range(0, 24);
  const int32_t height = in.Range(0, 24);
  Picture pic;
  const int32_t left = in.Range(0, 3);
  const int32_t top = in.Range(0, 3);
  pic.pitch = left + width + in.Range(0, 3);
  pic.rows = top + height + in.Range(0, 3);
  pic.rect = FilterRect{left, top, left + width, top + height};
  if ((flags & 2) != 0) {  // an empty or inverted rectangle: nothing may change
    pic.rect.right = left - in.Range(0, 3);
  }
  if ((flags & 4) != 0) {
    pic.rect.bottom = top - in.Range(0, 3);
  }

  const int32_t range = fuzz::InterestingSetting(in, -3, 40);
  const int32_t value = fuzz::InterestingSetting(in, -3, 400);
  const int32_t replace = (in.Byte() & 3) == 0 ? kDrawColorOnly : kWholeImage;
  const int32_t hoko = fuzz::InterestingSetting(in, -1, 4);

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

  const size_t cells = static_cast<size_t>(pic.pitch) * static_cast<size_t>(pic.rows);
  pic.source.assign(cells, kOutsideSource);
  pic.destination.assign(cells, kCanary);
  int64_t sources = 0;
  for (int32_t i = 0; i < height; ++i)
    for (int32_t j = 0; j < width; ++j) {
      const uint8_t b = in.Byte();
      const Pixel32 p = palette[(b & 0x80) != 0 ? b & 7 : 0];
      pic.source[static_cast<size_t>(top + i) * static_cast<size_t>(pic.pitch) + static_cast<size_t>(left + j)] = p;
      if (IsLightSource(p, replace, drawColor)) ++sources;
    }

  // The reference Twincle takes every one of its Range + 1 steps: keep a
  // case within a few million steps so that the fuzzer stays quick.
  if (twincle && range > 0 && sources * (static_cast<int64_t>(range) + 1) > 4000000) return 0;

  SetNativeHostDrawColor(&drawColor);
  ExecuteParams params = pic.Params();
  const RenderTarget target = ReadTarget(params);
  std::vector<Pixel32> reference(pic.destination);
  RenderTarget refTarget = target;
  refTarget.destination = reference.data();

  if (twincle) {
    const TwincleSettings settings{range, value, replace, hoko};
    for (int32_t i = 0; i < target.height; ++i) TwincleFirstPassRow(refTarget, i);
    for (int32_t i = 0; i < target.height; ++i) TwincleSecondPassRow(refTarget, settings, drawColor, i);
    TwincleFilter filter;
    VL_CHECK(filter.Render(&params, settings) == 0);
  } else {
    const FlareSettings settings{range, value, replace};
    for (int32_t i = 0; i < target.height; ++i) FlareCopyRow(refTarget, i);
    for (int32_t i = 0; i < target.height; ++i) FlareGlowRow(refTarget, settings, drawColor, i);
    FlareFilter filter;
    VL_CHECK(filter.Render(&params, settings) == 0);
  }
  CheckResult(pic, reference, twincle);
  return 0;
}
