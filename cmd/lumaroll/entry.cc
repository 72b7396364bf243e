// The process entry's supervision of the worker thread and of SIGINT,
// SIGTERM and SIGHUP.
#include "cmd/lumaroll/entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <system_error>
#include <thread>

#include "cmd/lumaroll/main.h"
#include "cmd/lumaroll/progress_line.h"

namespace lumaroll {
namespace {

constexpr char kNotice[] = "\nreceived signal, finishing current file...\n";

}  // namespace

int superviseRun(std::vector<std::string> args, photos::Bridge& bridge) {
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGHUP);
  // Blocked before the worker starts, so every thread inherits the mask:
  // neither signal ever takes its default action or interrupts a system
  // call of the worker; each stays pending until this thread takes it with
  // sigwait. A signal that was ignored when the process started would be
  // discarded instead of left pending, so both get their default
  // disposition back (harmless while they are blocked).
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  // An export writes only progress and closing lines, to standard error: a
  // reader gone from its pipe must not end the run, whose writes then just
  // fail. A listing still ends by SIGPIPE when its reader goes, as usual.
  if (!args.empty() && (args[0] == "export" || args[0] == "backup-all")) {
    signal(SIGPIPE, SIG_IGN);
  }
  setProgressTerminal(STDERR_FILENO);

  std::atomic<bool> done{false};
  int rc = 0;
  const pthread_t waiter = pthread_self();
  std::thread worker;
  try {
    worker = std::thread([&] {
      rc = run(args, std::cout, std::cerr, bridge);
      done.store(true);
      // Wakes the waiter's sigwait below with a signal aimed at that thread
      // alone. If the waiter has already taken a real signal, this one stays
      // pending, unread, and the process ends with it blocked.
      pthread_kill(waiter, SIGTERM);
    });
  } catch (const std::system_error& e) {
    // No thread to be had (a process limit reached): the command cannot run
    // under supervision, so it does not run at all.
    std::cerr << "error: cannot start the command: " << e.what() << "\n";
    return 1;
  }

  // A signal taken after the command has finished (the wake-up itself, or a
  // real one that raced with it) changes nothing: the status is the same.
  int sig = 0;
  if (sigwait(&watched, &sig) == 0 && !done.load()) {
    setInterrupted(true);  // before Cancel, so no further export starts
    bridge.Cancel();
    [[maybe_unused]] ssize_t n =
        write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
  }
  worker.join();
  return rc;
}

}  // namespace lumaroll
