// Private, consistent snapshots of a database and its write-ahead log, and
// their removal at the process's end.
#include "platform/library/database_snapshot.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace platform {
namespace {

// Copies a database file and its "-wal" log into a fresh directory, and accepts the copy only when
// stat answers the same for both sources before and after. The directory enters a mutex-guarded
// set before anything is copied, so an exit handler can delete whatever is still there when the
// process ends. A snapshot given up on after a failed copy or the last attempt goes through the
// same removal as one a caller has finished with.
constexpr int kCopyAttempts = 5;
constexpr auto kRetryPause = std::chrono::milliseconds(200);

std::mutex& SnapshotsMutex() {
  static std::mutex mu;
  return mu;
}

// Snapshots not yet removed; whatever is left goes at exit.
std::set<std::string>& LiveSnapshots() {
  // Never deleted, because RemoveLeftSnapshots reads the set during exit, when a static object
  // could already be destroyed.
  static std::set<std::string>* live = new std::set<std::string>();
  return *live;
}

void RemoveLeftSnapshots() {
  std::lock_guard<std::mutex> lock(SnapshotsMutex());
  for (const std::string& dir : LiveSnapshots()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  LiveSnapshots().clear();
}

void Register(const std::string& dir) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(RemoveLeftSnapshots); });
  std::lock_guard<std::mutex> lock(SnapshotsMutex());
  LiveSnapshots().insert(dir);
}

// What tells that a file changed while it was copied.
struct FileState {
  // The defaults stand for a file that is not there, so a log absent both before and after the
  // copy compares equal.
  bool exists = false;
  off_t size = 0;
  int64_t mtime_ns = 0;
  ino_t ino = 0;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return {
      true, st.st_size,
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
      st.st_ino};
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> TakeDatabaseSnapshot(const std::string& database,
                                                std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  pattern += "/lumaroll-snapshot.XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so from here on pattern is the
  // directory's path.
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make a snapshot directory in " +
             pattern.substr(0, pattern.rfind('/')) + ": " + strerror(errno);
    return std::nullopt;
  }
  const std::string dir = pattern;
  Register(dir);
  const std::string wal = database + "-wal";
  const std::string copy = dir + "/" + BaseName(database);
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kRetryPause);
    const FileState db_before = StateOf(database);
    const FileState wal_before = StateOf(wal);
    std::error_code ec;
    // A log left by an earlier attempt must go: if the source's log has vanished since, the old
    // one would lie beside a newer database.
    std::filesystem::remove(copy + "-wal", ec);
    std::filesystem::remove(copy + "-shm", ec);
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    if (!std::filesystem::copy_file(database, copy, overwrite, ec)) {
      *error = "cannot copy " + database + ": " + ec.message();
      RemoveDatabaseSnapshot(dir);
      return std::nullopt;
    }
    if (wal_before.exists &&
        !std::filesystem::copy_file(wal, copy + "-wal", overwrite, ec)) {
      *error = "cannot copy " + wal + ": " + ec.message();
      RemoveDatabaseSnapshot(dir);
      return std::nullopt;
    }
    // A log that grows from 4096 to 8192 bytes during the copy fails here, as does one that first
    // appears after wal_before was taken.
    if (StateOf(database) == db_before && StateOf(wal) == wal_before) {
      return dir;
    }
  }
  *error = database +
           " kept changing while it was copied (is the Photos "
           "application writing to it?); try again when it is closed";
  RemoveDatabaseSnapshot(dir);
  return std::nullopt;
}

void RemoveDatabaseSnapshot(const std::string& directory) {
  std::error_code ec;
  // Deleted first and forgotten second: an exit in between still finds the directory listed, and
  // removing it twice does no harm.
  std::filesystem::remove_all(directory, ec);
  std::lock_guard<std::mutex> lock(SnapshotsMutex());
  LiveSnapshots().erase(directory);
}

}  // namespace platform
