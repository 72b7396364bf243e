// The causes of failed exports: a write's error told apart as a failure of
// the output directory or of the one file, and the keys that carry them in
// an export's error document.
#include "bridge/export_failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace bridge {
namespace {

// Errors by which a file system refuses to take more, whatever the file. A
// file size limit (EFBIG) is not one: a smaller file still fits.
bool IsOutputErrno(int error) {
  return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO;
}

// Why `directory` cannot take a new file, when it cannot.
std::optional<std::string> DirectoryProblem(const std::string& directory) {
  if (directory.find('\0') != std::string::npos) return std::nullopt;
  const std::string path = directory.empty() ? "." : directory;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (access(path.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return std::nullopt;
}

}  // namespace

ExportFailure write_failure(const std::string& directory, int error) {
  if (std::optional<std::string> problem = DirectoryProblem(directory)) {
    return {std::move(*problem), true};
  }
  return {std::strerror(error), IsOutputErrno(error)};
}

ExportFailure write_failure_from_text(const std::string& directory,
                                      const std::string& error_text) {
  if (std::optional<std::string> problem = DirectoryProblem(directory)) {
    return {std::move(*problem), true};
  }
  for (const int error : {ENOSPC, EDQUOT, EROFS, EIO}) {
    if (error_text == std::strerror(error)) return {error_text, true};
  }
  return {error_text, false};
}

std::string cause_from_text(const std::string& text) {
  // libvips' words for bytes none of its loaders takes.
  if (text.find("not in a known format") != std::string::npos ||
      text.find("is not a known file format") != std::string::npos) {
    return "not a readable image";
  }
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

void add_failure(platform::Value& doc, const ExportFailure& failure) {
  // A cause that is no valid UTF-8 (a file name in a decoder's text) would
  // make the whole document unwritable: it is left out instead.
  if (!failure.cause.empty() && platform::IsValidUTF8(failure.cause)) {
    doc.Set("cause", platform::Value::String(failure.cause));
  }
  if (failure.output) doc.Set("output", platform::Value::Bool(true));
}

}  // namespace bridge
