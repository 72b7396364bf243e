// Internals of the platform bridge's batch exports and library backup: the
// result codes, the state of one call, the fetches, the two per-album runs,
// the walk over one collection and the directory names of a backup.
#ifndef LUMAROLL_BRIDGE_EXPORT_BATCH_INTERNAL_H_
#define LUMAROLL_BRIDGE_EXPORT_BATCH_INTERNAL_H_

#include <optional>
#include <string>

#include "base/name_claims.h"
#include "bridge/photokit_bridge.h"
#include "platform/model/library.h"

namespace bridge {

// Result codes of the batch functions; 0 or more is the number of assets
// written.
inline constexpr int kBatchMissingArgument = -1;
inline constexpr int kBatchDirectoryNotCreated = -2;
inline constexpr int kBatchAlbumNotFound = -3;
inline constexpr int kBatchAllFailed = -4;
inline constexpr int kBatchUnsupportedFlags = PHOTOS_BATCH_UNSUPPORTED_FLAGS;

// What one call of a batch function exports with: its flags
// (PHOTOS_EXPORT_*), and the file names of originals its assets have
// claimed in each output directory.
class BatchRun {
 public:
  explicit BatchRun(int flags) : flags_(flags) {}

  // The flags of every preview of the call.
  int preview_flags() const { return flags_; }

  // The flags of the original named `base` exported into `directory`. With
  // PHOTOS_EXPORT_UPDATE, the first asset of the call with that name there
  // owns the name, and each later one gets PHOTOS_EXPORT_INDEXED_NAME, so
  // two assets of one name never replace each other's copy.
  int OriginalFlags(const std::string& directory, const std::string& base);

 private:
  int flags_;
  base::NameClaims claimed_;
};

// Creates `path` with its missing parents; an existing directory counts as
// success.
bool ensure_directory(const std::string& path);

// The assets of the album with local identifier `album_id`, oldest first;
// nothing when the identifier is null, not UTF-8 or names no album.
std::optional<platform::FetchResult<platform::Asset>> fetch_assets_for_album(
    platform::PhotoLibrary& library, const char* album_id);

// Writes a JPEG preview of each asset into `directory` (which must exist),
// bounded by a square of `target_size` pixels, as the single preview export
// with the run's flags does. Stops early once the cancellation flag is set.
// Answers the number written (current ones kept included), or
// kBatchAllFailed.
int export_preview_assets(const platform::FetchResult<platform::Asset>& assets,
                          const std::string& directory, int target_size,
                          const BatchRun& run);

// Writes the first resource of each asset into `directory` (which must
// exist), as the single original export with the run's flags for it does.
// Stops early once the cancellation flag is set. Answers the number written
// (current ones kept included), or kBatchAllFailed.
int export_original_assets(platform::PhotoLibrary& library,
                           const platform::FetchResult<platform::Asset>& assets,
                           const std::string& directory, BatchRun& run);

// Backs up `collection` below `parent_directory`: an album into a directory
// of its own, a folder by backing up each child below its directory.
// Answers the number written, kBatchAllFailed, or kBatchDirectoryNotCreated
// (which ends the walk).
int backup_collection(platform::PhotoLibrary& library,
                      const platform::Collection& collection,
                      const std::string& parent_directory, int target_size,
                      bool originals, BatchRun& run);

// The directory name of a collection titled `name`: Unicode white space
// trimmed from both ends; "Untitled" for an absent, empty, "." or ".." name;
// "/", "\" and NUL replaced by "_".
std::string sanitized_path_component(const std::optional<std::string>& name);

// For tests only: clears the cancellation flag that photos_request_cancel
// sets. The program itself never clears it.
void ResetCancellationForTesting();

}  // namespace bridge

#endif  // LUMAROLL_BRIDGE_EXPORT_BATCH_INTERNAL_H_
