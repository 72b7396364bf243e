// File statuses from stat buffers.
#include "platform/os/file_status.h"

#include <sys/stat.h>

namespace platform {

// Translates a stat buffer without any system call; a FIFO, socket or device leaves all three kind
// flags false.
FileStatus FileStatusOf(const struct stat& st) {
  FileStatus status;
  status.regular = S_ISREG(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  status.link = S_ISLNK(st.st_mode);
  status.size = static_cast<uint64_t>(st.st_size);
  status.modified = FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                             static_cast<int64_t>(st.st_mtim.tv_nsec)};
  // Drops the file type, set-id and sticky bits: mode 0104755 gives 0755.
  status.permissions = static_cast<uint32_t>(st.st_mode & 0777);
  status.device = static_cast<uint64_t>(st.st_dev);
  status.inode = static_cast<uint64_t>(st.st_ino);
  return status;
}

}  // namespace platform
