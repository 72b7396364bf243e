// Tests of the batch album exports and the backup with flags, over pictures
// folders and real photos: runs repeated with PHOTOS_EXPORT_UPDATE write
// exactly what changed, shifted previews are renamed, originals of one name
// keep their own copies, previews carry the place as the run asks, and
// flags a batch does not take touch nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/export_batch_internal.h"
#include "bridge/folder_batch_test.h"
#include "bridge/photokit_bridge.h"
#include "platform/model/library.h"
#include "platform/testing/camera_photo.h"
#include "platform/testing/memory_library.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using batch_testing::Changed;
using batch_testing::ModifiedNs;
using batch_testing::PathsOf;
using batch_testing::ReadFile;
using batch_testing::Stamps;
using batch_testing::TempDir;
using batch_testing::TreeOf;
using batch_testing::WriteFileAt;
using platform::testing::MarkedImage;
using Paths = std::vector<std::string>;

class BatchUpdateTest : public batch_testing::FolderBatchTest {
 protected:
  void Photo(const std::string& rel, const std::string& data, time_t mtime) {
    WriteFileAt(pictures_ / rel, data, mtime);
  }
};

// One batch function run into a directory with flags, and where each
// photo's output lands below that directory.
struct Kind {
  const char* what;
  std::function<int(const std::string& out, int flags)> run;
  std::map<std::string, std::string> outputs;  // photo -> output
};

std::vector<Kind> Kinds() {
  return {
      {"album previews",
       [](const std::string& out, int flags) {
         return photos_export_album_previews_with_flags("Trip", out.c_str(),
                                                        200, flags);
       },
       {{"Trip/a.jpg", "0000_Trip_a.jpg.jpg"},
        {"Trip/b.png", "0001_Trip_b.png.jpg"}}},
      {"album originals",
       [](const std::string& out, int flags) {
         return photos_export_album_originals_with_flags("Trip", out.c_str(),
                                                         flags);
       },
       {{"Trip/a.jpg", "a.jpg"}, {"Trip/b.png", "b.png"}}},
      {"backup of previews",
       [](const std::string& out, int flags) {
         return photos_backup_all_with_flags(out.c_str(), 200, 0, flags);
       },
       {{"Trip/a.jpg", "Trip/0000_Trip_a.jpg.jpg"},
        {"Trip/b.png", "Trip/0001_Trip_b.png.jpg"},
        {"Travel/Inner/c.jpg", "Travel/Inner/0000_Travel_Inner_c.jpg.jpg"}}},
      {"backup of originals",
       [](const std::string& out, int flags) {
         return photos_backup_all_with_flags(out.c_str(), 0, 1, flags);
       },
       {{"Trip/a.jpg", "Trip/a.jpg"},
        {"Trip/b.png", "Trip/b.png"},
        {"Travel/Inner/c.jpg", "Travel/Inner/c.jpg"}}},
  };
}

TEST_F(BatchUpdateTest, RepeatedRunsWriteOnlyWhatChanged) {
  Photo("Trip/a.jpg", MarkedImage(640, 480, ".jpg"), 1000);
  Photo("Trip/b.png", MarkedImage(300, 500, ".png"), 2000);
  Photo("Travel/Inner/c.jpg", MarkedImage(500, 400, ".jpg"), 3000);
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    const std::string out = out_ / kind.what;
    const int all = static_cast<int>(kind.outputs.size());
    // What a run without flags writes is current for an update.
    ASSERT_EQ(kind.run(out, 0), all);
    const auto written = Stamps(out);
    ASSERT_EQ(written.size(), kind.outputs.size());
    for (int run = 2; run <= 3; ++run) {
      EXPECT_EQ(kind.run(out, PHOTOS_EXPORT_UPDATE), all);
      EXPECT_EQ(Changed(written, Stamps(out)), Paths{});
    }

    // One photo changed, one output deleted: exactly those two are written,
    // and the changed one under its own name.
    const std::string changed = MarkedImage(600, 480, ".jpg");
    Photo("Trip/a.jpg", changed, 1500);
    fs::remove(out + "/" + kind.outputs.at("Trip/b.png"));
    const auto before = Stamps(out);
    EXPECT_EQ(kind.run(out, PHOTOS_EXPORT_UPDATE), all);
    EXPECT_EQ(
        Changed(before, Stamps(out)),
        (Paths{kind.outputs.at("Trip/a.jpg"), kind.outputs.at("Trip/b.png")}));
    const std::string a_output = out + "/" + kind.outputs.at("Trip/a.jpg");
    EXPECT_EQ(ModifiedNs(a_output), ModifiedNs(pictures_ / "Trip/a.jpg"));
    if (fs::path(a_output).filename() == "a.jpg") {  // an original
      EXPECT_EQ(ReadFile(a_output), changed);
    }
    Photo("Trip/a.jpg", MarkedImage(640, 480, ".jpg"), 1000);
  }
}

