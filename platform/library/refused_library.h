// A library that cannot be read at all: access is always denied, with the
// reason, and every fetch is empty.
#ifndef LUMAROLL_PLATFORM_LIBRARY_REFUSED_LIBRARY_H_
#define LUMAROLL_PLATFORM_LIBRARY_REFUSED_LIBRARY_H_

#include <string>

#include "platform/model/library.h"

namespace platform {

class RefusedLibrary : public PhotoLibrary {
 public:
  explicit RefusedLibrary(std::string problem) : problem_(std::move(problem)) {}

  int AuthorizationStatus() override { return kAuthorizationStatusDenied; }
  // Runs `handler` at once, on the calling thread: the status is never
  // undetermined, so the bridge never asks.
  void RequestAuthorization(std::function<void(int)> handler) override {
    handler(kAuthorizationStatusDenied);
  }
  std::optional<std::string> AccessProblem() override { return problem_; }
  FetchResult<AssetCollection> FetchAssetCollections(
      int64_t, int64_t, const FetchOptions*) override {
    return {};
  }
  FetchResult<AssetCollection> FetchAssetCollectionsWithLocalIdentifiers(
      const std::vector<std::string>&, const FetchOptions*) override {
    return {};
  }
  FetchResult<Collection> FetchTopLevelUserCollections(
      const FetchOptions*) override {
    return {};
  }
  FetchResult<Collection> FetchCollectionsInCollectionList(
      const CollectionList&, const FetchOptions*) override {
    return {};
  }
  FetchResult<Asset> FetchAssetsInAssetCollection(
      const AssetCollection&, const FetchOptions*) override {
    return {};
  }
  FetchResult<Asset> FetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>&, const FetchOptions*) override {
    return {};
  }
  std::vector<std::shared_ptr<const AssetResource>> AssetResourcesForAsset(
      const Asset&) override {
    return {};
  }

 private:
  std::string problem_;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_REFUSED_LIBRARY_H_
