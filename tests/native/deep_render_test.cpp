// The classic look at a picture's own depth: a ramp with a light in one
// corner, at 16 bits and in float, in every layout. Where the 8-bit render
// leaves a pixel alone the deep pixel is the input, bit for bit; where the
// picture is 8-bit-representable the lit pixels are the 8-bit result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/params/filter_params.h"
#include "framework/image_view.h"

namespace velune {
namespace {

constexpr int32_t kW = 72, kH = 56;

// The 8-bit RGBA render of an 8-bit RGBA picture: what the deep pixels are
// checked against.
std::vector<uint8_t> EightBitRender(const std::vector<uint8_t>& in, const FilterParams& params) {
  std::vector<uint8_t> out(in.size());
  const ImageView view = PackedView(in.data(), out.data(), kW, kH, ChannelOrder::kRgba);
  RenderFilter(view, WholePicture(view), params);
  return out;
}

// A 16-bit ramp of distinct levels, most of them between the 8-bit levels
// (representable: exact multiples of 257), a white patch in the top left
// corner; channel c of pixel i. Alpha opaque but for a band of partial alpha.
uint16_t Ramp(size_t i, size_t c, size_t channels, bool representable) {
  const auto x = static_cast<int32_t>(i % kW), y = static_cast<int32_t>(i / kW);
  const bool alpha = (channels == 4 && c == 3) || (channels == 2 && c == 1);
  if (x < 4 && y < 4) return 65535;
  const uint32_t v = alpha ? (y > kH - 6 ? 40000 + static_cast<uint32_t>(x) * 7 : 65535)
                           : (static_cast<uint32_t>(i) * 11 + static_cast<uint32_t>(c * 5000)) % 30000;
  return static_cast<uint16_t>(representable ? (v / 257) * 257 : v);
}

struct Case {
  PixelLayout layout;
  FilterKind kind;
  bool effectOnly;
};

class DeepRender : public ::testing::TestWithParam<Case> {};

TEST_P(DeepRender, UntouchedPixelsKeepEveryBitLitOnesTakeTheEightBitResult) {
  const Case t = GetParam();
  const auto channels = static_cast<size_t>(ChannelCount(t.layout));
  FilterParams params = PhotoDefaults(t.kind);
  params.effectOnly = t.effectOnly;
  for (const bool representable : {false, true}) {
    SCOPED_TRACE(representable ? "representable" : "between the levels");
    const size_t n = size_t{kW} * kH;
    std::vector<uint16_t> in(n * channels);
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < channels; ++c) in[i * channels + c] = Ramp(i, c, channels, representable);
    std::vector<uint8_t> in8(n * 4);
    for (size_t i = 0; i < n; ++i) {
      const uint16_t* p = &in[i * channels];
      for (size_t c = 0; c < 3; ++c) in8[i * 4 + c] = EightBitOf(p[channels >= 3 ? c : 0]);
      in8[i * 4 + 3] = HasAlpha(t.layout) ? EightBitOf(p[channels - 1]) : uint8_t{255};
    }
    const std::vector<uint8_t> out8 = EightBitRender(in8, params);
    std::vector<uint16_t> out(in.size(), 1);
    ImageView view = PackedView(in.data(), out.data(), kW, kH, SampleType::kU16, t.layout);
    RenderFilter(view, WholePicture(view), params);
    // In place gives the same.
    std::vector<uint16_t> same = in;
    view = PackedView(same.data(), same.data(), kW, kH, SampleType::kU16, t.layout);
    RenderFilter(view, WholePicture(view), params);
    EXPECT_EQ(same, out);
    size_t untouched = 0, lit = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* was = &in8[i * 4];
      const uint8_t zero[4] = {0, 0, 0, 0};
      const uint8_t* now = &out8[i * 4];
      if (std::memcmp(t.effectOnly ? zero : was, now, 4) == 0) {
        ++untouched;
        for (size_t c = 0; c < channels; ++c)
          ASSERT_EQ(out[i * channels + c], t.effectOnly ? 0 : in[i * channels + c]) << "pixel " << i << " channel " << c;
        continue;
      }
      ++lit;
      if (!representable && !t.effectOnly) continue;
      if (channels >= 3) {
        for (size_t c = 0; c < 3; ++c) ASSERT_EQ(out[i * channels + c], now[c] * 257) << "pixel " << i << " channel " << c;
      } else if (now[0] == now[1] && now[1] == now[2]) {
        ASSERT_EQ(out[i * channels], now[0] * 257) << "pixel " << i;
      }
      if (HasAlpha(t.layout)) {
        ASSERT_EQ(out[i * channels + channels - 1], now[3] * 257) << "pixel " << i;
      }
    }
    // The light reaches part of the ramp and leaves most of it.
    EXPECT_GT(lit, 10u);
    EXPECT_GT(untouched, n / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeepRender,
                         ::testing::Values(Case{PixelLayout::kRgba, FilterKind::kFlare, false},
                                           Case{PixelLayout::kRgb, FilterKind::kFlare, false},
                                           Case{PixelLayout::kGrey, FilterKind::kFlare, false},
                                           Case{PixelLayout::kGreyAlpha, FilterKind::kFlare, false},
                                           Case{PixelLayout::kRgba, FilterKind::kTwincle, false},
                                           Case{PixelLayout::kRgb, FilterKind::kTwincle, false},
                                           Case{PixelLayout::kRgba, FilterKind::kFlare, true}));

// Float samples: untouched pixels bit for bit, lit ones of an 8-bit picture
// the 8-bit result over 255; an 8-bit RGB view the 8-bit RGBA render's
// colour channels exactly.
TEST(DeepRenderOther, FloatAndEightBitRgbFollowTheSameRule) {
  const FilterParams params = PhotoDefaults(FilterKind::kFlare);
  const size_t n = size_t{kW} * kH;
  std::vector<uint8_t> in8(n * 4);
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 4; ++c) in8[i * 4 + c] = static_cast<uint8_t>(Ramp(i, c, 4, true) / 257);
  const std::vector<uint8_t> out8 = EightBitRender(in8, params);
  for (const bool representable : {false, true}) {
    std::vector<float> in(n * 4);
    for (size_t i = 0; i < n * 4; ++i)
      in[i] = static_cast<float>(in8[i]) / 255.0f + (representable || i % 4 == 3 ? 0.0f : 0.001f);
    std::vector<float> out(in.size());
    const ImageView view = PackedView(in.data(), out.data(), kW, kH, SampleType::kF32, PixelLayout::kRgba);
    RenderFilter(view, WholePicture(view), params);
    for (size_t i = 0; i < n; ++i) {
      if (std::memcmp(&in8[i * 4], &out8[i * 4], 4) == 0) {
        ASSERT_EQ(std::memcmp(&in[i * 4], &out[i * 4], 16), 0) << "pixel " << i;
      } else if (representable) {
        for (size_t c = 0; c < 4; ++c) ASSERT_NEAR(out[i * 4 + c], out8[i * 4 + c] / 255.0f, 1e-6) << "pixel " << i;
      }
    }
  }
  std::vector<uint8_t> rgb(n * 3), rgbOut(n * 3);
  for (size_t i = 0; i < n; ++i) std::memcpy(&rgb[i * 3], &in8[i * 4], 3);
  // Opaque, as RGB is: the RGBA reference with its alpha made opaque.
  std::vector<uint8_t> opaque = in8;
  for (size_t i = 0; i < n; ++i) opaque[i * 4 + 3] = 255;
  const std::vector<uint8_t> opaqueOut = EightBitRender(opaque, params);
  const ImageView view = PackedView(rgb.data(), rgbOut.data(), kW, kH, SampleType::kU8, PixelLayout::kRgb);
  RenderFilter(view, WholePicture(view), params);
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) ASSERT_EQ(rgbOut[i * 3 + c], opaqueOut[i * 4 + c]) << "pixel " << i;
}

// A rectangle: nothing outside it is written.
TEST(DeepRenderOther, OutsideTheRectangleNothingIsWritten) {
  const size_t n = size_t{kW} * kH;
  std::vector<uint16_t> in(n * 3), out(n * 3, 7);
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) in[i * 3 + c] = Ramp(i, c, 3, false);
  const ImageView view = PackedView(in.data(), out.data(), kW, kH, SampleType::kU16, PixelLayout::kRgb);
  RenderFilter(view, FilterRect{0, 0, kW / 2, kH / 2}, PhotoDefaults(FilterKind::kFlare));
  for (size_t i = 0; i < n; ++i) {
    const bool inside = static_cast<int32_t>(i % kW) < kW / 2 && static_cast<int32_t>(i / kW) < kH / 2;
    if (!inside) {
      ASSERT_EQ(out[i * 3], 7) << "pixel " << i;
    }
  }
}

}  // namespace
}  // namespace velune
