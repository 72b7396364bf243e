// Regular files opened for reading, and copies of their bytes taken through
// the descriptor (see opened_file.h).
#include "platform/os/opened_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/os/long_paths.h"

namespace platform {

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) close(fd_);
}

OpenedFileResult OpenRegularFile(const std::string& path, FollowLinks follow) {
  OpenedFileResult result;
  if (path.empty() || path.find('\0') != std::string::npos) {
    result.error = "invalid path";
    return result;
  }
  // O_NONBLOCK: opening a FIFO or a device must not wait; only a regular
  // file is read, through this descriptor, so the check holds for the reads.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (follow == FollowLinks::kNo) flags |= O_NOFOLLOW;
  const int fd = OpenPath(path, flags);
  if (fd < 0) {
    result.error = std::string("cannot open: ") + std::strerror(errno);
    return result;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    result.error = "not a regular file";
    return result;
  }
  result.file.emplace(fd, status);
  return result;
}

std::string ReadFileBytes(int fd, uint64_t offset, size_t n) {
  std::string bytes(n, '\0');
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, bytes.data() + done, n - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::optional<std::string> ReadWholeFile(const OpenedFile& file,
                                         uint64_t max_bytes,
                                         std::string* error) {
  const uint64_t size = file.size();
  if (size > max_bytes) {
    *error = "file too large to read: " + std::to_string(size) + " bytes";
    return std::nullopt;
  }
  std::string data;
  try {
    // A byte more than the size, to see a file that grew.
    data.resize(static_cast<size_t>(size) + 1);
  } catch (const std::bad_alloc&) {
    *error = "out of memory reading the file";
    return std::nullopt;
  }
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t got = pread(file.fd(), data.data() + done, data.size() - done,
                              static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string("cannot read: ") + std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  if (done != size) {
    *error = "file changed while it was read";
    return std::nullopt;
  }
  data.resize(done);
  return data;
}

}  // namespace platform
