// stb_image, reduced to its BMP decoder and to memory input. Its failure
// reason is kept per thread.
#include "platform/formats/bmp_image.h"

#include <climits>
#include <cstdint>

#include "platform/imaging/image.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
// Wider than any side within kMaxImagePixels; the product is checked below.
#define STBI_MAX_DIMENSIONS (1 << 20)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace platform {
namespace {

uint32_t Le32(std::string_view d, size_t at) {
  return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 |
         uint32_t(uint8_t(d[at + 2])) << 16 |
         uint32_t(uint8_t(d[at + 3])) << 24;
}
uint16_t Le16(std::string_view d, size_t at) {
  return uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8);
}

// Whether the pixel rows the header announces are all in `data`: the
// decoder reads missing bytes as zeros, which would pass a cut file off as a
// picture with a black end. Only uncompressed rows have a size to check;
// the decoder refuses the compressed kinds.
bool HoldsAllRows(std::string_view data, int width, int height) {
  if (data.size() < 30) return false;
  const uint64_t offset = Le32(data, 10);
  const uint32_t header_size = Le32(data, 14);
  const uint64_t bits = header_size == 12 ? Le16(data, 24) : Le16(data, 28);
  const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
  return offset + stride * uint64_t(height) <= data.size();
}

}  // namespace

VipsImageRef DecodeBmp(std::string_view data, std::string* error) {
  if (data.size() > size_t{INT_MAX}) {
    *error = "BMP file too large";
    return VipsImageRef();
  }
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int length = static_cast<int>(data.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) {
    *error = std::string("not a supported BMP: ") + stbi_failure_reason();
    return VipsImageRef();
  }
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (pixels > kMaxImagePixels) {
    *error = TooLargeError(width, height, kMaxImagePixels);
    return VipsImageRef();
  }
  if (!HoldsAllRows(data, width, height)) {
    *error = "truncated BMP";
    return VipsImageRef();
  }
  stbi_uc* decoded =
      stbi_load_from_memory(bytes, length, &width, &height, &channels, 0);
  if (decoded == nullptr) {
    *error = std::string("damaged BMP: ") + stbi_failure_reason();
    return VipsImageRef();
  }
  // The libvips image reads stb_image's block, and frees it when closed.
  VipsImageRef image(vips_image_new_from_memory(
      decoded, size_t(width) * size_t(height) * size_t(channels), width, height,
      channels, VIPS_FORMAT_UCHAR));
  if (!image) {
    stbi_image_free(decoded);
    *error = TakeVipsError("cannot hold the BMP's pixels");
    return image;
  }
  g_signal_connect(
      image.get(), "postclose",
      G_CALLBACK(+[](VipsImage*, stbi_uc* block) { stbi_image_free(block); }),
      decoded);
  return image;
}

std::optional<std::pair<int, int>> ReadBmpSize(std::string_view data) {
  int width = 0, height = 0, channels = 0;
  if (data.size() > size_t{INT_MAX} ||
      !stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()),
                             static_cast<int>(data.size()), &width, &height,
                             &channels)) {
    return std::nullopt;
  }
  return std::pair<int, int>(width, height);
}

}  // namespace platform
