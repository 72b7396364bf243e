// Tests of BMP rendering, on BMP files that ffmpeg makes from test photos.
#include "platform/formats/bmp_image.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/render/image_render.h"
#include "platform/testing/test_images.h"
#include "platform/testing/test_scratch_dir.h"

namespace platform {
namespace {

using ::platform::testing::DecodeImage;
using ::platform::testing::MarkedImage;

// Renders BMPs of several pixel formats and checks that they come out fitted, upright and opaque,
// and that damaged ones give an error and no image. Each test has ffmpeg, which must be on the
// PATH, write a BMP into the scratch directory and takes its bytes back. Every case is then
// rendered twice, from a file and from memory, and both results must meet the same expectations.
class BmpImageTest : public ::platform::testing::ScratchDirTest {
 protected:
  // `png` converted by ffmpeg into a BMP of pixel format `pixel_format`.
  std::string FfmpegBmp(const std::string& png,
                        const std::string& pixel_format) {
    const std::string in = WriteFile("in.png", png);
    const std::string out = dir_ + "/out.bmp";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + in +
                                "' -pix_fmt " + pixel_format + " '" + out + "'";
    // ASSERT_* cannot be used in a function that returns a value, so a failed conversion is only
    // recorded here and the function still returns what it could read.
    EXPECT_EQ(system(command.c_str()), 0) << command;
    std::stringstream data;
    data << std::ifstream(out, std::ios::binary).rdbuf();
    return data.str();
  }
};

// The first representation as a bitmap, or null when rendering failed or the representation is of
// another type. The pointer is borrowed from the image in `rendered`, so it must not outlive it.
const BitmapImageRep* Bitmap(const RenderedImage& rendered) {
  return rendered.image == nullptr
             ? nullptr
             : dynamic_cast<const BitmapImageRep*>(
                   rendered.image->Representations().at(0).get());
}

TEST_F(BmpImageTest, RendersEveryPixelFormatFittedIntoTheBox) {
  // With real transparency in the source, the fourth byte of the bgra rows carries data, which
  // puts the HasAlpha check below to use.
  const std::string with_alpha = MarkedImage(300, 200, ".png", 1, true);
  struct Case {
    const char* pixel_format;
    bool from_alpha;  // made from a photo with alpha
  };
  for (const Case& c :
       {Case{"bgr24", false}, Case{"bgra", true}, Case{"pal8", false},
        Case{"gray", false}, Case{"rgb565le", false}}) {
    SCOPED_TRACE(c.pixel_format);
    const std::string bmp =
        FfmpegBmp(c.from_alpha ? with_alpha : MarkedImage(300, 200, ".png"),
                  c.pixel_format);
    ASSERT_TRUE(bmp.starts_with("BM"));
    const std::string path = WriteFile("photo.bmp", bmp);
    for (const RenderedImage& rendered :
         {RenderImageFile(path, 150, 150), RenderImageData(bmp, 150, 150)}) {
      const BitmapImageRep* bitmap = Bitmap(rendered);
      ASSERT_NE(bitmap, nullptr) << rendered.error;
      // 300 x 200 in a 150 x 150 box is limited by its width: 150 / 300 = 0.5, so the height
      // becomes 100.
      EXPECT_EQ(bitmap->PixelsWide(), 150);
      EXPECT_EQ(bitmap->PixelsHigh(), 100);
      // The fourth byte of 32-bit rows without an alpha mask is unused, as
      // the format defines.
      EXPECT_FALSE(bitmap->HasAlpha());
      // The corners are judged on a decoded JPEG copy, so the limits below are loose enough for
      // lossy coding.
      std::optional<std::string> jpeg = bitmap->RepresentationUsingType(
          BitmapImageFileType::kJPEG, {kImageCompressionMethodJPEG, 0.9});
      ASSERT_TRUE(jpeg.has_value());
      const auto seen = DecodeImage(*jpeg);
      ASSERT_TRUE(seen.has_value());
      // Rows stored bottom up come out the right way round.
      EXPECT_GT(seen->top_left, 200);
      EXPECT_LT(seen->bottom_right, 60);
    }
  }
}

TEST_F(BmpImageTest, DamagedBmpsFailWithAnError) {
  const std::string bmp = FfmpegBmp(MarkedImage(300, 200, ".png"), "bgr24");
  std::string huge = bmp;
  // Width and height of the info header: 40000 x 40000.
  for (size_t at : {18, 22}) {
    // The fields are little-endian: 40000 is 0x9C40, stored as 40 9C 00 00.
    huge[at] = char(0x40);
    huge[at + 1] = char(0x9c);
    huge[at + 2] = huge[at + 3] = 0;
  }
  std::string rle = bmp;
  rle[30] = 1;  // run-length compression, which the decoder refuses
  struct Case {
    const char* name;
    std::string data;
    const char* error;
  };
  // A bgr24 row takes 300 * 3 = 900 bytes, so cutting 301 ends the data inside the last stored
  // row, with the header intact. Cutting at 20 bytes ends it inside the width field, which starts
  // at 18.
  const Case cases[] = {
      {"rows cut short", bmp.substr(0, bmp.size() - 301), "truncated"},
      {"header cut short", bmp.substr(0, 20), "BMP"},
      {"40000 x 40000 header", huge, "too large"},
      {"run-length rows", rle, "BMP"},
      {"magic and nothing else", "BM" + std::string(60, '\xee'), "BMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("bad.bmp", c.data);
    for (const RenderedImage& rendered :
         {RenderImageFile(path, 150, 150), RenderImageData(c.data, 150, 150)}) {
      EXPECT_EQ(rendered.image, nullptr);
      EXPECT_NE(rendered.error.find(c.error), std::string::npos)
          << rendered.error;
    }
  }
}

}  // namespace
}  // namespace platform
