// The listings of the platform bridge: albums, the assets of one album and
// the tree of folders and albums, with the cloud-status decision.
#include <memory>
#include <string>

#include "bridge/bridge_internal.h"
#include "bridge/photokit_bridge.h"

namespace bridge {
namespace {

using platform::Value;

Value StringOr(const std::optional<std::string>& s, const char* fallback) {
  return Value::String(s ? *s : std::string(fallback));
}

}  // namespace

const char* asset_cloud_status_string(platform::PhotoLibrary& library,
                                      const platform::Asset& asset) {
  try {
    std::optional<Value> cloud_id =
        asset.PerformSelector(platform::kSelectorCloudIdentifier);
    if (cloud_id && !cloud_id->IsEqual(Value::Null())) return "cloud";
  } catch (const platform::PlatformException&) {
    // Undecided: the first resource decides.
  }
  auto resources = library.AssetResourcesForAsset(asset);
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

std::optional<Value> collection_to_dict(
    platform::PhotoLibrary& library, const platform::Collection& collection) {
  Value name = StringOr(collection.LocalizedTitle(), "Untitled");
  Value id = StringOr(collection.LocalIdentifier(), "");
  const char* kind;
  Value children;
  if (const auto* folder =
          dynamic_cast<const platform::CollectionList*>(&collection)) {
    platform::FetchResult<platform::Collection> fetch =
        library.FetchCollectionsInCollectionList(*folder, nullptr);
    children = Value::NewArray(fetch.count());
    for (size_t i = 0; i < fetch.count(); ++i) {
      std::optional<Value> child =
          collection_to_dict(library, *fetch.ObjectAt(i));
      if (child) children.Append(std::move(*child));
    }
    kind = "folder";
  } else if (dynamic_cast<const platform::AssetCollection*>(&collection)) {
    children = Value::NewArray();
    kind = "album";
  } else {
    return std::nullopt;
  }
  Value node = Value::NewDictionary(4);
  node.Set("id", std::move(id));
  node.Set("name", std::move(name));
  node.Set("kind", Value::String(kind));
  node.Set("children", std::move(children));
  return node;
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
    platform::FetchResult<platform::AssetCollection> albums =
        library->FetchAssetCollectionsWithLocalIdentifiers({*id}, nullptr);
    if (albums.count() == 0) {
      return bridge::json_from_object(
          bridge::make_error_dict("album not found"));
    }
    platform::FetchOptions options = platform::CreationDateAscending();
    platform::FetchResult<platform::Asset> fetch =
        library->FetchAssetsInAssetCollection(*albums.FirstObject(), &options);
    Value assets = Value::NewArray(fetch.count());
    for (size_t i = 0; i < fetch.count(); ++i) {
      const platform::Asset& asset = *fetch.ObjectAt(i);
      auto resources = library->AssetResourcesForAsset(asset);
      std::optional<std::string> filename;
      if (!resources.empty()) filename = resources[0]->OriginalFilename();
      Value entry = Value::NewDictionary(3);
      entry.Set("id", bridge::StringOr(asset.LocalIdentifier(), ""));
      entry.Set("filename", bridge::StringOr(filename, ""));
      entry.Set("cloud", Value::String(bridge::asset_cloud_status_string(
                             *library, asset)));
      assets.Append(std::move(entry));
    }
    Value doc = Value::NewDictionary(2);
    doc.Set("assets", std::move(assets));
    doc.Set("total", Value::Int(static_cast<int64_t>(fetch.count())));
    return bridge::json_from_object(doc);
  } catch (...) {
    return nullptr;
  }
}

char* photos_list_tree_json(void) {
  try {
    auto library = platform::SharedLibrary();
    platform::FetchResult<platform::Collection> fetch =
        library->FetchTopLevelUserCollections(nullptr);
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
