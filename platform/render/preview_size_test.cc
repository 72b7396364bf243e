// Tests of preview sizes from headers against real renders: photos of
// awkward sizes, formats and orientations, at the edges of the decoders'
// shrink on load; videos turned and of non-square pixels; BMPs; camera RAW
// files on either side of the choice between embedded preview and sensor
// data; and the fit rule against libvips' own thumbnail.
#include "platform/render/preview_size.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/imaging/image.h"
#include "platform/imaging/image_vips.h"
#include "platform/render/image_render.h"
#include "platform/testing/test_dng.h"
#include "platform/testing/test_images.h"
#include "platform/testing/video_fixtures.h"

namespace platform {
namespace {

class PreviewSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumaroll_preview_size_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  std::string dir_;
};

std::optional<PixelSize> RenderedSize(const std::string& path, int box) {
  RenderedImage rendered = RenderImageFile(path, box, box);
  if (rendered.image == nullptr) return std::nullopt;
  for (const Image::RepPtr& rep : rendered.image->Representations()) {
    if (auto bitmap = std::dynamic_pointer_cast<const BitmapImageRep>(rep)) {
      return PixelSize{bitmap->PixelsWide(), bitmap->PixelsHigh()};
    }
  }
  return std::nullopt;
}

TEST_F(PreviewSizeTest, EqualsTheRenderedSize) {
  struct Case {
    int width, height;
    const char* suffix;
    int orientation;
    int box;
  };
  // JPEG around the decoder's factors 2, 4 and 8 (shrinks of 4, 8 and 16),
  // sides that do not divide evenly, strips, quarter turns; WebP's free
  // scale; formats without shrink on load; photos smaller than the box.
  const Case cases[] = {
      {4001, 3001, ".jpg", 1, 1000},
      {4096, 3072, ".jpg", 1, 1024},
      {4095, 3071, ".jpg", 6, 1024},
      {3999, 2001, ".jpg", 8, 500},
      {8193, 515, ".jpg", 1, 512},
      {5000, 7, ".jpg", 1, 300},
      {3, 2900, ".jpg", 5, 100},
      {1601, 1201, ".jpg", 7, 100},
      {2047, 1535, ".jpg", 2, 128},
      {800, 600, ".jpg", 1, 1024},
      {1001, 777, ".webp", 1, 333},
      {999, 333, ".webp", 6, 400},
      {3001, 2999, ".webp", 1, 1000},
      {17, 3, ".webp", 1, 2},
      {1001, 601, ".png", 1, 250},
      {777, 555, ".tif", 6, 300},
      {640, 481, ".gif", 1, 99},
      {1235, 4321, ".png", 1, 1024},
      // Sides whose rounding on load changes the preview's short side.
      {160, 29, ".jpg", 1, 40},
      {181, 29, ".jpg", 6, 40},
      {80, 29, ".webp", 1, 40},
      {200, 53, ".webp", 8, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << c.suffix << " o"
                 << c.orientation << " box " << c.box);
    const std::string data =
        testing::MarkedImage(c.width, c.height, c.suffix, c.orientation);
    ASSERT_FALSE(data.empty());
    const std::string path = Write(std::string("photo") + c.suffix, data);
    const std::optional<PixelSize> rendered = RenderedSize(path, c.box);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(PreviewPixelSize(path, c.box, c.box), rendered);
  }
}

// The sizes of each box's preview, the real render's and the header's, for
// the file at `path`.
void ExpectRenderedSizes(const std::string& path,
                         std::initializer_list<int> boxes) {
  for (int box : boxes) {
    SCOPED_TRACE(::testing::Message() << path << " box " << box);
    const std::optional<PixelSize> rendered = RenderedSize(path, box);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(PreviewPixelSize(path, box, box), rendered);
  }
}

TEST_F(PreviewSizeTest, VideosEqualTheRenderedPosterFrame) {
  if (!testing::FfmpegAvailable()) GTEST_SKIP() << "no ffmpeg program";
  // `name` written by ffmpeg from a marked source of `width` x `height`.
  const auto make = [&](const std::string& name, int width, int height,
                        std::vector<std::string> codec) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", testing::MarkedVideoSource(width, height, "red")};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(dir_ + "/" + name);
    EXPECT_TRUE(testing::RunFfmpeg(args)) << name;
    return dir_ + "/" + name;
  };
  // The rotation as phones store it: a display matrix on the track.
  const auto turned = [&](const std::string& name, const std::string& from,
                          const char* degrees) {
    EXPECT_TRUE(testing::RunFfmpeg({"-i", from, "-c", "copy", "-metadata:s:v:0",
                                    std::string("rotate=") + degrees,
                                    dir_ + "/" + name}))
        << name;
    return dir_ + "/" + name;
  };
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt",
                                         "yuv420p"};
  const std::string plain = make("plain.mp4", 320, 240, h264);
  ExpectRenderedSizes(plain, {100, 37, 1000});
  ExpectRenderedSizes(turned("turned.mov", plain, "90"), {100, 77, 1000});
  ExpectRenderedSizes(make("odd.avi", 642, 362, {"-c:v", "mpeg4"}), {200, 31});
  // Pixels twice as high as wide, then wider than high, turned too.
  const std::string tall =
      make("tall.mp4", 320, 240,
           {"-vf", "setsar=1/2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ExpectRenderedSizes(tall, {128, 1000});
  ExpectRenderedSizes(turned("tall_turned.mov", tall, "270"), {128, 99});
  ExpectRenderedSizes(
      make("wide.mkv", 320, 240, {"-vf", "setsar=3/2", "-c:v", "mpeg4"}),
      {100, 333});
  ExpectRenderedSizes(make("large.mov", 1922, 1082, {"-c:v", "mjpeg"}),
                      {300, 64, 2000});
}

TEST_F(PreviewSizeTest, BmpsEqualTheRenderedSize) {
  if (!testing::FfmpegAvailable()) GTEST_SKIP() << "no ffmpeg program";
  struct Case {
    int width, height;
    const char* pixel_format;
    std::initializer_list<int> boxes;
  };
  const Case cases[] = {{301, 199, "bgr24", {100, 1000}},
                        {1000, 3, "bgra", {64}},
                        {77, 640, "pal8", {50, 639}}};
  for (const Case& c : cases) {
    const std::string png =
        Write("in.png", testing::MarkedImage(c.width, c.height, ".png"));
    const std::string bmp = dir_ + "/" + c.pixel_format + ".bmp";
    ASSERT_TRUE(
        testing::RunFfmpeg({"-i", png, "-pix_fmt", c.pixel_format, bmp}));
    ExpectRenderedSizes(bmp, c.boxes);
  }
}

TEST_F(PreviewSizeTest, CameraRawFollowsTheRenderersChoice) {
  struct Case {
    int width, height, orientation, preview_width, preview_height;
    std::initializer_list<int> boxes;
  };
  // Sensor data at full and half size, turned; an embedded preview that
  // covers the box (or not), of the sensor's proportions and of others,
  // which the fitted size shows.
  const Case cases[] = {
      {512, 384, 1, 0, 0, {1024, 300, 128}},
      {512, 384, 6, 0, 0, {200, 333}},
      {1002, 666, 8, 0, 0, {333, 77}},
      {1024, 768, 8, 320, 240, {240, 320, 321, 2000}},
      {1024, 768, 1, 320, 200, {200, 320, 500}},
      {1024, 768, 5, 300, 240, {99, 300}},
  };
  int n = 0;
  for (const Case& c : cases) {
    testing::DngSpec layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.orientation = c.orientation;
    layout.preview_width = c.preview_width;
    layout.preview_height = c.preview_height;
    const std::string dng = testing::MakeDng(layout, dir_);
    ASSERT_FALSE(dng.empty());
    ExpectRenderedSizes(Write("IMG_" + std::to_string(n++) + ".DNG", dng),
                        c.boxes);
  }
}

// The kind is told from the bytes, as the renderer tells it, not from the
// name.
TEST_F(PreviewSizeTest, KindFollowsTheContentNotTheName) {
  const std::string jpeg = testing::MarkedImage(640, 480, ".jpg");
  ExpectRenderedSizes(Write("clip.mp4", jpeg), {100});
  ExpectRenderedSizes(Write("raw.nef", jpeg), {100});
}

TEST_F(PreviewSizeTest, UnknownWhenTheHeaderCannotTell) {
  const std::string jpeg = testing::MarkedImage(64, 48, ".jpg");
  mkdir((dir_ + "/dir.jpg").c_str(), 0777);
  const std::string cases[] = {
      Write("clip.mp4", std::string("\0\0\0\x18"
                                    "ftypisom",
                                    12) +
                            std::string(200, 'x')),
      Write("raw.dng", std::string("II*\0", 4) + std::string(200, '\xee')),
      Write("scan.bmp", "BM" + std::string(60, '\xee')),
      Write("damaged.jpg", "\xff\xd8\xff garbage"),
      Write("empty.jpg", ""),
      dir_ + "/missing.jpg",
      dir_ + "/dir.jpg",
  };
  for (const std::string& path : cases) {
    EXPECT_FALSE(PreviewPixelSize(path, 100, 100).has_value()) << path;
  }
}

// The fit is libvips' thumbnail's, checked against it over images it can
// size without decoding anything (a black image, every orientation).
TEST(FittedPixelSizeTest, MatchesLibvipsThumbnail) {
  ASSERT_TRUE(EnsureVipsInitialized());
  struct Case {
    int width, height, box, orientation;
  };
  const Case cases[] = {{4000, 3000, 1024, 1},
                        {3000, 4000, 1024, 6},
                        {1001, 1, 10, 1},
                        {1, 1001, 10, 8},
                        {999, 1000, 333, 5},
                        {1023, 767, 1024, 1},
                        {2049, 1537, 1024, 7},
                        {7, 5000, 3, 1},
                        {1500, 1000, 1000, 3},
                        {333, 999, 100, 2},
                        // Sides of exactly n + 0.5 before rounding.
                        {480, 240, 333, 1},
                        {1102, 1160, 710, 1},
                        {2730, 351, 875, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " box "
                                      << c.box << " o" << c.orientation);
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, c.width, c.height, nullptr), 0);
    VipsImageRef image(black);
    vips_image_set_int(black, VIPS_META_ORIENTATION, c.orientation);
    VipsImage* raw = nullptr;
    ASSERT_EQ(vips_thumbnail_image(black, &raw, c.box, "height", c.box, "size",
                                   VIPS_SIZE_DOWN, nullptr),
              0);
    VipsImageRef thumbnail(raw);
    EXPECT_EQ(
        FittedPixelSize(c.width, c.height, c.box, c.box, c.orientation >= 5),
        (PixelSize{vips_image_get_width(raw), vips_image_get_height(raw)}));
  }
}

}  // namespace
}  // namespace platform
