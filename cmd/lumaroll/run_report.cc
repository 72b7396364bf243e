// The account of an export run: failures named with their causes, the
// outputs kept current, and the output failure that ends a run.
#include "cmd/lumaroll/run_report.h"

#include <string>

namespace lumaroll {

bool RunReport::countExport(const photos::Result<photos::ExportResult>& result,
                            const std::string& what, const std::string& dir) {
  if (result.ok()) {
    ++exported_;
    // Only a run that asked to keep current outputs counts them apart.
    if (update_ && result.value.Current) ++current_;
    return true;
  }
  if (result.error.outputFailed()) {
    const std::string& cause = result.error.cause();
    outputFailure_ = "cannot write to " + dir + ": " +
                     (cause.empty() ? result.error.message() : cause);
    return false;
  }
  failures_.push_back({what, result.error});
  return true;
}

void RunReport::countUnreadableAlbum(const std::string& what,
                                     const photos::Error& error) {
  failures_.push_back({what, error});
}

std::string RunReport::failureLines() const {
  std::string lines;
  for (const Failure& f : failures_) {
    lines += "\nfailed: " + f.what + ": " + f.error.message();
    if (!f.error.cause().empty() && f.error.cause() != f.error.message()) {
      lines += ": " + f.error.cause();
    }
  }
  return lines;
}

std::string RunReport::currentNote() const {
  if (!update_) return "";
  return " (" + std::to_string(current_) + " already current)";
}

std::string RunReport::failedCountLine() const {
  if (failures_.empty()) return "";
  return std::to_string(failures_.size()) + " failed (named above)\n";
}

}  // namespace lumaroll
