// Making a directory with its missing parents.
#ifndef LUMAROLL_BASE_DIRECTORIES_H_
#define LUMAROLL_BASE_DIRECTORIES_H_

#include <string>
#include <system_error>

namespace base {

// Makes the directory `path` with its missing parents (mode 0777 less the
// umask). An existing directory is success; an existing non-directory is
// std::errc::not_a_directory; otherwise the first mkdir's error.
std::error_code createDirectories(const std::string& path);

}  // namespace base

#endif  // LUMAROLL_BASE_DIRECTORIES_H_
