// Tests of video poster frames and video creation dates, on videos that the
// ffmpeg program writes for the test: size, rotation and colour read back
// from the rendered frame, the failure of broken videos, and the dates of
// the container's tags.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/formats/date_text.h"
#include "platform/formats/exif_date.h"
#include "platform/formats/video_date.h"
#include "platform/imaging/image_vips.h"
#include "platform/render/image_render.h"
#include "platform/testing/video_fixtures.h"
#include "platform/video_module/video_input.h"

namespace platform {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file, which lets tests reuse one path. The stream is a temporary, so the
// data is flushed and the file closed before the function returns.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A 320 × 240 frame source: dark, with its top-left quarter in `mark`.
std::string MarkedSource(const char* mark) {
  return testing::MarkedVideoSource(320, 240, mark);
}

// The folder is made once and shared by the tests of the suite, so a file written under a name
// already used replaces or collides with the earlier one.
class VideoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir_template[] = "/tmp/lumaroll_video_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = new std::string(dir_template);
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf '" + *dir_ + "'").c_str());
    delete dir_;
  }
  void SetUp() override {
    if (!testing::FfmpegAvailable())
      GTEST_SKIP() << "the ffmpeg program is not installed";
    ASSERT_TRUE(EnsureVipsInitialized());
  }

  // Writes `name` in the test's folder with ffmpeg `args` (the output
  // name last); its path.
  static std::string Make(const std::string& name,
                          std::vector<std::string> args) {
    // ffmpeg applies options to the file named after them, hence the output path goes last. The
    // check is an EXPECT because a fatal gtest assertion cannot be used in a function that returns
    // a value.
    const std::string path = *dir_ + "/" + name;
    args.push_back(path);
    EXPECT_TRUE(testing::RunFfmpeg(args)) << name;
    return path;
  }

  // An H.264 video of MarkedSource(`mark`), BT.709 tagged and converted.
  static std::string MarkedH264(const std::string& name, const char* mark,
                                std::vector<std::string> extra = {}) {
    // The filter converts the pixels to BT.709 and the colorspace option records that in the
    // stream. Both are needed: a decoder that picks another matrix than the encoder used would
    // shift the mark's colour.
    std::vector<std::string> args = {
        "-f",
        "lavfi",
        "-i",
        MarkedSource(mark),
        "-vf",
        "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
        "-colorspace",
        "bt709",
        "-c:v",
        "libx264"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Make(name, args);
  }

  static std::string* dir_;
};

std::string* VideoTest::dir_ = nullptr;

// `data` with the display matrix of its first track's header set to the
// linear map (a, b, c, d), each -1, 0 or 1.
std::string WithTrackMatrix(std::string data, int a, int b, int c, int d) {
  // The 40 bytes skipped after the type fit a version 0 header, where times and duration take four
  // bytes each: 4 for version and flags, 8 for times, 8 for track and reserved, 4 for duration, 8
  // reserved, and 8 from layer to volume with its padding.
  const size_t header = data.find("tkhd");
  EXPECT_NE(header, std::string::npos);
  // Type, version and flags, times, track, durations, layer, volume.
  size_t at = header + 4 + 40;
  // The matrix is stored row by row, so the 0 is the third entry of the first row. Writing stops
  // after d, leaving the translation and the last row as ffmpeg wrote them.
  for (int v : {a, b, 0, c, d}) {
    // Entries are 16.16 fixed point, high byte first: 1 becomes 0x00010000 and -1 becomes
    // 0xFFFF0000.
    const uint32_t fixed = static_cast<uint32_t>(v * 65536);
    for (int shift = 24; shift >= 0; shift -= 8) {
      data[at++] = static_cast<char>(fixed >> shift);
    }
  }
  return data;
}

// The defaults stand for a failed render: a zero size makes the callers' size checks fail without
// reading any pixel.
struct Shown {
  int width = 0, height = 0, bands = 0;
  // The RGB mean around the centre of each quarter.
  std::array<std::array<double, 3>, 4> quarters{};  // TL, TR, BL, BR
};

