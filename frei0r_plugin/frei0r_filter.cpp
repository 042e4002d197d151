// The frei0r adapter's instances, parameters and guarded render.
#include "frei0r_plugin/frei0r_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/image_view.h"
#include "framework/render_frame.h"

namespace velune::frei0r {

namespace {

// c within [0, 1] as a byte: round(c × 255); NaN as 0.
uint32_t ComponentByte(float c) {
  // The negated comparison is true for NaN as well as for negatives, so lround never gets a NaN.
  // Halves round away from zero: 0.5 gives 127.5 and so 128.
  const double x = !(c >= 0.0f) ? 0.0 : (c <= 1.0f ? c : 1.0);
  return static_cast<uint32_t>(std::lround(x * 255.0));
}

size_t Count(FilterKind kind) { return velune::ParamsOf(kind).count; }

// "0.1" for a default on the [0, 1] scale.
std::string Short(double x) {
  // std::to_string writes six decimals: "0.100000" is cut to "0.1", and "100.000000" to "100." and
  // then "100". The zeros before the point survive because the cut stops at the point.
  std::string s = std::to_string(x);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// The explanation of a parameter: the control's line and its scale.
std::string Explain(const ParamDef& def) {
  std::string text = def.description;
  switch (def.type) {
    case ParamType::kInt:
    case ParamType::kDouble:
      // A knee strictly between 0 and 1 also keeps both divisions below from dividing by zero.
      if (def.frei0rKneeX > 0 && def.frei0rKneeX < 1) {
        // "x × 100 up to 0.5, then 50 + (x − 0.5) × 1900"
        const double below = (def.frei0rKneeValue - def.frei0rLow) / def.frei0rKneeX;
        // With low 0, a knee of 50 at x = 0.5 and high 1000, the slopes are 50 / 0.5 = 100 and 950
        // / 0.5 = 1900.
        const double above = (def.frei0rHigh - def.frei0rKneeValue) / (1 - def.frei0rKneeX);
        text += " (" + (def.frei0rLow != 0 ? Short(def.frei0rLow) + " + " : std::string()) + "x × " + Short(below) +
                " up to " + Short(def.frei0rKneeX) + ", then " + Short(def.frei0rKneeValue) + " + (x − " +
                Short(def.frei0rKneeX) + ") × " + Short(above);
      } else {
        text += " (" + Short(def.frei0rLow) + " + x × " + Short(def.frei0rHigh - def.frei0rLow);
      }
      // Closes the parenthesis that either branch opened. The default is given as the host's x,
      // not in the parameter's own units.
      text += std::string(def.type == ParamType::kInt ? ", rounded" : "") + "; default " +
              Short(ValueToFrei0r(def, def.defaultValue)) + ")";
      break;
    case ParamType::kBool: text += " (default " + std::string(def.defaultValue != 0 ? "on" : "off") + ")"; break;
    case ParamType::kEnum:
      // Frei0rType declares a two-way choice as a switch. When its frei0r name differs from its
      // own, the text says which choice "set" stands for: the second.
      if (def.choiceCount == 2 && std::string(def.frei0rName) != def.name) {
        text += " (set: " + std::string(def.choices[1].label) + "; default " +
                (ValueToFrei0r(def, def.defaultValue) >= 0.5 ? "set" : "not set") + ")";
      } else {
        text += " by equal parts from 0:";
        for (size_t i = 0; i < def.choiceCount; ++i) text += std::string(i == 0 ? " " : ", ") + def.choices[i].name;
        text += " (default " + Short(ValueToFrei0r(def, def.defaultValue)) + ")";
      }
      break;
    case ParamType::kColor: {
      text += " (default " + ColorHex(def.defaultValue) + ")";
      break;
    }
  }
  return text;
}

// The filter's place in the core's list.
size_t ListIndex(FilterKind kind) {
  // The kind must be in kFilters, as nothing else ends the search.
  size_t i = 0;
  while (kFilters[i]->kind != kind) ++i;
  return i;
}

// The explanations of every filter's parameters, made once.
const std::string& Explanation(FilterKind kind, size_t index) {
  // Function-local statics live until the module is unloaded, so the c_str() pointers that
  // GetParamInfo hands out stay valid. If building them throws, the next call tries again.
  static const auto texts = [] {
    std::array<std::vector<std::string>, std::size(kFilters)> made;
    for (size_t i = 0; i < made.size(); ++i)
      for (const ParamDef& def : kFilters[i]->params) made[i].push_back(Explain(def));
    return made;
  }();
  return texts[ListIndex(kind)][index];
}

// Where parameter index of an instance is kept, and its size; null for an
// index the filter does not have.
void* ParamField(Instance& in, int index, size_t* size) {
  if (index < 0 || index >= ParamCount(in.kind)) return nullptr;
  // colors and values are both indexed by the parameter's own index, so each parameter uses its
  // slot in one array and leaves the same slot of the other unused. Switches are doubles in frei0r
  // too and share values.
  if (velune::ParamsOf(in.kind)[static_cast<size_t>(index)].type == ParamType::kColor) {
    *size = sizeof(f0r_param_color_t);
    return &in.colors[index];
  }
  *size = sizeof(double);
  return &in.values[index];
}

bool Overlap(const void* a, const void* b, size_t bytes) {
  // Compared as integers, since ordering pointers into unrelated buffers is unspecified. The
  // ranges are half-open: 16 bytes at 100 and 16 at 116 only touch and do not overlap.
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + bytes && y < x + bytes;
}

}  // namespace

int Frei0rType(const ParamDef& def) {
  switch (def.type) {
    case ParamType::kBool: return F0R_PARAM_BOOL;
    case ParamType::kColor: return F0R_PARAM_COLOR;
    case ParamType::kEnum: return def.choiceCount == 2 ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
    case ParamType::kInt:
    case ParamType::kDouble: break;
  }
  return F0R_PARAM_DOUBLE;
}

uint32_t PackedFrei0rColor(const f0r_param_color_t& color) {
  // Red ends up in bits 16 to 23, green in 8 to 15, blue in 0 to 7: (1, 0.5, 0) gives 0xFF8000.
  return ComponentByte(color.r) << 16 | ComponentByte(color.g) << 8 | ComponentByte(color.b);
}

FilterParams InstanceParams(const Instance& in) {
  // Whatever the table has no entry for keeps its value from PhotoDefaults. Update builds this
  // anew for each frame, so a changed parameter counts from the next one.
  FilterParams params = PhotoDefaults(in.kind);
  const ParamTable table = velune::ParamsOf(in.kind);
  for (size_t i = 0; i < Count(in.kind); ++i) {
    const ParamDef& def = table[i];
    SetParam(params, def,
             def.type == ParamType::kColor ? PackedFrei0rColor(in.colors[i]) : Frei0rToValue(def, in.values[i]));
  }
  return params;
}

const FilterDescription& Describe(FilterKind kind) {
  static const auto names = [] {
    std::array<std::string, 2 * std::size(kFilters)> made;
    for (size_t i = 0; i < std::size(kFilters); ++i) {
      made[2 * i] = std::string("velune_") + kFilters[i]->name;
      made[2 * i + 1] = std::string(kFilters[i]->text.title) + ": " + kFilters[i]->text.description;
    }
    return made;
  }();
  // Must come after names: the descriptions point into those strings, name at 2i and text at 2i +
  // 1, which by now are in their final place.
  static const auto descriptions = [] {
    std::array<FilterDescription, std::size(kFilters)> made{};
    for (size_t i = 0; i < made.size(); ++i) made[i] = FilterDescription{names[2 * i].c_str(), names[2 * i + 1].c_str()};
    return made;
  }();
  return descriptions[ListIndex(kind)];
}

int ParamCount(FilterKind kind) { return static_cast<int>(Count(kind)); }

Instance* NewInstance(FilterKind kind, unsigned int width, unsigned int height) noexcept {
  // The renderer addresses pixels with 32-bit widths, heights and pitches, and
  // a frame's bytes must be countable.
  if (width > static_cast<unsigned int>(INT32_MAX) || height > static_cast<unsigned int>(INT32_MAX)) return nullptr;
  // Dividing the limit avoids a product that could overflow. With a 32-bit PTRDIFF_MAX, 536870911
  // pixels fit, so a height of 30000 allows widths up to 17895. A height of 0 skips the division.
  if (height != 0 && width > static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(uint32_t) / height) return nullptr;
  // A throwing new would end the process here, as the function is noexcept.
  Instance* instance = new (std::nothrow) Instance{};
  if (instance == nullptr) return nullptr;
  instance->kind = kind;
  instance->width = static_cast<int32_t>(width);
  instance->height = static_cast<int32_t>(height);
  const ParamTable table = velune::ParamsOf(kind);
  for (size_t i = 0; i < Count(kind); ++i) {
    const ParamDef& def = table[i];
    if (def.type == ParamType::kColor) {
      // The reverse of PackedFrei0rColor: a byte divided by 255 rounds back to the same byte
      // there, so an untouched default reaches the renderer exactly.
      const auto rgb = static_cast<uint32_t>(def.defaultValue);
      instance->colors[i] = f0r_param_color_t{static_cast<float>((rgb >> 16) & 255) / 255.0f,
                                              static_cast<float>((rgb >> 8) & 255) / 255.0f,
                                              static_cast<float>(rgb & 255) / 255.0f};
    } else {
      instance->values[i] = ValueToFrei0r(def, def.defaultValue);
    }
  }
  return instance;
}

void GetParamInfo(FilterKind kind, f0r_param_info_t* info, int index) noexcept {
  if (info == nullptr || index < 0 || index >= ParamCount(kind)) return;
  try {
    const ParamDef& def = velune::ParamsOf(kind)[static_cast<size_t>(index)];
    // Fetched before the first write to info, so that a failure leaves the host's record wholly
    // untouched.
    const std::string& explanation = Explanation(kind, static_cast<size_t>(index));
    info->name = def.frei0rName;
    info->type = Frei0rType(def);
    info->explanation = explanation.c_str();
  } catch (...) {
    // Without the memory for the explanations the host learns nothing of it.
  }
}

void SetParam(Instance* instance, const void* param, int index) noexcept {
  if (instance == nullptr || param == nullptr) return;
  size_t size = 0;
  // The value is stored as the host gave it, on the frei0r scale; InstanceParams converts it at
  // render time. An unknown index changes nothing.
  if (void* field = ParamField(*instance, index, &size)) std::memcpy(field, param, size);
}

void GetParam(const Instance* instance, void* param, int index) noexcept {
  if (instance == nullptr || param == nullptr) return;
  size_t size = 0;
  // The const_cast only lets ParamField serve both directions; the field is just read.
  if (const void* field = ParamField(const_cast<Instance&>(*instance), index, &size)) std::memcpy(param, field, size);
}

void Update(const Instance* instance, const uint32_t* inframe, uint32_t* outframe) noexcept {
  if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
  // NewInstance refused sizes whose byte count would not fit, so neither product overflows.
  const size_t pixels = static_cast<size_t>(instance->width) * static_cast<size_t>(instance->height);
  const size_t bytes = pixels * sizeof(uint32_t);
  // The renderer reads its light sources from an unchanged input: a host that
  // renders in place gets a copy of its frame as the source.
  const uint32_t* source = inframe;
  // Declared outside the try because the handler still reads through source. After a failed render
  // the copy holds the intact input, even if outframe is half written. If allocating the copy
  // failed, source is still inframe, which may partly overlap outframe, hence the memmove.
  std::unique_ptr<uint32_t[]> copy;
  try {
    if (Overlap(inframe, outframe, bytes)) {
      copy.reset(new uint32_t[pixels]);
      std::memcpy(copy.get(), inframe, bytes);
      source = copy.get();
    }
    const ImageView view = PackedView(source, outframe, instance->width, instance->height, kChannelOrder);
    RenderFilter(view, WholePicture(view), InstanceParams(*instance));
  } catch (...) {
    // Nothing may cross into the host: the frame goes out as it came in.
    if (source != outframe) std::memmove(outframe, source, bytes);
  }
}

}  // namespace velune::frei0r
