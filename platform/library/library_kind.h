// What kind of photo library a directory is, told by what it holds (never
// by its name): a folder of pictures, a Photos library bundle of a Mac, a
// bundle of Photos 4 or older, or a device's Media folder.
#ifndef LUMAROLL_PLATFORM_LIBRARY_LIBRARY_KIND_H_
#define LUMAROLL_PLATFORM_LIBRARY_LIBRARY_KIND_H_

#include <string>

namespace platform {

enum class LibraryKind {
  kFolder,           // anything else: its directories are the albums
  kPhotosBundle,     // database/Photos.sqlite
  kOldPhotosBundle,  // database/photos.db alone (Photos 4 or older)
  kDevice,           // PhotoData/Photos.sqlite beside DCIM/
};

LibraryKind TellLibraryKind(const std::string& directory);

// Whether the entry `name` of the directory open as `dir_fd` is a Photos
// library (any kind but kFolder) or a directory named "*.photoslibrary":
// what a folder library never walks into.
bool IsPhotosLibraryEntry(int dir_fd, const char* name);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_LIBRARY_KIND_H_
