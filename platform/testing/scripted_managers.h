// Test doubles of the image and resource managers: each wraps the real one
// and, per asset identifier or per target file name, answers a scripted
// failure instead; both record the requests they receive.
#ifndef LUMAROLL_PLATFORM_TESTING_SCRIPTED_MANAGERS_H_
#define LUMAROLL_PLATFORM_TESTING_SCRIPTED_MANAGERS_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/managers/image_manager.h"
#include "platform/managers/resource_manager.h"

namespace platform {

// An image manager that passes every call on to `inner`: the base of the
// test managers that change only some answers, so that what the caller
// tells the manager (the albums it caches, the outputs it keeps) still
// reaches the renderer beneath.
class ForwardingImageManager : public ImageManager {
 public:
  explicit ForwardingImageManager(std::shared_ptr<ImageManager> inner)
      : inner_(std::move(inner)) {}

  int32_t RequestImageForAsset(const Asset& asset, Size target_size,
                               int content_mode,
                               const ImageRequestOptions& options,
                               ImageResultHandler handler) override {
    return inner_->RequestImageForAsset(asset, target_size, content_mode,
                                        options, std::move(handler));
  }
  void StartCachingAlbum(const AssetCollection& album,
                         const FetchOptions* options,
                         const FetchResult<Asset>& assets) override {
    inner_->StartCachingAlbum(album, options, assets);
  }
  void NoteCollectionListing(const CollectionList* parent,
                             const FetchResult<Collection>& listed) override {
    inner_->NoteCollectionListing(parent, listed);
  }
  void NoteKeptOutputs(const Asset& asset, uint64_t index, int box_width,
                       int box_height, KeptCheck kept) override {
    inner_->NoteKeptOutputs(asset, index, box_width, box_height,
                            std::move(kept));
  }
  void NoteKept(const Asset& asset, int box_width, int box_height) override {
    inner_->NoteKept(asset, box_width, box_height);
  }

 private:
  const std::shared_ptr<ImageManager> inner_;
};

class ScriptedImageManager : public ForwardingImageManager {
 public:
  enum class Script {
    // The info holds an error under kImageErrorKey, and an image besides.
    kError,
    // No image and no error.
    kNoImage,
    // The rendered image with its bitmap replaced by the bitmap's TIFF data.
    kTIFFOnly,
    // The rendered image, but its bitmap's encodings give nothing.
    kEncodeFails,
  };

  struct Request {
    std::string asset_id;
    Size target_size;
    int content_mode = 0;
    ImageRequestOptions options;
    std::thread::id thread;
  };

  // Wraps a new rendering manager.
  ScriptedImageManager();

  // Requests for the asset `asset_id` answer as `script` says.
  void SetScript(const std::string& asset_id, Script script);
  std::vector<Request> requests() const;

  int32_t RequestImageForAsset(const Asset& asset, Size target_size,
                               int content_mode,
                               const ImageRequestOptions& options,
                               ImageResultHandler handler) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Script> scripts_;
  std::vector<Request> requests_;
};

class ScriptedResourceManager : public ResourceManager {
 public:
  struct Request {
    std::string path;
    AssetResourceRequestOptions options;
    // The thread the completion ran on.
    std::thread::id completion_thread;
  };

  // Wraps a new copying manager.
  ScriptedResourceManager();

  // Writes to a file named `file_name` (last path component) fail with an
  // error, writing nothing.
  void FailWritesTo(const std::string& file_name);
  std::vector<Request> requests() const;

  void WriteDataForAssetResource(const AssetResource& resource,
                                 const std::string& path,
                                 const AssetResourceRequestOptions& options,
                                 ResourceCompletionHandler completion) override;

 private:
  std::shared_ptr<ResourceManager> inner_;
  mutable std::mutex mu_;
  std::vector<std::string> failing_;
  std::vector<Request> requests_;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_TESTING_SCRIPTED_MANAGERS_H_
