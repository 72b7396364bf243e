// Tests of the number of photos rendered at once as LUMAROLL_JOBS and the
// CPUs ask for it.
#include "platform/os/render_jobs.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

namespace platform {
namespace {

TEST(WantedRenderJobsTest, ReadsLumarollJobsElseTheCpusOfTheProcess) {
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  const int online = CPU_COUNT(&cpus);
  struct Case {
    const char* value;  // null: unset
    int want;
  };
  const Case cases[] = {
      {nullptr, online}, {"1", 1},       {"6", 6},        {"256", 256},
      {"0", online},     {"-2", online}, {"257", online}, {"4x", online},
      {"", online},      {" 3", online},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value != nullptr) {
      setenv("LUMAROLL_JOBS", c.value, 1);
    } else {
      unsetenv("LUMAROLL_JOBS");
    }
    EXPECT_EQ(WantedRenderJobs(), c.want);
  }
  unsetenv("LUMAROLL_JOBS");
}

// At a boundary: a 1 GiB limit keeps 256 MiB for the budget; 100 MiB used
// leaves 668 MiB, room for exactly 4 renders of 167 MiB (3 when a byte more
// is used, or a render takes 168 MiB), one of which is the caller's own.
TEST(JobsFittingTest, CountsTheRendersThatFitLessTheCallersOwn) {
  constexpr uint64_t kMiB = 1ull << 20;
  struct Case {
    uint64_t limit, used, per_job, want;
  };
  const Case cases[] = {
      {1024 * kMiB, 100 * kMiB, 167 * kMiB, 3},
      {1024 * kMiB, 100 * kMiB + 1, 167 * kMiB, 2},
      {1024 * kMiB, 100 * kMiB, 168 * kMiB, 2},
      {1024 * kMiB, 0, 1 * kMiB, 767},
      // The budget is at least 64 MiB: 36 MiB left for renders of 12 MiB.
      {100 * kMiB, 0, 12 * kMiB, 2},
      // No room at all still runs the caller's render.
      {64 * kMiB, 0, 1 * kMiB, 1},
      {1024 * kMiB, 2048 * kMiB, 1 * kMiB, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.limit / kMiB << " MiB less " << c.used << " bytes, "
                 << c.per_job << " a job");
    EXPECT_EQ(JobsFitting(c.limit, c.used, c.per_job), c.want);
  }
}

// Three descriptors a render beside 16 kept: a limit of 20 with 4 open runs
// the caller's render alone; 1,024 has room for far more than the CPUs.
TEST(JobsWithinDescriptorsTest, CountsTheRendersThatFitLessTheCallersOwn) {
  struct Case {
    uint64_t limit, open, want;
  };
  const Case cases[] = {
      {20, 4, 1}, {11, 5, 1},     {29, 4, 2}, {28, 4, 1},
      {32, 4, 3}, {1024, 5, 333}, {0, 0, 1},  {100, 200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "limit " << c.limit << ", " << c.open << " open");
    EXPECT_EQ(JobsWithinDescriptors(c.limit, c.open), c.want);
  }
}

}  // namespace
}  // namespace platform
