// Private snapshots of a database and its write-ahead log: copied into a
// directory of the process's own, checked to be consistent, and removed when
// the process ends (normally or after SIGINT/SIGTERM, which the program turns
// into a normal end).
#ifndef LUMAROLL_PLATFORM_LIBRARY_DATABASE_SNAPSHOT_H_
#define LUMAROLL_PLATFORM_LIBRARY_DATABASE_SNAPSHOT_H_

#include <optional>
#include <string>

namespace platform {

// Copies `database` and its "-wal" (when there is one) into a new private
// directory (mode 0700, under $TMPDIR or /tmp) under the database's base
// name. A copy counts only when each source kept its size, modification time
// and inode while copied; it is retried a few times. The -shm index is not
// copied: SQLite rebuilds it from the log. The snapshot's directory, or
// nothing with `error` set.
std::optional<std::string> TakeDatabaseSnapshot(const std::string& database,
                                                std::string* error);

// Removes a snapshot's directory and everything in it, and forgets it.
void RemoveDatabaseSnapshot(const std::string& directory);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_DATABASE_SNAPSHOT_H_
