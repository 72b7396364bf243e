// ParallelFor: ranges taken in turn by the calling thread and its helpers.
#include "platform/os/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

void ParallelFor(size_t count, size_t min_range,
                 const std::function<void(size_t begin, size_t end)>& body) {
  if (count == 0) return;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t range =
      std::max<size_t>({1, min_range, (count + cores - 1) / cores});
  const size_t ranges = (count + range - 1) / range;
  std::atomic<size_t> next{0};
  const auto run = [&] {
    for (size_t i; (i = next.fetch_add(1)) < ranges;) {
      body(i * range, std::min(count, (i + 1) * range));
    }
  };
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < ranges; ++i) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // the threads there are take the rest
    }
  }
  run();
  for (std::thread& t : helpers) t.join();
}

}  // namespace platform
