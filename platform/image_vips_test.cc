// Tests of the process-wide set-up that libvips' first use makes: run in a
// program of their own, as it must come before the threads it governs.
#include "platform/image_vips.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/orc_lock.h"

// After vips.h (through image_vips.h), which it needs first.
#include <vips/vector.h>

namespace platform {
namespace {

// The heaps malloc_info describes (none where malloc is not glibc's).
int MallocHeapCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return -1;
  malloc_info(0, out);
  fclose(out);
  const std::string info(text, size);
  free(text);
  int heaps = 0;
  for (size_t at = info.find("<heap nr="); at != std::string::npos;
       at = info.find("<heap nr=", at + 1)) {
    ++heaps;
  }
  return heaps;
}

TEST(VipsSetUp, ThreadsAllocatingAtOnceShareAFewHeaps) {
  ASSERT_TRUE(EnsureVipsInitialized());
  // As many threads as an export on a large machine runs, each holding a
  // pipeline buffer while all the others take theirs.
  constexpr int kThreads = 48;
  std::vector<void*> buffers(kThreads, nullptr);
  std::latch all_allocated(kThreads);
  std::latch counted(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      buffers[i] = std::malloc(256 << 10);
      all_allocated.count_down();
      counted.wait();
    });
  }
  all_allocated.wait();
  const int heaps = MallocHeapCount();
  counted.count_down();
  for (std::thread& thread : threads) thread.join();
  for (void* buffer : buffers) std::free(buffer);
  EXPECT_GE(heaps, 0);
  EXPECT_LE(heaps, kMallocHeaps);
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
