// Tests of ParallelFor: every item once, in ranges of the asked length.
#include "platform/os/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {
namespace {

TEST(ParallelForTest, CoversEveryItemOnceInRangesOfAtLeastTheMinimum) {
  struct Case {
    size_t count;
    size_t min_range;
  };
  for (const Case& c : std::vector<Case>{
           {0, 1}, {1, 1}, {5, 100}, {1000, 1}, {1000, 7}, {100003, 2048}}) {
    // Atomic counters, so an item handed to two threads at once shows as 2 instead of a lost
    // update.
    std::vector<std::atomic<int>> seen(c.count);
    std::mutex mu;
    std::vector<std::pair<size_t, size_t>> ranges;
    ParallelFor(c.count, c.min_range, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
      // The vector is shared by the threads running the body; the loops below read it without the
      // lock because ParallelFor has joined its helpers by then.
      std::lock_guard<std::mutex> lock(mu);
      ranges.emplace_back(begin, end);
    });
    for (size_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(seen[i].load(), 1) << "item " << i << " of " << c.count;
    }
    for (const auto& [begin, end] : ranges) {
      EXPECT_LT(begin, end);
      // The range that ends at the count may be short: 5 items with a minimum of 100 run as [0,
      // 5).
      if (end != c.count) EXPECT_GE(end - begin, c.min_range);
    }
  }
}

}  // namespace
}  // namespace platform
