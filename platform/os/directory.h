// A directory read through a descriptor of its own: its entries listed, and
// its entries looked at and opened relative to it, so that no path grows
// with the depth of a tree.
#ifndef LUMAROLL_PLATFORM_OS_DIRECTORY_H_
#define LUMAROLL_PLATFORM_OS_DIRECTORY_H_

#include <dirent.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/os/file_status.h"

namespace platform {

class Directory {
 public:
  // What a listing says an entry is, without looking at it.
  enum class EntryType { kFile, kDirectory, kLink, kOther, kUnknown };
  struct Entry {
    const char* name;
    EntryType type;
  };

  // The directory at `path`, of any length, links followed; nothing when it
  // cannot be opened for reading (errno tells why).
  static std::optional<Directory> Open(const std::string& path);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // The subdirectory `name` of this one, links followed.
  std::optional<Directory> OpenChild(const std::string& name) const;

  // Calls `visit` with each entry, "." and ".." left out, in no particular
  // order, until it returns false; each call starts from the first entry.
  // False when the entries cannot be read, or not all of them (errno tells
  // why).
  bool ForEachEntry(const std::function<bool(const Entry&)>& visit);

  // The directory's own descriptor, for *at calls; it stays the
  // directory's, open while the directory is.
  int descriptor() const { return dirfd(stream_); }

  // What the directory itself is.
  std::optional<FileStatus> Status() const;

  // What is at the entry `name`: with `follow_links` what a link leads to.
  std::optional<FileStatus> StatEntry(const std::string& name,
                                      bool follow_links) const;

 private:
  explicit Directory(DIR* stream) : stream_(stream) {}
  static std::optional<Directory> FromDescriptor(int fd);

  DIR* stream_;  // owns the directory's descriptor
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_OS_DIRECTORY_H_
