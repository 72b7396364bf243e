// Directories read by descriptor: fdopendir over a duplicate, fstatat and
// openat relative to the directory's own descriptor.
#include "platform/os/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os/long_paths.h"

namespace platform {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

Directory::EntryType TypeOf(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return Directory::EntryType::kFile;
    case DT_DIR:
      return Directory::EntryType::kDirectory;
    case DT_LNK:
      return Directory::EntryType::kLink;
    case DT_UNKNOWN:
      return Directory::EntryType::kUnknown;
    default:
      return Directory::EntryType::kOther;
  }
}

bool IsValidName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<Directory> Directory::Open(const std::string& path) {
  const int fd = OpenPath(path, kDirectoryFlags);
  if (fd < 0) return std::nullopt;
  return Directory(fd);
}

Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ < 0) return;
  const int saved = errno;
  close(fd_);
  errno = saved;
}

std::optional<Directory> Directory::OpenChild(const std::string& name) const {
  if (!IsValidName(name)) {
    errno = EINVAL;
    return std::nullopt;
  }
  const int fd = openat(fd_, name.c_str(), kDirectoryFlags);
  if (fd < 0) return std::nullopt;
  return Directory(fd);
}

bool Directory::ForEachEntry(
    const std::function<bool(const Entry&)>& visit) const {
  // The stream owns the duplicate; rewound, since duplicates share the
  // position an earlier listing left.
  const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* stream = fdopendir(copy);
  if (stream == nullptr) {
    const int saved = errno;
    close(copy);
    errno = saved;
    return false;
  }
  rewinddir(stream);
  bool ok = true;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(stream);
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' &&
        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    if (!visit(Entry{name, TypeOf(entry->d_type)})) break;
  }
  const int saved = errno;
  closedir(stream);
  errno = saved;
  return ok;
}

std::optional<FileStatus> Directory::Status() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return std::nullopt;
  return FileStatusOf(st);
}

std::optional<FileStatus> Directory::StatEntry(const std::string& name,
                                               bool follow_links) const {
  if (!IsValidName(name)) {
    errno = EINVAL;
    return std::nullopt;
  }
  struct stat st;
  if (fstatat(fd_, name.c_str(), &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) !=
      0) {
    return std::nullopt;
  }
  return FileStatusOf(st);
}

}  // namespace platform
