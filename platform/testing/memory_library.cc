// The memory library: collections and assets held in maps, scripted probe
// answers, and an authorization request answered on a thread of its own.
#include "platform/testing/memory_library.h"

#include <algorithm>
#include <future>

namespace platform {
namespace {

// Serves photo library queries from containers that tests fill beforehand. The Add methods create
// objects and file them under the parent's or album's address, and the fetches look up those same
// addresses, so a collection must be passed as the object this library made, not as an equal copy.
// One mutex guards the containers and the authorization state. Authorization requests are answered
// on worker threads, which the destructor joins, while probes sent to assets and resources replay
// scripted answers without the lock.
template <typename Base>
class MemoryCollection final : public Base {
 public:
  explicit MemoryCollection(MemoryLibrary::CollectionSpec details)
      : spec_(std::move(details)) {}
  std::optional<std::string> LocalIdentifier() const override {
    return spec_.id;
  }
  std::optional<std::string> LocalizedTitle() const override {
    return spec_.title;
  }

 private:
  MemoryLibrary::CollectionSpec spec_;
};

// A collection that is neither a folder nor an album.
using OtherCollection = MemoryCollection<Collection>;

}  // namespace

// Keeps three outcomes apart: no answer is an empty optional, a null object is a filled optional
// holding a null Value, and a raise leaves the switch to reach the throw at the end.
std::optional<Value> MemoryLibrary::Answer::Perform() const {
  switch (kind_) {
    case Kind::kNothing:
      return std::nullopt;
    case Kind::kValue:
      return value_;
    case Kind::kRaise:
      break;
  }
  throw PlatformException(reason_);
}

// A selector other than the scripted one gives the same empty optional as Answer::Nothing. The
// scripted one may throw PlatformException.
std::optional<Value> MemoryLibrary::MemoryResource::PerformSelector(
    std::string_view selector) const {
  if (selector == kSelectorIsLocallyAvailable) {
    return spec_.locally_available.Perform();
  }
  return std::nullopt;
}

MemoryLibrary::MemoryAsset::MemoryAsset(AssetSpec details)
    : spec_(std::move(details)) {
  // Reads spec_, since details has been moved from. The resource objects are made once here, so
  // repeated queries for an asset return the same pointers.
  for (const ResourceSpec& r : spec_.resources) {
    resources_.push_back(std::make_shared<MemoryResource>(r));
  }
}

std::optional<Value> MemoryLibrary::MemoryAsset::PerformSelector(
    std::string_view selector) const {
  if (selector == kSelectorCloudIdentifier) {
    return spec_.cloud_identifier.Perform();
  }
  return std::nullopt;
}

MemoryLibrary::MemoryLibrary() = default;

MemoryLibrary::~MemoryLibrary() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    threads.swap(threads_);
  }
  // Joins outside the lock, because a worker needs mu_ to store its answer and would deadlock
  // against a destructor holding it. Destruction therefore blocks until the pending handlers have
  // finished.
  for (auto& t : threads) t.join();
}

// The caller must hold mu_; the mutex is not recursive, so locking again here would deadlock.
std::shared_ptr<const Collection> MemoryLibrary::Place(
    std::shared_ptr<const Collection> collection,
    const std::shared_ptr<const CollectionList>& parent) {
  if (parent == nullptr) {
    top_level_.push_back(collection);
  } else {
    children_[parent.get()].push_back(collection);
  }
  return collection;
}

std::shared_ptr<const AssetCollection> MemoryLibrary::AddAlbum(
    CollectionSpec details,
    const std::shared_ptr<const CollectionList>& parent) {
  std::lock_guard<std::mutex> lock(mu_);
  auto album =
      std::make_shared<MemoryCollection<AssetCollection>>(std::move(details));
  Place(album, parent);
  albums_.push_back(album);
  // Creates an empty entry, so an album without assets is still found by its address.
  album_assets_[album.get()];
  return album;
}

std::shared_ptr<const CollectionList> MemoryLibrary::AddFolder(
    CollectionSpec details,
    const std::shared_ptr<const CollectionList>& parent) {
  std::lock_guard<std::mutex> lock(mu_);
  auto folder =
      std::make_shared<MemoryCollection<CollectionList>>(std::move(details));
  Place(folder, parent);
  children_[folder.get()];
  return folder;
}

// Reachable only through its parent or the top level: it is not entered in albums_, so album
// fetches do not return it.
std::shared_ptr<const Collection> MemoryLibrary::AddOtherCollection(
    CollectionSpec details,
    const std::shared_ptr<const CollectionList>& parent) {
  std::lock_guard<std::mutex> lock(mu_);
  return Place(std::make_shared<OtherCollection>(std::move(details)), parent);
}

std::shared_ptr<const Asset> MemoryLibrary::AddAsset(
    const std::shared_ptr<const AssetCollection>& album, AssetSpec details) {
  std::lock_guard<std::mutex> lock(mu_);
  auto asset = std::make_shared<MemoryAsset>(std::move(details));
  // The asset is shared by two lists: the album's, for fetches by collection, and assets_, for
  // lookups by identifier across albums.
  album_assets_[album.get()].push_back(asset);
  assets_.push_back(asset);
  return asset;
}

