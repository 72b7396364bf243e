// The pixel size of a photo's preview, told from the photo's header without
// decoding it: what an export needs to see whether a preview already written
// is the one a render would make.
#ifndef LUMAROLL_PLATFORM_RENDER_PREVIEW_SIZE_H_
#define LUMAROLL_PLATFORM_RENDER_PREVIEW_SIZE_H_

#include <optional>
#include <string>

#include "platform/imaging/pixel_size.h"

namespace platform {

// The size of the image RenderImageFile makes of the photo file `path` in a
// box of `box_width` × `box_height` (both at least 1), from the header
// alone. The file's kind is told by its first bytes, as the renderer tells
// it: a video's poster frame is sized from its stream parameters, a camera
// RAW by the renderer's own choice between its embedded preview and its
// sensor data, any other photo by its decoder's shrink on load, then the
// fit below. Nothing when the headers cannot tell it: a file that is no
// loadable photo or video, or one that cannot be read.
std::optional<PixelSize> PreviewPixelSize(const std::string& path,
                                          int box_width, int box_height);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_RENDER_PREVIEW_SIZE_H_
