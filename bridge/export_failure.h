// What the bridge's exports tell about a failure beside its message: the
// cause the platform knows, and whether the output itself failed.
#ifndef LUMAROLL_BRIDGE_EXPORT_FAILURE_H_
#define LUMAROLL_BRIDGE_EXPORT_FAILURE_H_

#include <optional>
#include <string>

#include "platform/model/value.h"

namespace bridge {

// The cause of a failed export and whether it is a failure of the output
// directory, which every later export into it would meet as well.
struct ExportFailure {
  std::string cause;
  bool output = false;
};

// The failure of a write into `directory` that failed with `error` (an
// errno value): of the output when the directory cannot take a file (it is
// missing, not a directory or not writable) or the file system refuses more
// (no space, quota, read-only, an I/O error), named by
// the system's text for it; else the system's text for `error`, not of the
// output.
ExportFailure write_failure(const std::string& directory, int error);

// write_failure for a write whose failure is known by the system's text for
// its error only, as the resource manager reports it.
ExportFailure write_failure_from_text(const std::string& directory,
                                      const std::string& error_text);

// The first line of a platform's error text, as a cause.
std::string cause_from_text(const std::string& text);

// Adds "cause" (when known) and "output": true (when so) to the error
// document `doc`.
void add_failure(platform::Value& doc, const ExportFailure& failure);

}  // namespace bridge

#endif  // LUMAROLL_BRIDGE_EXPORT_FAILURE_H_
