// The portable render call: a picture in red-green-blue-alpha order gives,
// channel for channel, the bytes of the same picture in the host's
// blue-green-red-alpha order, with either renderer, in both source modes;
// its progress sink hears what the host's callback would.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/flare/flare_render.h"
#include "filters/twincle/twincle_filter.h"
#include "filters/twincle/twincle_render.h"
#include "framework/render_frame.h"
#include "settings/settings.h"

namespace velune {
namespace {

// Works on its own copy, so the caller's picture stays as it was. The swap is its own inverse: the
// same call makes the red-first input and turns the result back for comparison.
std::vector<Pixel32> Swapped(std::vector<Pixel32> pixels) {
  for (Pixel32& p : pixels) std::swap(p.b, p.r);
  return pixels;
}

// A noisy picture with runs of the drawing colour, some black and some
// transparent pixels, so that both source modes find sources.
std::vector<Pixel32> RandomPicture(std::mt19937& rnd, int32_t width, int32_t height, Pixel32 drawPixel) {
  std::vector<Pixel32> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (Pixel32& p : pixels) {
    // Of eight kinds, one is the drawing colour, one opaque black, one has alpha 0 with a random
    // blue, one has a random alpha, and the other four are opaque noise. The braces below evaluate
    // their rnd() calls left to right, so one seed gives one picture.
    const uint32_t kind = rnd() % 8;
    if (kind == 0) p = drawPixel;
    else if (kind == 1) p = Pixel32{0, 0, 0, 255};
    else if (kind == 2) p = Pixel32{static_cast<uint8_t>(rnd()), 0, 0, 0};
    else p = Pixel32{static_cast<uint8_t>(rnd()), static_cast<uint8_t>(rnd()), static_cast<uint8_t>(rnd()),
                     static_cast<uint8_t>(kind == 3 ? rnd() : 255)};
  }
  return pixels;
}

// The settings type selects this overload or the next, which lets the template below drive either
// filter with the same call.
std::vector<Pixel32> Render(const std::vector<Pixel32>& in, int32_t width, int32_t height, ChannelOrder order,
                            const FilterRect& rect, const FlareSettings& s, const DrawColor& c,
                            const RenderOptions& o) {
  // Starting from a copy of the input, pixels the renderer leaves alone still match after the swap
  // back, so whole buffers can be compared and not just the rectangle.
  std::vector<Pixel32> out(in);
  ImageView view{in.data(), out.data(), width, height, width, order};
  RenderFlare(view, rect, s, c, o);
  return out;
}

std::vector<Pixel32> Render(const std::vector<Pixel32>& in, int32_t width, int32_t height, ChannelOrder order,
                            const FilterRect& rect, const TwincleSettings& s, const DrawColor& c,
                            const RenderOptions& o) {
  std::vector<Pixel32> out(in);
  ImageView view{in.data(), out.data(), width, height, width, order};
  RenderTwincle(view, rect, s, c, o);
  return out;
}

// Renders each case with both renderers, each on a fresh picture in both orders. Settings and
// drawing colour go unchanged to both runs; only the pixel bytes and the order flag differ.
template <typename Settings>
void ExpectSameInBothOrders(const std::vector<Settings>& cases) {
  std::mt19937 rnd(20261222);
  const DrawColor color = DrawColorFromRgb(200, 120, 40);
  // The same colour as above in pixel layout: blue 40 comes first and red 200 third.
  const Pixel32 drawPixel{40, 120, 200, 255};
  for (const Settings& settings : cases) {
    for (const bool reference : {false, true}) {
      const int32_t width = 37 + static_cast<int32_t>(rnd() % 20);
      const int32_t height = 29 + static_cast<int32_t>(rnd() % 20);
      const std::vector<Pixel32> bgra = RandomPicture(rnd, width, height, drawPixel);
      // The margins are 3 left, 2 top, 4 right and 1 bottom; as they all differ, mixed-up edges
      // would shift the result.
      const FilterRect rect{3, 2, width - 4, height - 1};
      RenderOptions options;
      options.reference = reference;
      options.threads = 3;
      const std::vector<Pixel32> a = Render(bgra, width, height, ChannelOrder::kBgra, rect, settings, color, options);
      const std::vector<Pixel32> b =
          Swapped(Render(Swapped(bgra), width, height, ChannelOrder::kRgba, rect, settings, color, options));
      EXPECT_EQ(a, b) << "range " << settings.Range << " replace " << settings.Replace
                      << (reference ? " plain" : " fast");
      // Without this, a renderer that did nothing would pass the comparison above.
      EXPECT_NE(a, bgra) << "the case lit nothing";
    }
  }
}

TEST(RenderCall, FlareGivesTheSameBytesInBothChannelOrders) {
  ExpectSameInBothOrders<FlareSettings>({{6, 10, kWholeImage}, {9, 30, kDrawColorOnly}, {1, 200, kWholeImage}});
}

TEST(RenderCall, TwincleGivesTheSameBytesInBothChannelOrders) {
  // The fields are Range, Value, Replace and Hoko, so each case takes another pattern and the two
  // source modes alternate.
  ExpectSameInBothOrders<TwincleSettings>({{8, 10, kWholeImage, kCross},
                                           {12, 10, kDrawColorOnly, kSunnyCross},
                                           {10, 40, kWholeImage, kSnowCross},
                                           {7, 10, kDrawColorOnly, kDiagonalCross}});
}

// The sink sees exactly the positions the host's callback is given.
class Recorder final : public ProgressSink {
 public:
  // For height 300 this records -1300, which cannot be mistaken for a row position (0 or more) or
  // for the -1 of End.
  void Begin(int32_t height) override { calls.push_back(-1000 - height); }
  void Row(int32_t position) override { calls.push_back(position); }
  void End() override { calls.push_back(-1); }
  std::vector<int32_t> calls;
};

TEST(RenderCall, ProgressSinkHearsEveryRowOfBothPassesInOrder) {
  const int32_t width = 20, height = 300;
  std::vector<Pixel32> in(static_cast<size_t>(width) * height, Pixel32{90, 90, 90, 255});
  for (const bool reference : {false, true}) {
    std::vector<Pixel32> out(in);
    Recorder recorder;
    RenderOptions options;
    options.reference = reference;
    options.threads = 4;
    RenderTwincle(ImageView{in.data(), out.data(), width, height, width, ChannelOrder::kRgba},
                  FilterRect{0, 0, width, height}, kTwincleDefaults, DrawColorFromRgb(0, 0, 0), options, &recorder);
    std::vector<int32_t> expected{-1000 - height};
    // The second pass continues the count of the first: with height 300 the positions run from 0
    // to 599. Comparing the whole list catches a missing, repeated or reordered call despite the
    // four threads.
    for (int32_t i = 0; i < 2 * height; ++i) expected.push_back(i);
    expected.push_back(-1);
    EXPECT_EQ(recorder.calls, expected) << (reference ? "plain" : "fast");
  }
}

}  // namespace
}  // namespace velune
