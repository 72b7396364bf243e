// Tests of camera RAW rendering and dates, on DNG files written with libtiff.
#include "platform/formats/raw_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/formats/date_text.h"
#include "platform/formats/exif_date.h"
#include "platform/render/image_render.h"
#include "platform/testing/test_dng.h"
#include "platform/testing/test_scratch_dir.h"

namespace platform {
namespace {

using ::platform::testing::DngSpec;
using ::platform::testing::MakeDng;

// Mean of each band over a small square around (x, y).
std::vector<double> ColourAt(VipsImage* image, int x, int y) {
  // The 5 x 5 square starts two pixels left of and above (x, y), so the point has to lie at least
  // two pixels inside the left and top edges and three inside the right and bottom ones.
  std::vector<double> colour;
  VipsImage* area = nullptr;
  EXPECT_EQ(vips_extract_area(image, &area, x - 2, y - 2, 5, 5, nullptr), 0);
  VipsImageRef owned(area);
  // vips_avg gives one mean over all bands together, so each band is cut out into an image of its
  // own first.
  for (int band = 0; band < vips_image_get_bands(area); ++band) {
    VipsImage* one = nullptr;
    EXPECT_EQ(vips_extract_band(area, &one, band, nullptr), 0);
    VipsImageRef owned_band(one);
    // No 8-bit band can average -1, so a failed vips_avg stays recognisable in the result.
    double mean = -1;
    EXPECT_EQ(vips_avg(one, &mean, nullptr), 0);
    colour.push_back(mean);
  }
  return colour;
}

// What a rendering shows: its size and the colour of its four quarters.
struct Seen {
  int width = 0, height = 0;
  std::vector<double> top_left, top_right, bottom_left, bottom_right;
};

Seen Look(const RenderedImage& rendered) {
  Seen seen;
  EXPECT_NE(rendered.image, nullptr) << rendered.error;
  // The ASSERT macros need a function that returns void. Here a failure is recorded with EXPECT
  // and an empty Seen goes back, whose sizes of 0 and colours without bands then fail the caller's
  // comparisons too.
  if (rendered.image == nullptr) return seen;
  const auto* bitmap = dynamic_cast<const BitmapImageRep*>(
      rendered.image->Representations().at(0).get());
  EXPECT_NE(bitmap, nullptr);
  if (bitmap == nullptr) return seen;
  VipsImage* pixels = bitmap->vips_image();
  EXPECT_EQ(vips_image_get_format(pixels), VIPS_FORMAT_UCHAR);
  EXPECT_EQ(vips_image_get_interpretation(pixels), VIPS_INTERPRETATION_sRGB);
  seen.width = bitmap->PixelsWide();
  seen.height = bitmap->PixelsHigh();
  // Each sample sits at the centre of its quarter, far from the borders where scaling blends
  // neighbouring colours. A 384 x 512 picture is sampled at x 96 and 288 and at y 128 and 384.
  seen.top_left = ColourAt(pixels, seen.width / 4, seen.height / 4);
  seen.top_right = ColourAt(pixels, 3 * seen.width / 4, seen.height / 4);
  seen.bottom_left = ColourAt(pixels, seen.width / 4, 3 * seen.height / 4);
  seen.bottom_right = ColourAt(pixels, 3 * seen.width / 4, 3 * seen.height / 4);
  return seen;
}

// Which colour dominates: "red", "green", "blue", or "" for a grey.
std::string Hue(const std::vector<double>& rgb) {
  // A colour that was never sampled, or one with an extra or missing band, gets an answer that
  // matches no expected hue.
  if (rgb.size() != 3) return "?";
  const char* names[] = {"red", "green", "blue"};
  for (int c = 0; c < 3; ++c) {
    // The two modulo terms pick the other two channels, and the leader must beat both by more than
    // 60. So (200, 50, 40) is red, while (200, 150, 40) has no dominant colour because 200 is not
    // above 150 + 60.
    if (rgb[c] > rgb[(c + 1) % 3] + 60 && rgb[c] > rgb[(c + 2) % 3] + 60) {
      return names[c];
    }
  }
  return "";
}

using RawImageTest = ::platform::testing::ScratchDirTest;

TEST_F(RawImageTest, SensorDataRendersUprightInSRGBFittedIntoTheBox) {
  // Orientation 6: the picture is shown turned a quarter clockwise, so the
  // red top-left quarter of the sensor appears top right.
  DngSpec layout;
  // The sensor lies on its side: 512 x 384 becomes 384 x 512 upright. A box of 300 then limits the
  // height, and the width follows as 384 * 300 / 512 = 225.
  layout.width = 512;
  layout.height = 384;
  layout.orientation = 6;
  const std::string dng = MakeDng(layout, dir_);
  ASSERT_FALSE(dng.empty());
  const std::string path = WriteFile("IMG_0001.DNG", dng);
  struct Case {
    int box, want_width, want_height;
  };
  // Never enlarged; at 128 the half-size decode covers the box.
  for (const Case& c :
       {Case{1024, 384, 512}, Case{300, 225, 300}, Case{128, 96, 128}}) {
    SCOPED_TRACE(c.box);
    // Both entry points run on the same bytes, so the file and memory routes are held to the same
    // size and colours.
    for (const RenderedImage& rendered : {RenderImageFile(path, c.box, c.box),
                                          RenderImageData(dng, c.box, c.box)}) {
      const Seen seen = Look(rendered);
      EXPECT_EQ(seen.width, c.want_width);
      EXPECT_EQ(seen.height, c.want_height);
      EXPECT_EQ(Hue(seen.top_right), "red");
      EXPECT_EQ(Hue(seen.top_left), "");
      EXPECT_EQ(Hue(seen.bottom_right), "");
      // The quarter turn brings the sensor's bottom-right quarter here. Only its red is compared,
      // which must be more than 60 below that of the red quarter; no hue is required of it.
      EXPECT_LT(seen.bottom_left.at(0), seen.top_right.at(0) - 60);
    }
  }
}

TEST_F(RawImageTest, EmbeddedPreviewServesTheBoxesItCovers) {
  // The preview marks its quarter green, the sensor data red.
  DngSpec layout;
  // Upright, the sensor is 768 x 1024 and the preview 240 x 320, both in the same 3:4 shape, so
  // one box size decides for both sides at once.
  layout.width = 1024;
  layout.height = 768;
  layout.orientation =
      8;  // a quarter anticlockwise: top left shows bottom left
  layout.preview_width = 320;
  layout.preview_height = 240;
  const std::string path = WriteFile("IMG_0002.DNG", MakeDng(layout, dir_));
  struct Case {
    int box;
    const char* hue;
    int want_width, want_height;
  };
  // The boxes 320 and 321 pin the exact switch. At 320 the fitted RAW is 240 x 320, just what the
  // preview holds; at 321 it is 240.75 rounded to 241 x 321, one pixel too many, so the sensor
  // data must serve. A box of 2000 leaves the size at 768 x 1024.
  for (const Case& c :
       {Case{240, "green", 180, 240}, Case{320, "green", 240, 320},
        Case{321, "red", 241, 321}, Case{2000, "red", 768, 1024}}) {
    SCOPED_TRACE(c.box);
    const Seen seen = Look(RenderImageFile(path, c.box, c.box));
    EXPECT_EQ(seen.width, c.want_width);
    EXPECT_EQ(seen.height, c.want_height);
    // The marked quarter is stored top left and ends bottom left after the anticlockwise turn. Its
    // hue tells which of the two sources was rendered.
    EXPECT_EQ(Hue(seen.bottom_left), c.hue);
    EXPECT_EQ(Hue(seen.top_left), "");
  }
}

// `dng` with the sensor's size (SHORT fields of `width` x `height`) claimed
// to be `claimed_width` x `claimed_height`.
std::string WithClaimedSize(std::string dng, int width, int height,
                            int claimed_width, int claimed_height) {
  for (const auto& [tag, value, claimed] :
       {std::tuple{0x100, width, claimed_width},
        std::tuple{0x101, height, claimed_height}}) {
    // This is the start of a little-endian TIFF directory entry: two bytes of tag, two of type (3
    // is SHORT), four of count, then the value. Searching for the value along with the tag skips
    // entries of that tag that hold another size. A width of 640 is 0x0280, stored as 80 02.
    const std::string entry = {
        char(tag & 0xFF),   char(tag >> 8),  3, 0, 1, 0, 0, 0,
        char(value & 0xFF), char(value >> 8)};
    const size_t at = dng.find(entry);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return dng;
    // Bytes 8 and 9 of the entry are the value, overwritten in place so that no offset in the file
    // moves. 60000 is 0xEA60 and still fits the 16 bits of a SHORT.
    dng[at + 8] = char(claimed & 0xFF);
    dng[at + 9] = char(claimed >> 8);
  }
  return dng;
}

TEST_F(RawImageTest, DamagedRawsFailAloneWithAnErrorAndPrintNothing) {
  DngSpec layout;
  layout.width = 640;
  layout.height = 480;
  const std::string dng = MakeDng(layout, dir_);
  ASSERT_FALSE(dng.empty());
  struct Case {
    const char* name;
    std::string data;
    const char* error;  // part of the error text
  };
  // The first case claims 960 rows where data for 480 was written. In the CR3 case the literal is
  // split after \x18 because the escape would otherwise take the f of ftyp as a further hex digit,
  // and the explicit length of 24 keeps the zero bytes.
  const Case cases[] = {
      {"sensor data cut short", WithClaimedSize(dng, 640, 480, 640, 960),
       "RAW"},
      {"directory cut off", dng.substr(0, 4096), ""},
      {"60000 x 60000 sensor", WithClaimedSize(dng, 640, 480, 60000, 60000),
       "too large"},
      {"RAF magic and nothing else",
       "FUJIFILMCCD-RAW 0201FF383501" + std::string(400, '\0'), ""},
      {"CR3 box and nothing else",
       std::string("\0\0\0\x18"
                   "ftypcrx \0\0\0\1crx isom",
                   24) +
           std::string(1000, '\x7f'),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("bad.dng", c.data);
    ::testing::internal::CaptureStderr();
    // Both renderings run inside the capture, so text that LibRaw prints to stderr on either route
    // fails the test.
    const RenderedImage from_file = RenderImageFile(path, 256, 256);
    const RenderedImage from_data = RenderImageData(c.data, 256, 256);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(from_file.image, nullptr);
    EXPECT_EQ(from_data.image, nullptr);
    EXPECT_NE(from_file.error, "");
    EXPECT_NE(from_file.error.find(c.error), std::string::npos)
        << from_file.error;
    // The same damage must be reported in the same words whether the bytes come from a file or
    // from memory.
    EXPECT_EQ(from_data.error, from_file.error);
  }
  // The whole file still renders.
  EXPECT_NE(RenderImageData(dng, 256, 256).image, nullptr);
}

std::optional<Date> RawTimestamp(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const std::optional<Date> date = ReadRawTimestamp(fd);
  // The descriptor remains the caller's to close after the timestamp is read.
  close(fd);
  return date;
}

TEST_F(RawImageTest, CreationDateIsTheRawsTimestamp) {
  DngSpec layout;
  layout.date_time = "2021:07:04 10:20:30";
  const std::string path = WriteFile("IMG_0003.DNG", MakeDng(layout, dir_));
  const std::optional<Date> want = ParseExifDateTime(layout.date_time);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(RawTimestamp(path), want);
  // The general date reader must agree with the RAW reader, both for this dated file and for the
  // undated one below.
  EXPECT_EQ(ReadExifDate(path), want);
  layout.date_time.clear();
  const std::string undated = WriteFile("IMG_0004.DNG", MakeDng(layout, dir_));
  EXPECT_EQ(RawTimestamp(undated), std::nullopt);
  EXPECT_EQ(ReadExifDate(undated), std::nullopt);
}

}  // namespace
}  // namespace platform
