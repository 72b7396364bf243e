// Whether an export already written is current, for the exports that keep
// current outputs: file times of the stored data, the checks of a preview
// and of an original against their sources, and the exports' steps that
// keep a current output in place of writing it again.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/bridge_internal.h"
#include "bridge/export_internal.h"
#include "bridge/photokit_bridge.h"
#include "bridge/stale_temporaries.h"
#include "platform/formats/jpeg_header.h"
#include "platform/formats/photo_metadata.h"
#include "platform/managers/image_manager.h"
#include "platform/managers/recent_album_fetch.h"
#include "platform/os/files.h"
#include "platform/os/files_paths.h"
#include "platform/os/opened_file.h"
#include "platform/render/preview_size.h"

namespace bridge {
namespace {

platform::FileTime TimeOf(const struct stat& st) {
  return {static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// The regular file at `path` itself, open for reading: never through a
// link, never waiting on a FIFO.
std::optional<platform::OpenedFile> OpenRegularNoFollow(
    const std::string& path) {
  return std::move(
      platform::OpenRegularFile(path, platform::FollowLinks::kNo).file);
}

// The index the leading digits of `name` give, when they are followed by
// "_" and fit 64 bits.
std::optional<uint64_t> LeadingIndex(const std::string& name) {
  uint64_t index = 0;
  size_t i = 0;
  for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]));
       ++i) {
    const uint64_t digit = static_cast<uint64_t>(name[i] - '0');
    if (index > (UINT64_MAX - digit) / 10) return std::nullopt;
    index = index * 10 + digit;
  }
  if (i == 0 || i >= name.size() || name[i] != '_') return std::nullopt;
  return index;
}

// The names in directories of previews that begin with an index and "_",
// by what follows that "_": each directory listed once for each album fetch
// (a listing per preview would cost the square of the album's size), with
// the previews this process writes there since. Every name found is checked
// against the file itself before use, so a name gone since only fails that
// check.
class IndexedNames {
 public:
  // The names in `directory` that end in one of `suffixes`; nothing when it
  // cannot be listed.
  std::optional<std::vector<std::string>> Find(
      const std::string& directory, const std::set<std::string>& suffixes) {
    std::lock_guard<std::mutex> lock(mu_);
    Refresh();
    auto listed = directories_.find(directory);
    if (listed == directories_.end()) {
      const std::optional<std::vector<std::string>> entries =
          platform::DirectoryEntries(directory);
      if (!entries) return std::nullopt;
      listed = directories_.emplace(directory, BySuffix()).first;
      for (const std::string& name : *entries) Add(listed->second, name);
    }
    std::vector<std::string> found;
    for (const std::string& suffix : suffixes) {
      auto names = listed->second.find(suffix);
      if (names == listed->second.end()) continue;
      found.insert(found.end(), names->second.begin(), names->second.end());
    }
    return found;
  }

  // Notes the file `name` written in `directory`.
  void Written(const std::string& directory, const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto listed = directories_.find(directory);
    if (listed != directories_.end()) Add(listed->second, name);
  }

  // Whether two assets of the album fetched last have the sanitized
  // identifier `sanitized`: their previews differ by the index alone, so a
  // preview under another index may be either one's.
  bool Shared(const std::string& sanitized) {
    std::lock_guard<std::mutex> lock(mu_);
    Refresh();
    if (!shared_) {
      shared_.emplace();
      std::set<std::string> seen;
      const std::shared_ptr<const platform::AlbumFetch> recent =
          platform::RecentAlbumFetch();
      for (size_t i = 0; recent != nullptr && i < recent->count(); ++i) {
        std::string id = sanitized_asset_identifier(
            recent->AssetAt(i).LocalIdentifier().value_or(""));
        if (!seen.insert(id).second) shared_->insert(std::move(id));
      }
    }
    return shared_->contains(sanitized);
  }

 private:
  // What was gathered lasts for one album fetch.
  void Refresh() {
    const uint64_t fetch = album_fetch_count();
    if (fetch != fetch_) {
      directories_.clear();
      shared_.reset();
      fetch_ = fetch;
    }
  }

  using BySuffix = std::unordered_map<std::string, std::vector<std::string>>;

  static void Add(BySuffix& names, const std::string& name) {
    if (LeadingIndex(name)) {
      names[name.substr(name.find('_') + 1)].push_back(name);
    }
  }

  std::mutex mu_;
  uint64_t fetch_ = 0;  // album_fetch_count() when listed
  std::unordered_map<std::string, BySuffix> directories_;
  std::optional<std::set<std::string>> shared_;
};

// The directory of the file `path` names.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

IndexedNames& PreviewNames() {
  static auto* const names = new IndexedNames();
  return *names;
}

}  // namespace

