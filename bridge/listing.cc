// The listings of the platform bridge: albums, the assets of one album and
// the tree of folders and albums, with the cloud-status decision.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge_internal.h"
#include "bridge/photokit_bridge.h"
#include "platform/os/parallel_for.h"

namespace bridge {
namespace {

using platform::Value;

Value StringOr(const std::optional<std::string>& s, const char* fallback) {
  return Value::String(s ? *s : std::string(fallback));
}

}  // namespace

const char* asset_cloud_status_string(platform::PhotoLibrary& library,
                                      const platform::Asset& asset) {
  return asset_cloud_status_string(asset, [&library, &asset] {
    return library.AssetResourcesForAsset(asset);
  });
}

const char* asset_cloud_status_string(
    const platform::Asset& asset,
    const std::function<
        std::vector<std::shared_ptr<const platform::AssetResource>>()>&
        resources_of) {
  try {
    std::optional<Value> cloud_id =
        asset.PerformSelector(platform::kSelectorCloudIdentifier);
    if (cloud_id && !cloud_id->IsEqual(Value::Null())) return "cloud";
  } catch (const platform::PlatformException&) {
    // Undecided: the first resource decides.
  }
  auto resources = resources_of();
  if (resources.empty()) return "local";
  try {
    std::optional<Value> available =
        resources[0]->PerformSelector(platform::kSelectorIsLocallyAvailable);
    if (!available) return "cloud";
    return available->BoolValue() ? "local" : "cloud";
  } catch (const platform::PlatformException&) {
    return "local";
  }
}

namespace {

// The node of `collection` with its "id", "name" and "kind"; `folder` is
// set when it is a folder, whose "children" the caller adds. Nothing for a
// collection that is neither a folder nor an album.
std::optional<Value> NodeHead(const platform::Collection& collection,
                              const platform::CollectionList** folder) {
  const char* kind;
  *folder = dynamic_cast<const platform::CollectionList*>(&collection);
  if (*folder != nullptr) {
    kind = "folder";
  } else if (dynamic_cast<const platform::AssetCollection*>(&collection)) {
    kind = "album";
  } else {
    return std::nullopt;
  }
  Value node = Value::NewDictionary(4);
  node.Set("id", StringOr(collection.LocalIdentifier(), ""));
  node.Set("name", StringOr(collection.LocalizedTitle(), "Untitled"));
  node.Set("kind", Value::String(kind));
  return node;
}

}  // namespace

std::optional<Value> collection_to_dict(
    platform::PhotoLibrary& library, const platform::Collection& collection) {
  const platform::CollectionList* folder = nullptr;
  std::optional<Value> head = NodeHead(collection, &folder);
  if (!head || folder == nullptr) {
    if (head) head->Set("children", Value::NewArray());
    return head;
  }
  // The folders being filled, outermost first: a stack of its own, so that
  // the tree's depth costs no stack.
  struct OpenFolder {
    Value node;
    platform::FetchResult<platform::Collection> children;
    size_t next = 0;
    Value nodes;  // the children's nodes made so far
  };
  std::vector<OpenFolder> open;
  const auto enter = [&library, &open](Value node,
                                       const platform::CollectionList& f) {
    platform::FetchResult<platform::Collection> fetch =
        fetch_collections(library, &f);
    Value nodes = Value::NewArray(fetch.count());
    open.push_back({std::move(node), std::move(fetch), 0, std::move(nodes)});
  };
  enter(std::move(*head), *folder);
  while (true) {
    OpenFolder& top = open.back();
    if (top.next == top.children.count()) {
      top.node.Set("children", std::move(top.nodes));
      Value done = std::move(top.node);
      open.pop_back();
      if (open.empty()) return done;
      open.back().nodes.Append(std::move(done));
      continue;
    }
    const platform::Collection& child = *top.children.ObjectAt(top.next++);
    const platform::CollectionList* child_folder = nullptr;
    std::optional<Value> child_head = NodeHead(child, &child_folder);
    if (!child_head) continue;
    if (child_folder != nullptr) {
      enter(std::move(*child_head), *child_folder);
      continue;
    }
    child_head->Set("children", Value::NewArray());
    top.nodes.Append(std::move(*child_head));
  }
}

namespace {

// The asset objects of fetch[begin, end) joined by commas, written into
// `text`; false when a text is not UTF-8 or the library throws.
bool WriteAssetRange(platform::PhotoLibrary& library,
                     const platform::FetchResult<platform::Asset>& fetch,
                     size_t begin, size_t end, rapidjson::StringBuffer* text) {
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>,
                    rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteValidateEncodingFlag>
      writer(*text);
  const auto string = [&writer](std::string_view s) {
    return writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  };
  const auto key = [&writer](std::string_view k) {
    return writer.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
  };
  try {
    text->Reserve(128 * (end - begin));
    for (size_t i = begin; i < end; ++i) {
      const platform::Asset& asset = *fetch.ObjectAt(i);
      auto resources = library.AssetResourcesForAsset(asset);
      std::optional<std::string> filename;
      if (!resources.empty()) filename = resources[0]->OriginalFilename();
      const std::optional<std::string> id = asset.LocalIdentifier();
      // The resources just read decide the status too.
      const char* cloud =
          asset_cloud_status_string(asset, [&resources] { return resources; });
      if (i != begin) text->Put(',');
      writer.Reset(*text);
      if (!(writer.StartObject() && key("id") && string(id ? *id : "") &&
            key("filename") && string(filename ? *filename : "") &&
            key("cloud") && string(cloud) && writer.EndObject())) {
        return false;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

char* assets_document(platform::PhotoLibrary& library,
                      const platform::FetchResult<platform::Asset>& fetch) {
  // Written straight from the assets, with no tree of values in between:
  // the same text as the serialized document {"assets": [{"id", "filename",
  // "cloud"}...], "total"}, text that is not UTF-8 failing it as there. A
  // large album's assets are written in ranges side by side, joined in
  // order.
  constexpr size_t kRange = 4096;
  struct Range {
    rapidjson::StringBuffer text;
    bool ok = false;
  };
  std::vector<Range> ranges((fetch.count() + kRange - 1) / kRange);
  platform::ParallelFor(ranges.size(), 1, [&](size_t first, size_t last) {
    for (size_t r = first; r < last; ++r) {
      ranges[r].ok = WriteAssetRange(library, fetch, r * kRange,
                                     std::min(fetch.count(), (r + 1) * kRange),
                                     &ranges[r].text);
    }
  });
  const std::string head = "{\"assets\":[";
  const std::string tail = "],\"total\":" + std::to_string(fetch.count()) + "}";
  size_t size = head.size() + tail.size() + ranges.size();
  for (const Range& range : ranges) {
    if (!range.ok) return nullptr;
    size += range.text.GetSize();
  }
  char* json = static_cast<char*>(std::malloc(size + 1));
  if (json == nullptr) return nullptr;
  char* at = json;
  const auto put = [&at](const char* s, size_t n) {
    std::memcpy(at, s, n);
    at += n;
  };
  put(head.data(), head.size());
  for (size_t r = 0; r < ranges.size(); ++r) {
    if (r != 0) put(",", 1);
    put(ranges[r].text.GetString(), ranges[r].text.GetSize());
  }
  put(tail.data(), tail.size());
  *at = '\0';
  return json;
}

}  // namespace bridge

using platform::Value;

extern "C" {

char* photos_list_albums_json(void) {
  try {
    auto library = platform::SharedLibrary();
    platform::FetchResult<platform::AssetCollection> fetch =
        library->FetchAssetCollections(platform::kAssetCollectionTypeAlbum,
                                       platform::kAssetCollectionSubtypeAny,
                                       nullptr);
    Value albums = Value::NewArray(fetch.count());
    for (size_t i = 0; i < fetch.count(); ++i) {
      const auto& album = fetch.ObjectAt(i);
      Value entry = Value::NewDictionary(2);
      entry.Set("id", bridge::StringOr(album->LocalIdentifier(), ""));
      entry.Set("title", bridge::StringOr(album->LocalizedTitle(), ""));
      albums.Append(std::move(entry));
    }
    Value doc = Value::NewDictionary(1);
    doc.Set("albums", std::move(albums));
    return bridge::json_from_object(doc);
  } catch (...) {
    return nullptr;
  }
}

char* photos_list_assets_json(const char* album_id) {
  try {
    if (album_id == nullptr) {
      return bridge::json_from_object(
          bridge::make_error_dict("album_id is required"));
    }
    // Text that is not UTF-8 names no album.
    std::optional<std::string> id = platform::StringWithUTF8String(album_id);
    if (!id) {
      return bridge::json_from_object(
          bridge::make_error_dict("album not found"));
    }
    auto library = platform::SharedLibrary();
    // An album whose listing comes from one snapshot is listed
    // once: the command line asks for it twice in a row (to tell an
    // identifier from a title, then to list it).
    static std::mutex last_mu;
    static std::weak_ptr<platform::PhotoLibrary> last_library;
    static std::string last_id, last_json;
    const bool one_snapshot = library->AlbumAnswersFromOneSnapshot(*id);
    if (one_snapshot) {
      std::lock_guard<std::mutex> lock(last_mu);
      if (last_library.lock() == library && last_id == *id) {
        char* copy = static_cast<char*>(std::malloc(last_json.size() + 1));
        if (copy == nullptr) return nullptr;
        std::memcpy(copy, last_json.c_str(), last_json.size() + 1);
        return copy;
      }
    }
    platform::FetchResult<platform::AssetCollection> albums =
        library->FetchAssetCollectionsWithLocalIdentifiers({*id}, nullptr);
    if (albums.count() == 0) {
      return bridge::json_from_object(
          bridge::make_error_dict("album not found"));
    }
    // An album that cannot be read fails with its cause, never lists as
    // empty.
    if (std::optional<std::string> problem =
            library->AssetCollectionProblem(*albums.FirstObject())) {
      return bridge::json_from_object(bridge::make_error_dict(*problem));
    }
    platform::FetchResult<platform::Asset> fetch =
        bridge::fetch_assets_for_collection(*library, *albums.FirstObject());
    char* json = bridge::assets_document(*library, fetch);
    if (json != nullptr && one_snapshot) {
      std::lock_guard<std::mutex> lock(last_mu);
      last_library = library;
      last_id = *id;
      last_json = json;
    }
    return json;
  } catch (...) {
    return nullptr;
  }
}

char* photos_list_tree_json(void) {
  try {
    auto library = platform::SharedLibrary();
    platform::FetchResult<platform::Collection> fetch =
        bridge::fetch_collections(*library, nullptr);
    Value collections = Value::NewArray(fetch.count());
    for (size_t i = 0; i < fetch.count(); ++i) {
      std::optional<Value> node =
          bridge::collection_to_dict(*library, *fetch.ObjectAt(i));
      if (node) collections.Append(std::move(*node));
    }
    Value doc = Value::NewDictionary(1);
    doc.Set("collections", std::move(collections));
    return bridge::json_from_object(doc);
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
