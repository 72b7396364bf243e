// The photo library as the bridge sees it: authorization, fetches of albums,
// folders, assets and resources, and messages sent to objects by name. A
// library is an interface; FolderLibrary (the user's pictures folder) and
// MemoryLibrary (built in code by tests) implement it, and SharedLibrary()
// is the one the bridge uses.
#ifndef LUMAROLL_PLATFORM_MODEL_LIBRARY_H_
#define LUMAROLL_PLATFORM_MODEL_LIBRARY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/model/exception.h"
#include "platform/model/value.h"

namespace platform {

// Authorization statuses.
inline constexpr int kAuthorizationStatusNotDetermined = 0;
inline constexpr int kAuthorizationStatusRestricted = 1;
inline constexpr int kAuthorizationStatusDenied = 2;
inline constexpr int kAuthorizationStatusAuthorized = 3;
inline constexpr int kAuthorizationStatusLimited = 4;

// Collection types and subtypes of an asset-collection fetch.
inline constexpr int64_t kAssetCollectionTypeAlbum = 1;
inline constexpr int64_t kAssetCollectionSubtypeAlbumRegular = 2;
inline constexpr int64_t kAssetCollectionSubtypeAny =
    std::numeric_limits<int64_t>::max();

// The sort key of an asset's creation date.
inline constexpr std::string_view kSortKeyCreationDate = "creationDate";

// The probes the bridge sends by name.
inline constexpr std::string_view kSelectorCloudIdentifier = "cloudIdentifier";
inline constexpr std::string_view kSelectorIsLocallyAvailable =
    "isLocallyAvailable";

using Date = std::chrono::system_clock::time_point;

// Where the stored data of an asset or resource lives: in memory when `bytes`
// is set, else in the file `path`. The image and resource managers read it.
struct DataSource {
  std::string path;
  std::shared_ptr<const std::string> bytes;
};

// Every platform object. Objects are immutable, shared values
// (std::shared_ptr<const T>); the bridge keeps none beyond one call.
class Object {
 public:
  virtual ~Object() = default;

  // Sends the message `selector` by name: answers a value, the null object
  // (a Value of type kNull) or nothing, or raises PlatformException. Objects
  // answer nothing to selectors they do not know.
  virtual std::optional<Value> PerformSelector(std::string_view selector) const;
};

// A folder or album, or a collection of another kind. Its class tells which:
// CollectionList is a folder, AssetCollection an album.
class Collection : public Object {
 public:
  virtual std::optional<std::string> LocalIdentifier() const = 0;
  virtual std::optional<std::string> LocalizedTitle() const = 0;
};

class AssetCollection : public Collection {};
class CollectionList : public Collection {};

// What a library holds about an asset beside its file: what the user typed
// in or corrected in the library's application. Empty for libraries that
// keep nothing beside the files (a folder library).
struct AssetMetadata {
  std::optional<std::string> title;
  std::optional<std::string> caption;
  std::vector<std::string> keywords;
  bool favorite = false;
  // Names of the people identified in the photo.
  std::vector<std::string> people;
  // The date taken as the library has it, which wins over the file's own,
  // with the offset of its local time from UTC when known.
  std::optional<Date> date_taken;
  std::optional<int> utc_offset_seconds;
  std::optional<double> latitude;
  std::optional<double> longitude;
  // Moves whenever any of the above changes.
  std::optional<Date> modified;
};

class Asset : public Object {
 public:
  virtual std::optional<std::string> LocalIdentifier() const = 0;
  virtual Date CreationDate() const = 0;
  // Where the asset's pixels are read from.
  virtual DataSource Data() const = 0;
  virtual AssetMetadata Metadata() const { return {}; }
};

// A stored file of an asset.
class AssetResource : public Object {
 public:
  virtual std::optional<std::string> OriginalFilename() const = 0;
  // Where the resource's bytes are read from.
  virtual DataSource Data() const = 0;
};

// The ordered, possibly empty answer of a fetch.
template <typename T>
class FetchResult {
 public:
  using Ptr = std::shared_ptr<const T>;

  FetchResult() = default;
  explicit FetchResult(std::vector<Ptr> objects)
      : objects_(std::move(objects)) {}

