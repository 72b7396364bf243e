// The photo library of the Photos application: a Mac's .photoslibrary bundle
// or a device's Media folder, read from the application's own database,
// read-only, and shown as the application shows it.
#ifndef LUMAROLL_PLATFORM_LIBRARY_PHOTOS_LIBRARY_H_
#define LUMAROLL_PLATFORM_LIBRARY_PHOTOS_LIBRARY_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/library/photos_asset_files.h"
#include "platform/model/library.h"

namespace platform {

struct PhotosStore;

// Albums are the user's albums (ZKIND 2) and shared albums (1505), folders
// the user's folders (4000), both not trashed; the top level is the children
// of the root folder (3999), in the sidebar's order (Z_FOK_PARENTFOLDER,
// then Z_PK). Smart albums, projects, import sessions and internal albums
// are left out. An album's assets are its members that are not trashed, not
// hidden and not burst frames the user did not pick. Identifiers are the
// application's: "<UUID>/L0/040" an album, "<UUID>/L0/020" a folder,
// "<UUID>/L0/001" an asset. An asset's data is its rendered edit when it is
// adjusted and the render is there, else its original when that is on this
// machine, else a shared album's copy of it, else the largest derivative
// there; its one resource is the
// original, named by the name it was imported with.
class PhotosLibrary : public PhotoLibrary {
 public:
  // The library at `root`; its database is opened on first use.
  PhotosLibrary(std::string root, PhotosLayout layout);
  ~PhotosLibrary() override;

  // Authorized when the database can be opened and its schema read; denied
  // otherwise, with AccessProblem() saying why.
  int AuthorizationStatus() override;
  void RequestAuthorization(std::function<void(int)> handler) override;
  std::optional<std::string> AccessProblem() override;
  // True: the database is read in one transaction for the library's life.
  bool AnswersFromOneSnapshot() const override { return true; }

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

  // Whether the database is read from a private snapshot (after it was
  // opened).
  bool ReadsSnapshot();

 private:
  // The open store, or null when it cannot be opened.
  std::shared_ptr<PhotosStore> Store();

  const std::string root_;
  const PhotosLayout layout_;
  std::mutex open_mu_;
  bool opened_ = false;
  std::shared_ptr<PhotosStore> store_;
  std::string problem_;
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;
};

// The album, folder and asset identifier suffixes.
inline constexpr std::string_view kPhotosAlbumSuffix = "/L0/040";
inline constexpr std::string_view kPhotosFolderSuffix = "/L0/020";
inline constexpr std::string_view kPhotosAssetSuffix = "/L0/001";

// A date of the database (seconds since 2001-01-01 UTC) as a Date; nothing
// when it is not finite or lies more than 300 years away.
std::optional<Date> PhotosDate(double seconds_since_2001);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_PHOTOS_LIBRARY_H_
