// The scripted image and resource managers of the tests.
#include "platform/testing/scripted_managers.h"

#include <algorithm>
#include <utility>

#include "platform/os/files_paths.h"
#include "platform/os/work_queue.h"

namespace platform {
namespace {

// A bitmap whose encodings all give nothing.
class FailingBitmapImageRep : public BitmapImageRep {
 public:
  using BitmapImageRep::BitmapImageRep;
  // The object still casts to BitmapImageRep, so callers take the bitmap route and fail only at
  // the encoding.
  std::optional<std::string> RepresentationUsingType(
      BitmapImageFileType, const ImageProperties&) const override {
    return std::nullopt;
  }
};

// `image` with each bitmap changed by `change`.
template <typename Change>
std::shared_ptr<const Image> MapBitmaps(const Image& image, Change change) {
  // Builds a new image and leaves the source as it was. Order is kept, and representations that
  // are not bitmaps are shared with the source.
  std::vector<Image::RepPtr> reps;
  for (const Image::RepPtr& rep : image.Representations()) {
    auto bitmap = std::dynamic_pointer_cast<const BitmapImageRep>(rep);
    reps.push_back(bitmap != nullptr ? change(*bitmap) : rep);
  }
  return std::make_shared<const Image>(std::move(reps));
}

}  // namespace

ScriptedImageManager::ScriptedImageManager()
    : ForwardingImageManager(NewRenderingImageManager()) {}

// A second script for the same asset replaces the first. Requests already made keep the script
// they copied.
void ScriptedImageManager::SetScript(const std::string& asset_id,
                                     Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_[asset_id] = script;
}

std::vector<ScriptedImageManager::Request> ScriptedImageManager::requests()
    const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Records the request whether scripted or not, then lets the real manager render. A script alters
// only what the handler receives, so the returned number is the inner manager's own.
int32_t ScriptedImageManager::RequestImageForAsset(
    const Asset& asset, Size target_size, int content_mode,
    const ImageRequestOptions& options, ImageResultHandler handler) {
  const std::string id = asset.LocalIdentifier().value_or("");
  std::optional<Script> script;
  {
    // The lock ends before the request goes on: a handler run within that call could use
    // requests() or SetScript, which take the same mutex.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(Request{id, target_size, content_mode, options,
                                std::this_thread::get_id()});
    auto it = scripts_.find(id);
    if (it != scripts_.end()) script = it->second;
  }
  if (!script) {
    return ForwardingImageManager::RequestImageForAsset(
        asset, target_size, content_mode, options, std::move(handler));
  }
  // Holds its own copy of the script and no pointer to this manager, and applies the change each
  // time the inner manager calls back.
  auto scripted = [script = *script, handler = std::move(handler)](
                      std::shared_ptr<const Image> image, const Value& info) {
    Value changed = info;
    switch (script) {
      case Script::kError:
        changed.Set(kImageErrorKey, Value::String("scripted error"));
        break;
      case Script::kNoImage:
        image = nullptr;
        break;
      case Script::kTIFFOnly:
        if (image != nullptr) {
          image = MapBitmaps(*image, [](const BitmapImageRep& bitmap) {
            return std::make_shared<const TIFFImageRep>(
                bitmap.TIFFRepresentation().value_or(""));
          });
        }
        break;
      // The replacement wraps the same vips image, so only the encodings differ from the rendered
      // bitmap.
      case Script::kEncodeFails:
        if (image != nullptr) {
          image = MapBitmaps(*image, [](const BitmapImageRep& bitmap) {
            return std::make_shared<const FailingBitmapImageRep>(
                bitmap.vips_image());
          });
        }
        break;
    }
    handler(std::move(image), changed);
  };
  return ForwardingImageManager::RequestImageForAsset(
      asset, target_size, content_mode, options, std::move(scripted));
}

ScriptedResourceManager::ScriptedResourceManager()
    : inner_(NewCopyingResourceManager()) {}

// Compares the whole last component: "a.jpg" fails "out/a.jpg" but not "out/ba.jpg".
void ScriptedResourceManager::FailWritesTo(const std::string& file_name) {
  std::lock_guard<std::mutex> lock(mu_);
  failing_.push_back(file_name);
}

std::vector<ScriptedResourceManager::Request>
ScriptedResourceManager::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void ScriptedResourceManager::WriteDataForAssetResource(
    const AssetResource& resource, const std::string& path,
    const AssetResourceRequestOptions& options,
    ResourceCompletionHandler completion) {
  // An index rather than a reference, because later requests may move the vector's elements.
  // Entries are never removed, so it stays valid.
  size_t slot;
  bool fail;
  {
    std::lock_guard<std::mutex> lock(mu_);
    slot = requests_.size();
    requests_.push_back(Request{path, options, {}});
    fail = std::find(failing_.begin(), failing_.end(),
                     LastPathComponent(path)) != failing_.end();
  }
  // Stores the thread before calling on, so a test woken by the completion already finds it in
  // requests(). The lock is released first, which lets the completion call this manager. It
  // captures `this`: the manager must outlive its pending writes.
  auto recorded = [this, slot,
                   completion = std::move(completion)](base::Status outcome) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_[slot].completion_thread = std::this_thread::get_id();
    }
    completion(std::move(outcome));
  };
  // The failure is delivered from the shared work queue, and the inner manager is never asked, so
  // no file appears.
  if (fail) {
    SharedWorkQueue().Async([recorded = std::move(recorded)] {
      recorded(base::Status::Error("scripted write failure"));
    });
    return;
  }
  inner_->WriteDataForAssetResource(resource, path, options,
                                    std::move(recorded));
}

}  // namespace platform
