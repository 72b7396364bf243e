// The Photos libraries inside a folder library: the objects that show a
// bundle's collections and assets under prefixed identifiers, each keeping
// the library that reads it and the object it reads.
#include "platform/library/folder_bundles.h"

#include <strings.h>

#include <typeinfo>
#include <utility>

#include "platform/library/library_kind.h"
#include "platform/library/library_names.h"
#include "platform/library/photos_library.h"

namespace platform {
namespace {

// What the objects of one bundle share: the library and the prefix of
// their identifiers (the bundle's identifier and "/").
struct Bundle {
  // Shared by every object made from this record, so an album or asset still held by a caller
  // keeps its library alive.
  std::shared_ptr<PhotoLibrary> library;
  std::string prefix;
};

std::optional<std::string> Prefixed(const Bundle& bundle,
                                    const std::optional<std::string>& id) {
  // An object without an identifier stays without one; the bare prefix would be mistaken for the
  // bundle's own top level, whose identifier it is.
  if (!id) return std::nullopt;
  // With the bundle identifier "Trips.photoslibrary", the inner identifier "A1" becomes
  // "Trips.photoslibrary/A1".
  return bundle.prefix + *id;
}

// An album of a bundle.
class BundleAlbum final : public AssetCollection {
 public:
  BundleAlbum(std::shared_ptr<const Bundle> bundle,
              std::shared_ptr<const AssetCollection> inner)
      : bundle_(std::move(bundle)), inner_(std::move(inner)) {}
  std::optional<std::string> LocalIdentifier() const override {
    return Prefixed(*bundle_, inner_->LocalIdentifier());
  }
  std::optional<std::string> LocalizedTitle() const override {
    return inner_->LocalizedTitle();
  }
  std::optional<Value> PerformSelector(
      std::string_view selector) const override {
    // The answer is the inner object's own, passed on without the prefix being applied to anything
    // in it.
    return inner_->PerformSelector(selector);
  }
  const Bundle& bundle() const { return *bundle_; }
  // Hands out the pointer itself, so that the assets listed from this album can hold the same
  // record instead of a new one.
  const std::shared_ptr<const Bundle>& shared_bundle() const { return bundle_; }
  const AssetCollection& inner() const { return *inner_; }

 private:
  std::shared_ptr<const Bundle> bundle_;
  std::shared_ptr<const AssetCollection> inner_;
};

// The bundle itself (no inner folder: its top level) or a folder of it.
class BundleList final : public CollectionList {
 public:
  // The title counts only when inner is null; a folder inside the bundle takes its title from
  // inner, and Wrapped passes none.
  BundleList(std::shared_ptr<const Bundle> bundle,
             std::shared_ptr<const CollectionList> inner,
             std::optional<std::string> title)
      : bundle_(std::move(bundle)),
        inner_(std::move(inner)),
        title_(std::move(title)) {}
  std::optional<std::string> LocalIdentifier() const override {
    // The top level has no inner identifier to add, so its own is the prefix alone, with the
    // closing "/".
    if (inner_ == nullptr) return bundle_->prefix;
    return Prefixed(*bundle_, inner_->LocalIdentifier());
  }
  std::optional<std::string> LocalizedTitle() const override {
    return inner_ == nullptr ? title_ : inner_->LocalizedTitle();
  }
  std::optional<Value> PerformSelector(
      std::string_view selector) const override {
    if (inner_ == nullptr) return std::nullopt;
    return inner_->PerformSelector(selector);
  }
  const Bundle& bundle() const { return *bundle_; }
  const std::shared_ptr<const Bundle>& shared_bundle() const { return bundle_; }
  // Null for the top level, which is how BundleCollectionsIn chooses between the two fetches.
  const CollectionList* inner() const { return inner_.get(); }

 private:
  std::shared_ptr<const Bundle> bundle_;
  std::shared_ptr<const CollectionList> inner_;
  std::optional<std::string> title_;
};

// Changes only the identifier; date, data and metadata come straight from the inner asset. The
// class is final, so the exact type comparison in BundleResourcesOf misses no subclass.
class BundleAsset final : public Asset {
 public:
  BundleAsset(std::shared_ptr<const Bundle> bundle,
              std::shared_ptr<const Asset> inner)
      : bundle_(std::move(bundle)), inner_(std::move(inner)) {}
  std::optional<std::string> LocalIdentifier() const override {
    return Prefixed(*bundle_, inner_->LocalIdentifier());
  }
  Date CreationDate() const override { return inner_->CreationDate(); }
  DataSource Data() const override { return inner_->Data(); }
  AssetMetadata Metadata() const override { return inner_->Metadata(); }
  std::optional<Value> PerformSelector(
      std::string_view selector) const override {
    return inner_->PerformSelector(selector);
  }
  const Bundle& bundle() const { return *bundle_; }
  const Asset& inner() const { return *inner_; }

