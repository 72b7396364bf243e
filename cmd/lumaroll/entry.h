// The process entry's supervision: the command runs on a worker thread while
// the calling thread waits for its completion or for SIGINT, SIGTERM or
// SIGHUP.
#ifndef LUMAROLL_CMD_LUMAROLL_ENTRY_H_
#define LUMAROLL_CMD_LUMAROLL_ENTRY_H_

#include <string>
#include <vector>

#include "internal/photos/photos.h"

namespace lumaroll {

// Runs `run(args, std::cout, std::cerr, bridge)` on a worker thread and
// returns its status (1, after an error line, when no thread can be
// started for it). The first SIGINT, SIGTERM or SIGHUP that arrives before the
// command ends sets the interrupt indication, calls bridge.Cancel() and
// writes "\nreceived signal, finishing current file...\n" to standard error
// in one write; later signals have no effect. None of them ever ends the
// process, and for export and backup-all neither does SIGPIPE: a closed
// standard error only stops the drawing. Progress lines are fitted to the
// terminal when standard error is one. Must be called from the main thread
// before any other thread exists, since the signal mask it sets has to be
// inherited by every thread.
int superviseRun(std::vector<std::string> args, photos::Bridge& bridge);

}  // namespace lumaroll

#endif  // LUMAROLL_CMD_LUMAROLL_ENTRY_H_
