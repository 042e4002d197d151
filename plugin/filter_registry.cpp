/*
 * Fills a fixed array of owned filters from the front, so filterCount bounds both lookup and
 * deletion.
 */
#include "plugin/filter_registry.h"

#include "framework/bounded_copy.h"
#include "framework/texts.h"

namespace velune {

FilterRegistry::FilterRegistry() : filterCount(0), notice{}, filters{} {
  // The zeroed array has one byte more than this limit, which keeps a full 127-byte notice
  // NUL-terminated.
  BoundedCopy(notice, texts::kDefaultNotice, kNoticeLength);
}

FilterRegistry::~FilterRegistry() {
  for (int32_t i = 0; i < filterCount; ++i) {
    delete filters[i];
  }
}

void FilterRegistry::AddFilter(FilterBase* filter) {
  if (filterCount >= kCapacity) return;
  filters[filterCount] = filter;
  ++filterCount;
}

FilterBase* FilterRegistry::Filter(int32_t index) const {
  // With two slots counted, index 2 already gives null.
  if (index < 0 || index >= filterCount) return nullptr;
  return filters[index];
}

}  // namespace velune
