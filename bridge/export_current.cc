// Whether an export already written is current, for the exports that keep
// current outputs: file times of the stored data, and the checks of a
// preview and of an original against their sources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <string>

#include "bridge/export_internal.h"
#include "platform/files.h"
#include "platform/files_paths.h"
#include "platform/jpeg_header.h"
#include "platform/preview_size.h"

namespace bridge {
namespace {

platform::FileTime TimeOf(const struct stat& st) {
  return {static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// Opens the regular file at `path` itself for reading: never through a
// link, never waiting on a FIFO. Its descriptor and status, or -1.
int OpenRegularNoFollow(const std::string& path, struct stat* st) {
  if (path.empty() || path.find('\0') != std::string::npos) return -1;
  const int fd = open(
      path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The index the leading digits of `name` give, when they are followed by
// "_" and fit 64 bits.
std::optional<uint64_t> LeadingIndex(const std::string& name) {
  uint64_t index = 0;
  size_t i = 0;
  for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]));
       ++i) {
    const uint64_t digit = static_cast<uint64_t>(name[i] - '0');
    if (index > (UINT64_MAX - digit) / 10) return std::nullopt;
    index = index * 10 + digit;
  }
  if (i == 0 || i >= name.size() || name[i] != '_') return std::nullopt;
  return index;
}

}  // namespace

std::optional<platform::FileTime> stored_data_time(
    const platform::DataSource& data) {
  if (data.bytes != nullptr) return std::nullopt;
  const std::optional<platform::FileStatus> status =
      platform::StatFile(data.path, /*follow_links=*/true);
  if (!status || !status->regular) return std::nullopt;
  return status->modified;
}

bool write_preview_file(const std::string& jpeg, const std::string& path,
                        const platform::Asset& asset) {
  return platform::WriteDataAtomically(jpeg, path,
                                       stored_data_time(asset.Data()));
}

bool is_current_preview(const std::string& path, const platform::FileTime& time,
                        const platform::PixelSize& expected) {
  struct stat st;
  const int fd = OpenRegularNoFollow(path, &st);
  if (fd < 0) return false;
  bool current = false;
  if (platform::IsTimeAsKept(TimeOf(st), time, platform::FileTimeStep(fd))) {
    const std::optional<platform::JpegHeader> header =
        platform::ReadJpegHeader(fd);
    current = header && header->width == expected.width &&
              header->height == expected.height;
  }
  close(fd);
  return current;
}

std::optional<std::string> find_preview_under_other_index(
    const std::string& directory, const std::string& sanitized_identifier,
    uint64_t index, const platform::FileTime& time,
    const platform::PixelSize& expected) {
  const std::optional<std::vector<std::string>> entries =
      platform::DirectoryEntries(directory);
  if (!entries) return std::nullopt;
  for (const std::string& name : *entries) {
    const std::optional<uint64_t> other = LeadingIndex(name);
    if (!other || *other == index ||
        name != preview_file_name(*other, sanitized_identifier)) {
      continue;
    }
    std::string path = platform::AppendPathComponent(directory, name);
    if (is_current_preview(path, time, expected)) return path;
  }
  return std::nullopt;
}

bool is_current_original(const std::string& path,
                         const platform::FileStatus& source) {
  struct stat st;
  const int fd = OpenRegularNoFollow(path, &st);
  if (fd < 0) return false;
  const int64_t step = platform::FileTimeStep(fd);
  close(fd);
  return static_cast<uint64_t>(st.st_size) == source.size &&
         platform::IsTimeAsKept(TimeOf(st), source.modified, step);
}

}  // namespace bridge
