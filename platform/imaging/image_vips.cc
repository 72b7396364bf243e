// One-time libvips set-up for the platform layer, and its error text.
#include "platform/imaging/image_vips.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/imaging/decode_limits.h"
#include "platform/imaging/orc_lock.h"
#include "platform/os/render_jobs.h"

// After vips.h (through image_vips.h), which it needs first.
#include <vips/vector.h>

namespace platform {
namespace {

std::atomic<uint64_t> failed_tiles{0};

// Drops libvips' messages, counting the tiles it could not compute.
void DropLogMessage(const gchar*, GLogLevelFlags, const gchar* message,
                    gpointer) {
  if (message != nullptr &&
      std::string_view(message).starts_with("error in tile")) {
    failed_tiles.fetch_add(1, std::memory_order_relaxed);
  }
}

// Allocations from this size up are mapped on their own and given back to
// the system when freed.
constexpr int kMmapThreshold = 4 << 20;
// Photos rendered one at a time: the heaps their threads share, and glibc's
// largest sliding threshold.
constexpr int kOnePhotoHeaps = 2;
constexpr int kOnePhotoMmapThreshold = 32 << 20;

void SetUpHeaps() {
  if (RenderJobs() == 1) {
    // One photo at a time: the pipeline's libvips threads share two heaps,
    // which keep a decoder's large buffers (a progressive JPEG's
    // coefficients, tens of megabytes) for the next photo. Mapped fresh for
    // every photo, as the thresholds below for renders side by side have
    // them, they cost 15 % of the time of an export of 12 or 2 megapixel
    // progressive photos in page faults. The thresholds are the highest
    // glibc's sliding ones reach, from the start: those begin at 128 KB
    // and rise only once a mapped buffer is freed, so over baseline JPEGs
    // the main heap grew and shrank 40 times a photo (8 % of the time).
    // Two heaps keep at most two of the large buffers.
    mallopt(M_ARENA_MAX, kOnePhotoHeaps);
    mallopt(M_MMAP_THRESHOLD, kOnePhotoMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, 2 * kOnePhotoMmapThreshold);
    return;
  }
  // Decoders allocate and free buffers of tens of megabytes for every photo
  // (a progressive JPEG's coefficients), on whichever libvips thread runs
  // the decode. glibc's sliding thresholds would rise past them after the
  // first free and keep them in that thread's heap, so peak memory grew
  // with each photo until every heap held one (130 MB to 650 MB over 20
  // 12-megapixel photos). Fixed thresholds keep it flat.
  //
  // A render's threads (the one running it, its libvips worker and the
  // encoding's write-behind) take their pipeline buffers (64 KB to 2 MB,
  // about 20 MB a render) from one heap per render job. glibc would give each
  // thread a heap of its own, up to eight per CPU: over 30 heaps on 15 cores,
  // each keeping free space between its buffers, so the peak grew with the
  // photos exported (12 megapixel progressive photos: 1,570 MB at 100, 1,750 MB
  // at 2,000; one heap a job: 1,320 MB and 1,440 MB, at the same speed). Four
  // heaps for 15 jobs made renders wait on each other's heap locks (500 photos
  // of 6 MP: 9.6 s instead of 7.4 s). What a thread frees at the top of its
  // heap beyond the trim threshold goes back to the system: with glibc's
  // threshold fixed any higher, the heaps each kept tens of megabytes free.
  // Setting either threshold fixes both.
  mallopt(M_ARENA_MAX, RenderJobs());
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold);
}

// Threads started from now on take stacks of at most `size` bytes.
void LimitThreadStacks(size_t size) {
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  size_t now = 0;
  if (pthread_attr_getstacksize(&attr, &now) == 0 && now > size &&
      pthread_attr_setstacksize(&attr, size) == 0) {
    pthread_setattr_default_np(&attr);
  }
  pthread_attr_destroy(&attr);
}

bool StartVips() {
  SetUpHeaps();
  // Under a limit that cuts one photo's workers, each of libvips' threads
  // (its workers and write-behind, four or five of them) would take 8 MiB:
  // under `ulimit -v 350000` the fifth left the video module no room. They
  // run within libvips' own floor for its threads instead.
  if (RenderJobs() == 1 && RenderWorkers() > 0) {
    LimitThreadStacks(kLimitedThreadStack);
  }
  if (VIPS_INIT("lumaroll") != 0) return false;
  // One photo at a time runs on libvips' own workers (VIPS_CONCURRENCY, else
  // one a CPU) unless the process's limits leave room for fewer (photos side
  // by side, on one each).
  if (const int workers = RenderWorkers(); workers > 0) {
    vips_concurrency_set(std::min(workers, vips_concurrency_get()));
  }
  // libvips' vector code is compiled and freed by liborc under a lock of
  // ours (orc_lock.cc). Where that lock is not in the calls' way, the plain
  // C paths, safe on any thread. Either way every render takes the same
  // paths, however many run at once: the output never depends on
  // LUMAROLL_JOBS.
  if (!OrcCallsSerialised()) vips_vector_set_enabled(FALSE);
  // Every operation is used once per image; a cache would only keep decoded
  // images and open files alive across thousands of assets.
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_cache_set_max_files(0);
  // Photos arrive from anywhere: only the loaders libvips trusts with hostile
  // input (JPEG, PNG, WebP, TIFF, GIF, HEIF/AVIF), plus JPEG XL, a photo
  // format whose loader is the one exception worth making. This shuts out
  // ImageMagick, PDF, SVG, FITS, OpenSlide and the raw text formats.
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoadJxl", FALSE);
  // The layer prints nothing; a failed image is reported by value.
  g_log_set_handler(
      "VIPS",
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
      DropLogMessage, nullptr);
  return true;
}

}  // namespace

