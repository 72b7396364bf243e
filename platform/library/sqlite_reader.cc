// The read-only SQLite connection: in place when SQLite can read the database
// and its log without writing, else over a private snapshot.
#include "platform/library/sqlite_reader.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/library/database_snapshot.h"

namespace platform {
namespace {

// `path` as a file: URI, every byte but the unreserved ones and "/"
// percent-encoded.
std::string FileUri(const std::string& path) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

// Run as root, SQLite's unix VFS gives the -wal and -shm files it opens the
// database's owner with fchown, which sets their change time even when the
// owner stays: a change to the library's files that a reader must never
// make. The VFS lets a system call be replaced by name.
int KeepOwner(int, uid_t, gid_t) { return 0; }

void KeepOwnersAlone() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs != nullptr && vfs->iVersion >= 3 &&
        vfs->xSetSystemCall != nullptr) {
      vfs->xSetSystemCall(vfs, "fchown",
                          reinterpret_cast<sqlite3_syscall_ptr>(KeepOwner));
    }
  });
}

// Opens `uri` read-only and starts the read transaction that the connection
// keeps; the connection, or null with `error` set.
sqlite3* OpenAndBegin(const std::string& uri, std::string* error) {
  KeepOwnersAlone();
  sqlite3* db = nullptr;
  // No mutex of SQLite's own: every use of the connection holds the
  // reader's mutex.
  int rc = sqlite3_open_v2(
      uri.c_str(), &db,
      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    // SQLite's own cache stays small: pages read again come from the
    // system's cache, and the pages of a large album kept here would cost
    // more to fault in than to read again. No mapping: a file another
    // machine truncates under a mapping ends the process.
    rc = sqlite3_exec(db,
                      "PRAGMA query_only=1; PRAGMA cache_size=-2048; "
                      "PRAGMA temp_store=MEMORY; "
                      "BEGIN; SELECT count(*) FROM sqlite_master;",
                      nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    *error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

// Whether another process holds a lock on the -shm index at `path`: a
// connection of the application (or any other) has the database open, and
// may be writing it. Asked with F_GETLK, which takes no lock.
bool IndexHeldByAnother(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file
  const bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool SqliteStatement::Step() {
  if (statement_ == nullptr || failed_) return false;
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) failed_ = true;
  return false;
}

std::optional<std::string> SqliteStatement::Text(int column) const {
  const std::optional<std::string_view> text = TextView(column);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::string_view> SqliteStatement::TextView(int column) const {
  if (IsNull(column)) return std::nullopt;
  const auto* text =
      reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return std::string_view();
  return std::string_view(
      text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::unique_ptr<SqliteReader> SqliteReader::Open(const std::string& path,
                                                 std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": " + strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a file";
    return nullptr;
  }
  if (access(path.c_str(), R_OK) != 0) {
    *error = path + ": " + strerror(errno);
    return nullptr;
  }
  // A log without its index cannot be read in place without making the
  // index, which would be a write into the library; a database another
  // process has open is read from a snapshot, so that no lock of this
  // reader can hold up its writer.
  const bool in_place_possible =
      (!Exists(path + "-wal") || Exists(path + "-shm")) &&
      !IndexHeldByAnother(path + "-shm");
  std::string in_place_error;
  if (in_place_possible) {
    if (sqlite3* db = OpenAndBegin(FileUri(path) + "?mode=ro&readonly_shm=1",
                                   &in_place_error)) {
      return std::unique_ptr<SqliteReader>(new SqliteReader(db, ""));
    }
  }
  std::optional<std::string> dir = TakeDatabaseSnapshot(path, error);
  if (!dir) return nullptr;
  const size_t slash = path.rfind('/');
  const std::string copy =
      *dir + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
  std::string snapshot_error;
  sqlite3* db = OpenAndBegin(FileUri(copy) + "?mode=ro", &snapshot_error);
  if (db == nullptr) {
    RemoveDatabaseSnapshot(*dir);
    *error = path + ": " + snapshot_error;
    return nullptr;
  }
  return std::unique_ptr<SqliteReader>(new SqliteReader(db, *dir));
}

SqliteReader::~SqliteReader() {
  sqlite3_close_v2(db_);
  if (!snapshot_dir_.empty()) RemoveDatabaseSnapshot(snapshot_dir_);
}

std::optional<SqliteStatement> SqliteReader::Prepare(const std::string& sql,
                                                     std::string* error) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()),
                         &statement, nullptr) != SQLITE_OK) {
    if (error != nullptr) *error = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return std::nullopt;
  }
  return SqliteStatement(statement);
}

std::string QuoteSqlIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace platform
