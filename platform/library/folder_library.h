// The photo library of a Linux user: a pictures folder whose directories are
// the albums and folders, and whose image and video files are the assets.
#ifndef LUMAROLL_PLATFORM_LIBRARY_FOLDER_LIBRARY_H_
#define LUMAROLL_PLATFORM_LIBRARY_FOLDER_LIBRARY_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/model/library.h"

namespace platform {

class FolderBundles;

// The environment variable that names the library folder.
inline constexpr char kLibraryEnvironmentVariable[] = "LUMAROLL_LIBRARY";

// The identifier of the album of loose photos; no relative path is ".".
inline constexpr std::string_view kLooseAlbumIdentifier = ".";

// Every non-hidden directory below the root is an album when it directly
// holds an asset file or holds no subdirectory, and a folder when it holds
// subdirectories (both at once, album first, when both hold). Siblings come
// in natural order of their names. Identifiers are paths relative to the
// root: "Trip" for an album, "Trip/" for a folder, "Trip/IMG_1.JPG" for an
// asset. A name that is not UTF-8 or holds a control character is escaped
// (NameComponent, NameTitle).
// Asset files directly in the root (loose photos) form the album
// kLooseAlbumIdentifier, listed first and titled with the root's own name;
// their identifiers are their names. Symbolic links are followed, except to
// a directory already on the path. A directory that is a Photos library (or
// named "*.photoslibrary") is never walked: its insides are the
// application's files, never albums. One that can be read is a folder titled
// with its name without ".photoslibrary", holding that library's own folders
// and albums, whose identifiers are the bundle's, "/" and the library's own
// ("Photos Library.photoslibrary/<UUID>/L0/040"); `albums` lists its albums
// where the walk meets it. One that cannot be read (Photos 4 or older, a
// damaged database) is left out with everything in it (folder_bundles.h).
// No walk recurses: a deep tree
// costs heap; directories are read through descriptors, so no path length
// is a limit.
class FolderLibrary : public PhotoLibrary {
 public:
  // Where a root comes from: the default pictures folder, which may be
  // missing (an empty library), or a folder the user chose, which must be a
  // readable directory.
  enum class RootKind { kDefault, kChosen };

  // The library of the folder that kLibraryEnvironmentVariable names when
  // it is set and not empty, else of the user's pictures folder.
  static std::shared_ptr<FolderLibrary> ForCurrentUser();

  // The XDG pictures directory, else $HOME/Pictures; nothing when it is the
  // home directory itself, which the XDG convention reads as "disabled".
  static std::optional<std::string> PicturesDirectory();

  // The library rooted at `root`; no root gives the disabled, empty library.
  explicit FolderLibrary(std::optional<std::string> root,
                         RootKind kind = RootKind::kDefault);
  ~FolderLibrary() override;

  const std::optional<std::string>& root() const { return root_; }

  // Whether a file of this name is an asset (by its extension, any case).
  static bool IsAssetFileName(std::string_view name);

  // Authorized when the root is a readable, searchable directory or, for
  // the default root, does not exist; denied otherwise.
  int AuthorizationStatus() override;
  void RequestAuthorization(std::function<void(int)> handler) override;
  // For a chosen root that is denied: "photos access denied: " and the path
  // with the cause (missing, not a directory, not readable).
  std::optional<std::string> AccessProblem() override;
  // An album whose directory cannot be opened: its path and the cause.
  std::optional<std::string> AssetCollectionProblem(
      const AssetCollection& collection) override;
  // True for an album of a Photos library below the root, which is read in
  // one transaction.
  bool AlbumAnswersFromOneSnapshot(const std::string& identifier) override;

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
  std::shared_ptr<const AssetCollection> LooseAlbum() const;

  const std::optional<std::string> root_;
  const std::optional<std::string> root_title_;
  const RootKind kind_;
  // The Photos libraries below the root, each opened once.
  const std::unique_ptr<FolderBundles> bundles_;
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_FOLDER_LIBRARY_H_
