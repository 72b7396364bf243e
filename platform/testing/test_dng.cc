// DNG files written with libtiff: the DNG tags of a linear sRGB camera
// (identity white balance), an RGGB mosaic of 16-bit samples.
#include "platform/testing/test_dng.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform::testing {
namespace {

// Sensor values of the red quarter and of the dark rest, per colour.
constexpr uint16_t kRed[3] = {50000, 4000, 4000};
// Indexed like kRed: 0 red, 1 green, 2 blue. Equal values make the rest neutral grey under the
// identity white balance.
constexpr uint16_t kDark[3] = {6000, 6000, 6000};
// Green where the sensor data is red, so a test can tell from one pixel of the top left quarter
// whether a decoder used the preview or the mosaic.
constexpr uint8_t kPreviewGreen[3] = {30, 220, 30};
constexpr uint8_t kPreviewDark[3] = {40, 40, 40};

// Halves round down: for a width of 5 the quarter covers columns 0 and 1.
bool InQuarter(int x, int y, int width, int height) {
  return x < width / 2 && y < height / 2;
}

// Sets tags on the directory libtiff is currently filling. MakeDng calls it before either writer,
// so they land in the first directory: the preview if there is one, otherwise the sensor image.
void WriteDngTags(TIFF* tif, const DngSpec& layout) {
  static const uint8_t kVersion[4] = {1, 4, 0, 0};
  TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
  TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kVersion);
  TIFFSetField(tif, TIFFTAG_MAKE, "Lumaroll");
  TIFFSetField(tif, TIFFTAG_MODEL, "Test Sensor");
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Lumaroll Test Sensor");
  // XYZ (D65) to linear sRGB: the camera sees in sRGB's primaries.
  static const float kColorMatrix[9] = {3.2406f,  -1.5372f, -0.4986f,
                                        -0.9689f, 1.8758f,  0.0415f,
                                        0.0557f,  -0.2040f, 1.0570f};
  // The D65 white point (0.9505, 1, 1.089) comes out of this matrix as about (1, 1, 1), which
  // agrees with the neutral set below.
  TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kColorMatrix);
  TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
  static const float kNeutral[3] = {1, 1, 1};
  TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, kNeutral);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
  if (!layout.date_time.empty()) {
    TIFFSetField(tif, TIFFTAG_DATETIME, layout.date_time.c_str());
  }
}

// Writes one full-size directory. libtiff starts each directory with fresh fields, so the sizes
// and formats are set here again even after a preview.
bool WriteSensor(TIFF* tif, const DngSpec& layout) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.height);
  static const uint16_t kRepeat[2] = {2, 2};
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, kRepeat);
  static const uint8_t kRggb[4] = {0, 1, 1, 2};
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, kRggb);
  static const uint32_t kWhite[1] = {65535};
  // The full 16-bit range counts as white, so the red value 50000 is about 76 percent and does not
  // clip.
  TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, kWhite);
  std::vector<uint16_t> row(layout.width);
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x) {
      // RGGB: red at even row and column, blue at odd ones, green between.
      const int colour = (y & 1) + (x & 1);
      // The sum picks the colour: row 0, column 0 gives 0 (red), either odd alone gives 1 (green),
      // both odd give 2 (blue), the same layout as kRggb.
      row[x] = InQuarter(x, y, layout.width, layout.height) ? kRed[colour]
                                                            : kDark[colour];
    }
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return false;
  }
  return TIFFWriteDirectory(tif) != 0;
}

bool WritePreview(TIFF* tif, const DngSpec& layout) {
  const int width = layout.preview_width, height = layout.preview_height;
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  // Announces one sub-image. The zero is a placeholder: libtiff writes the next directory as the
  // child and fills in its offset, so WriteSensor must follow directly.
  toff_t sub_ifd[1] = {0};
  TIFFSetField(tif, TIFFTAG_SUBIFD, 1, sub_ifd);
  std::vector<uint8_t> row(size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* colour =
          InQuarter(x, y, width, height) ? kPreviewGreen : kPreviewDark;
      for (int b = 0; b < 3; ++b) row[size_t(x) * 3 + b] = colour[b];
    }
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return false;
  }
  return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

// Returns the file's bytes, or an empty string when opening or writing fails. The scratch name is
// fixed, so calls running at the same time need different directories.
std::string MakeDng(const DngSpec& layout, const std::string& dir) {
  const std::string path = dir + "/scratch.dng";
  // This setting is global to libtiff and remains in force after the call.
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return "";
  WriteDngTags(tif, layout);
  bool ok = true;
  if (layout.preview_width > 0) {
    // The main image is the preview; the sensor data is its sub-image.
    ok = WritePreview(tif, layout) && WriteSensor(tif, layout);
  } else {
    ok = WriteSensor(tif, layout);
  }
  // Closing flushes what libtiff still holds, so it has to come before the file is read back. The
  // scratch file is removed on failure too.
  TIFFClose(tif);
  std::stringstream data;
  data << std::ifstream(path, std::ios::binary).rdbuf();
  unlink(path.c_str());
  return ok ? data.str() : "";
}

}  // namespace platform::testing
