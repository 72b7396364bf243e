// Fuzz target of the JPEG header reader: arbitrary bytes read from a file
// by their markers. Whenever the reader gives a frame size and libvips'
// JPEG loader opens the same bytes, the two sizes agree.
#include <sys/mman.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_util.h"
#include "platform/formats/jpeg_header.h"
#include "platform/imaging/image_vips.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = platform::EnsureVipsInitialized();
  FUZZ_CHECK(started);
  const int fd = memfd_create("jpeg_header", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  const std::optional<platform::JpegHeader> header =
      platform::ReadJpegHeader(fd);
  close(fd);
  if (!header) return 0;
  FUZZ_CHECK(header->width > 0 && header->height > 0);
  FUZZ_CHECK(header->orientation >= 1 && header->orientation <= 8);
  VipsImage* image = nullptr;
  if (vips_jpegload_buffer(const_cast<uint8_t*>(data), size, &image, nullptr) ==
      0) {
    FUZZ_CHECK(vips_image_get_width(image) == header->width);
    FUZZ_CHECK(vips_image_get_height(image) == header->height);
    g_object_unref(image);
  }
  vips_error_clear();
  return 0;
}
