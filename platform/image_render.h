// Rendering of a photo, from its file or from its bytes in memory, into an
// image that fits a box: the core of the image manager.
#ifndef LUMAROLL_PLATFORM_IMAGE_RENDER_H_
#define LUMAROLL_PLATFORM_IMAGE_RENDER_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/image.h"

namespace platform {

// An image, or no image and the reason.
struct RenderedImage {
  std::shared_ptr<const Image> image;
  std::string error;
};

// Decodes the photo and scales it to fit inside `box_width` × `box_height`
// (both at least 1) with its proportions kept, never enlarging it: upright
// (EXIF orientation applied), sRGB or grey, 8 bits per sample, alpha kept.
// A video gives its poster frame (see RenderVideoFile). The image holds one
// BitmapImageRep with the pixels in memory. A file that is not a whole
// image in a supported format (a damaged or truncated file, one of more
// than kMaxImagePixels), or not a regular file at all, gives no image;
// nothing is ever printed. Thread-safe.
RenderedImage RenderImageFile(const std::string& path, int box_width,
                              int box_height);
RenderedImage RenderImageData(std::string_view data, int box_width,
                              int box_height);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_IMAGE_RENDER_H_
