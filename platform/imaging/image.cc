// Image representations and their encodings, over libvips.
#include "platform/imaging/image.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "platform/imaging/image_vips.h"

namespace platform {
namespace {

// Used when a request gives no compression factor; it comes to JPEG quality 75.
constexpr double kDefaultCompressionFactor = 0.75;

// NaN stands for "no JPEG asked for yet". It cannot be mistaken for a real factor, as only finite
// ones are stored. Relaxed order is enough because no other data is published along with the
// value.
std::atomic<double> recent_jpeg_factor{
    std::numeric_limits<double>::quiet_NaN()};

// Factors out of range are clamped, then rounded to the nearest step: 0.754 gives 75, 0.756 gives
// 76, 1.7 gives 100. The factor must not be NaN, which clamp passes through and lround has no
// defined result for.
int JPEGQuality(double factor) {
  return static_cast<int>(std::lround(std::clamp(factor, 0.0, 1.0) * 100.0));
}

// Copies a buffer libvips allocated, and frees it.
std::string TakeBuffer(void* buffer, size_t length) {
  // The length is passed because encoded data may contain zero bytes.
  std::string data(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return data;
}

// Encodes `pixels` as JPEG at `factor`. libvips' error text is cleared on
// failure unless `keep_error`.
std::optional<std::string> EncodeJPEG(VipsImage* pixels, double factor,
                                      bool keep_error = false) {
  if (!std::isfinite(factor) || pixels == nullptr) return std::nullopt;
  // Factor 0 gives quality 0, which the save below raises to 1, the lowest libvips accepts.
  const int quality = JPEGQuality(factor);
  std::string error;
  VipsImageRef image = ToSRGB8(pixels, &error);
  if (!image) return std::nullopt;
  // JPEG has no alpha: compose onto white, as a viewer shows it.
  if (vips_image_hasalpha(image.get())) {
    // A single value serves for every band, so grey and colour images both get white.
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    VipsImage* raw = nullptr;
    const int failed =
        vips_flatten(image.get(), &raw, "background", white, nullptr);
    // Released before the result is looked at, so that success and failure both free it.
    vips_area_unref(VIPS_AREA(white));
    if (failed != 0) {
      if (!keep_error) TakeVipsError("");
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
    if (!keep_error) TakeVipsError("");
    return std::nullopt;
  }
  return TakeBuffer(buffer, length);
}

// Saves the samples as they are, alpha included, with no conversion to sRGB.
std::optional<std::string> EncodeTIFF(VipsImage* pixels) {
  if (pixels == nullptr) return std::nullopt;
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_tiffsave_buffer(pixels, &buffer, &length, "strip", TRUE, nullptr) !=
      0) {
    // Called only to empty libvips' error buffer, so that this text does not turn up in a later
    // failure's message.
    TakeVipsError("");
    return std::nullopt;
  }
  return TakeBuffer(buffer, length);
}

}  // namespace

BitmapImageRep::BitmapImageRep(VipsImage* pixels)
    : BitmapImageRep(pixels, std::nullopt, nullptr) {}

BitmapImageRep::BitmapImageRep(VipsImage* pixels, EncodedJPEG jpeg,
                               PixelMaker make_pixels)
    : BitmapImageRep(pixels, std::optional<EncodedJPEG>(std::move(jpeg)),
                     std::move(make_pixels)) {}

// Size, bands and alpha are read now, so the getters never need the pixels made again. With a
// JPEG, `pixels` is not kept and the caller may let it go. `pixels_` tests the member `jpeg_`,
// which must therefore stay declared before it.
BitmapImageRep::BitmapImageRep(VipsImage* pixels,
                               std::optional<EncodedJPEG> jpeg,
                               PixelMaker make_pixels)
    : width_(vips_image_get_width(pixels)),
      height_(vips_image_get_height(pixels)),
      bands_(vips_image_get_bands(pixels)),
      has_alpha_(vips_image_hasalpha(pixels)),
      jpeg_(std::move(jpeg)),
      make_pixels_(std::move(make_pixels)),
      pixels_(jpeg_ ? nullptr : pixels) {
  if (pixels_ != nullptr) g_object_ref(pixels_);
}

BitmapImageRep::~BitmapImageRep() {
  // Releases either the reference taken in the constructor or the one `make_pixels_` handed over.
  if (pixels_ != nullptr) g_object_unref(pixels_);
}

// Pixels count as one byte a sample: 4000 x 3000 in three bands give 36,000,000.
uint64_t BitmapImageRep::ResidentBytes() const {
  if (jpeg_) return jpeg_->data.size();
  return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) *
         static_cast<uint64_t>(bands_);
}

// The pointer returned is borrowed: the rep keeps the reference.
VipsImage* BitmapImageRep::vips_image() const {
  if (!jpeg_) return pixels_;
  // Threads arriving together wait for one making and then share its result. A null result is
  // final too.
  std::call_once(made_, [this] {
    try {
      pixels_ = make_pixels_ ? make_pixels_() : nullptr;
    } catch (...) {
      // An exception leaving call_once would keep the flag unset, and the next call would try
      // again.
      pixels_ = nullptr;
    }
  });
  return pixels_;
}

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
  // Sizes are checked from the header here, before any pixels are decoded.
  VipsImageRef image = OpenImage(source.get(), &error);
  if (!image) return nullptr;
  // Decodes every pixel now, while `data` is still valid, so damage shows here and not in a later
  // encoding.
  VipsImageRef decoded(vips_image_copy_memory(image.get()));
  if (!decoded) {
    TakeVipsError("");
    return nullptr;
  }
  // The rep adds its own reference; `decoded` drops its one on return.
  return std::make_shared<BitmapImageRep>(decoded.get());
}

