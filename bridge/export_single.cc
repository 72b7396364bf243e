// Single-asset exports of the platform bridge: a JPEG preview rendered into a
// square box, and a copy of the asset's original file; with the update flag,
// an output already current is kept instead.
//
// Arguments that are not valid UTF-8 have no platform string. An asset
// identifier of that kind can name no asset (identifiers are platform
// strings), so it answers "asset not found"; an output directory of that
// kind cannot be written into, so once the asset is known the export answers
// "write failed" at the point where it would write.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/bridge_internal.h"
#include "bridge/export_failure.h"
#include "bridge/export_internal.h"
#include "bridge/photokit_bridge.h"
#include "bridge/preview_claims.h"
#include "platform/managers/image_manager.h"
#include "platform/managers/resource_manager.h"
#include "platform/model/library.h"
#include "platform/model/value.h"
#include "platform/os/files.h"
#include "platform/os/files_paths.h"

namespace bridge {
namespace {

using platform::Value;

constexpr char kArgumentsRequired[] = "asset_id and output_dir required";
constexpr char kAssetNotFound[] = "asset not found";
constexpr char kRenderFailed[] = "failed to render image";
constexpr char kNoResources[] = "no resources";
constexpr char kWriteFailed[] = "write failed";
constexpr char kUnsupportedFlags[] = "unsupported export flags";

constexpr int kKnownFlags = PHOTOS_EXPORT_UPDATE | PHOTOS_EXPORT_INDEXED_NAME |
                            PHOTOS_EXPORT_KEEP_LOCATION | PHOTOS_EXPORT_SIDECAR;

// The index as the file-name format's %lu reads a C int: widened to unsigned
// 64 bits, so that a negative index prints as its two's complement.
uint64_t WidenedIndex(int index) {
  return static_cast<uint64_t>(static_cast<int64_t>(index));
}

Value ErrorWithStatus(const char* message, const char* status,
                      const ExportFailure& failure = {}) {
  Value doc = make_error_dict(message);
  doc.Set("cloud", Value::String(status));
  add_failure(doc, failure);
  return doc;
}

// The answer for the output at `path`; `current` when it was kept.
Value Exported(const std::string& path, const char* status,
               bool current = false) {
  Value doc = Value::NewDictionary(4);
  doc.Set("filename", Value::String(platform::LastPathComponent(path)));
  doc.Set("size", Value::UInt(platform::FileSize(path).value_or(0)));
  doc.Set("cloud", Value::String(status));
  if (current) doc.Set("current", Value::Bool(true));
  return doc;
}

// The failure of an output directory given as text that is not UTF-8: no
// file can be written there by name.
const ExportFailure kUnnamedDirectory{"the directory name is not UTF-8", true};

// The asset of the identifier, or null when there is none.
std::shared_ptr<const platform::Asset> FetchAsset(
    platform::PhotoLibrary& library, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  return library.FetchAssetsWithLocalIdentifiers({*id}, nullptr).FirstObject();
}

Value ExportPreview(const char* asset_id, const char* output_dir,
                    int target_size, int index, int flags) {
  if (asset_id == nullptr || output_dir == nullptr) {
    return make_error_dict(kArgumentsRequired);
  }
  if ((flags & ~kKnownFlags) != 0) return make_error_dict(kUnsupportedFlags);
  if (target_size <= 0) target_size = kDefaultPreviewSize;
  const std::optional<std::string> id =
      platform::StringWithUTF8String(asset_id);
  const std::optional<std::string> directory =
      platform::StringWithUTF8String(output_dir);
  std::shared_ptr<platform::PhotoLibrary> library = platform::SharedLibrary();
  std::shared_ptr<const platform::Asset> asset = FetchAsset(*library, id);
  if (asset == nullptr) return make_error_dict(kAssetNotFound);

  const std::string name = asset_preview_file_name(WidenedIndex(index), *asset);
  // The run's own path for this asset: never one it gave another asset.
  const std::string path =
      directory ? claim_preview_path(*directory, name,
                                     asset->LocalIdentifier().value_or(""))
                : std::string();
  const bool update = (flags & PHOTOS_EXPORT_UPDATE) != 0;
  if (update && directory) {
    if (keep_current_preview(*asset, *directory, WidenedIndex(index),
                             target_size, path, flags)) {
      return Exported(path, asset_cloud_status_string(*library, *asset),
                      /*current=*/true);
    }
  }

  const double side = static_cast<double>(target_size);
  std::string cause;
  const std::optional<RenderedPreview> jpeg = render_preview_jpeg(
      platform::DefaultImageManager(), preview_request_options(), {side, side},
      *asset, flags, &cause);
  const char* status = asset_cloud_status_string(*library, *asset);
  if (!jpeg) {
    return ErrorWithStatus(kRenderFailed, status, {cause_from_text(cause)});
  }

  if (!directory) {
    return ErrorWithStatus(kWriteFailed, status, kUnnamedDirectory);
  }
  // A stale preview of this photo under its former index goes: the new one
  // takes its place.
  if (update)
    adopt_stale_preview(*asset, *directory, WidenedIndex(index), path);
  if (!write_preview_file(*jpeg, path, *asset)) {
    const int error = errno;
    return ErrorWithStatus(kWriteFailed, status,
                           write_failure(*directory, error));
  }
  return Exported(path, status);
}

Value ExportOriginal(const char* asset_id, const char* output_dir, int index,
                     int flags) {
  if (asset_id == nullptr || output_dir == nullptr) {
    return make_error_dict(kArgumentsRequired);
  }
  if ((flags & ~kKnownFlags) != 0) return make_error_dict(kUnsupportedFlags);
  const std::optional<std::string> id =
      platform::StringWithUTF8String(asset_id);
  const std::optional<std::string> directory =
      platform::StringWithUTF8String(output_dir);
  std::shared_ptr<platform::PhotoLibrary> library = platform::SharedLibrary();
  std::shared_ptr<const platform::Asset> asset = FetchAsset(*library, id);
  if (asset == nullptr) return make_error_dict(kAssetNotFound);

  auto resources = library->AssetResourcesForAsset(*asset);
  if (resources.empty()) {
    return ErrorWithStatus(kNoResources,
                           asset_cloud_status_string(*library, *asset));
  }
  const std::string base = original_base_file_name(
      resources[0]->OriginalFilename(), asset->LocalIdentifier());
  if (!directory) {
    return ErrorWithStatus(kWriteFailed,
                           asset_cloud_status_string(*library, *asset),
                           kUnnamedDirectory);
  }
  platform::AssetResourceRequestOptions options;
  options.network_access_allowed = true;
  const std::string path =
      original_target_path(*directory, base, WidenedIndex(index), flags);
  bool kept = false;
  const base::Status written =
      export_resource_file(platform::DefaultResourceManager(), options,
                           resources[0], path, flags, &kept);
  const char* status = asset_cloud_status_string(*library, *asset);
  if (written.ok()) {
    const base::Status sidecar =
        export_original_sidecar(*asset, *resources[0], path, flags);
    if (!sidecar.ok()) {
      return ErrorWithStatus(
          kWriteFailed, status,
          sidecar.error_number() != 0
              ? write_failure(*directory, sidecar.error_number())
              : write_failure_from_text(*directory, sidecar.message()));
    }
  }
  if (!written.ok()) {
    return ErrorWithStatus(
        kWriteFailed, status,
        written.error_number() != 0
            ? write_failure(*directory, written.error_number())
            : write_failure_from_text(*directory, written.message()));
  }
  return Exported(path, status, kept);
}

}  // namespace
}  // namespace bridge

extern "C" {

// No C++ exception leaves these functions: one that arrives here (an
// allocation failure) answers no document.
char* photos_export_preview_json(const char* asset_id, const char* output_dir,
                                 int target_size, int index) {
  try {
    return bridge::json_from_object(
        bridge::ExportPreview(asset_id, output_dir, target_size, index, 0));
  } catch (...) {
    return nullptr;
  }
}

char* photos_export_original_json(const char* asset_id, const char* output_dir,
                                  int index) {
  try {
    return bridge::json_from_object(
        bridge::ExportOriginal(asset_id, output_dir, index, 0));
  } catch (...) {
    return nullptr;
  }
}

char* photos_export_preview_with_flags_json(const char* asset_id,
                                            const char* output_dir,
                                            int target_size, int index,
                                            int flags) {
  try {
    return bridge::json_from_object(
        bridge::ExportPreview(asset_id, output_dir, target_size, index, flags));
  } catch (...) {
    return nullptr;
  }
}

char* photos_export_original_with_flags_json(const char* asset_id,
                                             const char* output_dir, int index,
                                             int flags) {
  try {
    return bridge::json_from_object(
        bridge::ExportOriginal(asset_id, output_dir, index, flags));
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
