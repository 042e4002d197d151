// The frei0r filters through their C interface, as a host loads them: both
// shared objects opened at once, their descriptions and defaults, the mapping
// of parameter values to settings (against the render call with the settings
// the mapping promises), rendering in place, instances on several threads at
// once and runs without memory. Operator new is replaced here, so that a
// test can make every allocation of the plug-ins fail.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "filters/flare/flare_render.h"
#include "filters/params/filter_params.h"
#include "filters/twincle/twincle_render.h"
#include "framework/image_view.h"
#include "framework/render_frame.h"
#include "settings/settings.h"

extern "C" {
#include <frei0r.h>
}

namespace {

std::atomic<bool> gFailAllocations{false};

}  // namespace

// Every form of the plain operators, so that none of them comes from a
// sanitizer's runtime while another comes from here. Out of line, so that the
// compiler sees no free of a pointer from new.
namespace {

__attribute__((noinline)) void* Allocate(std::size_t size) {
  if (gFailAllocations.load()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

__attribute__((noinline)) void* AllocateOrThrow(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace velune {
namespace {

// Every allocation fails while one of these lives.
class NoMemory {
 public:
  NoMemory() { gFailAllocations = true; }
  ~NoMemory() { gFailAllocations = false; }
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;
};

// The f0r_* functions of one shared object.
struct Plugin {
  void* handle = nullptr;
  void (*getPluginInfo)(f0r_plugin_info_t*) = nullptr;
  void (*getParamInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned int, unsigned int) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
  void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*, uint32_t*) = nullptr;
};

template <typename F>
void Find(void* handle, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(handle, name));
  ASSERT_NE(*out, nullptr) << name;
}

// Both filters stay loaded together for the whole test program, as in a host
// that scans its frei0r folder.
const Plugin& Load(bool twincle) {
  static Plugin plugins[2];
  Plugin& p = plugins[twincle ? 1 : 0];
  if (p.handle == nullptr) {
    p.handle = dlopen(twincle ? VELUNE_TWINCLE_SO : VELUNE_FLARE_SO, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(p.handle, nullptr) << dlerror();
    if (p.handle == nullptr) return p;
    int (*init)() = nullptr;
    Find(p.handle, "f0r_init", &init);
    if (init != nullptr) {
      EXPECT_EQ(init(), 1);
    }
    Find(p.handle, "f0r_get_plugin_info", &p.getPluginInfo);
    Find(p.handle, "f0r_get_param_info", &p.getParamInfo);
    Find(p.handle, "f0r_construct", &p.construct);
    Find(p.handle, "f0r_destruct", &p.destruct);
    Find(p.handle, "f0r_set_param_value", &p.setParam);
    Find(p.handle, "f0r_get_param_value", &p.getParam);
    Find(p.handle, "f0r_update", &p.update);
    Find(p.handle, "f0r_update2", &p.update2);
  }
  return p;
}

// The parameters of one run in frei0r's units.
struct Params {
  double range = 0.1;
  double value = 0.1;
  double drawColorOnly = 0.0;
  f0r_param_color_t drawColor{0.0f, 0.0f, 0.0f};
  double pattern = 0.25;
  double threshold = 0.0;  // today's light: every source shines
};

// The index of the threshold, the first control after the settings record's.
int ThresholdIndex(bool twincle) { return twincle ? 5 : 4; }

void Apply(const Plugin& p, f0r_instance_t instance, Params params, bool twincle) {
  p.setParam(instance, &params.range, 0);
  p.setParam(instance, &params.value, 1);
  p.setParam(instance, &params.drawColorOnly, 2);
  p.setParam(instance, &params.drawColor, 3);
  if (twincle) p.setParam(instance, &params.pattern, 4);
  p.setParam(instance, &params.threshold, ThresholdIndex(twincle));
}

constexpr uint32_t kWidth = 61;
constexpr uint32_t kHeight = 37;
// A pixel in frei0r's RGBA8888 byte order.
struct Rgba {
  uint8_t r, g, b, a;
};
constexpr Rgba kLightColor{0xc8, 0x90, 0x30, 255};  // the drawing colour of the tests

// A dark frame with scattered lights of several colours, some partly
// transparent, some of kLightColor, in frei0r's RGBA8888 bytes.
std::vector<uint32_t> Frame() {
  std::vector<uint32_t> frame(kWidth * kHeight);
  uint32_t state = 12345;
  for (uint32_t& pixel : frame) {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 16;
    Rgba p{0, 0, 0, 255};
    if (r % 23 == 0) p = kLightColor;
    else if (r % 11 == 0) p = Rgba{200, static_cast<uint8_t>(r >> 3), static_cast<uint8_t>(r), 255};
    else if (r % 13 == 0) p = Rgba{40, 250, 90, static_cast<uint8_t>(r >> 5)};
    std::memcpy(&pixel, &p, 4);
  }
  return frame;
}

ImageView View(const std::vector<uint32_t>& in, std::vector<uint32_t>& out) {
  const ImageView view = PackedView(in.data(), out.data(), static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight), ChannelOrder::kRgba);
  return view;
}

const DrawColor kLightDrawColor = DrawColorFromRgb(kLightColor.r, kLightColor.g, kLightColor.b);

// kLightColor as a host hands it over: bytes / 255 as floats.
f0r_param_color_t LightComponents() {
  return f0r_param_color_t{kLightColor.r / 255.0f, kLightColor.g / 255.0f, kLightColor.b / 255.0f};
}

std::vector<uint32_t> ExpectedFlare(const std::vector<uint32_t>& in, FlareSettings settings, DrawColor color) {
  std::vector<uint32_t> out(in.size());
  const ImageView view = View(in, out);
  RenderFlare(view, WholePicture(view), settings, color);
  return out;
}

std::vector<uint32_t> ExpectedTwincle(const std::vector<uint32_t>& in, TwincleSettings settings, DrawColor color) {
  std::vector<uint32_t> out(in.size());
  const ImageView view = View(in, out);
  RenderTwincle(view, WholePicture(view), settings, color);
  return out;
}

std::vector<uint32_t> Render(bool twincle, const Params* params, const std::vector<uint32_t>& in) {
  const Plugin& p = Load(twincle);
  f0r_instance_t instance = p.construct(kWidth, kHeight);
  EXPECT_NE(instance, nullptr);
  if (params != nullptr) Apply(p, instance, *params, twincle);
  std::vector<uint32_t> out(in.size());
  p.update(instance, 0.0, in.data(), out.data());
  p.destruct(instance);
  return out;
}

TEST(Frei0rPlugin, DescribesEachFilterAndItsParameters) {
  struct Row {
    bool twincle;
    const char* name;
    int params;
  };
  struct Param {
    const char* name;
    int type;
  };
  const std::vector<Param> flare = {{"range", F0R_PARAM_DOUBLE},       {"value", F0R_PARAM_DOUBLE},
                                    {"draw-color-only", F0R_PARAM_BOOL}, {"draw-color", F0R_PARAM_COLOR},
                                    {"threshold", F0R_PARAM_DOUBLE},   {"softness", F0R_PARAM_DOUBLE},
                                    {"light-color", F0R_PARAM_DOUBLE}, {"tint", F0R_PARAM_COLOR},
                                    {"effect-only", F0R_PARAM_BOOL},   {"one-per-highlight", F0R_PARAM_BOOL}};
  const std::vector<Param> twincle = {{"range", F0R_PARAM_DOUBLE},       {"value", F0R_PARAM_DOUBLE},
                                      {"draw-color-only", F0R_PARAM_BOOL}, {"draw-color", F0R_PARAM_COLOR},
                                      {"pattern", F0R_PARAM_DOUBLE},     {"threshold", F0R_PARAM_DOUBLE},
                                      {"softness", F0R_PARAM_DOUBLE},    {"light-color", F0R_PARAM_DOUBLE},
                                      {"tint", F0R_PARAM_COLOR},         {"arms", F0R_PARAM_DOUBLE},
                                      {"angle", F0R_PARAM_DOUBLE},       {"effect-only", F0R_PARAM_BOOL},
                                      {"one-per-highlight", F0R_PARAM_BOOL}};
  for (const Row& row : {Row{false, "velune_flare", 10}, Row{true, "velune_twincle", 13}}) {
    const std::vector<Param>& params = row.twincle ? twincle : flare;
    SCOPED_TRACE(row.name);
    const Plugin& p = Load(row.twincle);
    ASSERT_NE(p.handle, nullptr);
    f0r_plugin_info_t info{};
    p.getPluginInfo(&info);
    EXPECT_STREQ(info.name, row.name);
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.major_version, VELUNE_VERSION_MAJOR);
    EXPECT_EQ(info.minor_version, VELUNE_VERSION_MINOR);
    EXPECT_EQ(info.num_params, row.params);
    for (int i = 0; i < row.params; ++i) {
      f0r_param_info_t param{};
      p.getParamInfo(&param, i);
      EXPECT_STREQ(param.name, params[static_cast<size_t>(i)].name);
      EXPECT_EQ(param.type, params[static_cast<size_t>(i)].type);
      EXPECT_NE(param.explanation, nullptr);
    }
  }
}

std::vector<uint32_t> ExpectedPhoto(const std::vector<uint32_t>& in, FilterKind kind) {
  std::vector<uint32_t> out(in.size());
  const ImageView view = View(in, out);
  RenderFilter(view, WholePicture(view), PhotoDefaults(kind));
  return out;
}

TEST(Frei0rPlugin, NewInstancesHoldAndRenderThePhotoDefaults) {
  const std::vector<uint32_t> in = Frame();
  EXPECT_EQ(Render(false, nullptr, in), ExpectedPhoto(in, FilterKind::kFlare));
  EXPECT_EQ(Render(true, nullptr, in), ExpectedPhoto(in, FilterKind::kTwincle));
  EXPECT_NE(ExpectedPhoto(in, FilterKind::kTwincle), ExpectedTwincle(in, kTwincleDefaults, DrawColorFromRgb(255, 255, 255)));
  // Threshold 0 alone gives the settings file's defaults.
  const Params today;
  EXPECT_EQ(Render(false, &today, in), ExpectedFlare(in, kFlareDefaults, DrawColorFromRgb(0, 0, 0)));
  EXPECT_EQ(Render(true, &today, in), ExpectedTwincle(in, kTwincleDefaults, DrawColorFromRgb(0, 0, 0)));

  const Plugin& p = Load(true);
  f0r_instance_t instance = p.construct(kWidth, kHeight);
  ASSERT_NE(instance, nullptr);
  double values[5] = {};
  for (int i : {0, 1, 2, 4}) p.getParam(instance, &values[i], i);
  f0r_param_color_t color{0.0f, 0.0f, 0.0f};
  p.getParam(instance, &color, 3);
  EXPECT_EQ(values[0], 0.1);
  EXPECT_EQ(values[1], 0.1);
  EXPECT_EQ(values[2], 0.0);
  EXPECT_EQ(values[4], 0.25);
  double threshold = 0.0;
  p.getParam(instance, &threshold, ThresholdIndex(true));
  EXPECT_EQ(threshold, 240.0 / 255.0);
  EXPECT_EQ(color.r + color.g + color.b, 3.0f);  // white
  // A value beyond [0, 1] is handed back as it was set; only the render clamps it.
  const double set = 7.5;
  p.setParam(instance, const_cast<double*>(&set), 0);
  double got = 0.0;
  p.getParam(instance, &got, 0);
  EXPECT_EQ(got, set);
  p.destruct(instance);
}

TEST(Frei0rPlugin, ParameterValuesMapToTheDocumentedSettings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const f0r_param_color_t light = LightComponents();
  struct Row {
    Params params;
    TwincleSettings settings;  // Flare takes the first three
    DrawColor color;
  };
  const DrawColor black = DrawColorFromRgb(0, 0, 0);
  const Row rows[] = {
      // range and value: round(x × 100) up to 0.5, then 50 + (x − 0.5) × 1900,
      // clamped to [0, 1], NaN as 0
      {{0.14, 0.29, 0.0, {}, 0.25}, {14, 29, kWholeImage, kSunnyCross}, black},
      {{0.005, 0.004, 0.0, {}, 0.25}, {1, 0, kWholeImage, kSunnyCross}, black},
      {{0.75, 0.6, 0.0, {}, 0.25}, {525, 240, kWholeImage, kSunnyCross}, black},
      {{nan, 2.0, 0.0, {}, 0.25}, {0, 1000, kWholeImage, kSunnyCross}, black},
      {{-3.0, nan, 0.0, {}, 0.25}, {0, 0, kWholeImage, kSunnyCross}, black},
      // pattern by quarters
      {{0.1, 0.1, 0.0, {}, 0.2499}, {10, 10, kWholeImage, kCross}, black},
      {{0.1, 0.1, 0.0, {}, 0.5}, {10, 10, kWholeImage, kSnowCross}, black},
      {{0.1, 0.1, 0.0, {}, 0.7499}, {10, 10, kWholeImage, kSnowCross}, black},
      {{0.1, 0.1, 0.0, {}, 0.75}, {10, 10, kWholeImage, kDiagonalCross}, black},
      {{0.1, 0.1, 0.0, {}, 9.0}, {10, 10, kWholeImage, kDiagonalCross}, black},
      {{0.1, 0.1, 0.0, {}, nan}, {10, 10, kWholeImage, kCross}, black},
      // the source mode is a frei0r bool: [0.5, 1] is true; the colour's
      // components are round(c × 255), clamped
      {{0.2, 0.4, 0.49, light, 0.0}, {20, 40, kWholeImage, kCross}, kLightDrawColor},
      {{0.2, 0.4, 0.5, light, 0.0}, {20, 40, kDrawColorOnly, kCross}, kLightDrawColor},
      {{0.2, 0.4, 1.0, light, 0.75}, {20, 40, kDrawColorOnly, kDiagonalCross},
       kLightDrawColor},
      {{0.2, 0.4, 1.0, {2.0f, -1.0f, 0.5f}, 0.5}, {20, 40, kDrawColorOnly, kSnowCross}, DrawColorFromRgb(255, 0, 128)},
  };
  const std::vector<uint32_t> in = Frame();
  for (const Row& row : rows) {
    SCOPED_TRACE("range " + std::to_string(row.params.range) + ", value " + std::to_string(row.params.value) +
                 ", pattern " + std::to_string(row.params.pattern) + ", draw " +
                 std::to_string(row.params.drawColorOnly));
    const FlareSettings flare{row.settings.Range, row.settings.Value, row.settings.Replace};
    EXPECT_EQ(Render(false, &row.params, in), ExpectedFlare(in, flare, row.color));
    EXPECT_EQ(Render(true, &row.params, in), ExpectedTwincle(in, row.settings, row.color));
  }
}

// The new controls on frei0r's scale, each held to its range: threshold and
// softness x × 255, the light colour by thirds, arms x × 16, angle x × 360.
TEST(Frei0rPlugin, NewControlsMapToTheTablesValues) {
  const std::vector<uint32_t> in = Frame();
  struct Row {
    bool twincle;
    std::vector<std::pair<int, double>> values;  // index, frei0r value
    f0r_param_color_t tint;
    FilterParams expected;
  };
  const auto with = [](FilterKind kind, auto change) {
    FilterParams p = PhotoDefaults(kind);
    change(p);
    return p;
  };
  const Row rows[] = {
      {false, {{4, 100.0 / 255}, {5, 2.0}, {6, 0.5}, {8, 1.0}}, {0.0f, 0.5f, 1.0f},
       with(FilterKind::kFlare, [](FilterParams& p) {
         p.threshold = 100;
         p.softness = 255;
         p.lightColor = kTintedColor;
         p.tint = DrawColorFromRgb(0, 128, 255);
         p.effectOnly = true;
       })},
      {true, {{5, -1.0}, {7, 1.0}, {9, 0.375}, {10, 0.25}}, {1.0f, 0.0f, 0.0f},
       with(FilterKind::kTwincle, [](FilterParams& p) {
         p.threshold = 0;
         p.lightColor = kTintColor;
         p.tint = DrawColorFromRgb(255, 0, 0);
         p.arms = 6;
         p.angle = 90;
       })},
  };
  for (const Row& row : rows) {
    const Plugin& p = Load(row.twincle);
    f0r_instance_t instance = p.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    for (const auto& [index, value] : row.values) p.setParam(instance, const_cast<double*>(&value), index);
    p.setParam(instance, const_cast<f0r_param_color_t*>(&row.tint), row.twincle ? 8 : 7);
    std::vector<uint32_t> out(in.size());
    p.update(instance, 0.0, in.data(), out.data());
    p.destruct(instance);
    std::vector<uint32_t> want(in.size());
    const ImageView view = View(in, want);
    RenderFilter(view, WholePicture(view), row.expected);
    EXPECT_EQ(out, want) << (row.twincle ? "twincle" : "flare");
  }
}

TEST(Frei0rPlugin, RendersInPlaceAsIntoAnotherBuffer) {
  const std::vector<uint32_t> in = Frame();
  const Params params{0.2, 0.3, 0.0, {}, 0.5};
  for (bool twincle : {false, true}) {
    const Plugin& p = Load(twincle);
    f0r_instance_t instance = p.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    Apply(p, instance, params, twincle);
    std::vector<uint32_t> frame = in;
    p.update(instance, 0.0, frame.data(), frame.data());
    EXPECT_EQ(frame, Render(twincle, &params, in)) << "twincle " << twincle;
    // f0r_update2 is the same for a filter: its first input in, the second and third unused.
    std::vector<uint32_t> out(in.size());
    p.update2(instance, 0.0, in.data(), nullptr, nullptr, out.data());
    EXPECT_EQ(out, frame) << "twincle " << twincle;
    p.destruct(instance);
  }
}

TEST(Frei0rPlugin, InstancesOnSeveralThreadsAtOnceRenderAsAlone) {
  // Each thread its own instance with its own settings, frame after frame.
  constexpr size_t kThreads = 6;
  const std::vector<uint32_t> in = Frame();
  std::vector<Params> params(kThreads);
  std::vector<std::vector<uint32_t>> expected(kThreads);
  for (size_t t = 0; t < kThreads; ++t) {
    const double n = static_cast<double>(t);
    params[t] = Params{0.05 + 0.03 * n, 0.1 + 0.05 * n, t % 3 == 0 ? 1.0 : 0.0, LightComponents(),
                       0.25 * static_cast<double>(t % 4)};
    expected[t] = Render(t % 2 == 1, &params[t], in);
  }
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool twincle = t % 2 == 1;
      const Plugin& p = Load(twincle);
      f0r_instance_t instance = p.construct(kWidth, kHeight);
      if (instance == nullptr) {
        mismatches[t] = -1;
        return;
      }
      Apply(p, instance, params[t], twincle);
      std::vector<uint32_t> out(in.size());
      for (int frame = 0; frame < 8; ++frame) {
        std::fill(out.begin(), out.end(), 0u);
        p.update(instance, frame / 25.0, in.data(), out.data());
        if (out != expected[t]) ++mismatches[t];
      }
      p.destruct(instance);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

TEST(Frei0rPlugin, WithoutMemoryAHostGetsNoInstanceOrAFrameItCanUse) {
  const std::vector<uint32_t> in = Frame();
  const Params params{0.2, 0.3, 0.0, {}, 0.25};
  for (bool twincle : {false, true}) {
    SCOPED_TRACE(twincle ? "twincle" : "flare");
    const Plugin& p = Load(twincle);
    {
      NoMemory none;
      EXPECT_EQ(p.construct(kWidth, kHeight), nullptr);
    }
    f0r_instance_t instance = p.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    Apply(p, instance, params, twincle);
    std::vector<uint32_t> out(in.size()), frame = in;
    {
      NoMemory none;
      // Into another buffer the plain renderer, which needs no memory, gives
      // the same frame; in place the copy of the input cannot be had and the
      // frame stays as it came in.
      p.update(instance, 0.0, in.data(), out.data());
      p.update(instance, 0.0, frame.data(), frame.data());
    }
    EXPECT_EQ(out, Render(twincle, &params, in));
    EXPECT_EQ(frame, in);
    p.destruct(instance);
  }
}

TEST(Frei0rPlugin, RefusesFramesTheRendererCannotAddressAndSurvivesNullFrames) {
  for (bool twincle : {false, true}) {
    const Plugin& p = Load(twincle);
    EXPECT_EQ(p.construct(0x80000000u, 1), nullptr);
    EXPECT_EQ(p.construct(1, 0x80000000u), nullptr);
    EXPECT_EQ(p.construct(0x7fffffffu, 0x7fffffffu), nullptr);  // more bytes than a buffer can hold
    // An empty frame touches nothing; null frames are ignored.
    f0r_instance_t empty = p.construct(0, 0);
    ASSERT_NE(empty, nullptr);
    uint32_t guard = 0xdeadbeef;
    p.update(empty, 0.0, &guard, &guard);
    EXPECT_EQ(guard, 0xdeadbeefu);
    f0r_instance_t instance = p.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    p.update(instance, 0.0, nullptr, &guard);
    p.update2(instance, 0.0, &guard, nullptr, nullptr, nullptr);
    EXPECT_EQ(guard, 0xdeadbeefu);
    p.destruct(instance);
    p.destruct(empty);
  }
}

}  // namespace
}  // namespace velune
