// What a render of a photo answers: an image, or no image and the reason.
// Every reader of a format answers it, and the render that dispatches to them.
#ifndef LUMAROLL_PLATFORM_IMAGING_RENDERED_IMAGE_H_
#define LUMAROLL_PLATFORM_IMAGING_RENDERED_IMAGE_H_

#include <memory>
#include <string>

#include "platform/imaging/image.h"

namespace platform {

struct RenderedImage {
  std::shared_ptr<const Image> image;
  std::string error;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_IMAGING_RENDERED_IMAGE_H_
