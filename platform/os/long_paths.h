// Paths of any length: a path past PATH_MAX, which the kernel refuses whole,
// is resolved a piece at a time, each piece relative to the directory the
// one before it opened.
#ifndef LUMAROLL_PLATFORM_OS_LONG_PATHS_H_
#define LUMAROLL_PLATFORM_OS_LONG_PATHS_H_

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// A directory descriptor and a name relative to it that stand for one path:
// the path itself (against the working directory) when it fits PATH_MAX,
// else its parent directory, opened a piece at a time, and its last
// component. For the *at system calls.
class PathAt {
 public:
  // Nothing when the path is empty or holds a NUL (EINVAL), or when its
  // parent cannot be opened (errno tells why).
  static std::optional<PathAt> Of(const std::string& path);

  PathAt(PathAt&& other) noexcept;
  PathAt& operator=(PathAt&& other) noexcept;
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;
  ~PathAt();

  int dir() const { return dir_; }
  const char* name() const { return name_.c_str(); }

 private:
  PathAt(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}

  int dir_;  // AT_FDCWD or a descriptor of its own
  std::string name_;
};

// open(2) of a path of any length, with the same flags, mode and outcome.
int OpenPath(const std::string& path, int flags, mode_t mode = 0);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_OS_LONG_PATHS_H_
