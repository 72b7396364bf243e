// WebP photos decoded whole on the calling thread, from memory.
//
// Through libvips' own pipeline a WebP is decoded inside its worker
// threads, where a damaged file has tripped libvips' thread-pool assertion
// and aborted the process, and from a mapping of its file, which raises
// SIGBUS when another process cuts the file short mid-render. Decoded here,
// a failure is returned to the caller and the file is never mapped.
#ifndef LUMAROLL_PLATFORM_FORMATS_WEBP_IMAGE_H_
#define LUMAROLL_PLATFORM_FORMATS_WEBP_IMAGE_H_

#include <string>
#include <string_view>

#include "platform/imaging/image_vips.h"

namespace platform {

// The WebP in `data` (its first frame) decoded into memory, shrunk while
// decoding for a box of `box_width` x `box_height` (upright), its
// orientation and colour profile kept for the final steps; null with the
// reason in `error` when it is no whole WebP within kMaxImagePixels.
VipsImageRef DecodeWebp(std::string_view data, int box_width, int box_height,
                        std::string* error);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_WEBP_IMAGE_H_