std::optional<platform::FileStatus> stored_data_status(
    const platform::DataSource& data) {
  if (data.bytes != nullptr) return std::nullopt;
  std::optional<platform::FileStatus> status =
      platform::StatFile(data.path, /*follow_links=*/true);
  if (!status || !status->regular) return std::nullopt;
  return status;
}

std::optional<platform::FileTime> stored_data_time(
    const platform::DataSource& data) {
  const std::optional<platform::FileStatus> status = stored_data_status(data);
  if (!status) return std::nullopt;
  return status->modified;
}

bool write_preview_file(const RenderedPreview& preview, const std::string& path,
                        const platform::Asset& asset) {
  remove_stale_temporaries_once(DirectoryOf(path));
  const std::optional<platform::FileStatus> source =
      stored_data_status(asset.Data());
  const std::optional<platform::FileTime> time =
      preview.source_modified ? preview.source_modified
      : source                ? std::optional(source->modified)
                              : std::nullopt;
  const base::Status written = platform::WriteDataAtomically(
      preview.jpeg, path, time,
      source ? std::optional(source->permissions) : std::nullopt);
  if (!written.ok()) {
    errno = written.error_number() != 0 ? written.error_number() : EIO;
    return false;
  }
  note_preview_written(path);
  return true;
}

void note_preview_written(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  PreviewNames().Written(path.substr(0, slash), path.substr(slash + 1));
}

bool is_current_preview(const std::string& path, const platform::FileTime& time,
                        const platform::PixelSize& expected,
                        const PreviewMetadataRule& rule) {
  const std::optional<platform::OpenedFile> file = OpenRegularNoFollow(path);
  if (!file) return false;
  if (!platform::IsTimeAsKept(TimeOf(file->status()), time,
                              platform::FileTimeStep(file->fd()))) {
    return false;
  }
  const std::optional<platform::JpegHeader> header =
      platform::ReadJpegHeader(file->fd());
  if (!header || header->width != expected.width ||
      header->height != expected.height) {
    return false;
  }
  const std::optional<platform::PreviewMetadataFacts> facts =
      platform::ReadPreviewMetadataFacts(file->fd(), rule.date.has_value());
  // The library's metadata it was made with, when the library dates it.
  if (!facts || (rule.date && facts->metadata_date != rule.date)) return false;
  // The place only when the run keeps it, and then whenever the photo has
  // one: a preview made by a run of the other choice is written again.
  if (!rule.keep_location) return !facts->place;
  return facts->place || !rule.has_place || !rule.has_place();
}

