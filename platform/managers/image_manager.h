// The image manager: renders an asset of the photo library into a target box
// and hands the image to a result handler.
#ifndef LUMAROLL_PLATFORM_MANAGERS_IMAGE_MANAGER_H_
#define LUMAROLL_PLATFORM_MANAGERS_IMAGE_MANAGER_H_

#include <functional>
#include <memory>

#include "platform/imaging/image.h"
#include "platform/model/library.h"
#include "platform/model/value.h"

namespace platform {

// Content modes of an image request.
inline constexpr int kImageContentModeAspectFit = 0;
inline constexpr int kImageContentModeAspectFill = 1;

// Delivery and resize modes of an image request.
inline constexpr int kImageRequestDeliveryModeOpportunistic = 0;
inline constexpr int kImageRequestDeliveryModeHighQualityFormat = 1;
inline constexpr int kImageRequestDeliveryModeFastFormat = 2;
inline constexpr int kImageRequestResizeModeNone = 0;
inline constexpr int kImageRequestResizeModeFast = 1;
inline constexpr int kImageRequestResizeModeExact = 2;

// The key of the info dictionary under which a failed request answers its
// error.
inline constexpr char kImageErrorKey[] = "PHImageErrorKey";

struct ImageRequestOptions {
  int delivery_mode = kImageRequestDeliveryModeOpportunistic;
  int resize_mode = kImageRequestResizeModeFast;
  bool network_access_allowed = false;
  bool synchronous = false;
};

struct Size {
  double width = 0;
  double height = 0;
};

// Runs once per request with the image (null when there is none) and the
// info dictionary (a Value of type kDictionary).
using ImageResultHandler =
    std::function<void(std::shared_ptr<const Image> image, const Value& info)>;

class ImageManager {
 public:
  virtual ~ImageManager() = default;

  // Renders `asset` to fit inside `target_size` (aspect fit; never
  // enlarged; a side that is not a positive number does not limit). With
  // `options.synchronous` the handler runs on the calling thread before this
  // returns; otherwise it runs later on a thread of the layer's own. A
  // failure gives no image and an error under kImageErrorKey in the info.
  // Returns the request's identifier.
  virtual int32_t RequestImageForAsset(const Asset& asset, Size target_size,
                                       int content_mode,
                                       const ImageRequestOptions& options,
                                       ImageResultHandler handler) = 0;

  // What the caller is about to ask for, as a caching image manager is told
  // which assets to prepare. The renderer of asset data renders the next
  // ones ahead on the other cores; a manager may ignore all of these.

  // Images of `assets`, the assets of `album` fetched with `options`, are
  // about to be asked for in their order.
  virtual void StartCachingAlbum(const AssetCollection& album,
                                 const FetchOptions* options,
                                 const FetchResult<Asset>& assets) {}
  // The caller listed collections: the top level (`parent` null), which
  // begins a new listing, or the inside of the folder `parent`. A walk of
  // the listing's albums in order may follow from one album into the next.
  virtual void NoteCollectionListing(const CollectionList* parent,
                                     const FetchResult<Collection>& listed) {}

  // Whether the caller keeps the current output of `asset`, exported at
  // `index`, instead of asking for its image. Called on other threads.
  using KeptCheck = std::function<bool(const Asset& asset, uint64_t index)>;
  // The caller, which keeps current outputs, is at `asset`, exported at
  // `index` into the box: the assets after it in the album it is caching
  // are exported at the indexes that follow, and none that `kept` answers
  // true for needs its image.
  virtual void NoteKeptOutputs(const Asset& asset, uint64_t index,
                               int box_width, int box_height, KeptCheck kept) {}
  // The caller kept the output of `asset` instead of asking for its image
  // in the box.
  virtual void NoteKept(const Asset& asset, int box_width, int box_height) {}
};

// A new renderer of asset data: the kind of manager DefaultImageManager gives
// when no test has installed one. Test doubles wrap one.
std::shared_ptr<ImageManager> NewRenderingImageManager();

// The process's image manager: the one installed for testing, else the
// renderer of asset data. Thread-safe.
ImageManager& DefaultImageManager();

// Installs `manager` (null: back to the default) and returns the previous
// one installed for testing.
std::shared_ptr<ImageManager> SetDefaultImageManagerForTesting(
    std::shared_ptr<ImageManager> manager);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_MANAGERS_IMAGE_MANAGER_H_
