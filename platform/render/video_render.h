// Rendering of a video's poster frame, the first frame that decodes whole,
// into an image that fits a box, as photos are rendered.
#ifndef LUMAROLL_PLATFORM_RENDER_VIDEO_RENDER_H_
#define LUMAROLL_PLATFORM_RENDER_VIDEO_RENDER_H_

#include <optional>
#include <string_view>

#include "platform/imaging/pixel_size.h"
#include "platform/imaging/rendered_image.h"

namespace platform {

// Whether the file open on `fd`, or `data`, is held in a video container
// (QuickTime/MP4, AVI, Matroska), from its first bytes.
bool IsVideoFile(int fd);
bool IsVideoData(std::string_view data);

// The poster frame of the video decoded with FFmpeg (in the video module,
// video_codecs.h, loaded on the first call), turned upright (and
// mirrored) as the container's display matrix says, at its display aspect,
// converted to 8-bit sRGB (10-bit, wide-gamut and HDR frames included) and
// scaled with libvips to fit inside `box_width` × `box_height` without
// enlarging it: one BitmapImageRep, as RenderImageFile gives. A damaged or
// truncated video, one without a video stream, with an unsupported codec or
// with frames of more than kMaxVideoPixels gives no image and the reason.
// Bounded work: a capped number of packets read and frames tried. `fd` is
// read with positioned reads and not taken. Nothing is printed;
// thread-safe.
RenderedImage RenderVideoFile(int fd, int box_width, int box_height);
RenderedImage RenderVideoData(std::string_view data, int box_width,
                              int box_height);

// The size of the image RenderVideoFile makes of the video open on `fd` for
// the box, from the container's stream parameters alone (no frame is
// decoded); nothing when they cannot tell it.
std::optional<PixelSize> VideoPreviewPixelSize(int fd, int box_width,
                                               int box_height);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_RENDER_VIDEO_RENDER_H_
