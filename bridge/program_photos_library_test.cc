// End-to-end tests of lumaroll over the Photos libraries the application
// made (read where present, never written): the five commands with
// --library, originals byte for byte, an edited photo exported as edited, a
// read-only copy read by another user, a bundle inside a folder library, and
// the refusals of a folder library that names no readable directory or
// album.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/real_library_test.h"
#include "bridge/test_process.h"
#include "platform/testing/photos_fixture.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

using batch_testing::Changed;
using batch_testing::ReadFile;
using batch_testing::Stamps;
using batch_testing::TempDir;
using batch_testing::WriteFileAt;
using test_process::kProgram;
using test_process::Outcome;

// Identifier of the edited photo, imported as wedding.jpg. Its first digit, E, also names the
// folder that holds its file, both below originals and below resources/renders.
constexpr char kWedding[] = "E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51";

// Runs lumaroll on a real library or on a copy made below base_. Tests that change modes, rows or
// files work on a copy, and library_ itself is only read.
class ProgramPhotosLibraryTest : public RealPhotosLibraryTest {
 protected:
  // Adds no --library, so each test has to name the library or the copy it means.
  Outcome Lumaroll(std::vector<std::string> args, bool unprivileged = false) {
    test_process::Options options;
    options.env = test_process::HomeEnvironment(base_ / "home");
    // Sends the program's temporary files into base_, where a test can look for snapshots left
    // behind.
    options.env.push_back("TMPDIR=" + base_.path());
    options.unprivileged = unprivileged;
    args.insert(args.begin(), kProgram);
    return test_process::Run(std::move(args), options);
  }

  TempDir base_;
};

TEST_P(ProgramPhotosLibraryTest, ExportsTheLibraryWithoutTouchingIt) {
  // Taken before the first run and compared after the last, so one check covers each command in
  // between.
  const auto before = Stamps(library_);
  const std::vector<std::string> lib = {"--library", library_};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), lib.begin(), lib.end());
    return Lumaroll(std::move(args));
  };

  Outcome albums = with({"albums"});
  EXPECT_EQ(albums.status, 0) << albums.err;
  // A line is the identifier, a tab and the title. Only the end of the identifier is matched:
  // albums end in /L0/040, photos in /L0/001.
  EXPECT_NE(albums.out.find("/L0/040\tAlbumInFolder\n"), std::string::npos)
      << albums.out;
  Outcome tree = with({"tree"});
  // Each level is indented by two more spaces, so four spaces put the album inside SubFolder2,
  // which is itself inside Folder1.
  EXPECT_NE(tree.out.find("Folder1\n  SubFolder1\n  SubFolder2\n"
                          "    AlbumInFolder\n"),
            std::string::npos)
      << tree.out;
  Outcome photos = with({"photos", "--album-id", "AlbumInFolder"});
  EXPECT_EQ(photos.status, 0) << photos.err;
  // The whole output is compared, so the order counts too: wedding.jpg comes second, which is why
  // its preview below is numbered 0001.
  EXPECT_EQ(
      photos.out,
      "3DD2C897-F19E-4CA6-8C22-B027D5A71907/L0/001\tIMG_4547.jpg\tlocal\n" +
          std::string(kWedding) + "/L0/001\twedding.jpg\tlocal\n");

  // Originals byte for byte under their imported names; the DNG and the
  // referenced file on another Mac are not here and fail, with nothing
  // written in their place.
  const std::string originals = base_ / "originals";
  std::filesystem::create_directories(originals);
  Outcome raw =
      with({"export", "--album-id", "Raw", "--out", originals, "--originals"});
  // Files that are not present don't make the export fail as a whole: the status expected is still
  // 0.
  EXPECT_EQ(raw.status, 0) << raw.err;
  // An exact list, so an empty or partial file left for a missing original would show up here.
  EXPECT_EQ(batch_testing::PathsOf(originals),
            (std::vector<std::string>{"IMG_1994.JPG", "IMG_1997.JPG"}));
  // The library stores the file under its identifier, in a folder named by the first digit. The
  // export brings back the imported name.
  EXPECT_EQ(ReadFile(originals + "/IMG_1994.JPG"),
            ReadFile(library_ +
                     "/originals/A/A92D9C26-3A50-4197-9388-CB5F7DB9FA91.jpeg"));

  // The edited photo's preview is made from its render, not its original.
  const std::string previews = base_ / "previews";
  std::filesystem::create_directories(previews);
  Outcome edited = with({"export", "--album-id", "AlbumInFolder", "--out",
                         previews, "--size", "64"});
  EXPECT_EQ(edited.status, 0) << edited.err;
  // The slashes of the identifier become underscores in the file name, so /L0/001 turns into
  // _L0_001.
  const auto preview = platform::testing::DecodeImage(
      ReadFile(previews + "/0001_" + kWedding + "_L0_001.jpg"));
  const auto render = platform::testing::DecodeImage(ReadFile(
      library_ + "/resources/renders/E/" + kWedding + "_1_201_a.jpeg"));
  const auto original = platform::testing::DecodeImage(
      ReadFile(library_ + "/originals/E/" + kWedding + ".jpeg"));
  // Stops here if any image can't be decoded, because the checks below dereference all three.
  ASSERT_TRUE(preview && render && original);
  // The edit is a crop: the preview has the render's shape, to a pixel.
  ASSERT_GT(std::abs(render->width * original->height -
                     original->width * render->height),
            render->height * original->height / 10);
  // Dividing by the render's height shows the meaning: the width may be one pixel off the exact
  // shape. A 300x200 render and a 64x43 preview give |12800 - 12900| = 100, within 200. The check
  // above first makes sure that render and original differ in width over height by more than about
  // 0.1, or a preview made from the original could pass as well.
  EXPECT_LE(std::abs(preview->width * render->height -
                     preview->height * render->width),
            render->height)
      << preview->width << "x" << preview->height;

  Outcome backup = with({"backup-all", "--out", base_ / "backup"});
  EXPECT_EQ(backup.status, 0) << backup.err;
  // The directories repeat the tree of folders and albums, and the file has the same name as in
  // the plain export.
  EXPECT_TRUE(std::filesystem::exists(
      base_ / ("backup/Folder1/SubFolder2/AlbumInFolder/0001_" +
               std::string(kWedding) + "_L0_001.jpg")));

  // Changed is compared with an empty list rather than counted, so a failure prints what changed.
  EXPECT_EQ(Changed(before, Stamps(library_)), std::vector<std::string>{})
      << "the library was written";
  std::vector<std::string> left;
  // base_ is the TMPDIR of these runs, so this is where a leftover snapshot would lie.
  for (const auto& e : std::filesystem::directory_iterator(base_.path())) {
    if (e.path().filename().string().starts_with("lumaroll-snapshot")) {
      left.push_back(e.path());
    }
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "a snapshot was left";
}

