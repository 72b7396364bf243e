// Fuzz target of photo rendering: arbitrary bytes under an image file name,
// rendered into a box from the file and from memory as the image manager
// does, and the result encoded as the bridge encodes a preview; the file's
// creation date read too.
//
// Input: byte 0 picks the file name extension, bytes 1-2 and 3-4 (big
// endian) the box's width and height (1 to 2048), the rest is the photo.
// Missing header bytes count as zero.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/export_internal.h"
#include "fuzz/fuzz_util.h"
#include "platform/formats/exif_date.h"
#include "platform/imaging/image.h"
#include "platform/imaging/image_vips.h"
#include "platform/render/image_render.h"
#include "platform/render/video_render.h"

namespace {

// Extensions of the photos a library holds. Decoders are picked from the
// bytes, not the name, so a mismatched extension is an input like any other.
constexpr const char* kExtensions[] = {
    "jpg",  "jpeg", "png", "heic", "heif", "avif", "webp", "tif",
    "tiff", "gif",  "jxl", "bmp",  "dng",  "JPG",  "mov",  "cr2",
    "cr3",  "nef",  "arw", "orf",  "rw2",  "raf",  "srw",  "pef"};
constexpr size_t kHeaderSize = 5;
constexpr int kMaxBox = 2048;

// The per-process directory the photo files are written into.
std::string* scratch_dir = nullptr;
std::string* photo_path = nullptr;

void RemoveScratch() {
  if (photo_path != nullptr) unlink(photo_path->c_str());
  if (scratch_dir != nullptr) rmdir(scratch_dir->c_str());
}

bool WriteFile(const std::string& path, std::string_view data) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && done == data.size();
}

int BoxSide(const uint8_t* data, size_t size, size_t at) {
  const unsigned hi = at < size ? data[at] : 0;
  const unsigned lo = at + 1 < size ? data[at + 1] : 0;
  return 1 + static_cast<int>(((hi << 8) | lo) % kMaxBox);
}

// The upright size of the photo as its header gives it, or nothing when the
// header cannot be read.
struct SourceSize {
  bool known = false;
  int width = 0;
  int height = 0;
};

SourceSize ReadSourceSize(std::string_view photo) {
  SourceSize size;
  // A video's frame size is known only once a frame decodes: the box alone
  // bounds its poster frame.
  if (platform::IsVideoData(photo)) {
    return SourceSize{true, std::numeric_limits<int>::max(),
                      std::numeric_limits<int>::max()};
  }
  if (const auto read = platform::ReadImageSize(photo)) {
    size.known = true;
    size.width = read->first;
    size.height = read->second;
  }
  return size;
}

