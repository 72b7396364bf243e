// File operations of the platform layer over POSIX and Linux system calls.
#include "platform/os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/directories.h"
#include "base/status.h"
#include "platform/os/directory.h"
#include "platform/os/files_testing.h"
#include "platform/os/long_paths.h"

namespace platform {
namespace {

// Largest request handed to one kernel copy or write.
constexpr size_t kMaxTransfer = size_t{1} << 30;
// Buffer of the plain read-and-write copy.
constexpr size_t kCopyBufferSize = size_t{256} << 10;
// Attempts at a fresh temporary name before giving up.
constexpr int kTemporaryNameAttempts = 64;

bool IsValidPath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

// A path naming a file: valid and not ending in "/".
bool IsValidFilePath(const std::string& path) {
  if (!IsValidPath(path)) {
    errno = EINVAL;
    return false;
  }
  if (path.back() == '/') {
    errno = EISDIR;
    return false;
  }
  return true;
}

FileTime TimeOf(const struct timespec& t) {
  return FileTime{static_cast<int64_t>(t.tv_sec),
                  static_cast<int64_t>(t.tv_nsec)};
}

// The system calls below on paths of any length: each path stands for its
// PathAt, and fails as the call would when that cannot be had.
int StatPath(const std::string& path, struct stat* st, bool follow_links) {
  const std::optional<PathAt> at = PathAt::Of(path);
  if (!at) return -1;
  return fstatat(at->dir(), at->name(), st,
                 follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}

int MakeDirectoryPath(const std::string& path) {
  const std::optional<PathAt> at = PathAt::Of(path);
  if (!at) return -1;
  return mkdirat(at->dir(), at->name(), 0777);
}

int UnlinkPath(const std::string& path) {
  const std::optional<PathAt> at = PathAt::Of(path);
  if (!at) return -1;
  return unlinkat(at->dir(), at->name(), 0);
}

// renameat2 of two paths, with its `flags`; link(2) when `hard_link`.
int RenamePaths(const std::string& from, const std::string& to,
                unsigned flags = 0, bool hard_link = false) {
  const std::optional<PathAt> from_at = PathAt::Of(from);
  if (!from_at) return -1;
  const std::optional<PathAt> to_at = PathAt::Of(to);
  if (!to_at) return -1;
  if (hard_link) {
    return linkat(from_at->dir(), from_at->name(), to_at->dir(), to_at->name(),
                  0);
  }
  return renameat2(from_at->dir(), from_at->name(), to_at->dir(), to_at->name(),
                   flags);
}

// Gives the open file `fd` the modification time `modified`; its access
// time stays as it is.
bool SetModificationTime(int fd, const FileTime& modified) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(modified.seconds);
  times[1].tv_nsec = static_cast<long>(modified.nanoseconds);
  return futimens(fd, times) == 0;
}

std::mutex& PlacementHookMutex() {
  static std::mutex mu;
  return mu;
}

std::function<void(const std::string&)>& PlacementHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Runs the hook a test installed, if any, just before a complete copy
// takes its name.
void BeforePlacement(const std::string& target) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(PlacementHookMutex());
    hook = PlacementHook();
  }
  if (hook) hook(target);
}

// The directory holding the file `path` names.
std::string ParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Success, or the failure errno tells.
base::Status Outcome(bool ok) {
  return ok ? base::Status() : base::Status::FromErrno();
}

// Removes a file this module made, keeping errno for the caller.
void RemoveQuietly(const std::string& path) {
  const int saved = errno;
  UnlinkPath(path);
  errno = saved;
}

void CloseQuietly(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

uint64_t RandomBits() {
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<uint64_t>(getpid()) << 32 ^
           static_cast<uint64_t>(time(nullptr));
  }
  // The counter keeps names apart even if the random bits repeat.
  return bits ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
}