 private:
  std::shared_ptr<const Bundle> bundle_;
  std::shared_ptr<const Asset> inner_;
};

// Picks the wrapper by the object's dynamic type. A null pointer, or a collection that is neither
// an album nor a list, gives null, and the caller has to drop it.
std::shared_ptr<const Collection> Wrapped(
    const std::shared_ptr<const Bundle>& bundle,
    const std::shared_ptr<const Collection>& inner) {
  if (auto album = std::dynamic_pointer_cast<const AssetCollection>(inner)) {
    return std::make_shared<BundleAlbum>(bundle, std::move(album));
  }
  if (auto list = std::dynamic_pointer_cast<const CollectionList>(inner)) {
    return std::make_shared<BundleList>(bundle, std::move(list), std::nullopt);
  }
  return nullptr;
}

std::shared_ptr<const Bundle> MakeBundle(std::shared_ptr<PhotoLibrary> library,
                                         const std::string& bundle_id) {
  return std::make_shared<const Bundle>(
      Bundle{std::move(library), bundle_id + "/"});
}

// The bundle's title: its directory's name without ".photoslibrary".
std::string BundleTitle(std::string_view name) {
  constexpr std::string_view kSuffix = ".photoslibrary";
  // The suffix matches in any case, so "Trips.PhotosLibrary" is cut to "Trips". The comparison is
  // strict: a name that is nothing but the suffix stays whole rather than becoming empty.
  if (name.size() > kSuffix.size() &&
      strncasecmp(name.data() + name.size() - kSuffix.size(), kSuffix.data(),
                  kSuffix.size()) == 0) {
    name.remove_suffix(kSuffix.size());
  }
  return NameTitle(name);
}

}  // namespace

// The lock is held while the library is opened and checked, so two threads asking for the same
// path get one shared library instead of opening it twice. The price is that requests for other
// paths wait as well.
std::shared_ptr<PhotoLibrary> FolderBundles::LibraryAt(const std::string& abs) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = libraries_.find(abs);
  if (found != libraries_.end()) return found->second;
  std::shared_ptr<PhotoLibrary> library;
  switch (TellLibraryKind(abs)) {
    case LibraryKind::kPhotosBundle:
      library = std::make_shared<PhotosLibrary>(abs, PhotosLayout::kBundle);
      break;
    case LibraryKind::kDevice:
      library = std::make_shared<PhotosLibrary>(abs, PhotosLayout::kDevice);
      break;
    // Neither kind is opened here, so the path gets a null library.
    case LibraryKind::kOldPhotosBundle:
    case LibraryKind::kFolder:
      break;
  }
  // One that cannot be read is left out, as if it were not there.
  if (library != nullptr &&
      library->AuthorizationStatus() != kAuthorizationStatusAuthorized) {
    library = nullptr;
  }
  // Null is stored too: a path that gave no library is not examined again by this object, even if
  // it becomes readable later.
  libraries_.emplace(abs, library);
  return library;
}

std::shared_ptr<const CollectionList> BundleFolder(
    std::shared_ptr<PhotoLibrary> library, const std::string& id,
    std::string_view name) {
  // The null inner list marks this as the bundle's top level, the one case in which the title
  // given here is used.
  return std::make_shared<BundleList>(MakeBundle(std::move(library), id),
                                      nullptr, BundleTitle(name));
}

void AppendBundleAlbums(
    std::shared_ptr<PhotoLibrary> library, const std::string& bundle_id,
    int64_t subtype, std::vector<std::shared_ptr<const AssetCollection>>& out) {
  // Fetched before the next statement moves library away; after that the pointer is null and could
  // not be called.
  FetchResult<AssetCollection> albums = library->FetchAssetCollections(
      kAssetCollectionTypeAlbum, subtype, nullptr);
  // One record serves all the albums appended below.
  const auto bundle = MakeBundle(std::move(library), bundle_id);
  for (const auto& album : albums) {
    out.push_back(std::make_shared<BundleAlbum>(bundle, album));
  }
}