// A preview kept by an update carries the place exactly when the run keeps
// it: dropping --keep-location rewrites the previews that carry one, taking
// it up again rewrites those of photos that have one, and nothing else.
TEST_F(BatchUpdateTest, PreviewsFollowTheChoiceToKeepThePlace) {
  // Taken in 2023 by its EXIF date: before the others.
  Photo("Trip/a.jpg", platform::testing::CameraJpeg(640, 480), 1000);
  Photo("Trip/b.png", MarkedImage(300, 500, ".png"), 1800000000);
  Photo("Travel/Inner/c.jpg", MarkedImage(500, 400, ".jpg"), 1800000000);
  constexpr int kKeep = PHOTOS_EXPORT_KEEP_LOCATION;
  constexpr int kUpdate = PHOTOS_EXPORT_UPDATE;
  const struct {
    int flags;
    bool rewritten;  // the preview of Trip/a.jpg, the only one with a place
  } steps[] = {{kUpdate, true},
               {kUpdate, false},
               {kUpdate | kKeep, true},
               {kUpdate | kKeep, false}};
  for (const Kind& kind : Kinds()) {
    const std::string preview = kind.outputs.at("Trip/a.jpg");
    if (!preview.ends_with(".jpg.jpg")) continue;  // originals
    SCOPED_TRACE(kind.what);
    const std::string out = out_ / kind.what;
    const int all = static_cast<int>(kind.outputs.size());
    ASSERT_EQ(kind.run(out, kKeep), all);
    for (const auto& step : steps) {
      SCOPED_TRACE(step.flags);
      const auto before = Stamps(out);
      EXPECT_EQ(kind.run(out, step.flags), all);
      EXPECT_EQ(Changed(before, Stamps(out)),
                step.rewritten ? Paths{preview} : Paths{});
      const auto keys =
          platform::testing::ReadMetadata(ReadFile(out + "/" + preview));
      const size_t kept = (step.flags & kKeep) != 0 ? 1 : 0;
      EXPECT_EQ(keys.count("Exif.GPSInfo.GPSLatitude"), kept);
      EXPECT_EQ(keys.count("Xmp.photoshop.City"), kept);
      EXPECT_EQ(keys.count("Exif.Image.Make"), 1u);
    }
  }
}

TEST_F(BatchUpdateTest, ShiftedPreviewsAreRenamedNotWrittenAgain) {
  Photo("Trip/a.jpg", MarkedImage(64, 48, ".jpg"), 1000);
  Photo("Trip/b.jpg", MarkedImage(48, 64, ".jpg"), 2000);
  const std::string out = out_ / "p";
  ASSERT_EQ(photos_export_album_previews_with_flags("Trip", out.c_str(), 0, 1),
            2);
  const auto first = Stamps(out);
  // An older photo arrives: the two others move up one place.
  Photo("Trip/0.jpg", MarkedImage(64, 48, ".jpg"), 500);
  ASSERT_EQ(photos_export_album_previews_with_flags("Trip", out.c_str(), 0, 1),
            3);
  const auto second = Stamps(out);
  EXPECT_EQ(PathsOf(out), (Paths{"0000_Trip_0.jpg.jpg", "0001_Trip_a.jpg.jpg",
                                 "0002_Trip_b.jpg.jpg"}));
  EXPECT_EQ(second.at("0001_Trip_a.jpg.jpg").inode,
            first.at("0000_Trip_a.jpg.jpg").inode);
  EXPECT_EQ(second.at("0002_Trip_b.jpg.jpg").inode,
            first.at("0001_Trip_b.jpg.jpg").inode);
}

