// Tests of the removal of temporary files a killed run left.
#include "bridge/stale_temporaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "bridge/batch_test_util.h"
#include "platform/os/files.h"
#include "platform/os/long_paths.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using batch_testing::TempDir;
using batch_testing::WriteFile;

TEST(StaleTemporariesTest, NamesOfThePattern) {
  EXPECT_TRUE(is_temporary_file_name(".tmp-0123456789abcdef"));
  for (const char* name : {".tmp-0123456789abcde", ".tmp-0123456789abcdef0",
                           ".tmp-0123456789ABCDEF", ".tmp-0123456789abcdeg",
                           "tmp-0123456789abcdef", ".tmp-0123456789abcde/",
                           "0000_Album_a.jpg.jpg", ""}) {
    EXPECT_FALSE(is_temporary_file_name(name)) << name;
  }
}

// Only unlocked regular files of the pattern go; a file a writer holds, a
// link, a directory and every other name stay.
TEST(StaleTemporariesTest, RemovesOnlyWhatNoWriterHolds) {
  TempDir dir;
  const std::string left = dir / ".tmp-00000000000000aa";
  const std::string held = dir / ".tmp-00000000000000bb";
  WriteFile(left, "part of a photo");
  WriteFile(held, "being written");
  WriteFile(dir / ".tmp-other", "not ours");
  WriteFile(dir / "0000_A_a.jpg.jpg", "a preview");
  fs::create_directories(dir / ".tmp-00000000000000cc");
  ASSERT_EQ(symlink(left.c_str(), (dir / ".tmp-00000000000000dd").c_str()), 0);
  const int writer = open(held.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);

  // Too young to be taken for a leftover.
  EXPECT_EQ(remove_stale_temporaries(dir.path(), 3600), 0);
  EXPECT_TRUE(fs::exists(left));

  EXPECT_EQ(remove_stale_temporaries(dir.path(), 0), 1);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{".tmp-00000000000000bb", ".tmp-other",
                                   "0000_A_a.jpg.jpg", ".tmp-00000000000000cc",
                                   ".tmp-00000000000000dd"}));
  close(writer);
  // Let go by its writer, it is a leftover too.
  EXPECT_EQ(remove_stale_temporaries(dir.path(), 0), 1);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(remove_stale_temporaries(dir / "missing", 0), 0);
}

// An output directory past PATH_MAX, which the kernel refuses as one path,
// is swept as well: its leftover goes, a held one and other names stay.
TEST(StaleTemporariesTest, SweepsDirectoriesDeeperThanAPathReaches) {
  TempDir dir;
  std::string deep = dir.path();
  while (deep.size() <= PATH_MAX) deep += "/" + std::string(250, 'd');
  ASSERT_TRUE(platform::CreateDirectory(deep, true).ok());
  for (const char* name :
       {".tmp-00000000000000aa", ".tmp-00000000000000bb", "a.jpg"}) {
    ASSERT_TRUE(platform::WriteDataAtomically("x", deep + "/" + name).ok());
  }
  const int writer =
      platform::OpenPath(deep + "/.tmp-00000000000000bb", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(remove_stale_temporaries(deep, 0), 1);
  const auto names = platform::DirectoryEntries(deep);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(std::set<std::string>(names->begin(), names->end()),
            (std::set<std::string>{".tmp-00000000000000bb", "a.jpg"}));
  close(writer);
}

}  // namespace
}  // namespace bridge
