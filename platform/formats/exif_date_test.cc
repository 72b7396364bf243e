// Tests of the EXIF date reader: the date fields in each container it reads
// (JPEG, TIFF, PNG, WebP, HEIF), built byte by byte, and the parsing of EXIF
// date-time text.
#include "platform/formats/exif_date.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include "platform/formats/date_text.h"

namespace platform {
namespace {

// Builds small files around a known EXIF block and checks which date ReadExifDate takes from them.
// TiffBlock makes the block, the container helpers wrap it, and ExifFileTest writes the result to
// a temporary directory for the reader to open. Expected dates go through mktime just as the
// parser's do, so the comparisons hold in whatever time zone the tests run.
Date Local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(ParseExifDateTimeTest, ReadsLocalTimeAndRejectsBlanks) {
  EXPECT_EQ(ParseExifDateTime("2021:07:04 18:30:05"),
            Local(2021, 7, 4, 18, 30, 5));
  EXPECT_EQ(ParseExifDateTime("2021:07:04 18:30:05\0junk"),
            Local(2021, 7, 4, 18, 30, 5));
  // The empty text and the bare date are shorter than 19 characters. Zeros fail the year range,
  // month 13 and hour 24 fail theirs, and a blank or an x among the digits makes the field -1,
  // which is out of range too.
  for (const char* bad :
       {"", "0000:00:00 00:00:00", "    :  :     :  :  ", "2021:13:01 00:00:00",
        "2021:07:04 24:00:00", "2021:07:04", "20x1:07:04 18:30:05"}) {
    EXPECT_EQ(ParseExifDateTime(bad), std::nullopt) << bad;
  }
}

// A TIFF block holding DateTime in IFD0 and DateTimeOriginal in the Exif
// IFD (each optional), in either byte order.
std::string TiffBlock(bool little, const char* date_time,
                      const char* original) {
  std::string out;
  auto u16 = [&](uint16_t v) {
    if (little) {
      out += char(v & 0xFF);
      out += char(v >> 8);
    } else {
      out += char(v >> 8);
      out += char(v & 0xFF);
    }
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      int shift = little ? 8 * i : 8 * (3 - i);
      out += char((v >> shift) & 0xFF);
    }
  };
  out += little ? "II" : "MM";
  // The magic number follows the byte order mark, then the offset of IFD0, which comes right after
  // this 8-byte header.
  u16(42);
  u32(8);
  // IFD0 at 8: two entries (12 bytes each), then the next-IFD offset.
  const uint32_t exif_ifd = 8 + 2 + 2 * 12 + 4;     // 38
  const uint32_t exif_end = exif_ifd + 2 + 12 + 4;  // 56
  // The dates lie at 56 and 76, so the block is 96 bytes long. All offsets count from its first
  // byte, not from the start of the file around it.
  const uint32_t date_time_at = exif_end;           // 20 bytes each
  const uint32_t original_at = exif_end + 20;
  u16(2);
  // A missing date changes only the tag, so the entry count and all offsets stay the same.
  u16(date_time ? 0x0132 : 0x010F);  // DateTime, or Make in its place
  u16(2);
  // 19 characters and the closing NUL. Values over four bytes do not fit in the entry, so it holds
  // their offset instead.
  u32(20);
  u32(date_time_at);
  u16(0x8769);
  u16(4);
  u32(1);
  u32(exif_ifd);
  u32(0);
  u16(1);
  u16(original ? 0x9003 : 0x9004);  // DateTimeOriginal, or DateTimeDigitized
  u16(2);
  u32(20);
  u32(original_at);
  u32(0);
  // The filler is a valid date, so a reader that took the wrong tag would return 1999 rather than
  // nothing.
  std::string dt = date_time ? date_time : "1999:09:09 09:09:09";
  std::string orig = original ? original : "1999:09:09 09:09:09";
  dt.resize(20, '\0');
  orig.resize(20, '\0');
  return out + dt + orig;
}

std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF),
          char(v & 0xFF)};
}
std::string Le32(uint32_t v) {
  return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF),
          char(v >> 24)};
}

