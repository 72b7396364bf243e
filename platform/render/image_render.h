// Rendering of a photo, from its file or from its bytes in memory, into an
// image that fits a box: the core of the image manager.
#ifndef LUMAROLL_PLATFORM_RENDER_IMAGE_RENDER_H_
#define LUMAROLL_PLATFORM_RENDER_IMAGE_RENDER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/imaging/image.h"
#include "platform/imaging/rendered_image.h"

namespace platform {

// Decodes the photo and scales it to fit inside `box_width` × `box_height`
// (both at least 1) with its proportions kept, never enlarging it: upright
// (EXIF orientation, or a camera RAW's own, applied), sRGB or grey, 8 bits
// per sample, alpha kept. A video gives its poster frame (see
// RenderVideoFile); a photo's decoder is chosen by its first bytes
// (platform/media_kind.h): libvips' loaders, LibRaw for camera RAW files
// (the embedded preview when it covers the box), stb_image's for BMP. The
// image holds one BitmapImageRep with the pixels in memory. A file that is
// not a whole image in a supported format (a damaged or truncated file, one
// that would decode to more than kMaxImagePixels once shrunk on load), or
// not a regular file at all, gives no image; nothing is ever printed.
// Thread-safe.
RenderedImage RenderImageFile(const std::string& path, int box_width,
                              int box_height);
RenderedImage RenderImageData(std::string_view data, int box_width,
                              int box_height);

// The upright size of the photo that `data` holds, read from its header by
// the decoder of its kind without decoding: a rendering is never larger.
// Nothing when no decoder reads the header.
std::optional<std::pair<int, int>> ReadImageSize(std::string_view data);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_RENDER_IMAGE_RENDER_H_
