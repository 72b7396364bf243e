// The resource manager over the resource's stored data: a file is copied,
// bytes held in memory are written, to a new file or, when asked, over the
// file already there; the completion runs on the file jobs' queue.
#include "platform/managers/resource_manager.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/os/files.h"
#include "platform/os/work_queue.h"

namespace platform {
namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes `bytes` to the new file `path`: into a hidden temporary file beside
// it first, which takes the name only when complete and only when nothing
// is there, so `path` never holds part of the data and nothing is replaced.
bool WriteBytesExclusive(const std::string& bytes, const std::string& path) {
  if (path.empty() || path.back() == '/' ||
      path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    unsigned long long bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
      bits = static_cast<unsigned long long>(getpid()) * 0x9E3779B97F4A7C15ull +
             static_cast<unsigned long long>(attempt);
    }
    char name[40];
    std::snprintf(name, sizeof name, "/.tmp-%016llx", bits);
    temporary = DirectoryOf(path) + name;
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
    // Held while it is written, as the file module's temporary files are.
    if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
  }
  if (fd < 0) return false;
  bool ok = true;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (ok && left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  if (ok) {
    ok = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(),
                   RENAME_NOREPLACE) == 0;
    // Without the no-replace rename, a hard link never replaces either.
    if (!ok && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      ok = link(temporary.c_str(), path.c_str()) == 0;
      if (ok) unlink(temporary.c_str());
    }
  }
  if (!ok) {
    const int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
  }
  return ok;
}

// Writes `data` to `path`: a copy of its file, or its bytes; over a file
// already there only when `replace`.
base::Status Write(const DataSource& data, const std::string& path,
                   bool replace) {
  if (data.bytes == nullptr) {
    return CopyFile(data.path, path,
                    replace ? CopyTarget::kReplace : CopyTarget::kNew);
  }
  if (replace) return WriteDataAtomically(*data.bytes, path);
  return WriteBytesExclusive(*data.bytes, path) ? base::Status()
                                                : base::Status::FromErrno();
}

class CopyingResourceManager : public ResourceManager {
 public:
  // The data is all on this machine, so network access changes nothing.
  void WriteDataForAssetResource(
      const AssetResource& resource, const std::string& path,
      const AssetResourceRequestOptions& options,
      ResourceCompletionHandler completion) override {
    SharedWorkQueue().Async([data = resource.Data(), path,
                             replace = options.replace_existing,
                             completion = std::move(completion)] {
      // The completion runs exactly once, whatever fails: its caller waits
      // for it with no time limit.
      base::Status outcome;
      try {
        outcome = Write(data, path, replace);
      } catch (...) {
        outcome = base::Status::SystemError(ENOMEM);
      }
      try {
        completion(std::move(outcome));
      } catch (...) {
        // A throwing handler loses only its own outcome.
      }
    });
  }
};

std::mutex& InstalledMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<ResourceManager>& Installed() {
  static std::shared_ptr<ResourceManager> installed;
  return installed;
}

}  // namespace

std::shared_ptr<ResourceManager> NewCopyingResourceManager() {
  return std::make_shared<CopyingResourceManager>();
}

ResourceManager& DefaultResourceManager() {
  {
    std::lock_guard<std::mutex> lock(InstalledMutex());
    if (Installed() != nullptr) return *Installed();
  }
  static ResourceManager* copier = new CopyingResourceManager();  // never freed
  return *copier;
}

std::shared_ptr<ResourceManager> SetDefaultResourceManagerForTesting(
    std::shared_ptr<ResourceManager> manager) {
  std::lock_guard<std::mutex> lock(InstalledMutex());
  return std::exchange(Installed(), std::move(manager));
}

}  // namespace platform