std::string Jpeg(const std::string& tiff) {
  // An APP0 segment in front makes the reader step over a segment: from offset 2 by 2 + 16 bytes
  // to the APP1 at 20.
  std::string app0 =
      std::string("\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);
  // A segment's length counts its own two bytes but not the marker: 2 + 6 + 96 = 104, from which
  // the reader takes 8 off to get the block's size.
  uint16_t len = uint16_t(2 + 6 + tiff.size());
  std::string app1 = std::string("\xFF\xE1") + char(len >> 8) +
                     char(len & 0xFF) + std::string("Exif\0\0", 6) + tiff;
  return std::string("\xFF\xD8", 2) + app0 + app1 +
         std::string("\xFF\xDA\0\x02", 4);
}

std::string Png(const std::string& tiff) {
  // The checksums are left zero, as FromPng skips them unread. IHDR takes 12 + 13 = 25 bytes after
  // the 8-byte signature, so eXIf starts at 33.
  std::string ihdr = Be32(13) + "IHDR" + std::string(13, '\0') + Be32(0);
  std::string exif = Be32(uint32_t(tiff.size())) + "eXIf" + tiff + Be32(0);
  return std::string("\x89PNG\r\n\x1a\n", 8) + ihdr + exif + Be32(0) + "IEND" +
         Be32(0);
}

std::string Webp(const std::string& tiff, bool exif_prefix) {
  std::string payload = exif_prefix ? std::string("Exif\0\0", 6) + tiff : tiff;
  std::string vp8x = "VP8X" + Le32(10) + std::string(10, '\0');
  std::string exif = "EXIF" + Le32(uint32_t(payload.size())) + payload;
  // RIFF chunks start at even offsets; the pad byte is not counted in the chunk's length, and
  // FromWebp adds it when it steps on.
  if (payload.size() % 2) exif += '\0';
  std::string body = "WEBP" + vp8x + exif;
  return "RIFF" + Le32(uint32_t(body.size())) + body;
}

// `type` must be four characters; the size covers the 8-byte header as well as the body.
std::string Box(const std::string& type, const std::string& body) {
  return Be32(uint32_t(8 + body.size())) + type + body;
}

// ftyp, a meta box listing one Exif item located by iloc (version 0 or 1),
// then the item's data in mdat.
std::string Heif(const std::string& tiff, int iloc_version) {
  std::string ftyp = Box("ftyp", "heic" + Be32(0) + "mif1");
  // Version 2 with flags, item ID 1, a zero protection index, the item type and an empty name.
  std::string infe = Box("infe", std::string("\x02\0\0\0\0\x01\0\0Exif\0", 13));
  std::string iinf = Box("iinf", std::string("\0\0\0\0\0\x01", 6) + infe);
  // The leading number is the distance from its own end to the TIFF header, here the 6 bytes of
  // the prefix. The reader thus starts the block at 4 + 6 = 10.
  std::string data = Be32(6) + std::string("Exif\0\0", 6) + tiff;
  // The iloc body gives offsets and lengths four bytes each (0x44) and no base offset. Version 1
  // adds a two-byte construction method, where 0 means a file offset.
  auto meta_for = [&](uint32_t offset) {
    std::string iloc_body =
        std::string(1, char(iloc_version)) + std::string("\0\0\0\x44\0", 5) +
        std::string("\0\x01\0\x01", 4) +
        (iloc_version == 1 ? std::string("\0\0", 2) : std::string()) +
        std::string("\0\0\0\x01", 4) + Be32(offset) +
        Be32(uint32_t(data.size()));
    return Box("meta", std::string(4, '\0') + iinf + Box("iloc", iloc_body));
  };
  // The offset field has a fixed width, so a trial box with offset 0 has the final size. For
  // version 0 that is 20 + 77 + 8 = 105, the last 8 being the mdat header.
  uint32_t offset = uint32_t(ftyp.size() + meta_for(0).size() + 8);
  return ftyp + meta_for(offset) + Box("mdat", data);
}

class ExifFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/exif_date_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a reader opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(ExifFileTest, ReadsEveryContainerAndPrefersDateTimeOriginal) {
  // The two dates differ, so a result shows which field it came from.
  const Date original = Local(2020, 2, 29, 12, 0, 1);
  const Date modified = Local(2019, 1, 2, 3, 4, 5);
  const char* kOriginal = "2020:02:29 12:00:01";
  const char* kModified = "2019:01:02 03:04:05";
  for (bool little : {true, false}) {
    std::string both = TiffBlock(little, kModified, kOriginal);
    std::string only_dt = TiffBlock(little, kModified, nullptr);
    std::string neither = TiffBlock(little, nullptr, nullptr);
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    EXPECT_EQ(ReadExifDate(Write("a.jpg", Jpeg(both))), original);
    EXPECT_EQ(ReadExifDate(Write("b.jpg", Jpeg(only_dt))), modified);
    EXPECT_EQ(ReadExifDate(Write("c.jpg", Jpeg(neither))), std::nullopt);
    // Here the block is the whole file, so its offsets are file offsets.
    EXPECT_EQ(ReadExifDate(Write("d.dng", both)), original);
    EXPECT_EQ(ReadExifDate(Write("e.png", Png(only_dt))), modified);
    EXPECT_EQ(ReadExifDate(Write("f.webp", Webp(both, false))), original);
    EXPECT_EQ(ReadExifDate(Write("g.webp", Webp(both, true))), original);
    EXPECT_EQ(ReadExifDate(Write("h.heic", Heif(both, 0))), original);
    EXPECT_EQ(ReadExifDate(Write("i.avif", Heif(only_dt, 1))), modified);
  }
}

TEST_F(ExifFileTest, NothingForFilesWithoutAHeader) {
  EXPECT_EQ(ReadExifDate(Write("empty.jpg", "")), std::nullopt);
  EXPECT_EQ(ReadExifDate(Write("movie.mov", std::string(64, 'x'))),
            std::nullopt);
  std::string jpeg = Jpeg(TiffBlock(true, "2019:01:02 03:04:05", nullptr));
  // The TIFF header starts at 30, so 40 bytes keep it and the entry count, but reading the entries
  // fails.
  EXPECT_EQ(ReadExifDate(Write("cut.jpg", jpeg.substr(0, 40))), std::nullopt);
  // An IFD offset pointing past the end of the block.
  std::string bad = TiffBlock(false, "2019:01:02 03:04:05", nullptr);
  // Byte 7 is the lowest of the big-endian IFD0 offset, which turns from 8 into 127, beyond the 96
  // bytes of the block.
  bad[7] = '\x7F';
  EXPECT_EQ(ReadExifDate(Write("bad.jpg", Jpeg(bad))), std::nullopt);
  EXPECT_EQ(ReadExifDate(dir_ + "/missing.jpg"), std::nullopt);
}

}  // namespace
}  // namespace platform