bool EnsureVipsInitialized() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = StartVips(); });
  return started;
}

uint64_t FailedTileCount() {
  return failed_tiles.load(std::memory_order_relaxed);
}

std::mutex& ImageOpenMutex() {
  static std::mutex mu;
  return mu;
}

const char* FindImageLoader(VipsSource* source) {
  std::lock_guard<std::mutex> opening(ImageOpenMutex());
  return vips_foreign_find_load_source(source);
}

VipsImageRef OpenImageHeader(VipsSource* source, std::string* error) {
  std::lock_guard<std::mutex> opening(ImageOpenMutex());
  VipsImage* raw =
      vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL,
                                 "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  if (raw == nullptr) {
    *error = TakeVipsError("not a supported image");
    // The loaders that claim what no enabled loader reads are the blocked
    // ones, whose refusal tells the user nothing.
    if (error->find("operation is blocked") != std::string::npos) {
      *error = "not a supported image, or a damaged one";
    }
    return VipsImageRef();
  }
  return VipsImageRef(raw);
}

bool CheckDecodedSize(VipsSource* source, VipsImage* header, int load_shrink,
                      std::string* error) {
  const char* loader = FindImageLoader(source);
  const uint64_t limit =
      loader != nullptr &&
              std::string_view(loader).starts_with("VipsForeignLoadNsgif")
          ? kMaxGIFPixels
          : kMaxImagePixels;
  const uint64_t width = static_cast<uint64_t>(vips_image_get_width(header));
  const uint64_t height = static_cast<uint64_t>(vips_image_get_height(header));
  const uint64_t pixels = width * height;
  int interlaced = 0;
  if (vips_image_get_typeof(header, "interlaced") != 0 &&
      vips_image_get_int(header, "interlaced", &interlaced) != 0) {
    interlaced = 0;
  }
  const uint64_t shrink = interlaced ? 1 : std::max(1, load_shrink);
  const uint64_t decoded =
      ((width + shrink - 1) / shrink) * ((height + shrink - 1) / shrink);
  if (decoded > limit) {
    *error = TooLargeError(width, height, limit);
    return false;
  }
  if (interlaced) {
    const uint64_t bytes = pixels *
                           static_cast<uint64_t>(vips_image_get_bands(header)) *
                           vips_format_sizeof(vips_image_get_format(header));
    if (bytes > kMaxInterlacedPNGBytes) {
      char text[96];
      std::snprintf(text, sizeof text,
                    "image too large: interlaced, %" PRIu64
                    " bytes decoded (at most %" PRIu64 ")",
                    bytes, kMaxInterlacedPNGBytes);
      *error = text;
      return false;
    }
  }
  return true;
}