TEST_F(BatchUpdateTest, OriginalsOfOneNameInABackupKeepTheirOwnCopies) {
  // Two sibling albums whose titles trim to one directory name, each with
  // an IMG.JPG: the first album's owns the name there. The IMG.JPG of
  // another directory is named apart from them.
  Photo("Other/IMG.JPG", "other", 500);
  Photo("Trip/IMG.JPG", "first", 1000);
  Photo("Trip /IMG.JPG", "second", 2000);
  const std::string out = out_ / "o";
  const std::map<std::string, std::string> want = {
      {"Other/", ""},
      {"Other/IMG.JPG", "other"},
      {"Trip/", ""},
      {"Trip/IMG.JPG", "first"},
      {"Trip/0000_IMG.JPG", "second"}};
  ASSERT_EQ(photos_backup_all_with_flags(out.c_str(), 0, 1, 1), 3);
  EXPECT_EQ(TreeOf(out), want);
  const auto written = Stamps(out);
  ASSERT_EQ(photos_backup_all_with_flags(out.c_str(), 0, 1, 1), 3);
  EXPECT_EQ(Changed(written, Stamps(out)), Paths{});
  EXPECT_EQ(TreeOf(out), want);
}

// Two photos of one album whose stored files have one name, as a camera's
// numbering gives once it starts again.
TEST(BatchUpdateAlbumTest, OriginalsOfOneNameInAnAlbumKeepTheirOwnCopies) {
  ResetCancellationForTesting();
  TempDir files;
  TempDir out;
  auto library = std::make_shared<platform::MemoryLibrary>();
  auto album = library->AddAlbum({"album", "Album"});
  const char* const contents[] = {"first", "second"};
  for (int i = 0; i < 2; ++i) {
    const std::string path = files / (std::to_string(i) + "/IMG_0001.JPG");
    WriteFileAt(path, contents[i], 1000 + i);
    platform::MemoryLibrary::AssetSpec asset;
    asset.id = "p" + std::to_string(i);
    asset.creation_date = platform::Date(std::chrono::seconds(i));
    asset.data.path = path;
    platform::MemoryLibrary::ResourceSpec resource;
    resource.original_filename = "IMG_0001.JPG";
    resource.data.path = path;
    asset.resources.push_back(resource);
    library->AddAsset(album, std::move(asset));
  }
  platform::SetSharedLibraryForTesting(library);

  const std::map<std::string, std::string> want = {
      {"0001_IMG_0001.JPG", "second"}, {"IMG_0001.JPG", "first"}};
  ASSERT_EQ(
      photos_export_album_originals_with_flags("album", out.path().c_str(), 1),
      2);
  EXPECT_EQ(TreeOf(out.path()), want);
  const auto written = Stamps(out.path());
  for (int run = 2; run <= 3; ++run) {
    EXPECT_EQ(photos_export_album_originals_with_flags("album",
                                                       out.path().c_str(), 1),
              2);
    EXPECT_EQ(Changed(written, Stamps(out.path())), Paths{});
  }
  EXPECT_EQ(TreeOf(out.path()), want);
  platform::SetSharedLibraryForTesting(nullptr);
}

TEST_F(BatchUpdateTest, FlagsABatchDoesNotTakeTouchNothing) {
  Photo("Trip/a.jpg", MarkedImage(64, 48, ".jpg"), 1000);
  const std::string fresh = out_ / "fresh";
  const std::string used = out_ / "used";
  ASSERT_EQ(photos_export_album_originals("Trip", used.c_str()), 1);
  Photo("Trip/a.jpg", MarkedImage(48, 64, ".jpg"), 2000);
  const auto before = Stamps(out_.path());
  for (int flags :
       {PHOTOS_EXPORT_INDEXED_NAME,
        PHOTOS_EXPORT_UPDATE | PHOTOS_EXPORT_INDEXED_NAME, 16, 1 << 30, -1}) {
    SCOPED_TRACE(flags);
    for (const std::string& dir : {fresh, used}) {
      EXPECT_EQ(photos_export_album_previews_with_flags("Trip", dir.c_str(), 0,
                                                        flags),
                PHOTOS_BATCH_UNSUPPORTED_FLAGS);
      EXPECT_EQ(
          photos_export_album_originals_with_flags("Trip", dir.c_str(), flags),
          PHOTOS_BATCH_UNSUPPORTED_FLAGS);
      for (int originals : {0, 1}) {
        EXPECT_EQ(
            photos_backup_all_with_flags(dir.c_str(), 0, originals, flags),
            PHOTOS_BATCH_UNSUPPORTED_FLAGS);
      }
    }
    // Before the arguments are looked at.
    EXPECT_EQ(photos_export_album_originals_with_flags(nullptr, nullptr, flags),
              PHOTOS_BATCH_UNSUPPORTED_FLAGS);
    EXPECT_EQ(photos_backup_all_with_flags(nullptr, 0, 0, flags),
              PHOTOS_BATCH_UNSUPPORTED_FLAGS);
  }
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(Changed(before, Stamps(out_.path())), Paths{});
}

}  // namespace
}  // namespace bridge