Shown Show(const RenderedImage& rendered) {
  Shown shown;
  if (rendered.image == nullptr) return shown;
  const auto& reps = rendered.image->Representations();
  EXPECT_EQ(reps.size(), 1u);
  const auto* bitmap = dynamic_cast<const BitmapImageRep*>(reps[0].get());
  if (bitmap == nullptr) return shown;
  VipsImage* image = bitmap->vips_image();
  EXPECT_EQ(vips_image_get_format(image), VIPS_FORMAT_UCHAR);
  shown.width = bitmap->PixelsWide();
  shown.height = bitmap->PixelsHigh();
  shown.bands = bitmap->SamplesPerPixel();
  for (int q = 0; q < 4; ++q) {
    // Picks the middle pixel of each quarter, far from the mark's edges, where scaling and
    // compression blend colours. At 160 × 120, x is 40 or 120 and y is 30 or 90.
    const int x = shown.width / 4 + (q % 2) * shown.width / 2;
    const int y = shown.height / 4 + (q / 2) * shown.height / 2;
    // libvips allocates the array and sets n to the number of bands; the caller frees it. Should
    // the read fail, n stays 0 and the quarter stays black.
    double* values = nullptr;
    int n = 0;
    EXPECT_EQ(vips_getpoint(image, &values, &n, x, y, nullptr), 0);
    for (int b = 0; b < 3 && b < n; ++b) shown.quarters[q][b] = values[b];
    g_free(values);
  }
  return shown;
}

// The tolerance absorbs what lossy coding, colour conversion and rounding do to a flat colour.
void ExpectColour(const std::array<double, 3>& got,
                  const std::array<double, 3>& want, double tolerance) {
  for (int b = 0; b < 3; ++b) {
    EXPECT_NEAR(got[b], want[b], tolerance) << "band " << b;
  }
}

