// Tests of photo rendering and of image representations and their encodings,
// on images that the tests make with libvips.
#include "platform/render/image_render.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/imaging/image.h"
#include "platform/imaging/image_vips.h"

namespace platform {
namespace {

// An 8-bit image whose top-left quarter is bright and the rest dark, so that
// its orientation can be read back.
VipsImageRef MarkedImage(int width, int height, int bands = 3) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool marked = x < width / 2 && y < height / 2;
      for (int b = 0; b < bands; ++b) {
        pixels[(static_cast<size_t>(y) * width + x) * bands + b] =
            marked ? 230 : 30;
      }
    }
  }
  VipsImageRef image(vips_image_new_from_memory_copy(
      pixels.data(), pixels.size(), width, height, bands, VIPS_FORMAT_UCHAR));
  EXPECT_TRUE(image);
  return image;
}

// An image of one colour per half, left and right: `left` and `right` hold
// one value per band.
VipsImageRef HalvesImage(int width, int height,
                         const std::vector<uint8_t>& left,
                         const std::vector<uint8_t>& right) {
  const int bands = static_cast<int>(left.size());
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::vector<uint8_t>& colour = x < width / 2 ? left : right;
      for (int b = 0; b < bands; ++b) {
        pixels[(static_cast<size_t>(y) * width + x) * bands + b] = colour[b];
      }
    }
  }
  VipsImageRef image(vips_image_new_from_memory_copy(
      pixels.data(), pixels.size(), width, height, bands, VIPS_FORMAT_UCHAR));
  EXPECT_TRUE(image);
  return image;
}

// A photo-like image of noise, which compresses little, so that cutting its
// file short cuts into the pixels.
VipsImageRef NoisyImage(int width, int height) {
  VipsImage* noise = nullptr;
  EXPECT_EQ(vips_gaussnoise(&noise, width, height, "mean", 128.0, "sigma", 40.0,
                            nullptr),
            0);
  VipsImageRef noise_owned(noise);
  VipsImage* rgb = nullptr;
  VipsImage* bands[] = {noise, noise, noise};
  EXPECT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
  VipsImageRef rgb_owned(rgb);
  VipsImage* out = nullptr;
  EXPECT_EQ(vips_cast_uchar(rgb, &out, nullptr), 0);
  return VipsImageRef(out);
}

VipsImageRef WithOrientation(VipsImage* image, int orientation) {
  VipsImage* copy = nullptr;
  EXPECT_EQ(vips_copy(image, &copy, nullptr), 0);
  vips_image_set_int(copy, "orientation", orientation);
  return VipsImageRef(copy);
}

// `image` saved by a libvips saver: ".jpg", ".png" or ".tif", with options.
std::string Encode(VipsImage* image, const std::string& format) {
  void* buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(vips_image_write_to_buffer(image, format.c_str(), &buffer, &length,
                                       nullptr),
            0)
      << TakeVipsError("");
  std::string data(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return data;
}

VipsImageRef Decode(const std::string& data) {
  VipsImage* raw =
      vips_image_new_from_buffer(data.data(), data.size(), "", nullptr);
  EXPECT_NE(raw, nullptr) << TakeVipsError("");
  VipsImageRef image(raw);
  return image ? VipsImageRef(vips_image_copy_memory(raw)) : image;
}

// Mean value of band `band` over a small square around (x, y).
double SampleAt(VipsImage* image, int x, int y, int band = 0) {
  VipsImage* area = nullptr;
  EXPECT_EQ(vips_extract_area(image, &area, x - 2, y - 2, 5, 5, nullptr), 0);
  VipsImageRef owned(area);
  VipsImage* one = nullptr;
  EXPECT_EQ(vips_extract_band(area, &one, band, nullptr), 0);
  VipsImageRef owned_band(one);
  double mean = -1;
  EXPECT_EQ(vips_avg(one, &mean, nullptr), 0);
  return mean;
}

const BitmapImageRep* FirstBitmap(const Image& image) {
  for (const Image::RepPtr& rep : image.Representations()) {
    if (auto* bitmap = dynamic_cast<const BitmapImageRep*>(rep.get())) {
      return bitmap;
    }
  }
  return nullptr;
}

std::string ToJPEG(const Image& image, double factor = 0.85) {
  const BitmapImageRep* bitmap = FirstBitmap(image);
  EXPECT_NE(bitmap, nullptr);
  if (bitmap == nullptr) return "";
  std::optional<std::string> jpeg = bitmap->RepresentationUsingType(
      BitmapImageFileType::kJPEG,
      ImageProperties{kImageCompressionMethodJPEG, factor});
  EXPECT_TRUE(jpeg.has_value());
  return jpeg.value_or("");
}

class ImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(EnsureVipsInitialized()); }

  void SetUp() override {
    char tmpl[] = "/tmp/image_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string WriteFile(const std::string& name, const std::string& data) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  std::string dir_;
};

