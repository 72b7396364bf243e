// The number of photos rendered at once and the memory the renders made
// ahead may count for: what LUMAROLL_JOBS or the CPUs ask for, within the
// memory of the machine and the limits of the process and its cgroup.
#ifndef LUMAROLL_PLATFORM_OS_RENDER_JOBS_H_
#define LUMAROLL_PLATFORM_OS_RENDER_JOBS_H_

#include <cstdint>

namespace platform {

// The most photos rendered at once, whatever LUMAROLL_JOBS asks for.
inline constexpr int kMaxRenderJobs = 256;

// Threads a render takes: the one running it, libvips' worker for the
// pipeline and libvips' write-behind of the encoding.
inline constexpr int kThreadsPerRender = 3;

// The render jobs a limit of `limit` bytes has room for, beside `used`
// bytes already taken and the renders' budget (a quarter of the limit, at
// least 64 MiB), at `per_job` bytes a render: the renders that fit less the
// caller's own, which runs beside the jobs, and at least 1.
uint64_t JobsFitting(uint64_t limit, uint64_t used, uint64_t per_job);

// Descriptors a render holds at once: the photo's, the preview's temporary
// file, and one for its decoder (the video module's loading opens each of
// its libraries in turn).
inline constexpr uint64_t kDescriptorsPerRender = 3;

// Descriptors kept for the rest of the process: the library's listings and
// database, the output directories, and the set-up of the video module's
// libraries, one of which (libgcrypt) ends the process when it cannot open
// a file.
inline constexpr uint64_t kReservedDescriptors = 16;

// The render jobs a descriptor limit of `limit` has room for with `open`
// descriptors already open: the renders of kDescriptorsPerRender that fit
// beside kReservedDescriptors, less the caller's own, and at least 1.
uint64_t JobsWithinDescriptors(uint64_t limit, uint64_t open);

// The libvips workers one render's pipeline has room for under a limit of
// `limit` bytes, beside `used` bytes already taken and the renders' budget,
// at `per_thread` bytes a worker: those that fit less the encoding's
// write-behind thread, which runs beside them, and at least 1.
uint64_t WorkersFitting(uint64_t limit, uint64_t used, uint64_t per_thread);

// The number of photos to render at once that is asked for: LUMAROLL_JOBS
// when it is a whole number from 1 to kMaxRenderJobs, else the CPUs this
// process may run on.
int WantedRenderJobs();

// The number of photos rendered at once: as many of those asked for as the
// process's address-space, data, descriptor and cgroup memory limits leave
// room for (the video module's libraries counted in the address space).
int RenderJobs();

// The libvips workers a render's pipeline runs on: one each for photos
// rendered side by side; for one photo at a time, 0 (libvips' own number,
// one a CPU) unless the address-space or data limit leaves room for fewer
// threads' stacks beside what the process has, the video module's
// libraries and a heap (WorkersFitting).
int RenderWorkers();

// The stack of each thread started once the process's limits have cut one
// photo's workers (RenderWorkers() above 0 with one job): libvips' own floor
// for its threads, in place of the 8 MiB that `ulimit -s` gives by default.
inline constexpr uint64_t kLimitedThreadStack = 2ull << 20;

// The memory renders made ahead may count for: a quarter of the memory
// available to the process (the smallest of the system's available memory,
// the cgroup's limit and room, and the address-space and data limits), and
// at least 64 MiB.
uint64_t RenderAheadBudget();

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_OS_RENDER_JOBS_H_
