// Child processes for the end-to-end tests, over fork and execve. The child
// between the two calls only makes async-signal-safe calls, since the test
// process may already run threads of libvips.
#include "bridge/test_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace bridge::test_process {
namespace {

using Clock = std::chrono::steady_clock;

// Smallest pipe the kernel makes: one page.
constexpr int kHeldPipeSize = 4096;

// The pause between two looks at the child's state in /proc.
constexpr auto kPollInterval = std::chrono::milliseconds(1);

// The -1 makes a second call harmless and tells Pump that the stream has ended.
void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Fills the pipe whose write end is `fd` until a write would block; the
// number of bytes put in.
size_t FillPipe(int fd) {
  fcntl(fd, F_SETPIPE_SZ, kHeldPipeSize);
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const char chunk[256] = {};
  size_t total = 0;
  for (;;) {
    // With a pipe of 4096 bytes, sixteen chunks of 256 fit and the next write fails with EAGAIN,
    // so 4096 is returned.
    const ssize_t n = write(fd, chunk, sizeof chunk);
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // The flag belongs to the open pipe, which the child shares.
  fcntl(fd, F_SETFL, flags);
  return total;
}

// A file that cannot be opened, such as that of a thread which has just ended, reads as empty
// text.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool IsRoot() { return geteuid() == 0; }

std::vector<std::string> HomeEnvironment(const std::string& home) {
  return {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"};
}

int ProgressLines(const std::string& err) {
  int count = 0;
  for (size_t at = err.find("\r["); at != std::string::npos;
       at = err.find("\r[", at + 1)) {
    ++count;
  }
  return count;
}

int ExportedCount(const std::string& err) {
  // The last match counts, and it needs its leading newline: "\nexported 12 files" gives 12, while
  // a line without a number gives -1.
  const size_t at = err.rfind("\nexported ");
  if (at == std::string::npos) return -1;
  int count = -1;
  return std::sscanf(err.c_str() + at, "\nexported %d ", &count) == 1 ? count
                                                                      : -1;
}

int Notices(const std::string& err) {
  int count = 0;
  // Stepping by one character lets two notices share a newline, the end of one being the start of
  // the next, and still count as two.
  for (size_t at = err.find(kNotice); at != std::string::npos;
       at = err.find(kNotice, at + 1)) {
    ++count;
  }
  return count;
}

Process::Process(std::vector<std::string> argv, const Options& options) {
  std::vector<std::string> env = options.env;
  for (const char* name :
       {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const std::string prefix = std::string(name) + "=";
    const bool given = std::any_of(
        env.begin(), env.end(),
        [&](const std::string& e) { return e.starts_with(prefix); });
    if (const char* value = getenv(name); value != nullptr && !given) {
      env.push_back(prefix + value);
    }
  }
  // These point into the strings of argv and env, which must not change before execve. They are
  // built before the fork because the child may not allocate.
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec drops the original pipe ends at execve, while the copies dup2 makes stay open.
  // On failure pid_ stays -1, so started() is false.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  // Filled before the fork, so even the child's earliest write finds no room. Pump later drops
  // this many bytes from the error text.
  if (options.hold_first_error_write) filler_ = FillPipe(err[1]);
  const bool drop = options.unprivileged && geteuid() == 0;

  // Every signal stays blocked from the fork until the child has set its
  // own mask: one sent to the child in between must not find this process's
  // dispositions.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    sigset_t mask;
    sigemptyset(&mask);
    if (options.block_interrupts) {
      sigaddset(&mask, SIGINT);
      sigaddset(&mask, SIGTERM);
    }
    // An ignored signal would stay ignored across execve, so the child does not inherit what this
    // process ignores. This comes before the mask is opened below.
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    if (options.file_size_limit) {
      const struct rlimit limit = {*options.file_size_limit,
                                   *options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kCannotExec);
      signal(SIGXFSZ, SIG_IGN);  // kept across execve
    }
    if (options.address_space_limit) {
      const struct rlimit limit = {*options.address_space_limit,
                                   *options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(kCannotExec);
    }
    // Joined before privileges are dropped, since writing this file may need them.
    if (options.cgroup_procs) {
      // "0" is the writing process.
      const int fd = open(options.cgroup_procs->c_str(), O_WRONLY);
      if (fd < 0 || write(fd, "0", 1) != 1) _exit(kCannotExec);
      close(fd);
    }
    if (options.process_limit) {
      const struct rlimit limit = {*options.process_limit,
                                   *options.process_limit};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(kCannotExec);
    }
    // A signal that arrived since the fork is delivered here, under the default dispositions,
    // unless block_interrupts keeps it pending.
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // The user goes last: once setuid has given up root, setgroups and setgid would be refused.
    if (drop && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
                 setuid(kNobody) != 0)) {
      _exit(kCannotDropPrivileges);
    }
    // argv[0] is used as a path, with no search of PATH. execve returns only when it fails.
    execve(args[0], args.data(), envp.data());
    _exit(kCannotExec);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  // While this process held a write end, its reads would never see the end of the stream.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (pid < 0) {
    CloseIfOpen(&out_fd_);
    CloseIfOpen(&err_fd_);
    return;
  }
  pid_ = pid;
}

Process::~Process() {
  // Once wstatus_ is set the child is reaped and its pid may belong to another process, so it is
  // not signalled.
  if (pid_ > 0 && !wstatus_) {
    kill(pid_, SIGKILL);
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
  }
  CloseIfOpen(&out_fd_);
  CloseIfOpen(&err_fd_);
}

bool Process::Pump(int timeout_ms) {
  struct pollfd fds[2];
  // Maps each poll slot back to its stream, since a closed stream takes no slot and the error pipe
  // may then be slot 0.
  int* owners[2];
  nfds_t n = 0;
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd < 0) continue;
    fds[n] = {*fd, POLLIN, 0};
    owners[n++] = fd;
  }
  if (n == 0) return false;
  const int ready = poll(fds, n, timeout_ms);
  // An interrupted poll is no end: the loop below is skipped and the caller may try again.
  if (ready < 0 && errno != EINTR) return false;
  for (nfds_t i = 0; ready > 0 && i < n; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = read(*owners[i], buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      CloseIfOpen(owners[i]);
      continue;
    }
    // The filler is always ahead of the child's own text. With 100 filler bytes left and 300 read,
    // 100 are skipped and 200 appended.
    size_t skip = 0;
    if (owners[i] == &err_fd_ && filler_ > 0) {
      skip = std::min(filler_, static_cast<size_t>(got));
      filler_ -= skip;
    }
    std::string& text = owners[i] == &out_fd_ ? out_ : err_;
    text.append(buffer + skip, static_cast<size_t>(got) - skip);
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

// Also true for a child that never started. The status is kept because waitpid hands it out only
// once, and Wait and the destructor rely on it.
bool Process::Reaped() {
  if (wstatus_) return true;
  if (pid_ <= 0) return true;
  int wstatus = 0;
  if (waitpid(pid_, &wstatus, WNOHANG) == pid_) wstatus_ = wstatus;
  return wstatus_.has_value();
}

bool Process::WaitForError(
    const std::function<bool(const std::string&)>& done) {
  const auto deadline = Clock::now() + kHangGuard;
  // Checked before the stream's state, so text already read counts even after the child has closed
  // its end.
  while (!done(err_)) {
    if (err_fd_ < 0 || Clock::now() > deadline) return false;
    Pump(100);
  }
  return true;
}

// Watches through /proc and must not call Pump, which would drain the filler and let the held
// write through.
bool Process::WaitUntilBlockedOnError(int writers) {
  const auto deadline = Clock::now() + kHangGuard;
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  while (Clock::now() < deadline && !Reaped()) {
    if (DIR* dir = opendir(tasks.c_str())) {
      int blocked = 0;
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // "<number> <first argument> ..." for a task inside a system call.
        const std::string call =
            ReadSmallFile(tasks + "/" + entry->d_name + "/syscall");
        long number = -1;
        unsigned long fd = 0;
        // On x86-64 a thread blocked in a write to standard error shows "1 0x2 ...", giving number
        // 1 and fd 2. A thread shown as "running" yields no number and is passed over.
        if (std::sscanf(call.c_str(), "%ld %lx", &number, &fd) == 2 &&
            (number == SYS_write || number == SYS_writev) &&
            fd == STDERR_FILENO) {
          ++blocked;
        }
      }
      closedir(dir);
      if (blocked >= writers) return true;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

// Reading the filler out makes room in the pipe, which wakes the blocked writer.
void Process::Release() {
  const auto deadline = Clock::now() + kHangGuard;
  while (filler_ > 0 && err_fd_ >= 0 && Clock::now() < deadline) Pump(100);
}

bool Process::Kill(int sig) {
  // Reaped() comes first, so the signal cannot hit a process that took over the pid of a finished
  // child.
  return pid_ > 0 && !Reaped() && kill(pid_, sig) == 0;
}

Outcome Process::Wait() {
  Outcome outcome;
  if (pid_ <= 0) return outcome;
  const auto deadline = Clock::now() + kHangGuard;
  bool killed = false;
  // Both streams are drained before waitpid, because a child blocked on a full pipe would never
  // exit. After the guard's SIGKILL, reading goes on to the end of both.
  while (Pump(100)) {
    if (!killed && Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      killed = true;
    }
  }
  // An earlier Reaped() may have collected the status already, and a second waitpid would not find
  // the child.
  if (!wstatus_) {
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    wstatus_ = wstatus;
  }
  // An exit with 3 gives status 3 and signal 0; a death by SIGKILL leaves status at -1 and gives
  // signal 9.
  if (WIFEXITED(*wstatus_)) outcome.status = WEXITSTATUS(*wstatus_);
  if (WIFSIGNALED(*wstatus_)) outcome.signal = WTERMSIG(*wstatus_);
  outcome.out = out_;
  outcome.err = err_;
  return outcome;
}

Outcome Run(std::vector<std::string> argv, const Options& options) {
  Process process(std::move(argv), options);
  // A child that could not be started gives the default outcome: status -1, signal 0 and empty
  // texts.
  return process.Wait();
}

}  // namespace bridge::test_process
