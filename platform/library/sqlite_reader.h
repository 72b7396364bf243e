// A read-only connection to an SQLite database that another program owns:
// opened in place without writing a byte of its files, or over a private
// snapshot of them when that cannot be done. One read transaction spans the
// connection's life, so every query sees the same state.
#ifndef LUMAROLL_PLATFORM_LIBRARY_SQLITE_READER_H_
#define LUMAROLL_PLATFORM_LIBRARY_SQLITE_READER_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One prepared statement; finalized when it goes.
class SqliteStatement {
 public:
  explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}
  SqliteStatement(SqliteStatement&& other) noexcept
      : statement_(other.statement_) {
    other.statement_ = nullptr;
  }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement() { sqlite3_finalize(statement_); }

  void BindInt(int index, int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
  }
  void BindText(int index, std::string_view value) {
    sqlite3_bind_text(statement_, index, value.data(),
                      static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  // True while a row is at hand; false at the end or on an error (error()).
  bool Step();
  bool failed() const { return failed_; }

  bool IsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
  }
  bool IsNumber(int column) const {
    const int type = sqlite3_column_type(statement_, column);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
  }
  int64_t Int(int column) const {
    return sqlite3_column_int64(statement_, column);
  }
  double Double(int column) const {
    return sqlite3_column_double(statement_, column);
  }
  // The column's text, NULs and all; nothing for NULL.
  std::optional<std::string> Text(int column) const;
  // The text of `column`, valid until the next step.
  std::optional<std::string_view> TextView(int column) const;

 private:
  sqlite3_stmt* statement_;
  bool failed_ = false;
};

class SqliteReader {
 public:
  // Opens the database file `path` with its write-ahead log: in place with
  // SQLITE_OPEN_READONLY on a file: URI with mode=ro and readonly_shm=1 (so
  // the shared-memory index is never made or written; SQLite reads the log
  // into private memory), unless the index is missing or another process
  // holds a lock on it (the application has it open); else from a private
  // snapshot of the database and its log, taken when both stay unchanged
  // while copied (retried a few times). Checks that the schema can be read.
  // Null with `error` set when neither works.
  static std::unique_ptr<SqliteReader> Open(const std::string& path,
                                            std::string* error);
  ~SqliteReader();

  // Whether the connection reads a private snapshot.
  bool from_snapshot() const { return !snapshot_dir_.empty(); }

  // Guards every use of the connection and its statements.
  std::mutex& mutex() { return mu_; }
  // A statement of `sql`, or nothing (with `error` set) when it cannot be
  // prepared. Call with mutex() held, and keep it held while it is used.
  std::optional<SqliteStatement> Prepare(const std::string& sql,
                                         std::string* error = nullptr);

 private:
  SqliteReader(sqlite3* db, std::string snapshot_dir)
      : db_(db), snapshot_dir_(std::move(snapshot_dir)) {}

  sqlite3* db_;
  std::string snapshot_dir_;
  std::mutex mu_;
};

// `name` as an SQL identifier in double quotes, inner quotes doubled.
std::string QuoteSqlIdentifier(std::string_view name);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_SQLITE_READER_H_
