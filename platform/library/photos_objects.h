// Internals of the Photos library reader: the open database with its schema,
// and the album, folder, asset and resource objects made from its rows.
#ifndef LUMAROLL_PLATFORM_LIBRARY_PHOTOS_OBJECTS_H_
#define LUMAROLL_PLATFORM_LIBRARY_PHOTOS_OBJECTS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/library/photos_asset_files.h"
#include "platform/library/photos_schema.h"
#include "platform/library/sqlite_reader.h"
#include "platform/model/library.h"
#include "platform/os/directory.h"

namespace platform {

// The directories that hold originals, each opened once, so that a file's
// presence is one look in its directory, not a walk of its whole path; a
// directory looked into often is listed once, so that a large album's
// presence costs one read of each directory instead of a look at each file.
class DirectoryHandles {
 public:
  DirectoryHandles() = default;
  DirectoryHandles(const DirectoryHandles&) = delete;
  DirectoryHandles& operator=(const DirectoryHandles&) = delete;
  // Whether `path` is a regular file, as stat (`follow`) or lstat tell it.
  bool IsRegularFile(const std::string& path, bool follow);
  // Lists the directories at `paths` now, side by side on several threads,
  // for files about to be looked at there in numbers.
  void ListAhead(const std::vector<std::string>& paths);

 private:
  // The names of a directory's regular files.
  struct Listing {
    std::string names;  // each name followed by a NUL
    std::unordered_set<std::string_view> regular;  // views into `names`
  };
  struct Known {
    std::optional<Directory> directory;
    std::atomic<size_t> looks{0};
    std::optional<Listing> listing;  // once listed
    bool unlisted = false;           // a listing failed: not tried again
  };
  static constexpr size_t kMaxHandles = 64;
  static constexpr size_t kLooksBeforeListing = 32;

  // The regular files of `directory`, or nothing when it cannot be listed
  // whole.
  static std::optional<Listing> RegularFiles(Directory& directory);

  std::shared_mutex mu_;
  std::map<std::string, Known, std::less<>> known_;
};

// What every object of one library shares; objects keep it alive.
struct PhotosStore {
  std::unique_ptr<SqliteReader> reader;
  DirectoryHandles directories;
  PhotosSchema schema;
  std::string root;
  std::string real_root;  // `root` with links resolved
  PhotosLayout layout;
};

// An album or a folder of the library: its row's key, identifier and title.
template <typename Kind>
class PhotosCollection final : public Kind {
 public:
  PhotosCollection(int64_t pk, std::optional<std::string> id,
                   std::optional<std::string> title)
      : pk_(pk), id_(std::move(id)), title_(std::move(title)) {}
  std::optional<std::string> LocalIdentifier() const override { return id_; }
  std::optional<std::string> LocalizedTitle() const override { return title_; }
  int64_t pk() const { return pk_; }

 private:
  int64_t pk_;
  std::optional<std::string> id_;
  std::optional<std::string> title_;
};

using PhotosAlbum = PhotosCollection<AssetCollection>;
using PhotosFolder = PhotosCollection<CollectionList>;

// The columns of an asset row that the objects keep.
struct PhotosAssetRow {
  int64_t pk = 0;
  PhotosAssetLocation location;
  double date_created = 0;
  bool adjusted = false;
  std::optional<std::string> cloud_guid;
  std::optional<std::string> original_filename;
  bool marked_local = true;  // the original's resource says it is here
};

class PhotosAsset final : public Asset {
 public:
  PhotosAsset(std::shared_ptr<PhotosStore> store, PhotosAssetRow row)
      : store_(std::move(store)), row_(std::move(row)) {}
  std::optional<std::string> LocalIdentifier() const override;
  Date CreationDate() const override;
  DataSource Data() const override;
  AssetMetadata Metadata() const override;
  // cloudIdentifier: the cloud GUID, or the null object when there is none.
  std::optional<Value> PerformSelector(
      std::string_view selector) const override;

  const PhotosAssetRow& row() const { return row_; }
  const std::shared_ptr<PhotosStore>& store() const { return store_; }
  // The original's path when it is safe, whether or not it is there.
  std::optional<std::string> OriginalFile() const;

 private:
  std::shared_ptr<PhotosStore> store_;
  PhotosAssetRow row_;
};

// The original of an asset: named by the name it was imported with, locally
// available when its resource says so and the file is there.
class PhotosOriginal final : public AssetResource {
 public:
  PhotosOriginal(std::optional<std::string> filename, std::string path,
                 bool referenced, std::shared_ptr<PhotosStore> store,
                 bool marked_local)
      : filename_(std::move(filename)),
        path_(std::move(path)),
        referenced_(referenced),
        store_(std::move(store)),
        marked_local_(marked_local) {}
  std::optional<std::string> OriginalFilename() const override {
    return filename_;
  }
  // The original's path when it is a regular file that is the library's
  // own (or a referenced original's), else "": nothing outside is read.
  DataSource Data() const override;
  std::optional<Value> PerformSelector(
      std::string_view selector) const override;

 private:
  std::optional<std::string> filename_;
  std::string path_;
  bool referenced_;
  std::shared_ptr<PhotosStore> store_;
  bool marked_local_;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_PHOTOS_OBJECTS_H_
