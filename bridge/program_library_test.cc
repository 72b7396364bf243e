// End-to-end tests of lumaroll over the library's edges: loose photos in the
// root, names that are not UTF-8 or hold tabs and line breaks, a folder tree
// far deeper than 1,000 levels (long preview names included) and the choice of
// library folder through LUMAROLL_LIBRARY and the XDG setting.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/test_process.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

using batch_testing::PathsOf;
using batch_testing::ReadFile;
using batch_testing::TempDir;
using batch_testing::WriteFileAt;
using test_process::Outcome;

using test_process::kProgram;

class ProgramLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kProgram == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
    home_ = base_ / "home";
    pictures_ = home_ + "/Pictures";
    photo_ = platform::testing::MarkedImage(48, 32, ".jpg");
  }

  void Photo(const std::string& path, time_t mtime = 100) {
    WriteFileAt(path, photo_, mtime);
  }

  // Runs lumaroll with HOME the temporary home; each of `env` ("NAME=value")
  // is set in place of the home's own.
  Outcome Lumaroll(std::vector<std::string> args,
                   const std::vector<std::string>& env = {}) {
    test_process::Options options;
    for (const std::string& own : test_process::HomeEnvironment(home_)) {
      const std::string name = own.substr(0, own.find('=') + 1);
      bool replaced = false;
      for (const std::string& given : env) replaced |= given.starts_with(name);
      if (!replaced) options.env.push_back(own);
    }
    options.env.insert(options.env.end(), env.begin(), env.end());
    args.insert(args.begin(), kProgram);
    return test_process::Run(std::move(args), options);
  }

  TempDir base_;
  std::string home_, pictures_, photo_;
};