  size_t count() const { return objects_.size(); }
  const Ptr& ObjectAt(size_t i) const { return objects_.at(i); }
  // The first object, or null when the fetch is empty.
  Ptr FirstObject() const { return objects_.empty() ? nullptr : objects_[0]; }

  auto begin() const { return objects_.begin(); }
  auto end() const { return objects_.end(); }

 private:
  std::vector<Ptr> objects_;
};

struct SortDescriptor {
  std::string key;
  bool ascending = true;
};

// Options of a fetch. Sorting applies to asset fetches; the only key is
// kSortKeyCreationDate (others leave the order unchanged). Ties keep the
// library's own order.
struct FetchOptions {
  std::vector<SortDescriptor> sort_descriptors;
};

class PhotoLibrary {
 public:
  virtual ~PhotoLibrary() = default;

  virtual int AuthorizationStatus() = 0;
  // Asks for access; runs `handler` exactly once, on another thread, with
  // the resulting status. May return before the handler has run.
  virtual void RequestAuthorization(std::function<void(int)> handler) = 0;

  // Asset collections of a type and subtype, in the library's order.
  virtual FetchResult<AssetCollection> FetchAssetCollections(
      int64_t type, int64_t subtype, const FetchOptions* options) = 0;
  virtual FetchResult<AssetCollection>
  FetchAssetCollectionsWithLocalIdentifiers(
      const std::vector<std::string>& identifiers,
      const FetchOptions* options) = 0;
  // The user's top-level folders and albums.
  virtual FetchResult<Collection> FetchTopLevelUserCollections(
      const FetchOptions* options) = 0;
  virtual FetchResult<Collection> FetchCollectionsInCollectionList(
      const CollectionList& list, const FetchOptions* options) = 0;
  virtual FetchResult<Asset> FetchAssetsInAssetCollection(
      const AssetCollection& collection, const FetchOptions* options) = 0;
  virtual FetchResult<Asset> FetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& identifiers,
      const FetchOptions* options) = 0;
  // The stored files of an asset, possibly none.
  virtual std::vector<std::shared_ptr<const AssetResource>>
  AssetResourcesForAsset(const Asset& asset) = 0;

  // Whether every answer comes from one unchanging state of the library
  // (a database read in one transaction), so that a fetch repeated gives
  // the same answer.
  virtual bool AnswersFromOneSnapshot() const { return false; }
  // Whether the assets of the album `identifier` come from one unchanging
  // state, so that its listing repeated gives the same answer; by default
  // when every answer does.
  virtual bool AlbumAnswersFromOneSnapshot(const std::string& /*identifier*/) {
    return AnswersFromOneSnapshot();
  }

  // Why access is denied, for the user: the path and the cause. Nothing
  // when access is not denied, or when nothing more is known.
  virtual std::optional<std::string> AccessProblem() { return std::nullopt; }
  // Why the assets of `collection` cannot be listed (its path and the
  // cause); nothing when they can.
  virtual std::optional<std::string> AssetCollectionProblem(
      const AssetCollection& /*collection*/) {
    return std::nullopt;
  }
};

// Options that sort assets by creation date, oldest first.
FetchOptions CreationDateAscending();

// The process's photo library, made on first use: the one installed for
// testing, else the library at the path chosen with SetSharedLibraryPath,
// else at the path kLibraryEnvironmentVariable names, else a FolderLibrary
// on the user's pictures folder. A chosen path is a PhotosLibrary when it
// holds a Photos database (a Mac bundle or a device's Media folder), a
// library that refuses access when it is a bundle of Photos 4 or older, and
// a FolderLibrary otherwise (library/library_kind.h,
// library/shared_library.cc). Thread-safe; the answer stays valid for as long
// as the caller holds it.
std::shared_ptr<PhotoLibrary> SharedLibrary();

// Chooses the path of the shared library, in place of the environment's
// (nothing: back to it); the library made before is let go.
void SetSharedLibraryPath(std::optional<std::string> path);

// Installs `library` as the shared library (null: the default is made again
// on next use) and gives back the one it replaces.
std::shared_ptr<PhotoLibrary> SetSharedLibraryForTesting(
    std::shared_ptr<PhotoLibrary> library);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_MODEL_LIBRARY_H_