std::string TooLargeError(uint64_t width, uint64_t height, uint64_t limit) {
  char text[96];
  std::snprintf(text, sizeof text,
                "image too large: %" PRIu64 " x %" PRIu64
                " pixels (at most %" PRIu64 ")",
                width, height, limit);
  return text;
}

VipsImageRef OpenImage(VipsSource* source, std::string* error) {
  VipsImageRef header = OpenImageHeader(source, error);
  if (header && !CheckDecodedSize(source, header.get(), 1, error)) {
    return VipsImageRef();
  }
  return header;
}

double ShrinkToBox(VipsImage* header, int box_width, int box_height) {
  if (vips_image_get_orientation_swap(header)) std::swap(box_width, box_height);
  return ShrinkToBox(vips_image_get_width(header),
                     vips_image_get_height(header), box_width, box_height);
}

double ShrinkToBox(int width, int height, int box_width, int box_height) {
  return std::min(std::max({1.0, static_cast<double>(width) / box_width,
                            static_cast<double>(height) / box_height}),
                  std::max(1.0, std::min(width, height) / 2.0));
}

int JpegShrinkOnLoad(double shrink) {
  if (shrink >= 16) return 8;
  if (shrink >= 8) return 4;
  if (shrink >= 4) return 2;
  return 1;
}

VipsImageRef ToSRGB8(VipsImage* image, std::string* error) {
  VipsImageRef out = VipsImageRef::Share(image);
  const VipsInterpretation now = vips_image_guess_interpretation(image);
  const VipsInterpretation want =
      now == VIPS_INTERPRETATION_B_W || now == VIPS_INTERPRETATION_GREY16
          ? VIPS_INTERPRETATION_B_W
          : VIPS_INTERPRETATION_sRGB;
  if (now != want) {
    VipsImage* raw = nullptr;
    if (vips_colourspace(out.get(), &raw, want, nullptr) != 0) {
      *error = TakeVipsError("cannot convert the image to sRGB");
      return VipsImageRef();
    }
    out = VipsImageRef(raw);
  }
  // Samples beyond the colour and one alpha (a TIFF's extra samples) are
  // dropped: the bitmap has at most four.
  const int colours = want == VIPS_INTERPRETATION_B_W ? 1 : 3;
  const int keep = std::min(vips_image_get_bands(out.get()), colours + 1);
  if (vips_image_get_bands(out.get()) > keep) {
    VipsImage* raw = nullptr;
    if (vips_extract_band(out.get(), &raw, 0, "n", keep, nullptr) != 0) {
      *error = TakeVipsError("cannot convert the image to sRGB");
      return VipsImageRef();
    }
    out = VipsImageRef(raw);
  }
  if (vips_image_get_format(out.get()) != VIPS_FORMAT_UCHAR) {
    VipsImage* raw = nullptr;
    if (vips_cast_uchar(out.get(), &raw, nullptr) != 0) {
      *error = TakeVipsError("cannot convert the image to 8 bits");
      return VipsImageRef();
    }
    out = VipsImageRef(raw);
  }
  return out;
}

std::string TakeVipsError(std::string_view fallback) {
  char* raw = vips_error_buffer_copy();
  std::string text = raw != nullptr ? raw : "";
  g_free(raw);
  // libvips stacks one message per line; keep them on one line.
  std::string joined;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      if (!joined.empty()) joined += "; ";
      joined.append(text, start, end - start);
    }
    start = end + 1;
  }
  if (joined.empty()) return std::string(fallback);
  return joined;
}

}  // namespace platform
