// Directories read by descriptor: a stream fdopendir makes of it, fstatat and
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

// Lists a directory and stats or opens what it holds through one descriptor. Open and OpenChild
// both end in FromDescriptor, which hands the descriptor to a DIR stream; from then on the stream
// owns it, and closedir releases both. A moved-from object holds a null stream and is fit only to
// be destroyed or assigned to.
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

// The system calls take C strings, so a name holding a NUL would be cut there: "a\0b" would reach
// "a" instead.
bool IsValidName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos;
}

}  // namespace

// The stream over the directory `fd` opened, which it takes; nothing (errno
// kept) when none can be made.
std::optional<Directory> Directory::FromDescriptor(int fd) {
  if (fd < 0) return std::nullopt;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    // A failed fdopendir leaves the descriptor open, and closing it may overwrite the errno that
    // tells why.
    const int saved = errno;
    close(fd);
    errno = saved;
    return std::nullopt;
  }
  return Directory(stream);
}

std::optional<Directory> Directory::Open(const std::string& path) {
  return FromDescriptor(OpenPath(path, kDirectoryFlags));
}

Directory::Directory(Directory&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  // Without this test a self-move would close the stream and then keep the dangling pointer.
  if (this != &other) {
    if (stream_ != nullptr) closedir(stream_);
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

Directory::~Directory() {
  if (stream_ == nullptr) return;
  const int saved = errno;
  closedir(stream_);
  errno = saved;
}

std::optional<Directory> Directory::OpenChild(const std::string& name) const {
  if (!IsValidName(name)) {
    errno = EINVAL;
    return std::nullopt;
  }
  return FromDescriptor(openat(descriptor(), name.c_str(), kDirectoryFlags));
}

bool Directory::ForEachEntry(const std::function<bool(const Entry&)>& visit) {
  rewinddir(stream_);
  for (;;) {
    // A null from readdir means either the end or an error, and only errno tells which; it is
    // cleared every round because `visit` may have set it.
    errno = 0;
    const struct dirent* entry = readdir(stream_);
    if (entry == nullptr) return errno == 0;
    const char* name = entry->d_name;
    if (name[0] == '.' &&
        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    // The name points into the stream's own entry, which the next readdir may overwrite, so a
    // visitor must copy what it keeps. Stopping early counts as success.
    if (!visit(Entry{name, TypeOf(entry->d_type)})) return true;
  }
}

std::optional<FileStatus> Directory::Status() const {
  struct stat st;
  if (fstat(descriptor(), &st) != 0) return std::nullopt;
  return FileStatusOf(st);
}

std::optional<FileStatus> Directory::StatEntry(const std::string& name,
                                               bool follow_links) const {
  if (!IsValidName(name)) {
    errno = EINVAL;
    return std::nullopt;
  }
  struct stat st;
  if (fstatat(descriptor(), name.c_str(), &st,
              follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return FileStatusOf(st);
}

}  // namespace platform
