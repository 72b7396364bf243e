// The image manager over the asset's stored data: the photo is rendered with
// libvips into the requested box and handed to the result handler.
#include "platform/managers/image_manager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "platform/imaging/image_vips.h"
#include "platform/managers/album_order.h"
#include "platform/managers/recent_album_fetch.h"
#include "platform/managers/render_ahead.h"
#include "platform/os/render_jobs.h"
#include "platform/os/work_queue.h"
#include "platform/render/image_render.h"

namespace platform {
namespace {

// One side of the render box. A side that is not a positive number (the
// platform's "maximum size" is -1) does not limit; a fraction is dropped so
// that the image stays inside the box.
int BoxSide(double side) {
  if (!(side > 0) || side >= VIPS_MAX_COORD) return VIPS_MAX_COORD;
  return std::max(1, static_cast<int>(side));
}

RenderedImage Render(const DataSource& data, int box_width, int box_height) {
  if (data.bytes != nullptr) {
    return RenderImageData(*data.bytes, box_width, box_height);
  }
  return RenderImageFile(data.path, box_width, box_height);
}

RenderAhead* SharedRenderAhead();

RenderAhead* NewSharedRenderAhead() {
  const int jobs = RenderJobs();
  // One job is the plain sequential render, libvips' threads and all.
  if (jobs <= 1 || !EnsureVipsInitialized()) return nullptr;
  // Each photo's pipeline runs on one libvips worker: the photos side by
  // side keep the cores busy, and libvips' per-image threads would only
  // contend with them.
  vips_concurrency_set(1);
  // Never freed: a render may still be asked for while the process exits.
  auto* ahead = new RenderAhead(
      jobs, RenderAheadBudget(), Render,
      [](const AlbumFetch& fetch) -> std::shared_ptr<const AlbumFetch> {
        const std::shared_ptr<PhotoLibrary> library = SharedLibrary();
        return library ? FetchAlbumAfter(*library, fetch) : nullptr;
      });
  // At exit, what has not started is dropped and what has is waited for:
  // registered after libvips' own start-up, so it runs before any of
  // libvips' exit handlers.
  std::atexit([] { SharedRenderAhead()->Stop(); });
  return ahead;
}

void Deliver(const RenderedImage& rendered, const ImageResultHandler& handler) {
  Value info = Value::NewDictionary();
  if (rendered.image == nullptr) {
    info.Set(kImageErrorKey,
             Value::String(rendered.error.empty() ? "cannot render the image"
                                                  : rendered.error));
  }
  handler(rendered.image, info);
}

// Asynchronous requests are rendered one at a time, apart from the file
// jobs' queue so that a long render never holds up a write's completion.
WorkQueue& ImageRequestQueue() {
  // Ends with the process, after the requests already queued.
  static WorkQueue queue;
  return queue;
}

class RenderingImageManager : public ImageManager {
 public:
  // Every content mode fits the image inside the box: the layer renders no
  // crops, and the bridge asks only for aspect fit.
  int32_t RequestImageForAsset(const Asset& asset, Size target_size,
                               int /*content_mode*/,
                               const ImageRequestOptions& options,
                               ImageResultHandler handler) override {
    const int32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    const int width = BoxSide(target_size.width);
    const int height = BoxSide(target_size.height);
    DataSource data = asset.Data();
    if (options.synchronous) {
      RenderAhead* ahead = SharedRenderAhead();
      Deliver(ahead != nullptr ? ahead->Render(asset, width, height)
                               : Render(data, width, height),
              handler);
      return id;
    }
    ImageRequestQueue().Async(
        [data = std::move(data), width, height, handler = std::move(handler)] {
          RenderedImage rendered;
          try {
            rendered = Render(data, width, height);
          } catch (...) {
            rendered = RenderedImage{nullptr, "out of memory"};
          }
          try {
            Deliver(rendered, handler);
          } catch (...) {
            // A handler that throws loses only its own result.
          }
        });
    return id;
  }

  void StartCachingAlbum(const AssetCollection& album,
                         const FetchOptions* options,
                         const FetchResult<Asset>& assets) override {
    NoteAlbumAssetFetch(album, options, assets);
  }
  void NoteCollectionListing(const CollectionList* parent,
                             const FetchResult<Collection>& listed) override {
    platform::NoteCollectionListing(parent, listed);
  }
  void NoteKeptOutputs(const Asset& asset, uint64_t index, int box_width,
                       int box_height, KeptCheck kept) override {
    if (RenderAhead* ahead = SharedRenderAhead()) {
      ahead->NoteKeptOutputs(asset, index, box_width, box_height,
                             std::move(kept));
    }
  }
  void NoteKept(const Asset& asset, int box_width, int box_height) override {
    if (RenderAhead* ahead = SharedRenderAhead()) {
      ahead->NoteKept(asset, box_width, box_height);
    }
  }

 private:
  std::atomic<int32_t> next_id_{1};
};

std::mutex& InstalledMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<ImageManager>& Installed() {
  static std::shared_ptr<ImageManager> installed;
  return installed;
}

// The render-ahead of the renderers of asset data, made on first use with
// RenderJobs() workers; null when that is one (photos are then rendered by
// their requests alone, in order). Thread-safe.
RenderAhead* SharedRenderAhead() {
  static RenderAhead* const ahead = NewSharedRenderAhead();
  return ahead;
}

}  // namespace

std::shared_ptr<ImageManager> NewRenderingImageManager() {
  return std::make_shared<RenderingImageManager>();
}

ImageManager& DefaultImageManager() {
  {
    std::lock_guard<std::mutex> lock(InstalledMutex());
    if (Installed() != nullptr) return *Installed();
  }
  static ImageManager* renderer = new RenderingImageManager();  // never freed
  return *renderer;
}

std::shared_ptr<ImageManager> SetDefaultImageManagerForTesting(
    std::shared_ptr<ImageManager> manager) {
  std::lock_guard<std::mutex> lock(InstalledMutex());
  return std::exchange(Installed(), std::move(manager));
}

}  // namespace platform
