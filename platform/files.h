// File operations of the platform layer: directories, existence and size,
// atomic writes of data and exclusive copies of files. POSIX underneath.
// Each returns its outcome; on failure errno tells why.
#ifndef LUMAROLL_PLATFORM_FILES_H_
#define LUMAROLL_PLATFORM_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Creates the directory `path` with the default permissions. With
// `intermediates`, missing parents are created too and a directory already
// there (a link to one included) is success; without, the parent must exist
// and nothing may be at `path`. Anything else in the way is failure.
bool CreateDirectory(const std::string& path, bool intermediates);

// Whether a file or directory exists at `path`, links followed: a dangling
// link is no file.
bool FileExists(const std::string& path);

// The size in bytes of what is at `path`, itself: a link is not followed.
std::optional<uint64_t> FileSize(const std::string& path);

// Writes `data` to a new temporary file in the directory of `path`, then
// renames it over `path`: afterwards `path` holds either all of `data` or,
// on failure, whatever it held before, and no temporary file is left. A
// full disk or a file size limit is a failure like any other. Data is not
// forced to the disk (no fsync): the guarantee holds against a failed or
// killed process, not a power cut.
bool WriteDataAtomically(std::string_view data, const std::string& path);

// Copies the regular file `source` to `target`, which must not exist (a
// dangling link there counts as existing): the copy is made in a temporary
// file beside `target` and put into place only when complete, and never over
// anything, so `target` never holds part of a file. A source that is not a
// regular file (a FIFO, a device, a directory) is refused without being
// read; a failure leaves no file behind.
bool CopyFileExclusive(const std::string& source, const std::string& target);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FILES_H_