void MemoryLibrary::SetAuthorizationStatus(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = status;
}

// Leaves the current status alone until a worker answers a request.
void MemoryLibrary::SetRequestAnswer(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  request_answer_ = status;
}

int MemoryLibrary::authorization_requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Holds a default id, equal to no running thread, until a request has been answered.
std::thread::id MemoryLibrary::last_handler_thread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handler_thread_;
}

int MemoryLibrary::AuthorizationStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

void MemoryLibrary::RequestAuthorization(std::function<void(int)> handler) {
  // The handler waits until this call has returned, so that a caller that
  // does not wait for it sees no answer.
  auto returned = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = returned->get_future().share();
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
    // The worker uses this, which stays valid because the destructor joins it before the members
    // go away.
    threads_.emplace_back([this, gate, handler = std::move(handler)] {
      gate.wait();
      int answer;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The answer is read when the worker runs, not when the request was made, so a
        // SetRequestAnswer call in between still takes effect.
        status_ = request_answer_;
        answer = request_answer_;
        handler_thread_ = std::this_thread::get_id();
      }
      // Called after the lock is released, so the handler may call back into the library, for
      // example AuthorizationStatus, without deadlock.
      handler(answer);
    });
  }
  returned->set_value();
}

FetchResult<AssetCollection> MemoryLibrary::FetchAssetCollections(
    int64_t type, int64_t subtype, const FetchOptions*) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the album type with the "any" or "regular album" subtype matches; other combinations give
  // an empty result, not an error.
  if (type != kAssetCollectionTypeAlbum ||
      (subtype != kAssetCollectionSubtypeAny &&
       subtype != kAssetCollectionSubtypeAlbumRegular)) {
    return FetchResult<AssetCollection>();
  }
  return FetchResult<AssetCollection>(albums_);
}

FetchResult<AssetCollection>
MemoryLibrary::FetchAssetCollectionsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers, const FetchOptions*) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::shared_ptr<const AssetCollection>> out;
  for (const auto& id : identifiers) {
    for (const auto& album : albums_) {
      // Results follow the order of the requested identifiers: asking for b, a, b gives b, a, b.
      // Unknown identifiers are skipped, and an album without an identifier equals no string.
      if (album->LocalIdentifier() == id) out.push_back(album);
    }
  }
  return FetchResult<AssetCollection>(std::move(out));
}

FetchResult<Collection> MemoryLibrary::FetchTopLevelUserCollections(
    const FetchOptions*) {
  std::lock_guard<std::mutex> lock(mu_);
  return FetchResult<Collection>(top_level_);
}

FetchResult<Collection> MemoryLibrary::FetchCollectionsInCollectionList(
    const CollectionList& list, const FetchOptions*) {
  std::lock_guard<std::mutex> lock(mu_);
  // Uses find rather than operator[], so asking about an unknown list adds no entry. Only direct
  // children are returned, not those of nested folders.
  auto it = children_.find(&list);
  if (it == children_.end()) return FetchResult<Collection>();
  return FetchResult<Collection>(it->second);
}

namespace {

// Works on its own copy, so the stored order survives a sorted fetch. Null options, or none of the
// descriptors naming the creation date, keep the order given.
std::vector<std::shared_ptr<const Asset>> Sorted(
    std::vector<std::shared_ptr<const Asset>> assets,
    const FetchOptions* options) {
  if (options == nullptr) return assets;
  for (const auto& d : options->sort_descriptors) {
    if (d.key != kSortKeyCreationDate) continue;
    std::stable_sort(assets.begin(), assets.end(),
                     [asc = d.ascending](const auto& a, const auto& b) {
                       // Descending swaps the operands instead of negating the result: for equal
                       // dates both forms are false, so the stable sort keeps their order either
                       // way.
                       return asc ? a->CreationDate() < b->CreationDate()
                                  : b->CreationDate() < a->CreationDate();
                     });
    // The first creation date descriptor decides; a later one would otherwise re-sort and override
    // it.
    break;
  }
  return assets;
}

}  // namespace

FetchResult<Asset> MemoryLibrary::FetchAssetsInAssetCollection(
    const AssetCollection& collection, const FetchOptions* options) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = album_assets_.find(&collection);
  if (it == album_assets_.end()) return FetchResult<Asset>();
  return FetchResult<Asset>(Sorted(it->second, options));
}

FetchResult<Asset> MemoryLibrary::FetchAssetsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers, const FetchOptions* options) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::shared_ptr<const Asset>> out;
  for (const auto& id : identifiers) {
    for (const auto& asset : assets_) {
      if (asset->LocalIdentifier() == id) out.push_back(asset);
    }
  }
  // The order of the requested identifiers holds unless the options ask for a creation date sort.
  return FetchResult<Asset>(Sorted(std::move(out), options));
}

std::vector<std::shared_ptr<const AssetResource>>
MemoryLibrary::AssetResourcesForAsset(const Asset& asset) {
  // The pointer form of the cast gives null for an asset of another class, which then has no
  // resources. No lock is needed, as an asset's resource list is not changed after construction.
  const auto* memory = dynamic_cast<const MemoryAsset*>(&asset);
  if (memory == nullptr) return {};
  return memory->resources();
}

}  // namespace platform