// Checks one render: an error and no image, or an image in the box of the
// documented form whose preview JPEG decodes to the same size. Answers the
// image's size, {0, 0} for an error.
std::pair<int, int> CheckRendered(const platform::RenderedImage& rendered,
                                  int box_width, int box_height,
                                  const SourceSize& source) {
  if (rendered.image == nullptr) {
    FUZZ_CHECK(!rendered.error.empty());
    return {0, 0};
  }
  FUZZ_CHECK(rendered.error.empty());
  // One bitmap with its pixels in memory, sRGB or grey, 8 bits a sample.
  const auto& reps = rendered.image->Representations();
  FUZZ_CHECK(reps.size() == 1);
  const auto* bitmap =
      dynamic_cast<const platform::BitmapImageRep*>(reps[0].get());
  FUZZ_CHECK(bitmap != nullptr);
  VipsImage* pixels = bitmap->vips_image();
  FUZZ_CHECK(vips_image_get_format(pixels) == VIPS_FORMAT_UCHAR);
  const int bands = bitmap->SamplesPerPixel();
  FUZZ_CHECK(bands >= 1 && bands <= 4);
  FUZZ_CHECK(bitmap->HasAlpha() == (bands == 2 || bands == 4));

  const int width = bitmap->PixelsWide();
  const int height = bitmap->PixelsHigh();
  FUZZ_CHECK(width >= 1 && height >= 1);
  FUZZ_CHECK(width <= box_width && height <= box_height);
  // Never enlarged; a rendered photo has a readable header.
  FUZZ_CHECK(source.known);
  FUZZ_CHECK(width <= source.width && height <= source.height);

  // The preview the bridge writes: a JPEG at its compression factor, which
  // every rendered image makes and which decodes whole to the same size.
  const std::optional<std::string> jpeg = bridge::nsimage_to_jpeg(
      *rendered.image, bridge::kPreviewCompressionFactor);
  FUZZ_CHECK(jpeg.has_value() && !jpeg->empty());
  const char* loader =
      vips_foreign_find_load_buffer(jpeg->data(), jpeg->size());
  FUZZ_CHECK(loader != nullptr &&
             std::string_view(loader) == "VipsForeignLoadJpegBuffer");
  platform::VipsImageRef decoded(vips_image_new_from_buffer(
      jpeg->data(), jpeg->size(), "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
  FUZZ_CHECK(decoded);
  platform::VipsImageRef whole(vips_image_copy_memory(decoded.get()));
  FUZZ_CHECK(whole);
  FUZZ_CHECK(vips_image_get_width(whole.get()) == width);
  FUZZ_CHECK(vips_image_get_height(whole.get()) == height);
  return {width, height};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
  // GLib's slice allocator keeps freed objects, and a thread cache per
  // thread, in blocks of its own: a leaked libvips object stays out of
  // LeakSanitizer's sight, and the cache of a libvips thread that is ending
  // shows as a leak. Objects from malloc instead; GLib reads the setting
  // once, as it is loaded, so the process starts again with it.
  if (getenv("G_SLICE") == nullptr) {
    setenv("G_SLICE", "always-malloc", 1);
    execv("/proc/self/exe", *argv);
    std::perror("image_request_fuzzer: execv");
    std::abort();
  }
  // One libvips worker: with several, a run of damaged WebP inputs sometimes
  // trips libvips' own threadpool assertion (threadpool.c: !pool->stop) and
  // aborts, a fault of the library's thread pool, not of what is fuzzed here.
  setenv("VIPS_CONCURRENCY", "1", 0);
  if (!platform::EnsureVipsInitialized()) {
    std::fprintf(stderr, "image_request_fuzzer: libvips does not start\n");
    std::abort();
  }
  const char* tmp = getenv("TMPDIR");
  std::string dir_template =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/image_request_fuzzer.XXXXXX";
  if (mkdtemp(dir_template.data()) == nullptr) {
    std::perror("image_request_fuzzer: mkdtemp");
    std::abort();
  }
  scratch_dir = new std::string(dir_template);
  photo_path = new std::string();
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* extension =
      kExtensions[(size > 0 ? data[0] : 0) % std::size(kExtensions)];
  const int box_width = BoxSide(data, size, 1);
  const int box_height = BoxSide(data, size, 3);
  const std::string_view photo =
      size > kHeaderSize
          ? std::string_view(reinterpret_cast<const char*>(data) + kHeaderSize,
                             size - kHeaderSize)
          : std::string_view();
  const SourceSize source = ReadSourceSize(photo);

  // From memory.
  const std::pair<int, int> from_data =
      CheckRendered(platform::RenderImageData(photo, box_width, box_height),
                    box_width, box_height, source);

  // From a file named as a library would name it.
  if (!photo_path->empty()) unlink(photo_path->c_str());
  *photo_path = *scratch_dir + "/photo." + extension;
  FUZZ_CHECK(WriteFile(*photo_path, photo));
  const std::pair<int, int> from_file = CheckRendered(
      platform::RenderImageFile(*photo_path, box_width, box_height), box_width,
      box_height, source);

  // The same bytes make the same image, wherever they are read from.
  FUZZ_CHECK(from_data == from_file);

  // The file's creation date, as the folder library reads it to order the
  // album (EXIF of photos, the container's tags of videos): any answer, no
  // memory error, the same one twice.
  const std::optional<platform::Date> date =
      platform::ReadExifDate(*photo_path);
  FUZZ_CHECK(platform::ReadExifDate(*photo_path) == date);
  return 0;
}
