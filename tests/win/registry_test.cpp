// The registry on its own: slots, capacity and destruction order, with
// filters that record their own destruction.
#include "plugin/filter_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velune {
namespace {

// Filters append their id here when they are destroyed, so a test that lets a registry go out of
// scope can read which slots it deleted and in what order. The list is shared by the tests, so
// those that check it clear it first. They also keep the registry in an inner block, so that its
// destructor has run before the list is compared.
std::vector<int> g_destroyed;

class RecordingFilter final : public FilterBase {
 public:
  explicit RecordingFilter(int id) : id_(id) {}
  ~RecordingFilter() override { g_destroyed.push_back(id_); }
  // Returning the id lets a test tell which filter a slot holds; the parameters are ignored, so
  // nullptr will do.
  int32_t Execute(const ExecuteParams*) override { return id_; }

 private:
  int id_;
};

TEST(FilterRegistry, StartsEmptyWithTheDefaultNotice) {
  FilterRegistry registry;
  EXPECT_EQ(registry.filterCount, 0);
  EXPECT_STREQ(registry.notice, "Velune light filters: registry not yet populated. (c) 2026 Velune");
  EXPECT_EQ(registry.notice[FilterRegistry::kNoticeLength], '\0');
  for (const FilterBase* slot : registry.filters) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(registry.Filter(0), nullptr);
}

TEST(FilterRegistry, EmptySlotsAreCountedAndSkippedAtDestruction) {
  g_destroyed.clear();
  {
    FilterRegistry registry;
    registry.AddFilter(new RecordingFilter(10));
    registry.AddFilter(nullptr);  // a filter that could not be created
    registry.AddFilter(new RecordingFilter(12));
    // The null takes slot 1, so filter 12 sits at index 2, yet only 10 and 12 are recorded at
    // destruction.
    EXPECT_EQ(registry.filterCount, 3);
    EXPECT_EQ(registry.Filter(1), nullptr);
    ASSERT_NE(registry.Filter(2), nullptr);
    EXPECT_EQ(registry.Filter(2)->Execute(nullptr), 12);
    EXPECT_TRUE(g_destroyed.empty());
  }
  EXPECT_EQ(g_destroyed, (std::vector<int>{10, 12}));
}

TEST(FilterRegistry, IndexesOutsideTheUsedSlotsGiveNoFilter) {
  FilterRegistry registry;
  RecordingFilter* only = new RecordingFilter(0);
  registry.AddFilter(only);
  // With one filter added, 1 is the first unused slot, 255 the last slot of the array and 256 the
  // first index past it.
  const int32_t outside[] = {-1, 1, 2, 255, 256, 257, INT32_MAX, INT32_MIN};
  for (const int32_t index : outside) EXPECT_EQ(registry.Filter(index), nullptr) << index;
  EXPECT_EQ(registry.Filter(0), only);
}

TEST(FilterRegistry, HoldsAtMost256AndDestroysInIndexOrder) {
  g_destroyed.clear();
  // Declared outside the block so that it outlives the registry; its id -1 cannot be confused with
  // 0 to 255.
  auto refused = std::make_unique<RecordingFilter>(-1);
  {
    FilterRegistry registry;
    for (int i = 0; i < FilterRegistry::kCapacity; ++i) registry.AddFilter(new RecordingFilter(i));
    EXPECT_EQ(registry.filterCount, 256);
    FilterBase* before[FilterRegistry::kCapacity];
    std::memcpy(before, registry.filters, sizeof before);
    // The 257th changes nothing; the refused object stays the caller's.
    registry.AddFilter(refused.get());
    EXPECT_EQ(registry.filterCount, 256);
    EXPECT_EQ(std::memcmp(before, registry.filters, sizeof before), 0);
    EXPECT_EQ(registry.Filter(255)->Execute(nullptr), 255);
  }
  // A size of 256 shows that the registry did not delete the refused filter, and it must hold
  // before the loop indexes the list.
  ASSERT_EQ(g_destroyed.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(g_destroyed[static_cast<size_t>(i)], i);
  refused.reset();
  EXPECT_EQ(g_destroyed.back(), -1);
}

}  // namespace
}  // namespace velune
