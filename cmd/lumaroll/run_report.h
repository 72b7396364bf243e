// The account an export run gives of itself beyond the progress line: every
// photo or album that failed, with its cause, the outputs already current,
// and the failure of the output that ends the run.
#ifndef LUMAROLL_CMD_LUMAROLL_RUN_REPORT_H_
#define LUMAROLL_CMD_LUMAROLL_RUN_REPORT_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "internal/photos/photos.h"

namespace lumaroll {

class RunReport {
 public:
  // `update`: the run keeps current outputs (--update) and says how many.
  explicit RunReport(bool update) : update_(update) {}

  // Counts the outcome of exporting the photo `what` (its album's path and
  // file name) into the directory `dir`. False when the output itself
  // failed: the run must stop, as every later export would fail alike.
  bool countExport(const photos::Result<photos::ExportResult>& result,
                   const std::string& what, const std::string& dir);

  // Counts the album `what` whose photos cannot be listed, as a failure.
  void countUnreadableAlbum(const std::string& what,
                            const photos::Error& error);

  // Successes, current outputs kept included.
  int64_t exported() const { return exported_; }
  // Outputs written by this run: the successes less those kept current.
  int64_t written() const { return exported_ - current_; }
  int64_t failed() const { return static_cast<int64_t>(failures_.size()); }
  // Whether the output failed; then outputFailure() is its line's text.
  bool outputFailed() const { return !outputFailure_.empty(); }
  const std::string& outputFailure() const { return outputFailure_; }

  // One line per failure, each after a line feed: "\nfailed: <what>:
  // <error>[: <cause>]". Nothing when nothing failed.
  std::string failureLines() const;
  // " (<n> already current)" with --update, else "".
  std::string currentNote() const;
  // "<n> failed (named above)\n" when anything failed, else "".
  std::string failedCountLine() const;

 private:
  struct Failure {
    std::string what;
    photos::Error error;
  };

  bool update_;
  int64_t exported_ = 0;
  int64_t current_ = 0;
  std::vector<Failure> failures_;
  std::string outputFailure_;
};

}  // namespace lumaroll

#endif  // LUMAROLL_CMD_LUMAROLL_RUN_REPORT_H_
