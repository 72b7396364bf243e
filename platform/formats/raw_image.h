// Camera RAW files through LibRaw: the embedded preview when it covers the
// box, else a decode of the sensor data, in sRGB with 8 bits a sample.
#ifndef LUMAROLL_PLATFORM_FORMATS_RAW_IMAGE_H_
#define LUMAROLL_PLATFORM_FORMATS_RAW_IMAGE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/imaging/image_vips.h"
#include "platform/imaging/pixel_size.h"
#include "platform/model/library.h"

namespace platform {

// What LibRaw made of a file: the pixels in memory, not yet upright (their
// "orientation" field holds the RAW's own orientation as an EXIF value), or
// the reason there are none. `not_raw` tells a file that LibRaw takes for no
// camera's RAW, such as a plain TIFF. `fit_width` x `fit_height` is the
// RAW's upright size fitted into the box, never enlarged: the size to scale
// the pixels to, whichever of preview and sensor data they come from.
struct RawPixels {
  VipsImageRef pixels;
  std::string error;
  bool not_raw = false;
  int fit_width = 0;
  int fit_height = 0;
};

// Decodes the RAW for a box of `box_width` x `box_height` (upright, both at
// least 1): the embedded preview when it is at least as large as the RAW
// fitted into the box, else the sensor data, at half size when that still
// covers the box. A damaged or truncated file, or one of more than
// kMaxImagePixels sensor pixels, gives no pixels. `fd` is an open regular
// file, read through the descriptor. Thread-safe.
RawPixels DecodeRawFile(int fd, int box_width, int box_height);
RawPixels DecodeRawData(std::string_view data, int box_width, int box_height);

// The size of the image that DecodeRawFile's pixels render to for the box
// (RenderImageFile's), from the headers of the RAW and of its embedded
// preview, decoding nothing; nothing when the RAW cannot be decoded, or
// with `*not_raw` set when LibRaw takes the file for no camera's RAW.
std::optional<PixelSize> RawPreviewPixelSize(int fd, int box_width,
                                             int box_height, bool* not_raw);

// The RAW's upright size as its header gives it; nothing when LibRaw takes
// `data` for no camera's RAW.
std::optional<std::pair<int, int>> ReadRawSize(std::string_view data);

// The capture time LibRaw reads from the RAW open as `fd` (local time, as
// EXIF gives it); nothing when it has none or LibRaw cannot read the file.
std::optional<Date> ReadRawTimestamp(int fd);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_RAW_IMAGE_H_
