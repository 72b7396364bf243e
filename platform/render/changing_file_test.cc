// Tests of renders of files that change, shrink or lie: a photo rewritten
// while it renders fails alone or renders whole, never ends the process;
// what is no photo by its first bytes is refused unread, however large; a
// render reports the time of the very file it read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/formats/media_kind.h"
#include "platform/imaging/image.h"
#include "platform/os/opened_file.h"
#include "platform/render/image_render.h"
#include "platform/render/preview_size.h"
#include "platform/render/render_estimate.h"
#include "platform/testing/test_dng.h"
#include "platform/testing/test_images.h"
#include "platform/testing/test_scratch_dir.h"
#include "platform/testing/video_fixtures.h"

namespace platform {
namespace {

using ChangingFileTest = testing::ScratchDirTest;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rewrites `path` in place, again and again until stopped: cut to 1,000
// bytes (half of a smaller file), then its whole content written back, as a
// copy over it does.
class Churn {
 public:
  Churn(std::string path, std::string content)
      : thread_([this, path = std::move(path), content = std::move(content)] {
          while (!stop_) {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            const off_t cut =
                static_cast<off_t>(std::min<size_t>(1000, content.size() / 2));
            if (ftruncate(fd, cut) != 0) break;
            std::this_thread::yield();
            size_t done = 0;
            while (done < content.size()) {
              const ssize_t n =
                  pwrite(fd, content.data() + done, content.size() - done,
                         static_cast<off_t>(done));
              if (n <= 0) break;
              done += static_cast<size_t>(n);
            }
            close(fd);
            ++rewrites_;
          }
        }) {}
  ~Churn() {
    stop_ = true;
    thread_.join();
  }
  int rewrites() const { return rewrites_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> rewrites_{0};
  std::thread thread_;
};

// Every format, rewritten while it renders on two threads: no render ends
// the process, and each one either fails with a reason or gives the whole
// photo's preview.
TEST_F(ChangingFileTest, PhotosRewrittenWhileTheyRenderFailAloneOrRenderWhole) {
  struct Case {
    const char* name;
    std::string data;
  };
  testing::DngSpec dng;
  dng.width = 600;
  dng.height = 400;
  std::vector<Case> cases = {
      {"p.jpg", testing::MarkedImage(3000, 2000, ".jpg")},
      {"p.png", testing::MarkedImage(1500, 1000, ".png")},
      {"p.tif", testing::MarkedImage(1500, 1000, ".tif")},
      {"p.webp", testing::MarkedImage(1500, 1000, ".webp")},
      {"p.gif", testing::MarkedImage(600, 400, ".gif")},
      {"p.heic", testing::MarkedImage(600, 400, ".heic")},
      {"p.dng", testing::MakeDng(dng, dir_)},
  };
  if (testing::FfmpegAvailable()) {
    const std::string video = dir_ + "/made.mp4";
    ASSERT_TRUE(testing::RunFfmpeg(
        {"-f", "lavfi", "-i", testing::MarkedVideoSource(600, 400, "white"),
         "-c:v", "libx264", "-pix_fmt", "yuv420p", video}));
    cases.push_back({"p.mp4", ReadAll(video)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A saver that this libvips lacks (HEIF without an encoder) gives no
    // case.
    if (c.data.empty()) continue;
    const std::string path = WriteFile(c.name, c.data);
    const RenderedImage whole = RenderImageFile(path, 256, 256);
    ASSERT_NE(whole.image, nullptr) << whole.error;
    const auto* want = dynamic_cast<const BitmapImageRep*>(
        whole.image->Representations()[0].get());
    ASSERT_NE(want, nullptr);
    std::atomic<int> failed{0}, rendered{0};
    {
      Churn churn(path, c.data);
      // The renders begin once the file is being rewritten, however late a
      // loaded machine starts the churn's thread.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (churn.rewrites() == 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      auto renders = [&] {
        for (int i = 0; i < 12; ++i) {
          const RenderedImage got = RenderImageFile(path, 256, 256);
          if (got.image == nullptr) {
            EXPECT_FALSE(got.error.empty());
            ++failed;
            continue;
          }
          const auto* bitmap = dynamic_cast<const BitmapImageRep*>(
              got.image->Representations()[0].get());
          ASSERT_NE(bitmap, nullptr);
          EXPECT_EQ(bitmap->PixelsWide(), want->PixelsWide());
          EXPECT_EQ(bitmap->PixelsHigh(), want->PixelsHigh());
          ++rendered;
        }
      };
      std::thread beside(renders);
      renders();
      beside.join();
      EXPECT_GT(churn.rewrites(), 0);
    }
    EXPECT_EQ(failed + rendered, 24);
    // Left whole again, it renders again.
    WriteFile(c.name, c.data);
    EXPECT_NE(RenderImageFile(path, 256, 256).image, nullptr);
  }
}

TEST(StartsAsPhotoTest, KnowsThePhotoFormatsByTheirFirstBytes) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view head;
    bool photo;
  };
  const Case cases[] = {
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"sv, true},
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"sv, true},
      {"GIF89a\x10\0"sv, true},
      {"GIF87a\x10\0"sv, true},
      {"II*\0\x08\0\0\0"sv, true},
      {"MM\0*\0\0\0\x08"sv, true},
      {"RIFF\0\0\0\0WEBPVP8 "sv, true},
      {"BM\0\0\0\0"sv, true},
      {"\0\0\0\x18"
       "ftypheic\0\0\0\0"sv,
       true},
      {"\0\0\0\x1C"
       "ftypavif\0\0\0\0"sv,
       true},
      {"\xFF\x0A\xFA"sv, true},
      {"\0\0\0\x0CJXL \r\n\x87\n"sv, true},
      {"FUJIFILMCCD-RAW 0201"sv, true},
      {"IIRO\x08\0\0\0"sv, true},
      // Zeros, text, a PDF, an SVG, a PPM, a half JPEG marker, nothing.
      {"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv, false},
      {"hello, world\n"sv, false},
      {"%PDF-1.7\n"sv, false},
      {"<svg xmlns="sv, false},
      {"P6\n640 480\n255\n"sv, false},
      {"\xFF\xD8"sv, false},
      {""sv, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartsAsPhoto(c.head), c.photo)
        << ::testing::PrintToString(c.head);
  }
}

// A 6 GB file of zeros named as a JPEG: refused from its first bytes by the
// renderer, the preview size and the estimate, without being read or mapped
// (bounds generous for a loaded machine: the read alone would take tens of
// seconds and gigabytes).
TEST_F(ChangingFileTest, AHugeFileOfZerosIsRefusedUnread) {
  const std::string path = dir_ + "/z.jpg";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{6} << 30), 0);
  close(fd);
  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const RenderedImage rendered = RenderImageFile(path, 512, 512);
  EXPECT_EQ(rendered.image, nullptr);
  EXPECT_EQ(rendered.error, "not a supported image");
  EXPECT_FALSE(PreviewPixelSize(path, 512, 512));
  DataSource data;
  data.path = path;
  EXPECT_EQ(EstimateRenderBytes(data, 512, 512),
            kUnknownRenderBytes + 4ull * 512 * 512 + (uint64_t{6} << 30));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  struct rusage after;
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024);  // kB
}

