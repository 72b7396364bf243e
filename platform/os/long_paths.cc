// Resolution of paths past PATH_MAX a piece at a time, through O_PATH
// descriptors, which need only the search permission a whole path needs.
#include "platform/os/long_paths.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace platform {
namespace {

// Whether the kernel takes `path` whole: it and its NUL fit PATH_MAX.
bool FitsWhole(std::string_view path) { return path.size() < PATH_MAX; }

void CloseKeepingErrno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// Opens the directory `path` (of any length) with O_PATH: each piece of
// less than PATH_MAX bytes ends at a "/" and is opened relative to the
// directory the piece before it opened. Its descriptor, or -1.
int OpenDirectoryPath(std::string_view path) {
  if (FitsWhole(path)) {
    const std::string whole(path);
    return open(whole.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  int dir = AT_FDCWD;
  while (!path.empty()) {
    std::string piece;
    if (FitsWhole(path)) {
      piece = std::string(path);
      path = {};
    } else {
      // The last "/" that leaves the piece within PATH_MAX; a name is never
      // longer than NAME_MAX, so there is one.
      const size_t slash = path.rfind('/', PATH_MAX - 2);
      if (slash == std::string_view::npos) {
        if (dir != AT_FDCWD) close(dir);
        errno = ENAMETOOLONG;
        return -1;
      }
      piece = std::string(path.substr(0, slash + 1));
      path.remove_prefix(slash + 1);
    }
    const int below =
        openat(dir, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir != AT_FDCWD) CloseKeepingErrno(dir);
    if (below < 0) return -1;
    dir = below;
  }
  return dir;
}

}  // namespace

std::optional<PathAt> PathAt::Of(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return std::nullopt;
  }
  if (FitsWhole(path)) return PathAt(AT_FDCWD, path);
  // The last component, trailing "/" kept with it (they ask for a
  // directory), and the parent before it.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (end == 0 || slash == std::string::npos) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  const std::string_view parent = slash == 0
                                      ? std::string_view("/")
                                      : std::string_view(path).substr(0, slash);
  const int dir = OpenDirectoryPath(parent);
  if (dir < 0) return std::nullopt;
  return PathAt(dir, path.substr(slash + 1));
}

PathAt::PathAt(PathAt&& other) noexcept
    : dir_(std::exchange(other.dir_, AT_FDCWD)),
      name_(std::move(other.name_)) {}

PathAt& PathAt::operator=(PathAt&& other) noexcept {
  if (this != &other) {
    if (dir_ != AT_FDCWD) close(dir_);
    dir_ = std::exchange(other.dir_, AT_FDCWD);
    name_ = std::move(other.name_);
  }
  return *this;
}

PathAt::~PathAt() {
  if (dir_ != AT_FDCWD) CloseKeepingErrno(dir_);
}

int OpenPath(const std::string& path, int flags, mode_t mode) {
  if (FitsWhole(path) && path.find('\0') == std::string::npos) {
    return open(path.c_str(), flags, mode);
  }
  const std::optional<PathAt> at = PathAt::Of(path);
  if (!at) return -1;
  return openat(at->dir(), at->name(), flags, mode);
}

}  // namespace platform
