// Tests of the process-wide set-up that libvips' first use makes: run in a
// program of their own, as it must come before the threads it governs.
#include "platform/imaging/image_vips.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/imaging/orc_lock.h"
#include "platform/os/render_jobs.h"

// After vips.h (through image_vips.h), which it needs first.
#include <vips/vector.h>

namespace platform {
namespace {

// The process's resident size, in bytes. Allocates nothing: an allocation
// left at the top of a heap would keep the memory below it.
int64_t ResidentBytes() {
  char text[128] = {};
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  long size = 0, resident = 0;
  if (got <= 0 || sscanf(text, "%ld %ld", &size, &resident) != 2) return -1;
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

TEST(VipsSetUp, AThreadsFreedPipelineBuffersGoBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
#endif
  if (RenderJobs() == 1) {
    GTEST_SKIP() << "photos rendered one at a time keep glibc's thresholds";
  }
  ASSERT_TRUE(EnsureVipsInitialized());
  // A render's worth of pipeline buffers, taken and given back on a thread
  // of its own, as a libvips worker does.
  constexpr size_t kBuffers = 96;
  constexpr size_t kBufferBytes = 256 << 10;
  int64_t held = 0;
  int64_t after = 0;
  std::thread worker([&] {
    std::vector<char*> buffers;
    buffers.reserve(kBuffers);
    for (size_t i = 0; i < kBuffers; ++i) {
      buffers.push_back(static_cast<char*>(std::malloc(kBufferBytes)));
      ASSERT_NE(buffers.back(), nullptr);
      memset(buffers.back(), 1, kBufferBytes);
    }
    held = ResidentBytes();
    for (auto it = buffers.rbegin(); it != buffers.rend(); ++it) free(*it);
    after = ResidentBytes();
  });
  worker.join();
  ASSERT_GT(held, 0);
  // All but the heap's trim threshold is returned (and a little slack for
  // the test's own allocations).
  EXPECT_GE(held - after, static_cast<int64_t>(kBuffers * kBufferBytes) -
                              kMallocTrimThreshold - (2 << 20));
}

// A decoder's large buffer comes from a heap, and stays there for the next
// photo, when photos are rendered one at a time (from the first photo on);
// side by side, it is mapped afresh and given back each time. Each case
// sets the heaps up in a process of its own.
TEST(VipsSetUp, LargeBuffersAreKeptOnlyWhenPhotosRenderOneAtATime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator has heaps of its own";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int kept = 0, mapped = 1, mixed = 3;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    EXPECT_EXIT(
        {
          setenv("LUMAROLL_JOBS", jobs, 1);
          if (!EnsureVipsInitialized()) std::_Exit(2);
          constexpr size_t kBytes = 8 << 20;
          // Kept in sight of the compiler, which may drop a malloc whose
          // block is only freed.
          static void* volatile block;
          int mapped_count = 0;
          for (int photo = 0; photo < 2; ++photo) {
            block = std::malloc(kBytes);
            memset(block, 1, kBytes);
            if (mallinfo2().hblks > 0) ++mapped_count;
            std::free(block);
          }
          std::_Exit(mapped_count == 0   ? kept
                     : mapped_count == 2 ? mapped
                                         : mixed);
        },
        ::testing::ExitedWithCode(std::string_view(jobs) == "1" ? kept
                                                                : mapped),
        "");
  }
}

// The heaps (glibc's arenas) the process's threads have taken so far.
int HeapCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* report = open_memstream(&text, &size);
  if (report == nullptr) return -1;
  malloc_info(0, report);
  fclose(report);
  int heaps = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr;
       ++at) {
    ++heaps;
  }
  std::free(text);
  return heaps;
}

// Renders side by side share one heap per render job, however many threads
// allocate. Set up in a process of its own.
TEST(VipsSetUp, ThreadsShareOneHeapPerRenderJob) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator has heaps of its own";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr int kJobs = 3;
        setenv("LUMAROLL_JOBS", std::to_string(kJobs).c_str(), 1);
        if (!EnsureVipsInitialized()) std::_Exit(2);
        // Each thread holds a buffer until all have taken theirs, so that no
        // thread can hand its heap on to the next one.
        constexpr int kThreads = 8;
        std::atomic<int> holding{0};
        // Where each thread's buffer is kept in sight of the compiler, which
        // may drop a malloc whose block is only freed.
        std::atomic<void*> blocks[kThreads] = {};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
          threads.emplace_back([&holding, &block = blocks[i]] {
            block.store(std::malloc(64 << 10));
            holding.fetch_add(1);
            while (holding.load() < kThreads) std::this_thread::yield();
            std::free(block.load());
          });
        }
        for (std::thread& thread : threads) thread.join();
        const int heaps = HeapCount();
        std::_Exit(heaps >= 1 && heaps <= kJobs ? 0 : 10 + heaps);
      },
      ::testing::ExitedWithCode(0), "");
}

// libvips' vector code is compiled and freed through the serialised liborc
// calls, on many threads at once: unserialised, liborc 0.4.33 corrupts its
// code memory lists within seconds of this.
TEST(VipsSetUp, VectorCodeIsBuiltAndFreedUnderOneLock) {
  ASSERT_TRUE(EnsureVipsInitialized());
  EXPECT_TRUE(OrcCallsSerialised());
  if (std::getenv("VIPS_NOVECTOR") == nullptr) {
    EXPECT_TRUE(vips_vector_isenabled());
  }
  VipsImage* black = nullptr;
  ASSERT_EQ(vips_black(&black, 64, 64, "bands", 3, nullptr), 0);
  VipsImageRef source(black);
  VipsImage* pixels = nullptr;
  ASSERT_EQ(vips_cast_uchar(source.get(), &pixels, nullptr), 0);
  VipsImageRef photo(pixels);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&photo, t] {
      for (int i = 0; i < 150; ++i) {
        VipsImage* out = nullptr;
        ASSERT_EQ(
            vips_resize(photo.get(), &out, 0.3 + (t + i) % 7 * 0.05, nullptr),
            0);
        VipsImageRef resized(out);
        double mean = -1;
        ASSERT_EQ(vips_avg(resized.get(), &mean, nullptr), 0);
        EXPECT_EQ(mean, 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace platform
