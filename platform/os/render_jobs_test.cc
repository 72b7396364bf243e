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

}  // namespace
}  // namespace platform
