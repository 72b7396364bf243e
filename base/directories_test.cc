// Tests of directory creation with parents.
#include "base/directories.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace base {
namespace {

// Runs createDirectories on real trees below a fresh temporary root, made by SetUp and removed by
// TearDown. The tests take a path that one system call still accepts, one far too long for that,
// and files or permissions in the way. An error_code converts to true on failure, so EXPECT_FALSE
// means success.
class DirectoriesTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/lumaroll-base-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  static bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::string root_;
};

TEST_F(DirectoriesTest, MakesDeepParentsPastTheStandardLibrarysLimit) {
  // Over 4,000 bytes, where std::filesystem gives up at about 2,000.
  std::string path = root_;
  // Forty levels of 101 bytes after a 25-byte root give 4,065 bytes, still under PATH_MAX (4,096),
  // so IsDirectory can check the result with one stat.
  for (int i = 0; i < 40; ++i) path += "/" + std::string(100, 'a' + i % 26);
  EXPECT_FALSE(createDirectories(path));
  EXPECT_TRUE(IsDirectory(path));
  EXPECT_FALSE(createDirectories(path)) << "an existing directory is success";
  EXPECT_FALSE(createDirectories(root_ + "//double//slash/"));
  EXPECT_TRUE(IsDirectory(root_ + "/double/slash"));
}

// Past PATH_MAX, where no system call takes the whole path: made level by
// level all the same, and found again.
TEST_F(DirectoriesTest, MakesPathsLongerThanTheSystemTakes) {
  std::string path = root_;
  std::vector<std::string> names;
  while (path.size() < 3 * PATH_MAX) {
    names.push_back(std::string(200, 'a' + names.size() % 26));
    path += "/" + names.back();
  }
  EXPECT_FALSE(createDirectories(path));
  int dir = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Goes down one name at a time, since open would refuse the whole path; each parent is closed
  // once its child is open.
  for (const std::string& name : names) {
    const int below = openat(dir, name.c_str(), O_PATH | O_DIRECTORY);
    close(dir);
    ASSERT_GE(below, 0) << name;
    dir = below;
  }
  close(openat(dir, "file", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  close(dir);
  EXPECT_FALSE(createDirectories(path)) << "an existing directory is success";
  EXPECT_FALSE(createDirectories(path + "/more/and/more"));
  EXPECT_EQ(createDirectories(path + "/file/below"),
            std::errc::not_a_directory);
}

TEST_F(DirectoriesTest, AFileInTheWayIsNotADirectory) {
  std::ofstream(root_ + "/file") << "x";
  EXPECT_EQ(createDirectories(root_ + "/file"), std::errc::not_a_directory);
  // Here mkdir itself reports ENOTDIR; for the file above it reports EEXIST, and the stat that
  // follows finds no directory.
  EXPECT_EQ(createDirectories(root_ + "/file/below"),
            std::errc::not_a_directory);
  chmod(root_.c_str(), 0500);
  // Root passes permission checks, so the refusal shows only for other users.
  if (geteuid() != 0) {
    EXPECT_EQ(createDirectories(root_ + "/new/below"),
              std::errc::permission_denied);
  }
  // TearDown needs write permission to empty the root.
  chmod(root_.c_str(), 0700);
}

}  // namespace
}  // namespace base
