// The process-wide photo library: the one a test installed, else the one
// the user's settings choose, made on first use.
#include <mutex>

#include "platform/library/folder_library.h"
#include "platform/model/library.h"

namespace platform {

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
