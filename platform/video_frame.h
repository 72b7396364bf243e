// A decoded video frame turned into 8-bit sRGB pixels with swscale: the
// frame's own YUV matrix and range, scaled to a given display size, and
// wide-gamut and HDR (PQ, HLG) frames mapped into sRGB.
#ifndef LUMAROLL_PLATFORM_VIDEO_FRAME_H_
#define LUMAROLL_PLATFORM_VIDEO_FRAME_H_

#include <string>

#include "platform/image_vips.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace platform {

// `frame` as a `width` × `height` 8-bit sRGB libvips image in memory. Null,
// with the reason in `error`, when swscale cannot convert its format.
VipsImageRef FrameToSRGB(const AVFrame* frame, int width, int height,
                         std::string* error);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_VIDEO_FRAME_H_