namespace {

// The first preview of the asset with `sanitized_identifier` in `directory`
// under an index other than `index` for which `wanted` holds of its path;
// nothing when the identifier is shared by two assets of the album, whose
// previews cannot be told apart by name.
std::optional<std::string> FindUnderOtherIndex(
    const std::string& directory, const std::string& sanitized_identifier,
    uint64_t index, const std::function<bool(const std::string&)>& wanted) {
  if (PreviewNames().Shared(sanitized_identifier)) return std::nullopt;
  // What follows the index in this asset's preview names: one text, unless
  // the name is cut to fit, where the cut depends on the index's digits
  // (4 to 20).
  std::set<std::string> suffixes;
  uint64_t index_of_width = 0;
  for (size_t digits = 4;; ++digits) {
    suffixes.insert(preview_file_name(index_of_width, sanitized_identifier)
                        .substr(digits + 1));
    if (digits == 20) break;
    index_of_width = digits == 4 ? 10000 : index_of_width * 10;
  }
  const std::optional<std::vector<std::string>> names =
      PreviewNames().Find(directory, suffixes);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    const std::optional<uint64_t> other = LeadingIndex(name);
    if (!other || *other == index ||
        name != preview_file_name(*other, sanitized_identifier)) {
      continue;
    }
    std::string path = platform::AppendPathComponent(directory, name);
    if (wanted(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_preview_under_other_index(
    const std::string& directory, const std::string& sanitized_identifier,
    uint64_t index, const platform::FileTime& time,
    const platform::PixelSize& expected, const PreviewMetadataRule& rule) {
  return FindUnderOtherIndex(
      directory, sanitized_identifier, index, [&](const std::string& path) {
        return is_current_preview(path, time, expected, rule);
      });
}

bool adopt_stale_preview(const platform::Asset& asset,
                         const std::string& directory, uint64_t index,
                         const std::string& path) {
  const std::optional<std::string> stale = FindUnderOtherIndex(
      directory,
      sanitized_asset_identifier(asset.LocalIdentifier().value_or("")), index,
      [&path](const std::string& other) {
        const std::optional<platform::FileStatus> there =
            platform::StatFile(other, /*follow_links=*/false);
        return other != path && there && there->regular;
      });
  return stale && platform::RenameFile(*stale, path).ok();
}

bool is_current_original(const std::string& path,
                         const platform::FileStatus& source) {
  const std::optional<platform::OpenedFile> file = OpenRegularNoFollow(path);
  if (!file) return false;
  return file->size() == source.size &&
         platform::IsTimeAsKept(TimeOf(file->status()), source.modified,
                                platform::FileTimeStep(file->fd()));
}

namespace {

// Whether a preview of the photo of `data` and `library` made with the
// place kept carries one.
bool PhotoHasPlace(const platform::DataSource& data,
                   const platform::AssetMetadata& library) {
  const std::optional<platform::OpenedFile> file =
      OpenRegularNoFollow(data.path);
  return file ? platform::PreviewWouldCarryPlace(file->fd(), library)
              : platform::PreviewWouldCarryPlace({}, library);
}

// The current preview of `asset` for `target_size` in `directory` for a run
// of `flags`: `path`, its name for `index`, else one of the same asset under
// another index; nothing when none is current. Reads only.
std::optional<std::string> FindCurrentPreview(const platform::Asset& asset,
                                              const std::string& directory,
                                              uint64_t index, int target_size,
                                              const std::string& path,
                                              int flags) {
  const platform::DataSource data = asset.Data();
  const std::optional<platform::FileTime> time = stored_data_time(data);
  if (!time) return std::nullopt;
  const std::optional<platform::PixelSize> expected =
      platform::PreviewPixelSize(data.path, target_size, target_size);
  if (!expected) return std::nullopt;
  const platform::AssetMetadata library = asset.Metadata();
  PreviewMetadataRule rule;
  rule.date = platform::MetadataDateText(library);
  rule.keep_location = (flags & PHOTOS_EXPORT_KEEP_LOCATION) != 0;
  std::optional<bool> has_place;  // read once for all candidates
  rule.has_place = [&] {
    if (!has_place) has_place = PhotoHasPlace(data, library);
    return *has_place;
  };
  if (is_current_preview(path, *time, *expected, rule)) return path;
  return find_preview_under_other_index(
      directory,
      sanitized_asset_identifier(asset.LocalIdentifier().value_or("")), index,
      *time, *expected, rule);
}

}  // namespace

bool keep_current_preview(const platform::Asset& asset,
                          const std::string& directory, uint64_t index,
                          int target_size, const std::string& path, int flags) {
  // The photos after this one that are current are not rendered ahead; a
  // walk goes on past those kept.
  platform::ImageManager& manager = platform::DefaultImageManager();
  manager.NoteKeptOutputs(
      asset, index, target_size, target_size,
      [directory, target_size, flags](const platform::Asset& later,
                                      uint64_t later_index) {
        const std::string later_path = platform::AppendPathComponent(
            directory, asset_preview_file_name(later_index, later));
        return FindCurrentPreview(later, directory, later_index, target_size,
                                  later_path, flags)
            .has_value();
      });
  const std::optional<std::string> current =
      FindCurrentPreview(asset, directory, index, target_size, path, flags);
  bool kept = false;
  if (current && *current == path) {
    kept = true;
  } else if (current && platform::RenameFile(*current, path).ok()) {
    note_preview_written(path);
    kept = true;
  }
  // A preview kept is readable by no more than its photo is now; one that
  // cannot be narrowed is written again.
  if (kept) {
    const std::optional<platform::FileStatus> source =
        stored_data_status(asset.Data());
    kept =
        !source || platform::NarrowPermissions(path, source->permissions).ok();
  }
  if (kept) manager.NoteKept(asset, target_size, target_size);
  return kept;
}

base::Status export_resource_file(
    platform::ResourceManager& manager,
    platform::AssetResourceRequestOptions options,
    std::shared_ptr<const platform::AssetResource> resource,
    const std::string& path, int flags, bool* kept) {
  if (kept != nullptr) *kept = false;
  remove_stale_temporaries_once(DirectoryOf(path));
  if ((flags & PHOTOS_EXPORT_UPDATE) != 0) {
    const platform::DataSource data = resource->Data();
    const std::optional<platform::FileStatus> source =
        data.bytes == nullptr
            ? platform::StatFile(data.path, /*follow_links=*/true)
            : std::nullopt;
    // A copy kept is readable by no more than its source is now.
    if (source && source->regular && is_current_original(path, *source) &&
        platform::NarrowPermissions(path, source->permissions).ok()) {
      if (kept != nullptr) *kept = true;
      return base::Status();
    }
    options.replace_existing = true;
  }
  return write_resource_file(manager, options, std::move(resource), path);
}

}  // namespace bridge
