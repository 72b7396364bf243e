// End-to-end tests of the metadata lumaroll's exports carry, run as a real
// process over a pictures folder of camera-like photos: the same bytes
// whatever LUMAROLL_JOBS says, the place only with --keep-location, and
// sidecars beside originals with --sidecar; and over the Photos libraries
// the application made, the metadata the user typed in.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/real_library_test.h"
#include "bridge/test_process.h"
#include "platform/testing/camera_photo.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

using batch_testing::ReadFile;
using batch_testing::TempDir;
using batch_testing::TreeOf;
using batch_testing::WriteFileAt;
using platform::testing::CameraJpeg;
using platform::testing::CameraMetadata;
using platform::testing::ReadMetadata;
using test_process::kProgram;
using test_process::Outcome;

// Each test runs the program on a Pictures folder built below a temporary home. No --library is
// passed, so the runs also depend on the program finding that folder through the home environment.
class ProgramMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and also keeps the test body from running, so no test reaches
    // Run with a null program.
    if (kProgram == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
    pictures_ = home_.path() + "/Pictures";
    // Camera photos, hostile ones among them, and one without metadata.
    CameraMetadata huge;
    // 1 << 20 is 1048576 bytes of text, far more than one JPEG marker segment can hold, since its
    // length field has 16 bits.
    huge.description = std::string(1 << 20, 'd');
    CameraMetadata invalid;
    // Not valid UTF-8: 0xFF and 0xFE occur in no UTF-8 text, and 0xC3 opens a two-byte sequence
    // that never continues.
    invalid.artist = "\xFF\xFE\xC3";
    // Counts up by one second per file, so no two files share a time: IMG_0.jpg gets 1000,
    // huge.jpg 1006 and the sidecar 1010.
    time_t mtime = 1000;
    // Six photos from here and four more below make the 10 that the tests count. Adding a photo
    // means changing those counts.
    for (int i = 0; i < 6; ++i) {
      WriteFileAt(pictures_ + "/Trip/IMG_" + std::to_string(i) + ".jpg",
                  CameraJpeg(640 + 64 * i, 480), mtime++);
    }
    WriteFileAt(pictures_ + "/Trip/huge.jpg", CameraJpeg(500, 400, huge),
                mtime++);
    WriteFileAt(pictures_ + "/Trip/invalid.jpg", CameraJpeg(500, 400, invalid),
                mtime++);
    WriteFileAt(pictures_ + "/Trip/malformed.jpg",
                platform::testing::WithMalformedExif(
                    platform::testing::MarkedImage(500, 400, ".jpg")),
                mtime++);
    WriteFileAt(pictures_ + "/Trip/plain.jpg",
                platform::testing::MarkedImage(500, 400, ".jpg"), mtime++);
    // Shares its stem with IMG_0.jpg, which makes it that photo's sidecar. It is not a photo
    // itself, so the count stays at 10.
    WriteFileAt(pictures_ + "/Trip/IMG_0.xmp", "<x:xmpmeta/>", mtime++);
  }

  // An empty `jobs` adds no LUMAROLL_JOBS at all, which is different from setting it to an empty
  // value.
  Outcome Lumaroll(std::vector<std::string> args, const std::string& jobs) {
    test_process::Options options;
    options.env = test_process::HomeEnvironment(home_.path());
    if (!jobs.empty()) options.env.push_back("LUMAROLL_JOBS=" + jobs);
    args.insert(args.begin(), kProgram);
    return test_process::Run(std::move(args), options);
  }

  // Input and output live in separate directories, so an export never adds files to the folder
  // that later runs read.
  TempDir home_;
  TempDir out_;
  std::string pictures_;
};

