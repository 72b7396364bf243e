// The process-wide photo library: the one a test installed, else the one
// the user's settings choose (a chosen path, the environment, the pictures
// folder), made on first use and told by what the directory holds.
#include <cstdlib>
#include <mutex>

#include "platform/library/folder_library.h"
#include "platform/library/library_kind.h"
#include "platform/library/photos_library.h"
#include "platform/library/refused_library.h"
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

std::optional<std::string>& ChosenPath() {
  static std::optional<std::string> path;
  return path;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The library of the directory at `chosen`, by what it holds.
std::shared_ptr<PhotoLibrary> LibraryAt(const std::string& chosen) {
  const std::string path = WithoutTrailingSlashes(chosen);
  switch (TellLibraryKind(path)) {
    case LibraryKind::kPhotosBundle:
      return std::make_shared<PhotosLibrary>(path, PhotosLayout::kBundle);
    case LibraryKind::kDevice:
      return std::make_shared<PhotosLibrary>(path, PhotosLayout::kDevice);
    case LibraryKind::kOldPhotosBundle:
      return std::make_shared<RefusedLibrary>(
          "cannot read the Photos library " + path +
          ": it holds only database/photos.db, a library of Photos 4 or older "
          "(macOS 10.14 or earlier); open it once in Photos 5 or later to "
          "upgrade it, then copy it again");
    case LibraryKind::kFolder:
      break;
  }
  return std::make_shared<FolderLibrary>(path,
                                         FolderLibrary::RootKind::kChosen);
}

}  // namespace

std::shared_ptr<PhotoLibrary> SharedLibrary() {
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto& slot = SharedSlot();
  if (slot != nullptr) return slot;
  std::optional<std::string> path = ChosenPath();
  if (!path) {
    // An empty value counts as unset: it names no folder.
    const char* env = std::getenv(kLibraryEnvironmentVariable);
    if (env != nullptr && env[0] != '\0') path = env;
  }
  slot = path ? LibraryAt(*path) : FolderLibrary::ForCurrentUser();
  return slot;
}

void SetSharedLibraryPath(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(SharedMutex());
  ChosenPath() = std::move(path);
  SharedSlot() = nullptr;
}

std::shared_ptr<PhotoLibrary> SetSharedLibraryForTesting(
    std::shared_ptr<PhotoLibrary> library) {
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto& slot = SharedSlot();
  std::swap(slot, library);
  return library;
}

}  // namespace platform