TEST_P(ProgramPhotosLibraryTest, ReadsAReadOnlyCopyAsAnotherUser) {
  // Only root can start a process as another user, so other testers skip this.
  if (!test_process::IsRoot()) GTEST_SKIP() << "needs root to become nobody";
  const std::string copy = base_ / "copy.photoslibrary";
  std::filesystem::create_directories(copy);
  // Listing albums needs only the database, so the originals are left out of the copy.
  std::filesystem::copy(library_ + "/database", copy + "/database",
                        std::filesystem::copy_options::recursive);
  // Owned by root, readable by all, writable by nobody.
  ASSERT_EQ(chmod(base_.path().c_str(), 0755), 0);
  // Directories keep their execute bits, without which the other user couldn't reach the files
  // inside.
  for (const auto& e : std::filesystem::recursive_directory_iterator(copy)) {
    chmod(e.path().c_str(), e.is_directory() ? 0555 : 0444);
  }
  // The iterator visits what is below the copy but not the copy itself, so its top directory is
  // changed separately.
  chmod(copy.c_str(), 0555);
  // Taken after the modes are set, so only the run lies between the two sets of stamps.
  const auto before = Stamps(copy);
  Outcome run = Lumaroll({"albums", "--library", copy}, /*unprivileged=*/true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\tAlbumInFolder\n"), std::string::npos) << run.out;
  EXPECT_EQ(Changed(before, Stamps(copy)), std::vector<std::string>{});
  for (const auto& e : std::filesystem::recursive_directory_iterator(copy)) {
    chmod(e.path().c_str(), 0755);
  }
  chmod(copy.c_str(), 0755);
}

// Exports an album of two photos, edits one of them in a copy of the library, and exports again
// with the same arguments. One photo must be rendered again and the other kept.
TEST_P(ProgramPhotosLibraryTest, UpdateRendersAgainOnlyWhatWasEdited) {
  const std::string copy = base_ / "copy.photoslibrary";
  std::filesystem::create_directories(copy);
  for (const char* part : {"database", "originals", "resources"}) {
    std::filesystem::copy(library_ + "/" + part, copy + "/" + part,
                          std::filesystem::copy_options::recursive);
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(copy)) {
    // The source may be read-only, and copied files take its permissions. The test has to write
    // the database and add a render below resources.
    chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  }
  const std::string out = base_ / "out";
  std::filesystem::create_directories(out);
  // Both runs use this one list, so a difference between them can only come from the edit.
  const std::vector<std::string> update = {
      "export",        "--library", copy, "--album-id",
      "AlbumInFolder", "--out",     out,  "--update"};
  Outcome first = Lumaroll(update);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto before = Stamps(out);
  ASSERT_EQ(before.size(), 2u);

  // IMG_4547 is edited in the application: marked adjusted, with a render.
  constexpr char kEdited[] = "3DD2C897-F19E-4CA6-8C22-B027D5A71907";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((copy + "/database/Photos.sqlite").c_str(), &db),
            SQLITE_OK);
  // The two libraries don't name their tables alike. A statement whose table or column is missing
  // fails to prepare and is passed over, so the pair serves both.
  for (const char* sql :
       {"UPDATE ZASSET SET ZADJUSTMENTSSTATE = 2 WHERE ZUUID = ?",
        "UPDATE ZGENERICASSET SET ZHASADJUSTMENTS = 1 WHERE ZUUID = ?"}) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      // Parameters count from 1, and -1 reads the text up to its terminator. SQLITE_STATIC makes
      // no copy, which works because kEdited outlives the statement.
      sqlite3_bind_text(st, 1, kEdited, -1, SQLITE_STATIC);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    }
    // Also reached when preparing failed. The statement is null then, and finalizing null does
    // nothing.
    sqlite3_finalize(st);
  }
  // Closing has to follow the finalizing, since sqlite3_close refuses a connection that still has
  // statements.
  sqlite3_close(db);
  std::filesystem::create_directories(copy + "/resources/renders/3");
  // Borrows the wedding photo's render, so this photo's new preview gets other content. The folder
  // is 3, the first digit of its identifier.
  std::filesystem::copy_file(
      copy + "/resources/renders/E/" + kWedding + "_1_201_a.jpeg",
      copy + "/resources/renders/3/" + kEdited + "_1_201_a.jpeg");

  Outcome second = Lumaroll(update);
  ASSERT_EQ(second.status, 0) << second.err;
  // The summary has to count one photo written and one kept. The stamps below then show which one
  // was written.
  EXPECT_NE(
      second.err.find("exported 1 photos to " + out + " (1 already current)"),
      std::string::npos)
      << second.err;
  EXPECT_EQ(
      Changed(before, Stamps(out)),
      std::vector<std::string>{std::string("0000_") + kEdited + "_L0_001.jpg"});
}