TEST_F(ImageTest, FitsTheBoxKeepingProportionsAndNeverEnlarges) {
  struct Case {
    const char* name;
    int width, height, box_width, box_height, want_width, want_height;
  };
  const Case cases[] = {
      {"landscape", 3000, 2000, 1024, 1024, 1024, 683},
      {"portrait", 2000, 3000, 1024, 1024, 683, 1024},
      {"smaller than the box", 300, 200, 1024, 1024, 300, 200},
      {"wide box", 3000, 2000, 1024, 512, 768, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpeg =
        Encode(MarkedImage(c.width, c.height).get(), ".jpg[Q=90]");
    const std::string path = WriteFile("photo.jpg", jpeg);
    for (const RenderedImage& rendered :
         {RenderImageFile(path, c.box_width, c.box_height),
          RenderImageData(jpeg, c.box_width, c.box_height)}) {
      ASSERT_NE(rendered.image, nullptr) << rendered.error;
      const BitmapImageRep* bitmap = FirstBitmap(*rendered.image);
      ASSERT_NE(bitmap, nullptr);
      EXPECT_EQ(bitmap->PixelsWide(), c.want_width);
      EXPECT_EQ(bitmap->PixelsHigh(), c.want_height);
      VipsImageRef preview = Decode(ToJPEG(*rendered.image));
      ASSERT_TRUE(preview);
      EXPECT_EQ(vips_image_get_width(preview.get()), c.want_width);
      EXPECT_EQ(vips_image_get_height(preview.get()), c.want_height);
      // Still the same picture: marked quarter top left.
      EXPECT_GT(SampleAt(preview.get(), c.want_width / 4, c.want_height / 4),
                200);
      EXPECT_LT(
          SampleAt(preview.get(), 3 * c.want_width / 4, 3 * c.want_height / 4),
          60);
    }
  }
}

TEST_F(ImageTest, StripsThinnerThanTheLoadersShrinkRender) {
  // The JPEG and WebP decoders shrink while they decode; a side shorter than
  // their factor became 0 pixels long, which aborted the process (JPEG) or
  // refused a whole photo (WebP).
  struct Case {
    int width, height, box;
  };
  const Case cases[] = {
      {2000, 3, 64}, {3, 2000, 64}, {300, 2, 8}, {16000, 7, 1024}};
  for (const char* format : {".jpg", ".webp"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format) + " " + std::to_string(c.width) + " x " +
                   std::to_string(c.height) + " into " + std::to_string(c.box));
      const std::string photo =
          Encode(MarkedImage(c.width, c.height).get(), format);
      const RenderedImage rendered = RenderImageData(photo, c.box, c.box);
      ASSERT_NE(rendered.image, nullptr) << rendered.error;
      const BitmapImageRep* bitmap = FirstBitmap(*rendered.image);
      ASSERT_NE(bitmap, nullptr);
      EXPECT_GE(bitmap->PixelsWide(), 1);
      EXPECT_GE(bitmap->PixelsHigh(), 1);
      EXPECT_EQ(std::max(bitmap->PixelsWide(), bitmap->PixelsHigh()), c.box);
      EXPECT_FALSE(ToJPEG(*rendered.image).empty());
    }
  }
}

