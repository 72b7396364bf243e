// Directories made with their parents. Each level gets its own mkdir:
// std::filesystem::create_directories of libstdc++ 12 fails with
// ENAMETOOLONG on paths past about 2,000 bytes, far below the system's
// limit, which a deep album reaches; past that limit, each level is made
// relative to a descriptor of the one above.
#include "base/directories.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

namespace base {
namespace {

// Makes the directory `name` relative to the directory `parent`.
std::error_code makeOne(int parent, const char* name) {
  if (mkdirat(parent, name, 0777) == 0) return {};
  const int error = errno;
  struct stat st;
  if (error == EEXIST && fstatat(parent, name, &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::make_error_code(std::errc::not_a_directory);
  }
  return {error, std::generic_category()};
}

}  // namespace

std::error_code createDirectories(const std::string& path) {
  std::error_code ec = makeOne(AT_FDCWD, path.c_str());
  if (ec != std::errc::no_such_file_or_directory &&
      ec != std::errc::filename_too_long) {
    return ec;
  }
  // Level by level, each made relative to a descriptor of the one above, so
  // that a path past PATH_MAX is made like a shorter one.
  int parent = path.starts_with('/')
                   ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                   : AT_FDCWD;
  if (parent == -1) return {errno, std::generic_category()};
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    ec = makeOne(parent, name.c_str());
    const int below =
        ec ? -1
           : openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!ec && below < 0) ec = {errno, std::generic_category()};
    if (parent != AT_FDCWD) close(parent);
    if (ec) return ec;
    parent = below;
  }
  if (parent != AT_FDCWD) close(parent);
  return {};
}

}  // namespace base