// Puts a copy of the library next to an ordinary folder, Trip, and compares what the parent folder
// lists with what the bundle lists on its own. No album or photo names have to be spelled out for
// either library.
TEST_P(ProgramPhotosLibraryTest, ShowsTheLibraryInsideAFolderAsOneFolder) {
  const std::string pictures = base_ / "pictures";
  const std::string copy = pictures + "/Photos Library.photoslibrary";
  std::filesystem::create_directories(copy);
  for (const char* part : {"database", "originals", "resources"}) {
    std::filesystem::copy(library_ + "/" + part, copy + "/" + part,
                          std::filesystem::copy_options::recursive);
  }
  WriteFileAt(pictures + "/Trip/a.jpg",
              platform::testing::MarkedImage(8, 8, ".jpg"), 100);
  // Runs a listing on the given library and returns its output. A failed run is reported, but the
  // test goes on.
  const auto listed = [&](std::vector<std::string> args,
                          const std::string& library) {
    args.insert(args.end(), {"--library", library});
    Outcome run = Lumaroll(std::move(args));
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  // Each line of the bundle's own listing with `before` in front of it.
  const auto behind = [&](std::vector<std::string> args,
                          const std::string& before) {
    // getline drops the newline, so it is put back after the prefix. An album line "id, tab,
    // title" becomes "Photos Library.photoslibrary/id, tab, title".
    std::istringstream lines(listed(std::move(args), copy));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
      out += before + line + "\n";
    }
    // Two empty listings would otherwise compare as equal and prove nothing.
    EXPECT_NE(out, "");
    return out;
  };

  // The same albums and photos, each identifier behind the bundle's; the
  // same tree, one level down under the bundle's title.
  const std::string prefix = "Photos Library.photoslibrary/";
  EXPECT_EQ(listed({"albums"}, pictures),
            behind({"albums"}, prefix) + "Trip\tTrip\n");
  // The bundle's title is its directory name without .photoslibrary, while the identifiers keep
  // the full name.
  EXPECT_EQ(listed({"tree"}, pictures),
            "Photos Library\n" + behind({"tree"}, "  ") + "Trip\n");
  const std::vector<std::string> photos = {"photos", "--album-id",
                                           "AlbumInFolder"};
  // The album is asked for by its bare title and is found inside the bundle; only the identifiers
  // printed carry the prefix.
  EXPECT_EQ(listed(photos, pictures), behind(photos, prefix));
}