TEST_F(ImageTest, AppliesExifOrientation) {
  // Orientation 6: the stored picture is shown turned a quarter clockwise,
  // so its top-left quarter appears top right, and width and height swap.
  VipsImageRef stored = WithOrientation(MarkedImage(800, 400).get(), 6);
  const std::string path =
      WriteFile("rotated.jpg", Encode(stored.get(), ".jpg[Q=90]"));
  RenderedImage rendered = RenderImageFile(path, 200, 200);
  ASSERT_NE(rendered.image, nullptr) << rendered.error;
  VipsImageRef preview = Decode(ToJPEG(*rendered.image));
  ASSERT_TRUE(preview);
  ASSERT_EQ(vips_image_get_width(preview.get()), 100);
  ASSERT_EQ(vips_image_get_height(preview.get()), 200);
  EXPECT_GT(SampleAt(preview.get(), 75, 50), 200);
  EXPECT_LT(SampleAt(preview.get(), 25, 50), 60);
  EXPECT_LT(SampleAt(preview.get(), 75, 150), 60);
  // No orientation tag left to turn it a second time.
  EXPECT_EQ(vips_image_get_typeof(preview.get(), "orientation"), 0u);
  EXPECT_EQ(vips_image_get_typeof(preview.get(), "exif-data"), 0u);
}

TEST_F(ImageTest, ColoursBecomeSRGBAndAlphaIsFlattenedOntoWhite) {
  const std::vector<uint8_t> red = {200, 30, 30};
  struct Case {
    const char* name;
    std::string data;
    bool has_alpha;
    double tolerance;
  };
  // Red on the right; on the left transparent black, or red too.
  VipsImageRef rgba = HalvesImage(64, 64, {0, 0, 0, 0}, {200, 30, 30, 255});
  VipsImageRef rgb = HalvesImage(64, 64, red, red);
  VipsImage* p3 = nullptr;
  ASSERT_EQ(vips_icc_transform(rgb.get(), &p3, "p3", "input_profile", "srgb",
                               "embedded", FALSE, nullptr),
            0);
  VipsImageRef p3_owned(p3);
  VipsImage* rgb16 = nullptr;
  ASSERT_EQ(
      vips_colourspace(rgb.get(), &rgb16, VIPS_INTERPRETATION_RGB16, nullptr),
      0);
  VipsImageRef rgb16_owned(rgb16);
  VipsImage* cmyk = nullptr;
  ASSERT_EQ(vips_icc_transform(rgb.get(), &cmyk, "cmyk", "input_profile",
                               "srgb", nullptr),
            0);
  VipsImageRef cmyk_owned(cmyk);
  // A TIFF of five samples: RGB, alpha and one more, which is dropped.
  VipsImageRef five =
      HalvesImage(64, 64, {0, 0, 0, 0, 9}, {200, 30, 30, 255, 9});
  const Case cases[] = {
      {"PNG with alpha", Encode(rgba.get(), ".png"), true, 6},
      {"TIFF of five samples", Encode(five.get(), ".tif"), true, 6},
      {"Display P3 JPEG", Encode(p3, ".jpg[Q=95]"), false, 6},
      {"16-bit PNG", Encode(rgb16, ".png"), false, 6},
      // Red leaves the CMYK gamut a little duller.
      {"CMYK JPEG", Encode(cmyk, ".jpg[Q=95]"), false, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderedImage rendered = RenderImageData(c.data, 1024, 1024);
    ASSERT_NE(rendered.image, nullptr) << rendered.error;
    const BitmapImageRep* bitmap = FirstBitmap(*rendered.image);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->HasAlpha(), c.has_alpha);
    EXPECT_EQ(vips_image_get_format(bitmap->vips_image()), VIPS_FORMAT_UCHAR);
    EXPECT_EQ(vips_image_get_interpretation(bitmap->vips_image()),
              VIPS_INTERPRETATION_sRGB);
    VipsImageRef preview = Decode(ToJPEG(*rendered.image, 0.95));
    ASSERT_TRUE(preview);
    ASSERT_EQ(vips_image_get_bands(preview.get()), 3);
    EXPECT_EQ(vips_image_get_typeof(preview.get(), "icc-profile-data"), 0u);
    for (int band = 0; band < 3; ++band) {
      EXPECT_NEAR(SampleAt(preview.get(), 48, 32, band), red[band], c.tolerance)
          << "band " << band;
      if (c.has_alpha) {
        EXPECT_NEAR(SampleAt(preview.get(), 16, 32, band), 255, 4);
      }
    }
  }
}

