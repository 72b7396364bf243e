// A regular file opened for reading, the one way the platform layer opens
// the files it reads: its descriptor and the status of that very file, and
// a private copy of its bytes taken through the descriptor.
#ifndef LUMAROLL_PLATFORM_OS_OPENED_FILE_H_
#define LUMAROLL_PLATFORM_OS_OPENED_FILE_H_

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// Whether a link at the path itself is followed when it is opened.
enum class FollowLinks { kYes, kNo };

// An open regular file: its descriptor (closed with the object) and its
// status when opened. Whatever is later done to the path (a rename over it,
// a rewrite, a truncation), reads through the descriptor reach this file,
// and `status()` is this file's.
class OpenedFile {
 public:
  OpenedFile() = default;
  OpenedFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}
  OpenedFile(OpenedFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}
  OpenedFile& operator=(OpenedFile&& other) noexcept;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();

  int fd() const { return fd_; }
  const struct stat& status() const { return status_; }
  uint64_t size() const { return static_cast<uint64_t>(status_.st_size); }

 private:
  int fd_ = -1;
  struct stat status_ {};
};

// The file at `path` opened for reading, or the reason it is not: a path
// that is empty or holds a NUL, one that cannot be opened, or something
// other than a regular file. Opening never waits (a FIFO or a device is
// refused once open, unread) and never makes a terminal the process's.
struct OpenedFileResult {
  std::optional<OpenedFile> file;
  std::string error;  // empty when `file` is there
};
OpenedFileResult OpenRegularFile(const std::string& path,
                                 FollowLinks follow = FollowLinks::kYes);

// Up to `n` bytes of `fd` from `offset` (positioned reads, the descriptor's
// own position untouched); fewer only at the end of the file or on a read
// error.
std::string ReadFileBytes(int fd, uint64_t offset, size_t n);

// A private copy of the whole of `file`, read through its descriptor: what
// the file held when it was opened, or nothing, with the reason in `error`,
// when it is larger than `max_bytes`, memory for the copy is short, or it
// is found shorter or longer than its size when opened (it changed while
// it was read). Decoders read the copy, never a mapping of a file that
// another process can cut short.
std::optional<std::string> ReadWholeFile(const OpenedFile& file,
                                         uint64_t max_bytes,
                                         std::string* error);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_OS_OPENED_FILE_H_
