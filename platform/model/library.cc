// The process-wide photo library and the pieces shared by every library.
#include "platform/model/library.h"

#include <mutex>

#include "platform/library/folder_library.h"

namespace platform {

std::optional<Value> Object::PerformSelector(std::string_view) const {
  return std::nullopt;
}

FetchOptions CreationDateAscending() {
  FetchOptions options;
  options.sort_descriptors.push_back({std::string(kSortKeyCreationDate), true});
  return options;
}

namespace {

std::mutex& SharedMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<PhotoLibrary>& SharedSlot() {
  static std::shared_ptr<PhotoLibrary> slot;
  return slot;
}

}  // namespace

std::shared_ptr<PhotoLibrary> SharedLibrary() {
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto& slot = SharedSlot();
  if (slot == nullptr) slot = FolderLibrary::ForCurrentUser();
  return slot;
}

std::shared_ptr<PhotoLibrary> SetSharedLibraryForTesting(
    std::shared_ptr<PhotoLibrary> library) {
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto& slot = SharedSlot();
  std::swap(slot, library);
  return library;
}

}  // namespace platform
