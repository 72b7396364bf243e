// Image representations and their encodings, over libvips.
#include "platform/image.h"

#include <algorithm>
#include <cmath>

#include "platform/image_vips.h"

namespace platform {
namespace {

constexpr double kDefaultCompressionFactor = 0.75;

// Copies a buffer libvips allocated, and frees it.
std::string TakeBuffer(void* buffer, size_t length) {
  std::string data(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return data;
}

std::optional<std::string> EncodeJPEG(VipsImage* pixels, double factor) {
  if (!std::isfinite(factor)) return std::nullopt;
  const int quality =
      static_cast<int>(std::lround(std::clamp(factor, 0.0, 1.0) * 100.0));
  std::string error;
  VipsImageRef image = ToSRGB8(pixels, &error);
  if (!image) return std::nullopt;
  // JPEG has no alpha: compose onto white, as a viewer shows it.
  if (vips_image_hasalpha(image.get())) {
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    VipsImage* raw = nullptr;
    const int failed =
        vips_flatten(image.get(), &raw, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (failed != 0) {
      TakeVipsError("");
      return std::nullopt;
    }
    image = VipsImageRef(raw);
  }
  void* buffer = nullptr;
  size_t length = 0;
  // The pixels are already upright and sRGB, so no metadata is worth
  // keeping (an orientation tag would even rotate them twice).
  if (vips_jpegsave_buffer(image.get(), &buffer, &length, "Q",
                           std::max(quality, 1), "optimize_coding", TRUE,
                           "strip", TRUE, nullptr) != 0) {
    TakeVipsError("");
    return std::nullopt;
  }
  return TakeBuffer(buffer, length);
}

std::optional<std::string> EncodeTIFF(VipsImage* pixels) {
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_tiffsave_buffer(pixels, &buffer, &length, "strip", TRUE, nullptr) !=
      0) {
    TakeVipsError("");
    return std::nullopt;
  }
  return TakeBuffer(buffer, length);
}

}  // namespace

BitmapImageRep::BitmapImageRep(VipsImage* pixels) : pixels_(pixels) {
  g_object_ref(pixels_);
}

BitmapImageRep::~BitmapImageRep() { g_object_unref(pixels_); }

std::shared_ptr<BitmapImageRep> BitmapImageRep::InitWithData(
    std::string_view data) {
  if (!EnsureVipsInitialized() || data.empty()) return nullptr;
  // The source reads `data` in place; the decode below finishes with it.
  GRef<VipsSource> source(
      vips_source_new_from_memory(data.data(), data.size()));
  if (!source) {
    TakeVipsError("");
    return nullptr;
  }
  std::string error;
  VipsImageRef image = OpenImage(source.get(), &error);
  if (!image) return nullptr;
  VipsImageRef decoded(vips_image_copy_memory(image.get()));
  if (!decoded) {
    TakeVipsError("");
    return nullptr;
  }
  return std::make_shared<BitmapImageRep>(decoded.get());
}

int BitmapImageRep::PixelsWide() const { return vips_image_get_width(pixels_); }

int BitmapImageRep::PixelsHigh() const {
  return vips_image_get_height(pixels_);
}

int BitmapImageRep::SamplesPerPixel() const {
  return vips_image_get_bands(pixels_);
}

bool BitmapImageRep::HasAlpha() const { return vips_image_hasalpha(pixels_); }

std::optional<std::string> BitmapImageRep::RepresentationUsingType(
    BitmapImageFileType type, const ImageProperties& properties) const {
  switch (type) {
    case BitmapImageFileType::kJPEG:
      // The compression method names JPEG itself; only the factor matters.
      return EncodeJPEG(pixels_, properties.compression_factor.value_or(
                                     kDefaultCompressionFactor));
    case BitmapImageFileType::kTIFF:
      return EncodeTIFF(pixels_);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> BitmapImageRep::TIFFRepresentation() const {
  return EncodeTIFF(pixels_);
}

std::optional<std::string> Image::TIFFRepresentation() const {
  for (const RepPtr& rep : representations_) {
    if (rep == nullptr) continue;
    std::optional<std::string> data = rep->TIFFRepresentation();
    if (data) return data;
  }
  return std::nullopt;
}

}  // namespace platform
