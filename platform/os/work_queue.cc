// The layer's work queue and semaphore.
#include "platform/os/work_queue.h"

#include <utility>

namespace platform {

WorkQueue::~WorkQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  // A job that ends the process from the queue's own thread cannot join it.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void WorkQueue::Async(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The thread first: a job whose thread cannot start is refused here and
    // so can never run later, under the thread of a job queued after it.
    if (!thread_.joinable()) thread_ = std::thread(&WorkQueue::Run, this);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkQueue::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // captured state goes before the next job starts
    lock.lock();
  }
}

WorkQueue& SharedWorkQueue() {
  static WorkQueue queue;
  return queue;
}

void Semaphore::Signal() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
  }
  cv_.notify_one();
}

void Semaphore::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

}  // namespace platform
