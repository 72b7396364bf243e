// The bridge's fetches of collections and of an album's assets, each told to
// the image manager: what was listed, and in which order its images are
// about to be asked for, so that it can render the next ones ahead.
#include <atomic>

#include "bridge/bridge_internal.h"
#include "platform/managers/image_manager.h"

namespace bridge {
namespace {

std::atomic<uint64_t> album_fetches{0};

}  // namespace

platform::FetchResult<platform::Collection> fetch_collections(
    platform::PhotoLibrary& library, const platform::CollectionList* folder) {
  platform::FetchResult<platform::Collection> listed =
      folder == nullptr
          ? library.FetchTopLevelUserCollections(nullptr)
          : library.FetchCollectionsInCollectionList(*folder, nullptr);
  platform::DefaultImageManager().NoteCollectionListing(folder, listed);
  return listed;
}

platform::FetchResult<platform::Asset> fetch_assets_for_collection(
    platform::PhotoLibrary& library, const platform::AssetCollection& album) {
  platform::FetchOptions options = platform::CreationDateAscending();
  platform::FetchResult<platform::Asset> assets =
      library.FetchAssetsInAssetCollection(album, &options);
  album_fetches.fetch_add(1, std::memory_order_relaxed);
  platform::DefaultImageManager().StartCachingAlbum(album, &options, assets);
  return assets;
}

uint64_t album_fetch_count() {
  return album_fetches.load(std::memory_order_relaxed);
}

}  // namespace bridge
