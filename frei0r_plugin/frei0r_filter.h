// The frei0r adapter shared by both filters: one instance per frame size, its
// parameters in frei0r's units (doubles and colour components in [0, 1]), how
// they map to the filter settings, and the guarded render of one frame. Each
// shared object names its filter in kThisFilter; the exported f0r_* functions
// (frei0r_exports.cpp) hand everything to the code here.
#pragma once

#include <cstdint>

// Debian's frei0r.h declares the f0r_* functions without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include "filters/params/filter_params.h"
#include "framework/host_types.h"
#include "framework/image_view.h"

namespace velune::frei0r {

using velune::FilterKind;

// The filter of this shared object, defined in velune_flare.cpp or
// velune_twincle.cpp.
extern const FilterKind kThisFilter;

// What the host shows of a filter.
struct FilterDescription {
  const char* name;  // the shared object's name without .so
  const char* explanation;
};
const FilterDescription& Describe(FilterKind kind);

// The pixel layout both filters ask their host for, handed to the render call
// as it is. The renderer takes either byte order at the same cost; red first
// is what the hosts have at hand: ffmpeg converts nothing for an rgba input
// or output and melt's images are RGBA, while the blue-first model costs them
// a conversion each way.
constexpr int kColorModel = F0R_COLOR_MODEL_RGBA8888;
constexpr ChannelOrder kChannelOrder = ChannelOrder::kRgba;

// The parameters are the filter's parameter table in its order
// (filters/params/filter_params.h), each on frei0r's [0, 1] scale as
// Frei0rToValue maps it: Range and Value round(x × 100) up to 0.5 (so 0.1
// gives 10, as it always has), then on to 1000 at 1 (filters/params/common_params.h);
// the source a bool ("draw-color-only"); the pattern by quarters; colours
// each component round(c × 255), clamped. An instance keeps every control
// of the largest table (kMaxParamCount, which the core asserts).

// The frei0r type of a control.
int Frei0rType(const ParamDef& def);
// The value of a frei0r colour, 0xRRGGBB.
uint32_t PackedFrei0rColor(const f0r_param_color_t& color);

// One filter instance: the frame size from f0r_construct and the parameter
// values as the host last set them (handed back unchanged by get_param).
struct Instance {
  FilterKind kind;
  int32_t width;
  int32_t height;
  double values[kMaxParamCount];
  f0r_param_color_t colors[kMaxParamCount];
};

// The run's controls from the values a host set, each held to its range.
FilterParams InstanceParams(const Instance& instance);

int ParamCount(FilterKind kind);
// Null for a frame size the renderer cannot address, or without memory.
Instance* NewInstance(FilterKind kind, unsigned int width, unsigned int height) noexcept;
void GetParamInfo(FilterKind kind, f0r_param_info_t* info, int index) noexcept;
void SetParam(Instance* instance, const void* param, int index) noexcept;
void GetParam(const Instance* instance, void* param, int index) noexcept;

// Renders inframe into outframe, both width × height pixels of 4 bytes in
// kColorModel's order; they may be the same buffer. Never throws: when
// the memory for a run cannot be had, outframe gets the unchanged input.
void Update(const Instance* instance, const uint32_t* inframe, uint32_t* outframe) noexcept;

}  // namespace velune::frei0r
