// The photos module: the records the photo library yields, the Bridge
// interface through which the front end asks for them, and DefaultBridge.
#ifndef LUMAROLL_INTERNAL_PHOTOS_PHOTOS_H_
#define LUMAROLL_INTERNAL_PHOTOS_PHOTOS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "internal/photos/error.h"

namespace photos {

// One user-created album.
struct Album {
  std::string ID;
  std::string Title;

  friend bool operator==(const Album&, const Album&) = default;
};

// One photo asset of an album.
struct Asset {
  std::string ID;
  std::string Filename;
  bool Cloud = false;

  friend bool operator==(const Asset&, const Asset&) = default;
};

struct CollectionNode;

// The children of a tree node: a vector whose copies, comparisons and
// destruction walk a subtree of any depth with a stack of their own, never
// recursing with its depth (a tree of a million levels is valid input).
class CollectionNodes : public std::vector<CollectionNode> {
 public:
  using std::vector<CollectionNode>::vector;
  CollectionNodes();
  CollectionNodes(
      std::vector<CollectionNode> nodes);  // NOLINT: a vector is one
  CollectionNodes(const CollectionNodes& other);
  CollectionNodes(CollectionNodes&& other) noexcept;
  CollectionNodes& operator=(const CollectionNodes& other);
  CollectionNodes& operator=(CollectionNodes&& other) noexcept;
  ~CollectionNodes();

  friend bool operator==(const CollectionNodes& a, const CollectionNodes& b);
};

// One node of the folder-and-album hierarchy, with its whole subtree.
struct CollectionNode {
  std::string ID;
  std::string Name;
  std::string Kind;  // "folder" or "album"
  CollectionNodes Children;

  friend bool operator==(const CollectionNode&,
                         const CollectionNode&) = default;
};

// The outcome of exporting one asset.
struct ExportResult {
  std::string Filename;
  int64_t Size = 0;
  std::string Cloud;  // "cloud" or "local"
  std::string Error;
  // The output was already current and kept, not written again.
  bool Current = false;

  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};

// How an export treats the outputs already in its directory.
struct ExportOptions {
  // Keep an output that is already current (counted as exported, answered
  // as if written) and replace a stale one under its own name.
  bool Update = false;
  // Originals: name the file by its index-prefixed name, as an earlier
  // asset of the same output directory has the same file name and keeps the
  // plain one.
  bool IndexedName = false;
  // Previews: keep the photo's place (GPS) in their metadata.
  bool KeepLocation = false;
  // Originals: write an XMP sidecar of the library's metadata beside each
  // (or copy the one beside the library's file).
  bool Sidecar = false;

  friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

// The assets of one album and the total the bridge reports beside them.
struct AssetsResponse {
  std::vector<Asset> Assets;
  int64_t Total = 0;

  friend bool operator==(const AssetsResponse&,
                         const AssetsResponse&) = default;
};

// The program's only gateway to the photo library. Operations are called one
// at a time from one thread, except Cancel, which may arrive from another
// thread while any other operation runs.
class Bridge {
 public:
  virtual ~Bridge() = default;

  virtual Result<int64_t> BackupAll(const std::string& outputDir,
                                    int64_t targetSize, bool originals) = 0;
  virtual void Cancel() = 0;
  virtual Result<int64_t> ExportAlbumOriginals(
      const std::string& albumID, const std::string& outputDir) = 0;
  virtual Result<int64_t> ExportAlbumPreviews(const std::string& albumID,
                                              const std::string& outputDir,
                                              int64_t targetSize) = 0;
  virtual Result<ExportResult> ExportOriginal(const std::string& assetID,
                                              const std::string& outputDir,
                                              int64_t index) = 0;
  virtual Result<ExportResult> ExportPreview(const std::string& assetID,
                                             const std::string& outputDir,
                                             int64_t targetSize,
                                             int64_t index) = 0;
  // ExportOriginal and ExportPreview with `options`. A bridge that cannot
  // keep outputs current exports as those two do.
  virtual Result<ExportResult> ExportOriginalWithOptions(
      const std::string& assetID, const std::string& outputDir, int64_t index,
      const ExportOptions& /*options*/) {
    return ExportOriginal(assetID, outputDir, index);
  }
  virtual Result<ExportResult> ExportPreviewWithOptions(
      const std::string& assetID, const std::string& outputDir,
      int64_t targetSize, int64_t index, const ExportOptions& /*options*/) {
    return ExportPreview(assetID, outputDir, targetSize, index);
  }
  // Whether an export may write into `outputDir` (not inside the library
  // folder); a bridge without the check accepts every directory.
  virtual Result<void> CheckOutputDirectory(const std::string& /*outputDir*/) {
    return {};
  }
  virtual Result<std::vector<Album>> ListAlbums() = 0;
  virtual Result<AssetsResponse> ListAssets(const std::string& albumID) = 0;
  virtual Result<std::vector<CollectionNode>> ListTree() = 0;
  virtual Result<void> RequestAccess() = 0;
  // Chooses the photo library at `path` (a folder of pictures, a Photos
  // library bundle or a device's Media folder) for every later operation;
  // called before RequestAccess. A bridge with one library of its own
  // ignores it.
  virtual Result<void> SetLibrary(const std::string& /*path*/) { return {}; }
};

// The implementation in use: a NativeBridge over the linked C interface.
extern Bridge& DefaultBridge;

}  // namespace photos

#endif  // LUMAROLL_INTERNAL_PHOTOS_PHOTOS_H_