// Each video carries its mark in the top-left quarter, so the quarter where it ends up shows which
// turn or mirroring was applied, and its colour shows whether the right matrix and range were
// used.
TEST_F(VideoTest, PosterFrameIsUprightAtItsDisplaySizeInItsColours) {
  const std::string plain = MarkedH264("plain.mp4", "0xc83228");
  // The rotation as phones store it: a display matrix on the track.
  const std::string rotated =
      Make("rotated.mov",
           {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
  // Standard definition, untagged: BT.601, as ffmpeg converts by default.
  const std::string sd =
      Make("sd.avi", {"-f", "lavfi", "-i", MarkedSource("0x28b432"), "-c:v",
                      "mpeg4", "-q:v", "2"});
  // Full-range YUV, as old cameras' Motion JPEG.
  const std::string full_range =
      Make("mjpeg.mov", {"-f", "lavfi", "-i", MarkedSource("0x28b432"), "-c:v",
                         "mjpeg", "-q:v", "2"});
  const std::string ten_bit =
      Make("ten_bit.mkv",
           {"-f", "lavfi", "-i", MarkedSource("0x3250c8"), "-vf",
            "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p10le",
            "-colorspace", "bt709", "-c:v", "libx265", "-x265-params",
            "log-level=none"});
  // Pixels twice as wide as high (anamorphic): shown at 640 × 240.
  const std::string wide_pixels =
      MarkedH264("anamorphic.mp4", "0xc83228", {"-aspect", "8:3"});
  // The matrix is patched in a copy of the finished file. The patch overwrites bytes in place, so
  // box sizes and frame offsets stay valid.
  const std::string mirrored = *dir_ + "/mirrored.mp4";
  WriteFile(mirrored, WithTrackMatrix(ReadFile(plain), -1, 0, 0, 1));
  const std::string transposed = *dir_ + "/transposed.mp4";
  WriteFile(transposed, WithTrackMatrix(ReadFile(plain), 0, 1, 1, 0));
  struct Case {
    const char* name;
    std::string path;
    int width, height;
    int bright;  // the quarter holding the mark
    std::array<double, 3> mark;
  };
  // The expected sizes fit the displayed frame into 160 × 160: 320 × 240 gives 160 × 120, a
  // quarter turn 120 × 160, and 640 × 240 gives 160 × 60. Negating x moves the mark to the top
  // right (1); exchanging x and y leaves it at the top left (0). The mark colours are the hex
  // sources in decimal, so 0xc83228 is 200, 50, 40.
  const Case cases[] = {
      {"H.264 in MP4", plain, 160, 120, 0, {200, 50, 40}},
      {"rotated a quarter turn", rotated, 120, 160, 2, {200, 50, 40}},
      {"mirrored", mirrored, 160, 120, 1, {200, 50, 40}},
      {"mirrored and turned", transposed, 120, 160, 0, {200, 50, 40}},
      {"MPEG-4 in AVI", sd, 160, 120, 0, {40, 180, 50}},
      {"Motion JPEG in QuickTime", full_range, 160, 120, 0, {40, 180, 50}},
      {"10-bit HEVC in Matroska", ten_bit, 160, 120, 0, {50, 80, 200}},
      {"non-square pixels", wide_pixels, 160, 60, 0, {200, 50, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const RenderedImage rendered = RenderImageFile(c.path, 160, 160);
    // Reading the captured text also ends the capture, which must happen before the next pass, as
    // gtest allows one stderr capture at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(rendered.image, nullptr) << rendered.error;
    const Shown shown = Show(rendered);
    EXPECT_EQ(shown.width, c.width);
    EXPECT_EQ(shown.height, c.height);
    EXPECT_EQ(shown.bands, 3);
    for (int q = 0; q < 4; ++q) {
      ExpectColour(shown.quarters[q],
                   q == c.bright ? c.mark : std::array<double, 3>{30, 30, 30},
                   8);
    }
    // From memory, the same picture.
    const Shown from_data = Show(RenderImageData(ReadFile(c.path), 160, 160));
    EXPECT_EQ(from_data.width, c.width);
    // Compared exactly, without a tolerance: the same bytes must decode to the same pixels whether
    // they come from a descriptor or from memory.
    EXPECT_EQ(from_data.quarters, shown.quarters);
  }
  // Never enlarged.
  EXPECT_EQ(Show(RenderImageFile(plain, 1000, 1000)).width, 320);
}

TEST_F(VideoTest, HdrWhiteBecomesNearWhiteAndSdrGreyStaysAsItIs) {
  // A grey of code 148 of 255: PQ's and HLG's SDR white (203 nits), a
  // mid grey in SDR.
  auto grey = [](const std::string& name, const char* transfer) {
    return Make(
        name, {"-f", "lavfi", "-i", "color=c=0x949494:s=64x64:d=0.2", "-vf",
               "format=yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
               transfer, "-colorspace", "bt2020nc", "-c:v", "libx265",
               "-x265-params", "log-level=none"});
  };
  // HLG gets its own source because its reference white sits at another signal level: 0xbf is 191
  // of 255, about 0.75, while PQ's is about 0.58, which is 148 of 255.
  const std::string hlg_white = Make(
      "hlg.mp4", {"-f", "lavfi", "-i", "color=c=0xbfbfbf:s=64x64:d=0.2", "-vf",
                  "format=yuv420p10le", "-color_primaries", "bt2020",
                  "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc",
                  "-c:v", "libx265", "-x265-params", "log-level=none"});
  struct Case {
    const char* name;
    std::string path;
    double grey;
  };
  // PQ and BT.2020 SDR use the same code, 148, and differ in the transfer tag alone, so 244
  // against 148 shows that the tag is obeyed. A neutral grey has no colour for the wide primaries
  // to shift.
  const Case cases[] = {
      {"PQ", grey("pq.mp4", "smpte2084"), 244},
      {"HLG", hlg_white, 244},
      {"BT.2020 SDR", grey("sdr2020.mp4", "bt2020-10"), 148},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderedImage rendered = RenderImageFile(c.path, 32, 32);
    ASSERT_NE(rendered.image, nullptr) << rendered.error;
    const Shown shown = Show(rendered);
    EXPECT_EQ(shown.width, 32);
    // The frame is one flat colour, so a single quarter is enough.
    ExpectColour(shown.quarters[0], {c.grey, c.grey, c.grey}, 5);
  }
}

// `data` with the width and height of its first H.264 sample entry set to
// 65535 × 65535.
std::string WithHugeSampleEntry(std::string data) {
  // The search starts at the sample description because "avc1" can also appear earlier, as a
  // compatible brand in the file type box. The four bytes overwritten are the 16-bit width and
  // height, each becoming 0xFFFF.
  const size_t entry = data.find("avc1", data.find("stsd"));
  EXPECT_NE(entry, std::string::npos);
  // Type, reserved (6), reference index (2), predefined and reserved (16).
  for (size_t i = entry + 28; i < entry + 32; ++i) data[i] = '\xff';
  return data;
}

// Each broken video goes through both the file and the memory entry, which must fail with the same
// reason and leave stderr empty.
TEST_F(VideoTest, BrokenVideosFailAloneWithAReasonAndPrintNothing) {
  // By default ffmpeg writes the index after the frames, so a cut anywhere near the end of this
  // file damages or removes the index.
  const std::string whole = ReadFile(MarkedH264("whole.mp4", "white"));
  // The index at the front, so that damage hits only the frames.
  const std::string front =
      ReadFile(MarkedH264("front.mp4", "white", {"-movflags", "+faststart"}));
  std::string damaged = front;
  // The first byte after the box type is where the payload starts; the index before it stays
  // intact.
  const size_t frames = damaged.find("mdat") + 4;
  for (size_t i = frames; i < damaged.size(); ++i) {
    // A multiplicative hash of the position gives noise that is the same on each run, so a failure
    // can be repeated.
    damaged[i] = static_cast<char>(i * 2654435761u >> 13);
  }
  const std::string sound =
      Make("sound.m4a", {"-f", "lavfi", "-i", "sine=d=0.3", "-c:a", "aac"});
  struct Case {
    const char* name;
    std::string data;
    const char* reason;
  };
  // An empty reason accepts whatever message comes, since every string contains the empty one; the
  // separate check for a non-empty error still demands that there is one. The header-only case
  // keeps the full index but just 16 bytes of frame data.
  const Case cases[] = {
      {"no video stream", ReadFile(sound), "no video stream"},
      {"cut in its frames", whole.substr(0, whole.size() / 3), "truncated"},
      {"cut in its index", whole.substr(0, whole.size() - 100), "truncated"},
      {"frames overwritten", damaged, ""},
      {"header only", front.substr(0, frames + 16), ""},
      {"frames of 65535 x 65535", WithHugeSampleEntry(whole), "too large"},
      {"container header alone", whole.substr(0, 40), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = *dir_ + "/broken.mp4";
    WriteFile(path, c.data);
    ::testing::internal::CaptureStderr();
    const RenderedImage from_file = RenderImageFile(path, 64, 64);
    const RenderedImage from_data = RenderImageData(c.data, 64, 64);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(from_file.image, nullptr);
    EXPECT_EQ(from_data.image, nullptr);
    EXPECT_NE(from_file.error.find(c.reason), std::string::npos)
        << from_file.error;
    EXPECT_NE(from_file.error, "");
    EXPECT_EQ(from_data.error, from_file.error);
  }
  // An empty video file, through the same entry.
  WriteFile(*dir_ + "/empty.mov", "");
  EXPECT_NE(RenderImageFile(*dir_ + "/empty.mov", 64, 64).error, "");
}

// sys_days counts from the epoch in UTC, so the result does not depend on the machine's time zone.
Date Utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) +
         seconds(s);
}

// ReadExifDate is given video files here; it has to find the date in the container's tags.
TEST_F(VideoTest, CreationDateIsQuickTimesOwnElseTheContainers) {
  const std::vector<std::string> frames = {
      "-f", "lavfi", "-i", "color=s=32x32:d=0.1", "-c:v", "libx264"};
  // The tags follow the input and codec options, so ffmpeg applies them to the output file. Each
  // call works on its own copy of the shared arguments.
  auto video = [&](const std::string& name, std::vector<std::string> tags) {
    std::vector<std::string> args = frames;
    args.insert(args.end(), tags.begin(), tags.end());
    return Make(name, args);
  };
  const std::string apple = "com.apple.quicktime.creationdate";
  struct Case {
    const char* name;
    std::string path;
    std::optional<Date> date;
  };
  // The first file carries two different dates to show which wins: 03:04:05+0100 is 02:04:05 UTC
  // in 2020, not the 2021 creation time. Without use_metadata_tags, ffmpeg would not write the
  // custom key into the file.
  const Case cases[] = {
      {"both, QuickTime's first",
       video("both.mov", {"-movflags", "use_metadata_tags", "-metadata",
                          apple + "=2020-01-02T03:04:05+0100", "-metadata",
                          "creation_time=2021-06-01T10:20:30Z"}),
       Utc(2020, 1, 2, 2, 4, 5)},
      {"creation time of MP4",
       video("mp4.mp4", {"-metadata", "creation_time=2021-06-01T10:20:30Z"}),
       Utc(2021, 6, 1, 10, 20, 30)},
      {"creation time of Matroska",
       video("mkv.mkv", {"-metadata", "creation_time=2019-12-31T23:59:59Z"}),
       Utc(2019, 12, 31, 23, 59, 59)},
      {"no date", video("none.mp4", {}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadExifDate(c.path), c.date);
  }
}

// Four bytes, high byte first, as these containers store numbers: 24 gives 00 00 00 18. The braces
// build the string from characters, so zero bytes are kept.
std::string U32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
          static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The size counts its own four bytes and the type's four, so an empty body gives 8. The type must
// be exactly four bytes long.
std::string Box(const std::string& type, const std::string& body) {
  return U32(static_cast<uint32_t>(8 + body.size())) + type + body;
}

// Builds the boxes by hand to control their layout, which ffmpeg decides for itself. The header's
// creation time is 1000000000 seconds after 1970 plus the 2082844800 seconds from 1904 to 1970;
// the sum, 3082844800, still fits an unsigned 32-bit field.
TEST_F(VideoTest, CreationDateOfAPhonesClipAndOfTheMovieHeader) {
  // As phones lay it out: the keyed metadata directly in the movie box, its
  // "meta" without version and flags.
  const std::string movie_header =
      Box("mvhd", U32(0) + U32(2082844800u + 1000000000u) + U32(0) +
                      std::string(88, '\0'));
  // An item in "ilst" has as its type the position of its key in "keys", counted from 1. The make
  // comes first, so a reader that took the first item, or ignored the numbers, would get "Apple"
  // instead of the date.
  const std::string keyed = Box(
      "meta",
      Box("hdlr", U32(0) + U32(0) + "mdta" + std::string(12, '\0')) +
          Box("keys", U32(0) + U32(2) +
                          Box("mdta", "com.apple.quicktime.make") +
                          Box("mdta", "com.apple.quicktime.creationdate")) +
          Box("ilst",
              Box(U32(1), Box("data", U32(1) + U32(0) + "Apple")) +
                  Box(U32(2), Box("data", U32(1) + U32(0) +
                                              "2022-07-08T09:10:11-0700"))));
  const std::string type = Box("ftyp", "qt  " + U32(0) + "qt  ");
  const std::string phone = *dir_ + "/phone.mov";
  // The empty "wide" box has to be stepped over to reach the movie box. The keyed date must win
  // over the movie header's: 09:10:11-0700 is 16:10:11 UTC.
  WriteFile(phone, type + Box("wide", "") + Box("moov", movie_header + keyed));
  EXPECT_EQ(ReadExifDate(phone), Utc(2022, 7, 8, 16, 10, 11));
  // The movie header alone counts from 1904.
  WriteFile(phone, type + Box("moov", movie_header));
  EXPECT_EQ(ReadExifDate(phone),
            std::chrono::system_clock::from_time_t(1000000000));
  // A box longer than the file ends the search, with no date.
  WriteFile(phone, type + Box("moov", movie_header + keyed).substr(0, 120));
  // The cut keeps 120 bytes of the movie box: its 8-byte header, the whole 108-byte movie header
  // and 4 bytes of "meta". A readable date is therefore present, yet none may be returned, because
  // the movie box claims more bytes than the file holds.
  EXPECT_EQ(ReadExifDate(phone), std::nullopt);
}

// MP4 videos and HEIF or AVIF photos share the leading "ftyp" box, and AVI and WebP share "RIFF",
// so the answer has to come from the brand or form type that follows.
TEST(SniffVideoContainerTest, TellsVideosFromStillImagesOfTheSameLayout) {
  using std::string_literals::operator""s;
  // The s suffix keeps the zero bytes; a plain literal turned into a string would end at the first
  // one. The size says 24 while the heads are shorter, as when only the start of a file has been
  // read.
  const std::string box = "\0\0\0\x18"s;
  struct Case {
    std::string head;
    VideoContainer container;
  };
  // The last head stops right after "ftyp": with no brand to read, it must not count as a video.
  const Case cases[] = {
      {box + "ftypisom\0\0\0\0"s, VideoContainer::kQuickTime},
      {box + "ftypqt  \0\0\0\0"s, VideoContainer::kQuickTime},
      {box + "ftyp3gp4\0\0\0\0"s, VideoContainer::kQuickTime},
      {box + "moov\0\0\0\0\0\0\0\0"s, VideoContainer::kQuickTime},
      {box + "ftypheic\0\0\0\0"s, VideoContainer::kNone},
      {box + "ftypmif1\0\0\0\0"s, VideoContainer::kNone},
      {box + "ftypavif\0\0\0\0"s, VideoContainer::kNone},
      {box + "ftypcrx \0\0\0\0"s, VideoContainer::kNone},
      {"RIFF\x10\0\0\0AVI LIST"s, VideoContainer::kAvi},
      {"RIFF\x10\0\0\0WEBPVP8 "s, VideoContainer::kNone},
      {"\x1a\x45\xdf\xa3\x01\0\0\0\0\0\0\x1f"s, VideoContainer::kMatroska},
      {box + "ftyp"s, VideoContainer::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SniffVideoContainer(c.head), c.container) << c.head.substr(4);
  }
}

TEST(ParseIsoDateTimeTest, ReadsZonesAndFractionsAndRejectsTheRest) {
  const Date noon = Utc(2022, 3, 4, 12, 0, 0);
  // Five spellings of the same moment: 13:00 at +0100, 04:00 at -08:00 and 14:00 at +02 are all
  // 12:00 UTC. They cover offsets with a colon, without one and with hours alone, a fraction, and
  // a space in place of the T.
  for (const char* text :
       {"2022-03-04T12:00:00Z", "2022-03-04T12:00:00.000000Z",
        "2022-03-04T13:00:00+0100", "2022-03-04T04:00:00-08:00",
        "2022-03-04 14:00:00+02"}) {
    EXPECT_EQ(ParseIsoDateTime(text), noon) << text;
  }
  EXPECT_EQ(ParseExifDateTime("9999:12:31 23:59:59"), std::nullopt);
  // Without a zone, local time as in EXIF.
  EXPECT_EQ(ParseIsoDateTime("2022-03-04T12:00:00"),
            ParseExifDateTime("2022:03:04 12:00:00"));
  // Each string breaks one rule, among them a missing time, month 13, a point without digits after
  // it, a one-digit offset, trailing text and EXIF's colons in the date. Parsing must take the
  // entire string or give nothing.
  for (const char* bad : {"", "2022-03-04", "2022-13-04T12:00:00Z",
                          "2022-03-04T12:00:00.Z", "2022-03-04T12:00:00+1",
                          "2022-03-04T12:00:00 junk", "2022:03:04 12:00:00",
                          // Beyond what a system clock time point holds.
                          "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"}) {
    EXPECT_EQ(ParseIsoDateTime(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace platform
