// Tests of the work queue and the semaphore.
#include "platform/os/work_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(WorkQueueTest, RunsJobsInOrderOnItsOwnThread) {
  WorkQueue queue;
  std::vector<int> order;
  std::thread::id job_thread;
  Semaphore done;
  for (int i = 0; i < 100; ++i) {
    queue.Async([&, i] {
      order.push_back(i);  // only the queue's thread touches it
      job_thread = std::this_thread::get_id();
      if (i == 99) done.Signal();
    });
  }
  done.Wait();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(job_thread, std::this_thread::get_id());
}

TEST(WorkQueueTest, DestructionRunsWhatIsQueuedAndReleasesIt) {
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  {
    WorkQueue queue;
    for (int i = 0; i < 50; ++i) {
      queue.Async([token, &ran] { ++ran; });
    }
    // A job may queue another while the queue is being destroyed.
    queue.Async([&queue, &ran] { queue.Async([&ran] { ++ran; }); });
  }
  EXPECT_EQ(ran.load(), 51);
  EXPECT_EQ(token.use_count(), 1);
}

// With no thread to be had the job is refused; once threads are to be had
// again, the next job's thread runs that job alone, never the refused one.
TEST(WorkQueueDeathTest, JobWhoseThreadCannotStartNeverRuns) {
  EXPECT_EXIT(
      {
        // A process limit binds only a user without privileges.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
          std::_Exit(2);
        }
        struct rlimit limit;
        getrlimit(RLIMIT_NPROC, &limit);
        const rlim_t soft = limit.rlim_cur;
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_NPROC, &limit);
        WorkQueue queue;
        std::atomic<bool> refused_ran{false};
        bool threw = false;
        try {
          queue.Async([&refused_ran] { refused_ran = true; });
        } catch (const std::system_error&) {
          threw = true;
        }
        limit.rlim_cur = soft;
        setrlimit(RLIMIT_NPROC, &limit);
        Semaphore done;
        queue.Async([&done] { done.Signal(); });
        done.Wait();
        std::_Exit(threw && !refused_ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SemaphoreTest, CountsSignalsAcrossThreads) {
  // Signals given before the waits are kept, one wait each.
  Semaphore early(0);
  early.Signal();
  early.Signal();
  early.Wait();
  early.Wait();

  // A handler that signals from another thread, as a completion does.
  auto semaphore = std::make_shared<Semaphore>(0);
  int slot = 0;
  SharedWorkQueue().Async([semaphore, &slot] {
    slot = 42;  // ordered before the waiter's read by the semaphore
    semaphore->Signal();
  });
  semaphore->Wait();
  EXPECT_EQ(slot, 42);

  // An initial value lets that many waits through.
  Semaphore counted(3);
  for (int i = 0; i < 3; ++i) counted.Wait();
}

}  // namespace
}  // namespace platform