// For each flag, the run with one job sets the reference tree, and the runs with the variable left
// out and with four jobs must reproduce it.
TEST_F(ProgramMetadataTest, PreviewsAreTheSameBytesWhateverTheJobs) {
  for (const char* flag : {"--size", "--keep-location"}) {
    SCOPED_TRACE(flag);
    std::vector<std::string> extra = {flag};
    // --size takes a value, while --keep-location stands alone.
    if (std::string(flag) == "--size") extra.push_back("300");
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "", "4"}) {
      SCOPED_TRACE(jobs);
      // flag + 2 skips the two dashes, so the directories are size1, size, size4, keep-location1
      // and so on. Each run starts in an empty directory and can't pass on files of an earlier
      // one.
      const std::string dir = out_ / (std::string(flag + 2) + jobs);
      std::filesystem::create_directories(dir);
      std::vector<std::string> args = {"export", "--album-id", "Trip", "--out",
                                       dir};
      args.insert(args.end(), extra.begin(), extra.end());
      const Outcome o = Lumaroll(args, jobs);
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(test_process::ExportedCount(o.err), 10);
      const auto tree = TreeOf(dir);
      if (first.empty()) {
        first = tree;
        EXPECT_EQ(first.size(), 10u);
      } else {
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both maps, image bytes
        // included, on a mismatch.
        EXPECT_TRUE(tree == first);
      }
    }
    std::string preview;
    for (const auto& [path, data] : first) {
      // The name is an index, the identifier Trip/IMG_0.jpg with its slash turned into an
      // underscore, and a further .jpg. Matching the end leaves the index open.
      if (path.ends_with("_Trip_IMG_0.jpg.jpg")) preview = data;
    }
    const auto keys = ReadMetadata(preview);
    // at() throws when the key is absent, which GoogleTest reports as a failure of the test.
    EXPECT_EQ(keys.at("Exif.Image.Make"), CameraMetadata().make);
    EXPECT_EQ(keys.count("Exif.GPSInfo.GPSLatitude"),
              std::string(flag) == "--keep-location" ? 1u : 0u);
  }
}

TEST_F(ProgramMetadataTest, SidecarsBesideOriginals) {
  const std::string dir = out_ / "originals";
  std::filesystem::create_directories(dir);
  Outcome o = Lumaroll({"export", "--album-id", "Trip", "--out", dir,
                        "--originals", "--sidecar"},
                       "");
  EXPECT_EQ(o.status, 0) << o.err;
  // The exported sidecar keeps the photo's whole name, so IMG_0.xmp in the album becomes
  // IMG_0.jpg.xmp beside IMG_0.jpg.
  EXPECT_EQ(ReadFile(dir + "/IMG_0.jpg.xmp"), "<x:xmpmeta/>");
  EXPECT_EQ(ReadFile(dir + "/IMG_0.jpg"),
            ReadFile(pictures_ + "/Trip/IMG_0.jpg"));
  // Only the photo that has one gets one.
  size_t sidecars = 0;
  // ends_with yields a bool, which adds 1 for a sidecar and 0 for anything else.
  for (const auto& [path, data] : TreeOf(dir))
    sidecars += path.ends_with(".xmp");
  EXPECT_EQ(sidecars, 1u);
  // backup-all gives the album its own folder below the target, so the same sidecar is looked for
  // under Trip.
  o = Lumaroll({"backup-all", "--out", out_ / "backup", "--originals",
                "--sidecar", "--update"},
               "");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadFile(out_ / "backup/Trip/IMG_0.jpg.xmp"), "<x:xmpmeta/>");
}

// The Photos libraries the application made, where present: what the user
// typed in (titles, captions, keywords, people, a favourite) reaches the
// previews and the sidecars, and a second --update run keeps every preview.
class ProgramPhotosMetadataTest : public RealPhotosLibraryTest {
 protected:
  // Puts the program first and --library last around the caller's arguments, so the tests name
  // only the command and its options.
  Outcome Lumaroll(std::vector<std::string> args) {
    test_process::Options options;
    options.env = test_process::HomeEnvironment(base_ / "home");
    args.insert(args.end(), {"--library", library_});
    args.insert(args.begin(), kProgram);
    return test_process::Run(std::move(args), options);
  }

