// The number of photos rendered at once and the renders' memory budget,
// from LUMAROLL_JOBS, the CPUs, /proc/meminfo, the process's cgroup and its
// resource limits.
#include "platform/os/render_jobs.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace platform {
namespace {

// The renders' budget out of the memory `available` to them.
uint64_t BudgetOf(uint64_t available) {
  constexpr uint64_t kMinBudget = 64ull << 20;
  return std::max(available / 4, kMinBudget);
}

// The lesser of two amounts, either of which may be unknown.
std::optional<uint64_t> Least(std::optional<uint64_t> a,
                              std::optional<uint64_t> b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// A whole number from `text`, or nothing.
std::optional<uint64_t> ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The value of `key` (in kB) in /proc/meminfo, in bytes.
std::optional<uint64_t> MemInfoBytes(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string name, unit;
  uint64_t kilobytes = 0;
  while (in >> name >> kilobytes) {
    std::getline(in, unit);
    if (name == key + ":") return kilobytes * 1024;
  }
  return std::nullopt;
}

std::optional<uint64_t> FileCount(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  return ParseCount(text);  // "max" is no limit
}

// The number after `key` on its line of `path` ("key value" lines).
std::optional<uint64_t> KeyedCount(const std::string& path,
                                   const std::string& key) {
  std::ifstream in(path);
  std::string name, value;
  while (in >> name >> value) {
    if (name == key) return ParseCount(value);
  }
  return std::nullopt;
}

// What a cgroup's limit leaves beside its usage.
std::optional<uint64_t> Room(std::optional<uint64_t> limit, uint64_t usage) {
  if (!limit) return std::nullopt;
  return *limit > usage ? *limit - usage : 0;
}

// What the process's memory cgroup leaves below its limit. Version 2 gives
// memory.max and memory.current; version 1 (a memory line of its own in
// /proc/self/cgroup) the usage and, in memory.stat, the least limit of the
// cgroup and those above it. A container sees its own cgroup at the root of
// the hierarchy when its path is not there.
std::optional<uint64_t> CgroupRoom() {
  std::optional<uint64_t> least;
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    // hierarchy:controllers:path
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers =
        "," + line.substr(first + 1, second - first - 1) + ",";
    const std::string path = line.substr(second + 1);
    if (controllers == ",,") {
      const std::string dir = "/sys/fs/cgroup" + path;
      least =
          Least(least, Room(FileCount(dir + "/memory.max"),
                            FileCount(dir + "/memory.current").value_or(0)));
    } else if (controllers.find(",memory,") != std::string::npos) {
      std::string dir = "/sys/fs/cgroup/memory" + path;
      std::optional<uint64_t> usage = FileCount(dir + "/memory.usage_in_bytes");
      if (!usage) {
        dir = "/sys/fs/cgroup/memory";
        usage = FileCount(dir + "/memory.usage_in_bytes");
      }
      least = Least(least, Room(KeyedCount(dir + "/memory.stat",
                                           "hierarchical_memory_limit"),
                                usage.value_or(0)));
    }
  }
  return least;
}

std::optional<uint64_t> Limit(int resource) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

// The address space glibc reserves for each heap of its allocator: the
// heaps are as many as the photos rendered at once (image_vips.cc).
constexpr uint64_t kHeapReserve = 64ull << 20;

uint64_t ThreadStackSize() {
  size_t size = 8u << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

// The address space the video module's libraries take once loaded (FFmpeg
// and the codec libraries it brings: 181 MB on Debian 12).
constexpr uint64_t kVideoModuleAddressSpace = 192ull << 20;

// The descriptors open in the process now.
uint64_t OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  uint64_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // the listing's own
}

// What a render's pipeline buffers come to, kept in its job's heap from one
// photo to the next (image_vips.cc).
constexpr uint64_t kPipelineBytes = 24ull << 20;

// The process's address-space and data limits and what it had of each when
// first asked, as libvips starts.
struct AddressSpace {
  std::optional<uint64_t> limit;       // RLIMIT_AS
  std::optional<uint64_t> data_limit;  // RLIMIT_DATA
  uint64_t used = 0;                   // mapped in all
  uint64_t data_used = 0;              // of it, data and stacks
};

AddressSpace MeasureAddressSpace() {
  AddressSpace space{Limit(RLIMIT_AS), Limit(RLIMIT_DATA)};
  if (space.limit || space.data_limit) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0;
    uint64_t data_and_stack = 0;
    std::ifstream("/proc/self/statm") >> size >> resident >> shared >> text >>
        lib >> data_and_stack;
    space.used = size * page;
    space.data_used = data_and_stack * page;
  }
  return space;
}

const AddressSpace& InitialAddressSpace() {
  static const AddressSpace space = MeasureAddressSpace();
  return space;
}

