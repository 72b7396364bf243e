// Telling a Photos library from a folder of pictures by its contents.
#include "platform/library/library_kind.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string_view>

namespace platform {
namespace {

// Flag 0 makes fstatat follow symbolic links, so a link to a regular file counts. A failure of the
// call, such as a missing path, reads as false.
bool IsFileAt(int dir_fd, const std::string& path) {
  struct stat st;
  return fstatat(dir_fd, path.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectoryAt(int dir_fd, const std::string& path) {
  struct stat st;
  return fstatat(dir_fd, path.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The kind of the directory `prefix` ("" or "name/") of `dir_fd`.
LibraryKind KindAt(int dir_fd, const std::string& prefix) {
  if (IsFileAt(dir_fd, prefix + "database/Photos.sqlite")) {
    return LibraryKind::kPhotosBundle;
  }
  // Reached only without Photos.sqlite, so a bundle holding both databases is told as
  // kPhotosBundle.
  if (IsFileAt(dir_fd, prefix + "database/photos.db")) {
    return LibraryKind::kOldPhotosBundle;
  }
  if (IsFileAt(dir_fd, prefix + "PhotoData/Photos.sqlite") &&
      IsDirectoryAt(dir_fd, prefix + "DCIM")) {
    return LibraryKind::kDevice;
  }
  return LibraryKind::kFolder;
}

}  // namespace

LibraryKind TellLibraryKind(const std::string& directory) {
  // "/a" becomes "/a/", while "/" and "" stay as they are; an empty directory thus has its entries
  // looked up in the working directory.
  const std::string prefix = directory.empty() || directory.back() == '/'
                                 ? directory
                                 : directory + "/";
  return KindAt(AT_FDCWD, prefix);
}

bool IsPhotosLibraryEntry(int dir_fd, const char* name) {
  constexpr std::string_view kBundleSuffix = ".photoslibrary";
  const std::string_view n(name);
  // The suffix has 14 characters: "A.PhotosLibrary", with 15, is compared from offset 1 and
  // matches whatever its case. A bare ".photoslibrary" is not longer, so its contents decide.
  if (n.size() > kBundleSuffix.size() &&
      strcasecmp(name + n.size() - kBundleSuffix.size(),
                 kBundleSuffix.data()) == 0) {
    return true;
  }
  return KindAt(dir_fd, std::string(name) + "/") != LibraryKind::kFolder;
}

}  // namespace platform
