// Tests of the file operations on a real file system: directory creation,
// existence, size and times, atomic writes, copies and renames, with real
// faults
// (a file size limit, permissions, missing directories, special files).
#include "platform/os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/files_testing.h"

namespace platform {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

std::string RandomBytes(size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

FileTime ModifiedOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void SetModified(const std::string& path, FileTime t) {
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(t.seconds), t.nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

mode_t DefaultMode(mode_t requested) {
  const mode_t mask = umask(0);
  umask(mask);
  return requested & ~mask;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Lowers the soft file size limit for the life of the object. SIGXFSZ keeps
// its default action, which would end the process if a write let it through.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  struct rlimit saved_;
};

// Runs `body` in a child process without root's powers over permissions;
// true when it returned true.
bool RunUnprivileged(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(2);
    }
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/files_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Searchable by the unprivileged child of RunUnprivileged.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    chmod((dir_ + "/ro").c_str(), 0755);
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string Put(const std::string& name, const std::string& data) {
    std::ofstream(Path(name), std::ios::binary) << data;
    return Path(name);
  }

  // The names in `directory` (the test directory by default).
  std::set<std::string> Names(const std::string& directory = "") const {
    std::set<std::string> names;
    DIR* d = opendir(directory.empty() ? dir_.c_str() : directory.c_str());
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return names;
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
  }

  std::string dir_;
};

TEST_F(FilesTest, CreateDirectory) {
  Put("file", "x");
  ASSERT_EQ(symlink("made/a", Path("link").c_str()), 0);

  EXPECT_TRUE(CreateDirectory(Path("made/a/b"), true).ok());
  EXPECT_EQ(ModeOf(Path("made/a/b")), DefaultMode(0777));
  EXPECT_EQ(ModeOf(Path("made")), DefaultMode(0777));
  EXPECT_TRUE(CreateDirectory(Path("made/a/b"), true).ok()) << "already there";
  EXPECT_TRUE(CreateDirectory(Path("made/a/b/"), true).ok());
  EXPECT_TRUE(CreateDirectory(Path("link"), true).ok())
      << "a link to a directory";
  EXPECT_TRUE(CreateDirectory(Path("made//c/../d"), true).ok());
  EXPECT_TRUE(FileExists(Path("made/d")));

  EXPECT_FALSE(CreateDirectory(Path("file"), true).ok());
  EXPECT_FALSE(CreateDirectory(Path("file/sub"), true).ok());
  EXPECT_FALSE(CreateDirectory("", true).ok());
  EXPECT_FALSE(
      CreateDirectory(Path("x") + std::string(1, '\0') + "y", true).ok());

  EXPECT_TRUE(CreateDirectory(Path("single"), false).ok());
  EXPECT_FALSE(CreateDirectory(Path("single"), false).ok()) << "already there";
  EXPECT_FALSE(CreateDirectory(Path("missing/child"), false).ok());
  EXPECT_FALSE(FileExists(Path("missing")));

  // Unprivileged, in a directory it may not write to.
  ASSERT_TRUE(CreateDirectory(Path("ro"), false).ok());
  ASSERT_EQ(chmod(Path("ro").c_str(), 0555), 0);
  EXPECT_TRUE(RunUnprivileged(
      [&] { return !CreateDirectory(Path("ro/a/b"), true).ok(); }));
  EXPECT_TRUE(Names(Path("ro")).empty());
}

TEST_F(FilesTest, ExistsAndSize) {
  Put("file", std::string(1234, 'x'));
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", Path("to_file").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);

  EXPECT_TRUE(FileExists(Path("file")));
  EXPECT_TRUE(FileExists(Path("dir")));
  EXPECT_TRUE(FileExists(Path("to_file")));
  EXPECT_FALSE(FileExists(Path("dangling")));
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_FALSE(FileExists(""));

  EXPECT_EQ(FileSize(Path("file")), 1234u);
  EXPECT_EQ(FileSize(Path("to_file")), 4u) << "the link itself";
  EXPECT_EQ(FileSize(Path("missing")), std::nullopt);
}

TEST_F(FilesTest, AtomicWriteReplacesTheWholeFile) {
  const std::string target = Path("0001_photo.jpg");
  const std::string first = RandomBytes(3 << 20);
  ASSERT_TRUE(WriteDataAtomically(first, target).ok());
  EXPECT_EQ(ReadFile(target), first);
  EXPECT_EQ(ModeOf(target), DefaultMode(0666));

  // The old file is replaced, not written over: a second name for it keeps
  // the old data whole.
  ASSERT_EQ(link(target.c_str(), Path("old").c_str()), 0);
  ASSERT_TRUE(WriteDataAtomically("short", target).ok());
  EXPECT_EQ(ReadFile(target), "short");
  EXPECT_EQ(ReadFile(Path("old")), first);
  ASSERT_TRUE(WriteDataAtomically("", target).ok());
  EXPECT_EQ(FileSize(target), 0u);

  // A link in the way is replaced by the file, never written through.
  ASSERT_EQ(symlink("elsewhere", Path("linked.jpg").c_str()), 0);
  ASSERT_TRUE(WriteDataAtomically("data", Path("linked.jpg")).ok());
  EXPECT_FALSE(FileExists(Path("elsewhere")));
  EXPECT_EQ(ReadFile(Path("linked.jpg")), "data");
  EXPECT_EQ((std::set<std::string>{"0001_photo.jpg", "old", "linked.jpg"}),
            Names());
}

TEST_F(FilesTest, ConcurrentAtomicWritesNeverMix) {
  const std::string target = Path("shared.jpg");
  std::vector<std::string> versions;
  for (int i = 0; i < 8; ++i) versions.push_back(RandomBytes(200000 + i));
  std::vector<std::thread> writers;
  for (const std::string& data : versions) {
    writers.emplace_back([&target, &data] {
      for (int round = 0; round < 10; ++round) {
        EXPECT_TRUE(WriteDataAtomically(data, target).ok());
      }
    });
  }
  for (std::thread& t : writers) t.join();
  const std::string final_data = ReadFile(target);
  EXPECT_NE(std::find(versions.begin(), versions.end(), final_data),
            versions.end());
  EXPECT_EQ(Names(), std::set<std::string>{"shared.jpg"});
}

TEST_F(FilesTest, FailedAtomicWriteLeavesNothing) {
  const std::string target = Put("photo.jpg", "old");
  ASSERT_EQ(mkdir(Path("dir.jpg").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("ro").c_str(), 0555), 0);
  Put("ro/photo.jpg", "old");

  // The failure carries the system's cause.
  const base::Status missing =
      WriteDataAtomically("new", Path("missing/photo.jpg"));
  EXPECT_EQ(missing.error_number(), ENOENT);
  EXPECT_EQ(missing.message(), "No such file or directory");
  EXPECT_FALSE(FileExists(Path("missing")));
  // The data is written in full before the rename over a directory fails.
  EXPECT_FALSE(WriteDataAtomically(RandomBytes(100000), Path("dir.jpg")).ok());
  EXPECT_TRUE(Names(Path("dir.jpg")).empty());
  EXPECT_FALSE(WriteDataAtomically("new", Path("dir.jpg/")).ok());
  EXPECT_FALSE(WriteDataAtomically("new", "").ok());
  EXPECT_FALSE(
      WriteDataAtomically("new", target + std::string(1, '\0') + "x").ok());
  {
    // Past the file size limit: EFBIG, and the process lives on.
    FileSizeLimit limit(64 << 10);
    EXPECT_EQ(WriteDataAtomically(RandomBytes(1 << 20), target).error_number(),
              EFBIG);
    EXPECT_TRUE(WriteDataAtomically("fits", Path("small.jpg")).ok());
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(ReadFile(Path("small.jpg")), "fits");

  EXPECT_TRUE(RunUnprivileged(
      [&] { return !WriteDataAtomically("new", Path("ro/photo.jpg")).ok(); }));
  EXPECT_EQ(ReadFile(Path("ro/photo.jpg")), "old");
  EXPECT_EQ(Names(Path("ro")), std::set<std::string>{"photo.jpg"});
  EXPECT_EQ((std::set<std::string>{"photo.jpg", "dir.jpg", "ro", "small.jpg"}),
            Names());
}

TEST_F(FilesTest, ExclusiveCopyIsByteIdentical) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{(3 << 20) + 17}}) {
    SCOPED_TRACE(size);
    const std::string data = RandomBytes(size);
    const std::string source = Put("source", data);
    const std::string target = Path("IMG_0001.HEIC");
    ASSERT_TRUE(CopyFileExclusive(source, target).ok());
    EXPECT_EQ(ReadFile(target), data);
    EXPECT_EQ(ModeOf(target), DefaultMode(0666));
    EXPECT_EQ((std::set<std::string>{"source", "IMG_0001.HEIC"}), Names());
    ASSERT_EQ(unlink(target.c_str()), 0);
  }
  // A file whose size the kernel does not report, and a link to a file.
  const std::string expected = ReadFile("/proc/self/cmdline");
  ASSERT_FALSE(expected.empty());
  ASSERT_TRUE(CopyFileExclusive("/proc/self/cmdline", Path("cmdline")).ok());
  EXPECT_EQ(ReadFile(Path("cmdline")), expected);
  ASSERT_EQ(symlink("cmdline", Path("link").c_str()), 0);
  ASSERT_TRUE(CopyFileExclusive(Path("link"), Path("copy")).ok());
  EXPECT_EQ(ReadFile(Path("copy")), expected);
}