TEST_F(ProgramLibraryTest, LoosePhotosAndNamesThatAreNotUtf8) {
  Photo(pictures_ + "/a.jpg", 100);
  Photo(pictures_ + "/Caf\xe9/b\xe9.jpg", 200);
  Photo(pictures_ + "/Trip/c.jpg", 300);

  Outcome albums = Lumaroll({"albums"});
  EXPECT_EQ(albums.status, 0) << albums.err;
  EXPECT_EQ(albums.out, ".\tPictures\n.Caf%E9\tCaf%E9\nTrip\tTrip\n");
  EXPECT_EQ(Lumaroll({"tree"}).out, "Pictures\nCaf%E9\nTrip\n");
  for (const char* album : {".", "Pictures"}) {
    EXPECT_EQ(Lumaroll({"photos", "--album-id", album}).out,
              "a.jpg\ta.jpg\tlocal\n")
        << album;
  }
  EXPECT_EQ(Lumaroll({"photos", "--album-id", ".Caf%E9"}).out,
            ".Caf%E9/.b%E9.jpg\tb%E9.jpg\tlocal\n");

  // Loose photos are backed up under the root's name; a name that is not
  // UTF-8 is written as its escaped text.
  const std::string previews = base_ / "previews";
  Outcome backup = Lumaroll({"backup-all", "--out", previews});
  EXPECT_EQ(backup.status, 0) << backup.err;
  EXPECT_TRUE(
      backup.err.ends_with("\nexported 3 preview files across 3 "
                           "albums to " +
                           previews + "\n"))
      << backup.err;
  EXPECT_EQ(
      PathsOf(previews),
      (std::vector<std::string>{"Caf%E9/", "Caf%E9/0000_.Caf%E9_.b%E9.jpg.jpg",
                                "Pictures/", "Pictures/0000_a.jpg.jpg", "Trip/",
                                "Trip/0000_Trip_c.jpg.jpg"}));

  const std::string originals = base_ / "originals";
  backup = Lumaroll({"backup-all", "--out", originals, "--originals"});
  EXPECT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(PathsOf(originals), (std::vector<std::string>{
                                    "Caf%E9/", "Caf%E9/b%E9.jpg", "Pictures/",
                                    "Pictures/a.jpg", "Trip/", "Trip/c.jpg"}));
  EXPECT_EQ(ReadFile(originals + "/Caf%E9/b%E9.jpg"), photo_);

  const std::string single = base_ / "single";
  std::filesystem::create_directories(single);
  Outcome run = Lumaroll(
      {"export", "--album-id", ".Caf%E9", "--out", single, "--originals"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(PathsOf(single), std::vector<std::string>{"b%E9.jpg"});
}

// A tab or a line break in a name leaves the identifiers free of both: an
// album's line starts with its identifier and a tab, a photo's line holds
// its identifier, a tab, the file name, a tab and the state; each
// identifier lists and exports its album again.
TEST_F(ProgramLibraryTest, NamesWithTabsAndLineBreaks) {
  Photo(pictures_ + "/Tab\there/x\ty.jpg", 100);
  Photo(pictures_ + "/Two\nlines/z\n.jpg", 200);

  Outcome albums = Lumaroll({"albums"});
  EXPECT_EQ(albums.status, 0) << albums.err;
  EXPECT_EQ(albums.out, ".Tab%09here\tTab\there\n.Two%0Alines\tTwo\nlines\n");
  EXPECT_EQ(Lumaroll({"photos", "--album-id", ".Tab%09here"}).out,
            ".Tab%09here/.x%09y.jpg\tx\ty.jpg\tlocal\n");
  EXPECT_EQ(Lumaroll({"photos", "--album-id", ".Two%0Alines"}).out,
            ".Two%0Alines/.z%0A.jpg\tz\n.jpg\tlocal\n");

  const std::string previews = base_ / "previews";
  std::filesystem::create_directories(previews);
  Outcome run =
      Lumaroll({"export", "--album-id", ".Tab%09here", "--out", previews});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(PathsOf(previews),
            std::vector<std::string>{"0000_.Tab%09here_.x%09y.jpg.jpg"});
  const std::string originals = base_ / "originals";
  Outcome backup = Lumaroll({"backup-all", "--out", originals, "--originals"});
  EXPECT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(PathsOf(originals),
            (std::vector<std::string>{"Tab\there/", "Tab\there/x\ty.jpg",
                                      "Two\nlines/", "Two\nlines/z\n.jpg"}));
  EXPECT_EQ(ReadFile(originals + "/Two\nlines/z\n.jpg"), photo_);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A private photo gives a private preview and copy, a link to a file of
// mode 0640 a copy of mode 0640: outputs take their sources' permission
// bits, masked by the umask. An update keeps a current output but takes
// away what its source no longer allows.
TEST_F(ProgramLibraryTest, OutputsAreReadableByNoMoreThanTheirSources) {
  const mode_t saved_mask = umask(022);
  Photo(pictures_ + "/Album/private.jpg", 100);
  Photo(pictures_ + "/Album/shared.jpg", 200);
  const std::string system = base_ / "system.jpg";
  Photo(system, 300);
  ASSERT_EQ(chmod((pictures_ + "/Album/private.jpg").c_str(), 0600), 0);
  ASSERT_EQ(chmod((pictures_ + "/Album/shared.jpg").c_str(), 0644), 0);
  ASSERT_EQ(chmod(system.c_str(), 0640), 0);
  ASSERT_EQ(symlink(system.c_str(), (pictures_ + "/Album/linked.jpg").c_str()),
            0);

  const std::string previews = base_ / "previews";
  const std::string originals = base_ / "originals";
  std::filesystem::create_directories(previews);
  std::filesystem::create_directories(originals);
  const std::vector<std::string> preview_names = {"0000_Album_private.jpg.jpg",
                                                  "0001_Album_shared.jpg.jpg",
                                                  "0002_Album_linked.jpg.jpg"};
  const std::vector<std::string> original_names = {"private.jpg", "shared.jpg",
                                                   "linked.jpg"};
  const auto expect_modes = [&](const std::vector<mode_t>& modes) {
    for (size_t i = 0; i < modes.size(); ++i) {
      EXPECT_EQ(ModeOf(previews + "/" + preview_names[i]), modes[i]) << i;
      EXPECT_EQ(ModeOf(originals + "/" + original_names[i]), modes[i]) << i;
    }
  };
  for (bool update : {false, true}) {
    for (const std::string& out : {previews, originals}) {
      std::vector<std::string> args = {"export", "--album-id", "Album", "--out",
                                       out};
      if (out == originals) args.push_back("--originals");
      if (update) args.push_back("--update");
      Outcome run = Lumaroll(args);
      EXPECT_EQ(run.status, 0) << run.err;
    }
    if (!update) {
      EXPECT_EQ(PathsOf(previews),
                (std::vector<std::string>{preview_names[0], preview_names[1],
                                          preview_names[2]}));
      expect_modes({0600, 0644, 0640});
      // The shared photo is made private after its export.
      ASSERT_EQ(chmod((pictures_ + "/Album/shared.jpg").c_str(), 0600), 0);
    }
  }
  expect_modes({0600, 0600, 0640});
  umask(saved_mask);
}

// 1,500 levels: the tree prints and backs up whole, and the preview's name,
// which would repeat the 3,000-byte path, is cut to the file name limit.
TEST_F(ProgramLibraryTest, FolderTreesDeeperThanAThousandLevels) {
  constexpr int kLevels = 1500;
  ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(pictures_.c_str(), 0755), 0);
  // One directory at a time: std::filesystem fails on such long paths.
  int dir = open(pictures_.c_str(), O_DIRECTORY);
  std::string rel;
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(mkdirat(dir, "d", 0755), 0);
    const int below = openat(dir, "d", O_DIRECTORY);
    close(dir);
    dir = below;
    ASSERT_GE(dir, 0);
    rel += rel.empty() ? "d" : "/d";
  }
  close(dir);
  Photo(pictures_ + "/" + rel + "/x.jpg");

  EXPECT_EQ(Lumaroll({"albums"}).out, rel + "\td\n");
  std::string tree;
  for (int i = 0; i < kLevels; ++i) tree += std::string(2 * i, ' ') + "d\n";
  Outcome listed = Lumaroll({"tree"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out == tree) << listed.out.size() << " bytes";

  const std::string out = base_ / "o";
  Outcome backup = Lumaroll({"backup-all", "--out", out});
  EXPECT_EQ(backup.status, 0) << backup.err.substr(0, 300);
  EXPECT_TRUE(
      backup.err.ends_with("\nexported 1 preview files across 1 "
                           "albums to " +
                           out + "\n"))
      << backup.err.substr(backup.err.size() - 300);
  std::string album_dir = out;
  for (int i = 0; i < kLevels; ++i) album_dir += "/d";
  std::vector<std::string> names = PathsOf(album_dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].size(), 255u);
  EXPECT_TRUE(names[0].starts_with("0000_d_d_d_")) << names[0];
  EXPECT_TRUE(names[0].ends_with(".jpg")) << names[0];

  // The album's own export gives the same name.
  const std::string single = base_ / "single";
  std::filesystem::create_directories(single);
  Outcome run = Lumaroll({"export", "--album-id", rel, "--out", single});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(PathsOf(single), names);
}

// The number of regular files below `path`, walked by descriptor: paths
// past PATH_MAX are out of std::filesystem's reach.
int FilesBelow(int dir) {
  int files = 0;
  DIR* stream = fdopendir(dir);
  if (stream == nullptr) return -1;
  while (const struct dirent* e = readdir(stream)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(stream), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISREG(st.st_mode)) ++files;
    if (S_ISDIR(st.st_mode)) {
      files += FilesBelow(
          openat(dirfd(stream), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
  }
  closedir(stream);
  return files;
}

// 180 levels of 30-byte names, paths past 5,500 bytes, with a photo every 30
// levels: all six albums are listed, and backed up although the backup's
// paths are as long; the deepest exports on its own.
TEST_F(ProgramLibraryTest, AlbumsOfPathsLongerThanTheSystemTakes) {
  constexpr int kLevels = 180, kEvery = 30;
  const std::string name = "a-folder-name-of-thirty-bytes-";
  ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(pictures_.c_str(), 0755), 0);
  int dir = open(pictures_.c_str(), O_DIRECTORY | O_CLOEXEC);
  std::string rel, albums;
  for (int level = 1; level <= kLevels; ++level) {
    ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0);
    const int below = openat(dir, name.c_str(), O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = below;
    ASSERT_GE(dir, 0);
    rel += (rel.empty() ? "" : "/") + name;
    if (level % kEvery == 0) {
      const int photo =
          openat(dir, "x.jpg", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_EQ(write(photo, photo_.data(), photo_.size()),
                static_cast<ssize_t>(photo_.size()));
      close(photo);
      albums += rel + "\t" + name + "\n";
    }
  }
  close(dir);
  ASSERT_GT(pictures_.size() + rel.size(), 5000u);

  Outcome listed = Lumaroll({"albums"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, albums);
  EXPECT_EQ(Lumaroll({"photos", "--album-id", rel}).out,
            rel + "/x.jpg\tx.jpg\tlocal\n");

  for (const char* originals : {"", "--originals"}) {
    SCOPED_TRACE(originals);
    const std::string out = base_ / (std::string("backup") + originals);
    std::vector<std::string> args = {"backup-all", "--out", out};
    if (*originals != '\0') args.push_back(originals);
    Outcome backup = Lumaroll(args);
    EXPECT_EQ(backup.status, 0) << backup.err.substr(0, 500);
    EXPECT_TRUE(backup.err.ends_with(std::string("\nexported 6 ") +
                                     (*originals ? "original" : "preview") +
                                     " files across 6 albums to " + out + "\n"))
        << backup.err.substr(0, 500);
    EXPECT_EQ(FilesBelow(open(out.c_str(), O_RDONLY | O_DIRECTORY)), 6);
  }
  const std::string single = base_ / "single";
  std::filesystem::create_directories(single);
  Outcome run = Lumaroll({"export", "--album-id", rel, "--out", single});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(PathsOf(single).size(), 1u);
}

TEST_F(ProgramLibraryTest, LibraryFolderChosenByEnvironment) {
  Photo(pictures_ + "/Trip/t.jpg");
  const std::string chosen = base_ / "chosen";
  Photo(chosen + "/Party/p.jpg");
  std::ofstream(base_ / "file") << "not a directory";

  EXPECT_EQ(Lumaroll({"albums"}, {"LUMAROLL_LIBRARY=" + chosen}).out,
            "Party\tParty\n");
  // Empty counts as unset: the pictures folder.
  EXPECT_EQ(Lumaroll({"albums"}, {"LUMAROLL_LIBRARY="}).out, "Trip\tTrip\n");
  // A chosen folder that cannot be read is refused, never an empty library.
  for (const std::string& bad :
       {base_ / "missing", base_ / "file", base_ / "file/below"}) {
    for (const char* command : {"albums", "tree"}) {
      Outcome run = Lumaroll({command}, {"LUMAROLL_LIBRARY=" + bad});
      EXPECT_EQ(run.status, 1) << bad << " " << command;
      EXPECT_EQ(run.out, "") << bad << " " << command;
      EXPECT_TRUE(run.err.starts_with("error: photos access denied"))
          << bad << " " << command << ": " << run.err;
    }
  }

  // The XDG setting is read from XDG_CONFIG_HOME wherever it points.
  const std::string config = base_ / "config";
  Photo(home_ + "/Photos/Xdg/x.jpg");
  std::filesystem::create_directories(config);
  std::ofstream(config + "/user-dirs.dirs")
      << "XDG_PICTURES_DIR=\"$HOME/Photos\"\n";
  EXPECT_EQ(Lumaroll({"albums"}, {"XDG_CONFIG_HOME=" + config}).out,
            "Xdg\tXdg\n");
}

}  // namespace
}  // namespace bridge
