// Tests of paths past PATH_MAX: the file operations and directory listings
// of the platform reach and write files as deep as a tree goes.
#include "platform/os/long_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/os/directory.h"
#include "platform/os/files.h"

namespace platform {
namespace {

// A tree of directories whose deepest path is three times PATH_MAX, made
// one level at a time.
class LongPathsTest : public ::testing::Test {
 protected:
  // Each level is made relative to the directory opened before it, since the kernel refuses a
  // whole path of PATH_MAX bytes or more. With PATH_MAX at 4096, the 27 bytes of the base plus 61
  // levels of 201 bytes reach 12288, where the loop stops.
  void SetUp() override {
    char tmpl[] = "/tmp/long_paths_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // A single name must stay within NAME_MAX, 255 on Linux, so the length has to come from depth.
    const std::string name(200, 'n');
    deep_ = base_;
    int dir = open(base_.c_str(), O_DIRECTORY | O_CLOEXEC);
    while (deep_.size() < 3 * PATH_MAX) {
      ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0);
      const int below = openat(dir, name.c_str(), O_DIRECTORY | O_CLOEXEC);
      // Closed before the check on the new descriptor, so a failed open does not leak the parent.
      close(dir);
      ASSERT_GE(below, 0);
      dir = below;
      deep_ += "/" + name;
    }
    close(dir);
  }
  void TearDown() override {
    // Only the short base is passed; rm descends from there by itself, whereas the deepest path
    // would be refused as an argument.
    const std::string command = "rm -rf '" + base_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string base_, deep_;
};

TEST_F(LongPathsTest, FilesAreWrittenCopiedAndListedAtAnyDepth) {
  const std::string file = deep_ + "/photo.jpg";
  ASSERT_TRUE(WriteDataAtomically("jpeg", file, FileTime{1000, 5}, 0640).ok());
  const std::optional<FileStatus> status = StatFile(file, true);
  ASSERT_TRUE(status.has_value()) << strerror(errno);
  EXPECT_TRUE(status->regular);
  EXPECT_EQ(status->size, 4u);
  // The 5 nanoseconds survive only if the file system under /tmp keeps times that finely.
  EXPECT_EQ(status->modified, (FileTime{1000, 5}));
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(FileSize(file), 4u);

  // Directories made, copies placed and files renamed below the deepest.
  const std::string below = deep_ + "/a/" + std::string(250, 'b') + "/c";
  // All three levels are missing here, and the middle name of 250 bytes is still within NAME_MAX.
  ASSERT_TRUE(CreateDirectory(below, /*intermediates=*/true).ok());
  EXPECT_TRUE(StatFile(below, true)->directory);
  EXPECT_TRUE(CreateDirectory(below, true).ok()) << "already there";
  EXPECT_FALSE(CreateDirectory(below, false).ok());
  ASSERT_TRUE(CopyFileExclusive(file, below + "/copy.jpg").ok());
  EXPECT_FALSE(CopyFileExclusive(file, below + "/copy.jpg").ok());
  EXPECT_TRUE(CopyFile(file, below + "/copy.jpg", CopyTarget::kReplace).ok());
  // The replacing copy must carry the source's time too, not the moment of copying.
  EXPECT_EQ(StatFile(below + "/copy.jpg", true)->modified, (FileTime{1000, 5}));
  ASSERT_TRUE(RenameFile(below + "/copy.jpg", deep_ + "/moved.jpg").ok());
  EXPECT_TRUE(NarrowPermissions(deep_ + "/moved.jpg", 0600).ok());
  EXPECT_EQ(StatFile(deep_ + "/moved.jpg", true)->permissions, 0600u);

  const std::optional<std::vector<std::string>> entries =
      DirectoryEntries(deep_);
  ASSERT_TRUE(entries.has_value());
  // Compared as a set because directory order is unspecified. An exact match also shows that no
  // temporary file stayed behind.
  EXPECT_EQ(std::set<std::string>(entries->begin(), entries->end()),
            (std::set<std::string>{"photo.jpg", "a", "moved.jpg"}));

  const int fd = OpenPath(file, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Zero-filled and larger than the four bytes read, so the data ends in a NUL for the string
  // comparison.
  char data[8] = {};
  EXPECT_EQ(read(fd, data, sizeof data), 4);
  EXPECT_STREQ(data, "jpeg");
  close(fd);

  // What is not there fails as a short path would.
  EXPECT_FALSE(FileExists(deep_ + "/missing/photo.jpg"));
  EXPECT_EQ(OpenPath(deep_ + "/missing/photo.jpg", O_RDONLY), -1);
  // The failure comes from opening the parent piece by piece; closing the earlier descriptors on
  // the way out must not disturb errno.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(WriteDataAtomically("x", deep_ + "/missing/photo.jpg").ok());
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(LongPathsTest, DirectoriesAreReadAndWalkedByDescriptor) {
  ASSERT_TRUE(WriteDataAtomically("x", deep_ + "/f.jpg").ok());
  {
    // The scope ends the life of the parent descriptor as soon as the link is made.
    const std::optional<PathAt> self = PathAt::Of(deep_ + "/self");
    ASSERT_TRUE(self.has_value());
    // The target "." is resolved from the directory holding the link, so "self" leads back to the
    // deepest directory without needing a long target.
    ASSERT_EQ(symlinkat(".", self->dir(), self->name()), 0);
  }
  std::optional<Directory> dir = Directory::Open(deep_);
  ASSERT_TRUE(dir.has_value()) << strerror(errno);
  // Listed twice through one descriptor: each listing starts over.
  for (int round = 0; round < 2; ++round) {
    // A new set for each round, so names from the first listing cannot hide an empty second one.
    std::set<std::string> names;
    EXPECT_TRUE(dir->ForEachEntry([&](const Directory::Entry& e) {
      names.insert(e.name);
      return true;
    }));
    EXPECT_EQ(names, (std::set<std::string>{"f.jpg", "self"}));
  }
  int visited = 0;
  // Stopping early still counts as success, though two entries are there to visit.
  EXPECT_TRUE(dir->ForEachEntry([&](const Directory::Entry&) {
    ++visited;
    return false;  // stop at the first
  }));
  EXPECT_EQ(visited, 1);
  const std::optional<FileStatus> self = dir->StatEntry("self", true);
  const std::optional<FileStatus> link = dir->StatEntry("self", false);
  ASSERT_TRUE(self && link);
  EXPECT_TRUE(self->directory);
  EXPECT_TRUE(link->link);
  // Equal inode numbers show that following the link arrived at the very directory it was read
  // from.
  EXPECT_EQ(self->inode, dir->Status()->inode);
  const std::optional<Directory> child = dir->OpenChild("self");
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->Status()->inode, dir->Status()->inode);
  // A regular file is refused at opening with ENOTDIR, rather than later when it is listed.
  EXPECT_FALSE(dir->OpenChild("f.jpg").has_value());
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(dir->OpenChild("").has_value());
  EXPECT_FALSE(Directory::Open(deep_ + "/f.jpg").has_value());
}

}  // namespace
}  // namespace platform