// Stops the program at a known point, while its snapshot exists, interrupts it there and checks
// that it cleans up. Holding its first write to the error stream takes the place of a timed wait.
TEST_P(ProgramPhotosLibraryTest, RemovesItsSnapshotWhenInterrupted) {
  // A copy without its -shm index is read from a snapshot.
  const std::string copy = base_ / "copy.photoslibrary";
  std::filesystem::create_directories(copy);
  for (const char* part : {"database", "originals", "resources"}) {
    std::filesystem::copy(library_ + "/" + part, copy + "/" + part,
                          std::filesystem::copy_options::recursive);
  }
  // remove returns false and doesn't throw when the file is absent, so a library that comes
  // without the index works too.
  std::filesystem::remove(copy + "/database/Photos.sqlite-shm");
  // A directory of its own, so the count sees only what this run puts into it.
  const std::string tmp = base_ / "tmp";
  std::filesystem::create_directories(tmp);
  const auto snapshots = [&tmp] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) {
      n += e.path().filename().string().starts_with("lumaroll-snapshot");
    }
    return n;
  };
  // Built by hand because Lumaroll waits for the program to end, and this test has to act while it
  // is still running.
  test_process::Options options;
  options.env = test_process::HomeEnvironment(base_ / "home");
  options.env.push_back("TMPDIR=" + tmp);
  options.hold_first_error_write = true;
  test_process::Process run(
      {kProgram, "backup-all", "--library", copy, "--out", base_ / "out"},
      options);
  ASSERT_TRUE(run.WaitUntilBlockedOnError());
  // Shows that there is a snapshot to remove. Without this, finding none at the end would prove
  // nothing.
  EXPECT_EQ(snapshots(), 1);
  // The signal is sent before the write is released, so the program can't run on to its end
  // without having received it.
  ASSERT_TRUE(run.Kill(SIGINT));
  run.Release();
  Outcome done = run.Wait();
  // An interrupted backup is expected to end with status 0 and exactly one notice.
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(test_process::Notices(done.err), 1) << done.err;
  EXPECT_EQ(snapshots(), 0) << "the snapshot was left";
  // SQLite creates this index when it opens a write-ahead-log database in place, so its absence
  // shows that the library's own directory was left alone.
  EXPECT_FALSE(std::filesystem::exists(copy + "/database/Photos.sqlite-shm"));
}

INSTANTIATE_TEST_SUITE_P(Libraries, ProgramPhotosLibraryTest,
                         ::testing::Values("Test-10.15.7.photoslibrary",
                                           "Test-26.1.photoslibrary"),
                         [](const auto& info) {
                           // The library names contain dots and hyphens, which GoogleTest doesn't
                           // accept in test names. A third library would need a name of its own,
                           // because this gives Photos11_1 to every index after 0 and names must
                           // be unique.
                           return info.index == 0 ? "Photos5" : "Photos11_1";
                         });

