// The frei0r adapter's instances, parameters and guarded render.
#include "frei0r_plugin/frei0r_filter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "filters/flare/flare_render.h"
#include "filters/twincle/twincle_render.h"
#include "framework/image_view.h"
#include "framework/render_frame.h"

namespace velune::frei0r {

namespace {

// x within [0, 1]; NaN, which no comparison holds for, becomes 0.
double UnitInterval(double x) {
  if (!(x >= 0.0)) return 0.0;
  return x <= 1.0 ? x : 1.0;
}

struct ParamDef {
  const char* name;
  int type;
  const char* explanation;
};

ParamDef Definition(FilterKind kind, int index) {
  const FilterDescription& d = Describe(kind);
  switch (index) {
    case kRangeParam:
      return {"range", F0R_PARAM_DOUBLE, d.rangeExplanation};
    case kValueParam:
      return {"value", F0R_PARAM_DOUBLE, d.valueExplanation};
    case kDrawColorOnlyParam:
      return {"draw-color-only", F0R_PARAM_BOOL,
              "Light sources: only the pixels of the drawing colour when set, else every visible non-black pixel "
              "(default)"};
    case kDrawColorParam:
      return {"draw-color", F0R_PARAM_COLOR, "The drawing colour of draw-color-only (default black)"};
    case kPatternParam:
      if (kind == FilterKind::kTwincle)
        return {"pattern", F0R_PARAM_DOUBLE,
                "Streak pattern by quarters: below 0.25 cross, below 0.5 sunny cross (default 0.25), below 0.75 "
                "snow cross, else diagonal cross"};
      break;
    default:
      break;
  }
  return {nullptr, -1, nullptr};
}

// The frei0r values of a setting: the defaults of the module's settings file.
constexpr double kDefaultScaled = 0.1;  // Range 10, Value 10
constexpr double kDefaultPattern = 0.25;  // sunny cross

FlareSettings FlareSettingsOf(const Instance& in) {
  return FlareSettings{ScaledSetting(in.range), ScaledSetting(in.value), ReplaceSetting(in.drawColorOnly)};
}

TwincleSettings TwincleSettingsOf(const Instance& in) {
  return TwincleSettings{ScaledSetting(in.range), ScaledSetting(in.value), ReplaceSetting(in.drawColorOnly),
                         PatternSetting(in.pattern)};
}

// Where parameter index of an instance is kept, and its size; null for an
// index the filter does not have.
void* ParamField(Instance& in, int index, size_t* size) {
  if (index < 0 || index >= ParamCount(in.kind)) return nullptr;
  *size = sizeof(double);
  switch (index) {
    case kRangeParam: return &in.range;
    case kValueParam: return &in.value;
    case kDrawColorOnlyParam: return &in.drawColorOnly;
    case kDrawColorParam: *size = sizeof(f0r_param_color_t); return &in.drawColor;
    default: return &in.pattern;
  }
}

bool Overlap(const void* a, const void* b, size_t bytes) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + bytes && y < x + bytes;
}

}  // namespace

int32_t ScaledSetting(double x) { return static_cast<int32_t>(std::lround(UnitInterval(x) * kScaleMaximum)); }

int32_t ReplaceSetting(double drawColorOnly) { return drawColorOnly >= 0.5 ? kDrawColorOnly : kWholeImage; }

int32_t PatternSetting(double x) {
  const auto quarter = static_cast<int32_t>(UnitInterval(x) * 4.0);
  return quarter > kDiagonalCross ? kDiagonalCross : quarter;
}

DrawColor DrawColorSetting(const f0r_param_color_t& color) {
  const auto byte = [](float c) { return static_cast<uint8_t>(std::lround(UnitInterval(c) * 255.0)); };
  return DrawColorFromRgb(byte(color.r), byte(color.g), byte(color.b));
}

const FilterDescription& Describe(FilterKind kind) {
  static constexpr FilterDescription kFlare{
      "velune_flare", "Flare: every light source adds a soft glow of its own colour to the pixels around it",
      "Glow radius: round(range x 100) pixels (default 0.1, 10 pixels)",
      "Glow strength: round(value x 100) (default 0.1, strength 10)"};
  static constexpr FilterDescription kTwincle{
      "velune_twincle",
      "Twincle: every light source sends out thin fading streaks of its own colour in one of four patterns",
      "Streak length: round(range x 100) pixels (default 0.1, 10 pixels)",
      "Streak strength: round(value x 100) (default 0.1, strength 10)"};
  return kind == FilterKind::kTwincle ? kTwincle : kFlare;
}

int ParamCount(FilterKind kind) { return kind == FilterKind::kTwincle ? 5 : 4; }

Instance* NewInstance(FilterKind kind, unsigned int width, unsigned int height) noexcept {
  // The renderer addresses pixels with 32-bit widths, heights and pitches, and
  // a frame's bytes must be countable.
  if (width > static_cast<unsigned int>(INT32_MAX) || height > static_cast<unsigned int>(INT32_MAX)) return nullptr;
  if (height != 0 && width > static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(uint32_t) / height) return nullptr;
  Instance* instance = new (std::nothrow) Instance;
  if (instance == nullptr) return nullptr;
  *instance = Instance{kind,           static_cast<int32_t>(width), static_cast<int32_t>(height),
                       kDefaultScaled, kDefaultScaled,               0.0,
                       {0.0f, 0.0f, 0.0f}, kDefaultPattern};
  return instance;
}

void GetParamInfo(FilterKind kind, f0r_param_info_t* info, int index) noexcept {
  if (info == nullptr) return;
  const ParamDef def = Definition(kind, index);
  if (def.name == nullptr) return;
  info->name = def.name;
  info->type = def.type;
  info->explanation = def.explanation;
}

void SetParam(Instance* instance, const void* param, int index) noexcept {
  if (instance == nullptr || param == nullptr) return;
  size_t size = 0;
  if (void* field = ParamField(*instance, index, &size)) std::memcpy(field, param, size);
}

void GetParam(const Instance* instance, void* param, int index) noexcept {
  if (instance == nullptr || param == nullptr) return;
  size_t size = 0;
  if (const void* field = ParamField(const_cast<Instance&>(*instance), index, &size)) std::memcpy(param, field, size);
}

void Update(const Instance* instance, const uint32_t* inframe, uint32_t* outframe) noexcept {
  if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
  const size_t pixels = static_cast<size_t>(instance->width) * static_cast<size_t>(instance->height);
  const size_t bytes = pixels * sizeof(uint32_t);
  // The renderer reads its light sources from an unchanged input: a host that
  // renders in place gets a copy of its frame as the source.
  const uint32_t* source = inframe;
  std::unique_ptr<uint32_t[]> copy;
  try {
    if (Overlap(inframe, outframe, bytes)) {
      copy.reset(new uint32_t[pixels]);
      std::memcpy(copy.get(), inframe, bytes);
      source = copy.get();
    }
    const ImageView view = PackedView(source, outframe, instance->width, instance->height, kChannelOrder);
    const DrawColor color = DrawColorSetting(instance->drawColor);
    if (instance->kind == FilterKind::kFlare)
      RenderFlare(view, WholePicture(view), FlareSettingsOf(*instance), color);
    else
      RenderTwincle(view, WholePicture(view), TwincleSettingsOf(*instance), color);
  } catch (...) {
    // Nothing may cross into the host: the frame goes out as it came in.
    if (source != outframe) std::memmove(outframe, source, bytes);
  }
}

}  // namespace velune::frei0r
