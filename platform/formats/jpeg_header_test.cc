// Tests of the JPEG header reader against libvips' own reading of the same
// files, and of the headers it leaves to libvips.
#include "platform/formats/jpeg_header.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/imaging/image_vips.h"
#include "platform/testing/test_images.h"

namespace platform {
namespace {

class JpegHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureVipsInitialized());
    char tmpl[] = "/tmp/lumaroll_jpeg_header_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::optional<JpegHeader> Read(const std::string& data) {
    const std::string path = dir_ + "/photo.jpg";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    std::optional<JpegHeader> header = ReadJpegHeader(fd);
    close(fd);
    return header;
  }

  // What libvips reads of the same data: width, height, orientation.
  static JpegHeader VipsHeader(const std::string& data) {
    VipsImageRef image(
        vips_image_new_from_buffer(data.data(), data.size(), "", nullptr));
    EXPECT_TRUE(image);
    if (!image) return {};
    return {vips_image_get_width(image.get()),
            vips_image_get_height(image.get()),
            vips_image_get_orientation(image.get())};
  }

  static void ExpectEqual(const std::optional<JpegHeader>& got,
                          const JpegHeader& want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->width, want.width);
    EXPECT_EQ(got->height, want.height);
    EXPECT_EQ(got->orientation, want.orientation);
  }

  std::string dir_;
};

// `jpeg` with `segments` put right after its start marker.
std::string WithSegments(const std::string& jpeg, const std::string& segments) {
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

std::string Segment(unsigned char marker, const std::string& body) {
  const size_t length = body.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker),
                     static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         body;
}

// An EXIF block (little-endian TIFF) whose IFD0 holds one entry `tag` of
// type SHORT with `value`, followed by an IFD1 holding an orientation of 6
// when `ifd1`.
std::string Exif(uint16_t tag, uint16_t value, bool ifd1) {
  auto u16 = [](uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  auto entry = [&](uint16_t t, uint16_t v) {
    return u16(t) + u16(3) + u32(1) + u16(v) + u16(0);
  };
  std::string tiff = "II" + u16(42) + u32(8);
  tiff += u16(1) + entry(tag, value) + u32(ifd1 ? 26 : 0);
  if (ifd1) tiff += u16(1) + entry(0x0112, 6) + u32(0);
  return Segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

TEST_F(JpegHeaderTest, ReadsWhatLibvipsReads) {
  struct Case {
    int width, height;
    const char* suffix;
    int orientation;
  };
  const Case cases[] = {{640, 480, ".jpg", 1},
                        {641, 479, ".jpg", 6},
                        {33, 3001, ".jpg", 8},
                        {1, 1, ".jpg", 1},
                        {300, 200, ".jpg", 2},
                        {300, 200, ".jpg", 3},
                        {300, 200, ".jpg", 4},
                        {300, 200, ".jpg", 5},
                        {300, 200, ".jpg", 7},
                        {513, 257, ".jpg[interlace]", 6},
                        {200, 100, ".jpg[Q=20,strip]", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << c.suffix
                                      << " o" << c.orientation);
    const std::string jpeg =
        testing::MarkedImage(c.width, c.height, c.suffix, c.orientation);
    ExpectEqual(Read(jpeg), VipsHeader(jpeg));
  }
  // Fill bytes before a marker, and metadata longer than the first read.
  const std::string jpeg = testing::MarkedImage(320, 240, ".jpg[strip]");
  for (const std::string& segments :
       {std::string("\xFF\xFF\xFF") + Segment(0xE2, "ICC"),
        Segment(0xE2, std::string(65000, 'x')) +
            Segment(0xED, std::string(40000, 'y')) + Exif(0x0112, 8, false)}) {
    const std::string data = WithSegments(jpeg, segments);
    ExpectEqual(Read(data), VipsHeader(data));
  }
  // IFD0 without an orientation, and none after it.
  ExpectEqual(Read(WithSegments(jpeg, Exif(0x0100, 5, false))),
              JpegHeader{320, 240, 1});
  // Out of range reads as 1.
  ExpectEqual(Read(WithSegments(jpeg, Exif(0x0112, 9, false))),
              JpegHeader{320, 240, 1});
}

TEST_F(JpegHeaderTest, LeavesAnythingButAPlainHeaderToTheDecoder) {
  const std::string jpeg = testing::MarkedImage(320, 240, ".jpg[strip]");
  const std::string exif = Exif(0x0112, 6, false);
  const std::string cases[] = {
      testing::MarkedImage(320, 240, ".png"),
      "",
      "\xFF\xD8",
      jpeg.substr(0, 40),                         // cut before the frame
      WithSegments(jpeg, exif + exif),            // two EXIF blocks
      WithSegments(jpeg, Exif(0x0100, 5, true)),  // orientation in IFD1 only
      WithSegments(jpeg, std::string("\xFF\xDA\x00\x02", 4)),  // scan first
  };
  for (const std::string& data : cases) {
    EXPECT_FALSE(Read(data).has_value()) << data.size() << " bytes";
  }
}

}  // namespace
}  // namespace platform
