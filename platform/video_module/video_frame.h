// A decoded video frame turned into 8-bit sRGB pixels with swscale: the
// frame's own YUV matrix and range, scaled to a given display size, and
// wide-gamut and HDR (PQ, HLG) frames mapped into sRGB.
#ifndef LUMAROLL_PLATFORM_VIDEO_MODULE_VIDEO_FRAME_H_
#define LUMAROLL_PLATFORM_VIDEO_MODULE_VIDEO_FRAME_H_

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace platform {

// `frame` as `width` × `height` 8-bit sRGB pixels in `rgb`, 3 bytes a
// pixel, rows packed. False, with the reason in `error`, when swscale
// cannot convert its format.
bool FrameToSRGB(const AVFrame* frame, int width, int height,
                 std::vector<uint8_t>* rgb, std::string* error);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_VIDEO_MODULE_VIDEO_FRAME_H_
