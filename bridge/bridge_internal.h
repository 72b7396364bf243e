// Internals of the platform bridge shared by its sources: the cancellation
// flag, result texts, error documents, the fetches told to the image manager
// and the pieces of the listings that the exports reuse.
#ifndef LUMAROLL_BRIDGE_BRIDGE_INTERNAL_H_
#define LUMAROLL_BRIDGE_BRIDGE_INTERNAL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/model/library.h"
#include "platform/model/value.h"

namespace bridge {

// Set to 1 by photos_request_cancel, never reset; the batch loops read it
// before each item. A C++ variable of the bridge (not a C symbol), read and
// written with relaxed atomics.
extern std::atomic<int32_t> photos_cancelled;

// The JSON text of `object` in a malloc'd block: the bytes, then one zero
// byte. Null for no object, a failed serialisation or a failed allocation.
char* json_from_object(const platform::Value* object);
inline char* json_from_object(const platform::Value& object) {
  return json_from_object(&object);
}

// {"error": message}
platform::Value make_error_dict(const std::string& message);

// The collections at the top level (`folder` null) or inside `folder`, told
// to the image manager: the order in which a walk meets the albums.
platform::FetchResult<platform::Collection> fetch_collections(
    platform::PhotoLibrary& library, const platform::CollectionList* folder);

// The assets of `album`, oldest first, told to the image manager: the order
// in which an export is about to ask for their images.
platform::FetchResult<platform::Asset> fetch_assets_for_collection(
    platform::PhotoLibrary& library, const platform::AssetCollection& album);

// How many fetches of an album's assets this process has made: a cache of
// what an album's output directory holds lasts for one.
uint64_t album_fetch_count();

// "cloud" or "local": whether `asset` counts as held in cloud storage.
const char* asset_cloud_status_string(platform::PhotoLibrary& library,
                                      const platform::Asset& asset);
// The assets document of `fetch` (as photos_list_assets_json answers it),
// or null when it cannot be written.
char* assets_document(platform::PhotoLibrary& library,
                      const platform::FetchResult<platform::Asset>& fetch);

// The same decision with the asset's resources from `resources_of`, which
// is called only when the cloud identifier leaves it open.
const char* asset_cloud_status_string(
    const platform::Asset& asset,
    const std::function<
        std::vector<std::shared_ptr<const platform::AssetResource>>()>&
        resources_of);

// The tree node of a folder or album with everything below it; nothing for
// a collection of another kind.
std::optional<platform::Value> collection_to_dict(
    platform::PhotoLibrary& library, const platform::Collection& collection);

}  // namespace bridge

#endif  // LUMAROLL_BRIDGE_BRIDGE_INTERNAL_H_
