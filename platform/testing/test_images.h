// Test images made with libvips: photos whose top-left quarter is bright and
// the rest dark, so that size and orientation can be read back from what a
// renderer or encoder made of them.
#ifndef LUMAROLL_PLATFORM_TESTING_TEST_IMAGES_H_
#define LUMAROLL_PLATFORM_TESTING_TEST_IMAGES_H_

#include <optional>
#include <string>

namespace platform::testing {

// A `width` × `height` photo with the top-left quarter bright, encoded by
// the libvips saver of `suffix` (".jpg", ".png", ".tif", with options in
// brackets). `orientation` (1 to 8) is stored as its EXIF orientation;
// `alpha` adds an alpha band (opaque in the marked quarter, half
// transparent elsewhere). Empty when libvips fails.
std::string MarkedImage(int width, int height, const std::string& suffix,
                        int orientation = 1, bool alpha = false);

// What a decoded image shows.
struct Decoded {
  std::string format;  // "jpeg", "png", "tiff", or "other"
  int width = 0;
  int height = 0;
  int bands = 0;
  // Mean of the first band around the centre of each quarter.
  double top_left = 0, top_right = 0, bottom_left = 0, bottom_right = 0;
  // The EXIF orientation the file still carries, 1 when none.
  int orientation = 1;

  // Which quarter is the bright one: "top-left", ..., or "" when not one.
  std::string BrightQuarter() const;
};

// Decodes encoded image data whole; nothing when it is not a whole image.
std::optional<Decoded> DecodeImage(const std::string& data);

// The bytes of the file at `path`; empty when it cannot be read.
std::string FileContents(const std::string& path);

}  // namespace platform::testing

#endif  // LUMAROLL_PLATFORM_TESTING_TEST_IMAGES_H_
