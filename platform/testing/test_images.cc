// Test images made and read back with libvips.
#include "platform/testing/test_images.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/imaging/image_vips.h"

namespace platform::testing {
namespace {

// Builds a photo with one bright quarter and measures decoded pictures for the same mark.
// MarkedImage paints pixels in memory and encodes them; DecodeImage decodes encoded bytes and
// fills a Decoded with means from QuarterMean, which BrightQuarter turns into a corner name. The
// two levels here lie well outside BrightQuarter's undecided band of 80 to 180, which leaves room
// for lossy encoding.
constexpr uint8_t kBright = 230;
constexpr uint8_t kDark = 30;

// Averages a square around the quarter's centre, away from the edges where scaling or compression
// blurs the mark. For 256 × 192, qx = 1 and qy = 0 give the centre (192, 48) and r = 12, so 24 ×
// 24 pixels are averaged. -1 means that a libvips call failed.
double QuarterMean(VipsImage* image, int qx, int qy) {
  const int w = vips_image_get_width(image);
  const int h = vips_image_get_height(image);
  const int cx = w / 4 + qx * (w / 2);
  const int cy = h / 4 + qy * (h / 2);
  const int r = std::max(1, std::min(w, h) / 16);
  VipsImage* area = nullptr;
  if (vips_extract_area(image, &area, cx - r, cy - r, 2 * r, 2 * r, nullptr)) {
    TakeVipsError("");
    return -1;
  }
  VipsImageRef owned(area);
  VipsImage* band = nullptr;
  if (vips_extract_band(area, &band, 0, nullptr) != 0) return -1;
  VipsImageRef owned_band(band);
  double mean = -1;
  if (vips_avg(band, &mean, nullptr) != 0) return -1;
  return mean;
}

}  // namespace

std::string MarkedImage(int width, int height, const std::string& suffix,
                        int orientation, bool alpha) {
  if (!EnsureVipsInitialized()) return "";
  const int bands = alpha ? 4 : 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool marked = x < width / 2 && y < height / 2;
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * bands];
      for (int b = 0; b < 3; ++b) p[b] = marked ? kBright : kDark;
      if (alpha) p[3] = marked ? 255 : 128;
    }
  }
  VipsImageRef image(vips_image_new_from_memory_copy(
      pixels.data(), pixels.size(), width, height, bands, VIPS_FORMAT_UCHAR));
  if (!image) return "";
  // Only metadata is set: the stored pixels keep their bright top-left quarter whatever the
  // orientation.
  if (orientation != 1) {
    vips_image_set_int(image.get(), VIPS_META_ORIENTATION, orientation);
  }
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_image_write_to_buffer(image.get(), suffix.c_str(), &buffer, &length,
                                 nullptr) != 0) {
    TakeVipsError("");
    return "";
  }
  // The buffer was allocated by GLib for the caller, so it is copied out and then released with
  // g_free.
  std::string data(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return data;
}

std::string Decoded::BrightQuarter() const {
  const double quarters[] = {top_left, top_right, bottom_left, bottom_right};
  const char* names[] = {"top-left", "top-right", "bottom-left",
                         "bottom-right"};
  // Index of the one bright quarter so far. Means of 230, 30, 30, 30 give "top-left"; a second
  // bright quarter, or a mean such as 120, gives "".
  int bright = -1;
  for (int i = 0; i < 4; ++i) {
    if (quarters[i] > 180) {
      if (bright >= 0) return "";
      bright = i;
    } else if (quarters[i] > 80) {
      return "";
    }
  }
  return bright < 0 ? "" : names[bright];
}

std::optional<Decoded> DecodeImage(const std::string& data) {
  if (!EnsureVipsInitialized() || data.empty()) return std::nullopt;
  VipsImage* raw = vips_image_new_from_buffer(
      data.data(), data.size(), "", "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
  if (raw == nullptr) {
    TakeVipsError("");
    if (raw != nullptr) g_object_unref(raw);
    return std::nullopt;
  }
  VipsImageRef lazy(raw);
  // libvips decodes lazily, so the copy forces all pixels to be read here; with fail_on at
  // warning, truncated data fails now and not during the measurements.
  VipsImageRef image(vips_image_copy_memory(raw));
  if (!image) {
    TakeVipsError("");
    return std::nullopt;
  }
  Decoded d;
  // By the file's own signature, not by what libvips guesses.
  if (data.starts_with("\xff\xd8\xff")) {
    d.format = "jpeg";
  } else if (data.starts_with("\x89PNG\r\n\x1a\n")) {
    d.format = "png";
  } else if (data.starts_with("II*") ||
             data.starts_with(std::string_view("MM\0*", 4))) {
    // The big-endian signature contains a NUL, hence its explicit length above.
    d.format = "tiff";
  } else {
    d.format = "other";
  }
  d.width = vips_image_get_width(image.get());
  d.height = vips_image_get_height(image.get());
  d.bands = vips_image_get_bands(image.get());
  // Reported, not applied: the means below are of the pixels as decoded.
  d.orientation = vips_image_get_orientation(image.get());
  d.top_left = QuarterMean(image.get(), 0, 0);
  d.top_right = QuarterMean(image.get(), 1, 0);
  d.bottom_left = QuarterMean(image.get(), 0, 1);
  d.bottom_right = QuarterMean(image.get(), 1, 1);
  return d;
}

std::string FileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace platform::testing
