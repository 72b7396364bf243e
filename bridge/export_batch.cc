// Batch album exports and the library backup of the platform bridge: whole
// jobs done inside the bridge, answered with a count of assets written or a
// negative result code.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/bridge_internal.h"
#include "bridge/export_batch_internal.h"
#include "bridge/export_internal.h"
#include "bridge/photokit_bridge.h"
#include "bridge/preview_claims.h"
#include "platform/managers/image_manager.h"
#include "platform/managers/resource_manager.h"
#include "platform/model/library.h"
#include "platform/model/value.h"
#include "platform/os/files.h"
#include "platform/os/files_paths.h"
#include "text/path_component.h"

namespace bridge {
namespace {

bool Cancelled() {
  return photos_cancelled.load(std::memory_order_relaxed) != 0;
}

int ClampToInt(int64_t n) {
  return static_cast<int>(
      std::min<int64_t>(n, std::numeric_limits<int>::max()));
}

// The counters of one album run.
struct RunCounts {
  int64_t written = 0;
  int64_t failed = 0;

  void Count(bool ok) { ++(ok ? written : failed); }
  int Result() const {
    if (failed > 0 && written == 0) return kBatchAllFailed;
    return ClampToInt(written);
  }
};

// The results of the collections of one level of a backup, combined.
class Tally {
 public:
  // Adds one collection's result; false when the walk has to end with it.
  bool Add(int r) {
    if (r >= 0) {
      total_ += r;
    } else if (r == kBatchAllFailed) {
      all_failed_ = true;
    } else {
      return false;
    }
    return true;
  }
  int Result() const {
    if (all_failed_ && total_ == 0) return kBatchAllFailed;
    return ClampToInt(total_);
  }

