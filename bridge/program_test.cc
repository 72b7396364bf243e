// End-to-end tests of lumaroll with the platform bridge, run as a real
// process whose HOME is a temporary folder: the listings of a pictures
// folder, album lookup by identifier and by title, the XDG pictures setting,
// a missing pictures folder and a library the user may not read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/test_process.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;

using test_process::kProgram;

using test_process::Outcome;

// Each test works in its own temporary home, and the program learns of it through the environment
// built from home_. SetUp doesn't create the pictures folder: File and SampleLibrary do, so a test
// that calls neither runs without one.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kProgram == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
    program_ = kProgram;
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/lumaroll_program_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    // Searchable by others, for the run without privileges.
    chmod(home_.c_str(), 0755);
    pictures_ = home_ + "/Pictures";
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when home_ is still empty and there is nothing to
    // remove.
    if (!home_.empty()) {
      // A test may leave the folder with mode 0, which would keep an ordinary user from emptying
      // it. The result is ignored because the folder may not exist.
      chmod(pictures_.c_str(), 0755);
      fs::remove_all(home_);
    }
  }

  void File(const std::string& rel, time_t mtime) {
    std::string path = pictures_ + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so no later write can disturb the
    // time set below.
    std::ofstream(path) << "";
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Besides the photos, this lays out an album with none, a file that is not a photo and a hidden
  // folder, so the listings show what is kept and what is left out.
  void SampleLibrary() {
    File("Travel/a.jpg", 2000);
    File("Travel/Trip/c.jpg", 3000);
    File("Travel/Trip/b.jpg", 1000);
    File("Travel/Trip/notes.xmp", 500);
    fs::create_directories(pictures_ + "/Empty");
    fs::create_directories(pictures_ + "/.hidden/x");
  }

  // Runs lumaroll with `args`; `nobody` drops root's privileges first.
  Outcome Lumaroll(std::vector<std::string> args, bool nobody = false) {
    test_process::Options options;
    options.env = test_process::HomeEnvironment(home_);
    options.unprivileged = nobody;
    args.insert(args.begin(), program_);
    return test_process::Run(std::move(args), options);
  }

  std::string program_;
  std::string home_;
  std::string pictures_;
};

TEST_F(ProgramTest, ListsThePicturesFolder) {
  SampleLibrary();
  Outcome albums = Lumaroll({"albums"});
  EXPECT_EQ(albums.status, 0) << albums.err;
  EXPECT_EQ(albums.out, "Empty\tEmpty\nTravel\tTravel\nTravel/Trip\tTrip\n");
  EXPECT_EQ(albums.err, "");

  Outcome tree = Lumaroll({"tree"});
  EXPECT_EQ(tree.status, 0) << tree.err;
  // Travel holds both a photo and a subfolder, so it appears twice: once as an album and once as
  // the parent of the indented Trip.
  EXPECT_EQ(tree.out, "Empty\nTravel\nTravel\n  Trip\n");

  // The older photo comes first: b.jpg has time 1000 and c.jpg 3000. notes.xmp is not listed.
  const std::string trip =
      "Travel/Trip/b.jpg\tb.jpg\tlocal\nTravel/Trip/c.jpg\tc.jpg\tlocal\n";
  for (const char* value : {"Travel/Trip", "Trip"}) {
    Outcome photos = Lumaroll({"photos", "--album-id", value});
    EXPECT_EQ(photos.status, 0) << value << ": " << photos.err;
    EXPECT_EQ(photos.out, trip) << value;
  }
}

TEST_F(ProgramTest, IdentifiersOutsideTheLibraryNameNoAlbum) {
  SampleLibrary();
  fs::create_directories(home_ + "/Secret");
  std::ofstream(home_ + "/Secret/s.jpg") << "";
  // Both Secret paths lead from the pictures folder to a real folder with a photo in it, so
  // following either would list s.jpg instead of failing.
  for (const char* value : {"../Secret", "/etc", "Travel/../../Secret",
                            ".hidden/x", home_.c_str(), "Travel/Trip/b.jpg"}) {
    Outcome photos = Lumaroll({"photos", "--album-id", value});
    EXPECT_EQ(photos.status, 1) << value;
    EXPECT_EQ(photos.out, "") << value;
    EXPECT_EQ(photos.err, "error: album not found\n") << value;
  }
}

TEST_F(ProgramTest, NoPicturesFolderListsNothing) {
  for (const char* command : {"albums", "tree"}) {
    Outcome run = Lumaroll({command});
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(run.err, "") << command;
  }
}

TEST_F(ProgramTest, FollowsTheXdgPicturesSetting) {
  SampleLibrary();
  fs::create_directories(home_ + "/.config");
  // Party exists only under Photos, so seeing it alone proves that Pictures was not read.
  fs::create_directories(home_ + "/Photos/Party");
  std::ofstream(home_ + "/.config/user-dirs.dirs")
      << "XDG_PICTURES_DIR=\"$HOME/Photos\"\n";
  EXPECT_EQ(Lumaroll({"albums"}).out, "Party\tParty\n");
  // The home directory itself means that the pictures folder is disabled.
  std::ofstream(home_ + "/.config/user-dirs.dirs")
      << "XDG_PICTURES_DIR=\"$HOME/\"\n";
  Outcome disabled = Lumaroll({"albums"});
  EXPECT_EQ(disabled.status, 0) << disabled.err;
  EXPECT_EQ(disabled.out, "");
}

TEST_F(ProgramTest, UnreadableLibraryIsDenied) {
  SampleLibrary();
  ASSERT_EQ(chmod(pictures_.c_str(), 0), 0);
  // Mode 0 does not stop root, so the run has to drop its privileges to be refused.
  Outcome run = Lumaroll({"albums"}, /*nobody=*/true);
  // These two statuses mean that lumaroll itself never ran, so they must be ruled out before its
  // results are checked.
  if (run.status == test_process::kCannotDropPrivileges) {
    GTEST_SKIP() << "cannot run as an unprivileged user here";
  }
  if (run.status == test_process::kCannotExec) {
    GTEST_SKIP() << "the unprivileged user cannot run " << program_;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "error: photos access denied: grant read permission on the "
            "library folder or choose another folder with LUMAROLL_LIBRARY\n");
}

}  // namespace
}  // namespace bridge
