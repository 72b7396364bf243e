// Where the files of a Photos library's asset are: the original, the edit
// the application rendered, and the derivatives it keeps, in a Mac bundle or
// a device's Media folder. A path is made only of names that cannot lead out
// of the library (no "..", no absolute path, no NUL), except the absolute
// path of a referenced original, which is the design of such an asset.
#ifndef LUMAROLL_PLATFORM_LIBRARY_PHOTOS_ASSET_FILES_H_
#define LUMAROLL_PLATFORM_LIBRARY_PHOTOS_ASSET_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class PhotosLayout { kBundle, kDevice };

// ZSAVEDASSETTYPE of an original kept outside the library.
inline constexpr int64_t kSavedAssetTypeReferenced = 10;
// ZKIND of a video.
inline constexpr int64_t kAssetKindVideo = 1;

// What locating an asset's files needs of its row.
struct PhotosAssetLocation {
  std::string uuid;
  std::optional<std::string> directory;  // ZDIRECTORY
  std::optional<std::string> filename;   // ZFILENAME
  int64_t kind = 0;
  int64_t saved_type = 0;
};

// A relative directory of plain names: not empty, no empty, "." or ".."
// component, no NUL, not absolute.
bool IsSafeRelativeDirectory(std::string_view directory);
// One plain file name: not empty, ".", "..", no "/" or NUL.
bool IsSafeFileName(std::string_view name);

// The original's path under `root`, or nothing when the row's names are not
// safe. A referenced original's path is its absolute ZDIRECTORY/ZFILENAME.
std::optional<std::string> OriginalPath(PhotosLayout layout,
                                        const std::string& root,
                                        const PhotosAssetLocation& asset);

// Where the application puts the rendered edit, most likely first.
std::vector<std::string> RenderPaths(PhotosLayout layout,
                                     const std::string& root,
                                     const PhotosAssetLocation& asset);

// Where the media of a shared album's asset is copied when it is fetched:
// resources/cloudsharing/data (Photos 5 to 7) or scopes/cloudsharing/data
// (Photos 8 and later), under ZDIRECTORY/ZFILENAME.
std::vector<std::string> SharedMediaPaths(PhotosLayout layout,
                                          const std::string& root,
                                          const PhotosAssetLocation& asset);

// The derivatives the application keeps, largest first.
std::vector<std::string> DerivativePaths(PhotosLayout layout,
                                         const std::string& root,
                                         const PhotosAssetLocation& asset);

// Whether `path` is a regular file (through links).
bool IsRegularFile(const std::string& path);

// Whether `path` is a regular file whose real path (links resolved) lies
// inside `real_root`, itself a real path.
bool IsRegularFileInside(const std::string& real_root, const std::string& path);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_PHOTOS_ASSET_FILES_H_
