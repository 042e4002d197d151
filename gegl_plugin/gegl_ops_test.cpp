// Tests of the GEGL operations through the GEGL API, as a host uses them:
// the module loaded by GEGL, a picture in a GeglBuffer, the operation's node
// asked for the whole picture and for odd sets of regions (as a preview asks
// for them: one after the other, from several threads in turn on one node
// and at once on several), each compared with the render call's result over
// the whole picture; settings changed between renders; pictures that cannot
// be rendered passed through. Also the area rule that the operations declare
// to GEGL, checked without GEGL.
//
// GEGL runs with tiles of 16 x 8 pixels, so that every region spans tiles.
#include <gegl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "filters/flare/flare_render.h"
#include "filters/twincle/twincle_render.h"
#include "framework/image_view.h"
#include "framework/render_frame.h"
#include "filters/params/filter_params.h"
#include "filters/params/host_kit.h"
#include "settings/settings.h"

// Array allocations fail on demand. The module's copies of the picture are
// arrays allocated without exceptions; the module's reference to the
// allocation function binds to this program's, which GEGL's link options
// export. All four array forms go to malloc and free, so that every pair
// matches, also under AddressSanitizer.
namespace {
std::atomic<bool> failArrays{false};
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failArrays.load()) return nullptr;
  return std::malloc(size > 0 ? size : 1);
}
void* operator new[](std::size_t size) {
  void* p = operator new[](size, std::nothrow);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace velune::gegl_plugin {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kWidth = 61;
constexpr int32_t kHeight = 43;
constexpr uint8_t kLamp[3] = {0xFF, 0xC8, 0x78};  // the drawing colour of the draw cases

// A small picture that the filters' border rules and both source modes see
// everywhere: black, lights of several colours (also in the first and last
// rows and columns), pixels of the drawing colour, and blocks with the
// alphas 0, 85 and 170 whose colour bytes are not zero.
Bytes MakePicture(int32_t width, int32_t height) {
  Bytes p(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* px = &p[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
      const uint32_t r = next();
      uint8_t rgba[4] = {0, 0, 0, 255};
      if (r % 9 == 0) {
        rgba[0] = static_cast<uint8_t>(r >> 8);
        rgba[1] = static_cast<uint8_t>(r >> 16);
        rgba[2] = static_cast<uint8_t>(r >> 4);
      } else if (r % 9 == 1) {
        rgba[0] = kLamp[0];
        rgba[1] = kLamp[1];
        rgba[2] = kLamp[2];
      }
      const int block = ((x / 5) + (y / 4)) % 5;
      if (block == 1) rgba[3] = 0;
      if (block == 2) rgba[3] = 85;
      if (block == 3) rgba[3] = 170;
      if (rgba[3] == 0 && rgba[0] == 0) rgba[1] = 77;  // colour under full transparency
      for (int c = 0; c < 4; ++c) px[c] = rgba[c];
    }
  }
  return p;
}

struct Case {
  FilterKind filter;
  int32_t range;
  int32_t value;
  int32_t replace;
  int32_t pattern;
};

std::string Describe(const Case& c) {
  return std::string(c.filter == FilterKind::kFlare ? "flare" : "twincle") + " range " + std::to_string(c.range) +
         " value " + std::to_string(c.value) + " replace " + std::to_string(c.replace) + " pattern " +
         std::to_string(c.pattern);
}

std::string Describe(const Area& a) {
  return "region " + std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" +
         std::to_string(a.height);
}

DrawColor LampColor() { return DrawColorFromRgb(kLamp[0], kLamp[1], kLamp[2]); }

FilterParams SettingsFor(const Case& c) {
  FilterParams s = SettingsDefaults(c.filter);
  s.range = c.range;
  s.value = c.value;
  s.source = c.replace;
  s.pattern = c.pattern;
  s.drawColor = LampColor();
  return s;
}

// The render call over the whole picture: what every region must show.
Bytes RenderWhole(const Case& c, const Bytes& picture, int32_t width, int32_t height) {
  Bytes out(picture.size());
  const ImageView view = PackedView(picture.data(), out.data(), width, height, ChannelOrder::kRgba);
  if (c.filter == FilterKind::kFlare) {
    RenderFlare(view, WholePicture(view), FlareSettings{c.range, c.value, c.replace}, LampColor());
  } else {
    RenderTwincle(view, WholePicture(view), TwincleSettings{c.range, c.value, c.replace, c.pattern}, LampColor());
  }
  return out;
}

// The bytes of region out of a picture at origin; zero bytes outside it.
Bytes Cut(const Bytes& whole, const Area& picture, const Area& region) {
  Bytes out(static_cast<size_t>(region.width) * static_cast<size_t>(region.height) * 4, 0);
  const Area inside = Intersect(picture, region);
  for (int32_t y = inside.y; y < inside.y + inside.height; ++y) {
    for (int32_t x = inside.x; x < inside.x + inside.width; ++x) {
      const size_t from = (static_cast<size_t>(y - picture.y) * static_cast<size_t>(picture.width) +
                           static_cast<size_t>(x - picture.x)) * 4;
      const size_t to = (static_cast<size_t>(y - region.y) * static_cast<size_t>(region.width) +
                         static_cast<size_t>(x - region.x)) * 4;
      for (size_t c = 0; c < 4; ++c) out[to + c] = whole[from + c];
    }
  }
  return out;
}

// Equal byte strings, or where the first difference lies.
::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " bytes, expected " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << i % 4 << ": " << int{got[i]}
                                           << ", expected " << int{want[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

const Babl* EightBit() { return babl_format("R'G'B'A u8"); }

// The picture in a GeglBuffer whose extent is picture.
GeglBuffer* MakeBuffer(const Bytes& pixels, const Area& picture) {
  const GeglRectangle extent{picture.x, picture.y, picture.width, picture.height};
  GeglBuffer* buffer = gegl_buffer_new(&extent, EightBit());
  gegl_buffer_set(buffer, &extent, 0, EightBit(), pixels.data(), GEGL_AUTO_ROWSTRIDE);
  return buffer;
}

// A graph of the buffer and the operation with the case's settings.
class Graph {
 public:
  Graph(GeglBuffer* buffer, const Case& c) : graph_(gegl_node_new()) {
    GeglNode* source = gegl_node_new_child(graph_, "operation", "gegl:buffer-source", "buffer", buffer, nullptr);
    op_ = gegl_node_new_child(graph_, "operation", c.filter == FilterKind::kFlare ? "velune:flare" : "velune:twincle",
                              nullptr);
    GeglColor* color = gegl_color_new("#ffc878");
    // Threshold 0: the settings record's light, which the cases compare with.
    gegl_node_set(op_, "range", c.range, "value", c.value, "source", c.replace, "draw-color", color, "threshold", 0,
                  nullptr);
    g_object_unref(color);
    if (c.filter == FilterKind::kTwincle) gegl_node_set(op_, "pattern", c.pattern, nullptr);
    gegl_node_link(source, op_);
  }
  ~Graph() { g_object_unref(graph_); }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  Bytes Blit(const Area& region, GeglBlitFlags flags = GEGL_BLIT_DEFAULT) const {
    Bytes out(static_cast<size_t>(region.width) * static_cast<size_t>(region.height) * 4, 0);
    const GeglRectangle rect{region.x, region.y, region.width, region.height};
    gegl_node_blit(op_, 1.0, &rect, EightBit(), out.data(), GEGL_AUTO_ROWSTRIDE, flags);
    return out;
  }
  GeglNode* op() const { return op_; }

 private:
  GeglNode* graph_;
  GeglNode* op_;
};

const Area kPicture{0, 0, kWidth, kHeight};

// Ranges around the border rules (0, 1, 2), usual ones, one larger than the
// picture, and the int32 extremes; values weak, usual, strong and negative;
// every pattern in both source modes, and a pattern number outside the list.
const Case kCases[] = {
    {FilterKind::kFlare, 10, 10, kWholeImage, 0},
    {FilterKind::kFlare, 1, 10, kWholeImage, 0},
    {FilterKind::kFlare, 3, 40, kDrawColorOnly, 0},
    {FilterKind::kFlare, 0, 10, kWholeImage, 0},
    {FilterKind::kFlare, -7, 10, kWholeImage, 0},
    {FilterKind::kFlare, 100, 2, kWholeImage, 0},
    {FilterKind::kFlare, INT_MAX, 10, kDrawColorOnly, 0},
    {FilterKind::kFlare, 6, -4, kWholeImage, 0},
    {FilterKind::kFlare, 5, INT_MAX, kWholeImage, 0},
    {FilterKind::kTwincle, 10, 10, kWholeImage, kSunnyCross},
    {FilterKind::kTwincle, 14, 30, kWholeImage, kCross},
    {FilterKind::kTwincle, 14, 30, kDrawColorOnly, kSnowCross},
    {FilterKind::kTwincle, 9, 20, kWholeImage, kSnowCross},
    {FilterKind::kTwincle, 7, 10, kDrawColorOnly, kDiagonalCross},
    {FilterKind::kTwincle, 0, 10, kWholeImage, kSunnyCross},
    {FilterKind::kTwincle, 1, 10, kWholeImage, kSnowCross},
    {FilterKind::kTwincle, 2, 10, kWholeImage, kDiagonalCross},
    {FilterKind::kTwincle, -1, 10, kWholeImage, kCross},
    {FilterKind::kTwincle, 90, 0, kWholeImage, kSunnyCross},
    {FilterKind::kTwincle, INT_MAX, 10, kDrawColorOnly, kSnowCross},
    {FilterKind::kTwincle, INT_MIN, INT_MIN, kWholeImage, kCross},
};

// Regions as a preview asks for them: single pixels in the corners, strips,
// odd rectangles inside, across the edge and outside the picture.
const Area kRegions[] = {
    {0, 0, 1, 1},    {kWidth - 1, kHeight - 1, 1, 1}, {3, 2, 7, 5},     {0, 20, kWidth, 1}, {30, 0, 1, kHeight},
    {17, 11, 29, 23}, {-5, -3, 12, 9},                {55, 38, 20, 20}, {1, 1, kWidth - 2, kHeight - 2},
    {70, 50, 4, 4},
};

TEST(GeglOps, WholePictureIsTheRenderCallsResult) {
  const Bytes picture = MakePicture(kWidth, kHeight);
  GeglBuffer* buffer = MakeBuffer(picture, kPicture);
  for (const Case& c : kCases) {
    const Graph graph(buffer, c);
    EXPECT_TRUE(SameBytes(graph.Blit(kPicture), RenderWhole(c, picture, kWidth, kHeight))) << Describe(c);
  }
  g_object_unref(buffer);
}

TEST(GeglOps, RegionsAreCutFromTheWholePicture) {
  const Bytes picture = MakePicture(kWidth, kHeight);
  GeglBuffer* buffer = MakeBuffer(picture, kPicture);
  for (const Case& c : kCases) {
    const Bytes whole = RenderWhole(c, picture, kWidth, kHeight);
    const Graph shared(buffer, c);
    for (const Area& region : kRegions) {
      // The region as the first request of a node, and as one of many to the
      // same node, with and without the blit's own cache.
      const Graph fresh(buffer, c);
      EXPECT_TRUE(SameBytes(fresh.Blit(region), Cut(whole, kPicture, region)))
          << Describe(c) << " " << Describe(region);
      EXPECT_TRUE(SameBytes(shared.Blit(region, GEGL_BLIT_CACHE), Cut(whole, kPicture, region)))
          << Describe(c) << " " << Describe(region);
    }
  }
  g_object_unref(buffer);
}

// A render reports its progress on the node, as hosts show it: from 0 to 1,
// never falling back, for the whole picture and for a region rendered alone.
void RecordProgress(GeglNode*, gdouble progress, gpointer data) {
  static_cast<std::vector<double>*>(data)->push_back(progress);
}

TEST(GeglOps, ProgressRisesFromZeroToOne) {
  const Bytes picture = MakePicture(kWidth, kHeight);
  GeglBuffer* buffer = MakeBuffer(picture, kPicture);
  for (const Area& region : {kPicture, Area{3, 2, 7, 5}}) {
    const Graph graph(buffer, kCases[1]);
    std::vector<double> seen;
    g_signal_connect(graph.op(), "progress", G_CALLBACK(RecordProgress), &seen);
    graph.Blit(region);
    ASSERT_GE(seen.size(), 2u) << Describe(region);
    EXPECT_EQ(seen.front(), 0.0) << Describe(region);
    EXPECT_EQ(seen.back(), 1.0) << Describe(region);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << Describe(region);
  }
  g_object_unref(buffer);
}

// A preview changes the settings of one node between renders: every change
// gives the new settings' picture, not the cached one.
TEST(GeglOps, ChangedSettingsRenderAnew) {
  const Bytes picture = MakePicture(kWidth, kHeight);
  GeglBuffer* buffer = MakeBuffer(picture, kPicture);
  const Graph graph(buffer, kCases[9]);
  const Area region{10, 5, 30, 20};
  for (const Case& c : {kCases[9], kCases[10], kCases[12], kCases[9]}) {
    gegl_node_set(graph.op(), "range", c.range, "value", c.value, "source", c.replace, "pattern", c.pattern,
                  "threshold", 0, nullptr);
    const Bytes expected = Cut(RenderWhole(c, picture, kWidth, kHeight), kPicture, region);
    EXPECT_TRUE(SameBytes(graph.Blit(region, GEGL_BLIT_CACHE), expected)) << Describe(c);
  }
  g_object_unref(buffer);
}

// GEGL serves one node to one caller at a time (a host that renders from
// several threads takes turns on a node, or gives each thread its own
// graph): the regions of one node asked for by several threads in turn, and
// many nodes over one picture rendering at once, all start before anything
// was rendered.
TEST(GeglOps, RegionsAskedFromSeveralThreads) {
  const Bytes picture = MakePicture(kWidth, kHeight);
  GeglBuffer* buffer = MakeBuffer(picture, kPicture);
  std::vector<Area> tiles;
  for (int32_t y = 0; y < kHeight; y += 11) {
    for (int32_t x = 0; x < kWidth; x += 16) tiles.push_back(Area{x, y, 16, 11});
  }
  for (const Case& c : {kCases[0], kCases[11]}) {
    const Bytes whole = RenderWhole(c, picture, kWidth, kHeight);
    const Graph shared(buffer, c);
    std::mutex turn;
    std::vector<Bytes> inTurn(tiles.size()), atOnce(tiles.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tiles.size(); ++i) {
      threads.emplace_back([&, i] {
        const Graph own(buffer, c);
        atOnce[i] = own.Blit(tiles[i], GEGL_BLIT_CACHE);
        const std::lock_guard<std::mutex> lock(turn);
        inTurn[i] = shared.Blit(tiles[i], GEGL_BLIT_CACHE);
      });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < tiles.size(); ++i) {
      EXPECT_TRUE(SameBytes(atOnce[i], Cut(whole, kPicture, tiles[i]))) << Describe(c) << " tile " << i;
      EXPECT_TRUE(SameBytes(inTurn[i], Cut(whole, kPicture, tiles[i]))) << Describe(c) << " tile " << i;
    }
  }
  g_object_unref(buffer);
}

// A picture whose extent does not start at the origin (a layer with an
// offset) is still the whole rectangle: the same pixels, moved.
TEST(GeglOps, PictureAwayFromTheOrigin) {
  const Bytes picture = MakePicture(kWidth, kHeight);
  const Area moved{-13, 7, kWidth, kHeight};
  GeglBuffer* buffer = MakeBuffer(picture, moved);
  for (const Case& c : {kCases[0], kCases[13]}) {
    const Graph graph(buffer, c);
    const Bytes whole = RenderWhole(c, picture, kWidth, kHeight);
    EXPECT_TRUE(SameBytes(graph.Blit(moved), whole)) << Describe(c);
    const Area region{-10, 20, 9, 30};
    EXPECT_TRUE(SameBytes(graph.Blit(region), Cut(whole, moved, region))) << Describe(c);
  }
  g_object_unref(buffer);
}

// A 16-bit picture reaches the renderer converted to 8 bits: values that are
// exact 8-bit levels give the 8-bit picture's result.
TEST(GeglOps, SixteenBitPictureConvertedToEightBits) {
  const Bytes picture = MakePicture(kWidth, kHeight);
  std::vector<uint16_t> wide(picture.size());
  for (size_t i = 0; i < picture.size(); ++i) wide[i] = static_cast<uint16_t>(picture[i] * 257);
  const GeglRectangle extent{0, 0, kWidth, kHeight};
  GeglBuffer* buffer = gegl_buffer_new(&extent, babl_format("R'G'B'A u16"));
  gegl_buffer_set(buffer, &extent, 0, babl_format("R'G'B'A u16"), wide.data(), GEGL_AUTO_ROWSTRIDE);
  const Case c = kCases[12];
  const Graph graph(buffer, c);
  EXPECT_TRUE(SameBytes(graph.Blit(kPicture), RenderWhole(c, picture, kWidth, kHeight)));
  g_object_unref(buffer);
}

// A 16-bit or float picture keeps its precision: where the 8-bit render
// leaves a pixel alone the output is the input, every bit, and elsewhere its
// 8-bit values are the 8-bit render's.
TEST(GeglOps, DeepPicturesKeepEveryBitTheLightDoesNotReach) {
  const Bytes picture = MakePicture(kWidth, kHeight);
  const Case c = kCases[12];
  const Bytes eight = RenderWhole(c, picture, kWidth, kHeight);
  const GeglRectangle extent{0, 0, kWidth, kHeight};
  size_t untouched = 0;
  const auto check = [&](const char* format, auto sample, auto residue) {
    using T = decltype(sample);
    SCOPED_TRACE(format);
    std::vector<T> wide(picture.size()), out(picture.size());
    for (size_t i = 0; i < picture.size(); ++i) wide[i] = residue(picture[i], i);
    GeglBuffer* buffer = gegl_buffer_new(&extent, babl_format(format));
    gegl_buffer_set(buffer, &extent, 0, babl_format(format), wide.data(), GEGL_AUTO_ROWSTRIDE);
    const Graph graph(buffer, c);
    gegl_node_blit(graph.op(), 1.0, &extent, babl_format(format), out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
    untouched = 0;
    for (size_t p = 0; p < picture.size(); p += 4) {
      const bool same = std::equal(&picture[p], &picture[p] + 4, &eight[p]);
      untouched += same ? 1 : 0;
      for (size_t k = p; k < p + 4; ++k) {
        if (same) {
          ASSERT_EQ(out[k], wide[k]) << "pixel " << p / 4 << " channel " << k % 4;
        } else {
          ASSERT_EQ(EightBitOf(out[k]), eight[k]) << "pixel " << p / 4 << " channel " << k % 4;
        }
      }
    }
    EXPECT_GT(untouched, 0u);
    EXPECT_LT(untouched, picture.size() / 4);
    g_object_unref(buffer);
  };
  // Between the 8-bit levels, less than half a level away.
  check("R'G'B'A u16", uint16_t{}, [](uint8_t v, size_t i) {
    return static_cast<uint16_t>(std::clamp<int32_t>(v * 257 + static_cast<int32_t>(i * 13 % 200) - 100, 0, 65535));
  });
  check("R'G'B'A float", float{}, [](uint8_t v, size_t i) {
    return std::clamp(static_cast<float>(v) / 255.0f + (i % 2 == 0 ? 0.0005f : -0.0005f), 0.0f, 1.0f);
  });
}

// The infinite plane has no whole picture to render: it passes through. An
// operation with nothing on its input gives nothing.
TEST(GeglOps, InfinitePlanePassesThroughAndNoInputGivesNothing) {
  for (const char* name : {"velune:flare", "velune:twincle"}) {
    GeglNode* graph = gegl_node_new();
    GeglColor* color = gegl_color_new("#336699");
    GeglNode* plane = gegl_node_new_child(graph, "operation", "gegl:color", "value", color, nullptr);
    g_object_unref(color);
    GeglNode* op = gegl_node_new_child(graph, "operation", name, nullptr);
    gegl_node_link(plane, op);
    const GeglRectangle rect{-40, 7, 9, 5};
    Bytes out(static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height) * 4, 1);
    gegl_node_blit(op, 1.0, &rect, EightBit(), out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
    Bytes plain(out.size());
    for (size_t i = 0; i < plain.size(); i += 4) {
      plain[i] = 0x33;
      plain[i + 1] = 0x66;
      plain[i + 2] = 0x99;
      plain[i + 3] = 255;
    }
    EXPECT_TRUE(SameBytes(out, plain)) << name;

    GeglNode* alone = gegl_node_new_child(graph, "operation", name, nullptr);
    std::fill(out.begin(), out.end(), uint8_t{1});
    gegl_node_blit(alone, 1.0, &rect, EightBit(), out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
    EXPECT_TRUE(SameBytes(out, Bytes(out.size(), 0))) << name;
    g_object_unref(graph);
  }
}

// Without memory for its copies of the picture, an operation gives the
// input unchanged (colour under full transparency included).
TEST(GeglOps, NoMemoryPassesTheInputThrough) {
  const Bytes picture = MakePicture(kWidth, kHeight);
  GeglBuffer* buffer = MakeBuffer(picture, kPicture);
  for (const Case& c : {kCases[0], kCases[12]}) {
    const Graph graph(buffer, c);
    failArrays = true;
    const Bytes out = graph.Blit(kPicture);
    failArrays = false;
    EXPECT_TRUE(SameBytes(out, picture)) << Describe(c);
  }
  g_object_unref(buffer);
}

TEST(GeglOps, PropertiesAndTheirDefaults) {
  for (const char* name : {"velune:flare", "velune:twincle"}) {
    GeglNode* graph = gegl_node_new();
    GeglNode* op = gegl_node_new_child(graph, "operation", name, nullptr);
    gint range = 0, value = 0, source = -1, pattern = -1;
    GeglColor* color = nullptr;
    gegl_node_get(op, "range", &range, "value", &value, "source", &source, "draw-color", &color, nullptr);
    EXPECT_EQ(range, 10) << name;
    EXPECT_EQ(value, 10) << name;
    EXPECT_EQ(source, kWholeImage) << name;
    ASSERT_NE(color, nullptr) << name;
    uint8_t rgb[3] = {1, 1, 1};
    gegl_color_get_pixel(color, babl_format("R'G'B' u8"), rgb);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 3 * 255) << name;  // white
    g_object_unref(color);
    const bool twincle = std::string(name) == "velune:twincle";
    EXPECT_EQ(gegl_operation_find_property(name, "pattern") != nullptr, twincle) << name;
    if (twincle) {
      gegl_node_get(op, "pattern", &pattern, nullptr);
      EXPECT_EQ(pattern, kSunnyCross);
    }
    // Every int32 is a setting.
    for (const char* property : {"range", "value"}) {
      const GParamSpecInt* pspec = G_PARAM_SPEC_INT(gegl_operation_find_property(name, property));
      EXPECT_EQ(pspec->minimum, INT_MIN) << name << " " << property;
      EXPECT_EQ(pspec->maximum, INT_MAX) << name << " " << property;
    }
    EXPECT_NE(gegl_operation_get_key(name, "title"), nullptr) << name;
    EXPECT_NE(gegl_operation_get_key(name, "description"), nullptr) << name;
    EXPECT_STREQ(gegl_operation_get_key(name, "categories"), "light") << name;
    g_object_unref(graph);
  }
}

// The new controls as properties: each region is cut from the core's render
// with the same controls, and the properties declare the tables' ranges.
TEST(GeglOps, NewControlsRenderAsTheCore) {
  const Bytes picture = MakePicture(kWidth, kHeight);
  GeglBuffer* buffer = MakeBuffer(picture, kPicture);
  struct Controls {
    FilterKind filter;
    int threshold, softness, lightColor;
    const char* tint;
    int arms;
    double angle;
    bool effectOnly;
  };
  const Controls cases[] = {
      {FilterKind::kFlare, 240, 10, kOwnColor, "#ffffff", 0, 0, false},
      {FilterKind::kFlare, 100, 60, kTintColor, "#2080ff", 0, 0, true},
      {FilterKind::kTwincle, 240, 10, kOwnColor, "#ffffff", 0, 0, false},
      {FilterKind::kTwincle, 50, 0, kTintedColor, "#ff8000", 6, 17.5, false},
      {FilterKind::kTwincle, 0, 0, kOwnColor, "#ffffff", 5, -90, true},
  };
  for (const Controls& k : cases) {
    FilterParams params = PhotoDefaults(k.filter);
    params.range = 7;
    params.threshold = k.threshold;
    params.softness = k.softness;
    params.lightColor = k.lightColor;
    GeglColor* tint = gegl_color_new(k.tint);
    uint8_t rgb[3];
    gegl_color_get_pixel(tint, babl_format("R'G'B' u8"), rgb);
    params.tint = DrawColorFromRgb(rgb[0], rgb[1], rgb[2]);
    params.arms = k.arms;
    params.angle = k.angle;
    params.effectOnly = k.effectOnly;
    Bytes whole(picture.size());
    const ImageView view = PackedView(picture.data(), whole.data(), kWidth, kHeight, ChannelOrder::kRgba);
    RenderFilter(view, WholePicture(view), params);

    GeglNode* graph = gegl_node_new();
    GeglNode* source = gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", buffer, nullptr);
    GeglNode* op = gegl_node_new_child(graph, "operation", k.filter == FilterKind::kFlare ? "velune:flare" : "velune:twincle",
                                       "range", 7, "threshold", k.threshold, "softness", k.softness, "light-color",
                                       k.lightColor, "tint", tint, "effect-only", k.effectOnly, nullptr);
    if (k.filter == FilterKind::kTwincle) gegl_node_set(op, "arms", k.arms, "angle", k.angle, nullptr);
    gegl_node_link(source, op);
    for (const Area& region : kRegions) {
      Bytes out(static_cast<size_t>(region.width) * static_cast<size_t>(region.height) * 4, 0);
      const GeglRectangle rect{region.x, region.y, region.width, region.height};
      gegl_node_blit(op, 1.0, &rect, EightBit(), out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
      EXPECT_TRUE(SameBytes(out, Cut(whole, kPicture, region))) << FilterName(k.filter) << " " << Describe(region);
    }
    g_object_unref(tint);
    g_object_unref(graph);
  }
  g_object_unref(buffer);

  for (const FilterKind kind : {FilterKind::kFlare, FilterKind::kTwincle}) {
    const char* name = kind == FilterKind::kFlare ? "velune:flare" : "velune:twincle";
    for (const ParamDef& def : ParamsOf(kind)) {
      GParamSpec* pspec = gegl_operation_find_property(name, def.name);
      ASSERT_NE(pspec, nullptr) << name << " " << def.name;
      if (def.type == ParamType::kInt) {
        EXPECT_EQ(G_PARAM_SPEC_INT(pspec)->minimum, def.minimum) << def.name;
        EXPECT_EQ(G_PARAM_SPEC_INT(pspec)->maximum, def.maximum) << def.name;
        EXPECT_EQ(G_PARAM_SPEC_INT(pspec)->default_value, def.defaultValue) << def.name;
      } else if (def.type == ParamType::kDouble) {
        EXPECT_EQ(G_PARAM_SPEC_DOUBLE(pspec)->minimum, def.minimum) << def.name;
        EXPECT_EQ(G_PARAM_SPEC_DOUBLE(pspec)->maximum, def.maximum) << def.name;
      }
    }
  }
}

// The area each region is computed from (the host kit's RenderRegion, which
// the GEGL and GIMP adapters render through): rendered alone, with its own
// edges as the rectangle's, it gives the region the whole picture's pixels. A
// picture full of lights, so that a source missing from the area shows.
TEST(RegionRender, NeededAreaGivesTheRegionTheWholePicturesPixels) {
  const int32_t width = 47, height = 38;
  Bytes picture = MakePicture(width, height);
  for (size_t i = 0; i < picture.size(); i += 4) {
    if (picture[i + 3] == 255 && picture[i] == 0 && picture[i + 1] == 0 && picture[i + 2] == 0) {
      picture[i] = static_cast<uint8_t>(40 + i % 150);
    }
  }
  const Area whole{0, 0, width, height};
  const Area regions[] = {{0, 0, 1, 1}, {20, 15, 1, 1}, {1, 1, 5, 3},     {9, 7, 13, 11},
                          {0, 30, 47, 8}, {40, 0, 7, 38}, {5, 5, 37, 28}, {-4, 10, 10, 40}};
  for (const Case& c : kCases) {
    const Bytes expected = RenderWhole(c, picture, width, height);
    for (const Area& region : regions) {
      RenderOptions options;
      options.threads = 1;
      Area written{};
      Bytes rendered;
      const auto read = [&](const Area& area, uint8_t* pixels) {
        const Bytes cut = Cut(picture, whole, area);
        std::memcpy(pixels, cut.data(), cut.size());
      };
      const auto write = [&](const Area& inside, const uint8_t* pixels, size_t rowBytes) {
        written = inside;
        for (int32_t y = 0; y < inside.height; ++y)
          rendered.insert(rendered.end(), pixels + static_cast<size_t>(y) * rowBytes,
                          pixels + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(inside.width) * 4);
      };
      ASSERT_TRUE(RenderRegion(SettingsFor(c), whole, region, options, nullptr, read, write));
      const Area inside = Intersect(whole, region);
      EXPECT_EQ(written.x, inside.x);
      EXPECT_EQ(written.y, inside.y);
      EXPECT_EQ(written.width, inside.width);
      EXPECT_EQ(written.height, inside.height);
      EXPECT_TRUE(SameBytes(rendered, Cut(expected, whole, inside)))
          << Describe(c) << " " << Describe(region);
    }
  }
}

}  // namespace
}  // namespace velune::gegl_plugin

int main(int argc, char** argv) {
  setenv("GEGL_TILE_SIZE", "16x8", 1);
  gegl_init(&argc, &argv);
  gegl_load_module_directory(VELUNE_GEGL_MODULE_DIR);
  ::testing::InitGoogleTest(&argc, argv);
  int result = 1;
  if (gegl_has_operation("velune:flare") && gegl_has_operation("velune:twincle")) {
    result = RUN_ALL_TESTS();
  } else {
    std::fprintf(stderr, "gegl_ops_test: the module in %s was not loaded\n", VELUNE_GEGL_MODULE_DIR);
  }
  gegl_exit();
  return result;
}