// A PNG whose header claims width × height pixels, with no real pixels; 8-bit
// RGB, not interlaced, unless told otherwise.
std::string PngHeaderOnly(uint32_t width, uint32_t height, char bit_depth = 8,
                          char colour_type = 2, char interlace = 0) {
  auto crc32 = [](const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    }
    return ~crc;
  };
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& body) {
    return be32(static_cast<uint32_t>(body.size())) + type + body +
           be32(crc32(type + body));
  };
  const std::string ihdr = be32(width) + be32(height) +
                           std::string{bit_depth, colour_type, 0, 0, interlace};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
         chunk("IEND", "");
}

// A GIF of one frame of width × height pixels, of which only the first has
// data.
std::string GifOfOnePixel(uint16_t width, uint16_t height) {
  auto le16 = [](uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  return "GIF89a" + le16(width) + le16(height) + std::string("\0\0\0", 3) +
         "," + std::string(4, '\0') + le16(width) + le16(height) +
         std::string("\x80\0\0\0\xff\xff\xff\x02\x02\x44\x01\0;", 13);
}

TEST_F(ImageTest, FilesThatAreNoWholeImageFailWithAnErrorAndPrintNothing) {
  const std::string jpeg = Encode(MarkedImage(1600, 1200).get(), ".jpg[Q=90]");
  const std::string fifo = dir_ + "/pipe.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "/folder.jpg").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"truncated JPEG", WriteFile("cut.jpg", jpeg.substr(0, jpeg.size() / 2))},
      {"text named .jpg", WriteFile("text.jpg", "not an image at all\n")},
      {"video", WriteFile("clip.mp4", std::string("\0\0\0\x18"
                                                  "ftypmp42\0\0\0\0mp42isom",
                                                  24) +
                                          std::string(4096, '\x11'))},
      {"empty file", WriteFile("empty.jpg", "")},
      {"missing file", dir_ + "/missing.jpg"},
      {"directory", dir_ + "/folder.jpg"},
      {"FIFO without a writer", fifo},
      {"endless device", "/dev/zero"},
      {"header of 30000 x 30000 pixels",
       WriteFile("bomb.png", PngHeaderOnly(30000, 30000))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    RenderedImage rendered = RenderImageFile(c.path, 1024, 1024);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rendered.image, nullptr);
    EXPECT_NE(rendered.error, "");
  }
  EXPECT_EQ(RenderImageData(jpeg.substr(0, jpeg.size() / 2), 64, 64).image,
            nullptr);
  EXPECT_NE(RenderImageData(PngHeaderOnly(30000, 30000), 64, 64)
                .error.find("too large"),
            std::string::npos);
  // An interlaced PNG is decoded whole: bounded by its decoded size.
  EXPECT_NE(RenderImageData(PngHeaderOnly(16000, 16000, 16, 6, 1), 64, 64)
                .error.find("too large"),
            std::string::npos);
  EXPECT_EQ(RenderImageData(PngHeaderOnly(8000, 8000, 8, 2, 1), 64, 64)
                .error.find("too large"),
            std::string::npos);
  EXPECT_NE(RenderImageData(GifOfOnePixel(9000, 9000), 64, 64)
                .error.find("too large"),
            std::string::npos);
  EXPECT_NE(RenderImageData(GifOfOnePixel(100, 100), 64, 64).image, nullptr);
  EXPECT_EQ(RenderImageData(jpeg, 0, 64).image, nullptr);
  // The whole file still renders.
  EXPECT_NE(RenderImageData(jpeg, 64, 64).image, nullptr);
}

// `jpeg` with the size in its frame header (SOF0 baseline, SOF2
// progressive) changed to `width` x `height`; its scans stay those of the
// smaller image.
std::string WithFrameSize(std::string jpeg, uint16_t width, uint16_t height) {
  for (size_t at = 2; at + 9 < jpeg.size();) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
    if (marker == 0xC0 || marker == 0xC2) {
      jpeg[at + 5] = static_cast<char>(height >> 8);
      jpeg[at + 6] = static_cast<char>(height & 0xFF);
      jpeg[at + 7] = static_cast<char>(width >> 8);
      jpeg[at + 8] = static_cast<char>(width & 0xFF);
      return jpeg;
    }
    at += 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 |
               static_cast<uint8_t>(jpeg[at + 3]));
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