TEST_F(FilesTest, ExclusiveCopyNeverOverwritesNorLeavesPartFiles) {
  const std::string source = Put("source", RandomBytes(1 << 20));
  const std::string taken = Put("taken.jpg", "keep me");
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("dangling.jpg").c_str()), 0);
  ASSERT_EQ(mkdir(Path("dir.jpg").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(Path("ro").c_str(), 0555), 0);

  EXPECT_FALSE(CopyFileExclusive(source, taken).ok());
  EXPECT_EQ(ReadFile(taken), "keep me");
  EXPECT_FALSE(CopyFileExclusive(source, Path("dangling.jpg")).ok());
  EXPECT_FALSE(FileExists(Path("outside")));
  EXPECT_FALSE(CopyFileExclusive(source, Path("dir.jpg")).ok());
  EXPECT_FALSE(CopyFileExclusive(source, Path("missing/x.jpg")).ok());
  EXPECT_FALSE(CopyFileExclusive(Path("missing"), Path("x.jpg")).ok());
  // Special files are refused unread: a FIFO without a writer would block a
  // plain open, and /dev/zero would never end.
  EXPECT_FALSE(CopyFileExclusive(Path("fifo"), Path("x.jpg")).ok());
  EXPECT_FALSE(CopyFileExclusive("/dev/zero", Path("x.jpg")).ok());
  EXPECT_FALSE(CopyFileExclusive(Path("dir.jpg"), Path("x.jpg")).ok());
  {
    FileSizeLimit limit(64 << 10);
    EXPECT_FALSE(CopyFileExclusive(source, Path("x.jpg")).ok());
  }
  EXPECT_TRUE(RunUnprivileged(
      [&] { return !CopyFileExclusive(source, Path("ro/x.jpg")).ok(); }));
  EXPECT_TRUE(Names(Path("ro")).empty());
  EXPECT_TRUE(Names(Path("dir.jpg")).empty());
  EXPECT_EQ((std::set<std::string>{"source", "taken.jpg", "dangling.jpg",
                                   "dir.jpg", "fifo", "ro"}),
            Names());
}