// These tests need no real library: each makes a plain folder, a file or a small bundle below
// base_.
class ProgramLibraryProblemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kProgram == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
  }
  Outcome Lumaroll(std::vector<std::string> args,
                   std::vector<std::string> env = {},
                   bool unprivileged = false) {
    test_process::Options options;
    options.env = test_process::HomeEnvironment(base_ / "home");
    // The extra variables come after those of the home, so a case can point LUMAROLL_LIBRARY at a
    // path of its choice.
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.unprivileged = unprivileged;
    args.insert(args.begin(), kProgram);
    return test_process::Run(std::move(args), options);
  }
  TempDir base_;
};

TEST_F(ProgramLibraryProblemTest, NamesThePathAndTheCause) {
  batch_testing::WriteFile(base_ / "file", "x");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  };
  const std::string missing = base_ / "missing";
  const std::string file = base_ / "file";
  // Three ways to name a library wrongly: a missing path from the environment, a plain file from
  // the command line, and --library with nothing after it. The messages are compared in full, so
  // rewording one means changing it here.
  const Case cases[] = {
      {{"albums"},
       {"LUMAROLL_LIBRARY=" + missing},
       "error: photos access denied: the library folder " + missing +
           " does not exist; choose another with --library or "
           "LUMAROLL_LIBRARY\n"},
      {{"tree", "--library", file},
       {},
       "error: photos access denied: the library " + file +
           " is not a directory (name a folder of photos, a .photoslibrary "
           "bundle or a device's Media folder)\n"},
      {{"albums", "--library"}, {}, "error: --library requires a path\n"},
  };
  for (const Case& c : cases) {
    Outcome run = Lumaroll(c.args, c.env);
    EXPECT_EQ(run.status, 1) << c.err;
    // Nothing may reach standard output on failure, so a script reading it can't take an error for
    // a listing.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(ProgramLibraryProblemTest, AnAlbumThatCannotBeReadFailsItsListing) {
  // Root reads a directory whatever its mode, so the program must run as another user for the
  // refusal to happen.
  if (!test_process::IsRoot()) GTEST_SKIP() << "needs root to become nobody";
  const std::string pictures = base_ / "pictures";
  WriteFileAt(pictures + "/Secret/s.jpg",
              platform::testing::MarkedImage(8, 8, ".jpg"), 100);
  ASSERT_EQ(chmod(base_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(pictures.c_str(), 0755), 0);
  // With mode 0 the other user can neither list Secret nor enter it. The two directories above it
  // stay open, so the failure can only come from the album.
  ASSERT_EQ(chmod((pictures + "/Secret").c_str(), 0), 0);
  Outcome albums = Lumaroll({"albums", "--library", pictures}, {}, true);
  // The name of the album comes from its parent directory, so it is still listed even though its
  // contents can't be read.
  EXPECT_EQ(albums.out, "Secret\tSecret\n");
  for (const char* command : {"photos", "export"}) {
    std::vector<std::string> args = {command, "--album-id", "Secret",
                                     "--library", pictures};
    if (std::string(command) == "export") {
      // Only export takes a target. base_ belongs to root with mode 0755, so the other user
      // couldn't create this directory, yet the error expected is still the album's.
      args.insert(args.end(), {"--out", base_ / "out"});
    }
    Outcome run = Lumaroll(args, {}, true);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: cannot read album " + pictures +
                           "/Secret: Permission denied\n")
        << command;
  }
  // Opens the directory again, so that its contents can be reached when the test's files are
  // cleared away.
  chmod((pictures + "/Secret").c_str(), 0755);
}