  // The metadata of each file below `dir` whose name ends with `suffix`, by
  // the part of its name before the suffix.
  static std::map<std::string, std::map<std::string, std::string>> Read(
      const std::string& dir, const std::string& suffix) {
    std::map<std::string, std::map<std::string, std::string>> found;
    for (const auto& [path, data] : TreeOf(dir)) {
      if (path.ends_with(suffix)) {
        // With the suffix .jpg, 0001_X_L0_001.jpg is stored under 0001_X_L0_001. Files in
        // subdirectories keep their relative path in the key.
        found[path.substr(0, path.size() - suffix.size())] = ReadMetadata(data);
      }
    }
    return found;
  }

  TempDir base_;
};

TEST_P(ProgramPhotosMetadataTest, TheUsersMetadataReachesPreviewsAndSidecars) {
  const std::string previews = base_ / "previews";
  const std::string originals = base_ / "originals";
  std::filesystem::create_directories(previews);
  std::filesystem::create_directories(originals);
  Outcome o = Lumaroll(
      {"export", "--album-id", "Pumpkin Farm", "--out", previews, "--update"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto by_preview = Read(previews, ".jpg");
  // Gives an empty string for a photo without a title, where at() would throw. The sidecar loop
  // below needs this, as it asks every photo for its title.
  const auto title = [](const std::map<std::string, std::string>& keys) {
    const auto found = keys.find("Xmp.dc.title");
    return found == keys.end() ? std::string() : found->second;
  };
  bool seen = false;
  for (const auto& [name, keys] : by_preview) {
    // The photo is found by its identifier, because the index before it depends on its place in
    // the album.
    if (!name.ends_with("D79B8D77-BFFC-460B-9312-034F2877D35B_L0_001")) {
      continue;
    }
    seen = true;
    // XMP keeps titles and descriptions per language, so the value read back starts with the
    // language. The Exif description below is the bare text.
    EXPECT_EQ(title(keys), "lang=\"x-default\" I found one!");
    EXPECT_EQ(keys.at("Xmp.dc.description"),
              "lang=\"x-default\" Girl holding pumpkin");
    EXPECT_EQ(keys.at("Exif.Image.ImageDescription"), "Girl holding pumpkin");
    EXPECT_EQ(keys.at("Xmp.dc.subject"), "Kids");
    EXPECT_EQ(keys.at("Xmp.iptcExt.PersonInImage"), "Katie");
    EXPECT_EQ(keys.at("Exif.Photo.OffsetTimeOriginal"), "-04:00");
    // The run was made without --keep-location, so the preview must carry no latitude.
    EXPECT_EQ(keys.count("Exif.GPSInfo.GPSLatitude"), 0u);
    EXPECT_EQ(keys.count("Xmp.xmp.MetadataDate"), 1u);
  }
  // Without this check the loop would pass when no file name matched and nothing was compared.
  EXPECT_TRUE(seen);
  // Nothing changed in the library: every preview is kept.
  const auto before = batch_testing::Stamps(previews);
  o = Lumaroll(
      {"export", "--album-id", "Pumpkin Farm", "--out", previews, "--update"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(batch_testing::Stamps(previews) == before);

  o = Lumaroll({"export", "--album-id", "Pumpkin Farm", "--out", originals,
                "--originals", "--sidecar"});
  ASSERT_EQ(o.status, 0) << o.err;
  size_t titled = 0;
  for (const auto& [name, keys] : Read(originals, ".xmp")) {
    // The comparison binds tighter than the assignment, so each sidecar adds at most 1. Two are
    // expected in all, and one lost title would leave 1.
    titled += title(keys) == "lang=\"x-default\" I found one!" ||
              title(keys) == "lang=\"x-default\" Can we carry this?";
    EXPECT_EQ(keys.at("Xmp.dc.subject"), "Kids") << name;
  }
  EXPECT_EQ(titled, 2u);
}

// Each test runs once per library, so the expected values must hold for both of them.
INSTANTIATE_TEST_SUITE_P(Libraries, ProgramPhotosMetadataTest,
                         ::testing::Values("Test-10.15.7.photoslibrary",
                                           "Test-26.1.photoslibrary"));

}  // namespace
}  // namespace bridge
