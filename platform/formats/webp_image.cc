// libvips' WebP loader driven on the calling thread: one region of the whole
// image prepared here, then copied into an image of its own.
#include "platform/formats/webp_image.h"

#include <glib.h>

#include <cstring>

namespace platform {

VipsImageRef DecodeWebp(std::string_view data, int box_width, int box_height,
                        std::string* error) {
  GRef<VipsSource> source(
      vips_source_new_from_memory(data.data(), data.size()));
  if (!source) {
    *error = TakeVipsError("cannot read the data");
    return VipsImageRef();
  }
  VipsImageRef header = OpenImage(source.get(), error);
  if (!header) return header;
  const double shrink = ShrinkToBox(header.get(), box_width, box_height);
  header = VipsImageRef();
  // Random access: no line cache between the decoder and this thread.
  VipsImage* raw = nullptr;
  if (vips_webpload_source(source.get(), &raw, "scale", 1.0 / shrink, "fail_on",
                           VIPS_FAIL_ON_ERROR, nullptr) != 0) {
    *error = TakeVipsError("damaged WebP");
    return VipsImageRef();
  }
  VipsImageRef loaded(raw);
  // The loader's own tile cache turns a failed decode into black pixels and
  // a warning, which is counted.
  const uint64_t failed_tiles = FailedTileCount();
  const int width = vips_image_get_width(raw);
  const int height = vips_image_get_height(raw);
  GRef<VipsRegion> region(vips_region_new(raw));
  VipsRect whole = {0, 0, width, height};
  if (!region || vips_region_prepare(region.get(), &whole) != 0 ||
      FailedTileCount() != failed_tiles) {
    *error = TakeVipsError("damaged WebP");
    return VipsImageRef();
  }
  const size_t line = VIPS_IMAGE_SIZEOF_LINE(raw);
  auto* pixels = static_cast<VipsPel*>(g_malloc(line * height));
  for (int y = 0; y < height; ++y) {
    std::memcpy(pixels + line * y, VIPS_REGION_ADDR(region.get(), 0, y), line);
  }
  region = GRef<VipsRegion>();
  VipsImageRef decoded(vips_image_new_from_memory(
      pixels, line * height, width, height, vips_image_get_bands(raw),
      vips_image_get_format(raw)));
  if (!decoded) {
    g_free(pixels);
    *error = TakeVipsError("cannot hold the WebP's pixels");
    return decoded;
  }
  g_signal_connect(
      decoded.get(), "postclose",
      G_CALLBACK(+[](VipsImage*, VipsPel* block) { g_free(block); }), pixels);
  decoded.get()->Type = raw->Type;
  for (const char* field : {VIPS_META_ORIENTATION, VIPS_META_ICC_NAME}) {
    GValue value = G_VALUE_INIT;
    if (vips_image_get_typeof(raw, field) != 0 &&
        vips_image_get(raw, field, &value) == 0) {
      vips_image_set(decoded.get(), field, &value);
      g_value_unset(&value);
    }
  }
  return decoded;
}

}  // namespace platform
