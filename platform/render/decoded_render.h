// The last steps of rendering for pixels that a decoder other than libvips'
// loaders made (LibRaw, the BMP decoder): fitted into the box, upright,
// sRGB 8-bit, as photos are.
#ifndef LUMAROLL_PLATFORM_RENDER_DECODED_RENDER_H_
#define LUMAROLL_PLATFORM_RENDER_DECODED_RENDER_H_

#include "platform/imaging/image_vips.h"
#include "platform/imaging/rendered_image.h"

namespace platform {

// `decoded` (pixels in memory, its "orientation" field applied, its colour
// profile if any converted to sRGB) scaled to fit inside `box_width` x
// `box_height` (both at least 1), never enlarged.
RenderedImage RenderDecoded(VipsImage* decoded, int box_width, int box_height);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_RENDER_DECODED_RENDER_H_
