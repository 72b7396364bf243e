// NativeBridge: the Bridge over the bridge C interface linked into the
// program. It copies arguments to the C heap, reads the answer with the
// document readers and releases every C allocation on every path.
#ifndef LUMAROLL_INTERNAL_PHOTOS_NATIVE_BRIDGE_H_
#define LUMAROLL_INTERNAL_PHOTOS_NATIVE_BRIDGE_H_

#include "internal/photos/photos.h"

namespace photos {

class NativeBridge final : public Bridge {
 public:
  constexpr NativeBridge() = default;

  Result<int64_t> BackupAll(const std::string& outputDir, int64_t targetSize,
                            bool originals) override;
  void Cancel() override;
  Result<int64_t> ExportAlbumOriginals(const std::string& albumID,
                                       const std::string& outputDir) override;
  Result<int64_t> ExportAlbumPreviews(const std::string& albumID,
                                      const std::string& outputDir,
                                      int64_t targetSize) override;
  Result<ExportResult> ExportOriginal(const std::string& assetID,
                                      const std::string& outputDir,
                                      int64_t index) override;
  Result<ExportResult> ExportPreview(const std::string& assetID,
                                     const std::string& outputDir,
                                     int64_t targetSize,
                                     int64_t index) override;
  Result<ExportResult> ExportOriginalWithOptions(
      const std::string& assetID, const std::string& outputDir, int64_t index,
      const ExportOptions& options) override;
  Result<ExportResult> ExportPreviewWithOptions(
      const std::string& assetID, const std::string& outputDir,
      int64_t targetSize, int64_t index, const ExportOptions& options) override;
  Result<void> CheckOutputDirectory(const std::string& outputDir) override;
  Result<std::vector<Album>> ListAlbums() override;
  Result<AssetsResponse> ListAssets(const std::string& albumID) override;
  Result<std::vector<CollectionNode>> ListTree() override;
  // Refused access fails with the bridge's account of the cause when it
  // gives one (photos_access_problem), else with errAccessDenied.
  Result<void> RequestAccess() override;
  Result<void> SetLibrary(const std::string& path) override;
};

// The error a batch operation returns for a negative result code, e.g.
// "batch export failed: a directory could not be created (-2)".
Error BatchError(int code);

}  // namespace photos

#endif  // LUMAROLL_INTERNAL_PHOTOS_NATIVE_BRIDGE_H_
