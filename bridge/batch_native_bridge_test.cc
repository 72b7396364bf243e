// NativeBridge's batch operations over the platform bridge, end to end: a
// pictures folder exported album by album and backed up whole, counts and
// the errors of negative result codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/export_batch_internal.h"
#include "internal/photos/native_bridge.h"
#include "platform/library/folder_library.h"
#include "platform/model/library.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

using batch_testing::PathsOf;
using batch_testing::TempDir;
using batch_testing::WriteFile;
using Paths = std::vector<std::string>;

// Drives photos::NativeBridge against a real pictures folder of two good photos and one damaged
// file, and checks the counts, the files written and the errors. The folder is installed as the
// shared library, which the bridge looks up for itself, so TearDown must take it out again. The
// cancellation flag is shared by the whole process too and is reset on both sides of each test, or
// a cancelled test would make the next one export nothing.
class BatchNativeBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCancellationForTesting();
    const std::string jpeg = platform::testing::MarkedImage(8, 6, ".jpg");
    // The times set the order of export: a.jpg is the older, so it gets index 0 and b.jpg index 1,
    // as the prefixes of the preview names show.
    File("Travel/Trip/a.jpg", jpeg, 1000);
    File("Travel/Trip/b.jpg", jpeg, 2000);
    File("Broken/x.jpg", "damaged", 1000);
    platform::SetSharedLibraryForTesting(
        std::make_shared<platform::FolderLibrary>(pictures_.path()));
  }
  void TearDown() override {
    platform::SetSharedLibraryForTesting(nullptr);
    ResetCancellationForTesting();
  }

  void File(const std::string& rel, const std::string& data, time_t mtime) {
    batch_testing::WriteFileAt(pictures_ / rel, data, mtime);
  }

  TempDir pictures_;
  TempDir out_;
  photos::NativeBridge bridge_;
};

TEST_F(BatchNativeBridgeTest, CountsReachTheCaller) {
  photos::Result<int64_t> previews =
      bridge_.ExportAlbumPreviews("Travel/Trip", out_ / "p", 0);
  ASSERT_TRUE(previews.ok()) << previews.error.message();
  EXPECT_EQ(previews.value, 2);
  EXPECT_EQ(PathsOf(out_ / "p"), (Paths{"0000_Travel_Trip_a.jpg.jpg",
                                        "0001_Travel_Trip_b.jpg.jpg"}));

  photos::Result<int64_t> originals =
      bridge_.ExportAlbumOriginals("Travel/Trip", out_ / "o");
  ASSERT_TRUE(originals.ok()) << originals.error.message();
  EXPECT_EQ(originals.value, 2);
  EXPECT_EQ(PathsOf(out_ / "o"), (Paths{"a.jpg", "b.jpg"}));

  // The damaged file fails as a preview and is copied as an original. A
  // size of 2^32 reaches the bridge as 0, the default.
  photos::Result<int64_t> backup =
      bridge_.BackupAll(out_ / "b", int64_t{1} << 32, false);
  ASSERT_TRUE(backup.ok()) << backup.error.message();
  // "Broken" answers that all its assets failed, which the backup notes without stopping; the two
  // previews from "Travel/Trip" then make the result a count, not an error.
  EXPECT_EQ(backup.value, 2);
  photos::Result<int64_t> backup_originals =
      bridge_.BackupAll(out_ / "c", 0, true);
  ASSERT_TRUE(backup_originals.ok()) << backup_originals.error.message();
  EXPECT_EQ(backup_originals.value, 3);
  // Directories are listed with a trailing slash, and the paths come sorted from a map.
  EXPECT_EQ(PathsOf(out_ / "c"),
            (Paths{"Broken/", "Broken/x.jpg", "Travel/", "Travel/Trip/",
                   "Travel/Trip/a.jpg", "Travel/Trip/b.jpg"}));

  // Cancelled, every later job stops before its first item.
  bridge_.Cancel();
  photos::Result<int64_t> cancelled = bridge_.BackupAll(out_ / "d", 0, false);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error.message();
  // Stopping early is no failure: with nothing written and nothing failed, the result is a plain
  // 0.
  EXPECT_EQ(cancelled.value, 0);
  EXPECT_EQ(PathsOf(out_ / "d"), Paths{});
}

TEST_F(BatchNativeBridgeTest, NegativeCodesBecomeErrors) {
  // A regular file where the backup wants its output directory, for the case with code -2.
  WriteFile(out_ / "file", "in the way");
  struct Case {
    const char* name;
    photos::Result<int64_t> result;
    int code;
  };
  // The calls all run here, while the array is built; the loop below only compares their results.
  // An unknown album gives -3, but an album whose only asset fails gives -4. The byte 0xff cannot
  // occur in UTF-8, so that identifier is refused with -1 before the library is asked.
  const Case cases[] = {
      {"album not found", bridge_.ExportAlbumPreviews("Nope", out_ / "n", 0),
       -3},
      {"album not found, originals",
       bridge_.ExportAlbumOriginals("Nope", out_ / "n"), -3},
      {"every asset failed",
       bridge_.ExportAlbumPreviews("Broken", out_ / "x", 0), -4},
      {"directory not made", bridge_.BackupAll(out_ / "file", 0, false), -2},
      {"not UTF-8", bridge_.ExportAlbumOriginals("\xff", out_ / "u"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    // Compared with the error BatchError makes for the same code, so a change of wording needs no
    // change here.
    EXPECT_EQ(c.result.error.message(), photos::BatchError(c.code).message());
  }
}

}  // namespace
}  // namespace bridge