TEST_F(ImageTest, PixelLimitCountsWhatIsDecodedAfterShrinkOnLoad) {
  // A 270-megapixel panorama, over the limit at full size, is decoded at an
  // eighth of its size for a 1024 box.
  VipsImage* black = nullptr;
  ASSERT_EQ(vips_black(&black, 30000, 9000, nullptr), 0);
  VipsImageRef panorama_image(black);
  const std::string panorama = Encode(black, ".jpg[Q=50]");
  const RenderedImage rendered = RenderImageData(panorama, 1024, 1024);
  ASSERT_NE(rendered.image, nullptr) << rendered.error;
  EXPECT_EQ(FirstBitmap(*rendered.image)->PixelsWide(), 1024);
  EXPECT_EQ(FirstBitmap(*rendered.image)->PixelsHigh(), 307);
  // Into a box that needs it near full size, it stays refused.
  EXPECT_NE(RenderImageData(panorama, 20000, 20000).error.find("too large"),
            std::string::npos);

  // A progressive JPEG is held whole at full size by its decoder: the same
  // header is refused whatever the box; a baseline one only where it would
  // decode to too many pixels.
  const std::string baseline =
      WithFrameSize(Encode(MarkedImage(64, 48).get(), ".jpg"), 30000, 9000);
  const std::string progressive = WithFrameSize(
      Encode(MarkedImage(64, 48).get(), ".jpg[interlace]"), 30000, 9000);
  for (int box : {64, 1024, 20000}) {
    SCOPED_TRACE(box);
    EXPECT_NE(RenderImageData(progressive, box, box).error.find("too large"),
              std::string::npos);
    EXPECT_EQ(RenderImageData(baseline, box, box).error.find("too large") !=
                  std::string::npos,
              box == 20000);
  }
}

TEST_F(ImageTest, TruncatedPhotosFailAtEveryScale) {
  // libvips' own thumbnail pipeline loses the decoder's error at some
  // scales, at random; every attempt here must fail.
  VipsImageRef photo = NoisyImage(1600, 1200);
  for (const char* format : {".jpg", ".png"}) {
    const std::string whole = Encode(photo.get(), format);
    const std::string cut = whole.substr(0, whole.size() * 3 / 4);
    const std::string path = WriteFile(std::string("cut") + format, cut);
    for (int box : {1024, 128, 100, 64}) {
      SCOPED_TRACE(std::string(format) + " into " + std::to_string(box));
      for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(RenderImageFile(path, box, box).image, nullptr);
        EXPECT_EQ(RenderImageData(cut, box, box).image, nullptr);
      }
      EXPECT_NE(RenderImageData(whole, box, box).image, nullptr);
    }
  }
}

// JPEGs that libjpeg decodes with a warning only, filling what is missing
// with grey: a file cut short with its end marker put back, and a small
// image whose header claims a far larger one. Neither is exported as if it
// were whole, at any scale, from a file or from memory; the whole file
// renders.
TEST_F(ImageTest, JPEGsDecodedOnlyInPartFail) {
  const std::string whole = Encode(NoisyImage(640, 480).get(), ".jpg[Q=90]");
  const std::string cut = whole.substr(0, whole.size() / 2) + "\xFF\xD9";
  const std::string baseline = Encode(MarkedImage(8, 8).get(), ".jpg");
  const std::string lying = WithFrameSize(baseline, 65500, 65500);
  const std::string lying_progressive = WithFrameSize(
      Encode(MarkedImage(8, 8).get(), ".jpg[interlace]"), 4000, 4000);
  struct Case {
    const char* what;
    std::string data;
  };
  const Case cases[] = {
      {"cut short, end marker put back", cut},
      {"8 x 8 claiming 65500 x 65500", lying},
      {"progressive 8 x 8 claiming 4000 x 4000", lying_progressive},
  };
  for (const Case& c : cases) {
    const std::string path = WriteFile("damaged.jpg", c.data);
    for (int box : {1024, 256, 64}) {
      SCOPED_TRACE(std::string(c.what) + " into " + std::to_string(box));
      EXPECT_EQ(RenderImageFile(path, box, box).image, nullptr);
      EXPECT_EQ(RenderImageData(c.data, box, box).image, nullptr);
    }
  }
  EXPECT_NE(RenderImageData(whole, 256, 256).image, nullptr);
  EXPECT_NE(RenderImageData(baseline, 256, 256).image, nullptr);
}