// The bytes read are those of the file opened, or none: a file that shrank
// or grew between its open and its read is refused, and one larger than
// the bound is not read.
TEST_F(ChangingFileTest, AWholeFileCopyIsTheFileAsOpenedOrNothing) {
  struct Case {
    const char* what;
    long change;  // bytes added (or, negative, cut) after the open
    uint64_t max_bytes;
    const char* error;  // empty: read whole
  };
  const Case cases[] = {
      {"unchanged", 0, 1 << 20, ""},
      {"cut short", -500, 1 << 20, "file changed while it was read"},
      {"grown", 500, 1 << 20, "file changed while it was read"},
      {"too large", 0, 999, "file too large to read: 1000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content(1000, 'x');
    const std::string path = WriteFile("f", content);
    OpenedFileResult opened = OpenRegularFile(path);
    ASSERT_TRUE(opened.file) << opened.error;
    ASSERT_EQ(truncate(path.c_str(), 1000 + c.change), 0);
    std::string error;
    const std::optional<std::string> data =
        ReadWholeFile(*opened.file, c.max_bytes, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(data.has_value(), error.empty());
    if (data) {
      EXPECT_EQ(*data, content);
    }
  }
  // Not regular files, and paths that name nothing.
  for (const char* path : {"/dev/null", "/", "", "/nonexistent/x"}) {
    EXPECT_FALSE(OpenRegularFile(path).file) << path;
    EXPECT_FALSE(OpenRegularFile(path).error.empty()) << path;
  }
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(OpenRegularFile(fifo).error, "not a regular file");
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink((dir_ + "/f").c_str(), link.c_str()), 0);
  EXPECT_TRUE(OpenRegularFile(link).file);
  EXPECT_FALSE(OpenRegularFile(link, FollowLinks::kNo).file);
}

// A photo replaced by another file once its render has opened it: the
// render's image carries the time of the file its pixels came from, not
// that of the file at the path afterwards.
TEST_F(ChangingFileTest, ARenderCarriesTheTimeOfTheFileItRead) {
  const std::string path =
      WriteFile("p.png", testing::MarkedImage(400, 300, ".png"));
  const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  const RenderedImage rendered = RenderImageFile(path, 128, 128);
  // Replaced, as `mv new.png p.png` does, once the render had opened it.
  const std::string replacement =
      WriteFile("new.png", testing::MarkedImage(300, 400, ".png"));
  ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
  ASSERT_NE(rendered.image, nullptr) << rendered.error;
  ASSERT_TRUE(rendered.image->SourceModified());
  EXPECT_EQ(*rendered.image->SourceModified(), (FileTime{1000000000, 500}));
  struct stat now;
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_NE(now.st_mtim.tv_sec, 1000000000);
  // Data in memory has no file time.
  const RenderedImage from_memory =
      RenderImageData(testing::MarkedImage(40, 30, ".png"), 16, 16);
  ASSERT_NE(from_memory.image, nullptr);
  EXPECT_FALSE(from_memory.image->SourceModified());
}

}  // namespace
}  // namespace platform