// Creates a new, empty, hidden file ".tmp-<16 hex digits>" in `directory`
// with the permission bits `permissions` masked by the umask, never reusing
// a name, locked (flock) for as long as it is open. Its descriptor (open for
// writing whatever the bits), or -1.
int CreateTemporaryFile(const std::string& directory, uint32_t permissions,
                        std::string* path) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".tmp-%016llx",
                  static_cast<unsigned long long>(RandomBits()));
    *path = directory;
    if (path->back() != '/') path->push_back('/');
    path->append(name);
    const int fd = OpenPath(*path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            static_cast<mode_t>(permissions & 0777));
    if (fd >= 0) {
      // Held while the file is written: a later run removes only the
      // temporary files no process holds, those a killed run left.
      flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Keeps SIGXFSZ from ending the process while this thread writes: past the
// file size limit, the write then fails with EFBIG. A signal raised for this
// thread in the meantime is taken away before the mask is restored.
class FileSizeSignalGuard {
 public:
  FileSizeSignalGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    was_blocked_ = sigismember(&old_, SIGXFSZ) == 1;
  }
  ~FileSizeSignalGuard() {
    if (was_blocked_) return;
    const int saved = errno;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
      const struct timespec now = {0, 0};
      sigtimedwait(&set_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  FileSizeSignalGuard(const FileSizeSignalGuard&) = delete;
  FileSizeSignalGuard& operator=(const FileSizeSignalGuard&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
  bool was_blocked_ = false;
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n =
        write(fd, data, size < kMaxTransfer ? size : kMaxTransfer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Errors by which a kernel copy says it cannot do this pair of files.
bool IsUnsupportedCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS ||
         error == EOPNOTSUPP;
}

// Copies from the current position of `in` to its end onto `out`: in the
// kernel (copy_file_range, else sendfile) where it can, else by reading and
// writing. Both descriptors' positions advance, so a change of method goes
// on where the last one stopped.
bool CopyContents(int in, int out) {
  enum class Method { kCopyFileRange, kSendfile, kReadWrite };
  Method method = Method::kCopyFileRange;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n = 0;
    switch (method) {
      case Method::kCopyFileRange:
        n = copy_file_range(in, nullptr, out, nullptr, kMaxTransfer, 0);
        break;
      case Method::kSendfile:
        n = sendfile(out, in, nullptr, kMaxTransfer);
        break;
      case Method::kReadWrite:
        if (buffer.empty()) buffer.resize(kCopyBufferSize);
        n = read(in, buffer.data(), buffer.size());
        if (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
          return false;
        }
        break;
    }
    if (n > 0) continue;
    if (n == 0) {
      // The kernel copies also stop at 0 for files whose size they do not
      // see (procfs, some network file systems); a read makes sure.
      if (method == Method::kReadWrite) return true;
      method = Method::kReadWrite;
      continue;
    }
    if (errno == EINTR) continue;
    if (method == Method::kReadWrite || !IsUnsupportedCopy(errno)) {
      return false;
    }
    method = method == Method::kCopyFileRange ? Method::kSendfile
                                              : Method::kReadWrite;
  }
}

// Gives the complete file `temporary` the name `target`, failing when
// anything is there already.
bool PlaceWithoutReplacing(const std::string& temporary,
                           const std::string& target) {
  if (RenamePaths(temporary, target, RENAME_NOREPLACE) == 0) {
    return true;
  }
  // File systems without the no-replace rename mostly have hard links,
  // which never replace either.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  if (RenamePaths(temporary, target, 0, /*hard_link=*/true) != 0) return false;
  UnlinkPath(temporary);
  return true;
}

}  // namespace

base::Status CreateDirectory(const std::string& path, bool intermediates) {
  if (!IsValidPath(path)) {
    errno = EINVAL;
    return base::Status::FromErrno();
  }
  if (!intermediates) return Outcome(MakeDirectoryPath(path) == 0);
  if (const std::error_code ec = base::createDirectories(path)) {
    // A file in the way reads as the name being taken, as mkdir says it.
    errno = ec == std::errc::not_a_directory ? EEXIST : ec.value();
    return base::Status::FromErrno();
  }
  return base::Status();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return IsValidPath(path) && StatPath(path, &st, /*follow_links=*/true) == 0;
}

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat st;
  if (!IsValidPath(path) || StatPath(path, &st, /*follow_links=*/false) != 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

int64_t FileTimeStepOfType(int64_t file_system_type) {
  // The kernel's own names of the types that linux/magic.h leaves out.
  constexpr int64_t kNtfsMagic = 0x5346544e;
  constexpr int64_t kHfsPlusMagic = 0x482b;
  switch (file_system_type) {
    case MSDOS_SUPER_MAGIC:
      return 2'000'000'000;
    case kHfsPlusMagic:
      return 1'000'000'000;
    case EXFAT_SUPER_MAGIC:
      return 10'000'000;
    case kNtfsMagic:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
      return 100;
    default:
      return 1;
  }
}

int64_t FileTimeStep(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return 1;
  // f_type is a signed word whose magic values may have the top bit set.
  return FileTimeStepOfType(static_cast<int64_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(fs.f_type))));
}

bool IsTimeAsKept(const FileTime& kept, const FileTime& source, int64_t step) {
  if (kept == source) return true;
  if (step <= 1) return false;
  int64_t seconds = 0;
  if (__builtin_sub_overflow(source.seconds, kept.seconds, &seconds) ||
      seconds < 0 || seconds > step / 1'000'000'000 + 1) {
    return false;
  }
  const int64_t nanoseconds =
      seconds * 1'000'000'000 + (source.nanoseconds - kept.nanoseconds);
  return nanoseconds >= 0 && nanoseconds < step;
}

std::optional<FileStatus> StatFile(const std::string& path, bool follow_links) {
  struct stat st;
  if (!IsValidPath(path)) {
    errno = EINVAL;
    return std::nullopt;
  }
  if (StatPath(path, &st, follow_links) != 0) return std::nullopt;
  return FileStatusOf(st);
}

base::Status WriteDataAtomically(std::string_view data, const std::string& path,
                                 std::optional<FileTime> modified,
                                 std::optional<uint32_t> permissions) {
  if (!IsValidFilePath(path)) return base::Status::FromErrno();
  std::string temporary;
  const int fd = CreateTemporaryFile(ParentDirectory(path),
                                     permissions.value_or(0666), &temporary);
  if (fd < 0) return base::Status::FromErrno();
  FileSizeSignalGuard guard;
  bool ok = WriteAll(fd, data.data(), data.size());
  // The time is set last: a write after it would change it again.
  if (ok && modified) ok = SetModificationTime(fd, *modified);
  if (!ok) CloseQuietly(fd);
  // close reports the write errors some file systems only find then.
  if (ok && close(fd) != 0) ok = false;
  if (ok && RenamePaths(temporary, path) == 0) return base::Status();
  RemoveQuietly(temporary);
  return base::Status::FromErrno();
}

base::Status CopyFile(const std::string& source, const std::string& target,
                      CopyTarget mode) {
  if (!IsValidFilePath(source) || !IsValidFilePath(target))
    return base::Status::FromErrno();
  // Opening a FIFO or a device must not wait for a peer, and only a regular
  // file is read.
  const int in = OpenPath(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return base::Status::FromErrno();
  struct stat st;
  if (fstat(in, &st) != 0) {
    CloseQuietly(in);
    return base::Status::FromErrno();
  }
  if (!S_ISREG(st.st_mode)) {
    close(in);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return base::Status::FromErrno();
  }
  const int flags = fcntl(in, F_GETFL);
  if (flags >= 0) fcntl(in, F_SETFL, flags & ~O_NONBLOCK);
  // Fail early for a name in use (or, when replacing, a directory there);
  // the final step is what guarantees it.
  struct stat existing;
  if (StatPath(target, &existing, /*follow_links=*/false) == 0 &&
      (mode == CopyTarget::kNew || S_ISDIR(existing.st_mode))) {
    close(in);
    errno = S_ISDIR(existing.st_mode) ? EISDIR : EEXIST;
    return base::Status::FromErrno();
  }
  std::string temporary;
  // The kernel masks the bits with the umask, as for cp's new files.
  const int out = CreateTemporaryFile(
      ParentDirectory(target), static_cast<uint32_t>(st.st_mode), &temporary);
  if (out < 0) {
    CloseQuietly(in);
    return base::Status::FromErrno();
  }
  FileSizeSignalGuard guard;
  bool ok = CopyContents(in, out);
  CloseQuietly(in);
  // The time of the data copied, from the descriptor read.
  if (ok) ok = SetModificationTime(out, TimeOf(st.st_mtim));
  if (!ok) CloseQuietly(out);
  if (ok && close(out) != 0) ok = false;
  if (ok) {
    BeforePlacement(target);
    ok = mode == CopyTarget::kNew ? PlaceWithoutReplacing(temporary, target)
                                  : RenamePaths(temporary, target) == 0;
    if (ok) return base::Status();
  }
  RemoveQuietly(temporary);
  return base::Status::FromErrno();
}

base::Status CopyFileExclusive(const std::string& source,
                               const std::string& target) {
  return CopyFile(source, target, CopyTarget::kNew);
}

base::Status NarrowPermissions(const std::string& path, uint32_t allowed) {
  if (!IsValidFilePath(path)) return base::Status::FromErrno();
  const int fd =
      OpenPath(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return base::Status::FromErrno();
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  const mode_t wider = st.st_mode & 07777 & ~static_cast<mode_t>(allowed);
  if (ok && wider != 0) ok = fchmod(fd, st.st_mode & 07777 & ~wider) == 0;
  CloseQuietly(fd);
  return Outcome(ok);
}

base::Status RenameFile(const std::string& from, const std::string& to) {
  if (!IsValidFilePath(from) || !IsValidFilePath(to))
    return base::Status::FromErrno();
  return Outcome(RenamePaths(from, to) == 0);
}

std::optional<std::vector<std::string>> DirectoryEntries(
    const std::string& path) {
  if (!IsValidPath(path)) {
    errno = EINVAL;
    return std::nullopt;
  }
  std::optional<Directory> dir = Directory::Open(path);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  if (!dir->ForEachEntry([&](const Directory::Entry& entry) {
        names.emplace_back(entry.name);
        return true;
      })) {
    return std::nullopt;
  }
  return names;
}

std::function<void(const std::string&)> SetCopyPlacementHookForTesting(
    std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(PlacementHookMutex());
  return std::exchange(PlacementHook(), std::move(hook));
}

}  // namespace platform
