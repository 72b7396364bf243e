// Directories made with their parents. Each level gets its own mkdir:
// std::filesystem::create_directories of libstdc++ 12 fails with
// ENAMETOOLONG on paths past about 2,000 bytes, far below the system's
// limit, which a deep album reaches.
#include "base/directories.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstddef>

namespace base {
namespace {

std::error_code makeOne(const std::string& dir) {
  if (mkdir(dir.c_str(), 0777) == 0) return {};
  const int error = errno;
  struct stat st;
  if (error == EEXIST && stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::make_error_code(std::errc::not_a_directory);
  }
  return {error, std::generic_category()};
}

}  // namespace

std::error_code createDirectories(const std::string& path) {
  std::error_code ec = makeOne(path);
  if (ec != std::errc::no_such_file_or_directory) return ec;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;
    ec = makeOne(path.substr(0, slash));
    if (ec) return ec;
  }
  return makeOne(path);
}

}  // namespace base
