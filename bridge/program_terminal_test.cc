// lumaroll's standard error as it meets users: a terminal of a given width,
// a reader that goes away, and the hang-up of a closed terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/test_process.h"
#include "platform/testing/test_images.h"

extern char** environ;

namespace bridge {
namespace {

namespace fs = std::filesystem;
using batch_testing::TempDir;
using batch_testing::TreeOf;
using batch_testing::WriteFileAt;
using platform::testing::MarkedImage;
using test_process::kProgram;

// argv and envp for exec, pointing into `strings`.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The number of UTF-8 characters of `text`.
size_t Characters(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

class ProgramTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kProgram == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
    out_ = home_ / "out";
    // Names long enough to pass any narrow terminal.
    album_ = "A rather long album name for a narrow terminal";
    for (int i = 0; i < 3; ++i) {
      WriteFileAt(home_ / ("Pictures/" + album_ + "/photo number " +
                           std::to_string(i) + " of the long album.jpg"),
                  MarkedImage(120, 90, ".jpg"), 100 + i);
    }
  }

  std::vector<std::string> Env() {
    std::vector<std::string> env = test_process::HomeEnvironment(home_.path());
    env.push_back("TERM=xterm");
    return env;
  }

  // Runs lumaroll with `args` on a terminal of `columns` columns: what it
  // wrote there, and its wait status.
  std::string OnTerminal(std::vector<std::string> args, int columns,
                         int* status) {
    args.insert(args.begin(), kProgram);
    std::vector<std::string> env = Env();
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    EXPECT_GT(pid, 0) << std::strerror(errno);
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO once the child's side is closed
      }
    }
    close(master);
    waitpid(pid, status, 0);
    return text;
  }

  TempDir home_;
  std::string out_;
  std::string album_;
};

// On a terminal each drawing fits the width (the name shortened in its
// middle) and clears what a longer one left.
TEST_F(ProgramTerminalTest, ProgressLineFitsTheTerminal) {
  for (int columns : {40, 200}) {
    SCOPED_TRACE(columns);
    fs::remove_all(out_);
    fs::create_directories(out_);
    int status = 0;
    const std::string text = OnTerminal(
        {"backup-all", "--out", out_, "--size", "64"}, columns, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    int drawings = 0;
    for (size_t at = text.find("\r["); at != std::string::npos;
         at = text.find("\r[", at + 1)) {
      const size_t end = text.find("\x1b[K", at);
      ASSERT_NE(end, std::string::npos) << text;
      const std::string drawn = text.substr(at + 1, end - at - 1);
      EXPECT_LE(Characters(drawn), static_cast<size_t>(columns - 1)) << drawn;
      EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;
      if (columns == 40) {
        // The bar and percentage leave no room for a name: the line is cut.
        EXPECT_EQ(Characters(drawn), 39u) << drawn;
        EXPECT_EQ(drawn.find("photo"), std::string::npos) << drawn;
      } else {
        EXPECT_NE(drawn.find("of the long album.jpg.jpg  "), std::string::npos)
            << drawn;
      }
      ++drawings;
    }
    EXPECT_EQ(drawings, 3) << text;
  }
}

// A reader that goes away before the run ends (`| head -c`) ends neither
// an export nor a backup: every file is written and the status is the
// run's own.
TEST_F(ProgramTerminalTest, ClosedStandardErrorNeverEndsTheRun) {
  for (bool originals : {false, true}) {
    SCOPED_TRACE(originals);
    fs::remove_all(out_);
    std::vector<std::string> args = {kProgram, "backup-all", "--out", out_};
    if (originals) args.push_back("--originals");
    std::vector<std::string> env = Env();
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    pid_t pid = -1;
    // The reader is gone before the first line is written.
    close(pipe_fds[0]);
    ASSERT_EQ(
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()),
        0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    int files = 0;
    for (const auto& [path, data] : TreeOf(out_)) files += !path.ends_with("/");
    EXPECT_EQ(files, 3);
  }
}

// SIGHUP (a closed terminal) is taken as SIGTERM is: the export in progress
// completes, no other starts, the closing line follows, no temporary file
// is left.
TEST_F(ProgramTerminalTest, HangUpStopsLikeTermination) {
  for (const char* mode : {"previews", "originals"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(out_);
    fs::create_directories(out_);
    std::vector<std::string> args = {kProgram, "export", "--album-id",
                                     album_,   "--out",  out_};
    if (std::string(mode) == "originals") args.push_back("--originals");
    test_process::Options options;
    options.env = Env();
    options.hold_first_error_write = true;
    test_process::Process run(args, options);
    ASSERT_TRUE(run.WaitUntilBlockedOnError());
    ASSERT_TRUE(run.Kill(SIGHUP));
    // The notice's write is held too: the interrupt has been taken.
    ASSERT_TRUE(run.WaitUntilBlockedOnError(2));
    run.Release();
    const test_process::Outcome outcome = run.Wait();
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(test_process::Notices(outcome.err), 1) << outcome.err;
    EXPECT_EQ(test_process::ExportedCount(outcome.err), 1) << outcome.err;
    EXPECT_EQ(TreeOf(out_).size(), 1u);
  }
}

// What a killed run left (its temporary files, hidden) is removed by the
// next run that writes into the directory; other hidden files stay.
TEST_F(ProgramTerminalTest, LaterRunRemovesTemporaryFilesAKilledRunLeft) {
  fs::create_directories(out_);
  WriteFileAt(out_ + "/.tmp-0123456789abcdef", "72 MB of 400", 100);
  WriteFileAt(out_ + "/.tmp-keep", "not of our pattern", 100);
  // A temporary file this young may still be a live writer's.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  test_process::Options options;
  options.env = Env();
  for (const char* mode : {"--originals", "--update"}) {
    const test_process::Outcome outcome = test_process::Run(
        {kProgram, "export", "--album-id", album_, "--out", out_, mode},
        options);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  EXPECT_FALSE(fs::exists(out_ + "/.tmp-0123456789abcdef"));
  EXPECT_TRUE(fs::exists(out_ + "/.tmp-keep"));
}

}  // namespace
}  // namespace bridge