TEST_F(ImageTest, DamagedSmallWebPFailsOnEveryAttempt) {
  // An 8 x 8 lossless WebP with one bit of its bitstream flipped, which
  // libwebp refuses. libvips on several threads often hands back its pixels
  // painted black instead, with no error.
  const auto from_hex = [](std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(
          std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
  };
  const std::string damaged = from_hex(
      "5249464636000000574542505650384c290000002f07c00110993244f43f3611f1ff"
      "0061b65151ce9f73af231890091008a4b04d9e00043db61e43ff0000");
  std::string intact = damaged;
  intact[32] ^= 0x20;
  const std::string path = WriteFile("damaged.webp", damaged);
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE(attempt);
    const RenderedImage from_data = RenderImageData(damaged, 64, 64);
    EXPECT_EQ(from_data.image, nullptr);
    EXPECT_NE(from_data.error, "");
    EXPECT_EQ(RenderImageFile(path, 64, 64).image, nullptr);
  }
  EXPECT_NE(RenderImageData(intact, 64, 64).image, nullptr);
}

TEST_F(ImageTest, DamagedWebPsFailOnSeveralThreadsAtOnce) {
  // Decoded in libvips' worker threads, a run of damaged WebPs could trip
  // libvips' thread-pool assertion and abort the process.
  const std::string whole =
      Encode(NoisyImage(512, 384).get(), ".webp[lossless,effort=0]");
  std::vector<std::string> damaged;
  for (int percent : {30, 55, 70, 85, 95}) {
    damaged.push_back(whole.substr(0, whole.size() * percent / 100));
  }
  std::array<int, 4> wrong{};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < wrong.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        for (const std::string& photo : damaged) {
          const RenderedImage rendered = RenderImageData(photo, 512, 512);
          if (rendered.image != nullptr || rendered.error.empty()) ++wrong[i];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
  EXPECT_NE(RenderImageData(whole, 512, 512).image, nullptr);
}

TEST_F(ImageTest, AWebPCutShortWhileItRendersFailsWithoutACrash) {
  // libvips' WebP loader maps its file: another process truncating it
  // mid-render raised SIGBUS in this one.
  const std::string whole =
      Encode(NoisyImage(2400, 1600).get(), ".webp[lossless,effort=0]");
  const std::string path = dir_ + "/shrinking.webp";
  for (int delay_ms = 0; delay_ms < 30; delay_ms += 2) {
    SCOPED_TRACE(delay_ms);
    WriteFile("shrinking.webp", whole);
    std::thread cut([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      ASSERT_EQ(truncate(path.c_str(), 4096), 0);
    });
    const RenderedImage rendered = RenderImageFile(path, 256, 256);
    cut.join();
    EXPECT_EQ(rendered.image == nullptr, !rendered.error.empty());
  }
  WriteFile("shrinking.webp", whole);
  EXPECT_NE(RenderImageFile(path, 256, 256).image, nullptr);
}

TEST_F(ImageTest, AnImageWithoutBitmapEncodesThroughItsTIFFData) {
  RenderedImage rendered =
      RenderImageData(Encode(MarkedImage(320, 240).get(), ".png"), 160, 160);
  ASSERT_NE(rendered.image, nullptr) << rendered.error;
  std::optional<std::string> tiff = rendered.image->TIFFRepresentation();
  ASSERT_TRUE(tiff.has_value());

  const Image tiff_only({std::make_shared<TIFFImageRep>(*tiff)});
  EXPECT_EQ(FirstBitmap(tiff_only), nullptr);
  std::optional<std::string> data = tiff_only.TIFFRepresentation();
  ASSERT_TRUE(data.has_value());
  std::shared_ptr<BitmapImageRep> bitmap;
  {
    // The bitmap must not depend on the data it was made from.
    std::string scratch = *data;
    bitmap = BitmapImageRep::InitWithData(scratch);
    scratch.assign(scratch.size(), '\0');
  }
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->PixelsWide(), 160);
  EXPECT_EQ(bitmap->PixelsHigh(), 120);
  std::optional<std::string> jpeg = bitmap->RepresentationUsingType(
      BitmapImageFileType::kJPEG, {kImageCompressionMethodJPEG, 0.85});
  ASSERT_TRUE(jpeg.has_value());
  VipsImageRef decoded = Decode(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_GT(SampleAt(decoded.get(), 40, 30), 200);

  EXPECT_EQ(BitmapImageRep::InitWithData("no image here"), nullptr);
  EXPECT_EQ(BitmapImageRep::InitWithData(PngHeaderOnly(30000, 30000)), nullptr);
  EXPECT_FALSE(Image({}).TIFFRepresentation().has_value());
}

TEST_F(ImageTest, JPEGEncodingFollowsTheFactorAndKeepsNoMetadata) {
  // A noisy photo with EXIF and an ICC profile.
  VipsImage* noise = nullptr;
  ASSERT_EQ(
      vips_gaussnoise(&noise, 400, 300, "mean", 128.0, "sigma", 40.0, nullptr),
      0);
  VipsImageRef noise_owned(noise);
  VipsImage* bands = nullptr;
  ASSERT_EQ(vips_bandjoin_const1(noise, &bands, 128.0, nullptr), 0);
  VipsImageRef bands_owned(bands);
  VipsImage* rgb = nullptr;
  ASSERT_EQ(vips_bandjoin_const1(bands, &rgb, 60.0, nullptr), 0);
  VipsImageRef rgb_owned(rgb);
  VipsImage* tagged = nullptr;
  ASSERT_EQ(
      vips_icc_transform(rgb, &tagged, "p3", "input_profile", "srgb", nullptr),
      0);
  VipsImageRef photo = WithOrientation(tagged, 1);
  g_object_unref(tagged);
  RenderedImage rendered =
      RenderImageData(Encode(photo.get(), ".jpg[Q=95]"), 1024, 1024);
  ASSERT_NE(rendered.image, nullptr) << rendered.error;
  const BitmapImageRep* bitmap = FirstBitmap(*rendered.image);
  ASSERT_NE(bitmap, nullptr);

  const std::string low = ToJPEG(*rendered.image, 0.2);
  const std::string high = ToJPEG(*rendered.image, 0.95);
  EXPECT_LT(low.size(), high.size());
  for (const std::string* jpeg : {&low, &high}) {
    VipsImageRef decoded = Decode(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(vips_image_get_width(decoded.get()), 400);
    for (const char* field :
         {"exif-data", "icc-profile-data", "xmp-data", "orientation"}) {
      EXPECT_EQ(vips_image_get_typeof(decoded.get(), field), 0u) << field;
    }
  }
  EXPECT_FALSE(
      bitmap
          ->RepresentationUsingType(BitmapImageFileType::kJPEG,
                                    {kImageCompressionMethodJPEG, std::nan("")})
          .has_value());
  EXPECT_FALSE(bitmap->RepresentationUsingType(BitmapImageFileType::kGIF, {})
                   .has_value());
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count;
}

TEST_F(ImageTest, RenderingKeepsNoFileOpen) {
  // An album of thousands of photos must not run out of descriptors.
  const std::string good =
      WriteFile("good.jpg", Encode(NoisyImage(640, 480).get(), ".jpg"));
  const std::string bad = WriteFile("bad.jpg", "not an image");
  RenderImageFile(good, 64, 64);  // libvips' own start-up files
  const int before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    EXPECT_NE(RenderImageFile(good, 64, 64).image, nullptr);
    EXPECT_EQ(RenderImageFile(bad, 64, 64).image, nullptr);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ImageTest, RendersOnSeveralThreadsAtOnce) {
  const std::string path =
      WriteFile("shared.jpg", Encode(MarkedImage(1200, 900).get(), ".jpg"));
  std::array<int, 4> widths{};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < widths.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        RenderedImage rendered = RenderImageFile(path, 256, 256);
        const BitmapImageRep* bitmap =
            rendered.image ? FirstBitmap(*rendered.image) : nullptr;
        widths[i] = bitmap != nullptr && !ToJPEG(*rendered.image).empty()
                        ? bitmap->PixelsWide()
                        : 0;
        if (widths[i] == 0) return;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int width : widths) EXPECT_EQ(width, 256);
}

}  // namespace
}  // namespace platform
