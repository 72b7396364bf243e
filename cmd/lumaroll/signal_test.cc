// Real-process tests of SIGINT and SIGTERM: the gated lumaroll is started
// with pipes on its standard streams and on descriptor 3, signalled while one
// of its bridge calls waits, and its output and exit status are checked.
// Synchronisation is by the program's own output only: the test waits for a
// call to report that it has begun, and for the interrupt notice, before it
// lets the call go on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

extern char** environ;

namespace {

const char kNotice[] = "\nreceived signal, finishing current file...\n";

// A guard against a hung program, far above any real run; never a means of
// synchronisation.
constexpr auto kHangGuard = std::chrono::seconds(120);

// The gated program as a child process.
class Child {
 public:
  enum Stream { kOut, kErr, kCtl };

  Child(const std::vector<std::string>& args, bool sigintIgnoredAtStart) {
    int in[2], out[2], err[2], ctl[2];
    for (int* p : {in, out, err, ctl}) {
      if (pipe2(p, O_CLOEXEC) != 0) ADD_FAILURE() << std::strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_adddup2(&actions, ctl[1], 3);

    // The child starts with nothing blocked and default dispositions
    // (whatever ctest was started with), except for the case that checks a
    // SIGINT ignored by the parent.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    if (!sigintIgnoredAtStart) sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv = {const_cast<char*>(GATED_PROGRAM)};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    if (sigintIgnoredAtStart) sigaction(SIGINT, &ignore, &saved);
    int rc = posix_spawn(&pid_, GATED_PROGRAM, &actions, &attr, argv.data(),
                         environ);
    if (sigintIgnoredAtStart) sigaction(SIGINT, &saved, nullptr);
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(ctl[1]);
    input_ = in[1];
    fds_[kOut] = out[0];
    fds_[kErr] = err[0];
    fds_[kCtl] = ctl[0];
  }

  ~Child() {
    closeInput();
    for (int& fd : fds_) {
      if (fd >= 0) close(fd);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Reads from every stream until `stream` has received `needle`.
  bool waitFor(Stream stream, const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (text_[stream].find(needle) == std::string::npos) {
      if (!pump(deadline)) {
        ADD_FAILURE() << "never received " << testing::PrintToString(needle)
                      << "; got " << testing::PrintToString(text_[stream]);
        return false;
      }
    }
    return true;
  }

  // Lets the waiting gated call go on.
  void release() {
    ASSERT_EQ(write(input_, "x", 1), 1) << std::strerror(errno);
  }

  // From now on no gated call waits.
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  void signal(int sig) { ASSERT_EQ(kill(pid_, sig), 0); }

  // Reads every stream to its end and reaps the child; its wait status.
  int finish() {
    closeInput();
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (fds_[kOut] >= 0 || fds_[kErr] >= 0 || fds_[kCtl] >= 0) {
      if (!pump(deadline)) {
        ADD_FAILURE() << "the program did not end";
        return -1;
      }
    }
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  const std::string& text(Stream s) const { return text_[s]; }

 private:
  // One poll over the open streams; false on the hang guard or when every
  // stream has ended.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    std::vector<pollfd> pfds;
    std::vector<int> which;
    for (int s = 0; s < 3; ++s) {
      if (fds_[s] >= 0) {
        pfds.push_back({fds_[s], POLLIN, 0});
        which.push_back(s);
      }
    }
    if (pfds.empty()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int n = poll(pfds.data(), pfds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    for (std::size_t i = 0; i < pfds.size(); ++i) {
      if (pfds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(pfds[i].fd, buf, sizeof buf);
      if (got > 0) {
        text_[which[i]].append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds_[which[i]]);
        fds_[which[i]] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int fds_[3] = {-1, -1, -1};
  std::string text_[3];
};

std::string line(int filled, const char* pct, const std::string& rest) {
  return "\r[" + std::string(filled, '=') + std::string(30 - filled, ' ') +
         "] " + pct + "%  " + rest;
}

struct SignalCase {
  const char* name;
  std::vector<std::string> args;
  int releasedBefore;        // gated calls let through before the signals
  const char* gate;          // the call in progress when the signals arrive
  std::vector<int> signals;  // the first, then those after the notice
  bool sigintIgnoredAtStart;
  std::string out, err, ctl;
  int exitStatus;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, Run) {
  const SignalCase& c = GetParam();
  Child child(c.args, c.sigintIgnoredAtStart);
  for (int i = 0; i < c.releasedBefore; ++i) {
    ASSERT_TRUE(
        child.waitFor(Child::kCtl, "begin export " + std::to_string(i) + "\n"));
    child.release();
  }
  if (!c.signals.empty()) {
    ASSERT_TRUE(child.waitFor(Child::kCtl, c.gate));
    child.signal(c.signals[0]);
    // The notice comes after the interrupt indication is set.
    ASSERT_TRUE(child.waitFor(Child::kErr, kNotice));
    for (std::size_t i = 1; i < c.signals.size(); ++i) {
      child.signal(c.signals[i]);
    }
  }
  // Releases the call in progress; any further call would not wait, and
  // would show in the output.
  int status = child.finish();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
  EXPECT_EQ(child.text(Child::kOut), c.out);
  EXPECT_EQ(child.text(Child::kErr), c.err);
  EXPECT_EQ(child.text(Child::kCtl), c.ctl);
}

const std::vector<std::string> kExportOk = {"export", "--album-id", "ok",
                                            "--out", "/o"};
const std::string kTwoExported =
    line(3, " 10", "a0.jpg  2.0 KB  local") + kNotice +
    line(6, " 20", "a1.jpg  2.0 KB  local") + "\nexported 2 photos to /o\n";
const char kTwoBegun[] = "begin export 0\nbegin export 1\ncancel\n";

std::string allExportLines() {
  std::string s;
  const char* pcts[] = {" 10", " 20", " 30", " 40", " 50",
                        " 60", " 70", " 80", " 90", "100"};
  for (int i = 0; i < 10; ++i) {
    s += line(3 * (i + 1), pcts[i],
              "a" + std::to_string(i) + ".jpg  2.0 KB  local");
  }
  return s;
}

std::string allBegun() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "begin export " + std::to_string(i) + "\n";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(
        SignalCase{"SigintDuringExport",
                   kExportOk,
                   1,
                   "begin export 1\n",
                   {SIGINT},
                   false,
                   "",
                   kTwoExported,
                   kTwoBegun,
                   0},
        SignalCase{"SigtermDuringExportThenMoreSignals",
                   kExportOk,
                   1,
                   "begin export 1\n",
                   {SIGTERM, SIGINT, SIGTERM},
                   false,
                   "",
                   kTwoExported,
                   kTwoBegun,
                   0},
        // Subscribed even when the program was started with SIGINT ignored.
        // (Linux keeps a blocked signal pending even while it is ignored;
        // BSD-derived systems discard it, which the program must prevent.)
        SignalCase{"SigintIgnoredAtStart",
                   kExportOk,
                   1,
                   "begin export 1\n",
                   {SIGINT, SIGINT},
                   true,
                   "",
                   kTwoExported,
                   kTwoBegun,
                   0},
        // The status is the command's: nothing succeeded.
        SignalCase{"InterruptedFailingExport",
                   {"export", "--album-id", "fail", "--out", "/o"},
                   1,
                   "begin export 1\n",
                   {SIGTERM},
                   false,
                   "",
                   line(3, " 10", "    ") + kNotice + line(6, " 20", "    ") +
                       "\nfailed: fail/a0: write failed"
                       "\nfailed: fail/a1: write failed"
                       "\nerror: all exports failed\n",
                   kTwoBegun,
                   1},
        // A listing runs to its end.
        SignalCase{"SigintDuringListing",
                   {"albums"},
                   0,
                   "begin albums\n",
                   {SIGINT, SIGTERM},
                   false,
                   "ok\tOkay\n",
                   kNotice,
                   "begin albums\ncancel\n",
                   0},
        SignalCase{"NoSignal",
                   kExportOk,
                   0,
                   "",
                   {},
                   false,
                   "",
                   allExportLines() + "\nexported 10 photos to /o\n",
                   allBegun(),
                   0},
        SignalCase{"NoSignalFailingCommand",
                   {"photos"},
                   0,
                   "",
                   {},
                   false,
                   "",
                   "error: --album-id is required\n",
                   "",
                   1}),
    [](const ::testing::TestParamInfo<SignalCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
