// A serial work queue on a thread of its own, on which the layer runs
// completion handlers, and a counting semaphore to wait for them.
#ifndef LUMAROLL_PLATFORM_OS_WORK_QUEUE_H_
#define LUMAROLL_PLATFORM_OS_WORK_QUEUE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// Runs jobs one at a time, in the order given, on one thread of its own
// (started with the first job). Destruction runs the jobs already queued and
// joins the thread. Thread-safe. A job must not throw.
class WorkQueue {
 public:
  WorkQueue() = default;
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues `job`. Throws std::system_error when the queue's thread cannot
  // be started, and then `job` is not queued: it never runs.
  void Async(std::function<void()> job);

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// The queue that completion handlers of the layer's file jobs run on; it
// lives until the process exits.
WorkQueue& SharedWorkQueue();

// A counting semaphore: Wait blocks, with no time limit, until the count is
// above zero and then takes one. Thread-safe.
class Semaphore {
 public:
  explicit Semaphore(int64_t value = 0) : count_(value) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Signal();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_OS_WORK_QUEUE_H_
