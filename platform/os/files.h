// File operations of the platform layer: directories, existence, size and
// File operations of the platform layer: directories, existence, size and
// times, atomic writes of data, copies of files and renames, on paths of any
// length (long_paths.h). POSIX underneath. Those that change files answer a
// base::Status, whose failure carries the system's errno and its text.
#ifndef LUMAROLL_PLATFORM_OS_FILES_H_
#define LUMAROLL_PLATFORM_OS_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/os/file_status.h"

namespace platform {

// The step in which a file system of the type `file_system_type` (statfs's
// f_type) keeps modification times, in nanoseconds: 2 s on FAT, 1 s on
// HFS+, 10 ms on exFAT, 100 ns on NTFS and SMB shares, else 1 (to the
// nanosecond, or not known to be coarser).
int64_t FileTimeStepOfType(int64_t file_system_type);

// FileTimeStepOfType of the file system holding the open file `fd`; 1 when
// it cannot be told.
int64_t FileTimeStep(int fd);

// Whether `kept`, read back from a file system that keeps times in steps of
// `step` nanoseconds, is `source` as that file system keeps it: the same
// time, or `source` cut down to the step.
bool IsTimeAsKept(const FileTime& kept, const FileTime& source, int64_t step);

// Creates the directory `path` with the default permissions. With
// `intermediates`, missing parents are created too and a directory already
// there (a link to one included) is success; without, the parent must exist
// and nothing may be at `path`. Anything else in the way is failure.
base::Status CreateDirectory(const std::string& path, bool intermediates);

// Whether a file or directory exists at `path`, links followed: a dangling
// link is no file.
bool FileExists(const std::string& path);

// The size in bytes of what is at `path`, itself: a link is not followed.
std::optional<uint64_t> FileSize(const std::string& path);

// What is at `path`: with `follow_links` the file a link leads to, else the
// link itself. Nothing when nothing is there (a dangling link followed
// included).
std::optional<FileStatus> StatFile(const std::string& path, bool follow_links);

// Writes `data` to a new temporary file in the directory of `path`, gives it
// the modification time `modified` when one is given, then renames it over
// `path`: afterwards `path` holds either all of `data` with its time or, on
// failure, whatever it held before, and no temporary file is left. A full
// disk or a file size limit is a failure like any other. Data is not forced
// to the disk (no fsync): the guarantee holds against a failed or killed
// process, not a power cut. The file gets the permission bits `permissions`
// (those of the file the data comes from) masked by the umask, as a copy by
// cp does, else 0666 masked; it is never readable by more than that while
// it is written.
base::Status WriteDataAtomically(
    std::string_view data, const std::string& path,
    std::optional<FileTime> modified = std::nullopt,
    std::optional<uint32_t> permissions = std::nullopt);

// Whether a copy may take the place of a file already at its target.
enum class CopyTarget {
  // The target must not exist (a dangling link there counts as existing).
  kNew,
  // Whatever is at the target, unless a directory, is replaced in one step
  // (a link is replaced itself, never followed).
  kReplace,
};

// Copies the regular file `source` to `target` with the source's
// modification time and permission bits (masked by the umask, as cp does;
// never wider than the source's, set-id bits dropped): the copy is made in a
// temporary file beside `target`, given the time, and put into place only when
// complete, so `target` never holds part of a file nor a whole file with a time
// it does not have. With CopyTarget::kNew it is never put over anything. A
// source that is not a regular file (a FIFO, a device, a directory) is refused
// without being read; a failure leaves no file behind and `target` as it was.
base::Status CopyFile(const std::string& source, const std::string& target,
                      CopyTarget mode);

// CopyFile with CopyTarget::kNew.
base::Status CopyFileExclusive(const std::string& source,
                               const std::string& target);

// Takes away from the regular file `path` itself (never through a link)
// every permission bit not in `allowed`: success when it has none of them
// left, which it may already be; failure when it cannot be changed or is not
// there.
base::Status NarrowPermissions(const std::string& path, uint32_t allowed);

// Renames the file `from` to `to` in one step, replacing a file (not a
// directory) at `to`; links are renamed, never followed.
base::Status RenameFile(const std::string& from, const std::string& to);

// The names of the entries of the directory `path`, "." and ".." left out,
// in no particular order; nothing when it cannot be read.
std::optional<std::vector<std::string>> DirectoryEntries(
    const std::string& path);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_OS_FILES_H_
