// Work split into ranges run side by side on short-lived threads, for the
// few loops over many items (a large album's listing) that are worth it.
#ifndef LUMAROLL_PLATFORM_OS_PARALLEL_FOR_H_
#define LUMAROLL_PLATFORM_OS_PARALLEL_FOR_H_

#include <cstddef>
#include <functional>

namespace platform {

// Calls `body(begin, end)` for consecutive ranges that together cover
// [0, count) once each, every range but the last `min_range` items long or
// longer, on up to one thread a core (the calling thread among them), and
// returns when all have returned. Ranges whose threads cannot be started run
// on the calling thread. `body` must not throw.
void ParallelFor(size_t count, size_t min_range,
                 const std::function<void(size_t begin, size_t end)>& body);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_OS_PARALLEL_FOR_H_
