// Tests of preview sizes from headers against real renders: photos of
// awkward sizes, formats and orientations, at the edges of the decoders'
// shrink on load, and the fit rule against libvips' own thumbnail.
#include "platform/preview_size.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/image.h"
#include "platform/image_render.h"
#include "platform/image_vips.h"
#include "platform/test_images.h"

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

TEST_F(PreviewSizeTest, UnknownWhenTheHeaderCannotTell) {
  const std::string jpeg = testing::MarkedImage(64, 48, ".jpg");
  mkdir((dir_ + "/dir.jpg").c_str(), 0777);
  const std::string cases[] = {
      Write("raw.nef", jpeg),   // a RAW's decoder sizes it otherwise
      Write("clip.mp4", jpeg),  // so does a video's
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
  const Case cases[] = {{4000, 3000, 1024, 1}, {3000, 4000, 1024, 6},
                        {1001, 1, 10, 1},      {1, 1001, 10, 8},
                        {999, 1000, 333, 5},   {1023, 767, 1024, 1},
                        {2049, 1537, 1024, 7}, {7, 5000, 3, 1},
                        {1500, 1000, 1000, 3}, {333, 999, 100, 2}};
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