// Copies and previews carry their source's time exactly, whatever it is:
// before 1970, far in the future, to the nanosecond.
TEST_F(FilesTest, CopiesAndWritesCarryTheGivenTimeExactly) {
  const FileTime times[] = {{-86400 * 365 * 3, 5},
                            {0, 0},
                            {1000000000, 123456789},
                            {4102444800, 999999999}};
  for (const FileTime& t : times) {
    SCOPED_TRACE(t.seconds);
    const std::string source = Put("source", "data");
    SetModified(source, t);
    for (CopyTarget mode : {CopyTarget::kNew, CopyTarget::kReplace}) {
      unlink(Path("copy").c_str());
      ASSERT_TRUE(CopyFile(source, Path("copy"), mode).ok());
      EXPECT_EQ(ModifiedOf(Path("copy")), t);
    }
    ASSERT_TRUE(WriteDataAtomically("jpeg", Path("preview.jpg"), t).ok());
    EXPECT_EQ(ModifiedOf(Path("preview.jpg")), t);
    const std::optional<FileStatus> status = StatFile(Path("copy"), false);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->modified, t);
    EXPECT_EQ(status->size, 4u);
    EXPECT_TRUE(status->regular);
  }
}

// Sets the umask for the life of the object.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(umask(mask)) {}
  ~Umask() { umask(saved_); }

 private:
  mode_t saved_;
};