int BitmapImageRep::PixelsWide() const { return width_; }

int BitmapImageRep::PixelsHigh() const { return height_; }

int BitmapImageRep::SamplesPerPixel() const { return bands_; }

bool BitmapImageRep::HasAlpha() const { return has_alpha_; }

std::optional<std::string> BitmapImageRep::RepresentationUsingType(
    BitmapImageFileType type, const ImageProperties& properties) const {
  switch (type) {
    case BitmapImageFileType::kJPEG: {
      // The compression method names JPEG itself; only the factor matters.
      const double factor =
          properties.compression_factor.value_or(kDefaultCompressionFactor);
      if (!std::isfinite(factor)) return std::nullopt;
      // Recorded before encoding, so a request counts even if its encoding then fails.
      recent_jpeg_factor.store(factor, std::memory_order_relaxed);
      // One quality gives one encoding, whatever factor rounds to it.
      if (jpeg_ && JPEGQuality(jpeg_->factor) == JPEGQuality(factor)) {
        // A JPEG held at 0.75 also answers 0.752, as both are quality 75; 0.8 needs the pixels.
        return jpeg_->data;
      }
      return EncodeJPEG(vips_image(), factor);
    }
    case BitmapImageFileType::kTIFF:
      return EncodeTIFF(vips_image());
    default:
      return std::nullopt;
  }
}

std::optional<std::string> BitmapImageRep::TIFFRepresentation() const {
  return EncodeTIFF(vips_image());
}

std::optional<std::string> JPEGEncoding(VipsImage* image, double factor) {
  // Leaves the recent factor alone: only requests through RepresentationUsingType set it.
  return EncodeJPEG(image, factor, /*keep_error=*/true);
}

std::optional<double> RecentJPEGFactor() {
  const double factor = recent_jpeg_factor.load(std::memory_order_relaxed);
  if (std::isnan(factor)) return std::nullopt;
  return factor;
}

std::optional<std::string> Image::TIFFRepresentation() const {
  for (const RepPtr& rep : representations_) {
    if (rep == nullptr) continue;
    std::optional<std::string> data = rep->TIFFRepresentation();
    // Tests for presence, not length: a representation that returns an empty string still ends the
    // search.
    if (data) return data;
  }
  return std::nullopt;
}

}  // namespace platform