// The address space a thread's stack and its guard page take.
uint64_t ThreadAddressSpace() {
  return ThreadStackSize() + static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// How many photos may be rendered at once under the process's limits. Each
// takes, beside its decoded image, address space for the stacks of its
// threads and its heap, and memory for its pipeline; the renders' budget
// and what the process has already must fit too. libvips ends the process
// when an allocation fails, and the kernel kills a process that outgrows
// its cgroup, so renders that would not fit are not run at once. Found at
// the first call, as libvips starts; kMaxRenderJobs with no limit.
int JobsWithinMemoryLimits() {
  const AddressSpace& space = InitialAddressSpace();
  const uint64_t address_per_job =
      kThreadsPerRender * ThreadAddressSpace() + kHeapReserve;
  uint64_t jobs = kMaxRenderJobs;
  auto fit = [&](std::optional<uint64_t> limit, uint64_t used,
                 uint64_t per_job) {
    if (limit) jobs = std::min(jobs, JobsFitting(*limit, used, per_job));
  };
  // The video module, loaded on the first video, maps its libraries.
  fit(space.limit, space.used + kVideoModuleAddressSpace, address_per_job);
  fit(space.data_limit, space.data_used, address_per_job);
  fit(CgroupRoom(), 0, kPipelineBytes);
  if (const std::optional<uint64_t> descriptors = Limit(RLIMIT_NOFILE)) {
    jobs = std::min(jobs,
                    JobsWithinDescriptors(*descriptors, OpenDescriptorCount()));
  }
  return static_cast<int>(jobs);
}

// The CPUs this process may run on: libvips' own number of workers.
int CpuCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    return std::clamp(CPU_COUNT(&cpus), 1, kMaxRenderJobs);
  }
  return static_cast<int>(
      std::clamp<long>(sysconf(_SC_NPROCESSORS_ONLN), 1, kMaxRenderJobs));
}

// The workers of one photo at a time under the process's limits. libvips
// starts one a CPU, each with a stack of its own (8 MiB): under `ulimit -v
// 400000` ten of them left no room for the video module once the first
// photos had started them, and every video failed.
int OnePhotoWorkers() {
  const AddressSpace& space = InitialAddressSpace();
  const uint64_t cpus = static_cast<uint64_t>(CpuCount());
  const uint64_t per_thread = ThreadAddressSpace();
  uint64_t workers = cpus;
  auto fit = [&](std::optional<uint64_t> limit, uint64_t used) {
    if (limit) {
      workers = std::min(
          workers, WorkersFitting(*limit, used + kHeapReserve, per_thread));
    }
  };
  fit(space.limit, space.used + kVideoModuleAddressSpace);
  fit(space.data_limit, space.data_used);
  return workers < cpus ? static_cast<int>(workers) : 0;
}

}  // namespace

uint64_t JobsFitting(uint64_t limit, uint64_t used, uint64_t per_job) {
  // `limit` less `used` is the room; the budget is a quarter of the limit.
  const uint64_t taken = used + BudgetOf(limit);
  const uint64_t renders =
      taken < limit && per_job > 0 ? (limit - taken) / per_job : 0;
  // One of them is the caller's own, beside the jobs' renders ahead.
  return renders > 1 ? renders - 1 : 1;
}

uint64_t JobsWithinDescriptors(uint64_t limit, uint64_t open) {
  const uint64_t taken = open + kReservedDescriptors;
  const uint64_t renders =
      taken < limit ? (limit - taken) / kDescriptorsPerRender : 0;
  // One of them is the caller's own, beside the jobs' renders ahead.
  return renders > 1 ? renders - 1 : 1;
}

uint64_t WorkersFitting(uint64_t limit, uint64_t used, uint64_t per_thread) {
  // The same count as the jobs': the write-behind runs beside the workers
  // as the caller's render runs beside the jobs.
  return JobsFitting(limit, used, per_thread);
}

int WantedRenderJobs() {
  if (const char* given = std::getenv("LUMAROLL_JOBS")) {
    const std::optional<uint64_t> n = ParseCount(given);
    if (n && *n >= 1 && *n <= static_cast<uint64_t>(kMaxRenderJobs)) {
      return static_cast<int>(*n);
    }
  }
  return CpuCount();
}

int RenderJobs() {
  static const int fitting = JobsWithinMemoryLimits();
  return std::min(WantedRenderJobs(), fitting);
}

int RenderWorkers() {
  if (RenderJobs() > 1) return 1;
  static const int one_photo = OnePhotoWorkers();
  return one_photo;
}

uint64_t RenderAheadBudget() {
  std::optional<uint64_t> system = MemInfoBytes("MemAvailable");
  if (!system) {
    system = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
             static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  }
  const std::optional<uint64_t> available = Least(
      Least(system, CgroupRoom()), Least(Limit(RLIMIT_AS), Limit(RLIMIT_DATA)));
  return BudgetOf(*available);
}

}  // namespace platform
