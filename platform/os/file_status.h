// What a stat of a file tells: its kind, size, modification time to the
// nanosecond, permission bits and identity.
#ifndef LUMAROLL_PLATFORM_OS_FILE_STATUS_H_
#define LUMAROLL_PLATFORM_OS_FILE_STATUS_H_

#include <cstdint>

struct stat;

namespace platform {

// A modification time to the nanosecond, before 1970 (negative seconds) or
// in the future included.
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;  // 0 to 999999999

  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What a stat of one path tells.
struct FileStatus {
  bool regular = false;    // a regular file
  bool directory = false;  // a directory
  bool link = false;       // a symbolic link (only when links are not followed)
  uint64_t size = 0;
  FileTime modified;
  uint32_t permissions = 0;  // the permission bits, 0777 at most
  // The file's identity: no two files at once have the same pair.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// What the stat buffer `st` tells.
FileStatus FileStatusOf(const struct stat& st);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_OS_FILE_STATUS_H_
