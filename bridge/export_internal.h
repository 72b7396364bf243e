// Internals of the platform bridge's exports shared by the single-asset and
// batch exports: JPEG encoding, file names and target paths, the render and
// the writes of previews and originals, and the checks that tell whether an
// output already written is current.
#ifndef LUMAROLL_BRIDGE_EXPORT_INTERNAL_H_
#define LUMAROLL_BRIDGE_EXPORT_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "platform/imaging/image.h"
#include "platform/managers/image_manager.h"
#include "platform/managers/resource_manager.h"
#include "platform/model/library.h"
#include "platform/os/files.h"
#include "platform/render/preview_size.h"

namespace bridge {

// The compression factor of every preview.
inline constexpr double kPreviewCompressionFactor = 0.85;
// The preview size used when the caller gives 0 or less.
inline constexpr int kDefaultPreviewSize = 1024;

// JPEG data of `image` at `compression_factor` (0 to 1): from its first
// bitmap representation, else from a bitmap made of its TIFF data; nothing
// when no bitmap can be had or the encoder gives nothing.
std::optional<std::string> nsimage_to_jpeg(const platform::Image& image,
                                           double compression_factor);

// `identifier` with every "/" and every "\" replaced by "_".
std::string sanitized_asset_identifier(const std::string& identifier);

// The longest file name the file systems take (NAME_MAX), in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// The preview file name "%04lu_%@.jpg" of an asset at `index`. A name
// longer than kMaxFileNameBytes keeps the index prefix and ".jpg" and cuts
// the identifier at a UTF-8 character boundary, followed by "~" and 16 hex
// digits of a hash of the whole identifier, to exactly that length or just
// under it: no two identifiers share a name. The one function that makes
// preview names.
std::string preview_file_name(uint64_t index,
                              const std::string& sanitized_identifier);

// The preview name of `asset` for `index`: preview_file_name of its
// sanitized identifier.
std::string asset_preview_file_name(uint64_t index,
                                    const platform::Asset& asset);

// Whether `name` can be written as one entry of the output directory: not
// empty, not "." or "..", no "/" or NUL, valid UTF-8.
bool is_safe_file_name(const std::string& name);

// The file name an original is written under (before any index prefix): the
// resource's original file name, or the sanitized asset identifier when that
// name is absent or not a safe file name (a name with "/" must never steer
// the write out of the output directory).
std::string original_base_file_name(
    const std::optional<std::string>& original_filename,
    const std::optional<std::string>& identifier);

// `directory` joined with `filename` (one path component, as
// original_base_file_name gives) when nothing exists there yet; else joined
// with the index-prefixed name "%04lu_<stem>.<ext>" (or "%04lu_<name>"
// without extension), which is not tested again. "", "." and ".." count as
// taken: they name the directory itself or its parent.
std::string unique_path_for_filename(const std::string& directory,
                                     const std::string& filename,
                                     uint64_t index);

// The index-prefixed form of an original's file name: "%04lu_<stem>.<ext>",
// or "%04lu_<name>" without extension.
std::string indexed_file_name(const std::string& filename, uint64_t index);

// Where an export with `flags` (PHOTOS_EXPORT_*) writes the original named
// `base` of the asset at `index` in `directory`: with
// PHOTOS_EXPORT_INDEXED_NAME under indexed_file_name; else with
// PHOTOS_EXPORT_UPDATE under `base`, unless a directory holds that name;
// else (and then) as unique_path_for_filename.
std::string original_target_path(const std::string& directory,
                                 const std::string& base, uint64_t index,
                                 int flags);

// The options of every preview request: one final, high-quality image
// resized exactly to the box, downloaded when held only in cloud storage,
// delivered synchronously.
platform::ImageRequestOptions preview_request_options();

// Requests `asset` rendered to fit `box` and encodes the image as JPEG at
// kPreviewCompressionFactor, with the metadata of the photo's file and of
// the library (platform::WithPreviewMetadata; the place only with
// PHOTOS_EXPORT_KEEP_LOCATION among `flags`) when there is any. Nothing when
// the request reports an error, delivers no image or the encoder gives
// nothing; then `cause`, when given, receives the request's error text
// (empty when it has none). The request waits on a semaphore of its own.
// A preview's JPEG, and the modification time of the very file its pixels
// were read from (nothing when the image came from elsewhere).
struct RenderedPreview {
  std::string jpeg;
  std::optional<platform::FileTime> source_modified;
};
std::optional<RenderedPreview> render_preview_jpeg(
    platform::ImageManager& manager,
    const platform::ImageRequestOptions& options, platform::Size box,
    const platform::Asset& asset, int flags = 0, std::string* cause = nullptr);

// Writes the data of `resource` to the new file `path` and waits for the
// write's completion: its outcome, success when the file has been written.
base::Status write_resource_file(
    platform::ResourceManager& manager,
    const platform::AssetResourceRequestOptions& options,
    std::shared_ptr<const platform::AssetResource> resource,
    const std::string& path);

// The status of stored data: its file's, links followed; nothing for data
// held in memory or a file that cannot be looked at.
std::optional<platform::FileStatus> stored_data_status(
    const platform::DataSource& data);

// The modification time of stored data, as stored_data_status finds it.
std::optional<platform::FileTime> stored_data_time(
    const platform::DataSource& data);

// Writes the preview of `asset` atomically to `path`, with the time of the
// file it was rendered from (else the photo's modification time now, when
// it has one) and the photo's permission bits (masked by the umask) when it
// has them: a photo replaced during its render leaves a preview older than
// the new photo, which a later update renders again, and a private photo
// gets a private preview. On failure errno tells why.
bool write_preview_file(const RenderedPreview& preview, const std::string& path,
                        const platform::Asset& asset);

// What a current preview's metadata must say.
struct PreviewMetadataRule {
  // The xmp:MetadataDate it was made with, when the library dates the
  // photo's metadata.
  std::optional<std::string> date;
  // Whether the run keeps the place (PHOTOS_EXPORT_KEEP_LOCATION): without
  // it a preview that carries a place is not current; with it, neither is
  // one that carries none of a photo that has one, which `has_place` tells
  // (asked only then; without it the photo has none).
  bool keep_location = false;
  std::function<bool()> has_place;
};

// Whether the file at `path` is a current preview: a regular file itself
// (a link is never followed), readable, with the modification time `time`,
// a JPEG header of the size `expected` and metadata as `rule` asks.
bool is_current_preview(const std::string& path, const platform::FileTime& time,
                        const platform::PixelSize& expected,
                        const PreviewMetadataRule& rule = {});

// Notes the preview written (or renamed) at `path`, for the lookups of
// find_preview_under_other_index in its directory.
void note_preview_written(const std::string& path);

// A current preview (as is_current_preview) of the asset with
// `sanitized_identifier` in `directory` under an index other than `index`:
// an entry whose leading digits read as an index j and whose whole name is
// preview_file_name(j, sanitized_identifier). Its path, or nothing; nothing
// too when two assets of the album last fetched share that identifier.
std::optional<std::string> find_preview_under_other_index(
    const std::string& directory, const std::string& sanitized_identifier,
    uint64_t index, const platform::FileTime& time,
    const platform::PixelSize& expected, const PreviewMetadataRule& rule = {});

// Moves a stale preview of `asset` in `directory` under an index other
// than `index` (a regular file of its preview name for that index; a photo
// added before it shifted its index) to `path`, where the new preview then
// replaces it: a run leaves one preview per photo. Nothing is moved when two
// assets of the album share the sanitized identifier. True when one was.
bool adopt_stale_preview(const platform::Asset& asset,
                         const std::string& directory, uint64_t index,
                         const std::string& path);

// Whether the file at `path` is a current copy of the regular file
// described by `source`: a regular file itself (a link is never followed),
// readable, with the same size and modification time (rsync's quick check).
bool is_current_original(const std::string& path,
                         const platform::FileStatus& source);

// Keeps the preview of `asset` at `path`, its name for `index` in
// `directory`, when it is current for `target_size` and the run's `flags`
// (PHOTOS_EXPORT_KEEP_LOCATION: whether it carries the photo's place), or
// renames a current one of the same asset from another index to it; true
// when `path` then holds the current preview. Data held in memory has no
// time: never current. Tells the render-ahead which photos after this one
// are current, and that this one was kept.
bool keep_current_preview(const platform::Asset& asset,
                          const std::string& directory, uint64_t index,
                          int target_size, const std::string& path, int flags);

// Writes `resource` to `path` as an export with `flags` does: with
// PHOTOS_EXPORT_UPDATE, a current copy there (is_current_original of the
// resource's stored file) is kept and a stale file replaced; without it,
// `path` must be new. Success when `path` holds the copy; `kept`, when
// given, tells whether a current copy was kept.
base::Status export_resource_file(
    platform::ResourceManager& manager,
    platform::AssetResourceRequestOptions options,
    std::shared_ptr<const platform::AssetResource> resource,
    const std::string& path, int flags, bool* kept = nullptr);

// With PHOTOS_EXPORT_SIDECAR among `flags`, writes the XMP sidecar of the
// original of `asset` written from `resource` at `path` to `path` + ".xmp"
// (as the flag describes); success when that is done or there is none to
// write, and always without the flag.
base::Status export_original_sidecar(const platform::Asset& asset,
                                     const platform::AssetResource& resource,
                                     const std::string& path, int flags);

}  // namespace bridge

#endif  // LUMAROLL_BRIDGE_EXPORT_INTERNAL_H_
