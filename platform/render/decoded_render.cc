// Fit, orientation and colour of decoded pixels, through libvips' thumbnail.
#include "platform/render/decoded_render.h"

#include <memory>
#include <utility>
#include <vector>

namespace platform {

// Scales through libvips' thumbnail, converts with ToSRGB8, then copies the result into memory for
// a BitmapImageRep. A step that fails ends the render with a null image and an error text; success
// carries an empty text.
RenderedImage RenderDecoded(VipsImage* decoded, int box_width, int box_height) {
  if (box_width < 1 || box_height < 1) return {nullptr, "invalid target size"};
  VipsImage* raw = nullptr;
  // The export profile is named only when the pixels carry an ICC profile; otherwise their values
  // are taken as sRGB already. With VIPS_SIZE_DOWN a 400x300 image stays 400x300 in a 1024x1024
  // box.
  const int failed =
      vips_image_get_typeof(decoded, VIPS_META_ICC_NAME) != 0
          ? vips_thumbnail_image(decoded, &raw, box_width, "height", box_height,
                                 "size", VIPS_SIZE_DOWN, "export_profile",
                                 "srgb", nullptr)
          : vips_thumbnail_image(decoded, &raw, box_width, "height", box_height,
                                 "size", VIPS_SIZE_DOWN, nullptr);
  if (failed != 0) return {nullptr, TakeVipsError("cannot render the image")};
  VipsImageRef thumbnail(raw);
  std::string error;
  VipsImageRef converted = ToSRGB8(thumbnail.get(), &error);
  if (!converted) return {nullptr, error};
  // libvips computes lazily, so this copy is what runs the pipeline, while a failure can still be
  // returned as an error.
  VipsImageRef pixels(vips_image_copy_memory(converted.get()));
  if (!pixels) return {nullptr, TakeVipsError("cannot render the image")};
  auto bitmap = std::make_shared<const BitmapImageRep>(pixels.get());
  return {std::make_shared<const Image>(std::vector<Image::RepPtr>{bitmap}),
          ""};
}

}  // namespace platform
