// BMP files through stb_image's BMP decoder, the one decoder of stb_image
// compiled in.
#ifndef LUMAROLL_PLATFORM_FORMATS_BMP_IMAGE_H_
#define LUMAROLL_PLATFORM_FORMATS_BMP_IMAGE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/imaging/image_vips.h"

namespace platform {

// The BMP held in `data`, decoded whole into memory (grey, RGB or RGBA, 8
// bits a sample); null with the reason in `error` when it is no whole BMP
// the decoder supports, or holds more than kMaxImagePixels. Thread-safe.
VipsImageRef DecodeBmp(std::string_view data, std::string* error);

// The BMP's width and height as its header gives them; nothing when the
// decoder does not read it.
std::optional<std::pair<int, int>> ReadBmpSize(std::string_view data);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_BMP_IMAGE_H_