// Here inner is the identifier as the bundle's library knows it, without the prefix, since it goes
// into the fetch unchanged. The album returned carries the prefixed form again.
std::shared_ptr<const AssetCollection> BundleAlbumWithIdentifier(
    std::shared_ptr<PhotoLibrary> library, const std::string& bundle_id,
    const std::string& inner) {
  std::shared_ptr<const AssetCollection> album =
      library->FetchAssetCollectionsWithLocalIdentifiers({inner}, nullptr)
          .FirstObject();
  if (album == nullptr) return nullptr;
  return std::make_shared<BundleAlbum>(
      MakeBundle(std::move(library), bundle_id), std::move(album));
}

std::shared_ptr<const Asset> BundleAssetWithIdentifier(
    std::shared_ptr<PhotoLibrary> library, const std::string& bundle_id,
    const std::string& inner) {
  std::shared_ptr<const Asset> asset =
      library->FetchAssetsWithLocalIdentifiers({inner}, nullptr).FirstObject();
  // An identifier the library does not find gives null, not a wrapper around nothing: the
  // wrapper's methods use their inner asset without checking it.
  if (asset == nullptr) return nullptr;
  return std::make_shared<BundleAsset>(
      MakeBundle(std::move(library), bundle_id), std::move(asset));
}

// No value means the list is not a bundle's and has to be read some other way; an empty result
// means it is a bundle's and holds nothing that can be shown.
std::optional<FetchResult<Collection>> BundleCollectionsIn(
    const CollectionList& list) {
  const auto* bundle_list = dynamic_cast<const BundleList*>(&list);
  if (bundle_list == nullptr) return std::nullopt;
  PhotoLibrary& library = *bundle_list->bundle().library;
  FetchResult<Collection> inner =
      bundle_list->inner() == nullptr
          ? library.FetchTopLevelUserCollections(nullptr)
          : library.FetchCollectionsInCollectionList(*bundle_list->inner(),
                                                     nullptr);
  std::vector<std::shared_ptr<const Collection>> out;
  out.reserve(inner.count());
  for (const auto& collection : inner) {
    // Collections that Wrapped does not recognise are skipped, so the result can be shorter than
    // inner.count(), which is only the upper bound reserved above.
    if (auto wrapped = Wrapped(bundle_list->shared_bundle(), collection)) {
      out.push_back(std::move(wrapped));
    }
  }
  return FetchResult<Collection>(std::move(out));
}

std::optional<FetchResult<Asset>> BundleAssetsIn(const AssetCollection& album,
                                                 const FetchOptions* options) {
  // BundleAlbum is final, so comparing the exact type is enough to make the static_cast below
  // valid.
  if (typeid(album) != typeid(BundleAlbum)) return std::nullopt;
  const auto& bundle_album = static_cast<const BundleAlbum&>(album);
  // The options go to the bundle's library as they are, with the unwrapped album it knows; the
  // loop below keeps the order of its answer.
  FetchResult<Asset> inner =
      bundle_album.bundle().library->FetchAssetsInAssetCollection(
          bundle_album.inner(), options);
  // The album's assets share its bundle record.
  const std::shared_ptr<const Bundle>& bundle = bundle_album.shared_bundle();
  std::vector<std::shared_ptr<const Asset>> out;
  out.reserve(inner.count());
  for (const auto& asset : inner) {
    out.push_back(std::make_shared<BundleAsset>(bundle, asset));
  }
  return FetchResult<Asset>(std::move(out));
}

// The resources come back as the library gives them, without a wrapper. No value means that the
// asset is not a bundle's.
std::optional<std::vector<std::shared_ptr<const AssetResource>>>
BundleResourcesOf(const Asset& asset) {
  // Compared, not searched for: a listing asks once for each of many assets.
  if (typeid(asset) != typeid(BundleAsset)) return std::nullopt;
  const auto& bundle_asset = static_cast<const BundleAsset&>(asset);
  return bundle_asset.bundle().library->AssetResourcesForAsset(
      bundle_asset.inner());
}

// The outer optional tells whether the album belongs to a bundle at all; the inner one is the
// library's own answer, passed on as it is. A caller must test the outer before reading the inner.
std::optional<std::optional<std::string>> BundleAlbumProblem(
    const AssetCollection& album) {
  if (typeid(album) != typeid(BundleAlbum)) return std::nullopt;
  const auto& bundle_album = static_cast<const BundleAlbum&>(album);
  return bundle_album.bundle().library->AssetCollectionProblem(
      bundle_album.inner());
}

}  // namespace platform
