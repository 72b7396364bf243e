// A counting semaphore that starts at zero: the way a caller blocks until a
// completion handler running on another thread has stored its result.
#ifndef LUMAROLL_PLATFORM_SEMAPHORE_H_
#define LUMAROLL_PLATFORM_SEMAPHORE_H_

#include <semaphore>

namespace platform {

class Semaphore {
 public:
  Semaphore() : s_(0) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Wakes one waiter; what was written before is visible to it.
  void Signal() { s_.release(); }
  // Blocks, with no time-out, until signalled.
  void Wait() { s_.acquire(); }

 private:
  std::counting_semaphore<> s_;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_SEMAPHORE_H_