 private:
  int64_t total_ = 0;
  bool all_failed_ = false;
};

// Writes the preview of one asset as the single preview export with
// `flags` does (rendering it unless a current one is kept); false for any
// failure.
bool ExportOnePreview(platform::ImageManager& manager,
                      const platform::ImageRequestOptions& options,
                      int target_size, const platform::Asset& asset,
                      const std::string& directory, uint64_t index, int flags) {
  try {
    const std::string path =
        claim_preview_path(directory, asset_preview_file_name(index, asset),
                           asset.LocalIdentifier().value_or(""));
    const bool update = (flags & PHOTOS_EXPORT_UPDATE) != 0;
    if (update && keep_current_preview(asset, directory, index, target_size,
                                       path, flags)) {
      return true;
    }
    const double side = static_cast<double>(target_size);
    const std::optional<RenderedPreview> jpeg =
        render_preview_jpeg(manager, options, {side, side}, asset, flags);
    if (!jpeg) return false;
    if (update) adopt_stale_preview(asset, directory, index, path);
    return write_preview_file(*jpeg, path, asset);
  } catch (...) {
    return false;
  }
}

// Writes the first resource of one asset as the single original export
// with the run's flags for its name does; false for any failure, an asset
// without resources included.
bool ExportOneOriginal(platform::PhotoLibrary& library,
                       platform::ResourceManager& manager,
                       const platform::AssetResourceRequestOptions& options,
                       const platform::Asset& asset,
                       const std::string& directory, uint64_t index,
                       BatchRun& run) {
  try {
    auto resources = library.AssetResourcesForAsset(asset);
    if (resources.empty()) return false;
    const std::string base = original_base_file_name(
        resources[0]->OriginalFilename(), asset.LocalIdentifier());
    const int flags = run.OriginalFlags(directory, base);
    const std::string path =
        original_target_path(directory, base, index, flags);
    return export_resource_file(manager, options, resources[0], path, flags)
               .ok() &&
           export_original_sidecar(asset, *resources[0], path, flags).ok();
  } catch (...) {
    return false;
  }
}

// Backs up each collection of `list` below `directory`, in order,
// stopping before the next one once the cancellation flag is set.
int BackupCollections(platform::PhotoLibrary& library,
                      const platform::FetchResult<platform::Collection>& list,
                      const std::string& directory, int target_size,
                      bool originals, BatchRun& run) {
  Tally tally;
  for (size_t i = 0; i < list.count() && !Cancelled(); ++i) {
    const int r = backup_collection(library, *list.ObjectAt(i), directory,
                                    target_size, originals, run);
    if (!tally.Add(r)) return r;
  }
  return tally.Result();
}

}  // namespace

int BatchRun::OriginalFlags(const std::string& directory,
                            const std::string& base) {
  if ((flags_ & PHOTOS_EXPORT_UPDATE) == 0) return flags_;
  return claimed_.claim(directory, base) ? flags_
                                         : flags_ | PHOTOS_EXPORT_INDEXED_NAME;
}

bool ensure_directory(const std::string& path) {
  return platform::CreateDirectory(path, /*intermediates=*/true).ok();
}

std::optional<platform::FetchResult<platform::Asset>> fetch_assets_for_album(
    platform::PhotoLibrary& library, const char* album_id) {
  std::optional<std::string> id = platform::StringWithUTF8String(album_id);
  if (!id) return std::nullopt;
  platform::FetchResult<platform::AssetCollection> albums =
      library.FetchAssetCollectionsWithLocalIdentifiers({*id}, nullptr);
  if (albums.count() == 0) return std::nullopt;
  return fetch_assets_for_collection(library, *albums.FirstObject());
}

int export_preview_assets(const platform::FetchResult<platform::Asset>& assets,
                          const std::string& directory, int target_size,
                          const BatchRun& run) {
  // One manager and set of options for the whole run.
  platform::ImageManager& manager = platform::DefaultImageManager();
  const platform::ImageRequestOptions options = preview_request_options();
  RunCounts counts;
  for (size_t i = 0; i < assets.count() && !Cancelled(); ++i) {
    counts.Count(ExportOnePreview(manager, options, target_size,
                                  *assets.ObjectAt(i), directory, i,
                                  run.preview_flags()));
  }
  return counts.Result();
}

int export_original_assets(platform::PhotoLibrary& library,
                           const platform::FetchResult<platform::Asset>& assets,
                           const std::string& directory, BatchRun& run) {
  // One manager and set of options for the whole run.
  platform::ResourceManager& manager = platform::DefaultResourceManager();
  platform::AssetResourceRequestOptions options;
  options.network_access_allowed = true;
  RunCounts counts;
  for (size_t i = 0; i < assets.count() && !Cancelled(); ++i) {
    counts.Count(ExportOneOriginal(library, manager, options,
                                   *assets.ObjectAt(i), directory, i, run));
  }
  return counts.Result();
}

int backup_collection(platform::PhotoLibrary& library,
                      const platform::Collection& collection,
                      const std::string& parent_directory, int target_size,
                      bool originals, BatchRun& run) {
  const std::string path = platform::AppendPathComponent(
      parent_directory, sanitized_path_component(collection.LocalizedTitle()));
  if (const auto* folder =
          dynamic_cast<const platform::CollectionList*>(&collection)) {
    // The folder's directory is made by the first album below it, if any.
    return BackupCollections(library, fetch_collections(library, folder), path,
                             target_size, originals, run);
  }
  if (const auto* album =
          dynamic_cast<const platform::AssetCollection*>(&collection)) {
    if (!ensure_directory(path)) return kBatchDirectoryNotCreated;
    platform::FetchResult<platform::Asset> assets =
        fetch_assets_for_collection(library, *album);
    return originals ? export_original_assets(library, assets, path, run)
                     : export_preview_assets(assets, path, target_size, run);
  }
  return 0;
}

std::string sanitized_path_component(const std::optional<std::string>& name) {
  return text::sanitizedPathComponent(name.value_or(""));
}

void ResetCancellationForTesting() {
  photos_cancelled.store(0, std::memory_order_relaxed);
}

namespace {

// Whether a batch takes `flags`: PHOTOS_EXPORT_INDEXED_NAME has no meaning
// there, where the run names each original itself.
bool IsBatchFlags(int flags) {
  return (flags & ~(PHOTOS_EXPORT_UPDATE | PHOTOS_EXPORT_KEEP_LOCATION |
                    PHOTOS_EXPORT_SIDECAR)) == 0;
}

// An album export; `target_size` is ignored for originals.
int ExportAlbum(const char* album_id, const char* output_dir, bool originals,
                int target_size, int flags) {
  try {
    if (!IsBatchFlags(flags)) return kBatchUnsupportedFlags;
    std::optional<std::string> id = platform::StringWithUTF8String(album_id);
    std::optional<std::string> dir = platform::StringWithUTF8String(output_dir);
    if (!id || !dir) return kBatchMissingArgument;
    if (target_size <= 0) target_size = kDefaultPreviewSize;
    if (!ensure_directory(*dir)) return kBatchDirectoryNotCreated;
    auto library = platform::SharedLibrary();
    auto assets = fetch_assets_for_album(*library, album_id);
    if (!assets) return kBatchAlbumNotFound;
    BatchRun run(flags);
    return originals ? export_original_assets(*library, *assets, *dir, run)
                     : export_preview_assets(*assets, *dir, target_size, run);
  } catch (...) {
    return kBatchMissingArgument;
  }
}

int BackupAll(const char* output_dir, int target_size, bool originals,
              int flags) {
  try {
    if (!IsBatchFlags(flags)) return kBatchUnsupportedFlags;
    std::optional<std::string> dir = platform::StringWithUTF8String(output_dir);
    if (!dir) return kBatchMissingArgument;
    if (!originals && target_size <= 0) target_size = kDefaultPreviewSize;
    if (!ensure_directory(*dir)) return kBatchDirectoryNotCreated;
    auto library = platform::SharedLibrary();
    BatchRun run(flags);
    return BackupCollections(*library, fetch_collections(*library, nullptr),
                             *dir, target_size, originals, run);
  } catch (...) {
    return kBatchMissingArgument;
  }
}

}  // namespace
}  // namespace bridge

