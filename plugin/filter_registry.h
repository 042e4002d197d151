// The one registry of the module: the notice it reports and the filters it
// owns, each at the index of its slot.
#pragma once

#include <cstdint>

#include "framework/filter_base.h"

namespace velune {

class FilterRegistry {
 public:
  static constexpr int32_t kCapacity = 256;
  static constexpr uint32_t kNoticeLength = 127;

  FilterRegistry();
  FilterRegistry(const FilterRegistry&) = delete;
  FilterRegistry& operator=(const FilterRegistry&) = delete;
  // Destroys the filters in index order; empty slots are skipped.
  virtual ~FilterRegistry();

  // Stores the filter (also an empty one) in the next slot and counts it;
  // does nothing once all slots are in use.
  void AddFilter(FilterBase* filter);

  // The filter at an index, or null for an empty slot and for any index
  // outside 0..filterCount-1.
  FilterBase* Filter(int32_t index) const;

  int32_t filterCount;
  char notice[kNoticeLength + 1];
  FilterBase* filters[kCapacity];
};

}  // namespace velune
