// The geometry of a video's poster frame: which stream gives it, how the
// container says to show it (turned, mirrored, with non-square pixels), and
// the sizes it is scaled to. Shared by the poster frame and by the size an
// export compares with a preview already written, so that both follow one
// rule.
#ifndef LUMAROLL_PLATFORM_VIDEO_MODULE_VIDEO_GEOMETRY_H_
#define LUMAROLL_PLATFORM_VIDEO_MODULE_VIDEO_GEOMETRY_H_

#include <cstdint>
#include <string>
#include <utility>

#include "platform/formats/video_codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace platform {

// The first stream that is a video (not a cover picture) and has a
// decoder; its index, or -1 with the reason in `error`.
int PickVideoStream(const AVFormatContext* format, const AVCodec** decoder,
                    std::string* error);

// Whether frames of `width` × `height` exceed kMaxVideoPixels.
bool TooLargeVideoFrame(int width, int height);

// The orientation of the stream's display matrix, else of the frame's own
// (`frame` may be null: a frame not decoded has none).
VideoOrientation OrientationOf(const AVStream* stream, const AVFrame* frame);

// The size on screen of frames of `width` × `height` with the pixel aspect
// `aspect` (else the stream's, when `aspect` is unset): non-square pixels
// widen or heighten it.
std::pair<int, int> DisplaySize(int width, int height, AVRational aspect,
                                const AVStream* stream);

// The size swscale makes of a frame shown at `display_width` ×
// `display_height` for a box of `box_width` × `box_height` in the frame's
// own axes: about twice the fit, never enlarged, within kMaxVideoPixels.
std::pair<int, int> ScaledFrameSize(int display_width, int display_height,
                                    int box_width, int box_height);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_VIDEO_MODULE_VIDEO_GEOMETRY_H_
