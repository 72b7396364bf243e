// Minimal DNG files written with libtiff for the tests of camera RAW
// rendering: a sensor mosaic whose top-left quarter is red, and optionally
// an embedded preview whose top-left quarter is green, so that size,
// orientation, colour and the source of a rendering can be read back.
#ifndef LUMAROLL_PLATFORM_TESTING_TEST_DNG_H_
#define LUMAROLL_PLATFORM_TESTING_TEST_DNG_H_

#include <string>

namespace platform::testing {

struct DngSpec {
  int width = 256;  // sensor pixels, even
  int height = 192;
  int orientation = 1;    // TIFF orientation, 1 to 8
  std::string date_time;  // "YYYY:MM:DD HH:MM:SS", none when empty
  // An uncompressed 8-bit RGB preview as the main image, with the sensor
  // data in a sub-image; none when 0.
  int preview_width = 0;
  int preview_height = 0;
};

// The DNG file's bytes, written through a scratch file in `dir`; empty when
// libtiff fails.
std::string MakeDng(const DngSpec& layout, const std::string& dir);

}  // namespace platform::testing

#endif  // LUMAROLL_PLATFORM_TESTING_TEST_DNG_H_
