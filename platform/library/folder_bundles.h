// The Photos libraries inside a folder library: each bundle (or device Media
// folder) the walk meets is shown as one folder of the tree that holds that
// library's own folders and albums, read by a PhotosLibrary, under
// identifiers prefixed with the bundle's own.
#ifndef LUMAROLL_PLATFORM_LIBRARY_FOLDER_BUNDLES_H_
#define LUMAROLL_PLATFORM_LIBRARY_FOLDER_BUNDLES_H_

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/model/library.h"

namespace platform {

// The libraries of the bundles below one folder library, each opened once,
// by its path.
class FolderBundles {
 public:
  // The library of the Photos library at `abs` when it can be read; null
  // when it cannot (Photos 4 or older, a damaged or unknown database, or a
  // directory that is one only by its name). Thread-safe.
  std::shared_ptr<PhotoLibrary> LibraryAt(const std::string& abs);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<PhotoLibrary>> libraries_;
};

// The folder that shows the bundle `name` (its directory's name) read by
// `library`: titled with the name without ".photoslibrary" and identified by
// `id`, the bundle's identifier in the folder library, and "/". The
// identifiers of everything inside are that prefix and the library's own.
std::shared_ptr<const CollectionList> BundleFolder(
    std::shared_ptr<PhotoLibrary> library, const std::string& id,
    std::string_view name);

// Appends the albums of the bundle that `bundle_id` (a folder library
// identifier) names, read by `library`, as its fetch of `subtype` lists them.
void AppendBundleAlbums(std::shared_ptr<PhotoLibrary> library,
                        const std::string& bundle_id, int64_t subtype,
                        std::vector<std::shared_ptr<const AssetCollection>>&);

// The album or asset `inner` (the library's own identifier) of the bundle
// `bundle_id`, read by `library`; nothing when there is none.
std::shared_ptr<const AssetCollection> BundleAlbumWithIdentifier(
    std::shared_ptr<PhotoLibrary> library, const std::string& bundle_id,
    const std::string& inner);
std::shared_ptr<const Asset> BundleAssetWithIdentifier(
    std::shared_ptr<PhotoLibrary> library, const std::string& bundle_id,
    const std::string& inner);

// The answers for objects of a bundle, by their own library; nothing when
// the object is not a bundle's.
std::optional<FetchResult<Collection>> BundleCollectionsIn(
    const CollectionList& list);
std::optional<FetchResult<Asset>> BundleAssetsIn(const AssetCollection& album,
                                                 const FetchOptions* options);
std::optional<std::vector<std::shared_ptr<const AssetResource>>>
BundleResourcesOf(const Asset& asset);
// Nothing when the album is not a bundle's; else the library's answer.
std::optional<std::optional<std::string>> BundleAlbumProblem(
    const AssetCollection& album);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_FOLDER_BUNDLES_H_