// Copies and previews are readable by no more than their sources: the
// source's permission bits masked by the umask, as cp gives them, and never
// wider while they are written; a link's target's bits count.
TEST_F(FilesTest, CopiesAndWritesTakeTheSourcePermissionsMaskedByTheUmask) {
  const struct {
    mode_t source, mask, copy;
  } cases[] = {
      {0600, 022, 0600},  {0640, 022, 0640}, {0644, 022, 0644},
      {0644, 077, 0600},  {0444, 022, 0444}, {0666, 0, 0666},
      {04755, 022, 0755},  // set-id bits are dropped, as cp drops them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " " + std::to_string(c.mask));
    Umask mask(c.mask);
    const std::string source = Put("source", "data");
    ASSERT_EQ(chmod(source.c_str(), c.source), 0);
    // The temporary copy, seen just before it takes its name.
    mode_t while_written = 07777;
    SetCopyPlacementHookForTesting([&](const std::string&) {
      for (const std::string& name : Names()) {
        if (name.starts_with(".tmp-")) while_written = ModeOf(Path(name));
      }
    });
    for (CopyTarget mode : {CopyTarget::kNew, CopyTarget::kReplace}) {
      unlink(Path("copy").c_str());
      if (mode == CopyTarget::kReplace) Put("copy", "old");
      ASSERT_TRUE(CopyFile(source, Path("copy"), mode).ok());
      EXPECT_EQ(ModeOf(Path("copy")), c.copy);
      EXPECT_EQ(while_written, c.copy);
    }
    SetCopyPlacementHookForTesting(nullptr);
    unlink(Path("link").c_str());
    ASSERT_EQ(symlink(source.c_str(), Path("link").c_str()), 0);
    unlink(Path("copy").c_str());
    ASSERT_TRUE(CopyFileExclusive(Path("link"), Path("copy")).ok());
    EXPECT_EQ(ModeOf(Path("copy")), c.copy);
    ASSERT_TRUE(WriteDataAtomically("jpeg", Path("preview.jpg"), std::nullopt,
                                    c.source & 0777)
                    .ok());
    EXPECT_EQ(ModeOf(Path("preview.jpg")), c.copy);
    unlink(source.c_str());
  }
  // Without a source's bits, 0666 masked.
  ASSERT_TRUE(WriteDataAtomically("jpeg", Path("plain.jpg")).ok());
  EXPECT_EQ(ModeOf(Path("plain.jpg")), DefaultMode(0666));
}

TEST_F(FilesTest, NarrowingTakesAwayOnlyBitsNotAllowed) {
  const struct {
    mode_t before;
    uint32_t allowed;
    mode_t after;
  } cases[] = {
      {0644, 0600, 0600},  {0600, 0644, 0600}, {0664, 0640, 0640},
      {04755, 0755, 0755}, {0444, 0640, 0440},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.allowed));
    const std::string file = Put("file", "x");
    ASSERT_EQ(chmod(file.c_str(), c.before), 0);
    EXPECT_TRUE(NarrowPermissions(file, c.allowed).ok());
    EXPECT_EQ(ModeOf(file), c.after);
  }
  // Never through a link, nor on what is not there or not a file.
  ASSERT_EQ(chmod(Path("file").c_str(), 0644), 0);
  ASSERT_EQ(symlink(Path("file").c_str(), Path("link").c_str()), 0);
  EXPECT_FALSE(NarrowPermissions(Path("link"), 0600).ok());
  EXPECT_EQ(ModeOf(Path("file")), 0644u);
  EXPECT_FALSE(NarrowPermissions(Path("missing"), 0600).ok());
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  EXPECT_FALSE(NarrowPermissions(Path("dir"), 0700).ok());
}

