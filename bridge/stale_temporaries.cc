// Removing the temporary files a killed run left: only names of the exports'
// own pattern, only regular files no live writer holds. The directory is
// read and changed through its own descriptor, so its depth is no limit.
#include "bridge/stale_temporaries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/os/directory.h"

namespace bridge {
namespace {

// A writer's temporary file changes status as it is written and when its
// time is set, so a file this young may be one whose lock was just let go
// before its rename.
constexpr int kStaleAgeSeconds = 2;

bool IsStale(int directory_fd, const char* name, int min_age_seconds) {
  const int fd =
      openat(directory_fd, name,
             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
               st.st_ctim.tv_sec + min_age_seconds <= time(nullptr) &&
               flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Still the very file looked at.
  struct stat now;
  stale = stale &&
          fstatat(directory_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_ino == st.st_ino && now.st_dev == st.st_dev;
  close(fd);
  return stale;
}

}  // namespace

bool is_temporary_file_name(const std::string& name) {
  constexpr std::string_view kPrefix = ".tmp-";
  if (name.size() != kPrefix.size() + 16 || !name.starts_with(kPrefix)) {
    return false;
  }
  for (size_t i = kPrefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) {
      return false;
    }
  }
  return true;
}

int remove_stale_temporaries(const std::string& directory,
                             int min_age_seconds) {
  if (directory.find('\0') != std::string::npos) return 0;
  std::optional<platform::Directory> dir =
      platform::Directory::Open(directory.empty() ? "." : directory);
  if (!dir.has_value()) return 0;
  const int directory_fd = dir->descriptor();
  int removed = 0;
  dir->ForEachEntry([&](const platform::Directory::Entry& entry) {
    if (is_temporary_file_name(entry.name) &&
        IsStale(directory_fd, entry.name, min_age_seconds) &&
        unlinkat(directory_fd, entry.name, 0) == 0) {
      ++removed;
    }
    return true;
  });
  return removed;
}

void remove_stale_temporaries_once(const std::string& directory) {
  static std::mutex mu;
  static auto* const done = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!done->insert(directory).second) return;
  }
  remove_stale_temporaries(directory, kStaleAgeSeconds);
}

}  // namespace bridge
