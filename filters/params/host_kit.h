// What every host adapter does alike, over the core's descriptors: the
// controls' values kept by table position, and a region of the output
// rendered from the part of the input it depends on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "filters/params/filter_params.h"

namespace velune {

// One value per control of a filter, in table order (what a host's property
// ids, parameter indexes or kept data count by): numbers, bools and enums
// as GetParam gives them, a colour 0xRRGGBB.
class ParamValues {
 public:
  // The photo defaults.
  explicit ParamValues(FilterKind kind);
  // The values of params.
  static ParamValues Of(const FilterParams& params);

  FilterKind Kind() const { return kind_; }
  size_t Count() const { return count_; }
  const ParamDef& Def(size_t index) const { return ParamsOf(kind_)[index]; }
  double& operator[](size_t index) { return values_[index]; }
  double operator[](size_t index) const { return values_[index]; }
  const double* Data() const { return values_.data(); }
  // The run's controls: the photo defaults, then every value held to its range.
  FilterParams Params() const;

 private:
  FilterKind kind_;
  size_t count_;
  std::array<double, kMaxParamCount> values_{};
};

// Where a region's pixels go: inside (the region cut to the picture), rows
// of rowBytes, RGBA of the render's sample type.
using WriteArea = std::function<void(const Area& inside, const uint8_t* pixels, size_t rowBytes)>;
// Fills pixels with the area of the input, rows of area.width pixels, RGBA
// of the render's sample type.
using ReadArea = std::function<void(const Area& area, uint8_t* pixels)>;

// Renders region of a picture of RGBA pixels of sample (R'G'B'A u8, u16 or
// float; a deeper one through RenderFilter's rule for it): reads its NeededArea,
// renders that as a picture of its own (its edges the rectangle's) and
// writes region's part, the pixels of a whole-picture render. True when
// there was nothing to render; false, nothing written, when the memory
// cannot be had or the render failed. Never throws but what read or write
// throw.
bool RenderRegion(const FilterParams& params, const Area& picture, const Area& region, const RenderOptions& options,
                  ProgressSink* progress, const ReadArea& read, const WriteArea& write,
                  SampleType sample = SampleType::kU8);

}  // namespace velune