// The entry points answer every failure with a result code, never an
// exception. Text that is not valid UTF-8 has no platform string; such an
// album identifier or output directory is answered with -1, as a missing one
// is, before anything is created. An exception that escapes the work itself
// (an exhausted heap while walking the library, say) also gives -1: the job
// could not be carried out and no count can be given. A failure inside one
// asset is counted as that asset's failure instead. Flags a batch does not
// take are answered with -5 before anything else is looked at.
extern "C" {

int photos_export_album_previews(const char* album_id, const char* output_dir,
                                 int target_size) {
  return photos_export_album_previews_with_flags(album_id, output_dir,
                                                 target_size, 0);
}

int photos_export_album_originals(const char* album_id,
                                  const char* output_dir) {
  return photos_export_album_originals_with_flags(album_id, output_dir, 0);
}

int photos_backup_all(const char* output_dir, int target_size, int originals) {
  return photos_backup_all_with_flags(output_dir, target_size, originals, 0);
}

int photos_export_album_previews_with_flags(const char* album_id,
                                            const char* output_dir,
                                            int target_size, int flags) {
  return bridge::ExportAlbum(album_id, output_dir, /*originals=*/false,
                             target_size, flags);
}

int photos_export_album_originals_with_flags(const char* album_id,
                                             const char* output_dir,
                                             int flags) {
  return bridge::ExportAlbum(album_id, output_dir, /*originals=*/true, 0,
                             flags);
}

int photos_backup_all_with_flags(const char* output_dir, int target_size,
                                 int originals, int flags) {
  return bridge::BackupAll(output_dir, target_size, originals != 0, flags);
}

}  // extern "C"
