// Preview sizes from photo headers: one branch per way a decoder shrinks on
// load (the JPEG decoder by a power of two, the WebP decoder by any scale,
// the others not at all), then libvips thumbnail's fit. A plain JPEG header
// is read by its markers, which costs a tenth of libvips' header read;
// anything else is opened by libvips, as the renderer opens it.
#include "platform/preview_size.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/files_paths.h"
#include "platform/image_vips.h"
#include "platform/jpeg_header.h"

namespace platform {
namespace {

// How a photo's decoder shrinks it on load, as the renderer asks it to.
enum class LoadShrink { kNone, kJpeg, kWebp };

// Extensions of the photos that the renderer hands to libvips' loaders.
// Others (camera RAW, video, BMP) are decoded elsewhere and have no size
// rule here yet, so their previews are never taken as current.
bool IsSizedExtension(std::string extension) {
  for (char& c : extension) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static constexpr std::array<std::string_view, 13> kSized = {
      "jpg",  "jpeg", "jpe", "jfif", "png", "heic", "heif",
      "avif", "webp", "tif", "tiff", "gif", "jxl"};
  return std::find(kSized.begin(), kSized.end(), extension) != kSized.end();
}

LoadShrink ShrinkOf(std::string_view loader) {
  if (loader.starts_with("VipsForeignLoadJpeg")) return LoadShrink::kJpeg;
  if (loader.starts_with("VipsForeignLoadWebp")) return LoadShrink::kWebp;
  return LoadShrink::kNone;
}

// The JPEG decoder's factor for an overall shrink, as the renderer picks it.
int JpegFactor(double shrink) {
  if (shrink >= 16) return 8;
  if (shrink >= 8) return 4;
  if (shrink >= 4) return 2;
  return 1;
}

// The size the decoder loads a `width` × `height` photo at for the box.
PixelSize LoadedSize(LoadShrink kind, int width, int height, int box_width,
                     int box_height, bool swap) {
  if (swap) std::swap(box_width, box_height);
  // The short side keeps two pixels, as in the renderer.
  const double shrink =
      std::min(std::max({1.0, static_cast<double>(width) / box_width,
                         static_cast<double>(height) / box_height}),
               std::max(1.0, std::min(width, height) / 2.0));
  switch (kind) {
    case LoadShrink::kJpeg: {
      // libvips' JPEG loader rounds a scaled side down.
      const int factor = JpegFactor(shrink);
      return {width / factor, height / factor};
    }
    case LoadShrink::kWebp: {
      // libvips' WebP loader rounds a scaled side to nearest, ties to even.
      const double scale = 1.0 / shrink;
      return {static_cast<int>(std::rint(width * scale)),
              static_cast<int>(std::rint(height * scale))};
    }
    case LoadShrink::kNone:
      break;
  }
  return {width, height};
}

}  // namespace

PixelSize FittedPixelSize(int width, int height, int box_width, int box_height,
                          bool swap) {
  if (swap) std::swap(box_width, box_height);
  // One shrink for both axes, from the axis that limits, never below 1 and
  // never sending an axis to 0; each side then rounds to nearest.
  double shrink = std::max(static_cast<double>(width) / box_width,
                           static_cast<double>(height) / box_height);
  shrink = std::max(1.0, shrink);
  const double hshrink = std::min(shrink, static_cast<double>(width));
  const double vshrink = std::min(shrink, static_cast<double>(height));
  PixelSize fitted{
      std::max(1, static_cast<int>(width * (1.0 / hshrink) + 0.5)),
      std::max(1, static_cast<int>(height * (1.0 / vshrink) + 0.5))};
  if (swap) std::swap(fitted.width, fitted.height);
  return fitted;
}

std::optional<PixelSize> PreviewPixelSize(const std::string& path,
                                          int box_width, int box_height) {
  if (box_width < 1 || box_height < 1) return std::nullopt;
  if (!IsSizedExtension(PathExtension(path))) return std::nullopt;
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  const int fd =
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    close(fd);
    return std::nullopt;
  }
  int width = 0, height = 0;
  bool swap = false;
  LoadShrink shrink = LoadShrink::kNone;
  // A file starting as a JPEG is what libvips hands to its JPEG loader.
  if (const std::optional<JpegHeader> jpeg = ReadJpegHeader(fd)) {
    close(fd);
    width = jpeg->width;
    height = jpeg->height;
    swap = jpeg->orientation >= 5;
    shrink = LoadShrink::kJpeg;
  } else {
    if (!EnsureVipsInitialized()) {
      close(fd);
      return std::nullopt;
    }
    GRef<VipsSource> source(vips_source_new_from_descriptor(fd));
    close(fd);
    if (!source) {
      TakeVipsError("");
      return std::nullopt;
    }
    // The header only: the loader decodes nothing until pixels are asked
    // for.
    std::lock_guard<std::mutex> opening(ImageOpenMutex());
    VipsImageRef header(vips_image_new_from_source(
        source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
        VIPS_FAIL_ON_ERROR, nullptr));
    if (!header) {
      TakeVipsError("");
      return std::nullopt;
    }
    const char* loader = vips_foreign_find_load_source(source.get());
    width = vips_image_get_width(header.get());
    height = vips_image_get_height(header.get());
    swap = vips_image_get_orientation_swap(header.get()) != 0;
    shrink = ShrinkOf(loader != nullptr ? loader : "");
  }
  const PixelSize loaded =
      LoadedSize(shrink, width, height, box_width, box_height, swap);
  if (loaded.width < 1 || loaded.height < 1) return std::nullopt;
  return FittedPixelSize(loaded.width, loaded.height, box_width, box_height,
                         swap);
}

}  // namespace platform
