// libvips inside the platform layer: its one-time set-up and a handle that
// owns one reference to a libvips object.
#ifndef LUMAROLL_PLATFORM_IMAGING_IMAGE_VIPS_H_
#define LUMAROLL_PLATFORM_IMAGING_IMAGE_VIPS_H_

#include <vips/vips.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Starts libvips once per process, on first use from any thread, and never
// shuts it down. The operation cache is off (so memory and open files do not
// grow with the number of images handled), only the loaders that photos need
// are enabled, libvips' warnings are kept off standard error, and malloc's
// heaps are set for the number of photos rendered at once (RenderJobs()).
// Returns false when libvips cannot start; every later call gives the same
// answer.
bool EnsureVipsInitialized();

// The free memory a heap (a glibc arena) keeps at its top when photos are
// rendered side by side, from EnsureVipsInitialized on; beyond it, freed
// memory goes back to the system.
inline constexpr int kMallocTrimThreshold = 4 << 20;

// Owns one reference to a GObject (a VipsImage, a VipsSource...).
template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller holds.
  explicit GRef(T* adopted) : p_(adopted) {}
  GRef(const GRef& other) : p_(other.p_) {
    if (p_ != nullptr) g_object_ref(p_);
  }
  GRef(GRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GRef() {
    if (p_ != nullptr) g_object_unref(p_);
  }

  // Adds a reference to `object` and owns it.
  static GRef Share(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GRef(object);
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

using VipsImageRef = GRef<VipsImage>;

// The number of tiles libvips has failed to compute in this process, from
// EnsureVipsInitialized on. The tile cache inside its loaders warns "error
// in tile" and paints such a tile black; on more than one thread the black
// tile can then reach the caller as good pixels with no error returned (a
// damaged small lossless WebP decodes "successfully" about half the time on
// libvips 8.14). The warning is the one trace of the failure.
uint64_t FailedTileCount();

// Held by every choice of a loader and read of a header in the process.
// libvips asks every loader whether it knows the data, ImageMagick's too
// (blocked from loading, it still sniffs), and ImageMagick's sniffing is not
// thread-safe: renders side by side corrupted the heap without this.
std::mutex& ImageOpenMutex();

// The name of the loader libvips would choose for `source`, or null: asked
// under ImageOpenMutex.
const char* FindImageLoader(VipsSource* source);

// Opens the image that `source` holds (its header only: pixels are decoded
// when they are first read, and a damaged file then fails rather than
// yielding grey). Null, with the reason in `error`, when the source is no
// loadable image.
VipsImageRef OpenImageHeader(VipsSource* source, std::string* error);

// Refuses, with the reason in `error`, an image that would decode to more
// than kMaxImagePixels (kMaxGIFPixels for a GIF) once its loader has shrunk
// it by `load_shrink` while decoding. An interlaced image (a progressive JPEG,
// an interlaced PNG) is held whole at full size by its decoder, so its full
// size counts, in pixels and in decoded bytes (kMaxInterlacedPNGBytes).
bool CheckDecodedSize(VipsSource* source, VipsImage* header, int load_shrink,
                      std::string* error);

// "image too large: W x H pixels (at most LIMIT)".
std::string TooLargeError(uint64_t width, uint64_t height, uint64_t limit);

// OpenImageHeader, then CheckDecodedSize without shrink.
VipsImageRef OpenImage(VipsSource* source, std::string* error);

// The factor by which `header`'s image shrinks to fit the box (the box of
// the upright image): at least 1, and never so large that its short side
// falls under two pixels (decoders that shrink while they decode make such
// a side 0 pixels long, which libvips 8.14 refuses or aborts on).
double ShrinkToBox(VipsImage* header, int box_width, int box_height);

// ShrinkToBox for an upright `width` × `height` image and its box.
double ShrinkToBox(int width, int height, int box_width, int box_height);

// The JPEG decoder's own shrink for an overall reduction of `shrink`:
// leaves at least a factor of two to the final resize, whose filtering
// gives the better result (libvips' thumbnail makes the same choice).
int JpegShrinkOnLoad(double shrink);

// `image` in sRGB (or grey, when it is grey) with 8 bits per sample, one
// alpha kept and any further samples dropped; the same image when it already
// is. Null, with the reason in `error`, when libvips cannot convert it.
VipsImageRef ToSRGB8(VipsImage* image, std::string* error);

// The error text libvips has gathered on this process (cleared by the call),
// reduced to its first line; `fallback` when there is none.
std::string TakeVipsError(std::string_view fallback);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_IMAGING_IMAGE_VIPS_H_