// A time read back from a file system with coarser times is the source's
// when it is the source's cut down to the step, and only then.
TEST(FileTimeTest, TimeAsKeptByCoarserFileSystems) {
  constexpr int64_t kFat = 2'000'000'000, kExfat = 10'000'000;
  const struct {
    FileTime kept, source;
    int64_t step;
    bool same;
  } cases[] = {
      {{100, 5}, {100, 5}, 1, true},
      {{100, 0}, {100, 5}, 1, false},
      {{100, 0}, {101, 999999999}, kFat, true},
      {{100, 0}, {102, 0}, kFat, false},
      {{102, 0}, {101, 0}, kFat, false},  // kept later than the source
      {{100, 120000000}, {100, 129999999}, kExfat, true},
      {{100, 120000000}, {100, 130000000}, kExfat, false},
      {{-2, 0}, {-1, 500000000}, kFat, true},  // before 1970
      {{INT64_MIN / 2'000'000'000, 0}, {INT64_MAX / 2, 0}, kFat, false},
      {{INT64_MIN, 0}, {INT64_MAX, 0}, kFat, false},
      {{INT64_MAX, 0}, {INT64_MIN, 0}, kFat, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kept.seconds) + " " +
                 std::to_string(c.source.seconds));
    EXPECT_EQ(IsTimeAsKept(c.kept, c.source, c.step), c.same);
  }
  // This test's own file system keeps times to the nanosecond.
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(FileTimeStep(fd), 1);
  close(fd);
}

// The step of each file system type that keeps coarser times; every other
// type keeps them to the nanosecond.
TEST(FileTimeTest, StepOfEachFileSystemType) {
  const struct {
    const char* name;
    int64_t type, step;
  } cases[] = {
      {"FAT", 0x4d44, 2'000'000'000},
      {"HFS+", 0x482b, 1'000'000'000},
      {"exFAT", 0x2011BAB0, 10'000'000},
      {"NTFS", 0x5346544e, 100},
      {"CIFS", 0xFF534D42, 100},
      {"SMB2", 0xFE534D42, 100},
      {"ext4", 0xEF53, 1},
      {"tmpfs", 0x01021994, 1},
      {"XFS", 0x58465342, 1},
      {"Btrfs", 0x9123683E, 1},
      {"unknown", 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTimeStepOfType(c.type), c.step) << c.name;
  }
}

// The no-replace step itself: a target that appears once the copy has
// passed the early check is kept, and the copy leaves nothing behind.
TEST_F(FilesTest, ExclusiveCopyKeepsATargetThatAppearsDuringTheCopy) {
  const std::string source = Put("source", RandomBytes(1 << 16));
  const std::string target = Path("IMG_0001.HEIC");
  SetCopyPlacementHookForTesting([&](const std::string& path) {
    EXPECT_EQ(path, target);
    std::ofstream(path, std::ios::binary) << "arrived first";
  });
  EXPECT_FALSE(CopyFileExclusive(source, target).ok());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(target), "arrived first");
  EXPECT_EQ((std::set<std::string>{"source", "IMG_0001.HEIC"}), Names());

  // Replacing, the complete copy takes the name all the same.
  ASSERT_EQ(unlink(target.c_str()), 0);
  EXPECT_TRUE(CopyFile(source, target, CopyTarget::kReplace).ok());
  SetCopyPlacementHookForTesting(nullptr);
  EXPECT_EQ(ReadFile(target), ReadFile(source));
  EXPECT_EQ((std::set<std::string>{"source", "IMG_0001.HEIC"}), Names());
}

TEST_F(FilesTest, ReplacingCopyNeverFollowsNorReplacesADirectory) {
  const std::string source = Put("source", "new data");
  Put("outside", "not mine");
  Put("stale.jpg", "old data");
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("link.jpg").c_str()), 0);
  ASSERT_EQ(mkdir(Path("dir.jpg").c_str(), 0755), 0);

  EXPECT_TRUE(CopyFile(source, Path("stale.jpg"), CopyTarget::kReplace).ok());
  EXPECT_EQ(ReadFile(Path("stale.jpg")), "new data");
  // The link is replaced by the file; what it pointed to is untouched.
  EXPECT_TRUE(CopyFile(source, Path("link.jpg"), CopyTarget::kReplace).ok());
  EXPECT_FALSE(StatFile(Path("link.jpg"), false)->link);
  EXPECT_EQ(ReadFile(Path("outside")), "not mine");
  EXPECT_FALSE(CopyFile(source, Path("dir.jpg"), CopyTarget::kReplace).ok());
  EXPECT_TRUE(StatFile(Path("dir.jpg"), false)->directory);
  EXPECT_TRUE(Names(Path("dir.jpg")).empty());
  EXPECT_EQ((std::set<std::string>{"source", "outside", "stale.jpg", "link.jpg",
                                   "dir.jpg"}),
            Names());
}

TEST_F(FilesTest, StatRenameAndDirectoryEntries) {
  Put("a.jpg", "12345");
  ASSERT_EQ(symlink("a.jpg", Path("link").c_str()), 0);
  ASSERT_EQ(symlink("missing", Path("dangling").c_str()), 0);
  EXPECT_TRUE(StatFile(Path("link"), false)->link);
  EXPECT_EQ(StatFile(Path("link"), true)->size, 5u);
  EXPECT_TRUE(StatFile(Path("dangling"), false).has_value());
  EXPECT_FALSE(StatFile(Path("dangling"), true).has_value());
  EXPECT_FALSE(StatFile(Path("missing"), false).has_value());

  Put("b.jpg", "old");
  ASSERT_TRUE(RenameFile(Path("a.jpg"), Path("b.jpg")).ok());
  EXPECT_EQ(ReadFile(Path("b.jpg")), "12345");
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  EXPECT_FALSE(RenameFile(Path("b.jpg"), Path("dir")).ok());
  const auto entries = DirectoryEntries(dir_);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(std::set<std::string>(entries->begin(), entries->end()),
            (std::set<std::string>{"b.jpg", "link", "dangling", "dir"}));
  EXPECT_FALSE(DirectoryEntries(Path("b.jpg")).has_value());
}

}  // namespace
}  // namespace platform
