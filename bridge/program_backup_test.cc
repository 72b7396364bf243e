// The library backup of the platform bridge against the backup-all command
// of lumaroll: over the same pictures folder both write the same tree of
// files, byte for byte, and count the same number of files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/export_batch_internal.h"
#include "bridge/photokit_bridge.h"
#include "platform/library/folder_library.h"
#include "platform/model/library.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

using batch_testing::ReadFile;
using batch_testing::TempDir;
using batch_testing::TreeOf;
using batch_testing::WriteFile;

#ifdef LUMAROLL_PROGRAM
constexpr const char* kProgram = LUMAROLL_PROGRAM;
#else
constexpr const char* kProgram = nullptr;
#endif

struct Outcome {
  int status = -1;
  std::string err;
};

class ProgramBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kProgram == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
    ResetCancellationForTesting();
    pictures_ = home_ / "Pictures";
    platform::SetSharedLibraryForTesting(
        std::make_shared<platform::FolderLibrary>(pictures_));
  }
  void TearDown() override { platform::SetSharedLibraryForTesting(nullptr); }

  void File(const std::string& rel, const std::string& data, time_t mtime) {
    batch_testing::WriteFileAt(pictures_ + "/" + rel, data, mtime);
  }

  // Folders, a directory that is album and folder at once, an empty album,
  // siblings whose names sanitize alike, names to trim and to replace, a
  // damaged photo, a sidecar, a hidden directory, loose photos in the root
  // and names that are not UTF-8.
  void SampleLibrary() {
    const std::string small = platform::testing::MarkedImage(40, 30, ".jpg"),
                      large = platform::testing::MarkedImage(1500, 900, ".jpg");
    File("Travel/a.jpg", small, 2000);
    File("Travel/Trip/c.jpg", large, 3000);
    File("Travel/Trip/b.jpg", small, 1000);
    File("Travel/Trip/broken.jpg", "damaged", 1500);
    File("Travel/Trip/notes.xmp", "sidecar", 500);
    File("Trip/a.jpg", small, 100);
    File(" Trip/a.jpg", large, 200);
    File("\u3000Zen\u00a0/z.png", small, 100);
    File("a\\b/x.jpg", small, 100);
    File("Empty/.keep", "", 100);
    File(".hidden/x/h.jpg", small, 100);
    File("loose.jpg", small, 100);
    File("Caf\xe9/b\xe9.jpg", large, 100);
  }

  // Runs lumaroll with `args`, HOME the temporary home.
  Outcome Lumaroll(std::vector<std::string> args) {
    const std::string err_path = home_ / ".err";
    std::vector<std::string> env = {"HOME=" + home_.path(),
                                    "XDG_CONFIG_HOME=" + (home_ / ".config")};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = getenv(keep)) {
        env.push_back(std::string(keep) + "=" + v);
      }
    }
    args.insert(args.begin(), kProgram);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (null < 0 || err < 0) _exit(127);
      dup2(null, 1);
      dup2(err, 2);
      execve(kProgram, argv.data(), envp.data());
      _exit(127);
    }
    Outcome run;
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.err = ReadFile(err_path);
    return run;
  }

  // The count of the closing line of backup-all, or -1.
  static int ExportedCount(const std::string& err) {
    const std::string closing = "\nexported ";
    const size_t at = err.rfind(closing);
    if (at == std::string::npos) return -1;
    int n = -1;
    return std::sscanf(err.c_str() + at + closing.size(), "%d", &n) == 1 ? n
                                                                         : -1;
  }

  TempDir home_;
  std::string pictures_;
};

TEST_F(ProgramBackupTest, SameTreeAsTheBackupAllCommand) {
  SampleLibrary();
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    int size;
    int originals;
  };
  const Case cases[] = {
      {"previews of the default size", {}, 0, 0},
      {"previews of 64 pixels", {"--size", "64"}, 64, 0},
      {"originals", {"--originals"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cli = home_ / (std::string("cli-") + c.name);
    const std::string own = home_ / (std::string("bridge-") + c.name);
    std::vector<std::string> args = {"backup-all", "--out", cli};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome run = Lumaroll(args);
    ASSERT_EQ(run.status, 0) << run.err;

    const int code = photos_backup_all(own.c_str(), c.size, c.originals);
    EXPECT_EQ(code, ExportedCount(run.err)) << run.err;
    const auto want = TreeOf(cli);
    const auto got = TreeOf(own);
    EXPECT_GT(want.size(), 10u);
    // The loose photos' album, under the root's name, and the escaped one.
    EXPECT_EQ(want.count("Pictures/"), 1u);
    EXPECT_EQ(want.count("Caf%E9/"), 1u);
    for (const auto& [path, data] : want) {
      EXPECT_TRUE(got.count(path) == 1 && got.at(path) == data)
          << path << (got.count(path) ? ": contents differ" : ": missing");
    }
    for (const auto& [path, data] : got) {
      EXPECT_EQ(want.count(path), 1u) << path << ": not written by lumaroll";
    }
  }
}

}  // namespace
}  // namespace bridge