// Builds a small bundle next to the folder Trip and spells out what each command must give for it,
// so this runs even where the real libraries are not present.
TEST_F(ProgramLibraryProblemTest, ShowsABundleInTheFolderAsAFolderOfItsAlbums) {
  const std::string pictures = base_ / "pictures";
  const std::string bundle = pictures + "/Photos Library.photoslibrary";
  WriteFileAt(pictures + "/Trip/a.jpg",
              platform::testing::MarkedImage(8, 8, ".jpg"), 100);
  const std::string prefix = "Photos Library.photoslibrary/";
  // The identifier as the program prints it. Its first 36 characters, 32 hex digits and 4 hyphens,
  // are the UUID handed to the fixture below.
  const std::string wedding = "B0000000-0000-4000-8000-000000000001/L0/040";
  const std::string pets = "B0000000-0000-4000-8000-000000000002/L0/040";
  const char* const photos[] = {"C1000000-0000-4000-8000-000000000001",
                                "C2000000-0000-4000-8000-000000000002"};
  {
    // The inner block closes and destroys the fixture before the program opens the database.
    platform::testing::PhotosFixture f(bundle,
                                       platform::testing::Photos5Model());
    const int64_t family = f.AddFolder("Family", f.root_folder(), 1);
    const int64_t album =
        f.AddAlbum("Wedding", family, 1, 2, false, wedding.substr(0, 36));
    f.AddAlbum("Pets", f.root_folder(), 2, 2, false, pets.substr(0, 36));
    for (int i = 0; i < 2; ++i) {
      platform::testing::FixtureAsset a;
      a.uuid = photos[i];
      a.original_filename = "IMG_" + std::to_string(i + 1) + ".jpg";
      a.date = 100 + i;
      // The last argument runs against the dates: the photo dated 100 gets 2 and the one dated 101
      // gets 1. The listing below still expects the photo dated 100 first.
      f.AddMember(album, f.AddAsset(a), 2 - i);
      // The heights are 8 and 9, so the two originals differ and a mix-up would show when their
      // bytes are compared.
      f.WriteOriginal(a, platform::testing::MarkedImage(16, 8 + i, ".jpg"));
    }
    f.Close();
  }
  // Taken after the fixture is closed, so its own writes don't count as changes.
  const auto before = Stamps(bundle);
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--library", pictures});
    Outcome outcome = Lumaroll(std::move(args));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome;
  };

  EXPECT_EQ(run({"albums"}).out, prefix + wedding + "\tWedding\n" + prefix +
                                     pets + "\tPets\nTrip\tTrip\n");
  EXPECT_EQ(run({"tree"}).out,
            "Photos Library\n  Family\n    Wedding\n  Pets\nTrip\n");
  const std::string first = prefix + photos[0] + "/L0/001";
  const std::string second = prefix + photos[1] + "/L0/001";
  // Here the title alone names the album, while the export below uses the full identifier with the
  // bundle's prefix.
  EXPECT_EQ(run({"photos", "--album-id", "Wedding"}).out,
            first + "\tIMG_1.jpg\tlocal\n" + second + "\tIMG_2.jpg\tlocal\n");

  const std::string originals = base_ / "originals";
  std::filesystem::create_directories(originals);
  run({"export", "--album-id", prefix + wedding, "--out", originals,
       "--originals"});
  EXPECT_EQ(ReadFile(originals + "/IMG_2.jpg"),
            ReadFile(bundle + "/originals/C/" + photos[1] + ".jpeg"));

  // The tree of folders, the bundle's under its title; run again with
  // --update, nothing is written again.
  const std::string out = base_ / "backup";
  run({"backup-all", "--out", out, "--size", "64"});
  const std::vector<std::string> written = batch_testing::PathsOf(out);
  // Folders are named by title and files by identifier, so the bundle appears as "Photos Library"
  // in one and as "Photos Library.photoslibrary" in the other. Pets has no photos and still gets
  // its directory.
  EXPECT_EQ(written,
            (std::vector<std::string>{
                "Photos Library/", "Photos Library/Family/",
                "Photos Library/Family/Wedding/",
                "Photos Library/Family/Wedding/0000_Photos "
                "Library.photoslibrary_C1000000-0000-4000-8000-000000000001_"
                "L0_001.jpg",
                "Photos Library/Family/Wedding/0001_Photos "
                "Library.photoslibrary_C2000000-0000-4000-8000-000000000002_"
                "L0_001.jpg",
                "Photos Library/Pets/", "Trip/", "Trip/0000_Trip_a.jpg.jpg"}));
  const auto backed_up = Stamps(out);
  // Repeats the size of the first run, so neither the library nor the options give a reason to
  // write a preview again.
  Outcome again = run({"backup-all", "--out", out, "--size", "64", "--update"});
  EXPECT_EQ(Changed(backed_up, Stamps(out)), std::vector<std::string>{})
      << again.err;

  // Covers all the runs above, from the first listing to the second backup.
  EXPECT_EQ(Changed(before, Stamps(bundle)), std::vector<std::string>{})
      << "the bundle was written";
}

}  // namespace
}  // namespace bridge
