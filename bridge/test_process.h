// Child processes for the end-to-end tests: a program (lumaroll, or a test
// runner of the bridge) started with a chosen environment, optionally
// without root's privileges and under resource limits, its standard output
// and error read through pipes, and the means to hold it at a known point
// of its run: its first write to standard error.
#ifndef LUMAROLL_BRIDGE_TEST_PROCESS_H_
#define LUMAROLL_BRIDGE_TEST_PROCESS_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bridge::test_process {

// The lumaroll program a test runs: its path when the test's build defines
// LUMAROLL_PROGRAM (lumaroll built with the platform bridge), else null.
// Internal linkage: each test program sees its own definition.
#ifdef LUMAROLL_PROGRAM
constexpr const char* kProgram = LUMAROLL_PROGRAM;
#else
constexpr const char* kProgram = nullptr;
#endif

// The unprivileged user the children become ("nobody").
inline constexpr uid_t kNobody = 65534;

// Exit statuses of a child that never got to run the program.
inline constexpr int kCannotDropPrivileges = 77;
inline constexpr int kCannotExec = 78;

// A guard against a hung child, far above any real run; never a means of
// synchronisation.
inline constexpr std::chrono::seconds kHangGuard{120};

struct Options {
  // The whole environment, "NAME=value" each. The sanitizer options of this
  // process are passed on as well, unless given here.
  std::vector<std::string> env;
  // Run as kNobody (user and group, no supplementary groups) when started
  // as root, so that permissions apply.
  bool unprivileged = false;
  // RLIMIT_FSIZE, with SIGXFSZ ignored: a write past it fails with EFBIG,
  // as on a full disk.
  std::optional<rlim_t> file_size_limit;
  // RLIMIT_AS.
  std::optional<rlim_t> address_space_limit;
  // The cgroup.procs file of a cgroup the child joins before it starts.
  std::optional<std::string> cgroup_procs;
  // RLIMIT_NPROC, which bounds the threads of the child (and every other
  // process of its user); root is not bound by it.
  std::optional<rlim_t> process_limit;
  // Starts the child with SIGINT and SIGTERM blocked (else nothing is).
  bool block_interrupts = false;
  // Makes the child's first write to standard error wait until Release():
  // the pipe is filled before the child starts.
  bool hold_first_error_write = false;
};

struct Outcome {
  int status = -1;  // the exit status, -1 when the child did not exit
  int signal = 0;   // the signal that ended the child, 0 when none
  std::string out;
  std::string err;
};

class Process {
 public:
  // Starts argv[0] with the arguments argv[1...]; nothing waits for it.
  Process(std::vector<std::string> argv, const Options& options);
  // Kills and reaps a child that is still running.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads standard error until `done` holds for what has been read so far
  // (true), or the child closes it or the guard runs out (false).
  bool WaitForError(const std::function<bool(const std::string&)>& done);
  // With hold_first_error_write: waits until `writers` threads of the child
  // are blocked in writes to standard error. False when the child ends
  // first.
  bool WaitUntilBlockedOnError(int writers = 1);
  // With hold_first_error_write: lets the held write go on.
  void Release();

  bool Kill(int sig);
  // Reads both streams to their end and reaps the child.
  Outcome Wait();

  // Standard error read so far, the filler of a held write excluded.
  const std::string& err() const { return err_; }

 private:
  // Reads what is ready on the open streams, waiting up to `timeout_ms`
  // (-1: until something happens); false once both are closed.
  bool Pump(int timeout_ms);
  bool Reaped();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  size_t filler_ = 0;  // bytes put into the error pipe before the start
  std::string out_;
  std::string err_;
  std::optional<int> wstatus_;
};

// Starts the program and waits for it.
Outcome Run(std::vector<std::string> argv, const Options& options);

// Whether the test runs as root, which permissions do not bind.
bool IsRoot();

// The environment of a run of lumaroll whose pictures folder is
// `home`/Pictures: HOME, and XDG_CONFIG_HOME inside it.
std::vector<std::string> HomeEnvironment(const std::string& home);

// Reading lumaroll's standard error. The number of progress lines drawn;
// the number of files a closing line ("\nexported N ...") reports, -1 when
// there is none; how often the interrupt notice appears.
int ProgressLines(const std::string& err);
int ExportedCount(const std::string& err);
int Notices(const std::string& err);

// The interrupt notice.
inline constexpr char kNotice[] =
    "\nreceived signal, finishing current file...\n";

}  // namespace bridge::test_process

#endif  // LUMAROLL_BRIDGE_TEST_PROCESS_H_
