// A photo library built in code, for tests: albums, folders, collections of
// other kinds and assets with scripted identifiers, titles, resources,
// probe answers and authorization.
#ifndef LUMAROLL_PLATFORM_TESTING_MEMORY_LIBRARY_H_
#define LUMAROLL_PLATFORM_TESTING_MEMORY_LIBRARY_H_

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/model/library.h"

namespace platform {

class MemoryLibrary : public PhotoLibrary {
 public:
  // What a probe sent by name answers.
  class Answer {
   public:
    static Answer Nothing() { return Answer(Kind::kNothing, Value(), ""); }
    static Answer NullObject() {
      return Answer(Kind::kValue, Value::Null(), "");
    }
    static Answer Of(Value v) { return Answer(Kind::kValue, std::move(v), ""); }
    // Raises PlatformException with `reason`.
    static Answer Raise(std::string reason = "scripted exception") {
      return Answer(Kind::kRaise, Value(), std::move(reason));
    }

    std::optional<Value> Perform() const;

   private:
    enum class Kind { kNothing, kValue, kRaise };
    Answer(Kind kind, Value value, std::string reason)
        : kind_(kind), value_(std::move(value)), reason_(std::move(reason)) {}
    Kind kind_;
    Value value_;
    std::string reason_;
  };

  struct CollectionSpec {
    std::optional<std::string> id;
    std::optional<std::string> title;
  };

  struct ResourceSpec {
    std::optional<std::string> original_filename;
    Answer locally_available = Answer::Of(Value::Bool(true));
    DataSource data;
  };

  struct AssetSpec {
    std::optional<std::string> id;
    Date creation_date;
    Answer cloud_identifier = Answer::Nothing();
    std::vector<ResourceSpec> resources;
    DataSource data;
    // What the library holds about the asset beside its file.
    AssetMetadata metadata;
  };

  // The objects this library makes. Scripts of later steps (image requests,
  // encoding, resource writes) are fields of the specs they carry.
  class MemoryAsset;
  class MemoryResource;

  MemoryLibrary();
  ~MemoryLibrary() override;

  // Building. `parent` null places the collection at the top level; else it
  // must be a folder made by this library. Albums are also listed by the
  // album fetch, in the order they were added.
  std::shared_ptr<const AssetCollection> AddAlbum(
      CollectionSpec details,
      const std::shared_ptr<const CollectionList>& parent = nullptr);
  std::shared_ptr<const CollectionList> AddFolder(
      CollectionSpec details,
      const std::shared_ptr<const CollectionList>& parent = nullptr);
  // A collection that is neither a folder nor an album.
  std::shared_ptr<const Collection> AddOtherCollection(
      CollectionSpec details,
      const std::shared_ptr<const CollectionList>& parent = nullptr);
  // Adds a new asset to the end of `album`.
  std::shared_ptr<const Asset> AddAsset(
      const std::shared_ptr<const AssetCollection>& album, AssetSpec details);

  // Authorization: the current status (3 at start), and the status a request
  // answers with, which becomes the current status.
  void SetAuthorizationStatus(int status);
  void SetRequestAnswer(int status);
  int authorization_requests() const;
  // The thread on which the last request's handler ran.
  std::thread::id last_handler_thread() const;

  int AuthorizationStatus() override;
  // The handler runs on a new thread, and only after this call has returned.
  void RequestAuthorization(std::function<void(int)> handler) override;

  FetchResult<AssetCollection> FetchAssetCollections(
      int64_t type, int64_t subtype, const FetchOptions* options) override;
  FetchResult<AssetCollection> FetchAssetCollectionsWithLocalIdentifiers(
      const std::vector<std::string>& identifiers,
      const FetchOptions* options) override;
  FetchResult<Collection> FetchTopLevelUserCollections(
      const FetchOptions* options) override;
  FetchResult<Collection> FetchCollectionsInCollectionList(
      const CollectionList& list, const FetchOptions* options) override;
  FetchResult<Asset> FetchAssetsInAssetCollection(
      const AssetCollection& collection, const FetchOptions* options) override;
  FetchResult<Asset> FetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& identifiers,
      const FetchOptions* options) override;
  std::vector<std::shared_ptr<const AssetResource>> AssetResourcesForAsset(
      const Asset& asset) override;

 private:
  std::shared_ptr<const Collection> Place(
      std::shared_ptr<const Collection> collection,
      const std::shared_ptr<const CollectionList>& parent);

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const Collection>> top_level_;
  std::map<const Collection*, std::vector<std::shared_ptr<const Collection>>>
      children_;
  std::vector<std::shared_ptr<const AssetCollection>> albums_;
  std::map<const Collection*, std::vector<std::shared_ptr<const Asset>>>
      album_assets_;
  std::vector<std::shared_ptr<const Asset>> assets_;
  int status_ = kAuthorizationStatusAuthorized;
  int request_answer_ = kAuthorizationStatusAuthorized;
  int requests_ = 0;
  std::thread::id handler_thread_;
  std::vector<std::thread> threads_;
};

class MemoryLibrary::MemoryResource final : public AssetResource {
 public:
  explicit MemoryResource(ResourceSpec details) : spec_(std::move(details)) {}
  std::optional<std::string> OriginalFilename() const override {
    return spec_.original_filename;
  }
  DataSource Data() const override { return spec_.data; }
  std::optional<Value> PerformSelector(
      std::string_view selector) const override;
  const ResourceSpec& details() const { return spec_; }

 private:
  ResourceSpec spec_;
};

class MemoryLibrary::MemoryAsset final : public Asset {
 public:
  explicit MemoryAsset(AssetSpec details);
  std::optional<std::string> LocalIdentifier() const override {
    return spec_.id;
  }
  Date CreationDate() const override { return spec_.creation_date; }
  DataSource Data() const override { return spec_.data; }
  AssetMetadata Metadata() const override { return spec_.metadata; }
  std::optional<Value> PerformSelector(
      std::string_view selector) const override;
  const AssetSpec& details() const { return spec_; }
  const std::vector<std::shared_ptr<const AssetResource>>& resources() const {
    return resources_;
  }

 private:
  AssetSpec spec_;
  std::vector<std::shared_ptr<const AssetResource>> resources_;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_TESTING_MEMORY_LIBRARY_H_
